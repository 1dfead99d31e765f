#pragma once
// The frame-block terms of the bundle's Schur complement: c -= a' b for a
// short a and b (k rows: the variables of one frame block) and a wide c (a
// tile of the reduced system). Each element's k products are summed from zero
// in order g = 0 .. k-1 and the sum is subtracted once, so the result is the
// same bit for bit as Strident::TMulDec and TMulDecSym, and as the scalar
// forms below, on every processor.

#include "engine/solver/numerics/strident.h"

// c (a.cols x b.cols) -= a' b.
void SchurDec(const Strident& c, const Strident& a, const Strident& b);
// The same on and below the diagonal of c only (j <= i); nothing above it is written.
void SchurDecLower(const Strident& c, const Strident& a, const Strident& b);

namespace scalar {
void SchurDec(const Strident& c, const Strident& a, const Strident& b);
void SchurDecLower(const Strident& c, const Strident& a, const Strident& b);
}  // namespace scalar
