/*
 * Element-wise loops over arrays of doubles, stepped in AVX blocks that shrink towards the end of
 * the array. Most kernels wrap their pointers and scalars in a small local struct with quad, pair
 * and one, and hand it to Walk, which alone decides the indices. The two clearing loops and the
 * dot product step by themselves, because they depend on alignment or carry sums from step to
 * step. The scalar namespace repeats three kernels without intrinsics, keeping the same arithmetic
 * order so that results can be compared bit for bit.
 */
#include "engine/platform/double_kernels.h"

#include <immintrin.h>

#include <cstdint>

namespace {

// Walks n elements: blocks of 16 as four 4-lane steps, then blocks of 4, a
// pair and a single element. Op supplies quad (4 lanes at index i), pair and
// one; none of them reads or writes past element n - 1.
template <class Op>
inline void Walk(long n, Op op) {
    // For n = 23 this runs one block of 16, one quad at 16, a pair at 20 and a single at 22. With
    // n zero or negative every test fails and op is never called.
    long i = 0;
    for (; i + 16 <= n; i += 16) {
        op.quad(i);
        op.quad(i + 4);
        op.quad(i + 8);
        op.quad(i + 12);
    }
    for (; i + 4 <= n; i += 4) op.quad(i);
    // At most three elements remain here, so one pair and one single are enough and no loop is
    // needed.
    if (i + 2 <= n) {
        op.pair(i);
        i += 2;
    }
    if (i < n) op.one(i);
}

}  // namespace

// Takes any p. The aligned stores further down would fault on a misaligned address, so the leading
// loop must run first.
void veczero(double* p, long n) {
    if (n <= 0) return;
    long i = 0;
    // Single stores up to the first 32-byte boundary, then aligned blocks.
    while (i < n && (reinterpret_cast<uintptr_t>(p + i) & 31)) p[i++] = 0;
    // From here p + i is 32-byte aligned, unless the leading loop has already reached n. A p that
    // is not even 8-byte aligned never meets the boundary, so that loop then clears the whole
    // array one by one.
    const __m256d z = _mm256_setzero_pd();
    for (; i + 16 <= n; i += 16) {
        _mm256_store_pd(p + i, z);
        _mm256_store_pd(p + i + 4, z);
        _mm256_store_pd(p + i + 8, z);
        _mm256_store_pd(p + i + 12, z);
    }
    for (; i + 4 <= n; i += 4) _mm256_store_pd(p + i, z);
    for (; i < n; i++) p[i] = 0;
}

// Streaming stores bypass the cache, which suits large arrays that are not read again at once. A p
// off a 32-byte boundary faults at the first 4-lane store.
void veczeroAl(double* p, long n) {
    if (n <= 0) return;
    const __m256d z = _mm256_setzero_pd();
    long i = 0;
    for (; i + 16 <= n; i += 16) {
        _mm256_stream_pd(p + i, z);
        _mm256_stream_pd(p + i + 4, z);
        _mm256_stream_pd(p + i + 8, z);
        _mm256_stream_pd(p + i + 12, z);
    }
    for (; i + 4 <= n; i += 4) _mm256_stream_pd(p + i, z);
    // i is a multiple of 4 here, so p + i is still aligned well enough for the 16-byte streaming
    // store.
    if (i + 2 <= n) {
        _mm_stream_pd(p + i, _mm_setzero_pd());
        i += 2;
    }
    if (i < n) p[i] = 0;
    // Streaming stores are weakly ordered. The fence makes them visible before any later store,
    // such as a flag telling another thread that the array is ready.
    _mm_sfence();
}

// Steps go upwards and each loads before it stores, so overlapping arrays copy correctly only when
// dst starts at or below src.
void veccopy(double* dst, double* src, int n) {
    struct {
        double *d, *s;
        void quad(long i) { _mm256_storeu_pd(d + i, _mm256_loadu_pd(s + i)); }
        void pair(long i) { _mm_storeu_pd(d + i, _mm_loadu_pd(s + i)); }
        void one(long i) { d[i] = s[i]; }
    } op{dst, src};
    Walk(n, op);
}

void vecadd(double* p, double* q, long n) {
    struct {
        double *p, *q;
        void quad(long i) {
            _mm256_storeu_pd(p + i, _mm256_add_pd(_mm256_loadu_pd(p + i), _mm256_loadu_pd(q + i)));
        }
        void pair(long i) { _mm_storeu_pd(p + i, _mm_add_pd(_mm_loadu_pd(p + i), _mm_loadu_pd(q + i))); }
        void one(long i) { p[i] += q[i]; }
    } op{p, q};
    Walk(n, op);
}

