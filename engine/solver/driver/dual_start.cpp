// The stereo start: seeds a stereo pair's relative pose, fields of view and
// linked tracker positions at one start frame (see dual_cranker.h).

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "engine/phases/phase.h"
#include "engine/platform/parallel_server.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/driver/crank.h"
#include "engine/solver/driver/dual_cranker.h"
#include "engine/solver/driver/lens_trace.h"
#include "engine/solver/driver/obj_trace.h"
#include "engine/solver/numerics/stereo_geometry.h"

namespace {

// Seeds a stereo pair by trying a grid of relative poses and fields of view, refining each one
// against linked tracker observations and writing the best back into the traces. Crank::DualStart
// drives the steps and DualCranker carries their shared state: eye traces, frames, lens ranges,
// point lists and choices. The order matters: BuildLens and BuildPnts read the chosen start frame,
// BuildChoices reads the ranges from BuildLens, and StorePoints needs the positions from
// GetPoints. Angles are in degrees in the grid ranges and field-of-view list, and in radians
// inside a DualConfig.
constexpr double kDeg = M_PI / 180.0;

// Tells whether the lens can supply a focal length at frame f: mode 0, a lock on that frame, or
// any solved frame at all. A lensLock shorter than f counts as unlocked.
bool Known(const LensTrace* L, int f) {
    return L->lens_mode == 0 || (f < static_cast<int>(L->lensLock.size()) && L->lensLock[f] != 0) ||
           L->anyLensValid > 0;
}

// Returns 0 for a null tracker or a frame outside its samples, so a nonzero result also proves
// that samples[f] may be indexed. BuildPnts relies on this.
double SampleWeight(const PtTrace* t, int f) {
    return t && f >= 0 && f < static_cast<int>(t->samples.size()) ? t->samples[f].weight : 0.0;
}

// Mode 1 holds the channel on all frames; mode 3 holds it just where the frame's axisLock has the
// channel's bit. Channel 2, for example, tests bit value 4.
bool Held(const LensTrace* L, int ch, int f) {
    const int mode = L->chanMode[ch];
    return mode == 1 ||
           (mode == 3 && f < static_cast<int>(L->axisLock.size()) && (L->axisLock[f] & (1 << ch)));
}

// A frame past the end of the channel's values reads as 0.
double ChanValue(const LensTrace* L, int ch, int f) {
    return f < static_cast<int>(L->chanValue[ch].size()) ? L->chanValue[ch][f] : 0.0;
}

// The values start, start + step, ... up to end of a grid range, counted
// rather than summed: a held value comes from the scene, and one that is
// infinite, or so large that adding the step leaves it as it was, never
// passed its end.
int GridCount(const double* range) {
    // Equal ends give one value without touching the step, which is how a held axis passes
    // through, even an infinite one.
    if (range[0] == range[1]) return 1;
    // The 1e-9 keeps rounding from losing the end value. For -10 to 10 in steps of 5,
    // floor(20.000000001 / 5) is 4, and the return adds one for the start: 5 values.
    const double n = std::floor((range[1] + 1e-9 - range[0]) / range[2]);
    // A NaN fails both comparisons and yields 0, as does a count too large for an int.
    return n >= 0 && n < INT_MAX ? static_cast<int>(n) + 1 : 0;
}

// A zero vector stays zero instead of being divided by its length.
Vector Unit(const Vector& v) {
    const double l = Length(v);
    return l > 0 ? v / l : Vector(0, 0, 0);
}

// Candidates of one range of choices, each worker keeping its own best.
class EvalDualConfigTask : public ParallelTask {
public:
    // One best and one index per worker slot, so workers need no lock to record results. Index -1
    // marks a slot that has found nothing yet.
    EvalDualConfigTask(DualCranker* c, int workers) : cranker(c), best(workers), index(workers, -1) {}
    void Run(int first, int count, int slot) override {
        cranker->EvalChoice(first, count, &best[slot], &index[slot]);
    }
    DualCranker* cranker;
    std::vector<DualConfig> best;
    std::vector<int> index;
};

}  // namespace

