/*
 * Works on float rows 32 bytes at a time with AVX, for arithmetic on arrays, a denoising step and
 * an error sum over image planes, and adds 32-bit integers, compares memory and reverses byte
 * order. The simple arithmetic kernels hand two lambdas to one loop driver, a vector form and a
 * single-element form, which have to give the same bits. The denoiser and the error sum instead
 * run whole vectors past the end of the row and mask the surplus lanes out of their totals. No
 * state is kept between calls; results go to the caller's arrays, so buffer room and alignment are
 * the caller's duty.
 */
#include "engine/platform/float_kernels.h"

#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Tests lo before hi, so v below lo gives lo; callers pass lo <= hi.
inline int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Runs vec(i) over blocks of 8 floats, two per turn while they last, then
// one(i) element by element; both compute the same single-precision formula.
template <class Vec, class One>
inline void Walk(int n, Vec vec, One one) {
    // The three loops share i, so each resumes where the previous one stopped. With n = 29, vec
    // runs at 0, 8 and 16, then one runs for 24 to 28. Nothing past n is read or written.
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        vec(i);
        vec(i + 8);
    }
    for (; i + 8 <= n; i += 8) vec(i);
    for (; i < n; i++) one(i);
}

// Unaligned forms, so the kernels built on Ld and St accept any float pointer.
inline __m256 Ld(const float* p) { return _mm256_loadu_ps(p); }
inline void St(float* p, __m256 v) { _mm256_storeu_ps(p, v); }
// -0.0f has just the sign bit set, so and-not clears the sign and leaves the other bits alone.
inline __m256 AbsPs(__m256 v) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), v); }
// All bits set in lanes 0 .. k-1 (k from 0 to 8).
inline __m256 FirstLanes(long k) {
    // Each lane holds its own index and is compared with k: k = 3 sets lanes 0, 1 and 2, k = 0
    // sets none, k = 8 sets all.
    const __m256 lane = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7);
    return _mm256_cmp_ps(lane, _mm256_set1_ps(static_cast<float>(k)), _CMP_LT_OQ);
}

// Starts at element i. The stores are the aligned kind and fault on other addresses, so d + i must
// be 32-byte aligned whenever 8 or more elements remain.
void Fill(float* d, float v, int n, int i) {
    const __m256 x = _mm256_set1_ps(v);
    for (; i + 16 <= n; i += 16) {
        _mm256_store_ps(d + i, x);
        _mm256_store_ps(d + i + 8, x);
    }
    for (; i + 8 <= n; i += 8) _mm256_store_ps(d + i, x);
    for (; i < n; i++) d[i] = v;
}

}  // namespace

void floatfill(float* d, float v, int n) {
    int i = 0;
    // Floats are 4 bytes apart, so at most 7 single stores reach the boundary: an address 20 bytes
    // past one needs 3. If n runs out first, i equals n and Fill has nothing left to do.
    for (; i < n && (reinterpret_cast<uintptr_t>(d + i) & 31); i++) d[i] = v;
    Fill(d, v, n, i);
}

void floatfillAl(float* d, float v, int n) { Fill(d, v, n, 0); }

void floatscl(float* d, float s, const float* src, int n) {
    const __m256 vs = _mm256_set1_ps(s);
    Walk(
        n, [&](int i) { St(d + i, _mm256_mul_ps(vs, Ld(src + i))); }, [&](int i) { d[i] = s * src[i]; });
}

void floatscladd(float* d, float s, const float* src, int n) {
    const __m256 vs = _mm256_set1_ps(s);
    Walk(
        n, [&](int i) { St(d + i, _mm256_add_ps(_mm256_mul_ps(vs, Ld(src + i)), Ld(d + i))); },
        [&](int i) { d[i] = s * src[i] + d[i]; });
}

