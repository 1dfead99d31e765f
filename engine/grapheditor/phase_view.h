#pragma once
// The phase view of the channel tree: a read-only copy of the scene's
// cameras, objects, trackers and stereo pairs as one solver phase outputs
// them. Each node holds only the phase's index and builds the phase object
// (with its input chain) for each operation that needs it. Identity and
// presentation (names, colours, lists of items, enable tracks) come from the
// regular scene; values that belong to the solve come from the phase.
//
// The nodes stand on the store places of their scene-view twins, so colours
// and drawn masks are shared with the scene view. Exposure is the exception
// for the object, tracker-fork and stereo nodes: each phase keeps its own in
// a PhaseScratch on the same store node, so a node opened under one phase
// stays as it was under the others and in the scene view.
#include <memory>

#include "engine/grapheditor/channel_stereo.h"
#include "engine/scene/ruid.h"
#include "engine/scenedb/node.h"

class Phase;

// One phase's exposure of a phase-view node: never saved, never undone.
class PhaseScratch : public NodeScratch {
public:
    static constexpr int kKey = 0x47700000;
    PhaseScratch(int value, int exposureKey, RUID phaseId)
        : NodeScratch(kKey, value), exposureKey(exposureKey), phaseId(phaseId) {}
    NodeScratch* Clone() override;
    int64_t Size() override { return sizeof(PhaseScratch); }

    int32_t exposureKey;
    RUID phaseId;
};

// Per-phase exposure of node n (Place as for the scene view): the phase's own
// value when it has one, else the scene view's value at the same place.
int PhaseExposed(ChannelNode* n, int phase, int view);
void SetPhaseExposed(ChannelNode* n, int phase, int view, int on);
// A transient phase object of record phase; null when it cannot be built.
std::unique_ptr<Phase> BuildPhase(CvxI* scene, int phase);
// NChannel empty lists: phase-view nodes report no keys.
int NoKeys(ChannelNode* n, Tab<ChannelKeyList*>& out);

class PhChannelObject : public ChannelNode {
public:
    PhChannelObject(Gredit* editor, int phase, Pint object);
    void GetName(RString& out) override;
    int SetName(const char* name) override;
    void GetFQName(RString& out) override { FQHelper(out); }
    int DeleteUnderlying() override;
    int Flags() override { return 0x3; }
    int GetColor() override;
    void SetColor(int colour) override;
    int IsSelected() override;
    void SetSelected(int on, int extend) override;
    int ScratchInfo(int& kind, int& nodeClass, int& index, int& sub) override;
    int NChild() override { return 6; }
    ChannelNode* NewChild(int i) override;
    int IsExposed(int view) override { return PhaseExposed(this, phase, view); }
    void SetExposed(int view, int on) override { SetPhaseExposed(this, phase, view, on); }
    int NChannel() override { return 10; }
    void ChannelName(int channel, RString& out) override;
    int IsChannelPresent(int channel) override;
    int Fetch(int first, int last, Tab<ChannelData*>& out) override;
    int GetChannelRangeIndex(int channel) override;
    int GetChannelOffsetIndex(int channel) override;
    int GetChannelColorIndex(int channel) override;
    ShInt GetShot() override;
    int FetchKeys(int, int, Tab<ChannelKeyList*>& out) override { return NoKeys(this, out); }

    int32_t phase;
    Pint object;
    int32_t isCamera = 0;

private:
    int Present(Phase* ph, int channel);
};

class PhChannelSubObject : public ChannelNode {
public:
    // subKind 0 seed path, 1 solved path, 2 solved velocity.
    PhChannelSubObject(Gredit* editor, int phase, Pint object, int subKind)
        : ChannelNode(editor), phase(phase), object(object), subKind(subKind) {}
    void GetName(RString& out) override;
    void GetFQName(RString& out) override { FQHelper(out); }
    int Flags() override { return subKind == 2 ? 0x9020 : 0x5020; }
    int ScratchInfo(int& kind, int& nodeClass, int& index, int& sub) override;
    int NChannel() override { return 8; }
    void ChannelName(int channel, RString& out) override;
    int GetChannelPrimary(int) override { return -1; }
    int Fetch(int first, int last, Tab<ChannelData*>& out) override;
    int DefaultChannelDrawn() override { return subKind == 2 ? -1 : 0; }
    int GlitchMap(int channel, ChannelNode*& node, int& mapped) override;
    int GetChannelRangeIndex(int channel) override;
    int GetChannelOffsetIndex(int channel) override;
    int GetChannelColorIndex(int channel) override;
    ShInt GetShot() override;
    void TrackName(int channel, RString& out) override { ChannelName(channel, out); }
    int IsTrackUsed(int) override { return 1; }
    int FetchKeys(int, int, Tab<ChannelKeyList*>& out) override { return NoKeys(this, out); }

    int32_t phase;
    Pint object;
    int32_t subKind;
};

