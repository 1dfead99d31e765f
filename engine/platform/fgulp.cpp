/*
 * Arithmetic on short float runs of limited length, eight lanes at a time. Most operations pass a
 * small lambda to Map1, Map2, Map3 or MapOver, which take the result's count from the operands,
 * work in whole blocks of 16 and set the target's count last. Elements past count are therefore
 * computed and overwritten too, and their values mean nothing. Comparisons yield either lane masks
 * or 1.0 and 0.0, depending on the method. Table lookup, pair stores and index calculation have an
 * AVX and an AVX2 body, chosen at each call by KernelsUseAVX2. Some transfers to caller memory
 * stop exactly at count while others round up, so buffer sizes need care.
 */
#include "engine/platform/fgulp.h"

#include <immintrin.h>

#include <cstring>

#include "engine/platform/kernel_dispatch.h"

namespace {

// Loop bound for whole blocks: negative counts give 0, counts above kMax are cut to it, and the
// rest round up, so 17 (when below kMax) becomes 32.
inline int Ceil16(int c) { return c <= 0 ? 0 : ((c > FGulp::kMax ? FGulp::kMax : c) + 15) & ~15; }
inline int Ceil8(int c) { return c <= 0 ? 0 : ((c > FGulp::kMax ? FGulp::kMax : c) + 7) & ~7; }
inline int Ceil4(int c) { return c <= 0 ? 0 : ((c > FGulp::kMax ? FGulp::kMax : c) + 3) & ~3; }
inline int Least(int a, int b) { return a < b ? a : b; }
// The clamped count without rounding, for loops that must not touch anything past the last counted
// element.
inline int Exact(int c) { return c <= 0 ? 0 : (c > FGulp::kMax ? FGulp::kMax : c); }

// L and S need 32-byte aligned addresses and fault otherwise. Loops keep this by starting at an
// aligned element and moving in steps of 8.
inline __m256 L(const float* p) { return _mm256_load_ps(p); }
inline void S(float* p, __m256 v) { _mm256_store_ps(p, v); }
inline __m256 B(float s) { return _mm256_set1_ps(s); }
// These comparisons give all one bits in a lane for true and all zero bits for false, not 1.0 and
// 0.0. They are ordered, so a NaN on either side counts as false.
inline __m256 Gt(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
inline __m256 Ge(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }
inline __m256 Lt(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
inline __m256 Le(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_LE_OQ); }
// Negative zero also compares equal, while a NaN does not and so passes through OneIfZero
// unchanged.
inline __m256 IsZero(__m256 a) { return _mm256_cmp_ps(a, _mm256_setzero_ps(), _CMP_EQ_OQ); }
// a where the divisor is not exactly zero, else 1.
inline __m256 OneIfZero(__m256 a) { return _mm256_blendv_ps(a, B(1.0f), IsZero(a)); }
// Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
inline __m256 Round(__m256 a) { return _mm256_round_ps(a, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC); }
inline __m256 Floor(__m256 a) { return _mm256_round_ps(a, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC); }
// The operand order matters: the AVX min and max return their second operand when either is NaN,
// so a NaN in a comes out as NaN rather than as a bound. If lo exceeds hi, the result is hi.
inline __m256 Clip(__m256 lo, __m256 a, __m256 hi) { return _mm256_min_ps(hi, _mm256_max_ps(lo, a)); }

// The result count is taken before any element is written, so the target may
// be one of the operands.
template <class F>
inline void Map1(FGulp& t, const FGulp& a, F f) {
    const int c = a.count;
    const float* pa = a.p();
    float* d = t.p();
    // Each block is loaded before it is stored at the same index, so working in place is fine. The
    // lanes past c hold leftovers, and f must tolerate any value there.
    for (int i = 0, e = Ceil16(c); i < e; i += 8) S(d + i, f(L(pa + i)));
    t.count = c;
}

template <class F>
inline void Map2(FGulp& t, const FGulp& a, const FGulp& b, F f) {
    // The shorter operand decides the length; the surplus of the longer one does not count in the
    // result.
    const int c = Least(a.count, b.count);
    const float* pa = a.p();
    const float* pb = b.p();
    float* d = t.p();
    for (int i = 0, e = Ceil16(c); i < e; i += 8) S(d + i, f(L(pa + i), L(pb + i)));
    t.count = c;
}

template <class F>
inline void Map3(FGulp& t, const FGulp& a, const FGulp& b, const FGulp& c3, F f) {
    const int c = Least(Least(a.count, b.count), c3.count);
    const float* pa = a.p();
    const float* pb = b.p();
    const float* pc = c3.p();
    float* d = t.p();
    for (int i = 0, e = Ceil16(c); i < e; i += 8) S(d + i, f(L(pa + i), L(pb + i), L(pc + i)));
    t.count = c;
}

// Operations that also read the target's own elements: c elements of the
// target t and operands a and b.
template <class F>
inline void MapOver(FGulp& t, int c, const FGulp& a, const FGulp& b, F f) {
    const float* pa = a.p();
    const float* pb = b.p();
    float* d = t.p();
    for (int i = 0, e = Ceil16(c); i < e; i += 8) S(d + i, f(L(d + i), L(pa + i), L(pb + i)));
    t.count = c;
}

// Four points of x, y, z (one 128-bit register each) to 12 packed floats.
inline void Pack4(__m128 x, __m128 y, __m128 z, float* out) {
    const __m128 xy = _mm_unpacklo_ps(x, y), xyh = _mm_unpackhi_ps(x, y);
    const __m128 yz = _mm_unpacklo_ps(y, z), yzh = _mm_unpackhi_ps(y, z);
    const __m128 zx = _mm_unpacklo_ps(z, x), zxh = _mm_unpackhi_ps(z, x);
    // The three stores hold x0 y0 z0 x1, then y1 z1 x2 y2, then z2 x3 y3 z3.
    _mm_storeu_ps(out, _mm_shuffle_ps(xy, zx, _MM_SHUFFLE(3, 0, 1, 0)));
    _mm_storeu_ps(out + 4, _mm_shuffle_ps(yz, xyh, _MM_SHUFFLE(1, 0, 3, 2)));
    _mm_storeu_ps(out + 8, _mm_shuffle_ps(zxh, yzh, _MM_SHUFFLE(3, 2, 3, 0)));
}

// 12 packed floats (four points) to x, y, z.
inline void Unpack4(__m128 in0, __m128 in1, __m128 in2, float* x, float* y, float* z) {
    // In the packed layout the four values of one coordinate sit in four different lanes across
    // the inputs. Two blends can therefore gather them without a clash, and one shuffle puts them
    // in order. The targets must be 16-byte aligned.
    __m128 t = _mm_blend_ps(_mm_blend_ps(in0, in1, 0x4), in2, 0x2);  // x0 x3 x2 x1
    _mm_store_ps(x, _mm_shuffle_ps(t, t, _MM_SHUFFLE(1, 2, 3, 0)));
    t = _mm_blend_ps(_mm_blend_ps(in0, in1, 0x9), in2, 0x4);  // y1 y0 y3 y2
    _mm_store_ps(y, _mm_shuffle_ps(t, t, _MM_SHUFFLE(2, 3, 0, 1)));
    t = _mm_blend_ps(_mm_blend_ps(in0, in1, 0x2), in2, 0x9);  // z2 z1 z0 z3
    _mm_store_ps(z, _mm_shuffle_ps(t, t, _MM_SHUFFLE(3, 0, 1, 2)));
}

// Points i .. c-1 of a pair store, one at a time.
inline void PairTail(const float* px, const float* py, int i, int c, float* dst) {
    for (; i < c; i++) {
        dst[2 * i] = px[i];
        dst[2 * i + 1] = py[i];
    }
}
inline void PairTail(const float* px, const float* py, int i, int c, int* dst) {
    for (; i < c; i++) {
        // Uses the same rounding mode as the vector conversion, so the tail agrees with the blocks
        // before it; a plain cast would truncate.
        dst[2 * i] = _mm_cvtss_si32(_mm_set_ss(px[i]));
        dst[2 * i + 1] = _mm_cvtss_si32(_mm_set_ss(py[i]));
    }
}

}  // namespace

// offset is the number of floats to skip from storage to the next 32-byte boundary. If storage
// lies 8 bytes past one, 24 bytes remain and offset is 6.
FGulp::FGulp()
    : count(kMax), offset(static_cast<int>((-reinterpret_cast<uintptr_t>(storage) & 31) / sizeof(float))) {}

// The copy lives at another address and may need another offset, so the delegated constructor
// works that out first and then only the counted elements are copied.
FGulp::FGulp(const FGulp& o) : FGulp() {
    count = o.count;
    std::memcpy(p(), o.p(), sizeof(float) * Exact(count));
}

FGulp& FGulp::operator=(const FGulp& o) {
    if (this == &o) return *this;
    // Depends on this object's own address, so it must never be taken from o.
    offset = static_cast<int>((-reinterpret_cast<uintptr_t>(storage) & 31) / sizeof(float));
    count = o.count;
    std::memcpy(p(), o.p(), sizeof(float) * Exact(count));
    return *this;
}

// An end before start leaves a negative count, which the loop bounds treat as empty. The elements
// themselves are not touched.
void FGulp::SetLen(int end, int start) { count = Least(end - start, kMax); }

// count must be set beforehand, as it says how much to read. src may have any alignment, and
// nothing past its last counted element is read.
void FGulp::LoadScaled(const float* src, float s) {
    const int c = Exact(count);
    float* d = p();
    int i = 0;
    for (; i + 8 <= c; i += 8) S(d + i, _mm256_mul_ps(_mm256_loadu_ps(src + i), B(s)));
    for (; i < c; i++) d[i] = src[i] * s;
}

void FGulp::Store(float* dst) const {
    const int c = Exact(count);
    const float* e = p();
    int i = 0;
    for (; i + 8 <= c; i += 8) _mm256_storeu_ps(dst + i, L(e + i));
    for (; i < c; i++) dst[i] = e[i];
}

void FGulp::StoreRoundInt(int* dst) const {
    const int c = Exact(count);
    const float* e = p();
    int i = 0;
    for (; i + 8 <= c; i += 8)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_cvtps_epi32(L(e + i)));
    if (i < c) {
        // A full vector store would run past the end of dst, so the last partial block goes
        // through a buffer and only the counted integers are copied.
        alignas(32) int tmp[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(tmp), _mm256_cvtps_epi32(L(e + i)));
        for (int k = 0; i < c; i++, k++) dst[i] = tmp[k];
    }
}

