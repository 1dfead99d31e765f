#pragma once
// The inner loops of areal tracking's patch match, in a plain form and in
// vector forms that give the same values:
//
// - the half-size reduction of one output row: each channel of output pixel
//   x is (a[2x] + a[2x + 1] + b[2x] + b[2x + 1]) >> 2 over input rows a, b;
// - the absolute-difference score of a template placed on a search block:
//   over the rows, the sum of the channels' absolute differences over the
//   first 16 * (n / 16) pixels of each row (0 for rows under 16 pixels), for
//   up to 8 neighbouring placements at once, so that each search row is
//   read once for all of them.
//
// Grey forms of both take one byte a pixel for frames whose three channels
// are equal: a halved grey byte is each halved channel, and a grey score is
// three times the grey bytes' sum (the colour score of the same pixels),
// stopping after the same rows.

#include <cstdint>

#include "engine/images/pixel_types.h"

// Writes w output pixels from rows a and b (each at least 2 w pixels).
void HalveRow_Scalar(const LoPix* a, const LoPix* b, LoPix* out, int w);
void HalveRow_SSE(const LoPix* a, const LoPix* b, LoPix* out, int w);
void HalveRow_AVX2(const LoPix* a, const LoPix* b, LoPix* out, int w);
using HalveRowFn = void (*)(const LoPix* a, const LoPix* b, LoPix* out, int w);
// The AVX2 form when the processor has it, else the SSE form.
HalveRowFn HalveRow();

// The scores of the n x rows template t placed at s, s + 1, ... s + count - 1
// (count 1 to 8; strides in pixels) into scores. A placement whose score is
// below limit gets its exact score; any other gets some value at or above
// limit (the sums may stop once no placement of the batch can get below it).
constexpr int kSadBatch = 8;
using PlacementSadsFn = void (*)(const LoPix* t, int tstride, const LoPix* s, int sstride, int n, int rows,
                                 int count, int64_t limit, int64_t* scores);
void PlacementSads_Scalar(const LoPix* t, int tstride, const LoPix* s, int sstride, int n, int rows,
                          int count, int64_t limit, int64_t* scores);
void PlacementSads_AVX(const LoPix* t, int tstride, const LoPix* s, int sstride, int n, int rows, int count,
                       int64_t limit, int64_t* scores);
void PlacementSads_AVX2(const LoPix* t, int tstride, const LoPix* s, int sstride, int n, int rows, int count,
                        int64_t limit, int64_t* scores);
void PlacementSads_AVX512(const LoPix* t, int tstride, const LoPix* s, int sstride, int n, int rows,
                          int count, int64_t limit, int64_t* scores);

// The AVX-512 form when the processor has it, else the AVX2 form when it
// has that, else the AVX form.
PlacementSadsFn PlacementSads();

// Grey rows: w output bytes from rows a and b (each at least 2 w bytes).
using HalveGreyRowFn = void (*)(const uint8_t* a, const uint8_t* b, uint8_t* out, int w);
void HalveGreyRow_Scalar(const uint8_t* a, const uint8_t* b, uint8_t* out, int w);
void HalveGreyRow_AVX(const uint8_t* a, const uint8_t* b, uint8_t* out, int w);
void HalveGreyRow_AVX2(const uint8_t* a, const uint8_t* b, uint8_t* out, int w);
void HalveGreyRow_AVX512(const uint8_t* a, const uint8_t* b, uint8_t* out, int w);
HalveGreyRowFn HalveGreyRow();

// PlacementSads on grey rows (strides in bytes): the colour scores of the
// same grey pixels.
using GreySadsFn = void (*)(const uint8_t* t, int tstride, const uint8_t* s, int sstride, int n, int rows,
                            int count, int64_t limit, int64_t* scores);
void GreySads_Scalar(const uint8_t* t, int tstride, const uint8_t* s, int sstride, int n, int rows, int count,
                     int64_t limit, int64_t* scores);
void GreySads_AVX(const uint8_t* t, int tstride, const uint8_t* s, int sstride, int n, int rows, int count,
                  int64_t limit, int64_t* scores);
void GreySads_AVX2(const uint8_t* t, int tstride, const uint8_t* s, int sstride, int n, int rows, int count,
                   int64_t limit, int64_t* scores);
void GreySads_AVX512(const uint8_t* t, int tstride, const uint8_t* s, int sstride, int n, int rows, int count,
                     int64_t limit, int64_t* scores);
GreySadsFn GreySads();

// The exposure gain's tally of one pair of grey rows: for every even x below
// width with s[x] at or above 64, bin (t[x] * 256 + s[x] / 2) / s[x] gains
// one when below 512. counts holds kGainTallies tallies of kGainBins (their
// first 512 bins summed are the tally; the last bin of each takes what is
// left out, and which tally a sample goes to is the form's own: on a plain
// frame most samples fall in one bin, and counts spread over several tallies
// do not wait on each other). The vector form divides in single
// precision, which is exact here: a quotient below 1024 is off by under
// 2^-14 while a fraction is at least 1/255 from the next whole number.
constexpr int kGainBins = 513;
constexpr int kGainTallies = 8;
using GainTallyFn = void (*)(const uint8_t* s, const uint8_t* t, int width, int* counts);
void GainTally_Scalar(const uint8_t* s, const uint8_t* t, int width, int* counts);
void GainTally_AVX2(const uint8_t* s, const uint8_t* t, int width, int* counts);
void GainTally_AVX512(const uint8_t* s, const uint8_t* t, int width, int* counts);
// The 512-bit form where it is used, else the AVX2 form when the processor
// has it, else the plain one.
GainTallyFn GainTally();
