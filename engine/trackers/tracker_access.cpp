// The tracker facade's run-time state: per-tracker caches, the selection
// list and tracker creation.

#include "engine/trackers/tracker_access.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "engine/mesh/mesh_placement.h"
#include "engine/platform/placeholders.h"
#include "engine/platform/sat_int.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/key_accessor.h"
#include "engine/scene/scene_schema.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr int kTk = kClassTracker;
constexpr int kPrefTrackerType = 422;
constexpr int kPrefCrossHairWid = 257;
constexpr int kPrefCrossHairHei = 258;
constexpr int kPrefNNFirst = 418;  // 418-421 give attributes 81-84

// Marks the selection list stale again whenever its transaction is undone
// or redone; changes nothing else.
class ReloadSelectionUndo : public IUndo {
public:
    explicit ReloadSelectionUndo(int32_t* stale) : stale_(stale) {}
    void Undo() override { *stale_ = 1; }
    void Redo() override { *stale_ = 1; }
    void Name(RString& out) override { out = "ReloadSelectionUndo"; }
    int64_t Size() override { return sizeof *this; }

private:
    int32_t* stale_;
};

void SetChannelList(CvxI& app, TkInt t, int attr, double a, double b) {
    GenKey k = MakeGenKey(a, b, 0, -1, kKeyCorner);
    app.SetList(kTypeGenKey, &k, sizeof k, kTk, t, attr);
}

void SetOnOffList(CvxI& app, TkInt t, int attr) {
    uint32_t none = 0xFFFFFFFFu;
    app.SetList(kTypeEnableKey, &none, sizeof none, kTk, t, attr);
}

}  // namespace

TrackerAccess::TrackerAccess() = default;

TrackerAccess::~TrackerAccess() {
    for (TrackerCache* c : trackerCaches) delete c;
    trackerCaches.Free();
    selectionList.Free();
}

// ---- Selection ----

int TrackerAccess::IsSelected(TkInt t) const { return App().GetI3F(kTk, t, kTkSelected); }

void TrackerAccess::SetSelected(TkInt t, int v) {
    App().SetI(v, kTk, t, kTkSelected);
    App().ZapThing();
    MustReloadSelection();
}

void TrackerAccess::InvertSelection() {
    Pint o = App().activeObj;
    for (int i = 0, n = NTracker(o); i < n; i++) {
        TkInt t = Tracker(o, i);
        App().SetI(IsSelected(t) ? 0 : 1, kTk, t, kTkSelected);
    }
    App().ZapThing();
    MustReloadSelection();
}

void TrackerAccess::ClearSelection() {
    Pint o = App().activeObj;
    for (int i = 0, n = NTracker(o); i < n; i++) {
        TkInt t = Tracker(o, i);
        if (IsSelected(t)) App().SetI(0, kTk, t, kTkSelected);
    }
    App().ClearMeshSelection();
    App().ZapThing();
    MustReloadSelection();
}

int TrackerAccess::NSelected() {
    if (selectionStale) ReloadSelection();
    return selectionList.Count();
}

TkInt TrackerAccess::Selected(int i) {
    if (selectionStale) ReloadSelection();
    return selectionList[i];
}

void TrackerAccess::ReloadSelection() {
    selectionList.ZeroCount();
    Pint o = App().activeObj;
    const int n = NTracker(o);
    // The object's tracker list walked to once: element i as Tracker(o, i)
    // reads it (its bytes, a short element padded with zeros).
    NodeHdr* node = o >= 0 ? App().GetTree(kClassObject, o, kObjTrackers) : nullptr;
    const ListHdr* list = node ? node->AsList() : nullptr;
    for (int i = 0; i < n; i++) {
        TkInt t = -1;
        if (list) {
            const char* e = list->ElemOrDefault(i);
            int32_t v = 0;
            if (e && list->len > 0) std::memcpy(&v, e, size_t(list->len < 4 ? list->len : 4));
            t = v;
        } else {
            t = Tracker(o, i);
        }
        if (IsSelected(t)) selectionList.Append(t);
    }
    selectionStale = 0;
}

void TrackerAccess::MustReloadSelection() {
    GossipSelectionChanged();
    selectionStale = 1;
    App().Put(new ReloadSelectionUndo(&selectionStale));
}

// ---- Lifecycle ----

void TrackerAccess::FlushTrackers() {
    for (TrackerCache* c : trackerCaches) delete c;
    trackerCaches.Free();
    for (TkInt t = 0, n = TNTracker(); t < n; t++) trackerCaches.Append(new TrackerCache(&App(), t));
    selectionStale = 1;
}

