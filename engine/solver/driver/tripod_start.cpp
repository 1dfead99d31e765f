// Far trackers and the start of a tripod camera: two frames, a list of
// field-of-view candidates, each seeded by a two-tracker rotation and refined
// by FarMet; the best sets the trackers' directions, the lens and the start
// frame's pose. A 360-degree lens starts from one frame instead, where every
// sample already is a direction.

#include "engine/solver/driver/far_cranker.h"

#include <cmath>
#include <vector>

#include "engine/lens/solver_lens_engine.h"
#include "engine/phases/phase.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/driver/crank.h"

namespace {

constexpr double kDeg = 0.017453292519943295;

// Full fields of view in degrees. TripodStart turns each into a focal length as 1 / tan(half the
// angle), so 90 gives 1. The counts it pairs with these lists, 5 and 11, must change with them.
const double kFovEffort0[] = {10, 25, 30, 40, 65};
const double kFovEffort1[] = {2.5, 5, 10, 15, 20, 30, 40, 50, 60, 80, 90};

// A zero vector comes back unchanged, which avoids dividing by zero.
Vector Unit(const Vector& v) {
    const double l = std::sqrt(Dot(v, v));
    return l > 0 ? v * (1 / l) : v;
}

bool HasLock(const LensTrace* L, int frame) { return !L->lensLock.empty() && L->lensLock[frame] != 0; }

// Rows: the first ray, the normal of the pair's plane crossed with it, the normal.
Transform Triad(const Vector& a, const Vector& b) {
    const Vector n = Unit(Cross(a, b));
    Transform T(1.0);
    T.SetRow(0, a);
    // The normal and the first ray are perpendicular unit vectors, so their cross product already
    // has unit length.
    T.SetRow(1, Cross(n, a));
    T.SetRow(2, n);
    return T;
}

}  // namespace

double FarCranker::Eval1(const Vector& point, const Transform& projection, const PoinT& observed) const {
    return StartResidual(point, projection, observed, invAspect);
}

// Scores one configuration as a root-mean-square residual over both frames. As a side effect it
// overwrites positions, which therefore belong to whichever configuration was evaluated last. The
// 2e30 for no observations lies above the 1e30 limit that FarSearch and TripodStart test against.
double FarCranker::Eval(AutoConfig* config) {
    const size_t n = startObs.size();
    positions.resize(n);
    if (n == 0) return 2e30;
    const double f = config->f, fr = config->f * config->r;
    const StartCameras cams(*config, aspect);
    const Transform &camStart = cams.camA, &camEnd = cams.camB, &back = cams.turnInv;
    double sum = 0;
    for (size_t i = 0; i < n; i++) {
        // The camera looks down -Z and image y runs opposite to world Y. With f = 1, an
        // observation at x = 1, y = 0 becomes the ray (1, 0, -1), 45 degrees off axis, as a
        // 90-degree field of view requires.
        const Vector s = Unit(Vector(startObs[i].x / f, -startObs[i].y / (f * aspect), -1));
        const Vector e = Unit(MapNoTrans(Vector(endObs[i].x / fr, -endObs[i].y / (fr * aspect), -1), back));
        // The end ray has been turned back into the start camera's axes, so the two can be
        // averaged. When they agree, the point lies exactly worldScale from the camera; when they
        // differ, it falls between them and slightly nearer.
        positions[i] = 0.5 * worldScale * (s + e);
        sum += Eval1(positions[i], camStart, startObs[i]) + Eval1(positions[i], camEnd, endObs[i]);
    }
    return std::sqrt(sum / (2 * static_cast<double>(n)));
}

