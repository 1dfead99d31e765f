/*
 * Moves, turns and scales a solved scene by rewriting its stored paths, tracker positions, mesh
 * placements and scales. ReScale turns two lengths into a scale about a fixed point and hands it
 * to ApplyTransform. That method first calls itself for the stereo partner and for cameras linked
 * to this one, then changes the object's own data, and for a camera goes on to its moving objects.
 * A per-thread list of busy objects, kept by TransformGuard, ends the recursion.
 */
#include "engine/scene/scene_transform.h"

#include <utility>
#include <vector>

#include "engine/mesh/mesh_placement.h"
#include "engine/mesh/mesh_records.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"

namespace {

// Key-type bits of a path key that mark axes it does not constrain.
constexpr int kFreeAxisBits = 0x3F00;

std::vector<std::pair<const void*, Pint>>& InProgress() {
    thread_local std::vector<std::pair<const void*, Pint>> busy;
    return busy;
}

// Rewrites every stored frame of a path (seed or solved) by rule, then
// rebuilds its spline. Frames past the stored list are not rewritten (a read
// there repeats the last key).
template <typename Rule>
void RewritePath(CvxI& app, Pint o, int seed, int length, bool clearFree, Rule rule) {
    // The shorter of shot and stored list wins: a 100-frame shot with 40 stored keys has frames
    // 0-39 rewritten.
    int count = app.GetCount(kClassObject, o, seed ? kObjSeedPath : kObjSolvePath);
    int last = length < count ? length : count;
    for (int f = 0; f < last; f++) {
        Transform g;
        int type = 0;
        int flag = seed ? app.GetObjSeedTrans(o, f, g, &type) : app.GetObjSolveTrans(o, f, g, &type);
        // A frame without a value stays that way; writing it back would turn a gap into a key.
        if (flag == kKeyNoValue) continue;
        Transform n = rule(f, g);
        if (clearFree) type &= ~kFreeAxisBits;
        if (seed)
            app.SetObjSeedTrans(o, f, n, flag, type);
        else
            app.SetObjSolveTrans(o, f, n, flag, type);
    }
    app.CalcPathSpline(o, seed, 1);
}

}  // namespace

Transform NoOffset(const Transform& t) {
    Transform r = t;
    r.NoTrans();
    return r;
}

// The destructor pops the last entry whatever it is, so guards must end in the reverse order of
// their making, as nested local variables do.
TransformGuard::TransformGuard(const void* owner, Pint o) { InProgress().emplace_back(owner, o); }
TransformGuard::~TransformGuard() { InProgress().pop_back(); }

bool TransformGuard::Busy(const void* owner, Pint o) {
    for (auto& b : InProgress())
        if (b.first == owner && b.second == o) return true;
    return false;
}

// The scale acts on the offset alone. With offset (1,0,0), s = 2 and M a pure move by (0,0,5), the
// result has offset (2,0,5) and an unchanged rotation.
Transform ScenePose(const Transform& X, double s, const Transform& M) {
    Transform out = NoOffset(X) * NoOffset(M);
    out.SetOffset((X.Offset() * s) * M);
    return out;
}

// Finds the one other object that o's tracker links lead to. Links to objects 3 and 3 give 3;
// links to 3 and 5 give -1, as do no links at all.
Pint CvxI::IndirectFrom(Pint o) {
    Pint from = -1;
    for (int j = 0, n = NTracker(o); j < n; j++) {
        TkInt link = GetTrackerLink(Tracker(o, j));
        if (link < 0) continue;
        Pint lo = GetTrackerObject(link);
        if (lo == o) continue;
        if (from < 0)
            from = lo;
        else if (lo != from)
            return -1;
    }
    return from;
}