void TrackerAccess::ReloadTrackers() {
    // Each tracker takes the first cache not yet taken with its run-time id;
    // caches nobody takes are freed. Taken caches are flagged rather than
    // removed, so that pairing n trackers in order stays linear.
    const TkInt n = TNTracker();
    std::vector<RUID> ids(static_cast<size_t>(n > 0 ? n : 0));
    App().GetRUIDs3F(kTk, kTkID, ids.data(), n);
    const int held = trackerCaches.Count();
    std::vector<uint8_t> taken(static_cast<size_t>(held), 0);
    int firstFree = 0;
    Tab<TrackerCache*> paired;
    for (TkInt t = 0; t < n; t++) {
        TrackerCache* found = nullptr;
        for (int j = firstFree; j < held; j++) {
            if (taken[j] || trackerCaches[j]->runId != ids[t]) continue;
            found = trackerCaches[j];
            taken[j] = 1;
            break;
        }
        while (firstFree < held && taken[firstFree]) firstFree++;
        if (found)
            found->tracker = t;
        else
            found = new TrackerCache(&App(), t);
        paired.Append(found);
    }
    for (int j = 0; j < held; j++)
        if (!taken[j]) delete trackerCaches[j];
    trackerCaches = std::move(paired);
    ReloadSelection();
}

TkInt TrackerAccess::NewTracker(Pint o) {
    CvxI& app = App();
    const TkInt t = TNTracker();
    app.Sprout(kTk, t);
    // Every write below but the last two is inside the new table.
    const bool making = makingDepth > 0;
    std::optional<UndoSuspender> inside;
    if (making) inside.emplace(&app);

    SetOnOffList(app, t, kTkEnable);
    TrackKey noKey{-1, 0, 0};
    app.SetList(kTypeSnsKey, &noKey, sizeof noKey, kTk, t, kTkKeys);
    TrackHist noHist{};
    app.SetList(kTypeSnsHist, &noHist, sizeof noHist, kTk, t, kTkHistory);

    int serial = 1;
    if (t == 0) {
        inside.reset();
        app.SetI(2, kClassScene, kScnTrackerCounter);
    } else {
        serial = app.GetI(kClassScene, kScnTrackerCounter);
        inside.reset();
        app.SetI(SaturatingAdd(serial, 1), kClassScene, kScnTrackerCounter);
    }
    if (making) inside.emplace(&app);
    char name[32];
    std::snprintf(name, sizeof name, "Tracker%d", serial);
    app.SetS(name, kTk, t, kTkName);

    app.SetI(PrefI(kPrefTrackerType), kTk, t, kTkType);
    SetChannelList(app, t, kTkPattern, 0.02, 0.01125);
    SetChannelList(app, t, kTkSearch, 0.015, 0.02);
    app.SetI(0, kTk, t, kTkBackward);
    app.SetD(1.0, kTk, t, kTkGain);
    app.SetD(0.0, kTk, t, kTkBright);
    app.SetI(0, kTk, t, kTkSelected);
    app.SetI(o, kTk, t, kTkObject);
    app.SetI(0, kTk, t, kTkDone);
    app.SetI(0, kTk, t, kTkAutoKey);
    app.SetRUID(CreateNewRUID(), kTk, t, kTkID);
    app.SetV(Vector(0, 0, 0), kTk, t, kTkSeedPos);
    app.SetI(0, kTk, t, kTkIsSeed);
    app.SetI(0, kTk, t, kTkAxisLock);
    app.SetV(Vector(0, 0, 0), kTk, t, kTkSolvePos);
    app.SetI(0, kTk, t, kTkSolved);
    app.SetI(0, kTk, t, kTkWantFar);
    app.SetD(0.0, kTk, t, kTkError);
    app.SetI(-1, kTk, t, kTkLink);
    app.SetD(0.0, kTk, t, kTkDist);
    app.SetI(-1, kTk, t, kTkBlip);
    app.SetI(-1, kTk, t, kTkBlipFrame);
    app.SetI(0, kTk, t, kTkMixZone);
    SetChannelList(app, t, kTkWeight, 1.0, 0);
    KeyAccessor(1, &app, kTk, t, kTkWeight).SetKeyDbl(0, 1.0);
    app.SetI(1, kTk, t, kTkExportable);
    TrackPathPoint noPoint{};
    app.SetList(kTypeFlaggedFVector, &noPoint, sizeof noPoint, kTk, t, kTkPath);
    app.SetI(kTrackerColorUnset, kTk, t, kTkPrimColor);
    app.SetI(1, kTk, t, kTkShown);
    app.SetI(0, kTk, t, kTkAxisPolarity);
    app.SetI(0, kTk, t, kTkGotFar);
    app.SetI(0, kTk, t, kTkZWT);
    SetChannelList(app, t, kTkOffset, 0, 0);
    SetOnOffList(app, t, kTkOffsetActive);
    SetOnOffList(app, t, kTkHandAnim);
    app.SetI(kTrackerColorUnset, kTk, t, kTkAltColor);

    app.Sprout(kTk, t, kTkUserAttrs);
    InitPlanarPortion(t);

    app.SetI(0, kTk, t, kTkCliffhanger);
    SetChannelList(app, t, kTkCrosshair, PrefD(kPrefCrossHairWid), 0);
    SetChannelList(app, t, kTkCrosshair + 1, 0, PrefD(kPrefCrossHairHei));
    for (int c = 0; c < 3; c++) SetChannelList(app, t, kTkIllumination + c, 1.0, 0);
    app.SetS("", kTk, t, kTkNNName);
    for (int i = 0; i < 4; i++) app.SetD(PrefD(kPrefNNFirst + i), kTk, t, kTkNNMinAmplitude + i);

    inside.reset();
    int32_t v = t;
    app.Set(kTypeInt, &v, sizeof v, kClassObject, o, kObjTrackers, NTracker(o));
    if (!making) ReloadTrackers();
    return t;
}

