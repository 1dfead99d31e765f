#include "engine/lens/cali_map.h"

#include <algorithm>
#include <cmath>

#include "engine/lens/solver_lens_engine.h"
#include "engine/platform/spline.h"

namespace {

constexpr double kTableRadiusCap = 2 * 3.16228;

double RadiusOf(PoinT p, double aspect) { return std::sqrt(aspect * p.x * aspect * p.x + p.y * p.y); }

}  // namespace

// ---- Base: spline tables ----

PoinT CaliMap::LensApply(PoinT p, double aspect, int* ok) {
    if (ok) *ok = 1;
    return p * RadialApply(RadiusOf(p, aspect));
}

PoinT CaliMap::LensRemove(PoinT p, double aspect, int* ok) {
    double g = 1;
    int res = RadialRemove(RadiusOf(p, aspect), &g);
    if (ok) *ok = res;
    return p * g;
}

double CaliMap::RadialApply(double r) {
    if (r <= 0) return 0;
    return splint(apply.x.data(), apply.y.data(), apply.y2.data(), apply.Count(), r) / r;
}

int CaliMap::RadialRemove(double r, double* factor) {
    if (r <= 0) {
        *factor = 1;
        return r == 0 ? 1 : 0;
    }
    const int n = remove.Count();
    if (n > 1 && r > remove.x[n - 1]) {
        *factor = endRatio;
        return 0;
    }
    *factor = splint(remove.x.data(), remove.y.data(), remove.y2.data(), n, r) / r;
    return 1;
}

void CaliMap::BuildApply() {
    const int n = apply.Count();
    apply.y2.assign(size_t(n), 0.0);
    spline(apply.x.data(), apply.y.data(), n, apply.y2.data());
    // A table may run far past any image (the grid tool samples ten corner
    // distances, where its polynomial climbs to thousands), and the remove
    // table's at most 2001 entries spread over that range would be too
    // sparse for the image itself: the map is built for twice the default
    // radius at most, a 3:1 image padded to twice its size.
    if (n > 0) radiusLimit = std::min(apply.y[size_t(n - 1)], kTableRadiusCap);
}

int CaliMap::ApplyRises(double& at, double& value) const {
    const int n = apply.Count();
    at = value = 0;
    if (n < 2 || int(apply.y2.size()) != n) return 0;
    const double* x = apply.x.data();
    const double* y = apply.y.data();
    const double* y2 = apply.y2.data();
    // A spline through rising samples may still overshoot between them and
    // come back (or swing below 0): each piece is a cubic, monotonic between
    // its critical points, so the running maximum over those points and the
    // knots finds the largest fall exactly. A fall of a ten-thousandth of the
    // radius reached (a twentieth of a pixel on 1080 lines) is the printed
    // precision of samples near a turn, where the remove table ends anyway.
    double high = y[0], worst = 0;
    auto visit = [&](double r, double v) {
        if (!std::isfinite(v)) {
            worst = HUGE_VAL;
            at = r;
            value = v;
            return;
        }
        const double fall = high - v;
        if (fall > 1e-4 * std::max(1.0, std::fabs(high)) && fall > worst) {
            worst = fall;
            at = r;
            value = v;
        }
        high = std::max(high, v);
    };
    visit(x[0], y[0]);
    for (int k = 0; k + 1 < n && std::isfinite(worst); k++) {
        const double h = x[k + 1] - x[k];
        // Slope over the piece as a quadratic in t = (r - x[k]) / h.
        const double a2 = h / 2 * (y2[k + 1] - y2[k]), a1 = h * y2[k];
        const double a0 = (y[k + 1] - y[k]) / h - h / 6 * (2 * y2[k] + y2[k + 1]);
        double roots[2];
        int m = 0;
        if (a2 != 0) {
            const double disc = a1 * a1 - 4 * a2 * a0;
            if (disc >= 0) {
                const double s = std::sqrt(disc);
                roots[m++] = (-a1 - s) / (2 * a2);
                roots[m++] = (-a1 + s) / (2 * a2);
                if (roots[0] > roots[1]) std::swap(roots[0], roots[1]);
            }
        } else if (a1 != 0) {
            roots[m++] = -a0 / a1;
        }
        for (int j = 0; j < m; j++)
            if (roots[j] > 0 && roots[j] < 1) {
                const double r = x[k] + roots[j] * h;
                visit(r, splint(x, y, y2, n, r));
            }
        visit(x[k + 1], y[k + 1]);
        // Past the largest distorted radius a map is built for, nothing reads it.
        if (y[k + 1] >= kTableRadiusCap) break;
    }
    return worst == 0 ? 1 : 0;
}

