#pragma once
// The lens and stabilizer children of a shot node: "Lens" (the stabilizer's
// fixed field of view, also as a focal length, and the preprocessor's lens
// distortion), "Stabilizer In" (fixed motion, rotation, zoom and cut
// frequency, keyed by the user) and "Stabilizer Out" (what the stabilizer
// and region of interest make of each frame; read-only).
#include "engine/grapheditor/channel_node.h"

class ChannelShotLens : public ChannelNode {
public:
    ChannelShotLens(Gredit* editor, ShInt shot);
    void GetName(RString& out) override { out = "Lens"; }
    void GetFQName(RString& out) override { FQHelper(out); }
    int Flags() override { return 0x5020; }
    int ScratchInfo(int& kind, int& nodeClass, int& index, int& sub) override;
    int NChannel() override { return 136; }
    void ChannelName(int channel, RString& out) override;
    int IsChannelPresent(int channel) override;
    int Fetch(int first, int last, Tab<ChannelData*>& out) override;
    int GetChannelRangeIndex(int channel) override;
    int GetChannelOffsetIndex(int channel) override;
    int GetChannelColorIndex(int channel) override;
    ShInt GetShot() override { return shot; }
    void SetValue(int channel, int frame, double value) override;
    int GetKeyType(int channel, int frame) override;
    void SetKeyType(int channel, int frame, int type) override;
    void DeleteKey(int channel, int frame) override;
    int IsTrackUsed(int channel) override { return channel == 1 ? 0 : IsChannelPresent(channel); }
    // Degrees per radian for the anamorphic rotation parameter, else 1.
    double ChanScale(int channel);

    ShInt shot;
    int32_t fieldShift = 0;

private:
    int LensType();
    // The keyed attribute of a channel and the frame its keys live at; 0 for none.
    int KeyPlace(int channel, int frame, int& attr, int& at);
};

class ChannelShotStab : public ChannelNode {
public:
    ChannelShotStab(Gredit* editor, ShInt shot) : ChannelNode(editor), shot(shot) {}
    void GetName(RString& out) override { out = "Stabilizer In"; }
    void GetFQName(RString& out) override { FQHelper(out); }
    int Flags() override { return 0x5020; }
    int ScratchInfo(int& kind, int& nodeClass, int& index, int& sub) override;
    int NChannel() override { return 5; }
    void ChannelName(int channel, RString& out) override;
    int GetChannelPrimary(int channel) override { return channel == 0 || channel == 1 ? 0 : -1; }
    int Fetch(int first, int last, Tab<ChannelData*>& out) override;
    int GetChannelRangeIndex(int channel) override;
    int GetChannelOffsetIndex(int channel) override;
    int GetChannelColorIndex(int channel) override;
    ShInt GetShot() override { return shot; }
    void SetValue(int channel, int frame, double value) override;
    int GetKeyType(int channel, int frame) override;
    void SetKeyType(int channel, int frame, int type) override;
    void DeleteKey(int channel, int frame) override;
    void TrackName(int channel, RString& out) override;
    int IsTrackUsed(int channel) override { return channel != 1; }

    ShInt shot;
};

class ChannelShotRes : public ChannelNode {
public:
    ChannelShotRes(Gredit* editor, ShInt shot) : ChannelNode(editor), shot(shot) {}
    void GetName(RString& out) override { out = "Stabilizer Out"; }
    void GetFQName(RString& out) override { FQHelper(out); }
    int Flags() override { return 0x1020; }
    int ScratchInfo(int& kind, int& nodeClass, int& index, int& sub) override;
    int NChannel() override { return 7; }
    void ChannelName(int channel, RString& out) override;
    int Fetch(int first, int last, Tab<ChannelData*>& out) override;
    int GetChannelRangeIndex(int channel) override;
    int GetChannelOffsetIndex(int channel) override;
    int GetChannelColorIndex(int channel) override;
    ShInt GetShot() override { return shot; }
    int IsTrackUsed(int) override { return 0; }

    ShInt shot;
};
