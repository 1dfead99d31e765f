// The grey half-turn symmetry search: eight placements of a row to a vector.
// Scoring a placement row by row, each row summed across, pays a horizontal
// sum and a bound test for every few dozen values; eight neighbouring
// placements summed side by side pay them once a row pair for all eight.

#include "engine/trackers/sym_search.h"

#include <immintrin.h>

#include <algorithm>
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

// Sums row pairs order[0], order[1], ... of placements (i, j0 .. j0 + 7) into
// out, until every lane that is a placement (the others set in invalid) is
// above bound after a pair, or all pairs are summed. The rows summed.
__attribute__((target("avx2"))) int GroupAVX2(const uint16_t* s, int ws, int wp, int hp, int i, int j0,
                                              const int32_t* order, int pairs, uint32_t bound,
                                              const uint32_t* invalid, uint32_t* out) {
    __m256i acc = _mm256_setzero_si256();
    const __m256i off = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(invalid));
    int m = 0;
    while (m < pairs) {
        const int r = order[m++];
        const uint16_t* a = s + size_t(i + r) * size_t(ws) + j0;
        const uint16_t* b = s + size_t(i + hp - 1 - r) * size_t(ws) + j0 + wp - 1;
        for (int x = 0; x < wp; x++) {
            const __m256i va =
                _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x)));
            const __m256i vb =
                _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b - x)));
            acc = _mm256_add_epi32(acc, _mm256_abs_epi32(_mm256_sub_epi32(va, vb)));
        }
        if (m < pairs && bound != kNoBound) {
            const __m256i v = _mm256_or_si256(acc, off);
            __m128i h = _mm_min_epu32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
            h = _mm_min_epu32(h, _mm_shuffle_epi32(h, 0x4E));
            h = _mm_min_epu32(h, _mm_shuffle_epi32(h, 0xB1));
            if (uint32_t(_mm_cvtsi128_si32(h)) > bound) break;
        }
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), acc);
    return m;
}

// GroupAVX2 in two halves of four lanes.
int GroupAVX(const uint16_t* s, int ws, int wp, int hp, int i, int j0, const int32_t* order, int pairs,
             uint32_t bound, const uint32_t* invalid, uint32_t* out) {
    __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
    const __m128i offLo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(invalid));
    const __m128i offHi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(invalid + 4));
    int m = 0;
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
            __m128i h = _mm_min_epu32(_mm_or_si128(lo, offLo), _mm_or_si128(hi, offHi));
            h = _mm_min_epu32(h, _mm_shuffle_epi32(h, 0x4E));
            h = _mm_min_epu32(h, _mm_shuffle_epi32(h, 0xB1));
            if (uint32_t(_mm_cvtsi128_si32(h)) > bound) break;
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
    const auto group = form == kSymGreyAVX2 ? GroupAVX2 : GroupAVX;

    // Grey sums; whole: every row pair summed.
    thread_local std::vector<uint32_t> sums;
    thread_local std::vector<uint8_t> whole;
    sums.assign(size_t(n), 0);
    whole.assign(size_t(n), 0);
    const int groups = (nx + kGroup - 1) / kGroup;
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
            const int rows = group(values, ws, wp, hp, i, j0, order, pairs, bound, invalid, got);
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
    return SymGreySearch(values, ws, hs, wp, hp, order.data(), KernelsUseAVX2() ? kSymGreyAVX2 : kSymGreyAVX,
                         at, fom);
}
