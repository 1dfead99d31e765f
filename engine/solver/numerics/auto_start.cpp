// Automatic start of an object: two start frames, the trackers common to
// both undistorted into point pairs, a grid search over the direction of
// travel and the field of view, then the triangulated points stored as the
// trackers' first estimates with the first frame's camera at the origin.
// Growth carries the solution on from there.

#include <cmath>
#include <iterator>
#include <utility>
#include <vector>

#include "engine/lens/solver_lens_engine.h"
#include "engine/phases/phase.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/driver/crank.h"
#include "engine/solver/numerics/auto_cranker.h"

namespace {

constexpr double kDegPerRad = 57.29577951308232;

struct Grid {
    double min, max, step;  // degrees
};

// Azimuth grid by travel hint (0 .. 6), + 7 for the higher effort, + 14 for
// a 360-degree lens.
constexpr Grid kAzimuth[28] = {
    {0, 340, 20}, {135, 225, 15}, {-45, 45, 15}, {45, 135, 15}, {225, 315, 15}, {225, 315, 15}, {45, 135, 15},
    {0, 345, 15}, {132, 228, 12}, {-48, 48, 12}, {42, 138, 12}, {222, 318, 12}, {222, 318, 12}, {42, 138, 12},
    {0, 345, 15}, {132, 228, 12}, {-48, 48, 12}, {42, 138, 12}, {222, 318, 12}, {222, 318, 12}, {42, 138, 12},
    {0, 350, 10}, {132, 228, 8},  {-48, 48, 8},  {42, 138, 8},  {222, 318, 8},  {222, 318, 8},  {42, 138, 8},
};

// Elevation grid by (higher effort) + 2 (360-degree lens).
constexpr Grid kElevation[4] = {{-45, 45, 15}, {-48, 48, 12}, {-60, 60, 12}, {-60, 60, 10}};

// Candidate fields of view when nothing is known of the lens.
constexpr double kFovNormal[8] = {10, 15, 20, 30, 40, 50, 60, 80};
constexpr double kFovHigher[14] = {2.5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 70, 80};

bool Seen(const PtTrace* t, int frame) {
    return frame >= 0 && frame < t->nframe && t->samples[frame].weight != 0;
}

// Locked field of view at solve frame i (0: not locked).
double LockOf(const LensTrace* l, int i) { return l->lensLock.empty() ? 0 : l->lensLock[i]; }

// A configuration the start can be built on: scored, and every value finite.
bool Defined(const AutoConfig& c) {
    if (!(c.fom < 1e30)) return false;
    const double v[] = {c.fom, c.az, c.el, c.ang[0], c.ang[1], c.ang[2], c.f, c.r};
    for (double x : v)
        if (!std::isfinite(x)) return false;
    return c.f > 0;
}

// The other branch of a start pair that sees its points nearly
// orthographically: each estimated point, seen from frame A at the origin
// looking down -z, keeps its ray and has its depth reflected about the
// points' middle depth, which turns the shape inside out and leaves frame
// A's images exact; growth finds frame B's pose for it. The reflection is
// taken on the depths' logarithms (about their geometric mean): a short
// start pair triangulates depths a few times apart, and one reflected
// linearly would land behind the camera. False (nothing moved) when a point
// has no depth in front of frame A.
bool MirrorDepths(ObjTrace* o, int A) {
    std::vector<PtTrace*> near;
    double sum = 0;
    for (PtTrace* t : o->pt) {
        if (!t->valid || t->sampleFrame != A || t->isFar) continue;
        const double depth = -t->pos.data[2];
        if (!(depth > 0) || !std::isfinite(depth)) return false;
        near.push_back(t);
        sum += std::log(depth);
    }
    if (near.size() < 2) return false;
    const double mid = sum / static_cast<double>(near.size());
    for (PtTrace* t : near) {
        const double scale = std::exp(2 * (mid - std::log(-t->pos.data[2])));
        for (int a = 0; a < 3; a++) t->pos.data[a] *= scale;
    }
    return true;
}

}  // namespace

