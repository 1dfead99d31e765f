// Errors of 360-degree objects, measured on the sphere: the component of a
// tracker's predicted direction across its measured ray (the sine of the
// angle between them), and the runaway check of such objects' trackers.

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "engine/solver/driver/crank.h"
#include "engine/solver/numerics/vr_rays.h"

namespace {

// Squared sine of the angle between p and the ray of sample s, or 1 when p
// lies 90 degrees or more off the ray; 0 for p = 0. The sine alone falls
// back to 0 behind the camera, and a point slid through the path onto the
// far side of its rays would fit them as well as one in front.
double AcrossSq(const double* p, const PtSample& s) {
    double m[3], e1[3], e2[3], q[3] = {p[0], p[1], p[2]};
    vr::SampleRay(s, m);
    vr::TangentBasis(m, e1, e2);
    vr::Unit3(q);
    if (vr::Dot3(q, m) <= 0 && vr::Dot3(q, q) != 0) return 1;
    const double a = vr::Dot3(q, e1), b = vr::Dot3(q, e2);
    return a * a + b * b;
}

}  // namespace

double Crank::RMSVRErr(int obj, int frame, int) {
    ObjTrace* o = object[obj];
    double S = 0, W = 0;
    for (PtTrace* t : o->pt) {
        if (!t->valid || frame >= static_cast<int>(t->samples.size())) continue;
        const PtSample& s = t->samples[frame];
        if (s.weight == 0) continue;
        double p[3];
        if (!vr::CameraPoint(o, frame, t->pos.data, o->is_object == 0 && t->isFar, p)) continue;
        const double w2 = static_cast<double>(s.weight) * s.weight;
        S += w2 * AcrossSq(p, s);
        W += w2;
    }
    return W > 0 ? std::sqrt(S / W) : 0;
}

void Crank::NetRMSVRCore(int f0, int n, int worker, ObjTrace* o, double factor) {
    ErrAccum& acc = errAccum[worker];
    if (!acc.used) {
        acc.used = 1;
        std::fill(acc.sums.begin(), acc.sums.begin() + 2 * o->np, 0.0);
    }
    double* sums = acc.sums.data();
    ObjTrace* cam = o->lens->camera;
    for (int f = f0; f < f0 + n && f < o->nframe; f++) {
        if (!o->camValid[f]) continue;
        if (o->is_object == 2 && !cam) continue;
        // The frame's map into the camera: p = M P + V (objects), M (P - V)
        // (a camera's near trackers) or M P (its far ones).
        double M[9], V[3];
        const double* R = o->Rc[f].data;
        const double* T = o->Pc[f].data;
        if (o->is_object == 2) {
            const double* RK = cam->Rc[f].data;
            const double* TK = cam->Pc[f].data;
            vr::Mul33(RK, R, M);
            const double d[3] = {T[0] - TK[0], T[1] - TK[1], T[2] - TK[2]};
            vr::MulV(RK, d, V);
        } else {
            for (int k = 0; k < 9; k++) M[k] = R[k];
            for (int i = 0; i < 3; i++) V[i] = T[i];
        }
        for (int j = 0; j < o->np; j++) {
            const PtTrace* t = o->pt[j];
            if (!t->valid || f >= static_cast<int>(t->samples.size())) continue;
            const PtSample& s = t->samples[f];
            const double w = s.weight * factor;
            if (w == 0) continue;
            const double* P = t->pos.data;
            double p[3];
            if (o->is_object != 0) {
                vr::MulV(M, P, p);
                for (int i = 0; i < 3; i++) p[i] += V[i];
            } else if (t->isFar) {
                vr::MulV(M, P, p);
            } else {
                const double d[3] = {P[0] - V[0], P[1] - V[1], P[2] - V[2]};
                vr::MulV(M, d, p);
            }
            sums[2 * j] += w * w * AcrossSq(p, s);
            sums[2 * j + 1] += w * w;
        }
    }
}

int Crank::VRCatchRunaways() {
    int count = 0;
    for (int k = 0; k < nobject; k++) {
        ObjTrace* o = object[k];
        if (!o || !o->lens->isVR || o->seed_mode == 7 || o->seed_mode == 9) continue;
        double lo[3] = {DBL_MAX, DBL_MAX, DBL_MAX}, hi[3] = {-DBL_MAX, -DBL_MAX, -DBL_MAX};
        for (int f = 0; f < o->nframe; f++)
            if (o->camValid[f])
                for (int i = 0; i < 3; i++) {
                    lo[i] = std::min(lo[i], o->Pc[f].data[i]);
                    hi[i] = std::max(hi[i], o->Pc[f].data[i]);
                }
        // A nodal camera's trackers are directions at any distance.
        const double size = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
        if (size == 0) continue;
        const double limit = 10 * o->wld_scale;
        const double centre[3] = {(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2};
        for (int j = 0; j < o->np; j++) {
            PtTrace* t = o->pt[j];
            if (!t->valid || t->isFar) continue;
            double* P = t->pos.data;
            // Behind the camera on its sample frame, or on any solved frame
            // that sees it: no adjustment brings such a point round, as the
            // slope of its error there leads away from its ray.
            const int s = t->sampleFrame;
            auto behind = [&](int f) {
                double p[3], m[3];
                if (!vr::CameraPoint(o, f, P, false, p)) return false;
                vr::SampleRay(t->samples[f], m);
                return vr::Dot3(p, m) <= 0;
            };
            const int ns = std::min(o->nframe, static_cast<int>(t->samples.size()));
            bool back = s >= 0 && s < ns && o->camValid[s] && behind(s);
            for (int f = 0; f < ns && !back; f++)
                back = o->camValid[f] && t->samples[f].weight != 0 && behind(f);
            if (back) {
                t->valid = 0;
                t->disable = 1;
                o->ModifyHardwired(j);
                count++;
                continue;
            }
            double d[3] = {P[0] - centre[0], P[1] - centre[1], P[2] - centre[2]};
            const double dist = std::sqrt(vr::Dot3(d, d));
            if (!(dist > limit) || (t->consMask & 7) || t->link || o->is_object != 0 || t->golden) continue;
            if (o->no_far_convert == 0) {
                vr::Unit3(d);
                for (int i = 0; i < 3; i++) P[i] = o->wld_scale * d[i];
                t->isFar = 1;
                for (PtSample& sm : t->samples) sm.weight *= 0.25f;
            } else if (o->no_far_convert == 2 || o->no_far_convert == 3) {
                t->valid = 0;
                t->disable = 1;
            } else {
                continue;
            }
            o->ModifyHardwired(j);
            count++;
        }
    }
    return count;
}
