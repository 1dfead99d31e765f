// Stereo terms of the bundle's normal equations: the channel and hold rows of
// stereo camera pairs, with the identical field-of-view rows and the pose
// agreement of moving-object pairs, and the matching error sums.
//
// Every row of a pair at a frame goes to the frame block of that frame, so a
// block's matrices are written by one task chunk only. The few global
// unknowns (Fixed channels, hold regions) that blocks share are summed per
// chunk and added in chunk order; the chunks depend on the block count
// alone, so the equations are the same on any thread count.

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/platform/parallel_server.h"
#include "engine/solver/driver/crank.h"
#include "engine/solver/driver/lens_trace.h"
#include "engine/solver/driver/obj_trace.h"
#include "engine/solver/numerics/stereo_geometry.h"

namespace {

// Changing this regroups the floating-point sums of the global unknowns, so results can differ in
// their last digits.
constexpr int kMaxStereoChunks = 64;

// A frame past the end of the list weighs 1, so an empty list means even weights.
double ChanWeight(const LensTrace* L, int ch, int i) {
    const std::vector<double>& w = L->chanWeight[ch];
    return i < static_cast<int>(w.size()) ? w[i] : 1.0;
}

// Channel ch owns bit ch of the frame's lock value; frames past the end of the list read as
// unlocked.
bool AxisBit(const LensTrace* L, int ch, int i) {
    return i < static_cast<int>(L->axisLock.size()) && (L->axisLock[i] & (1 << ch));
}

// The keyed target of channel ch on frame i (Known, or Varying with its lock
// bit); false when the channel has none there.
bool KeyedTarget(const LensTrace* L, int ch, int i, double& target) {
    const int mode = L->chanMode[ch];
    if (mode != 1 && !(mode == 3 && AxisBit(L, ch, i))) return false;
    if (i >= static_cast<int>(L->chanValue[ch].size())) return false;
    target = L->chanValue[ch][i];
    return true;
}

// The index list maps a frame to its hold region. A frame past its end, a negative index or one
// beyond the region list all mean that no hold applies.
const StereoChanTrace* HoldAt(const Tab<StereoChanTrace*>& list, const std::vector<int32_t>& of, int i) {
    if (i >= static_cast<int>(of.size()) || of[i] < 0 || of[i] >= list.Count()) return nullptr;
    return list[of[i]];
}

// Whether a distance row ties the pair on frame i.
bool DistanceTied(const LensTrace* L, int i) {
    double target;
    return L->chanMode[0] == 2 || KeyedTarget(L, 0, i, target) || HoldAt(L->iodHold, L->iodHoldOf, i);
}

// Whether the step moved the position of t on frame i freely.
bool PositionStepped(const Crank& c, const ObjTrace* t, int i) {
    if (t->tripod || t->frameBlk[i] < 0 || t->frameCol[i] < 0) return false;
    if (!t->holdCol.empty() && t->holdCol[i] >= 0) return false;
    if (i == t->hwire_frame && (t->hwire_nail & 4)) return false;
    const int zap = i < static_cast<int>(t->pathZap.size()) ? t->pathZap[i] : 0;
    // One locked axis is enough to rule the eye out: FollowStereoDistance shifts an eye along the
    // whole offset between the two, which would move the locked axis too.
    return !(c.enable_constraints && !t->pathLock.empty() && (zap & 7));
}

// The camera pair whose left eye is k, when it is adjusted as a pair.
ObjTrace* PairedEye(Crank& c, int k) {
    // MarkStereoOffsets and FollowStereoDistance both choose pairs through this test. They visit
    // the same pairs in the same order only if the flags read here do not change between the two
    // calls.
    ObjTrace* L = c.object[k];
    if (!L || L->is_object || L->stereo != 1 || !L->stereoActive || !L->active || L->tripod) return nullptr;
    if (L->otherEye < 0 || L->otherEye >= c.nobject) return nullptr;
    ObjTrace* P = c.object[L->otherEye];
    return P && P->active && !P->tripod ? P : nullptr;
}

// One chunk's share of the global diagonal and right-hand side, from colL.
struct GlobalSums {
    // A diagonal is enough because a row holds at most one global unknown, so products of two
    // different ones do not arise.
    std::vector<double> diag, rhs;
    int32_t n = 0;
};

}  // namespace

