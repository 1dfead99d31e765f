#include "engine/lens/solver_lens_engine.h"

#include <algorithm>
#include <cmath>

#include "engine/lens/adv_lens_parms.h"

namespace {

// The factor of a negative quadratic at its fold radius.
constexpr double kFoldFactor = 0.6666666666666666;

// A model polynomial and its Jacobian at one point (row-major, J[2i + j] = dF_i/dU_j).
struct PolyAt {
    PoinT f;
    double j[4];
};

// Finds U with F(U) = t by damped Newton steps from t / 2. The eval form keeps
// the iterate at which the Jacobian was last taken, so derivatives match it,
// and returns that Jacobian's inverse in jinv (zero when singular).
template <class Fn>
int NewtonInvert(const Fn& fn, PoinT t, int budget, bool evalForm, PoinT& u, double* jinv) {
    u = t * 0.5;
    double prev = 1e10;
    for (;;) {
        PolyAt a = fn(u);
        PoinT d = t - a.f;
        double e = d.x * d.x + d.y * d.y;
        double det = a.j[0] * a.j[3] - a.j[1] * a.j[2];
        if (jinv) {
            if (det == 0) {
                jinv[0] = jinv[1] = jinv[2] = jinv[3] = 0;
            } else {
                jinv[0] = a.j[3] / det, jinv[1] = -a.j[1] / det;
                jinv[2] = -a.j[2] / det, jinv[3] = a.j[0] / det;
            }
        }
        if (e > prev) return 0;
        prev = e;
        double big = std::max(std::max(std::fabs(a.j[0]), std::fabs(a.j[1])),
                              std::max(std::fabs(a.j[2]), std::fabs(a.j[3])));
        if (big < 1e-8) return 1;
        if (det == 0) return 0;
        PoinT s((a.j[3] * d.x - a.j[1] * d.y) / det, (a.j[0] * d.y - a.j[2] * d.x) / det);
        double m = std::max(std::fabs(s.x), std::fabs(s.y));
        if (m > 0.1) s = s * (0.1 / m);
        if (std::fabs(s.x) < 1e-8 && std::fabs(s.y) < 1e-8) {
            if (!evalForm) u = u + s;
            return 1;
        }
        if (evalForm && budget == 1) return 0;  // keep the point the Jacobian belongs to
        u = u + s;
        if (--budget <= 0) return 0;
    }
}

double Det(const PolyAt& a) { return a.j[0] * a.j[3] - a.j[1] * a.j[2]; }

// Moving the input outward must move the output outward, and the polynomial
// must keep its orientation: where its Jacobian's determinant is not
// positive the lens has folded sideways (the outward test alone passes a
// point whose image another point nearer the centre shares).
int FoldTest(double factor, const PolyAt& at, PoinT fOut) {
    if (!(factor > 0) || !(Det(at) > 0)) return 0;
    return (fOut.x - at.f.x) * at.f.x + (fOut.y - at.f.y) * at.f.y >= 0 ? 1 : 0;
}

// Radial 4th order: a = C2, U2, V2, C4, U4, V4. dParm (2 x 6, row-major) when not null.
PolyAt Rad4Poly(const double* a, PoinT q, double* m, double* dParm) {
    double X = q.x, Y = q.y, r2 = X * X + Y * Y;
    double mm = 1 + a[0] * r2 + a[3] * r2 * r2;
    double dm = a[0] + 2 * a[3] * r2;
    double u = a[1] + a[4] * r2, v = a[2] + a[5] * r2;
    PolyAt out;
    out.f =
        PoinT(mm * X + u * (r2 + 2 * X * X) + 2 * v * X * Y, mm * Y + v * (r2 + 2 * Y * Y) + 2 * u * X * Y);
    // d/dr2 of the non-m parts, then the chain through r2 = X^2 + Y^2.
    double gx = X * dm + a[4] * (r2 + 2 * X * X) + 2 * a[5] * X * Y;
    double gy = Y * dm + a[5] * (r2 + 2 * Y * Y) + 2 * a[4] * X * Y;
    out.j[0] = mm + 2 * X * gx + 4 * u * X + 2 * v * Y + 2 * u * X;
    out.j[1] = 2 * Y * gx + 2 * u * Y + 2 * v * X;
    out.j[2] = 2 * X * gy + 2 * v * X + 2 * u * Y;
    out.j[3] = mm + 2 * Y * gy + 4 * v * Y + 2 * u * X + 2 * v * Y;
    if (m) *m = mm;
    if (dParm) {
        double ux = r2 + 2 * X * X, uy = 2 * X * Y, vy = r2 + 2 * Y * Y;
        double row0[6] = {X * r2, ux, uy, X * r2 * r2, r2 * ux, r2 * uy};
        double row1[6] = {Y * r2, uy, vy, Y * r2 * r2, r2 * uy, r2 * vy};
        for (int k = 0; k < 6; k++) dParm[k] = row0[k], dParm[6 + k] = row1[k];
    }
    return out;
}

// Radial with squash, the factor part: f(rho2) with rho2 = X^2 + e Y^2.
double ModernFactor(const double* a, double rho2, double* slope) {
    double f = 1 + a[0] * rho2 + a[2] * rho2 * rho2;
    double df = a[0] + 2 * a[2] * rho2;
    if (a[1] != 0 && rho2 > 0) {
        double r = std::sqrt(rho2);
        f += a[1] * rho2 * r;
        df += 1.5 * a[1] * r;
    }
    if (slope) *slope = df;
    return f;
}

PolyAt ModernPoly(const double* a, PoinT q, double* factor) {
    double rho2 = q.x * q.x + a[3] * q.y * q.y, df;
    double f = ModernFactor(a, rho2, &df);
    PolyAt out;
    out.f = q * f;
    out.j[0] = f + q.x * df * 2 * q.x;
    out.j[1] = q.x * df * 2 * a[3] * q.y;
    out.j[2] = q.y * df * 2 * q.x;
    out.j[3] = f + q.y * df * 2 * a[3] * q.y;
    if (factor) *factor = f;
    return out;
}

PoinT Mul(PoinT a, PoinT b) { return PoinT(a.x * b.x, a.y * b.y); }

}  // namespace