int CvxI::ApplyTransform(Pint o, int frame, double s, const Transform& T, int mode, int meshesFollow) {
    // Must come before the recursive calls, which test Busy for this object.
    TransformGuard mark(this, o);
    Pint partner = OtherStereo(o);
    if (partner >= 0 && !(mode & kXfNoStereo) && !TransformGuard::Busy(this, partner))
        ApplyTransform(partner, frame, s, T, mode | kXfNoStereo | kXfDependent, meshesFollow);
    if (GetObjIsCamera(o)) {
        for (Pint i = 0, n = NObj(); i < n; i++) {
            if (i == o || !GetObjIsCamera(i) || OtherStereo(i) == o || TransformGuard::Busy(this, i))
                continue;
            if (IndirectFrom(i) != o) continue;
            // The no-stereo flag is cleared here so that the dependent camera's own stereo partner
            // follows too.
            ApplyTransform(i, frame, s, T, (mode & ~kXfNoStereo) | kXfDependent, meshesFollow);
        }
    }

    const bool camera = GetObjIsCamera(o) != 0;
    const ShInt shot = GetObjShot(o);
    const Pint parent = GetObjParent(o);
    const int length = GetShotLength(shot);
    const bool dependent = (mode & kXfDependent) != 0;
    mode &= ~(kXfNoStereo | kXfDependent);

    Transform M;
    if (camera || mode == 2) {
        M = T;
    } else {
        Transform G = GetObjTrans(o, frame);
        if (mode == 1) {
            M = G * T;
        } else {
            // A is the pose scaled and transformed; multiplying by the inverse of G gives the M
            // for which M * G is A. For pure offsets, G at (10,0,0), s = 2 and an identity T give
            // M the offset (10,0,0).
            Transform A = NoOffset(G) * NoOffset(T);
            A.SetOffset((G.Offset() * s) * T);
            M = A * G.Inv();
        }
    }
    const Transform MR = NoOffset(M);
    const bool clearFree = M.HasRotation();

    // Net mesh transforms are taken before the paths change, because meshes that must stay are put
    // back to them further down.
    Tab<Transform> before;
    for (Mint m = 0, nm = NMesh(); m < nm; m++) {
        Transform t;
        GetMeshNetTrans(m, frame, t);
        before.Append(t);
    }

    if (mode != 2) {
        auto rule = [&](int f, const Transform& g) {
            if (camera) return ScenePose(g, s, M);
            Transform P = GetObjTrans(parent, f);
            // A moving object's key is relative to its parent's pose, so it is turned into W,
            // transformed, and turned back. With s = 1 and an identity M this returns g itself.
            Transform W = ScenePose(P * g.Inv(), s, M);
            return W.Inv() * P;
        };
        if (GetObjHasHistory(o, 0)) RewritePath(*this, o, 0, length, clearFree, rule);
        RewritePath(*this, o, 1, length, clearFree, rule);
    }

    for (int j = 0, n = NTracker(o); j < n; j++) {
        TkInt t = Tracker(o, j);
        if (t < 0) continue;
        if (GetTrackerIsSolved(t) == 1 && !IsZWT(t)) {
            Vector p = GetTrackerSolvePos(t);
            // Far trackers hold directions, which turn but neither scale nor move. With s = 2 and
            // M a move by (0,0,5), a near point (1,2,3) becomes (2,4,11) and a far one stays
            // (1,2,3).
            p = GetTrackerGotFar(t) ? p * MR : (p * s) * M;
            SetTrackerSolvePos(t, p, 1);
        }
        for (int f = 0, np = GetTrackerIndividualPathLength(t); f < np; f++) {
            Vector p;
            int flag = GetTrackerIndividualPath(t, f, &p);
            if (flag) SetTrackerIndividualPath(t, f, (p * s) * M, flag);
        }
        if (GetTrackerIsSeed(t) || (GetTrackerAxisLock(t) & 7) == 7) {
            Vector p = GetTrackerSeedPos(t);
            SetTrackerSeedPos(t, GetTrackerWantFar(t) ? p * MR : (p * s) * M);
        }
    }

    for (Mint m = 0, nm = NMesh(); m < nm; m++) {
        Pint owner = GetMeshObject(m);
        if (camera ? owner >= 0 : owner != o) continue;
        RString type;
        GetMeshType(m, type);
        // Meshes without an owner are left to the call that is not marked dependent; otherwise
        // they would be transformed again for each linked camera.
        bool stay = (!meshesFollow && frame >= 0 && type != "TrackerMesh") || (dependent && owner < 0);
        if (stay) {
            Transform now;
            GetMeshNetTrans(m, frame, now);
            if (m < before.Count() && now != before[m]) SetMeshNetTrans(m, frame, before[m]);
            continue;
        }
        Transform placement = GetMeshTrans(m);
        if (owner < 0) {
            placement = ScenePose(placement, s, M);
        } else {
            // An owned mesh is placed relative to its object, so its offset is scaled but M is not
            // applied.
            placement.SetOffset(placement.Offset() * s);
        }
        SetMeshTrans(m, placement);
        SetMeshScale(m, GetMeshScale(m) * s);
    }

    if (camera) {
        RescaleObjAnamorphDistance(o, s);
        Transform identity(1.0);
        for (Pint i = 0, n = NObj(); i < n; i++) {
            if (i == o || GetObjParent(i) != o || TransformGuard::Busy(this, i)) continue;
            // Mode 2 leaves the child's paths alone, and with the identity its tracker points are
            // just scaled.
            ApplyTransform(i, frame, s, identity, 2 | kXfDependent, 1);
            auto rule = [&](int, const Transform& g) { return ScenePose(g, s, M); };
            const int len = GetShotLength(GetObjShot(i));
            if (GetObjHasHistory(i, 0)) RewritePath(*this, i, 0, len, clearFree, rule);
            RewritePath(*this, i, 1, len, clearFree, rule);
        }
    }

    if (s != 1) {
        for (int c = 0, n = NObjArbChildren(o); c < n; c++) {
            Pint child = GetObjArbChild(o, c);
            if (child < 0) continue;
            ArbScaleTree(child, s);
            if (frame >= 0) ArbSolve(child, frame, -99, 1);
        }
    }
    return 0;
}

void CvxI::ReScale(double from, double to) {
    if (from == 0 || to == 0) return;
    double s = to / from;
    Pint o = activeObj;
    Vector c;
    bool found = false;
    for (int j = 0, n = NTracker(o); j < n && !found; j++) {
        TkInt t = Tracker(o, j);
        if (t < 0 || (GetTrackerAxisLock(t) & 7) != 7 || GetTrackerWantFar(t)) continue;
        if (GetObjIsCamera(o))
            c = GetTrackerSeedPos(t);
        else
            GetSeedWorldPos(t, curFrame, c);
        found = true;
    }
    if (!found) c = GetObjTrans(GetObjIsCamera(o) ? o : GetObjParent(o), 0).Offset();
    Transform T(1.0);
    // Keeps c in place: for a camera with c = (3,0,0) and s = 2 the offset is (-3,0,0), and 2 x 3
    // - 3 is 3 again.
    T.SetOffset(c * (1 - s));
    ApplyTransform(o, curFrame, s, T, 0, wholeAffectsMeshes);
}
