#include "engine/lens/solver_lens_engine.h"

#include <cmath>

#include "engine/lens/adv_lens_parms.h"

namespace {

// The factor of a negative quadratic at its fold radius.
constexpr double kFoldFactor = 0.6666666666666666;

}  // namespace

int LensModelIsDistorted(const SolverLensModel& m) {
    switch (m.lensType) {
        case 1:
            return m.distort != 0 || m.cubic != 0 || m.quartic != 0 || m.center.x != 0 || m.center.y != 0 ||
                           m.squashSlope != 1
                       ? 1
                       : 0;
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 7:
        case 8:
            return AdvLensAtDefaults(m.lensType, m.advParm) ? 0 : 1;
        case 9:
        case 10:
        case 11:
        case 12:
            return 1;
        default:
            return 0;
    }
}

SolverLensEngine::SolverLensEngine(const SolverLensModel& m, double a) { Build(m, a); }

void SolverLensEngine::Build(const SolverLensModel& m, double a) {
    model = m;
    aspect = a;
    undistorted = LensModelIsDistorted(model) ? 0 : 1;
    advanced = model.lensType != 1 ? 1 : 0;
    quadOnly = plainQuad = 0;
    if (model.lensType == 1) {
        quadOnly =
            model.cubic == 0 && model.quartic == 0 && model.eccSq == 1 && model.squashSlope == 1 ? 1 : 0;
        plainQuad = quadOnly && model.center.x == 0 && model.center.y == 0 ? 1 : 0;
    }
}

PoinT SolverLensEngine::LensApply(PoinT p, double c, int* ok) const {
    if (undistorted) {
        if (ok) *ok = 1;
        return p;
    }
    if (quadOnly) {
        double s = p.y * p.y + aspect * aspect * p.x * p.x;
        if (model.zoomDistort) s /= c * c;
        double t = 1 + model.distort * s;
        if (ok) *ok = model.distort >= 0 || t >= kFoldFactor ? 1 : 0;
        return p * t + model.center;
    }
    // LATER: the general classic path and the advanced models.
    if (ok) *ok = 0;
    return p;
}

PoinT SolverLensEngine::LensRemove(PoinT p, double c, int* ok) const {
    if (ok) *ok = 1;
    if (undistorted) return p;
    if (quadOnly) {
        double k = model.zoomDistort ? model.distort / (c * c) : model.distort;
        return ::LensRemove(p - model.center, k, aspect);
    }
    // LATER: the general classic path and the advanced models.
    if (ok) *ok = 0;
    return p;
}

PoinT LensApply(PoinT p, double k, double aspect, double* factor) {
    double g = 1 + k * (aspect * aspect * p.x * p.x + p.y * p.y);
    if (factor) *factor = g;
    return p * g;
}

PoinT LensRemove(PoinT p, double k, double aspect) {
    if (k == 0) return p;
    double r = std::sqrt(aspect * aspect * p.x * p.x + p.y * p.y);
    if (r == 0) return p;
    if (k < 0) {
        double g = std::sqrt(-1 / (3 * k));
        if (r >= 0.99 * g * (1 + k * g * g)) return p * (g / r);
    }
    double u = r;
    for (int i = 0; i < 20; i++) {
        double e = r - u * (1 + k * u * u);
        if (std::fabs(e) < 1e-10) break;
        u += e / (1 + 3 * k * u * u);
    }
    return p * (u / r);
}
