/*
 * Converts view directions to image uv and back for linear, fisheye-type and anamorphic lenses,
 * and fits the lens parameters to the solver's error. The solver object owns the parameter values;
 * a model holds pointers to them plus cached scales, so the solver must stay in place while the
 * model lives. During a fit, trial values go from vars into the solver, the caches are rebuilt,
 * and the solver's RMS error is read back. Cameras look down -z, and image v runs opposite to y. A
 * parameter changed outside the fit reaches the cached scales only through Fetch or Rebuild.
 */
#include "engine/lens/cali_projection.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/lens/lens_solver.h"

namespace {
constexpr double kDeg = 0.017453292519943295;
}

KvLensModel::KvLensModel(KvLensSolver* owner, int distoType) : owner_(owner), distoType_(distoType) {
    params_.reserve(12);
    lower_.reserve(12);
    upper_.reserve(12);
    if (distoType & kKvVarCenter) {
        AddVar(&owner->lensCenter.x, -1, 1, "uvCenter u");
        AddVar(&owner->lensCenter.y, -1, 1, "uvCenter v");
    }
    if (distoType & kKvVarTilt) {
        AddVar(&owner->tilt.x, -0.1, 0.1, "tilt x");
        AddVar(&owner->tilt.y, -0.1, 0.1, "tilt y");
    }
    if (distoType & kKvVarQuadratic) AddVar(&owner->quadratic, -2, 2, "quadratic");
    if (distoType & kKvVarCubic) AddVar(&owner->cubic, -2, 2, "cubic");
    if (distoType & kKvVarQuartic) AddVar(&owner->quartic, -2, 2, "quartic");
}

// The parallel arrays share one index, which is also the index into vars, so these pushes must
// stay together.
void KvLensModel::AddVar(double* param, double lo, double hi, const char* name) {
    params_.push_back(param);
    lower_.push_back(lo);
    upper_.push_back(hi);
    names_.push_back(name);
}

// Derived constructors call this last: Setup needs the final variable count, and Rebuild is
// virtual, so calling it from the base constructor would not reach the derived override.
void KvLensModel::Finish() {
    Setup(NVars());
    Fetch();
}

void KvLensModel::Fetch() {
    for (int i = 0; i < NVars(); ++i) vars[i] = *params_[i];
    Rebuild();
}

void KvLensModel::Store() {
    for (int i = 0; i < NVars(); ++i) {
        double v = vars[i];
        // Only non-negative lower bounds are enforced. A field of view trial of -3 degrees is
        // stored as 0.5 on the linear model, while a quadratic of -2.5 is stored unchanged. The
        // raw trial stays in vars.
        if (lower_[i] >= 0 && v < lower_[i]) v = lower_[i];
        *params_[i] = v;
    }
    Rebuild();
}

double KvLensModel::FOM() {
    Store();
    return owner_->RMSErr();
}

double KvLensModel::Run() {
    failure_.clear();
    Fetch();
    std::vector<double> start(static_cast<size_t>(NVars()));
    for (int i = 0; i < NVars(); ++i) start[size_t(i)] = *params_[size_t(i)];
    if (NVars() > 0) Optimize();
    owner_->iterations = iter;
    // Evaluating once more puts the optimiser's final vars into the solver, whatever trial was
    // stored last.
    const double figure = FOM();
    // The optimiser's bounds only scale its search: a figure that keeps
    // falling past a bound (a field of view opening beyond its range, where
    // tan(L / 2) turns negative) takes the variable with it.
    char text[320] = "";
    // An empty text means success so far; the first problem found fills it and ends the search.
    if (!std::isfinite(figure)) std::snprintf(text, sizeof text, "the figure of merit ended at %g", figure);
    for (int i = 0; i < NVars() && !*text; ++i) {
        const double v = *params_[size_t(i)], lo = lower_[size_t(i)], hi = upper_[size_t(i)];
        // A bound reached exactly may come back a rounding step beyond it.
        const double slack = 1e-9 * (hi - lo);
        // Store has already lifted values below a non-negative lower bound, so those variables can
        // fail here only at the upper bound or as NaN.
        if (v >= lo - slack && v <= hi + slack) continue;  // NaN fails
        const bool angle = params_[size_t(i)] == &owner_->lensFov || params_[size_t(i)] == &owner_->anaRot;
        const double k = angle ? 1 / kDeg : 1;
        std::snprintf(text, sizeof text, "%s ended at %g%s, past its bounds %g to %g", names_[size_t(i)],
                      v * k, angle ? " degrees" : "", lo * k, hi * k);
    }
    if (!*text) return figure;
    failure_ = text;
    failure_ += "; the lens is left as it was";
    // Both copies go back to the starting values, and Store rebuilds the caches, so the returned
    // error belongs to the restored lens.
    for (int i = 0; i < NVars(); ++i) vars[i] = start[size_t(i)];
    Store();
    return owner_->RMSErr();
}

double KvLensModel::Distort(double r) const {
    if (!(distoType_ & kKvDistort)) return r;
    return r * (1 + r * r * (owner_->quadratic + owner_->cubic * r + owner_->quartic * r * r));
}

