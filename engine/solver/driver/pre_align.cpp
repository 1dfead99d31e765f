#include <algorithm>
#include <cmath>

#include "engine/platform/parallel_server.h"
#include "engine/platform/timers.h"
#include "engine/solver/driver/crank.h"
#include "engine/solver/driver/lens_trace.h"
#include "engine/solver/driver/obj_trace.h"
#include "engine/solver/driver/pal_group.h"

namespace {

constexpr double kNoFit = 1.2e30;
constexpr double kDeg = 0.017453292519943295;
constexpr double kQuarterTurn = 0.7853981633974483;
// Frames of angle locks the start grid is searched on, when there are more.
constexpr size_t kSpreadOrients = 12;

// Bits of the must-hold mask: a set bit is a freedom the constraints leave open.
constexpr int kScaleOpen = 1, kOrientOpen = 2, kPositionOpen = 4;

Transform RotXYZ(const Vector& angles) {
    Transform t;
    t.FromXYZ(angles);
    return t;
}

// The orientations searched when nothing closer is known: a coarse grid over
// the whole sphere, then the 24 axis-aligned ones.
void AppendStartGrid(Tab<Vector>& starts) {
    starts.Reserve(starts.Count() + 1320);
    for (int a = -165; a <= 165; a += 30)
        for (int b = -80; b <= 80; b += 20)
            for (int c = -165; c <= 165; c += 30) starts.Append(Vector(a, b, c) * kDeg);
    for (int c = 0; c < 360; c += 90)
        for (int a = 0; a < 360; a += 90) starts.Append(Vector(a, 0, c) * kDeg);
    for (int b : {-90, 90})
        for (int c = 0; c < 360; c += 90) starts.Append(Vector(0, b, c) * kDeg);
}

bool KeepsUp(const Transform& R, const Vector& up) { return MapNoTrans(up, R).z >= 0; }

}  // namespace

// ---------------------------------------------------------------- PreAlignTask

PreAlignTask::PreAlignTask(PALGroup* g, const Tab<Vector>& list, const Transform& b, double s, int f,
                           const Vector& u)
    : group(g), up(u), base(b), scale(s), flags(f) {
    nstarts = list.Count();
    starts = new Vector[nstarts > 0 ? nstarts : 1];
    for (int i = 0; i < nstarts; i++) starts[i] = list[i];
    baseIsIdentity = base.IsIdentity() ? 1 : 0;
    hintFlags = g->hintFlags;
    nslot = std::max(1, Crank::PoolThreads());
    best = new PALResult[nslot];
    if (hintFlags == 0) bestAny = new PALResult[nslot];
}

PreAlignTask::~PreAlignTask() {
    delete[] starts;
    delete[] best;
    delete[] bestAny;
}

void PreAlignTask::Run(int first, int count, int slot) {
    if (slot < 0 || slot >= nslot) return;
    PALResult mine, mineAny;
    for (int i = first; i < first + count && i < nstarts; i++) {
        Transform R = RotXYZ(starts[i]);
        if (!baseIsIdentity) R = R * base;
        if (hintFlags == 0 && skipDownStarts && !KeepsUp(R, up)) continue;
        double x = 1;
        Vector o(0, 0, 0);
        if (scale != 0) {
            x = scale;
            if (!(flags & kScaleOpen)) {
                const Transform R1 = R;
                const double x1 = x;
                if (group->Optim(R, x, o, flags | kScaleOpen) >= kNoFit) {
                    R = R1;
                    x = x1;
                    o = Vector(0, 0, 0);
                }
            }
        }
        const double err = group->Optim(R, x, o, flags);
        if (x <= 0) continue;
        if (hintFlags == 0) {
            if (err < mineAny.err) mineAny = {R, x, o, err};
            if (!KeepsUp(R, up)) continue;
        }
        if (err < mine.err) mine = {R, x, o, err};
    }
    if (best[slot].err > mine.err) best[slot] = mine;
    if (bestAny && bestAny[slot].err > mineAny.err) bestAny[slot] = mineAny;
}