// Splits the row into three ranges, so the clamping is settled once and not per pixel. With n = 10
// and e = -3, lo = 0 and hi = 7: pixels 0 to 6 read src[3] to src[9], and 7 to 9 read src[9]. For
// e > 0, d must not overlap src, because later pixels would read sums already written.
void floatscladd(FPixel* d, float s, const FPixel* src, int n, int e) {
    if (n <= 0) return;
    // Bounding hi below by lo keeps the middle count from going negative. With n = 10 and e = 15,
    // lo and hi are both 10 and every pixel takes src[0]; with e = -15 both are 0 and every pixel
    // takes src[9].
    const int lo = Clamp(e, 0, n), hi = Clamp(n + e, lo, n);
    auto addPixel = [s](FPixel& o, const FPixel& v) {
        o.r = s * v.r + o.r;
        o.g = s * v.g + o.g;
        o.b = s * v.b + o.b;
    };
    for (int i = 0; i < lo; i++) addPixel(d[i], src[0]);
    // Calls the float overload on the pixels as one flat run, which relies on FPixel being exactly
    // three floats beginning with r.
    floatscladd(&d[lo].r, s, &src[lo - e].r, 3 * (hi - lo));
    for (int i = hi; i < n; i++) addPixel(d[i], src[n - 1]);
}

void floatrescale(float* d, float s, float t, int n) {
    const __m256 vs = _mm256_set1_ps(s), vt = _mm256_set1_ps(t);
    Walk(
        n, [&](int i) { St(d + i, _mm256_add_ps(_mm256_mul_ps(vs, Ld(d + i)), vt)); },
        [&](int i) { d[i] = s * d[i] + t; });
}

void floatbiasdiff(float* d, const float* a, int n) {
    const __m256 h = _mm256_set1_ps(0.5f);
    Walk(
        n, [&](int i) { St(d + i, _mm256_add_ps(_mm256_sub_ps(Ld(d + i), Ld(a + i)), h)); },
        [&](int i) { d[i] = (d[i] - a[i]) + 0.5f; });
}

void floataddscl(float* d, float s, const float* a, const float* b, int n) {
    const __m256 vs = _mm256_set1_ps(s);
    Walk(
        n, [&](int i) { St(d + i, _mm256_mul_ps(_mm256_add_ps(Ld(a + i), Ld(b + i)), vs)); },
        [&](int i) { d[i] = (a[i] + b[i]) * s; });
}

void floataddscladd(float* d, float s, const float* a, const float* b, int n) {
    const __m256 vs = _mm256_set1_ps(s);
    Walk(
        n,
        [&](int i) {
            St(d + i, _mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(Ld(a + i), Ld(b + i)), vs), Ld(d + i)));
        },
        [&](int i) { d[i] = (a[i] + b[i]) * s + d[i]; });
}

// When s and src[i] compare equal, as 0.0 and -0.0 do, both forms take the value from src.
void floatmax(float* d, float s, const float* src, int n) {
    // max_ps(s, x) returns x unless s > x: a NaN in src is copied.
    const __m256 vs = _mm256_set1_ps(s);
    Walk(
        n, [&](int i) { St(d + i, _mm256_max_ps(vs, Ld(src + i))); },
        [&](int i) { d[i] = s > src[i] ? s : src[i]; });
}

void vecoffsclip01(float* d, int n, float s) {
    // The bound is the second operand of both max and min, and those return the second operand on
    // a NaN. A NaN sum therefore becomes 0 in the vector form, as it does in the comparisons of
    // the element form.
    const __m256 vs = _mm256_set1_ps(s), zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    Walk(
        n, [&](int i) { St(d + i, _mm256_min_ps(_mm256_max_ps(_mm256_add_ps(Ld(d + i), vs), zero), one)); },
        [&](int i) {
            float t = d[i] + s;
            t = t > 0.0f ? t : 0.0f;
            d[i] = t < 1.0f ? t : 1.0f;
        });
}

// Uses 128-bit registers, four ints a turn, because 256-bit integer addition needs AVX2.
void vintadd_AVX(int* d, const int* a, int n) {
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128i* p = reinterpret_cast<__m128i*>(d + i);
        _mm_storeu_si128(
            p, _mm_add_epi32(_mm_loadu_si128(p), _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i))));
    }
    // Signed overflow is undefined in C++, so the sum is formed unsigned to wrap as the vector add
    // does: 2147483647 + 1 gives -2147483648.
    for (; i < n; i++) d[i] = static_cast<int>(static_cast<uint32_t>(d[i]) + static_cast<uint32_t>(a[i]));
}