int SolverLensModel::IsDistorted() const {
    switch (lensType) {
        case 1:
            return distort != 0 || cubic != 0 || quartic != 0 || center.x != 0 || center.y != 0 ||
                           squashSlope != 1
                       ? 1
                       : 0;
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 7:
        case 8:
            return AdvLensAtDefaults(lensType, advParm) ? 0 : 1;
        default:
            // Fisheyes are never the identity; a code without a model must
            // not pass for it either.
            return 1;
    }
}

int SolverLensModel::IsFinite() const {
    using std::isfinite;
    if (lensType == 1) {
        // The squash field of view acts only with a slope other than 1.
        return isfinite(distort) && isfinite(cubic) && isfinite(quartic) && isfinite(center.x) &&
                       isfinite(center.y) && isfinite(eccSq) && isfinite(squashSlope) &&
                       (squashSlope == 1 || isfinite(squashFocal))
                   ? 1
                   : 0;
    }
    for (int p = 0, n = std::min(NumAdvLensSolveParm(lensType), kMaxAdvLensParms); p < n; p++)
        if (!isfinite(advParm[p])) return 0;
    // The anamorphic models also read the shot's squeeze.
    return !AdvLensIsAnamorphic(lensType) || isfinite(advParm[23]) ? 1 : 0;
}

int LensModelIsDistorted(const SolverLensModel& m) { return m.IsDistorted(); }

SolverLensEngine::SolverLensEngine(double a) {
    model.SetDefaults();
    aspect = a;
}

SolverLensEngine::SolverLensEngine(const SolverLensModel& m, double a) { Build(m, a); }

void SolverLensEngine::Build(const SolverLensModel& m, double a) {
    model = m;
    aspect = a;
    undistorted = model.IsDistorted() ? 0 : 1;
    advanced = model.lensType != 1 ? 1 : 0;
    quadOnly = plainQuad = 0;
    if (model.lensType == 1) {
        quadOnly =
            model.cubic == 0 && model.quartic == 0 && model.eccSq == 1 && model.squashSlope == 1 ? 1 : 0;
        plainQuad = quadOnly && model.center.x == 0 && model.center.y == 0 ? 1 : 0;
    }
    SetupAdvanced();
}

void SolverLensEngine::SetAspect(double a) {
    model.SetDefaults();
    aspect = a;
}

void SolverLensEngine::MUpdated() {
    undistorted = 0;
    advanced = model.lensType != 1 ? 1 : 0;
    SetupAdvanced();
}

void SolverLensEngine::SetupAdvanced() {
    using E = SolverLensEngine;
    finiteModel = model.IsFinite() && std::isfinite(aspect) ? 1 : 0;
    auto install = [this](MapFn a, MapFn r, EvalFn e) {
        applyFn = a;
        removeFn = r;
        evalFn = e;
    };
    switch (model.lensType) {
        case 1:
            install(&E::PerspLensApply, &E::PerspLensRemove, &E::PerspEval);
            PerspSetup();
            break;
        case 2:
            install(&E::Rad4thLensApply, &E::Rad4thLensRemove, &E::Rad4thEval);
            ModelFrameSetup();
            break;
        case 4:
            install(&E::ModernLensApply, &E::ModernLensRemove, &E::ModernEval);
            ModelFrameSetup();
            break;
        case 6:
            install(&E::Rad4GLensApply, &E::Rad4GLensRemove, &E::Rad4GEval);
            ModelFrameSetup();
            break;
        case 3:
        case 5:
            install(&E::AnaLensApply, &E::AnaLensRemove, &E::AnaEval);
            AnaSetup();
            break;
        case 7:
        case 8:
            install(&E::AnaGLensApply, &E::AnaGLensRemove, &E::AnaGEval);
            AnaSetup();
            break;
        case 9:
        case 10:
        case 11:
        case 12:
            install(&E::FishLensApply, &E::FishLensRemove, &E::FishEval);
            FishSetup();
            break;
        default:
            // No model for this code: the mappings refuse rather than run the
            // functions of whatever type was installed before.
            install(&E::NoLensApply, &E::NoLensApply, &E::NoEval);
            break;
    }
}

namespace {

// A model function's ok does not cover values that are not finite.
void Vouch(int* ok, bool usable, PoinT r) {
    if (ok && *ok && !(usable && std::isfinite(r.x) && std::isfinite(r.y))) *ok = 0;
}

}  // namespace

PoinT SolverLensEngine::LensApply(PoinT p, double c, int* ok) const {
    if (undistorted) {
        if (ok) *ok = 1;
        Vouch(ok, finiteModel, p);
        return p;
    }
    PoinT r = (this->*applyFn)(p, c, ok);
    Vouch(ok, finiteModel, r);
    return r;
}

PoinT SolverLensEngine::LensRemove(PoinT p, double c, int* ok) const {
    if (ok) *ok = 1;
    if (undistorted) {
        Vouch(ok, finiteModel, p);
        return p;
    }
    PoinT r = (this->*removeFn)(p, c, ok);
    Vouch(ok, finiteModel, r);
    return r;
}