int Crank::AutoStart(int obj) {
    ObjTrace* o = object[obj];
    LensTrace* l = o->lens;
    RString nameText;
    phase->GetObjName(o->obj, nameText);
    const char* name = static_cast<const char*>(nameText);

    if (o->pt.Count() == 0) {
        CrankMessage("%s: No trackers, please fix or set its solving mode to Disabled", name);
        return 0;
    }
    CrankMessage("%s: Beginning automatic estimation", name);

    int start = 0, end = 0;
    if (!AutoFrameSelect(obj, start, end)) {
        CrankMessage("%s: Can't locate satisfactory initial frames", name);
        // What a host reads as the run's reason: the log's first failure line.
        CrankMessage(
            "%s: *** No two frames share enough trackers to start the solve from (%d trackers over %d "
            "frames): the shot needs more trackers.",
            name, static_cast<int>(o->pt.Count()), o->nframe);
        if (want_constraints) {
            CrankMessage("%s: Probably your constraints can not be satisfied", name);
            CrankMessage("%s: with the initial solution. Turn off Constraints,", name);
            CrankMessage("%s: solve, turn Constraints on, and refine.", name);
        }
        return 0;
    }
    CvxI* app = Engine();
    RString startText, endText;
    if (app) {
        const ShInt shot = phase->GetObjShot(o->obj);
        app->F2String(o->realFrame[start], shot, startText);
        app->F2String(o->realFrame[end], shot, endText);
    }
    CrankMessage("%s: Using frames %s and %s for starters", name, static_cast<const char*>(startText),
                 static_cast<const char*>(endText));
    if (app) app->FlushMessages();

    // A locked field of view starts the search: the locked frame goes first.
    int A = start, B = end;
    if (!l->lensLock.empty()) {
        if (LockOf(l, B) != 0 && LockOf(l, A) == 0) std::swap(A, B);
        if (LockOf(l, A) != 0) l->sclrat[A] = LockOf(l, A) / l->gscl;
        if (LockOf(l, B) != 0) l->sclrat[B] = LockOf(l, B) / l->gscl;
    }
    const bool lockA = LockOf(l, A) != 0, lockB = LockOf(l, B) != 0;

    // A hint beyond the table searches every direction.
    int hint = phase->GetSolverAutoMode(o->obj);
    if (hint < 0 || hint > 6) hint = 0;
    const int higher = phase->GetSolverEffort(o->obj) != 0 ? 1 : 0;
    const int vr = l->isVR ? 1 : 0;
    const Grid& az = kAzimuth[hint + 7 * higher + 14 * vr];
    const Grid& el = kElevation[higher + 2 * vr];

    // The terms the solve is to find start at 0 (the quadratic one where the
    // road starts it from a barrel, as stored).
    SolverLensModel model = l->model;
    if (l->find_quadratic && !(app && app->startFromStoredDistortion)) model.distort = 0;
    if (l->find_cubic) model.cubic = 0;
    if (l->find_quartic) model.quartic = 0;
    if (l->find_center) model.center = PoinT();

    AutoCranker ac(phase, this, obj, A, B, model, l->aspect);
    ac.azMin = az.min, ac.azMax = az.max, ac.azStep = az.step;
    ac.elMin = el.min, ac.elMax = el.max, ac.elStep = el.step;
    ac.dirFlag = (hint == 3 || hint == 4) ? 0 : 1;
    ac.ratioFree = (l->lens_mode == 2 && !(lockA && lockB)) ? 1 : 0;
    ac.farDist = o->wld_scale;
    ac.width = l->img_width;
    ac.height = l->img_height;
    ac.isVR = vr;

    double oneFov = 0;  // the single candidate when the field of view is known
    std::vector<double> everyFov;
    double f1 = 1, f2 = 1, r = 1;
    if (vr) {
        oneFov = 45;
        ac.fovs = &oneFov, ac.nfov = 1;
    } else if (l->lens_mode == 0 || lockA || l->anyLensValid > 0) {
        f1 = l->gscl * l->sclrat[A];
        oneFov = 2 * std::atan(1 / f1) * kDegPerRad;
        ac.fovs = &oneFov, ac.nfov = 1;
        if (l->startEveryFov) {
            everyFov.push_back(oneFov);
            if (higher)
                everyFov.insert(everyFov.end(), std::begin(kFovHigher), std::end(kFovHigher));
            else
                everyFov.insert(everyFov.end(), std::begin(kFovNormal), std::end(kFovNormal));
            ac.fovs = everyFov.data(), ac.nfov = static_cast<int>(everyFov.size());
        }
        if (!l->lensLock.empty() && !lockB) {
            f2 = f1, r = 1;
        } else {
            r = l->sclrat[B] / l->sclrat[A];
            f2 = r * f1;
        }
    } else if (l->seedFovDeg > 0) {
        oneFov = l->seedFovDeg;
        f1 = f2 = 1 / std::tan(oneFov / 2 / kDegPerRad);
        ac.fovs = &oneFov, ac.nfov = 1;
    } else if (l->lens_mode == 3) {
        f1 = f2 = l->guess;
        oneFov = 2 * std::atan(1 / f1) * kDegPerRad;
        ac.fovs = &oneFov, ac.nfov = 1;
    } else {
        ac.fovs = higher ? kFovHigher : kFovNormal;
        ac.nfov = higher ? 14 : 8;
        ac.refineFov = 1;
    }

    SolverLensEngine& lens = ac.Lens();
    for (int k = 0; k < o->pt.Count(); k++) {
        const PtTrace* t = o->pt[k];
        if (!Seen(t, A) || !Seen(t, B)) continue;
        ac.ptA.push_back(lens.LensRemove(PoinT(t->samples[A].x, t->samples[A].y), f1, nullptr));
        ac.ptB.push_back(lens.LensRemove(PoinT(t->samples[B].x, t->samples[B].y), f2, nullptr));
        ac.isFar.push_back(t->isFar ? 1 : 0);
        ac.tracker.push_back(k);
    }
    ac.work.resize(ac.ptA.size());
    if (ac.ptA.empty()) {
        CrankMessage("%s: Automatic estimation found no starting solution", name);
        return 0;
    }

    ac.PreDump(name);
    AutoConfig best;
    best.r = r;
    const double fom = ac.AutoSearch(best);
    // A cancelled search, or one that scored nothing (no common trackers, a
    // lens it cannot search, values gone non-finite), leaves nothing sound
    // to build on: the traces stay as they were.
    if (fom < 0) {
        CrankMessage("%s: Aborted estimation", name);
        return 0;
    }
    if (!Defined(best)) {
        CrankMessage("%s: Automatic estimation found no starting solution", name);
        return 0;
    }
    CrankMessage("%s: Completed point estimation, best fom %lg", name, fom);

    const Vector T = ac.Travel(best.az, best.el);
    ac.StorePoints(o, A, T);
    if (o->startMirrored && o->is_object && !vr && MirrorDepths(o, A))
        CrankMessage("%s: Starting from the start pair's other depth branch", name);

    if (l->lens_mode == 1 || l->lens_mode == 3 || (l->lens_mode == 2 && !lockA)) {
        l->gscl = best.f;
        l->sclrat[A] = 1.0;
    }
    l->SetLensValid(A, 1);

    o->Pc[A].Zero();
    o->Rc[A].Identity();
    o->SetCamValid(A, 1);
    FixInitialAlignment(obj, A);
    AntiPolish(obj, A);

    // Growth's first step covers at least the span to the other start frame.
    o->use_seedf = B >= A ? B - A + 1 : B - A - 1;
    return 1;
}