// Seeds the rotation from the leftmost and rightmost trackers of the start frame, a pair that is
// well spread horizontally. When zooming, the ratio must be set first, because the end rays depend
// on it.
void FarCranker::FarSeed(AutoConfig* config) {
    const size_t n = startObs.size();
    if (n == 0) {
        config->fom = 2e30;
        return;
    }
    size_t a = 0, b = 0;
    for (size_t i = 1; i < n; i++) {
        if (startObs[i].x < startObs[a].x) a = i;
        if (startObs[i].x > startObs[b].x) b = i;
    }
    if (zoom) {
        auto span = [&](const PoinT& p, const PoinT& q) {
            const double du = aspect * (q.x - p.x), dv = q.y - p.y;
            return std::sqrt(du * du + dv * dv);
        };
        const double d0 = span(startObs[a], startObs[b]);
        // The change in the pair's separation gives the zoom: spans of 0.4 and then 0.6 give a
        // ratio of 1.5. A zero start span, as with a single tracker, keeps the incoming ratio.
        if (d0 > 0) config->r = span(endObs[a], endObs[b]) / d0;
    }
    const double f0 = config->f, f1 = config->f * config->r;
    auto ray = [&](const PoinT& p, double f) { return Unit(Vector(p.x / f, -p.y / (f * aspect), -1)); };
    const Vector a0 = ray(startObs[a], f0), b0 = ray(startObs[b], f0);
    const Vector a1 = ray(endObs[a], f1), b1 = ray(endObs[b], f1);
    // Start-camera directions onto the pair's basis, then out of the end
    // camera's: the first rays meet exactly, the pair planes coincide.
    const Transform M = Triad(a0, b0).Flip() * Triad(a1, b1);
    Vector ang;
    M.ToZXY(ang);
    config->ang[0] = ang.x, config->ang[1] = ang.y, config->ang[2] = ang.z;
    config->fom = Eval(config);
}

void FarCranker::FarSearch(AutoConfig* config) {
    FarSeed(config);
    // This skips the optimizer when the seed had no observations to score.
    if (config->fom > 1e30) return;
    FarMet met(this);
    met.Optim(config, zoom);
}

FarMet::FarMet(FarCranker* c) : cranker(c) {
    // Rotation limits are in radians. The fourth pair limits the end-to-start focal ratio and
    // matters only when Optim sets up four variables.
    for (int k = 0; k < 3; k++) minV[k] = -80 * kDeg, maxV[k] = 80 * kDeg;
    minV[3] = 0.5, maxV[3] = 2.0;
}

int FarMet::PleaseCancel() { return cranker->crank ? cranker->crank->PleaseCancel() : 0; }

// The focal length stays fixed during a search; it is TripodStart's candidate list that varies it.
// The ratio is a variable only when zooming.
double FarMet::FOM() {
    AutoConfig c;
    for (int k = 0; k < 3; k++) c.ang[k] = vars[k];
    c.f = focal;
    c.r = zoom ? vars[3] : ratio;
    return cranker->Eval(&c);
}

int FarMet::Optim(AutoConfig* config, int z) {
    zoom = z;
    focal = config->f;
    ratio = config->r;
    // Setup must come before the assignments to vars, since it sizes and clears them, and Optimize
    // takes its starting point from them.
    Setup(zoom ? 4 : 3);
    for (int k = 0; k < 3; k++) vars[k] = config->ang[k];
    if (zoom) vars[3] = config->r;
    const int result = Optimize();
    config->fom = fom;
    for (int k = 0; k < 3; k++) config->ang[k] = vars[k];
    if (zoom) config->r = vars[3];
    return result;
}

// Marks the solver's trace and the scene's tracker together so that the two agree. Returns how
// many trackers were newly switched.
int Crank::MakeAllFar(int obj) {
    ObjTrace* o = object[obj];
    int changed = 0;
    for (PtTrace* t : o->pt) {
        if (t->isFar) continue;
        t->isFar = 1;
        phase->SetTrackerWantFar(t->tk, 1);
        changed++;
    }
    return changed;
}

