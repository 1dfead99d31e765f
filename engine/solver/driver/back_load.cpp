// Write-back of a finished solve: paths, errors, trackers and lenses go into
// the scene through the phase the solve ran on.

#include <algorithm>
#include <cmath>

#include "engine/phases/phase.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/display_axes.h"
#include "engine/scene/object_paths.h"
#include "engine/scene/object_solver.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/driver/crank.h"
#include "engine/solver/driver/lens_trace.h"
#include "engine/solver/driver/obj_trace.h"

namespace {

constexpr int kSolvedKeyType = 63;

// The key of a frame without a solution.
HexKey EmptyKey() {
    HexKey k{};
    k.flag = kKeyComputed;
    k.type = xfkey_default_keytype;
    return k;
}

// The solved key of a world transform, its position and angles in the
// scene's display form (what SetObjSolveTrans would store), so that the
// angles can be made continuous before the key is written.
HexKey SolvedKey(CvxI& app, const Transform& w, int isCamera) {
    Vector p, a;
    app.ToUIForm(w, isCamera, p, a, 0);
    HexKey k{};
    k.v[0] = p.x, k.v[1] = p.y, k.v[2] = p.z;
    k.v[3] = a.x, k.v[4] = a.y, k.v[5] = a.z;
    k.flag = kKeySet;
    k.type = kSolvedKeyType;
    return k;
}

// The object's own pose at solve frame i as a transform (object to camera for
// a moving object), without its camera's.
Transform OwnTransform(const ObjTrace* o, int i) {
    Transform t(1.0);
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 3; c++) t.r[r][c] = o->is_object == 0 ? o->Rc[i](r, c) : o->Rc[i](c, r);
        t.t[r] = o->Pc[i].data[r];
    }
    return t;
}

Transform RotationOnly(const Matrix& R) {
    Transform t(1.0);
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) t.r[r][c] = R(r, c);
    return t;
}

bool KeepsIncomingSystem(int mode) {
    return mode == kSolverRefine || mode == kSolverRefineTripod || mode == kSolverFromSeedPoints ||
           mode == kSolverFromPath;
}

double FovOf(const LensTrace* l, int i) { return 2 * std::atan(1 / (l->sclrat[i] * l->gscl)); }

bool Finite(const Matrix& m) {
    for (int64_t k = 0; k < m.rows * m.cols; k++)
        if (!std::isfinite(m.data[k])) return false;
    return true;
}

// A lens value is written only when it is a number: a solve that blew up
// leaves the scene's value as it was rather than storing NaN.
template <typename Set>
void SetFinite(double v, Set set) {
    if (std::isfinite(v)) set(v);
}

// The pose camera o would be written with on frame i once map carries the
// solve, in the trace's form (rotation block as Rc keeps it).
void Carried(const ObjTrace* o, int i, const Transform& map, Matrix& R, Vector& P) {
    const Transform w = OwnTransform(o, i) * map;
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) R(r, c) = w.r[r][c];
    P = w.Offset();
}

