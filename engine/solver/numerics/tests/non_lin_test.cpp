#include "engine/solver/numerics/non_lin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "testsupport/number_exchange.h"
#include "testsupport/testsupport.h"

namespace {

// Errors given as a function of the parameters, bounds and settings per test.
class FnNonLin : public NonLin {
public:
    using Fn = std::function<void(const double* params, double* errors)>;
    FnNonLin(int np, int ne, Fn f, std::vector<double> lo, std::vector<double> hi)
        : fn(std::move(f)), lo_(std::move(lo)), hi_(std::move(hi)) {
        Setup(np, ne);
    }

    void ComputeErrors() override { fn(params.data, errors.data); }
    double LoBound(int i) override { return lo_[i]; }
    double HiBound(int i) override { return hi_[i]; }
    int DerivKind(int i) override { return kinds.empty() ? 1 : kinds[i]; }
    int MaxIter() override { return maxIter; }

    Fn fn;
    std::vector<int> kinds;
    int maxIter = 60;

private:
    std::vector<double> lo_, hi_;
};

// y = a exp(-b t) + c sampled with a little noise.
struct ExpData {
    std::vector<double> t, y;
};

ExpData MakeExpData() {
    ExpData d;
    for (int k = 0; k <= 20; k++) {
        double t = 0.2 * k;
        d.t.push_back(t);
        d.y.push_back(2.5 * std::exp(-1.3 * t) + 0.4 + corvex::test::Uniform(-0.02, 0.02));
    }
    return d;
}

FnNonLin::Fn ExpErrors(const ExpData& d) {
    return [&d](const double* p, double* e) {
        for (size_t k = 0; k < d.t.size(); k++) e[k] = p[0] * std::exp(-p[1] * d.t[k]) + p[2] - d.y[k];
    };
}

TEST(NonLinTest, FitsABoundedExponentialLikeScipyLeastSquares) {
    const ExpData data = MakeExpData();
    const std::vector<double> lo = {0, 0.1, -1}, hi = {5, 3, 1};
    const std::vector<double> start = {4.8, 2.9, -0.9};  // near the bounds: early steps are clamped
    const int ne = static_cast<int>(data.t.size());

    std::vector<double> ref;
    if (corvex::test::PythonHas({"scipy", "numpy"})) {
        const std::string script = R"(import sys
import numpy as np
from scipy.optimize import least_squares
v = [float(a) for a in sys.stdin.read().split()]
n = len(v) // 2
t, y = np.array(v[:n]), np.array(v[n:])
f = lambda p: p[0] * np.exp(-p[1] * t) + p[2] - y
r = least_squares(f, [float(a) for a in sys.argv[1:4]], bounds=([0, 0.1, -1], [5, 3, 1]),
                  xtol=1e-15, ftol=1e-15, gtol=1e-15)
print(' '.join('%.17g' % x for x in r.x), '%.17g' % np.sqrt(np.mean(r.fun ** 2)))
)";
        std::vector<double> numbers = data.t;
        numbers.insert(numbers.end(), data.y.begin(), data.y.end());
        ref = corvex::test::ParseNumbers(corvex::test::RunPython(
            script, {std::to_string(start[0]), std::to_string(start[1]), std::to_string(start[2])},
            corvex::test::NumbersLine(numbers)));
        ASSERT_EQ(ref.size(), 4u);
    } else {
        ADD_FAILURE() << "python3-scipy missing";
    }

    for (int kind : {1, 2}) {
        FnNonLin fit(3, ne, ExpErrors(data), lo, hi);
        fit.kinds.assign(3, kind);
        for (int i = 0; i < 3; i++) fit.params.data[i] = start[i];
        EXPECT_EQ(fit.Optimize(), 1);
        EXPECT_NEAR(fit.params.data[0], 2.5, 0.05) << kind;
        EXPECT_NEAR(fit.params.data[1], 1.3, 0.05) << kind;
        EXPECT_NEAR(fit.params.data[2], 0.4, 0.02) << kind;
        // fom is the figure of the last Jacobian, at the returned point once converged.
        fit.Eval();
        EXPECT_NEAR(fit.fom, fit.TotFOM(), 1e-12) << kind;
        if (ref.empty()) continue;
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(fit.params.data[i], ref[i], 2e-6) << "kind " << kind << " p" << i;
        EXPECT_NEAR(fit.fom, ref[3], 1e-10) << kind;
    }
}

