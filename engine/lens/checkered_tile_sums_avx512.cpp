// Built with AVX-512F and without contraction into fused multiply-adds (a
// fused product and sum rounds once, and the corner image is fixed to the
// separate roundings). Nothing here but the one kernel: an inline function
// of a shared header compiled here could be the copy the linker keeps for
// the whole library, and would then fault on a processor without AVX-512.

#include <immintrin.h>

#include "engine/lens/checkered_tile_sums.h"

namespace {

#define CT_INLINE inline __attribute__((always_inline))

struct Sums {
    __m512 p0, p1, p2, p3, q0, q1, q2, q3;
};

// One kernel cell in assembly (AT&T order: sources, then destination): the
// window's next column d loaded from kOff bytes past L, the cell's cosine
// and sine coefficients (kK and kK + 4 bytes past k) broadcast, then for
// each of the four columns' vectors a, b, e, d the product (coefficient
// first) added onto its sum (product first), as the plain row sums have it.
// In intrinsics the compiler hoisted a whole kernel row's broadcasts and
// spilled them; the products alternate between two registers.
#define CT_CELL_BODY(LOAD)                                                   \
    LOAD "vbroadcastss %c[kc](%[k]), %%zmm28\n\t"                            \
         "vbroadcastss %c[ks](%[k]), %%zmm29\n\t"                            \
         "vmulps %[a], %%zmm28, %%zmm30\n\tvaddps %[p0], %%zmm30, %[p0]\n\t" \
         "vmulps %[b], %%zmm28, %%zmm31\n\tvaddps %[p1], %%zmm31, %[p1]\n\t" \
         "vmulps %[e], %%zmm28, %%zmm30\n\tvaddps %[p2], %%zmm30, %[p2]\n\t" \
         "vmulps %[d], %%zmm28, %%zmm31\n\tvaddps %[p3], %%zmm31, %[p3]\n\t" \
         "vmulps %[a], %%zmm29, %%zmm30\n\tvaddps %[q0], %%zmm30, %[q0]\n\t" \
         "vmulps %[b], %%zmm29, %%zmm31\n\tvaddps %[q1], %%zmm31, %[q1]\n\t" \
         "vmulps %[e], %%zmm29, %%zmm30\n\tvaddps %[q2], %%zmm30, %[q2]\n\t" \
         "vmulps %[d], %%zmm29, %%zmm31\n\tvaddps %[q3], %%zmm31, %[q3]\n\t"
#define CT_SUMS                                                                                           \
    [p0] "+v"(s.p0), [p1] "+v"(s.p1), [p2] "+v"(s.p2), [p3] "+v"(s.p3), [q0] "+v"(s.q0), [q1] "+v"(s.q1), \
        [q2] "+v"(s.q2), [q3] "+v"(s.q3), [d] "=&v"(d)

// The cell with its load and coefficients at fixed distances.
template <long kOff, long kK>
CT_INLINE void Cell(const float* L, const float* k, __m512 a, __m512 b, __m512 e, __m512& d, Sums& s) {
    asm(CT_CELL_BODY("vmovups %c[off](%[L]), %[d]\n\t")
        : CT_SUMS
        : [a] "v"(a), [b] "v"(b), [e] "v"(e), [L] "r"(L), [k] "r"(k), [off] "i"(kOff), [kc] "i"(kK),
          [ks] "i"(kK + 4)
        : "xmm28", "xmm29", "xmm30", "xmm31", "memory");
}

// The cell with its load at P and its coefficients at k.
CT_INLINE void CellAt(const float* P, const float* k, __m512 a, __m512 b, __m512 e, __m512& d, Sums& s) {
    asm(CT_CELL_BODY("vmovups (%[P]), %[d]\n\t")
        : CT_SUMS
        : [a] "v"(a), [b] "v"(b), [e] "v"(e), [P] "r"(P), [k] "r"(k), [kc] "i"(0), [ks] "i"(4)
        : "xmm28", "xmm29", "xmm30", "xmm31", "memory");
}

// Cells I .. N - 1 of a kernel row whose window's first column is at L,
// kStep floats a column: cell I reads columns I .. I + 3, the last new. The
// window's registers take turns.
template <int I, int N, int kStep>
CT_INLINE void RowFrom(const float* L, const float* k, __m512& l0, __m512& l1, __m512& l2, __m512& l3,
                       Sums& s) {
    if constexpr (I < N) {
        Cell<long(I + 3) * kStep * 4, long(I) * 8>(L, k, l0, l1, l2, l3, s);
        RowFrom<I + 1, N, kStep>(L, k, l1, l2, l3, l0, s);
    }
}

CT_INLINE __m512 Response(__m512 p, __m512 q) {
    // The maximum's operand order keeps a NaN, as std::max(v, 0) does (the
    // zero-masked form: the plain one reads an undefined source).
    return _mm512_maskz_max_ps(0xFFFF, _mm512_setzero_ps(),
                               _mm512_add_ps(_mm512_mul_ps(p, p), _mm512_mul_ps(q, q)));
}

}  // namespace

void CheckeredTileSums16(const float* panel, size_t step, int x0, int hx, int hy, const float* pairs,
                         float* out) {
    const __m512 zero = _mm512_setzero_ps();
    Sums s{zero, zero, zero, zero, zero, zero, zero, zero};
    const int side = 2 * hx + 1;
    const float* k = pairs;
    const float* first = panel + size_t(x0 - hx) * step;
    for (int dy = 0; dy <= 2 * hy; dy++, k += 2 * side) {
        const float* L = first + dy;
        __m512 l0 = _mm512_loadu_ps(L), l1 = _mm512_loadu_ps(L + step), l2 = _mm512_loadu_ps(L + 2 * step);
        __m512 l3;
        if (side == 23 && step == 48) {
            // The lens grid's scale: a 23-cell row unrolled whole in panels
            // of 48 floats a column.
            RowFrom<0, 23, 48>(L, k, l0, l1, l2, l3, s);
            continue;
        }
        const float* P = L + 3 * step;
        for (int dx = 0; dx < side; dx++, P += step) {
            CellAt(P, k + 2 * dx, l0, l1, l2, l3, s);
            l0 = l1;
            l1 = l2;
            l2 = l3;
        }
    }
    _mm512_store_ps(out, Response(s.p0, s.q0));
    _mm512_store_ps(out + 16, Response(s.p1, s.q1));
    _mm512_store_ps(out + 32, Response(s.p2, s.q2));
    _mm512_store_ps(out + 48, Response(s.p3, s.q3));
}