void SolverLensEngine::Eval(int, PoinT p, PoinT& out, double c, MStrident<2, 2>& dPoint,
                            Strident& dParm) const {
    (this->*evalFn)(p, out, c, dPoint, dParm);
}

PoinT SolverLensEngine::NoLensApply(PoinT p, double, int* ok) const {
    if (ok) *ok = 0;
    return p;
}

void SolverLensEngine::NoEval(PoinT p, PoinT& out, double, MStrident<2, 2>& dPoint, Strident& dParm) const {
    out = p;
    dPoint(0, 0) = dPoint(1, 1) = 1;
    dPoint(0, 1) = dPoint(1, 0) = 0;
    for (int64_t k = 0; k < dParm.cols; k++) dParm(0, k) = dParm(1, k) = 0;
}

// ---- The classic lens ----

void SolverLensEngine::PerspSetup() {
    const SolverLensModel& m = model;
    double rmax = std::sqrt(aspect * aspect + std::max(m.eccSq, 0.0));
    // A zoom-relative lens sees the corner radius divided by the focal
    // factor, which the set-up does not know: its inverter is built for the
    // corner at fields of view up to 170 degrees (focal factor tan 5
    // degrees), so that a wide frame is not refused short of the lens's fold.
    const double reach = m.zoomDistort ? 1 / 0.08748866352592401 : 1;
    rmax *= reach;
    negEcc = 0;
    if (m.eccSq < 0 && (m.distort != 0 || m.cubic != 0 || m.quartic != 0)) {
        negEcc = 1;
        radial.Setup(m.distort, 0, m.quartic, rmax, 0);
        radialNeg.Setup(-m.distort, 0, m.quartic, std::sqrt(-m.eccSq) * reach, 0);
    } else {
        radial.Setup(m.distort, m.cubic, m.quartic, rmax, 0);
    }
}

namespace {

// The inverter's removal, and past its table the radius of a lens that only
// grows (every coefficient at least 0, so no limit): its table spans the
// frame's corner radius, which a zoom-relative lens at a field of view
// wider than about 93 degrees passes inside the frame. Such a lens has one
// undistorted radius for every radius; R is convex there, so Newton's
// method from the table's end ratio (which overestimates r) comes down on it.
int RemovePastTable(const Quinvert& q, double R, double* factor) {
    const int inside = q.RadialRemove(R, factor);
    if (inside || q.limited) return inside;
    double r = R * q.endRatio;
    for (int it = 0; it < 100; it++) {
        const double e = q.RPrime(r) - R;
        if (std::fabs(e) < 1e-10 * std::max(1.0, R)) {
            if (!std::isfinite(r / R)) break;
            *factor = r / R;
            return 1;
        }
        r -= e / q.RDeriv(r);
        if (!(r > 0)) break;
    }
    return 0;
}

}  // namespace

PoinT SolverLensEngine::PerspLensApply(PoinT p, double c, int* ok) const {
    if (undistorted) {
        if (ok) *ok = 1;
        return p;
    }
    double m = aspect * aspect * p.x * p.x;
    if (quadOnly) {
        double s = p.y * p.y + m;
        if (model.zoomDistort) s /= c * c;
        double t = 1 + model.distort * s;
        if (ok) *ok = model.distort >= 0 || t >= kFoldFactor ? 1 : 0;
        return p * t + model.center;
    }
    double y = p.y;
    if (model.squashSlope != 1) {
        double S = model.squashFocal;
        y = y * S / ((S - c) * model.squashSlope + c);
    }
    double s = model.eccSq * y * y + m;
    if (model.zoomDistort) s /= c * c;
    double f = negEcc && s < 0 ? radialNeg.RadSqrApplyNC(-s, ok) : radial.RadSqrApply(s, ok);
    return PoinT(f * p.x, f * y) + model.center;
}

PoinT SolverLensEngine::PerspLensRemove(PoinT p, double c, int* ok) const {
    if (ok) *ok = 1;
    if (undistorted) return p;
    PoinT d = p - model.center;
    if (quadOnly) return ::LensRemove(d, model.zoomDistort ? model.distort / (c * c) : model.distort, aspect);
    double s = aspect * aspect * d.x * d.x + model.eccSq * d.y * d.y;
    if (model.zoomDistort) s /= c * c;
    double f = 1;
    // Past the inverse table (past a fold there is no undistorted point) the
    // table's end ratio is only a stand-in.
    int inside = 1;
    if (s > 0)
        inside = RemovePastTable(radial, std::sqrt(s), &f);
    else if (s < 0 && negEcc)
        inside = RemovePastTable(radialNeg, std::sqrt(-s), &f);
    else if (s == 0)
        return d;
    if (ok && !inside) *ok = 0;
    PoinT u = d * f;
    if (model.squashSlope != 1) {
        double S = model.squashFocal;
        u.y = u.y * ((S - c) * model.squashSlope + c) / S;
    }
    return u;
}

void SolverLensEngine::PerspEval(PoinT, PoinT&, double, MStrident<2, 2>&, Strident&) const {}

// ---- Radial advanced models ----

void SolverLensEngine::ModelFrameSetup() {
    double d = std::sqrt(aspect * aspect + 1);
    toModel = PoinT(aspect / d, -1 / d);
    fromModel = PoinT(d / aspect, -d);
}