// The blocks of one chunk of frame blocks; chunk k sums its global terms
// into record k.
class StereoCnsTask : public ParallelTask {
public:
    StereoCnsTask(Crank* c, int perChunk, int chunks) : crank(c), per(perChunk), records(chunks) {}
    // The indexes handed out are chunks, not frame blocks. A chunk writes its global terms to its
    // own record, so no lock is needed for them.
    void Run(int first, int count, int) override {
        for (int k = first; k < first + count; k++) RunChunk(k);
    }
    void RunChunk(int k) {
        GlobalSums& g = records[k];
        const int nL = crank->tBcol - crank->colL;
        if (g.n == 0) {
            // At least one entry is kept even without global unknowns, since n = 0 marks a chunk
            // that has not run.
            g.n = std::max(1, nL);
            g.diag.assign(g.n, 0.0);
            g.rhs.assign(g.n, 0.0);
        }
        const int b0 = k * per, b1 = std::min(crank->nblk, b0 + per);
        for (int j = b0; j < b1; j++)
            for (const BlockMember& m : crank->blockMembers[j]) {
                if (m.obj < 0 || m.obj >= crank->nobject || !crank->object[m.obj]) continue;
                if (crank->object[m.obj]->is_object)
                    crank->InsertStereoObjConstraint(m.obj, m.frame);
                else
                    crank->InsertStereoConstraint(m.obj, m.frame, g.diag.data(), g.rhs.data());
            }
    }

    Crank* crank;
    int per;
    std::vector<GlobalSums> records;
};

void Crank::InsertStereo() {
    int pairs = 0;
    for (int k = 0; k < nobject; k++)
        if (object[k] && object[k]->stereo == 1) pairs++;
    if (!pairs) return;
    InsertIdenticalFOV();
    if (nblk <= 0) return;

    // Both divisions round up, so fewer chunks than the limit may be used: 150 blocks give chunks
    // = 64, per = 213 / 64 = 3 and used = 152 / 3 = 50.
    const int chunks = std::min(nblk, kMaxStereoChunks);
    const int per = (nblk + chunks - 1) / chunks;
    const int used = (nblk + per - 1) / per;
    StereoCnsTask task(this, per, used);
    ParallelServer* pool = task_server;
    if (PoolThreads() > 0 && pool && used > 1)
        pool->Run(&task, 0, used, 1);
    else
        for (int k = 0; k < used; k++) task.RunChunk(k);
    const int nL = tBcol - colL;
    for (const GlobalSums& g : task.records) {
        if (g.n == 0) continue;
        for (int c = 0; c < nL; c++) {
            reducedMatrix(colL + c, colL + c) += g.diag[c];
            reducedRhs.data[colL + c] += g.rhs[c];
        }
    }
}

// Adds the rows of one camera pair at one frame. The first test passes just the left eye, so a
// pair whose eyes are both block members is inserted once.
void Crank::InsertStereoConstraint(int obj, int i, double* diag, double* rhs) {
    ObjTrace* L = object[obj];
    if (L->stereo != 1 || !L->stereoActive || L->otherEye < 0 || L->otherEye >= nobject) return;
    ObjTrace* P = object[L->otherEye];
    if (!P || i >= L->nframe || i >= P->nframe || !L->camValid[i] || !P->camValid[i]) return;
    const LensTrace* lens = L->lens;
    const int d = lens->sterDominance;
    const bool leftDominates = d == 0 || d == 2;
    const ObjTrace* dom = leftDominates ? L : P;
    const ObjTrace* sec = leftDominates ? P : L;
    const int blk = L->frameBlk[i];
    // The rows multiply columns of one eye with columns of the other, and those products have a
    // place only when both eyes lie in the same block.
    if (blk < 0 || dom->frameBlk[i] != blk || sec->frameBlk[i] != blk) return;
    const int colD = dom->frameCol[i], colS = sec->frameCol[i];
    if (colD < 0 || colS < 0) return;
    const int tripod = L->tripod ? 1 : 0;

    double Jd[36], Js[36], a[6];
    L->GetStereoJacobians(P, i, Jd, Js, a);
    // Locked columns have to be cleared before the rows are formed, or a row would count on motion
    // that the locks forbid.
    ClearLockedColumns(dom, i, Jd, 6);
    ClearLockedColumns(sec, i, Js, 6);

    const double norm = lens->sterIODnorm;
    auto row = [&](int ch, double coef, int ucol, double resid, double w) {
        InsertStereoConstraint(blk, ch, Jd, colD, Js, colS, coef, ucol, resid, w, tripod, diag, rhs);
    };
    // A tripod pair starts at channel 3: the first three channels describe the offset between the
    // eyes, the last three their relative rotation.
    for (int ch = tripod ? 3 : 0; ch < 6; ch++) {
        double w = ChanWeight(lens, ch, i);
        // The distance unknown is kept in units of norm: weight w / norm times coefficient -norm
        // gives its column -w at any norm. With norm 2.5 and w = 1, a distance miss of 0.05 enters
        // as 0.02.
        if (ch == 0) w /= norm;
        double target;
        if (lens->chanMode[ch] == 2)
            row(ch, ch == 0 ? -norm : -1.0, lens->chanCol[ch], lens->sterValue[ch] - a[ch], w);
        else if (KeyedTarget(lens, ch, i, target))
            row(ch, 0, -1, target - a[ch], w);
    }
    // Hold rows are added on top of whatever the channel's own mode put in, and they tie the pair
    // to the region's unknown and current value.
    if (const StereoChanTrace* r = HoldAt(lens->iodHold, lens->iodHoldOf, i))
        row(0, -norm, r->col, r->value - a[0], ChanWeight(lens, 0, i) / norm);
    if (const StereoChanTrace* r = HoldAt(lens->vergHold, lens->vergHoldOf, i))
        row(3, -1.0, r->col, r->value - a[3], ChanWeight(lens, 3, i));
}

