#pragma once
// The corner image's kernel sums for a tile of four columns by sixteen rows
// in 512-bit vectors (a vector is sixteen rows of one column), for
// processors with AVX-512F; the caller dispatches on KernelsUseAVX512().

#include <cstddef>

// panel: the band's luminance less the offset, column x's rows from the
// band's first row less hy at panel + x * step (step a multiple of 16);
// pairs: the cosine and sine coefficients in pairs, in kernel order. For
// output columns x0 .. x0 + 3, out gets their sixteen responses each (out +
// 16 n for column x0 + n): every cell's product, then its sum onto the
// accumulator, in kernel order from 0, then max(P² + Q², 0), as the plain
// row sums make them.
void CheckeredTileSums16(const float* panel, size_t step, int x0, int hx, int hy, const float* pairs,
                         float* out);
