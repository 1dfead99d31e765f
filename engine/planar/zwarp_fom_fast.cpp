#include "engine/planar/zwarp_fom_fast.h"

#include <immintrin.h>

#include "engine/planar/zbilinear_avx2.h"
#include "engine/planar/zp_image.h"
#include "engine/platform/kernel_dispatch.h"

namespace {

__attribute__((target("avx2"))) inline __m256 Abs8(__m256 v) {
    return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), v);
}

// The warper's row-invariant steps for one group of columns: S = startX +
// column stepX, then (v0 + S e) and (l + S tw) for X, Y and Z.
__attribute__((target("avx2"))) void GroupTerms(const WarpRowGeometry& g, long i, float* out) {
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256 colf = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(int(i)), lane));
    const __m256 S = _mm256_add_ps(_mm256_set1_ps(g.startX), _mm256_mul_ps(colf, _mm256_set1_ps(g.stepX)));
    for (int k = 0; k < 3; k++) {
        _mm256_storeu_ps(out + 16 * k,
                         _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(g.e[k]), S), _mm256_set1_ps(g.v0[k])));
        _mm256_storeu_ps(out + 16 * k + 8,
                         _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(g.tw[k]), S), _mm256_set1_ps(g.l[k])));
    }
}

// The bilinear value of one plane from the pairs at offsets k of rows q and q + rs.
__attribute__((target("avx2"), always_inline)) inline __m256 InsideLerp8(const float* q, long rs,
                                                                         const int* k, __m256 fx, __m256 fy) {
    __m256 a, b, c, d;
    zbilin::Pairs8(q, k, a, b);
    zbilin::Pairs8(q + rs, k, c, d);
    const __m256 top = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(b, a), fx), a);
    const __m256 bot = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(d, c), fx), c);
    return _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(bot, top), fy), top);
}

// The offsets of the whole-group sample where every lane's four
// neighbours lie inside the source (no clamp moves them, the validity is 1).
__attribute__((target("avx2"), always_inline)) inline __m256i InsideOffsets8(const zbilin::Consts& k,
                                                                             __m256 wx, __m256 wy) {
    return _mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(_mm256_cvttps_epi32(wy), k.oy), k.rs),
                            _mm256_sub_epi32(_mm256_cvttps_epi32(wx), k.ox));
}

template <int C, int Values>
__attribute__((target("avx2"), noinline)) void EdgeSample8(const zbilin::Consts& k, __m256 px, __m256 py,
                                                           __m256* out) {
    zbilin::Sample8<C, Values>(k, px, py, out);
}

// A group's lane flags from the first pass: every lane samples inside the
// source (the validity factor is 1), and the group holds columns outside
// x0 .. x1 (one of a row's end groups, whose outside columns count as zeroed).
enum : unsigned char { kInside = 1, kEdge = 2 };

// One group's difference (e) and weight (w) from its samples v.
template <int C, int Values, bool SameRef>
__attribute__((target("avx2"), always_inline)) inline void Compare8(const float* A, long cs, long i,
                                                                    const __m256* v, __m256 w, __m256& ws,
                                                                    __m256d& lo, __m256d& hi) {
    constexpr int P = C >= 3 ? 4 : 2;
    __m256 e = Abs8(_mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(A + i + cs), v[1]), w));
    if (P == 4) {
        if (SameRef && Values == 1) {
            e = _mm256_add_ps(_mm256_add_ps(e, e), e);
        } else {
            const __m256 b2 = v[Values == 1 ? 1 : 2], b3 = v[Values == 1 ? 1 : 3];
            const __m256 f2 = Abs8(_mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(A + i + 2 * cs), b2), w));
            const __m256 f3 = Abs8(_mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(A + i + 3 * cs), b3), w));
            e = _mm256_add_ps(_mm256_add_ps(f2, e), f3);
        }
    }
    ws = _mm256_add_ps(ws, w);
    lo = _mm256_add_pd(lo, _mm256_cvtps_pd(_mm256_castps256_ps128(e)));
    hi = _mm256_add_pd(hi, _mm256_cvtps_pd(_mm256_extractf128_ps(e, 1)));
}

