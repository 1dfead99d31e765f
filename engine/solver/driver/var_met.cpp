/*
 * Minimizes the value returned by FOM with a quasi-Newton search that builds up an inverse Hessian
 * from finite-difference gradients. Setup must run first; the caller then writes a starting point
 * into vars and calls Optimize. The search works on scaled variables u, where -1 and 1 stand for a
 * variable's limits, and Eval converts them to real values before each evaluation. Search
 * alternates Grad and LineSearch, which share vars, grad and fom, so their order matters.
 * AdjustGrad can tune the difference step, and CheckGrad sweeps FOM around the current point.
 */
#include "engine/solver/driver/var_met.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

void VarMet::Setup(int n) {
    block.reset();
    vars = hessInv = dGrad = grad = hDGrad = trial = dir = nullptr;
    halfRange = center = gradLow = gradHigh = gradSave = nullptr;
    nVars = std::max(n, 0);
    const size_t len = static_cast<size_t>(nVars);
    // One block holds eleven vectors of n values and the n by n inverse Hessian: for n = 4 that is
    // 44 + 16 = 60 doubles. A new vector needs both an entry in the list below and a larger
    // constant here.
    block = std::make_unique<double[]>(len * (len + 11));
    double* at = block.get();
    double** vectors[] = {&vars,      &dGrad,  &grad,    &hDGrad,   &trial,   &dir,
                          &halfRange, &center, &gradLow, &gradHigh, &gradSave};
    for (double** v : vectors) {
        *v = at;
        at += len;
    }
    hessInv = at;
    delta = DeltaStep();
    for (int i = 0; i < nVars; i++) {
        double lo = MinV(i), hi = MaxV(i);
        // Limits of 0.5 and 2.0 give center 1.25 and half range 0.75, so u = -1 maps to 0.5 and u
        // = 1 to 2.0.
        center[i] = (lo + hi) * 0.5;
        halfRange[i] = (hi - lo) * 0.5;
        vars[i] = 0;
    }
}

double VarMet::Eval(const double* u) {
    // The limits only set the scale. Nothing clamps u, so a search can step outside them.
    for (int i = 0; i < nVars; i++) vars[i] = halfRange[i] * u[i] + center[i];
    return FOM();
}

// Returns the value at u and leaves the gradient in grad. Derivatives are taken with respect to u:
// the real variable moves by p, but the difference is divided by h. Each variable is restored
// before the next is probed.
double VarMet::Grad(const double* u) {
    double f0 = Eval(u);
    const double h = delta;
    for (int i = 0; i < nVars; i++) {
        const double v = vars[i], p = halfRange[i] * h;
        switch (DerivKind(i)) {
            // Central difference, costing two evaluations; case 1 reuses f0 and needs only one.
            case 2: {
                vars[i] = v + p;
                double fp = FOM();
                vars[i] = v - p;
                double fm = FOM();
                grad[i] = (fp - fm) / (2 * h);
                vars[i] = v;
                break;
            }
            case 1: {
                vars[i] = v + p;
                double fp = FOM();
                grad[i] = (fp - f0) / h;
                vars[i] = v;
                break;
            }
            default:
                // A zero gradient keeps the variable at its starting value, since the search
                // direction then has no component along it.
                grad[i] = 0;
                break;
        }
    }
    return f0;
}

int VarMet::Optimize() {
    std::vector<double> u(static_cast<size_t>(nVars));
    // The two limits of a variable must differ, or this divides by zero.
    for (int i = 0; i < nVars; i++) u[i] = (vars[i] - center[i]) / halfRange[i];
    return Search(u.data());
}

namespace {

// Far more trials than any finite search needs: each failed trial at least
// halves the step, down to LambdaTol / (largest relative component), which
// the step limit keeps within a few dozen halvings.
constexpr int kMaxLineTrials = 200;

bool AllFinite(const double* v, int n) {
    for (int i = 0; i < n; i++)
        if (!std::isfinite(v[i])) return false;
    return true;
}

}  // namespace

