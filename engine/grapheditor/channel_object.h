#pragma once
// The channel-tree nodes of one camera or moving object: ChannelObject with
// its ten per-frame channels (solved, hold, zero-weight frames, path filter,
// hierarchy-tracking marks, anamorphic distance, focus) and its children;
// ChannelObjectLens, the camera's advanced lens parameters; and
// ChannelLockObject, the hard axis locks ("Active Locks") or soft lock
// weights ("Soft Lock Weights"). Edits go straight into the scene.
#include "engine/grapheditor/channel_node.h"

enum ObjectChannel : int {
    kObChSolved = 0,
    kObChHold = 1,
    kObChZeroWeight = 2,
    kObChFilterFreq = 3,
    kObChFilterStrength = 4,
    kObChArbAffect = 5,
    kObChArbKey = 6,
    kObChArbError = 7,
    kObChAnamorph = 8,
    kObChFocus = 9,
    kObChannels = 10,
};

class ChannelObject : public ChannelNode {
public:
    ChannelObject(Gredit* editor, Pint object);
    void GetName(RString& out) override;
    int SetName(const char* name) override;
    int DeleteUnderlying() override;
    int Flags() override { return 0x0B; }
    int GetColor() override;
    void SetColor(int colour) override;
    int IsSelected() override;
    void SetSelected(int on, int extend) override;
    // Whether the scene's selection is object o (a camera or moving object),
    // and selecting it: shared with the phase view's object node.
    static int SelectionIsObject(CvxI* scene, Pint o);
    static void SelectObject(CvxI* scene, Pint o);
    int IsVisible() override;
    void SetVisible(int on) override;
    int ScratchInfo(int& kind, int& nodeClass, int& index, int& sub) override;
    int NChild() override;
    ChannelNode* NewChild(int i) override;
    int NChannel() override { return kObChannels; }
    void ChannelName(int channel, RString& out) override;
    int IsChannelPresent(int channel) override;
    int Fetch(int first, int last, Tab<ChannelData*>& out) override;
    int DefaultChannelDrawn() override { return 0xE0; }
    int GetChannelRangeIndex(int channel) override;
    int GetChannelOffsetIndex(int channel) override;
    int GetChannelColorIndex(int channel) override;
    ShInt GetShot() override;
    void SetValue(int channel, int frame, double value) override;
    int GetKeyType(int channel, int frame) override;
    void SetKeyType(int channel, int frame, int type) override;
    void DeleteKey(int channel, int frame) override;

    Pint object;
    int32_t isCamera = 0;
};

class ChannelObjectLens : public ChannelNode {
public:
    ChannelObjectLens(Gredit* editor, Pint object) : ChannelNode(editor), object(object) {}
    void GetName(RString& out) override { out = "Lens Distortion"; }
    void GetFQName(RString& out) override { FQHelper(out); }
    int Flags() override { return 0x5020; }
    int ScratchInfo(int& kind, int& nodeClass, int& index, int& sub) override;
    int NChannel() override;
    void ChannelName(int channel, RString& out) override;
    int Fetch(int first, int last, Tab<ChannelData*>& out) override;
    int DefaultChannelDrawn() override { return 0; }
    int GetChannelRangeIndex(int channel) override;
    int GetChannelOffsetIndex(int channel) override;
    int GetChannelColorIndex(int channel) override;
    ShInt GetShot() override;
    void SetValue(int channel, int frame, double value) override;
    void DeleteKey(int channel, int frame) override;
    // Degrees per radian for the anamorphic rotation parameter, else 1.
    double ChanScale(int channel);

    Pint object;
};

class ChannelLockObject : public ChannelNode {
public:
    // subKind 3 the hard locks, 4 the soft lock weights.
    ChannelLockObject(Gredit* editor, Pint object, int subKind);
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
    void Precalculate() override;
    void SetValue(int channel, int frame, double value) override;
    void DeleteKey(int channel, int frame) override;

    Pint object;
    int32_t subKind;
    Pint effCamera = -1;
    int32_t swapYZ = 0;

private:
    // The hard-lock bit and soft-lock slot of a channel (0-7) under an axis setting.
    static int LockBit(int channel, int swap);
    static int SoftSlot(int channel, int swap);
};
