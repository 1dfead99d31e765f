#include "engine/planar/zwarp_fom_fast.h"

#include <immintrin.h>

#include "engine/planar/zbilinear_avx2.h"
#include "engine/planar/zp_image.h"
#include "engine/platform/kernel_dispatch.h"

namespace {

__attribute__((target("avx2"))) inline __m256 Abs8(__m256 v) {
    return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), v);
}

// Values 1: the source's value planes hold the same bits, so the first one
// is sampled and stands for all three.
template <int C, int Values, bool Is3D>
__attribute__((target("avx2"))) void FastRow(const ResampleData* src, const WarpRowGeometry& g,
                                             const ZPImage* ref, int j, int x0, int x1, double* err,
                                             double* wsum) {
    constexpr int P = C >= 3 ? 4 : 2;
    const zbilin::Consts k = zbilin::MakeConsts(src);
    const float t = g.startY + float(j) * g.stepY;
    const float* A = ref->pix + long(j) * ref->rowStride;
    const long cs = ref->planeStride;
    const long start = x0 & ~7, end = (x1 | 7) + 1;
    const __m256 T = _mm256_set1_ps(t);
    const __m256 stepX = _mm256_set1_ps(g.stepX), startX = _mm256_set1_ps(g.startX);
    const __m256 tw0 = _mm256_set1_ps(g.tw[0]), l0 = _mm256_set1_ps(g.l[0]);
    const __m256 e0 = _mm256_set1_ps(g.e[0]), v00 = _mm256_set1_ps(g.v0[0]);
    const __m256 tw1 = _mm256_set1_ps(g.tw[1]), l1 = _mm256_set1_ps(g.l[1]);
    const __m256 e1 = _mm256_set1_ps(g.e[1]), v01 = _mm256_set1_ps(g.v0[1]);
    const __m256 tw2 = _mm256_set1_ps(g.tw[2]), l2 = _mm256_set1_ps(g.l[2]);
    const __m256 e2 = _mm256_set1_ps(g.e[2]), v02 = _mm256_set1_ps(g.v0[2]);
    const __m256 hw = _mm256_set1_ps(g.hw), hw5 = _mm256_set1_ps(g.hw5);
    const __m256 hh = _mm256_set1_ps(g.hh), hh5 = _mm256_set1_ps(g.hh5);
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i first = _mm256_set1_epi32(x0 - 1), last = _mm256_set1_epi32(x1 + 1);
    __m256 ws = _mm256_setzero_ps();
    __m256d lo = _mm256_setzero_pd(), hi = _mm256_setzero_pd();
    // Columns as floats, whole numbers stepped by 8 (exact).
    __m256 colf = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(int(start)), lane));
    const __m256 eight = _mm256_set1_ps(8.0f);
    for (long i = start; i < end; i += 8, colf = _mm256_add_ps(colf, eight)) {
        // Columns outside x0 .. x1 (only in the end groups) are the zeroed
        // parts of those groups.
        const bool edge = i < x0 || i + 7 > x1;
        __m256 keep = _mm256_setzero_ps();
        if (edge) {
            const __m256i col = _mm256_add_epi32(_mm256_set1_epi32(int(i)), lane);
            keep = _mm256_castsi256_ps(
                _mm256_and_si256(_mm256_cmpgt_epi32(col, first), _mm256_cmpgt_epi32(last, col)));
        }
        // The warper's steps: S = startX + i stepX; X = (v0 + S e) + t (l + S tw).
        const __m256 S = _mm256_add_ps(startX, _mm256_mul_ps(colf, stepX));
        __m256 X = _mm256_add_ps(_mm256_mul_ps(e0, S), v00);
        X = _mm256_add_ps(_mm256_mul_ps(T, _mm256_add_ps(_mm256_mul_ps(tw0, S), l0)), X);
        __m256 Y = _mm256_add_ps(_mm256_mul_ps(e1, S), v01);
        Y = _mm256_add_ps(_mm256_mul_ps(T, _mm256_add_ps(_mm256_mul_ps(tw1, S), l1)), Y);
        if (Is3D) {
            __m256 Z = _mm256_add_ps(_mm256_mul_ps(e2, S), v02);
            Z = _mm256_add_ps(_mm256_mul_ps(T, _mm256_add_ps(_mm256_mul_ps(tw2, S), l2)), Z);
            const __m256 nz = _mm256_blendv_ps(Z, k.one, _mm256_cmp_ps(Z, _mm256_setzero_ps(), _CMP_EQ_OQ));
            const __m256 R = _mm256_div_ps(k.one, nz);
            X = _mm256_mul_ps(X, R);
            Y = _mm256_mul_ps(Y, R);
        }
        const __m256 px = _mm256_add_ps(_mm256_mul_ps(hw, X), hw5);
        const __m256 py = _mm256_add_ps(_mm256_mul_ps(hh, Y), hh5);
        __m256 v[4];
        zbilin::Sample8<C, Values>(k, px, py, v);
        if (edge)
            for (int c = 0; c <= Values; c++) v[c] = _mm256_and_ps(v[c], keep);
        const __m256 w = _mm256_mul_ps(v[0], _mm256_loadu_ps(A + i));
        __m256 e = Abs8(_mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(A + i + cs), v[1]), w));
        if (P == 4) {
            const __m256 b2 = v[Values == 1 ? 1 : 2], b3 = v[Values == 1 ? 1 : 3];
            const __m256 f2 = Abs8(_mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(A + i + 2 * cs), b2), w));
            const __m256 f3 = Abs8(_mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(A + i + 3 * cs), b3), w));
            e = _mm256_add_ps(_mm256_add_ps(f2, e), f3);
        }
        ws = _mm256_add_ps(ws, w);
        lo = _mm256_add_pd(lo, _mm256_cvtps_pd(_mm256_castps256_ps128(e)));
        hi = _mm256_add_pd(hi, _mm256_cvtps_pd(_mm256_extractf128_ps(e, 1)));
    }
    _mm256_storeu_pd(err, _mm256_add_pd(_mm256_add_pd(lo, hi), _mm256_loadu_pd(err)));
    const __m256d w4 = _mm256_add_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(ws)),
                                     _mm256_cvtps_pd(_mm256_extractf128_ps(ws, 1)));
    _mm256_storeu_pd(wsum, _mm256_add_pd(w4, _mm256_loadu_pd(wsum)));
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

