#pragma once
// ChannelTracker: the channel-tree node of one tracker. It shows 22 channels
// over the frames of its shot (enable, size and search size, image velocity,
// figure of merit, image position, solve error, weight, offset, solved world
// position, illumination, hand animation), reads them through the tracker
// accessors, writes the window's edits back and re-tracks the edited frame.
// Colour, lock, visibility and enable changes go to the whole tracker
// selection when the tracker is selected.
//
// The state that decides which channels exist (solve state, offset, weight,
// size and search animation, illumination) is read once at construction: a
// node made before a solve keeps its channels until the tree is rebuilt.

#include "engine/grapheditor/channel_node.h"
#include "engine/platform/transform.h"

enum TrackerChannel : int {
    kTkChEnable = 0,
    kTkChUSize = 1,
    kTkChVSize = 2,
    kTkChUSearch = 3,
    kTkChVSearch = 4,
    kTkChUVel = 5,
    kTkChVVel = 6,
    kTkChFom = 7,
    kTkChUPos = 8,
    kTkChVPos = 9,
    kTkChError = 10,
    kTkChWeight = 11,
    kTkChOffsetOn = 12,
    kTkChUOffset = 13,
    kTkChVOffset = 14,
    kTkChX = 15,
    kTkChY = 16,
    kTkChZ = 17,
    kTkChRed = 18,
    kTkChGreen = 19,
    kTkChBlue = 20,
    kTkChHandAnim = 21,
    kTkChannels = 22,
};

class ChannelTracker : public ChannelNode {
public:
    ChannelTracker(Gredit* editor, TkInt tracker, Pint object);

    void GetName(RString& out) override;
    int SetName(const char* name) override;
    void Prefix(RString& out) override;
    int DeleteUnderlying() override;
    int Flags() override;
    int GetColor() override;
    void SetColor(int colour) override;
    int IsSelected() override;
    void SetSelected(int on, int extend) override;
    int IsEnabled(int frame) override;
    void SetEnable(int frame, int on) override;
    int IsVisible() override;
    void SetVisible(int on) override;
    int IsLocked() override;
    void SetLocked(int on) override;
    void Exactify(int frame) override;
    int ScratchInfo(int& kind, int& nodeClass, int& index, int& sub) override;
    int NChild() override;
    ChannelNode* NewChild(int i) override;
    TkInt TrackerID() override { return tracker; }
    int NChannel() override { return kTkChannels; }
    void ChannelName(int channel, RString& out) override;
    int IsChannelPresent(int channel) override;
    int GetChannelPrimary(int channel) override;
    int Fetch(int first, int last, Tab<ChannelData*>& out) override;
    int DefaultChannelDrawn() override { return 0x74E0; }
    int GlitchMap(int channel, ChannelNode*& node, int& mapped) override;
    int RepairGlitch(int channel, int frame) override;
    int GetChannelRangeIndex(int channel) override;
    int GetChannelOffsetIndex(int channel) override;
    int GetChannelColorIndex(int channel) override;
    ShInt GetShot() override;
    void Precalculate() override;
    void SetValue(int channel, int frame, double value) override;
    int GetKeyType(int channel, int frame) override;
    void SetKeyType(int channel, int frame, int type) override;
    void DeleteKey(int channel, int frame) override;
    void Postcalculate() override;
    int HasEnableChannel() override { return 0; }
    int GetCompositeColor(int frame) override;
    int KeyDirection() override;
    int DefaultTrackIncluded() override { return -2; }
    void TrackName(int channel, RString& out) override;
    int IsTrackUsed(int channel) override;
    int HasTrackEnable(int channel) override { return channel == kTkChEnable ? 1 : 0; }
    int GetTrackEnable(int channel, int frame) override;
    int FetchKeys(int first, int last, Tab<ChannelKeyList*>& out) override;

    // The child whose ScratchInfo kind is kind (128 corners, 129 pose, 130
    // crosshairs); null when none.
    ChannelNode* ChildFromSubChan(int kind);
    // The short identifier of a channel; "" for other numbers.
    static const char* ShortId(int channel);
    // Deletes tracker t: with the whole selection when t is the active
    // object's and selected, else alone (shared with the phase view).
    static void DeleteTracker(CvxI* scene, TkInt t, bool active);
    // The fixed table of a channel: names, colour preference, range index and
    // primary channel; 0 (nothing written) for other numbers.
    static int Info(int channel, const char*& name, const char*& track, int& colour, int& range,
                    int& primary);

    TkInt tracker;
    Pint object;
    ShInt shot = -1;
    int32_t hasWorldPos = 0;
    int32_t solveState = 0;
    int32_t hasOffset = 0;
    int32_t showWeight = 0;
    int32_t sizeAnimated = 0;
    int32_t searchAnimated = 0;
    int32_t illuminated = 0;
    Transform toDisplay{1.0};
    Transform fromDisplay{1.0};
    // Predictions Exactify made in its last call (1 + its repetitions).
    int32_t exactifyPasses = 0;

protected:
    // The image position predicted from the solved point; 0 when none.
    virtual int PredictUV(int frame, PoinT& out);

private:
    int IsActive() const;
    void Retrack(int frame);
    void ClearResult(int frame);
    // Applies a change to the selection when this tracker is selected, else
    // to this tracker alone (made the only selected one).
    template <class F>
    void Broadcast(F apply);
    // Keyed values: attribute, component count and component of a channel; 0 for others.
    int KeyChannel(int channel, int& attr, int& components) const;
};
