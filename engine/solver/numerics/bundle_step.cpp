// One damped Gauss-Newton step of the bundle adjustment: fill the normal
// equations, eliminate the frame blocks, solve the reduced system (damped
// Cholesky, or the slower singular-value solve when that is not crisp),
// back-substitute, check and apply the increment.

#include <cmath>

#include "engine/platform/parallel_server.h"
#include "engine/solver/driver/crank.h"
#include "engine/solver/driver/lens_trace.h"
#include "engine/solver/driver/obj_trace.h"
#include "engine/solver/numerics/cholesky.h"
#include "engine/solver/numerics/strident.h"

namespace {

// The text goes in as an argument of a fixed format, so a percent sign inside it is not read as a
// conversion.
void Message(Crank& c, const char* text) {
    c.CrankMessage("%s", text);
    c.CrankMessage("%s", "");
}

// Stops at the first NaN or infinity, clears finite and returns 0. It does not set finite to true,
// so the caller must. The explicit test matters because std::max(big, NaN) keeps big and would
// hide the NaN. An empty matrix gives 0.
double LargestFinite(const Matrix& m, bool& finite) {
    double big = 0;
    for (int64_t i = 0; i < m.count; i++) {
        const double v = m.data[i];
        if (!std::isfinite(v)) {
            finite = false;
            return 0;
        }
        big = std::max(big, std::fabs(v));
    }
    return big;
}

// Row-major 3x3 product c = a b; c[1], for one, is a[0] b[1] + a[1] b[4] + a[2] b[7]. c is written
// while a and b are still being read, so it must not overlap either of them.
void Mul3(const double* a, const double* b, double* c) {
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            c[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
}

}  // namespace

// The lens partials are built ahead of the accumulation and dropped straight after it, before the
// constraint, lock and stereo terms go in.
void Crank::FillNormalEquations(int threads) {
    for (int n = 0; n < nlens; n++)
        if (lens[n]->lensActive && !lens[n]->isVR) lens[n]->MakePartiaLens();
    if (threads == 0)
        AccumPartials();
    else
        ParallelPartials();
    for (int n = 0; n < nlens; n++) lens[n]->DropPartiaLens();
    InsertConstraints(-1, nullptr, nullptr);
    ApplySoftLocks(nullptr, nullptr);
    ApplyObjectDistanceConstraints(nullptr, nullptr);
    InsertStereo();
}

// Returns 0 when a frame block could not be decomposed, which BundleStep hands to its trouble
// handler. reduce_block has a say only when there are pool threads.
int Crank::ReduceNormalEquations(int threads) {
    if (threads == 0) return SerialStepCore();
    return reduce_block != 0 ? BundleReduce() : ParallelStepCore();
}

// Returns 0 when the increment was applied, 1 when the step ended with its reason in stepEnd, and
// -1 to stop with stepEnd still kStepNone. Convergence is the one case that returns 1 with the
// increment applied. stepScale is the caller's scale, lowered to 0.9 here after an oversized
// update.
int Crank::BundleStep(double& stepScale) {
    const int T = PoolThreads();
    const bool tiles = !tileState.empty() && choNBlk > 0;
    // The factorisations poll the engine's flag as the atomic it is.
    const std::atomic<int>* poll = cancel;
    // Set once diagAdder is at least 1e-9 and the step still fails or comes out too large; it
    // outlives the passes of the loop below.
    int E = 0;
    double M = 0;
    stepEnd = kStepNone;
    TimingStart();

    // What to do when the reduced system cannot be factored crisply: switch
    // to the safer solve (returns 2), stop (-1) or skip the step (1).
    // blocksBroken: a frame block could not be decomposed; no solve of the
    // reduced system can make up for that.
    auto trouble = [&](bool blocksBroken) -> int {
        if (timer.Read() < 10.0 || troubleMode == 2) {
            // Nothing in this step clears the latch, so later passes and steps go straight to the
            // safer solve.
            latch_SVD = 1;
            Message(*this, "\rWarning: not a crisp solution, using safer algorithm");
            if (!blocksBroken) return 2;
            Message(*this, "\r*** Solution has deteriorated, impossible to continue");
            Message(*this, "Check for moving trackers, choose better Begin/End frames");
            Message(*this, "or set up a direction hint, on the Solve panel");
            if (cancel) cancel->store(1);
            stepEnd = kStepGaveUp;
            return 1;
        }
        if (troubleMode == 1) {
            Message(*this,
                    "\rWarning: not a crisp solution, advancing to next step and hoping for the best.");
            stepEnd = kStepAdvanceAndHope;
            return 1;
        }
        Message(*this, "\rNot a crisp solution, stopping the solve for examination and repair.");
        return -1;
    };

    // A pass rebuilds the whole system, because the tile factorisation overwrites reducedMatrix
    // and the damping changes its diagonal. Starting from diagAdder = 0 with tiles, a first
    // failure sets 1e-9, a second sets E, and the third pass calls trouble without trying to
    // factor.
    for (;;) {
        ZeroBundle();
        // FastChoPar takes a nonzero entry as an occupied tile and writes its fill-in into this
        // map, so the marks of an earlier pass must not carry over.
        if (tiles) std::fill(tileState.begin(), tileState.end(), 128);
        TimingCheckpoint("ZerBun");

        FillNormalEquations(T);
        TimingCheckpoint("Partls");

        const int reduced = ReduceNormalEquations(T);
        TimingCheckpoint("Reduce");

        bool safer = latch_SVD != 0;
        if (!reduced) {
            // A frame block that cannot be decomposed fails like the Cholesky.
            const int r = trouble(true);
            if (r != 2) return r;
            safer = true;
        } else if (!safer) {
            bool plain = !tiles;
            if (E && tiles) {
                const int r = trouble(false);
                if (r != 2) return r;
                safer = true;
            } else if (plain) {
                if (diagAdder != 0)
                    for (int i = 0; i < tBcol; i++) reducedMatrix(i, i) += diagAdder;
                // The pooled form of the solve even without a pool: the
                // step must not depend on the thread count.
                const int f =
                    BlockedCholAxb(reducedMatrix, reducedDelta, reducedRhs, &stepScratch, &cholCache, poll);
                // A cancelled solve returns the matrix size plus one, which would pass for a
                // failed factorisation, so the cancel is tested before f.
                if (PleaseCancel()) {
                    stepEnd = kStepCancelled;
                    return 1;
                }
                if (f != 0) {
                    // BlockedCholAxb factors a copy and leaves reducedMatrix whole, so the safer
                    // solve can follow in the same pass without a refill.
                    const int r = trouble(false);
                    if (r != 2) return r;
                    safer = true;
                }
            } else {
                if (diagAdder != 0)
                    for (int i = 0; i < tBcol; i++) reducedMatrix(i, i) += diagAdder;
                const int f =
                    reducedMatrix.FastCholAxb(reducedDelta, reducedRhs, choNBlk, tileBounds.data(),
                                              tileState.data(), -1e-12, &stepScratch, &cholCache, poll);
                if (PleaseCancel()) {
                    stepEnd = kStepCancelled;
                    return 1;
                }
                // FastCholAxb returns -1 on success and otherwise the failing column, so 0 is a
                // failure, except for an empty system, where it means there was nothing to solve.
                if (f >= 0 && !(f == 0 && tBcol == 0)) {
                    TimingCheckpoint("ChoFAIL");
                    // Below 1e-9 the damping grows and the pass is repeated: 5e-10 becomes 5e-9
                    // with E still 0. From 1e-9 up it is not raised again, and E sends the next
                    // pass to trouble.
                    if (diagAdder == 0) {
                        diagAdder = 1e-9;
                        E = 0;
                    } else if (diagAdder >= 1e-9) {
                        E = 1;
                    } else {
                        diagAdder *= 10;
                        E = 0;
                    }
                    continue;
                }
            }
        }
        if (safer) {
            // The limit is 2^31 elements: a square matrix of 46340 columns (2147395600 elements)
            // passes, one of 46341 does not.
            if (reducedMatrix.count > 2147483648LL) {
                Message(*this,
                        "\r*** Marginal solution requires an algorithm that can't handle this problem size");
                if (cancel) cancel->store(1);
                stepEnd = kStepGaveUp;
                return 1;
            }
            Strident(reducedMatrix.data, tBcol, tBcol, reducedMatrix.cols).MirrorB2T();
            const int f = reducedMatrix.AxbFlip(reducedDelta, reducedRhs, -1e-12, &stepScratch, poll);
            if (PleaseCancel()) {
                stepEnd = kStepCancelled;
                return 1;
            }
            if (f < 0) {
                Message(*this, "\r*** Solution has deteriorated, impossible to continue");
                Message(*this, "Check for moving trackers, choose better Begin/End frames");
                Message(*this, "or set up a direction hint, on the Solve panel");
                if (cancel) cancel->store(1);
                stepEnd = kStepGaveUp;
                return 1;
            }
        }

        TimingCheckpoint("Choles");
        if (T > 0)
            ParBackSubst();
        else
            SerBackSubst();
        TimingCheckpoint("BakSub");

        bool finite = true;
        M = LargestFinite(reducedDelta, finite);
        if (!finite) {
            Message(*this, "\rInfinity/NaN encountered(Y), stopping");
            return -1;
        }
        // Reduced and frame-block increments share one maximum M, which decides the limit of 500,
        // the easing of the damping and the convergence test.
        for (int b = 0; b < nblk; b++) {
            const double m = LargestFinite(blockDelta[b], finite);
            if (!finite) {
                Message(*this, "\rInfinity/NaN encountered(X), stopping");
                return -1;
            }
            M = std::max(M, m);
        }
        // The increment is discarded and the system solved again with more damping. If E is
        // already set, more damping has been tried and the step stops instead.
        if (M > 500) {
            Message(*this, "\rLarge update encountered, mitigating (trackers should be far?)");
            if (E) return -1;
            if (diagAdder == 0)
                diagAdder = 1e-9;
            else if (diagAdder < 1e-9)
                diagAdder *= 10;
            else
                E = 1;
            stepScale = 0.9;
            continue;
        }
        break;
    }

    // Two good steps halve the damping: 1e-9, 7.07e-10, 5e-10. A step that was cut to 0.9 leaves
    // it as it is.
    if (diagAdder > 0 && stepScale >= 0.95 && M < 12) diagAdder *= 0.7071067811865476;
    // Scaling comes after M was measured, so the convergence test below judges the unscaled
    // increment.
    for (int64_t i = 0; i < reducedDelta.count; i++) reducedDelta.data[i] *= stepScale;
    for (int b = 0; b < nblk; b++)
        for (int64_t i = 0; i < blockDelta[b].count; i++) blockDelta[b].data[i] *= stepScale;
    // These calls bracket the update: the first runs on the values before the increment,
    // FollowStereoDistance on those after it.
    MarkStereoOffsets();
    ApplyBundleDelta();
    FollowStereoDistance();
    TimingCheckpoint("Update");
    TimingWrite();
    if (M < 1e-7) {
        stepEnd = kStepConverged;
        return 1;
    }
    return 0;
}

// Shared unknowns take their increments from reducedDelta, per-frame ones from the blockDelta of
// their frame block. A negative column or block means the value has no unknown in this solve and
// stays put.
void Crank::ApplyBundleDelta() {
    const double* d = reducedDelta.data;

    // Points.
    for (int k = 0; k < nobject; k++) {
        ObjTrace* o = object[k];
        if (!o || !o->active) continue;
        for (PtTrace* t : o->pt) {
            if (!t->valid || t->pCol < 0) continue;
            for (int i = 0; i < 3; i++) t->pos.data[i] += o->wld_scale * d[t->pCol + i];
        }
    }

    // Lens values.
    for (int n = 0; n < nlens; n++) {
        LensTrace* L = lens[n];
        if (!L->lensActive) continue;
        if (L->gdCol >= 0) {
            // Lens columns count from gdCol: with gdCol = 30 and quadCol = 2 the increment is
            // d[32].
            const double* g = d + L->gdCol;
            if (L->gsCol >= 0) L->gscl += g[L->gsCol];
            if (L->advLensType == 1) {
                SolverLensModel& m = L->model;
                if (L->quadCol >= 0) m.distort += g[L->quadCol];
                if (L->cubeCol >= 0) m.cubic += g[L->cubeCol];
                if (L->quartCol >= 0) m.quartic += g[L->quartCol];
                if (L->ctrCol >= 0) {
                    m.center.x += g[L->ctrCol];
                    m.center.y += g[L->ctrCol + 1];
                }
                if (L->eccCol >= 0) m.eccSq += g[L->eccCol];
                if (L->sqslpCol >= 0) m.squashSlope += g[L->sqslpCol];
                // The floor keeps the value positive: 0.5 with an increment of -0.6 becomes 0.001,
                // not -0.1.
                if (L->sqfovCol >= 0) m.squashFocal = std::max(0.001, m.squashFocal + g[L->sqfovCol]);
            } else {
                for (ParmTrace* p : L->params)
                    for (int k = 0; k < p->nkey; k++)
                        if (p->key[k].pgcol >= 0) p->OffsetKey(k, g[p->key[k].pgcol]);
            }
            for (ParmTrace* p : {L->anaDist, L->driver}) {
                if (!p) continue;
                for (int k = 0; k < p->nkey; k++)
                    if (p->key[k].pgcol >= 0) p->OffsetKey(k, g[p->key[k].pgcol]);
            }
            if (L->shutCol >= 0) L->rolling += g[L->shutCol];
        }

        // Per-frame lens values.
        for (int f = 0; f < L->nframe; f++) {
            if (L->isZoom && !L->fovCol.empty() && L->fovCol[f] >= 0 && L->lensFrameBlk[f] >= 0)
                L->sclrat[f] += blockDelta[L->lensFrameBlk[f]].data[L->fovCol[f]];
            if (!L->faCol.empty() && L->faCol[f] >= 0 && L->faBlk[f] >= 0) {
                const double* b = blockDelta[L->faBlk[f]].data + L->faCol[f];
                for (int l = 0; l < L->faNum; l++) {
                    // -1 and -2 select anaDist and driver, other values index params. A null trace
                    // is skipped, but its slot in b still counts, since l advances regardless.
                    const int which = L->faParams[l];
                    ParmTrace* p = which == -1 ? L->anaDist : which == -2 ? L->driver : L->params[which];
                    if (p) p->OffsetFrame(f, b[l]);
                }
            }
        }
    }

    // Hold regions.
    for (int k = 0; k < nobject; k++) {
        ObjTrace* o = object[k];
        if (!o || !o->active) continue;
        // Regions must move before the poses below, which copy h->pos into the frames held by a
        // region.
        for (HoldTrace* h : o->hold)
            if (h->active && h->hCol >= 0)
                for (int i = 0; i < 3; i++) h->pos.data[i] += o->wld_scale * d[h->hCol + i];
    }

    // Stereo values.
    for (int n = 0; n < nlens; n++) {
        LensTrace* L = lens[n];
        if (L->stereoLens != 1 || !L->anyStereoActive) continue;
        for (int ch = 0; ch < 6; ch++)
            if (L->chanCol[ch] >= 0) L->sterValue[ch] += d[L->chanCol[ch]] * (ch == 0 ? L->sterIODnorm : 1.0);
        for (StereoChanTrace* s : L->iodHold)
            if (s->count > 0 && s->col >= 0) s->value += d[s->col] * L->sterIODnorm;
        for (StereoChanTrace* s : L->vergHold)
            if (s->count > 0 && s->col >= 0) s->value += d[s->col];
    }

    // Poses.
    Matrix w(3, 1), dR(3, 3);
    for (int k = 0; k < nobject; k++) {
        ObjTrace* o = object[k];
        if (!o || !o->active) continue;
        for (int f = 0; f < o->nframe; f++) {
            const int B = o->frameBlk[f], off = o->frameCol[f];
            if (B < 0 || off < 0) continue;
            // Three rotation increments come first, then three for position.
            const double* bd = blockDelta[B].data + off;
            const bool nailFrame = f == o->hwire_frame;
            // On the hwire_frame, bit 2 of hwire_nail keeps the rotation and bit 4 the position; a
            // value of 6 keeps both.
            if (!(nailFrame && (o->hwire_nail & 2))) {
                // Where angles are stored they take the increment and the matrix is rebuilt from
                // them, so the two stay in step. Otherwise the increment becomes a rotation that
                // multiplies Rc from the left.
                if (!o->Rca.empty()) {
                    for (int i = 0; i < 3; i++) o->Rca[f].data[i] += bd[i];
                    RfromTPR(o->Rc[f], o->Rca[f], o->is_object);
                } else {
                    for (int i = 0; i < 3; i++) w.data[i] = bd[i];
                    dR.FromXYZ(w);
                    double r[9];
                    Mul3(dR.data, o->Rc[f].data, r);
                    for (int i = 0; i < 9; i++) o->Rc[f].data[i] = r[i];
                }
            }
            if (o->tripod || (nailFrame && (o->hwire_nail & 4))) continue;
            const int hc = o->holdCol.empty() ? -1 : o->holdCol[f];
            // A held frame has no position increment of its own: it takes the region's updated
            // position, and bd[3] onward is not read.
            if (hc >= 0) {
                for (HoldTrace* h : o->hold)
                    if (h->hCol == hc) {
                        o->Pc[f] = h->pos;
                        break;
                    }
            } else {
                for (int i = 0; i < 3; i++) o->Pc[f].data[i] += o->wld_scale * bd[3 + i];
            }
        }
    }
}