// Turns the phase's start and end settings into frame indices. If one end is automatic it copies
// the other; if neither is, both are used as set; if both are, the frame with the most usable
// linked pairs serves as start and end. Returns 0 when no frame has such a pair.
int Crank::DualFrameSelect(int obj, int other, int& startFrame, int& endFrame) {
    ObjTrace* o = object[obj];
    ObjTrace* p = object[other];
    const LensTrace* L = o->lens;
    const int n = o->nframe;
    startFrame = L->FindReal(phase->GetSolverStartFrame(o->obj));
    endFrame = L->FindReal(phase->GetSolverEndFrame(o->obj));
    // An unusable start falls back to frame 0, while an unusable end is clamped: with 100 frames,
    // 120 becomes 0 as a start and 99 as an end. With no frames both become n - 1, and std::clamp
    // is avoided because its upper bound would lie below its lower one.
    if (startFrame < 0 || startFrame >= n) startFrame = n <= 0 ? n - 1 : 0;
    if (n <= 0)
        endFrame = n - 1;
    else
        endFrame = std::clamp(endFrame, 0, n - 1);
    const int startAuto = phase->GetSolverStartAuto(o->obj), endAuto = phase->GetSolverEndAuto(o->obj);
    if (startAuto && !endAuto) {
        startFrame = endFrame;
        return 1;
    }
    if (endAuto && !startAuto) {
        endFrame = startFrame;
        return 1;
    }
    if (!startAuto && !endAuto) return 1;

    int best = -1, bestCount = 0;
    for (int f = 0; f < n; f++) {
        int count = 0;
        // Links are counted from both eyes, since a link may be recorded on just one side. A pair
        // linked both ways therefore counts twice.
        for (ObjTrace* eye : {o, p}) {
            const int mate = eye == o ? other : obj;
            for (const PtTrace* t : eye->pt)
                if (t->link && t->link_o == mate && SampleWeight(t, f) != 0 && SampleWeight(t->link, f) != 0)
                    count++;
        }
        // The strict comparison keeps the earliest of equally good frames, and a frame without
        // pairs can't be chosen.
        if (count > bestCount) {
            bestCount = count;
            best = f;
        }
    }
    if (best < 0) return 0;
    startFrame = endFrame = best;
    // The choice is written back to the phase as real frame numbers, not as trace indices.
    phase->SetSolverStartFrame(o->obj, o->realFrame[best]);
    phase->SetSolverEndFrame(o->obj, o->realFrame[best]);
    return 1;
}

// Binds the cranker to the left object and its partner and checks that the pair can be solved. A
// missing partner, or one whose stereo value isn't 2, fails without a message; the other failures
// are logged.
int DualCranker::Build(Crank* c, int obj) {
    crank = c;
    phase = c->phase;
    leftObj = obj;
    leftTrace = c->object[obj];
    rightObj = leftTrace->otherEye;
    if (rightObj < 0 || rightObj >= c->nobject || !c->object[rightObj]) return 0;
    rightTrace = c->object[rightObj];
    if (rightTrace->stereo != 2) return 0;
    name = leftTrace->name;
    const char* n = name;
    if (leftTrace->np == 0 || rightTrace->np == 0) {
        c->CrankMessage("%s: No trackers, please fix or set its solving mode to Disabled", n);
        return 0;
    }
    c->CrankMessage("%s: Beginning stereo estimation", n);
    // Scoring uses a single aspect for both eyes, so the two may differ by 5e-4 at most.
    if (std::fabs(leftTrace->lens->aspect - rightTrace->lens->aspect) > 5e-4) {
        c->CrankMessage("%s: Aspect ratios must match", n);
        return 0;
    }
    aspect = leftTrace->lens->aspect;
    invAspect = 1.0 / aspect;
    worldScale = leftTrace->wld_scale;
    effort = phase->GetSolverEffort(leftTrace->obj) ? 1 : 0;
    return 1;
}