double KvLensModel::UnDistort(double r) const {
    if (!(distoType_ & kKvDistort)) return r;
    return InvertDistort(r);
}

// The anamorphic model overrides this whole sequence because it does not use the radial table.
void KvLensModel::Rebuild() {
    RebuildProjection();
    RebuildTable();
}

// ---- Linear and inverse linear ----

KvLinearLens::KvLinearLens(KvLensSolver* owner, int distoType, int inverse)
    : KvLensModel(owner, distoType), inverse_(inverse) {
    if (owner->doLens) AddVar(&owner->lensFov, 0.5 * kDeg, 140 * kDeg, "lensfov");
    Finish();
}

void KvLinearLens::RebuildProjection() {
    // Half the field of view lands on u = 1: at 90 degrees the tangent is 1, so a direction with x
    // = -z gives u = 1.
    invScale_ = std::tan(owner_->lensFov / 2);
    scale_ = 1 / invScale_;
}

PoinT KvLinearLens::NormtoUV(Vector d, int* vis) const {
    double u = scale_ * d.x / (-d.z), v = -scale_ * d.y / (-d.z);
    const double r = std::sqrt(u * u + v * v);
    if (r != 0) {
        // The inverse model swaps the two distortion directions, and the visibility limit below
        // and UVtoNorm must swap with it to remain consistent.
        const double k = (inverse_ ? UnDistort(r) : Distort(r)) / r;
        u *= k;
        v *= k;
    }
    if (vis) {
        const double limit = inverse_ ? limitOut_ : limitIn_;
        *vis = (limited_ && r > limit) ? 0 : (d.z < 0 ? 1 : 0);
    }
    return {u, v * owner_->aspect};
}

Vector KvLinearLens::UVtoNorm(PoinT uv) const {
    double U = uv.x, w = uv.y / owner_->aspect;
    const double c = std::sqrt(U * U + w * w);
    if (c != 0) {
        const double k = (inverse_ ? Distort(c) : UnDistort(c)) / c;
        U *= k;
        w *= k;
    }
    const double t = invScale_;
    // The minus on w undoes the sign flip of v in NormtoUV.
    return Normalized(Vector{U * t, -w * t, -1});
}

// ---- Fisheye family ----

KvFishFamilyLens::KvFishFamilyLens(KvLensSolver* owner, int distoType, Kind kind)
    : KvLensModel(owner, distoType), kind_(kind) {
    // The orthographic range stops at 180 degrees because sin(L / 2) peaks there and would fall
    // again for wider fields.
    if (owner->doLens) AddVar(&owner->lensFov, kDeg, kind == kOrtho ? 180 * kDeg : 360 * kDeg, "lensfov");
    Finish();
}

void KvFishFamilyLens::RebuildProjection() {
    const double L = owner_->lensFov, R = owner_->lensRadius;
    // Each scale makes the angle L / 2 land at lensRadius. With the plain fisheye, L = 180 degrees
    // and R = 1, a direction 45 degrees off axis gets r = 0.5.
    switch (kind_) {
        case kFisheye: angScale_ = (L / 2) / R; break;
        case kEquiSolid: angScale_ = std::sin(L / 4) / R; break;
        case kOrtho: angScale_ = std::sin(L / 2) / R; break;
        case kStereographic: angScale_ = std::tan(L / 4) / R; break;
    }
}

PoinT KvFishFamilyLens::NormtoUV(Vector d, int* vis) const {
    const double rho = std::sqrt(d.x * d.x + d.y * d.y);
    // The angle from -z runs from 0 to 180 degrees, so directions behind the camera work without
    // dividing by z, and d need not be unit length.
    const double theta = std::atan2(rho, -d.z);
    double cx = d.x, cy = -d.y;
    if (rho != 0) {
        cx /= rho;
        cy /= rho;
    }
    double r = 0;
    switch (kind_) {
        case kFisheye: r = theta / angScale_; break;
        case kEquiSolid: r = std::sin(theta / 2) / angScale_; break;
        case kOrtho: r = std::sin(theta) / angScale_; break;
        case kStereographic: r = std::tan(theta / 2) / angScale_; break;
    }
    const double rd = Distort(r);
    // Past the fold of the distortion the point lands on another direction's
    // image, as on the linear model.
    if (vis) *vis = (limited_ && r > limitIn_) ? 0 : kind_ == kOrtho ? (d.z < 0 ? 1 : 0) : 1;
    return {rd * cx, rd * cy * owner_->aspect};
}

