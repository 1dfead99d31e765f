// The corner image of the lens grid analysis: every pixel's response to a
// saddle-point kernel pair (cos 2θ and sin 2θ weighted by r exp(-r²)), whose
// energy is the same for both polarities of a checkerboard corner, mapped to
// 1 (no corner) .. 0 (strong corner) so that corners are dark spots for the
// blip detector.

#include <immintrin.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <typeinfo>
#include <vector>

#include "engine/autotrack/blip_filters.h"
#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/spare_block.h"
#include "engine/images/tracker_images.h"
#include "engine/lens/checkered_tile_sums.h"
#include "engine/lens/lens_grid.h"
#include "engine/lens/lens_grid_find.h"
#include "engine/platform/float_kernels.h"
#include "engine/platform/kernel_dispatch.h"
#include "engine/platform/memhooks.h"
#include "engine/platform/parallel_server.h"

namespace {

// Pixels per GetPix / SetMonoPix run.
constexpr int kChunk = 128;

// What decides whether SetMean's sums may be taken in any order, for a run
// of values: the largest magnitude, the least power of two among the values
// that are not zero, and whether any is not finite or subnormal.
struct SpanStats {
    float maxAbs = 0, minPow = INFINITY;
    bool bad = false;
    void Add(const SpanStats& o) {
        maxAbs = std::max(maxAbs, o.maxAbs);
        minPow = std::min(minPow, o.minPow);
        bad = bad || o.bad;
    }
    // Whether every sum of up to n such values (any of them, in any order and
    // grouping) is exact in double: each value is then a whole multiple of
    // q, the least power's unit in the last place, and no sum reaches 2^52 q.
    // Luminance from 8- or 16-bit samples always passes (q >= 2^-40 or so,
    // sums below 2^20).
    bool SumsExact(size_t n) const {
        if (bad) return false;
        if (maxAbs == 0) return true;
        const double q = std::ldexp(double(minPow), -23);
        return double(n) * double(maxAbs) < std::ldexp(q, 52);
    }
};

SpanStats StatsOf(const float* v, int n) {
    const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    const __m256 expMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7F800000));
    const __m256 allOnes = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
    const __m256 zero = _mm256_setzero_ps(), tiny = _mm256_set1_ps(FLT_MIN), huge = _mm256_set1_ps(FLT_MAX);
    const __m256 inf = _mm256_set1_ps(INFINITY);
    __m256 top = zero, least = inf, bad = zero;
    auto take = [&](__m256 x) {
        const __m256 a = _mm256_and_ps(x, absMask);
        // Not finite (a NaN compares false), or subnormal.
        bad = _mm256_or_ps(bad, _mm256_xor_ps(_mm256_cmp_ps(a, huge, _CMP_LE_OQ), allOnes));
        bad = _mm256_or_ps(
            bad, _mm256_and_ps(_mm256_cmp_ps(a, zero, _CMP_NEQ_OQ), _mm256_cmp_ps(a, tiny, _CMP_LT_OQ)));
        top = _mm256_max_ps(top, a);
        // The value's power of two (its exponent bits alone), zeros aside.
        least = _mm256_min_ps(
            least, _mm256_blendv_ps(_mm256_and_ps(x, expMask), inf, _mm256_cmp_ps(a, zero, _CMP_EQ_OQ)));
    };
    int i = 0;
    for (; i + 8 <= n; i += 8) take(_mm256_loadu_ps(v + i));
    if (i < n) {
        alignas(32) float rest[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        std::memcpy(rest, v + i, size_t(n - i) * sizeof(float));
        take(_mm256_load_ps(rest));
    }
    alignas(32) float t[8], l[8];
    _mm256_store_ps(t, top);
    _mm256_store_ps(l, least);
    SpanStats out;
    out.bad = _mm256_movemask_ps(bad) != 0;
    for (int k = 0; k < 8; k++) {
        out.maxAbs = std::max(out.maxAbs, t[k]);
        out.minPow = std::min(out.minPow, l[k]);
    }
    return out;
}

// SetMean's passes over one row's centre values, each sum in the values'
// order. Kept out of line so that the sums stay in registers (inlined into
// CornerImage they went through the stack at every value): their dependency
// chains are what bounds them.
__attribute__((noinline)) double CentreSum(const float* line, int n, double sum) {
    for (int x = 0; x < n; x++) sum += line[x];
    return sum;
}

__attribute__((noinline)) void CentreClasses(const float* line, int n, double m, double& dark, double& bright,
                                             long& nDark, long& nBright) {
    double d = dark, b = bright;
    long nd = 0, nb = 0;
    for (int x = 0; x < n; x++) {
        if (line[x] >= m) {
            b += line[x];
            nb++;
        } else {
            d += line[x];
            nd++;
        }
    }
    dark = d, bright = b;
    nDark += nd, nBright += nb;
}

// SetMean's pass 1 (sum) and pass 2 (the classes about m) over n values, in
// four lanes of doubles: the same sums as CentreSum and CentreClasses where
// the sums may be taken in any order (SpanStats::SumsExact).
double CentreSumExact(const float* line, int n, double sum) {
    __m256d a = _mm256_setzero_pd(), b = a;
    int x = 0;
    for (; x + 8 <= n; x += 8) {
        a = _mm256_add_pd(a, _mm256_cvtps_pd(_mm_loadu_ps(line + x)));
        b = _mm256_add_pd(b, _mm256_cvtps_pd(_mm_loadu_ps(line + x + 4)));
    }
    alignas(32) double lanes[4];
    _mm256_store_pd(lanes, _mm256_add_pd(a, b));
    return CentreSum(line + x, n - x, sum) + ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3]));
}

void CentreClassesExact(const float* line, int n, double m, double& dark, double& bright, long& nDark,
                        long& nBright) {
    const __m256d mm = _mm256_set1_pd(m);
    __m256d d = _mm256_setzero_pd(), b = d;
    long nb = 0;
    int x = 0;
    for (; x + 4 <= n; x += 4) {
        const __m256d v = _mm256_cvtps_pd(_mm_loadu_ps(line + x));
        const __m256d up = _mm256_cmp_pd(v, mm, _CMP_GE_OQ);
        b = _mm256_add_pd(b, _mm256_and_pd(v, up));
        d = _mm256_add_pd(d, _mm256_andnot_pd(up, v));
        nb += __builtin_popcount(unsigned(_mm256_movemask_pd(up)));
    }
    const long nd = x - nb;
    CentreClasses(line + x, n - x, m, dark, bright, nDark, nBright);
    alignas(32) double lb[4], ld[4];
    _mm256_store_pd(lb, b);
    _mm256_store_pd(ld, d);
    bright += (lb[0] + lb[1]) + (lb[2] + lb[3]);
    dark += (ld[0] + ld[1]) + (ld[2] + ld[3]);
    nDark += nd;
    nBright += nb;
}

// Rows of the corner image, run row-parallel; each worker has its own three
// scratch rows and its own maximum.
class LGCheckerTask : public ParallelTask {
public:
    // direct: read the source's bytes and write the output's rows where
    // they are the engine's own stores (the fast form).
    LGCheckerTask(ImgBuffer* image, double scale, double aspect, bool direct);
    ~LGCheckerTask() override;
    LGCheckerTask(const LGCheckerTask&) = delete;
    LGCheckerTask& operator=(const LGCheckerTask&) = delete;