// Fills up to kMax whatever count is, and leaves count alone, so a later, longer SetLen still
// finds the value.
void FGulp::Constant(float v) {
    float* d = p();
    for (int i = 0; i < kMax; i += 8) S(d + i, B(v));
}

// Uses count as already set. With start 10 and step 2, lo begins as 10, 12 .. 24 and hi as 26 ..
// 40; the next block adds 32 to both.
void FGulp::Iota(float start, float step) {
    const float step8 = 8.0f * step, step16 = 16.0f * step;
    __m256 lo = _mm256_add_ps(B(start), _mm256_mul_ps(B(step8), _mm256_setr_ps(0.0f, 0.125f, 0.25f, 0.375f,
                                                                               0.5f, 0.625f, 0.75f, 0.875f)));
    __m256 hi = _mm256_add_ps(lo, B(step8));
    float* d = p();
    for (int i = 0, e = Ceil16(count); i < e; i += 16) {
        if (i) {
            lo = _mm256_add_ps(lo, B(step16));
            hi = _mm256_add_ps(hi, B(step16));
        }
        S(d + i, lo);
        S(d + i + 8, hi);
    }
}

// Bit k of a byte is the sign of element k in that group of eight, so a lane mask packs to one bit
// per element. Whole blocks of 16 are written: a count of 17 fills 4 bytes, and bits past count
// are meaningless.
void FGulp::PackSigns(unsigned char* bits) const {
    const float* e = p();
    for (int i = 0, n = Ceil16(count); i < n; i += 8)
        bits[i / 8] = static_cast<unsigned char>(_mm256_movemask_ps(L(e + i)));
}

