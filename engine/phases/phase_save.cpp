// Saving a phase's view back into the regular scene: everything the solver
// can change is copied, and only where the scene holds something else, so
// that saving an unchanged view adds nothing to the undo history.

#include <cstring>
#include <vector>

#include "engine/lens/adv_lens_parms.h"
#include "engine/phases/phase.h"
#include "engine/scenedb/cvxi.h"

namespace {

// Bit of the calculate-distortion word that the solver sets.
constexpr int kCalcDistortSolved = 0x100;

// Unequal, or either is not a number.
bool Differs(double a, double b) { return !(a == b); }
// One NaN coordinate is enough to make two vectors unequal, even when both sides hold it.
bool Differs(const Vector& a, const Vector& b) {
    return Differs(a.x, b.x) || Differs(a.y, b.y) || Differs(a.z, b.z);
}
bool Differs(const PoinT& a, const PoinT& b) { return Differs(a.x, b.x) || Differs(a.y, b.y); }
// Goes field by field rather than by memcmp, so padding bytes can't make equal keys look
// different. The six values are compared exactly, with no tolerance.
bool Differs(const HexKey& a, const HexKey& b) {
    for (int i = 0; i < 6; i++)
        if (Differs(a.v[i], b.v[i])) return true;
    return a.flag != b.flag || a.type != b.type;
}

// Gives GetObjHex a key with known content: a field that the getter leaves unwritten is then 0 on
// both sides and compares equal instead of holding stale stack bytes. The memset needs HexKey to
// stay a plain struct.
HexKey ZeroHex() {
    HexKey k;
    std::memset(&k, 0, sizeof k);
    return k;
}

// Writes v through set when the scene's value get differs from it.
template <typename T, typename Get, typename Set>
void Copy(const T& v, Get get, Set set) {
    // The view's value is read before get runs, and set runs at most once.
    if (Differs(v, get())) set(v);
}

// Plain ints: no NaN question.
template <typename Get, typename Set>
void CopyInt(int v, Get get, Set set) {
    if (v != get()) set(v);
}

// The phase's keys of an advanced lens parameter already stand in the scene.
bool AdvLensChannelMatches(Phase& ph, CvxI& app, int p, Pint o, int start) {
    // A match means the same number of keys, on the same frames, with the same values. Keys 1 and
    // 50 in the view against 1 and 60 in the scene fail at k = 1 on the frame, before a value is
    // read there.
    int n = ph.ObjAdvLensParmNumKey(p, o);
    if (n != app.ObjAdvLensParmNumKey(p, o)) return false;
    // With no keys on either side there is no key frame to sample, so the value at the shot's
    // start stands for the channel.
    if (n == 0) return !Differs(ph.GetObjAdvLensParm(p, o, start), app.GetObjAdvLensParm(p, o, start));
    for (int k = 0; k < n; k++) {
        int f = ph.ObjAdvLensParmKeyFrame(p, o, k);
        if (f != app.ObjAdvLensParmKeyFrame(p, o, k)) return false;
        if (Differs(ph.GetObjAdvLensParm(p, o, f), app.GetObjAdvLensParm(p, o, f))) return false;
    }
    return true;
}

}  // namespace

