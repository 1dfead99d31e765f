// The grey half-turn symmetry search: eight placements of a row to a vector.
// Scoring a placement row by row, each row summed across, pays a horizontal
// sum and a bound test for every few dozen values; eight neighbouring
// placements summed side by side pay them once a row pair for all eight.
// A group is dropped once its sums so far, with the least its remaining row
// pairs can add (from the rows' segment sums), all exceed the best whole
// score known.

#include "engine/trackers/sym_search.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/platform/kernel_dispatch.h"
#include "engine/platform/pixel_kernels.h"
#include "engine/trackers/pattern_search.h"

namespace {

constexpr double kHighFull = 196605.0;  // 3 x 65535
constexpr uint32_t kNoBound = 0xFFFFFFFFu;
constexpr int kGroup = 8;

// The grey sum of placement (i, j), every row pair.
uint64_t PlainScore(const uint16_t* s, int ws, int wp, int hp, int i, int j) {
    uint64_t sum = 0;
    for (int k = 0; k < (hp + 1) / 2; k++) {
        const uint16_t* a = s + size_t(i + k) * size_t(ws) + j;
        const uint16_t* b = s + size_t(i + hp - 1 - k) * size_t(ws) + j + wp - 1;
        for (int x = 0; x < wp; x++) sum += uint64_t(a[x] > b[-x] ? a[x] - b[-x] : b[-x] - a[x]);
    }
    return sum;
}

// Every row's sums of segments as long as the pattern's halves, h1 = ceil(wp
// / 2) and h2 = wp - h1 values from each column (zeros past the last, for
// the lanes of a group past the last placement). Row pair r of placement
// (i, j) compares the first h1 values of row i + r with the last h1 of row
// i' = i + hp - 1 - r turned, and the rest with the first h2 turned; as
// |sum a - sum b| <= sum |a - b|, the pair adds at least
// |A(i + r, j) - A(i', j + wp - h1)| + |B(i + r, j + h1) - B(i', j)|.
struct SegmentSums {
    int h1 = 0, h2 = 0, stride = 0;
    const int32_t* a = nullptr;
    const int32_t* b = nullptr;
};

// o[c] = p[c + n] - p[c] for c = 0 .. ws - n, then zeros to the stride.
__attribute__((target("avx2"))) void SegmentRowAVX2(int32_t* o, const int32_t* p, int n, int ws, int stride) {
    int c = 0;
    for (; c + 8 + n <= ws + 1; c += 8) {
        const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + c + n));
        const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + c));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + c), _mm256_sub_epi32(hi, lo));
    }
    for (; c + n <= ws; c++) o[c] = p[c + n] - p[c];
    for (; c < stride; c++) o[c] = 0;
}

// p[0] = 0, p[x + 1] = p[x] + row[x]: eight running sums a step, each the
// vector's own sums in a few shifts, then the total so far added.
__attribute__((target("avx2"))) void RunningSumsAVX2(const uint16_t* row, int ws, int32_t* p) {
    p[0] = 0;
    __m256i total = _mm256_setzero_si256();
    const __m256i lane3 = _mm256_setr_epi32(0, 0, 0, 0, 3, 3, 3, 3), lane7 = _mm256_set1_epi32(7);
    int x = 0;
    for (; x + 8 <= ws; x += 8) {
        __m256i v = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x)));
        v = _mm256_add_epi32(v, _mm256_slli_si256(v, 4));
        v = _mm256_add_epi32(v, _mm256_slli_si256(v, 8));
        // Each half summed within itself: the lower half's sum onto the upper.
        const __m256i lower =
            _mm256_blend_epi32(_mm256_setzero_si256(), _mm256_permutevar8x32_epi32(v, lane3), 0xF0);
        v = _mm256_add_epi32(_mm256_add_epi32(v, lower), total);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + x + 1), v);
        total = _mm256_permutevar8x32_epi32(v, lane7);
    }
    for (int32_t sum = p[x]; x < ws; x++) p[x + 1] = sum += row[x];
}

