#include "engine/platform/geometry_kernels.h"

#include <immintrin.h>

namespace {

inline __m128 X(__m128 v) { return _mm_shuffle_ps(v, v, 0x00); }
inline __m128 Y(__m128 v) { return _mm_shuffle_ps(v, v, 0x55); }
inline __m128 Z(__m128 v) { return _mm_shuffle_ps(v, v, 0xAA); }
// (x + y) + z of the products, in every lane.
inline __m128 Dot3(__m128 a, __m128 b) {
    const __m128 m = _mm_mul_ps(a, b);
    return _mm_add_ps(_mm_add_ps(X(m), Y(m)), Z(m));
}
inline __m128 YZX(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 0, 2, 1)); }
// Lane k of a b.yzx - a.yzx b is the cross product's component k + 2 (mod 3),
// with the same two products in the same order, so one shuffle puts it right.
inline __m128 Cross(__m128 a, __m128 b) {
    const __m128 c = _mm_sub_ps(_mm_mul_ps(a, YZX(b)), _mm_mul_ps(YZX(a), b));
    return _mm_blend_ps(YZX(c), _mm_setzero_ps(), 0x8);
}
// v times the approximate reciprocal square root of its squared length; a
// zero vector stays as it is.
inline __m128 NormaliseApprox(__m128 v) {
    const __m128 sq = Dot3(v, v);
    if (_mm_cvtss_f32(sq) == 0.0f) return v;
    return _mm_mul_ps(v, _mm_rsqrt_ps(sq));
}

// Flat coordinate k of a block belongs to axis k % 3.
template <class T>
void FoldMin(const T* flat, int len, T* lo) {
    for (int k = 0; k < len; k++)
        if (flat[k] < lo[k % 3]) lo[k % 3] = flat[k];
}
template <class T>
void FoldMax(const T* flat, int len, T* hi) {
    for (int k = 0; k < len; k++)
        if (flat[k] > hi[k % 3]) hi[k % 3] = flat[k];
}

}  // namespace

void VectorBBox(const Vector* p, int n, BBox& box) {
    const double* s = &p->x;
    __m256d lo[3], hi[3];
    for (int r = 0; r < 3; r++) {
        lo[r] = _mm256_set1_pd(1e20);
        hi[r] = _mm256_set1_pd(-1e20);
    }
    int i = 0;
    // Four points are 12 values, a multiple of three: every lane keeps one axis.
    // min and max return their second operand when either is NaN, so the
    // running bound goes second: a NaN coordinate is passed over, as the
    // ordered comparisons of the fold below pass it over.
    for (; i + 4 <= n; i += 4)
        for (int r = 0; r < 3; r++) {
            const __m256d v = _mm256_loadu_pd(s + 3 * i + 4 * r);
            lo[r] = _mm256_min_pd(v, lo[r]);
            hi[r] = _mm256_max_pd(v, hi[r]);
        }
    alignas(32) double flo[12], fhi[12];
    for (int r = 0; r < 3; r++) {
        _mm256_store_pd(flo + 4 * r, lo[r]);
        _mm256_store_pd(fhi + 4 * r, hi[r]);
    }
    double l[3] = {1e20, 1e20, 1e20}, h[3] = {-1e20, -1e20, -1e20};
    FoldMin(flo, 12, l);
    FoldMax(fhi, 12, h);
    for (; i < n; i++) {
        FoldMin(s + 3 * i, 3, l);
        FoldMax(s + 3 * i, 3, h);
    }
    box.lo = Vector(l[0], l[1], l[2]);
    box.hi = Vector(h[0], h[1], h[2]);
}