// Getters called without a prefix read this view; those on app read the scene. Shots come first,
// then objects, then trackers, and the selection is applied last. Writes happen while the loops
// run, so an exception halfway leaves the earlier ones in place.
void Phase::SavePhaseToScene() {
    if (!engine) return;
    CvxI& app = *engine;

    // ---- Shots ----
    for (ShInt s = 0, ns = NShot(); s < ns; s++) {
        Copy(
            GetShotRate(s), [&] { return app.GetShotRate(s); }, [&](double v) { app.SetShotRate(s, v); });
        Copy(
            GetShotBiasTime(s), [&] { return app.GetShotBiasTime(s); },
            [&](double v) { app.SetShotBiasTime(s, v); });
        const int start = GetShotStart(s), end = GetShotEnd(s);
        for (int c = 0; c < kStereoChannels; c++) {
            auto copyValue = [&](int f) {
                Copy(
                    GetShotStereoChanValue(c, s, f), [&] { return app.GetShotStereoChanValue(c, s, f); },
                    [&](double v) { app.SetShotStereoChanValue(c, s, f, v); });
            };
            for (int f = start; f <= end; f++) {
                // A negative index means no key on this frame. With a view key on 10 and scene
                // keys on 10 and 20, frame 10 has its value compared and frame 20 loses its key.
                // Keys outside start to end are not visited.
                if (ShotStereoChanValueKeyIdx(c, s, f) < 0) {
                    if (app.ShotStereoChanValueKeyIdx(c, s, f) >= 0)
                        app.DeleteShotStereoChanValueKey(c, s, f, 0);
                } else {
                    copyValue(f);
                }
            }
            // Deleting keys may have moved the value the channel starts with.
            copyValue(start);
        }
    }

    // ---- Objects ----
    for (Pint o = 0, no = NObj(); o < no; o++) {
        ShInt s = GetObjShot(o);
        const int start = GetShotStart(s), end = GetShotEnd(s);
        CopyInt(
            GetSolverStartFrame(o), [&] { return app.GetSolverStartFrame(o); },
            [&](int v) { app.SetSolverStartFrame(o, v); });
        CopyInt(
            GetSolverEndFrame(o), [&] { return app.GetSolverEndFrame(o); },
            [&](int v) { app.SetSolverEndFrame(o, v); });
        Copy(
            GetSolverSceneError(o), [&] { return app.GetSolverSceneError(o); },
            [&](double v) { app.SetSolverSceneError(o, v); });
        CopyInt(
            GetObjLensMode(o), [&] { return app.GetObjLensMode(o); },
            [&](int v) { app.SetObjLensMode(o, v); });

        const int type = GetObjAdvLensType(o);
        // Type 1 keeps its distortion in the fixed fields below; other types go through numbered
        // parameters.
        if (type == 1) {
            int scene = app.GetObjCalcDistort(o);
            // Only bit 0x100 comes from the view; the scene keeps its other bits. Scene 0x003 with
            // view 0x101 gives 0x103, and scene 0x103 with view 0x001 gives 0x003.
            int want = (scene & ~kCalcDistortSolved) | (GetObjCalcDistort(o) & kCalcDistortSolved);
            if (want != scene) app.SetObjCalcDistort(o, want);
            Copy(
                GetObjDistort(o), [&] { return app.GetObjDistort(o); },
                [&](double v) { app.SetObjDistort(o, v); });
            Copy(
                GetObjCubic(o), [&] { return app.GetObjCubic(o); }, [&](double v) { app.SetObjCubic(o, v); });
            Copy(
                GetObjQuartic(o), [&] { return app.GetObjQuartic(o); },
                [&](double v) { app.SetObjQuartic(o, v); });
            Copy(
                GetObjLensCenter(o), [&] { return app.GetObjLensCenter(o); },
                [&](const PoinT& v) { app.SetObjLensCenter(o, v); });
            Copy(
                GetObjEccentricity(o), [&] { return app.GetObjEccentricity(o); },
                [&](double v) { app.SetObjEccentricity(o, v); });
            Copy(
                GetObjSquashFOV(o), [&] { return app.GetObjSquashFOV(o); },
                [&](double v) { app.SetObjSquashFOV(o, v); });
            Copy(
                GetObjSquashSlope(o), [&] { return app.GetObjSquashSlope(o); },
                [&](double v) { app.SetObjSquashSlope(o, v); });
        } else {
            // Solved parameters are copied as whole channels; a channel that
            // already holds the same keys is left alone.
            for (int p = 0, np = NumAdvLensSolveParm(type); p < np; p++) {
                int mode = GetObjAdvLensParmMode(p, o);
                // Modes 1 to 3 are copied; a parameter in another mode, such as 0 or 4, keeps the
                // scene's channel.
                if (mode < 1 || mode > 3) continue;
                if (AdvLensChannelMatches(*this, app, p, o, start)) continue;
                // Read every key before the scene's channel is reset: the
                // view may read through to it.
                int n = ObjAdvLensParmNumKey(p, o);
                std::vector<int> frames(n);
                std::vector<double> values(n);
                for (int k = 0; k < n; k++) {
                    frames[k] = ObjAdvLensParmKeyFrame(p, o, k);
                    values[k] = GetObjAdvLensParm(p, o, frames[k]);
                }
                // Setting keys alone would leave behind scene keys on frames the view doesn't key.
                // With view keys 1 and 50 over scene keys 1, 50 and 80, the key on 80 has to go
                // here.
                app.ResetObjAdvLensParm(p, o);
                for (int k = 0; k < n; k++) app.SetObjAdvLensParm(p, o, frames[k], values[k]);
            }
        }
        Copy(
            GetObjSolvedRolling(o), [&] { return app.GetObjSolvedRolling(o); },
            [&](double v) { app.SetObjSolvedRolling(o, v); });

        for (int f = start; f <= end; f++) {
            HexKey mine = ZeroHex(), theirs = ZeroHex();
            GetObjHex(o, f, mine, kPathSolved);
            app.GetObjHex(o, f, theirs, kPathSolved);
            if (Differs(mine, theirs)) app.SetObjHex(o, f, mine, kPathSolved);
        }
        // Follows the frame loop, so the solved keys of the whole shot range are in place when it
        // is called.
        app.CalcPathSpline(o, 0, 1);

        if (GetObjIsCamera(o)) {
            bool wrote = false;
            for (int f = start; f <= end; f++) {
                double mine = 0, theirs = 0;
                int status = GetObjSolveFOV(o, f, mine);
                // The left side of || fills theirs before Differs reads it; swapping the two would
                // compare against 0. Status and value share one setter, so a difference in either
                // writes both.
                if (status != app.GetObjSolveFOV(o, f, theirs) || Differs(mine, theirs)) {
                    app.SetObjSolveFOV(o, f, mine, status);
                    wrote = true;
                }
                // Compared after the FOV write, so the scene's key type is read in the state that
                // write left it in.
                int keyType = GetObjSolveFOVKeyType(o, f);
                if (keyType != app.GetObjSolveFOVKeyType(o, f)) {
                    app.SetObjSolveFOVKeyType(o, f, keyType);
                    wrote = true;
                }
            }
            // The scene's FOV spline rewrites every computed frame, so it
            // runs only when a key changed.
            if (wrote) app.CalcFOVSpline(o, 0, 1);
        }
    }

    // ---- Trackers ----
    // Only the active object's trackers take the view's selection; the
    // others keep whatever selection the scene gave them.
    const Pint active = app.activeObj;
    // Filled in ascending tracker order while the loop runs, and applied only after it.
    std::vector<TkInt> selected;
    bool selectionChanged = false;
    for (TkInt t = 0, nt = TNTracker(); t < nt; t++) {
        Pint obj = GetTrackerObject(t);
        if (obj == active) {
            if (IsSelected(t)) {
                selected.push_back(t);
                if (!app.IsSelected(t)) selectionChanged = true;
            } else if (app.IsSelected(t)) {
                selectionChanged = true;
                app.SetSelected(t, 0);
            }
        }

        CopyInt(
            GetTrackerAxisLock(t), [&] { return app.GetTrackerAxisLock(t); },
            [&](int v) { app.SetTrackerAxisLock(t, v); });
        Copy(
            GetTrackerSeedPos(t), [&] { return app.GetTrackerSeedPos(t); },
            [&](const Vector& v) { app.SetTrackerSeedPos(t, v); });
        CopyInt(
            GetTrackerLink(t), [&] { return app.GetTrackerLink(t); },
            [&](int v) { app.SetTrackerLink(t, v); });
        Copy(
            GetTrackerDist(t), [&] { return app.GetTrackerDist(t); },
            [&](double v) { app.SetTrackerDist(t, v); });

        Vector pos = GetTrackerSolvePos(t);
        int solved = GetTrackerIsSolved(t);
        // One setter takes position and solved state, so a tracker that lost only its solved state
        // is still saved.
        if (Differs(pos, app.GetTrackerSolvePos(t)) || solved != app.GetTrackerIsSolved(t))
            app.SetTrackerSolvePos(t, pos, solved);

        Copy(
            GetTrackerError(t), [&] { return app.GetTrackerError(t); },
            [&](double v) { app.SetTrackerError(t, v); });
        CopyInt(
            GetTrackerIsSeed(t), [&] { return app.GetTrackerIsSeed(t); },
            [&](int v) { app.SetTrackerIsSeed(t, v); });
        CopyInt(
            GetTrackerIsPegged(t), [&] { return app.GetTrackerIsPegged(t); },
            [&](int v) { app.SetTrackerIsPegged(t, v); });
        CopyInt(
            GetTrackerAxisPolarity(t), [&] { return app.GetTrackerAxisPolarity(t); },
            [&](int v) { app.SetTrackerAxisPolarity(t, v); });
        CopyInt(
            IsZWT(t), [&] { return app.IsZWT(t); }, [&](int v) { app.SetIsZWT(t, v); });
        CopyInt(
            GetTrackerWantFar(t), [&] { return app.GetTrackerWantFar(t); },
            [&](int v) { app.SetTrackerWantFar(t, v); });
        CopyInt(
            GetTrackerGotFar(t), [&] { return app.GetTrackerGotFar(t); },
            [&](int v) { app.SetTrackerGotFar(t, v); });

        ShInt ts = GetObjShot(obj);
        const int start = GetShotStart(ts), end = GetShotEnd(ts);
        auto copyWeight = [&](int f) {
            Copy(
                GetTrackerWeight(t, f), [&] { return app.GetTrackerWeight(t, f); },
                [&](double v) { app.SetTrackerWeight(t, f, v); });
        };
        // Only frames where the scene has a weight key are compared here.
        for (int f = start; f <= end; f++)
            if (app.TrackerWeightKeyIdx(t, f) >= 0) copyWeight(f);
        // Reaches a channel without a key in the scene, which the loop above passes over.
        copyWeight(start);

        // Path entries count from 0 to n - 1, not from the shot's start frame.
        const int n = GetTrackerIndividualPathLength(t);
        if (n == 0) {
            if (app.GetTrackerIndividualPathLength(t) > 0) app.ClearTrackerIndividualPath(t);
        } else {
            // Read the whole path first: the view may read through to the
            // scene's path, which the clear below empties.
            std::vector<int> status(size_t(n), 0);
            std::vector<Vector> points(size_t(n), Vector(0, 0, 0));
            for (int i = 0; i < n; i++) status[i] = GetTrackerIndividualPath(t, i, &points[i]);
            // The loop below touches entries 0 to n - 1 only, so a longer scene path would keep
            // its tail unless emptied first. Scene 120 against view 100 clears and refills; scene
            // 80 against view 100 skips the clear and compares all 100 entries.
            if (app.GetTrackerIndividualPathLength(t) > n) app.ClearTrackerIndividualPath(t);
            for (int i = 0; i < n; i++) {
                Vector theirs(0, 0, 0);
                int st = app.GetTrackerIndividualPath(t, i, &theirs);
                if (st != status[i] || Differs(points[i], theirs))
                    app.SetTrackerIndividualPath(t, i, points[i], status[i]);
            }
        }
    }
    // The same set of trackers counts as unchanged even if picked in another order. If the active
    // object's trackers 2 and 5 are selected in the view and 5 and 7 in the scene, both 2 and 7
    // raise the flag.
    if (selectionChanged) {
        app.ClearSelection();
        for (TkInt t : selected) app.SetSelected(t, 1);
    }
}
