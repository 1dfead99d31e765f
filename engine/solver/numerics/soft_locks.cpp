// Soft locks and distance terms: extra weighted residuals that keep a path
// near the user's values without forcing it there. In equations mode they go
// into the bundle's normal equations after the observations; in sums mode
// they add their share to the solve's error.

#include <cmath>

#include "engine/solver/driver/crank.h"
#include "engine/solver/driver/lens_trace.h"
#include "engine/solver/driver/obj_trace.h"

namespace {

// Adds the term (h, l) at variable k of a frame block (blk >= 0) or of the
// reduced system (blk -1): a diagonal element and its right-hand side in
// equations mode, the two totals in sums mode.
struct Terms {
    Crank* c;
    bool sums;
    double sq = 0, w = 0;
    void Add(int blk, int k, double h, double l) {
        if (sums) {
            w += h;
            sq += h * l * l;
            return;
        }
        Matrix& N = blk >= 0 ? static_cast<Matrix&>(c->blockDiag[blk]) : c->reducedMatrix;
        Matrix& b = blk >= 0 ? static_cast<Matrix&>(c->blockRhs[blk]) : c->reducedRhs;
        N(k, k) += h;
        b.data[k] += h * l;
    }
};

// A hard distance lock is held as a soft one this many times stronger than
// a lock of weight 1, with the exact slope of the distance, so that each
// step lands on it; its misses count towards the error but its weight does
// not, or the weight would dilute the trackers' error it is reported with.
constexpr double kHardDistanceWeight = 1e3;

bool Held(const ObjTrace* o, int f) { return !o->holdCol.empty() && o->holdCol[f] >= 0; }

// The hold record whose position a held frame shares.
const HoldTrace* HoldOf(const ObjTrace* o, int f) {
    if (o->holdIdx.empty()) return nullptr;
    int i = o->holdIdx[f];
    return i >= 0 && i < static_cast<int>(o->hold.size()) ? o->hold[i] : nullptr;
}

}  // namespace

void Crank::ApplySoftLocks(double* sumSq, double* sumW) {
    Terms t{this, sumW != nullptr};
    if (enable_constraints) {
        for (int k = 0; k < nobject; k++) {
            ObjTrace* o = object[k];
            if (!o || !o->active || o->pathIsLocked.empty()) continue;
            const double s = 1.0 / o->wld_scale;
            const double m = o->weightMultiplier;
            for (int f = 0; f < o->nframe; f++) {
                if (!o->camValid[f]) continue;
                int e = o->pathIsLocked[f] & ~o->pathZap[f];
                if (o->pathLock.empty()) e &= ~7;
                if (o->rotateLock.empty()) e &= ~56;
                if (!e) continue;
                const int blk = o->frameBlk.empty() ? -1 : o->frameBlk[f];
                if (!t.sums && blk < 0) continue;
                if (e & 7) {
                    const bool held = Held(o, f);
                    const HoldTrace* h = held ? HoldOf(o, f) : nullptr;
                    const Matrix& cur = h ? h->pos : o->Pc[f];
                    for (int a = 0; a < 3; a++) {
                        if (!(e & (1 << a))) continue;
                        const double w = m * o->lockWeight[a][f];
                        const double l = (o->pathLock[f].data[a] - cur.data[a]) * s;
                        if (held)
                            t.Add(-1, o->holdCol[f] + a, w * w, l);
                        else
                            t.Add(blk, o->frameCol[f] + 3 + a, w * w, l);
                    }
                }
                for (int a = 0; a < 3; a++) {
                    if (!(e & (8 << a))) continue;
                    const double w = m * o->lockWeight[3 + a][f];
                    const double l = o->rotateLock[f].data[a] - o->Rca[f].data[a];
                    t.Add(blk, o->frameCol[f] + a, w * w, l);
                }
            }
        }
    }
    for (int n = 0; n < nlens; n++) {
        LensTrace* L = lens[n];
        if (!L->lensActive || !L->isZoom || L->lensLock.empty()) continue;
        for (int f = 0; f < L->nframe; f++) {
            if (!L->lensValid[f] || L->lensLock[f] == 0 || L->lensWeight[f] == 0) continue;
            const int blk = L->lensFrameBlk[f];
            if (!t.sums && (blk < 0 || L->fovCol[f] < 0)) continue;
            const double w = L->lensWeight[f] * L->weightMultiplier;
            const double l = L->lensLock[f] / L->gscl - L->sclrat[f];
            t.Add(blk, L->fovCol[f], w * w, l);
        }
    }
    if (t.sums) {
        if (sumSq) *sumSq += t.sq;
        *sumW += t.w;
    }
}

