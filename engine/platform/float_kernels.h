#pragma once
// Kernels over float arrays and float images: blur passes over RGB float rows,
// the planar tracker's filters, colour fixing, biased image differences, one
// relaxation step of the denoiser and the warp figure of merit; beside them
// integer accumulation, a memory comparison and byte-order swaps.
//
// Single AVX forms except vintadd and bincmpeq, which are _AVX/_AVX2 pairs
// (the caller picks with KernelsUseAVX2()). Multiplies and adds are separate
// single-precision steps in the order given, so results equal the plain forms
// in namespace scalar bit for bit. Unless a comment says otherwise a kernel
// touches exactly elements 0 .. n-1 and a count of 0 or less does nothing.

#include "engine/images/pixel_types.h"

// d[i] = v; stores single elements until d is 32-byte aligned.
void floatfill(float* d, float v, int n);
// d[i] = v; d 32-byte aligned.
void floatfillAl(float* d, float v, int n);
// d[i] = s * src[i].
void floatscl(float* d, float s, const float* src, int n);
// d[i] = s * src[i] + d[i].
void floatscladd(float* d, float s, const float* src, int n);
// Per channel d[i] = s * src[clamp(i - e, 0, n - 1)] + d[i]: the source moved
// by e pixels with its end pixels repeated past the edges.
void floatscladd(FPixel* d, float s, const FPixel* src, int n, int e);
// d[i] = s * d[i] + t.
void floatrescale(float* d, float s, float t, int n);
// d[i] = (d[i] - a[i]) + 0.5.
void floatbiasdiff(float* d, const float* a, int n);
// d[i] = (a[i] + b[i]) * s.
void floataddscl(float* d, float s, const float* a, const float* b, int n);
// d[i] = (a[i] + b[i]) * s + d[i].
void floataddscladd(float* d, float s, const float* a, const float* b, int n);
// d[i] = the larger of s and src[i]; a NaN in src is copied.
void floatmax(float* d, float s, const float* src, int n);
// d[i] = min(1, max(0, d[i] + s)).
void vecoffsclip01(float* d, int n, float s);

// d[i] += a[i], 32-bit wrapping.
void vintadd_AVX(int* d, const int* a, int n);
void vintadd_AVX2(int* d, const int* a, int n);
// 1 when the n bytes at a and b are equal (and for n <= 0), else 0. Compares
// in 4096-byte chunks and stops after the first chunk that differs.
int bincmpeq(const void* a, const void* b, long n);
int bincmpeq_AVX2(const void* a, const void* b, long n);

// n runs of 16 pixels on three planes: pixels 16k .. 16k+7 take colour c1 and
// 16k+8 .. 16k+15 colour c2; plane j receives byte j of the colour times
// 0.003921569 (1/255 in single precision).
void EagleIChecker(int c1, int c2, float* p0, float* p1, float* p2, int n);

// One relaxation step of the denoiser over a row of n floats (3 per pixel):
// change = k (l (4m - ((down + up) + (left + right))) + (m - orig)) with
// k = step / (4 lambda + 1) and l = lambda rounded to float, left and right the
// same channel of the neighbouring pixels; out = m - change. Returns the
// largest |change| over elements 0 .. n-1, then copies the end pixels of out
// into its one-pixel borders. Works in blocks of 8: up, row, down, orig and out
// need room for n rounded up to 8 floats (row and out also for their three
// border floats on each side, and row for 3 more past the rounded count).
// out may be row itself.
float DeNoizeLine(const float* up, const float* row, const float* down, int n, const float* orig,
                  double lambda, double step, float* out);

// Figure-of-merit span [start, end) of row y of planar images a and b (planes
// cs floats apart, rows rs floats apart; b is a single row at b + bofs when
// bofs >= 0). Per element w = B * A (plane 0); e = |(A1 - B1) w| for two
// planes, (|(A2 - B2) w| + |(A1 - B1) w|) + |(A3 - B3) w| for four. Weights
// sum in 8 float lanes, errors in two 4-lane double sums (lanes 0-3 and 4-7);
// at the end err[k] += lo[k] + hi[k] and wsum[k] += double(w[k]) +
// double(w[k + 4]). Reads whole blocks of 8 from start; elements at or past end
// add nothing.
void ZFOM2Guts(long y, const float* a, const float* b, long bofs, long cs, long rs, long start, long end,
               double* err, double* wsum);
void ZFOM4Guts(long y, const float* a, const float* b, long bofs, long cs, long rs, long start, long end,
               double* err, double* wsum);

// Byte-order reversal in place, for files written on the other byte order. The
// Long forms are 32-bit like the Int forms.
void SwapShortInPlace(short& v);
void SwapUShortInPlace(unsigned short& v);
int SwapIntInPlace(int& v);
unsigned SwapUIntInPlace(unsigned& v);
int SwapLongInPlace(int& v);
unsigned SwapULongInPlace(unsigned& v);
// Each of n consecutive values starting at first.
void SwapFloatInPlace(float& first, int n);
void SwapDoubleInPlace(double& first, int n);

// Plain element-by-element forms, the measure the kernels above are tested and
// benchmarked against. Compiled without vectorisation.
namespace scalar {
void floatfill(float* d, float v, int n);
void floatscl(float* d, float s, const float* src, int n);
void floatscladd(float* d, float s, const float* src, int n);
void floatscladd(FPixel* d, float s, const FPixel* src, int n, int e);
void floatrescale(float* d, float s, float t, int n);
void floatbiasdiff(float* d, const float* a, int n);
void floataddscl(float* d, float s, const float* a, const float* b, int n);
void floataddscladd(float* d, float s, const float* a, const float* b, int n);
void floatmax(float* d, float s, const float* src, int n);
void vecoffsclip01(float* d, int n, float s);
void vintadd(int* d, const int* a, int n);
int bincmpeq(const void* a, const void* b, long n);
void EagleIChecker(int c1, int c2, float* p0, float* p1, float* p2, int n);
float DeNoizeLine(const float* up, const float* row, const float* down, int n, const float* orig,
                  double lambda, double step, float* out);
void ZFOM2Guts(long y, const float* a, const float* b, long bofs, long cs, long rs, long start, long end,
               double* err, double* wsum);
void ZFOM4Guts(long y, const float* a, const float* b, long bofs, long cs, long rs, long start, long end,
               double* err, double* wsum);
void SwapFloatInPlace(float& first, int n);
void SwapDoubleInPlace(double& first, int n);
}  // namespace scalar