// Adds one weighted equation, f times the dominant step plus g times the secondary step plus a
// times the global unknown = r, to the normal equations. For f = 2 and r = 0.5 the diagonal gains
// 4 and the right-hand side gains 1.
void Crank::InsertStereoConstraint(int blk, int ch, const double* Jd, int colD, const double* Js, int colS,
                                   double coef, int ucol, double resid, double weight, int tripod,
                                   double* diag, double* rhs) {
    // Rotation columns come first in a camera's six, so a tripod pair simply uses the leading
    // three.
    const int n = tripod ? 3 : 6;
    double f[6], g[6];
    for (int k = 0; k < n; k++) {
        f[k] = weight * Jd[6 * ch + k];
        g[k] = weight * Js[6 * ch + k];
    }
    const double a = weight * coef, r = weight * resid;
    Matrix& D = blockDiag[blk];
    for (int p = 0; p < n; p++)
        for (int q = 0; q < n; q++) {
            D(colD + p, colD + q) += f[p] * f[q];
            D(colD + p, colS + q) += f[p] * g[q];
            D(colS + p, colD + q) += g[p] * f[q];
            D(colS + p, colS + q) += g[p] * g[q];
        }
    // A keyed target passes -1 and skips this part, leaving a row between the two cameras alone.
    // The square and right-hand side of a global unknown go to the chunk's sums, because chunks
    // running at the same time may share that unknown.
    if (ucol >= colL && ucol < tBcol) {
        Matrix& G = blockLCoupling[blk];
        const int u = ucol - colL;
        for (int p = 0; p < n; p++) {
            G(colD + p, u) += f[p] * a;
            G(colS + p, u) += g[p] * a;
        }
        diag[u] += a * a;
        rhs[u] += a * r;
    }
    double* b = blockRhs[blk].data;
    for (int p = 0; p < n; p++) {
        b[colD + p] += f[p] * r;
        b[colS + p] += g[p] * r;
    }
}

