#pragma once
// The inner loops of areal tracking's patch match, in a plain form and in
// vector forms that give the same values:
//
// - the half-size reduction of one output row: each channel of output pixel
//   x is (a[2x] + a[2x + 1] + b[2x] + b[2x + 1]) >> 2 over input rows a, b;
// - the absolute-difference score of a template placed on a search block:
//   over the rows, the row kernel's sum (the first 16 * (n / 16) pixels of
//   each row, 0 for rows under 16 pixels), stopping as soon as the running
//   score is no longer below a limit (a placement that can no longer win).

#include <cstdint>

#include "engine/images/pixel_types.h"

// Writes w output pixels from rows a and b (each at least 2 w pixels).
void HalveRow_Scalar(const LoPix* a, const LoPix* b, LoPix* out, int w);
void HalveRow_SSE(const LoPix* a, const LoPix* b, LoPix* out, int w);

// The score of the n x rows template t on s (strides in pixels): the sum of
// the rows' scores while it stays below limit; the first sum that reaches
// limit is returned as it is.
using BlockSadFn = int64_t (*)(const LoPix* t, int tstride, const LoPix* s, int sstride, int n, int rows,
                               int64_t limit);
int64_t BlockSad_Scalar(const LoPix* t, int tstride, const LoPix* s, int sstride, int n, int rows,
                        int64_t limit);
int64_t BlockSad_AVX(const LoPix* t, int tstride, const LoPix* s, int sstride, int n, int rows,
                     int64_t limit);
int64_t BlockSad_AVX2(const LoPix* t, int tstride, const LoPix* s, int sstride, int n, int rows,
                      int64_t limit);

// The AVX2 form when the processor has it, else the AVX form.
BlockSadFn BlockSad();
