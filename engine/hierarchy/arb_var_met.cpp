/*
 * Minimises an objective supplied by the derived class over variables scaled so that their bounds
 * sit at -1 and +1. Setup has to run first, since it sizes the arrays and reads the bounds;
 * Optimize then turns x into the scaled vector u for Search, which alternates LineSearch and Grad
 * while it builds up an inverse Hessian. The steps talk through members: Grad leaves the gradient
 * in g, and LineSearch takes its slope from g and leaves its value in fret. During a search u
 * carries the current point, because x is overwritten for each evaluation.
 */
#include "engine/hierarchy/arb_var_met.h"

#include <algorithm>
#include <cmath>

void ArbVarMet::Setup(int count) {
    n = std::max(count, 0);
    const size_t m = size_t(n);
    x.assign(m, 0);
    hessInv.assign(m * m, 0);
    dg.assign(m, 0);
    g.assign(m, 0);
    hdg.assign(m, 0);
    pnew.assign(m, 0);
    xi.assign(m, 0);
    half.assign(m, 0);
    mid.assign(m, 0);
    for (int i = 0; i < n; i++) {
        // The bounds are read here and nowhere else in the solver, so a change of range needs
        // another Setup. Bounds 2 and 6 give mid 4 and half 2.
        const double lo = MinV(i), hi = MaxV(i);
        mid[size_t(i)] = (lo + hi) / 2;
        half[size_t(i)] = (hi - lo) / 2;
    }
}

void ArbVarMet::SetX(const double* u) {
    for (int i = 0; i < n; i++) x[size_t(i)] = mid[size_t(i)] + half[size_t(i)] * u[i];
}

int ArbVarMet::Optimize(const int* sampleCounts, int nElems) {
    for (ArbFOMValue* v : {&lineStart, &lineStartMatched, &trial, &prevTrial, &gradPlus, &gradMinus})
        v->Build(sampleCounts, nElems);
    std::vector<double> u(size_t(n), 0);
    // A fixed variable has half 0 and would divide by zero; its u stays 0 and SetX puts it back on
    // its bound. With mid 4 and half 2, x = 5 becomes u = 0.5.
    for (int i = 0; i < n; i++)
        if (!Fixed(i)) u[size_t(i)] = (x[size_t(i)] - mid[size_t(i)]) / half[size_t(i)];
    const int r = Search(u.data());
    SetX(u.data());
    // The last evaluation of the search may have been matched or made at another point, so the
    // final point is built afresh and fret holds its unmatched value.
    BuildFOMValue(trial);
    fret = EvaluateFOMValue(trial);
    return r;
}

// Central differences in u: a step of d there is d * half[k] in x, so dividing by 2 * d gives the
// slope per unit of u. On return x is back at the point for u.
void ArbVarMet::Grad(double* u) {
    SetX(u);
    const double d = DELTA();
    for (int i = 0; i < n; i++) {
        const size_t k = size_t(i);
        if (Fixed(i)) {
            g[k] = 0;
            continue;
        }
        const double e = x[k];
        x[k] = e + d * half[k];
        BuildFOMValue(gradPlus);
        x[k] = e - d * half[k];
        BuildFOMValue(gradMinus);
        gradMinus.MakeMatch(gradPlus);
        g[k] = (EvaluateFOMValue(gradPlus) - EvaluateFOMValue(gradMinus)) / (2 * d);
        x[k] = e;
    }
}

int ArbVarMet::Search(double* u) {
    const int maxIter = MaxIter(), maxRestarts = MaxRestarts();
    restarts = 0;
    if (maxRestarts < 0) return 0;
    const size_t m = size_t(n);
    for (;;) {
        // Full start: a fresh gradient at the current point.
        SetX(u);
        Grad(u);
        bool fullRestart = false;
        while (!fullRestart) {
            // Matrix start.
            std::fill(hessInv.begin(), hessInv.end(), 0);
            // An identity matrix makes the first direction plain steepest descent. A matrix
            // restart comes back here without calling Grad and reuses g from before the last tiny
            // step.
            for (size_t i = 0; i < m; i++) {
                hessInv[i * m + i] = 1;
                xi[i] = -g[i];
            }
            stepMax = StepMax();
            iter = 1;
            bool matrixRestart = false;
            while (iter <= maxIter) {
                LineSearch(u, xi.data(), pnew.data());
                double test = 0;
                for (size_t i = 0; i < m; i++) {
                    // xi becomes the step really taken, since LineSearch may have shortened or
                    // reversed the direction, and the matrix update below needs that step.
                    xi[i] = pnew[i] - u[i];
                    u[i] = pnew[i];
                    test = std::max(test, std::fabs(xi[i]) / std::max(std::fabs(u[i]), 1.0));
                }
                if (test < TolX()) {
                    if (++restarts > maxRestarts) return 1;
                    matrixRestart = true;
                    break;
                }
                dg = g;
                Grad(u);
                test = 0;
                const double den = std::max(fret, 1.0);
                for (size_t i = 0; i < m; i++)
                    test = std::max(test, std::fabs(g[i]) * std::max(std::fabs(u[i]), 1.0) / den);
                if (test < GTol()) return 1;
                for (size_t i = 0; i < m; i++) dg[i] = g[i] - dg[i];
                for (size_t i = 0; i < m; i++) {
                    double s = 0;
                    for (size_t j = 0; j < m; j++) s += hessInv[i * m + j] * dg[j];
                    hdg[i] = s;
                }
                double fac = 0, fae = 0, sumdg = 0, sumxi = 0;
                for (size_t i = 0; i < m; i++) {
                    fac += dg[i] * xi[i];
                    fae += dg[i] * hdg[i];
                    sumdg += dg[i] * dg[i];
                    sumxi += xi[i] * xi[i];
                }
                if (fac * fac > Eps() * sumdg * sumxi) {
                    fac = 1 / fac;
                    const double fad = 1 / fae;
                    for (size_t i = 0; i < m; i++) dg[i] = fac * xi[i] - fad * hdg[i];
                    for (size_t i = 0; i < m; i++)
                        for (size_t j = 0; j < m; j++)
                            hessInv[i * m + j] +=
                                fac * xi[i] * xi[j] - fad * hdg[i] * hdg[j] + fae * dg[i] * dg[j];
                }
                for (size_t i = 0; i < m; i++) {
                    double s = 0;
                    for (size_t j = 0; j < m; j++) s += hessInv[i * m + j] * g[j];
                    xi[i] = -s;
                }
                iter++;
            }
            if (!matrixRestart) {
                if (++restarts > maxRestarts) return 0;
                fullRestart = true;
            }
        }
    }
}