void Crank::ApplyObjectDistanceConstraints(double* sumSq, double* sumW) {
    if (!enable_constraints) return;
    const bool sums = sumW != nullptr;
    double sq = 0, wsum = 0;
    for (int k = 0; k < nobject; k++) {
        ObjTrace* o = object[k];
        if (!o || !o->active || o->tripod || o->distanceLocksAside || o->valueDistance.empty() ||
            o->weightDistance.empty())
            continue;
        const ObjTrace* cam = o->lens ? o->lens->camera : nullptr;
        const double s = 1.0 / o->wld_scale;
        for (int f = 0; f < o->nframe; f++) {
            if (!o->camValid[f] || o->frameBlk.empty() || o->frameBlk[f] < 0) continue;
            // A moving object posed in the world has no size and origin
            // chosen for its hard distance: pulled hard from where its start
            // left them, the object broke apart.
            const bool hard = o->is_object != 2 && !o->hardDistance.empty() && o->hardDistance[f];
            const double w = o->weightMultiplier * (hard ? kHardDistanceWeight : o->weightDistance[f]);
            if (w == 0) continue;
            // A held frame's position is its hold's, in the hold's columns.
            const bool held = Held(o, f);
            const HoldTrace* h = held ? HoldOf(o, f) : nullptr;
            Vector v = V3(h ? h->pos : o->Pc[f]);
            if (o->is_object == 2 && cam) v -= V3(cam->Pc[f]);
            const double T = s * o->valueDistance[f];
            Vector u = v * s;
            double e = (T - Length(u)) * 0.5;
            if (hard) {
                const double D = Length(u);
                if (!(D > 0)) continue;
                e = T - D;
                u = u * (1.0 / D);
                if (sums) {
                    sq += w * w * e * e;
                    continue;
                }
            }
            if (sums) {
                wsum += w * w;
                sq += w * w * e * e;
                continue;
            }
            const double g[3] = {w * u.x, w * u.y, w * u.z};
            Matrix& N = held ? static_cast<Matrix&>(reducedMatrix) : blockDiag[o->frameBlk[f]];
            Matrix& b = held ? reducedRhs : blockRhs[o->frameBlk[f]];
            const int c = held ? o->holdCol[f] : o->frameCol[f] + 3;
            for (int i = 0; i < 3; i++) {
                for (int j = 0; j < 3; j++) N(c + i, c + j) += g[i] * g[j];
                b.data[c + i] += g[i] * w * e;
            }
        }
    }
    if (sums) {
        if (sumSq) *sumSq += sq;
        *sumW += wsum;
    }
}

void Crank::FixZeroVars() {
    for (int k = 0; k < nobject; k++) {
        ObjTrace* o = object[k];
        if (!o || o->frameBlk.empty()) continue;
        for (int f = 0; f < o->nframe; f++) {
            if (!o->camValid[f] || o->frameBlk[f] < 0) continue;
            Matrix& D = blockDiag[o->frameBlk[f]];
            const int c = o->frameCol[f];
            if (enable_constraints && !o->pathIsLocked.empty()) {
                const int z = o->pathZap[f];
                if (!o->pathLock.empty() && !Held(o, f) && !o->tripod)
                    for (int a = 0; a < 3; a++)
                        if (z & (1 << a)) D(c + 3 + a, c + 3 + a) += 1;
                if (!o->rotateLock.empty())
                    for (int a = 0; a < 3; a++)
                        if (z & (8 << a)) D(c + a, c + a) += 1;
            }
            if (o->RollHeld(f)) D(c + 2, c + 2) += 1;
        }
    }
    for (int n = 0; n < nlens; n++) {
        LensTrace* L = lens[n];
        if (!L->isZoom || L->lensLock.empty()) continue;
        for (int f = 0; f < L->nframe; f++) {
            if (!L->lensValid[f] || L->lensLock[f] == 0 || L->lensWeight[f] != 0) continue;
            const int blk = L->lensFrameBlk[f];
            if (blk < 0 || L->fovCol[f] < 0) continue;
            blockDiag[blk](L->fovCol[f], L->fovCol[f]) += 1;
        }
    }
}