PoinT SolverLensEngine::Rad4thLensApply(PoinT p, double, int* ok) const {
    const double* a = model.advParm;
    PoinT q = Mul(p, toModel);
    double m;
    PolyAt at = Rad4Poly(a, q, &m, nullptr);
    if (ok) *ok = m > 0 ? FoldTest(m, at, Rad4Poly(a, q * 1.0001, nullptr, nullptr).f) : 0;
    return Mul(at.f, fromModel) + PoinT(a[6], a[7]);
}

PoinT SolverLensEngine::Rad4thLensRemove(PoinT p, double, int* ok) const {
    const double* a = model.advParm;
    PoinT u;
    int good = NewtonInvert([a](PoinT q) { return Rad4Poly(a, q, nullptr, nullptr); },
                            Mul(p - PoinT(a[6], a[7]), toModel), 25, false, u, nullptr);
    if (ok) *ok = good;
    return Mul(u, fromModel);
}

void SolverLensEngine::Rad4thEval(PoinT p, PoinT& out, double, MStrident<2, 2>& dPoint,
                                  Strident& dParm) const {
    const double* a = model.advParm;
    double dp[12];
    PolyAt r = Rad4Poly(a, Mul(p, toModel), nullptr, dp);
    out = Mul(r.f, fromModel) + PoinT(a[6], a[7]);
    double fm[2] = {fromModel.x, fromModel.y}, tm[2] = {toModel.x, toModel.y};
    for (int i = 0; i < 2; i++) {
        for (int j = 0; j < 2; j++) dPoint(i, j) = fm[i] * r.j[2 * i + j] * tm[j];
        for (int k = 0; k < 6; k++) dParm(i, k) = fm[i] * dp[6 * i + k];
        dParm(i, 6) = i == 0 ? 1 : 0;
        dParm(i, 7) = i == 1 ? 1 : 0;
    }
}

PoinT SolverLensEngine::Rad4GLensApply(PoinT p, double, int* ok) const {
    const double* a = model.advParm;
    PoinT u;
    int good = NewtonInvert([a](PoinT q) { return Rad4Poly(a, q, nullptr, nullptr); }, Mul(p, toModel), 25,
                            false, u, nullptr);
    if (ok) *ok = good;
    return Mul(u, fromModel) + PoinT(a[6], a[7]);
}

PoinT SolverLensEngine::Rad4GLensRemove(PoinT p, double, int* ok) const {
    const double* a = model.advParm;
    PoinT q = Mul(p - PoinT(a[6], a[7]), toModel);
    double m;
    PolyAt at = Rad4Poly(a, q, &m, nullptr);
    if (ok) *ok = m > 0 ? FoldTest(m, at, Rad4Poly(a, q * 1.0001, nullptr, nullptr).f) : 0;
    return Mul(at.f, fromModel);
}

void SolverLensEngine::Rad4GEval(PoinT p, PoinT& out, double, MStrident<2, 2>& dPoint,
                                 Strident& dParm) const {
    const double* a = model.advParm;
    PoinT u;
    double ji[4];
    NewtonInvert([a](PoinT q) { return Rad4Poly(a, q, nullptr, nullptr); }, Mul(p, toModel), 14, true, u, ji);
    double dp[12];
    Rad4Poly(a, u, nullptr, dp);
    out = Mul(u, fromModel) + PoinT(a[6], a[7]);
    double fm[2] = {fromModel.x, fromModel.y}, tm[2] = {toModel.x, toModel.y};
    for (int i = 0; i < 2; i++) {
        for (int j = 0; j < 2; j++) dPoint(i, j) = fm[i] * ji[2 * i + j] * tm[j];
        for (int k = 0; k < 6; k++) dParm(i, k) = -fm[i] * (ji[2 * i] * dp[k] + ji[2 * i + 1] * dp[6 + k]);
        dParm(i, 6) = i == 0 ? 1 : 0;
        dParm(i, 7) = i == 1 ? 1 : 0;
    }
}

PoinT SolverLensEngine::ModernLensApply(PoinT p, double, int* ok) const {
    const double* a = model.advParm;
    PoinT q(toModel.x * p.x, toModel.y * p.y / a[4]);
    double f;
    PolyAt at = ModernPoly(a, q, &f);
    if (ok) *ok = f > 0 ? FoldTest(f, at, ModernPoly(a, q * 1.0001, nullptr).f) : 0;
    return Mul(at.f, fromModel) + PoinT(a[5], a[6]);
}

PoinT SolverLensEngine::ModernLensRemove(PoinT p, double, int* ok) const {
    const double* a = model.advParm;
    PoinT u;
    int good = NewtonInvert([a](PoinT q) { return ModernPoly(a, q, nullptr); },
                            Mul(p - PoinT(a[5], a[6]), toModel), 25, false, u, nullptr);
    if (ok) *ok = good;
    return PoinT(fromModel.x * u.x, fromModel.y * a[4] * u.y);
}

void SolverLensEngine::ModernEval(PoinT p, PoinT& out, double, MStrident<2, 2>& dPoint,
                                  Strident& dParm) const {
    const double* a = model.advParm;
    double v = a[4];
    PoinT q(toModel.x * p.x, toModel.y * p.y / v);
    PolyAt r = ModernPoly(a, q, nullptr);
    out = Mul(r.f, fromModel) + PoinT(a[5], a[6]);
    double rho2 = q.x * q.x + a[3] * q.y * q.y, df;
    ModernFactor(a, rho2, &df);
    double r15 = rho2 > 0 ? rho2 * std::sqrt(rho2) : 0;
    double fm[2] = {fromModel.x, fromModel.y}, tm[2] = {toModel.x, toModel.y / v};
    double qc[2] = {q.x, q.y};
    for (int i = 0; i < 2; i++) {
        for (int j = 0; j < 2; j++) dPoint(i, j) = fm[i] * r.j[2 * i + j] * tm[j];
        dParm(i, 0) = fm[i] * qc[i] * rho2;
        dParm(i, 1) = fm[i] * qc[i] * r15;
        dParm(i, 2) = fm[i] * qc[i] * rho2 * rho2;
        dParm(i, 3) = fm[i] * qc[i] * df * q.y * q.y;
        dParm(i, 4) = fm[i] * r.j[2 * i + 1] * (-q.y / v);
        dParm(i, 5) = i == 0 ? 1 : 0;
        dParm(i, 6) = i == 1 ? 1 : 0;
    }
}

