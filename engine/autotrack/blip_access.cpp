/*
 * Turns blip calls into reads and edits of the engine's store, along a path of class, shot, frame
 * and element index. Reads of a frame's list go through CheckBlipList, so a missing list counts as
 * empty, while SetBlip and AddBlip call EnsureBlipList first to create it. A whole list can
 * instead be built outside the store by BlankBlipList and handed over by ReplaceBlipList. The
 * class holds no data, so all state lives in the store that App() returns.
 */
#include "engine/autotrack/blip_access.h"

#include <new>

#include "engine/scene/scene_schema.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr int kBlipSize = 7;
constexpr double kBigBlipDens = 0.001;
constexpr double kSmallBlipDens = 0.002;
constexpr double kBlipMatch = 1.0 / 36;
constexpr double kBlipMargin = 1.0 / 360;

}  // namespace

void BlipAccess::EnsureBlipList(ShInt s, int frame) {
    // CheckBlipList also answers 0 for a negative frame, so without the first test SetList would
    // run on one.
    if (frame < 0 || CheckBlipList(s, frame)) return;
    const Blip dflt = DefaultBlip();
    App().SetList(kTypeBlip, &dflt, kBlipLength, kClassBlip, s, frame);
}

int BlipAccess::CheckBlipList(ShInt s, int frame) const {
    if (frame < 0) return 0;
    return App().GetType(kClassBlip, s, frame) == kNodeList ? 1 : 0;
}

int BlipAccess::NBlip(ShInt s, int frame) const {
    return CheckBlipList(s, frame) ? App().GetCount(kClassBlip, s, frame) : 0;
}

int BlipAccess::GetBlip(ShInt s, int frame, int index, Blip& out) const {
    if (!CheckBlipList(s, frame)) return 0;
    App().Get(kTypeBlip, &out, sizeof out, kClassBlip, s, frame, index);
    // Zero is a real type (small dark), hence >= 0. An index past the end yields type -1 and so 0,
    // though out has been overwritten.
    return out.type >= 0 ? 1 : 0;
}

void BlipAccess::SetBlip(ShInt s, int frame, int index, const Blip& in) {
    if (frame < 0 || index < 0) return;
    EnsureBlipList(s, frame);
    App().Set(kTypeBlip, &in, sizeof in, kClassBlip, s, frame, index);
}

int BlipAccess::AddBlip(ShInt s, int frame, const Blip& in) {
    if (frame < 0) return -1;
    EnsureBlipList(s, frame);
    // Empty slots count too, so they are not reused: a list of 3 elements gets the new blip at
    // index 3.
    const int at = NBlip(s, frame);
    App().Set(kTypeBlip, &in, sizeof in, kClassBlip, s, frame, at);
    return at;
}

void BlipAccess::ResetBlips(ShInt s, int frame) {
    CvxI& app = App();
    if (frame < 0) {
        app.Sprout(kClassBlip, s);
        return;
    }
    const int n = NBlip(s, frame);
    if (n > 0) app.Delete(n, kClassBlip, s, frame, 0);
}

void BlipAccess::ReplaceBlipList(ShInt s, int frame, ListHdr* list) {
    // A negative frame would end the path at the shot's table and replace it.
    if (frame < 0) {
        // Ownership passes even when the list is refused, so the caller must not touch it after
        // this call.
        delete list;
        return;
    }
    App().SetTree(list, kClassBlip, s, frame);
}

ListHdr* BlipAccess::BlankBlipList(int n) {
    const Blip dflt = DefaultBlip();
    ListHdr* l = new (std::nothrow) ListHdr(kTypeBlip, &dflt, kBlipLength);
    // A count of zero or less skips the reservation and gives a valid list without elements.
    if (!l || !l->dflt || (n > 0 && !l->Accommodate(n))) {
        delete l;
        return nullptr;
    }
    return l;
}

// This counts frame slots, not blips: a frame whose list was emptied by ResetBlips still makes it
// 1.
int BlipAccess::AnyBlips(ShInt s) const { return App().GetCount(kClassBlip, s) > 0 ? 1 : 0; }

void BlipAccess::ResetBlipSettings(ShInt s, int which) {
    CvxI& app = App();
    // The two bits are tested independently: 3 resets both groups, 0 neither.
    if (which & kBlipResetBlips) {
        app.SetShotBigBlipSize(s, kBlipSize);
        app.SetShotSmallBlipSize(s, kBlipSize);
        app.SetShotBigBlipMatch(s, kBlipMatch);
        app.SetShotSmallBlipMatch(s, kBlipMatch);
        app.SetShotBigBlipMargin(s, kBlipMargin);
        app.SetShotSmallBlipMargin(s, kBlipMargin);
        app.SetShotBigBlipDens(s, kBigBlipDens);
        app.SetShotSmallBlipDens(s, kSmallBlipDens);
    }
    if (which & kBlipResetEdges) {
        app.SetShotEdgeSize(s, 7);
        app.SetShotEdgeThreshold(s, 800.0 / 32767);
        app.SetShotEdgeContrast(s, 0.2);
        app.SetShotEdgeMinChain(s, 12);
        app.SetShotEdgeIntersectDistance(s, 18);
        app.SetShotEdgeIntersectMargin(s, 4);
        app.SetShotEdgeCutoff(s, 3);
        app.SetShotEdgeBackup(s, 10);
        app.SetShotEdgeCurvature(s, 33.75);
        app.SetShotEdgeSharp(s, 45);
        app.SetShotEdgeSaturation(s, 8000.0 / 32767);
    }
}

void BlipAccess::ResetBlipSettings(Pint o) {
    CvxI& app = App();
    app.SetObjMinTrackLength(o, 12);
    app.SetObjMaxTrackerCount(o, 120);
    app.SetObjMinTrkPerFrm(o, 12);
}

int BlipAccess::GetCamViewType() const { return App().GetI(kClassScene, kScnBlipView); }

void BlipAccess::SetCamViewType(int type) { App().SetI(type, kClassScene, kScnBlipView); }

int ShotToPlanarChannel(int shotChannel) {
    switch (shotChannel) {
        case 1: return 4;
        case 2: return 1;
        case 3: return 2;
        case 4: return 3;
        case 5: return 5;
        default: return 0;
    }
}