// The target attribute permits AVX2 instructions in this function whatever the file's own flags
// are, so it may run only on a processor that has them.
__attribute__((target("avx2"))) void vintadd_AVX2(int* d, const int* a, int n) {
    int i = 0;
    for (; i + 16 <= n; i += 16)
        for (int k = 0; k < 16; k += 8) {
            __m256i* p = reinterpret_cast<__m256i*>(d + i + k);
            _mm256_storeu_si256(
                p, _mm256_add_epi32(_mm256_loadu_si256(p),
                                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i + k))));
        }
    for (; i + 8 <= n; i += 8) {
        __m256i* p = reinterpret_cast<__m256i*>(d + i);
        _mm256_storeu_si256(p, _mm256_add_epi32(_mm256_loadu_si256(p),
                                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i))));
    }
    for (; i < n; i++) d[i] = static_cast<int>(static_cast<uint32_t>(d[i]) + static_cast<uint32_t>(a[i]));
}

namespace {

// Collects the differing bits of 64 bytes; the result is zero exactly when the two blocks are
// equal.
inline __m128i Xor64(const uint8_t* p, const uint8_t* q) {
    __m128i x = _mm_setzero_si128();
    for (int k = 0; k < 64; k += 16)
        x = _mm_or_si128(x, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k)),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + k))));
    return x;
}

__attribute__((target("avx2"))) inline __m256i Xor64Wide(const uint8_t* p, const uint8_t* q) {
    __m256i a = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
                                 _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q)));
    __m256i b = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)),
                                 _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 32)));
    return _mm256_or_si256(a, b);
}

// Bytes one by one until a is 16-byte aligned; returns how many, or -1 when
// they differ.
long AlignHead(const uint8_t* p, const uint8_t* q, long n) {
    // Only p is brought to a boundary; q may sit at any offset, which is why the later loads are
    // unaligned ones. If n is used up first, the count returned is n, and for n <= 0 it is 0.
    long i = 0;
    for (; i < n && (reinterpret_cast<uintptr_t>(p + i) & 15); i++)
        if (p[i] != q[i]) return -1;
    return i;
}

int Tail(const uint8_t* p, const uint8_t* q, long i, long n) {
    // After the block loops at most 63 bytes remain. An empty range returns 1, which is how a
    // count of 0 or less ends up as equal.
    for (; i < n; i++)
        if (p[i] != q[i]) return 0;
    return 1;
}

}  // namespace

int bincmpeq(const void* a, const void* b, long n) {
    const uint8_t* p = static_cast<const uint8_t*>(a);
    const uint8_t* q = static_cast<const uint8_t*>(b);
    long i = AlignHead(p, q, n);
    if (i < 0) return 0;
    // Differences are gathered over the whole chunk and tested once, so a mismatch in its first
    // byte still reads all 4096. With p aligned and n = 5000, one chunk leaves 904 bytes: 14
    // blocks of 64, then 8 bytes for Tail.
    for (; i + 4096 <= n; i += 4096) {
        __m128i x = _mm_setzero_si128();
        for (long k = 0; k < 4096; k += 64) x = _mm_or_si128(x, Xor64(p + i + k, q + i + k));
        if (!_mm_testz_si128(x, x)) return 0;
    }
    for (; i + 64 <= n; i += 64) {
        __m128i x = Xor64(p + i, q + i);
        if (!_mm_testz_si128(x, x)) return 0;
    }
    return Tail(p, q, i, n);
}

__attribute__((target("avx2"))) int bincmpeq_AVX2(const void* a, const void* b, long n) {
    const uint8_t* p = static_cast<const uint8_t*>(a);
    const uint8_t* q = static_cast<const uint8_t*>(b);
    // The head still stops at a 16-byte boundary, not a 32-byte one, so the wide loads must stay
    // unaligned.
    long i = AlignHead(p, q, n);
    if (i < 0) return 0;
    for (; i + 4096 <= n; i += 4096) {
        __m256i x = _mm256_setzero_si256();
        for (long k = 0; k < 4096; k += 64) x = _mm256_or_si256(x, Xor64Wide(p + i + k, q + i + k));
        if (!_mm256_testz_si256(x, x)) return 0;
    }
    for (; i + 64 <= n; i += 64) {
        __m256i x = Xor64Wide(p + i, q + i);
        if (!_mm256_testz_si256(x, x)) return 0;
    }
    return Tail(p, q, i, n);
}