// ---- Anamorphic models ----
// Types 3 and 5 and their "Std." twins 7 and 8 share these functions; the
// merged types (5, 8) use one factor for both coordinates.

namespace {

struct M2 {
    double a = 0, b = 0, c = 0, d = 0;  // [[a, b], [c, d]]
    M2 operator*(const M2& o) const {
        return {a * o.a + b * o.c, a * o.b + b * o.d, c * o.a + d * o.c, c * o.b + d * o.d};
    }
    PoinT operator*(PoinT p) const { return PoinT(a * p.x + b * p.y, c * p.x + d * p.y); }
    M2 Inverse() const {
        double det = a * d - b * c;
        if (det == 0) return {};
        return {d / det, -b / det, -c / det, a / det};
    }
};

M2 Diag(double x, double y) { return {x, 0, 0, y}; }

// Weights of X^2, Y^2, X^4, X^2Y^2, Y^4, X^6, X^4Y^2, X^2Y^4, Y^6 from the
// coefficients k02, k22, k04, k24, k44, k06, k26, k46, k66.
constexpr double kCombine[9][9] = {
    {1, 1, 0, 0, 0, 0, 0, 0, 0},    {1, -1, 0, 0, 0, 0, 0, 0, 0},   {0, 0, 1, 1, 1, 0, 0, 0, 0},
    {0, 0, 2, 0, -6, 0, 0, 0, 0},   {0, 0, 1, -1, 1, 0, 0, 0, 0},   {0, 0, 0, 0, 0, 1, 1, 1, 1},
    {0, 0, 0, 0, 0, 3, 1, -5, -15}, {0, 0, 0, 0, 0, 3, -1, -5, 15}, {0, 0, 0, 0, 0, 1, -1, 1, -1},
};

void Monomials(PoinT q, double* m, double* mx, double* my) {
    double X = q.x, Y = q.y, X2 = X * X, Y2 = Y * Y;
    double v[9] = {X2, Y2, X2 * X2, X2 * Y2, Y2 * Y2, X2 * X2 * X2, X2 * X2 * Y2, X2 * Y2 * Y2, Y2 * Y2 * Y2};
    double dx[9] = {2 * X,           0, 4 * X * X2, 2 * X * Y2, 0, 6 * X * X2 * X2, 4 * X * X2 * Y2,
                    2 * X * Y2 * Y2, 0};
    double dy[9] = {
        0, 2 * Y, 0, 2 * X2 * Y, 4 * Y * Y2, 0, 2 * X2 * X2 * Y, 4 * X2 * Y * Y2, 6 * Y * Y2 * Y2};
    for (int i = 0; i < 9; i++) m[i] = v[i], mx[i] = dx[i], my[i] = dy[i];
}

struct AnaAt {
    PolyAt p;
    double fx, fy;
    double mono[9];
};

AnaAt AnaPoly(const double* wx, const double* wy, PoinT q) {
    AnaAt r;
    double mx[9], my[9];
    Monomials(q, r.mono, mx, my);
    double fx = 1, fy = 1, fxX = 0, fxY = 0, fyX = 0, fyY = 0;
    for (int i = 0; i < 9; i++) {
        fx += wx[i] * r.mono[i], fxX += wx[i] * mx[i], fxY += wx[i] * my[i];
        fy += wy[i] * r.mono[i], fyX += wy[i] * mx[i], fyY += wy[i] * my[i];
    }
    r.fx = fx, r.fy = fy;
    r.p.f = PoinT(q.x * fx, q.y * fy);
    r.p.j[0] = fx + q.x * fxX;
    r.p.j[1] = q.x * fxY;
    r.p.j[2] = q.y * fyX;
    r.p.j[3] = fy + q.y * fyY;
    return r;
}

// Where a type keeps its centre, scales and rotation.
int AnaBase(int type) { return type == 3 || type == 7 ? 18 : 9; }
bool AnaMerged(int type) { return type == 5 || type == 8; }

}  // namespace

void SolverLensEngine::AnaSetup() {
    ModelFrameSetup();
    const double* a = model.advParm;
    bool merged = AnaMerged(model.lensType);
    double rot = a[AnaBase(model.lensType) + 4];
    rotCos = std::cos(rot);
    rotSin = std::sin(rot);
    for (int i = 0; i < 9; i++) {
        polyX[i] = 0;
        if (!merged) polyY[i] = 0;
        for (int j = 0; j < 9; j++) {
            polyX[i] += kCombine[i][j] * a[j];
            if (!merged) polyY[i] += kCombine[i][j] * a[9 + j];
        }
    }
}