void RunningSumsPlain(const uint16_t* row, int ws, int32_t* p) {
    p[0] = 0;
    for (int x = 0; x < ws; x++) p[x + 1] = p[x] + row[x];
}

void SegmentRowPlain(int32_t* o, const int32_t* p, int n, int ws, int stride) {
    int c = 0;
    for (; c + n <= ws; c++) o[c] = p[c + n] - p[c];
    for (; c < stride; c++) o[c] = 0;
}

// Fills the two tables (hs rows of ws + kGroup each) from the values, each
// row from its running sums.
SegmentSums FillSegmentSums(const uint16_t* s, int ws, int hs, int wp, bool avx2,
                            std::vector<int32_t>& store) {
    SegmentSums t;
    t.h1 = (wp + 1) / 2;
    t.h2 = wp - t.h1;
    t.stride = ws + kGroup;
    const size_t table = size_t(hs) * size_t(t.stride);
    store.resize(2 * table + size_t(ws) + 1);
    int32_t* __restrict a = store.data();
    int32_t* __restrict b = a + table;
    int32_t* __restrict p = b + table;
    const int h1 = t.h1, h2 = t.h2, stride = t.stride;
    const auto runningSums = avx2 ? RunningSumsAVX2 : RunningSumsPlain;
    const auto segmentRow = avx2 ? SegmentRowAVX2 : SegmentRowPlain;
    for (int y = 0; y < hs; y++) {
        runningSums(s + size_t(y) * size_t(ws), ws, p);
        int32_t* oa = a + size_t(y) * size_t(stride);
        int32_t* ob = b + size_t(y) * size_t(stride);
        segmentRow(oa, p, h1, ws, stride);
        segmentRow(ob, p, h2, ws, stride);
    }
    t.a = a;
    t.b = b;
    return t;
}

// The least row pair r adds to placements (i, j0 .. j0 + 7).
__attribute__((target("avx2"))) inline __m256i PairBoundAVX2(const SegmentSums& t, int wp, int hp, int i,
                                                             int j0, int r) {
    const size_t ya = size_t(i + r) * size_t(t.stride) + size_t(j0);
    const size_t yb = size_t(i + hp - 1 - r) * size_t(t.stride) + size_t(j0);
    auto load = [](const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); };
    const __m256i d1 = _mm256_abs_epi32(_mm256_sub_epi32(load(&t.a[ya]), load(&t.a[yb + size_t(wp - t.h1)])));
    const __m256i d2 = _mm256_abs_epi32(_mm256_sub_epi32(load(&t.b[ya + size_t(t.h1)]), load(&t.b[yb])));
    return _mm256_add_epi32(d1, d2);
}

uint32_t PairBound(const SegmentSums& t, int wp, int hp, int i, int j, int r) {
    const size_t ya = size_t(i + r) * size_t(t.stride) + size_t(j);
    const size_t yb = size_t(i + hp - 1 - r) * size_t(t.stride) + size_t(j);
    return uint32_t(std::abs(t.a[ya] - t.a[yb + size_t(wp - t.h1)]) +
                    std::abs(t.b[ya + size_t(t.h1)] - t.b[yb]));
}

// bound[i * groups * kGroup + j]: the least all row pairs of placement (i, j)
// add, for every placement row and group lane.
__attribute__((target("avx2"))) void PlacementBoundsAVX2(const SegmentSums& t, int wp, int hp, int ny,
                                                         int groups, int pairs, uint32_t* out) {
    for (int i = 0; i < ny; i++)
        for (int g = 0; g < groups; g++) {
            __m256i sum = _mm256_setzero_si256();
            for (int r = 0; r < pairs; r++)
                sum = _mm256_add_epi32(sum, PairBoundAVX2(t, wp, hp, i, g * kGroup, r));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + (size_t(i) * groups + g) * kGroup), sum);
        }
}