void EagleIChecker(int c1, int c2, float* p0, float* p1, float* p2, int n) {
    float* planes[3] = {p0, p1, p2};
    for (int j = 0; j < 3; j++) {
        // Masking after the shift drops any copied sign bits, so a negative colour works too. For
        // c1 = 0x00FF8040 the planes get 64, 128 and 255 times the factor, about 0.251, 0.502 and
        // 1.0.
        const __m256 v1 = _mm256_set1_ps(static_cast<float>((c1 >> (8 * j)) & 255) * 0.003921569f);
        const __m256 v2 = _mm256_set1_ps(static_cast<float>((c2 >> (8 * j)) & 255) * 0.003921569f);
        float* p = planes[j];
        // n counts runs, not pixels: n = 2 writes 32 floats to each plane.
        for (int k = 0; k < n; k++) {
            _mm256_storeu_ps(p + 16 * k, v1);
            _mm256_storeu_ps(p + 16 * k + 8, v2);
        }
    }
}

float DeNoizeLine(const float* up, const float* row, const float* down, int n, const float* orig,
                  double lambda, double step, float* out) {
    if (n <= 0) return 0.0f;
    const __m256 k = _mm256_set1_ps(static_cast<float>(step / (4.0 * lambda + 1.0)));
    const __m256 l = _mm256_set1_ps(static_cast<float>(lambda));
    const __m256 four = _mm256_set1_ps(4.0f);
    __m256 best = _mm256_setzero_ps();
    // The first block's left neighbours begin with the border pixel at row[-3], so the borders of
    // row must be filled before the call.
    __m256 left = Ld(row - 3);
    for (int i = 0; i < n; i += 8) {
        // right covers floats i + 3 to i + 10, none of them written yet, so with out equal to row
        // each update still uses old values on both sides.
        const __m256 m = Ld(row + i), right = Ld(row + i + 3);
        // The next block's left neighbours, read before this block is written
        // (out may be row).
        const __m256 nextLeft = i + 8 < n ? Ld(row + i + 5) : left;
        const __m256 nb = _mm256_add_ps(_mm256_add_ps(Ld(down + i), Ld(up + i)), _mm256_add_ps(left, right));
        const __m256 change =
            _mm256_mul_ps(k, _mm256_add_ps(_mm256_mul_ps(l, _mm256_sub_ps(_mm256_mul_ps(four, m), nb)),
                                           _mm256_sub_ps(m, Ld(orig + i))));
        St(out + i, _mm256_sub_ps(m, change));
        __m256 a = AbsPs(change);
        // Lanes past n hold padding and must not raise the maximum. With n = 12 the second block
        // starts at 8 and keeps lanes 0 to 3.
        if (i + 8 > n) a = _mm256_and_ps(a, FirstLanes(n - i));
        best = _mm256_max_ps(best, a);
        left = nextLeft;
    }
    // Folds 8 lanes to 4, then 2, then 1, leaving the largest in lane 0.
    __m128 h = _mm_max_ps(_mm256_castps256_ps128(best), _mm256_extractf128_ps(best, 1));
    h = _mm_max_ps(h, _mm_movehl_ps(h, h));
    h = _mm_max_ss(h, _mm_shuffle_ps(h, h, 1));
    // Has to follow the loop: when n is not a multiple of 8 the last store spills over out[n] and
    // beyond, where the right border lies.
    for (int c = 0; c < 3; c++) {
        out[c - 3] = out[c];
        out[n + c] = out[n - 3 + c];
    }
    return _mm_cvtss_f32(h);
}