void CaliMap::BuildRemove() {
    // Walk out (in undistorted radius) until the distorted radius covers the
    // limit or turns down; a shrinking step finds the turn.
    double a = radiusLimit;
    double b = a * RadialApply(a);
    double step = 0.1;
    // A curve that creeps towards the limit without reaching it must not hold
    // the walk for ever: 2000 radius units is far beyond any image.
    while (b < radiusLimit && a < 2000) {
        const double d = a + step;
        const double e = d * RadialApply(d);
        if (e < b) {
            if (step < 0.0001) break;
            step /= 2;
        } else {
            a = d;
            b = e;
        }
    }
    if (!(a > 0)) a = 0;
    const int n = int(std::lround(std::min(500 * a, 2000.0))) + 1;

    remove.Clear();
    remove.x.reserve(size_t(n));
    remove.y.reserve(size_t(n));
    remove.x.push_back(0);
    remove.y.push_back(0);
    for (int i = 1; i < n; i++) {
        const double u = i * a / (n - 1);
        const double rd = u * RadialApply(u);
        if (!(rd > remove.x.back())) break;
        remove.x.push_back(rd);
        remove.y.push_back(u);
    }
    const int m = remove.Count();
    endRatio = remove.x[size_t(m - 1)] > 0 ? remove.y[size_t(m - 1)] / remove.x[size_t(m - 1)] : 1;
    remove.y2.assign(size_t(m), 0.0);
    spline(remove.x.data(), remove.y.data(), m, remove.y2.data());
}

// ---- Identity ----

PoinT NullLensCali::LensApply(PoinT p, double, int* ok) {
    if (ok) *ok = 1;
    return p;
}

PoinT NullLensCali::LensRemove(PoinT p, double, int* ok) {
    if (ok) *ok = 1;
    return p;
}

// ---- Quadratic ----

QuadLensCali::QuadLensCali(double limit, double k2) : k2(k2) {
    radiusLimit = limit;
    if (k2 < 0) {
        turnScale = -1 / (3 * k2);
        turnRadius = std::sqrt(turnScale);
        saturation = 0.99 * turnRadius * (1 + k2 * turnRadius * turnRadius);
    }
}

PoinT QuadLensCali::LensApply(PoinT p, double aspect, int* ok) {
    if (ok) *ok = 1;
    return p * (1 + k2 * (aspect * p.x * aspect * p.x + p.y * p.y));
}

int QuadLensCali::RadialRemove(double r, double* factor) {
    if (r <= 0) {
        *factor = 1;
        return r == 0 ? 1 : 0;
    }
    if (k2 < 0 && r >= saturation) {
        *factor = turnRadius / r;
        return 1;
    }
    double u = r;
    for (int i = 0; i < 20; i++) {
        double err = r - u * (1 + k2 * u * u);
        if (std::fabs(err) < 1e-10) {
            *factor = u / r;
            return 1;
        }
        u += err / (1 + 3 * k2 * u * u);
    }
    *factor = u / r;
    return 0;
}

// ---- Cubic and quartic ----

CubeLensCali::CubeLensCali(double limit, double k2, double k3) : k2(k2), k3(k3) {
    radiusLimit = limit;
    BuildRemove();
}

PoinT CubeLensCali::LensApply(PoinT p, double aspect, int* ok) {
    if (ok) *ok = 1;
    const double r2 = aspect * p.x * aspect * p.x + p.y * p.y;
    return p * (1 + r2 * (k2 + k3 * std::sqrt(r2)));
}

QuartOnlyLensCali::QuartOnlyLensCali(double limit, double k2, double k4) : k2(k2), k4(k4) {
    radiusLimit = limit;
    BuildRemove();
}

