/*
 * Creates the upper levels of the channel tree on demand: the root turns a child position into a
 * group node, and a group turns an item index into the node of that shot, object, phase, light or
 * mesh. A group's forkType steers its name, its node class, its child count and the type of its
 * children, so a new group type needs a case in each of those switches. Nodes are allocated with
 * new and handed to the caller.
 */
#include "engine/grapheditor/channel_root.h"

#include "engine/grapheditor/channel_object.h"
#include "engine/grapheditor/channel_phase.h"
#include "engine/grapheditor/channel_roto_mesh_light.h"
#include "engine/grapheditor/channel_shot.h"
#include "engine/grapheditor/channel_stereo.h"
#include "engine/grapheditor/tracker_forks.h"
#include "engine/scenedb/cvxi.h"

ChannelNode* ChannelRoot::NewChild(int i) {
    switch (i) {
        // The positions of the ChannelFork groups equal their ChannelForkType values (0, 1, 3, 5
        // and 6). Positions 2 and 4 are absent from that enum because separate node classes serve
        // them.
        case 0:
            return new ChannelFork(editor, kForkShots);
        case 1:
            return new ChannelFork(editor, kForkObjects);
        case 2:
            return new StereoFork(editor);
        case 3:
            return new ChannelFork(editor, kForkPhases);
        case 4:
            return new ActTrackerFork(editor, trackerOrder, trackerChoice);
        case 5:
            return new ChannelFork(editor, kForkLights);
        case 6:
            return new ChannelFork(editor, kForkMeshes);
        default:
            return nullptr;
    }
}

namespace {

// Node class of a group's items; -1 for an unknown group.
int ForkClass(int type) {
    switch (type) {
        case kForkShots:
            return kClassShot;
        case kForkObjects:
            return kClassObject;
        case kForkPhases:
            return kClassPhase;
        case kForkLights:
            return kClassLight;
        case kForkMeshes:
            return kClassMesh;
        default:
            return -1;
    }
}

}  // namespace

void ChannelFork::GetName(RString& out) {
    switch (forkType) {
        case kForkShots:
            out = "Shots";
            break;
        case kForkObjects:
            out = "Cameras & Objects";
            break;
        case kForkPhases:
            out = "Phases";
            break;
        case kForkLights:
            out = "Lights";
            break;
        case kForkMeshes:
            out = "Meshes";
            break;
        default:
            out = "???";
            break;
    }
}

int ChannelFork::ScratchInfo(int&, int& nodeClass, int&, int&) {
    const int c = ForkClass(forkType);
    if (c < 0) return 0;
    // Only nodeClass is written; the other outputs keep what the caller put in them.
    nodeClass = c;
    return 1;
}

int ChannelFork::NChild() {
    if (!scene) return 0;
    switch (forkType) {
        case kForkShots:
            return scene->NShot();
        case kForkObjects:
            return scene->NObj();
        case kForkPhases:
            return scene->NPhase();
        case kForkLights:
            return scene->NLight();
        case kForkMeshes:
            return scene->NMesh();
        default:
            return 0;
    }
}

ChannelNode* ChannelFork::NewChild(int i) {
    // NChild is 0 without a scene and for an unknown type, so this one test refuses those cases as
    // well. With three shots, 0 to 2 pass.
    if (i < 0 || i >= NChild()) return nullptr;
    switch (forkType) {
        case kForkShots:
            return new ChannelShot(editor, i);
        case kForkObjects:
            return new ChannelObject(editor, i);
        case kForkPhases:
            return new ChannelPhase(editor, i);
        case kForkLights:
            return new ChannelLight(editor, i);
        case kForkMeshes:
            return new ChannelMesh(editor, i);
        default:
            return nullptr;
    }
}