// Whether carrying o by map would move what its constraints hold: a locked
// tracker coordinate (when its trackers are carried by map too), a locked
// distance, or a locked path position or angle. A world-locked moving object's path is carried by
// its own and its camera's alignment together: any lock counts as moved.
bool MovesHeld(const ObjTrace* o, const Transform& map, bool trackers) {
    if (map.IsIdentity()) return false;
    auto at = [](const Vector& v, int a) { return a == 0 ? v.x : a == 1 ? v.y : v.z; };
    const double tol = 1e-9 * std::max(1.0, std::fabs(o->wld_scale));
    for (const PtTrace* t : o->pt) {
        if (!trackers) break;
        if (!t->valid || !(t->consMask & 7) || t->link) continue;
        const Vector p = V3(t->pos);
        const Vector q = t->isFar ? MapNoTrans(p, map) : p * map;
        for (int a = 0; a < 3; a++)
            if ((t->consMask & (1 << a)) && !(std::fabs(at(q, a) - at(p, a)) <= tol)) return true;
    }
    // A distance lock is a distance from the origin (a moving object's from
    // its camera, carried with it).
    const int nd = std::min({o->nframe, static_cast<int>(o->valueDistance.size()),
                             static_cast<int>(o->weightDistance.size()), static_cast<int>(o->Pc.size())});
    for (int i = 0; i < nd; i++) {
        const bool hard = i < static_cast<int>(o->hardDistance.size()) && o->hardDistance[i];
        if (!o->camValid[i] || !(hard || o->weightDistance[i] > 0)) continue;
        if (o->is_object != 0) return true;
        Matrix R(3, 3);
        Vector P;
        Carried(o, i, map, R, P);
        if (!(std::fabs(Length(P) - Length(V3(o->Pc[i]))) <= tol)) return true;
    }
    if (o->pathIsLocked.empty()) return false;
    for (int i = 0; i < o->nframe; i++) {
        const int bits = o->pathIsLocked[i] & 0x3f;
        if (!bits || !o->camValid[i]) continue;
        if (o->is_object != 0) return true;
        Matrix R(3, 3), a0(3, 1), a1(3, 1);
        Vector P;
        Carried(o, i, map, R, P);
        for (int a = 0; a < 3; a++)
            if ((bits & (1 << a)) && !(std::fabs(at(P, a) - o->Pc[i].data[a]) <= tol)) return true;
        if (!(bits & 0x38)) continue;
        TPRfromR(a0, o->Rc[i], 0);
        TPRfromR(a1, R, 0);
        for (int a = 0; a < 3; a++)
            if ((bits & (8 << a)) && !(std::fabs(std::remainder(a1.data[a] - a0.data[a], 2 * M_PI)) <= 1e-9))
                return true;
    }
    return false;
}

}  // namespace

void Crank::BackLoad() {
    far_converts.ZeroCount();
    madezwt.ZeroCount();
    unsolved.ZeroCount();
    // A pose that is not a finite number is no solution: the frame is
    // written and reported as unsolved.
    for (int k = 0; k < nobject; k++) {
        ObjTrace* o = object[k];
        if (!o || o->ignore) continue;
        int dropped = 0, first = -1;
        for (int i = 0; i < o->nframe; i++) {
            if (!o->camValid[i]) continue;
            if (Finite(o->Rc[i]) && Finite(o->Pc[i]) && (o->Rca.empty() || Finite(o->Rca[i]))) continue;
            o->SetCamValid(i, 0);
            if (dropped++ == 0) first = o->realFrame[i];
        }
        if (dropped)
            CrankMessage(
                "%s: *** The solution of %d frames, first frame %d, is not a finite number; not solved.",
                static_cast<const char*>(o->name), dropped, first);
    }
    // Cameras first: a moving object's world path is built on its camera's.
    for (int pass = 0; pass < 2; pass++)
        for (int k = 0; k < nobject; k++) {
            ObjTrace* o = object[k];
            if (!o || o->ignore || (o->is_object != 0) != (pass == 1)) continue;
            BackLoadObj(k);
        }
    if (far_converts.Count() > 0)
        CrankMessage("**** Changed %d trackers to 'far' with reduced weight. ****", far_converts.Count());
    if (madezwt.Count() > 0) CrankMessage("**** Made %d trackers ZWT. ****", madezwt.Count());
    for (int k = 0; k < nlens; k++)
        if (lens[k]) BackLoadLens(lens[k]);
    BackSplitStereoTripod();
}