// Sets up what the search may vary: the field-of-view candidates, whether the other eye's focal
// length is free, and the direction and elevation ranges. Needs a valid startFrame, because it
// indexes the lens scales with it.
int DualCranker::BuildLens() {
    const LensTrace* L = leftTrace->lens;
    const LensTrace* R = rightTrace->lens;
    identicalFOV = L->identiWeight != 0 ? 1 : 0;
    dominance = L->sterDominance;
    if (L->model.IsDistorted() || R->model.IsDistorted())
        crank->CrankMessage("%s: Existing lens distortion will be ignored during Stereo/Stereo seeding.",
                            static_cast<const char*>(name));
    auto flexible = [](const LensTrace* X) { return X->lens_mode == 1 || X->lens_mode == 3; };
    // A mode 2 lens can't be paired with one in mode 1 or 3. Mode 0 goes with any of them.
    if ((L->lens_mode == 2 && flexible(R)) || (R->lens_mode == 2 && flexible(L))) {
        crank->CrankMessage("%s: both lenses must be either fixed or zooming.",
                            static_cast<const char*>(name));
        return 0;
    }
    const int s = startFrame;
    // Focal length is the global scale times the frame's ratio, in units of half the image width,
    // so a focal length of 1 is 90 degrees.
    const double fL = L->gscl * L->sclrat[s], fR = R->gscl * R->sclrat[s];
    const double fovL = 2 * std::atan(1 / fL) / kDeg, fovR = 2 * std::atan(1 / fR) / kDeg;
    const bool lk = Known(L, s), rk = Known(R, s);
    fovList.clear();
    fovRatio = 1;
    fovIsRight = 0;
    otherFovFree = 0;
    // A candidate describes one eye, the right one when fovIsRight is set, and fovRatio times its
    // focal length gives the other eye's. With both lenses known at 2.0 left and 2.1 right, the
    // ratio is 1.05 and stays fixed. With one known, the ratio becomes a search variable unless
    // the two are declared identical.
    if (lk && rk) {
        fovList.push_back(fovL);
        fovRatio = identicalFOV ? 1 : fR / fL;
    } else if (lk) {
        fovList.push_back(fovL);
        otherFovFree = identicalFOV ? 0 : 1;
    } else if (rk) {
        fovList.push_back(fovR);
        fovIsRight = identicalFOV ? 0 : 1;
        otherFovFree = identicalFOV ? 0 : 1;
    } else {
        otherFovFree = identicalFOV ? 0 : 1;
        if (L->lens_mode == 3) {
            fovList.push_back(fovL);
        } else if (R->lens_mode == 3) {
            fovList.push_back(identicalFOV ? fovL : fovR);
            fovIsRight = 1;
        } else if (effort == 0) {
            fovList = {30, 40, 50, 60, 70, 80, 90, 100};
        } else {
            fovList = {30, 35, 40, 45, 50, 55, 60, 65, 70, 75, 80, 90, 100, 110, 120};
        }
    }

    dirRange[0] = effort ? -40 : -10;
    dirRange[1] = -dirRange[0];
    dirRange[2] = 5;
    elevRange[0] = effort ? -35 : -8;
    elevRange[1] = -elevRange[0];
    elevRange[2] = effort ? 5 : 4;
    lockedAxes = 0;
    // A held channel shrinks its range to one value, so the grid has a single entry there, and its
    // lockedAxes bit stops Optim from moving it. The channel value is in radians and the range in
    // degrees.
    if (Held(L, 1, s)) {
        dirRange[0] = dirRange[1] = ChanValue(L, 1, s) / kDeg;
        dirRange[2] = 5;
        lockedAxes |= 2;
    }
    if (Held(L, 2, s)) {
        elevRange[0] = elevRange[1] = ChanValue(L, 2, s) / kDeg;
        elevRange[2] = 5;
        lockedAxes |= 4;
    }
    return 1;
}