int Crank::TripodStart(int obj) {
    ObjTrace* o = object[obj];
    LensTrace* L = o->lens;
    const char* name = o->name;
    if (o->np == 0) {
        CrankMessage("%s: No trackers, please fix or set its solving mode to Disabled", name);
        return 0;
    }
    CrankMessage("%s: Beginning tripod estimation", name);
    if (L->isVR) return VRTripodStart(obj);

    int start = 0, end = 0;
    if (!AutoFrameSelect(obj, start, end)) {
        CrankMessage("%s: Can't locate satisfactory starting frames", name);
        return 0;
    }
    RString startText, endText;
    if (CvxI* app = Engine()) {
        const ShInt shot = phase->GetObjShot(o->obj);
        app->F2String(o->realFrame[start], shot, startText);
        app->F2String(o->realFrame[end], shot, endText);
    }
    CrankMessage("%s: Using frames %s and %s for starters", name, static_cast<const char*>(startText),
                 static_cast<const char*>(endText));

    // A locked field of view anchors the start.
    if (!L->lensLock.empty()) {
        // The start frame supplies the known focal length below, so if only one of the two frames
        // is locked it has to be the start. Afterwards start may be the later frame.
        if (HasLock(L, end) && !HasLock(L, start)) std::swap(start, end);
        // Stores the lock relative to gscl so that their product restores it: a lock of 2.0 with
        // gscl 1.6 gives 1.25, and 1.6 * 1.25 is 2.0 again.
        for (int f : {start, end})
            if (HasLock(L, f)) L->sclrat[f] = L->lensLock[f] / L->gscl;
    }

    FarCranker fc;
    fc.phase = phase;
    fc.crank = this;
    fc.obj = obj;
    fc.startFrame = start;
    fc.endFrame = end;
    // With both frames locked the ratio is already known, so it isn't searched.
    fc.zoom = L->lens_mode == 2 && !(HasLock(L, start) && HasLock(L, end));
    fc.aspect = L->aspect;
    fc.invAspect = 1 / L->aspect;
    fc.lensModel = L->model;
    // What this solve finds starts from nothing.
    if (L->find_quadratic) fc.lensModel.distort = 0;
    if (L->find_cubic) fc.lensModel.cubic = 0;
    if (L->find_quartic) fc.lensModel.quartic = 0;
    if (L->find_center) fc.lensModel.center = PoinT();
    fc.worldScale = o->wld_scale;
    const int effort = phase->GetSolverEffort(o->obj);
    SolverLensEngine eng(fc.lensModel, fc.aspect);

    double startFocal = 1, endFocal = 1, ratio = 1, single = 0;
    // A known focal length becomes a one-entry candidate list. It passes through degrees and back:
    // a focal of 1 becomes 90 degrees here and 1 again in the candidate loop.
    if (L->lens_mode == 0 || HasLock(L, start)) {
        startFocal = L->gscl * L->sclrat[start];
        if (L->lensLock.empty() || HasLock(L, end)) {
            ratio = L->sclrat[end] / L->sclrat[start];
            endFocal = ratio * startFocal;
        } else {
            // Other frames have locks but the end frame doesn't, so the end starts at the start's
            // focal length and the ratio stays 1.
            endFocal = startFocal;
        }
        single = 2 * std::atan(1 / startFocal) / kDeg;
        fc.fovList = &single;
        fc.fovCount = 1;
    } else if (L->lens_mode == 3) {
        startFocal = endFocal = L->guess;
        single = 2 * std::atan(1 / L->guess) / kDeg;
        fc.fovList = &single;
        fc.fovCount = 1;
    } else {
        // The focal lengths stay at 1 in this case, and the observations are undistorted once with
        // that value, before any candidate is tried.
        fc.fovList = effort ? kFovEffort1 : kFovEffort0;
        fc.fovCount = effort ? 11 : 5;
    }

    MakeAllFar(obj);

    // Entries in used run parallel to startObs and endObs, so positions[i] can be handed back to
    // used[i] afterwards. A tracker needs a weighted sample on both frames to take part.
    std::vector<PtTrace*> used;
    for (PtTrace* t : o->pt) {
        if (start >= static_cast<int>(t->samples.size()) || end >= static_cast<int>(t->samples.size())) continue;
        const PtSample& s = t->samples[start];
        const PtSample& e = t->samples[end];
        if (s.weight == 0 || e.weight == 0) continue;
        fc.startObs.push_back(eng.LensRemove(PoinT(s.x, s.y), startFocal, nullptr));
        fc.endObs.push_back(eng.LensRemove(PoinT(e.x, e.y), endFocal, nullptr));
        used.push_back(t);
    }

    AutoConfig best;
    best.fom = 1e30;
    for (int k = 0; k < fc.fovCount; k++) {
        AutoConfig c;
        c.f = 1 / std::tan(fc.fovList[k] * kDeg / 2);
        c.r = ratio;
        fc.FarSearch(&c);
        if (c.fom < best.fom) best = c;
        // On cancel, a candidate already found is kept and marked with -1, which passes the check
        // below and selects the aborted message. With none found, the 1e30 stays and the start
        // fails.
        if (PleaseCancel()) {
            if (best.fom < 1e30) best.fom = -1;
            break;
        }
    }
    if (!(best.fom < 1e30)) {
        CrankMessage("%s: Can't locate satisfactory initial configuration", name);
        CrankMessage("Are there enough trackers?");
        return 0;
    }

    // The positions still belong to the last trial of the last candidate, so they are recomputed
    // for the winner. The returned score is dropped, which leaves the -1 mark in place.
    fc.Eval(&best);
    for (size_t i = 0; i < used.size(); i++) {
        SetV3(used[i]->pos, fc.positions[i]);
        used[i]->valid = 1;
        used[i]->sampleFrame = start;
    }
    if (best.fom >= 0)
        CrankMessage("%s: Completed point estimation, best fom %lg", name, best.fom);
    else
        CrankMessage("%s: Aborted estimation", name);

    // Where the focal length was searched for or guessed, gscl takes the winning value and the
    // start frame becomes the reference with scale 1. Otherwise the existing scales already
    // produce it.
    if (L->lens_mode == 1 || L->lens_mode == 3 || (L->lens_mode == 2 && !HasLock(L, start))) {
        L->gscl = best.f;
        L->sclrat[start] = 1;
    }
    L->SetLensValid(start, 1);

    // Tracker positions were computed in the start camera's axes, so that camera must sit
    // unrotated at the origin for them to project correctly.
    o->Pc[start].Zero();
    o->Rc[start].Identity();
    o->SetCamValid(start, 1);
    FixInitialAlignment(obj, start);
    return 1;
}

