/*
 * Fits poses to four corners under wanted values of field of view and aspect. In each class Driver
 * seeds the parameters from a pose or a zero shift and runs Optimize several times while targets
 * or weights move, and ComputeErrors turns the parameters into residuals through the pose
 * functions. One fit adjusts all corners, one moves a single corner, and one fits the whole pose
 * with an optional apex. The wrappers make a new object per call, so no held fields or weights
 * carry over.
 */
#include "engine/planar/zpose_fits.h"

#include <cmath>

namespace {

constexpr double kRollBound = 4.71238898038469;  // 3 pi / 2

// Aspect and rscale stay at their default of 1 until the caller sets them.
ZPlanarPose PoseOf(const double* p) {
    ZPlanarPose pose;
    pose.px = p[0];
    pose.py = p[1];
    pose.pitch = p[2];
    pose.yaw = p[3];
    pose.roll = p[4];
    pose.height = p[5];
    return pose;
}

// The shared bounds of px, py, pitch, yaw, roll and height.
void PoseBounds(double* lo, double* hi) {
    // The order must match the indices read by PoseOf.
    const double l[6] = {-2, -2, -M_PI / 2, -M_PI / 2, -kRollBound, 0};
    const double h[6] = {2, 2, M_PI / 2, M_PI / 2, kRollBound, 2.5};
    for (int i = 0; i < 6; i++) {
        lo[i] = l[i];
        hi[i] = h[i];
    }
}

// Drivers return a negative value for failure; NaN counts as failure too.
int Succeeded(double r) { return r >= 0 ? 1 : 0; }

}  // namespace

// ---- ZSetFOVNonLin ----

ZSetFOVNonLin::ZSetFOVNonLin() : lo(new double[6]), hi(new double[6]) {
    PoseBounds(lo, hi);
    Setup(6, 8);
}

ZSetFOVNonLin::~ZSetFOVNonLin() {
    delete[] lo;
    delete[] hi;
}

void ZSetFOVNonLin::ComputeErrors() {
    ZPlanarPose pose = PoseOf(params.data);
    pose.aspect = targetAspect;
    pose.rscale = targetRscale;
    Vector v[4];
    ZDecodePose(pose, A, v, fitted);
    for (int i = 0; i < 4; i++) {
        errors.data[2 * i] = fitted[i].x - corners[i].x;
        // Multiplying by invA puts vertical errors in the same camera units as horizontal ones.
        errors.data[2 * i + 1] = (fitted[i].y - corners[i].y) * invA;
    }
}

double ZSetFOVNonLin::Driver(double fov, double aspect, PoinT* c, double a) {
    corners = c;
    A = a;
    invA = 1 / a;
    ZPlanarPose d;
    if (!ZDeterminePose(c, A, d)) return -1;
    const double thd = 2 * std::atan(d.rscale), ad = d.aspect;
    const double tht = fov > 0 ? fov : thd, at = aspect > 0 ? aspect : ad;
    const double start[6] = {d.px, d.py, d.pitch, d.yaw, d.roll, d.height};
    for (int i = 0; i < 6; i++) params.data[i] = start[i];
    // The targets approach in thirds, each run starting from the last solution. Going from 60 to
    // 30 degrees, the runs use 50, 40 and then 30.
    for (int n = 2; n >= 0; n--) {
        targetRscale = std::tan((tht + (n / 3.0) * (thd - tht)) / 2);
        targetAspect = at + (n / 3.0) * (ad - at);
        Optimize();
    }
    // Recomputes the fitted corners from the final parameters before they are copied out. The
    // caller's array serves as the reference during the fit, so it is overwritten only here.
    ComputeErrors();
    for (int i = 0; i < 4; i++) c[i] = fitted[i];
    return fom;
}

// ---- ZAdjFOVNonLin ----

ZAdjFOVNonLin::ZAdjFOVNonLin() { Setup(2, 2); }

void ZAdjFOVNonLin::ComputeErrors() {
    PoinT c[4] = {corners[0], corners[1], corners[2], corners[3]};
    c[index] += PoinT(params.data[0], params.data[1]);
    ZPlanarPose pose;
    if (!ZDeterminePose(c, A, pose)) {
        // A shift that gives no pose has nothing to measure, so it gets a large fixed error
        // instead.
        errors.data[0] = errors.data[1] = 10;
        return;
    }
    errors.data[0] = useFOV ? (pose.rscale - targetRscale) * weight : 0;
    errors.data[1] = useAspect ? (pose.aspect - targetAspect) * weight : 0;
}

double ZAdjFOVNonLin::Driver(double fov, double aspect, int idx, PoinT* c, double a) {
    if (idx < 0 || idx > 3) return -1;
    index = idx;
    corners = c;
    A = a;
    ZPlanarPose d;
    if (!ZDeterminePose(c, A, d)) return -1;
    // Zero leaves the quantity free, a negative value holds what the corners show now, and a
    // positive value is the new target.
    useFOV = fov != 0;
    targetRscale = fov < 0 ? d.rscale : (fov > 0 ? std::tan(fov / 2) : 0);
    useAspect = aspect != 0;
    targetAspect = aspect < 0 ? d.aspect : (aspect > 0 ? aspect : 0);
    params.data[0] = params.data[1] = 0;
    for (int i = 1; i <= 8; i++) {
        // 2.30259 is the natural logarithm of 10, so the weight climbs by half powers of ten from
        // about 0.03 to 100.
        weight = std::exp((i / 2.0 - 2) * 2.30259);
        Optimize();
    }
    c[index] += PoinT(params.data[0], params.data[1]);
    return fom;
}

