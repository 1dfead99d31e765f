// CvxI::DeleteObj and CvxI::ClearAllSolved: whole-scene edits on objects.
// Items refer to each other by index, so removing an object (and, for a
// camera, its shot) renumbers every index that pointed past it.

#include "engine/scene/delete_objects.h"

#include <algorithm>
#include <new>

#include "engine/mesh/mesh_records.h"
#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/roto/flex_curves.h"
#include "engine/roto/roto_splines.h"
#include "engine/scene/current_frame.h"
#include "engine/scene/scene_schema.h"
#include "engine/scene/thing.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"
#include "engine/ui/cam_view.h"

namespace {

constexpr UINT kWarningBox = 0x30;
constexpr UINT kInfoBox = 0x40;

constexpr int kPrepSetShot = 0;

// Lowers v by one when it lies past `gone`; with dropEqual, v == gone
// becomes -1.
int Shift(int v, int gone, bool dropEqual) {
    if (v == gone && dropEqual) return -1;
    return v > gone ? v - 1 : v;
}

class ObjectDeleter {
public:
    explicit ObjectDeleter(CvxI& app) : app_(app) {}

    // Marks o and everything that goes with it: hierarchy children and
    // attached objects, recursively.
    void MarkDoomed(Pint o, Tab<char>& doomed) const {
        if (o < 0 || o >= doomed.Count() || doomed[o]) return;
        doomed[o] = 1;
        for (int i = 0, n = app_.NObjArbChildren(o); i < n; i++)
            MarkDoomed(app_.GetObjArbChild(o, i), doomed);
        for (Pint j = 0, n = app_.NObj(); j < n; j++)
            if (j != o && app_.GetObjParent(j) == o) MarkDoomed(j, doomed);
    }

    void Delete(Pint& o);

private:
    bool InProgress(RUID id) const {
        for (RUID r : busy_)
            if (r == id) return true;
        return false;
    }
    void DeleteById(RUID id) {
        Pint j = app_.FindObj(id);
        if (j >= 0 && !InProgress(id)) Delete(j);
    }
    void RenumberObjects(Pint k);
    void RemoveShot(ShInt s);