void PlacementBoundsPlain(const SegmentSums& t, int wp, int hp, int ny, int groups, int pairs,
                          uint32_t* out) {
    for (int i = 0; i < ny; i++)
        for (int j = 0; j < groups * kGroup; j++) {
            uint32_t sum = 0;
            for (int r = 0; r < pairs; r++) sum += PairBound(t, wp, hp, i, j, r);
            out[size_t(i) * groups * kGroup + j] = sum;
        }
}

// Whether acc with the least the remaining pairs add (rest) is over the
// bound in every lane that is a placement (the others set in off).
__attribute__((target("avx2"))) inline bool OverAVX2(__m256i acc, __m256i rest, __m256i off, uint32_t bound) {
    const __m256i v = _mm256_or_si256(_mm256_add_epi32(acc, rest), off);
    __m128i h = _mm_min_epu32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    h = _mm_min_epu32(h, _mm_shuffle_epi32(h, 0x4E));
    h = _mm_min_epu32(h, _mm_shuffle_epi32(h, 0xB1));
    return uint32_t(_mm_cvtsi128_si32(h)) > bound;
}

// A row pair's differences |a[x + k] - b[k - x]| for the group's eight
// placements k, offsets from .. to - 1, added into acc.
__attribute__((target("avx2"))) inline __m256i PairSumsAVX2(const uint16_t* a, const uint16_t* b, int from,
                                                            int to, __m256i acc) {
    for (int x = from; x < to; x++) {
        const __m256i va = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x)));
        const __m256i vb = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b - x)));
        acc = _mm256_add_epi32(acc, _mm256_abs_epi32(_mm256_sub_epi32(va, vb)));
    }
    return acc;
}

// A group's lanes before its first pair: off, the lanes that are no
// placement, and rest, the least each lane's pairs add. True, with out
// cleared, when the group is above bound already.
__attribute__((target("avx2"))) inline bool OverAtStart(const uint32_t* invalid, const uint32_t* least,
                                                        uint32_t bound, __m256i& off, __m256i& rest,
                                                        uint32_t* out) {
    off = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(invalid));
    rest = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(least));
    const __m256i zero = _mm256_setzero_si256();
    if (bound == kNoBound || !OverAVX2(zero, rest, off, bound)) return false;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), zero);
    return true;
}

// Sums row pairs order[0], order[1], ... of placements (i, j0 .. j0 + 7) into
// out, until every lane that is a placement (the others set in invalid) is
// above bound with the least its remaining pairs add (least: what all pairs
// add at least), before the first pair or after one, or all pairs are
// summed. The rows summed.
__attribute__((target("avx2"))) int GroupAVX2(const uint16_t* s, int ws, int wp, int hp, int i, int j0,
                                              const int32_t* order, int pairs, uint32_t bound,
                                              const uint32_t* invalid, const SegmentSums& t,
                                              const uint32_t* least, uint32_t* out) {
    __m256i acc = _mm256_setzero_si256(), off, rest;
    if (OverAtStart(invalid, least, bound, off, rest, out)) return 0;
    int m = 0;
    while (m < pairs) {
        const int r = order[m++];
        const uint16_t* a = s + size_t(i + r) * size_t(ws) + j0;
        const uint16_t* b = s + size_t(i + hp - 1 - r) * size_t(ws) + j0 + wp - 1;
        acc = PairSumsAVX2(a, b, 0, wp, acc);
        if (m < pairs && bound != kNoBound) {
            rest = _mm256_sub_epi32(rest, PairBoundAVX2(t, wp, hp, i, j0, r));
            if (OverAVX2(acc, rest, off, bound)) break;
        }
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), acc);
    return m;
}

