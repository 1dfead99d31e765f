#pragma once
// Singular value decomposition A = U diag(w) V' by Householder reduction to
// bidiagonal form and implicit-shift QR sweeps (Golub-Kahan-Reinsch).

#include <atomic>
#include <cstdint>

// a: m x n row-major; on return U (orthonormal columns where w is non-zero).
// w: the n singular values, all >= 0, in the order the iteration leaves them.
// v: n x n row-major; column j is the right singular vector of w[j].
// rv1: n doubles of scratch, or null to allocate.
// Returns -1 on success, else the index k whose iteration did not converge
// (the outputs are then incomplete); a NaN or infinity in a gives n - 1 and
// leaves every array as it was, a value beyond the range of doubles n - 1 as
// well.
int SVDdecompose(double* a, double* v, int m, int n, double* w, double* rv1);

// The rule for dropping small singular values, on n values in place:
// reciprocals of those above t (or, for t < 0, above -t times the largest),
// 0 for the others; returns how many were dropped.
int EditValues(double* w, int64_t n, double t);

// The least-squares solution x = V diag(w2) U' b from the decomposition of an
// m x n matrix (u m x n and v n x n row-major, w2 the values as EditValues
// leaves them); y: n doubles of scratch.
void SVDsolve(const double* u, const double* v, const double* w2, int64_t m, int64_t n, const double* b,
              double* y, double* x);

// The same on column-by-column storage: column j of a at a + j m (U comes
// back in that layout), column j of V at v + j ldv with ldv = max(m, n) (for
// a square matrix plain column-major). cancel, when given, is polled only
// when m n >= 160000; a raised flag returns 999999 at once, leaving the
// arrays partly transformed.
// byColumns false walks the row transformations along the rows, the plain
// form the tests hold the other to, bit for bit.
int SVDflip(double* a, double* v, int m, int n, double* w, const std::atomic<int>* cancel,
            bool byColumns = true);
