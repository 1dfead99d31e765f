// The 8-neighbour scan of blip detection in a plain form and in AVX and
// AVX2 forms that give the same candidates.

#include "engine/autotrack/peak_scan.h"

#include <immintrin.h>

#include "engine/platform/kernel_dispatch.h"

namespace {

// The plain test of one pixel; 0 when it is no candidate.
inline uint8_t PeakKind(const uint16_t* up, const uint16_t* row, const uint16_t* down, int x, int polarity) {
    const int c = row[x];
    const int UL = up[x - 1], U = up[x], UR = up[x + 1], L = row[x - 1], R = row[x + 1];
    const int DL = down[x - 1], D = down[x], DR = down[x + 1];
    if (polarity >= 0 && c > UL && c > U && c > UR && c > L && c >= R && c >= DL && c >= D && c >= DR &&
        (R < c) + (DL < c) + (D < c) + (DR < c) >= 3)
        return kPeakBright;
    if (polarity <= 0 && c < UL && c < U && c < UR && c < L && c <= R && c <= DL && c <= D && c <= DR &&
        (R > c) + (DL > c) + (D > c) + (DR > c) >= 3)
        return kPeakDark;
    return 0;
}

inline int ScalarSpan(const uint16_t* up, const uint16_t* row, const uint16_t* down, int x0, int x1,
                      int polarity, int32_t* xs, uint8_t* kinds, int n) {
    for (int x = x0; x <= x1; x++)
        if (const uint8_t k = PeakKind(up, row, down, x, polarity)) {
            xs[n] = x;
            kinds[n++] = k;
        }
    return n;
}

// At least three of four masks.
template <typename V, typename And, typename Or>
inline V ThreeOfFourOf(V a, V b, V c, V d, And and_, Or or_) {
    return or_(and_(and_(a, b), or_(c, d)), and_(and_(c, d), or_(a, b)));
}

}  // namespace

int PeakScanRow_Scalar(const uint16_t* up, const uint16_t* row, const uint16_t* down, int x0, int x1,
                       int polarity, int32_t* xs, uint8_t* kinds) {
    return ScalarSpan(up, row, down, x0, x1, polarity, xs, kinds, 0);
}

// Eight pixels a step. Unsigned 16-bit order by the signed compare of values
// with their top bit flipped.
int PeakScanRow_AVX(const uint16_t* up, const uint16_t* row, const uint16_t* down, int x0, int x1,
                    int polarity, int32_t* xs, uint8_t* kinds) {
    const __m128i flip = _mm_set1_epi16(int16_t(0x8000));
    const __m128i none = _mm_setzero_si128();
    const __m128i wantBright = polarity >= 0 ? _mm_set1_epi16(-1) : none;
    const __m128i wantDark = polarity <= 0 ? _mm_set1_epi16(-1) : none;
    auto load = [&](const uint16_t* p) {
        return _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), flip);
    };
    auto and_ = [](__m128i a, __m128i b) { return _mm_and_si128(a, b); };
    auto or_ = [](__m128i a, __m128i b) { return _mm_or_si128(a, b); };
    int n = 0, x = x0;
    // A step reads x - 1 .. x + 8: it stays within x1 + 1.
    for (; x + 7 <= x1; x += 8) {
        const __m128i c = load(row + x);
        const __m128i UL = load(up + x - 1), U = load(up + x), UR = load(up + x + 1);
        const __m128i L = load(row + x - 1), R = load(row + x + 1);
        const __m128i DL = load(down + x - 1), D = load(down + x), DR = load(down + x + 1);
        // Above the first four, and (above, below) each of the last four.
        const __m128i aboveFirst = and_(and_(_mm_cmpgt_epi16(c, UL), _mm_cmpgt_epi16(c, U)),
                                        and_(_mm_cmpgt_epi16(c, UR), _mm_cmpgt_epi16(c, L)));
        const __m128i belowFirst = and_(and_(_mm_cmpgt_epi16(UL, c), _mm_cmpgt_epi16(U, c)),
                                        and_(_mm_cmpgt_epi16(UR, c), _mm_cmpgt_epi16(L, c)));
        const __m128i aR = _mm_cmpgt_epi16(c, R), aDL = _mm_cmpgt_epi16(c, DL), aD = _mm_cmpgt_epi16(c, D),
                      aDR = _mm_cmpgt_epi16(c, DR);
        const __m128i bR = _mm_cmpgt_epi16(R, c), bDL = _mm_cmpgt_epi16(DL, c), bD = _mm_cmpgt_epi16(D, c),
                      bDR = _mm_cmpgt_epi16(DR, c);
        const __m128i anyBelowLast = or_(or_(bR, bDL), or_(bD, bDR));
        const __m128i anyAboveLast = or_(or_(aR, aDL), or_(aD, aDR));
        const __m128i bright = and_(
            wantBright,
            _mm_andnot_si128(anyBelowLast, and_(aboveFirst, ThreeOfFourOf(aR, aDL, aD, aDR, and_, or_))));
        const __m128i dark = and_(
            wantDark,
            _mm_andnot_si128(anyAboveLast, and_(belowFirst, ThreeOfFourOf(bR, bDL, bD, bDR, and_, or_))));
        // One bit a pixel: bright and dark exclude each other.
        const unsigned bm = unsigned(_mm_movemask_epi8(_mm_packs_epi16(bright, none)));
        unsigned any = bm | unsigned(_mm_movemask_epi8(_mm_packs_epi16(dark, none)));
        while (any) {
            const int k = __builtin_ctz(any);
            any &= any - 1;
            xs[n] = x + k;
            kinds[n++] = (bm >> k) & 1 ? kPeakBright : kPeakDark;
        }
    }
    return ScalarSpan(up, row, down, x, x1, polarity, xs, kinds, n);
}

