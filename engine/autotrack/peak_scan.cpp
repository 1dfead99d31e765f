// The 8-neighbour scan of blip detection in a plain form and in AVX, AVX2
// and AVX-512 forms that give the same candidates.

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
                      int polarity, int32_t* xs, int n) {
    for (int x = x0; x <= x1; x++)
        if (PeakKind(up, row, down, x, polarity)) xs[n++] = x;
    return n;
}

// Candidates leave a step without a branch a candidate (a row of smoothed
// noise holds one in eight pixels): for each group of eight pixels, the
// positions of its set mask bits in order. A group's stores always write
// eight entries; only the first count of them are kept, and they never
// reach past the span's own count of entries.
struct GroupTables {
    uint8_t at[256][8];
    uint8_t count[256];
};

constexpr GroupTables MakeGroupTables() {
    GroupTables t{};
    for (int m = 0; m < 256; m++) {
        int n = 0;
        for (int i = 0; i < 8; i++)
            if (m >> i & 1) t.at[m][n++] = uint8_t(i);
        t.count[m] = uint8_t(n);
    }
    return t;
}

constexpr GroupTables kGroups = MakeGroupTables();

}  // namespace

int PeakScanRow_Scalar(const uint16_t* up, const uint16_t* row, const uint16_t* down, int x0, int x1,
                       int polarity, int32_t* xs) {
    return ScalarSpan(up, row, down, x0, x1, polarity, xs, 0);
}

// The vector forms test the same conditions through unsigned maxima and
// minima: bright is c above the largest of the first four and not below the
// largest of the last four, and since c is then at least each of those, "above
// at least three of them" is "equal to at most one"; dark alike with minima.
// The equalities are shared by both kinds (c cannot be both). Unsigned
// a > b is a saturating a - b that is not 0.

// Eight pixels a step.
int PeakScanRow_AVX(const uint16_t* up, const uint16_t* row, const uint16_t* down, int x0, int x1,
                    int polarity, int32_t* xs) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i wantBright = polarity >= 0 ? _mm_set1_epi16(-1) : zero;
    const __m128i wantDark = polarity <= 0 ? _mm_set1_epi16(-1) : zero;
    auto load = [](const uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    auto and_ = [](__m128i a, __m128i b) { return _mm_and_si128(a, b); };
    auto or_ = [](__m128i a, __m128i b) { return _mm_or_si128(a, b); };
    int n = 0, x = x0;
    // A step reads x - 1 .. x + 8: it stays within x1 + 1.
    for (; x + 7 <= x1; x += 8) {
        const __m128i c = load(row + x);
        const __m128i UL = load(up + x - 1), U = load(up + x), UR = load(up + x + 1);
        const __m128i L = load(row + x - 1), R = load(row + x + 1);
        const __m128i DL = load(down + x - 1), D = load(down + x), DR = load(down + x + 1);
        const __m128i maxFirst = _mm_max_epu16(_mm_max_epu16(UL, U), _mm_max_epu16(UR, L));
        const __m128i minFirst = _mm_min_epu16(_mm_min_epu16(UL, U), _mm_min_epu16(UR, L));
        const __m128i maxLast = _mm_max_epu16(_mm_max_epu16(R, DL), _mm_max_epu16(D, DR));
        const __m128i minLast = _mm_min_epu16(_mm_min_epu16(R, DL), _mm_min_epu16(D, DR));
        const __m128i eR = _mm_cmpeq_epi16(R, c), eDL = _mm_cmpeq_epi16(DL, c), eD = _mm_cmpeq_epi16(D, c),
                      eDR = _mm_cmpeq_epi16(DR, c);
        const __m128i twoEqual = or_(or_(and_(eR, eDL), and_(eD, eDR)), and_(or_(eR, eDL), or_(eD, eDR)));
        const __m128i notAboveFirst = _mm_cmpeq_epi16(_mm_subs_epu16(c, maxFirst), zero);
        const __m128i notBelowLast = _mm_cmpeq_epi16(_mm_subs_epu16(maxLast, c), zero);
        const __m128i notBelowFirst = _mm_cmpeq_epi16(_mm_subs_epu16(minFirst, c), zero);
        const __m128i notAboveLast = _mm_cmpeq_epi16(_mm_subs_epu16(c, minLast), zero);
        const __m128i bright = and_(wantBright, _mm_andnot_si128(or_(notAboveFirst, twoEqual), notBelowLast));
        const __m128i dark = and_(wantDark, _mm_andnot_si128(or_(notBelowFirst, twoEqual), notAboveLast));
        // One bit a pixel: bright and dark exclude each other.
        const unsigned both = unsigned(_mm_movemask_epi8(_mm_packs_epi16(bright, dark)));
        const unsigned any = (both | both >> 8) & 0xff;
        const __m128i at = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kGroups.at[any]));
        const __m128i base = _mm_set1_epi32(x);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(xs + n), _mm_add_epi32(_mm_cvtepu8_epi32(at), base));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(xs + n + 4),
                         _mm_add_epi32(_mm_cvtepu8_epi32(_mm_srli_si128(at, 4)), base));
        n += kGroups.count[any];
    }
    return ScalarSpan(up, row, down, x, x1, polarity, xs, n);
}

