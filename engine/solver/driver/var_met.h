#pragma once
// VarMet: base of the engine's small bounded minimisations without analytic
// derivatives. A subclass gives each variable a lower and an upper value and
// computes one figure of merit from `vars`; VarMet normalises the variables
// to their range, takes finite-difference gradients and runs a quasi-Newton
// search (BFGS update of an inverse Hessian, backtracking line search with
// quadratic and cubic steps), restarted a few times.
//
// Usage: construct, put the bounds in place, Setup(n), write the start values
// into vars, Optimize(), read vars and fom. FOM must depend only on vars and
// the subclass's fixed data. One object is used by one thread at a time.
//
// A figure that is NaN or infinite counts as no decrease: the line search
// shortens its step, and gives the pass up (back at its start point) when
// no finite decrease is found. A start point, or a gradient, that is not
// finite ends the search with 0. A subclass that runs inside a solve
// answers PleaseCancel from the solve's cancel flag; the search polls it at
// each trial and ends with 0, vars and fom at the best point so far.

#include <cstdint>
#include <memory>

class VarMet {
public:
    VarMet() = default;
    VarMet(const VarMet&) = delete;
    VarMet& operator=(const VarMet&) = delete;
    virtual ~VarMet() = default;

    virtual double MinV(int i) = 0;
    virtual double MaxV(int i) = 0;
    // 0 held, 1 forward difference, 2 central difference.
    virtual int DerivKind(int) { return 1; }
    virtual double FOM() = 0;
    virtual int MaxIter() { return 60; }
    // Restart passes after the first.
    virtual int MaxRestarts() { return 3; }
    virtual double CurveEps() { return 3e-8; }
    virtual double StepTol() { return 4 * CurveEps(); }
    // Largest component of a full line-search step, normalised units.
    virtual double MaxStep() { return 0.01; }
    virtual double DecreaseFrac() { return 1e-4; }
    virtual double LambdaTol() { return 1e-7; }
    virtual double GradTol() { return 1e-5; }
    virtual double DeltaStep() { return 4e-5; }
    // Non-zero stops the search.
    virtual int PleaseCancel() { return 0; }

    // Sizes the work block for n variables and reads the bounds; vars = 0.
    void Setup(int n);
    // vars from the normalised u; returns FOM().
    double Eval(const double* u);
    // Eval(u) and the gradient by the normalised variables into grad.
    double Grad(const double* u);
    // 1 when a convergence test was met, 0 when every pass ran out.
    int Optimize();
    // 1 with trialOut and fom at the accepted (or, as the classic test allows,
    // negligibly moved) point; 0 when it gave up on non-finite values, after
    // its trial limit or on cancel, with trialOut = uOld, vars back there and
    // fom = fOld.
    int LineSearch(const double* uOld, double fOld, double* direction, double* trialOut);
    int Search(double* u);
    // Tunes delta for the problem at u by comparing gradients at h/2, h, 2h.
    void AdjustGrad(double* u);
    // Probes FOM around the current vars over 25 step sizes per variable.
    void CheckGrad();

    int32_t iter = 0;
    int32_t pass = 0;
    double fom = 0;
    double* vars = nullptr;
    int32_t nVars = 0;
    std::unique_ptr<double[]> block;
    double* hessInv = nullptr;  // n x n, row-major
    double* dGrad = nullptr;
    double* grad = nullptr;
    double* hDGrad = nullptr;
    double* trial = nullptr;
    double* dir = nullptr;
    double* halfRange = nullptr;
    double* center = nullptr;
    double* gradLow = nullptr;
    double* gradHigh = nullptr;
    double* gradSave = nullptr;
    double maxStep = 0;
    double delta = 0;
};