void ArbVarMet::LineSearch(double* xold, double* p, double* xnew) {
    double mx = 0;
    for (int i = 0; i < n; i++) mx = std::max(mx, std::fabs(p[i]));
    if (mx > stepMax)
        for (int i = 0; i < n; i++) p[i] *= stepMax / mx;
    double slope = 0;
    for (int i = 0; i < n; i++) slope += g[size_t(i)] * p[i];
    if (slope > 0) {
        for (int i = 0; i < n; i++) p[i] = -p[i];
        slope = -slope;
    }
    double test = 0;
    for (int i = 0; i < n; i++) test = std::max(test, std::fabs(p[i]) / std::max(std::fabs(xold[i]), 1.0));
    // Below alamin no component moves by more than LineTolX relative to its size. A zero direction
    // gives an infinite alamin, so the first trial already falls back to the start.
    const double alamin = LineTolX() / test;

    SetX(xold);
    BuildFOMValue(lineStart);
    const double fold = EvaluateFOMValue(lineStart);
    const double startWeight = lineStart.SampleWeight();
    lineStartMatched = lineStart;
    double fref = fold;

    double alam = 1, alam2 = 0, tmplam = 0;
    // Whether prevTrial holds a trial that shared samples with the start.
    bool havePrev = false;
    for (;;) {
        for (int i = 0; i < n; i++) xnew[i] = xold[i] + alam * p[i];
        SetX(xnew);
        BuildFOMValue(trial);
        // Matching can drop samples on both sides, so each trial gets a new copy of the untouched
        // start.
        lineStartMatched = lineStart;
        trial.MakeMatch(lineStartMatched);
        double f = EvaluateFOMValue(trial);
        fret = f;
        if (alam < alamin) {
            // The start is handed back, so Search sees a zero step and either restarts the matrix
            // or finishes.
            for (int i = 0; i < n; i++) xnew[i] = xold[i];
            fret = fold;
            return;
        }
        // A trial that kept none of the start's samples has nothing to compare:
        // its empty value would score best, so it counts as no decrease.
        if (startWeight != 0 && trial.SampleWeight() == 0) {
            alam /= 10;
            continue;
        }
        if (f <= fref + Alf() * alam * slope) return;
        if (!havePrev) {
            // Minimum of the parabola through the start value, the start slope and a full-step
            // trial: slope -1 and a rise of 0.5 give 1 / 3.
            tmplam = -slope / (2 * (f - fref - slope));
        } else {
            prevTrial.MakeMatch(trial);
            fref = EvaluateFOMValue(lineStartMatched);
            f = EvaluateFOMValue(trial);
            fret = f;
            const double f2 = EvaluateFOMValue(prevTrial);
            const double rhs1 = f - fref - alam * slope;
            const double rhs2 = f2 - fref - alam2 * slope;
            // a and b belong to the cubic a*l^3 + b*l^2 + slope*l + fref through the last two
            // trials, whose minimum is the next guess.
            const double a = (rhs1 / (alam * alam) - rhs2 / (alam2 * alam2)) / (alam - alam2);
            const double b = (-alam2 * rhs1 / (alam * alam) + alam * rhs2 / (alam2 * alam2)) / (alam - alam2);
            if (a == 0) {
                tmplam = -slope / (2 * b);
            } else {
                const double disc = b * b - 3 * a * slope;
                if (disc < 0) return;
                tmplam = (std::sqrt(disc) - b) / (3 * a);
            }
            tmplam = std::min(tmplam, alam / 2);
        }
        prevTrial = trial;
        alam2 = alam;
        havePrev = true;
        // The floor stops one poor fit from collapsing the step: from alam 0.5 the next is at
        // least 0.05, while the cap above holds a cubic guess to 0.25.
        alam = std::max(tmplam, alam / 10);
    }
}

void ArbVarMet::CheckGrad(const int* sampleCounts, int nElems) {
    ArbFOMValue centre, plus, minus;
    for (ArbFOMValue* v : {&centre, &plus, &minus}) v->Build(sampleCounts, nElems);
    BuildFOMValue(centre);
    EvaluateFOMValue(centre);
    for (int i = 0; i < n; i++) {
        const size_t k = size_t(i);
        const double e = x[k];
        for (int p = -12; p <= 12; p++) {
            // p = 0 gives the same step as Grad. The values compared are local and x[k] is
            // restored, so the solver's own stored values stay as they were.
            const double step = std::ldexp(1.0, p) * DELTA() * half[k];
            x[k] = e + step;
            BuildFOMValue(plus);
            x[k] = e - step;
            BuildFOMValue(minus);
            plus.MakeMatch(centre);
            minus.MakeMatch(centre);
            minus.MakeMatch(plus);
            EvaluateFOMValue(centre);
            EvaluateFOMValue(plus);
            EvaluateFOMValue(minus);
            x[k] = e;
        }
    }
}
