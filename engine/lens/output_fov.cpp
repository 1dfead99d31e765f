// Output field-of-view searches of the lens calibration tool: the widest
// output frame that shows only source image, and the narrowest that covers
// the shot's active area, each with and without re-aiming.

#include <cmath>

#include "engine/lens/lens_solver.h"
#include "engine/roto/spliney.h"

namespace {
constexpr double kDeg = 0.017453292519943295;
constexpr double kStopStep = 1.7453292519943296e-6;  // 1e-4 degree
constexpr double kAimStop = 0.00017453292519943296;  // 0.01 degree
// Source UV that a direction's image must come back to (the inverses are
// good to 1e-9 in radius).
constexpr double kSameUV = 1e-6;
}  // namespace

int KvLensSolver::OnScreenDir(const Vector& d) const {
    PoinT q;
    // Past a fold of the distortion the point lies inside the frame all the
    // same, on another direction's image: only a visible one is source image.
    if (!OutNormalVecToSourceUV(d, q)) return 0;
    if (std::fabs(q.x) > 1 || std::fabs(q.y) > 1) return 0;
    if (outline && !outline->Inside({q.x * aspect, q.y})) return 0;
    return 1;
}

int KvLensSolver::OnScreenFOV(double f) const {
    const double t = std::tan(f / 2), A = outAspect * fixedAdj, ymax = t / A;
    for (int i = 0; i <= 50; ++i) {
        const double x = (2.0 * i / 50 - 1) * t;
        if (!OnScreenDir(Normalized(Vector{x, ymax, -1}))) return 0;
        if (!OnScreenDir(Normalized(Vector{x, -ymax, -1}))) return 0;
    }
    for (int i = 0; i <= 30; ++i) {
        const double y = -(2.0 * i / 30 - 1) * ymax;
        if (!OnScreenDir(Normalized(Vector{-t, y, -1}))) return 0;
        if (!OnScreenDir(Normalized(Vector{t, y, -1}))) return 0;
    }
    return 1;
}

double KvLensSolver::MaxInscribe(double start) const {
    double f = start, step = kDeg;
    while (maxOutFov > f) {
        if (OnScreenFOV(f + step)) {
            f += step;
        } else {
            step /= 2;
            if (step < kStopStep) break;
        }
    }
    return f;
}

int KvLensSolver::ReAimTrial(double* f, double du, double dv) {
    const PoinT oldAim = outAim;
    const Transform oldXf = reAim;
    SetReAim(outAim + PoinT(du, dv));
    if (OnScreenFOV(*f)) {
        const double g = MaxInscribe(*f);
        if (g > *f) {
            *f = g;
            return 1;
        }
        return 0;
    }
    outAim = oldAim;
    reAim = oldXf;
    return 0;
}

double KvLensSolver::MaxAimedInscribe() {
    double f = MaxInscribe(0.1 * kDeg), s = kDeg;
    while (s >= kAimStop) {
        if (ReAimTrial(&f, s, 0)) continue;
        if (!ReAimTrial(&f, -s, 0) && !ReAimTrial(&f, 0, s) && !ReAimTrial(&f, 0, -s)) s /= 2;
    }
    return f;
}

int KvLensSolver::CoveredFOV(double f) const {
    if (!outline) return -1;
    const double t = std::tan(f / 2), A = outAspect * fixedAdj;
    const double P = outline->Perimeter();
    const int n = static_cast<int>(std::rint(P * aspect * imageWidth / 20));
    if (n <= 0) return 1;
    for (int i = 0; i < n; ++i) {
        const PoinT p = outline->CumPt(outline->Perim2CtlFrac(i * P / n));
        const PoinT q{p.x / aspect, p.y};
        Vector d;
        SourceUVToOutNormalVec(q, d);
        if (d.z >= 0) return -1;
        // Past the largest radius the lens shows a point is no direction's
        // image (the inverse gives the fold's direction instead): no frame
        // covers it.
        PoinT back;
        if (!OutNormalVecToSourceUV(d, back) || !(std::hypot(back.x - q.x, back.y - q.y) <= kSameUV))
            return -1;
        const double U = d.x / (t * (-d.z)), V = -d.y * A / (t * (-d.z));
        if (std::fabs(U) > 1 || std::fabs(V) > 1) return 0;
    }
    return 1;
}

double KvLensSolver::MinBounding(double start) const {
    double f = start, step = kDeg;
    for (;;) {
        const double c = f - step;
        const int cover = c <= 0 ? 0 : CoveredFOV(c);
        if (cover == 0) {
            step /= 2;
            if (step < kStopStep) return f;
            continue;
        }
        if (cover < 0) return -1;
        f = c;
    }
}

int KvLensSolver::AimedBoundingTrial(double* f, double du, double dv) {
    const PoinT oldAim = outAim;
    const Transform oldXf = reAim;
    SetReAim(outAim + PoinT(du, dv));
    const int cover = CoveredFOV(*f);
    if (cover < 0) return 0;
    if (cover > 0) {
        const double g = MinBounding(*f);
        if (g >= 0 && g < *f) {
            *f = g;
            return 1;
        }
        return 0;
    }
    outAim = oldAim;
    reAim = oldXf;
    return 0;
}

double KvLensSolver::MinAimedBounding() {
    double f = MinBounding(179 * kDeg);
    if (f < 0) return -1;
    double s = kDeg;
    while (s >= kAimStop) {
        if (AimedBoundingTrial(&f, s, 0)) continue;
        if (!AimedBoundingTrial(&f, -s, 0) && !AimedBoundingTrial(&f, 0, s) && !AimedBoundingTrial(&f, 0, -s))
            s /= 2;
    }
    return f;
}