// GroupAVX2 with the row pair's offsets x, x + 8, x + 16, x + 24 side by
// side in one 512-bit vector of 16-bit values (block t of the pattern row's
// values at a + x is offset x + 8 t; those of its turned partner are one
// read at b - x - 24 with its four blocks reversed), each difference the
// larger less the smaller, widened in two halves (lanes 0 .. 3 and 4 .. 7 of
// the group) and summed; the four blocks folded into the group's eight
// lanes after each pair. Offsets past the last whole 32 as GroupAVX2 has
// them. Integer sums, so the same sums in any order. The zero-masked
// shuffle and extractions: GCC warns of the plain ones' undefined source.
__attribute__((target("avx2,avx512f,avx512bw"))) int GroupAVX512(
    const uint16_t* s, int ws, int wp, int hp, int i, int j0, const int32_t* order, int pairs, uint32_t bound,
    const uint32_t* invalid, const SegmentSums& t, const uint32_t* least, uint32_t* out) {
    __m256i acc = _mm256_setzero_si256(), off, rest;
    if (OverAtStart(invalid, least, bound, off, rest, out)) return 0;
    int m = 0;
    const __m512i zero = _mm512_setzero_si512();
    const int whole = wp / 32 * 32;
    while (m < pairs) {
        const int r = order[m++];
        const uint16_t* a = s + size_t(i + r) * size_t(ws) + j0;
        const uint16_t* b = s + size_t(i + hp - 1 - r) * size_t(ws) + j0 + wp - 1;
        __m512i lo = zero, hi = zero;
        for (int base = 0; base < whole; base += 32)
            for (int x = base; x < base + 8; x++) {
                const __m512i va = _mm512_loadu_si512(a + x);
                __m512i vb = _mm512_loadu_si512(b - x - 24);
                vb = _mm512_maskz_shuffle_i64x2(0xFF, vb, vb, 0x1B);
                const __m512i d = _mm512_sub_epi16(_mm512_max_epu16(va, vb), _mm512_min_epu16(va, vb));
                lo = _mm512_add_epi32(lo, _mm512_unpacklo_epi16(d, zero));
                hi = _mm512_add_epi32(hi, _mm512_unpackhi_epi16(d, zero));
            }
        // Each half's four blocks summed: lanes 0 .. 3 of the group from
        // lo, 4 .. 7 from hi.
        const __m256i lo2 = _mm256_add_epi32(_mm512_maskz_extracti64x4_epi64(0xFF, lo, 0),
                                             _mm512_maskz_extracti64x4_epi64(0xFF, lo, 1));
        const __m256i hi2 = _mm256_add_epi32(_mm512_maskz_extracti64x4_epi64(0xFF, hi, 0),
                                             _mm512_maskz_extracti64x4_epi64(0xFF, hi, 1));
        const __m128i lo4 = _mm_add_epi32(_mm256_castsi256_si128(lo2), _mm256_extracti128_si256(lo2, 1));
        const __m128i hi4 = _mm_add_epi32(_mm256_castsi256_si128(hi2), _mm256_extracti128_si256(hi2, 1));
        acc = _mm256_add_epi32(acc, _mm256_set_m128i(hi4, lo4));
        acc = PairSumsAVX2(a, b, whole, wp, acc);
        if (m < pairs && bound != kNoBound) {
            rest = _mm256_sub_epi32(rest, PairBoundAVX2(t, wp, hp, i, j0, r));
            if (OverAVX2(acc, rest, off, bound)) break;
        }
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), acc);
    return m;
}

