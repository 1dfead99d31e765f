// Inversion of the calibration models' radial polynomial: a table of the
// inverse every 0.01 of distorted radius, the turning point where D stops
// increasing, and a lookup polished by Newton steps.

#include <algorithm>
#include <cmath>

#include "engine/lens/cali_projection.h"
#include "engine/lens/lens_solver.h"

namespace {
// InvertDistort indexes the table with a literal 100, the reciprocal of this step, so the two must
// change together.
constexpr double kTableStep = 0.01;
constexpr double kWalkStep = 0.005;
}  // namespace

// Climbs from a point on the rising side. A step is taken while D still rises just before its end,
// otherwise it is halved, until it is down to 1e-6. The curve must turn somewhere ahead, or the
// climb has no end. Results go only to the references, so const lookups can use it.
void KvLensModel::WalkToLimit(double x0, double y0, double& rL, double& DL) const {
    double x = x0, y = y0, s = kWalkStep;
    for (;;) {
        const double xt = x + s, yt = Distort(xt);
        if (Distort(xt - 1e-6) < yt) {
            x = xt;
            y = yt;
        } else {
            s /= 2;
            if (s <= 1e-6) break;
        }
    }
    rL = x;
    DL = y;
}

void KvLensModel::FindLimit(double x0, double y0) {
    WalkToLimit(x0, y0, limitIn_, limitOut_);
    limited_ = 1;
}

// Finds x between xLo and xHi with Distort(x) = *target, for a rising D whose end values enclose
// the target. *target is overwritten with the D actually reached, which is why callers pass a
// copy.
int KvLensModel::Bracketed(double yLo, double* target, double yHi, double xLo, double* x, double xHi) const {
    const double ys = *target;
    double lx = xLo, ly = yLo, hx = xHi, hy = yHi;
    double xt = lx, yt = ly;
    for (int trial = 0; trial < 24; ++trial) {
        // Near and far are judged by distorted radius: with ends 0 and 1 and a target of 0.3, the
        // low end is near. Both t and s run from the near end (0) to the far end (1).
        const bool lowNear = ly + hy > 2 * ys;
        const double xn = lowNear ? lx : hx, yn = lowNear ? ly : hy;
        const double xf = lowNear ? hx : lx, yf = lowNear ? hy : ly;
        const double dx = xf - xn;
        double t = (ys - yn) / (yf - yn);
        if (t == 0) {
            *x = xn;
            *target = yn;
            return 1;
        }
        if (t == 1) {
            *x = xf;
            *target = yf;
            return 1;
        }
        // Written as a negation so that NaN, from two ends of equal height, also falls back to the
        // middle.
        if (!(t > 0 && t < 1)) t = 0.5;
        const double xtr = xn + t * dx, ytr = Distort(xtr);
        // Parabola through the deviations D(x) - x at both ends and the trial.
        const double qa = ((ytr - yn) - t * dx) / ((t - 1) * t);
        const double qb = dx - qa, qc = yn - ys;
        double s;
        // An almost straight fit is solved as a line, since the quadratic formula would divide by
        // a vanishing qa.
        if (std::fabs(qa) < 1e-9) {
            s = -qc / qb;
        } else {
            const double disc = qb * qb - 4 * qa * qc;
            if (disc == 0) {
                s = -qb / (2 * qa);
            } else if (disc < 0) {
                s = 0.5;
            } else {
                const double q = std::sqrt(disc);
                double r1 = (-qb - q) / (2 * qa), r2 = (q - qb) / (2 * qa);
                // When qb is close to q or -q, one root is a difference of nearly equal numbers;
                // it is taken from the product of the roots, qc / qa, instead.
                if (std::fabs(1 - qb / q) < 1e-6) r2 = qc / (qa * r1);
                if (std::fabs(1 + qb / q) < 1e-6) r1 = qc / (qa * r2);
                const bool in1 = r1 > 0 && r1 < 1, in2 = r2 > 0 && r2 < 1;
                if (in1 && in2)
                    s = std::fabs(r1 - t) < std::fabs(r2 - t) ? r1 : r2;
                else if (in1)
                    s = r1;
                else if (in2)
                    s = r2;
                else
                    s = 0.5;
            }
        }
        if (!(s > 0 && s < 1)) s = 0.5;
        xt = xn + s * dx;
        yt = Distort(xt);
        if (std::fabs(yt - ys) < 1e-9) {
            *x = xt;
            *target = yt;
            return 1;
        }
        // Replacing the end on the same side as the trial keeps the target enclosed.
        if (yt > ys) {
            hx = xt;
            hy = yt;
        } else {
            lx = xt;
            ly = yt;
        }
    }
    *x = xt;
    *target = yt;
    // After 24 trials the last one is handed back although it missed the 1e-9 tolerance.
    return 0;
}