// Starts from the frame with the largest total sample weight, the earliest one on a tie. If every
// sum is zero, no frame qualifies and the start fails.
int Crank::VRTripodStart(int obj) {
    ObjTrace* o = object[obj];
    LensTrace* L = o->lens;
    const char* name = o->name;
    int best = -1;
    double bestSum = 0;
    for (int i = 0; i < o->nframe; i++) {
        double sum = 0;
        for (PtTrace* t : o->pt)
            if (i < static_cast<int>(t->samples.size())) sum += t->samples[i].weight;
        if (sum > bestSum) best = i, bestSum = sum;
    }
    if (best < 0) {
        CrankMessage("%s: No valid trackers? Can't solve.", name);
        return 0;
    }
    RString text;
    if (CvxI* app = Engine()) app->F2String(o->realFrame[best], phase->GetObjShot(o->obj), text);
    CrankMessage("%s: Using frame %s for starting", name, static_cast<const char*>(text));
    // Takes the next frame as the end, or the previous one if the best is last. A one-frame shot
    // gives -1 here, and the best frame then serves as both.
    const int other = best + 1 < o->nframe ? best + 1 : best - 1;
    phase->SetSolverStartFrame(o->obj, o->realFrame[best]);
    phase->SetSolverEndFrame(o->obj, o->realFrame[other >= 0 ? other : best]);

    MakeAllFar(obj);
    for (PtTrace* t : o->pt) {
        if (best >= static_cast<int>(t->samples.size()) || t->samples[best].weight == 0) continue;
        // Coordinates from -1 to 1 cover 360 degrees across and 180 degrees down. The center looks
        // along -Z, x = 0.5 along +X, and y = 1 straight down.
        const double lon = t->samples[best].x * M_PI, lat = t->samples[best].y * M_PI / 2;
        SetV3(t->pos, o->wld_scale * Vector(std::cos(lat) * std::sin(lon), -std::sin(lat),
                                            -std::cos(lon) * std::cos(lat)));
        t->valid = 1;
        t->sampleFrame = best;
    }

    L->gscl = 2.414213562373095;  // a 45-degree field of view
    L->sclrat[best] = 1;
    L->SetLensValid(best, 1);
    o->Pc[best].Zero();
    o->Rc[best].Identity();
    o->SetCamValid(best, 1);
    FixInitialAlignment(obj, best);
    return 1;
}