// e = p - target: the Gauss-Newton step is exact, so its length is the limit's.
FnNonLin Linear(std::vector<double> target, std::vector<double> lo, std::vector<double> hi) {
    const int n = static_cast<int>(target.size());
    return FnNonLin(
        n, n,
        [target](const double* p, double* e) {
            for (size_t i = 0; i < target.size(); i++) e[i] = p[i] - target[i];
        },
        lo, hi);
}

TEST(NonLinTest, StepIsLimitedThenClamped) {
    {  // Far from the target: the largest component becomes exactly 0.08.
        FnNonLin fit = Linear({9, 1}, {0, 0}, {10, 10});
        fit.maxIter = 1;
        fit.params.data[0] = 1;
        fit.params.data[1] = 1.5;
        fit.Optimize();
        EXPECT_NEAR((fit.params.data[0] - 1) / 5, 0.08, 1e-12);
        // The other component shrinks by the same factor: 0.08 / 1.6 of its full step.
        EXPECT_NEAR((fit.params.data[1] - 1.5) / 5, -0.1 * 0.05, 1e-12);
        EXPECT_EQ(fit.iter, 2);
    }
    {  // A full step beyond the upper bound stops at the bound.
        FnNonLin fit = Linear({5}, {0}, {4.99});
        fit.maxIter = 1;
        fit.params.data[0] = 4.98;
        fit.Optimize();
        EXPECT_NEAR(fit.params.data[0], 4.99, 1e-12);
        // From there the full step is clamped back onto the bound, so the
        // shortened, unclamped back-tracking trials may cross it.
        fit.maxIter = 60;
        fit.Optimize();
        EXPECT_GT(fit.params.data[0], 4.99);
        EXPECT_LE(fit.params.data[0], 5);
    }
}

TEST(NonLinTest, HeldParameterKeepsItsStartUnlessAFullStepClampsIt) {
    {
        FnNonLin fit = Linear({3, 7}, {0, 0}, {10, 10});
        fit.kinds = {0, 1};
        fit.params.data[0] = 1.234;
        fit.params.data[1] = 2;
        fit.Optimize();
        EXPECT_NEAR(fit.params.data[0], 1.234, 1e-14);
        EXPECT_NEAR(fit.params.data[1], 7, 1e-9);
    }
    {  // Started beyond its bound, it is clamped by the first full step.
        FnNonLin fit = Linear({3, 7}, {0, 0}, {10, 10});
        fit.kinds = {0, 1};
        fit.params.data[0] = 12;
        fit.params.data[1] = 2;
        fit.Optimize();
        EXPECT_EQ(fit.params.data[0], 10);
    }
}

TEST(NonLinTest, NoImprovementReturnsTheStart) {
    // e = 1 + p^2 at p = 0: the forward difference sees a slight slope whose
    // step only makes things worse, at full length and at every back-track.
    FnNonLin fit(1, 1, [](const double* p, double* e) { e[0] = 1 + p[0] * p[0]; }, {-1}, {1});
    fit.params.data[0] = 0;
    EXPECT_EQ(fit.Optimize(), 1);
    EXPECT_EQ(fit.params.data[0], 0);
    EXPECT_EQ(fit.fom, 1);
    EXPECT_EQ(fit.iter, 1);
}

TEST(NonLinTest, AStepIntoUndefinedErrorsIsBackTracked) {
    // e = sqrt(p) - sqrt(0.02), undefined below 0: from 0.3 the full step of
    // 0.08 half-ranges (0.44) lands at -0.14, where the errors are NaN.
    const double target = 0.02;
    FnNonLin fit(1, 1, [target](const double* p, double* e) { e[0] = std::sqrt(p[0]) - std::sqrt(target); },
                 {-1}, {10});
    fit.params.data[0] = 0.3;
    fit.Optimize();
    EXPECT_NEAR(fit.params.data[0], target, 1e-6);  // step tolerance 1e-8 of a half range of 5.5
    EXPECT_TRUE(std::isfinite(fit.fom));
    EXPECT_LT(fit.fom, 1e-6);
}

TEST(NonLinTest, NothingToFitStillReturnsOne) {
    int calls = 0;
    FnNonLin fit(0, 2, [&calls](const double*, double* e) { e[0] = 3, e[1] = 4, calls++; }, {}, {});
    EXPECT_EQ(fit.Optimize(), 1);
    EXPECT_NEAR(fit.fom, std::sqrt(12.5), 1e-15);
    EXPECT_EQ(calls, 1);
}

}  // namespace