// The lanes of the group at column i that lie in x0 .. x1 (all bits set).
__attribute__((target("avx2"), always_inline)) inline __m256 KeepColumns(long i, int x0, int x1) {
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i col = _mm256_add_epi32(_mm256_set1_epi32(int(i)), lane);
    return _mm256_castsi256_ps(_mm256_and_si256(_mm256_cmpgt_epi32(col, _mm256_set1_epi32(x0 - 1)),
                                                _mm256_cmpgt_epi32(_mm256_set1_epi32(x1 + 1), col)));
}

// A group with a lane sampling near or outside the source's edge: the
// general sampler, out of line so that the common loop keeps its registers.
// Writes the samples into v and returns the weight.
template <int C, int Values>
__attribute__((target("avx2"), noinline)) __m256 OtherGroup(const zbilin::Consts& k, const float* A, long i,
                                                            int x0, int x1, unsigned char flags,
                                                            const float* px, const float* py, __m256* v) {
    EdgeSample8<C, Values>(k, _mm256_load_ps(px), _mm256_load_ps(py), v);
    if (flags & kEdge) {
        const __m256 keep = KeepColumns(i, x0, x1);
        for (int c = 0; c <= Values; c++) v[c] = _mm256_and_ps(v[c], keep);
    }
    return _mm256_mul_ps(v[0], _mm256_loadu_ps(A + i));
}