void FGulp::add(const FGulp& a, const FGulp& b) {
    Map2(*this, a, b, [](__m256 x, __m256 y) { return _mm256_add_ps(x, y); });
}
void FGulp::sub(const FGulp& a, const FGulp& b) {
    Map2(*this, a, b, [](__m256 x, __m256 y) { return _mm256_sub_ps(x, y); });
}
void FGulp::mul(const FGulp& a, const FGulp& b) {
    Map2(*this, a, b, [](__m256 x, __m256 y) { return _mm256_mul_ps(x, y); });
}
void FGulp::div(const FGulp& a, const FGulp& b) {
    Map2(*this, a, b, [](__m256 x, __m256 y) { return _mm256_div_ps(x, y); });
}
// Where b is zero the divisor becomes 1, so the result there is a itself.
void FGulp::divCHKZ(const FGulp& a, const FGulp& b) {
    Map2(*this, a, b, [](__m256 x, __m256 y) { return _mm256_div_ps(x, OneIfZero(y)); });
}
// When either input is NaN the lane takes b's value, so a and b are not interchangeable; the same
// goes for fmax.
void FGulp::fmin(const FGulp& a, const FGulp& b) {
    Map2(*this, a, b, [](__m256 x, __m256 y) { return _mm256_min_ps(x, y); });
}
void FGulp::fmax(const FGulp& a, const FGulp& b) {
    Map2(*this, a, b, [](__m256 x, __m256 y) { return _mm256_max_ps(x, y); });
}
void FGulp::sumsq(const FGulp& a, const FGulp& b) {
    Map2(*this, a, b,
         [](__m256 x, __m256 y) { return _mm256_add_ps(_mm256_mul_ps(x, x), _mm256_mul_ps(y, y)); });
}
// The squares are formed without scaling, so large inputs overflow early: two elements of 1e20
// give infinity.
void FGulp::hypot(const FGulp& a, const FGulp& b) {
    Map2(*this, a, b, [](__m256 x, __m256 y) {
        return _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(x, x), _mm256_mul_ps(y, y)));
    });
}

void FGulp::add(const FGulp& a, float s) {
    Map1(*this, a, [s](__m256 x) { return _mm256_add_ps(x, B(s)); });
}
void FGulp::sub(const FGulp& a, float s) {
    Map1(*this, a, [s](__m256 x) { return _mm256_sub_ps(x, B(s)); });
}
void FGulp::mul(const FGulp& a, float s) {
    Map1(*this, a, [s](__m256 x) { return _mm256_mul_ps(x, B(s)); });
}
void FGulp::div(const FGulp& a, float s) {
    Map1(*this, a, [s](__m256 x) { return _mm256_div_ps(x, B(s)); });
}
void FGulp::fmin(const FGulp& a, float s) {
    Map1(*this, a, [s](__m256 x) { return _mm256_min_ps(x, B(s)); });
}
void FGulp::fmax(const FGulp& a, float s) {
    Map1(*this, a, [s](__m256 x) { return _mm256_max_ps(x, B(s)); });
}
// Works on the bit patterns. With a lane mask in a, the result is s where the mask is set and 0
// elsewhere.
void FGulp::fand(const FGulp& a, float s) {
    Map1(*this, a, [s](__m256 x) { return _mm256_and_ps(x, B(s)); });
}