    void SetMean();
    void BuildCoefs();
    void Run(int first, int count, int slot) override;
    void DoLine(int row, float* line, float* cosAcc, float* sinAcc, int slot);
    void GetLine(int row, float* out, float offset);
    // GetLine's values for columns x .. x + n - 1 only.
    void GetSpan(int row, int x, int n, float* out, float offset);
    // The same from the 8-bit store's bytes.
    void GetByteSpan(int row, int x, int n, float* out, float offset);
    void FinalScale(int row, float factor, float* line);
    // FinalScale and the 16-bit GetMonoPix of its values in one, from the
    // output's own row into grey's.
    void FinalScale16(int row, float factor);
    // The fast form: the centre quarter read first for SetMean (FillCentre),
    // then every row's luminance less the offset read once into columns
    // (FillColumns, sixteen rows a group), then the output in bands of eight
    // rows (DoBand), tiles of four columns by eight rows with their
    // accumulators in registers. The same products and sums in the same
    // order for every pixel as DoLine, so the same bits.
    void FillCentre(int first, int count);
    void FillColumns(int group, int slot);
    // Band unit / segments, its tiles of segment unit % segments.
    void DoBand(int unit, int slot);
    // The sums of one tile (columns x0 .. x0 + 3) of a band whose rows
    // y0 - hy on are at panel, column x at panel + x * step; its window not
    // of one level.
    void TileSums(const float* panel, size_t step, int x0, float* out);
    // The response of a pixel whose whole window is the one value a: the
    // kernel-order sums of a constant, made once a value and slot.
    float FlatResponse(float a, int slot);

    ImgBuffer* source;
    int width, height;
    ImgBuffer* output = nullptr;
    float offset = 0, halfContrast = 0;
    float* cosKernel = nullptr;
    float* sinKernel = nullptr;
    int hx = 1, hy = 1;
    float sx = 1, sy = 1;
    float* scratch = nullptr;
    int stride = 0;
    float* maxima = nullptr;
    int threads = 1;
    // Fast form: the luminance less the offset by columns, column x's rows
    // at lum + x * colFloats + y, 0 past the frame (columns lumCols, rows
    // colFloats), so that a vector is eight rows of one column: a tile's
    // kernel row slides along columns one vector a cell, and a tile is a
    // compact patch, whose window is often all one level on a rendered or
    // clipped frame.
    float* lum = nullptr;
    int lumCols = 0;
    size_t colFloats = 0;
    // Per slot: FillColumns' sixteen rows of lumCols floats; or DoBand's
    // eight rows of responses by columns, then per column its window's
    // level and the run of columns of that level ending there, then its
    // panel.
    float* slotBlock = nullptr;
    size_t slotFloats = 0;
    // And a band's panel: rows y0 - hy .. of every column, panelFloats
    // (8 + 2 hy, whole vectors) a column one after the other, so that a
    // kernel row's vectors lie close at even steps: the band's worker
    // copies it from lum. 0 for a kernel taller than kMaxPanel rows less
    // 8, whose bands read lum itself.
    size_t panelFloats = 0;
    // Tiles of a band, ceil((width - 2 hx) / 4), and the band's segments of
    // up to segmentTiles tiles, each a claim of its own.
    int tiles = 0, segments = 1, segmentTiles = 0;
    // Rows of a band: a vector's lanes, eight, or sixteen where the 512-bit
    // sums run (bands twice as tall, the same tiles' width).
    int bandRows = 8;
    // Per slot: the flat responses met, newest last.
    struct FlatMemo {
        uint32_t bits[8];
        float response[8];
        int count = 0, next = 0;
    };
    std::vector<FlatMemo> memos;
    // The kernels' coefficients in pairs (cosine, sine) in kernel order, so
    // that one pointer walks both.
    float* pairs = nullptr;
    // The block lum lies in: a recycled pixel block (the same frame size
    // again finds its pages already mapped), lum aligned within it.
    void* lumBlock = nullptr;
    size_t lumBlockBytes = 0;
    // The centre quarter SetMean reads (columns 3 width / 8 .. 5 width / 8
    // of rows 3 height / 8 .. 5 height / 8, offset 0), read before it.
    float* centre = nullptr;
    // Per centre row (from y0), made with it on the pool: its SpanStats, its
    // CentreSumExact (pass 1's rows only) and, once m is known, its classes.
    struct CentreRow {
        SpanStats stats;
        double sum = 0, dark = 0, bright = 0;
        long nDark = 0, nBright = 0;
    };
    std::vector<CentreRow> centreRows;
    double classesMean = 0;
    // The source's bytes when it is the engine's own 8-bit colour store (B,
    // G, R bottom-up, row y at bytes + (height - 1 - y) * byteStride), for
    // the fast form's luminance; else null and its GetPix.
    const uint8_t* bytes = nullptr;
    size_t byteStride = 0;
    float byteFactor = 0;  // the store's F8 factor, 1 / (255 s)
    // The output's own rows when it is the engine's mono float store (row y
    // at rows + y * rowStride), else null and its SetMonoPix / GetMonoPix.
    float* rows = nullptr;
    size_t rowStride = 0;
    enum Stage { kReference, kCentre, kClasses, kColumns, kBands, kScale, kScale16 } stage = kReference;
    BWImage* grey = nullptr;  // kScale16's image
    float scaleFactor = 0;
};

// Lanes of a vector (rows of a tile) and vectors of a register block
// (columns of a tile) of the fast form: four vectors of cosine and four of
// sine sums are eight independent add chains, enough to keep both add pipes
// busy through the add latency.
constexpr int kLanes = 8;
constexpr int kBlock = 4;
// Rows of luminance a FillColumns group: a cache line of each column.
constexpr int kGroupRows = 16;
// Tiles of a band a claim: a band of a wide frame is split so that the
// claims stay small beside the pool's width, each re-reading the 2 hx
// columns its windows share with the next. The 512-bit form's bands are
// twice as tall, their panels half as wide.
constexpr int kSegmentTiles = 64;
constexpr int kWideLanes = 16;
constexpr int kWideSegmentTiles = 32;
// The most rows of a band's panel, kernels up to 57 rows tall.
constexpr size_t kMaxPanel = 64;

