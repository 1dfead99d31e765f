#pragma once
// Inner loops over 16-bit and 8-bit pixel rows: the separable Gaussian and
// colour-blur passes, image subtraction, gradient magnitude, patch matching,
// frame averaging, the Lanczos/Mitchell fetch and 16-bit byte-order fixes.
//
// Kernels ending in _AVX and _AVX2 are pairs with the same results; the caller
// picks the form with KernelsUseAVX2() at each call. The others are single AVX
// forms. Sixteen-bit additions wrap; a 16-bit factor f scales a sample v as
// (f * v) >> 16. Unless a comment says otherwise a kernel touches exactly
// elements 0 .. n-1 and a count of 0 or less does nothing.

#include <cstddef>
#include <cstdint>

#include "engine/images/pixel_types.h"

// p[i] = 0. Stores single elements until p is 32-byte aligned.
void hexazero(unsigned short* p, int n);

// d[i] += (f * s[i]) >> 16, unsigned.
void hexascladd_AVX(unsigned short* d, unsigned short f, const unsigned short* s, int n);
void hexascladd_AVX2(unsigned short* d, unsigned short f, const unsigned short* s, int n);
// d[i] += (f * s[i]) >> 16, signed (arithmetic shift).
void hexascladd_AVX(short* d, short f, const short* s, int n);
void hexascladd_AVX2(short* d, short f, const short* s, int n);
// d[i] += (f * s[clamp(i - e, 0, n - 1)]) >> 16: the source moved right by e
// samples (left for negative e), its end samples repeated past the edges.
void hexascladd_AVX(unsigned short* d, unsigned short f, const unsigned short* s, int n, int e);
void hexascladd_AVX2(unsigned short* d, unsigned short f, const unsigned short* s, int n, int e);
// The same on every channel of whole pixels.
void hexascladd_AVX(Pixel* d, unsigned short f, const Pixel* s, int n, int e);
void hexascladd_AVX2(Pixel* d, unsigned short f, const Pixel* s, int n, int e);

// d[i] = sum over j < taps of (f[j] * rows[j][i]) >> 16, unsigned and wrapping:
// the same as zeroing d and adding each row with hexascladd, in one pass.
void hexafilter_AVX(unsigned short* d, const unsigned short* const* rows, const unsigned short* f, int taps,
                    int n);
void hexafilter_AVX2(unsigned short* d, const unsigned short* const* rows, const unsigned short* f, int taps,
                     int n);

// d[i] = s[i] ^ 0x8000: unsigned samples to signed ones offset by 32768 and back.
void hexaMSB_AVX(short* d, const short* s, int n);
void hexaMSB_AVX2(short* d, const short* s, int n);
// d[i] = clamp(d[i] - s[i] + 32768, 0, 65535): equal images give mid-grey.
void hexadiffu_AVX(unsigned short* d, const unsigned short* s, int n);
void hexadiffu_AVX2(unsigned short* d, const unsigned short* s, int n);
// out[i] = sqrt(gx[i]^2 + gy[i]^2) in single precision (each square and the sum
// rounded to float); returns the largest out[i], 0 for n <= 0.
float hexaAmp(float* out, const short* gx, const short* gy, int n);

// Sum of absolute byte differences over the first 16 * floor(n / 16) pixels;
// a remainder of fewer than 16 pixels is ignored.
int LoPixSAD_AVX(const LoPix* a, const LoPix* b, int n);
int LoPixSAD_AVX2(const LoPix* a, const LoPix* b, int n);
// Sum of absolute byte differences over all 3 * n bytes.
int Sad(const LoPix* a, const LoPix* b, int n);
// Sum of absolute differences of red, green and blue (alpha left out).
int SadPix(const Pixel* a, const Pixel* b, int n);
int SadPix_AVX2(const Pixel* a, const Pixel* b, int n);
// SadPix summed over rows: rows r < rows of n pixels at a + r * aStride and
// b + r * bStride (strides in pixels), in 64 bits (no row sum wraps).
uint64_t SadPixRows_AVX(const Pixel* a, ptrdiff_t aStride, const Pixel* b, ptrdiff_t bStride, int n, int rows);
uint64_t SadPixRows_AVX2(const Pixel* a, ptrdiff_t aStride, const Pixel* b, ptrdiff_t bStride, int n, int rows);
// Sum of absolute differences of 16-bit values over rows: rows r < rows of n
// values at a + r * aStride and b + r * bStride (strides in values), in 64
// bits. The vector forms read up to 16 values past the end of each row
// (ignored), so both buffers must be readable that far.
uint64_t SadU16Rows_AVX(const uint16_t* a, ptrdiff_t aStride, const uint16_t* b, ptrdiff_t bStride, int n,
                        int rows);
