// Seeding a solve from data already in the scene: a previous solution, the
// seed path, or an incoming path that only gives starting values.

#include <cmath>

#include "engine/phases/phase.h"
#include "engine/scene/object_paths.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/driver/crank.h"
#include "engine/solver/driver/lens_trace.h"
#include "engine/solver/driver/obj_trace.h"

namespace {

// A path key into a camera or locked-object trace, through the scene's
// display-form conversion that wrote it.
void PoseFromKey(CvxI* app, ObjTrace* o, int i, const HexKey& k) {
    if (!app) return;
    Transform T(1.0);
    app->FromUIForm(T, o->is_object == 0 ? 1 : 0, Vector(k.v[0], k.v[1], k.v[2]),
                    Vector(k.v[3], k.v[4], k.v[5]), 0);
    o->SetPathFromTransform(i, T);
}

bool Frozen(const ObjTrace* o, int i) { return !o->freeze.empty() && o->freeze[i]; }

// Frames where the tracker has a positive weight and the object is not frozen.
int LiveFrames(const ObjTrace* o, const PtTrace* t, int* first) {
    int n = 0;
    if (first) *first = -1;
    for (int i = 0; i < static_cast<int>(t->samples.size()) && i < o->nframe; i++) {
        if (t->samples[i].weight <= 0 || Frozen(o, i)) continue;
        if (first && *first < 0) *first = i;
        n++;
    }
    return n;
}

}  // namespace

void Crank::UsePresolved(int obj) {
    ObjTrace* o = object[obj];
    if (!o) return;
    for (PtTrace* t : o->pt) {
        t->valid = phase->GetTrackerIsSolved(t->tk) ? 1 : 0;
        if (!t->valid) continue;
        t->isFar = phase->GetTrackerGotFar(t->tk) ? 1 : 0;
        Vector p = phase->GetTrackerSolvePos(t->tk);
        if (t->isFar) {
            const double len = Length(p);
            if (len > 0) p = p * (o->wld_scale / len);
        }
        for (int a = 0; a < 3; a++)
            if (!(t->pegMask & (1 << a))) t->pos.data[a] = p[a];
        const int needed = (t->isFar || t->pegMask == 7) ? 1 : 2;
        int first = -1;
        LiveFrames(o, t, &first);
        if (first >= 0) {
            t->sampleFrame = first;
            if (t->live_cnt < needed) t->valid = 0;
        } else if (t->sampleFrame < 0 || t->live_cnt < needed) {
            t->valid = 0;
        }
    }

    for (int i = 0; i < o->nframe; i++) {
        const int f = o->realFrame[i];
        if (o->is_object == 1) {
            Transform T;
            if (phase->GetObjSolveTrans(o->obj, f, T, nullptr) == kKeySet) {
                o->SetPathFromTransform(i, T);
                o->SetCamValid(i, 1);
            }
        } else {
            HexKey k{};
            if (phase->GetObjHex(o->obj, f, k, kPathSolved) == kKeySet) {
                PoseFromKey(Engine(), o, i, k);
                o->SetCamValid(i, 1);
            }
        }
    }

    LensTrace* l = o->lens;
    const Pint cam = phase->GetObjEffCamera(o->obj);
    for (int i = 0; i < o->nframe; i++) {
        if (!o->camValid[i] || l->lensValid[i]) continue;
        double c = 0;
        if (!l->lensLock.empty() && l->lensLock[i] != 0 && l->lensWeight[i] == 0) {
            c = l->lensLock[i];
        } else {
            double fov = 0;
            phase->GetObjFOV(cam >= 0 ? cam : o->obj, o->realFrame[i], fov);
            c = 1 / std::tan(fov / 2);
        }
        l->sclrat[i] = c / l->gscl;
        l->SetLensValid(i, 1);
    }
    CullFrozenPoints(obj);
}

