#pragma once
// Kernels of the dense blocked Cholesky (ChoPar). Every product there has an
// inner length of one full block (48 columns), so each block row of the
// current block column is packed once, in two layouts, and all later products
// read the packed copies instead of the strided matrix.
//
// Products are built from register tiles of 6 rows by 8 columns. Element
// (i, c) of a product is one running sum s over p = 0, 1, ... of a(i, p)
// b(c, p), started at 0, which then replaces or is subtracted from the target
// element. The forms differ only in how one step is rounded: the AVX form
// multiplies, then adds (s + a b, two roundings); the AVX2 form fuses them
// (one rounding). Each vector form gives exactly the bits of the plain form
// of the same rounding, which the tests hold them to.

#include <cstdint>

namespace densechol {

constexpr int kBlock = 48;
constexpr int kTileRows = 6;
constexpr int kTileCols = 8;
// One packed block row (at most 48 rows of 48 columns), doubles: first the
// left-operand layout (8 panels of 6 rows, each stored column by column: p,
// then the 6 rows), then the right-operand layout (6 panels of 8 rows, the
// same way). Rows past the block's own are zeros.
constexpr int64_t kLeftDoubles = kBlock * kBlock;
constexpr int64_t kRightDoubles = kBlock * kBlock;
constexpr int64_t kPackedDoubles = kLeftDoubles + kRightDoubles;

// Packs rows 0 .. nr-1 (nr <= 48) of the nr x 48 block l into both layouts.
void Pack(const double* l, int64_t stride, int nr, double* packed);
// The left layout only (kLeftDoubles).
void PackLeft(const double* l, int64_t stride, int nr, double* packed);
// The upper triangle with diagonal of the n x n block u (n <= 48) as the
// right operand of MulUT: right-layout panel element (c, p) = u(p, c) for
// p <= c, else 0 (kRightDoubles).
void PackUpper(const double* u, int64_t stride, int n, double* packed);

struct Kernels {
    const char* name;
    // c (nr x 48) = a u, u upper triangular: left is a packed (left layout),
    // upper from PackUpper. The sum for column c stops at the end of c's
    // 8-column panel; the terms past c are products with zero.
    void (*mulUT)(double* c, int64_t stride, int nr, const double* left, const double* upper);
    // c (nj x nl) -= lj ll': lj and ll packed (both layouts).
    void (*mulTDec)(double* c, int64_t stride, int nj, int nl, const double* pj, const double* pl);
    // The same on and below the diagonal of c (nr x nr) for lj = ll.
    void (*mulTDecLower)(double* c, int64_t stride, int nr, const double* p);
};

// Plain loops: fused selects std::fma steps, else a multiply and an add.
const Kernels& Plain(bool fused);
// Multiply-then-add on 256-bit registers (the engine's floor).
const Kernels& Avx();
// Fused multiply-add on 256-bit registers; needs AVX2 and FMA.
const Kernels& Avx2();
// The form for this processor: AVX2 when the processor has AVX2 and FMA and
// the AVX2 kernels are not switched off (cpu_features), else AVX.
const Kernels& ForThisProcessor();

}  // namespace densechol
