// The packing, the plain forms and the AVX form of the dense Cholesky
// kernels, and the choice of form.

#define DENSE_CHOL_FUSED 0
#include <cmath>

#include "engine/platform/kernel_dispatch.h"
#include "engine/solver/numerics/dense_chol_kernels_forms.h"

namespace densechol {

const Kernels& Avx2Form();  // dense_chol_kernels_avx2.cpp

namespace {

// Left-layout element (i, p) and right-layout element (c, p).
inline int64_t LeftAt(int i, int p) {
    return static_cast<int64_t>(i / kTileRows) * kTileRows * kBlock + p * kTileRows + i % kTileRows;
}
inline int64_t RightAt(int c, int p) {
    return static_cast<int64_t>(c / kTileCols) * kTileCols * kBlock + p * kTileCols + c % kTileCols;
}

// The plain forms. Contraction into fused multiply-adds is off here, so the
// unfused form rounds twice whatever the compiler's target.
#pragma GCC push_options
#pragma GCC optimize("fp-contract=off")

template <bool Fused>
inline double Step(double a, double b, double s) {
    if constexpr (Fused)
        return std::fma(a, b, s);
    else
        return a * b + s;
}

template <bool Fused>
void PlainMulUT(double* c, int64_t stride, int nr, const double* left, const double* upper) {
    for (int i = 0; i < nr; i++)
        for (int col = 0; col < kBlock; col++) {
            const int kc = (col / kTileCols + 1) * kTileCols;
            double s = 0;
            for (int p = 0; p < kc; p++) s = Step<Fused>(left[LeftAt(i, p)], upper[RightAt(col, p)], s);
            c[i * stride + col] = s;
        }
}

template <bool Fused>
void PlainMulTDecRange(double* c, int64_t stride, int nj, int nl, const double* pj, const double* pl,
                       bool lower) {
    const double* right = pl + kLeftDoubles;
    for (int i = 0; i < nj; i++)
        for (int col = 0; col < nl && (!lower || col <= i); col++) {
            double s = 0;
            for (int p = 0; p < kBlock; p++) s = Step<Fused>(pj[LeftAt(i, p)], right[RightAt(col, p)], s);
            c[i * stride + col] -= s;
        }
}

template <bool Fused>
void PlainMulTDec(double* c, int64_t stride, int nj, int nl, const double* pj, const double* pl) {
    PlainMulTDecRange<Fused>(c, stride, nj, nl, pj, pl, false);
}

template <bool Fused>
void PlainMulTDecLower(double* c, int64_t stride, int nr, const double* p) {
    PlainMulTDecRange<Fused>(c, stride, nr, nr, p, p, true);
}

#pragma GCC pop_options

const Kernels kPlainFused = {"plain fused", PlainMulUT<true>, PlainMulTDec<true>, PlainMulTDecLower<true>};
const Kernels kPlainUnfused = {"plain", PlainMulUT<false>, PlainMulTDec<false>, PlainMulTDecLower<false>};
const Kernels kAvx = {"AVX", MulUTForm, MulTDecForm, MulTDecLowerForm};

// Rows of l (zero past nr) laid out for the tiles: each group of width rows
// as width-wide slivers, one per p.
void PackRows(const double* l, int64_t stride, int nr, int width, double* packed) {
    for (int r0 = 0; r0 < kBlock; r0 += width) {
        double* out = packed + static_cast<int64_t>(r0) * kBlock;
        for (int i = 0; i < width; i++) {
            const int r = r0 + i;
            if (r < nr) {
                const double* row = l + r * stride;
                for (int p = 0; p < kBlock; p++) out[p * width + i] = row[p];
            } else {
                for (int p = 0; p < kBlock; p++) out[p * width + i] = 0;
            }
        }
    }
}

}  // namespace

void PackLeft(const double* l, int64_t stride, int nr, double* packed) {
    PackRows(l, stride, nr, kTileRows, packed);
}

void Pack(const double* l, int64_t stride, int nr, double* packed) {
    PackRows(l, stride, nr, kTileRows, packed);
    PackRows(l, stride, nr, kTileCols, packed + kLeftDoubles);
}

void PackUpper(const double* u, int64_t stride, int n, double* packed) {
    for (int col = 0; col < kBlock; col++)
        for (int p = 0; p < kBlock; p++)
            packed[RightAt(col, p)] = p <= col && col < n ? u[p * stride + col] : 0;
}

const Kernels& Plain(bool fused) { return fused ? kPlainFused : kPlainUnfused; }

const Kernels& Avx() { return kAvx; }

const Kernels& Avx2() { return Avx2Form(); }

const Kernels& ForThisProcessor() {
    CheckCPUFeatures();  // once per process; a test's later change of the bits stands
    return KernelsUseFusedAVX2() ? Avx2Form() : kAvx;
}

}  // namespace densechol
