#pragma once
// ChannelNode: the abstract base of every node of the channel tree that the
// graph editor shows. A node is a transient view over the scene store: its
// values and keys live in the scene, its view state (open in a view, channel
// colours, drawn channels, included tracks) in integer scratch values of the
// store, which are neither saved nor undone. In memory it keeps only its
// children (made on first request, never remade), a cached frame range, the
// mask of what a batch of edits touched and the selected key frames.
//
// A tree holds only while the scene's structure (its shots, objects,
// trackers, phases, lights and meshes) stays the same; its owner deletes it
// and builds a new one when that changes.
//
// Edits come in batches: Precalculate, any number of SetValue, SetKeyType
// and DeleteKey, then Postcalculate, which does the deferred work the
// change mask calls for and clears it.

#include <cstdint>

#include "engine/grapheditor/channel_data.h"
#include "engine/platform/rstring.h"
#include "engine/platform/tab.h"
#include "engine/scene/handles.h"
#include "engine/scenedb/scene.h"

class CvxI;
class Gredit;

// Flag bits of Flags that the tree itself uses; the others are the window's.
enum ChannelNodeFlag : int {
    kChanSelCounts = 0x2,       // ExposeSel exposes the node when selected
    kChanDrawable = 0x20,       // counts in its parent's IsDrawn and SetDrawn
    kChanNoExposeSel = 0x2000,  // ExposeSel neither exposes it nor descends
    kChanIncludable = 0x4000,   // counts in its parent's AnyIncluded and SetAllIncluded
    kChanGroup = 0x8000,        // the root and the forks
};

// Scratch-value key bases of the view state; a key is base + (kind & 0xff) * 256
// plus the view or channel in the low byte.
constexpr int kScratchExposed = 0x47780000;
constexpr int kScratchColor = 0x47630000;
constexpr int kScratchDrawn = 0x47640000;
constexpr int kScratchIncluded = 0x47690000;

class ChannelNode {
public:
    explicit ChannelNode(Gredit* editor);
    virtual ~ChannelNode();
    ChannelNode(const ChannelNode&) = delete;
    ChannelNode& operator=(const ChannelNode&) = delete;

    virtual void GetName(RString& out) = 0;
    virtual int SetName(const char* name);
    virtual void GetFQName(RString& out);
    virtual void Prefix(RString& out);
    virtual int DeleteUnderlying();
    virtual int TestF(int mask);
    virtual int Flags();
    virtual int GetColor();
    virtual void SetColor(int colour);
    virtual int IsSelected();
    virtual void SetSelected(int on, int extend);
    virtual int IsEnabled(int frame);
    virtual void SetEnable(int frame, int on);
    virtual int IsVisible();
    virtual void SetVisible(int on);
    virtual int IsLocked();
    virtual void SetLocked(int on);
    // 0 nothing drawn, 1 all drawn, -1 some.
    virtual int IsDrawn(int view);
    virtual void SetDrawn(int view, int on);
    virtual void Exactify(int frame);
    virtual void ClearSelection();
    // Called with kind 255 and the rest -1; a node with a place in the store
    // sets its node class, record index and sub-index and answers 1.
    virtual int ScratchInfo(int& kind, int& nodeClass, int& index, int& sub);
    virtual int StoreAddr(int channel, KeyAddr& out);
    virtual int IsLeaf();
    virtual int NChild();
    virtual ChannelNode* Child(int i);
    virtual ChannelNode* NewChild(int i);
    virtual int IsExposed(int view);
    virtual void SetExposed(int view, int on);
    virtual void ExposeAll(int view, int on);
    virtual void ExposeSel(int view, int on);
    virtual TkInt TrackerID();
    virtual int TkIdx(TkInt t);
    virtual Mint MeshID();
    virtual int NChannel();
    virtual void ChannelName(int channel, RString& out);
    virtual int IsChannelPresent(int channel);
    virtual int GetChannelPrimary(int channel);
    virtual int ChannelColor(int channel);
    virtual void SetChannelColor(int channel, int colour);
    // One record per present channel, ascending; the caller owns them.
    virtual int Fetch(int first, int last, Tab<ChannelData*>& out);
    virtual int IsChannelDrawn(int view, int channel);
    virtual void SetChannelDrawn(int view, int channel, int on);
    virtual int DefaultChannelDrawn();
    virtual int CanChannelZoom(int channel);
    virtual int GlitchMap(int channel, ChannelNode*& node, int& mapped);
    virtual int RepairGlitch(int channel, int frame);
    virtual int GetChannelRangeIndex(int channel);
    virtual int GetChannelOffsetIndex(int channel);
    virtual int GetChannelColorIndex(int channel);
    virtual int GetSelKeyFrames(int channel, Tab<int>& out);
    virtual void SetSelKeyFrames(int channel, const int* frames, int count);
    virtual ShInt GetShot();
    virtual void FrameRange(int& first, int& last);
    virtual int InRange(int frame);
    virtual void Precalculate();
    virtual void SetValue(int channel, int frame, double value);
    virtual int GetKeyType(int channel, int frame);
    virtual void SetKeyType(int channel, int frame, int type);
    virtual void DeleteKey(int channel, int frame);
    virtual void Postcalculate();
    virtual int HasEnableChannel();
    virtual int GetCompositeColor(int frame);
    virtual int KeyDirection();
    virtual int AnyIncluded(int view);
    virtual void SetAllIncluded(int view, int on);
    virtual int IsTrackIncluded(int view, int channel);
    virtual void SetTrackIncluded(int view, int channel, int on);
    virtual int DefaultTrackIncluded();
    virtual void TrackName(int channel, RString& out);
    virtual int IsTrackUsed(int channel);
    virtual int HasTrackEnable(int channel);
    virtual int GetTrackEnable(int channel, int frame);
    // Lists of NChannel elements, null where a channel has no keys; the caller owns them.
    virtual int FetchKeys(int first, int last, Tab<ChannelKeyList*>& out);

    // The parent's qualified name, "/", and this node's name.
    void FQHelper(RString& out);
    // The lowest present channel named exactly name; -1 when none.
    int FindChannel(const RString& name);
    // The nominal scale of a range index (see channel_ranges.h); 0 when the
    // scene gives it none.
    int GetChannelNomRange(int rangeIndex, double& low, double& centre, double& high, double& position);

    Gredit* editor;
    CvxI* scene;
    ChannelNode* parent = nullptr;
    int32_t childIndex = 0;
    int32_t itemId = -1;
    uint32_t changeMask = 0;
    int32_t firstFrame = -1, lastFrame = -1;
    Tab<ChannelNode*> children;
    Tab<ChannelKeyList*> selKeys;

protected:
    // The store path and key of one view-state value; 0 when the node has no store place.
    struct ScratchPlace {
        int key;
        int p[4];
    };
    int Place(int base, int lowByte, int classOnly, ScratchPlace& out);
    // Bit of a stored mask (or the default when none is stored).
    int MaskBit(int base, int view, int channel, int dflt);
    void SetMaskBit(int base, int view, int channel, int on, int dflt);
};