void FGulp::floor(const FGulp& a) {
    Map1(*this, a, [](__m256 x) { return Floor(x); });
}
void FGulp::ceil(const FGulp& a) {
    Map1(*this, a, [](__m256 x) { return _mm256_round_ps(x, _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC); });
}
void FGulp::trunc(const FGulp& a) {
    Map1(*this, a, [](__m256 x) { return _mm256_round_ps(x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC); });
}
void FGulp::round(const FGulp& a) {
    Map1(*this, a, [](__m256 x) { return Round(x); });
}
void FGulp::sqrt(const FGulp& a) {
    Map1(*this, a, [](__m256 x) { return _mm256_sqrt_ps(x); });
}
// The processor's fast estimate, good to roughly 12 bits, as is recipApprox. Exact bits can differ
// between processor makes, so use sqrt and recip where results must be reproducible.
void FGulp::rsqrt(const FGulp& a) {
    Map1(*this, a, [](__m256 x) { return _mm256_rsqrt_ps(x); });
}
void FGulp::recipApprox(const FGulp& a) {
    Map1(*this, a, [](__m256 x) { return _mm256_rcp_ps(x); });
}
void FGulp::recip(const FGulp& a) {
    Map1(*this, a, [](__m256 x) { return _mm256_div_ps(B(1.0f), x); });
}
void FGulp::recipCHKZ(const FGulp& a) {
    Map1(*this, a, [](__m256 x) { return _mm256_div_ps(B(1.0f), OneIfZero(x)); });
}
// The zero test applies to the sum: a = -2 with s = 2 gives 1, not infinity.
void FGulp::recipCHKZ(const FGulp& a, float s) {
    Map1(*this, a, [s](__m256 x) { return _mm256_div_ps(B(1.0f), OneIfZero(_mm256_add_ps(B(s), x))); });
}

// Here s is the threshold: mask is overwritten with a > s, while the reciprocal is taken of a
// alone.
void FGulp::recipCHKZpos(const FGulp& a, FGulp& mask, float s) {
    const int c = a.count;
    const float* pa = a.p();
    float* d = p();
    float* m = mask.p();
    for (int i = 0, e = Ceil16(c); i < e; i += 8) {
        const __m256 x = L(pa + i);
        S(m + i, Gt(x, B(s)));
        S(d + i, _mm256_div_ps(B(1.0f), OneIfZero(x)));
    }
    count = mask.count = c;
}

// Unlike the form above, s is added to a first, t is the threshold, and the test is combined with
// what mask already holds, so mask needs valid contents on entry.
void FGulp::recipCHKZpos(const FGulp& a, float s, FGulp& mask, float t) {
    const int c = a.count;
    const float* pa = a.p();
    float* d = p();
    float* m = mask.p();
    for (int i = 0, e = Ceil16(c); i < e; i += 8) {
        const __m256 r = _mm256_add_ps(B(s), L(pa + i));
        S(m + i, _mm256_and_ps(L(m + i), Gt(r, B(t))));
        S(d + i, _mm256_div_ps(B(1.0f), OneIfZero(r)));
    }
    count = mask.count = c;
}

// Narrows the lane mask already in this object; the second a only fills MapOver's unused operand.
void FGulp::andGE(const FGulp& a, float s) {
    MapOver(*this, a.count, a, a, [s](__m256 t, __m256 x, __m256) { return _mm256_and_ps(t, Ge(x, B(s))); });
}

// A lane stays set only if both a and b lie within lo and hi, bounds included.
void FGulp::andInrange(float lo, const FGulp& a, const FGulp& b, float hi) {
    MapOver(*this, Least(a.count, b.count), a, b, [lo, hi](__m256 t, __m256 x, __m256 y) {
        const __m256 in = _mm256_and_ps(_mm256_and_ps(Le(B(lo), x), Le(x, B(hi))),
                                        _mm256_and_ps(Le(B(lo), y), Le(y, B(hi))));
        return _mm256_and_ps(t, in);
    });
}

void FGulp::andInrangeLT(float lo, const FGulp& a, float hi) {
    MapOver(*this, a.count, a, a, [lo, hi](__m256 t, __m256 x, __m256) {
        return _mm256_and_ps(t, _mm256_and_ps(Le(B(lo), x), Lt(x, B(hi))));
    });
}

// The mask is cut down to the bits of 1.0, so the result is 1.0 or 0.0 and can be multiplied or
// summed. hi is excluded, so ranges that share a bound do not both claim it.
void FGulp::inrangeLT(float lo, const FGulp& a, float hi) {
    Map1(*this, a,
         [lo, hi](__m256 x) { return _mm256_and_ps(B(1.0f), _mm256_and_ps(Le(B(lo), x), Lt(x, B(hi)))); });
}

void FGulp::inrangeLE(float lo, const FGulp& a, float hi) {
    Map1(*this, a,
         [lo, hi](__m256 x) { return _mm256_and_ps(B(1.0f), _mm256_and_ps(Le(B(lo), x), Le(x, B(hi)))); });
}