// GroupAVX2 in two halves of four lanes.
int GroupAVX(const uint16_t* s, int ws, int wp, int hp, int i, int j0, const int32_t* order, int pairs,
             uint32_t bound, const uint32_t* invalid, const SegmentSums& t, const uint32_t* least,
             uint32_t* out) {
    __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
    const __m128i offLo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(invalid));
    const __m128i offHi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(invalid + 4));
    uint32_t rest[kGroup];
    std::memcpy(rest, least, sizeof rest);
    auto over = [&]() {
        const __m128i a = _mm_add_epi32(lo, _mm_loadu_si128(reinterpret_cast<const __m128i*>(rest)));
        const __m128i b = _mm_add_epi32(hi, _mm_loadu_si128(reinterpret_cast<const __m128i*>(rest + 4)));
        __m128i h = _mm_min_epu32(_mm_or_si128(a, offLo), _mm_or_si128(b, offHi));
        h = _mm_min_epu32(h, _mm_shuffle_epi32(h, 0x4E));
        h = _mm_min_epu32(h, _mm_shuffle_epi32(h, 0xB1));
        return uint32_t(_mm_cvtsi128_si32(h)) > bound;
    };
    int m = 0;
    if (bound != kNoBound && over()) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), hi);
        return 0;
    }
    while (m < pairs) {
        const int r = order[m++];
        const uint16_t* a = s + size_t(i + r) * size_t(ws) + j0;
        const uint16_t* b = s + size_t(i + hp - 1 - r) * size_t(ws) + j0 + wp - 1;
        for (int x = 0; x < wp; x++) {
            const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
            const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b - x));
            lo = _mm_add_epi32(lo,
                               _mm_abs_epi32(_mm_sub_epi32(_mm_cvtepu16_epi32(va), _mm_cvtepu16_epi32(vb))));
            hi = _mm_add_epi32(hi, _mm_abs_epi32(_mm_sub_epi32(_mm_cvtepu16_epi32(_mm_srli_si128(va, 8)),
                                                               _mm_cvtepu16_epi32(_mm_srli_si128(vb, 8)))));
        }
        if (m < pairs && bound != kNoBound) {
            for (int k = 0; k < kGroup; k++) rest[k] -= PairBound(t, wp, hp, i, j0 + k, r);
            if (over()) break;
        }
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), hi);
    return m;
}

}  // namespace

int SymGreySearch(const uint16_t* values, int ws, int hs, int wp, int hp, const int32_t* order,
                  SymGreyForm form, PoinT& at, double& fom) {
    const int nx = ws - wp, ny = hs - hp;
    if (!values || nx <= 0 || ny <= 0 || wp <= 0 || hp <= 0) return 0;
    const int pairs = (hp + 1) / 2;
    const double full = static_cast<double>(wp) * hp * kHighFull;
    const int n = nx * ny;
    thread_local std::vector<double> scores;
    scores.resize(size_t(n));
    if (form == kSymGreyPlain) {
        for (int i = 0; i < ny; i++)
            for (int j = 0; j < nx; j++)
                scores[size_t(i) * nx + j] = 3.0 * double(PlainScore(values, ws, wp, hp, i, j));
        double best = 0;
        const int code = FitScoreGrid(scores.data(), nx, ny, at, best);
        fom = best / full;
        return code;
    }
    if (int64_t(wp) * pairs > kSymGreyMaxCells) return 0;
    const bool avx2 = form == kSymGreyAVX2 || form == kSymGreyAVX512;
    const auto group = form == kSymGreyAVX512 ? GroupAVX512 : avx2 ? GroupAVX2 : GroupAVX;
    const auto placementBounds = avx2 ? PlacementBoundsAVX2 : PlacementBoundsPlain;

    // Grey sums; whole: every row pair summed.
    thread_local std::vector<uint32_t> sums;
    thread_local std::vector<uint8_t> whole;
    sums.assign(size_t(n), 0);
    whole.assign(size_t(n), 0);
    const int groups = (nx + kGroup - 1) / kGroup;
    thread_local std::vector<int32_t> segmentStore;
    thread_local std::vector<uint32_t> leastStore;
    const SegmentSums segments = FillSegmentSums(values, ws, hs, wp, avx2, segmentStore);
    leastStore.resize(size_t(ny) * groups * kGroup);
    uint32_t* const least = leastStore.data();
    placementBounds(segments, wp, hp, ny, groups, pairs, least);
    // The placement rows from the middle one (the prediction's) outwards, and
    // in each the groups from the middle column outwards: the bound tightens
    // soonest there.
    const int ci = ny / 2, cg = (nx / 2) / kGroup;
    uint32_t bound = kNoBound;
    for (int di = 0; di < 2 * ny; di++) {
        const int i = ci + (di & 1 ? -(di + 1) / 2 : di / 2);
        if (i < 0 || i >= ny) continue;
        for (int dg = 0; dg < 2 * groups; dg++) {
            const int g = cg + (dg & 1 ? -(dg + 1) / 2 : dg / 2);
            if (g < 0 || g >= groups) continue;
            const int j0 = g * kGroup, lanes = std::min(kGroup, nx - j0);
            uint32_t invalid[kGroup], got[kGroup];
            for (int k = 0; k < kGroup; k++) invalid[k] = k < lanes ? 0 : kNoBound;
            const int rows = group(values, ws, wp, hp, i, j0, order, pairs, bound, invalid, segments,
                                   least + (size_t(i) * groups + g) * kGroup, got);
            const size_t q0 = size_t(i) * nx + j0;
            std::memcpy(&sums[q0], got, sizeof(uint32_t) * size_t(lanes));
            if (rows < pairs) continue;
            for (int k = 0; k < lanes; k++) {
                whole[q0 + k] = 1;
                bound = std::min(bound, got[k]);
            }
        }
    }
    // The first smallest whole score in row order; a placement not summed
    // whole is above it.
    int bestQ = -1;
    for (int q = 0; q < n; q++)
        if (whole[size_t(q)] && (bestQ < 0 || sums[size_t(q)] < sums[size_t(bestQ)])) bestQ = q;
    // The parabola fit reads the four neighbours of an inner best placement.
    auto score = [&](int q) {
        const uint64_t s =
            whole[size_t(q)] ? sums[size_t(q)] : PlainScore(values, ws, wp, hp, q / nx, q % nx);
        return 3.0 * double(s);
    };
    scores[size_t(bestQ)] = score(bestQ);
    const int bi = bestQ / nx, bj = bestQ % nx;
    if (bj > 0 && bj < nx - 1 && bi > 0 && bi < ny - 1)
        for (int q : {bestQ - 1, bestQ + 1, bestQ - nx, bestQ + nx}) scores[size_t(q)] = score(q);
    double best = 0;
    const int code = FitScoreGrid(scores.data(), nx, ny, at, best, bestQ);
    fom = best / full;
    return code;
}

