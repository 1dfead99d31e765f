// The tracker facade's run-time state: per-tracker caches, the selection
// list and tracker creation.

#include "engine/trackers/tracker_access.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <unordered_map>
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
// Room for the nodes NewTracker makes in a new tracker's table (6,504 bytes
// carved in all), and a little to spare.
constexpr size_t kNewTrackerNodeBytes = 6656;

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
    // caches nobody takes are freed.
    const TkInt n = TNTracker();
    std::vector<RUID> ids(static_cast<size_t>(n > 0 ? n : 0));
    App().GetRUIDs3F(kTk, kTkID, ids.data(), n);
    const int held = trackerCaches.Count();
    std::vector<uint8_t> taken(static_cast<size_t>(held), 0);
    // Ids rise with the index in both lists unless a file broke the order.
    // While they rise, one walk through both lists pairs them, however many
    // caches lost their tracker (a deletion) or trackers have none yet.
    bool rising = true;
    for (TkInt t = 1; t < n && rising; t++) rising = ids[t - 1] < ids[t];
    for (int j = 1; j < held && rising; j++) rising = trackerCaches[j - 1]->runId < trackerCaches[j]->runId;
    // Otherwise the caches of each id, in list order, chained from the first
    // not yet taken.
    std::unordered_map<RUID, int> firstOf;
    std::vector<int> nextOf;
    if (!rising) {
        nextOf.assign(static_cast<size_t>(held), -1);
        for (int j = held - 1; j >= 0; j--) {
            auto [at, fresh] = firstOf.try_emplace(trackerCaches[j]->runId, j);
            if (!fresh) {
                nextOf[j] = at->second;
                at->second = j;
            }
        }
    }
    int walk = 0;
    // Room for every tracker first: an append that failed half way dropped
    // the caches after it (lost, and their trackers left without one).
    Tab<TrackerCache*> paired;
    if (!paired.Reserve(n)) return;
    for (TkInt t = 0; t < n; t++) {
        int j = -1;
        if (rising) {
            while (walk < held && trackerCaches[walk]->runId < ids[t]) walk++;
            if (walk < held && trackerCaches[walk]->runId == ids[t]) j = walk++;
        } else if (auto at = firstOf.find(ids[t]); at != firstOf.end() && at->second >= 0) {
            j = at->second;
            at->second = nextOf[j];
        }
        TrackerCache* found = nullptr;
        if (j >= 0) {
            found = trackerCaches[j];
            taken[j] = 1;
            found->tracker = t;
        } else {
            found = new TrackerCache(&App(), t);
        }
        paired.Append(found);
    }
    for (int j = 0; j < held; j++)
        if (!taken[j]) delete trackerCaches[j];
    trackerCaches = std::move(paired);
    ReloadSelection();
}