void FVectorBBox(const FVectoR* p, int n, BBox& box) {
    const float* s = &p->x;
    __m256 lo[3], hi[3];
    for (int r = 0; r < 3; r++) {
        lo[r] = _mm256_set1_ps(1e20f);
        hi[r] = _mm256_set1_ps(-1e20f);
    }
    int i = 0;
    for (; i + 8 <= n; i += 8)
        for (int r = 0; r < 3; r++) {
            const __m256 v = _mm256_loadu_ps(s + 3 * i + 8 * r);
            lo[r] = _mm256_min_ps(v, lo[r]);
            hi[r] = _mm256_max_ps(v, hi[r]);
        }
    alignas(32) float flo[24], fhi[24];
    for (int r = 0; r < 3; r++) {
        _mm256_store_ps(flo + 8 * r, lo[r]);
        _mm256_store_ps(fhi + 8 * r, hi[r]);
    }
    float l[3] = {1e20f, 1e20f, 1e20f}, h[3] = {-1e20f, -1e20f, -1e20f};
    FoldMin(flo, 24, l);
    FoldMax(fhi, 24, h);
    for (; i < n; i++) {
        FoldMin(s + 3 * i, 3, l);
        FoldMax(s + 3 * i, 3, h);
    }
    box.lo = Vector(l[0], l[1], l[2]);
    box.hi = Vector(h[0], h[1], h[2]);
}

float VisibleFacet(const float* p0, const float* p1, const float* p2, int flip, float* centre,
                   float* normal) {
    const __m128 a0 = _mm_loadu_ps(p0), a1 = _mm_loadu_ps(p1), a2 = _mm_loadu_ps(p2);
    const __m128 c = _mm_mul_ps(_mm_add_ps(_mm_add_ps(a1, a0), a2), _mm_set1_ps(0.33333334f));
    __m128 nrm = Cross(_mm_sub_ps(a1, a0), _mm_sub_ps(a2, a0));
    if (flip) nrm = _mm_sub_ps(_mm_setzero_ps(), nrm);
    if (centre) {
        _mm_storeu_ps(centre, c);
        _mm_storeu_ps(normal, nrm);
    }
    return _mm_cvtss_f32(Dot3(c, nrm));
}

float VisibleOrthog(const float* p0, const float* p1, const float* p2, const float* dir) {
    const __m128 a0 = _mm_loadu_ps(p0);
    const __m128 nrm = Cross(_mm_sub_ps(_mm_loadu_ps(p1), a0), _mm_sub_ps(_mm_loadu_ps(p2), a0));
    return _mm_cvtss_f32(Dot3(nrm, _mm_loadu_ps(dir)));
}

void CalcFaceColor(int i, __m128 centre, __m128 normal, const float* colour, int nlights, const float* lights,
                   const char* directional, int flags, float* out, int* packed) {
    const __m128 c = centre;
    const __m128 nrm = NormaliseApprox(normal);
    __m128 g = _mm_setzero_ps();
    if (nlights > 0) {
        for (int k = 0; k < nlights; k++) {
            __m128 l = _mm_loadu_ps(lights + 4 * k);
            if (!directional[k]) l = NormaliseApprox(_mm_sub_ps(l, c));
            const __m128 t = Dot3(nrm, l);
            if (_mm_cvtss_f32(t) > 0.0f) g = _mm_add_ps(g, t);
        }
        if (nlights > 1) g = _mm_mul_ps(g, _mm_set1_ps(1.0f / static_cast<float>(nlights)));
    } else {
        g = _mm_sub_ps(_mm_setzero_ps(), Dot3(NormaliseApprox(c), nrm));
    }
    const __m128 shaded = _mm_mul_ps(g, _mm_loadu_ps(colour));
    if (out) _mm_storeu_ps(out + 4 * i, shaded);
    if (packed) {
        // Clamped before the conversion, which turns anything past the 32-bit
        // range (a very strong light) into its out-of-range value and so into
        // a 0 byte; a NaN goes to 0 with the negatives.
        const __m128 scaled = _mm_min_ps(
            _mm_max_ps(_mm_mul_ps(shaded, _mm_set1_ps(255.0f)), _mm_setzero_ps()), _mm_set1_ps(255.0f));
        const __m128i v = _mm_cvtps_epi32(scaled);
        const __m128i b = _mm_packus_epi16(_mm_packs_epi32(v, v), _mm_setzero_si128());
        packed[i] = (_mm_cvtsi128_si32(b) & 0xFFFFFF) | flags;
    }
}
