// The _AVX2 forms of the paired pixel kernels; this file alone is compiled with
// -mavx2 (see CMakeLists.txt).
#define PIXEL_FORM_WIDE 1
#include "engine/platform/pixel_kernels_forms.h"

// SadPix on 256-bit registers: four pixels a step, alpha masked out, the
// 16-bit differences widened into 32-bit sums that wrap as the scalar sum.
int SadPix_AVX2(const Pixel* a, const Pixel* b, int n) {
    const __m256i rgb = _mm256_setr_epi16(-1, -1, -1, 0, -1, -1, -1, 0, -1, -1, -1, 0, -1, -1, -1, 0);
    const __m256i z = _mm256_setzero_si256();
    __m256i acc = z;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
        const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
        const __m256i d = _mm256_and_si256(_mm256_or_si256(_mm256_subs_epu16(va, vb), _mm256_subs_epu16(vb, va)), rgb);
        acc = _mm256_add_epi32(acc, _mm256_add_epi32(_mm256_unpacklo_epi16(d, z), _mm256_unpackhi_epi16(d, z)));
    }
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    uint32_t sum = static_cast<uint32_t>(_mm_cvtsi128_si32(s));
    for (; i < n; i++) {
        const auto diff = [](int x, int y) { return x > y ? x - y : y - x; };
        sum += diff(a[i].r, b[i].r) + diff(a[i].g, b[i].g) + diff(a[i].b, b[i].b);
    }
    return static_cast<int>(sum);
}

void LancSpread_AVX2(const short* w, int n, short* out) {
    // Each group of 8 taps as the two weight vectors LancMult_AVX2 makes of
    // it with its permutes: taps (0, 1) and (2, 3), then (4, 5) and (6, 7),
    // each pair repeated over the four channels.
    const __m256i lowPairs = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
    const __m256i highPairs = _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3);
    for (int i = 0, g = 0; i < n; i += 8, g++) {
        const __m256i wv = _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i)));
        Store(out + 32 * g, _mm256_permutevar8x32_epi32(wv, lowPairs));
        Store(out + 32 * g + 16, _mm256_permutevar8x32_epi32(wv, highPairs));
    }
}

void LancMultBlockSpread_AVX2(const Pixel* p, int n, const short* w, ptrdiff_t wColStep, ptrdiff_t wRowStep,
                              int cols, int rows, Pixel* out, ptrdiff_t outStride) {
    // LancMultBlock_AVX2 without the two permutes per group and output: the
    // same pairs, multiplies and wrapping sums.
    const VI m = Set16(0x8000);
    const int groups = (n + 7) / 8;
    auto interleave = [&](int g, int h) {
        const __m256i px = Xor(Load(p + 8 * g + 4 * h), m);
        return _mm256_unpacklo_epi16(px, _mm256_srli_si256(px, 8));
    };
    constexpr int kMaxGroups = 8;  // 64 taps kept interleaved
    __m256i il[2 * kMaxGroups];
    const bool kept = groups <= kMaxGroups;
    if (kept)
        for (int g = 0; g < groups; g++)
            for (int h = 0; h < 2; h++) il[2 * g + h] = interleave(g, h);
    for (int y = 0; y < rows; y++)
        for (int x = 0; x < cols; x++) {
            const short* wt = w + y * wRowStep + x * wColStep;
            __m256i acc = _mm256_setzero_si256();
            for (int g = 0; g < groups; g++) {
                const __m256i lo = kept ? il[2 * g] : interleave(g, 0);
                const __m256i hi = kept ? il[2 * g + 1] : interleave(g, 1);
                acc = _mm256_add_epi32(acc, _mm256_madd_epi16(lo, Load(wt + 32 * g)));
                acc = _mm256_add_epi32(acc, _mm256_madd_epi16(hi, Load(wt + 32 * g + 16)));
            }
            const __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
            __m128i v = _mm_packs_epi32(_mm_srai_epi32(sum, 14), sum);
            v = _mm_xor_si128(v, _mm_set1_epi16(static_cast<short>(0x8000)));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + y * outStride + x), v);
        }
}

namespace {

// Lane L of the two halves h of the 32-bit sums that the final packs and
// unpacks of LancFill4x4_AVX2 turn into fine row y, column x: rows 0 and 1
// come from half 0, rows 2 and 3 from half 1; even rows take lanes 0, 1, 4,
// 5 and odd rows lanes 2, 3, 6, 7.
inline int FillLane(int y, int x) { return (y & 1) * 2 + (x & 1) + (x >> 1) * 4; }

// The taps of pair e of the channel vectors LancFill4x4_AVX2 builds: row e
// & 3 of the neighbourhood, columns 2 (e >> 2) and the one after.
inline int FillTap(int e) { return 4 * (e & 3) + 2 * (e >> 2); }

// The sums of the first C channel vectors over the 8 tap pairs, both halves.
template <int C>
inline void FillSums(const __m256i* ch, const short* arranged, __m256i (*acc)[2]) {
    for (int c = 0; c < C; c++) acc[c][0] = acc[c][1] = _mm256_setzero_si256();
    for (int e = 0; e < 8; e++) {
        const __m256i w0 = Load(arranged + 32 * e), w1 = Load(arranged + 32 * e + 16);
        const __m256i at = _mm256_set1_epi32(e);
        for (int c = 0; c < C; c++) {
            const __m256i pair = _mm256_permutevar8x32_epi32(ch[c], at);
            acc[c][0] = _mm256_add_epi32(acc[c][0], _mm256_madd_epi16(pair, w0));
            acc[c][1] = _mm256_add_epi32(acc[c][1], _mm256_madd_epi16(pair, w1));
        }
    }
}

}  // namespace