Vector KvFishFamilyLens::UVtoNorm(PoinT uv) const {
    double U = uv.x, w = uv.y / owner_->aspect;
    const double c = std::sqrt(U * U + w * w);
    if (c != 0) {
        U /= c;
        w /= c;
    }
    const double cp = UnDistort(c);
    if (kind_ == kOrtho) {
        const double s = cp * angScale_;
        // Here s is the sine of the angle, so the cosine follows directly. Above 1 no angle
        // matches and the root would be NaN, so z is held at zero.
        if (s <= 1) return {s * U, -s * w, -std::sqrt(1 - s * s)};
        return {s * U, -s * w, -0.0};
    }
    double theta = 0;
    switch (kind_) {
        case kFisheye: theta = cp * angScale_; break;
        // Beyond the mapped circle the angle saturates at the back pole.
        case kEquiSolid: theta = 2 * std::asin(std::min(1.0, cp * angScale_)); break;
        case kStereographic: theta = 2 * std::atan(cp * angScale_); break;
        default: break;
    }
    const double s = std::sin(theta);
    return {s * U, -s * w, -std::cos(theta)};
}

// ---- Anamorphic ----

KvAnamorphicLens::KvAnamorphicLens(KvLensSolver* owner, int distoType) : KvLensModel(owner, distoType) {
    if (owner->doLens) AddVar(&owner->lensFov, 0.5 * kDeg, 140 * kDeg, "lensfov");
    if (owner->anaMode & 1) AddVar(&owner->anaRot, -10 * kDeg, 10 * kDeg, "anarot");
    // The positive lower bound makes Store keep this above zero, which matters because UVtoNorm
    // divides by it.
    if (owner->anaMode & 2) AddVar(&owner->anaVSqz, 0.5, 1.5, "anavsqz");
    if (owner->anaMode & 4) AddVar(&owner->anaVRadAdj, -10, 10, "anavradadj");
    Finish();
}

void KvAnamorphicLens::Rebuild() {
    invScale_ = std::tan(owner_->lensFov / 2);
    scale_ = 1 / invScale_;
    cosRot_ = std::cos(owner_->anaRot);
    sinRot_ = std::sin(owner_->anaRot);
    const double q = owner_->anaVRadAdj, a = owner_->aspect;
    // This is the elliptical radius at e = 1, g = 1 / aspect: with q = 3 and aspect 2 it is
    // sqrt(1.75), about 1.32.
    const double m = std::sqrt(1 + std::max(0.0, q / (a * a)));
    const double k2 = owner_->quadratic, k3 = owner_->cubic, k4 = owner_->quartic;
    negBranch_ = 0;
    if (q < 0 && (k2 != 0 || k3 != 0 || k4 != 0)) {
        negBranch_ = 1;
        main_.Setup(k2, 0, k4, m, 0);
        // For h = -s, 1 + h (k2 + k4 h) equals 1 + s (-k2 + k4 s), hence the flipped k2 and
        // unchanged k4. The cubic term needs sqrt(h), which is not real there, so both branches
        // drop it.
        negative_.Setup(-k2, 0, k4, std::sqrt(-q), 0);
    } else {
        main_.Setup(k2, k3, k4, m, 0);
    }
    table_.clear();
    limited_ = 0;
    limitIn_ = limitOut_ = 1e10;
}

PoinT KvAnamorphicLens::NormtoUV(Vector d, int* vis) const {
    const double xp = scale_ * d.x / (-d.z), yp = -scale_ * d.y / (-d.z);
    const double e = xp * cosRot_ + yp * sinRot_;
    const double g = (yp * cosRot_ - xp * sinRot_) * owner_->anaVSqz;
    const double q = owner_->anaVRadAdj;
    // A negative q can make this squared radius negative, which selects the second inverter.
    const double h = e * e + q * g * g;
    int ok = 1;
    const double F = (negBranch_ && h < 0) ? negative_.RadSqrApplyNC(-h, &ok) : main_.RadSqrApply(h, &ok);
    // The squeeze divides e inside the rotated axes and multiplies u after rotating back, so it
    // cancels when the rotation is zero.
    const double ed = e * F / owner_->squeeze, gd = g * F;
    if (vis) *vis = ok ? (d.z < 0 ? 1 : 0) : 0;
    return {(ed * cosRot_ - gd * sinRot_) * owner_->squeeze, (ed * sinRot_ + gd * cosRot_) * owner_->aspect};
}

Vector KvAnamorphicLens::UVtoNorm(PoinT uv) const {
    const double up = uv.x / owner_->squeeze, vp = uv.y / owner_->aspect;
    // The letters differ from NormtoUV: here f is the vertical component, weighted by q, and g the
    // horizontal one.
    double f = vp * cosRot_ - up * sinRot_;
    double g = (up * cosRot_ + vp * sinRot_) * owner_->squeeze;
    const double q = owner_->anaVRadAdj;
    const double h = q * f * f + g * g;
    // The factor stays 1 when h is 0, and also when h is negative with no distortion coefficients
    // set.
    double F = 1;
    if (h > 0)
        main_.RadialRemove(std::sqrt(h), &F);
    else if (h < 0 && negBranch_)
        negative_.RadialRemove(std::sqrt(-h), &F);
    f = f * F / owner_->anaVSqz;
    g = g * F;
    const double t = invScale_;
    const double x = (g * cosRot_ - f * sinRot_) * t, y = -(f * cosRot_ + g * sinRot_) * t;
    return Normalized(Vector{x, y, -1});
}
