#include "engine/solver/driver/var_met.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "testsupport/number_exchange.h"
#include "testsupport/testsupport.h"

namespace {

// A figure of merit given as a function, with bounds and settings per test,
// and every evaluated point recorded.
class FnVarMet : public VarMet {
public:
    using Fn = std::function<double(const double*)>;
    FnVarMet(Fn f, std::vector<double> lo, std::vector<double> hi) : fn(std::move(f)), lo_(lo), hi_(hi) {}

    double MinV(int i) override { return lo_[i]; }
    double MaxV(int i) override { return hi_[i]; }
    int DerivKind(int i) override { return kinds.empty() ? 1 : kinds[i]; }
    double FOM() override {
        // A search that never ends fails the test instead of hanging it.
        if (calls.size() >= maxCalls) throw std::runtime_error("the search does not end");
        calls.emplace_back(vars, vars + nVars);
        return fn(vars);
    }
    int PleaseCancel() override { return calls.size() >= cancelAfter ? 1 : 0; }
    int MaxIter() override { return maxIter; }
    int MaxRestarts() override { return restarts; }
    double CurveEps() override { return curveEps; }

    Fn fn;
    std::vector<int> kinds;
    int maxIter = 60, restarts = 3;
    double curveEps = 3e-8;
    size_t maxCalls = 1000000, cancelAfter = SIZE_MAX;
    std::vector<std::vector<double>> calls;

private:
    std::vector<double> lo_, hi_;
};

double Rosenbrock(const double* x) { return 100 * std::pow(x[1] - x[0] * x[0], 2) + std::pow(1 - x[0], 2); }

// A rotated, stretched bowl with its minimum at (1, -2, 0.5).
double Bowl(const double* x) {
    const double a = x[0] - 1, b = x[1] + 2, c = x[2] - 0.5;
    return 3 * a * a + b * b + 0.5 * c * c + a * b - 0.4 * b * c;
}

// Beale's function, minimum 0 at (3, 0.5).
double Beale(const double* v) {
    const double x = v[0], y = v[1];
    return std::pow(1.5 - x + x * y, 2) + std::pow(2.25 - x + x * y * y, 2) +
           std::pow(2.625 - x + x * y * y * y, 2);
}

struct Problem {
    const char* name;
    FnVarMet::Fn fn;
    const char* python;  // the same function for scipy, of x
    std::vector<double> lo, hi, start, minimum;
};

const std::vector<Problem>& Problems() {
    static const std::vector<Problem> problems = {
        {"bowl",
         Bowl,
         "3*(x[0]-1)**2 + (x[1]+2)**2 + 0.5*(x[2]-0.5)**2 + (x[0]-1)*(x[1]+2) - 0.4*(x[1]+2)*(x[2]-0.5)",
         {-4, -4, -4},
         {4, 4, 4},
         {3, 1, -2},
         {1, -2, 0.5}},
        {"rosenbrock",
         Rosenbrock,
         "100*(x[1]-x[0]**2)**2 + (1-x[0])**2",
         {-2, -2},
         {2, 2},
         {-1.2, 1},
         {1, 1}},
        {"beale",
         Beale,
         "(1.5-x[0]+x[0]*x[1])**2 + (2.25-x[0]+x[0]*x[1]**2)**2 + (2.625-x[0]+x[0]*x[1]**3)**2",
         {-4.5, -4.5},
         {4.5, 4.5},
         {1, 1},
         {3, 0.5}},
    };
    return problems;
}

TEST(VarMetTest, MinimisesFromClassicStartsAndAgreesWithScipyBfgs) {
    const bool scipy = corvex::test::PythonHas({"scipy", "numpy"});
    if (!scipy) ADD_FAILURE() << "python3-scipy missing";
    for (const Problem& p : Problems()) {
        for (int kind : {1, 2}) {
            // Forward differences carry a bias of about half the step times the
            // curvature, which leaves the curved valleys short of the minimum.
            const double tolVar = kind == 2 ? 1e-5 : 0.05, tolFom = kind == 2 ? 1e-10 : 1e-3;
            FnVarMet vm(p.fn, p.lo, p.hi);
            vm.kinds.assign(p.start.size(), kind);
            vm.Setup(static_cast<int>(p.start.size()));
            for (size_t i = 0; i < p.start.size(); i++) vm.vars[i] = p.start[i];
            EXPECT_EQ(vm.Optimize(), 1) << p.name << " kind " << kind;
            for (size_t i = 0; i < p.minimum.size(); i++)
                EXPECT_NEAR(vm.vars[i], p.minimum[i], tolVar) << p.name << " kind " << kind << " var " << i;
            EXPECT_LT(vm.fom, tolFom) << p.name << " kind " << kind;
            EXPECT_NEAR(vm.fom, p.fn(vm.vars), 1e-12) << p.name;

            if (!scipy) continue;
            const std::string script =
                "import sys\nimport numpy as np\nfrom scipy.optimize import minimize\n"
                "f = lambda x: " +
                std::string(p.python) +
                "\nx0 = np.array([float(a) for a in sys.argv[1:]])\n"
                "r = minimize(f, x0, method='BFGS', options={'gtol': 1e-10})\n"
                "print(' '.join('%.17g' % v for v in r.x), '%.17g' % r.fun)\n";
            std::vector<std::string> args;
            for (double s : p.start) args.push_back(std::to_string(s));
            std::vector<double> ref = corvex::test::ParseNumbers(corvex::test::RunPython(script, args));
            ASSERT_EQ(ref.size(), p.start.size() + 1) << p.name;
            for (size_t i = 0; i < p.start.size(); i++)
                EXPECT_NEAR(vm.vars[i], ref[i], tolVar)
                    << p.name << " kind " << kind << " against scipy, var " << i;
            EXPECT_NEAR(vm.fom, ref.back(), tolFom) << p.name << " kind " << kind << " against scipy";
        }
    }
}

TEST(VarMetTest, HeldVariableNeverMoves) {
    FnVarMet vm(Bowl, {-4, -4, -4}, {4, 4, 4});
    vm.kinds = {1, 0, 2};
    vm.Setup(3);
    vm.vars[0] = 3;
    vm.vars[1] = 1;
    vm.vars[2] = -2;
    vm.Optimize();
    EXPECT_EQ(vm.vars[1], 1);
    for (const auto& c : vm.calls) EXPECT_EQ(c[1], 1);
    EXPECT_EQ(vm.grad[1], 0);
    for (int j = 0; j < 3; j++) {
        EXPECT_EQ(vm.hessInv[1 * 3 + j], j == 1 ? 1 : 0);
        EXPECT_EQ(vm.hessInv[j * 3 + 1], j == 1 ? 1 : 0);
    }
    // The others reach the minimum of the bowl along x1 = 1.
    EXPECT_NEAR(vm.vars[0], 1 - 3.0 / 6, 1e-3);
    EXPECT_NEAR(vm.vars[2], 0.5 + 0.4 * 3, 1e-3);
}

TEST(VarMetTest, LineSearchLimitsTheFirstStepAndReversesUphill) {
    for (double sign : {-1.0, 1.0}) {
        FnVarMet vm(Bowl, {-4, -4, -4}, {4, 4, 4});
        vm.Setup(3);
        std::vector<double> u = {0.75, 0.25, -0.5}, trial(3);
        const double f0 = vm.Grad(u.data());
        // A direction far longer than the limit, downhill (-1) or uphill (+1).
        std::vector<double> dir = {sign * 50 * vm.grad[0], sign * 50 * vm.grad[1], sign * 50 * vm.grad[2]};
        vm.maxStep = vm.MaxStep();
        vm.calls.clear();
        vm.LineSearch(u.data(), f0, dir.data(), trial.data());
        ASSERT_FALSE(vm.calls.empty());
        double big = 0;
        for (int i = 0; i < 3; i++) {
            double moved = (vm.calls[0][i] - vm.center[i]) / vm.halfRange[i] - u[i];
            big = std::max(big, std::fabs(moved));
            // Every step goes against the gradient.
            EXPECT_LE(moved * vm.grad[i], 0) << "sign " << sign << " var " << i;
        }
        EXPECT_NEAR(big, 0.01, 1e-12) << sign;
        EXPECT_LT(vm.fom, f0) << sign;
    }
}

TEST(VarMetTest, EdgeCounts) {
    {  // No variables: one evaluation for the gradient, one in the line search.
        FnVarMet vm([](const double*) { return 2.0; }, {}, {});
        vm.Setup(0);
        EXPECT_EQ(vm.Optimize(), 1);
        EXPECT_EQ(vm.calls.size(), 2u);
    }
    {  // A negative restart count evaluates nothing.
        FnVarMet vm(Bowl, {-4, -4, -4}, {4, 4, 4});
        vm.restarts = -1;
        vm.Setup(3);
        EXPECT_EQ(vm.Optimize(), 0);
        EXPECT_TRUE(vm.calls.empty());
    }
    {  // Out of iterations: 0, with the best point so far left in vars.
        FnVarMet vm(Rosenbrock, {-2, -2}, {2, 2});
        vm.maxIter = 3;
        vm.restarts = 0;
        vm.Setup(2);
        vm.vars[0] = -1.2;
        vm.vars[1] = 1;
        EXPECT_EQ(vm.Optimize(), 0);
        EXPECT_EQ(vm.pass, 1);
        EXPECT_EQ(vm.iter, 4);
        EXPECT_LT(Rosenbrock(vm.vars), 24.2);
    }
    {  // The step tolerance follows an overridden curvature test.
        FnVarMet vm(Bowl, {-4, -4, -4}, {4, 4, 4});
        vm.curveEps = 1e-6;
        EXPECT_DOUBLE_EQ(vm.StepTol(), 4e-6);
    }
}

TEST(VarMetTest, SetupAgainResizesAndReadsTheBounds) {
    std::vector<double> lo = {-1, 0, 10}, hi = {1, 4, 30};
    FnVarMet vm([](const double*) { return 0.0; }, lo, hi);
    vm.Setup(2);
    vm.Setup(3);
    EXPECT_EQ(vm.nVars, 3);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(vm.center[i], (lo[i] + hi[i]) / 2);
        EXPECT_EQ(vm.halfRange[i], (hi[i] - lo[i]) / 2);
        EXPECT_EQ(vm.vars[i], 0);
    }
    EXPECT_EQ(vm.delta, 4e-5);
    std::vector<double> u = {-1, 0, 1};
    vm.Eval(u.data());
    EXPECT_EQ(vm.vars[0], -1);
    EXPECT_EQ(vm.vars[1], 2);
    EXPECT_EQ(vm.vars[2], 30);
}