// Collects the linked pairs twice over: points has one entry per pair at the start frame, for
// placing trackers, and obsPairs has one per pair and shared frame, for scoring. Returns 0 when
// nothing is usable at the start frame.
int DualCranker::BuildPnts() {
    const bool rightDominates = dominance == 1 || dominance == 3;
    // Just the non-dominant eye's trackers are walked, so a pair linked in both directions isn't
    // entered twice.
    ObjTrace* walk = rightDominates ? leftTrace : rightTrace;
    const int mate = rightDominates ? rightObj : leftObj;
    points.clear();
    obsPairs.clear();
    for (PtTrace* t : walk->pt) {
        if (!t->link || t->link_o != mate) continue;
        PtTrace* left = rightDominates ? t : t->link;
        PtTrace* right = rightDominates ? t->link : t;
        if (SampleWeight(left, startFrame) == 0 || SampleWeight(right, startFrame) == 0) continue;
        const PtSample& a = left->samples[startFrame];
        const PtSample& b = right->samples[startFrame];
        points.push_back({a.x, a.y, b.x, b.y, left, right, left->isFar});
        left->sampleFrame = right->sampleFrame = startFrame;
        for (int f = startFrame; f <= endFrame; f++) {
            if (SampleWeight(left, f) == 0 || SampleWeight(right, f) == 0) continue;
            const PtSample& p = left->samples[f];
            const PtSample& q = right->samples[f];
            obsPairs.push_back({p.x, p.y, q.x, q.y, left->isFar});
        }
    }
    return points.empty() ? 0 : 1;
}

void DualCranker::BuildChoices() {
    choices.clear();
    // For a moving object the relative pose comes from the two cameras' paths at the start frame,
    // so the choices differ in field of view alone.
    if (leftTrace->is_object) {
        const ObjTrace* camL = leftTrace->lens->camera;
        const ObjTrace* camR = rightTrace->lens->camera;
        double six[6] = {};
        if (camL && camR) {
            const bool leftDominates = dominance == 0 || dominance == 2;
            const Transform Td = (leftDominates ? camL : camR)->PathTransform(startFrame);
            const Transform Ts = (leftDominates ? camR : camL)->PathTransform(startFrame);
            TransformToStereo(dominance, Ts * Td.Inv(), six);
        }
        for (double fov : fovList) {
            DualConfig c;
            std::copy(six, six + 6, c.stereo);
            c.focal = 1 / std::tan(fov * kDeg / 2);
            c.ratio = fovRatio;
            choices.push_back(c);
        }
        return;
    }
    // Camera choices span direction, elevation and field of view. At low effort with nothing held
    // and unknown lenses that is 5 * 5 * 8 = 200 choices. Their order matters, since DualSearch
    // settles ties by index.
    const int dirs = GridCount(dirRange), elevs = GridCount(elevRange);
    for (int i = 0; i < dirs; i++)
        for (int j = 0; j < elevs; j++)
            for (double fov : fovList) {
                DualConfig c;
                // Slot 0 starts at 1 and stays there, because Optim holds it in both of its
                // stages.
                c.stereo[0] = 1;
                c.stereo[1] = (dirRange[0] + i * dirRange[2]) * kDeg;
                c.stereo[2] = (elevRange[0] + j * elevRange[2]) * kDeg;
                c.focal = 1 / std::tan(fov * kDeg / 2);
                c.ratio = fovRatio;
                choices.push_back(c);
            }
}

// Refines all choices and leaves the one with the lowest fom in best, on the worker pool if there
// is one. Returns that fom, or -1 on cancel; with no choices at all it returns the initial 1e30.
double DualCranker::DualSearch(DualConfig& best) {
    best.fom = 1e30;
    const int count = static_cast<int>(choices.size());
    ParallelServer* pool = task_server;
    const int threads = pool ? pool->Threads() : 0;
    if (threads > 0 && count > 1) {
        // Sized for the larger of the two thread counts, as Run indexes these arrays by slot.
        EvalDualConfigTask task(this, std::max(threads, ParallelServer::numThreads()));
        // Rounds up to about 16 chunks per thread, which evens out choices that take longer to
        // refine. With 200 choices and 8 threads, 327 / 128 gives chunks of 2.
        const int chunk = (count + 16 * threads - 1) / (16 * threads);
        pool->Run(&task, 0, count, chunk);
        if (crank->PleaseCancel()) return -1;
        // The first minimum by choice index, as the serial search finds it.
        int bestIndex = -1;
        for (size_t k = 0; k < task.best.size(); k++) {
            const int i = task.index[k];
            if (i < 0) continue;
            // Which slot gets which chunk can change from run to run, so equal foms go to the
            // lower choice index.
            if (bestIndex < 0 || task.best[k].fom < best.fom ||
                (task.best[k].fom == best.fom && i < bestIndex)) {
                best = task.best[k];
                bestIndex = i;
            }
        }
        return best.fom;
    }
    for (int i = 0; i < count; i++) {
        DualConfig c = choices[i];
        OptimTL(&c);
        if (c.fom < best.fom) best = c;
        if (crank->PleaseCancel()) return -1;
    }
    return best.fom;
}