namespace {

// The writes of a new tracker's own attributes, through the store's paths,
// each recorded unless undo is suspended: the plain form.
struct StoreWrites {
    CvxI& app;
    TkInt t;
    void I(int a, int v) { app.SetI(v, kTk, t, a); }
    void D(int a, double v) { app.SetD(v, kTk, t, a); }
    void S(int a, const char* v) { app.SetS(v, kTk, t, a); }
    void R(int a, RUID v) { app.SetRUID(v, kTk, t, a); }
    void V(int a, const Vector& v) { app.SetV(v, kTk, t, a); }
    void P(int a, const PoinT& v) { app.SetP(v, kTk, t, a); }
    void List(int a, int type, const void* dflt, int len) { app.SetList(type, dflt, len, kTk, t, a); }
    // The first key of the empty one-component channel at a.
    void FirstKey(int a, int frame, double v) { KeyAccessor(1, &app, kTk, t, a).SetKeyDbl(frame, v); }
    void Sub(int a) { app.Sprout(kTk, t, a); }
};

// The same writes straight into the new table (unrecorded; FreshTable).
struct TableWrites {
    FreshTable table;
    void I(int a, int v) { table.SetI(a, v); }
    void D(int a, double v) { table.SetD(a, v); }
    void S(int a, const char* v) { table.SetS(a, v); }
    void R(int a, RUID v) { table.SetRUID(a, v); }
    void V(int a, const Vector& v) { table.SetV(a, v); }
    void P(int a, const PoinT& v) { table.SetP(a, v); }
    void List(int a, int type, const void* dflt, int len) { table.SetList(a, type, dflt, len); }
    // As KeyAccessor's first key: the default key with the value and frame.
    void FirstKey(int a, int frame, double v) {
        GenKey k = MakeGenKey(v, 0, 0, frame, kKeyCorner);
        table.SetElem(a, 0, &k, sizeof k);
    }
    void Sub(int a) { table.Sprout(a); }
};

template <class W>
void ChannelList(W& w, int a, double u, double v) {
    GenKey k = MakeGenKey(u, v, 0, -1, kKeyCorner);
    w.List(a, kTypeGenKey, &k, sizeof k);
}

template <class W>
void OnOffList(W& w, int a) {
    uint32_t none = 0xFFFFFFFFu;
    w.List(a, kTypeEnableKey, &none, sizeof none);
}

// Attributes 41 to 72 as a new tracker has them; id is the tracker's own.
template <class W>
void PlanarDefaults(W& w, RUID id) {
    w.I(kTkPlanarMotion, 1);
    w.I(kTkPlanarChannel, 0);
    w.P(kTkPlanarCenter, PoinT(0.5, 0.5));
    for (int c = 0; c < 4; c++) {
        ChannelList(w, kTkPlanarKeyCorner + c, 0, 0);
        ChannelList(w, kTkPlanarSearchCorner + c, 0, 0);
    }
    for (int c = 0; c < 4; c++) {
        Vector none(0, 0, 0);
        w.List(kTkPlanarCorners + c, kTypeVector, &none, sizeof none);
    }
    PoinT noPoint(0, 0);
    w.List(kTkPlanarSplinePts, kTypePoint, &noPoint, sizeof noPoint);
    char noFlag = 0;
    w.List(kTkPlanarSplineFlags, kTypeChar, &noFlag, sizeof noFlag);
    w.R(kTkPlanarLayer, id);
    w.D(kTkPlanarSearchRotate, 0.04363323129985824);  // 2.5 degrees
    w.D(kTkPlanarSearchScale, 0.015);
    w.D(kTkPlanarSearchHAspect, 0.015);
    w.I(kTkPlanarGridU, 4);
    w.I(kTkPlanarGridV, 4);
    w.I(kTkPlanarDetail, 0);
    w.I(kTkPlanarLighting, 0);
    w.I(kTkPlanarMainFrame, 0);
    w.I(kTkPlanarAlphaPolarity, 0);
    w.I(kTkAutoMask, 0);
    w.D(kTkAutoMaskDifference, 0.12);
    w.D(kTkAutoMaskCoverage, 0.5);
    w.D(kTkAutoMaskSpread, 0.02);
    w.D(kTkPlanar3DHeight, 0);
}

// Attributes 1 to 3 (the tracker's first writes).
template <class W>
void TrackLists(W& w) {
    OnOffList(w, kTkEnable);
    TrackKey noKey{-1, 0, 0};
    w.List(kTkKeys, kTypeSnsKey, &noKey, sizeof noKey);
    TrackHist noHist{};
    w.List(kTkHistory, kTypeSnsHist, &noHist, sizeof noHist);
}

// Every attribute from the name (0) on, in the order of the record's table;
// planar is InitPlanarPortion's part, given the id written here.
template <class W, class Planar>
void NewTrackerAttrs(W& w, Pint o, const char* name, Planar planar) {
    w.S(kTkName, name);
    w.I(kTkType, PrefI(kPrefTrackerType));
    ChannelList(w, kTkPattern, 0.02, 0.01125);
    ChannelList(w, kTkSearch, 0.015, 0.02);
    w.I(kTkBackward, 0);
    w.D(kTkGain, 1.0);
    w.D(kTkBright, 0.0);
    w.I(kTkSelected, 0);
    w.I(kTkObject, o);
    w.I(kTkDone, 0);
    w.I(kTkAutoKey, 0);
    const RUID id = CreateNewRUID();
    w.R(kTkID, id);
    w.V(kTkSeedPos, Vector(0, 0, 0));
    w.I(kTkIsSeed, 0);
    w.I(kTkAxisLock, 0);
    w.V(kTkSolvePos, Vector(0, 0, 0));
    w.I(kTkSolved, 0);
    w.I(kTkWantFar, 0);
    w.D(kTkError, 0.0);
    w.I(kTkLink, -1);
    w.D(kTkDist, 0.0);
    w.I(kTkBlip, -1);
    w.I(kTkBlipFrame, -1);
    w.I(kTkMixZone, 0);
    ChannelList(w, kTkWeight, 1.0, 0);
    w.FirstKey(kTkWeight, 0, 1.0);
    w.I(kTkExportable, 1);
    TrackPathPoint noPoint{};
    w.List(kTkPath, kTypeFlaggedFVector, &noPoint, sizeof noPoint);
    w.I(kTkPrimColor, kTrackerColorUnset);
    w.I(kTkShown, 1);
    w.I(kTkAxisPolarity, 0);
    w.I(kTkGotFar, 0);
    w.I(kTkZWT, 0);
    ChannelList(w, kTkOffset, 0, 0);
    OnOffList(w, kTkOffsetActive);
    OnOffList(w, kTkHandAnim);
    w.I(kTkAltColor, kTrackerColorUnset);

    w.Sub(kTkUserAttrs);
    planar(id);

    w.I(kTkCliffhanger, 0);
    ChannelList(w, kTkCrosshair, PrefD(kPrefCrossHairWid), 0);
    ChannelList(w, kTkCrosshair + 1, 0, PrefD(kPrefCrossHairHei));
    for (int c = 0; c < 3; c++) ChannelList(w, kTkIllumination + c, 1.0, 0);
    w.S(kTkNNName, "");
    for (int i = 0; i < 4; i++) w.D(kTkNNMinAmplitude + i, PrefD(kPrefNNFirst + i));
}

// "Tracker" and the serial in plain decimal, as "Tracker%d" prints it.
void SerialName(int serial, char (&name)[32]) {
    char digits[12];
    int n = 0;
    // Through unsigned, so that the most negative int prints as well.
    uint32_t v = serial < 0 ? 0u - uint32_t(serial) : uint32_t(serial);
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v);
    std::memcpy(name, "Tracker", 7);
    int at = 7;
    if (serial < 0) name[at++] = '-';
    while (n) name[at++] = digits[--n];
    name[at] = 0;
}