uint64_t SadU16Rows_AVX2(const uint16_t* a, ptrdiff_t aStride, const uint16_t* b, ptrdiff_t bStride, int n,
                         int rows);
// SadU16Rows over a list of rows, stopping early: start plus the sums of the
// rows rows[m] (at a + rows[m] * aStride and b + rows[m] * bStride, n values
// each) for m = 0, 1, ... until the total exceeds bound after a row or count
// rows are summed. Returns the total and sets *done (when not null) to the
// rows summed. The vector forms read up to 16 values past each row's end.
uint64_t SadU16RowsBounded_AVX(const uint16_t* a, ptrdiff_t aStride, const uint16_t* b, ptrdiff_t bStride,
                               int n, const int32_t* rows, int count, uint64_t start, uint64_t bound,
                               int* done);
uint64_t SadU16RowsBounded_AVX2(const uint16_t* a, ptrdiff_t aStride, const uint16_t* b, ptrdiff_t bStride,
                                int n, const int32_t* rows, int count, uint64_t start, uint64_t bound,
                                int* done);
// The red, green and blue values of n pixels, alpha left out: 3 * n values
// (out[3 i] = p[i].r, then g, b); nothing is written past them.
void PackRGB16_AVX(const Pixel* p, uint16_t* out, int n);
void PackRGB16_AVX2(const Pixel* p, uint16_t* out, int n);
// The red values of n pixels (out[i] = p[i].r); 1 when every one of them is
// grey (red, green and blue equal), else 0. Nothing is written past them.
int PackGrey16_AVX(const Pixel* p, uint16_t* out, int n);
int PackGrey16_AVX2(const Pixel* p, uint16_t* out, int n);
// As SadPix with b mirrored: a[i] against b[n - 1 - i].
int SymPix(const Pixel* a, const Pixel* b, int n);

// Per channel S = sum of (p[i].c * w[i].c) >> 16 (32-bit, wrapping) over n
// rounded up to an even count (reads one pixel past an odd n); out.c =
// ((S * f) mod 2^32) >> 16 kept to 16 bits. n <= 0 stores an all-zero pixel.
void RGBAFilter(const Pixel* p, const Pixel* w, int n, unsigned f, Pixel* out);
// Sum of (v[i] * w[i]) >> 16 over n rounded up to a multiple of 8 (reads up to
// 7 samples past n); 0 for n <= 0.
int BWFilter(const unsigned short* v, const unsigned short* w, int n);
// Per channel S = sum of (p[i].c - 32768) * w[i] (Q14 weights, wrapping 32-bit
// sum) over n rounded up to a multiple of 8 taps (reads up to 7 taps past n);
// channel = clamp(S >> 14, -32768, 32767) + 32768. The AVX form wants weights
// in the order LancSwizzle_AVX leaves them, the AVX2 form in natural order.
Pixel LancMult_AVX(const Pixel* p, const short* w, int n);
Pixel LancMult_AVX2(const Pixel* p, const short* w, int n);
// LancMult of one neighbourhood p over a block of weight sets: out[y *
// outStride + x] = LancMult(p, w + y * wRowStep + x * wColStep, n) for x <
// cols, y < rows, weights in the order of the form.
void LancMultBlock_AVX(const Pixel* p, int n, const short* w, ptrdiff_t wColStep, ptrdiff_t wRowStep, int cols,
                       int rows, Pixel* out, ptrdiff_t outStride);
void LancMultBlock_AVX2(const Pixel* p, int n, const short* w, ptrdiff_t wColStep, ptrdiff_t wRowStep, int cols,
                        int rows, Pixel* out, ptrdiff_t outStride);
// One weight set of LancMult_AVX2 (natural order, n taps; reads up to 7 past
// n) spread for LancMultBlockSpread_AVX2: 32 shorts per group of 8 taps,
// LancSpreadSize(n) in all.
inline int LancSpreadSize(int n) { return n > 0 ? 32 * ((n + 7) / 8) : 0; }
void LancSpread_AVX2(const short* w, int n, short* out);
// LancMultBlock_AVX2 over weight sets spread by LancSpread_AVX2 (steps in
// shorts of the spread sets): the same outputs, bit for bit, without
// rearranging every set for every output.
void LancMultBlockSpread_AVX2(const Pixel* p, int n, const short* w, ptrdiff_t wColStep, ptrdiff_t wRowStep,
                              int cols, int rows, Pixel* out, ptrdiff_t outStride);
