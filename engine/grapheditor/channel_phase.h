#pragma once
// The phase node of the channel tree (ChannelPhase) and its two forks. The
// node's own channels are the phase's animated parameters, keyed and edited
// like any scene channel, in the parameters' display sign; its children open
// the read-only phase view: the stereo pairs (PhStereoFork) and the cameras
// and objects (PhChannelFork) as the phase sees them. The view state of all
// three lives on the phase's own record, so each phase keeps its own.
#include "engine/grapheditor/channel_node.h"

struct GUITxSpec;

class ChannelPhase : public ChannelNode {
public:
    ChannelPhase(Gredit* editor, int phase);
    void GetName(RString& out) override;
    int SetName(const char* name) override;
    int DeleteUnderlying() override;
    int Flags() override { return 0x3; }
    int GetColor() override;
    void SetColor(int colour) override;
    int IsSelected() override;
    void SetSelected(int on, int extend) override;
    int ScratchInfo(int& kind, int& nodeClass, int& index, int& sub) override;
    int NChild() override { return 2; }
    ChannelNode* NewChild(int i) override;
    int NChannel() override { return params.Count(); }
    void ChannelName(int channel, RString& out) override;
    int Fetch(int first, int last, Tab<ChannelData*>& out) override;
    int IsChannelDrawn(int view, int channel) override;
    void SetChannelDrawn(int view, int channel, int on) override;
    int GetChannelRangeIndex(int channel) override;
    int GetChannelOffsetIndex(int channel) override;
    int GetChannelColorIndex(int channel) override;
    void SetValue(int channel, int frame, double value) override;
    int GetKeyType(int channel, int frame) override;
    void SetKeyType(int channel, int frame, int type) override;
    void DeleteKey(int channel, int frame) override;
    int IsTrackIncluded(int view, int channel) override;
    void SetTrackIncluded(int view, int channel, int on) override;

    // The range index of a parameter by its description: 5 for a distance,
    // 7 for an angle, 3 for the unit range "0 1", else 34.
    static int RangeFromSpec(const GUITxSpec* spec);

    int32_t phase;
    Tab<int> params;

private:
    bool Known(int c) const { return c >= 0 && c < params.Count(); }
    int Axes();
    int PhaseMask(int base, int view, int channel);
    void SetPhaseMask(int base, int view, int channel, int on);
};

class PhChannelFork : public ChannelNode {
public:
    // Only type 1, the cameras and objects, has children.
    PhChannelFork(Gredit* editor, int phase, int type) : ChannelNode(editor), phase(phase), forkType(type) {}
    void GetName(RString& out) override { out = forkType == 1 ? "Cameras & Objects" : "???"; }
    // Adds nothing to the path: the nodes below are named "<phase>/<object>/...".
    void GetFQName(RString& out) override;
    int Flags() override { return kChanGroup; }
    int ScratchInfo(int& kind, int& nodeClass, int& index, int& sub) override;
    int NChild() override;
    ChannelNode* NewChild(int i) override;
    int FetchKeys(int first, int last, Tab<ChannelKeyList*>& out) override;

    int32_t phase;
    int32_t forkType;
};

class PhStereoFork : public ChannelNode {
public:
    PhStereoFork(Gredit* editor, int phase);
    void GetName(RString& out) override { out = "Stereo Pairs"; }
    int Flags() override { return kChanGroup; }
    int ScratchInfo(int& kind, int& nodeClass, int& index, int& sub) override;
    int NChild() override { return leftShots.Count(); }
    ChannelNode* NewChild(int i) override;
    int FetchKeys(int first, int last, Tab<ChannelKeyList*>& out) override;
    // The child index of the pair whose left shot is s; -1 when none.
    int Locate(ShInt s);
    // The child index of the pair whose left camera is camera (sub set to
    // 0); -1 when none, sub then unchanged.
    int Locate(Pint camera, int& sub);

    int32_t phase;
    Tab<int> leftShots;
};