// The slots of a new tracker's table: attributes 0 to 84.
constexpr int kNewTrackerSlots = kTkNNSpotReduction + 1;

}  // namespace

TkInt TrackerAccess::NewTracker(Pint o) {
    CvxI& app = App();
    const TkInt t = TNTracker();
    // Making a run, the tracker's nodes are carved from one block (some
    // ninety allocations become one) and its own attributes are written
    // straight into its new table; else each goes through the store.
    const bool making = makingDepth > 0;
    std::optional<NodeCarving> carving;
    if (making) carving.emplace(&app, kNewTrackerNodeBytes);
    app.Sprout(kTk, t);
    NodeHdr* node = making ? app.GetTree(kTk, t) : nullptr;
    NodeTab* table = node ? node->AsTab() : nullptr;
    std::optional<TableWrites> fast;
    if (table && table->count == 0) {
        fast.emplace(TableWrites{FreshTable(table, carving->Block())});
        // At once to the count the writes end at: the capacity they end at too.
        fast->table.Grow(kNewTrackerSlots);
    }
    StoreWrites plain{app, t};
    // The plain form's writes inside the new table are unrecorded in a run.
    std::optional<UndoSuspender> inside;
    if (making) inside.emplace(&app);

    if (fast)
        TrackLists(*fast);
    else
        TrackLists(plain);

    int serial = 1;
    if (carving) carving->Pause();
    if (t == 0) {
        inside.reset();
        app.SetI(2, kClassScene, kScnTrackerCounter);
    } else {
        serial = app.GetI(kClassScene, kScnTrackerCounter);
        inside.reset();
        app.SetI(SaturatingAdd(serial, 1), kClassScene, kScnTrackerCounter);
    }
    if (carving) carving->Resume();
    if (making) inside.emplace(&app);
    char name[32];
    SerialName(serial, name);

    if (fast)
        NewTrackerAttrs(*fast, o, name, [&](RUID id) { PlanarDefaults(*fast, id); });
    else
        NewTrackerAttrs(plain, o, name, [&](RUID) { InitPlanarPortion(t); });

    inside.reset();
    carving.reset();
    int32_t v = t;
    app.Set(kTypeInt, &v, sizeof v, kClassObject, o, kObjTrackers, NTracker(o));
    if (!making) ReloadTrackers();
    return t;
}

// ---- Planar settings ----

void TrackerAccess::InitPlanarPortion(TkInt t) {
    StoreWrites plain{App(), t};
    PlanarDefaults(plain, GetTrackerID(t));
}

int TrackerAccess::GetPlanarChannel(TkInt t) const { return App().GetI3F(kTk, t, kTkPlanarChannel); }

void TrackerAccess::SetPlanarChannel(TkInt t, int channel) {
    if (Unlocked(t)) App().SetI(channel, kTk, t, kTkPlanarChannel);
}

RUID TrackerAccess::GetPlanarLayer(TkInt t) const { return App().GetRUID(kTk, t, kTkPlanarLayer); }

int TrackerAccess::IsPlanarKeyCornerKeyed(int corner, TkInt t, int frame) {
    return KeyAccessor(2, &App(), kTk, t, kTkPlanarKeyCorner + corner).KeyIdx(frame) >= 0 ? 1 : 0;
}
