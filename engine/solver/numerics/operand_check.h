#pragma once
// The one check behind every operation that refuses operands of the wrong
// size: it names the operation in the log and returns ok.

#include <cstdint>

#include "engine/solver/numerics/matrix.h"

bool OperandsFit(bool ok, const char* op);

// m has storage for at least n elements (always true for n <= 0).
inline bool Holds(const Matrix& m, int64_t n) { return n <= 0 || (m.data && m.count >= n); }