// ---- ZMoveApexNonLin ----

ZMoveApexNonLin::ZMoveApexNonLin() : lo(new double[8]), hi(new double[8]), kinds(new int[8]) {
    PoseBounds(lo, hi);
    lo[6] = 0.01;
    hi[6] = 100;
    lo[7] = 0.001;
    hi[7] = 10;
    for (int i = 0; i < 8; i++) kinds[i] = 2;
    // The twelve errors are eight for the corners, two for the apex and two for the aspect and
    // rscale targets.
    Setup(8, 12);
}

ZMoveApexNonLin::~ZMoveApexNonLin() {
    delete[] lo;
    delete[] hi;
    delete[] kinds;
}

void ZMoveApexNonLin::ComputeErrors() {
    last = PoseOf(params.data);
    // A held field keeps its target exactly (the normalised round trip of
    // the optimiser could move it by a rounding).
    last.aspect = kinds[6] == 0 ? targetAspect : params.data[6];
    last.rscale = kinds[7] == 0 ? targetRscale : params.data[7];
    Vector v[4];
    ZDecodePose(last, A, v, lastCorners);
    for (int i = 0; i < 4; i++) {
        errors.data[2 * i] = lastCorners[i].x - corners[i].x;
        errors.data[2 * i + 1] = (lastCorners[i].y - corners[i].y) * invA;
    }
    if (apexFlag) {
        const PoinT apex = ZPoseToApex(last, A);
        // The factor of 10 makes missing the apex cost more than missing a corner by the same
        // distance.
        errors.data[8] = (apex.x - apexTarget.x) * 10;
        errors.data[9] = (apex.y - apexTarget.y) * 10 * invA;
    } else {
        errors.data[8] = errors.data[9] = 0;
    }
    errors.data[10] = targetAspect != 0 ? (last.aspect - targetAspect) * weight : 0;
    errors.data[11] = targetRscale != 0 ? (last.rscale - targetRscale) * weight : 0;
}

double ZMoveApexNonLin::Driver(const PoinT& apex, int flag, double fov, double aspect, PoinT* c, double a,
                               ZPlanarPose& pose) {
    apexTarget = apex;
    apexFlag = flag;
    corners = c;
    A = a;
    invA = 1 / a;
    // On failure the corners are rewritten from the caller's pose, which is still unchanged, so
    // the two agree.
    auto fail = [&] {
        Vector v[4];
        ZDecodePose(pose, A, v, c);
        return -1.0;
    };
    if (aspect > 0) {
        targetAspect = aspect;
    } else if (aspect < 0) {
        // A negative argument holds the field at the pose's value from the first run. A positive
        // one is only pulled towards its target at first and pinned later.
        targetAspect = pose.aspect;
        kinds[6] = 0;
    }
    if (fov > 0) {
        targetRscale = std::tan(fov / 2);
    } else if (fov < 0) {
        targetRscale = pose.rscale;
        kinds[7] = 0;
    }
    const double start[8] = {pose.px,   pose.py,     pose.pitch,  pose.yaw,
                             pose.roll, pose.height, pose.aspect, pose.rscale};
    for (int i = 0; i < 8; i++) params.data[i] = start[i];
    for (int i = 1; i <= 6; i++) {
        // The weight grows from about 0.32 to 100, letting the corners shape the early runs before
        // the targets dominate.
        weight = std::exp((i / 2.0 - 1) * 2.30259);
        Optimize();
    }
    ComputeErrors();
    if (!(last.aspect >= 0) || !(last.rscale >= 0)) return fail();
    int pinned = 0;
    if (fov > 0) {
        // The weighted pull only comes near the target, so the exact value is now set and held,
        // and one more run lets the other parameters settle around it.
        params.data[7] = targetRscale;
        kinds[7] = 0;
        pinned = 1;
    }
    if (aspect > 0) {
        params.data[6] = targetAspect;
        kinds[6] = 0;
        pinned = 1;
    }
    if (pinned) {
        ComputeErrors();
        Optimize();
        ComputeErrors();
        if (!(last.aspect >= 0) || !(last.rscale >= 0)) return fail();
    }
    pose = last;
    for (int i = 0; i < 4; i++) c[i] = lastCorners[i];
    return fom;
}

// ---- Wrappers ----

int ZSetPlanarFOVAsp(double fov, double aspect, PoinT* corners, double A) {
    ZSetFOVNonLin fit;
    return Succeeded(fit.Driver(fov, aspect, corners, A));
}

int ZAdjustToFOVAsp(double fov, double aspect, int index, PoinT* corners, double A) {
    ZAdjFOVNonLin fit;
    return Succeeded(fit.Driver(fov, aspect, index, corners, A));
}

int ZMoveApexTo(const PoinT& apex, double fov, double aspect, PoinT* corners, double A, ZPlanarPose& pose) {
    ZMoveApexNonLin fit;
    return Succeeded(fit.Driver(apex, 1, fov, aspect, corners, A, pose));
}

int ZNearbyPose(double fov, double aspect, PoinT* corners, double A, ZPlanarPose& pose) {
    ZMoveApexNonLin fit;
    // With the flag at 0 the apex errors are zero, so the point passed here has no effect.
    return Succeeded(fit.Driver(PoinT(0, 0), 0, fov, aspect, corners, A, pose));
}
