#pragma once
// Kernels over plain arrays of doubles for the dense linear algebra of the
// solvers: clearing, copying, element-wise sums, axpy, dot product and plane
// rotation. Single AVX forms (no AVX2 pair). Every kernel walks exactly
// elements 0 .. n-1: blocks of 16, up to three blocks of 4, a pair, a single.
// Multiplies and adds are never fused, so element-wise results equal the plain
// loops bit for bit; vecdot follows the fixed summation order below.

#include <cstdint>

// p[i] = 0. Stores single elements until p is 32-byte aligned, then 16 per step.
void veczero(double* p, long n);
// p[i] = 0 with non-temporal stores and a closing store fence; p 32-byte aligned.
void veczeroAl(double* p, long n);
// dst[i] = src[i]; any alignment.
void veccopy(double* dst, double* src, int n);
// p[i] += q[i]; any alignment.
void vecadd(double* p, double* q, long n);
// p[i] += q[i]; p and q 32-byte aligned.
void vecaddAl(double* p, double* q, long n);
// p[i] -= q[i].
void vecsub(double* p, double* q, long n);
// p[i] = s * q[i].
void vecsclcpy(double* p, double s, double* q, long n);
// p[i] *= s.
void vecscl(double* p, double s, long n);
// p[i] = s * q[i] + p[i]: the axpy of the factorisations.
void vecscladd(double* p, double s, double* q, long n);
// Sum of p[i] q[i]; 0 for n <= 0. Order: two 4-lane accumulators A, B over
// blocks of 16 (A takes elements 0-3 then 8-11, B 4-7 then 12-15), S = A + B,
// then blocks of 4 into S; a remaining pair goes into S's low pair; the
// result is (S2 + L0) + (S3 + L1); a last single element is added at the end.
double vecdot(double* p, double* q, long n);
// Plane rotation from the old values: p = c p + s q, q = c q - s p; nothing
// for n <= 0.
void vecrot(double* p, double* q, double c, double s, int n);

// Plain scalar forms of the kernels whose order matters, for tests: they give
// the same bits as the vector forms.
namespace scalar {
double vecdot(const double* p, const double* q, long n);
void vecrot(double* p, double* q, double c, double s, int n);
void vecscladd(double* p, double s, const double* q, long n);
}  // namespace scalar
