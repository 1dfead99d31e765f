#pragma once
// The stereo pairs of the channel tree: the "Stereo Pairs" fork
// (StereoFork), one node per pair (ChannelStereo) and its five children
// (ChannelSubStereo): the locks, weights and wanted values of the six stereo
// channels, which can be edited, and the actual geometry of the two solved
// cameras with its differences from the wanted values, which cannot. All of
// it lives on the left shot of the pair; angles are shown in degrees.
//
// StereoSubBase holds what the scene view and the phase view of a pair's
// children share: names, short ids, colours, ranges, store places, flags.
#include "engine/grapheditor/channel_node.h"

enum StereoSubKind : int {
    kStLocks = 0,
    kStWeights = 1,
    kStValues = 2,
    kStActuals = 3,
    kStDifferences = 4,
};

// The left shot of every stereo pair, ascending: shots in a pair of equal
// frame ranges that are their pair's left shot.
void ListStereoLeftShots(CvxI* scene, Tab<int>& out);
// "<left camera>/<right camera> Pair" (a missing camera shows as "?").
void StereoPairName(CvxI* scene, Pint left, Pint right, RString& out);

class StereoSubBase : public ChannelNode {
public:
    StereoSubBase(Gredit* editor, ShInt leftShot, ShInt rightShot, Pint leftCamera, Pint rightCamera,
                  int subKind);
    void GetName(RString& out) override;
    void GetFQName(RString& out) override { FQHelper(out); }
    int Flags() override { return subKind == kStActuals || subKind == kStDifferences ? 0x9020 : 0x5020; }
    int ScratchInfo(int& kind, int& nodeClass, int& index, int& sub) override;
    int NChannel() override { return subKind == kStLocks ? 8 : 6; }
    void ChannelName(int channel, RString& out) override;
    int DefaultChannelDrawn() override { return subKind == kStActuals ? 0x9 : 0; }
    int GetChannelRangeIndex(int channel) override;
    int GetChannelOffsetIndex(int channel) override;
    int GetChannelColorIndex(int channel) override;
    ShInt GetShot() override { return leftShot; }

    // "lok", "wei", "cmd", "act", "diff" followed by the channel's suffix.
    void ShortId(int channel, RString& out) const;

    ShInt leftShot, rightShot;
    Pint leftCamera, rightCamera;
    int32_t subKind;

protected:
    bool Known(int channel) const { return channel >= 0 && channel < NChannelOf(subKind); }
    static int NChannelOf(int k) { return k == kStLocks ? 8 : 6; }
    // NChannel records over the span clipped to the left shot of the regular scene.
    void Records(int& first, int& last, Tab<ChannelData*>& out);
};

class StereoFork : public ChannelNode {
public:
    explicit StereoFork(Gredit* editor);
    void GetName(RString& out) override { out = "Stereo Pairs"; }
    int Flags() override { return kChanGroup; }
    int ScratchInfo(int& kind, int& nodeClass, int& index, int& sub) override;
    int NChild() override { return leftShots.Count(); }
    ChannelNode* NewChild(int i) override;
    // The child index of the pair whose left shot is s; -1 when not listed.
    int Locate(ShInt s);
    // sub = 0; the pair whose left shot is camera's shot, -1 when none.
    int Locate(Pint camera, int& sub);

    Tab<int> leftShots;
};

class ChannelStereo : public ChannelNode {
public:
    // Any shot of the pair.
    ChannelStereo(Gredit* editor, ShInt shot);
    void GetName(RString& out) override;
    int ScratchInfo(int& kind, int& nodeClass, int& index, int& sub) override;
    int NChild() override { return 5; }
    ChannelNode* NewChild(int i) override;
    ShInt GetShot() override { return leftShot; }
    int Locate(Pint camera) { return camera == leftCamera ? 0 : -1; }

    ShInt leftShot, rightShot;
    Pint leftCamera, rightCamera;
};

class ChannelSubStereo : public StereoSubBase {
public:
    using StereoSubBase::StereoSubBase;
    int Fetch(int first, int last, Tab<ChannelData*>& out) override;
    // Locks, weights and values only; actuals and differences ignore edits.
    void SetValue(int channel, int frame, double value) override;
    void DeleteKey(int channel, int frame) override;
    // The key type of a weight or value key; -1 for the locks, whose keys
    // show in Fetch only.
    int GetKeyType(int channel, int frame) override;
    void SetKeyType(int channel, int frame, int type) override;
};