namespace {

template <int Planes>
void ZFOM(long y, const float* a, const float* b, long bofs, long cs, long rs, long start, long end,
          double* err, double* wsum) {
    const float* A = a + y * rs;
    // With bofs >= 0, y selects the row of a only.
    const float* B = bofs < 0 ? b + y * rs : b + bofs;
    __m256 ws = _mm256_setzero_ps();
    __m256d lo = _mm256_setzero_pd(), hi = _mm256_setzero_pd();
    for (long i = start; i < end; i += 8) {
        // The weight multiplies both inputs' plane 0, so for finite values a zero in either one
        // removes the element from both sums.
        const __m256 w = _mm256_mul_ps(Ld(B + i), Ld(A + i));
        __m256 e = AbsPs(_mm256_mul_ps(_mm256_sub_ps(Ld(A + i + cs), Ld(B + i + cs)), w));
        if (Planes == 4) {
            const __m256 e2 = AbsPs(_mm256_mul_ps(_mm256_sub_ps(Ld(A + i + 2 * cs), Ld(B + i + 2 * cs)), w));
            const __m256 e3 = AbsPs(_mm256_mul_ps(_mm256_sub_ps(Ld(A + i + 3 * cs), Ld(B + i + 3 * cs)), w));
            e = _mm256_add_ps(_mm256_add_ps(e2, e), e3);
        }
        __m256 wk = w;
        // With start = 3 and end = 14 the second block begins at 11 and keeps three lanes, for 11,
        // 12 and 13.
        if (i + 8 > end) {
            const __m256 keep = FirstLanes(end - i);
            wk = _mm256_and_ps(wk, keep);
            e = _mm256_and_ps(e, keep);
        }
        ws = _mm256_add_ps(ws, wk);
        // Errors are widened to double before they are added, while weights stay in float until
        // the span is finished.
        lo = _mm256_add_pd(lo, _mm256_cvtps_pd(_mm256_castps256_ps128(e)));
        hi = _mm256_add_pd(hi, _mm256_cvtps_pd(_mm256_extractf128_ps(e, 1)));
    }
    // Adds to what err and wsum already hold, so the caller sets them before the first span. Each
    // is four doubles on a 32-byte boundary, which the aligned load and store require, and both
    // are rewritten even for an empty span.
    _mm256_store_pd(err, _mm256_add_pd(_mm256_add_pd(lo, hi), _mm256_load_pd(err)));
    const __m256d w4 = _mm256_add_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(ws)),
                                     _mm256_cvtps_pd(_mm256_extractf128_ps(ws, 1)));
    _mm256_store_pd(wsum, _mm256_add_pd(w4, _mm256_load_pd(wsum)));
}

}  // namespace

void ZFOM2Guts(long y, const float* a, const float* b, long bofs, long cs, long rs, long start, long end,
               double* err, double* wsum) {
    ZFOM<2>(y, a, b, bofs, cs, rs, start, end, err, wsum);
}

void ZFOM4Guts(long y, const float* a, const float* b, long bofs, long cs, long rs, long start, long end,
               double* err, double* wsum) {
    ZFOM<4>(y, a, b, bofs, cs, rs, start, end, err, wsum);
}

void SwapShortInPlace(short& v) { v = static_cast<short>(__builtin_bswap16(static_cast<uint16_t>(v))); }
void SwapUShortInPlace(unsigned short& v) { v = __builtin_bswap16(v); }
// 0x12345678 becomes 0x78563412; a second call restores it.
int SwapIntInPlace(int& v) { return v = static_cast<int>(__builtin_bswap32(static_cast<uint32_t>(v))); }
unsigned SwapUIntInPlace(unsigned& v) { return v = __builtin_bswap32(v); }
int SwapLongInPlace(int& v) { return SwapIntInPlace(v); }
unsigned SwapULongInPlace(unsigned& v) { return SwapUIntInPlace(v); }

namespace {

// bytes must be a multiple of width, and order must reverse each group of width bytes. Widths 4
// and 8 divide 16, so a vector never splits a value: 7 floats are 28 bytes, one vector and then
// three values by hand.
void SwapBytes(uint8_t* p, long bytes, int width, __m128i order) {
    long i = 0;
    for (; i + 16 <= bytes; i += 16) {
        __m128i* q = reinterpret_cast<__m128i*>(p + i);
        _mm_storeu_si128(q, _mm_shuffle_epi8(_mm_loadu_si128(q), order));
    }
    for (; i < bytes; i += width)
        for (int k = 0; k < width / 2; k++) {
            uint8_t t = p[i + k];
            p[i + k] = p[i + width - 1 - k];
            p[i + width - 1 - k] = t;
        }
}

}  // namespace

void SwapFloatInPlace(float& first, int n) {
    if (n <= 0) return;
    // The size is computed in long, and the bytes move as integers, so a swapped pattern that
    // happens to be a NaN keeps its bits.
    SwapBytes(reinterpret_cast<uint8_t*>(&first), 4L * n, 4,
              _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12));
}

void SwapDoubleInPlace(double& first, int n) {
    if (n <= 0) return;
    SwapBytes(reinterpret_cast<uint8_t*>(&first), 8L * n, 8,
              _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8));
}