// The 16 outputs of one 4 x 4 neighbourhood at the 16 phases of a factor-4
// grid in one pass, each the LancMult_AVX2 of the neighbourhood (16 taps,
// row-major) with its phase's weights, bit for bit. phases[4 y + x] are the
// weight sets (natural order) of fine row y, column x; LancArrange4x4_AVX2
// lays them out once (256 shorts and 16 sums). rows[i]
// holds neighbourhood row i (4 pixels); output row y goes to out + y *
// outStride.
void LancArrange4x4_AVX2(const short* const* phases, short* arranged, int32_t* sums);
void LancFill4x4_AVX2(const Pixel* const* rows, const short* arranged, const int32_t* sums, Pixel* out,
                      ptrdiff_t outStride);
// Prepares weights for LancMult of the same form: the AVX form reorders each
// group of 8 (n rounded up to 8) as taps 0, 2, 4, 6, 1, 3, 5, 7; the AVX2 form
// leaves them as they are.
void LancSwizzle_AVX(short* w, int n);
void LancSwizzle_AVX2(short* w, int n);

// g[i] = (red + 2 * green + blue) >> 2.
void MakeGray(const Pixel* p, unsigned short* g, int n);
// acc[i] += s[i], wrapping.
void Accum16f8_AVX(unsigned short* acc, const unsigned char* s, int n);
void Accum16f8_AVX2(unsigned short* acc, const unsigned char* s, int n);
// d[i] = (f * s[i]) >> 16 for f in 0 .. 65535; a quotient above 255 stores 255.
void DivideDown_AVX(unsigned char* d, const unsigned short* s, int f, int n);
void DivideDown_AVX2(unsigned char* d, const unsigned short* s, int f, int n);
// In place: big-endian alpha, red, green, blue to native red, green, blue,
// alpha, and back.
void ARGBbe_to_RGBAle_AVX(Pixel* p, int n);
void ARGBbe_to_RGBAle_AVX2(Pixel* p, int n);
void RGBAle_to_ARGBbe_AVX(Pixel* p, int n);
void RGBAle_to_ARGBbe_AVX2(Pixel* p, int n);

// Plain element-by-element forms of the kernels above, the measure the vector
// forms are tested and benchmarked against. Compiled without vectorisation.
namespace scalar {
void hexazero(unsigned short* p, int n);
void hexascladd(unsigned short* d, unsigned short f, const unsigned short* s, int n);
void hexascladd(short* d, short f, const short* s, int n);
void hexascladd(unsigned short* d, unsigned short f, const unsigned short* s, int n, int e);
void hexascladd(Pixel* d, unsigned short f, const Pixel* s, int n, int e);
void hexafilter(unsigned short* d, const unsigned short* const* rows, const unsigned short* f, int taps,
                int n);
void hexaMSB(short* d, const short* s, int n);
void hexadiffu(unsigned short* d, const unsigned short* s, int n);
float hexaAmp(float* out, const short* gx, const short* gy, int n);
int LoPixSAD(const LoPix* a, const LoPix* b, int n);
int Sad(const LoPix* a, const LoPix* b, int n);
int SadPix(const Pixel* a, const Pixel* b, int n);
uint64_t SadPixRows(const Pixel* a, ptrdiff_t aStride, const Pixel* b, ptrdiff_t bStride, int n, int rows);
uint64_t SadU16Rows(const uint16_t* a, ptrdiff_t aStride, const uint16_t* b, ptrdiff_t bStride, int n, int rows);
uint64_t SadU16RowsBounded(const uint16_t* a, ptrdiff_t aStride, const uint16_t* b, ptrdiff_t bStride, int n,
                           const int32_t* rows, int count, uint64_t start, uint64_t bound, int* done);
void PackRGB16(const Pixel* p, uint16_t* out, int n);
int PackGrey16(const Pixel* p, uint16_t* out, int n);
int SymPix(const Pixel* a, const Pixel* b, int n);
void RGBAFilter(const Pixel* p, const Pixel* w, int n, unsigned f, Pixel* out);
int BWFilter(const unsigned short* v, const unsigned short* w, int n);
// Weights in natural order.
Pixel LancMult(const Pixel* p, const short* w, int n);
void MakeGray(const Pixel* p, unsigned short* g, int n);
void Accum16f8(unsigned short* acc, const unsigned char* s, int n);
void DivideDown(unsigned char* d, const unsigned short* s, int f, int n);
void ARGBbe_to_RGBAle(Pixel* p, int n);
void RGBAle_to_ARGBbe(Pixel* p, int n);
}  // namespace scalar
