#pragma once
// What every 360-degree routine of the solver shares: the viewing ray of an
// equirectangular sample, the tangent basis that splits an angular error into
// two residuals, and a tracker's position in the camera's frame.
//
// A sample (x, y) in [-1, 1]^2 is longitude (x + 1) pi - pi and latitude
// (y + 1) pi / 2 - pi / 2; the image centre looks along -z, +y is down.

#include <cmath>

#include "engine/solver/driver/lens_trace.h"
#include "engine/solver/driver/obj_trace.h"

namespace vr {

inline double Dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

inline void Cross3(const double* a, const double* b, double* c) {
    c[0] = a[1] * b[2] - a[2] * b[1];
    c[1] = a[2] * b[0] - a[0] * b[2];
    c[2] = a[0] * b[1] - a[1] * b[0];
}

// Scales v to length 1; a zero vector stays zero. Returns the old length.
inline double Unit3(double* v) {
    const double l = std::sqrt(Dot3(v, v));
    const double k = l != 0 ? 1 / l : 0;
    v[0] *= k, v[1] *= k, v[2] *= k;
    return l;
}

inline void SampleRay(double x, double y, double* m) {
    const double lon = (x + 1) * M_PI - M_PI, lat = (y + 1) * M_PI / 2 - M_PI / 2;
    m[0] = std::cos(lat) * std::sin(lon);
    m[1] = -std::sin(lat);
    m[2] = -std::cos(lon) * std::cos(lat);
}

inline void SampleRay(const PtSample& s, double* m) { SampleRay(s.x, s.y, m); }

// A sample's x is longitude over pi and wraps at +-1: a difference of x
// across the seam jumps by a multiple of 2, which is no motion. The
// difference taken back into (-1, 1].
inline double Unwrapped(double dx) { return dx - 2 * std::round(dx / 2); }

// A difference of longitude over pi as an angle across the sphere at the
// latitude of sample y: a track near a pole sweeps through longitude as it
// passes, which is no noise of it.
inline double AcrossSphere(double dx, double y) { return Unwrapped(dx) * std::cos(y * M_PI / 2); }

// e1, e2 across the unit direction d. axisX picks (1, 0, 0) instead of
// (0, 1, 0) near the poles of z, as the point estimate's lines do.
inline void TangentBasis(const double* d, double* e1, double* e2, bool axisX = false) {
    double a[3] = {0, 0, 1};
    if (std::fabs(d[2]) > 0.7) {
        a[0] = axisX ? 1 : 0;
        a[1] = axisX ? 0 : 1;
        a[2] = 0;
    }
    Cross3(d, a, e1);
    Unit3(e1);
    Cross3(d, e1, e2);
    Unit3(e2);
}

// y = A x and y = A' x for row-major 3 x 3.
inline void MulV(const double* A, const double* x, double* y) {
    for (int i = 0; i < 3; i++) y[i] = A[3 * i] * x[0] + A[3 * i + 1] * x[1] + A[3 * i + 2] * x[2];
}
inline void TMulV(const double* A, const double* x, double* y) {
    for (int i = 0; i < 3; i++) y[i] = A[i] * x[0] + A[3 + i] * x[1] + A[6 + i] * x[2];
}
// C = A B for row-major 3 x 3.
inline void Mul33(const double* A, const double* B, double* C) {
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            C[3 * i + j] = A[3 * i] * B[j] + A[3 * i + 1] * B[3 + j] + A[3 * i + 2] * B[6 + j];
}

// The tracker position P in the camera's frame on frame f (solving form):
// R (P - T) for a camera (R P for its far trackers unless nearOnly), R P + T
// for a moving object, RK (R P + T - TK) for one posed in the world. False
// when a world-posed object has no camera.
inline bool CameraPoint(const ObjTrace* o, int f, const double* P, bool far, double* p) {
    const double* R = o->Rc[f].data;
    const double* T = o->Pc[f].data;
    if (o->is_object == 0) {
        if (far) {
            MulV(R, P, p);
        } else {
            const double d[3] = {P[0] - T[0], P[1] - T[1], P[2] - T[2]};
            MulV(R, d, p);
        }
        return true;
    }
    double q[3];
    MulV(R, P, q);
    for (int i = 0; i < 3; i++) q[i] += T[i];
    if (o->is_object == 1) {
        for (int i = 0; i < 3; i++) p[i] = q[i];
        return true;
    }
    const ObjTrace* cam = o->lens ? o->lens->camera : nullptr;
    if (!cam) return false;
    const double* TK = cam->Pc[f].data;
    for (int i = 0; i < 3; i++) q[i] -= TK[i];
    MulV(cam->Rc[f].data, q, p);
    return true;
}

// g = d(e . p / |p|) / dp = (|p|^2 e - (e . p) p) / |p|^3; 0 for p = 0.
inline void DirectionRow(const double* p, const double* e, double* g) {
    const double pp = Dot3(p, p);
    if (pp == 0) {
        g[0] = g[1] = g[2] = 0;
        return;
    }
    const double l = std::sqrt(pp), ep = Dot3(e, p), k = 1 / (pp * l);
    for (int i = 0; i < 3; i++) g[i] = (pp * e[i] - ep * p[i]) * k;
}

}  // namespace vr