// Values 1: the source's value planes hold the same bits, so the first one
// is sampled and stands for all three. SameRef: so do the reference's, and
// one plane's difference stands for all three.
//
// Rows j0 .. j1, each added into its own four difference and four weight
// lanes, err + r * stride and wsum + r * stride for the r-th row; the
// constants are set up once for all of them. With per > 0, true as soon as
// a row leaves the difference lanes' total over per above bound.
template <int C, int Values, bool Is3D, bool SameRef>
__attribute__((target("avx2"))) bool FastRows(const ResampleData* src, const WarpRowGeometry& g,
                                              const ZPImage* ref, int j0, int j1, int x0, int x1, double* err,
                                              double* wsum, long stride, double per, double bound) {
    constexpr bool hasV = zbilin::Layout<C>::hasV;
    const zbilin::Consts k = zbilin::MakeConsts(src);
    const long cs = ref->planeStride;
    const long start = x0 & ~7, end = (x1 | 7) + 1;
    const __m256 hw = _mm256_set1_ps(g.hw), hw5 = _mm256_set1_ps(g.hw5);
    const __m256 hh = _mm256_set1_ps(g.hh), hh5 = _mm256_set1_ps(g.hh5);
    // Each row in chunks of groups, in passes: first every group's X and Y
    // (through the division in 3-D), then the sample positions, flags,
    // offsets and fractions, then the samples, then the sums. Short dependency
    // chains a pass let the processor overlap many groups; a chunk holds
    // the whole of a tracker's usual rows.
    constexpr int kGroups = 48;
    alignas(32) float bX[kGroups * 8], bY[kGroups * 8];
    alignas(32) float bx[kGroups * 8], by[kGroups * 8], bfx[kGroups * 8], bfy[kGroups * 8];
    alignas(32) int bk[kGroups * 8];
    alignas(32) float bv[4][kGroups * 8];
    unsigned char flags[kGroups];
    alignas(32) float own[48];
    const float* cols = g.cols ? g.cols + (start - g.colStart) / 8 * 48 : nullptr;
    for (int j = j0; j <= j1; j++, err += stride, wsum += stride) {
        const __m256 T = _mm256_set1_ps(g.startY + float(j) * g.stepY);
        const float* A = ref->pix + long(j) * ref->rowStride;
        __m256 ws = _mm256_setzero_ps();
        __m256d lo = _mm256_setzero_pd(), hi = _mm256_setzero_pd();
        for (long c0 = start; c0 < end; c0 += 8 * kGroups) {
            const int n = end - c0 >= 8 * kGroups ? kGroups : int((end - c0) / 8);
            for (int q = 0; q < n; q++) {
                const long i = c0 + 8 * q;
                const float* terms = own;
                if (cols)
                    terms = cols + (i - start) * 6;
                else
                    GroupTerms(g, i, own);
                // X = (v0 + S e) + t (l + S tw), the same for Y and Z.
                __m256 X =
                    _mm256_add_ps(_mm256_mul_ps(T, _mm256_loadu_ps(terms + 8)), _mm256_loadu_ps(terms));
                __m256 Y =
                    _mm256_add_ps(_mm256_mul_ps(T, _mm256_loadu_ps(terms + 24)), _mm256_loadu_ps(terms + 16));
                if (Is3D) {
                    const __m256 Z = _mm256_add_ps(_mm256_mul_ps(T, _mm256_loadu_ps(terms + 40)),
                                                   _mm256_loadu_ps(terms + 32));
                    const __m256 nz =
                        _mm256_blendv_ps(Z, k.one, _mm256_cmp_ps(Z, _mm256_setzero_ps(), _CMP_EQ_OQ));
                    const __m256 R = _mm256_div_ps(k.one, nz);
                    X = _mm256_mul_ps(X, R);
                    Y = _mm256_mul_ps(Y, R);
                }
                _mm256_store_ps(bX + 8 * q, X);
                _mm256_store_ps(bY + 8 * q, Y);
            }
            for (int q = 0; q < n; q++) {
                const long i = c0 + 8 * q;
                const __m256 px = _mm256_add_ps(_mm256_mul_ps(hw, _mm256_load_ps(bX + 8 * q)), hw5);
                const __m256 py = _mm256_add_ps(_mm256_mul_ps(hh, _mm256_load_ps(bY + 8 * q)), hh5);
                const __m256 wx = _mm256_round_ps(px, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
                const __m256 wy = _mm256_round_ps(py, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
                const __m256 inside = _mm256_and_ps(
                    _mm256_and_ps(_mm256_cmp_ps(k.x0, wx, _CMP_LE_OQ), _mm256_cmp_ps(wx, k.x1m1, _CMP_LE_OQ)),
                    _mm256_and_ps(_mm256_cmp_ps(k.y0, wy, _CMP_LE_OQ),
                                  _mm256_cmp_ps(wy, k.y1m1, _CMP_LE_OQ)));
                const unsigned char f =
                    (_mm256_movemask_ps(inside) == 0xFF ? kInside : 0) | (i < x0 || i + 7 > x1 ? kEdge : 0);
                flags[q] = f;
                // The positions themselves only for the groups the general path takes.
                if (f != kInside) {
                    _mm256_store_ps(bx + 8 * q, px);
                    _mm256_store_ps(by + 8 * q, py);
                }
                _mm256_store_ps(bfx + 8 * q, _mm256_sub_ps(px, wx));
                _mm256_store_ps(bfy + 8 * q, _mm256_sub_ps(py, wy));
                _mm256_store_si256(reinterpret_cast<__m256i*>(bk + 8 * q), InsideOffsets8(k, wx, wy));
            }
            // The samples of the groups whose lanes all sample inside the source.
            for (int q = 0; q < n; q++) {
                if (!(flags[q] & kInside)) continue;
                using L = zbilin::Layout<C>;
                const __m256 fx = _mm256_load_ps(bfx + 8 * q), fy = _mm256_load_ps(bfy + 8 * q);
                const int* kq = bk + 8 * q;
                if (hasV) _mm256_store_ps(bv[0] + 8 * q, InsideLerp8(k.q0, k.rowFloats, kq, fx, fy));
                for (int c = 0; c < Values; c++)
                    _mm256_store_ps(bv[c + 1] + 8 * q,
                                    InsideLerp8(k.q0 + (L::first + c) * k.sps, k.rowFloats, kq, fx, fy));
            }
            for (int q = 0; q < n; q++) {
                const long i = c0 + 8 * q;
                const unsigned char f = flags[q];
                __m256 v[4], w;
                if (!(f & kInside)) {
                    w = OtherGroup<C, Values>(k, A, i, x0, x1, f, bx + 8 * q, by + 8 * q, v);
                    Compare8<C, Values, SameRef>(A, cs, i, v, w, ws, lo, hi);
                    continue;
                }
                // Every lane in range: the validity factor is 1, so the weight
                // is the reference's (times the sampled validity plane, if any).
                for (int c = hasV ? 0 : 1; c <= Values; c++) v[c] = _mm256_load_ps(bv[c] + 8 * q);
                if (f & kEdge) {
                    const __m256 keep = KeepColumns(i, x0, x1);
                    if (!hasV) v[0] = k.one;
                    for (int c = 0; c <= Values; c++) v[c] = _mm256_and_ps(v[c], keep);
                    w = _mm256_mul_ps(v[0], _mm256_loadu_ps(A + i));
                } else {
                    w = hasV ? _mm256_mul_ps(v[0], _mm256_loadu_ps(A + i)) : _mm256_loadu_ps(A + i);
                }
                Compare8<C, Values, SameRef>(A, cs, i, v, w, ws, lo, hi);
            }
        }
        _mm256_storeu_pd(err, _mm256_add_pd(_mm256_add_pd(lo, hi), _mm256_loadu_pd(err)));
        const __m256d w4 = _mm256_add_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(ws)),
                                         _mm256_cvtps_pd(_mm256_extractf128_ps(ws, 1)));
        _mm256_storeu_pd(wsum, _mm256_add_pd(w4, _mm256_loadu_pd(wsum)));
        if (per > 0 && ((err[0] + err[1]) + (err[2] + err[3])) / per > bound) return true;
    }
    return false;
}

}  // namespace

