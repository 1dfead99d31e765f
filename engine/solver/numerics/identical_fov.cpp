// The identical field-of-view constraint of a stereo lens pair: a soft pull
// of the two lenses' fields of view together, weighted by the left lens's
// identical-FOV weight.

#include <algorithm>
#include <cmath>

#include "engine/solver/driver/crank.h"
#include "engine/solver/driver/lens_trace.h"

namespace {

// Needs at least one valid frame; such a lens then counts on frames where it is not itself valid,
// as its value holds for the whole shot.
bool SingleValued(const LensTrace* L) { return !L->isZoom && L->anyLensValid > 0; }

// Both parts must be present; -1 tells the callers that the global scale is no variable of the
// solve.
int GlobalScaleColumn(const LensTrace* L) {
    return L->gsCol >= 0 && L->gdCol >= 0 ? L->gdCol + L->gsCol : -1;
}

bool ValidAt(const LensTrace* L, int j) {
    return j < static_cast<int>(L->lensValid.size()) && L->lensValid[j];
}

// The frames on which both lenses have a field of view: every valid frame of
// a lens that changes when the other is single-valued.
bool PairFrame(const LensTrace* r, const LensTrace* s, int j) {
    return (SingleValued(r) || ValidAt(r, j)) && (SingleValued(s) || ValidAt(s, j));
}

// Must agree with PairFrame, since the count spreads the weight over the frames that test accepts.
// Two single-valued lenses are handled by the callers before they get here.
int CountFrames(const LensTrace* r, const LensTrace* s) {
    const int n = std::min(r->nframe, s->nframe);
    int count = 0;
    for (int j = 0; j < n; j++) {
        if (SingleValued(r))
            count += ValidAt(s, j);
        else if (SingleValued(s))
            count += ValidAt(r, j);
        else
            count += ValidAt(r, j) && ValidAt(s, j);
    }
    return count;
}

double FovAt(const LensTrace* L, int j) { return L->gscl * L->sclrat[j]; }

bool LockWeighted(const LensTrace* L, int j) {
    return j < static_cast<int>(L->lensWeight.size()) && L->lensWeight[j] != 0;
}

}  // namespace

// Adds the normal-equation terms of the weighted residual, s's field of view minus r's, to
// matrices that already hold other terms. The derivative row is positive for r and negative for s,
// so a positive residual raises r and lowers s.
void Crank::InsertIdenticalFOV() {
    for (int n = 0; n < nlens; n++) {
        LensTrace* r = lens[n];
        if (r->stereoLens != 1 || !r->identiFOVActive || r->otherLens < 0 || r->otherLens >= nlens) continue;
        LensTrace* s = lens[r->otherLens];
        const double w = r->identiWeight;
        const int cr = GlobalScaleColumn(r), cs = GlobalScaleColumn(s);
        if (SingleValued(r) && SingleValued(s)) {
            if (cr < 0 || cs < 0) continue;
            const double w2 = w * w;
            reducedMatrix(cr, cr) += w2;
            reducedMatrix(cs, cs) += w2;
            reducedMatrix(cr, cs) -= w2;
            reducedMatrix(cs, cr) -= w2;
            // With w = 2, r at 1.0 and s at 1.5, w2 is 4 and e is 2: r's right side gains 2 and
            // s's loses 2. These terms fix the difference of the scales, not their common level.
            const double e = w2 * (s->gscl - r->gscl);
            reducedRhs.data[cr] += e;
            reducedRhs.data[cs] -= e;
            continue;
        }
        const int count = CountFrames(r, s);
        if (count == 0) continue;
        // Keeps the pair's total weight at w squared whatever the shot length: w = 2 over 4 frames
        // gives k = 1, and four squares of 1 sum to 4.
        const double k = w / std::sqrt(static_cast<double>(count));
        const int nf = std::min(r->nframe, s->nframe);
        for (int j = 0; j < nf; j++) {
            if (!PairFrame(r, s, j)) continue;
            // One variable per lens: its global scale, else its zoom column,
            // a frame column of the block that holds it.
            struct Var {
                double c = 0;
                int col = -1, blk = -1;
            };
            auto variable = [&](const LensTrace* L, int cg, double sign) {
                Var x;
                if (cg >= 0) {
                    x.col = cg;
                    // The field of view is gscl times sclrat, so its derivative by either factor
                    // is the other one.
                    x.c = sign * k * L->sclrat[j];
                } else if (L->isZoom && j < static_cast<int>(L->fovCol.size()) && L->fovCol[j] >= 0 &&
                           L->lensFrameBlk[j] >= 0) {
                    x.col = L->fovCol[j];
                    x.blk = L->lensFrameBlk[j];
                    x.c = sign * k * L->gscl;
                }
                // A lens with a lock weight here stays fixed: it loses its column but still enters
                // e, so the other lens alone is pulled towards it.
                if (LockWeighted(L, j)) x.c = 0;
                if (x.c == 0) x.col = -1;
                return x;
            };
            const Var u = variable(r, cr, 1.0), v = variable(s, cs, -1.0);
            const double e = k * (FovAt(s, j) - FovAt(r, j));
            for (const Var& x : {u, v}) {
                if (x.col < 0) continue;
                Matrix& N = x.blk >= 0 ? static_cast<Matrix&>(blockDiag[x.blk]) : reducedMatrix;
                Matrix& g = x.blk >= 0 ? static_cast<Matrix&>(blockRhs[x.blk]) : reducedRhs;
                N(x.col, x.col) += x.c * x.c;
                g.data[x.col] += x.c * e;
            }
            if (u.col < 0 || v.col < 0) continue;
            const double uv = u.c * v.c;
            // Uses u's block for both columns, so the two lenses' zoom values at a frame must
            // share one block.
            if (u.blk >= 0 && v.blk >= 0) {
                blockDiag[u.blk](u.col, v.col) += uv;
                blockDiag[u.blk](v.col, u.col) += uv;
            } else if (u.blk < 0 && v.blk < 0) {
                reducedMatrix(u.col, v.col) += uv;
                reducedMatrix(v.col, u.col) += uv;
            } else {
                // A frame value against a global one is stored once, in the block's coupling,
                // whose columns count from colL.
                const Var& z = u.blk >= 0 ? u : v;
                const Var& G = u.blk >= 0 ? v : u;
                blockLCoupling[z.blk](z.col, G.col - colL) += uv;
            }
        }
    }
}

// Adds to the caller's sums without clearing them, using the same per-frame weight as
// InsertIdenticalFOV.
void Crank::IdenticalFOVError(double* sumSq, double* sumW) {
    double sq = 0, w2 = 0;
    for (int n = 0; n < nlens; n++) {
        const LensTrace* r = lens[n];
        if (r->stereoLens != 1 || !r->identiFOVActive || r->otherLens < 0 || r->otherLens >= nlens) continue;
        const LensTrace* s = lens[r->otherLens];
        const double w = r->identiWeight;
        if (SingleValued(r) && SingleValued(s)) {
            w2 += w * w;
            const double e = w * (s->gscl - r->gscl);
            sq += e * e;
            continue;
        }
        const int count = CountFrames(r, s);
        if (count == 0) continue;
        const double k = w / std::sqrt(static_cast<double>(count));
        const int nf = std::min(r->nframe, s->nframe);
        for (int j = 0; j < nf; j++) {
            if (!PairFrame(r, s, j)) continue;
            w2 += k * k;
            const double e = k * (FovAt(s, j) - FovAt(r, j));
            sq += e * e;
        }
    }
    *sumSq += sq;
    *sumW += w2;
}