// Worker side of DualSearch. The chunk's best is kept in locals and merged into the slot at the
// end; a cancel returns before that merge, leaving the slot as earlier chunks set it.
void DualCranker::EvalChoice(int first, int count, DualConfig* best, int* bestIndex) {
    DualConfig kept;
    int keptIndex = -1;
    for (int i = first; i < first + count; i++) {
        DualConfig c = choices[i];
        OptimTL(&c);
        // A NaN fom fails this comparison and so can't win.
        if (c.fom < kept.fom) {
            kept = c;
            keptIndex = i;
        }
        if (crank->PleaseCancel()) return;
    }
    if (keptIndex >= 0 && (*bestIndex < 0 || kept.fom < best->fom)) {
        *best = kept;
        *bestIndex = keptIndex;
    }
}

// An object's pose is already given, so at most the focal ratio is refined: mask 63 holds all six
// pose slots, and the bounds passed for them are never read. Cameras get the full two-stage
// refinement.
void DualCranker::OptimTL(DualConfig* config) {
    if (leftTrace->is_object) {
        if (otherFovFree) {
            DualVarMet m(this);
            m.Optim(config, 1, 63, config->stereo, config->stereo);
        } else {
            config->fom = Eval(config, 0);
        }
        return;
    }
    Optim(config);
}

// Refines one camera choice in two stages. The first keeps slots 1 and 2 at their grid values and
// fits slots 3 to 5, plus the focal ratio if it is free; the second also releases slots 1 and 2
// unless they are locked.
void DualCranker::Optim(DualConfig* config) {
    const LensTrace* L = leftTrace->lens;
    const double wide = (effort ? 60 : 30) * kDeg;
    double lo[6], hi[6];
    lo[0] = hi[0] = config->stereo[0];
    for (int k : {1, 2}) {
        lo[k] = config->stereo[k] - 30 * kDeg;
        hi[k] = config->stereo[k] + 30 * kDeg;
    }
    // Bit k of the mask holds stereo slot k. With direction locked, held is 1 | 2 = 3, and the
    // first stage adds 6 to make 7.
    int held = 1 | lockedAxes;
    for (int k = 3; k < 6; k++) {
        lo[k] = -wide;
        hi[k] = wide;
        if (Held(L, k, startFrame)) {
            held |= 1 << k;
            config->stereo[k] = ChanValue(L, k, startFrame);
        } else {
            config->stereo[k] = 0;
        }
    }
    DualVarMet first(this);
    first.Optim(config, otherFovFree, held | 6, lo, hi);
    // A choice still above 0.025 isn't worth the second stage and keeps its first-stage fom. In
    // half-width units that is 24 pixels on an image 1920 wide. Written as a negation, the test
    // also stops a NaN.
    if (!(config->fom <= 0.025)) return;
    DualVarMet second(this);
    second.Optim(config, otherFovFree, held, lo, hi);
}

// Packs the free parameters into consecutive optimizer variables, with slot mapping each back to
// its stereo index and -1 standing for the ratio. Mask 7 with a free ratio gives slots 3, 4, 5,
// -1. Slots in the mask keep the value they came with.
int DualVarMet::Optim(DualConfig* c, int ratioFree, int heldMask, const double* lo, const double* hi) {
    config = *c;
    int n = 0;
    ratioVar = -1;
    for (int k = 0; k < 6; k++) {
        if (heldMask & (1 << k)) continue;
        minV[n] = lo[k];
        maxV[n] = hi[k];
        startV[n] = c->stereo[k];
        slot[n++] = k;
    }
    if (ratioFree) {
        minV[n] = 0.85;
        maxV[n] = 1.15;
        startV[n] = c->ratio;
        ratioVar = n;
        slot[n++] = -1;
    }
    // With everything held there is nothing to optimize, so the configuration is just scored.
    if (n == 0) {
        c->fom = cranker->Eval(c, 0);
        return 1;
    }
    Setup(n);
    for (int i = 0; i < n; i++) vars[i] = startV[i];
    const int r = Optimize();
    c->fom = fom;
    // Results are read from vars because config holds whatever trial FOM scored last.
    for (int i = 0; i < n; i++) {
        if (slot[i] >= 0)
            c->stereo[slot[i]] = vars[i];
        else
            c->ratio = vars[i];
    }
    return r;
}

