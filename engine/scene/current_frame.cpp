/*
 * Keeps the navigation state (active object, its shot, current frame, play range, camera views) in
 * step with the scene store, and repairs tracker indices after deletions. Scene attribute 6 is the
 * source: ReloadAll rereads it and derives the rest, both at the end of SetActiveObject and when a
 * SetActiveUndo is undone. Tracker deletion builds a map from old index to new index or -1,
 * deletes from the highest index down, then passes the map to RemapTrackers so that stored
 * references follow.
 */
#include "engine/scene/current_frame.h"

#include "engine/mesh/mesh_placement.h"
#include "engine/platform/window.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"
#include "engine/ui/cam_view.h"

namespace {

// Scene attributes of the navigation state.
constexpr int kSceneActiveObj = 6;
constexpr int kSceneThingKind = 2;
// RemapTrackers reads this as a tracker index only when the kind is 1 or 2; for other kinds it
// leaves the value alone.
constexpr int kSceneThingIndex = 3;

// Single-selection kinds that name a tracker.
constexpr int kThingTracker = 1;
constexpr int kThingSeed = 2;

// An index outside the map counts as deleted, so a stale reference becomes -1 instead of reading
// past the table.
int Mapped(const Tab<int>& map, int v) { return v >= 0 && v < map.Count() ? map[v] : -1; }

// Marks t deleted in map and moves every later surviving entry down one.
void MarkDeleted(Tab<int>& map, int t) {
    // Positions are old indices and values new ones: deleting 1 and 3 of five trackers gives {0,
    // -1, 1, -1, 2}, in whichever order they are marked.
    map[t] = -1;
    for (int j = t + 1; j < map.Count(); j++)
        if (map[j] != -1) map[j]--;
}

}  // namespace

void SetActiveUndo::Undo() {
    app->ReloadAll();
    app->SetMainTitle();
}

int SortTkByLayer(const void* a, const void* b) {
    // Compared rather than subtracted, since a 64-bit difference may not fit the int result.
    int64_t la = static_cast<const TkAndLayer*>(a)->layer;
    int64_t lb = static_cast<const TkAndLayer*>(b)->layer;
    if (la < lb) return 1;
    if (la > lb) return -1;
    return 0;
}

// Clamps f to the active shot and returns the frame actually stored, which may differ from the one
// asked for.
int CvxI::SetFrame(int f) {
    SetgBiasFrameNum(activeShot);
    int start = GetShotStart(activeShot), end = GetShotEnd(activeShot);
    if (f < start) f = start;
    if (f > end) f = end;
    curFrame = f;
    return f;
}

void CvxI::ReloadAll() {
    ReloadShots();
    // The shot, the frame limits and the views below all derive from this value, so it is read
    // before them.
    activeObj = GetI(kClassScene, kSceneActiveObj);
    activeShot = GetObjShot(activeObj);
    SetgBiasFrameNum(activeShot);
    int start = GetShotStart(activeShot), end = GetShotEnd(activeShot);
    if (curFrame < start) SetFrame(start);
    if (curFrame > end) SetFrame(end);
    // One end outside the shot resets both: in a shot of 0 to 100, a play range of 20 to 120
    // becomes 0 to 100.
    if (playStart < start || playStart > end || playEnd < start || playEnd > end) {
        playStart = start;
        playEnd = end;
    }
    Tab<CamView*> views;
    CamViewList(views);
    for (CamView* v : views) v->CheckShotObj();
    ReloadTrackers();
    ReloadToolbar(1);
    UpdatePanels();
    FlushDLists();
}