void FGulp::muladd(const FGulp& a, const FGulp& b, const FGulp& c) {
    Map3(*this, a, b, c, [](__m256 x, __m256 y, __m256 z) { return _mm256_add_ps(_mm256_mul_ps(x, y), z); });
}
void FGulp::mulsub(const FGulp& a, const FGulp& b, const FGulp& c) {
    Map3(*this, a, b, c, [](__m256 x, __m256 y, __m256 z) { return _mm256_sub_ps(_mm256_mul_ps(x, y), z); });
}
void FGulp::muladd(const FGulp& a, const FGulp& b, float s) {
    Map2(*this, a, b, [s](__m256 x, __m256 y) { return _mm256_add_ps(_mm256_mul_ps(x, y), B(s)); });
}
void FGulp::muladd(float s, const FGulp& a, const FGulp& b) {
    Map2(*this, a, b, [s](__m256 x, __m256 y) { return _mm256_add_ps(_mm256_mul_ps(B(s), x), y); });
}
void FGulp::mulsub(float s, const FGulp& a, const FGulp& b) {
    Map2(*this, a, b, [s](__m256 x, __m256 y) { return _mm256_sub_ps(_mm256_mul_ps(B(s), x), y); });
}
void FGulp::muladd(const FGulp& a, float s, const FGulp& b) {
    Map2(*this, a, b, [s](__m256 x, __m256 y) { return _mm256_add_ps(_mm256_mul_ps(x, B(s)), y); });
}
void FGulp::mulsub(const FGulp& a, float s, const FGulp& b) {
    Map2(*this, a, b, [s](__m256 x, __m256 y) { return _mm256_sub_ps(_mm256_mul_ps(x, B(s)), y); });
}
void FGulp::muladd(float s, const FGulp& a, float t) {
    Map1(*this, a, [s, t](__m256 x) { return _mm256_add_ps(_mm256_mul_ps(B(s), x), B(t)); });
}
void FGulp::muladd(const FGulp& a, float s, float t) {
    Map1(*this, a, [s, t](__m256 x) { return _mm256_add_ps(_mm256_mul_ps(B(s), x), B(t)); });
}
void FGulp::mulmul(const FGulp& a, const FGulp& b, const FGulp& c) {
    Map3(*this, a, b, c, [](__m256 x, __m256 y, __m256 z) { return _mm256_mul_ps(_mm256_mul_ps(x, y), z); });
}
void FGulp::mulmul(float s, const FGulp& a, const FGulp& b) {
    Map2(*this, a, b, [s](__m256 x, __m256 y) { return _mm256_mul_ps(_mm256_mul_ps(B(s), x), y); });
}
void FGulp::mulmuladd(float s, const FGulp& a, const FGulp& b, float t) {
    Map2(*this, a, b, [s, t](__m256 x, __m256 y) {
        return _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(B(s), x), y), B(t));
    });
}
void FGulp::muladdmul(float s, const FGulp& a, float t, const FGulp& b) {
    Map2(*this, a, b, [s, t](__m256 x, __m256 y) {
        return _mm256_add_ps(_mm256_mul_ps(B(s), x), _mm256_mul_ps(B(t), y));
    });
}
// Summed as two pairs, (s1 a + s2 b) + (s3 c + s4); another grouping could change the last bits.
void FGulp::trimuladd(float s1, const FGulp& a, float s2, const FGulp& b, float s3, const FGulp& c,
                      float s4) {
    Map3(*this, a, b, c, [=](__m256 x, __m256 y, __m256 z) {
        return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(B(s1), x), _mm256_mul_ps(B(s2), y)),
                             _mm256_add_ps(_mm256_mul_ps(B(s3), z), B(s4)));
    });
}
// Goes from a at w = 0 to b at w = 1: a = 10, b = 20, w = 0.25 gives 12.5. At w = 1 rounding may
// leave it slightly off b.
void FGulp::blend(const FGulp& a, const FGulp& b, const FGulp& w) {
    Map3(*this, a, b, w, [](__m256 x, __m256 y, __m256 v) {
        return _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(y, x), v), x);
    });
}

// Adds the weighted distance of a from 255 to d: d = 100, a = 55, w = 0.5 gives 200. The length is
// d's own count, so a and w must hold at least as many elements.
void funkyblend(FGulp& d, const FGulp& a, const FGulp& w) {
    MapOver(d, d.count, a, w, [](__m256 t, __m256 x, __m256 v) {
        return _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(B(255.0f), x), v), t);
    });
}

void FGulp::clip(float lo, const FGulp& a, float hi) {
    Map1(*this, a, [=](__m256 x) { return Clip(B(lo), x, B(hi)); });
}
void FGulp::mulclip(float lo, const FGulp& a, const FGulp& b, float hi) {
    Map2(*this, a, b, [=](__m256 x, __m256 y) { return Clip(B(lo), _mm256_mul_ps(x, y), B(hi)); });
}
void FGulp::mulround(const FGulp& a, const FGulp& b) {
    Map2(*this, a, b, [](__m256 x, __m256 y) { return Round(_mm256_mul_ps(x, y)); });
}
// Rounds before clipping, so a bound that is not a whole number is returned as it stands.
void FGulp::mulroundclip(float lo, const FGulp& a, const FGulp& b, float hi) {
    Map2(*this, a, b, [=](__m256 x, __m256 y) { return Clip(B(lo), Round(_mm256_mul_ps(x, y)), B(hi)); });
}
void FGulp::clipoffs(float lo, const FGulp& a, float s, float hi) {
    Map1(*this, a, [=](__m256 x) { return Clip(B(lo), _mm256_add_ps(x, B(s)), B(hi)); });
}

// inside is judged on the shifted value before clipping, since afterwards every number would pass.
// With lo 0, hi 10 and s = -0.5, a = 10.8 becomes 10.3 and gives 10 with inside 0.
void FGulp::clipoffsLE(float lo, const FGulp& a, float s, float hi, FGulp& inside) {
    const int c = a.count;
    const float* pa = a.p();
    float* d = p();
    float* in = inside.p();
    for (int i = 0, e = Ceil16(c); i < e; i += 8) {
        const __m256 t = _mm256_add_ps(L(pa + i), B(s));
        S(in + i, _mm256_and_ps(B(1.0f), _mm256_and_ps(Le(B(lo), t), Le(t, B(hi)))));
        S(d + i, Clip(B(lo), t, B(hi)));
    }
    count = inside.count = c;
}