class PhChannelLockObject : public ChannelNode {
public:
    // subKind 3 the active locks, 4 the soft lock weights.
    PhChannelLockObject(Gredit* editor, int phase, Pint object, int subKind)
        : ChannelNode(editor), phase(phase), object(object), subKind(subKind) {}
    void GetName(RString& out) override;
    void GetFQName(RString& out) override { FQHelper(out); }
    int Flags() override { return 0x5020; }
    int ScratchInfo(int& kind, int& nodeClass, int& index, int& sub) override;
    int NChannel() override { return 8; }
    void ChannelName(int channel, RString& out) override;
    int Fetch(int first, int last, Tab<ChannelData*>& out) override;
    int DefaultChannelDrawn() override { return 0; }
    int GetChannelRangeIndex(int) override { return subKind == 4 ? 11 : 0; }
    int GetChannelOffsetIndex(int channel) override;
    int GetChannelColorIndex(int channel) override;
    ShInt GetShot() override;
    int FetchKeys(int, int, Tab<ChannelKeyList*>& out) override { return NoKeys(this, out); }

    int32_t phase;
    Pint object;
    int32_t subKind;
};

class PhTrackerFork : public ChannelNode {
public:
    PhTrackerFork(Gredit* editor, int phase, Pint object);
    void GetName(RString& out) override;
    void GetFQName(RString& out) override { FQHelper(out); }
    int Flags() override { return 0xA000; }
    int ScratchInfo(int& kind, int& nodeClass, int& index, int& sub) override;
    int NChild() override { return trackers.Count(); }
    ChannelNode* NewChild(int i) override;
    int TkIdx(TkInt t) override;
    int IsExposed(int view) override { return PhaseExposed(this, phase, view); }
    void SetExposed(int view, int on) override { SetPhaseExposed(this, phase, view, on); }
    int FetchKeys(int, int, Tab<ChannelKeyList*>& out) override { return NoKeys(this, out); }

    int32_t phase;
    Pint object;
    Tab<TkInt> trackers;
};

class PhChannelTracker : public ChannelNode {
public:
    PhChannelTracker(Gredit* editor, int phase, TkInt tracker, Pint object);
    void GetName(RString& out) override;
    int SetName(const char* name) override;
    void GetFQName(RString& out) override { FQHelper(out); }
    void Prefix(RString& out) override;
    int DeleteUnderlying() override;
    int Flags() override;
    int GetColor() override;
    void SetColor(int colour) override;
    int IsSelected() override;
    int IsVisible() override;
    void SetVisible(int on) override;
    int ScratchInfo(int& kind, int& nodeClass, int& index, int& sub) override;
    TkInt TrackerID() override { return tracker; }
    int NChannel() override { return 22; }
    void ChannelName(int channel, RString& out) override;
    int IsChannelPresent(int channel) override;
    int GetChannelPrimary(int channel) override;
    int Fetch(int first, int last, Tab<ChannelData*>& out) override;
    int DefaultChannelDrawn() override { return 0x38000; }
    int GetChannelRangeIndex(int channel) override;
    int GetChannelOffsetIndex(int channel) override;
    int GetChannelColorIndex(int channel) override;
    ShInt GetShot() override;
    int HasEnableChannel() override { return 0; }
    int GetCompositeColor(int frame) override;
    int DefaultTrackIncluded() override { return -2; }
    void TrackName(int channel, RString& out) override;
    int IsTrackUsed(int channel) override;
    int HasTrackEnable(int channel) override { return channel == 0 ? 1 : 0; }
    int GetTrackEnable(int channel, int frame) override;
    int FetchKeys(int, int, Tab<ChannelKeyList*>& out) override { return NoKeys(this, out); }

    int32_t phase;
    TkInt tracker;
    Pint object;
    ShInt shotCache = -1;
    int32_t solveState = 0;

private:
    int IsActive() const;
};

class PhChannelStereo : public ChannelNode {
public:
    // Any shot of the pair.
    PhChannelStereo(Gredit* editor, int phase, ShInt shot);
    void GetName(RString& out) override;
    void GetFQName(RString& out) override { FQHelper(out); }
    int ScratchInfo(int& kind, int& nodeClass, int& index, int& sub) override;
    int NChild() override { return 5; }
    ChannelNode* NewChild(int i) override;
    int IsExposed(int view) override { return PhaseExposed(this, phase, view); }
    void SetExposed(int view, int on) override { SetPhaseExposed(this, phase, view, on); }
    ShInt GetShot() override { return leftShot; }
    int Locate(Pint camera) { return camera == leftCamera ? 0 : -1; }
    int FetchKeys(int, int, Tab<ChannelKeyList*>& out) override { return NoKeys(this, out); }

    int32_t phase;
    ShInt leftShot, rightShot;
    Pint leftCamera, rightCamera;
};

class PhChannelSubStereo : public StereoSubBase {
public:
    PhChannelSubStereo(Gredit* editor, int phase, ShInt leftShot, ShInt rightShot, Pint leftCamera,
                       Pint rightCamera, int subKind)
        : StereoSubBase(editor, leftShot, rightShot, leftCamera, rightCamera, subKind), phase(phase) {}
    int IsExposed(int view) override { return PhaseExposed(this, phase, view); }
    void SetExposed(int view, int on) override { SetPhaseExposed(this, phase, view, on); }
    int Fetch(int first, int last, Tab<ChannelData*>& out) override;
    int FetchKeys(int, int, Tab<ChannelKeyList*>& out) override { return NoKeys(this, out); }

    int32_t phase;
};