// Returns 1 on convergence, and 0 on cancel, a non-finite value or when the passes run out. Each
// pass continues from the current u with the inverse Hessian reset to identity, so its first step
// is steepest descent. A restart limit of 2 allows three passes.
int VarMet::Search(double* u) {
    const int n = nVars;
    const int restarts = MaxRestarts(), maxIter = MaxIter();
    pass = 0;
    if (restarts < 0) return 0;
    for (; pass <= restarts; pass++) {
        if (PleaseCancel()) return 0;
        double f = Grad(u);
        if (!std::isfinite(f) || !AllFinite(grad, n)) {
            fom = f;
            return 0;
        }
        for (int i = 0; i < n; i++) {
            for (int j = 0; j < n; j++) hessInv[i * n + j] = i == j ? 1 : 0;
            dir[i] = -grad[i];
        }
        maxStep = MaxStep();
        for (iter = 1; iter <= maxIter; iter++) {
            // A pass that finds no finite decrease starts again from here
            // downhill, with the curvature forgotten.
            if (!LineSearch(u, f, dir, trial)) {
                // LineSearch returns 0 both for a cancel and for finding no decrease; only the
                // latter goes on to another pass.
                if (PleaseCancel()) return 0;
                break;
            }
            f = fom;
            double test = 0;
            for (int i = 0; i < n; i++) {
                dir[i] = trial[i] - u[i];
                u[i] = trial[i];
                // The change is relative for components above 1 and absolute below that, so values
                // near zero don't inflate it.
                test = std::max(test, std::fabs(dir[i]) / std::max(std::fabs(u[i]), 1.0));
            }
            if (test < StepTol()) return 1;

            // Grad overwrites grad, so the old gradient is saved first. It becomes the gradient
            // difference once the convergence tests have failed.
            std::memcpy(dGrad, grad, sizeof(double) * n);
            Grad(u);
            if (!AllFinite(grad, n)) return 0;
            const double den = std::max(fom, 1.0);
            test = 0;
            for (int i = 0; i < n; i++)
                test = std::max(test, std::fabs(grad[i]) * std::max(std::fabs(u[i]), 1.0) / den);
            if (test < GradTol()) return 1;

            for (int i = 0; i < n; i++) dGrad[i] = grad[i] - dGrad[i];
            for (int i = 0; i < n; i++) {
                double s = 0;
                for (int j = 0; j < n; j++) s += hessInv[i * n + j] * dGrad[j];
                hDGrad[i] = s;
            }
            double fac = 0, fae = 0, sumdg = 0, sumxi = 0;
            for (int i = 0; i < n; i++) {
                fac += dGrad[i] * dir[i];
                fae += dGrad[i] * hDGrad[i];
                sumdg += dGrad[i] * dGrad[i];
                sumxi += dir[i] * dir[i];
            }
            // The square is compared, so a strongly negative curvature also updates.
            if (fac * fac > CurveEps() * sumdg * sumxi) {
                // This is the BFGS update of the inverse Hessian. From here dGrad is reused for
                // the update's extra vector, so the gradient difference is gone. When the test
                // above fails, the old matrix is kept for the next direction.
                fac = 1 / fac;
                const double fad = 1 / fae;
                for (int i = 0; i < n; i++) dGrad[i] = fac * dir[i] - fad * hDGrad[i];
                for (int i = 0; i < n; i++)
                    for (int j = 0; j < n; j++)
                        hessInv[i * n + j] +=
                            fac * dir[i] * dir[j] - fad * hDGrad[i] * hDGrad[j] + fae * dGrad[i] * dGrad[j];
            }
            for (int i = 0; i < n; i++) {
                double s = 0;
                for (int j = 0; j < n; j++) s += hessInv[i * n + j] * grad[j];
                dir[i] = -s;
            }
        }
    }
    return 0;
}

