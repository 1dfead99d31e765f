#pragma once
// The resampling kernel tables of the preprocessor's warp and of every other
// sub-pixel resampler: bilinear, Lanczos-2, Lanczos-3 and Mitchell-2 (b = c =
// 1/3), in 16-bit fixed point (taps summing to exactly 16384) and in float.
//
// A phase is a sub-pixel offset in 1/64 pixel. The taps of y phase i and x
// phase j start at element (64 i + j) x 4, 16 or 40; tap (row r, column c)
// of an n x n kernel is element n r + c and covers source pixel
// (floor(x) + c - (n/2 - 1), floor(y) + r - (n/2 - 1)). The 16-bit tables are
// stored in the lane order of the LancMult form the processor runs (see
// LancSwizzle_AVX); the float tables stay in plain order. 6 x 6 slots end
// with four zero taps. Built once by BuildAllFilters, read-only afterwards.

#include "engine/images/pixel_types.h"

extern float* flinear_filter;  // [64][64][4]
extern short* lanc2_filter;    // [64][64][16]
extern float* flanc2_filter;
extern short* lanc3_filter;  // [64][64][40]
extern float* flanc3_filter;
extern short* mitch2_filter;  // [64][64][16]
extern float* fmitch2_filter;
// 1 when the 16-bit tables are in the AVX2 kernel's lane order, else the AVX one's.
extern int filters_avx2_order;

// Kernel values at distance a (either sign) in pixels.
double Lanczos2Kernel(double a);
double Lanczos3Kernel(double a);
double Mitchell2Kernel(double a);

// Builds every table; later calls change nothing. Called once at engine start.
void BuildAllFilters();
void BuildLinearFilter();
void BuildLanc2Filter();
void BuildLanc3Filter();
void BuildMitch2Filter();

// Weighted sums of count float taps. R, G, B are clamped below at 0 only;
// the alpha sum is clamped to 0..255 and stored truncated to a byte, or as a
// float by the second form.
FPixel LancMultF(const FPixel* taps, const unsigned char* alphaTaps, unsigned char* alphaOut,
                 const float* weights, int count);
FPixel LancMultF(const FPixel* taps, const unsigned char* alphaTaps, float* alphaOut, const float* weights,
                 int count);
