#pragma once
// Channel-tree nodes of roto masks, meshes and lights: a shot's "Roto Masks"
// fork (RotoFork) of its splines (ChannelRoto, an on/off channel) and their
// points (ChannelRotoPoint, U and V); a mesh (ChannelMesh: texture-extraction
// switch and illumination colour); a light (ChannelLight: illumination
// colour and position).
#include "engine/grapheditor/channel_node.h"

// Groups splines and overrides none of the channel methods. What it shows depends on the splines
// table, so NChild is 0 for as long as that table is empty.
class RotoFork : public ChannelNode {
public:
    RotoFork(Gredit* editor, ShInt shot);
    void GetName(RString& out) override { out = "Roto Masks"; }
    void GetFQName(RString& out) override { FQHelper(out); }
    int Flags() override { return 0x4000; }
    int ScratchInfo(int& kind, int& nodeClass, int& index, int& sub) override;
    // Read from the table and not from the scene: child indices run from 0 to splines.Count() - 1,
    // and they change only when the table does.
    int NChild() override { return splines.Count(); }
    ChannelNode* NewChild(int i) override;
    ShInt GetShot() override { return shot; }
    // The child index of a spline; -1 when the fork does not list it.
    int SplineIdx(Spline s) const;

    ShInt shot;
    // Spline ids in child order. SplineIdx answers in the same numbering, so reordering this table
    // renumbers the children.
    Tab<int> splines;
};

// A spline node has one channel and can have children of its own. Its on/off state is reached in
// two ways, through IsEnabled and SetEnable and as channel 0 through SetValue and GetTrackEnable,
// so a change to how the state is kept has to hold for both.
class ChannelRoto : public ChannelNode {
public:
    ChannelRoto(Gredit* editor, Spline spline) : ChannelNode(editor), spline(spline) {}
    void GetName(RString& out) override;
    int SetName(const char* name) override;
    void GetFQName(RString& out) override { FQHelper(out); }
    int DeleteUnderlying() override;
    // Bit 0x4 is set on the two classes here that override IsEnabled and SetEnable, this one and
    // ChannelMesh; ChannelLight overrides neither and returns 0xB, which lacks the bit.
    int Flags() override { return 0x4004; }
    int IsEnabled(int frame) override;
    void SetEnable(int frame, int on) override;
    int ScratchInfo(int& kind, int& nodeClass, int& index, int& sub) override;
    int NChild() override;
    ChannelNode* NewChild(int i) override;
    int NChannel() override { return 1; }
    void ChannelName(int channel, RString& out) override { out = channel == 0 ? "Enable" : "???"; }
    int Fetch(int first, int last, Tab<ChannelData*>& out) override;
    int GetChannelOffsetIndex(int channel) override;
    int GetChannelColorIndex(int channel) override { return channel == 0 ? 176 : 0; }
    int GetChannelRangeIndex(int) override { return 0; }
    ShInt GetShot() override;
    void SetValue(int channel, int frame, double value) override;
    void DeleteKey(int channel, int frame) override;
    // Channel 0 is itself the switch, so no separate enable channel is announced; HasTrackEnable
    // accepts channel 0 and refuses the others.
    int HasEnableChannel() override { return 0; }
    int HasTrackEnable(int channel) override { return channel == 0; }
    int GetTrackEnable(int channel, int frame) override;

    Spline spline;
};

// Spline and point index together identify the node: the same index on another spline is another
// point. Renaming and deleting are not overridden, so those calls go to ChannelNode.
class ChannelRotoPoint : public ChannelNode {
public:
    ChannelRotoPoint(Gredit* editor, Spline spline, int point)
        : ChannelNode(editor), spline(spline), point(point) {}
    void GetName(RString& out) override;
    void GetFQName(RString& out) override { FQHelper(out); }
    int Flags() override { return 0x4000; }
    int ScratchInfo(int& kind, int& nodeClass, int& index, int& sub) override;
    int NChannel() override { return 2; }
    void ChannelName(int channel, RString& out) override;
    // U and V form one group led by channel 0. IsTrackUsed accepts only channel 0 for the same
    // reason, so the pair takes one track and not two.
    int GetChannelPrimary(int channel) override { return channel == 0 || channel == 1 ? 0 : -1; }
    int Fetch(int first, int last, Tab<ChannelData*>& out) override;
    int GetChannelRangeIndex(int channel) override { return channel == 0 || channel == 1 ? 26 : 0; }
    int GetChannelOffsetIndex(int channel) override;
    int GetChannelColorIndex(int channel) override;
    ShInt GetShot() override;
    void Precalculate() override;
    void SetValue(int channel, int frame, double value) override;
    void DeleteKey(int channel, int frame) override;
    void Postcalculate() override;
    void TrackName(int channel, RString& out) override;
    int IsTrackUsed(int channel) override { return channel == 0; }