// Numbers come out between 0 and hi, so with hi at the table's last entry they can serve as
// indices for gatherLUT.
void FGulp::LUTscale(const FGulp& a, float s, float hi) {
    Map1(*this, a, [=](__m256 x) { return Clip(_mm256_setzero_ps(), _mm256_mul_ps(x, B(s)), B(hi)); });
}

// Cuts towards zero, so the fraction keeps the sign: -2.75 splits into -2 and -0.75. whole must be
// a different object, or the fraction would overwrite it.
void FGulp::modf(const FGulp& a, FGulp& whole) {
    const int c = a.count;
    const float* pa = a.p();
    float* d = p();
    float* w = whole.p();
    for (int i = 0, e = Ceil16(c); i < e; i += 8) {
        const __m256 x = L(pa + i);
        const __m256 t = _mm256_round_ps(x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        S(w + i, t);
        S(d + i, _mm256_sub_ps(x, t));
    }
    count = whole.count = c;
}

// Rounds down instead of towards zero, so the fraction is not negative. For x = -2.75, s = 4, t =
// 10, the floor is -3, whole gets 7 and the fraction 0.25 gives step 1.
void FGulp::modfscaledoffs(const FGulp& a, float s, float t, FGulp& whole) {
    const int c = a.count;
    const float* pa = a.p();
    float* d = p();
    float* w = whole.p();
    for (int i = 0, e = Ceil16(c); i < e; i += 8) {
        const __m256 x = L(pa + i);
        const __m256 f = Floor(x);
        S(w + i, _mm256_add_ps(f, B(t)));
        S(d + i, Floor(_mm256_mul_ps(_mm256_sub_ps(x, f), B(s))));
    }
    count = whole.count = c;
}

void FGulp::gatherLUT(const float* table, const FGulp& index) {
    if (KernelsUseAVX2())
        gatherLUT_AVX2(table, index);
    else
        gatherLUT_AVX(table, index);
}

void FGulp::gatherLUT_AVX(const float* table, const FGulp& index) {
    // The exact count is needed here: leftover values past it could index far outside the table.
    // The counted indices are not checked either, so they must truncate to valid entries.
    const int c = Exact(index.count);
    const float* x = index.p();
    float* d = p();
    int i = 0;
    for (; i + 8 <= c; i += 8) {
        // AVX has no gather, so the truncated indices go through memory and the entries are
        // fetched one by one.
        alignas(32) int k[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(k), _mm256_cvttps_epi32(L(x + i)));
        for (int j = 0; j < 8; j++) d[i + j] = table[k[j]];
    }
    for (; i < c; i++) d[i] = table[_mm_cvttss_si32(_mm_set_ss(x[i]))];
    count = index.count;
}

// The attribute allows AVX2 instructions in this function alone; on a processor without them the
// call would stop with an illegal instruction, hence the choice in gatherLUT.
__attribute__((target("avx2"))) void FGulp::gatherLUT_AVX2(const float* table, const FGulp& index) {
    const int c = Exact(index.count);
    const float* x = index.p();
    float* d = p();
    int i = 0;
    for (; i + 8 <= c; i += 8) S(d + i, _mm256_i32gather_ps(table, _mm256_cvttps_epi32(L(x + i)), 4));
    for (; i < c; i++) d[i] = table[_mm_cvttss_si32(_mm_set_ss(x[i]))];
    count = index.count;
}

FGulp FGulp::operator+(const FGulp& b) const {
    FGulp r;
    r.add(*this, b);
    return r;
}
FGulp FGulp::operator-(const FGulp& b) const {
    FGulp r;
    r.sub(*this, b);
    return r;
}
FGulp FGulp::operator*(const FGulp& b) const {
    FGulp r;
    r.mul(*this, b);
    return r;
}
FGulp FGulp::operator/(const FGulp& b) const {
    FGulp r;
    r.div(*this, b);
    return r;
}
FGulp FGulp::operator+(float s) const {
    FGulp r;
    r.add(*this, s);
    return r;
}
FGulp FGulp::operator-(float s) const {
    FGulp r;
    r.sub(*this, s);
    return r;
}
FGulp FGulp::operator*(float s) const {
    FGulp r;
    r.mul(*this, s);
    return r;
}
// Multiplies by a reciprocal that is itself rounded, so the last bit can differ from div with the
// same s.
FGulp FGulp::operator/(float s) const {
    FGulp r;
    r.mul(*this, 1.0f / s);
    return r;
}
// Working in place is fine because Map2 reads before it writes. A shorter b also shortens this
// object.
FGulp& FGulp::operator+=(const FGulp& b) {
    add(*this, b);
    return *this;
}
FGulp& FGulp::operator-=(const FGulp& b) {
    sub(*this, b);
    return *this;
}
FGulp& FGulp::operator*=(const FGulp& b) {
    mul(*this, b);
    return *this;
}
FGulp& FGulp::operator/=(const FGulp& b) {
    div(*this, b);
    return *this;
}
FGulp& FGulp::operator+=(float s) {
    add(*this, s);
    return *this;
}
FGulp& FGulp::operator-=(float s) {
    sub(*this, s);
    return *this;
}
FGulp& FGulp::operator*=(float s) {
    mul(*this, s);
    return *this;
}
FGulp& FGulp::operator/=(float s) {
    mul(*this, 1.0f / s);
    return *this;
}

void FGulpPt::Store(float* dst) const {
    if (KernelsUseAVX2())
        Store_AVX2(dst);
    else
        Store_AVX(dst);
}

// x.count alone sets the number of pairs, and dst receives exactly twice that many floats.
void FGulpPt::Store_AVX(float* dst) const {
    const int c = Exact(x.count);
    const float* px = x.p();
    const float* py = y.p();
    int i = 0;
    for (; i + 8 <= c; i += 8) {
        // The unpacks work within 128-bit halves: lo holds pairs 0, 1 and 4, 5, hi holds 2, 3 and
        // 6, 7. The permutes then join the two low halves and the two high halves, restoring the
        // order.
        const __m256 lo = _mm256_unpacklo_ps(L(px + i), L(py + i)),
                     hi = _mm256_unpackhi_ps(L(px + i), L(py + i));
        _mm256_storeu_ps(dst + 2 * i, _mm256_permute2f128_ps(lo, hi, 0x20));
        _mm256_storeu_ps(dst + 2 * i + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
    }
    PairTail(px, py, i, c, dst);
}

__attribute__((target("avx2"))) void FGulpPt::Store_AVX2(float* dst) const {
    const int c = Exact(x.count);
    const float* px = x.p();
    const float* py = y.p();
    int i = 0;
    for (; i + 8 <= c; i += 8) {
        // Lanes reordered 0 1 4 5 | 2 3 6 7 so that the in-lane unpacks come out in order.
        const __m256 xs = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(L(px + i)), 0xD8));
        const __m256 ys = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(L(py + i)), 0xD8));
        _mm256_storeu_ps(dst + 2 * i, _mm256_unpacklo_ps(xs, ys));
        _mm256_storeu_ps(dst + 2 * i + 8, _mm256_unpackhi_ps(xs, ys));
    }
    PairTail(px, py, i, c, dst);
}