// Fills the six values and their derivatives by each camera: a row per channel, with columns 0-2
// for a small turn and 3-5 for position. An invalid camera leaves the outputs untouched, so the
// caller has to check camValid first.
void ObjTrace::GetStereoJacobians(const ObjTrace* other, int i, double* Jd, double* Js,
                                  double actual[6]) const {
    if (!camValid[i] || !other->camValid[i]) return;
    const int d = lens->sterDominance;
    const bool mine = d == 0 || d == 2;
    const ObjTrace* dom = mine ? this : other;
    const ObjTrace* sec = mine ? other : this;
    const double b = StereoMirror(d), c = StereoBisector(d);
    const double* Rd = dom->Rc[i].data;
    const double* Rs = sec->Rc[i].data;
    const double* Pd = dom->Pc[i].data;
    const double* Ps = sec->Pc[i].data;

    // Q is the transpose of the matrix r that Relative builds in stereo_geometry.cpp, so Q[2] here
    // is r[2][0] there. The formulas must stay in agreement, since ComputeStereoError takes its
    // values from that side.
    double Q[9], l[3];
    for (int j = 0; j < 3; j++)
        for (int k = 0; k < 3; k++)
            Q[3 * j + k] =
                Rd[3 * j] * Rs[3 * k] + Rd[3 * j + 1] * Rs[3 * k + 1] + Rd[3 * j + 2] * Rs[3 * k + 2];
    const double v[3] = {Ps[0] - Pd[0], Ps[1] - Pd[1], Ps[2] - Pd[2]};
    for (int j = 0; j < 3; j++) l[j] = Rd[3 * j] * v[0] + Rd[3 * j + 1] * v[1] + Rd[3 * j + 2] * v[2];
    const double D2 = l[0] * l[0] + l[1] * l[1] + l[2] * l[2], D = std::sqrt(D2);
    const double h2 = l[0] * l[0] + l[2] * l[2], h = std::sqrt(h2);
    const double g2 = Q[2] * Q[2] + Q[8] * Q[8], g = std::sqrt(g2);
    const double S = Q[2] * Q[2] + Q[5] * Q[5] + Q[8] * Q[8];

    actual[3] = -b * std::atan2(-Q[2], Q[8]);
    actual[4] = std::atan2(-Q[5], g);
    actual[5] = std::atan2(Q[3], Q[4]);
    actual[0] = D;
    actual[1] = std::atan2(-l[2], b * l[0]) - c * actual[3] / 2;
    actual[2] = std::atan2(l[1], h);

    // K: the six values by the relative rotation (columns 0-2: a small turn
    // rho with Q' = (I + [rho]x) Q) and by the offset l (columns 3-5). Each
    // angle is differentiated by every element of Q it depends on.
    double K[36] = {};
    // The guards leave derivatives at zero where they would divide by zero, as with both cameras
    // at one spot. For l = (3, 4, 0) the distance row is 0.6, 0.8, 0 and the elevation row is
    // -0.16, 0.12, 0.
    if (D > 0)
        for (int k = 0; k < 3; k++) K[3 + k] = l[k] / D;
    if (h2 > 0) {
        // Using h2 as the denominator relies on b being plus or minus one, so that b * b drops
        // out.
        K[6 + 3] = b * l[2] / h2;
        K[6 + 5] = -b * l[0] / h2;
    }
    if (D2 > 0 && h > 0) {
        K[12 + 3] = -l[0] * l[1] / (D2 * h);
        K[12 + 4] = h / D2;
        K[12 + 5] = -l[1] * l[2] / (D2 * h);
    }
    const double r2 = Q[3] * Q[3] + Q[4] * Q[4];
    for (int m = 0; m < 3; m++) {
        // dQ = [e_m]x Q, column by column: e_m x (column k of Q).
        double dQ[9];
        for (int k = 0; k < 3; k++) {
            const double q0 = Q[k], q1 = Q[3 + k], q2 = Q[6 + k];
            const double c0 = m == 0 ? 0 : (m == 1 ? q2 : -q1);
            const double c1 = m == 0 ? -q2 : (m == 1 ? 0 : q0);
            const double c2 = m == 0 ? q1 : (m == 1 ? -q0 : 0);
            dQ[k] = c0;
            dQ[3 + k] = c1;
            dQ[6 + k] = c2;
        }
        if (g2 > 0) K[18 + m] = b * (Q[8] * dQ[2] - Q[2] * dQ[8]) / g2;
        // S is 1 for an exact rotation; dividing by it keeps the derivative right when Q is
        // slightly off.
        if (S > 0 && g > 0) {
            const double dg = (Q[2] * dQ[2] + Q[8] * dQ[8]) / g;
            K[24 + m] = (-g * dQ[5] + Q[5] * dg) / S;
        }
        if (r2 > 0) K[30 + m] = (Q[4] * dQ[3] - Q[3] * dQ[4]) / r2;
    }
    // The direction subtracts c times half the vergence, so its row takes the same share of the
    // vergence row. This has to follow the loop above, which fills that row.
    for (int k = 0; k < 6; k++) K[6 + k] -= c / 2 * K[18 + k];

    // Skew(l) w = w x l: the offset's change under a small turn of the dominant.
    const double Sk[9] = {0, l[2], -l[1], -l[2], 0, l[0], l[1], -l[0], 0};
    // Chain rule from K to the cameras: a turn w of the secondary acts on Q as a turn of -Q w, and
    // a move of either camera reaches l through Rd. The two position parts have opposite signs, so
    // at equal scales moving both eyes together changes nothing.
    for (int r = 0; r < 6; r++) {
        const double* k = K + 6 * r;
        for (int col = 0; col < 3; col++) {
            double rotD = k[col], rotS = 0, posD = 0, posS = 0;
            for (int m = 0; m < 3; m++) {
                rotD += k[3 + m] * Sk[3 * m + col];
                rotS -= k[m] * Q[3 * m + col];
                posD -= k[3 + m] * Rd[3 * m + col];
                posS += k[3 + m] * Rd[3 * m + col];
            }
            Jd[6 * r + col] = rotD;
            Js[6 * r + col] = rotS;
            // The solver's position step is in units of each camera's wld_scale, so the derivative
            // is multiplied by it.
            Jd[6 * r + 3 + col] = posD * dom->wld_scale;
            Js[6 * r + 3 + col] = posS * sec->wld_scale;
        }
    }
}

