#pragma once
// Work storage of the start-frame cross prediction: the affine fit's design
// matrix, right side and solution, grown as needed and reused across calls
// so that scanning a shot does not reallocate per frame pair.

#include "engine/solver/numerics/matrix.h"

struct CrossPredictCache {
    Matrix A;  // at least 2 x trackers rows, 6 columns
    Matrix b;  // 2 x trackers by 1
    Matrix x;  // 6 x 1
};
