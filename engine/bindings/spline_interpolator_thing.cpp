// The natural cubic-spline interpolator of scripts and its inversion by
// Ridders' method.

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/bindings/binding_support.h"
#include "engine/bindings/tool_bindings.h"
#include "engine/script/values.h"

namespace {

// The number an argument holds; false when it is absent or not a number.
bool NumberArg(Tab<FzlRef*>& args, int i, double& out) {
    // The position is not checked, so callers must test the argument count first. On failure out
    // keeps its value.
    FzlRef* v = BindingValue(args[i]);
    if (!v || v->Kind() != kFzlNumber) return false;
    out = v->Dbl();
    return true;
}

constexpr int kRidderIterations = 50;
// Scaled by the width of the starting bracket in Invert: a bracket 10 wide is narrowed to 1e-9.
constexpr double kRidderTolerance = 1e-10;

}  // namespace

SplineInterpolatorThing::SplineInterpolatorThing(Fizlet* f, int at) {
    fizlet = f;
    line = at;
}

// Copies the points but not the second derivatives, so the clone must start with built false and
// work them out at its first use.
FzlRef* SplineInterpolatorThing::Clone() {
    auto* c = new SplineInterpolatorThing(fizlet, line);
    c->xs = xs;
    c->ys = ys;
    return c;
}

void SplineInterpolatorThing::Name(char* buf, int size) {
    if (size > 0) std::snprintf(buf, size, "SplineInterpolator %p", static_cast<void*>(this));
}

// Equality is identity: two interpolators with the same points still differ. Ordering by address
// makes the two directions give opposite signs.
double SplineInterpolatorThing::Compare(FzlRef* other) {
    if (other == this) return 0;
    return other < static_cast<FzlRef*>(this) ? 1 : -1;
}

// Scripts count points from 1, so index 1 reads xs[0].
FzlRef* SplineInterpolatorThing::Elem(int i, int at) {
    if (i < 1 || i > xs.Count()) {
        if (fizlet) fizlet->ExecError("point index out of range", at);
        return nullptr;
    }
    return NewFzlPoint(fizlet, PoinT(xs[i - 1], ys[i - 1]), at);
}

void SplineInterpolatorThing::Add(double x, double y) {
    // Growth by three eighths plus four keeps appends amortised constant.
    if (xs.Count() == xs.Capacity()) {
        // A full table of 8 grows to 8 + (24 + 32) / 8 = 15, and an empty one to 4. The two tables
        // are always appended together, so the capacity of xs decides for both.
        const int n = xs.Count();
        xs.Reserve(n + (3 * n + 32) / 8);
        ys.Reserve(n + (3 * n + 32) / 8);
    }
    xs.Append(x);
    ys.Append(y);
    // Points stay in the order they were added. The search in Interpolate needs rising x values,
    // so scripts must add them that way. Clearing the flag makes the next evaluation rebuild the
    // derivatives.
    built = false;
}

// Works out the second derivative at each point. For (0,0), (1,1), (2,0) the middle one is -3 and
// the ends 0, which makes Interpolate(0.5) 0.6875 instead of the straight line's 0.5.
void SplineInterpolatorThing::Build() {
    const int n = xs.Count();
    y2.assign(size_t(n), 0.0);
    // Set before the early return so that short lists count as built too. With fewer than three
    // points the derivatives stay 0 and the curve is a straight line.
    built = true;
    if (n < 3) return;
    std::vector<double> u(size_t(n), 0.0);
    // Tridiagonal decomposition with zero second derivative at both ends.
    for (int i = 1; i < n - 1; ++i) {
        const double sig = (xs[i] - xs[i - 1]) / (xs[i + 1] - xs[i - 1]);
        const double p = sig * y2[size_t(i - 1)] + 2.0;
        y2[size_t(i)] = (sig - 1.0) / p;
        const double d =
            (ys[i + 1] - ys[i]) / (xs[i + 1] - xs[i]) - (ys[i] - ys[i - 1]) / (xs[i] - xs[i - 1]);
        u[size_t(i)] = (6.0 * d / (xs[i + 1] - xs[i - 1]) - sig * u[size_t(i - 1)]) / p;
    }
    y2[size_t(n - 1)] = 0.0;
    // Until here y2 holds the elimination factors. Going backwards turns each into a derivative
    // using the finished one after it.
    for (int k = n - 2; k >= 0; --k) y2[size_t(k)] = y2[size_t(k)] * y2[size_t(k + 1)] + u[size_t(k)];
}

double SplineInterpolatorThing::Interpolate(double x) {
    const int n = xs.Count();
    if (n == 0) return 0;
    if (!built) Build();
    if (n == 1 || x <= xs[0]) return ys[0];
    if (x >= xs[n - 1]) return ys[n - 1];
    // The loop keeps xs[lo] <= x < xs[hi] and ends with neighbouring points.
    int lo = 0, hi = n - 1;
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        if (xs[mid] > x)
            hi = mid;
        else
            lo = mid;
    }
    const double h = xs[hi] - xs[lo];
    // Repeated x values leave no interval to interpolate over.
    if (!(h > 0)) return ys[lo];
    const double a = (xs[hi] - x) / h, b = (x - xs[lo]) / h;
    return a * ys[lo] + b * ys[hi] +
           ((a * a * a - a) * y2[size_t(lo)] + (b * b * b - b) * y2[size_t(hi)]) * (h * h) / 6.0;
}

