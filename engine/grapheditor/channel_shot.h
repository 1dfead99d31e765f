#pragma once
// The shot node of the channel tree (ChannelShot: the skip-frame marks and
// the shot's seven children) and three of its preprocessor children:
// "Filtering" (blur, high-pass, denoise, luma and chroma blur), "Color"
// (colour, hue, levels with their gamma, exposure) and "Rgn. Of Interest"
// (centre, half-extents and the derived margin). The preprocessor settings
// are keyed per source frame: a shot whose fields are separate images keys
// tree frame f at settings frame f >> fieldShift.
#include "engine/grapheditor/channel_node.h"

class ChannelShot : public ChannelNode {
public:
    ChannelShot(Gredit* editor, ShInt shot);
    void GetName(RString& out) override;
    int Flags() override { return 0; }
    int ScratchInfo(int& kind, int& nodeClass, int& index, int& sub) override;
    int NChild() override { return 7; }
    ChannelNode* NewChild(int i) override;
    int NChannel() override { return 1; }
    void ChannelName(int channel, RString& out) override;
    int Fetch(int first, int last, Tab<ChannelData*>& out) override;
    int GetChannelRangeIndex(int) override { return 0; }
    int GetChannelOffsetIndex(int channel) override;
    int GetChannelColorIndex(int channel) override { return channel == 0 ? 149 : 0; }
    ShInt GetShot() override { return shot; }
    // A non-zero value marks the frame skipped; 0 clears the mark.
    void SetValue(int channel, int frame, double value) override;
    void DeleteKey(int channel, int frame) override;

    ShInt shot;
    Pint camera = -1;
};

// What the three preprocessor children share: the shot, the field shift and
// the frame guard of their edits.
class ShotPrepNode : public ChannelNode {
public:
    ShotPrepNode(Gredit* editor, ShInt shot);
    void GetFQName(RString& out) override { FQHelper(out); }
    int Flags() override { return 0x5020; }
    ShInt GetShot() override { return shot; }

    ShInt shot;
    int32_t fieldShift = 0;

protected:
    int SettingsFrame(int frame) const { return frame >> fieldShift; }
    // Marks channel c (0-31) as changed by an accepted edit.
    void Touch(int channel);
    int ScratchAt(int k, int& kind, int& nodeClass, int& index, int& sub);
    // The span clipped to the shot and one record per channel.
    void Records(int n, const char* const* ids, int& first, int& last, Tab<ChannelData*>& out);
};

class ChannelShotFilter : public ShotPrepNode {
public:
    ChannelShotFilter(Gredit* editor, ShInt shot) : ShotPrepNode(editor, shot) {}
    void GetName(RString& out) override { out = "Filtering"; }
    int ScratchInfo(int& kind, int& nodeClass, int& index, int& sub) override {
        return ScratchAt(0, kind, nodeClass, index, sub);
    }
    int NChannel() override { return 5; }
    void ChannelName(int channel, RString& out) override;
    int Fetch(int first, int last, Tab<ChannelData*>& out) override;
    int GetChannelRangeIndex(int channel) override { return channel >= 0 && channel < 5 ? 39 : 0; }
    int GetChannelOffsetIndex(int channel) override;
    int GetChannelColorIndex(int channel) override;
    // Amounts below 0 are stored as 0.
    void SetValue(int channel, int frame, double value) override;
    int GetKeyType(int channel, int frame) override;
    void SetKeyType(int channel, int frame, int type) override;
    void DeleteKey(int channel, int frame) override;
};

enum ShotColorChannel : int {
    kScChColor = 0,
    kScChHue = 1,
    kScChLow = 2,
    kScChMid = 3,
    kScChHigh = 4,
    kScChGamma = 5,
    kScChExposure = 6,
};

class ChannelShotColor : public ShotPrepNode {
public:
    ChannelShotColor(Gredit* editor, ShInt shot) : ShotPrepNode(editor, shot) {}
    void GetName(RString& out) override { out = "Color"; }
    int ScratchInfo(int& kind, int& nodeClass, int& index, int& sub) override {
        return ScratchAt(2, kind, nodeClass, index, sub);
    }
    int NChannel() override { return 7; }
    void ChannelName(int channel, RString& out) override;
    int GetChannelPrimary(int channel) override;
    int Fetch(int first, int last, Tab<ChannelData*>& out) override;
    int GetChannelRangeIndex(int channel) override;
    int GetChannelOffsetIndex(int channel) override;
    int GetChannelColorIndex(int channel) override;
    // Mid is edited through gamma only; gamma cannot be set where the levels
    // give it no value.
    void SetValue(int channel, int frame, double value) override;
    int GetKeyType(int channel, int frame) override;
    void SetKeyType(int channel, int frame, int type) override;
    void DeleteKey(int channel, int frame) override;
    void TrackName(int channel, RString& out) override;
    int IsTrackUsed(int channel) override { return channel < 3 || channel > 5 ? 1 : 0; }

    // -log2 of mid's place between low and high; 0 (g untouched) when that
    // is not a finite number (low = high, mid at or below low).
    static int Gamma(double low, double mid, double high, double& g);
};

enum ShotRoiChannel : int {
    kRoiChCentreU = 0,
    kRoiChCentreV = 1,
    kRoiChSizeU = 2,
    kRoiChSizeV = 3,
    kRoiChMargin = 4,
};

class ChannelShotROI : public ShotPrepNode {
public:
    ChannelShotROI(Gredit* editor, ShInt shot) : ShotPrepNode(editor, shot) {}
    void GetName(RString& out) override { out = "Rgn. Of Interest"; }
    int ScratchInfo(int& kind, int& nodeClass, int& index, int& sub) override {
        return ScratchAt(3, kind, nodeClass, index, sub);
    }
    int NChannel() override { return 5; }
    void ChannelName(int channel, RString& out) override;
    int GetChannelPrimary(int channel) override { return channel >= 0 && channel < 4 ? 0 : -1; }
    int Fetch(int first, int last, Tab<ChannelData*>& out) override;
    int GetChannelRangeIndex(int channel) override;
    int GetChannelOffsetIndex(int channel) override;
    int GetChannelColorIndex(int channel) override;
    // Channels 0-3 replace one number of the region; the margin keys the
    // region as it is.
    void SetValue(int channel, int frame, double value) override;
    int GetKeyType(int channel, int frame) override;
    void SetKeyType(int channel, int frame, int type) override;
    void DeleteKey(int channel, int frame) override;
    void TrackName(int channel, RString& out) override;
    int IsTrackUsed(int channel) override { return channel >= 1 && channel <= 4 ? 0 : 1; }

    // The free space between the region and the nearest image edge, at most 100.
    static double Margin(const DRect& roi);
};