namespace {

// The frame steps of an anamorphic engine as linear maps.
struct AnaFrame {
    M2 in;    // undistorted engine point to A (and back: its inverse)
    M2 dIn;   // derivative of in by the rotation
    M2 out;   // B to the distorted engine point (less the centre)
    M2 dOut;  // derivative of out by the rotation
    PoinT centre;
    double qh, v;
};

AnaFrame FrameOf(const SolverLensEngine& e) {
    const double* a = e.model.advParm;
    int base = AnaBase(e.model.lensType);
    double c = e.rotCos, s = e.rotSin, q = a[23], h = a[base + 2], v = a[base + 3];
    AnaFrame f;
    M2 tm = Diag(e.toModel.x, e.toModel.y), fm = Diag(e.fromModel.x, e.fromModel.y);
    M2 scale = Diag(1 / (q * h), 1 / v);
    f.in = scale * M2{c, s, -s, c} * tm;
    f.dIn = scale * M2{-s, c, -c, -s} * tm;
    f.out = fm * Diag(q, 1) * M2{c, -s, s, c};
    f.dOut = fm * Diag(q, 1) * M2{-s, -c, c, -s};
    f.centre = PoinT(a[base], a[base + 1]);
    f.qh = q * h;
    f.v = v;
    return f;
}

}  // namespace

PoinT SolverLensEngine::AnaLensApply(PoinT p, double, int* ok) const {
    const double* wy = AnaMerged(model.lensType) ? polyX : polyY;
    AnaFrame f = FrameOf(*this);
    AnaAt r = AnaPoly(polyX, wy, f.in * p);
    PoinT out = f.out * r.p.f + f.centre;
    if (ok) {
        *ok = 0;
        if (r.fx > 0 && r.fy > 0 && Det(r.p) > 0) {
            PoinT o2 = f.out * AnaPoly(polyX, wy, f.in * (p * 1.0001)).p.f;
            PoinT o1 = out - f.centre;
            *ok = (o2.x - o1.x) * o1.x + (o2.y - o1.y) * o1.y >= 0 ? 1 : 0;
        }
    }
    return out;
}

PoinT SolverLensEngine::AnaLensRemove(PoinT p, double, int* ok) const {
    const double* wx = polyX;
    const double* wy = AnaMerged(model.lensType) ? polyX : polyY;
    AnaFrame f = FrameOf(*this);
    PoinT u;
    int good = NewtonInvert([wx, wy](PoinT q) { return AnaPoly(wx, wy, q).p; },
                            f.out.Inverse() * (p - f.centre), 25, false, u, nullptr);
    if (ok) *ok = good;
    return f.in.Inverse() * u;
}

PoinT SolverLensEngine::AnaGLensRemove(PoinT p, double, int* ok) const {
    const double* wy = AnaMerged(model.lensType) ? polyX : polyY;
    AnaFrame f = FrameOf(*this);
    M2 back = f.in.Inverse();
    AnaAt r = AnaPoly(polyX, wy, f.out.Inverse() * (p - f.centre));
    PoinT out = back * r.p.f;
    if (ok) {
        *ok = 0;
        if (r.fx > 0 && r.fy > 0 && Det(r.p) > 0) {
            PoinT o2 = back * AnaPoly(polyX, wy, f.out.Inverse() * ((p - f.centre) * 1.0001)).p.f;
            *ok = (o2.x - out.x) * out.x + (o2.y - out.y) * out.y >= 0 ? 1 : 0;
        }
    }
    return out;
}

PoinT SolverLensEngine::AnaGLensApply(PoinT p, double, int* ok) const {
    const double* wx = polyX;
    const double* wy = AnaMerged(model.lensType) ? polyX : polyY;
    AnaFrame f = FrameOf(*this);
    PoinT b;
    int good =
        NewtonInvert([wx, wy](PoinT q) { return AnaPoly(wx, wy, q).p; }, f.in * p, 25, false, b, nullptr);
    if (ok) *ok = good;
    return f.out * b + f.centre;
}

namespace {

// dP / d coefficient k at a point, for every coefficient column of the type.
PoinT AnaCoefDeriv(bool merged, const AnaAt& r, PoinT q, int k) {
    int j = k % 9;
    double s = 0;
    for (int i = 0; i < 9; i++) s += kCombine[i][j] * r.mono[i];
    if (merged) return PoinT(q.x * s, q.y * s);
    return k < 9 ? PoinT(q.x * s, 0) : PoinT(0, q.y * s);
}

// Shared by both directions: A the undistorted-side point, B the
// distorted-side point, dBdA how B follows A and dBdc how B follows a
// coefficient (given per column by coef).
template <class Coef>
void AnaColumns(const SolverLensEngine& e, const AnaFrame& f, PoinT p, PoinT A, PoinT B, const M2& dBdA,
                const Coef& coef, MStrident<2, 2>& dPoint, Strident& dParm) {
    int type = e.model.lensType, base = AnaBase(type);
    M2 dp = f.out * dBdA * f.in;
    dPoint(0, 0) = dp.a, dPoint(0, 1) = dp.b, dPoint(1, 0) = dp.c, dPoint(1, 1) = dp.d;
    for (int k = 0; k < base; k++) {
        PoinT d = f.out * coef(k);
        dParm(0, k) = d.x, dParm(1, k) = d.y;
    }
    dParm(0, base) = 1, dParm(1, base) = 0;
    dParm(0, base + 1) = 0, dParm(1, base + 1) = 1;
    double h = e.model.advParm[base + 2];
    PoinT dh = f.out * (dBdA * PoinT(-A.x / h, 0));
    PoinT dv = f.out * (dBdA * PoinT(0, -A.y / f.v));
    PoinT dr = f.dOut * B + f.out * (dBdA * (f.dIn * p));
    dParm(0, base + 2) = dh.x, dParm(1, base + 2) = dh.y;
    dParm(0, base + 3) = dv.x, dParm(1, base + 3) = dv.y;
    dParm(0, base + 4) = dr.x, dParm(1, base + 4) = dr.y;
}

}  // namespace