// Finds the x that gives y, taking the y values to run in one direction, which is judged from the
// two ends. A y beyond the ends gives the x of the nearer end, and an empty table gives 0.
double SplineInterpolatorThing::Invert(double y) {
    const int n = xs.Count();
    if (n == 0) return 0;
    if (!built) Build();
    const bool decreasing = ys[n - 1] < ys[0];
    const double s = decreasing ? -1.0 : 1.0;
    if (!decreasing) {
        if (y <= ys[0]) return xs[0];
        if (y >= ys[n - 1]) return xs[n - 1];
    } else {
        if (y >= ys[0]) return xs[0];
        if (y <= ys[n - 1]) return xs[n - 1];
    }
    int lo = 0, hi = n - 1;
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        if (ys[mid] == y) return xs[mid];
        // The comparison turns round for falling values. With 10, 6, 2 and y = 5 the middle 6 is
        // not below 5, so lo moves there and the bracket becomes 6 to 2.
        if ((ys[mid] < y) != decreasing)
            lo = mid;
        else
            hi = mid;
    }
    // The sign s makes f rise across the bracket for falling data as well.
    auto f = [&](double x) { return (Interpolate(x) - y) * s; };
    double xl = xs[lo], xh = xs[hi];
    const double span = xh - xl;
    const double tol = kRidderTolerance * span;
    double fl = f(xl), fh = f(xh);
    if (fl == 0) return xl;
    if (fh == 0) return xh;
    double ans = xl - span;  // outside the bracket, so the first step never stops on it
    double xm = 0.5 * (xl + xh);
    for (int it = 0; it < kRidderIterations; ++it) {
        xm = 0.5 * (xl + xh);
        const double fm = f(xm);
        const double root = std::sqrt(fm * fm - fl * fh);
        if (root == 0) return xm;
        // One step of the method: for xl = 0, xh = 1, fl = -1 and fh = 3 on a straight line, fm is
        // 1, root is 2 and xnew is 0.5 - 0.25 = 0.25, the exact root.
        const double xnew = xm + (xm - xl) * ((fl >= fh ? 1.0 : -1.0) * fm / root);
        if (std::fabs(xnew - ans) < tol) return ans;
        ans = xnew;
        const double fnew = f(ans);
        if (fnew == 0) return ans;
        // copysign differs from its first argument when the signs differ, so each test looks for a
        // neighbour across the root from ans. This branch can leave xl above xh, which is why the
        // width is taken with fabs.
        if (std::copysign(fm, fnew) != fm) {
            xl = xm;
            fl = fm;
            xh = ans;
            fh = fnew;
        } else if (std::copysign(fl, fnew) != fl) {
            xh = ans;
            fh = fnew;
        } else if (std::copysign(fh, fnew) != fh) {
            xl = ans;
            fl = fnew;
        }
        if (std::fabs(xh - xl) < tol) return 0.5 * (xl + xh);
    }
    return 0.5 * (xl + xh);
}

FzlRef* SplineInterpolatorThing::FunEval(const char* name, Tab<FzlRef*>& args, int at) {
    const int n = args.Count();
    double a = 0, b = 0;
    // The count is tested before NumberArg reads the arguments, and the order of the && terms
    // keeps it so.
    if (std::strcmp(name, "Add") == 0 && n == 2 && NumberArg(args, 0, a) && NumberArg(args, 1, b)) {
        Add(a, b);
        return nullptr;
    }
    if (std::strcmp(name, "Interpolate") == 0 && n == 1 && NumberArg(args, 0, a))
        return NewFzlDbl(fizlet, Interpolate(a), at);
    if (std::strcmp(name, "Invert") == 0 && n == 1 && NumberArg(args, 0, a))
        return NewFzlDbl(fizlet, Invert(a), at);
    return FzlRef::FunEval(name, args, at);
}

namespace {

// The callable behind the global "SplineInterpolator".
class SplineInterpolatorMaker : public FzlRef {
public:
    explicit SplineInterpolatorMaker(Fizlet* f) { fizlet = f; }
    FzlRef* Clone() override { return new SplineInterpolatorMaker(fizlet); }
    FzlRef* Eval() override { return this; }
    int Kind() override { return kFzlCallable; }
    const char* ClassName() override { return "SplineInterpolatorMaker"; }
    FzlRef* FunEval(const char* name, Tab<FzlRef*>& args, int at) override {
        // The method name is not looked at: any call without arguments makes a new, empty
        // interpolator.
        if (args.Count() != 0) return FzlRef::FunEval(name, args, at);
        return new SplineInterpolatorThing(fizlet, at);
    }
};

}  // namespace

FzlRef* MakeSplineInterpolatorMaker(Fizlet* f) { return new SplineInterpolatorMaker(f); }
