/*
 * Converts between the four UV corners of a rectangle seen in perspective and its pose.
 * ZDeterminePose recovers the pose from the corners, and ZDecodePose goes back through the
 * transform that ZPoseToApex also uses. Checkup chains the two directions to test a corner set,
 * and ZCleanup3DPose calls it over ever finer grids to repair one corner.
 */
#include "engine/planar/zplanar_pose.h"

#include <cmath>

namespace {

double Det(const Vector& a, const Vector& b, const Vector& c) { return Dot(a, Cross(b, c)); }

// A zero determinant gives ratio 0 instead of infinity, so degenerate corners carry on to the
// later tests.
double Ratio(double n, double d) { return d == 0 ? 0 : n / d; }

bool Finite(double v) { return std::isfinite(v); }

}  // namespace

int ZDeterminePose(const PoinT* uv, double A, ZPlanarPose& pose) {
    Vector P[4];
    for (int i = 0; i < 4; i++) P[i] = Vector(uv[i].x, uv[i].y / A, 1.0);
    // A rectangle's corners satisfy X3 = X1 + X2 - X0. With X0 at depth 1, taking determinants
    // against two of the rays leaves k1 and k2, the depths of corners 1 and 2 relative to corner
    // 0.
    const double k1 = Ratio(Det(P[2], P[0], P[3]), Det(P[2], P[1], P[3]));
    const double k2 = Ratio(Det(P[1], P[0], P[3]), Det(P[1], P[2], P[3]));
    const Vector U = P[1] * k1 - P[0], V = P[2] * k2 - P[0];
    int result;
    double f;
    // U.z is k1 - 1, so it vanishes when the top edge keeps its depth. With either edge like that
    // the focal length cannot be measured, and 1 is used.
    if (std::fabs(U.z * V.z) < 1e-8) {
        result = -1;
        f = 1;
    } else {
        // The edges must be perpendicular once x and y are divided by f, so (U.x V.x + U.y V.y) /
        // f2 + U.z V.z = 0, solved here for f2.
        const double f2 = -(U.x * V.x + U.y * V.y) / (U.z * V.z);
        if (f2 < 0) {
            // The edges cannot be perpendicular: a flat estimate, reported as failure.
            ZPlanarPose flat;
            flat.px = (P[0].x + P[1].x + P[2].x + P[3].x) / 4;
            flat.py = (P[0].y + P[1].y + P[2].y + P[3].y) / 4;
            flat.pitch = flat.yaw = 0;
            const double xr = (P[1].x + P[3].x) / 2, yr = (P[1].y + P[3].y) / 2;
            // Roll is the direction from the centre to the middle of the right edge.
            flat.roll = std::atan2(yr - flat.py, xr - flat.px);
            auto len = [&](int a, int b) { return std::hypot(P[a].x - P[b].x, P[a].y - P[b].y); };
            flat.height = (len(0, 2) + len(1, 3)) / 2;
            flat.aspect = ((len(0, 1) + len(2, 3)) / 2) / flat.height;
            flat.rscale = 1;
            pose = flat;
            return 0;
        }
        f = std::sqrt(f2);
        result = 1;
    }
    const Vector Us(U.x / f, U.y / f, U.z), Vs(V.x / f, V.y / f, V.z);
    const double lu2 = Dot(Us, Us), lv2 = Dot(Vs, Vs);
    if (!(lu2 > 0) || !(lv2 > 0)) return 0;
    const double lu = std::sqrt(lu2), lv = std::sqrt(lv2);
    ZPlanarPose p;
    p.aspect = lu / lv;
    const Vector u = Us / lu, v = Vs / lv, w = Cross(u, v);
    Transform R(1.0);
    R.SetRow(0, u);
    R.SetRow(1, v);
    R.SetRow(2, w);
    Vector angles;
    R.ToXYZ(angles);
    p.pitch = angles.x;
    p.yaw = angles.y;
    p.roll = angles.z;
    // zc is the centre's depth relative to corner 0. Scaling by f / zc puts the centre at depth f,
    // which is 1 / rscale, so that px and py are its projection directly.
    const double zc = 1 + (U.z + V.z) / 2, s = f / zc;
    p.px = s * ((Us.x + Vs.x) / 2 + P[0].x / f);
    p.py = s * ((Us.y + Vs.y) / 2 + P[0].y / f);
    p.height = s * lv;
    p.rscale = 1 / f;
    pose = p;
    if (!Finite(p.pitch) || !Finite(p.yaw) || !Finite(p.roll) || !Finite(p.px) || !Finite(p.py) ||
        !Finite(p.aspect) || !Finite(p.rscale))
        return 0;
    return result;
}

void ZPoseToTransform(const ZPlanarPose& pose, Transform& T) {
    T.FromXYZ(Vector(pose.pitch, pose.yaw, pose.roll));
    T.SetOffset(Vector(pose.px, pose.py, 1 / pose.rscale));
}