// Writes the trial variables into this object's own copy of the configuration and scores that.
// Eval leaves the cranker unchanged, so workers can score at the same time.
double DualVarMet::FOM() {
    for (int i = 0; i < nVars; i++) {
        if (slot[i] >= 0)
            config.stereo[slot[i]] = vars[i];
        else
            config.ratio = vars[i];
    }
    return cranker->Eval(&config, 0);
}

int DualVarMet::PleaseCancel() { return cranker->crank->PleaseCancel(); }

// Squared image error of p seen through a camera looking down its negative z axis. With f and
// aspect 1, the point (0.5, 0.2, -2) lands at (0.25, -0.1). The vertical error is divided by the
// aspect to put it in the same units as the horizontal one.
double DualCranker::Eval1(const Vector& p, double f, const Transform* rotation, double u, double v) const {
    // Into the camera's own axes (rows of the rotation), then the lens.
    const Vector c =
        rotation ? Vector(Dot(p, rotation->Row(0)), Dot(p, rotation->Row(1)), Dot(p, rotation->Row(2))) : p;
    double x = f * c.x, y = -f * aspect * c.y;
    const double z = -c.z;
    // A point in the camera's own plane has no projection, so the division is skipped.
    if (z != 0) {
        x /= z;
        y /= z;
    }
    const double du = u - x, dv = (v - y) * invAspect;
    return du * du + dv * dv;
}

// Places one pair's point in the dominant camera's axes and returns its squared error summed over
// both views. The rays undo Eval1's projection, and the second is rotated into the dominant
// camera's axes before they are intersected.
double DualCranker::Triangulate(const DualConfig*, const Transform& T, double fD, double fS, double du,
                                double dv, double su, double sv, bool far, Vector& p) const {
    const Vector t = T.Offset();
    const Vector r1(du / fD, -dv / (aspect * fD), -1);
    const Vector r2 = MapNoTrans(Vector(su / fS, -sv / (aspect * fS), -1), T);
    const Vector n1 = Unit(r1), n2 = Unit(r2);
    // A far point is a direction, the mean of the two rays, and the offset between the eyes plays
    // no part in its error.
    if (far) {
        p = (n1 + n2) * 0.5;
        return Eval1(p, fD, nullptr, du, dv) + Eval1(p, fS, &T, su, sv);
    }
    Vector p1, p2;
    if (IntersectRays(Vector(0, 0, 0), n1, t, n2, &p1, &p2))
        p = (p1 + p2) * 0.5;
    else
        p = Vector(0, 0, 1);
    // Positive z lies behind the camera. Such a point, including the (0, 0, 1) set when the rays
    // can't be intersected, is moved far out along the mean ray, up to 200 units away, and still
    // scored.
    if (p.z >= 0) p = (n1 + n2) * 100.0;
    return Eval1(p, fD, nullptr, du, dv) + Eval1(p - t, fS, &T, su, sv);
}