// ---- Planar settings ----

void TrackerAccess::InitPlanarPortion(TkInt t) {
    CvxI& app = App();
    app.SetI(1, kTk, t, kTkPlanarMotion);
    app.SetI(0, kTk, t, kTkPlanarChannel);
    app.SetP(PoinT(0.5, 0.5), kTk, t, kTkPlanarCenter);
    for (int c = 0; c < 4; c++) {
        SetChannelList(app, t, kTkPlanarKeyCorner + c, 0, 0);
        SetChannelList(app, t, kTkPlanarSearchCorner + c, 0, 0);
    }
    for (int c = 0; c < 4; c++) {
        Vector none(0, 0, 0);
        app.SetList(kTypeVector, &none, sizeof none, kTk, t, kTkPlanarCorners + c);
    }
    PoinT noPoint(0, 0);
    app.SetList(kTypePoint, &noPoint, sizeof noPoint, kTk, t, kTkPlanarSplinePts);
    char noFlag = 0;
    app.SetList(kTypeChar, &noFlag, sizeof noFlag, kTk, t, kTkPlanarSplineFlags);
    app.SetRUID(GetTrackerID(t), kTk, t, kTkPlanarLayer);
    app.SetD(0.04363323129985824, kTk, t, kTkPlanarSearchRotate);  // 2.5 degrees
    app.SetD(0.015, kTk, t, kTkPlanarSearchScale);
    app.SetD(0.015, kTk, t, kTkPlanarSearchHAspect);
    app.SetI(4, kTk, t, kTkPlanarGridU);
    app.SetI(4, kTk, t, kTkPlanarGridV);
    app.SetI(0, kTk, t, kTkPlanarDetail);
    app.SetI(0, kTk, t, kTkPlanarLighting);
    app.SetI(0, kTk, t, kTkPlanarMainFrame);
    app.SetI(0, kTk, t, kTkPlanarAlphaPolarity);
    app.SetI(0, kTk, t, kTkAutoMask);
    app.SetD(0.12, kTk, t, kTkAutoMaskDifference);
    app.SetD(0.5, kTk, t, kTkAutoMaskCoverage);
    app.SetD(0.02, kTk, t, kTkAutoMaskSpread);
    app.SetD(0, kTk, t, kTkPlanar3DHeight);
}

int TrackerAccess::GetPlanarChannel(TkInt t) const { return App().GetI3F(kTk, t, kTkPlanarChannel); }

void TrackerAccess::SetPlanarChannel(TkInt t, int channel) {
    if (Unlocked(t)) App().SetI(channel, kTk, t, kTkPlanarChannel);
}

RUID TrackerAccess::GetPlanarLayer(TkInt t) const { return App().GetRUID(kTk, t, kTkPlanarLayer); }

int TrackerAccess::IsPlanarKeyCornerKeyed(int corner, TkInt t, int frame) {
    return KeyAccessor(2, &App(), kTk, t, kTkPlanarKeyCorner + corner).KeyIdx(frame) >= 0 ? 1 : 0;
}