void PreAlignTask::Bestest(Transform& R, double& x, Vector& o, double& err) const {
    const PALResult* pick = &best[0];
    for (int s = 1; s < nslot; s++)
        if (best[s].err < pick->err) pick = &best[s];
    if (pick->err > 1.188e30 && bestAny) {
        pick = &bestAny[0];
        for (int s = 1; s < nslot; s++)
            if (bestAny[s].err < pick->err) pick = &bestAny[s];
    }
    R = pick->R;
    x = pick->x;
    o = pick->o;
    err = pick->err;
}

// ---------------------------------------------------------------- OptimAlign

OptimAlign::OptimAlign(Crank* c, PALGroup* g, int f) : crank(c), group(g), flags(f) {
    nRot = (flags & kOrientOpen) ? 0 : 3;
    nRotOff = nRot + ((flags & kPositionOpen) ? 0 : 3);
    nVar = nRotOff + ((flags & kScaleOpen) ? 0 : 1);
}

double OptimAlign::MinV(int i) {
    if (i < nRot) return -kQuarterTurn;
    if (i < nRotOff) return -group->wscale;
    return -10;
}

double OptimAlign::MaxV(int i) {
    if (i < nRot) return kQuarterTurn;
    if (i < nRotOff) return group->wscale;
    return 10;
}

void OptimAlign::Candidate(Transform& R, Vector& o, double& x) const {
    R = nRot ? R0 * RotXYZ(Vector(vars[0], vars[1], vars[2])) : R0;
    o = nRotOff > nRot ? Vector(vars[nRot], vars[nRot + 1], vars[nRot + 2]) : Vector(0, 0, 0);
    x = nVar > nRotOff ? x0 * std::exp(vars[nRotOff]) : x0;
}

int OptimAlign::PleaseCancel() { return crank ? crank->PleaseCancel() : 0; }

double OptimAlign::FOM() {
    Transform R;
    Vector o;
    double x;
    Candidate(R, o, x);
    return group->tripod ? group->EvalTrip(R) : group->Eval(R, o, x);
}

void OptimAlign::Optim(Transform& R, double& x, Vector& o, double& err) {
    R0 = R;
    x0 = x;
    Setup(nVar);
    for (int i = 0; i < nVar; i++) vars[i] = 0;
    if (nVar > 0)
        Optimize();
    else
        fom = FOM();
    err = fom;
    Transform Rn;
    Vector on;
    double xn;
    Candidate(Rn, on, xn);
    if (nRot) R = Rn;
    if (nRotOff > nRot) o = on;
    if (nVar > nRotOff) x = xn;
}

// ---------------------------------------------------------------- PALGroup

double PALGroup::Optim(Transform& R, double& x, Vector& o, int flags) {
    OptimAlign fit(crank, this, flags);
    double err = kNoFit;
    fit.Optim(R, x, o, err);
    return CheckPolarity(R, o, x) ? err : kNoFit;
}

void PALGroup::Assemble(double x, const Transform& R, const Vector& o, Transform& T) const {
    T = R;
    const Vector c = Vector(cP[0], cP[1], cP[2]);
    T.SetOffset(o + Vector(cT[0], cT[1], cT[2]) - MapNoTrans(c, R) * x);
}

int PALGroup::MainApply(int object, double x, const Transform& T) {
    for (int i = 0; i < crank->nobject; i++) {
        ObjTrace* oi = crank->object[i];
        if (!oi || i == object) continue;
        if ((oi->stereo != 0 && oi->otherEye == object) || crank->LinkMaster(i) == object) SubApply(i, x, T);
    }
    ObjTrace* o = crank->object[object];
    if (o->stereo != 0) {
        ObjTrace* left = o->stereo == 1                                       ? o
                         : (o->otherEye >= 0 && o->otherEye < crank->nobject) ? crank->object[o->otherEye]
                                                                              : nullptr;
        if (left && left->lens && left->lens->chanMode[0] == 2) left->lens->sterValue[0] *= x;
    }
    return SubApply(object, x, T);
}