// RMS image error of a configuration over all collected pairs and frames. Focal lengths are sorted
// twice, from candidate and other to left and right, then to dominant and secondary: focal 2 with
// ratio 1.05 and fovIsRight set means 2 on the right and 2.1 on the left.
double DualCranker::Eval(const DualConfig* config, int asFar) const {
    const double fCand = config->focal, fOther = config->focal * config->ratio;
    const double fLeft = fovIsRight ? fOther : fCand, fRight = fovIsRight ? fCand : fOther;
    const bool leftDominates = dominance == 0 || dominance == 2;
    const double fD = leftDominates ? fLeft : fRight, fS = leftDominates ? fRight : fLeft;
    Transform T;
    StereoToTransform(dominance, config->stereo, T);
    if (obsPairs.empty()) return 1e30;
    double sum = 0;
    Vector p;
    for (const DualObsPair& o : obsPairs) {
        const double du = leftDominates ? o.lu : o.ru, dv = leftDominates ? o.lv : o.rv;
        const double su = leftDominates ? o.ru : o.lu, sv = leftDominates ? o.rv : o.lv;
        sum += Triangulate(config, T, fD, fS, du, dv, su, sv, o.far || asFar, p);
    }
    // A pair contributes two view errors, hence twice the pair count.
    return std::sqrt(sum / (2.0 * obsPairs.size()));
}

// Places the start-frame points for the final configuration, filling pointPos and pointMiss in
// step with points. A point's miss is the RMS over its two views.
double DualCranker::GetPoints(const DualConfig* config) {
    const double fCand = config->focal, fOther = config->focal * config->ratio;
    const double fLeft = fovIsRight ? fOther : fCand, fRight = fovIsRight ? fCand : fOther;
    const bool leftDominates = dominance == 0 || dominance == 2;
    const double fD = leftDominates ? fLeft : fRight, fS = leftDominates ? fRight : fLeft;
    Transform T;
    StereoToTransform(dominance, config->stereo, T);
    pointPos.assign(points.size(), Vector());
    pointMiss.assign(points.size(), 0.0);
    double sum = 0;
    for (size_t k = 0; k < points.size(); k++) {
        const DualPoint& o = points[k];
        const double du = leftDominates ? o.lu : o.ru, dv = leftDominates ? o.lv : o.rv;
        const double su = leftDominates ? o.ru : o.lu, sv = leftDominates ? o.rv : o.lv;
        const double e = Triangulate(config, T, fD, fS, du, dv, su, sv, o.far != 0, pointPos[k]);
        pointMiss[k] = std::sqrt(e / 2);
        sum += e;
    }
    return points.empty() ? 0 : std::sqrt(sum / (2.0 * points.size()));
}

// Gives both trackers of a pair the shared position, then withdraws some that lie suspiciously far
// out. Needs GetPoints to have filled pointPos.
void DualCranker::StorePoints(const DualConfig&) {
    const double maxDist = std::min(4 * worldScale, 80.0);
    struct Farness {
        // Must stay the first member, since DFarnessItemCmp reads the leading double of each item.
        double dist;
        size_t index;
    };
    std::vector<Farness> far;
    for (size_t k = 0; k < points.size(); k++) {
        const DualPoint& o = points[k];
        for (PtTrace* t : {o.left, o.right}) {
            SetV3(t->pos, pointPos[k]);
            t->valid = 1;
        }
        const double d = Length(pointPos[k]);
        if (d > maxDist && !o.left->isFar && (o.left->consMask & 7) == 0 && !o.left->link)
            far.push_back({d, k});
    }
    const int n = static_cast<int>(points.size());
    // At least 12 points survive, and about half at most are dropped: 20 points allow 8 removals,
    // 30 allow 15, and 12 or fewer allow none. When more qualify, the sort puts the farthest first
    // and the rest are kept.
    const int limit = std::min(std::max(n - 12, 0), static_cast<int>(std::nearbyint(n * 0.5)));
    if (static_cast<int>(far.size()) > limit) {
        std::qsort(far.data(), far.size(), sizeof(Farness), DFarnessItemCmp);
        far.resize(limit);
    }
    for (const Farness& f : far)
        for (PtTrace* t : {points[f.index].left, points[f.index].right}) {
            t->valid = 0;
            t->sampleFrame = -1;
        }
}