void ZDecodePose(const ZPlanarPose& pose, double A, Vector* corners, PoinT* uv) {
    Transform T;
    ZPoseToTransform(pose, T);
    const double H = pose.height, W = pose.height * pose.aspect;
    const Vector local[4] = {Vector(-W / 2, -H / 2, 0), Vector(W / 2, -H / 2, 0), Vector(-W / 2, H / 2, 0),
                             Vector(W / 2, H / 2, 0)};
    for (int i = 0; i < 4; i++) {
        // Points are row vectors, so the rotation's rows are the rectangle's own axes.
        const Vector c = local[i] * T;
        corners[i] = Vector(c.x, A * c.y, pose.rscale * c.z);
        if (uv) {
            const Vector& v = corners[i];
            uv[i] = v.z > 0 ? PoinT(v.x / v.z, v.y / v.z) : PoinT(v.x, v.y);
        }
    }
}

PoinT ZPoseCenter(const ZPlanarPose& pose, double A) { return PoinT(pose.px, A * pose.py); }

PoinT ZPoseToApex(const ZPlanarPose& pose, double A, PoinT* centre) {
    Transform T;
    ZPoseToTransform(pose, T);
    // height sqrt(aspect) equals sqrt(height width): height 2 and aspect 4 give width 8, a root of
    // 4 and c = 1.4.
    const double c = 0.35 * pose.height * std::sqrt(pose.aspect);
    const Vector t = T.Offset(), r2 = T.Row(2);
    const double z = (t.z - c * r2.z) * pose.rscale;
    if (centre) *centre = PoinT(t.x / (pose.rscale * t.z), A * t.y / (pose.rscale * t.z));
    return PoinT((t.x - c * r2.x) / z, A * (t.y - c * r2.y) / z);
}

int Checkup(int k, const PoinT& shift, const PoinT* corners, double A) {
    PoinT c[4] = {corners[0], corners[1], corners[2], corners[3]};
    c[k] += shift;
    ZPlanarPose pose;
    // A result of -1, no measurable perspective, passes as a valid pose; only 0 is refused.
    if (!ZDeterminePose(c, A, pose)) return 0;
    Vector v[4];
    ZDecodePose(pose, A, v);
    for (const Vector& x : v)
        if (!(x.z > 0)) return 0;
    return 1;
}

int ZCleanup3DPose(PoinT* corners, int k, double A) {
    if (k < 0 || k > 3) return 0;
    if (Checkup(k, PoinT(0, 0), corners, A)) return 1;
    double best = 1e10, bx = 0, by = 0;
    int found = 0;
    for (double dy = -0.2; dy <= 0.2; dy += 0.002)
        for (double dx = -0.2; dx <= 0.2; dx += 0.002) {
            const double d2 = dx * dx + dy * dy;
            // The cheap distance tests come first so that Checkup runs only for a shift shorter
            // than the best so far. The 0.04 limit turns the square grid into a disc of radius
            // 0.2.
            if (d2 < 0.04 && d2 < best && Checkup(k, PoinT(dx, A * dy), corners, A)) {
                best = d2;
                bx = dx;
                by = dy;
                found = 1;
            }
        }
    if (!found) return 0;
    // Two finer grids, each centred on the best of the grid before.
    const double spans[2][3] = {{0.003, 0.0031, 0.0002}, {0.0003, 0.00031, 0.00002}};
    for (const auto& g : spans) {
        // The centre is copied because bx and by change while the grid is being walked.
        const double cx = bx, cy = by;
        for (double dy = cy - g[0]; dy <= cy + g[1]; dy += g[2])
            for (double dx = cx - g[0]; dx <= cx + g[1]; dx += g[2]) {
                // Distance is still measured from the original corner, not from this grid's
                // centre, so refinement can only shorten the total shift.
                const double d2 = dx * dx + dy * dy;
                if (d2 < best && Checkup(k, PoinT(dx, A * dy), corners, A)) {
                    best = d2;
                    bx = dx;
                    by = dy;
                }
            }
    }
    corners[k] += PoinT(bx, A * by);
    return 1;
}

void ZShowPose(FILE* f, const char* label, const ZPlanarPose& p, double A) {
    if (!f) return;
    PoinT c = ZPoseCenter(p, A);
    const double deg = 57.29577951308232;
    std::fprintf(
        f, "%s: pxy %lg,%lg (UV %lg,%lg) PYRd %.1lf,%.1lf,%.1lf HW %lg,%lg (1:%lg) rscale %lg (1/%lg)\n",
        label ? label : "", p.px, p.py, c.x, c.y, p.pitch * deg, p.yaw * deg, p.roll * deg, p.height,
        p.height * p.aspect, p.aspect, p.rscale, 1 / p.rscale);
}