TEST(VarMetTest, AdjustGradKeepsAStepWhoseGradientIsStable) {
    // A smooth bowl: every step size agrees, so the step stays.
    FnVarMet vm(Bowl, {-4, -4, -4}, {4, 4, 4});
    vm.Setup(3);
    std::vector<double> u = {0.5, 0.5, 0.5};
    vm.AdjustGrad(u.data());
    EXPECT_EQ(vm.delta, 4e-5);
    std::vector<double> g(vm.grad, vm.grad + 3);
    vm.Grad(u.data());
    for (int i = 0; i < 3; i++) EXPECT_EQ(g[i], vm.grad[i]);
}

// Figures that are NaN or infinite: everywhere (the search ends with 0 at
// once), or beyond a wall the minimum lies behind (the search ends at a
// finite point short of the wall).
TEST(VarMetTest, NonFiniteFiguresEndTheSearch) {
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    for (double bad : {nan, inf, -inf}) {
        SCOPED_TRACE(bad);
        FnVarMet everywhere([bad](const double*) { return bad; }, {-4, -4, -4}, {4, 4, 4});
        everywhere.Setup(3);
        EXPECT_EQ(everywhere.Optimize(), 0);
        EXPECT_EQ(everywhere.calls.size(), 4u);  // the first gradient only

        // The bowl's minimum (x0 = 1) lies beyond x0 = 0.5.
        FnVarMet walled([bad](const double* x) { return x[0] > 0.5 ? bad : Bowl(x); }, {-4, -4, -4},
                        {4, 4, 4});
        walled.Setup(3);
        walled.vars[0] = -3;
        walled.vars[1] = 1;
        walled.vars[2] = -2;
        walled.Optimize();
        EXPECT_LE(walled.vars[0], 0.5);
        EXPECT_GT(walled.vars[0], 0.4);
        EXPECT_TRUE(std::isfinite(walled.fom));
        EXPECT_EQ(walled.fom, Bowl(walled.vars));
        EXPECT_LT(walled.fom, Bowl(std::vector<double>{-3, 1, -2}.data()));
    }
}