    CvxI& app_;
    // Ids of the objects being deleted further up the recursion: a parent
    // loop must not bring the walk back to them.
    Tab<RUID> busy_;
};

void ObjectDeleter::Delete(Pint& o) {
    Pint k = o;
    app_.InternalSetObjArbParent(k, -1);
    const RUID id = app_.GetObjID(k);
    busy_.Append(id);

    Tab<RUID> ids;
    for (int i = 0, n = app_.NObjArbChildren(k); i < n; i++) {
        Pint c = app_.GetObjArbChild(k, i);
        if (c >= 0 && c != k) ids.Append(app_.GetObjID(c));
    }
    for (RUID c : ids) DeleteById(c);
    k = app_.FindObj(id);

    if (k >= 0) {
        ids.ZeroCount();
        for (Pint j = 0, n = app_.NObj(); j < n; j++)
            if (j != k && app_.GetObjParent(j) == k) ids.Append(app_.GetObjID(j));
        for (RUID c : ids) DeleteById(c);
        k = app_.FindObj(id);
    }
    busy_.SetCount(busy_.Count() - 1);
    o = k;
    if (k < 0) return;

    for (Mint m = app_.NMesh() - 1; m >= 0; m--)
        if (app_.GetMeshObject(m) == k) app_.KillMesh(m);

    Tab<int> trackers;
    for (TkInt t = 0, n = app_.TNTracker(); t < n; t++)
        if (app_.GetTrackerObject(t) == k) trackers.Append(t);
    if (trackers.Count()) app_.DeleteSelectedTrackers(&trackers);

    // The caller made sure another camera stays; this only guards a scene
    // whose links changed under the walk.
    if (app_.NObj() < 2) return;

    const ShInt s = app_.GetObjIsCamera(k) ? app_.GetObjShot(k) : -1;
    app_.DeleteObjFromPhases(k, 0);
    app_.Scene::Delete(1, kClassObject, k);
    app_.ThingDeleted(kThingCamera, k);
    o = -1;

    RenumberObjects(k);
    if (s >= 0) RemoveShot(s);
    app_.ClearKeySelection();
}

void ObjectDeleter::RenumberObjects(Pint k) {
    CvxI& a = app_;
    for (Pint j = 0, n = a.NObj(); j < n; j++) {
        Pint p = a.GetObjParent(j);
        if (p >= k) a.SetObjParent(j, p - 1);
        Pint other = a.GetObjOther(j);
        if (other >= k) a.SetObjOther(j, Shift(other, k, true));
    }
    for (TkInt t = 0, n = a.TNTracker(); t < n; t++) {
        Pint owner = a.GetTrackerObject(t);
        if (owner >= k) a.SetI(owner - 1, kClassTracker, t, kTkObject);
    }
    for (Spline sp = 0, n = a.TNSpline(); sp < n; sp++) {
        Pint obj = a.GetSplineObj(sp);
        if (obj >= k) a.SetSplineObj(sp, Shift(obj, k, true));
    }
    for (int f = 0, n = NFlex(a); f < n; f++) {
        Pint obj = GetFlexObject(a, f);
        if (obj >= k) SetFlexObject(a, f, Shift(obj, k, true));
    }
    // A curve is drawn on a camera or an object: it goes with it, and later
    // ones follow, whatever kind of object was deleted.
    for (int c = TNCurve(a) - 1; c >= 0; c--) {
        Pint cam = GetCurveCam(a, c);
        if (cam == k)
            DeleteCurve(a, c);
        else if (cam > k)
            SetCurveCam(a, c, cam - 1);
    }
    for (Mint m = 0, n = a.NMesh(); m < n; m++) {
        Pint owner = a.GetMeshObject(m);
        if (owner >= k) a.SetI(owner - 1, kClassMesh, m, kMeshObject);
        Pint tex = a.GetI(kClassMesh, m, kMeshTextureObject);
        if (tex == k) {
            a.SetI(-1, kClassMesh, m, kMeshTextureObject);
            a.SetI(-1, kClassMesh, m, kMeshTextureFrame);
        } else if (tex > k) {
            a.SetI(tex - 1, kClassMesh, m, kMeshTextureObject);
        }
    }
    // The active object follows its object; losing it falls back to object 0.
    int active = a.GetI(kClassScene, kScnActiveObj);
    if (active >= k) a.SetI(active == k ? 0 : active - 1, kClassScene, kScnActiveObj);
    if (a.activeObj >= k) a.activeObj = a.activeObj == k ? 0 : a.activeObj - 1;

    Tab<CamView*> views;
    a.CamViewList(views);
    for (CamView* v : views) {
        if (v->obj == k)
            v->SetObj(0);
        else if (v->obj > k)
            v->obj--;
    }
}

void ObjectDeleter::RemoveShot(ShInt s) {
    CvxI& a = app_;
    a.MustReloadShots(0);
    while (a.NSpline(s) > 0) {
        int before = a.NSpline(s);
        a.KillSpline(a.SplRef(s, 0));
        // A reference to no spline still has to leave the list.
        if (a.NSpline(s) >= before) a.DeRef(s, 0);
    }
    a.Scene::Delete(1, kClassBlip, s);
    a.DeleteShotFromPhases(s, 0);
    a.Scene::Delete(1, kClassShot, s);

    for (Pint j = 0, n = a.NObj(); j < n; j++) {
        ShInt v = a.GetObjShot(j);
        if (v >= s) a.SetObjShot(j, v - 1);
    }
    for (Spline sp = 0, n = a.TNSpline(); sp < n; sp++) {
        ShInt v = a.GetSplineShot(sp);
        if (v > s) a.SetI(v - 1, kClassSpline, sp, kSplineShot);
    }
    const int shots = a.NShot();
    for (int p = a.GetCount(kClassPrepSet) - 1; p >= 0; p--) {
        int v = a.GetI(kClassPrepSet, p, kPrepSetShot);
        if (v == s || v < 0 || v > shots)
            a.Scene::Delete(1, kClassPrepSet, p);
        else if (v > s)
            a.SetI(v - 1, kClassPrepSet, p, kPrepSetShot);
    }
    for (Mint m = 0, n = a.NMesh(); m < n; m++) {
        ShInt v = a.GetI(kClassMesh, m, kMeshTextureShot);
        if (v == s) {
            a.SetI(-1, kClassMesh, m, kMeshTextureShot);
            a.SetI(0, kClassMesh, m, kMeshTextureCreate);
        } else if (v > s) {
            a.SetI(v - 1, kClassMesh, m, kMeshTextureShot);
        }
    }
    a.DeleteMeshLinks(s, -1);

    Tab<CamView*> views;
    a.CamViewList(views);
    for (CamView* v : views) {
        if (v->shot == s)
            v->SetObj(0);
        else if (v->shot > s)
            v->shot--;
    }
    if (a.activeObj >= 0 && a.activeObj < a.NObj()) a.activeShot = a.GetObjShot(a.activeObj);

    a.MustReloadShots(1);
    a.ReloadShots();
}

}  // namespace