// Bits 0-2 of zap lock position axes and bits 3-5 rotation axes, while J stores rotation first.
// With both lock lists present, constraints on and roll free, zap = 17 gives p = 1 and q = 2,
// which clears columns 3 and 1.
void Crank::ClearLockedColumns(const ObjTrace* t, int i, double* J, int rows) {
    const int zap = i < static_cast<int>(t->pathZap.size()) ? t->pathZap[i] : 0;
    int p = 0, q = 0;
    if (enable_constraints) {
        p = !t->pathLock.empty() ? zap & 7 : 0;
        q = !t->rotateLock.empty() ? (zap >> 3) & 7 : 0;
        // A held roll sets bit 2 of q whatever zap says; the other two rotation bits still come
        // from the lock list.
        if (t->RollHeld(i)) q = (!t->rotateLock.empty() ? (zap >> 3) & 3 : 0) | 4;
    } else if (t->RollHeld(i)) {
        q = 4;
    }
    if (!p && !q) return;
    for (int r = 0; r < rows; r++)
        for (int k = 0; k < 3; k++) {
            if (q & (1 << k)) J[6 * r + k] = 0;
            if (p & (1 << k)) J[6 * r + 3 + k] = 0;
        }
}

// Sums the misses of one pair over its frames. Modes, weights and holds are chosen as in
// InsertStereoConstraint; a change on one side alone would make the error disagree with the
// equations being solved.
void Crank::ComputeStereoError(int obj, double* sumSq, double* sumW) {
    ObjTrace* L = object[obj];
    if (L->stereo != 1 || !L->stereoActive || L->otherEye < 0 || L->otherEye >= nobject) return;
    ObjTrace* P = object[L->otherEye];
    if (!P) return;
    const LensTrace* lens = L->lens;
    const double norm = lens->sterIODnorm;
    const int n = std::min(L->nframe, P->nframe);
    double sq = 0, w2 = 0;
    auto add = [&](double actual, double target, double w) {
        // Squared weights are summed next to squared weighted misses, so their ratio is a mean
        // square: w = 2 with a miss of 0.03 adds 4 and 0.0036, and sqrt(0.0036 / 4) is 0.03 again.
        w2 += w * w;
        const double e = (actual - target) * w;
        sq += e * e;
    };
    for (int i = 0; i < n; i++) {
        if (!L->camValid[i] || !P->camValid[i]) continue;
        double a[6];
        L->GetStereoActuals(P, i, a);
        for (int ch = L->tripod ? 3 : 0; ch < 6; ch++) {
            double w = ChanWeight(lens, ch, i);
            if (ch == 0) w /= norm;
            double target;
            if (lens->chanMode[ch] == 2)
                add(a[ch], lens->sterValue[ch], w);
            else if (KeyedTarget(lens, ch, i, target))
                add(a[ch], target, w);
        }
        if (const StereoChanTrace* r = HoldAt(lens->iodHold, lens->iodHoldOf, i))
            add(a[0], r->value, ChanWeight(lens, 0, i) / norm);
        if (const StereoChanTrace* r = HoldAt(lens->vergHold, lens->vergHoldOf, i))
            add(a[3], r->value, ChanWeight(lens, 3, i));
    }
    *sumSq += sq;
    *sumW += w2;
}