TEST(VarMetTest, LineSearchIntoNonFiniteFiguresGivesUpAtItsStart) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    FnVarMet vm([nan](const double* x) { return x[0] == 3 && x[1] == 1 && x[2] == -2 ? Bowl(x) : nan; },
                {-4, -4, -4}, {4, 4, 4});
    vm.Setup(3);
    std::vector<double> u = {0.75, 0.25, -0.5}, trial(3);
    const double f0 = Bowl(std::vector<double>{3, 1, -2}.data());
    for (int i = 0; i < 3; i++) vm.grad[i] = 1;
    std::vector<double> dir = {-1, -1, -1};
    vm.maxStep = vm.MaxStep();
    EXPECT_EQ(vm.LineSearch(u.data(), f0, dir.data(), trial.data()), 0);
    EXPECT_EQ(trial, u);
    EXPECT_EQ(vm.fom, f0);
    EXPECT_EQ(vm.vars[0], 3);
    EXPECT_EQ(vm.vars[1], 1);
    EXPECT_EQ(vm.vars[2], -2);
    // Each trial shortens tenfold until the step falls below the tolerance.
    EXPECT_LT(vm.calls.size(), 20u);
}

// The cancel flag ends the search at the next trial with the best point so
// far; a flag already set evaluates nothing.
TEST(VarMetTest, CancelEndsTheSearchAtTheBestPointSoFar) {
    for (size_t after : {size_t(0), size_t(10), size_t(57)}) {
        SCOPED_TRACE(after);
        FnVarMet vm(Rosenbrock, {-2, -2}, {2, 2});
        vm.cancelAfter = after;
        vm.Setup(2);
        vm.vars[0] = -1.2;
        vm.vars[1] = 1;
        EXPECT_EQ(vm.Optimize(), 0);
        // A gradient under way is finished: at most one figure per variable more.
        EXPECT_LE(vm.calls.size(), after + 2);
        if (after == 0) {
            EXPECT_TRUE(vm.calls.empty());
            continue;
        }
        EXPECT_EQ(vm.fom, Rosenbrock(vm.vars));
        EXPECT_LE(vm.fom, 24.2);
    }
}

}  // namespace