    Spline spline;
    int32_t point;
    // Starts at 1, so multiplying or dividing by it changes nothing until another value is set.
    double aspect = 1;
};

class ChannelMesh : public ChannelNode {
public:
    ChannelMesh(Gredit* editor, Mint mesh) : ChannelNode(editor), mesh(mesh) {}
    void GetName(RString& out) override;
    int SetName(const char* name) override;
    void GetFQName(RString& out) override { FQHelper(out); }
    int DeleteUnderlying() override;
    int Flags() override { return 0xF; }
    int GetColor() override;
    void SetColor(int colour) override;
    int IsSelected() override;
    void SetSelected(int on, int extend) override;
    int IsEnabled(int frame) override;
    void SetEnable(int frame, int on) override;
    int IsVisible() override;
    void SetVisible(int on) override;
    int ScratchInfo(int& kind, int& nodeClass, int& index, int& sub) override;
    Mint MeshID() override { return mesh; }
    // The count is fixed while presence is asked channel by channel through IsChannelPresent, so
    // an absent channel leaves a gap and does not renumber the ones after it.
    int NChannel() override { return 4; }
    void ChannelName(int channel, RString& out) override;
    int IsChannelPresent(int channel) override;
    int Fetch(int first, int last, Tab<ChannelData*>& out) override;
    int GetChannelRangeIndex(int channel) override;
    int GetChannelOffsetIndex(int channel) override;
    int GetChannelColorIndex(int channel) override;
    ShInt GetShot() override;
    void FrameRange(int& first, int& last) override;
    void SetValue(int channel, int frame, double value) override;
    int GetKeyType(int channel, int frame) override;
    void SetKeyType(int channel, int frame, int type) override;
    void DeleteKey(int channel, int frame) override;
    int HasEnableChannel() override { return 0; }
    int HasTrackEnable(int channel) override { return channel == 0; }
    int GetTrackEnable(int channel, int frame) override;

    // Names the mesh this node stands for; an edit that goes through ForSelection can reach other
    // meshes too.
    Mint mesh;

private:
    // The change applied to every selected mesh when this one is selected,
    // else to this one alone, made the only selected one.
    template <class F>
    void ForSelection(F apply);
};

class ChannelLight : public ChannelNode {
public:
    ChannelLight(Gredit* editor, int light) : ChannelNode(editor), light(light) {}
    void GetName(RString& out) override;
    int SetName(const char* name) override;
    void GetFQName(RString& out) override { FQHelper(out); }
    int DeleteUnderlying() override;
    int Flags() override { return 0xB; }
    int GetColor() override;
    void SetColor(int colour) override;
    int IsSelected() override;
    void SetSelected(int on, int extend) override;
    int IsVisible() override;
    void SetVisible(int on) override;
    int ScratchInfo(int& kind, int& nodeClass, int& index, int& sub) override;
    // As with the mesh, a fixed count: valid numbers are 0 to 5, and IsChannelPresent tells which
    // of them apply.
    int NChannel() override { return 6; }
    void ChannelName(int channel, RString& out) override;
    int IsChannelPresent(int channel) override;
    int Fetch(int first, int last, Tab<ChannelData*>& out) override;
    int GetChannelRangeIndex(int channel) override;
    int GetChannelOffsetIndex(int channel) override;
    int GetChannelColorIndex(int channel) override;
    ShInt GetShot() override;
    void SetValue(int channel, int frame, double value) override;
    int GetKeyType(int channel, int frame) override;
    void SetKeyType(int channel, int frame, int type) override;
    void DeleteKey(int channel, int frame) override;

    int32_t light;
};