void SolverLensEngine::AnaEval(PoinT p, PoinT& out, double, MStrident<2, 2>& dPoint, Strident& dParm) const {
    bool merged = AnaMerged(model.lensType);
    const double* wy = merged ? polyX : polyY;
    AnaFrame f = FrameOf(*this);
    PoinT A = f.in * p;
    AnaAt r = AnaPoly(polyX, wy, A);
    out = f.out * r.p.f + f.centre;
    M2 J{r.p.j[0], r.p.j[1], r.p.j[2], r.p.j[3]};
    AnaColumns(
        *this, f, p, A, r.p.f, J, [&](int k) { return AnaCoefDeriv(merged, r, A, k); }, dPoint, dParm);
}

void SolverLensEngine::AnaGEval(PoinT p, PoinT& out, double, MStrident<2, 2>& dPoint, Strident& dParm) const {
    bool merged = AnaMerged(model.lensType);
    const double* wx = polyX;
    const double* wy = merged ? polyX : polyY;
    AnaFrame f = FrameOf(*this);
    PoinT A = f.in * p, B;
    double ji[4];
    NewtonInvert([wx, wy](PoinT q) { return AnaPoly(wx, wy, q).p; }, A, 14, true, B, ji);
    AnaAt r = AnaPoly(wx, wy, B);
    out = f.out * B + f.centre;
    M2 Ji{ji[0], ji[1], ji[2], ji[3]};
    AnaColumns(
        *this, f, p, A, B, Ji, [&](int k) { return (Ji * AnaCoefDeriv(merged, r, B, k)) * -1.0; }, dPoint,
        dParm);
}

// ---- Fisheye models ----

namespace {

// theta = g u(g^2), u(t) = 1 + C2 t + C4 t^2 + C6 t^3 + C8 t^4; returns u and
// writes d theta / d g.
double FishPoly(const double* a, double g, double* slope) {
    double t = g * g;
    double u = 1 + t * (a[0] + t * (a[1] + t * (a[2] + t * a[3])));
    if (slope) *slope = u + (2 * a[0] + t * (4 * a[1] + t * (6 * a[2] + t * 8 * a[3]))) * t;
    return u;
}

// Solves g u(g^2) = theta. The eval form allows 14 derivative evaluations and
// keeps the g of the last one, whose slope goes to slope.
double FishAngle(const double* a, double theta, bool evalForm, int* ok, double* slope) {
    double g = 0.6 * theta, prev = 1e10, d = 1;
    int good = 0;
    for (int n = 0;; n++) {
        double u = FishPoly(a, g, &d);
        double v = theta - g * u;
        if (std::fabs(v) > prev) break;
        if (std::fabs(d) < 1e-8) {
            good = 1;
            break;
        }
        double step = v / d;
        if (std::fabs(step) > 0.1) step = step > 0 ? 0.1 : -0.1;
        if (std::fabs(step) < 1e-8) {
            if (!evalForm) g += step;
            good = 1;
            break;
        }
        if (evalForm && n + 1 >= 14) break;
        g += step;
        prev = std::fabs(v);
        if (!evalForm && n + 1 >= 25) break;
    }
    if (ok) *ok = good;
    if (slope) *slope = d;
    return g;
}

// The projection of an angle to a radius, its slope and its derivative by AngFac.
double FishProject(int type, double k, double g, double* slope, double* dk) {
    double r = 0, s = 0, sk = 0;
    switch (type) {
        case 9:
            if (k != 0) {
                double c = std::cos(g / (2 * k));
                r = 2 * std::tan(g / (2 * k));
                s = 1 / (k * c * c);
                sk = -g / (k * k * c * c);
            }
            break;
        case 10:
            r = g;
            s = 1;
            break;
        case 11:
            if (k != 0) {
                r = 2 * std::sin(g / (2 * k));
                s = std::cos(g / (2 * k)) / k;
                sk = -g * std::cos(g / (2 * k)) / (k * k);
            }
            break;
        default:
            r = std::sin(g);
            s = std::cos(g);
            break;
    }
    if (slope) *slope = s;
    if (dk) *dk = sk;
    return r;
}

// Whether the projection still grows with the angle at g: up to 90 degrees
// of its own argument (g / (2 AngFac), or g for the orthographic one).
bool FishUnfolded(int type, double k, double g) {
    constexpr double kQuarter = 1.5707963267948966;
    switch (type) {
        case 9:
        case 11:
            return k == 0 || std::fabs(g / (2 * k)) <= kQuarter;
        case 10:
            return true;
        default:
            return std::fabs(g) <= kQuarter;
    }
}

double FishUnproject(int type, double k, double r) {
    switch (type) {
        case 9:
            return 2 * k * std::atan(r / 2);
        case 10:
            return r;
        case 11:
            return 2 * k * std::asin(r / 2);
        default:
            return std::asin(r);
    }
}

}  // namespace