void FGulpPt::StoreRounded(int* dst) const {
    if (KernelsUseAVX2())
        StoreRounded_AVX2(dst);
    else
        StoreRounded_AVX(dst);
}

void FGulpPt::StoreRounded_AVX(int* dst) const {
    const int c = Exact(x.count);
    const float* px = x.p();
    const float* py = y.p();
    int i = 0;
    for (; i + 8 <= c; i += 8) {
        // The casts only relabel the bits. AVX has no 256-bit integer unpack, so the float
        // shuffles move the integers unchanged.
        const __m256 xi = _mm256_castsi256_ps(_mm256_cvtps_epi32(L(px + i)));
        const __m256 yi = _mm256_castsi256_ps(_mm256_cvtps_epi32(L(py + i)));
        const __m256 lo = _mm256_unpacklo_ps(xi, yi), hi = _mm256_unpackhi_ps(xi, yi);
        _mm256_storeu_ps(reinterpret_cast<float*>(dst + 2 * i), _mm256_permute2f128_ps(lo, hi, 0x20));
        _mm256_storeu_ps(reinterpret_cast<float*>(dst + 2 * i + 8), _mm256_permute2f128_ps(lo, hi, 0x31));
    }
    PairTail(px, py, i, c, dst);
}

__attribute__((target("avx2"))) void FGulpPt::StoreRounded_AVX2(int* dst) const {
    const int c = Exact(x.count);
    const float* px = x.p();
    const float* py = y.p();
    int i = 0;
    for (; i + 8 <= c; i += 8) {
        // Swaps the middle two 64-bit quarters, so that the in-lane unpacks below give pairs 0-3
        // and 4-7 in order.
        const __m256i xi = _mm256_permute4x64_epi64(_mm256_cvtps_epi32(L(px + i)), 0xD8);
        const __m256i yi = _mm256_permute4x64_epi64(_mm256_cvtps_epi32(L(py + i)), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 2 * i), _mm256_unpacklo_epi32(xi, yi));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 2 * i + 8), _mm256_unpackhi_epi32(xi, yi));
    }
    PairTail(px, py, i, c, dst);
}

namespace {

// Computes y * ystride + x * xstride from integer coordinates: x = 5, y = 2 with strides 4 and 640
// gives 1300. Only the low 32 bits of the products are kept. Multiplies run on 128-bit halves, as
// AVX has no 256-bit integer multiply.
template <bool Truncate>
void IndexCalcAVX(const FGulpPt& p, int ystride, int xstride, int* out) {
    const float* px = p.x.p();
    const float* py = p.y.p();
    const __m128i ys = _mm_set1_epi32(ystride), xs = _mm_set1_epi32(xstride);
    for (int i = 0, e = Ceil8(p.x.count); i < e; i += 8) {
        // Truncate is fixed at compile time: 2.7 becomes 2 when set and 3 when not.
        const __m256i xi = Truncate ? _mm256_cvttps_epi32(L(px + i)) : _mm256_cvtps_epi32(L(px + i));
        const __m256i yi = Truncate ? _mm256_cvttps_epi32(L(py + i)) : _mm256_cvtps_epi32(L(py + i));
        const __m128i lo = _mm_add_epi32(_mm_mullo_epi32(_mm256_castsi256_si128(yi), ys),
                                         _mm_mullo_epi32(_mm256_castsi256_si128(xi), xs));
        const __m128i hi = _mm_add_epi32(_mm_mullo_epi32(_mm256_extractf128_si256(yi, 1), ys),
                                         _mm_mullo_epi32(_mm256_extractf128_si256(xi, 1), xs));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 4), hi);
    }
}