int CvxI::DeleteObj(Pint& o) {
    if (o < 0 || o >= NObj()) {
        o = -1;
        return 0;
    }
    // Everything that goes with the object is known before anything is
    // touched: a deletion that would leave no camera is refused whole.
    Tab<char> doomed;
    doomed.SetCount(NObj());
    for (char& d : doomed) d = 0;
    ObjectDeleter deleter(*this);
    deleter.MarkDoomed(o, doomed);
    int left = 0;
    for (char d : doomed) left += d ? 0 : 1;
    if (left == 0) {
        MessageBox(hMainWindow, kLastCameraMessage, "Corvex", kWarningBox);
        return 0;
    }
    // The deletion renumbers the active object and its shot outside the
    // store; taking the deletion back (undo, or a cancel of the transaction)
    // must bring them back in line with the restored records.
    Put(new (std::nothrow) SetActiveUndo(this));
    deleter.Delete(o);
    // The trackers' selection was gathered while the object still stood, for
    // the active object as it was numbered then.
    MustReloadSelection();
    return 1;
}

// ---- Clearing solves ----

void CvxI::ClearAllSolved(int mode, const std::vector<Pint>& asDisabled) {
    if (mode != 2) SetS("", kClassScene, kScnSolverLog);
    const auto solverMode = [&](Pint o) {
        return std::find(asDisabled.begin(), asDisabled.end(), o) != asDisabled.end() ? int(kSolverDisabled)
                                                                                      : GetSolverMode(o);
    };

    for (Pint i = 0, n = NObj(); i < n; i++) {
        const int m = solverMode(i);
        if (m == kSolverDisabled || m == kSolverMocap) continue;
        const bool refine = m == kSolverRefine || m == kSolverRefineTripod;
        if (mode == 0) {
            if (refine) {
                MessageBox(hMainWindow, kRefineNotResetMessage, "Corvex", kInfoBox);
                continue;
            }
            if (GetObjHasHistory(i, 0)) DeleteObjHistory(i);
        } else if (GetObjHasHistory(i, 0)) {
            if (mode == 2) {
                ShInt s = GetObjShot(i);
                DeleteObjHistoryRange(i, GetShotStart(s), GetShotEnd(s));
            } else {
                DeleteObjHistory(i);
            }
        }

        const Pint c = GetObjEffCamera(i);
        if (c < 0) {
            SetSolverSceneError(i, 0);
            continue;
        }
        const int cm = solverMode(c);
        if (cm == kSolverDisabled || cm == kSolverMocap) {
            if (GetObjLensMode(c) == 0) DeleteObjFOVHistory(c);
            SetSolverSceneError(i, 0);
            continue;
        }
        DeleteObjFOVHistory(c);
        SetSolverSceneError(i, 0);
        if (c != i) continue;
        if (mode == 0) {
            ResetLensDistortion(i, GetObjCalcDistort(i));
            ResetObjAdvLensParms(i, 3);
        } else {
            ResetObjAdvLensParms(i, 2);
        }
    }

    for (TkInt t = 0, n = TNTracker(); t < n; t++) {
        const Pint o = GetTrackerObject(t);
        const int m = o >= 0 && o < NObj() ? solverMode(o) : kSolverAutomatic;
        if (m == kSolverDisabled) continue;
        if (mode == 0 && (m == kSolverRefine || m == kSolverRefineTripod)) continue;
        SetTrackerSolvePos(t, Vector(0, 0, 0), 0);
        SetD(0.0, kClassTracker, t, kTkError);
        int points = GetCount(kClassTracker, t, kTkPath);
        if (points > 0) Scene::Delete(points, kClassTracker, t, kTkPath, 0);
    }
}