void LancArrange4x4_AVX2(const short* const* phases, short* arranged, int32_t* sums) {
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) {
            const short* w = phases[4 * y + x];
            const int h = y >> 1, lane = FillLane(y, x);
            uint32_t sum = 0;
            for (int t = 0; t < 16; t++) sum += uint32_t(int32_t(w[t]));
            sums[8 * h + lane] = int32_t(sum);
            for (int e = 0; e < 8; e++) {
                short* v = arranged + 16 * (2 * e + h);
                v[2 * lane] = w[FillTap(e)];
                v[2 * lane + 1] = w[FillTap(e) + 1];
            }
        }
}

void LancFill4x4_AVX2(const Pixel* const* rows, const short* arranged, const int32_t* sums, Pixel* out,
                      ptrdiff_t outStride) {
    // The 16 pixels as four channel vectors of (tap, next tap) pairs, offset
    // to signed values; each pair broadcast and multiplied with the same pair
    // of taps of all 16 phases at once, so that every sum ends in its own
    // lane: the products and wrapping 32-bit sums of LancMult, in another
    // order of addition.
    const __m256i m = _mm256_set1_epi16(static_cast<short>(0x8000));
    const __m256i byChannel = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8,
                                               9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
    __m256i q[4];
    for (int i = 0; i < 4; i++) q[i] = _mm256_shuffle_epi8(Xor(Load(rows[i]), m), byChannel);
    const __m256i ab0 = _mm256_unpacklo_epi32(q[0], q[1]), ab1 = _mm256_unpackhi_epi32(q[0], q[1]);
    const __m256i cd0 = _mm256_unpacklo_epi32(q[2], q[3]), cd1 = _mm256_unpackhi_epi32(q[2], q[3]);
    __m256i ch[4] = {_mm256_unpacklo_epi64(ab0, cd0), _mm256_unpackhi_epi64(ab0, cd0),
                     _mm256_unpacklo_epi64(ab1, cd1), _mm256_unpackhi_epi64(ab1, cd1)};
    // Grey pixels (red = green = blue) need the red sums only; an alpha the
    // same on every pixel gives each phase's sum of weights times it.
    const bool grey = _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi16(ch[0], ch[1]),
                                                            _mm256_cmpeq_epi16(ch[1], ch[2]))) == -1;
    const __m256i a0 = _mm256_set1_epi16(static_cast<short>(_mm256_extract_epi16(ch[3], 0)));
    const bool flat = _mm256_movemask_epi8(_mm256_cmpeq_epi16(ch[3], a0)) == -1;
    // With grey pixels the second vector summed is alpha's.
    if (grey) ch[1] = ch[3];
    __m256i acc[4][2];
    switch (grey ? (flat ? 1 : 2) : (flat ? 3 : 4)) {
    case 1: FillSums<1>(ch, arranged, acc); break;
    case 2: FillSums<2>(ch, arranged, acc); break;
    case 3: FillSums<3>(ch, arranged, acc); break;
    default: FillSums<4>(ch, arranged, acc); break;
    }
    __m256i alpha[2];
    if (flat) {
        const __m256i av = _mm256_set1_epi32(static_cast<short>(_mm256_extract_epi16(ch[3], 0)));
        for (int h = 0; h < 2; h++) alpha[h] = _mm256_mullo_epi32(av, Load(sums + 8 * h));
    } else {
        alpha[0] = acc[grey ? 1 : 3][0];
        alpha[1] = acc[grey ? 1 : 3][1];
    }
    auto channel = [&](const __m256i* s) {
        return Xor(_mm256_packs_epi32(_mm256_srai_epi32(s[0], 14), _mm256_srai_epi32(s[1], 14)), m);
    };
    const __m256i r = channel(acc[0]);
    const __m256i g = grey ? r : channel(acc[1]);
    const __m256i b = grey ? r : channel(acc[2]);
    const __m256i a = channel(alpha);
    const __m256i rg0 = _mm256_unpacklo_epi16(r, g), rg1 = _mm256_unpackhi_epi16(r, g);
    const __m256i ba0 = _mm256_unpacklo_epi16(b, a), ba1 = _mm256_unpackhi_epi16(b, a);
    Store(out, _mm256_unpacklo_epi32(rg0, ba0));
    Store(out + outStride, _mm256_unpackhi_epi32(rg0, ba0));
    Store(out + 2 * outStride, _mm256_unpacklo_epi32(rg1, ba1));
    Store(out + 3 * outStride, _mm256_unpackhi_epi32(rg1, ba1));
}
