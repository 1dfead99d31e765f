/*
 * Runs arithmetic, range masks and min/max over gulps of up to 64 doubles, four AVX lanes at a
 * time. Values enter through Load or the interleaved-point loaders, which read the count already
 * set, so a shorter gulp needs its length first. The element-wise operations work in whole blocks,
 * mostly through Map, and derive the result's count from their operands, so elements past the
 * count hold leftovers. Copying, Store and minmax go back to the exact count. Results leave
 * through Store, or as floats through FGulp::trimuladd.
 */
#include "engine/platform/dgulp.h"

#include <immintrin.h>

#include <cstring>

#include "engine/platform/fgulp.h"

namespace {

// Clamps a count to 0..64. The count is a public field and SetLen can leave it negative, so loop
// bounds go through here.
inline int Exact(int c) { return c <= 0 ? 0 : (c > DGulp::kMax ? DGulp::kMax : c); }
// Rounds the clamped count up: 9 gives 16, -3 gives 0. Since 64 is itself a multiple of 8, the
// result never passes the gulp's capacity.
inline int Ceil8(int c) { return (Exact(c) + 7) & ~7; }
inline int Ceil4(int c) { return (Exact(c) + 3) & ~3; }
inline int Least(int a, int b) { return a < b ? a : b; }

inline __m256d L(const double* p) { return _mm256_load_pd(p); }
inline void S(double* p, __m256d v) { _mm256_store_pd(p, v); }
inline __m256d B(double s) { return _mm256_set1_pd(s); }
// Ordered comparisons yield all one bits or all zero bits per lane, and zero when either side is
// NaN. The all-ones pattern is itself a NaN as a double, so masks are for bitwise use, not
// arithmetic.
inline __m256d Gt(__m256d a, __m256d b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
inline __m256d Ge(__m256d a, __m256d b) { return _mm256_cmp_pd(a, b, _CMP_GE_OQ); }
inline __m256d Le(__m256d a, __m256d b) { return _mm256_cmp_pd(a, b, _CMP_LE_OQ); }
// Negative zero compares equal to zero and is replaced too; NaN is not, and passes through.
inline __m256d OneIfZero(__m256d a) {
    return _mm256_blendv_pd(a, B(1.0), _mm256_cmp_pd(a, _mm256_setzero_pd(), _CMP_EQ_OQ));
}

// c elements of target t from operands a and b (and t's own elements).
template <class F>
inline void Map(DGulp& t, int c, const DGulp& a, const DGulp& b, F f) {
    const double* pa = a.p();
    const double* pb = b.p();
    double* d = t.p();
    for (int i = 0, e = Ceil8(c); i < e; i += 4) S(d + i, f(L(d + i), L(pa + i), L(pb + i)));
    t.count = c;
}

// Bytes up to the next 32-byte boundary: an address ending in 0x08 gives 24. Doubles aligned to 8
// bytes skip at most three slots, so 64 elements fit in the 68 of storage.
int AlignOffset(const double* storage) {
    return static_cast<int>(-reinterpret_cast<uintptr_t>(storage) & 31);
}

}  // namespace

DGulp::DGulp() : count(kMax), offset(AlignOffset(storage)) {}

// The offset depends on this object's own address, so it is computed afresh and elements are
// copied from p() to p(). A raw byte copy of the object could leave the elements misaligned.
DGulp::DGulp(const DGulp& o) : DGulp() {
    count = o.count;
    std::memcpy(p(), o.p(), sizeof(double) * Exact(count));
}

DGulp& DGulp::operator=(const DGulp& o) {
    if (this == &o) return *this;
    offset = AlignOffset(storage);
    count = o.count;
    std::memcpy(p(), o.p(), sizeof(double) * Exact(count));
    return *this;
}

// Only the upper end is limited: (100, 20) gives 64, while an end below start stays negative and
// is processed as empty.
void DGulp::SetLen(int end, int start) { count = Least(end - start, kMax); }

void DGulp::Load(const double* src) {
    const int c = Exact(count);
    double* d = p();
    int i = 0;
    // Full vectors first, then single elements, so nothing past src[count - 1] is read: a count of
    // 7 takes one vector and three singles.
    for (; i + 4 <= c; i += 4) S(d + i, _mm256_loadu_pd(src + i));
    for (; i < c; i++) d[i] = src[i];
}

void DGulp::Store(double* dst) const {
    const int c = Exact(count);
    const double* e = p();
    int i = 0;
    for (; i + 4 <= c; i += 4) _mm256_storeu_pd(dst + i, L(e + i));
    for (; i < c; i++) dst[i] = e[i];
}

void DGulp::mul(const DGulp& a, const DGulp& b) {
    Map(*this, Least(a.count, b.count), a, b,
        [](__m256d, __m256d x, __m256d y) { return _mm256_mul_pd(x, y); });
}
void DGulp::mulmul(double s, const DGulp& a, const DGulp& b) {
    Map(*this, Least(a.count, b.count), a, b,
        [s](__m256d, __m256d x, __m256d y) { return _mm256_mul_pd(_mm256_mul_pd(B(s), x), y); });
}
void DGulp::muladd(const DGulp& a, double s, double t) {
    Map(*this, a.count, a, a,
        [s, t](__m256d, __m256d x, __m256d) { return _mm256_add_pd(_mm256_mul_pd(B(s), x), B(t)); });
}
void DGulp::sumsq(const DGulp& a, const DGulp& b) {
    Map(*this, Least(a.count, b.count), a, b, [](__m256d, __m256d x, __m256d y) {
        return _mm256_add_pd(_mm256_mul_pd(x, x), _mm256_mul_pd(y, y));
    });
}
void DGulp::sumsclsq(double s, const DGulp& a, const DGulp& b) {
    Map(*this, Least(a.count, b.count), a, b, [s](__m256d, __m256d x, __m256d y) {
        const __m256d sx = _mm256_mul_pd(B(s), x);
        return _mm256_add_pd(_mm256_mul_pd(sx, sx), _mm256_mul_pd(y, y));
    });
}
void DGulp::recipCHKZ(const DGulp& a) {
    Map(*this, a.count, a, a,
        [](__m256d, __m256d x, __m256d) { return _mm256_div_pd(B(1.0), OneIfZero(x)); });
}
void DGulp::recipCHKZ(const DGulp& a, double s) {
    Map(*this, a.count, a, a, [s](__m256d, __m256d x, __m256d) {
        return _mm256_div_pd(B(1.0), OneIfZero(_mm256_add_pd(B(s), x)));
    });
}

// The mask does not influence the reciprocal: with s = 0 and an element of -2, the mask is clear
// yet the result is -0.5.
void DGulp::recipCHKZpos(const DGulp& a, DGulp& mask, double s) {
    const int c = a.count;
    const double* pa = a.p();
    double* d = p();
    double* m = mask.p();
    for (int i = 0, e = Ceil8(c); i < e; i += 4) {
        const __m256d x = L(pa + i);
        S(m + i, Gt(x, B(s)));
        S(d + i, _mm256_div_pd(B(1.0), OneIfZero(x)));
    }
    count = mask.count = c;
}

// The mask is read as well as written, so it must be filled beforehand. With s = 1, t = 0 and an
// element of -1, r is 0: the mask clears and the result is 1.
void DGulp::recipCHKZpos(const DGulp& a, double s, DGulp& mask, double t) {
    const int c = a.count;
    const double* pa = a.p();
    double* d = p();
    double* m = mask.p();
    for (int i = 0, e = Ceil8(c); i < e; i += 4) {
        const __m256d r = _mm256_add_pd(B(s), L(pa + i));
        S(m + i, _mm256_and_pd(L(m + i), Gt(r, B(t))));
        S(d + i, _mm256_div_pd(B(1.0), OneIfZero(r)));
    }
    count = mask.count = c;
}

// This gulp must already hold a mask; a cleared element stays cleared, and a NaN in the operand
// clears its own.
void DGulp::andGE(const DGulp& a, double s) {
    Map(*this, a.count, a, a, [s](__m256d t, __m256d x, __m256d) { return _mm256_and_pd(t, Ge(x, B(s))); });
}

void DGulp::andInrange(double lo, const DGulp& a, const DGulp& b, double hi) {
    Map(*this, Least(a.count, b.count), a, b, [lo, hi](__m256d t, __m256d x, __m256d y) {
        const __m256d in = _mm256_and_pd(_mm256_and_pd(Le(B(lo), x), Le(x, B(hi))),
                                         _mm256_and_pd(Le(B(lo), y), Le(y, B(hi))));
        return _mm256_and_pd(t, in);
    });
}

void DGulp::andInrange(double lo, const DGulp& a, double hi) {
    Map(*this, Least(count, a.count), a, a, [lo, hi](__m256d t, __m256d x, __m256d) {
        return _mm256_and_pd(t, _mm256_and_pd(Le(B(lo), x), Le(x, B(hi))));
    });
}

// The caller's lo and hi seed the search, so they must be initialised; an empty gulp returns them
// unchanged. For 15 elements the steps cover 0-7, 8-11, 12-13 and 14, so leftovers past the count
// never reach the bounds.
void DGulp::minmax(double& lo, double& hi) const {
    const int c = Exact(count);
    const double* e = p();
    // min and max return their second operand when either is NaN: the
    // elements go first, so that a NaN element is passed over (it fails every
    // comparison) instead of wiping out its lane's bound.
    __m256d lo0 = B(lo), lo1 = lo0, hi0 = B(hi), hi1 = hi0;
    int i = 0;
    for (; i + 8 <= c; i += 8) {
        lo0 = _mm256_min_pd(L(e + i), lo0);
        hi0 = _mm256_max_pd(L(e + i), hi0);
        lo1 = _mm256_min_pd(L(e + i + 4), lo1);
        hi1 = _mm256_max_pd(L(e + i + 4), hi1);
    }
    if (i + 4 <= c) {
        lo0 = _mm256_min_pd(L(e + i), lo0);
        hi0 = _mm256_max_pd(L(e + i), hi0);
        i += 4;
    }
    lo0 = _mm256_min_pd(lo0, lo1);
    hi0 = _mm256_max_pd(hi0, hi1);
    __m128d l = _mm_min_pd(_mm256_castpd256_pd128(lo0), _mm256_extractf128_pd(lo0, 1));
    __m128d h = _mm_max_pd(_mm256_castpd256_pd128(hi0), _mm256_extractf128_pd(hi0, 1));
    // Here i is a multiple of 4, which gives the aligned load its 16-byte boundary.
    if (i + 2 <= c) {
        l = _mm_min_pd(_mm_load_pd(e + i), l);
        h = _mm_max_pd(_mm_load_pd(e + i), h);
        i += 2;
    }
    l = _mm_min_sd(l, _mm_unpackhi_pd(l, l));
    h = _mm_max_sd(h, _mm_unpackhi_pd(h, h));
    if (i < c) {
        l = _mm_min_sd(_mm_load_sd(e + i), l);
        h = _mm_max_sd(_mm_load_sd(e + i), h);
    }
    lo = _mm_cvtsd_f64(l);
    hi = _mm_cvtsd_f64(h);
}

void DGulp::trimuladd(double s1, const DGulp& a, double s2, const DGulp& b, double s3, const DGulp& c,
                      double s4) {
    const int n = Least(Least(a.count, b.count), c.count);
    const double* pa = a.p();
    const double* pb = b.p();
    const double* pc = c.p();
    double* d = p();
    for (int i = 0, e = Ceil8(n); i < e; i += 4)
        S(d + i,
          _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(B(s1), L(pa + i)), _mm256_mul_pd(B(s2), L(pb + i))),
                        _mm256_add_pd(_mm256_mul_pd(B(s3), L(pc + i)), B(s4))));
    count = n;
}

