#pragma once
// The top of the channel tree: ChannelRoot ("Scene", always open) with its
// seven groups (shots, cameras and objects, stereo pairs, phases, the active
// or selected trackers, lights, meshes), the group nodes ChannelFork, and
// ChannelDummy, the lone node shown when there is nothing to show.
#include "engine/grapheditor/channel_node.h"

class ChannelRoot : public ChannelNode {
public:
    // order and choice go to the tracker group unchanged (choice 0: every
    // tracker of the active object, another value the selected ones).
    ChannelRoot(Gredit* editor, int trackerOrder, int trackerChoice)
        : ChannelNode(editor), trackerOrder(trackerOrder), trackerChoice(trackerChoice) {}
    void GetName(RString& out) override { out = "Scene"; }
    int Flags() override { return kChanGroup; }
    int IsExposed(int) override { return 1; }
    void SetExposed(int, int) override {}
    int NChild() override { return 7; }
    ChannelNode* NewChild(int i) override;

    int32_t trackerOrder;
    int32_t trackerChoice;
};

enum ChannelForkType : int {
    kForkShots = 0,
    kForkObjects = 1,
    kForkPhases = 3,
    kForkLights = 5,
    kForkMeshes = 6,
};

class ChannelFork : public ChannelNode {
public:
    ChannelFork(Gredit* editor, int type) : ChannelNode(editor), forkType(type) {}
    void GetName(RString& out) override;
    int Flags() override { return kChanGroup; }
    // The exposure of a group lives on the scene's table of its items' class.
    int ScratchInfo(int& kind, int& nodeClass, int& index, int& sub) override;
    int NChild() override;
    ChannelNode* NewChild(int i) override;

    int32_t forkType;
};

class ChannelDummy : public ChannelNode {
public:
    explicit ChannelDummy(Gredit* editor) : ChannelNode(editor) {}
    void GetName(RString& out) override { out = "(nothing selected)"; }
};