int SymGreySearchOrdered(const uint16_t* values, int ws, int hs, int wp, int hp, PoinT& at, double& fom) {
    const int nx = ws - wp, ny = hs - hp;
    if (!values || nx <= 0 || ny <= 0 || wp <= 0 || hp <= 0) return 0;
    const int pairs = (hp + 1) / 2;
    const auto rowSad = KernelsUseAVX2() ? SadU16Rows_AVX2 : SadU16Rows_AVX;
    const uint16_t* middle = values + size_t(ny / 2) * size_t(ws) + nx / 2;
    thread_local std::vector<uint64_t> contrast;
    thread_local std::vector<int32_t> order;
    contrast.resize(size_t(pairs));
    order.resize(size_t(pairs));
    for (int k = 0; k < pairs; k++) {
        const int next = k + 1 < pairs ? k + 1 : (k > 0 ? k - 1 : k);
        const uint16_t* row = middle + size_t(k) * ws;
        contrast[size_t(k)] =
            rowSad(row + 1, 0, row, 0, wp - 1, 1) + rowSad(middle + size_t(next) * ws, 0, row, 0, wp, 1);
    }
    // Insertion, ties in row order: a few dozen rows.
    for (int k = 0; k < pairs; k++) {
        int m = k;
        for (; m > 0 && contrast[size_t(order[size_t(m - 1)])] < contrast[size_t(k)]; m--)
            order[size_t(m)] = order[size_t(m - 1)];
        order[size_t(m)] = k;
    }
    const SymGreyForm form = KernelsUseAVX512() ? kSymGreyAVX512
                             : KernelsUseAVX2() ? kSymGreyAVX2
                                                : kSymGreyAVX;
    return SymGreySearch(values, ws, hs, wp, hp, order.data(), form, at, fom);
}