LGCheckerTask::LGCheckerTask(ImgBuffer* image, double scale, double aspect, bool direct)
    : source(image), width(image->Wid()), height(image->Hei()) {
    output = MakeMonoFloatImgBuffer(width, height, 1.0f, nullptr, 1);
    const double q = aspect * height / width;
    // A kernel as wide (tall) as the frame leaves no corner anywhere, whatever
    // its size, so a script's huge scale (or one whose pixel aspect makes the
    // height NaN) is held there rather than wrapping the half-widths and the
    // row sizes below.
    auto half = [](double k, int frame) {
        const double r = std::round(k);
        return r < frame ? std::max(1, static_cast<int>(r)) : frame;
    };
    hx = half(2.8 * scale, width);
    hy = half(2.8 * scale / q, height);
    sx = static_cast<float>(1 / scale);
    sy = static_cast<float>(q / scale);
    threads = PoolSlots();
    // Tiles start at column hx and reach kBlock - 1 columns past the last
    // output column, their windows hx more: columns 0 .. width + 3, then
    // whole vectors. A tile band's windows reach rows 0 .. height + 7.
    bandRows = KernelsUseAVX512() ? kWideLanes : kLanes;
    segmentTiles = bandRows == kWideLanes ? kWideSegmentTiles : kSegmentTiles;
    lumCols = (width + kBlock + kLanes - 1) / kLanes * kLanes;
    panelFloats = static_cast<size_t>((2 * bandRows + 2 * hy - 1) / bandRows * bandRows);
    if (panelFloats > kMaxPanel) panelFloats = 0;
    // Whole cache lines: a group of kGroupRows rows writes a line of each
    // column, shared with no other group; and past the rows a band's panel
    // reaches (panelFloats from y0 - hy, at most height + 14 for bands of
    // eight rows, height + 29 for sixteen).
    colFloats = static_cast<size_t>((height + kGroupRows - 1) / kGroupRows * kGroupRows + kGroupRows +
                                    (bandRows == kWideLanes ? kGroupRows : 0));
    // FillColumns' rows, or DoBand's responses, levels, runs and panel.
    const size_t slotRows = std::max<size_t>(kGroupRows, bandRows + 2 + panelFloats);
    slotFloats = (slotRows * lumCols + 15) / 16 * 16;
    stride = (width + 15) / 16 * 16;
    tiles = width > 2 * hx ? (width - 2 * hx + kBlock - 1) / kBlock : 0;
    segments = std::max(1, (tiles + segmentTiles - 1) / segmentTiles);
    const size_t scratchRows = 3 * static_cast<size_t>(threads);
    scratch = static_cast<float*>(_aligned_malloc(scratchRows * stride * sizeof(float), 64));
    const size_t maxBytes = (static_cast<size_t>(threads) * sizeof(float) + 63) / 64 * 64;
    maxima = static_cast<float*>(_aligned_malloc(maxBytes, 64));
    // CheckeredCorners gives up on any of the three missing.
    if (!output || !scratch || !maxima) return;
    std::memset(maxima, 0, maxBytes);
    std::memset(scratch, 0, stride * sizeof(float));
    if (auto* rgb = direct ? dynamic_cast<Generic24*>(source) : nullptr;
        rgb && typeid(*rgb) == typeid(Generic24) && rgb->HasBlock()) {
        void* px = nullptr;
        rgb->BAFFInfo(nullptr, &px, nullptr);
        bytes = static_cast<const uint8_t*>(px);
        byteStride = static_cast<size_t>(rgb->RowStride());
        byteFactor = 1.0f / (255.0f * rgb->GetScaling());
    }
    if (auto* mono = direct ? dynamic_cast<MonoFloat*>(output) : nullptr; mono && mono->HasBlock()) {
        void* px = nullptr;
        mono->BAFFInfo(nullptr, &px, nullptr);
        rows = static_cast<float*>(px);
        rowStride = static_cast<size_t>(mono->RowStride());
    }
    auto zeroRow = [&](int y) {
        if (rows) {
            std::memset(rows + y * rowStride, 0, width * sizeof(float));
        } else {
            std::memset(scratch, 0, width * sizeof(float));
            output->SetMonoPix(0, y, width, scratch);
        }
    };
    for (int y = 0; y < std::min(hy, height); y++) zeroRow(y);
    for (int y = std::max(hy, height - hy); y < height; y++) zeroRow(y);
}

LGCheckerTask::~LGCheckerTask() {
    delete[] cosKernel;
    delete[] sinKernel;
    _aligned_free(scratch);
    _aligned_free(maxima);
    ReleasePixelBlock(StoreSpare(), lumBlock, lumBlockBytes);
    _aligned_free(slotBlock);
    _aligned_free(pairs);
    _aligned_free(centre);
}

void LGCheckerTask::GetLine(int row, float* out, float off) { GetSpan(row, 0, width, out, off); }

void LGCheckerTask::GetSpan(int row, int x0, int count, float* out, float off) {
    if (bytes) {
        GetByteSpan(row, x0, count, out, off);
        return;
    }
    FPixel pix[kChunk];
    for (int x = 0; x < count; x += kChunk) {
        const int n = std::min(kChunk, count - x);
        source->GetPix(x0 + x, row, n, pix);
        for (int i = 0; i < n; i++) out[x + i] = 0.25f * (pix[i].r + pix[i].b) + 0.5f * pix[i].g - off;
    }
}

namespace {

// Half 0 or 1 of a vector's words as floats. (The zero-masked forms with
// every lane set are the plain ones; the plain intrinsics' undefined
// operand draws a false warning.)
template <int Half>
__attribute__((target("avx2,avx512f,avx512bw,avx512vl"))) inline __m512 WordFloats(__m512i words) {
    return _mm512_maskz_cvtepi32_ps(
        0xFFFF, _mm512_maskz_cvtepu16_epi32(0xFFFF, _mm512_maskz_extracti64x4_epi64(0xF, words, Half)));
}

// The words of 16 pixels' B and G (one vector) and R, from their 48 bytes
// widened to words.
struct alignas(64) BytePicks {
    uint16_t bg[32], r[32];
};

constexpr BytePicks MakeBytePicks() {
    BytePicks t{};
    for (int i = 0; i < 16; i++) {
        t.bg[i] = uint16_t(3 * i);
        t.bg[16 + i] = uint16_t(3 * i + 1);
        t.r[i] = uint16_t(3 * i + 2);
    }
    return t;
}

constexpr BytePicks kBytePicks = MakeBytePicks();

// GetByteSpan's sums sixteen pixels a step on 512-bit vectors: the 48 bytes
// widened to words, each channel's words picked out by a two-source permute
// (word k is byte k), widened to 32 bits and made floats. Each product is
// held apart from the sum it feeds (an empty asm), so that no multiply-add
// fuses them: the same roundings as the eight-pixel form. Returns how many
// pixels it did (whole steps of 16).
__attribute__((target("avx2,avx512f,avx512bw,avx512vl"))) int ByteSpan512(const uint8_t* p, int count,
                                                                          float factor, float off,
                                                                          float* out) {
    const __m512i pickBG = _mm512_load_si512(kBytePicks.bg), pickR = _mm512_load_si512(kBytePicks.r);
    const __m512 f = _mm512_set1_ps(factor), quarter = _mm512_set1_ps(0.25f), half = _mm512_set1_ps(0.5f),
                 o = _mm512_set1_ps(off);
    int x = 0;
    for (; x + 16 <= count; x += 16, p += 48) {
        const __m512i bytes = _mm512_maskz_loadu_epi8(0xFFFFFFFFFFFFull, p);
        const __m512i lo =
            _mm512_maskz_cvtepu8_epi16(~__mmask32(0), _mm512_maskz_extracti64x4_epi64(0xF, bytes, 0));
        const __m512i hi =
            _mm512_maskz_cvtepu8_epi16(~__mmask32(0), _mm512_maskz_extracti64x4_epi64(0xF, bytes, 1));
        const __m512i wbg = _mm512_permutex2var_epi16(lo, pickBG, hi);
        const __m512i wr = _mm512_permutex2var_epi16(lo, pickR, hi);
        __m512 b = _mm512_mul_ps(WordFloats<0>(wbg), f);
        __m512 g = _mm512_mul_ps(WordFloats<1>(wbg), f);
        __m512 r = _mm512_mul_ps(WordFloats<0>(wr), f);
        asm("" : "+v"(b), "+v"(g), "+v"(r));
        __m512 q = _mm512_mul_ps(quarter, _mm512_add_ps(r, b)), h = _mm512_mul_ps(half, g);
        asm("" : "+v"(q), "+v"(h));
        _mm512_storeu_ps(out + x, _mm512_sub_ps(_mm512_add_ps(q, h), o));
    }
    return x;
}

}  // namespace