// Entry k holds the undistorted radius whose distorted radius is k * 0.01, so table_.size() *
// kTableStep is the next target. Without the kKvDistort bit the table stays empty, which
// InvertDistort takes as no distortion.
void KvLensModel::RebuildTable() {
    limited_ = 0;
    limitIn_ = limitOut_ = 1e10;
    table_.clear();
    if (!(distoType_ & kKvDistort)) return;
    const double ia = 1 / owner_->aspect;
    const double rMax = 2 * std::sqrt(1 + ia * ia);
    table_.push_back(0);
    // A shot aspect of 0 or no number leaves no radius for the walk to reach
    // (it grew the table for ever); lookups then march out from radius 0.
    if (!std::isfinite(rMax)) return;
    table_.reserve(static_cast<size_t>(std::rint(rMax / kTableStep)) + 2);
    double e0 = 0, d0 = 0, h = kTableStep;
    for (int k = 1;; ++k) {
        const double ek = k * kWalkStep, dk = Distort(ek);
        const double dNext = Distort(ek + kWalkStep);
        if (dk >= dNext) {
            // The walk restarts from the previous point, the last one known to lie before the
            // turn; the remaining entries are bracketed between it and the limit.
            FindLimit(e0, d0);
            while (limitOut_ > h) {
                double target = h, x = 0;
                Bracketed(d0, &target, limitOut_, e0, &x, limitIn_);
                table_.push_back(x);
                h = table_.size() * kTableStep;
            }
            return;
        }
        // One walk step can pass several entries: where D rises four times as fast as the radius,
        // 0.005 of walk covers 0.02 of table.
        while (dk >= h) {
            double target = h, x = 0;
            Bracketed(d0, &target, dk, e0, &x, ek);
            table_.push_back(x);
            h = table_.size() * kTableStep;
        }
        if (rMax < h) return;
        e0 = ek;
        d0 = dk;
    }
}

double KvLensModel::GooseChase(double y, double x0, double y0) const {
    double xp = x0, yp = y0;
    double x1 = xp + kWalkStep, y1 = Distort(x1);
    double x2 = x1 + kWalkStep, y2 = Distort(x2);
    // A target is always reached or the curve turns: D grows without bound
    // or turns over, so the walk ends; the cap only guards degenerate input.
    for (int guard = 0; guard < 100000000; ++guard) {
        // Tested before the target, because y1 may already lie beyond the peak; the bracket must
        // end at the peak to stay on the rising side.
        if (y1 >= y2) {
            // The turning point is found here without storing it: lookups may
            // run on several threads at once.
            double rL = 0, DL = 0;
            WalkToLimit(xp, yp, rL, DL);
            // A target at or above the peak has no inverse and gets the peak's radius.
            if (y >= DL) return rL;
            double target = y, x = 0;
            Bracketed(yp, &target, DL, xp, &x, rL);
            return x;
        }
        if (y1 >= y) {
            double target = y, x = 0;
            Bracketed(yp, &target, y1, xp, &x, x1);
            return x;
        }
        xp = x1;
        yp = y1;
        x1 = x2;
        y1 = y2;
        x2 += kWalkStep;
        y2 = Distort(x2);
    }
    return xp;
}

double KvLensModel::InvertDistort(double y) const {
    const int n = static_cast<int>(table_.size());
    if (n == 0) return y;
    int i;
    if (limited_) {
        if (y >= limitOut_) return limitIn_;
        // The nearest entry is the starting guess: y = 0.237 starts from table_[24]. Rounding can
        // point past the last entry below the limit, hence the min.
        i = std::min(static_cast<int>(std::rint(100 * y)), n - 1);
    } else {
        i = static_cast<int>(std::rint(100 * y));
        if (i > n - 1) return GooseChase(y, table_[n - 1], Distort(table_[n - 1]));
    }
    if (i < 0) i = 0;
    double x = table_[i], e = Distort(x) - y;
    for (int step = 0; step < 23 && std::fabs(e) > 1e-9; ++step) {
        // The slope is a backward difference, taken forward near zero so that Distort is not asked
        // for a negative radius here.
        double xb = x - 1e-6;
        if (xb < 0) xb = x + 1e-6;
        const double slope = (Distort(x) - Distort(xb)) / (x - xb);
        x -= e / slope;
        e = Distort(x) - y;
    }
    return x;
}
