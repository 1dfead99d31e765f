/*
 * Fits parameters by repeatedly linearising the errors, solving for a step and testing it, all in
 * coordinates where the bounds are -1 and 1. Setup must come first, as it sizes the matrices and
 * stores the mapping that Eval uses to turn norm into params. Each pass of Optimize has Jacob fill
 * baseErrors and jacobian, solves them for step with Axb, and tries the result through Eval.
 * Trials overwrite params and errors, so norm and savedNorm carry the point being kept.
 */
#include "engine/solver/numerics/non_lin.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// A figure that is not a number (errors undefined at that point) ranks as
// the worst, so no such point is ever kept as an improvement.
double Rank(double f) { return std::isnan(f) ? std::numeric_limits<double>::infinity() : f; }

}  // namespace

void NonLin::Setup(int np, int ne) {
    nParam = std::max(np, 0);
    nErr = std::max(ne, 0);
    jacobian.Dim(nErr, nParam);
    for (Matrix* m : {&errors, &baseErrors, &plusErrors}) m->Dim(nErr, 1);
    for (Matrix* m : {&norm, &step, &savedNorm, &params, &halfRange, &center}) m->Dim(nParam, 1);
    for (int i = 0; i < nParam; i++) {
        double lo = LoBound(i), hi = HiBound(i);
        // Bounds 10 and 30 give center 20 and halfRange 10, so norm 0.5 stands for 25.
        center.data[i] = (lo + hi) * 0.5;
        halfRange.data[i] = (hi - lo) * 0.5;
        params.data[i] = 0;
    }
}

void NonLin::Eval() {
    for (int i = 0; i < nParam; i++) params.data[i] = halfRange.data[i] * norm.data[i] + center.data[i];
    ComputeErrors();
}

double NonLin::TotFOM() const {
    if (nErr <= 0) return 0;
    double s = 0;
    for (int i = 0; i < nErr; i++) s += errors.data[i] * errors.data[i];
    return std::sqrt(s / nErr);
}

double NonLin::Jacob() {
    Eval();
    const double f = TotFOM();
    baseErrors = errors;
    const double h = DeltaStep();
    for (int i = 0; i < nParam; i++) {
        const double c = params.data[i];
        // Both forms store minus the derivative, so the solved step adds to norm.
        switch (DerivKind(i)) {
            case 2:
                params.data[i] = c + h * halfRange.data[i];
                ComputeErrors();
                plusErrors = errors;
                params.data[i] = c - h * halfRange.data[i];
                ComputeErrors();
                // Dividing by the normalised h, not by h * halfRange, gives the slope per
                // normalised unit, which is what norm needs.
                for (int r = 0; r < nErr; r++)
                    jacobian(r, i) = (errors.data[r] - plusErrors.data[r]) / (2 * h);
                params.data[i] = c;
                break;
            case 1:
                params.data[i] = c + h * halfRange.data[i];
                ComputeErrors();
                for (int r = 0; r < nErr; r++) jacobian(r, i) = (baseErrors.data[r] - errors.data[r]) / h;
                params.data[i] = c;
                break;
            default:
                for (int r = 0; r < nErr; r++) jacobian(r, i) = 0;
                break;
        }
    }
    return f;
}

int NonLin::Optimize() {
    // halfRange is a divisor, so each parameter's bounds must differ.
    for (int i = 0; i < nParam; i++) norm.data[i] = (params.data[i] - center.data[i]) / halfRange.data[i];
    const int n = MaxIter(), k = LineSteps();
    const double t = EditTol();
    double f0 = 0;
    for (iter = 1; iter <= n;) {
        f0 = Jacob();
        if (jacobian.Axb(step, baseErrors, t, &singVals) < 0) break;
        const double g = step.MaxAbs(nullptr);
        if (StepTol() > g) break;
        // The whole step shrinks by one factor, keeping its direction: a largest component of 0.4
        // against a limit of 0.08 scales everything by 0.2.
        const double s = MaxStep() / g;
        if (s < 1) step *= s;
        savedNorm = norm;
        for (int i = 0; i < nParam; i++) norm.data[i] = std::clamp(norm.data[i] + step.data[i], -1.0, 1.0);
        Eval();
        const double f1 = Rank(TotFOM());
        if (!(f1 >= Rank(f0))) {
            iter++;
            continue;
        }
        if (k > 0) {
            // Shortened trials are not clamped.
            double best = f1, bestScale = 1, scale = 1;
            // Ten cuts reach about 0.12 of the step. The search ends early once the figure rises
            // again after beating the full step.
            for (int j = 1; j <= k; j++) {
                scale *= 0.81;
                for (int i = 0; i < nParam; i++) norm.data[i] = savedNorm.data[i] + scale * step.data[i];
                Eval();
                const double f = Rank(TotFOM());
                if (f < best) {
                    best = f;
                    bestScale = scale;
                } else if (f > best && best < f1) {
                    break;
                }
            }
            if (best < Rank(f0)) {
                for (int i = 0; i < nParam; i++) norm.data[i] = savedNorm.data[i] + bestScale * step.data[i];
                iter++;
                continue;
            }
        }
        norm = savedNorm;
        break;
    }
    // params may still hold a rejected trial, so it is rebuilt from the kept norm; errors is not
    // recomputed.
    for (int i = 0; i < nParam; i++) params.data[i] = halfRange.data[i] * norm.data[i] + center.data[i];
    if (n >= 1) fom = f0;  // without an iteration there is no new figure
    return 1;
}