// Shortens the step along direction until the value drops enough. It relies on grad belonging to
// uOld, and may scale or reverse direction in place. When it gives up, trialOut, vars and fom are
// all put back to the starting point.
int VarMet::LineSearch(const double* uOld, double fOld, double* direction, double* trialOut) {
    const int n = nVars;
    auto giveUp = [&] {
        for (int i = 0; i < n; i++) {
            trialOut[i] = uOld[i];
            vars[i] = halfRange[i] * uOld[i] + center[i];
        }
        fom = fOld;
        return 0;
    };
    // A degenerate inverse Hessian (a zero curvature term) gives no direction.
    if (!AllFinite(direction, n)) return giveUp();
    double big = 0;
    for (int i = 0; i < n; i++) big = std::max(big, std::fabs(direction[i]));
    // Scaling all components together limits the step but keeps its heading: with a limit of 0.5,
    // (2, -1) becomes (0.5, -0.25).
    if (big > maxStep)
        for (int i = 0; i < n; i++) direction[i] *= maxStep / big;
    double slope = 0;
    for (int i = 0; i < n; i++) slope += grad[i] * direction[i];
    if (!std::isfinite(slope)) return giveUp();
    // An uphill direction is reversed, because the decrease test and the curve fits below expect a
    // negative slope.
    if (slope > 0) {
        for (int i = 0; i < n; i++) direction[i] = -direction[i];
        slope = -slope;
    }
    double test = 0;
    for (int i = 0; i < n; i++)
        test = std::max(test, std::fabs(direction[i]) / std::max(std::fabs(uOld[i]), 1.0));
    // A zero direction gives an infinite floor: the first trial gives up at once.
    const double lamMin = LambdaTol() / test;
    double lam = 1, lam2 = 0, f2 = 0;
    bool havePrev = false;  // (lam2, f2) is a finite earlier trial
    for (int trials = 0;; trials++) {
        if (trials >= kMaxLineTrials || PleaseCancel()) return giveUp();
        for (int i = 0; i < n; i++) trialOut[i] = uOld[i] + lam * direction[i];
        fom = Eval(trialOut);
        const bool finite = std::isfinite(fom);
        if (lam < lamMin) {
            if (!finite) return giveUp();
            // The step has become negligible. Returning the old point as a success gives Search a
            // zero move, which it takes as convergence.
            for (int i = 0; i < n; i++) trialOut[i] = uOld[i];
            return 1;
        }
        // The drop must be a set fraction of what the slope predicts. With fOld 10, slope -4, a
        // fraction of 0.1 and a full step, the value must reach 9.6 or less.
        if (finite && fom <= fOld + DecreaseFrac() * lam * slope) return 1;
        double tmp;
        if (!finite) {
            // Nothing to fit a curve to: shorten hard.
            tmp = 0.1 * lam;
        } else if (lam == 1 || !havePrev) {
            // The quadratic through fOld, slope and this trial.
            tmp = -slope * lam * lam / (2 * (fom - fOld - slope * lam));
            if (lam != 1) tmp = std::min(tmp, 0.5 * lam);
        } else {
            // With two finite trials, a cubic is fitted through both along with fOld and the
            // slope. These are the trials' deviations from the straight line the slope predicts.
            const double rhs1 = fom - fOld - lam * slope;
            const double rhs2 = f2 - fOld - lam2 * slope;
            const double a = (rhs1 / (lam * lam) - rhs2 / (lam2 * lam2)) / (lam - lam2);
            const double b = (-lam2 * rhs1 / (lam * lam) + lam * rhs2 / (lam2 * lam2)) / (lam - lam2);
            if (a == 0) {
                tmp = -slope / (2 * b);
            } else {
                const double disc = b * b - 3 * a * slope;
                if (disc < 0) return 1;
                tmp = (-b + std::sqrt(disc)) / (3 * a);
            }
            // Together with the floor below, this keeps the next step between a tenth and a half
            // of the current one: after 0.4 it lies from 0.04 to 0.2.
            tmp = std::min(tmp, 0.5 * lam);
        }
        if (finite) {
            lam2 = lam;
            f2 = fom;
            havePrev = true;
        }
        // Written so that a NaN from the fit also takes the floor.
        lam = tmp > 0.1 * lam ? tmp : 0.1 * lam;
    }
}

// Tunes delta by comparing gradients at half, one and two times the step, for at most four rounds.
// Components that change more toward the doubled step vote to halve it, and those that change more
// toward the halved step vote to double it. A tie stops the tuning.
void VarMet::AdjustGrad(double* u) {
    const int n = nVars;
    const size_t bytes = sizeof(double) * n;
    double h = delta;
    // Each gradient lands in grad; the middle one is parked in gradSave meanwhile.
    auto gradAt = [&](double step, double* out) {
        delta = step;
        Grad(u);
        if (out != grad) std::memcpy(out, grad, bytes);
    };
    gradAt(h / 2, gradLow);
    gradAt(2 * h, gradHigh);
    gradAt(h, grad);
    for (int round = 0; round < 4; round++) {
        int a = 0, b = 0;
        for (int i = 0; i < n; i++) {
            const double g = std::fabs(grad[i]);
            // Relative differences mean little for a near-zero component, so it gets no vote.
            if (g < 1e-8) continue;
            const double dLow = std::fabs(gradLow[i] - grad[i]) / g;
            const double dHigh = std::fabs(gradHigh[i] - grad[i]) / g;
            if (dHigh > dLow && dHigh > 0.1) a++;
            if (dLow > dHigh && dLow > 0.1) b++;
        }
        if (a == b) break;
        std::memcpy(gradSave, grad, bytes);
        if (b < a) {
            // The three gradients shift by one place, so only one new one is computed. From h =
            // 0.01, those at 0.005 and 0.01 become the middle and high ones, and just 0.0025 is
            // evaluated.
            h /= 2;
            std::memcpy(gradHigh, gradSave, bytes);
            std::memcpy(gradSave, gradLow, bytes);
            gradAt(h / 2, gradLow);
        } else {
            h *= 2;
            std::memcpy(gradLow, gradSave, bytes);
            std::memcpy(gradSave, gradHigh, bytes);
            gradAt(2 * h, gradHigh);
        }
        std::memcpy(grad, gradSave, bytes);
    }
    // The last probe left delta at its own step, so the chosen one is stored explicitly.
    delta = h;
}

void VarMet::CheckGrad() {
    FOM();
    for (int i = 0; i < nVars; i++) {
        const double v = vars[i];
        for (int k = -12; k <= 12; k++) {
            // At k = 0 this equals the step Grad uses. The sweep runs from 1/4096 to 4096 times
            // that on both sides, 50 evaluations per variable, and ignores the returned values.
            const double s = std::ldexp(1.0, k) * (MaxV(i) - MinV(i)) / 2 * delta;
            vars[i] = v + s;
            FOM();
            vars[i] = v - s;
            FOM();
        }
        vars[i] = v;
    }
}
