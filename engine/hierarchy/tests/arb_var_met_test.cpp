#include "engine/hierarchy/arb_var_met.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/number_exchange.h"
#include "testsupport/testsupport.h"

namespace {

using Fn = std::function<double(const std::vector<double>&)>;

// A plain objective as a figure of merit: sample 0 holds f(x) with weight 1;
// an optional second sample holds extra(x) where valid(x) says so.
class FnOpt : public ArbVarMet {
public:
    FnOpt(std::vector<double> lo, std::vector<double> hi, Fn f) : lo_(lo), hi_(hi), f_(f) {}

    double MinV(int i) override { return lo_[size_t(i)]; }
    double MaxV(int i) override { return hi_[size_t(i)]; }
    int MaxRestarts() override { return maxRestarts; }
    int MaxIter() override { return maxIter; }
    void BuildFOMValue(ArbFOMValue& v) override {
        v.ClearVal();
        evals++;
        seen.push_back(x);
        ArbFOMElement* e = v.GetElement(0);
        const bool keep0 = !valid0 || valid0(x);
        e->SetSample(0, keep0 ? f_(x) : 0, keep0 ? 1 : 0);
        if (e->NSamples() > 1) {
            const bool keep1 = valid1 && valid1(x);
            e->SetSample(1, keep1 ? extra(x) : 0, keep1 ? 1 : 0);
        }
    }
    double EvaluateFOMValue(ArbFOMValue& v) override { return v.NetValue(scratch); }

    // Builds the working values as an optimisation would, for direct calls.
    void Prepare(int samples = 1) {
        for (ArbFOMValue* v : {&lineStart, &lineStartMatched, &trial, &prevTrial, &gradPlus, &gradMinus})
            v->Build(&samples, 1);
        stepMax = StepMax();
    }