int Crank::BackLoadObj(int obj) {
    ObjTrace* o = object[obj];
    if (std::isfinite(o->neterr)) phase->SetSolverSceneError(o->obj, o->neterr);
    if (std::isfinite(o->wld_scale) && std::fabs(o->wld_scale - o->original_wld_scale) >
                                           0.001 * std::max(o->wld_scale, o->original_wld_scale)) {
        if (CvxI* app = Engine()) app->SetObjWorldSize(o->obj, o->wld_scale);
    }

    Transform map;
    FinalMapping(obj, map);
    if (!map.IsFinite()) {
        CrankMessage("%s: *** The final alignment is not a finite number; the solution is written unaligned.",
                     static_cast<const char*>(o->name));
        map = Transform(1.0);
    }
    if (o->is_object == 2) {
        Transform camMap(1.0);
        if (o->lens && o->lens->camera) {
            int cam = -1;
            for (int k = 0; k < nobject; k++)
                if (object[k] == o->lens->camera) cam = k;
            if (cam >= 0) FinalMapping(cam, camMap);
        }
        if (!camMap.IsIdentity())
            CrankMessage(
                "Potential hazard: the camera for %s is being repositioned/reoriented for default "
                "constraints, "
                "even though %s may have world-mode constraints.",
                static_cast<const char*>(o->name), static_cast<const char*>(o->name));
        BackLoadObjOW(obj, map, camMap);
    } else if (o->is_object == 1) {
        BackLoadObjOC(obj, map);
    } else {
        BackLoadObjCW(obj, map);
    }

    // A decimated solve leaves real frames out: they get empty keys.
    if (o->nframe > 0 && o->realFrame[o->nframe - 1] - o->realFrame[0] >= o->nframe) {
        const HexKey empty = EmptyKey();
        for (int f = o->realFrame[0], i = 0; f <= o->realFrame[o->nframe - 1]; f++) {
            while (i < o->nframe && o->realFrame[i] < f) i++;
            if (i < o->nframe && o->realFrame[i] == f) continue;
            phase->SetObjHex(o->obj, f, empty, kPathSolved);
        }
    }

    phase->CalcPathSpline(o->obj, 0, 0);
    if (phase->TestSF(7)) {
        if (phase->GetObjFilterMode(o->obj) & 0x8f)
            CrankMessage("Be careful: filtering path of %s. This INCREASES errors.",
                         static_cast<const char*>(o->name));
        phase->FilterPathTrack(o->obj, -1, -1);
    }

    // A camera's first solved centre, in the solve's own frame (a moving
    // object's points are judged from its own origin).
    Vector centre(0, 0, 0);
    bool hasCentre = false;
    for (int i = 0; i < o->nframe && !hasCentre && o->is_object == 0; i++)
        if (o->camValid[i] && Finite(o->Pc[i])) centre = V3(o->Pc[i]), hasCentre = true;
    int converted = 0;
    for (PtTrace* t : o->pt) {
        if (t->isFiller) continue;
        if (!t->valid) {
            if (t->disable && o->no_far_convert == 2) {
                phase->SetIsZWT(t->tk, 1);
                madezwt.Append(t->tk);
            } else {
                unsolved.Append(t->tk);
            }
            continue;
        }
        const Vector p = V3(t->pos);
        const Vector written = t->isFar ? MapNoTrans(p, map) : p * map;
        // A camera's near point is judged by its distance from the camera:
        // the solution as a whole may have drifted far from its origin.
        const double out = t->isFar || !hasCentre ? Length(p) : Length(p - centre);
        if (!std::isfinite(out) || !std::isfinite(Length(written)) || out >= 1000 * o->wld_scale) {
            // Too far out to be trusted, or not a number: not solved rather
            // than written huge.
            phase->SetTrackerSolvePos(t->tk, Vector(0, 0, 0), 0);
            unsolved.Append(t->tk);
            continue;
        }
        phase->SetTrackerGotFar(t->tk, t->isFar);
        if (t->isFar && !phase->GetTrackerWantFar(t->tk)) {
            phase->ChopTrackerWeight(t->tk, 0.25);
            far_converts.Append(t->tk);
            converted++;
        }
        phase->SetTrackerSolvePos(t->tk, written, 1);
        if (std::isfinite(t->err)) phase->SetTrackerError(t->tk, t->err);
    }
    return converted;
}