#define CVX_AVX2 __attribute__((target("avx2")))

namespace {

CVX_AVX2 inline __m256i Load16(const uint16_t* p) {
    return _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
                            _mm256_set1_epi16(int16_t(0x8000)));
}
CVX_AVX2 inline __m256i And(__m256i a, __m256i b) { return _mm256_and_si256(a, b); }
CVX_AVX2 inline __m256i Or(__m256i a, __m256i b) { return _mm256_or_si256(a, b); }
CVX_AVX2 inline __m256i Gt(__m256i a, __m256i b) { return _mm256_cmpgt_epi16(a, b); }
CVX_AVX2 inline __m256i ThreeOfFour(__m256i a, __m256i b, __m256i c, __m256i d) {
    return Or(And(And(a, b), Or(c, d)), And(And(c, d), Or(a, b)));
}

}  // namespace

// Sixteen pixels a step.
CVX_AVX2 int PeakScanRow_AVX2(const uint16_t* up, const uint16_t* row, const uint16_t* down, int x0, int x1,
                              int polarity, int32_t* xs, uint8_t* kinds) {
    const __m256i none = _mm256_setzero_si256();
    const __m256i wantBright = polarity >= 0 ? _mm256_set1_epi16(-1) : none;
    const __m256i wantDark = polarity <= 0 ? _mm256_set1_epi16(-1) : none;
    int n = 0, x = x0;
    for (; x + 15 <= x1; x += 16) {
        const __m256i c = Load16(row + x);
        const __m256i UL = Load16(up + x - 1), U = Load16(up + x), UR = Load16(up + x + 1);
        const __m256i L = Load16(row + x - 1), R = Load16(row + x + 1);
        const __m256i DL = Load16(down + x - 1), D = Load16(down + x), DR = Load16(down + x + 1);
        const __m256i aboveFirst = And(And(Gt(c, UL), Gt(c, U)), And(Gt(c, UR), Gt(c, L)));
        const __m256i belowFirst = And(And(Gt(UL, c), Gt(U, c)), And(Gt(UR, c), Gt(L, c)));
        const __m256i aR = Gt(c, R), aDL = Gt(c, DL), aD = Gt(c, D), aDR = Gt(c, DR);
        const __m256i bR = Gt(R, c), bDL = Gt(DL, c), bD = Gt(D, c), bDR = Gt(DR, c);
        const __m256i anyBelowLast = Or(Or(bR, bDL), Or(bD, bDR));
        const __m256i anyAboveLast = Or(Or(aR, aDL), Or(aD, aDR));
        const __m256i bright = And(
            wantBright, _mm256_andnot_si256(anyBelowLast, And(aboveFirst, ThreeOfFour(aR, aDL, aD, aDR))));
        const __m256i dark =
            And(wantDark, _mm256_andnot_si256(anyAboveLast, And(belowFirst, ThreeOfFour(bR, bDL, bD, bDR))));
        // Two bits a pixel, in pixel order.
        const uint32_t bm = uint32_t(_mm256_movemask_epi8(bright));
        uint32_t any = (bm | uint32_t(_mm256_movemask_epi8(dark))) & 0x55555555u;
        while (any) {
            const int k = __builtin_ctz(any);
            any &= any - 1;
            xs[n] = x + k / 2;
            kinds[n++] = (bm >> k) & 1 ? kPeakBright : kPeakDark;
        }
    }
    return ScalarSpan(up, row, down, x, x1, polarity, xs, kinds, n);
}

PeakScanRowFn PeakScanRow() { return KernelsUseAVX2() ? PeakScanRow_AVX2 : PeakScanRow_AVX; }