bool ZWarpFOMFastUsable(const ResampleData* src, ZSampler sampler, const ZPImage* ref) {
    if (!KernelsUseAVX2() || !src || !ref || !src->pix) return false;
    static const ZSampler bilinear[4] = {ZBiLin1Sampler, ZBiLin2Sampler, ZBiLin3Sampler, ZBiLin4Sampler};
    if (src->channels < 1 || src->channels > 4 || sampler != bilinear[src->channels - 1]) return false;
    // An empty source writes zeros through its own path.
    if (!(src->bounds[2] >= src->bounds[0] && src->bounds[3] >= src->bounds[1])) return false;
    return ref->channels == (src->channels < 3 ? 2 : 4);
}

void ZWarpFOMColumns(const WarpRowGeometry& g, long start, long end, float* out) {
    for (long i = start; i < end; i += 8, out += 48) GroupTerms(g, i, out);
}

namespace {

template <int C, int Values, bool Is3D>
bool Pick(const ResampleData* src, const WarpRowGeometry& g, const ZPImage* ref, int j0, int j1, int x0,
          int x1, double* err, double* wsum, long stride, double per, double bound) {
    if (Values == 1 && C >= 3 && g.refSame)
        return FastRows<C, Values, Is3D, true>(src, g, ref, j0, j1, x0, x1, err, wsum, stride, per, bound);
    return FastRows<C, Values, Is3D, false>(src, g, ref, j0, j1, x0, x1, err, wsum, stride, per, bound);
}

template <bool Is3D>
bool Rows(const ResampleData* src, const WarpRowGeometry& g, const ZPImage* ref, int j0, int j1, int x0,
          int x1, double* err, double* wsum, long stride, double per, double bound) {
    switch (src->channels) {
        case 1:
            return Pick<1, 1, Is3D>(src, g, ref, j0, j1, x0, x1, err, wsum, stride, per, bound);
        case 2:
            return Pick<2, 1, Is3D>(src, g, ref, j0, j1, x0, x1, err, wsum, stride, per, bound);
        case 3:
            if (src->sameValues)
                return Pick<3, 1, Is3D>(src, g, ref, j0, j1, x0, x1, err, wsum, stride, per, bound);
            else
                return Pick<3, 3, Is3D>(src, g, ref, j0, j1, x0, x1, err, wsum, stride, per, bound);
        default:
            if (src->sameValues)
                return Pick<4, 1, Is3D>(src, g, ref, j0, j1, x0, x1, err, wsum, stride, per, bound);
            else
                return Pick<4, 3, Is3D>(src, g, ref, j0, j1, x0, x1, err, wsum, stride, per, bound);
    }
}

}  // namespace

bool ZWarpFOMFastRows(const ResampleData* src, const WarpRowGeometry& g, const ZPImage* ref, int j0, int j1,
                      int x0, int x1, double* err, double* wsum, long stride, double per, double bound) {
    if (j1 < j0) return false;
    if (g.is3D) return Rows<true>(src, g, ref, j0, j1, x0, x1, err, wsum, stride, per, bound);
    return Rows<false>(src, g, ref, j0, j1, x0, x1, err, wsum, stride, per, bound);
}
