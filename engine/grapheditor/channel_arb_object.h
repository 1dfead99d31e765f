#pragma once
// The hierarchy-tracking children of an object node: the joint variables the
// tracking found on its solved frames (editable), their frame-to-frame
// velocities (read-only), the keyed lock values (ChannelArbObject of
// sub-kinds 6, 7 and 8) and the per-channel lock enables
// (ChannelArbLockObject). Displayed channels map onto the seven hierarchy
// channels; with a non-zero axis setting Y and Z exchange places.
#include "engine/grapheditor/channel_node.h"

enum ArbSubKind : int {
    kArbJoints = 6,
    kArbVelocities = 7,
    kArbLockValues = 8,
};

class ChannelArbObject : public ChannelNode {
public:
    ChannelArbObject(Gredit* editor, Pint object, int subKind);
    void GetName(RString& out) override;
    void GetFQName(RString& out) override { FQHelper(out); }
    int Flags() override { return subKind == kArbVelocities ? 0x9020 : 0x5020; }
    int ScratchInfo(int& kind, int& nodeClass, int& index, int& sub) override;
    int NChannel() override { return 7; }
    void ChannelName(int channel, RString& out) override;
    int Fetch(int first, int last, Tab<ChannelData*>& out) override;
    int DefaultChannelDrawn() override { return 0; }
    int GlitchMap(int channel, ChannelNode*& node, int& mapped) override;
    int GetChannelRangeIndex(int channel) override;
    int GetChannelOffsetIndex(int channel) override;
    int GetChannelColorIndex(int channel) override;
    ShInt GetShot() override;
    void SetValue(int channel, int frame, double value) override;
    int GetKeyType(int channel, int frame) override;
    void SetKeyType(int channel, int frame, int type) override;
    void DeleteKey(int channel, int frame) override;

    Pint object;
    int32_t subKind;
    int32_t swapYZ = 0;
    const int32_t* channelMap;
};

class ChannelArbLockObject : public ChannelNode {
public:
    ChannelArbLockObject(Gredit* editor, Pint object);
    void GetName(RString& out) override { out = "Lock Enables"; }
    void GetFQName(RString& out) override { FQHelper(out); }
    int Flags() override { return 0x5020; }
    int ScratchInfo(int& kind, int& nodeClass, int& index, int& sub) override;
    int NChannel() override { return 7; }
    void ChannelName(int channel, RString& out) override;
    int Fetch(int first, int last, Tab<ChannelData*>& out) override;
    int DefaultChannelDrawn() override { return 0; }
    int GetChannelRangeIndex(int) override { return 0; }
    int GetChannelOffsetIndex(int channel) override;
    int GetChannelColorIndex(int channel) override;
    ShInt GetShot() override;
    void SetValue(int channel, int frame, double value) override;
    int GetKeyType(int, int) override { return -1; }
    void DeleteKey(int channel, int frame) override;

    Pint object;
    int32_t swapYZ = 0;
    const int32_t* channelMap;
};