// Each four doubles narrow to four floats only after the whole sum, so rounding to float happens
// once. The aligned store needs d on a 16-byte boundary. A count of 17 writes 32 floats, those
// past 17 coming from leftover elements.
void FGulp::trimuladd(double s1, const DGulp& a, double s2, const DGulp& b, double s3, const DGulp& c,
                      double s4) {
    const int n = Least(Least(a.count, b.count), c.count);
    const double* pa = a.p();
    const double* pb = b.p();
    const double* pc = c.p();
    float* d = p();
    // Whole blocks of 16 floats; the double gulps hold 64 elements, so the
    // reads stay inside their storage.
    const int e = n <= 0 ? 0 : ((Exact(n) + 15) & ~15);
    for (int i = 0; i < e; i += 4) {
        const __m256d v =
            _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(B(s1), L(pa + i)), _mm256_mul_pd(B(s2), L(pb + i))),
                          _mm256_add_pd(_mm256_mul_pd(B(s3), L(pc + i)), B(s4)));
        _mm_store_ps(d + i, _mm256_cvtpd_ps(v));
    }
    count = n;
}

namespace {

template <bool Scaled>
void LoadTriples(DGulpVec& v, const double* xyz, const double* scale) {
    double* x = v.x.p();
    double* y = v.y.p();
    double* z = v.z.p();
    // The unscaled form passes a null scale, which the template flag keeps from being
    // dereferenced.
    const __m256d sx = Scaled ? B(scale[0]) : B(1.0), sy = Scaled ? B(scale[1]) : B(1.0),
                  sz = Scaled ? B(scale[2]) : B(1.0);
    for (int i = 0, e = Ceil4(v.x.count); i < e; i += 4) {
        // Four points are 12 doubles; each axis is picked out of them.
        const double* s = xyz + 3 * i;
        // At i = 4, s is xyz + 12 and ax takes xyz[12], [15], [18] and [21]. Elements are fetched
        // singly, so xyz needs no vector alignment.
        __m256d ax = _mm256_setr_pd(s[0], s[3], s[6], s[9]);
        __m256d ay = _mm256_setr_pd(s[1], s[4], s[7], s[10]);
        __m256d az = _mm256_setr_pd(s[2], s[5], s[8], s[11]);
        if (Scaled) {
            ax = _mm256_mul_pd(ax, sx);
            ay = _mm256_mul_pd(ay, sy);
            az = _mm256_mul_pd(az, sz);
        }
        S(x + i, ax);
        S(y + i, ay);
        S(z + i, az);
    }
}

}  // namespace

void DGulpVec::Load(const double* xyz) { LoadTriples<false>(*this, xyz, nullptr); }

void DGulpVec::LoadScaled(const double* xyz, const double* scale) { LoadTriples<true>(*this, xyz, scale); }