void Crank::ComputeStereoError(double* sumSq, double* sumW) {
    IdenticalFOVError(sumSq, sumW);
    for (int k = 0; k < nobject; k++) {
        ObjTrace* o = object[k];
        if (!o || !o->active || o->stereo != 1 || !o->stereoActive) continue;
        if (o->is_object)
            ComputeStereoObjError(k, sumSq, sumW);
        else
            ComputeStereoError(k, sumSq, sumW);
    }
}

// Call before the step is applied: it records where the eyes of each pair stand, for
// FollowStereoDistance to compare with afterwards. A valid frame takes six numbers, the left
// position and then the right.
void Crank::MarkStereoOffsets() {
    stereoOffsets.clear();
    for (int k = 0; k < nobject; k++) {
        const ObjTrace* P = PairedEye(*this, k);
        if (!P) continue;
        const ObjTrace* L = object[k];
        const int n = std::min(L->nframe, P->nframe);
        for (int i = 0; i < n; i++) {
            if (!L->camValid[i] || !P->camValid[i]) continue;
            for (const ObjTrace* e : {L, P})
                for (int a = 0; a < 3; a++) stereoOffsets.push_back(e->Pc[i].data[a]);
        }
    }
}

// Call after the step. A linear step taken sideways lengthens the offset between the eyes; this
// brings the distance back to what the linear equations meant it to be.
void Crank::FollowStereoDistance() {
    size_t at = 0;
    for (int k = 0; k < nobject; k++) {
        ObjTrace* P = PairedEye(*this, k);
        if (!P) continue;
        ObjTrace* L = object[k];
        const LensTrace* lens = L->lens;
        const int n = std::min(L->nframe, P->nframe);
        for (int i = 0; i < n; i++) {
            if (!L->camValid[i] || !P->camValid[i]) continue;
            // Too few recorded numbers means the walk no longer matches the record, so the
            // remaining frames are left as they are.
            if (at + 6 > stereoOffsets.size()) return;
            const double* was[2] = {&stereoOffsets[at], &stereoOffsets[at + 3]};
            // The cursor moves on before the tests that skip a frame; otherwise later frames would
            // read another frame's positions.
            at += 6;
            if (!DistanceTied(lens, i)) continue;
            // The eyes share the correction by how far the step moved each:
            // the one its own trackers hold least walked round the sphere.
            double moved[2] = {0, 0}, l0[3], l1[3], d0 = 0, d1 = 0, along = 0;
            ObjTrace* eye[2] = {L, P};
            for (int e = 0; e < 2; e++) {
                if (!PositionStepped(*this, eye[e], i)) continue;
                for (int a = 0; a < 3; a++) {
                    const double m = eye[e]->Pc[i].data[a] - was[e][a];
                    moved[e] += m * m;
                }
            }
            if (!(moved[0] + moved[1] > 0)) continue;
            for (int a = 0; a < 3; a++) {
                l0[a] = was[1][a] - was[0][a];
                l1[a] = P->Pc[i].data[a] - L->Pc[i].data[a];
                d0 += l0[a] * l0[a];
                d1 += l1[a] * l1[a];
            }
            d0 = std::sqrt(d0);
            d1 = std::sqrt(d1);
            if (!(d0 > 0) || !(d1 > 0)) continue;
            for (int a = 0; a < 3; a++) along += l0[a] * (l1[a] - l0[a]);
            // The old distance plus the part of the change that lies along the old offset. From
            // (10, 0, 0) to (10, 1, 0) that part is 0, so the prediction is 10 although the new
            // length is about 10.05.
            const double predicted = d0 + along / d0;
            if (!(predicted > 0) || !std::isfinite(predicted)) continue;
            const double m0 = std::sqrt(moved[0]), m1 = std::sqrt(moved[1]);
            // If the left eye moved 1 and the right 3, share is 0.75 and the right eye takes three
            // quarters. The two shifts add up to l1 * grow, which makes the new distance equal to
            // predicted; an eye that was not stepped takes none.
            const double grow = (predicted - d1) / d1, share = m1 / (m0 + m1);
            for (int a = 0; a < 3; a++) {
                P->Pc[i].data[a] += l1[a] * grow * share;
                L->Pc[i].data[a] -= l1[a] * grow * (1 - share);
            }
        }
    }
}