void LGCheckerTask::GetByteSpan(int row, int x0, int count, float* out, float off) {
    // GetPix's F8 rule (the byte as a float times the factor) for each of
    // R, G, B, then GetLine's sums, eight pixels at a time: their 24 bytes
    // sorted into B, G and R with two 16-byte reads that end at the last.
    const uint8_t* p =
        bytes + static_cast<size_t>(height - 1 - row) * byteStride + 3 * static_cast<size_t>(x0);
    const __m128i bLo = _mm_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i bHi = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i gLo = _mm_setr_epi8(1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i gHi = _mm_setr_epi8(-1, -1, -1, -1, -1, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i rLo = _mm_setr_epi8(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i rHi = _mm_setr_epi8(-1, -1, -1, -1, -1, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1);
    auto floats = [](__m128i b8) {
        return _mm256_cvtepi32_ps(
            _mm256_set_m128i(_mm_cvtepu8_epi32(_mm_srli_si128(b8, 4)), _mm_cvtepu8_epi32(b8)));
    };
    const __m256 f = _mm256_set1_ps(byteFactor), quarter = _mm256_set1_ps(0.25f), half = _mm256_set1_ps(0.5f),
                 o = _mm256_set1_ps(off);
    int x = KernelsUseAVX512() ? ByteSpan512(p, count, byteFactor, off, out) : 0;
    p += 3 * x;
    for (; x + 8 <= count; x += 8, p += 24) {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
        const __m256 b =
            _mm256_mul_ps(floats(_mm_or_si128(_mm_shuffle_epi8(lo, bLo), _mm_shuffle_epi8(hi, bHi))), f);
        const __m256 g =
            _mm256_mul_ps(floats(_mm_or_si128(_mm_shuffle_epi8(lo, gLo), _mm_shuffle_epi8(hi, gHi))), f);
        const __m256 r =
            _mm256_mul_ps(floats(_mm_or_si128(_mm_shuffle_epi8(lo, rLo), _mm_shuffle_epi8(hi, rHi))), f);
        const __m256 v = _mm256_add_ps(_mm256_mul_ps(quarter, _mm256_add_ps(r, b)), _mm256_mul_ps(half, g));
        _mm256_storeu_ps(out + x, _mm256_sub_ps(v, o));
    }
    for (; x < count; x++, p += 3) {
        const float b = float(p[0]) * byteFactor, g = float(p[1]) * byteFactor, r = float(p[2]) * byteFactor;
        out[x] = 0.25f * (r + b) + 0.5f * g - off;
    }
}

void LGCheckerTask::FillCentre(int first, int count) {
    const int x0 = (3 * width) >> 3, cw = ((5 * width) >> 3) - x0 + 1, y0 = (3 * height) >> 3;
    for (int row = first; row < first + count; row++) {
        float* line = centre + static_cast<size_t>(row - y0) * cw;
        GetSpan(row, x0, cw, line, 0);
        // Read while the values are in this worker's cache.
        CentreRow& r = centreRows[size_t(row - y0)];
        r.stats = StatsOf(line, cw);
        if ((row - y0) % 3 == 0) r.sum = CentreSumExact(line, cw, 0.0);
    }
}

void LGCheckerTask::SetMean() {
    const int x0 = (3 * width) >> 3, x1 = (5 * width) >> 3;
    const int y0 = (3 * height) >> 3, y1 = (5 * height) >> 3;
    // Row y's columns x0 .. x1 from index 0: read before by the fast form
    // (offset 0), or here.
    const int cw = x1 - x0 + 1;
    auto row = [&](int y) {
        if (centre) return static_cast<const float*>(centre + static_cast<size_t>(y - y0) * cw);
        GetLine(y, scratch, 0);
        return static_cast<const float*>(scratch + x0);
    };
    // The centre read before on the pool, whose sums no order changes: the
    // rows' own sums made there, added here, and the classes of its rows
    // summed on the pool the same way; else both passes in order here.
    const int ch = y1 - y0 + 1;
    bool exact = centre && centreRows.size() == size_t(ch);
    if (exact) {
        SpanStats all;
        for (const CentreRow& r : centreRows) all.Add(r.stats);
        exact = all.SumsExact(size_t(cw) * size_t(ch));
    }
    double sum = 0;
    long count = 0;
    for (int y = y0; y <= y1; y += 3) {
        sum = exact ? sum + centreRows[size_t(y - y0)].sum : CentreSum(row(y), cw, sum);
        count += cw;
    }
    const double m = count ? sum / count : 0;
    double dark = 0, bright = 0;
    long nDark = 0, nBright = 0;
    if (exact) {
        classesMean = m;
        const Stage was = stage;
        stage = kClasses;
        if (task_server)
            task_server->Run(this, y0, ch, 8);
        else
            Run(y0, ch, 0);
        stage = was;
        for (const CentreRow& r : centreRows) {
            dark += r.dark;
            bright += r.bright;
            nDark += r.nDark;
            nBright += r.nBright;
        }
    } else {
        for (int y = y0; y <= y1; y++) CentreClasses(row(y), cw, m, dark, bright, nDark, nBright);
    }
    // One level all over the centre: no contrast (CheckeredCorners then
    // makes no corners).
    if (!nDark || !nBright) {
        offset = static_cast<float>(m);
        halfContrast = 0;
        return;
    }
    const double darkMean = dark / nDark, brightMean = bright / nBright;
    offset = static_cast<float>((darkMean + brightMean) / 2);
    halfContrast = static_cast<float>((brightMean - darkMean) / 2);
}

void LGCheckerTask::BuildCoefs() {
    const int n = (2 * hx + 1) * (2 * hy + 1);
    cosKernel = new float[n];
    sinKernel = new float[n];
    double cosSum = 0, sinSum = 0;
    int k = 0;
    for (int dy = -hy; dy <= hy; dy++)
        for (int dx = -hx; dx <= hx; dx++, k++) {
            const double x = static_cast<float>(dx * sx), y = static_cast<float>(dy * sy);
            const double theta = std::atan2(y, x);
            const double r2 = x * x + y * y;
            const double w = std::sqrt(r2) * std::exp(-r2);
            cosKernel[k] = static_cast<float>(w * std::cos(2 * theta));
            sinKernel[k] = static_cast<float>(w * std::sin(2 * theta));
            cosSum += std::fabs(cosKernel[k]);
            sinSum += std::fabs(sinKernel[k]);
        }
    const float cf = static_cast<float>(1 / (halfContrast * cosSum));
    const float sf = static_cast<float>(1 / (halfContrast * sinSum));
    for (int i = 0; i < n; i++) {
        cosKernel[i] *= cf;
        sinKernel[i] *= sf;
    }
}

void LGCheckerTask::DoLine(int row, float* line, float* cosAcc, float* sinAcc, int slot) {
    std::memset(cosAcc, 0, width * sizeof(float));
    std::memset(sinAcc, 0, width * sizeof(float));
    const int n = width - 2 * hx;
    int k = 0;
    for (int dy = -hy; dy <= hy; dy++) {
        GetLine(row + dy, line, offset);
        for (int dx = -hx; dx <= hx; dx++, k++) {
            floatscladd(cosAcc + hx, cosKernel[k], line + hx + dx, n);
            floatscladd(sinAcc + hx, sinKernel[k], line + hx + dx, n);
        }
    }
    float best = maxima[slot];
    float out[kChunk];
    for (int x = 0; x < width; x += kChunk) {
        const int m = std::min(kChunk, width - x);
        for (int i = 0; i < m; i++) {
            const float p = cosAcc[x + i], q = sinAcc[x + i];
            const float v = std::max(p * p + q * q, 0.0f);
            out[i] = v;
            best = std::max(best, v);
        }
        output->SetMonoPix(x, row, m, out);
    }
    maxima[slot] = best;
}

void LGCheckerTask::Run(int first, int count, int slot) {
    float* base = scratch + 3 * static_cast<size_t>(slot) * stride;
    switch (stage) {
    case kCentre: FillCentre(first, count); break;
    case kClasses: {
        const int x0 = (3 * width) >> 3, cw = ((5 * width) >> 3) - x0 + 1, y0 = (3 * height) >> 3;
        for (int row = first; row < first + count; row++) {
            CentreRow& r = centreRows[size_t(row - y0)];
            CentreClassesExact(centre + static_cast<size_t>(row - y0) * cw, cw, classesMean, r.dark, r.bright,
                               r.nDark, r.nBright);
        }
        break;
    }
    case kColumns:
        for (int g = first; g < first + count; g++) FillColumns(g, slot);
        break;
    case kScale:
        for (int row = first; row < first + count; row++) FinalScale(row, scaleFactor, base);
        break;
    case kScale16:
        for (int row = first; row < first + count; row++) FinalScale16(row, scaleFactor);
        break;
    case kBands:
        for (int unit = first; unit < first + count; unit++) DoBand(unit, slot);
        break;
    default:
        for (int row = first; row < first + count; row++)
            DoLine(row, base, base + stride, base + 2 * stride, slot);
    }
}

// r[n] lane m becomes r[m] lane n: eight vectors as an 8 x 8 block turned
// about its diagonal (data moves only).
inline void Transpose8(__m256 r[8]) {
    __m256 t[8], u[8];
    for (int n = 0; n < 8; n += 2) {
        t[n] = _mm256_unpacklo_ps(r[n], r[n + 1]);
        t[n + 1] = _mm256_unpackhi_ps(r[n], r[n + 1]);
    }
    for (int n = 0; n < 8; n += 4) {
        u[n] = _mm256_shuffle_ps(t[n], t[n + 2], 0x44);
        u[n + 1] = _mm256_shuffle_ps(t[n], t[n + 2], 0xEE);
        u[n + 2] = _mm256_shuffle_ps(t[n + 1], t[n + 3], 0x44);
        u[n + 3] = _mm256_shuffle_ps(t[n + 1], t[n + 3], 0xEE);
    }
    for (int n = 0; n < 4; n++) {
        r[n] = _mm256_permute2f128_ps(u[n], u[n + 4], 0x20);
        r[n + 4] = _mm256_permute2f128_ps(u[n], u[n + 4], 0x31);
    }
}

void LGCheckerTask::FillColumns(int group, int slot) {
    // Rows 16 group .. 16 group + 15 (0 past the frame), as DoLine reads
    // them, then turned eight columns and rows at a time into the columns'
    // vectors, two to a column's line.
    float* lines = slotBlock + static_cast<size_t>(slot) * slotFloats;
    const int y0 = group * kGroupRows;
    // Last row first: a bottom-up frame's bytes are then read in address
    // order, and the row two on is asked for beside each (the hardware's
    // prefetch alone leaves the reads waiting on memory).
    for (int j = kGroupRows - 1; j >= 0; j--) {
        if (bytes && j >= 2 && y0 + j - 2 < height) {
            const char* next = reinterpret_cast<const char*>(bytes) +
                               static_cast<size_t>(height - 1 - (y0 + j - 2)) * byteStride;
            for (int o = 0; o < 3 * width; o += 64) _mm_prefetch(next + o, _MM_HINT_T0);
        }
        float* line = lines + static_cast<size_t>(j) * lumCols;
        if (y0 + j < height) {
            GetLine(y0 + j, line, offset);
            std::memset(line + width, 0, (lumCols - width) * sizeof(float));
        } else {
            std::memset(line, 0, lumCols * sizeof(float));
        }
    }
    for (int x = 0; x < lumCols; x += kLanes) {
        __m256 r[8], t[8];
        for (int j = 0; j < kLanes; j++) {
            r[j] = _mm256_load_ps(lines + static_cast<size_t>(j) * lumCols + x);
            t[j] = _mm256_load_ps(lines + static_cast<size_t>(j + kLanes) * lumCols + x);
        }
        Transpose8(r);
        Transpose8(t);
        float* col = lum + static_cast<size_t>(x) * colFloats + y0;
        for (int n = 0; n < kLanes; n++) {
            _mm256_store_ps(col + n * colFloats, r[n]);
            _mm256_store_ps(col + n * colFloats + kLanes, t[n]);
        }
    }
}

// One kernel cell in assembly (AT&T order: sources, then destination): the
// vector D read at %[P] (the next column, eight rows), %[P] moved on by a
// column, the cell's cosine and sine coefficients (KC and KS bytes past
// %[k]) broadcast, then for each of the four vectors A, B, E, D the product
// (coefficient first) added onto its sum (product first), as floatscladd
// has it. The products alternate between two registers (a bare
// multiply-add loop ran 20 % slower with one).
#define CC_MULADD(V, ACC, COEF, T) \
    "vmulps %[" V "], %%ymm" COEF ", %%ymm" T "\n\tvaddps %[" ACC "], %%ymm" T ", %[" ACC "]\n\t"
#define CT_STEP(A, B, E, D, KC, KS)                                                                         \
    "vmovups (%[P]), %[" D "]\n\tadd %[cs], %[P]\n\tvbroadcastss " KC "(%[k]), %%ymm12\n\tvbroadcastss " KS \
    "(%[k]), %%ymm13\n\t" CC_MULADD(A, "p0", "12", "14") CC_MULADD(B, "p1", "12", "15")                     \
        CC_MULADD(E, "p2", "12", "14") CC_MULADD(D, "p3", "12", "15") CC_MULADD(A, "q0", "13", "14")        \
            CC_MULADD(B, "q1", "13", "15") CC_MULADD(E, "q2", "13", "14") CC_MULADD(D, "q3", "13", "15")
#define CT_OPERANDS                                                                                          \
    : [p0] "+x"(p0), [p1] "+x"(p1), [p2] "+x"(p2), [p3] "+x"(p3), [q0] "+x"(q0), [q1] "+x"(q1),          \
      [q2] "+x"(q2), [q3] "+x"(q3), [l0] "+x"(l0), [l1] "+x"(l1), [l2] "+x"(l2), [l3] "=&x"(l3), [P] "+r"(P) \
    : [cs] "r"(cs), [k] "r"(k)                                                                           \
    : "xmm12", "xmm13", "xmm14", "xmm15", "cc", "memory"
// Four cells, the window's registers taking turns.
#define CT_STEP4                                                                           \
    CT_STEP("l0", "l1", "l2", "l3", "0", "4")                                              \
    CT_STEP("l1", "l2", "l3", "l0", "8", "12") CT_STEP("l2", "l3", "l0", "l1", "16", "20") \
        CT_STEP("l3", "l0", "l1", "l2", "24", "28")
// The same with the new vector OFF bytes past %[L], for panels of 32
// floats a column.
#define CR_STEP(A, B, E, D, OFF, KC, KS)                                                             \
    "vmovups " OFF "(%[L]), %[" D "]\n\tvbroadcastss " KC "(%[k]), %%ymm12\n\tvbroadcastss " KS      \
    "(%[k]), %%ymm13\n\t" CC_MULADD(A, "p0", "12", "14") CC_MULADD(B, "p1", "12", "15")              \
        CC_MULADD(E, "p2", "12", "14") CC_MULADD(D, "p3", "12", "15") CC_MULADD(A, "q0", "13", "14") \
            CC_MULADD(B, "q1", "13", "15") CC_MULADD(E, "q2", "13", "14") CC_MULADD(D, "q3", "13", "15")
#define CR_OPERANDS                                                                             \
    : [p0] "+x"(p0), [p1] "+x"(p1), [p2] "+x"(p2), [p3] "+x"(p3), [q0] "+x"(q0), [q1] "+x"(q1),          \
      [q2] "+x"(q2), [q3] "+x"(q3), [l0] "+x"(l0), [l1] "+x"(l1), [l2] "+x"(l2), [l3] "=&x"(l3)         \
    : [L] "r"(L), [k] "r"(k)                                                                             \
    : "xmm12", "xmm13", "xmm14", "xmm15", "memory"
// A whole kernel row of 23 cells (hx 11, the lens grid's scale 4) in a
// panel of 32 floats a column, from the window's first column at %[L].
#define CR_ROW23                                                                                            \
    CR_STEP("l0", "l1", "l2", "l3", "384", "0", "4")                                                        \
    CR_STEP("l1", "l2", "l3", "l0", "512", "8", "12") CR_STEP(                                              \
        "l2", "l3", "l0", "l1", "640", "16", "20") CR_STEP("l3", "l0", "l1", "l2", "768", "24", "28")       \
        CR_STEP("l0", "l1", "l2", "l3", "896", "32", "36") CR_STEP(                                         \
            "l1", "l2", "l3", "l0", "1024", "40", "44") CR_STEP("l2", "l3", "l0", "l1", "1152", "48", "52") \
            CR_STEP("l3", "l0", "l1", "l2", "1280", "56", "60") CR_STEP(                                    \
                "l0", "l1", "l2", "l3", "1408", "64", "68") CR_STEP("l1", "l2", "l3", "l0", "1536", "72",   \
                                                                    "76")                                   \
                CR_STEP("l2", "l3", "l0", "l1", "1664", "80", "84")                                         \
                    CR_STEP("l3", "l0", "l1", "l2", "1792", "88",                                           \
                            "92") CR_STEP("l0", "l1", "l2", "l3", "1920", "96", "100")                      \
                        CR_STEP("l1", "l2", "l3", "l0", "2048", "104",                                      \
                                "108") CR_STEP("l2", "l3", "l0", "l1", "2176", "112", "116")                \
                            CR_STEP("l3", "l0", "l1", "l2", "2304", "120",                                  \
                                    "124") CR_STEP("l0", "l1", "l2", "l3", "2432", "128", "132")            \
                                CR_STEP("l1", "l2", "l3", "l0", "2560", "136", "140")                       \
                                    CR_STEP("l2", "l3", "l0", "l1", "2688", "144", "148")                   \
                                        CR_STEP("l3", "l0", "l1", "l2", "2816", "152", "156")               \
                                            CR_STEP("l0", "l1", "l2", "l3", "2944", "160", "164")           \
                                                CR_STEP("l1", "l2", "l3", "l0", "3072", "168", "172")       \
                                                    CR_STEP("l2", "l3", "l0", "l1", "3200", "176", "180")

// DoLine adds c * line[x + dx] (product, then sum) for every kernel cell in
// kernel order onto accumulators starting at 0: here the same for the
// tile's four columns x0 .. x0 + 3 (a vector each, rows y0 .. y0 + 7).
// Along a kernel row the four vectors slide by one column a cell, so each
// cell reads one new vector; the registers take turns, four cells to a
// loop. out gets the four responses, a vector each.
void LGCheckerTask::TileSums(const float* panel, size_t step, int x0, float* out) {
    const int side = 2 * hx + 1;
    const long cs = static_cast<long>(step * sizeof(float));
    const __m256 zero = _mm256_setzero_ps();
    __m256 p0 = zero, p1 = zero, p2 = zero, p3 = zero;
    __m256 q0 = zero, q1 = zero, q2 = zero, q3 = zero;
    const float* k = pairs;
    // The band's panel (rows y0 - hy on), column x0 - hx.
    const float* first = panel + static_cast<size_t>(x0 - hx) * step;
    for (int dy = -hy; dy <= hy; dy++) {
        const float* L = first + (dy + hy);
        __m256 l0 = _mm256_loadu_ps(L), l1 = _mm256_loadu_ps(L + step), l2 = _mm256_loadu_ps(L + 2 * step);
        __m256 l3;
        const float* P = L + 3 * step;
        if (side == 23 && step == 32) {
            // Unrolled: no loop counting among the cells, and each new
            // vector at a fixed distance.
            asm(CR_ROW23 CR_OPERANDS);
            k += 2 * 23;
            continue;
        }
        // Four cells at a time in assembly, the compiler otherwise
        // interleaving them and spilling or copying sums; then the row's
        // last one to three.
        int left = side;
        for (; left >= 4; left -= 4, k += 8) asm(CT_STEP4 CT_OPERANDS);
        if (left == 3)
            asm(CT_STEP("l0", "l1", "l2", "l3", "0", "4") CT_STEP("l1", "l2", "l3", "l0", "8", "12")
                    CT_STEP("l2", "l3", "l0", "l1", "16", "20") CT_OPERANDS);
        else if (left == 2)
            asm(CT_STEP("l0", "l1", "l2", "l3", "0", "4") CT_STEP("l1", "l2", "l3", "l0", "8", "12")
                    CT_OPERANDS);
        else if (left == 1)
            asm(CT_STEP("l0", "l1", "l2", "l3", "0", "4") CT_OPERANDS);
        k += 2 * left;
    }
    // v = max(P² + Q², 0) as DoLine has it: products, then the sum; the
    // maximum's operand order keeps a NaN as std::max(v, 0) does.
    auto response = [&](__m256 p, __m256 q) {
        return _mm256_max_ps(zero, _mm256_add_ps(_mm256_mul_ps(p, p), _mm256_mul_ps(q, q)));
    };
    _mm256_store_ps(out, response(p0, q0));
    _mm256_store_ps(out + kLanes, response(p1, q1));
    _mm256_store_ps(out + 2 * kLanes, response(p2, q2));
    _mm256_store_ps(out + 3 * kLanes, response(p3, q3));
}

float LGCheckerTask::FlatResponse(float a, int slot) {
    uint32_t bits;
    std::memcpy(&bits, &a, sizeof bits);
    FlatMemo& m = memos[size_t(slot)];
    for (int i = 0; i < m.count; i++)
        if (m.bits[i] == bits) return m.response[i];
    // The tile kernel's operations on eight equal lanes: each product, then
    // its sum, in kernel order; then the response.
    const int n = (2 * hx + 1) * (2 * hy + 1);
    const __m256 zero = _mm256_setzero_ps(), v = _mm256_set1_ps(a);
    __m256 p = zero, q = zero;
    for (int i = 0; i < n; i++) {
        p = _mm256_add_ps(p, _mm256_mul_ps(_mm256_set1_ps(pairs[2 * i]), v));
        q = _mm256_add_ps(q, _mm256_mul_ps(_mm256_set1_ps(pairs[2 * i + 1]), v));
    }
    const __m256 r = _mm256_max_ps(zero, _mm256_add_ps(_mm256_mul_ps(p, p), _mm256_mul_ps(q, q)));
    const float response = _mm256_cvtss_f32(r);
    const int at = m.count < 8 ? m.count++ : m.next++ % 8;
    m.bits[at] = bits;
    m.response[at] = response;
    return response;
}

void LGCheckerTask::DoBand(int unit, int slot) {
    float* block = slotBlock + static_cast<size_t>(slot) * slotFloats;
    const int R = bandRows;
    float* cols = block;  // responses, column x's R rows at cols + R x
    float* level = block + static_cast<size_t>(R) * lumCols;
    int32_t* run = reinterpret_cast<int32_t*>(level + lumCols);
    float* bandPanel = reinterpret_cast<float*>(run + lumCols);
    const int band = unit / segments, segment = unit % segments;
    const int y0 = hy + band * R;
    // The segment's tiles, the columns their windows span, and the output
    // columns it writes (the frame's sides with the first and last).
    const int t0 = segment * segmentTiles, t1 = std::min(tiles, t0 + segmentTiles);
    const int colA = kBlock * t0, colB = kBlock * t1 + 2 * hx;
    const int outA = segment == 0 ? 0 : hx + kBlock * t0;
    const int outB = segment == segments - 1 ? width : hx + kBlock * t1;
    for (int x = colA; x < colB && panelFloats; x++) {
        const float* from = lum + static_cast<size_t>(x) * colFloats + (y0 - hy);
        float* to = bandPanel + static_cast<size_t>(x) * panelFloats;
        for (size_t i = 0; i < panelFloats; i += kLanes) _mm256_store_ps(to + i, _mm256_load_ps(from + i));
    }
    const float* panel = panelFloats ? bandPanel : lum + (y0 - hy);
    const size_t step = panelFloats ? panelFloats : colFloats;
    // Each column's window rows (y0 - hy .. y0 + 7 + hy) all one value?
    // A tile is of one level where the 2 hx + 4 columns its windows span
    // are, all with that value.
    const int span = R + 2 * hy;
    for (int x = colA; x < colB; x++) {
        const float* c = panel + static_cast<size_t>(x) * step;
        const __m256 v = _mm256_set1_ps(c[0]);
        __m256 same = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
        int i = 0;
        for (; i + kLanes <= span; i += kLanes)
            same = _mm256_and_ps(same, _mm256_cmp_ps(_mm256_loadu_ps(c + i), v, _CMP_EQ_OQ));
        if (i < span)
            same = _mm256_and_ps(same, _mm256_cmp_ps(_mm256_loadu_ps(c + span - kLanes), v, _CMP_EQ_OQ));
        const bool flat = _mm256_movemask_ps(same) == 0xFF;
        level[x] = c[0];
        run[x] = !flat ? 0 : x > colA && run[x - 1] > 0 && level[x - 1] == c[0] ? run[x - 1] + 1 : 1;
    }
    const int reach = 2 * hx + kBlock;
    for (int t = t0; t < t1; t++) {
        const int x0 = hx + kBlock * t;
        float* out = cols + static_cast<size_t>(x0) * R;
        const int last = x0 + kBlock - 1 + hx;
        if (run[last] >= reach) {
            // A window of one level: +0 and -0 count as one, as no sum
            // tells them apart once a product is not 0, and P² is 0 else.
            const __m256 r = _mm256_set1_ps(FlatResponse(level[last], slot));
            for (int n = 0; n < kBlock * R; n += kLanes) _mm256_store_ps(out + n, r);
        } else if (R == kWideLanes) {
            CheckeredTileSums16(panel, step, x0, hx, hy, pairs, out);
        } else {
            TileSums(panel, step, x0, out);
        }
    }
    // Back to rows, eight columns and rows at a time turned as a block (in
    // place: row 8 h + j of the block of columns x .. x + 7, x a multiple
    // of 8, is then at cols + R (x + j) + 8 h). Each row is written over the
    // segment's columns alone, a block's lanes outside them through a
    // bounce. Columns within hx of either side are 0, as DoLine leaves them.
    const int blockA = outA / kLanes * kLanes;
    __m256 r[8];
    for (int x = blockA; x < outB; x += kLanes)
        for (int h = 0; h < R; h += kLanes) {
            for (int n = 0; n < kLanes; n++) r[n] = _mm256_load_ps(cols + static_cast<size_t>(x + n) * R + h);
            Transpose8(r);
            for (int j = 0; j < kLanes; j++) _mm256_store_ps(cols + static_cast<size_t>(x + j) * R + h, r[j]);
        }
    float* line = scratch + 3 * static_cast<size_t>(slot) * stride;
    const int rowsHere = std::min(R, height - hy - y0);
    for (int j = 0; j < rowsHere; j++) {
        const int y = y0 + j;
        const float* turned = cols + (j / kLanes) * kLanes + static_cast<size_t>(j % kLanes) * R;
        float* o = rows ? rows + y * rowStride : line;
        for (int x = blockA; x < outB; x += kLanes) {
            const __m256 v = _mm256_load_ps(turned + static_cast<size_t>(x) * R);
            if (x >= outA && x + kLanes <= outB) {
                _mm256_storeu_ps(o + x, v);
                continue;
            }
            alignas(32) float bounce[8];
            _mm256_store_ps(bounce, v);
            const int a = std::max(x, outA), b = std::min(x + kLanes, outB);
            std::memcpy(o + a, bounce + (a - x), (b - a) * sizeof(float));
        }
        for (int c = outA; c < std::min(hx, outB); c++) o[c] = 0.0f;
        for (int c = std::max(outA, width - hx); c < outB; c++) o[c] = 0.0f;
        // std::max(best, v) lane by lane (a NaN v leaves best), four running
        // maxima apart so that each waits on one in four loads, then the
        // lanes: no value is -0 (a response is max(P² + Q², 0)), so the
        // order does not change the largest.
        __m256 top[4];
        for (__m256& t : top) t = _mm256_set1_ps(maxima[slot]);
        int x = outA;
        for (; x + 32 <= outB; x += 32)
            for (int k = 0; k < 4; k++) top[k] = _mm256_max_ps(_mm256_loadu_ps(o + x + 8 * k), top[k]);
        for (; x + 8 <= outB; x += 8) top[0] = _mm256_max_ps(_mm256_loadu_ps(o + x), top[0]);
        float lanes[8];
        _mm256_storeu_ps(lanes, _mm256_max_ps(_mm256_max_ps(top[0], top[1]), _mm256_max_ps(top[2], top[3])));
        float best = maxima[slot];
        for (float v : lanes) best = std::max(best, v);
        for (; x < outB; x++) best = std::max(best, o[x]);
        if (!rows)
            for (int c = outA; c < outB; c += kChunk)
                output->SetMonoPix(c, y, std::min(kChunk, outB - c), o + c);
        maxima[slot] = best;
    }
}

void LGCheckerTask::FinalScale(int row, float factor, float* line) {
    // In place on the output's own row where it has one; eight at a time
    // the same product, difference and std::max(d, 0) (whose operand order
    // keeps a NaN d).
    if (!rows) {
        output->GetMonoPix(0, row, width, line);
        for (int x = 0; x < width; x++) line[x] = std::max(1.0f - factor * line[x], 0.0f);
        output->SetMonoPix(0, row, width, line);
        return;
    }
    float* v = rows + row * rowStride;
    const __m256 f = _mm256_set1_ps(factor), one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps();
    int x = 0;
    for (; x + 8 <= width; x += 8)
        _mm256_storeu_ps(v + x,
                         _mm256_max_ps(zero, _mm256_sub_ps(one, _mm256_mul_ps(f, _mm256_loadu_ps(v + x)))));
    for (; x < width; x++) v[x] = std::max(1.0f - factor * v[x], 0.0f);
}

void LGCheckerTask::FinalScale16(int row, float factor) {
    // FinalScale's value, then the mono float store's Q16 (scaling 1): the
    // product with 65535, clamped to 0 .. 65535 (a NaN to 0), rounded to
    // the nearest, ties to even; eight at a time with the same operations.
    const float* v = rows + row * rowStride;
    uint16_t* g = grey->pixels + static_cast<size_t>(row) * grey->stride;
    const __m256 f = _mm256_set1_ps(factor), one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps();
    const __m256 k16 = _mm256_set1_ps(65535.0f);
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m256 s = _mm256_max_ps(zero, _mm256_sub_ps(one, _mm256_mul_ps(f, _mm256_loadu_ps(v + x))));
        __m256 t = _mm256_max_ps(_mm256_mul_ps(s, k16), zero);
        t = _mm256_round_ps(_mm256_min_ps(t, k16), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        const __m256i n = _mm256_cvttps_epi32(t);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(g + x),
                         _mm_packus_epi32(_mm256_castsi256_si128(n), _mm256_extractf128_si256(n, 1)));
    }
    for (; x < width; x++) {
        float t = std::max(1.0f - factor * v[x], 0.0f) * 65535.0f;
        t = t > 0.0f ? t : 0.0f;
        t = t < 65535.0f ? t : 65535.0f;
        g[x] = static_cast<uint16_t>(std::nearbyint(t));
    }
    std::memset(g + width, 0, sizeof(uint16_t) * static_cast<size_t>(grey->stride - width));
}

}  // namespace

namespace {

// How CornerImage makes the image: the fast form on the output's own rows,
// the fast form through the output's calls, or the plain row-by-row sums.
enum class Form { kFast, kFastByCalls, kReference };

// grey: the image wanted as the 16-bit image CornerImageTo16 makes of it,
// made there (null when out of memory); the float image returned beside it
// then holds the unscaled responses, for the caller to delete.
// raw: the responses as summed, before the final scale.
ImgBuffer* CornerImage(ImgBuffer* image, double scale, double aspect, Form form, BWImage** grey = nullptr,
                       bool raw = false) {
    if (!image || image->Wid() <= 0 || image->Hei() <= 0 || !(scale > 0) || !(aspect > 0)) return nullptr;
    const bool reference = form == Form::kReference;
    LGCheckerTask task(image, scale, aspect, form == Form::kFast);
    if (!task.output || !task.scratch || !task.maxima) {
        if (task.output) delete task.output;
        return nullptr;
    }
    const int rows = task.height - 2 * task.hy;
    // A frame no wider or taller than the kernel, or whose centre has no
    // contrast to scale the kernels by, has no corners: all 1.
    const bool fits = rows > 0 && task.width > 2 * task.hx;
    auto run = [&](LGCheckerTask::Stage stage, int first, int count, int chunk) {
        task.stage = stage;
        if (task_server)
            task_server->Run(&task, first, count, chunk);
        else
            task.Run(first, count, 0);
    };
    const int y0 = (3 * task.height) >> 3, y1 = (5 * task.height) >> 3;
    if (fits && !reference) {
        // The luminance rows in a recycled pixel block, 64 bytes spare to
        // align them.
        const size_t lumBytes = static_cast<size_t>(task.lumCols) * task.colFloats * sizeof(float);
        task.lumBlockBytes = lumBytes + 64;
        task.lumBlock = AllocPixelBlock(StoreSpare(), task.lumBlockBytes);
        if (task.lumBlock)
            task.lum =
                reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(task.lumBlock) + 63) & ~uintptr_t(63));
        const size_t cw = ((5 * task.width) >> 3) - ((3 * task.width) >> 3) + 1;
        const size_t ch = y1 - y0 + 1;
        if (task.lum)
            task.slotBlock =
                static_cast<float*>(_aligned_malloc(task.slotFloats * task.threads * sizeof(float), 64));
        if (task.slotBlock) task.memos.resize(size_t(task.threads));
        if (task.slotBlock) task.centre = static_cast<float*>(_aligned_malloc(cw * ch * sizeof(float), 64));
        if (task.centre) task.centreRows.resize(ch);
        // SetMean's centre first, on the pool, so that the one pass over
        // every row writes the luminance less the offset.
        if (task.centre) run(LGCheckerTask::kCentre, y0, y1 - y0 + 1, 8);
    }
    if (fits) task.SetMean();
    // The fast form needs all of its buffers; without them the plain one runs.
    bool fast = task.lum && task.centre;
    if (fits && task.halfContrast > 0) {
        task.BuildCoefs();
        if (fast) {
            const int n = (2 * task.hx + 1) * (2 * task.hy + 1);
            task.pairs = static_cast<float*>(_aligned_malloc(2 * static_cast<size_t>(n) * sizeof(float), 64));
            fast = task.pairs != nullptr;
            for (int i = 0; fast && i < n; i++) {
                task.pairs[2 * i] = task.cosKernel[i];
                task.pairs[2 * i + 1] = task.sinKernel[i];
            }
        }
        if (fast) {
            run(LGCheckerTask::kColumns, 0, int(task.colFloats / kGroupRows), 1);
            run(LGCheckerTask::kBands, 0, (rows + task.bandRows - 1) / task.bandRows * task.segments, 1);
        } else {
            run(LGCheckerTask::kReference, task.hy, rows, 1);
        }
    } else {
        for (int y = task.hy; y < task.height - task.hy; y++) {
            if (task.rows) {
                std::memset(task.rows + y * task.rowStride, 0, task.width * sizeof(float));
            } else {
                std::memset(task.scratch, 0, task.width * sizeof(float));
                task.output->SetMonoPix(0, y, task.width, task.scratch);
            }
        }
    }
    if (raw) return task.output;
    float m = 0;
    for (int i = 0; i < task.threads; i++) m = std::max(m, task.maxima[i]);
    // No response anywhere (a flat frame): no corners, every pixel 1.
    const float factor = m > 0 ? static_cast<float>(1.2 / m) : 0.0f;
    // Rows are independent: each worker scales its own with its own scratch row.
    task.scaleFactor = factor;
    if (grey && task.rows && !reference) {
        // Scaled and turned to 16 bits in one pass; the float rows keep
        // the unscaled responses.
        task.grey = *grey = NewBWImageToFill(task.width, task.height);
        if (task.grey) {
            run(LGCheckerTask::kScale16, 0, task.height, 8);
            return task.output;
        }
    }
    run(LGCheckerTask::kScale, 0, task.height, 8);
    if (grey) *grey = CornerImageTo16(task.output);
    return task.output;
}

}  // namespace

ImgBuffer* CheckeredCorners(ImgBuffer* image, double scale, double aspect) {
    return CornerImage(image, scale, aspect, Form::kFast);
}

ImgBuffer* CheckeredCornersByCalls(ImgBuffer* image, double scale, double aspect) {
    return CornerImage(image, scale, aspect, Form::kFastByCalls);
}

ImgBuffer* CheckeredCornersReference(ImgBuffer* image, double scale, double aspect) {
    return CornerImage(image, scale, aspect, Form::kReference);
}

ImgBuffer* CheckeredResponses(ImgBuffer* image, double scale, double aspect, bool plain) {
    return CornerImage(image, scale, aspect, plain ? Form::kReference : Form::kFast, nullptr, true);
}

bool FloatSumsExactInAnyOrder(const float* values, size_t n) {
    SpanStats all;
    for (size_t i = 0; i < n; i += 1 << 20)
        all.Add(StatsOf(values + i, int(std::min<size_t>(n - i, 1 << 20))));
    return all.SumsExact(n);
}

BWImage* CheckeredCorners16(ImgBuffer* image, double scale, double aspect) {
    BWImage* grey = nullptr;
    delete CornerImage(image, scale, aspect, Form::kFast, &grey);
    return grey;
}