void Crank::FinalMapping(int obj, Transform& out) {
    out = Transform(1.0);
    // The object whose alignment k takes; null when k keeps the incoming
    // coordinate system. A link chain is at most one step long (LinkMaster
    // refuses longer ones); the bound only guards against a cycle.
    auto referenceOf = [this](int k) -> ObjTrace* {
        ObjTrace* ref = k >= 0 && k < nobject ? object[k] : nullptr;
        if (!ref) return nullptr;
        for (int hops = 0; hops <= nobject; hops++) {
            if (ref->stereo && ref->IsDominant() == -1 && ref->otherEye >= 0 && ref->otherEye < nobject &&
                object[ref->otherEye])
                ref = object[ref->otherEye];
            if (KeepsIncomingSystem(ref->seed_mode)) return nullptr;
            int idx = -1;
            for (int i = 0; i < nobject; i++)
                if (object[i] == ref) idx = i;
            const int master = idx >= 0 ? LinkMaster(idx) : -1;
            if (master < 0 || master >= nobject || !object[master] || object[master] == ref) break;
            ref = object[master];
        }
        return ref;
    };
    ObjTrace* ref = referenceOf(obj);
    if (!ref) return;

    const Transform& start = ref->startPose;
    int f = -1;
    if (ref->is_object != 0) {
        if (!(ref->nail_fully & 4)) return;
        Vector sum(0, 0, 0);
        int n = 0;
        for (PtTrace* t : ref->pt)
            if (t->valid && !t->isFar) sum += V3(t->pos), n++;
        if (n > 0) out.SetOffset(-(sum / n));
    } else {
        for (int i = 0; i < ref->nframe && f < 0; i++)
            if (ref->camValid[i]) f = i;
        if (f < 0) return;
    }
    if (f >= 0 && (ref->nail_fully & 2)) {
        if (ref->rollIsLocked) {
            // Only the pan (the heading about world up) is matched; tilt and
            // roll stay as solved. The heading of the camera's right axis,
            // or of its up axis when the right axis stands vertical.
            const Transform A = RotationOnly(ref->Rc[f]);
            int axis = 0;
            for (const Transform* t : {&A, &start})
                if (std::hypot(t->r[0][0], t->r[0][1]) < 1e-6) axis = 1;
            const double d =
                std::atan2(start.r[axis][1], start.r[axis][0]) - std::atan2(A.r[axis][1], A.r[axis][0]);
            out.ZRot(d);
        } else {
            Transform S = start;
            S.NoTrans();
            out = RotationOnly(ref->Rc[f]).Inv() * S;
        }
        out.NoTrans();
    }
    if (f >= 0 && (ref->tripod || (ref->nail_fully & 4)))
        out.SetOffset(start.Offset() - MapNoTrans(V3(ref->Pc[f]), out));
    if (out.IsIdentity()) return;

    // What the constraints leave free is placed; what they hold stays where
    // the solve met it. Turned about the origin, a point locked elsewhere
    // left its lock; a free turn carried locked angles off by the first
    // frame's noise; the world locks of a moving object solved on its own
    // went with its camera's world. Everything that takes this alignment
    // (and every world-locked object on those cameras) is written as the
    // solve stands when any of it would move.
    for (int k = 0; k < nobject; k++) {
        const ObjTrace* o = object[k];
        if (!o || o->ignore) continue;
        const bool aligned = referenceOf(k) == ref;
        bool onAligned = false;
        if (o->is_object == 2 && o->lens && o->lens->camera)
            for (int c = 0; c < nobject && !onAligned; c++)
                onAligned = object[c] == o->lens->camera && referenceOf(c) == ref;
        if ((aligned || onAligned) && MovesHeld(o, out, aligned)) {
            out = Transform(1.0);
            return;
        }
    }
}

void Crank::BackLoadObjCW(int obj, const Transform& map) {
    ObjTrace* o = object[obj];
    const bool plain = !map.HasRotation() && !o->Rca.empty();
    CvxI* app = Engine();
    HexKey previous{};
    for (int i = 0; i < o->nframe; i++) {
        if (!o->camValid[i]) continue;
        Transform w = OwnTransform(o, i) * map;
        if (plain && app) {
            HexKey key = SolvedKey(*app, w, 1);
            DeSpin(o, i, key, previous);
            phase->SetObjHex(o->obj, o->realFrame[i], key, kPathSolved);
        } else {
            phase->SetObjSolveTrans(o->obj, o->realFrame[i], w, kKeySet, kSolvedKeyType);
        }
    }
    WriteUnposedKeys(o);
}