    int evals = 0;
    int maxRestarts = 3;
    int maxIter = 60;
    std::vector<std::vector<double>> seen;
    std::function<bool(const std::vector<double>&)> valid0, valid1;
    Fn extra;

private:
    std::vector<double> lo_, hi_;
    Fn f_;
    ArbSumCount scratch[4];
};

TEST(ArbVarMetLineSearch, DirectionIsScaledAndTurnedDownhill) {
    // g at u = 0 is (-1, 0.6): (0.5, -0.2) goes downhill, its negative uphill.
    for (double sign : {1.0, -1.0}) {
        FnOpt opt({-1, -1}, {1, 1}, [](const std::vector<double>& x) {
            return (x[0] - 0.5) * (x[0] - 0.5) + (x[1] + 0.3) * (x[1] + 0.3);
        });
        opt.Setup(2);
        opt.Prepare();
        double u[2] = {0, 0}, p[2] = {0.5 * sign, -0.2 * sign}, out[2];
        opt.Grad(u);
        EXPECT_NEAR(opt.g[0], -1, 1e-9);
        EXPECT_NEAR(opt.g[1], 0.6, 1e-9);
        opt.seen.clear();
        opt.LineSearch(u, p, out);
        EXPECT_DOUBLE_EQ(p[0], 0.01) << sign;
        EXPECT_DOUBLE_EQ(p[1], -0.004) << sign;
        ASSERT_GE(opt.seen.size(), 2u);
        EXPECT_DOUBLE_EQ(opt.seen[1][0], 0.01);  // first trial: the full step
        EXPECT_DOUBLE_EQ(opt.seen[1][1], -0.004);
        EXPECT_DOUBLE_EQ(out[0], 0.01);
        EXPECT_LT(opt.fret, 0.25 + 0.09);
    }
}

TEST(ArbVarMetLineSearch, FirstBacktrackIsQuadraticAndAtLeastATenth) {
    // f = (x - c)^2 from 0 along +0.01: f0 = c^2, s = -2c * 0.01, f1 = (0.01 - c)^2.
    struct Case {
        double c, wantLambda;
    } cases[] = {
        {0.002, 0.2},   // -s / (2 (f1 - f0 - s)) = 4e-5 / 2e-4
        {0.0001, 0.1},  // the quadratic says about 0.01: held at a tenth
    };
    for (const Case& k : cases) {
        FnOpt opt({-1}, {1}, [&](const std::vector<double>& x) { return (x[0] - k.c) * (x[0] - k.c); });
        opt.Setup(1);
        opt.Prepare();
        double u[1] = {0}, p[1] = {1}, out[1];
        opt.Grad(u);
        const double s = opt.g[0] * 0.01, f0 = k.c * k.c, f1 = (0.01 - k.c) * (0.01 - k.c);
        const double quad = -s / (2 * (f1 - f0 - s));
        EXPECT_NEAR(quad, k.c == 0.002 ? 0.2 : 0.01, 2e-3);
        opt.seen.clear();
        opt.LineSearch(u, p, out);
        ASSERT_GE(opt.seen.size(), 3u) << k.c;
        EXPECT_DOUBLE_EQ(opt.seen[1][0], 0.01);
        EXPECT_NEAR(opt.seen[2][0], 0.01 * std::max(quad, 0.1), 1e-15) << k.c;
        EXPECT_NEAR(opt.seen[2][0], 0.01 * k.wantLambda, 1e-8) << k.c;
    }
}

TEST(ArbVarMetLineSearch, TrialThatLosesEverySampleIsNotAccepted) {
    // The only sample vanishes beyond x = 0.005: an empty trial would score 0.
    FnOpt opt({-1}, {1}, [](const std::vector<double>& x) { return (x[0] - 1) * (x[0] - 1); });
    opt.valid0 = [](const std::vector<double>& x) { return x[0] <= 0.005; };
    opt.Setup(1);
    opt.Prepare();
    double u[1] = {0}, p[1] = {1}, out[1];
    opt.Grad(u);
    opt.LineSearch(u, p, out);
    EXPECT_NEAR(out[0], 0.001, 1e-15);
    EXPECT_NEAR(opt.fret, 0.999 * 0.999, 1e-12);

    // A whole optimisation never settles where the sample is lost.
    FnOpt whole({-1}, {1}, [](const std::vector<double>& x) { return (x[0] - 1) * (x[0] - 1); });
    whole.valid0 = opt.valid0;
    whole.Setup(1);
    const int one = 1;
    whole.Optimize(&one, 1);
    EXPECT_LE(whole.x[0], 0.005);
    EXPECT_NEAR(whole.fret, (whole.x[0] - 1) * (whole.x[0] - 1), 1e-12);
    EXPECT_GT(whole.fret, 0.98);
}

TEST(ArbVarMetGrad, UsesOnlySamplesValidOnBothSides) {
    // Sample 1 (value 1000) exists below x = 1e-5 only: at x = 0 it is seen at
    // x - d but not at x + d, and must not enter the difference.
    FnOpt opt({-1}, {1}, [](const std::vector<double>& x) { return 3 * x[0]; });
    opt.valid1 = [](const std::vector<double>& x) { return x[0] < 1e-5; };
    opt.extra = [](const std::vector<double>&) { return 1000.0; };
    opt.Setup(1);
    opt.Prepare(2);
    double u[1] = {0};
    opt.Grad(u);
    EXPECT_NEAR(opt.g[0], 3, 1e-6);
    EXPECT_EQ(opt.evals, 2);
}

TEST(ArbVarMetSearch, SmallStepsSucceedOnlyAfterThreeMatrixResets) {
    FnOpt opt({-1, -1, -1}, {1, 1, 1}, [](const std::vector<double>&) { return 2.0; });
    opt.Setup(3);
    opt.Prepare();
    double u[3] = {0.1, 0.2, 0.3};
    EXPECT_EQ(opt.Search(u), 1);
    EXPECT_EQ(opt.restarts, 4);
    // One gradient (2 per variable), then four line searches of a start and one trial.
    EXPECT_EQ(opt.evals, 2 * 3 + 4 * 2);
    EXPECT_EQ(u[0], 0.1);

    opt.maxRestarts = -1;
    opt.evals = 0;
    EXPECT_EQ(opt.Search(u), 0);
    EXPECT_EQ(opt.evals, 0);
}

TEST(ArbVarMet, EqualBoundsHoldTheVariableAndLeaveItOut) {
    FnOpt opt({-2, 0.75, -3}, {2, 0.75, 3}, [](const std::vector<double>& x) {
        return (x[0] - 0.4) * (x[0] - 0.4) + (x[1] - 0.1) * (x[1] - 0.1) + (x[2] + 1) * (x[2] + 1) +
               0.2 * x[0] * x[1];
    });
    opt.Setup(3);
    opt.x = {0, 0.75, 0};
    const int one = 1;
    EXPECT_EQ(opt.Optimize(&one, 1), 1);
    EXPECT_EQ(opt.x[1], 0.75);
    for (double v : opt.x) EXPECT_TRUE(std::isfinite(v));
    EXPECT_NEAR(opt.x[0], 0.4 - 0.1 * 0.75, 1e-4);
    EXPECT_NEAR(opt.x[2], -1, 1e-4);
    for (const auto& s : opt.seen) EXPECT_EQ(s[1], 0.75);

    // The diagnostic leaves the point where it was.
    const std::vector<double> before = opt.x;
    opt.evals = 0;
    opt.CheckGrad(&one, 1);
    EXPECT_EQ(opt.x, before);
    EXPECT_EQ(opt.evals, 1 + 3 * 25 * 2);
}

// Runs scipy's BFGS on the same objective from the same start.
struct ScipyResult {
    std::vector<double> x;
    double fun = 0;
    int nfev = 0;
};

ScipyResult ScipyBfgs(const std::string& fun, const std::vector<double>& x0) {
    std::ostringstream s;
    s << "import numpy as np\nfrom scipy.optimize import minimize, rosen\n"
      << "def f(x):\n    return " << fun << "\n"
      << "r = minimize(f, np.array([";
    for (double v : x0) s << v << ",";
    s << "]), method='BFGS', options={'gtol': 1e-9})\n"
      << "print(' '.join(repr(float(v)) for v in r.x))\nprint(repr(float(r.fun)), r.nfev)\n";
    std::istringstream out(corvex::test::RunPython(s.str()));
    ScipyResult r;
    std::string line;
    std::getline(out, line);
    r.x = corvex::test::ParseNumbers(line);
    out >> r.fun >> r.nfev;
    return r;
}

TEST(ArbVarMet, ReachesScipyBfgsMinimum) {
    if (!corvex::test::PythonHas({"numpy", "scipy"})) GTEST_SKIP() << "python3-scipy missing";
    struct Case {
        const char* name;
        std::string py;
        Fn f;
        std::vector<double> lo, hi, x0;
        double tolX;
        int maxIter;  // the curved valley needs more steps of 0.01 than a frame's budget
    };
    auto quad = [](const std::vector<double>& x) {
        // Coupled, unevenly scaled, minimum inside the box.
        return 4 * (x[0] - 1.5) * (x[0] - 1.5) + 0.5 * (x[1] + 20) * (x[1] + 20) +
               (x[0] - 1.5) * (x[1] + 20) + 10 * (x[2] - 0.01) * (x[2] - 0.01) + 1;
    };
    auto nearBound = [](const std::vector<double>& x) {
        // Ranges of very different widths, the minimum close to a bound.
        return 3 * (x[0] - 0.95) * (x[0] - 0.95) + 0.02 * (x[1] - 3) * (x[1] - 3) +
               0.1 * (x[0] - 0.95) * (x[1] - 3);
    };
    auto rosen = [](const std::vector<double>& x) {
        double s = 0;
        for (size_t i = 0; i + 1 < x.size(); i++)
            s += 100 * (x[i + 1] - x[i] * x[i]) * (x[i + 1] - x[i] * x[i]) + (1 - x[i]) * (1 - x[i]);
        return s;
    };
    std::vector<Case> cases = {
        {"quadratic",
         "4*(x[0]-1.5)**2 + 0.5*(x[1]+20)**2 + (x[0]-1.5)*(x[1]+20) + 10*(x[2]-0.01)**2 + 1",
         quad,
         {-5, -50, -0.1},
         {5, 10, 0.2},
         {0, 0, 0.15},
         1e-4,
         60},
        {"quadratic near a bound",
         "3*(x[0]-0.95)**2 + 0.02*(x[1]-3)**2 + 0.1*(x[0]-0.95)*(x[1]-3)",
         nearBound,
         {-1, 0},
         {1, 100},
         {0.6, 10},
         1e-4,
         60},
        {"rosenbrock10",
         "rosen(x)",
         rosen,
         std::vector<double>(10, -2),
         std::vector<double>(10, 2),
         {1.3, 0.7, 0.8, 1.9, 1.2, 1.3, 0.7, 0.8, 1.9, 1.2},
         2e-3,
         400},
    };
    for (const Case& c : cases) {
        const ScipyResult want = ScipyBfgs(c.py, c.x0);
        ASSERT_EQ(want.x.size(), c.x0.size()) << c.name;
        FnOpt opt(c.lo, c.hi, c.f);
        opt.Setup(int(c.x0.size()));
        opt.x = c.x0;
        opt.maxIter = c.maxIter;
        const int one = 1;
        const int ok = opt.Optimize(&one, 1);
        EXPECT_EQ(ok, 1) << c.name;
        for (size_t i = 0; i < c.x0.size(); i++)
            EXPECT_NEAR(opt.x[i], want.x[i], c.tolX) << c.name << " " << i;
        EXPECT_NEAR(opt.fret, want.fun, 1e-5) << c.name;
        EXPECT_NEAR(opt.fret, c.f(opt.x), 1e-12) << c.name;
        RecordProperty(std::string(c.name) + "_evals", opt.evals);
        RecordProperty(std::string(c.name) + "_scipy_nfev", want.nfev);
    }
    // With a frame's budget the valley is not walked to its end, and the
    // search says so.
    FnOpt opt(cases[2].lo, cases[2].hi, cases[2].f);
    opt.Setup(10);
    opt.x = cases[2].x0;
    const int one = 1;
    EXPECT_EQ(opt.Optimize(&one, 1), 0);
    EXPECT_GT(opt.fret, 1e-3);
}

}  // namespace
