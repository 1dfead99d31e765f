// Seeding a solve from data already in the scene: a previous solution, the
// seed path, or an incoming path that only gives starting values.

#include <algorithm>
#include <cmath>
#include <vector>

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

// A stored value that is not a number is no solution: a frame or tracker
// seeded from it would carry NaN into every adjustment of the solve.
bool FiniteKey(const HexKey& k) {
    for (double v : k.v)
        if (!std::isfinite(v)) return false;
    return true;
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

// How far a frame's view of its seed points departs from a parallel
// projection: the RMS residual of the best affine map from seed positions to
// image points, over the RMS spread of the image points. A view square on to
// a flat target is affine for any field of view and so determines none; the
// stronger the perspective, the better the view pins the lens down. 0 when
// the seed points lie on a line (no view of them determines a lens).
double PerspectiveStrength(const std::vector<Vector>& world, const std::vector<PoinT>& image) {
    const size_t n = world.size();
    if (n < 4 || image.size() != n) return 0;
    Vector wm(0, 0, 0);
    PoinT im(0, 0);
    for (size_t k = 0; k < n; k++) {
        wm = wm + world[k];
        im.x += image[k].x;
        im.y += image[k].y;
    }
    wm = wm * (1.0 / double(n));
    im.x /= double(n);
    im.y /= double(n);
    double S[3][3] = {}, C[2][3] = {}, spread = 0;
    for (size_t k = 0; k < n; k++) {
        const Vector d = world[k] - wm;
        const double x[3] = {d.x, d.y, d.z}, u[2] = {image[k].x - im.x, image[k].y - im.y};
        for (int a = 0; a < 3; a++) {
            for (int b = 0; b < 3; b++) S[a][b] += x[a] * x[b];
            for (int r = 0; r < 2; r++) C[r][a] += u[r] * x[a];
        }
        spread += u[0] * u[0] + u[1] * u[1];
    }
    const double trace = S[0][0] + S[1][1] + S[2][2];
    const double minors = S[0][0] * S[1][1] - S[0][1] * S[1][0] + S[0][0] * S[2][2] - S[0][2] * S[2][0] +
                          S[1][1] * S[2][2] - S[1][2] * S[2][1];
    if (!(trace > 0) || !(spread > 0) || minors < 1e-6 * trace * trace) return 0;
    // A flat target leaves S singular; the small ridge only settles the
    // direction out of its plane, which no image point depends on.
    for (int a = 0; a < 3; a++) S[a][a] += 1e-9 * trace;
    double inv[3][3];
    for (int a = 0; a < 3; a++)
        for (int b = 0; b < 3; b++) {
            const int a1 = (b + 1) % 3, a2 = (b + 2) % 3, b1 = (a + 1) % 3, b2 = (a + 2) % 3;
            inv[a][b] = S[a1][b1] * S[a2][b2] - S[a1][b2] * S[a2][b1];
        }
    const double det = S[0][0] * inv[0][0] + S[0][1] * inv[1][0] + S[0][2] * inv[2][0];
    if (!(std::fabs(det) > 0)) return 0;
    double A[2][3] = {};
    for (int r = 0; r < 2; r++)
        for (int b = 0; b < 3; b++)
            for (int a = 0; a < 3; a++) A[r][b] += C[r][a] * inv[a][b] / det;
    double residual = 0;
    for (size_t k = 0; k < n; k++) {
        const Vector d = world[k] - wm;
        const double x[3] = {d.x, d.y, d.z}, u[2] = {image[k].x - im.x, image[k].y - im.y};
        for (int r = 0; r < 2; r++) {
            const double e = u[r] - (A[r][0] * x[0] + A[r][1] * x[1] + A[r][2] * x[2]);
            residual += e * e;
        }
    }
    const double strength = std::sqrt(residual / spread);
    return std::isfinite(strength) ? strength : 0;
}

}  // namespace

void Crank::UsePresolved(int obj) {
    ObjTrace* o = object[obj];
    if (!o) return;
    int badTrackers = 0, badFrames = 0;
    for (PtTrace* t : o->pt) {
        t->valid = phase->GetTrackerIsSolved(t->tk) ? 1 : 0;
        if (!t->valid) continue;
        Vector p = phase->GetTrackerSolvePos(t->tk);
        if (!p.IsFinite()) {
            // Solved afresh by the growth, like a tracker never solved.
            t->valid = 0;
            badTrackers++;
            continue;
        }
        t->isFar = phase->GetTrackerGotFar(t->tk) ? 1 : 0;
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
                if (!T.IsFinite()) {
                    badFrames++;
                    continue;
                }
                o->SetPathFromTransform(i, T);
                o->SetCamValid(i, 1);
            }
        } else {
            HexKey k{};
            if (phase->GetObjHex(o->obj, f, k, kPathSolved) == kKeySet) {
                if (!FiniteKey(k)) {
                    badFrames++;
                    continue;
                }
                PoseFromKey(Engine(), o, i, k);
                o->SetCamValid(i, 1);
            }
        }
    }
    if (badFrames || badTrackers)
        CrankMessage(
            "%s: *** %d solved frames and %d solved trackers are not finite numbers; they are solved afresh.",
            static_cast<const char*>(o->name), badFrames, badTrackers);

    LensTrace* l = o->lens;
    const Pint cam = phase->GetObjEffCamera(o->obj);
    int badLens = 0;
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
        // A field of view that gives no focal value (not a number, or 0):
        // the frame is solved afresh, lens and pose, rather than carried
        // into the adjustment.
        if (!std::isfinite(c / l->gscl) || c == 0) {
            o->SetCamValid(i, 0);
            badLens++;
            continue;
        }
        l->sclrat[i] = c / l->gscl;
        l->SetLensValid(i, 1);
    }
    if (badLens)
        CrankMessage(
            "%s: *** The field of view of %d solved frames gives no focal value; they are solved afresh.",
            static_cast<const char*>(o->name), badLens);
    CullFrozenPoints(obj);
}