template <bool Truncate>
__attribute__((target("avx2"))) void IndexCalcAVX2(const FGulpPt& p, int ystride, int xstride, int* out) {
    const float* px = p.x.p();
    const float* py = p.y.p();
    const __m256i ys = _mm256_set1_epi32(ystride), xs = _mm256_set1_epi32(xstride);
    // Rounds up to 16 where the AVX form rounds up to 8. For 5 points this one writes 16 integers
    // and the other 8, so out needs room for the larger size.
    for (int i = 0, e = Ceil16(p.x.count); i < e; i += 8) {
        const __m256i xi = Truncate ? _mm256_cvttps_epi32(L(px + i)) : _mm256_cvtps_epi32(L(px + i));
        const __m256i yi = Truncate ? _mm256_cvttps_epi32(L(py + i)) : _mm256_cvtps_epi32(L(py + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                            _mm256_add_epi32(_mm256_mullo_epi32(yi, ys), _mm256_mullo_epi32(xi, xs)));
    }
}

}  // namespace

void IndexCalcR(const FGulpPt& p, int ystride, int xstride, int* out) {
    if (KernelsUseAVX2())
        IndexCalcR_AVX2(p, ystride, xstride, out);
    else
        IndexCalcR_AVX(p, ystride, xstride, out);
}
void IndexCalcR_AVX(const FGulpPt& p, int ystride, int xstride, int* out) {
    IndexCalcAVX<false>(p, ystride, xstride, out);
}
void IndexCalcR_AVX2(const FGulpPt& p, int ystride, int xstride, int* out) {
    IndexCalcAVX2<false>(p, ystride, xstride, out);
}

void IndexCalcT(const FGulpPt& p, int ystride, int xstride, int* out) {
    if (KernelsUseAVX2())
        IndexCalcT_AVX2(p, ystride, xstride, out);
    else
        IndexCalcT_AVX(p, ystride, xstride, out);
}
void IndexCalcT_AVX(const FGulpPt& p, int ystride, int xstride, int* out) {
    IndexCalcAVX<true>(p, ystride, xstride, out);
}
void IndexCalcT_AVX2(const FGulpPt& p, int ystride, int xstride, int* out) {
    IndexCalcAVX2<true>(p, ystride, xstride, out);
}

namespace {

// Writes whole groups of 8 points: 5 points fill 24 floats, and out must have that room. It may
// have any alignment.
void StoreTriples(const FGulp& x, const FGulp& y, const FGulp& z, float* out) {
    const float* px = x.p();
    const float* py = y.p();
    const float* pz = z.p();
    for (int i = 0, e = Ceil8(x.count); i < e; i += 4)
        Pack4(_mm_load_ps(px + i), _mm_load_ps(py + i), _mm_load_ps(pz + i), out + 3 * i);
}

}  // namespace

void StorePtF(const FGulpPt& p, const FGulp& z, float* out) { StoreTriples(p.x, p.y, z, out); }

// x.count must be set first; it governs all three coordinates. Points are read in groups of 4, so
// a count of 5 reads 24 floats from xyz.
void FGulpVec::Load(const float* xyz) {
    for (int i = 0, e = Ceil4(x.count); i < e; i += 4) {
        const float* s = xyz + 3 * i;
        Unpack4(_mm_loadu_ps(s), _mm_loadu_ps(s + 4), _mm_loadu_ps(s + 8), x.p() + i, y.p() + i, z.p() + i);
    }
}

// Each group of four doubles is narrowed to floats before unpacking, so the layout and the
// rounding up to 4 points match the float form.
void FGulpVec::Load(const double* xyz) {
    for (int i = 0, e = Ceil4(x.count); i < e; i += 4) {
        const double* s = xyz + 3 * i;
        Unpack4(_mm256_cvtpd_ps(_mm256_loadu_pd(s)), _mm256_cvtpd_ps(_mm256_loadu_pd(s + 4)),
                _mm256_cvtpd_ps(_mm256_loadu_pd(s + 8)), x.p() + i, y.p() + i, z.p() + i);
    }
}

// Writes x, y, z, 0 for each point by transposing four points at a time. out must be 16-byte
// aligned and have room for the count rounded up to 4 points.
void FGulpVec::Store4(float* out) const {
    for (int i = 0, e = Ceil4(x.count); i < e; i += 4) {
        __m128 a = _mm_load_ps(x.p() + i), b = _mm_load_ps(y.p() + i), c = _mm_load_ps(z.p() + i),
               d = _mm_setzero_ps();
        _MM_TRANSPOSE4_PS(a, b, c, d);
        _mm_store_ps(out + 4 * i, a);
        _mm_store_ps(out + 4 * i + 4, b);
        _mm_store_ps(out + 4 * i + 8, c);
        _mm_store_ps(out + 4 * i + 12, d);
    }
}

void FGulpVec::StorePacked(float* out) const { StoreTriples(x, y, z, out); }
