// The net RMS error of a solve: weighted image residuals of every tracker of
// every object in the bundle, the number the bundle driver judges steps by.
// Each tracker's RMS error and each object's error in hpix are stored too.

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/lens/partia_lens.h"
#include "engine/lens/solver_lens_engine.h"
#include "engine/platform/parallel_server.h"
#include "engine/solver/driver/crank.h"
#include "engine/solver/driver/lens_trace.h"
#include "engine/solver/driver/obj_trace.h"

namespace {

// Frames are cut into chunks of at least this many, and into no more than
// kMaxChunks chunks: the cut depends on the frame count alone, each chunk
// sums into its own slot and the slots are added in chunk order, so the
// totals are the same on any pool and on none.
constexpr int kFramesPerSlice = 16;
constexpr int kMaxChunks = 64;

// With 100 frames a chunk has 16, giving 7 chunks with 4 frames in the last; with 2000 frames a
// chunk has 32, giving 63 chunks.
int FramesPerChunk(int nframe) { return std::max(kFramesPerSlice, (nframe + kMaxChunks - 1) / kMaxChunks); }

class NetRMSTask : public ParallelTask {
public:
    NetRMSTask(Crank* c, ObjTrace* o, double e, double ia2) : crank(c), obj(o), e(e), invA2(ia2) {}
    // Items are chunks; chunk k sums into slot k.
    void Run(int start, int count, int) override {
        const int per = FramesPerChunk(obj->nframe);
        for (int k = start; k < start + count; k++) {
            const int f0 = k * per, n = std::min(per, obj->nframe - f0);
            if (obj->lens->isVR)
                crank->NetRMSVRCore(f0, n, k, obj, e);
            else
                crank->NetRMSCore(f0, n, k, obj, e, invA2);
        }
    }

private:
    Crank* crank;
    ObjTrace* obj;
    double e, invA2;
};

void Mul3(const double* a, const double* b, double* c) {
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            c[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
}

void MulV3(const double* a, const double* x, double* y) {
    for (int i = 0; i < 3; i++) y[i] = a[3 * i] * x[0] + a[3 * i + 1] * x[1] + a[3 * i + 2] * x[2];
}

}  // namespace

void Crank::NetRMSCore(int f0, int n, int worker, ObjTrace* o, double e, double invA2) {
    ErrAccum& acc = errAccum[worker];
    // The first use of a slot clears it, since ParNetRMS only resets the flag and the sums still
    // hold the previous object or call. Only the 2 * np entries in use are cleared.
    if (!acc.used) {
        acc.used = 1;
        std::fill(acc.sums.begin(), acc.sums.begin() + 2 * o->np, 0.0);
    }
    double* sums = acc.sums.data();
    LensTrace* L = o->lens;
    ObjTrace* cam = L->camera;
    const double a = L->aspect;
    const PartiaLens* pl = L->partiaLens;
    SolverLensEngine engine(a);
    bool loaded = false;
    // Output space that pl->Eval requires; nothing here reads it back.
    double dummy[2 * 64], d4[4], fv[2];
    Strident lensRow(dummy, 2, 64, 64);
    MStrident<2, 2> dmat(d4, 2);
    MStrident<2, 1> fovRow(fv, 1);

    for (int f = f0; f < f0 + n && f < o->nframe; f++) {
        if (!o->camValid[f]) continue;
        if (o->is_object == 2 && !cam) continue;
        // One load serves the whole chunk unless the distortion is animated, in which case each
        // evaluated frame needs its own model. With a partiaLens the engine is not used at all.
        if (!pl && (!loaded || L->hasAnimatedDistortion)) {
            L->GetAdvLensModel(f, engine.model);
            engine.MUpdated();
            loaded = true;
        }
        const double F = L->anaDist ? L->anaDist->Value(f) : 0.0;
        const double s = L->sclrat[f] * L->gscl;
        // Folding the image scales into the rows of M and b makes the later division by depth
        // yield scaled image coordinates. The -1 turns the view axis round, so a point at negative
        // z gets a positive depth.
        const double D[3] = {s, -s * a, -1};
        const double* R = o->Rc[f].data;
        const double* Q = o->Pc[f].data;
        double M[9], b[3] = {0, 0, 0};
        if (o->is_object == 2) {
            // For is_object 2 the point goes through the object's pose and then the camera's: Rcam
            // (R x + Q - Qcam), split into the matrix M and the offset b so that each tracker
            // costs one product.
            Mul3(cam->Rc[f].data, R, M);
            const double* Qc = cam->Pc[f].data;
            double dq[3] = {Q[0] - Qc[0], Q[1] - Qc[1], Q[2] - Qc[2]};
            MulV3(cam->Rc[f].data, dq, b);
        } else {
            for (int k = 0; k < 9; k++) M[k] = R[k];
            if (o->is_object == 1)
                for (int i = 0; i < 3; i++) b[i] = Q[i];
        }
        for (int i = 0; i < 3; i++) {
            for (int j = 0; j < 3; j++) M[3 * i + j] *= D[i];
            b[i] *= D[i];
        }

        for (int j = 0; j < o->np; j++) {
            const PtTrace* t = o->pt[j];
            if (!t->valid || f >= t->nframe) continue;
            const PtSample& obs = t->samples[f];
            const double w = obs.weight * e;
            if (w == 0) continue;
            const double* P = t->pos.data;
            const bool far = t->isFar != 0;
            double p[3];
            if (o->is_object == 0) {
                double d[3];
                // A far point is a direction, so the camera position is not subtracted.
                for (int i = 0; i < 3; i++) d[i] = far ? P[i] : P[i] - Q[i];
                MulV3(M, d, p);
            } else {
                MulV3(M, P, p);
                for (int i = 0; i < 3; i++) p[i] += b[i];
            }
            // The anaDist offset shifts the depth for the vertical coordinate only, and not for
            // far points, where a finite offset has no meaning.
            const PoinT undist(p[0] / p[2], p[1] / (p[2] + (far ? 0.0 : F)));
            PoinT out;
            if (pl)
                pl->Eval(f, undist, out, dmat, lensRow, fovRow, 1);
            else
                out = engine.LensApply(undist, s, nullptr);

            double X = obs.x, Y = obs.y;
            if (L->find_rolling) {
                const PtSample* sm = t->samples.data();
                const bool nOk = f + 1 < L->nframe && f + 1 < t->nframe && sm[f + 1].weight != 0;
                const bool pOk = f >= 1 && sm[f - 1].weight != 0;
                double dX = 0, dY = 0;
                // Motion is taken towards the previous frame for Y below 0 and towards the next
                // one otherwise, with the other neighbour as fallback. At most one flag is set;
                // with neither, dX and dY stay 0 and the observation is unchanged.
                const bool useP = Y < 0 ? pOk : (!nOk && pOk);
                const bool useN = Y < 0 ? (!pOk && nOk) : nOk;
                if (useN) {
                    dX = sm[f + 1].x - X;
                    dY = sm[f + 1].y - Y;
                } else if (useP) {
                    dX = X - sm[f - 1].x;
                    dY = Y - sm[f - 1].y;
                }
                const double Lr = 0.5 * L->rolling;
                // The shift depends on the corrected height itself, Y' = Y - Lr * dY * Y', which
                // solves to Y' = Y * k. With rolling 0.5, Y = 0.8 and dY = 0.1, Lr is 0.25, k is
                // about 0.976 and Y' about 0.780; X moves by dX * Lr * Y'.
                const double k = 1.0 / (1.0 + Lr * dY);
                const double Y0 = Y;
                X -= k * dX * Lr * Y0;
                Y -= k * dY * Lr * Y0;
            }
            const double rx = (X - out.x) * w, ry = (Y - out.y) * w;
            // Vertical coordinates carry the factor a from D, so invA2 brings their squares back
            // to horizontal units. The weight is squared in both sums, which makes E / W a
            // weighted mean square.
            sums[2 * j] += ry * ry * invA2 + rx * rx;
            sums[2 * j + 1] += w * w;
        }
    }
}

// The partiaLens objects are built before any chunk runs, because the chunks only read
// L->partiaLens, and are dropped after the last one has finished. VR lenses take another path and
// get none.
double Crank::NetRMS(int withConstraints) {
    for (int n = 0; n < nlens; n++)
        if (lens[n]->lensActive && !lens[n]->isVR) lens[n]->MakePartiaLens();
    const double r = PoolThreads() > 0 ? ParNetRMS(withConstraints) : SerNetRMS(withConstraints);
    for (int n = 0; n < nlens; n++) lens[n]->DropPartiaLens();
    return r;
}

namespace {

// Stores the per-tracker and per-object errors from the tracker sums and
// returns the object's (E, W). Only a weight sum of 0 gives an error of 0: a
// NaN weight leaves the error NaN, so that no limit passes it.
void StoreErrors(ObjTrace* o, const double* sums, double& E, double& W) {
    const bool vr = o->lens->isVR != 0;
    E = W = 0;
    for (int j = 0; j < o->np; j++) {
        PtTrace* t = o->pt[j];
        const double ej = sums[2 * j], wj = sums[2 * j + 1];
        t->ecnt = wj;
        // The factor e cancels in this ratio, so a tracker's own error does not depend on
        // partialMultiplier when that is nonzero.
        t->err = wj != 0 ? std::sqrt(ej / wj) * (vr ? 1.0 / M_PI : 1.0) : 0.0;
        E += ej;
        W += wj;
    }
    // In both cases this is half the image width times the RMS in the units of t->err. For a
    // non-VR lens, width 1920 and an RMS of 0.001 give 0.96.
    o->neterr = W != 0 ? o->lens->img_width * std::sqrt(E / W) * (vr ? 1.0 / (2 * M_PI) : 0.5) : 0.0;
}

}  // namespace

// Bit 0x100 asks for the same chunks on the calling thread; the low byte still carries the
// constraint choice.
double Crank::SerNetRMS(int withConstraints) { return ParNetRMS(withConstraints | 0x100); }

double Crank::ParNetRMS(int flags) {
    const bool withConstraints = (flags & 0xff) != 0;
    const bool serial = (flags & 0x100) != 0;
    const bool pooled = !serial && PoolThreads() > 0;
    double TE = 0, TW = 0;
    for (int k = 0; k < nobject; k++) {
        ObjTrace* o = object[k];
        if (!o || !o->active) continue;
        // The multiplier scales the weights, so it enters E and W squared: a value of 2 makes an
        // object count four times in the net figure.
        const double e = withConstraints ? o->partialMultiplier : 1.0;
        const double a = o->lens->aspect;
        const double invA2 = 1.0 / (a * a);
        const int chunks =
            o->nframe > 0 ? (o->nframe + FramesPerChunk(o->nframe) - 1) / FramesPerChunk(o->nframe) : 0;
        const int slots = std::max(1, chunks);
        // Growing has to happen before the task starts, since running chunks hold references into
        // errAccum.
        if (static_cast<int>(errAccum.size()) < slots) errAccum.resize(slots);
        for (int w = 0; w < slots; w++) {
            // At least a few cache lines each, so that slots never share one.
            std::vector<double>& sums = errAccum[w].sums;
            if (static_cast<int>(sums.size()) < 2 * o->np) {
                sums.reserve(std::max(2 * o->np, 32));
                sums.resize(2 * o->np);
            }
            errAccum[w].used = 0;
        }
        NetRMSTask task(this, o, e, invA2);
        if (pooled && chunks > 0)
            task_server->Run(&task, 0, chunks, 1);
        else if (chunks > 0)
            task.Run(0, chunks, 0);
        // Slot 0 takes the others in chunk order.
        double* total = errAccum[0].sums.data();
        // Without frames no chunk runs and slot 0 still holds old sums, so it is cleared here
        // before StoreErrors reads it.
        if (!errAccum[0].used) std::fill(total, total + 2 * o->np, 0.0);
        for (int w = 1; w < slots; w++) {
            if (!errAccum[w].used) continue;
            const double* s = errAccum[w].sums.data();
            for (int i = 0; i < 2 * o->np; i++) total[i] += s[i];
        }
        double E, W;
        StoreErrors(o, total, E, W);
        // The order matters: StoreErrors has already set the tracker and object errors from image
        // residuals alone, and the constraints then enter only the net totals.
        if (withConstraints) InsertConstraints(k, &E, &W);
        TE += E;
        TW += W;
    }
    if (withConstraints) {
        ApplySoftLocks(&TE, &TW);
        ApplyObjectDistanceConstraints(&TE, &TW);
        ComputeStereoError(&TE, &TW);
    }
    // A total weight of 0 or NaN fails the test and returns TE itself, so a NaN error reaches the
    // caller.
    return TW > 0 ? std::sqrt(TE / TW) : TE;
}
