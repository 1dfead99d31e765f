#pragma once
// Work storage of a single-frame polish, kept from step to step so that a
// rejected step can reuse its normal equations.

#include "engine/solver/numerics/matrix.h"

struct PolishCache {
    // A solve's frame polish keeps JᵀJ (n x n) and Jᵀr (n x 1) here; the
    // candidate polish of a single-frame search keeps its Jacobian (2m x n)
    // and residuals (2m x 1).
    Matrix a;
    Matrix b;
    Matrix step;  // n x 1, the last solved step (unscaled)
    Matrix lens;  // 2 x k lens-parameter partials
};
