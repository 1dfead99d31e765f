// The window sums of the light-invariant fit: the plain form and the AVX,
// AVX2 and AVX-512 forms, which add the same values in the same order.

#include "engine/trackers/li_sums.h"

#include <immintrin.h>

#include <algorithm>
#include <vector>

#include "engine/platform/kernel_dispatch.h"

// The 512-bit forms' target: their fused multiply-adds are written out, as
// the AVX2 forms' are.
#define CVX_LI_AVX512 __attribute__((target("avx2,fma,avx512f,avx512vl")))

// Placement j lays the pattern at search + j, so one call covers n neighbouring placements. Each
// placement starts at its own q.rows and stops before r1, so a caller can add a few rows, look at
// the sums and call again with a larger r1 to go on. With q.rows 4 and r1 8, rows 4 to 7 are added
// to what rows 0 to 3 left.
void LIAddRows_Scalar(const float* search, ptrdiff_t searchStride, const float* pattern,
                      ptrdiff_t patternStride, int Wp, int r1, LISums* sums, int n) {
    for (int j = 0; j < n; j++) {
        LISums& q = sums[j];
        for (int r = q.rows; r < r1; r++) {
            const float* s = search + r * searchStride + j;
            const float* t = pattern + r * patternStride;
            // Column c goes to lane c & 7, starting again at lane 0 in each row: with Wp 10,
            // columns 8 and 9 join lanes 0 and 1. This is the layout of the vector registers, and
            // the adds of a lane must keep this order for the forms to round alike.
            for (int c = 0; c < Wp; c++) {
                // Widened before it is multiplied: a product of two floats has at most 48
                // significant bits and fits a double exactly, so v * v and v * t[c] do not round
                // and only the adds do.
                const double v = s[c];
                q.s[c & 7] += v;
                q.s2[c & 7] += v * v;
                q.st[c & 7] += v * t[c];
            }
        }
        // Never moves back: an r1 at or below q.rows adds nothing and leaves the count as it was.
        q.rows = r1 > q.rows ? r1 : q.rows;
    }
}

namespace {

// Lanes k < rem of a tail of rem (at most 4) samples; the others read nothing.
inline __m128i TailMask(int rem) { return _mm_cmpgt_epi32(_mm_set1_epi32(rem), _mm_setr_epi32(0, 1, 2, 3)); }

}  // namespace

// The 256-bit forms: lanes 0-3 of every placement's sums over the rows, then
// lanes 4-7 (columns 8 k + h .. 8 k + h + 3 of a row, h 0 then 4): a lane's
// adds are in the same order either way, and each pass keeps only three
// registers a placement.
#define CVX_LI_BODY(MULADD, OFF)                                                             \
    const int blocks = Wp & ~7, rem = Wp - blocks;                                           \
    for (int h = 0; h < 8; h += 4) {                                                         \
        __m256d A[N], B[N], P[N];                                                            \
        for (int j = 0; j < N; j++) {                                                        \
            A[j] = _mm256_loadu_pd(sums[j].s + h);                                           \
            B[j] = _mm256_loadu_pd(sums[j].s2 + h);                                          \
            P[j] = _mm256_loadu_pd(sums[j].st + h);                                          \
        }                                                                                    \
        const int part = std::clamp(rem - h, 0, 4);                                          \
        const __m128i tail = TailMask(part);                                                 \
        for (int r = sums[0].rows; r < r1; r++) {                                            \
            const float* s = search + r * searchStride + h;                                  \
            const float* t = pattern + r * patternStride + h;                                \
            int c = 0;                                                                       \
            for (; c < blocks; c += 8) {                                                     \
                const __m256d tv = _mm256_cvtps_pd(_mm_loadu_ps(t + c));                     \
                for (int j = 0; j < N; j++) {                                                \
                    const __m256d v = _mm256_cvtps_pd(_mm_loadu_ps(s + c + (OFF)));          \
                    A[j] = _mm256_add_pd(A[j], v);                                           \
                    B[j] = MULADD(v, v, B[j]);                                               \
                    P[j] = MULADD(v, tv, P[j]);                                              \
                }                                                                            \
            }                                                                                \
            if (part) {                                                                      \
                const __m256d tv = _mm256_cvtps_pd(_mm_maskload_ps(t + c, tail));            \
                for (int j = 0; j < N; j++) {                                                \
                    const __m256d v = _mm256_cvtps_pd(_mm_maskload_ps(s + c + (OFF), tail)); \
                    A[j] = _mm256_add_pd(A[j], v);                                           \
                    B[j] = MULADD(v, v, B[j]);                                               \
                    P[j] = MULADD(v, tv, P[j]);                                              \
                }                                                                            \
            }                                                                                \
        }                                                                                    \
        for (int j = 0; j < N; j++) {                                                        \
            _mm256_storeu_pd(sums[j].s + h, A[j]);                                           \
            _mm256_storeu_pd(sums[j].s2 + h, B[j]);                                          \
            _mm256_storeu_pd(sums[j].st + h, P[j]);                                          \
        }                                                                                    \
    }                                                                                        \
    for (int j = 0; j < N; j++)                                                              \
        if (r1 > sums[j].rows) sums[j].rows = r1;

// The 512-bit form: a placement's eight lanes in one register each, the
// sums in named registers (in arrays the compiler kept them on the stack)
// and a row's last block read through a mask. M(J, ...) for placements
// 0 .. 5, each under if constexpr (N > J).
#define CVX_LI_512_EACH(M, ...) \
    M(0, __VA_ARGS__)           \
    M(1, __VA_ARGS__) M(2, __VA_ARGS__) M(3, __VA_ARGS__) M(4, __VA_ARGS__) M(5, __VA_ARGS__)
// Takes up the lanes an earlier call stored, so that a run can go on from sums[0].rows. The unused
// second parameter is there because CVX_LI_512_EACH passes its further arguments on to whatever
// macro it is given.
#define CVX_LI_512_LOAD(J, _)               \
    if constexpr (N > J) {                  \
        A##J = _mm512_loadu_pd(sums[J].s);  \
        B##J = _mm512_loadu_pd(sums[J].s2); \
        P##J = _mm512_loadu_pd(sums[J].st); \
    }
// One block of eight columns for placement J. It uses s, c and the widened pattern block tv of the
// loop around it, so tv is loaded once for all the placements. OFF is itself a macro called with
// J, and READ is the whole or the masked load, so one step serves both column layouts and both
// block sizes.
#define CVX_LI_512_STEP(J, OFF, READ)                  \
    if constexpr (N > J) {                             \
        const __m512d v = Widen(READ(s + c + OFF(J))); \
        A##J = _mm512_add_pd(A##J, v);                 \
        B##J = _mm512_fmadd_pd(v, v, B##J);            \
        P##J = _mm512_fmadd_pd(v, tv, P##J);           \
    }