int PALGroup::SubApply(int object, double x, const Transform& T) {
    ObjTrace* o = crank->object[object];
    if (nail & kScaleOpen) o->wld_scale *= x;
    return o->ApplyAlign(x, T);
}

// ---------------------------------------------------------------- Crank

int Crank::PreAlign(int obj, int) {
    if (obj < 0 || obj >= nobject || !object[obj]) return 0;
    uTimer clock;
    clock.Start();
    if (object[obj]->stereo != 0 && IsDominant(obj) != 1) {
        const int other = object[obj]->otherEye;
        if (other >= 0 && other < nobject && object[other]) obj = other;
    }
    ObjTrace* o = object[obj];
    const char* name = o->name;

    prealign_fom = 0;
    PALGroup group(this);
    group.BuildNow(obj);

    if (enable_constraints) {
        if ((group.nail & kPositionOpen) && !o->tripod)
            CrankMessage("%s: Please set up position (origin) constraints. Camera position used temporarily.",
                         name);
        if (group.nail & kOrientOpen)
            CrankMessage("%s: Please set up orientation constraints. Camera orientation used temporarily.",
                         name);
        if (group.nail & kScaleOpen)
            CrankMessage("%s: Please set up a size (scale) constraint. Using a semi-arbitrary size.", name);
    }

    int flags = group.nail;
    if (o->tripod) flags |= kScaleOpen | kPositionOpen;
    // Angle locks on one or two angles of every frame leave part of the turn
    // open, not all of it: kept as it stood, a whole solve stayed off the
    // angles they hold. The turn is fitted to them, the part they leave open
    // where the best start of the grid puts it. (Not on a start's one frame:
    // fitted there, what its angles leave open falls anywhere, and the
    // frames grown from it cannot meet their own locks.)
    if (turnOntoSomeAngles && (flags & kOrientOpen) && enable_constraints && !o->rotateLock.empty() &&
        !o->pathIsLocked.empty()) {
        bool angles = false;
        for (int f = 0; f < o->nframe && !angles; f++) angles = o->camValid[f] && (o->pathIsLocked[f] & 0x38);
        if (angles) flags &= ~kOrientOpen;
    }
    // Its positions locked on some axes or frames, the scale and the offset
    // are fitted to what they hold (left open, the locks stood where the
    // free solve's origin put them, a hard x 14-184 units off); what they
    // leave open stays where it stands.
    if (turnOntoSomeAngles && (flags & (kPositionOpen | kScaleOpen)) && enable_constraints &&
        !o->pathLock.empty() && !o->pathIsLocked.empty() && !o->tripod) {
        bool placed = false;
        for (int f = 0; f < o->nframe && !placed; f++) placed = o->camValid[f] && (o->pathIsLocked[f] & 7);
        if (placed) flags &= ~(kPositionOpen | kScaleOpen);
    }

    // Coordinates locked on some axes alone (a camera's z on every frame,
    // trackers' z) leave position, turn and size open as a whole, yet hold
    // part of each: the tilt and size along with the shift. Left unfitted,
    // the start stood where its own coordinates put it and the temporary
    // constraints held it there, against the locks. Everything is fitted,
    // and what the locks leave free stays as the start has it where its own
    // turn meets them as well as the best of the grid. So too for a whole
    // solve moved onto its locked positions where they hold part of the
    // turn (a camera's z with a tracker locked: held unturned, it ran away).
    bool keepStartTurn = false;
    if (enable_constraints && !o->tripod && o->stereo == 0 && flags != 0) {
        int partial = 0;
        MustNail(obj, -2, -1, &partial);
        if ((partial & 4) || ((partial & 2) && turnOntoSomeAngles)) flags = 0, keepStartTurn = true;
    }
    if (flags == 7) {
        if (std::fabs(group.scaleRatio - 1) > 0.1)
            return group.MainApply(obj, 1.0 / group.scaleRatio, Transform(1.0));
        return 1;
    }

    Transform base(1.0);
    Tab<Vector> starts;
    if (!group.SpecialCase(starts, base)) AppendStartGrid(starts);
    if (flags & kOrientOpen) {
        starts.ZeroCount();
        starts.Append(Vector(0, 0, 0));
    }

    if ((flags & kScaleOpen) && !o->tripod && group.startScale == 0)
        group.startScale = 1.0 / group.scaleRatio;

    // Upright is the way the start had up: a fresh start's camera up, not
    // its z (which the start alignment points down). With the orientation
    // left open the one start keeps the orientation as it was, and z serves
    // as before.
    const Vector up = (flags & kOrientOpen) ? Vector(0, 0, 1) : o->startUp;
    // A whole solve's angle locks, one or more a frame, make each of the
    // grid's starts cost the whole shot: the grid is searched on a few
    // frames spread over it, and its best refined on every frame.
    PALGroup spread = group;
    const size_t allOrients = group.orients.size();
    if (turnOntoSomeAngles && allOrients > kSpreadOrients) {
        spread.orients.clear();
        for (size_t k = 0; k < kSpreadOrients; k++)
            spread.orients.push_back(group.orients[k * (allOrients - 1) / (kSpreadOrients - 1)]);
    }
    PALGroup* searched = spread.orients.size() < allOrients ? &spread : &group;
    PreAlignTask task(searched, starts, base, group.startScale, flags, up);
    const int threads = PoolThreads();
    const int count = starts.Count();
    if (threads > 0 && count > 1)
        task_server->Run(&task, 0, count, (count + 8 * threads - 1) / (8 * threads));
    else
        task.Run(0, count, 0);

    Transform R;
    double x = 1, err = kNoFit;
    Vector off;
    task.Bestest(R, x, off, err);
    // Without polarity hints a candidate that turns up downwards serves
    // where none keeps it upright; passed over before their fit, starts
    // that all turn it down (the one start of two locked trackers whose
    // pair turns it over) left none at all, and the alignment failed as if
    // hints conflicted.
    if (err > 1e20 && searched->hintFlags == 0) {
        PreAlignTask again(searched, starts, base, group.startScale, flags, up);
        again.skipDownStarts = false;
        again.Run(0, count, 0);
        again.Bestest(R, x, off, err);
    }
    if (keepStartTurn) {
        Tab<Vector> here;
        here.Append(Vector(0, 0, 0));
        PreAlignTask own(&group, here, Transform(1.0), group.startScale, flags, Vector(0, 0, 1));
        own.Run(0, 1, 0);
        Transform R1;
        double x1 = 1, err1 = kNoFit;
        Vector off1;
        own.Bestest(R1, x1, off1, err1);
        if (err1 <= 1e20 && err1 <= err * (1 + 1e-3) + 1e-6) R = R1, x = x1, off = off1, err = err1;
    }
    if (searched != &group && err <= 1e20) {
        Tab<Vector> here;
        here.Append(Vector(0, 0, 0));
        PreAlignTask refine(&group, here, R, group.startScale, flags, up);
        refine.Run(0, 1, 0);
        Transform R1;
        double x1 = 1, err1 = kNoFit;
        Vector off1;
        refine.Bestest(R1, x1, off1, err1);
        if (err1 <= 1e20) R = R1, x = x1, off = off1, err = err1;
    }
    if (err > 1e20) {
        CrankMessage("%s: *** Alignment failed, polarity hints probably conflict!", name);
        return 0;
    }
    Transform T;
    group.Assemble(x, R, off, T);
    const int r = group.MainApply(obj, x, T);
    prealign_fom = err;
    CrankMessage("%s: Pre-alignment error %lg (%.1lf msec)", name, err, clock.Read() * 1000.0);
    return r;
}
