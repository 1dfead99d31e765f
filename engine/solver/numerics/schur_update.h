#pragma once
// The frame-block terms of the bundle's Schur complement on one tile of the
// reduced system: c -= sum over terms t of a_t' b_t, each a_t (k_t x rows)
// and b_t (k_t x cols) short and wide (k_t: the variables of one frame block).
// Every product is taken off c on its own, terms in the order given and, in
// a term, its rows in order: the result depends on nothing else, and the
// vector form gives the bits of the scalar one on every processor.

#include <cstdint>

#include "engine/solver/numerics/strident.h"

struct SchurTerm {
    const double* a;  // element (0, 0) of a_t, for row 0 of c
    const double* b;  // element (0, 0) of b_t, for column 0 of c
    int64_t aStride, bStride;
    int64_t k;
};

// With lower, only on and below the diagonal of c (j <= i); nothing above it is written.
void SchurDec(const Strident& c, const SchurTerm* terms, int count, bool lower);

namespace scalar {
void SchurDec(const Strident& c, const SchurTerm* terms, int count, bool lower);
}  // namespace scalar