// Puts the lanes back and moves the row count on, for placements below N only, so sums needs no
// more than N entries.
#define CVX_LI_512_STORE(J, _)                    \
    if constexpr (N > J) {                        \
        _mm512_storeu_pd(sums[J].s, A##J);        \
        _mm512_storeu_pd(sums[J].s2, B##J);       \
        _mm512_storeu_pd(sums[J].st, P##J);       \
        if (r1 > sums[J].rows) sums[J].rows = r1; \
    }
// For whole blocks, where all eight columns lie inside the pattern's width.
#define CVX_LI_WHOLE(p) _mm256_loadu_ps(p)
// For a row's last Wp & 7 columns. Lanes outside the mask m are neither read nor able to fault,
// and come back as 0. With Wp 10 the mask is binary 11, so only columns 8 and 9 are touched.
#define CVX_LI_PART(p) _mm256_maskz_loadu_ps(m, p)
// The registers for six placements are declared whatever N is, since their names are pasted from a
// literal J; those from N up just stay 0. All N placements start at sums[0].rows, so they must
// come in with equal row counts, unlike in the scalar form. With rem 0 the mask is 0 and the tail
// block is skipped.
#define CVX_LI_BODY512(OFF)                                                                         \
    const __m512d zero = _mm512_setzero_pd();                                                       \
    __m512d A0 = zero, B0 = zero, P0 = zero, A1 = zero, B1 = zero, P1 = zero, A2 = zero, B2 = zero, \
            P2 = zero, A3 = zero, B3 = zero, P3 = zero, A4 = zero, B4 = zero, P4 = zero, A5 = zero, \
            B5 = zero, P5 = zero;                                                                   \
    CVX_LI_512_EACH(CVX_LI_512_LOAD, 0);                                                            \
    const int blocks = Wp & ~7, rem = Wp - blocks;                                                  \
    const __mmask8 m = __mmask8((1u << rem) - 1);                                                   \
    for (int r = sums[0].rows; r < r1; r++) {                                                       \
        const float* s = search + r * searchStride;                                                 \
        const float* t = pattern + r * patternStride;                                               \
        int c = 0;                                                                                  \
        for (; c < blocks; c += 8) {                                                                \
            const __m512d tv = Widen(CVX_LI_WHOLE(t + c));                                          \
            CVX_LI_512_EACH(CVX_LI_512_STEP, OFF, CVX_LI_WHOLE);                                    \
        }                                                                                           \
        if (rem) {                                                                                  \
            const __m512d tv = Widen(CVX_LI_PART(t + c));                                           \
            CVX_LI_512_EACH(CVX_LI_512_STEP, OFF, CVX_LI_PART);                                     \
        }                                                                                           \
    }                                                                                               \
    CVX_LI_512_EACH(CVX_LI_512_STORE, 0);

// Adding 0 leaves a lane as it was: a lane is never -0 (it starts at +0,
// and +0 plus -0 is +0), so the masked lanes of a tail change nothing.
namespace {

// Rounds the product and then the sum. The operands here are widened floats, whose product is
// exact in double, so the first rounding changes nothing and the result equals FusedMulAdd's bit
// for bit. That would not hold for operands that are full doubles.
inline __m256d MulAdd(__m256d a, __m256d b, __m256d c) { return _mm256_add_pd(_mm256_mul_pd(a, b), c); }
// The target attribute allows the fused instruction in this function alone. It can be inlined only
// into callers that carry the same target, which is why the AVX2 templates repeat the attribute.
__attribute__((target("avx2,fma"))) inline __m256d FusedMulAdd(__m256d a, __m256d b, __m256d c) {
    return _mm256_fmadd_pd(a, b, c);
}

// Adds rows sums[0].rows to r1 - 1 for N neighbouring placements. The rows are walked twice, for
// lanes 0-3 and then 4-7, and the row counts are moved on only after both passes, as the second
// must start at the same row as the first. With Wp 10, the first pass has a tail of 2 columns and
// the second has none.
template <int N>
void AddRowsAVX(const float* search, ptrdiff_t searchStride, const float* pattern, ptrdiff_t patternStride,
                int Wp, int r1, LISums* sums) {
    // The second argument is pasted into the macro's inner loops, where j is the loop's own
    // placement index; renaming that variable in the macro would break this use.
    CVX_LI_BODY(MulAdd, j);
}

// The same sums for placements that need not be neighbours: at[j] is placement j's offset from
// search in floats, not bytes. The N placements share one row loop, so their row counts must be
// equal here too.
template <int N>
void AddRowsAtAVX(const float* search, const ptrdiff_t* at, ptrdiff_t searchStride, const float* pattern,
                  ptrdiff_t patternStride, int Wp, int r1, LISums* sums) {
    CVX_LI_BODY(MulAdd, at[j]);
}

// AddRowsAVX with the multiply and add fused. It may be run only on a processor with AVX2 and FMA,
// which LIAddRows checks before handing it out.
template <int N>
__attribute__((target("avx2,fma"))) void AddRowsAVX2(const float* search, ptrdiff_t searchStride,
                                                     const float* pattern, ptrdiff_t patternStride, int Wp,
                                                     int r1, LISums* sums) {
    CVX_LI_BODY(FusedMulAdd, j);
}

// The fused form of AddRowsAtAVX, with the same rules for at and for equal row counts.
template <int N>
__attribute__((target("avx2,fma"))) void AddRowsAtAVX2(const float* search, const ptrdiff_t* at,
                                                       ptrdiff_t searchStride, const float* pattern,
                                                       ptrdiff_t patternStride, int Wp, int r1,
                                                       LISums* sums) {
    CVX_LI_BODY(FusedMulAdd, at[j]);
}

// Eight floats to doubles (the masked form: the plain one's undefined
// pass-through draws a warning).
CVX_LI_AVX512 inline __m512d Widen(__m256 v) {
    // A mask of 0xFF keeps all eight lanes, so this is a plain conversion, and an exact one, as a
    // double holds every float value.
    return _mm512_maskz_cvtps_pd(0xFF, v);
}

// With AVX-512's 32 vector registers the sums of up to six placements
// (eighteen chains of adds) are kept at once. One placement's adds wait on
// each other; more placements hide that wait.
template <int N>
CVX_LI_AVX512 void AddRows512(const float* search, ptrdiff_t searchStride, const float* pattern,
                              ptrdiff_t patternStride, int Wp, int r1, LISums* sums) {
// The body calls its offset as OFF(J), so even the plain offset J has to be given as a macro with
// an argument.
#define CVX_LI_NEXT(J) (J)
    CVX_LI_BODY512(CVX_LI_NEXT)
#undef CVX_LI_NEXT
}

template <int N>
CVX_LI_AVX512 void AddRowsAt512(const float* search, const ptrdiff_t* at, ptrdiff_t searchStride,
                                const float* pattern, ptrdiff_t patternStride, int Wp, int r1, LISums* sums) {
// Looks at at[J] only for J below N, so that a caller with three placements needs an array of only
// three offsets.
#define CVX_LI_AT(J) (N > (J) ? at[J] : 0)
    CVX_LI_BODY512(CVX_LI_AT)
#undef CVX_LI_AT
}

}  // namespace

#undef CVX_LI_BODY
#undef CVX_LI_BODY512
#undef CVX_LI_512_LOAD
#undef CVX_LI_512_STEP
#undef CVX_LI_512_STORE
#undef CVX_LI_512_EACH
#undef CVX_LI_WHOLE
#undef CVX_LI_PART

namespace {

// The forms for one count of placements.
using RowsForm = void (*)(const float*, ptrdiff_t, const float*, ptrdiff_t, int, int, LISums*);
using AtForm = void (*)(const float*, const ptrdiff_t*, ptrdiff_t, const float*, ptrdiff_t, int, int,
                        LISums*);

}  // namespace

void LIAddRows_AVX(const float* search, ptrdiff_t searchStride, const float* pattern, ptrdiff_t patternStride,
                   int Wp, int r1, LISums* sums, int n) {
    // Turns the run-time count into a template argument: n 3 picks forms[2], which is
    // AddRowsAVX<3>. Callers must keep n within 1 to 4. The clamp only keeps the index inside the
    // table; it does not split a larger n into several calls as the scalar loop would.
    static constexpr RowsForm forms[4] = {AddRowsAVX<1>, AddRowsAVX<2>, AddRowsAVX<3>, AddRowsAVX<4>};
    forms[std::clamp(n, 1, 4) - 1](search, searchStride, pattern, patternStride, Wp, r1, sums);
}

void LIAddRows_AVX2(const float* search, ptrdiff_t searchStride, const float* pattern,
                    ptrdiff_t patternStride, int Wp, int r1, LISums* sums, int n) {
    // The same table for the fused forms; n counts from 1, the table from 0.
    static constexpr RowsForm forms[4] = {AddRowsAVX2<1>, AddRowsAVX2<2>, AddRowsAVX2<3>, AddRowsAVX2<4>};
    forms[std::clamp(n, 1, 4) - 1](search, searchStride, pattern, patternStride, Wp, r1, sums);
}

void LIAddRows_AVX512(const float* search, ptrdiff_t searchStride, const float* pattern,
                      ptrdiff_t patternStride, int Wp, int r1, LISums* sums, int n) {
    // Stops at four placements, although the template can hold six, so that every form LIAddRows
    // can return takes the same range of n. Only the form with separate offsets goes wider.
    static constexpr RowsForm forms[4] = {AddRows512<1>, AddRows512<2>, AddRows512<3>, AddRows512<4>};
    forms[std::clamp(n, 1, 4) - 1](search, searchStride, pattern, patternStride, Wp, r1, sums);
}

// Picks the widest form the processor can run. AVX is returned without a test, so it is the least
// this code needs. The scalar form is never returned; it is the plain statement of what the others
// compute.
LIAddRowsFn LIAddRows() {
    if (KernelsUseFusedAVX512()) return LIAddRows_AVX512;
    return KernelsUseFusedAVX2() ? LIAddRows_AVX2 : LIAddRows_AVX;
}

// Makes each placement a scalar call of its own, with search moved by at[j] and j replaced by 0.
// Each entry of sums goes on from its own row count, and any n is taken.
void LIAddRowsAt_Scalar(const float* search, const ptrdiff_t* at, ptrdiff_t searchStride,
                        const float* pattern, ptrdiff_t patternStride, int Wp, int r1, LISums* sums, int n) {
    for (int j = 0; j < n; j++)
        LIAddRows_Scalar(search + at[j], searchStride, pattern, patternStride, Wp, r1, sums + j, 1);
}

void LIAddRowsAt_AVX(const float* search, const ptrdiff_t* at, ptrdiff_t searchStride, const float* pattern,
                     ptrdiff_t patternStride, int Wp, int r1, LISums* sums, int n) {
    // As in LIAddRows_AVX, n must be 1 to 4 and all n entries of sums must have the same row
    // count.
    static constexpr AtForm forms[4] = {AddRowsAtAVX<1>, AddRowsAtAVX<2>, AddRowsAtAVX<3>, AddRowsAtAVX<4>};
    forms[std::clamp(n, 1, 4) - 1](search, at, searchStride, pattern, patternStride, Wp, r1, sums);
}

void LIAddRowsAt_AVX2(const float* search, const ptrdiff_t* at, ptrdiff_t searchStride, const float* pattern,
                      ptrdiff_t patternStride, int Wp, int r1, LISums* sums, int n) {
    static constexpr AtForm forms[4] = {AddRowsAtAVX2<1>, AddRowsAtAVX2<2>, AddRowsAtAVX2<3>,
                                        AddRowsAtAVX2<4>};
    forms[std::clamp(n, 1, 4) - 1](search, at, searchStride, pattern, patternStride, Wp, r1, sums);
}

void LIAddRowsAt_AVX512(const float* search, const ptrdiff_t* at, ptrdiff_t searchStride,
                        const float* pattern, ptrdiff_t patternStride, int Wp, int r1, LISums* sums, int n) {
    // The table has one form for each count up to kLIAddRowsAtWide. If that constant is raised,
    // forms must be added here as well, or the new entries would be null pointers that the clamp
    // below lets through.
    static constexpr AtForm forms[kLIAddRowsAtWide] = {AddRowsAt512<1>, AddRowsAt512<2>, AddRowsAt512<3>,
                                                       AddRowsAt512<4>, AddRowsAt512<5>, AddRowsAt512<6>};
    forms[std::clamp(n, 1, kLIAddRowsAtWide) - 1](search, at, searchStride, pattern, patternStride, Wp, r1,
                                                  sums);
}

// The choice must follow the same test as LIAddRowsAtMost, since that function tells callers how
// many placements the form returned here takes.
LIAddRowsAtFn LIAddRowsAt() {
    if (KernelsUseFusedAVX512()) return LIAddRowsAt_AVX512;
    return KernelsUseFusedAVX2() ? LIAddRowsAt_AVX2 : LIAddRowsAt_AVX;
}

// The largest n to give the form from LIAddRowsAt in one call, equal to the upper end of that
// form's clamp. A caller with more placements has to split them into groups of this size.
int LIAddRowsAtMost() { return KernelsUseFusedAVX512() ? kLIAddRowsAtWide : 4; }

// Up to four placement rows (Rows) and XB groups of eight placements at a
// time: each search row is loaded once for the pattern rows that meet it
// (rows past the pattern's are 0 and add exactly 0), Rows XB independent
// single-precision row sums per sample, each added into double lanes once
// its row is done.
#define CVX_LI_CORR_BLOCK(NAME, ATTR, MULADD)                                                          \
    template <int XB, int Rows>                                                                        \
    ATTR void NAME(const float* s, ptrdiff_t ss, const float* t, ptrdiff_t ts, int Wp, int Hp, int nx, \
                   int y, int x, double* est) {                                                        \
        alignas(32) double sum[Rows][8 * XB] = {};                                                     \
        for (int R = 0; R < Hp + Rows - 1; R++) {                                                      \
            const float* sr = s + (y + R) * ss + x;                                                    \
            const float* t0 = t + R * ts;                                                              \
            __m256 a[Rows][XB];                                                                        \
            for (int i = 0; i < Rows; i++)                                                             \
                for (int g = 0; g < XB; g++) a[i][g] = _mm256_setzero_ps();                            \
            for (int c = 0; c < Wp; c++) {                                                             \
                __m256 sv[XB];                                                                         \
                for (int g = 0; g < XB; g++) sv[g] = _mm256_loadu_ps(sr + 8 * g + c);                  \
                for (int i = 0; i < Rows; i++) {                                                       \
                    const __m256 tv = _mm256_broadcast_ss(t0 - i * ts + c);                            \
                    for (int g = 0; g < XB; g++) a[i][g] = MULADD(tv, sv[g], a[i][g]);                 \
                }                                                                                      \
            }                                                                                          \
            for (int i = 0; i < Rows; i++)                                                             \
                for (int g = 0; g < XB; g++) {                                                         \
                    double* d = sum[i] + 8 * g;                                                        \
                    const __m128 lo = _mm256_castps256_ps128(a[i][g]),                                 \
                                 hi = _mm256_extractf128_ps(a[i][g], 1);                               \
                    _mm256_store_pd(d, _mm256_add_pd(_mm256_load_pd(d), _mm256_cvtps_pd(lo)));         \
                    _mm256_store_pd(d + 4, _mm256_add_pd(_mm256_load_pd(d + 4), _mm256_cvtps_pd(hi))); \
                }                                                                                      \
        }                                                                                              \
        const int cols = std::min(8 * XB, nx - x);                                                     \
        for (int i = 0; i < Rows; i++)                                                                 \
            for (int k = 0; k < cols; k++) est[(y + i) * nx + x + k] = sum[i][k];                      \
    }

// Turns a block's height into a template argument, so that the loops over Rows have a fixed
// length. It relies on the caller's local names (y, y1, x, s, t and so on), and a height of 1 is
// handled by the default case.
#define CVX_LI_CORR_ROWS(NAME, XB)                            \
    switch (y1 - y) {                                         \
        case 4:                                               \
            NAME<XB, 4>(s, ss, t, ts, Wp, Hp, nx, y, x, est); \
            break;                                            \
        case 3:                                               \
            NAME<XB, 3>(s, ss, t, ts, Wp, Hp, nx, y, x, est); \
            break;                                            \
        case 2:                                               \
            NAME<XB, 2>(s, ss, t, ts, Wp, Hp, nx, y, x, est); \
            break;                                            \
        default:                                              \
            NAME<XB, 1>(s, ss, t, ts, Wp, Hp, nx, y, x, est); \
            break;                                            \
    }

// Block b of the placement rows: nearly equal blocks of at most four rows.
#define CVX_LI_CORR(NAME)                                          \
    const int blocks = LICorrelateBlocks(ny);                      \
    for (int b = b0; b < b1; b++) {                                \
        const int y = b * ny / blocks, y1 = (b + 1) * ny / blocks; \
        for (int x = 0; x < nx;) {                                 \
            if (nx - x > 8) {                                      \
                CVX_LI_CORR_ROWS(NAME, 2)                          \
                x += 16;                                           \
            } else {                                               \
                CVX_LI_CORR_ROWS(NAME, 1)                          \
                x += 8;                                            \
            }                                                      \
        }                                                          \
    }

namespace {

// In single precision the product itself is rounded, so this and FusedMulAddPs can differ in the
// last bits. The correlations made with them are therefore estimates, unlike the double sums of
// LIAddRows, which come out the same in each form.
inline __m256 MulAddPs(__m256 a, __m256 b, __m256 c) { return _mm256_add_ps(_mm256_mul_ps(a, b), c); }
__attribute__((target("avx2,fma"))) inline __m256 FusedMulAddPs(__m256 a, __m256 b, __m256 c) {
    return _mm256_fmadd_ps(a, b, c);
}

// Search row y + R meets pattern row R - i for placement row i, so the pattern is read from row
// -(Rows - 1) to row Hp + Rows - 2. With Hp 5 and Rows 4, R runs from 0 to 7: i = 3 reads pattern
// rows -3 to 4 and i = 0 reads rows 0 to 7. These are the three rows of zeros on each side that
// LIPattern::kCentredPad provides.
CVX_LI_CORR_BLOCK(CorrBlockAVX, , MulAddPs)
CVX_LI_CORR_BLOCK(CorrBlockAVX2, __attribute__((target("avx2,fma"))), FusedMulAddPs)

}  // namespace

// Makes the estimates for blocks b0 to b1 - 1 and writes only their rows of est, so different
// block ranges can be worked on at once. Placements are made in whole groups of eight: with nx 20,
// sixteen are done and then eight, of which four are stored. Each search row must therefore be
// readable for nx rounded up to a multiple of 8, plus Wp - 1 floats.
void LICorrelate_AVX(const float* s, ptrdiff_t ss, const float* t, ptrdiff_t ts, int Wp, int Hp, int nx,
                     int ny, int b0, int b1, double* est) {
    CVX_LI_CORR(CorrBlockAVX)
}

// The same walk with fused adds. The function carries the same target as CorrBlockAVX2, so that
// the block can be inlined into it.
__attribute__((target("avx2,fma"))) void LICorrelate_AVX2(const float* s, ptrdiff_t ss, const float* t,
                                                          ptrdiff_t ts, int Wp, int Hp, int nx, int ny,
                                                          int b0, int b1,
                                                          double* est){CVX_LI_CORR(CorrBlockAVX2)}
#undef CVX_LI_CORR
#undef CVX_LI_CORR_BLOCK

namespace {

// CorrBlockAVX2 with sixteen placements a 512-bit register: each lane adds
// the same products in the same order, and its row sums go to the same
// double sums.
template <int XB, int Rows>
CVX_LI_AVX512 void CorrBlock512(const float* s, ptrdiff_t ss, const float* t, ptrdiff_t ts, int Wp, int Hp,
                                int nx, int y, int x, double* est) {
    // Aligned to 64 bytes because the 512-bit load and store used on it below are the aligned
    // ones, which fault on any other address.
    alignas(64) double sum[Rows][16 * XB] = {};
    // Runs Rows - 1 rows beyond the pattern's height, so that the lowest placement row also meets
    // its last pattern row. The extra products of the other placement rows come from the pattern's
    // zero rows.
    for (int R = 0; R < Hp + Rows - 1; R++) {
        const float* sr = s + (y + R) * ss + x;
        const float* t0 = t + R * ts;
        __m512 a[Rows][XB];
        for (int i = 0; i < Rows; i++)
            for (int g = 0; g < XB; g++) a[i][g] = _mm512_setzero_ps();
        for (int c = 0; c < Wp; c++) {
            __m512 sv[XB];
            // Lane k of group g holds the search sample that lies under pattern column c for
            // placement x + 16 g + k. Stepping c moves the load by one float, so the loads overlap
            // and are unaligned.
            for (int g = 0; g < XB; g++) sv[g] = _mm512_loadu_ps(sr + 16 * g + c);
            for (int i = 0; i < Rows; i++) {
                // t0 is pattern row R, so going back i rows gives the row that placement row y + i
                // has over this search row. For R below i this lands in the zero rows before the
                // pattern.
                const __m512 tv = _mm512_set1_ps(t0[c - i * ts]);
                for (int g = 0; g < XB; g++) a[i][g] = _mm512_fmadd_ps(tv, sv[g], a[i][g]);
            }
        }
        // The single-precision sums are emptied into doubles after each row, so a float sum never
        // holds more than Wp products and its rounding error does not grow with the pattern's
        // height.
        for (int i = 0; i < Rows; i++)
            for (int g = 0; g < XB; g++) {
                double* d = sum[i] + 16 * g;
                // The upper and lower halves are taken as four doubles and cast back, because the
                // extract of eight floats needs AVX512DQ, which the target of this function does
                // not include. The casts change no bits.
                const __m256 lo = _mm256_castpd_ps(
                    _mm512_maskz_extractf64x4_pd(__mmask8(0xFF), _mm512_castps_pd(a[i][g]), 0));
                const __m256 hi = _mm256_castpd_ps(
                    _mm512_maskz_extractf64x4_pd(__mmask8(0xFF), _mm512_castps_pd(a[i][g]), 1));
                _mm512_store_pd(d,
                                _mm512_add_pd(_mm512_load_pd(d), _mm512_maskz_cvtps_pd(__mmask8(0xFF), lo)));
                _mm512_store_pd(
                    d + 8, _mm512_add_pd(_mm512_load_pd(d + 8), _mm512_maskz_cvtps_pd(__mmask8(0xFF), hi)));
            }
    }
    // Lanes past the last placement are computed like the others but not stored, as they would
    // land in the next row of est.
    const int cols = std::min(16 * XB, nx - x);
    for (int i = 0; i < Rows; i++)
        for (int k = 0; k < cols; k++) est[(y + i) * nx + x + k] = sum[i][k];
}

}  // namespace

// Thirty-two placements at a time while RoundUp(nx, 8) reaches them all,
// then sixteen, then the AVX2 form's eight.
CVX_LI_AVX512 void LICorrelate_AVX512(const float* s, ptrdiff_t ss, const float* t, ptrdiff_t ts, int Wp,
                                      int Hp, int nx, int ny, int b0, int b1, double* est) {
    const int blocks = LICorrelateBlocks(ny);
    for (int b = b0; b < b1; b++) {
        // The products are divided last, so that the blocks meet without gaps or overlap: ny 10 in
        // 3 blocks gives the bounds 0, 3, 6 and 10, that is 3, 3 and 4 rows. The result depends
        // only on b, so separate calls agree on the bounds.
        const int y = b * ny / blocks, y1 = (b + 1) * ny / blocks;
        for (int x = 0; x < nx;) {
            // x stays a multiple of 8, so with 25 or more placements left the rounded-up width
            // covers 32. With 24 left, a step of 32 would read eight columns beyond what the
            // 256-bit forms read, so these go as 16 and then 8.
            if (nx - x > 24) {
                CVX_LI_CORR_ROWS(CorrBlock512, 2)
                x += 32;
            } else if (nx - x > 8) {
                CVX_LI_CORR_ROWS(CorrBlock512, 1)
                x += 16;
            } else {
                // A mix of block widths in one row is allowed because a placement's estimate does
                // not depend on which of the two fused blocks makes it.
                CVX_LI_CORR_ROWS(CorrBlockAVX2, 1)
                x += 8;
            }
        }
    }
}
#undef CVX_LI_CORR_ROWS

// Both fused forms give the same estimates; the AVX form rounds its products separately and may
// give slightly different ones. A caller's error bound has to cover either way of rounding.
LICorrelateFn LICorrelate() {
    if (KernelsUseFusedAVX512()) return LICorrelate_AVX512;
    return KernelsUseFusedAVX2() ? LICorrelate_AVX2 : LICorrelate_AVX;
}

namespace {

// A function object and not a function pointer: its type is a template argument, so the call can
// be inlined in the innermost loop.
struct PlainMA {
    __m256 operator()(__m256 a, __m256 b, __m256 c) const { return _mm256_add_ps(_mm256_mul_ps(a, b), c); }
};
// Needs FMA, so it is passed only by the functions whose target has it.
struct FusedMA {
    __attribute__((target("avx2,fma"))) __m256 operator()(__m256 a, __m256 b, __m256 c) const {
        return _mm256_fmadd_ps(a, b, c);
    }
};

// The sum of products of a kernel, V vectors wide, with the source samples under it. Forced inline
// so that one body takes on the target of whichever function calls it, with PlainMA or FusedMA
// inside.
template <int V, class MulAdd>
__attribute__((always_inline)) inline double KernelDot(const float* k, ptrdiff_t ks, const float* s,
                                                       ptrdiff_t ss, int rows, MulAdd madd) {
    // Each of the 8 V lanes adds down the rows, one product a row, so the rounding error of a
    // float lane grows with the number of rows and not with the kernel's width.
    __m256 a[V];
    for (int v = 0; v < V; v++) a[v] = _mm256_setzero_ps();
    for (int r = 0; r < rows; r++)
        for (int v = 0; v < V; v++)
            a[v] = madd(_mm256_loadu_ps(k + r * ks + 8 * v), _mm256_loadu_ps(s + r * ss + 8 * v), a[v]);
    // From here on the sum is in double. The halves are added low then high, vector by vector, and
    // the four lanes then in fixed pairs. KernelDots and its 512-bit form repeat this order
    // exactly; changing it in one place would make their results differ.
    __m256d d = _mm256_setzero_pd();
    for (int v = 0; v < V; v++) {
        d = _mm256_add_pd(d, _mm256_cvtps_pd(_mm256_castps256_ps128(a[v])));
        d = _mm256_add_pd(d, _mm256_cvtps_pd(_mm256_extractf128_ps(a[v], 1)));
    }
    alignas(32) double lane[4];
    _mm256_store_pd(lane, d);
    return (lane[0] + lane[1]) + (lane[2] + lane[3]);
}

// Kernels of any width in groups of up to four vectors.
template <class MulAdd>
__attribute__((always_inline)) inline double KernelDotAny(const float* k, ptrdiff_t ks, const float* s,
                                                          ptrdiff_t ss, int rows, int vecs, MulAdd madd) {
    // Groups of four vectors lie side by side and each runs down all the rows: vecs 6 gives one
    // group of 4 at column 0 and one of 2 at column 32. The row steps ks and ss stay those of the
    // whole kernel. With vecs 0 the sum is 0.
    double sum = 0;
    for (int v0 = 0; v0 < vecs; v0 += 4) {
        const float* kv = k + 8 * v0;
        const float* sv = s + 8 * v0;
        switch (std::min(4, vecs - v0)) {
            case 4:
                sum += KernelDot<4>(kv, ks, sv, ss, rows, madd);
                break;
            case 3:
                sum += KernelDot<3>(kv, ks, sv, ss, rows, madd);
                break;
            case 2:
                sum += KernelDot<2>(kv, ks, sv, ss, rows, madd);
                break;
            default:
                sum += KernelDot<1>(kv, ks, sv, ss, rows, madd);
                break;
        }
    }
    return sum;
}

}  // namespace

// Reads 8 vecs floats from each row of both the kernel and the source, with no masked tail. The
// source must be readable that far even where the kernel's weights are only padding.
double LIKernelDot_AVX(const float* k, ptrdiff_t ks, const float* s, ptrdiff_t ss, int rows, int vecs) {
    return KernelDotAny(k, ks, s, ss, rows, vecs, PlainMA());
}

__attribute__((target("avx2,fma"))) double LIKernelDot_AVX2(const float* k, ptrdiff_t ks, const float* s,
                                                            ptrdiff_t ss, int rows, int vecs) {
    return KernelDotAny(k, ks, s, ss, rows, vecs, FusedMA());
}

// There is no 512-bit form for a single window, so a processor with AVX-512 gets what the AVX2
// test decides.
LIKernelDotFn LIKernelDot() { return KernelsUseFusedAVX2() ? LIKernelDot_AVX2 : LIKernelDot_AVX; }

namespace {

// Up to four windows and three vectors a row at a time: the kernel's
// vector is loaded once for all the windows. Each lane of each window adds
// the same products in the same order as KernelDot.
template <int V, int N, class MulAdd>
__attribute__((always_inline)) inline void KernelDots(const float* k, ptrdiff_t ks, const float* s,
                                                      ptrdiff_t ss, int rows, double* out, MulAdd madd) {
    // At most 4 windows of 3 vectors, so 12 running sums. With the kernel's vector that still fits
    // the sixteen 256-bit registers; a fourth vector a row would not, and KernelDotsAny sends
    // wider kernels elsewhere.
    __m256 a[N][V];
    for (int j = 0; j < N; j++)
        for (int v = 0; v < V; v++) a[j][v] = _mm256_setzero_ps();
    for (int r = 0; r < rows; r++)
        for (int v = 0; v < V; v++) {
            const __m256 kv = _mm256_loadu_ps(k + r * ks + 8 * v);
            // Window j starts j samples further right under the same kernel, so a row of the
            // source is read for 8 V + N - 1 floats: 19 with two vectors and four windows.
            for (int j = 0; j < N; j++) a[j][v] = madd(kv, _mm256_loadu_ps(s + r * ss + 8 * v + j), a[j][v]);
        }
    for (int j = 0; j < N; j++) {
        __m256d d = _mm256_setzero_pd();
        for (int v = 0; v < V; v++) {
            d = _mm256_add_pd(d, _mm256_cvtps_pd(_mm256_castps256_ps128(a[j][v])));
            d = _mm256_add_pd(d, _mm256_cvtps_pd(_mm256_extractf128_ps(a[j][v], 1)));
        }
        alignas(32) double lane[4];
        _mm256_store_pd(lane, d);
        out[j] = (lane[0] + lane[1]) + (lane[2] + lane[3]);
    }
}

// Makes n a template argument. n must be 1 to 4, as the default case fills only out[0].
template <int V, class MulAdd>
__attribute__((always_inline)) inline void KernelDotsN(const float* k, ptrdiff_t ks, const float* s,
                                                       ptrdiff_t ss, int rows, int n, double* out,
                                                       MulAdd madd) {
    switch (n) {
        case 4:
            KernelDots<V, 4>(k, ks, s, ss, rows, out, madd);
            break;
        case 3:
            KernelDots<V, 3>(k, ks, s, ss, rows, out, madd);
            break;
        case 2:
            KernelDots<V, 2>(k, ks, s, ss, rows, out, madd);
            break;
        default:
            KernelDots<V, 1>(k, ks, s, ss, rows, out, madd);
            break;
    }
}

template <class MulAdd>
__attribute__((always_inline)) inline void KernelDotsAny(const float* k, ptrdiff_t ks, const float* s,
                                                         ptrdiff_t ss, int rows, int vecs, int n, double* out,
                                                         MulAdd madd) {
    // Up to three vectors a row the windows share the kernel loads; wider kernels are done one
    // window at a time. A window gets the same double either way, because both paths keep the same
    // lanes and the same final adds.
    switch (vecs) {
        case 1:
            KernelDotsN<1>(k, ks, s, ss, rows, n, out, madd);
            return;
        case 2:
            KernelDotsN<2>(k, ks, s, ss, rows, n, out, madd);
            return;
        case 3:
            KernelDotsN<3>(k, ks, s, ss, rows, n, out, madd);
            return;
        default:
            for (int j = 0; j < n; j++) out[j] = KernelDotAny(k, ks, s + j, ss, rows, vecs, madd);
            return;
    }
}

}  // namespace

// Writes n results, out[j] for the window starting at s + j. With up to three vectors a row, n may
// be at most 4.
void LIKernelDots_AVX(const float* k, ptrdiff_t ks, const float* s, ptrdiff_t ss, int rows, int vecs, int n,
                      double* out) {
    KernelDotsAny(k, ks, s, ss, rows, vecs, n, out, PlainMA());
}

__attribute__((target("avx2,fma"))) void LIKernelDots_AVX2(const float* k, ptrdiff_t ks, const float* s,
                                                           ptrdiff_t ss, int rows, int vecs, int n,
                                                           double* out) {
    KernelDotsAny(k, ks, s, ss, rows, vecs, n, out, FusedMA());
}

namespace {

// The quarters of a's lanes (vectors 2 q and 2 q + 1 of a row) added onto
// d in lane order, as KernelDots adds its vectors' halves.
CVX_LI_AVX512 inline __m256d AddQuarters(__m256d d, __m512 a) {
    d = _mm256_add_pd(d, _mm256_cvtps_pd(_mm512_maskz_extractf32x4_ps(__mmask8(0xF), a, 0)));
    d = _mm256_add_pd(d, _mm256_cvtps_pd(_mm512_maskz_extractf32x4_ps(__mmask8(0xF), a, 1)));
    d = _mm256_add_pd(d, _mm256_cvtps_pd(_mm512_maskz_extractf32x4_ps(__mmask8(0xF), a, 2)));
    return _mm256_add_pd(d, _mm256_cvtps_pd(_mm512_maskz_extractf32x4_ps(__mmask8(0xF), a, 3)));
}

// KernelDots for V = 2 or 3 on 512-bit vectors: a row's first two vectors
// in one register, a third in its own. Each lane adds the same products in
// the same order, and the lanes go to the double sum in the same order.
template <int V, int N>
CVX_LI_AVX512 inline void KernelDots512(const float* k, ptrdiff_t ks, const float* s, ptrdiff_t ss, int rows,
                                        double* out) {
    static_assert(V == 2 || V == 3, "two or three vectors a row");
    // a holds each window's first sixteen columns and b the next eight. With V 2, b is only set to
    // 0, and the branches on V, a compile-time constant, drop out.
    __m512 a[N];
    __m256 b[N];
    for (int j = 0; j < N; j++) {
        a[j] = _mm512_setzero_ps();
        b[j] = _mm256_setzero_ps();
    }
    for (int r = 0; r < rows; r++) {
        const float* kr = k + r * ks;
        const float* sr = s + r * ss;
        const __m512 kv = _mm512_loadu_ps(kr);
        for (int j = 0; j < N; j++) a[j] = _mm512_fmadd_ps(kv, _mm512_loadu_ps(sr + j), a[j]);
        if (V == 3) {
            // The third vector keeps a 256-bit register of its own, so the kernel and the source
            // are read no further than KernelDots reads them: 24 + N - 1 floats a row.
            const __m256 kw = _mm256_loadu_ps(kr + 16);
            for (int j = 0; j < N; j++) b[j] = _mm256_fmadd_ps(kw, _mm256_loadu_ps(sr + 16 + j), b[j]);
        }
    }
    // The four quarters of a come first and then the two halves of b, which is the order of
    // vectors 0, 1 and 2 in KernelDots, so the double sum rounds the same at each step.
    for (int j = 0; j < N; j++) {
        __m256d d = AddQuarters(_mm256_setzero_pd(), a[j]);
        if (V == 3) {
            d = _mm256_add_pd(d, _mm256_cvtps_pd(_mm256_castps256_ps128(b[j])));
            d = _mm256_add_pd(d, _mm256_cvtps_pd(_mm256_extractf128_ps(b[j], 1)));
        }
        alignas(32) double lane[4];
        _mm256_store_pd(lane, d);
        out[j] = (lane[0] + lane[1]) + (lane[2] + lane[3]);
    }
}

// The same choice by n as KernelDotsN, with the same range of 1 to 4.
template <int V>
CVX_LI_AVX512 inline void KernelDots512N(const float* k, ptrdiff_t ks, const float* s, ptrdiff_t ss, int rows,
                                         int n, double* out) {
    switch (n) {
        case 4:
            KernelDots512<V, 4>(k, ks, s, ss, rows, out);
            break;
        case 3:
            KernelDots512<V, 3>(k, ks, s, ss, rows, out);
            break;
        case 2:
            KernelDots512<V, 2>(k, ks, s, ss, rows, out);
            break;
        default:
            KernelDots512<V, 1>(k, ks, s, ss, rows, out);
            break;
    }
}

}  // namespace

CVX_LI_AVX512 void LIKernelDots_AVX512(const float* k, ptrdiff_t ks, const float* s, ptrdiff_t ss, int rows,
                                       int vecs, int n, double* out) {
    // Only widths of two and three vectors gain from pairing vectors in one register. One vector
    // would leave half of it empty, and four or more go window by window; both are left to the
    // AVX2 form. As the results are equal bit for bit, the width at which the path changes does
    // not show.
    switch (vecs) {
        case 2:
            KernelDots512N<2>(k, ks, s, ss, rows, n, out);
            return;
        case 3:
            KernelDots512N<3>(k, ks, s, ss, rows, n, out);
            return;
        default:
            LIKernelDots_AVX2(k, ks, s, ss, rows, vecs, n, out);
            return;
    }
}

// The 512-bit form calls the AVX2 one for some widths, so it relies on a processor that has
// AVX-512 having AVX2 and FMA too.
LIKernelDotsFn LIKernelDots() {
    if (KernelsUseFusedAVX512()) return LIKernelDots_AVX512;
    return KernelsUseFusedAVX2() ? LIKernelDots_AVX2 : LIKernelDots_AVX;
}

// The sum and the sum of squares of every Wp by Hp window, at a cost per placement that does not
// grow with the window. Column sums over Hp rows are kept for the current placement row and moved
// down a row at a time; a window is then moved right by adding one column sum and taking one away.
void LIWindowSums_Plain(const float* s, ptrdiff_t ss, int Wp, int Hp, int nx, int ny, double* sum,
                        double* sum2) {
    // The columns that all windows of a row cover together: nx 5 and Wp 3 give 7.
    const int aw = nx + Wp - 1;
    // Comes before the vectors are made, because with empty sizes aw can be negative and would
    // turn into a huge size. Nothing is written to sum or sum2 in this case.
    if (nx <= 0 || ny <= 0 || Wp <= 0 || Hp <= 0) return;
    std::vector<double> col(size_t(aw), 0.0), col2(size_t(aw), 0.0);
    for (int y = 0; y < ny; y++) {
        if (y == 0) {
            for (int r = 0; r < Hp; r++) {
                const float* row = s + r * ss;
                for (int c = 0; c < aw; c++) {
                    col[size_t(c)] += row[c];
                    col2[size_t(c)] += double(row[c]) * row[c];
                }
            }
        } else {
            // The row that enters and the row that leaves: with Hp 4 and y 1, row 4 comes in and
            // row 0 goes out.
            const float* in = s + (y + Hp - 1) * ss;
            const float* out = s + (y - 1) * ss;
            for (int c = 0; c < aw; c++) {
                // The difference is taken first and then added, and LIWindowSums rounds in the
                // same order. Each row is made from the one before, so rounding errors carry on
                // down the rows, and starting anywhere but row 0 could give slightly different
                // sums.
                col[size_t(c)] += double(in[c]) - double(out[c]);
                col2[size_t(c)] += double(in[c]) * in[c] - double(out[c]) * out[c];
            }
        }
        // Each placement row starts afresh from the column sums, so rounding from sliding along
        // one row does not pass into the next.
        double a = 0, b = 0;
        for (int c = 0; c < Wp; c++) {
            a += col[size_t(c)];
            b += col2[size_t(c)];
        }
        for (int x = 0; x < nx; x++) {
            sum[size_t(y) * nx + x] = a;
            sum2[size_t(y) * nx + x] = b;
            // Without this test the last placement would read col at nx - 1 + Wp, which is aw, one
            // past the end.
            if (x + 1 < nx) {
                a += col[size_t(x + Wp)] - col[size_t(x)];
                b += col2[size_t(x + Wp)] - col2[size_t(x)];
            }
        }
    }
}

namespace {

// Lanes below k (0 .. 4) of four doubles.
inline __m256i LanesBelow4(int k) {
    // k 2 sets all bits of lanes 0 and 1, the form a masked store takes. The compare is done on
    // doubles because 256-bit integer compares need AVX2, while LIWindowSums has to run with AVX
    // alone.
    return _mm256_castpd_si256(_mm256_cmp_pd(_mm256_setr_pd(0, 1, 2, 3), _mm256_set1_pd(k), _CMP_LT_OQ));
}

// Rows a (four rows of n doubles, n apart) turned into n columns of four,
// to (column c at to + 4 c): values moved, none changed.
void Transpose4(const double* a, int n, double* to) {
    int c = 0;
    for (; c + 4 <= n; c += 4) {
        const __m256d r0 = _mm256_loadu_pd(a + c), r1 = _mm256_loadu_pd(a + n + c),
                      r2 = _mm256_loadu_pd(a + 2 * n + c), r3 = _mm256_loadu_pd(a + 3 * n + c);
        // The unpacks pair up rows 0 and 1, and rows 2 and 3: t0 holds their columns 0 and 2, t1
        // columns 1 and 3. Joining the low halves (0x20) then gives columns 0 and 1 whole, and
        // joining the high halves (0x31) columns 2 and 3.
        const __m256d t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);
        const __m256d t2 = _mm256_unpacklo_pd(r2, r3), t3 = _mm256_unpackhi_pd(r2, r3);
        _mm256_storeu_pd(to + 4 * c, _mm256_permute2f128_pd(t0, t2, 0x20));
        _mm256_storeu_pd(to + 4 * c + 4, _mm256_permute2f128_pd(t1, t3, 0x20));
        _mm256_storeu_pd(to + 4 * c + 8, _mm256_permute2f128_pd(t0, t2, 0x31));
        _mm256_storeu_pd(to + 4 * c + 12, _mm256_permute2f128_pd(t1, t3, 0x31));
    }
    // The last n & 3 columns, moved one value at a time to the same layout.
    for (; c < n; c++)
        for (int i = 0; i < 4; i++) to[4 * c + i] = a[i * n + c];
}

}  // namespace

namespace {

// LIWindowSums' first column sums on 512-bit registers, 32 columns at a
// time and then 8, while they lie below blocks: each column adds its rows
// in order as the 256-bit loops do. The first column left is returned.
CVX_LI_AVX512 int FirstColumnSums512(const float* s, ptrdiff_t ss, int Hp, int blocks, double* C,
                                     double* C2) {
    // blocks is a multiple of 4, so at most four whole columns are left below it for the caller.
    // With blocks 44, one step of 32 and one of 8 are made and 40 is returned.
    int c = 0;
    for (; c + 32 <= blocks; c += 32) {
        const __m512d zero = _mm512_setzero_pd();
        // Four sums and four sums of squares are held in registers all the way down the rows, so
        // memory is written only once per column.
        __m512d a0 = zero, a1 = zero, a2 = zero, a3 = zero, b0 = zero, b1 = zero, b2 = zero, b3 = zero;
        for (int r = 0; r < Hp; r++) {
            const float* row = s + r * ss + c;
            const __m512d v0 = Widen(_mm256_loadu_ps(row)), v1 = Widen(_mm256_loadu_ps(row + 8)),
                          v2 = Widen(_mm256_loadu_ps(row + 16)), v3 = Widen(_mm256_loadu_ps(row + 24));
            a0 = _mm512_add_pd(a0, v0);
            a1 = _mm512_add_pd(a1, v1);
            a2 = _mm512_add_pd(a2, v2);
            a3 = _mm512_add_pd(a3, v3);
            b0 = _mm512_add_pd(b0, _mm512_mul_pd(v0, v0));
            b1 = _mm512_add_pd(b1, _mm512_mul_pd(v1, v1));
            b2 = _mm512_add_pd(b2, _mm512_mul_pd(v2, v2));
            b3 = _mm512_add_pd(b3, _mm512_mul_pd(v3, v3));
        }
        _mm512_storeu_pd(C + c, a0);
        _mm512_storeu_pd(C + c + 8, a1);
        _mm512_storeu_pd(C + c + 16, a2);
        _mm512_storeu_pd(C + c + 24, a3);
        _mm512_storeu_pd(C2 + c, b0);
        _mm512_storeu_pd(C2 + c + 8, b1);
        _mm512_storeu_pd(C2 + c + 16, b2);
        _mm512_storeu_pd(C2 + c + 24, b3);
    }
    for (; c + 8 <= blocks; c += 8) {
        __m512d a = _mm512_setzero_pd(), b = a;
        for (int r = 0; r < Hp; r++) {
            const __m512d v = Widen(_mm256_loadu_ps(s + r * ss + c));
            a = _mm512_add_pd(a, v);
            b = _mm512_add_pd(b, _mm512_mul_pd(v, v));
        }
        _mm512_storeu_pd(C + c, a);
        _mm512_storeu_pd(C2 + c, b);
    }
    return c;
}

// A later placement row's column sums from the row before's, eight columns
// at a time, as the 256-bit loop makes them; the first column left.
CVX_LI_AVX512 int NextColumnSums512(const float* in, const float* out, const double* P, const double* P2,
                                    int blocks, double* C, double* C2) {
    // P and C are different rows of the caller's buffer, so reading the old sums and writing the
    // new ones cannot overlap. The difference of the entering and leaving samples is rounded
    // before it is added, as in the plain form.
    int c = 0;
    for (; c + 8 <= blocks; c += 8) {
        const __m512d vi = Widen(_mm256_loadu_ps(in + c)), vo = Widen(_mm256_loadu_ps(out + c));
        _mm512_storeu_pd(C + c, _mm512_add_pd(_mm512_loadu_pd(P + c), _mm512_sub_pd(vi, vo)));
        _mm512_storeu_pd(C2 + c, _mm512_add_pd(_mm512_loadu_pd(P2 + c),
                                               _mm512_sub_pd(_mm512_mul_pd(vi, vi), _mm512_mul_pd(vo, vo))));
    }
    return c;
}

}  // namespace

// Gives the same sums as LIWindowSums_Plain, bit for bit, by doing the same adds in the same order
// for four placement rows at once. Sliding along a row is a chain in which each step waits for the
// last, so the gain comes from running four rows' chains in the four lanes of a register.
void LIWindowSums(const float* s, ptrdiff_t ss, int Wp, int Hp, int nx, int ny, double* sum, double* sum2) {
    const int aw = nx + Wp - 1;
    if (nx <= 0 || ny <= 0 || Wp <= 0 || Hp <= 0) return;
    const bool wide = KernelsUseFusedAVX512();
    // The column sums of four placement rows at a time (rows, rows2: one
    // row of aw after another), then side by side (T, T2: column c's four
    // at 4 c), for the four rows' window sums in the lanes of one register.
    // Each placement row's column sums are made in its place in rows from
    // the row before's (the last group's fourth row for a group's first).
    // The rows a short last group leaves stand from the group before: their
    // lanes are never stored.
    thread_local std::vector<double> rows, rows2, cols, cols2;
    // The buffers live on between calls in the same thread, so they are cleared here. With ny
    // below 4 the rows that are never made are then 0, and not left from an earlier call, when the
    // transpose reads all four.
    rows.assign(size_t(4) * aw, 0.0);
    rows2.assign(size_t(4) * aw, 0.0);
    cols.resize(size_t(4) * aw);
    cols2.resize(size_t(4) * aw);
    // aw 10 gives 8 columns in whole vectors and a tail of 2.
    const int blocks = aw & ~3, rem = aw - blocks;
    const __m256i tail = LanesBelow4(rem);
    const __m128i tailF = _mm_cmpgt_epi32(_mm_set1_epi32(rem), _mm_setr_epi32(0, 1, 2, 3));
    for (int y0 = 0; y0 < ny; y0 += 4) {
        // Only the last group can be short: ny 6 gives groups of 4 and 2. So whenever a group
        // follows another, the earlier one has filled its fourth row, which the next group's first
        // row is made from.
        const int group = std::min(4, ny - y0);
        for (int i = 0; i < group; i++) {
            const int y = y0 + i;
            double* C = rows.data() + size_t(i) * aw;
            double* C2 = rows2.data() + size_t(i) * aw;
            // Row 3 is where the previous group left its last placement row. For the very first
            // row this points to zeros, which are not used, as that row is summed in full.
            const size_t before = size_t(i > 0 ? i - 1 : 3) * aw;
            const double* P = rows.data() + before;
            const double* P2 = rows2.data() + before;
            // Each column as the plain form adds it: products of two floats
            // are exact in double, so each step rounds once in either form.
            if (y == 0) {
                // Sixteen columns at a time held in registers down the rows
                // (on 512-bit registers, thirty-two and then eight); the
                // lanes past the last column add 0 and are not stored.
                int c = wide ? FirstColumnSums512(s, ss, Hp, blocks, C, C2) : 0;
                // After the 512-bit steps fewer than 8 columns remain below blocks, so this loop
                // then has nothing to do and the next one finishes them.
                for (; c + 16 <= blocks; c += 16) {
                    __m256d a[4], b[4];
                    for (int k = 0; k < 4; k++) a[k] = b[k] = _mm256_setzero_pd();
                    for (int r = 0; r < Hp; r++) {
                        const float* row = s + r * ss + c;
                        for (int k = 0; k < 4; k++) {
                            const __m256d v = _mm256_cvtps_pd(_mm_loadu_ps(row + 4 * k));
                            a[k] = _mm256_add_pd(a[k], v);
                            b[k] = _mm256_add_pd(b[k], _mm256_mul_pd(v, v));
                        }
                    }
                    for (int k = 0; k < 4; k++) {
                        _mm256_storeu_pd(C + c + 4 * k, a[k]);
                        _mm256_storeu_pd(C2 + c + 4 * k, b[k]);
                    }
                }
                // Runs up to and including blocks, so that the tail is one more pass: with aw 10,
                // c is 0 and 4 for whole vectors and 8 for the masked one. Without a tail the loop
                // leaves before that pass.
                for (; c <= blocks; c += 4) {
                    if (c == blocks && !rem) break;
                    const bool last = c == blocks;
                    __m256d a = _mm256_setzero_pd(), b = a;
                    for (int r = 0; r < Hp; r++) {
                        const float* at = s + r * ss + c;
                        const __m256d v =
                            _mm256_cvtps_pd(last ? _mm_maskload_ps(at, tailF) : _mm_loadu_ps(at));
                        a = _mm256_add_pd(a, v);
                        b = _mm256_add_pd(b, _mm256_mul_pd(v, v));
                    }
                    // The rows of the buffer lie aw apart with no gap, so a full store at the tail
                    // would write into the next row, and for the fourth row past the end.
                    if (last) {
                        _mm256_maskstore_pd(C + c, tail, a);
                        _mm256_maskstore_pd(C2 + c, tail, b);
                    } else {
                        _mm256_storeu_pd(C + c, a);
                        _mm256_storeu_pd(C2 + c, b);
                    }
                }
            } else {
                const float* in = s + (y + Hp - 1) * ss;
                const float* out = s + (y - 1) * ss;
                int c = wide ? NextColumnSums512(in, out, P, P2, blocks, C, C2) : 0;
                for (; c < blocks; c += 4) {
                    const __m256d vi = _mm256_cvtps_pd(_mm_loadu_ps(in + c));
                    const __m256d vo = _mm256_cvtps_pd(_mm_loadu_ps(out + c));
                    _mm256_storeu_pd(C + c, _mm256_add_pd(_mm256_loadu_pd(P + c), _mm256_sub_pd(vi, vo)));
                    _mm256_storeu_pd(
                        C2 + c, _mm256_add_pd(_mm256_loadu_pd(P2 + c),
                                              _mm256_sub_pd(_mm256_mul_pd(vi, vi), _mm256_mul_pd(vo, vo))));
                }
                // The tail is done one column at a time. The brackets matter: the difference is
                // formed first, as in the vector loop and the plain form.
                for (; c < aw; c++) {
                    C[c] = P[c] + (double(in[c]) - double(out[c]));
                    C2[c] = P2[c] + (double(in[c]) * in[c] - double(out[c]) * out[c]);
                }
            }
        }
        // Placing the four rows' values for a column side by side lets the loops below load them
        // with a single instruction.
        Transpose4(rows.data(), aw, cols.data());
        Transpose4(rows2.data(), aw, cols2.data());
        const double* T = cols.data();
        const double* T2 = cols2.data();
        // Lane i is the window sum of placement row y0 + i, first over columns 0 to Wp - 1.
        __m256d a = _mm256_setzero_pd(), b = _mm256_setzero_pd();
        for (int c = 0; c < Wp; c++) {
            a = _mm256_add_pd(a, _mm256_loadu_pd(T + 4 * c));
            b = _mm256_add_pd(b, _mm256_loadu_pd(T2 + 4 * c));
        }
        for (int x = 0; x < nx; x++) {
            alignas(32) double la[4], lb[4];
            _mm256_store_pd(la, a);
            _mm256_store_pd(lb, b);
            // Stores only the lanes of rows that exist. With ny 6 the second group writes rows 4
            // and 5, and the two lanes left over would fall outside sum and sum2.
            for (int i = 0; i < group; i++) {
                sum[size_t(y0 + i) * nx + x] = la[i];
                sum2[size_t(y0 + i) * nx + x] = lb[i];
            }
            if (x + 1 < nx) {
                // The entering column x + Wp and the leaving column x, times 4 as each column
                // holds four values. The test above keeps x + Wp below aw.
                const size_t hi = size_t(x + Wp) * 4, lo = size_t(x) * 4;
                a = _mm256_add_pd(a, _mm256_sub_pd(_mm256_loadu_pd(T + hi), _mm256_loadu_pd(T + lo)));
                b = _mm256_add_pd(b, _mm256_sub_pd(_mm256_loadu_pd(T2 + hi), _mm256_loadu_pd(T2 + lo)));
            }
        }
    }
}