int Crank::UseSeedPath(int obj) {
    ObjTrace* o = object[obj];
    if (!o) return 1;
    int badFrames = 0;
    for (int i = 0; i < o->nframe; i++) {
        const int f = o->realFrame[i];
        if (o->is_object == 1) {
            Transform T;
            if (phase->GetObjSeedTrans(o->obj, f, T, nullptr)) {
                if (!T.IsFinite()) {
                    badFrames++;
                    continue;
                }
                o->SetPathFromTransform(i, T);
                o->SetCamValid(i, 1);
            }
        } else {
            HexKey k{};
            if (phase->GetObjHex(o->obj, f, k, kPathSeed)) {
                if (!FiniteKey(k)) {
                    badFrames++;
                    continue;
                }
                PoseFromKey(Engine(), o, i, k);
                o->SetCamValid(i, 1);
            }
        }
    }
    if (badFrames)
        CrankMessage("%s: *** %d frames of the seed path are not finite numbers; they are solved afresh.",
                     static_cast<const char*>(o->name), badFrames);
    LensTrace* l = o->lens;
    const Pint cam = phase->GetObjEffCamera(o->obj);
    int badLens = 0;
    for (int i = 0; i < o->nframe; i++) {
        if (!o->camValid[i] || l->lensValid[i]) continue;
        if (!l->lensLock.empty() && l->lensLock[i] != 0) {
            l->sclrat[i] = l->lensLock[i] / l->gscl;
            continue;
        }
        double fov = 0;
        phase->GetObjSeedFOV(cam >= 0 ? cam : o->obj, o->realFrame[i], fov);
        const double c = 1 / std::tan(fov / 2);
        if (!std::isfinite(c / l->gscl) || c == 0) {
            o->SetCamValid(i, 0);
            badLens++;
            continue;
        }
        l->sclrat[i] = c / l->gscl;
        l->SetLensValid(i, 1);
    }
    if (badLens)
        CrankMessage(
            "%s: *** The seed field of view of %d frames gives no focal value; they are solved afresh.",
            static_cast<const char*>(o->name), badLens);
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
            if (ok && T.IsFinite()) o->SetPathFromTransform(i, T);
        } else {
            HexKey k{};
            if (phase->GetObjHex(o->obj, f, k, source) && FiniteKey(k)) PoseFromKey(Engine(), o, i, k);
        }
    }
}

int Crank::UseSeedPoints(int obj) {
    ObjTrace* o = object[obj];
    if (!o) return 0;
    // A seed position that is not a number places nothing: such a tracker
    // is no seed point (it would make the seed frame's pose fail).
    std::vector<const PtTrace*> unplaced;
    for (const PtTrace* t : o->pt)
        if (t->isSeed && !phase->GetTrackerSeedPos(t->tk).IsFinite()) unplaced.push_back(t);
    if (!unplaced.empty())
        CrankMessage("%s: *** %d seed trackers have a seed position that is not a finite number; not used.",
                     static_cast<const char*>(o->name), static_cast<int>(unplaced.size()));
    auto seen = [&](const PtTrace* t, int i) {
        return t->isSeed && i < static_cast<int>(t->samples.size()) && t->samples[i].weight != 0 &&
               !Frozen(o, i) && std::find(unplaced.begin(), unplaced.end(), t) == unplaced.end();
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
    // Among the frames seeing nearly as many seed points, the one whose view
    // shows the most perspective: the lens is solved from this frame's pose
    // first, and a square-on view of a flat target fits any field of view.
    if (bestCount >= 6) {
        std::vector<Vector> seedPos, world;
        std::vector<PoinT> image;
        for (PtTrace* t : o->pt)
            seedPos.push_back(t->isSeed ? phase->GetTrackerSeedPos(t->tk) : Vector(0, 0, 0));
        double bestStrength = 0;
        int chosen = best;
        for (int i = 0; i < o->nframe; i++) {
            if (!o->at_hold.empty() && o->at_hold[i]) continue;
            world.clear();
            image.clear();
            for (int k = 0; k < o->pt.Count(); k++) {
                const PtTrace* t = o->pt[k];
                if (!seen(t, i)) continue;
                world.push_back(seedPos[size_t(k)]);
                image.emplace_back(t->samples[i].x, t->samples[i].y);
            }
            if (10 * int(world.size()) < 9 * bestCount) continue;
            const double strength = PerspectiveStrength(world, image);
            if (strength > bestStrength) bestStrength = strength, chosen = i;
        }
        best = chosen;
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
    // The rows of a pose are the camera's axes: its image's up is row 1.
    const Matrix& R = o->Rc[frame];
    o->startUp = Normalized(Vector(R(1, 0), R(1, 1), R(1, 2)));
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
