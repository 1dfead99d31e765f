#pragma once
// The hierarchy optimiser: variable-metric (BFGS) minimisation with restarts
// and a backtracking line search, on variables normalised to their ranges
// (u = -1 and +1 are the bounds; the bounds only scale the problem). Its
// objective is a structured figure of merit, matched before two values are
// compared so that both use the same valid samples.

#include <vector>

#include "engine/hierarchy/arb_fom.h"

class ArbVarMet {
public:
    ArbVarMet() = default;
    virtual ~ArbVarMet() = default;
    ArbVarMet(const ArbVarMet&) = delete;
    ArbVarMet& operator=(const ArbVarMet&) = delete;

    virtual double MinV(int i) = 0;
    virtual double MaxV(int i) = 0;
    // Evaluates the objective at x into value (starting with value.ClearVal()).
    virtual void BuildFOMValue(ArbFOMValue& value) = 0;
    virtual double EvaluateFOMValue(ArbFOMValue& value) = 0;
    virtual int MaxIter() { return 60; }
    virtual int MaxRestarts() { return 3; }
    virtual double Eps() { return 3e-8; }
    virtual double TolX() { return 4 * Eps(); }
    virtual double StepMax() { return 0.01; }
    virtual double Alf() { return 1e-4; }
    virtual double LineTolX() { return 1e-7; }
    virtual double GTol() { return 1e-5; }
    virtual double DELTA() { return 4e-5; }

    // Sizes the problem and reads the bounds; x starts at 0.
    void Setup(int n);
    // One optimisation from the current x; sampleCounts gives the sample count
    // of each solved element (one figure-of-merit element each). Nonzero when
    // it converged; x and fret hold the last point either way.
    int Optimize(const int* sampleCounts, int nElems);
    int Search(double* u);
    void LineSearch(double* xold, double* p, double* xnew);
    void Grad(double* u);
    // Diagnostic: evaluates the matched differences at steps 2^-12 .. 2^12 of
    // the difference step around x; stores and reports nothing.
    void CheckGrad(const int* sampleCounts, int nElems);

    int iter = 0;
    int restarts = 0;
    double fret = 0;
    std::vector<double> x;
    int n = 0;
    std::vector<double> hessInv;
    std::vector<double> dg, g, hdg, pnew, xi;
    double stepMax = 0;
    std::vector<double> half, mid;
    ArbFOMValue lineStart, lineStartMatched, trial, prevTrial, gradPlus, gradMinus;

private:
    void SetX(const double* u);
    // A variable whose bounds are equal has no range: it stays at its bound.
    bool Fixed(int i) const { return half[size_t(i)] == 0; }
};
