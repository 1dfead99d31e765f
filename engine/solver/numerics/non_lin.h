#pragma once
// NonLin: base of the engine's small bounded nonlinear least-squares fits. A
// subclass gives each parameter a lower and an upper bound and fills `errors`
// from `params`; NonLin works on parameters normalised to their bounds,
// takes a finite-difference Jacobian and Gauss-Newton steps solved through
// the singular value decomposition, limits and clamps each step, and backs
// off along it when it does not improve the fit.
//
// Usage: construct, Setup(nParam, nErr) once the bounds are in place, write
// the start values into params, Optimize(), read params and fom. No error is
// reported: callers judge the result from fom.

#include <cstdint>

#include "engine/solver/numerics/matrix.h"

class NonLin {
public:
    NonLin() = default;
    NonLin(const NonLin&) = delete;
    NonLin& operator=(const NonLin&) = delete;
    virtual ~NonLin() = default;

    // Fills errors (nErr values) from params.
    virtual void ComputeErrors() = 0;
    virtual double LoBound(int i) = 0;
    virtual double HiBound(int i) = 0;
    // 0 held (zero Jacobian column), 1 forward difference, 2 central difference.
    virtual int DerivKind(int) { return 1; }
    virtual int MaxIter() { return 60; }
    // Finite-difference step, normalised units.
    virtual double DeltaStep() { return 4e-5; }
    virtual int LineSteps() { return 10; }
    virtual double StepTol() { return 1e-8; }
    // Largest step component, normalised units.
    virtual double MaxStep() { return 0.08; }
    // Singular-value threshold of the step solve (negative: relative to the largest).
    virtual double EditTol() { return -1e-6; }

    // Stores the counts, sizes every matrix and reads the bounds; params = 0.
    void Setup(int nParam, int nErr);
    // params from norm, then ComputeErrors().
    void Eval();
    // Root mean square of errors; 0 without errors.
    double TotFOM() const;
    // Negated Jacobian by the normalised parameters at norm; returns the
    // figure of merit there (baseErrors holds its errors).
    double Jacob();
    // Fits from the current params; the best point is left in params and the
    // figure of merit of the last Jacobian in fom. Returns 1.
    int Optimize();

    int32_t iter = 0;
    double fom = 0;
    int32_t nParam = 0;
    int32_t nErr = 0;
    Matrix params, errors, jacobian, baseErrors, plusErrors, norm, step, savedNorm, halfRange, center,
        singVals;
};
