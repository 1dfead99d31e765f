#pragma once
// The nodes through which trackers reach the channel tree: the active
// object's trackers with five summary channels over the active shot
// (ActTrackerFork), one object's trackers (TrackerFork), and a tracker
// node's sub-channel children: the planar corners (ChannelCorner), the 3-D
// planar pose (ChannelPose) and the two crosshair points (ChannelCrosshair).
//
// Both forks read their tracker lists once, at construction: the tree is
// rebuilt when trackers are added, removed, reordered or (for the selected
// list) selected.
#include "engine/grapheditor/channel_node.h"

enum ActTrackerForkChannel : int {
    kTfChNormal = 0,
    kTfChFar = 1,
    kTfChSolved = 2,
    kTfChRms = 3,
    kTfChMax = 4,
    kTfChannels = 5,
};

class ActTrackerFork : public ChannelNode {
public:
    // order and choice < 0 take the scene's bar-graph settings; choice 0
    // lists every tracker of the active object, another the selected ones.
    ActTrackerFork(Gredit* editor, int order, int choice);
    void GetName(RString& out) override;
    int Flags() override { return kChanGroup; }
    int ScratchInfo(int& kind, int& nodeClass, int& index, int& sub) override;
    ShInt GetShot() override;
    int NChild() override { return trackers.Count(); }
    ChannelNode* NewChild(int i) override;
    int TkIdx(TkInt t) override;
    int NChannel() override { return kTfChannels; }
    void ChannelName(int channel, RString& out) override;
    int IsChannelPresent(int channel) override;
    int Fetch(int first, int last, Tab<ChannelData*>& out) override;
    int DefaultChannelDrawn() override { return 0; }
    int GetChannelRangeIndex(int channel) override;
    int GetChannelOffsetIndex(int channel) override;
    int GetChannelColorIndex(int channel) override;
    int IsTrackUsed(int) override { return 0; }

    Tab<TkInt> trackers;
    int32_t trackerOrder;
    int32_t trackerChoice;
    int32_t hasHistory = 0;
};

class TrackerFork : public ChannelNode {
public:
    TrackerFork(Gredit* editor, Pint object);
    void GetName(RString& out) override;
    int Flags() override { return kChanGroup | kChanNoExposeSel; }
    int ScratchInfo(int& kind, int& nodeClass, int& index, int& sub) override;
    int NChild() override { return trackers.Count(); }
    ChannelNode* NewChild(int i) override;
    int TkIdx(TkInt t) override;

    Pint object;
    Tab<TkInt> trackers;
};

// What the three tracker sub-channel nodes share: the tracker, its shot,
// frame ranges clipped to that shot, and edits that ignore other frames.
class TrackerSubNode : public ChannelNode {
public:
    TrackerSubNode(Gredit* editor, TkInt tracker);
    void GetFQName(RString& out) override { FQHelper(out); }
    int Flags() override { return kChanIncludable | kChanDrawable; }
    ShInt GetShot() override { return shot; }
    TkInt TrackerID() override { return tracker; }

    TkInt tracker;
    ShInt shot = -1;

protected:
    // first .. last clipped to the tracker's shot.
    void Clip(int& first, int& last);
    // Deletes the planar key at the frame (when corner 0 is keyed there) and re-tracks.
    void DeletePlanarKeyAt(int frame);
};

class ChannelCorner : public TrackerSubNode {
public:
    ChannelCorner(Gredit* editor, TkInt tracker) : TrackerSubNode(editor, tracker) {}
    void GetName(RString& out) override { out = "Corners"; }
    int ScratchInfo(int& kind, int& nodeClass, int& index, int& sub) override;
    int NChannel() override { return 8; }
    void ChannelName(int channel, RString& out) override;
    void TrackName(int channel, RString& out) override;
    int IsTrackUsed(int channel) override { return channel == 0; }
    int Fetch(int first, int last, Tab<ChannelData*>& out) override;
    int GetChannelRangeIndex(int) override { return 1; }
    int GetChannelOffsetIndex(int channel) override;
    int GetChannelColorIndex(int channel) override;
    void SetValue(int channel, int frame, double value) override;
    void DeleteKey(int, int frame) override { DeletePlanarKeyAt(frame); }
};

class ChannelPose : public TrackerSubNode {
public:
    ChannelPose(Gredit* editor, TkInt tracker) : TrackerSubNode(editor, tracker) {}
    void GetName(RString& out) override { out = "3D Pose"; }
    int ScratchInfo(int& kind, int& nodeClass, int& index, int& sub) override;
    int NChannel() override { return 7; }
    void ChannelName(int channel, RString& out) override;
    void TrackName(int channel, RString& out) override;
    int IsTrackUsed(int channel) override { return channel == 0; }
    int Fetch(int first, int last, Tab<ChannelData*>& out) override;
    int GetChannelRangeIndex(int channel) override;
    int GetChannelOffsetIndex(int channel) override;
    int GetChannelColorIndex(int channel) override;
    void DeleteKey(int, int frame) override { DeletePlanarKeyAt(frame); }
};

class ChannelCrosshair : public TrackerSubNode {
public:
    ChannelCrosshair(Gredit* editor, TkInt tracker) : TrackerSubNode(editor, tracker) {}
    void GetName(RString& out) override { out = "Crosshairs"; }
    int ScratchInfo(int& kind, int& nodeClass, int& index, int& sub) override;
    int NChannel() override { return 4; }
    void ChannelName(int channel, RString& out) override;
    void TrackName(int channel, RString& out) override;
    int IsChannelPresent(int channel) override;
    int IsTrackUsed(int channel) override;
    int GetChannelPrimary(int channel) override;
    int Fetch(int first, int last, Tab<ChannelData*>& out) override;
    int GetChannelRangeIndex(int) override { return 1; }
    int GetChannelOffsetIndex(int channel) override;
    int GetChannelColorIndex(int channel) override;
    void SetValue(int channel, int frame, double value) override;
    int GetKeyType(int channel, int frame) override;
    void SetKeyType(int channel, int frame, int type) override;
    void DeleteKey(int channel, int frame) override;
};