void CvxI::SetActiveObject(Pint obj) {
    // Recorded ahead of the store write, so that an undo walking the records backwards has
    // restored attribute 6 before ReloadAll reads it.
    Put(new SetActiveUndo(this));
    activeObj = obj;
    SetI(obj, kClassScene, kSceneActiveObj);
    activeShot = GetObjShot(obj);
    playStart = GetShotStart(activeShot);
    playEnd = GetShotEnd(activeShot);
    SetgBiasFrameNum(activeShot);

    for (TkInt t = 0, n = TNTracker(); t < n; t++)
        if (GetI3F(kClassTracker, t, kTkSelected)) SetI(0, kClassTracker, t, kTkSelected);
    MustReloadSelection();

    Tab<CamView*> views;
    CamViewList(views);
    bool shown = false;
    for (CamView* v : views) shown = shown || v->obj == obj;
    // A view is switched only when none shows obj yet. The focused view on the new shot is
    // preferred, then the first view on that shot.
    if (!shown && views.Count() > 0) {
        CamView* pick = nullptr;
        HWND focus = GetFocus();
        for (CamView* v : views) {
            if (v->shot != activeShot) continue;
            if (!pick) pick = v;
            if (focus && v->hwnd == focus) {
                pick = v;
                break;
            }
        }
        if (pick) {
            // Kept before SetObj replaces it, because the old object's stereo partner is needed to
            // find the views to switch along.
            Pint p = pick->obj;
            pick->SetObj(obj);
            int nObj = NObj();
            Pint pOther = p >= 0 && p < nObj ? OtherStereo(p) : -1;
            Pint oOther = obj >= 0 && obj < nObj ? OtherStereo(obj) : -1;
            if (pOther >= 0 && oOther >= 0)
                for (CamView* v : views)
                    if (v->obj == pOther) v->SetObj(oOther);
        } else {
            // With no view on the new shot, the first view of kind 3 or lower is taken, or view 0
            // if there is none.
            CamView* first = views[0];
            for (CamView* v : views)
                if (v->viewKind <= 3) {
                    first = v;
                    break;
                }
            first->SetObj(obj);
        }
    }
    ReloadAll();
    SetMainTitle();
}

// Expects the trackers to be deleted already: the loops run over the survivors, while the
// references they hold are still old indices.
void CvxI::RemapTrackers(Tab<int>& map) {
    int kind = GetI(kClassScene, kSceneThingKind);
    if (kind == kThingTracker || kind == kThingSeed) {
        int to = Mapped(map, GetI(kClassScene, kSceneThingIndex));
        SetI(to, kClassScene, kSceneThingIndex);
        if (to == -1) SetI(-1, kClassScene, kSceneThingKind);
    }
    for (TkInt t = 0, n = TNTracker(); t < n; t++) {
        TkInt link = GetTrackerLink(t);
        if (link < 0) continue;
        TkInt to = Mapped(map, link);
        if (to != link) SetTrackerLink(t, to);
        // A tracker that lost its link keeps no locks that depended on it.
        if (to < 0) SetI(0, kClassTracker, t, kTkAxisLock);
    }
    for (int l = 0, nl = NLight(); l < nl; l++) {
        for (int r = 0, nr = NRay(l); r < nr; r++) {
            TkInt s = GetRaySrc(l, r), d = GetRayDst(l, r);
            // A negative end names no tracker and stays as it is; the store is written only where
            // the index really changes.
            if (s >= 0 && Mapped(map, s) != s) SetRaySrc(l, r, Mapped(map, s));
            if (d >= 0 && Mapped(map, d) != d) SetRayDst(l, r, Mapped(map, d));
        }
    }
    DeleteMeshLinksTrkMap(map);
}

void CvxI::DeleteSelectedTrackers(Tab<int>* list) {
    int n = TNTracker();
    Tab<int> map;
    map.SetCount(n);
    for (int t = 0; t < n; t++) map[t] = t;
    if (list) {
        for (int t : *list)
            // An index outside the table, or one listed twice, deletes nothing more.
            if (t >= 0 && t < n && map[t] != -1) MarkDeleted(map, t);
        // Going down keeps the lower indices valid while trackers disappear; the map was completed
        // first, so it alone tells which ones go.
        for (int t = n - 1; t >= 0; t--) {
            if (map[t] >= 0) continue;
            DeleteTrkFromPhases(t, 0);
            Delete(1, kClassTracker, t);
        }
    } else {
        for (int t = n - 1; t >= 0; t--) {
            if (!IsSelected(t)) continue;
            DeleteTrkFromPhases(t, 0);
            Delete(1, kClassTracker, t);
            MarkDeleted(map, t);
        }
    }
    RemapTrackers(map);
    ChangedTrackerList();
    ClearKeySelection();
    ReloadTrackers();
}

void CvxI::DeleteLeadenTrackers(ShInt shot) {
    Tab<int> list;
    // Gathered in full before deleting, since deletion renumbers. An empty list is still passed as
    // a list, so the selected trackers are not deleted in its place.
    for (TkInt t = 0, n = TNTracker(); t < n; t++)
        if (!TrackerIsGolden(t) && GetObjShot(GetTrackerObject(t)) == shot) list.Append(t);
    DeleteSelectedTrackers(&list);
}