#define CVX_AVX2 __attribute__((target("avx2")))

namespace {

CVX_AVX2 inline __m256i Load16(const uint16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
CVX_AVX2 inline __m256i Max(__m256i a, __m256i b) { return _mm256_max_epu16(a, b); }
CVX_AVX2 inline __m256i Min(__m256i a, __m256i b) { return _mm256_min_epu16(a, b); }
// a <= b, unsigned.
CVX_AVX2 inline __m256i NotAbove(__m256i a, __m256i b) {
    return _mm256_cmpeq_epi16(_mm256_subs_epu16(a, b), _mm256_setzero_si256());
}

// The candidate bits of sixteen pixels: bright in bits 0-15, dark in 16-31,
// pixel order. Given c not below any of the last four, "above at least three
// of them" is c above the second largest of them; the two largest and the
// two smallest come from the pairs (R, DL) and (D, DR), whose larger of the
// smaller and smaller of the larger serve both kinds. Bright and Dark say
// which kinds are looked for.
template <bool Bright, bool Dark>
CVX_AVX2 inline uint32_t PeakBits16(const uint16_t* up, const uint16_t* row, const uint16_t* down, int x) {
    __m256i c = Load16(row + x);
    __m256i UL = Load16(up + x - 1), U = Load16(up + x), UR = Load16(up + x + 1);
    __m256i L = Load16(row + x - 1), R = Load16(row + x + 1);
    __m256i DL = Load16(down + x - 1), D = Load16(down + x), DR = Load16(down + x + 1);
    // Each neighbour loaded once, into a register: left to itself the
    // compiler folds the loads into the operations and loads several
    // neighbours again for their second use, and about half of these
    // unaligned loads cross a cache line.
    asm("" : "+x"(c), "+x"(UL), "+x"(U), "+x"(UR), "+x"(L));
    asm("" : "+x"(R), "+x"(DL), "+x"(D), "+x"(DR));
    const __m256i a = Max(R, DL), b = Min(R, DL), p = Max(D, DR), q = Min(D, DR);
    const __m256i innerHigh = Min(a, p), innerLow = Max(b, q);
    __m256i bright = _mm256_setzero_si256(), dark = bright;
    if (Bright) {
        // Above the first four and the second largest of the last four, not below the largest.
        const __m256i above = Max(Max(Max(UL, U), Max(UR, L)), Max(innerHigh, innerLow));
        bright = _mm256_andnot_si256(NotAbove(c, above), NotAbove(Max(a, p), c));
    }
    if (Dark) {
        const __m256i below = Min(Min(Min(UL, U), Min(UR, L)), Min(innerHigh, innerLow));
        dark = _mm256_andnot_si256(NotAbove(below, c), NotAbove(c, Min(b, q)));
    }
    // The pack interleaves the halves (bright 0-7, dark 0-7, bright 8-15,
    // dark 8-15); the permutation puts the brights first.
    return uint32_t(_mm256_movemask_epi8(_mm256_permute4x64_epi64(_mm256_packs_epi16(bright, dark), 0xD8)));
}

// The candidates of one 64-pixel word (its bits, its first pixel base)
// appended to xs from n on; the new count. Where fixed, the word's first
// four leave without a branch on their count (a word holds two or three on
// average, and a loop's exit mispredicted on most words): four entries are
// always written, those past the word's own overwritten next (the entry of
// a missing bit names bit 63), so xs must have room for them.
constexpr int kFixedEntries = 4;
inline int AppendWord(uint64_t bits, int base, bool fixed, int32_t* xs, int n) {
    if (fixed) {
        const int count = __builtin_popcountll(bits);
        for (int j = 0; j < kFixedEntries; j++) {
            xs[n + j] = base + __builtin_ctzll(bits | uint64_t(1) << 63);
            bits &= bits - 1;
        }
        n += count < kFixedEntries ? count : kFixedEntries;
    }
    for (; bits; bits &= bits - 1) xs[n++] = base + __builtin_ctzll(bits);
    return n;
}

template <bool Bright, bool Dark>
CVX_AVX2 int ScanRow(const uint16_t* up, const uint16_t* row, const uint16_t* down, int x0, int x1,
                     int polarity, int32_t* xs) {
    constexpr int kWords = 32;  // a stretch of 2048 pixels
    uint64_t any[kWords];
    // The candidate bits of one step, at bit shift.
    auto anyOf = [](uint64_t m, int shift) { return ((m | m >> 16) & 0xffff) << shift; };
    int n = 0, x = x0;
    while (x + 15 <= x1) {
        const int start = x;
        int words = 0;
        // Four steps a word, its bits put together in registers.
        for (; x + 63 <= x1 && words < kWords; x += 64, words++) {
            const uint64_t m0 = PeakBits16<Bright, Dark>(up, row, down, x);
            const uint64_t m1 = PeakBits16<Bright, Dark>(up, row, down, x + 16);
            const uint64_t m2 = PeakBits16<Bright, Dark>(up, row, down, x + 32);
            const uint64_t m3 = PeakBits16<Bright, Dark>(up, row, down, x + 48);
            any[words] = anyOf(m0, 0) | anyOf(m1, 16) | anyOf(m2, 32) | anyOf(m3, 48);
        }
        // The row's last one to three whole steps.
        if (words < kWords && x + 15 <= x1) {
            uint64_t a = 0;
            for (int shift = 0; x + 15 <= x1; x += 16, shift += 16)
                a |= anyOf(PeakBits16<Bright, Dark>(up, row, down, x), shift);
            any[words] = a;
            words++;
        }
        // A word covers at least sixteen pixels of the span, none counted
        // yet, so its fixed entries stay within the room the outputs have.
        for (int w = 0; w < words; w++) n = AppendWord(any[w], start + 64 * w, true, xs, n);
    }
    return ScalarSpan(up, row, down, x, x1, polarity, xs, n);
}

}  // namespace

// Sixteen pixels a step, in two passes over a stretch of the row: the tests
// make candidate bits (64 pixels a word), then the set bits are read off.
// Candidates are sparse in a filtered frame (two or three in a hundred
// pixels), so reading bits costs less than storing whole groups every step.
CVX_AVX2 int PeakScanRow_AVX2(const uint16_t* up, const uint16_t* row, const uint16_t* down, int x0, int x1,
                              int polarity, int32_t* xs) {
    if (polarity > 0) return ScanRow<true, false>(up, row, down, x0, x1, polarity, xs);
    if (polarity < 0) return ScanRow<false, true>(up, row, down, x0, x1, polarity, xs);
    return ScanRow<true, true>(up, row, down, x0, x1, polarity, xs);
}

#define CVX_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vl")))

namespace {

// The lanes of a part vector of r < 32 elements.
inline __mmask32 FirstLanes(int r) { return static_cast<__mmask32>((uint32_t(1) << r) - 1); }

CVX_AVX512 inline __m512i Load32(const uint16_t* p, __mmask32 m, bool masked) {
    return masked ? _mm512_maskz_loadu_epi16(m, p) : _mm512_loadu_si512(p);
}

// PeakBits16's tests on 32 pixels, compared straight into bit masks; with
// masked, only the pixels of m are read and can be candidates.
template <bool Bright, bool Dark, bool Masked>
CVX_AVX512 inline uint32_t PeakBits32(const uint16_t* up, const uint16_t* row, const uint16_t* down, int x,
                                      __mmask32 m) {
    __m512i c = Load32(row + x, m, Masked);
    __m512i UL = Load32(up + x - 1, m, Masked), U = Load32(up + x, m, Masked),
            UR = Load32(up + x + 1, m, Masked);
    __m512i L = Load32(row + x - 1, m, Masked), R = Load32(row + x + 1, m, Masked);
    __m512i DL = Load32(down + x - 1, m, Masked), D = Load32(down + x, m, Masked),
            DR = Load32(down + x + 1, m, Masked);
    asm("" : "+v"(c), "+v"(UL), "+v"(U), "+v"(UR), "+v"(L));
    asm("" : "+v"(R), "+v"(DL), "+v"(D), "+v"(DR));
    const __m512i a = _mm512_max_epu16(R, DL), b = _mm512_min_epu16(R, DL);
    const __m512i p = _mm512_max_epu16(D, DR), q = _mm512_min_epu16(D, DR);
    const __m512i innerHigh = _mm512_min_epu16(a, p), innerLow = _mm512_max_epu16(b, q);
    __mmask32 br = 0, dk = 0;
    if (Bright) {
        const __m512i above =
            _mm512_max_epu16(_mm512_max_epu16(_mm512_max_epu16(UL, U), _mm512_max_epu16(UR, L)),
                             _mm512_max_epu16(innerHigh, innerLow));
        br = _mm512_mask_cmpge_epu16_mask(_mm512_cmpgt_epu16_mask(c, above), c, _mm512_max_epu16(a, p));
    }
    if (Dark) {
        const __m512i below =
            _mm512_min_epu16(_mm512_min_epu16(_mm512_min_epu16(UL, U), _mm512_min_epu16(UR, L)),
                             _mm512_min_epu16(innerHigh, innerLow));
        dk = _mm512_mask_cmple_epu16_mask(_mm512_cmplt_epu16_mask(c, below), c, _mm512_min_epu16(b, q));
    }
    return uint32_t(Masked ? (br | dk) & m : br | dk);
}

// ScanRow on 32 pixels a step; the row's last part step is masked, so no
// pixel is left to the plain form.
template <bool Bright, bool Dark>
CVX_AVX512 int ScanRow512(const uint16_t* up, const uint16_t* row, const uint16_t* down, int x0, int x1,
                          int32_t* xs) {
    constexpr int kWords = 32;  // a stretch of 2048 pixels
    uint64_t any[kWords];
    int n = 0, x = x0;
    while (x <= x1) {
        const int start = x;
        int words = 0;
        for (; x + 63 <= x1 && words < kWords; x += 64, words++)
            any[words] = PeakBits32<Bright, Dark, false>(up, row, down, x, 0) |
                         uint64_t(PeakBits32<Bright, Dark, false>(up, row, down, x + 32, 0)) << 32;
        // The row's last 1 to 63 pixels: a whole step and a part one, or a part one.
        int last = 64;  // pixels of the last word
        if (words < kWords && x <= x1) {
            uint32_t a0, a1 = 0;
            last = x1 - x + 1;
            if (last >= 32) {
                a0 = PeakBits32<Bright, Dark, false>(up, row, down, x, 0);
                if (last > 32)
                    a1 = PeakBits32<Bright, Dark, true>(up, row, down, x + 32, FirstLanes(last - 32));
            } else {
                a0 = PeakBits32<Bright, Dark, true>(up, row, down, x, FirstLanes(last));
            }
            any[words] = a0 | uint64_t(a1) << 32;
            words++;
            x = x1 + 1;
        }
        // The fixed entries only where the word covers as many pixels, so
        // they stay within the outputs.
        for (int w = 0; w < words; w++)
            n = AppendWord(any[w], start + 64 * w, w + 1 < words || last >= kFixedEntries, xs, n);
    }
    return n;
}

}  // namespace

CVX_AVX512 int PeakScanRow_AVX512(const uint16_t* up, const uint16_t* row, const uint16_t* down, int x0,
                                  int x1, int polarity, int32_t* xs) {
    if (polarity > 0) return ScanRow512<true, false>(up, row, down, x0, x1, xs);
    if (polarity < 0) return ScanRow512<false, true>(up, row, down, x0, x1, xs);
    return ScanRow512<true, true>(up, row, down, x0, x1, xs);
}

PeakScanRowFn PeakScanRow() {
    return KernelsUseAVX512() ? PeakScanRow_AVX512 : KernelsUseAVX2() ? PeakScanRow_AVX2 : PeakScanRow_AVX;
}