int Crank::UseSeedPath(int obj) {
    ObjTrace* o = object[obj];
    if (!o) return 1;
    for (int i = 0; i < o->nframe; i++) {
        const int f = o->realFrame[i];
        if (o->is_object == 1) {
            Transform T;
            if (phase->GetObjSeedTrans(o->obj, f, T, nullptr)) {
                o->SetPathFromTransform(i, T);
                o->SetCamValid(i, 1);
            }
        } else {
            HexKey k{};
            if (phase->GetObjHex(o->obj, f, k, kPathSeed)) {
                PoseFromKey(Engine(), o, i, k);
                o->SetCamValid(i, 1);
            }
        }
    }
    LensTrace* l = o->lens;
    const Pint cam = phase->GetObjEffCamera(o->obj);
    for (int i = 0; i < o->nframe; i++) {
        if (!o->camValid[i] || l->lensValid[i]) continue;
        if (!l->lensLock.empty() && l->lensLock[i] != 0) {
            l->sclrat[i] = l->lensLock[i] / l->gscl;
            continue;
        }
        double fov = 0;
        phase->GetObjSeedFOV(cam >= 0 ? cam : o->obj, o->realFrame[i], fov);
        l->sclrat[i] = (1 / std::tan(fov / 2)) / l->gscl;
        l->SetLensValid(i, 1);
    }
    return 1;
}

void Crank::UseExistingPath(int obj, int source) {
    ObjTrace* o = object[obj];
    if (!o) return;
    for (int i = 0; i < o->nframe; i++) {
        const int f = o->realFrame[i];
        if (o->is_object == 1) {
            Transform T;
            const int ok = source == 1 ? phase->GetObjSeedTrans(o->obj, f, T, nullptr)
                                       : phase->GetObjTrans(o->obj, f, T, nullptr);
            if (ok) o->SetPathFromTransform(i, T);
        } else {
            HexKey k{};
            if (phase->GetObjHex(o->obj, f, k, source)) PoseFromKey(Engine(), o, i, k);
        }
    }
}

int Crank::UseSeedPoints(int obj) {
    ObjTrace* o = object[obj];
    if (!o) return 0;
    auto seen = [&](const PtTrace* t, int i) {
        return t->isSeed && i < static_cast<int>(t->samples.size()) && t->samples[i].weight != 0 &&
               !Frozen(o, i);
    };
    int best = -1, bestCount = 0;
    for (int i = 0; i < o->nframe; i++) {
        if (!o->at_hold.empty() && o->at_hold[i]) continue;
        int n = 0;
        for (PtTrace* t : o->pt) n += seen(t, i) ? 1 : 0;
        if (n > bestCount) best = i, bestCount = n;
    }
    if (best < 0) {
        CrankMessage("%s: No seed trackers? Can't seed.", static_cast<const char*>(o->name));
        return 0;
    }
    RString text;
    if (CvxI* app = Engine()) app->F2String(o->realFrame[best], phase->GetObjShot(o->obj), text);
    CrankMessage("%s: Using frame %s for seeding", static_cast<const char*>(o->name),
                 static_cast<const char*>(text));
    phase->SetSolverStartFrame(o->obj, o->realFrame[best]);
    const int other = best + 1 < o->nframe ? best + 1 : best - 1;
    phase->SetSolverEndFrame(o->obj, o->realFrame[other >= 0 ? other : best]);
    int placed = 0;
    for (PtTrace* t : o->pt) {
        if (!seen(t, best)) continue;
        SetV3(t->pos, phase->GetTrackerSeedPos(t->tk));
        t->valid = 1;
        placed++;
    }
    if (placed > 3 && EstimObj(obj, best, -1, 0)) return -1;
    return placed;
}

void Crank::FixInitialAlignment(int obj, int frame) {
    ObjTrace* o = object[obj];
    if (!o || frame < 0 || frame >= o->nframe) return;
    Transform X;
    X.FromXYZ(Vector(-M_PI / 2, 0, 0));
    Matrix M(3, 3), Mt(3, 3), tmp(3, 3), v(3, 1);
    M.TRotationOf(X);
    Mt.RotationOf(X);
    tmp.Mul(o->Rc[frame], M);
    o->Rc[frame] = tmp;
    v.Mul(Mt, o->Pc[frame]);
    o->Pc[frame] = v;
    if (!o->Rca.empty()) TPRfromR(o->Rca[frame], o->Rc[frame], o->is_object);
    for (PtTrace* t : o->pt) {
        if (!t->valid) continue;
        v.Mul(Mt, t->pos);
        t->pos = v;
    }
}

void Crank::CullFrozenPoints(int obj) {
    ObjTrace* o = object[obj];
    if (!o || o->freeze.empty()) return;
    for (PtTrace* t : o->pt) {
        if (!t->valid) continue;
        if (t->samples.empty()) {
            t->valid = 0;
            continue;
        }
        if (LiveFrames(o, t, nullptr) < (t->isFar ? 1 : 2)) t->valid = 0;
    }
}