// The aligned forms hold for all of Walk's steps: quads start at multiples of 4 and the pair
// follows them, so p + i and q + i keep the alignment that p and q came with.
void vecaddAl(double* p, double* q, long n) {
    struct {
        double *p, *q;
        void quad(long i) {
            _mm256_store_pd(p + i, _mm256_add_pd(_mm256_load_pd(p + i), _mm256_load_pd(q + i)));
        }
        void pair(long i) { _mm_store_pd(p + i, _mm_add_pd(_mm_load_pd(p + i), _mm_load_pd(q + i))); }
        void one(long i) { p[i] += q[i]; }
    } op{p, q};
    Walk(n, op);
}

void vecsub(double* p, double* q, long n) {
    struct {
        double *p, *q;
        void quad(long i) {
            _mm256_storeu_pd(p + i, _mm256_sub_pd(_mm256_loadu_pd(p + i), _mm256_loadu_pd(q + i)));
        }
        void pair(long i) { _mm_storeu_pd(p + i, _mm_sub_pd(_mm_loadu_pd(p + i), _mm_loadu_pd(q + i))); }
        void one(long i) { p[i] -= q[i]; }
    } op{p, q};
    Walk(n, op);
}

// p may be the same array as q, since each step loads its elements before storing to them. A zero
// s is multiplied like any other value, so an infinity or NaN in q gives NaN, not 0.
void vecsclcpy(double* p, double s, double* q, long n) {
    struct {
        double *p, *q, s;
        void quad(long i) {
            _mm256_storeu_pd(p + i, _mm256_mul_pd(_mm256_set1_pd(s), _mm256_loadu_pd(q + i)));
        }
        void pair(long i) { _mm_storeu_pd(p + i, _mm_mul_pd(_mm_set1_pd(s), _mm_loadu_pd(q + i))); }
        void one(long i) { p[i] = s * q[i]; }
    } op{p, q, s};
    Walk(n, op);
}

void vecscl(double* p, double s, long n) {
    struct {
        double* p;
        double s;
        void quad(long i) {
            _mm256_storeu_pd(p + i, _mm256_mul_pd(_mm256_loadu_pd(p + i), _mm256_set1_pd(s)));
        }
        void pair(long i) { _mm_storeu_pd(p + i, _mm_mul_pd(_mm_loadu_pd(p + i), _mm_set1_pd(s))); }
        void one(long i) { p[i] *= s; }
    } op{p, s};
    Walk(n, op);
}

// The product is formed first and p added to it, in the same order in all three step sizes, so an
// element's result does not depend on which step handles it.
void vecscladd(double* p, double s, double* q, long n) {
    struct {
        double *p, *q, s;
        void quad(long i) {
            __m256d t = _mm256_mul_pd(_mm256_set1_pd(s), _mm256_loadu_pd(q + i));
            _mm256_storeu_pd(p + i, _mm256_add_pd(t, _mm256_loadu_pd(p + i)));
        }
        void pair(long i) {
            __m128d t = _mm_mul_pd(_mm_set1_pd(s), _mm_loadu_pd(q + i));
            _mm_storeu_pd(p + i, _mm_add_pd(t, _mm_loadu_pd(p + i)));
        }
        void one(long i) { p[i] = s * q[i] + p[i]; }
    } op{p, q, s};
    Walk(n, op);
}

// Floating-point sums depend on their order, so regrouping any step here changes the low bits and
// breaks agreement with scalar::vecdot. For n = 23, A takes elements 0-3 and 8-11, B takes 4-7 and
// 12-15, S adds 16-19, L adds 20 and 21, and element 22 joins last.
double vecdot(double* p, double* q, long n) {
    if (n <= 0) return 0;
    long i = 0;
    __m256d S = _mm256_setzero_pd();
    if (n >= 16) {
        // Two separate accumulators let additions overlap in the processor instead of each waiting
        // for the one before.
        __m256d A = _mm256_setzero_pd(), B = _mm256_setzero_pd();
        for (; i + 16 <= n; i += 16) {
            A = _mm256_add_pd(A, _mm256_mul_pd(_mm256_loadu_pd(p + i), _mm256_loadu_pd(q + i)));
            B = _mm256_add_pd(B, _mm256_mul_pd(_mm256_loadu_pd(p + i + 4), _mm256_loadu_pd(q + i + 4)));
            A = _mm256_add_pd(A, _mm256_mul_pd(_mm256_loadu_pd(p + i + 8), _mm256_loadu_pd(q + i + 8)));
            B = _mm256_add_pd(B, _mm256_mul_pd(_mm256_loadu_pd(p + i + 12), _mm256_loadu_pd(q + i + 12)));
        }
        S = _mm256_add_pd(A, B);
    }
    for (; i + 4 <= n; i += 4)
        S = _mm256_add_pd(S, _mm256_mul_pd(_mm256_loadu_pd(p + i), _mm256_loadu_pd(q + i)));
    __m128d L = _mm256_castpd256_pd128(S);
    __m128d H = _mm256_extractf128_pd(S, 1);
    if (i + 2 <= n) {
        L = _mm_add_pd(L, _mm_mul_pd(_mm_loadu_pd(p + i), _mm_loadu_pd(q + i)));
        i += 2;
    }
    // Folds four lanes to two and then to one: T holds S2 + L0 and S3 + L1, and the next line adds
    // its halves.
    __m128d T = _mm_add_pd(H, L);
    double r = _mm_cvtsd_f64(T) + _mm_cvtsd_f64(_mm_unpackhi_pd(T, T));
    if (i < n) r += p[i] * q[i];
    return r;
}