// Writes the chosen focal lengths into both lenses at the start frame. A mode 0 lens, or a mode 2
// lens locked on that frame, keeps its own value but is still marked valid.
void DualCranker::StoreLens(const DualConfig& config) {
    const double fLeft = fovIsRight ? config.focal * config.ratio : config.focal;
    const double fRight = fovIsRight ? config.focal : config.focal * config.ratio;
    const int s = startFrame;
    for (LensTrace* L : {leftTrace->lens, rightTrace->lens}) {
        const bool locked = s < static_cast<int>(L->lensLock.size()) && L->lensLock[s] != 0;
        if (L->lens_mode == 1 || L->lens_mode == 3 || (L->lens_mode == 2 && !locked)) {
            L->gscl = L == leftTrace->lens ? fLeft : fRight;
            L->sclrat[s] = 1;
        }
        L->SetLensValid(s, 1);
    }
}

// Puts the dominant eye at the origin with an identity rotation and gives the other eye the
// relative pose.
void DualCranker::StorePath(const DualConfig& config) {
    Transform T;
    StereoToTransform(dominance, config.stereo, T);
    const bool leftDominates = dominance == 0 || dominance == 2;
    ObjTrace* dom = leftDominates ? leftTrace : rightTrace;
    ObjTrace* other = leftDominates ? rightTrace : leftTrace;
    const int s = startFrame;
    dom->Pc[s].Zero();
    dom->Rc[s].Zero();
    for (int i = 0; i < 3; i++) dom->Rc[s](i, i) = 1;
    for (int i = 0; i < 3; i++) {
        other->Pc[s].data[i] = T.t[i];
        for (int j = 0; j < 3; j++) other->Rc[s](i, j) = T.r[i][j];
    }
    dom->SetCamValid(s, 1);
    other->SetCamValid(s, 1);
}

int DFarnessItemCmp(const void* a, const void* b) {
    const double x = *static_cast<const double*>(a), y = *static_cast<const double*>(b);
    return x > y ? -1 : (x < y ? 1 : 0);
}

// Runs the whole stereo start for one pair, entered from the eye whose stereo value is 1. Returns
// 0 if the pair, its frames, lenses or links can't be used.
int Crank::DualStart(int obj) {
    if (obj < 0 || obj >= nobject || !object[obj] || object[obj]->stereo != 1) return 0;
    DualCranker dc;
    if (!dc.Build(this, obj)) return 0;
    const char* name = dc.name;
    if (!DualFrameSelect(obj, dc.rightObj, dc.startFrame, dc.endFrame)) {
        CrankMessage("%s: Can't locate satisfactory initial frames", name);
        return 0;
    }
    if (!dc.BuildLens()) return 0;
    ObjTrace* o = object[obj];
    RString startText, endText;
    CvxI* app = Engine();
    if (app) {
        const ShInt shot = phase->GetObjShot(o->obj);
        app->F2String(o->realFrame[dc.startFrame], shot, startText);
        app->F2String(o->realFrame[dc.endFrame], shot, endText);
    }
    CrankMessage("%s: Using frames %s and %s for starters", name, static_cast<const char*>(startText),
                 static_cast<const char*>(endText));
    if (app) app->FlushMessages();
    if (!dc.BuildPnts()) return 0;
    dc.BuildChoices();
    DualConfig best;
    const double fom = dc.DualSearch(best);
    if (fom >= 0)
        CrankMessage("%s: Completed point estimation, best fom %lg", name, fom);
    else
        CrankMessage("%s: Aborted estimation", name);
    dc.GetPoints(&best);
    // Image coordinates run in half widths, so a miss of 0.01 on an image 1920 wide is stored as
    // 9.6 pixels.
    if (const LensTrace* L = o->lens; L && L->img_width > 0)
        for (size_t k = 0; k < dc.points.size(); k++)
            startPairMisses.push_back(
                {obj, dc.points[k].left->tk, dc.points[k].right->tk, dc.pointMiss[k] * L->img_width * 0.5});
    dc.StorePoints(best);
    dc.StoreLens(best);
    dc.StorePath(best);
    if (!o->is_object) {
        FixInitialAlignment(obj, dc.startFrame);
        FixInitialAlignment(dc.rightObj, dc.startFrame);
    }
    // A signed frame count that includes both ends: frames 10 to 14 give 5, and 14 to 10 give -5.
    o->use_seedf =
        dc.endFrame >= dc.startFrame ? dc.endFrame - dc.startFrame + 1 : dc.endFrame - dc.startFrame - 1;
    return 1;
}
