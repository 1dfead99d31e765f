// Placing one tracker in 3-D from the solved frames of its object: reweighted
// linear triangulation for ordinary trackers, a mean viewing direction at the
// far distance for far ones.

#include "engine/solver/numerics/estim_pnt.h"

#include <algorithm>
#include <cmath>

#include "engine/solver/driver/crank.h"
#include "engine/solver/numerics/lens_refresh.h"

namespace {

// The frame's map from object (or world) space to camera space, Pc = M P + c,
// for the three kinds of trace.
void FrameMap(const ObjTrace* o, int i, Matrix& M, Matrix& c) {
    const Matrix& R = o->Rc[i];
    const Matrix& T = o->Pc[i];
    if (o->is_object == 0) {
        M = R;
        c.Mul(R, T);
        c.Neg(c);
    } else if (o->is_object == 2 && o->lens && o->lens->camera) {
        const ObjTrace* K = o->lens->camera;
        Matrix d(3, 1);
        M.Mul(K->Rc[i], R);
        d.Sub(T, K->Pc[i]);
        c.Mul(K->Rc[i], d);
    } else {
        M = R;
        c = T;
    }
}

}  // namespace

int Crank::EstimPnt(int obj, int tki, EstimPntCache*) {
    if (obj < 0 || obj >= nobject || !object[obj]) return 0;
    ObjTrace* o = object[obj];
    if (tki < 0 || tki >= o->pt.Count()) return 0;
    PtTrace* t = o->pt[tki];
    LensTrace* L = o->lens;
    if (t->disable) return 0;  // a runaway stays out until the bundle lets it back
    const int n = std::min<int>(o->nframe, static_cast<int>(t->samples.size()));
    auto usable = [&](int i) { return t->samples[i].weight != 0 && o->camValid[i]; };
    const int locks = t->consMask & 7;

    if (locks == 7) {
        t->pos = t->cons;
        t->valid = 1;
        t->sampleFrame = -1;
        for (int i = 0; i < n; i++)
            if (usable(i)) {
                t->sampleFrame = i;
                break;
            }
        return 1;
    }

    LensRefresh lr(L);
    const double a = L->aspect;

    if (t->isFar) {
        Matrix sum(3, 1), ray(3, 1), M(3, 3), c(3, 1);
        sum.Zero();
        int used = 0, first = -1;
        for (int i = 0; i < n; i++) {
            if (!usable(i)) continue;
            const double w = t->samples[i].weight;
            lr.At(i);
            const double f = lr.Focal(i);
            PoinT u = lr.eng.LensRemove(PoinT(t->samples[i].x, t->samples[i].y), f, nullptr);
            ray.data[0] = u.x / f;
            ray.data[1] = -u.y / (f * a);
            ray.data[2] = -1;
            ray.Norm();
            ray *= w;
            FrameMap(o, i, M, c);
            sum.TMulAcc(M, ray);
            if (first < 0) first = i;
            used++;
        }
        if (!used) return 0;
        for (int k = 0; k < 3; k++)
            if (locks & (1 << k)) sum.data[k] = t->cons.data[k];
        const double len = Length(sum);
        if (len != 0) sum *= o->wld_scale / len;
        t->pos = sum;
        t->valid = 1;
        t->sampleFrame = first;
        return 1;
    }

    const ParmTrace* ana = L->anaDist;
    Matrix N(3, 3), r(3, 1), P(3, 1), A(2, 3), b(2, 1), M(3, 3), c(3, 1);
    P.Zero();
    int negative = 0, used = 0, first = -1;
    double focalSum = 0, box[6] = {0, 0, 0, 0, 0, 0};
    for (int pass = 0; pass < 3; pass++) {
        N.Zero();
        r.Zero();
        negative = used = 0;
        first = -1;
        focalSum = 0;
        int rows = 0;
        for (int k = 0; k < 3; k++) box[k] = 1e300, box[3 + k] = -1e300;
        for (int i = 0; i < n; i++) {
            if (!usable(i)) continue;
            const double w = t->samples[i].weight;
            const double p = ana ? ana->Value(i) : 0;
            lr.At(i);
            used++;
            for (int k = 0; k < 3; k++) {
                box[k] = std::min(box[k], o->Pc[i].data[k]);
                box[3 + k] = std::max(box[3 + k], o->Pc[i].data[k]);
            }
            const double f = lr.Focal(i);
            focalSum += f;
            FrameMap(o, i, M, c);
            double wx = w * a, wy = w;
            if (pass > 0) {
                const double d =
                    -(M(2, 0) * P.data[0] + M(2, 1) * P.data[1] + M(2, 2) * P.data[2] + c.data[2]);
                if (d == 0) continue;
                if (d < 0) negative++;
                if (p != 0) {
                    if (d + p == 0) continue;
                    if (d + p < 0) negative++;
                    wx = (w / d) * a;
                    wy = w / (d + p);
                } else {
                    wx = (w / d) * a;
                    wy = w / d;
                }
            }
            PoinT u = lr.eng.LensRemove(PoinT(t->samples[i].x, t->samples[i].y), f, nullptr);
            // f Xc + x Zc = 0 and -f a Yc + y (Zc - p) = 0, with Pc = M P + c.
            for (int k = 0; k < 3; k++) {
                A(0, k) = wx * (f * M(0, k) + u.x * M(2, k));
                A(1, k) = wy * (-f * a * M(1, k) + u.y * M(2, k));
            }
            b.data[0] = -wx * (f * c.data[0] + u.x * c.data[2]);
            b.data[1] = -wy * (-f * a * c.data[1] + u.y * (c.data[2] - p));
            N.TMulAcc2Dot(A, A);
            r.TMulAcc2Dot(A, b);
            rows += 2;
            if (first < 0) first = i;
        }
        if (rows < 4) return 0;
        // A dropped value leaves the point free along its rays (nearly
        // parallel rays, as a point at infinity gives a travelling camera):
        // the least-squares answer is then the point nearest the origin,
        // which can lie beside the cameras and miss the tracker by thousands
        // of pixels.
        if (N.Axb(P, r, -1e-6, nullptr) != 0) return 0;
    }
    for (int k = 0; k < 3; k++)
        if (locks & (1 << k)) P.data[k] = t->cons.data[k];
    if (negative) return 0;

    const double e = std::max({box[3] - box[0], box[4] - box[1], box[5] - box[2]});
    if (e != 0 && used != 0) {
        const double fm = focalSum / used;
        const double h = std::atan(1 / fm);
        const double limit = L->img_width * e / (2 * h);
        double dist2 = 0;
        for (int k = 0; k < 3; k++) {
            const double d = P.data[k] - 0.5 * (box[k] + box[3 + k]);
            dist2 += d * d;
        }
        if (std::sqrt(dist2) > limit) return 0;
    }
    t->pos = P;
    t->valid = 1;
    t->sampleFrame = first;
    return 1;
}