void Crank::BackLoadObjOC(int obj, const Transform& map) {
    ObjTrace* o = object[obj];
    const Pint cam = phase->GetObjEffCamera(o->obj);
    const Transform unmap = map.Inv();
    for (int i = 0; i < o->nframe; i++) {
        if (!o->camValid[i]) continue;
        Transform w = unmap * OwnTransform(o, i) * phase->GetObjTrans(cam, o->realFrame[i]);
        phase->SetObjSolveTrans(o->obj, o->realFrame[i], w, kKeySet, kSolvedKeyType);
    }
    WriteUnposedKeys(o);
}

void Crank::BackLoadObjOW(int obj, const Transform& map, const Transform& camMap) {
    ObjTrace* o = object[obj];
    CvxI* app = Engine();
    const bool rotated = map.HasRotation() || camMap.HasRotation() || o->Rca.empty();
    const Transform unmap = map.Inv();
    HexKey previous{};
    for (int i = 0; i < o->nframe; i++) {
        if (!o->camValid[i]) continue;
        // Without a turn in either mapping (identity or translations only)
        // the key is written with continuous angles.
        Transform w = unmap * OwnTransform(o, i) * camMap;
        if (!rotated && app) {
            HexKey key = SolvedKey(*app, w, 0);
            DeSpin(o, i, key, previous);
            phase->SetObjHex(o->obj, o->realFrame[i], key, kPathSolved);
        } else {
            phase->SetObjSolveTrans(o->obj, o->realFrame[i], w, kKeySet, kSolvedKeyType);
        }
    }
    WriteUnposedKeys(o);
}

void Crank::WriteUnposedKeys(const ObjTrace* o) {
    // After the solved keys: a solved key takes the angles nearest the
    // previous key that holds a value, and an empty key (zeros) in between
    // would turn the first key after a gap onto the other branch of its
    // angles, the path spline then sweeping the gap through a wrong turn.
    for (int i = 0; i < o->nframe; i++)
        if (!o->camValid[i]) phase->SetObjHex(o->obj, o->realFrame[i], EmptyKey(), kPathSolved);
}

void Crank::DeSpin(ObjTrace* o, int frame, HexKey& key, HexKey& previous) {
    if (key.flag != kKeySet) return;
    if (previous.flag == kKeySet) {
        const int locks = o->pathIsLocked.empty() ? 0 : o->pathIsLocked[frame];
        if (!(locks & 0x38)) {
            // Whole turns alone miss a view that passes straight up or down,
            // where the reading flips to the other solution (pan and roll
            // half a turn away): take the triple of the rotation nearest.
            const double deg = 57.29577951308232;
            const Vector near(previous.v[3] * deg, previous.v[4] * deg, previous.v[5] * deg);
            const Vector a =
                ConformUIDegrees(o->is_object == 0, Vector(key.v[3], key.v[4], key.v[5]) * deg, near);
            for (int i = 0; i < 3; i++) key.v[3 + i] = a[i] / deg;
            previous = key;
            return;
        }
        for (int a = 0; a < 3; a++) {
            if (locks & (8 << a)) continue;
            const double turn = 2 * M_PI;
            key.v[3 + a] += turn * std::round((previous.v[3 + a] - key.v[3 + a]) / turn);
        }
    }
    previous = key;
}