PoinT QuartOnlyLensCali::LensApply(PoinT p, double aspect, int* ok) {
    if (ok) *ok = 1;
    const double r2 = aspect * p.x * aspect * p.x + p.y * p.y;
    return p * (1 + r2 * (k2 + k4 * r2));
}

QuartLensCali::QuartLensCali(double limit, double k2, double k3, double k4) : k2(k2), k3(k3), k4(k4) {
    radiusLimit = limit;
    BuildRemove();
}

PoinT QuartLensCali::LensApply(PoinT p, double aspect, int* ok) {
    if (ok) *ok = 1;
    const double r2 = aspect * p.x * aspect * p.x + p.y * p.y;
    return p * (1 + r2 * (k2 + k3 * std::sqrt(r2) + k4 * r2));
}

// ---- Vertical scale ----

PoinT VScaleLensCali::LensApply(PoinT p, double, int* ok) {
    if (ok) *ok = 1;
    return {p.x, p.y * invVs};
}

PoinT VScaleLensCali::LensRemove(PoinT p, double, int* ok) {
    if (ok) *ok = 1;
    return {p.x, p.y * vs};
}

// ---- Vertical scale and eccentricity ----

FullLensCali::FullLensCali(double limit, double k2, double k3, double k4, double vs, double e)
    : k2(k2), k3(k3), k4(k4), vs(vs), invVs(1 / vs), ecc(e) {
    radiusLimit = limit;
    BuildRemove();
}

PoinT FullLensCali::LensApply(PoinT p, double aspect, int* ok) {
    const double y = p.y * invVs;
    const double s = aspect * p.x * aspect * p.x + ecc * y * y;
    const double f = k3 == 0 ? 1 + s * (k2 + k4 * s) : 1 + s * (k2 + k3 * std::sqrt(s) + k4 * s);
    if (ok) *ok = 1;
    return {f * p.x, f * y};
}

PoinT FullLensCali::LensRemove(PoinT p, double aspect, int* ok) {
    const double s = aspect * p.x * aspect * p.x + ecc * p.y * p.y;
    double g = 1;
    const int res = RadialRemove(std::sqrt(s), &g);
    if (ok) *ok = res;
    return {g * p.x, g * p.y * vs};
}

// ---- Negative eccentricity ----

NegEccLensCali::NegEccLensCali(double limit, double k2, double k4, double vs, double e)
    : vs(vs), invVs(1 / vs), ecc(e) {
    radiusLimit = limit;
    positive.Setup(k2, 0, k4, limit, 1);
    negative.Setup(-k2, 0, k4, std::sqrt(-e), 1);
}

PoinT NegEccLensCali::LensApply(PoinT p, double aspect, int* ok) {
    const double y = p.y * invVs;
    const double s = aspect * p.x * aspect * p.x + ecc * y * y;
    const double f = s >= 0 ? positive.RadSqrApplyNC(s) : negative.RadSqrApplyNC(-s);
    if (ok) *ok = 1;
    return {f * p.x, f * y};
}

PoinT NegEccLensCali::LensRemove(PoinT p, double aspect, int* ok) {
    const double s = aspect * p.x * aspect * p.x + ecc * p.y * p.y;
    if (s == 0) {
        if (ok) *ok = 1;
        return {p.x, p.y * vs};
    }
    double g = 1;
    const int res = s > 0 ? positive.RadialRemove(std::sqrt(s), &g) : negative.RadialRemove(std::sqrt(-s), &g);
    if (ok) *ok = res;
    return {g * p.x, g * p.y * vs};
}

// ---- Advanced solver lens ----

SolverLensEngCali::~SolverLensEngCali() { delete engine; }

int SolverLensEngCali::IsIdentity(int) { return model.IsDistorted() ? 0 : 1; }

PoinT SolverLensEngCali::LensApply(PoinT p, double, int* ok) {
    if (!engine) return {0, 0};
    return engine->LensApply(p, focalScale, ok);
}

PoinT SolverLensEngCali::LensRemove(PoinT p, double, int* ok) {
    if (!engine) return {0, 0};
    return engine->LensRemove(p, focalScale, ok);
}

void SolverLensEngCali::PrepareForAspect(double aspect) {
    delete engine;
    engine = new SolverLensEngine(model, aspect);
}