void SolverLensEngine::FishSetup() {
    ModelFrameSetup();
    const double* a = model.advParm;
    quadOnly = a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0 ? 1 : 0;
    fishTurn = HUGE_VAL;
    if (quadOnly) return;
    // Walk out in steps of 0.01 rad and bisect the step where the ray angle
    // turns. Ten radians is far past any image angle a frame reaches.
    auto turned = [a](double g) {
        double slope;
        const double u = FishPoly(a, g, &slope);
        return !(slope > 0) || !(g * u < 1.5707963267948966);
    };
    for (int i = 1; i <= 1000; i++) {
        double hi = i * 0.01;
        if (!turned(hi)) continue;
        double lo = hi - 0.01;
        for (int k = 0; k < 40; k++) {
            const double mid = (lo + hi) / 2;
            (turned(mid) ? hi : lo) = mid;
        }
        fishTurn = hi;
        return;
    }
}

PoinT SolverLensEngine::FishLensApply(PoinT p, double c, int* ok) const {
    const double* a = model.advParm;
    double ta = p.x / c, tb = -p.y / (c * aspect);
    double rho = std::sqrt(ta * ta + tb * tb), e = rho == 0 ? 0 : 1 / rho;
    double theta = std::atan(rho);
    double g = theta;
    if (quadOnly) {
        if (ok) *ok = 1;
    } else {
        g = FishAngle(a, theta, false, ok, nullptr);
    }
    double R = FishProject(model.lensType, a[5], g, nullptr, nullptr);
    // Past its fold a projection shows the ray on another ray's image point;
    // past the angle polynomial's turn the image shows rays a second time.
    if (ok && *ok && !(FishUnfolded(model.lensType, a[5], g) && g < fishTurn)) *ok = 0;
    PoinT q = a[4] != 0 ? PoinT(ta, tb) * (R * e / a[4]) : PoinT();
    return Mul(q, fromModel) + PoinT(a[6], a[7]);
}

PoinT SolverLensEngine::FishLensRemove(PoinT p, double c, int* ok) const {
    const double* a = model.advParm;
    PoinT q = Mul(p - PoinT(a[6], a[7]), toModel);
    double R0 = std::sqrt(q.x * q.x + q.y * q.y), e = R0 == 0 ? 0 : 1 / R0;
    double g = FishUnproject(model.lensType, a[5], R0 * a[4]);
    double d;
    double u = FishPoly(a, g, &d);
    double theta = g * u;
    // A NaN angle (outside the projection's domain) fails these tests too.
    // The slope at g alone passes a point where the polynomial has turned
    // down and risen again: its ray shows nearer the centre, where apply
    // takes it.
    if (ok) *ok = u > 0 && d >= 0 && std::fabs(theta) < 1.5707963267948966 && g < fishTurn ? 1 : 0;
    double T = std::tan(theta);
    return PoinT(q.x * T * e * c, -q.y * T * e * c * aspect);
}

void SolverLensEngine::FishEval(PoinT p, PoinT& out, double c, MStrident<2, 2>& dPoint,
                                Strident& dParm) const {
    const double* a = model.advParm;
    int type = model.lensType;
    double ta = p.x / c, tb = -p.y / (c * aspect), scale = a[4];
    double rho = std::sqrt(ta * ta + tb * tb);
    for (int i = 0; i < 2; i++) {
        dPoint(i, 0) = dPoint(i, 1) = 0;
        for (int k = 0; k < 6; k++) dParm(i, k) = 0;
        dParm(i, 6) = i == 0 ? 1 : 0;
        dParm(i, 7) = i == 1 ? 1 : 0;
    }
    out = PoinT(a[6], a[7]);
    if (scale == 0) return;
    const double fm[2] = {fromModel.x, fromModel.y}, dt[2] = {1 / c, -1 / (c * aspect)};
    // At the centre the direction factor is 0 and the polynomial is skipped;
    // the map still has a slope there: R / rho tends to R'(0), the angle
    // polynomial's slope being 1 at 0.
    if (rho == 0) {
        double ps;
        FishProject(type, a[5], 0, &ps, nullptr);
        for (int i = 0; i < 2; i++) dPoint(i, i) = fm[i] * ps / scale * dt[i];
        return;
    }
    double theta = std::atan(rho), g = theta, hs = 1;
    if (!quadOnly) g = FishAngle(a, theta, true, nullptr, &hs);
    double ps, pk;
    double R = FishProject(type, a[5], g, &ps, &pk);
    double Q = R / rho;  // model radius per tangent radius, times Scale
    PoinT m = PoinT(ta, tb) * (Q / scale);
    out = Mul(m, fromModel) + PoinT(a[6], a[7]);
    double dgdth = hs != 0 ? 1 / hs : 0;
    double dRdrho = ps * dgdth / (1 + rho * rho);
    double dQ = (dRdrho - Q) / rho;  // dQ / drho
    double ab[2] = {ta, tb};
    double mm[2] = {m.x, m.y};
    for (int i = 0; i < 2; i++) {
        for (int j = 0; j < 2; j++) {
            double dM = ((i == j ? Q : 0) + ab[i] * ab[j] * dQ / rho) / scale;
            dPoint(i, j) = fm[i] * dM * dt[j];
        }
        // Through the inverse of the angle polynomial: dg/dC = -g t^n / h'(g).
        double t = g * g, tn = t;
        for (int k = 0; k < 4; k++, tn *= t)
            dParm(i, k) = fm[i] * ab[i] / (rho * scale) * ps * (-g * tn * dgdth);
        dParm(i, 4) = -fm[i] * mm[i] / scale;
        dParm(i, 5) = fm[i] * ab[i] / (rho * scale) * pk;
    }
}

double FisheyeToFL(int type, double w, double v) {
    if (type == 9 || type == 11) return w * 0.25 / v;
    if (type == 10 || type == 12) return w * 0.5 / v;
    return 0;
}

double FLtoFisheye(int type, double w, double v) { return FisheyeToFL(type, w, v); }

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