// Both outputs need both old values, so each step loads x and y before it stores anything. With c
// = 0 and s = 1, the pair p = 1, q = 2 becomes p = 2, q = -1. p and q must not overlap.
void vecrot(double* p, double* q, double c, double s, int n) {
    struct {
        double *p, *q, c, s;
        void quad(long i) {
            __m256d vc = _mm256_set1_pd(c), vs = _mm256_set1_pd(s);
            __m256d x = _mm256_loadu_pd(p + i), y = _mm256_loadu_pd(q + i);
            _mm256_storeu_pd(p + i, _mm256_add_pd(_mm256_mul_pd(vc, x), _mm256_mul_pd(vs, y)));
            _mm256_storeu_pd(q + i, _mm256_sub_pd(_mm256_mul_pd(vc, y), _mm256_mul_pd(vs, x)));
        }
        void pair(long i) {
            __m128d vc = _mm_set1_pd(c), vs = _mm_set1_pd(s);
            __m128d x = _mm_loadu_pd(p + i), y = _mm_loadu_pd(q + i);
            _mm_storeu_pd(p + i, _mm_add_pd(_mm_mul_pd(vc, x), _mm_mul_pd(vs, y)));
            _mm_storeu_pd(q + i, _mm_sub_pd(_mm_mul_pd(vc, y), _mm_mul_pd(vs, x)));
        }
        void one(long i) {
            double x = p[i], y = q[i];
            p[i] = c * x + s * y;
            q[i] = c * y - s * x;
        }
    } op{p, q, c, s};
    Walk(n, op);
}

namespace scalar {

// The compiler must not contract these into fused multiply-adds, or the bits
// would differ from the vector forms.
#pragma GCC push_options
#pragma GCC optimize("fp-contract=off")

double vecdot(const double* p, const double* q, long n) {
    if (n <= 0) return 0;
    double S[4] = {0, 0, 0, 0};
    long i = 0;
    if (n >= 16) {
        double A[4] = {0, 0, 0, 0}, B[4] = {0, 0, 0, 0};
        for (; i + 16 <= n; i += 16) {
            // Each k stands for one vector lane. Lanes never mix until the final fold, so running
            // them one after another gives the same sums.
            for (int k = 0; k < 4; k++) {
                A[k] = A[k] + p[i + k] * q[i + k];
                B[k] = B[k] + p[i + 4 + k] * q[i + 4 + k];
            }
            for (int k = 0; k < 4; k++) {
                A[k] = A[k] + p[i + 8 + k] * q[i + 8 + k];
                B[k] = B[k] + p[i + 12 + k] * q[i + 12 + k];
            }
        }
        for (int k = 0; k < 4; k++) S[k] = A[k] + B[k];
    }
    for (; i + 4 <= n; i += 4)
        for (int k = 0; k < 4; k++) S[k] = S[k] + p[i + k] * q[i + k];
    double L0 = S[0], L1 = S[1];
    if (i + 2 <= n) {
        L0 = L0 + p[i] * q[i];
        L1 = L1 + p[i + 1] * q[i + 1];
        i += 2;
    }
    // The parentheses reproduce the vector fold. Adding S[2], L0, S[3] and L1 from left to right
    // would round differently.
    double r = (S[2] + L0) + (S[3] + L1);
    if (i < n) r = r + p[i] * q[i];
    return r;
}

void vecrot(double* p, double* q, double c, double s, int n) {
    for (int i = 0; i < n; i++) {
        double x = p[i], y = q[i];
        p[i] = c * x + s * y;
        q[i] = c * y - s * x;
    }
}

void vecscladd(double* p, double s, const double* q, long n) {
    // Elements do not depend on each other, so only the order within one element has to match the
    // vector form: product first, then the sum.
    for (long i = 0; i < n; i++) p[i] = s * q[i] + p[i];
}

#pragma GCC pop_options

}  // namespace scalar