namespace {

template <bool Is3D>
void Row(const ResampleData* src, const WarpRowGeometry& g, const ZPImage* ref, int j, int x0, int x1,
         double* err, double* wsum) {
    switch (src->channels) {
        case 1:
            FastRow<1, 1, Is3D>(src, g, ref, j, x0, x1, err, wsum);
            break;
        case 2:
            FastRow<2, 1, Is3D>(src, g, ref, j, x0, x1, err, wsum);
            break;
        case 3:
            if (src->sameValues)
                FastRow<3, 1, Is3D>(src, g, ref, j, x0, x1, err, wsum);
            else
                FastRow<3, 3, Is3D>(src, g, ref, j, x0, x1, err, wsum);
            break;
        default:
            if (src->sameValues)
                FastRow<4, 1, Is3D>(src, g, ref, j, x0, x1, err, wsum);
            else
                FastRow<4, 3, Is3D>(src, g, ref, j, x0, x1, err, wsum);
            break;
    }
}

}  // namespace

void ZWarpFOMFastRow(const ResampleData* src, const WarpRowGeometry& g, const ZPImage* ref, int j, int x0,
                     int x1, double* err, double* wsum) {
    if (g.is3D)
        Row<true>(src, g, ref, j, x0, x1, err, wsum);
    else
        Row<false>(src, g, ref, j, x0, x1, err, wsum);
}