void Crank::BackLoadLens(LensTrace* l) {
    const Pint cam = l->cam;
    if (l->advLensType == 1) {
        const SolverLensModel& m = l->model;
        if (l->find_quadratic) SetFinite(m.distort, [&](double v) { phase->SetObjDistort(cam, v); });
        if (l->find_cubic) SetFinite(m.cubic, [&](double v) { phase->SetObjCubic(cam, v); });
        if (l->find_quartic) SetFinite(m.quartic, [&](double v) { phase->SetObjQuartic(cam, v); });
        if (l->find_center && std::isfinite(m.center.x) && std::isfinite(m.center.y))
            phase->SetObjLensCenter(cam, m.center);
        if (l->find_eccentricity)
            SetFinite(std::copysign(std::sqrt(std::fabs(m.eccSq)), m.eccSq),
                      [&](double v) { phase->SetObjEccentricity(cam, v); });
        if (l->find_squashslope)
            SetFinite(m.squashSlope, [&](double v) { phase->SetObjSquashSlope(cam, v); });
        if (l->find_squashfov)
            SetFinite(2 * std::atan(1 / m.squashFocal), [&](double v) { phase->SetObjSquashFOV(cam, v); });
    } else {
        for (int p = 0; p < l->params.Count(); p++) {
            ParmTrace* t = l->params[p];
            if (!t) continue;
            if (t->advmode == 1 || t->advmode == 2) {
                phase->ResetObjAdvLensParm(p, cam);
                for (const ParmKey& k : t->key)
                    SetFinite(k.val, [&](double v) { phase->SetObjAdvLensParm(p, cam, k.rfrm, v); });
            } else if (t->advmode == 3) {
                phase->ResetObjAdvLensParm(p, cam);
                for (int i = 0; i < l->nframe; i++)
                    if (l->lensValid[i])
                        SetFinite(t->Value(i),
                                  [&](double v) { phase->SetObjAdvLensParm(p, cam, l->realFrame[i], v); });
            }
        }
    }
    if (ParmTrace* d = l->anaDist) {
        if (d->advmode == 1 || d->advmode == 2) {
            phase->ResetObjAnamorphDistance(cam);
            for (const ParmKey& k : d->key)
                SetFinite(k.val, [&](double v) { phase->SetObjAnamorphDistance(cam, k.rfrm, v); });
        } else if (d->advmode == 3) {
            phase->ResetObjAnamorphDistance(cam);
            for (int i = 0; i < l->nframe; i++)
                if (l->lensValid[i])
                    SetFinite(d->Value(i),
                              [&](double v) { phase->SetObjAnamorphDistance(cam, l->realFrame[i], v); });
        }
    }
    if (l->find_rolling) SetFinite(l->rolling, [&](double v) { phase->SetObjSolvedRolling(cam, v); });

    if (l->lens_mode == 1 || l->lens_mode == 3) {
        // A fixed lens is one key: clear the shot's own frames (and any solve
        // frame beyond them), then key its first valid frame.
        int first = phase->GetShotStart(l->shot), last = phase->GetShotEnd(l->shot);
        if (l->nframe > 0) {
            first = std::min(first, l->realFrame[0]);
            last = std::max(last, l->realFrame[l->nframe - 1]);
        }
        for (int f = first; f <= last; f++) phase->SetObjSolveFOV(cam, f, M_PI / 4, kKeyNoValue);
        for (int i = 0; i < l->nframe; i++)
            if (l->lensValid[i] && std::isfinite(FovOf(l, i))) {
                phase->SetObjSolveFOV(cam, l->realFrame[i], FovOf(l, i), kKeySet);
                break;
            }
        phase->CalcFOVSpline(cam);
    } else if (l->lens_mode == 2) {
        for (int i = 0; i < l->nframe; i++) {
            const bool valid = l->lensValid[i] && std::isfinite(FovOf(l, i));
            phase->SetObjSolveFOV(cam, l->realFrame[i], valid ? FovOf(l, i) : M_PI / 4,
                                  valid ? kKeySet : kKeyNoValue);
        }
        phase->CalcFOVSpline(cam);
        if (phase->TestSF(7)) phase->FilterFOVTrack(cam, -1, -1);
    }

    if (l->stereoLens == 1 && l->camera && l->camera->stereoActive)
        for (int c = 0; c < 6; c++)
            if (l->chanMode[c] == 2)
                SetFinite(l->sterValue[c],
                          [&](double v) { phase->SetShotStereoChanFixedValue(c, l->shot, v); });
}

void Crank::BackSplitStereoTripod() {
    for (int k = 0; k < nobject; k++) {
        ObjTrace* o = object[k];
        if (!o || o->is_object != 0 || o->stereo != 1 || o->ignore || o->nframe <= 0) continue;
        if (o->seed_mode != kSolverTripod && o->seed_mode != kSolverRefineTripod) continue;
        const int d = o->lens->sterDominance == 0 ? 1 : (o->lens->sterDominance == 1 ? -1 : 0);
        phase->StereoPanSet(o->lens->shot, o->realFrame[0], o->realFrame[o->nframe - 1], d, 2, 1);
    }
}
