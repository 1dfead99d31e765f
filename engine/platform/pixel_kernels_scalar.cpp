// Element-by-element forms of the pixel kernels. This file is compiled without
// loop vectorisation so that it stays the plain measure the vector forms are
// compared and timed against.
#include <cmath>
#include <cstdint>

#include "engine/platform/pixel_kernels.h"

namespace {

// For 16-bit operands the product stays within 32 unsigned bits, so f acts as the fraction f /
// 65536, truncated: f = 32768 turns 1001 into 500. Even f = 65535 gives 65534 for 65535, so a
// 16-bit weight cannot stand for exactly 1.
inline uint16_t MulHiU(unsigned f, unsigned v) { return static_cast<uint16_t>((f * v) >> 16); }
// The shift of a negative product rounds down, not towards zero: f = 1, v = -1 gives -1, as the
// high half of a signed vector multiply does.
inline int16_t MulHiS(int f, int v) { return static_cast<int16_t>((f * v) >> 16); }
inline int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline int AbsDiff(int a, int b) { return a > b ? a - b : b - a; }

}  // namespace

namespace scalar {

void hexazero(unsigned short* p, int n) {
    for (int i = 0; i < n; i++) p[i] = 0;
}

// Sums wrap modulo 65536 and do not saturate, so the caller's weights must keep the running total
// in range.
void hexascladd(unsigned short* d, unsigned short f, const unsigned short* s, int n) {
    for (int i = 0; i < n; i++) d[i] = static_cast<uint16_t>(d[i] + MulHiU(f, s[i]));
}

void hexascladd(short* d, short f, const short* s, int n) {
    for (int i = 0; i < n; i++) d[i] = static_cast<int16_t>(d[i] + MulHiS(f, s[i]));
}

void hexascladd(unsigned short* d, unsigned short f, const unsigned short* s, int n, int e) {
    // Sources past either end repeat the edge element: n = 5, e = 2 reads s[0], s[0], s[0], s[1],
    // s[2]. A negative e shifts the other way.
    for (int i = 0; i < n; i++) d[i] = static_cast<uint16_t>(d[i] + MulHiU(f, s[Clamp(i - e, 0, n - 1)]));
}

void hexascladd(Pixel* d, unsigned short f, const Pixel* s, int n, int e) {
    for (int i = 0; i < n; i++) {
        const Pixel& v = s[Clamp(i - e, 0, n - 1)];
        d[i].r = static_cast<uint16_t>(d[i].r + MulHiU(f, v.r));
        d[i].g = static_cast<uint16_t>(d[i].g + MulHiU(f, v.g));
        d[i].b = static_cast<uint16_t>(d[i].b + MulHiU(f, v.b));
        d[i].a = static_cast<uint16_t>(d[i].a + MulHiU(f, v.a));
    }
}

void hexafilter(unsigned short* d, const unsigned short* const* rows, const unsigned short* f, int taps,
                int n) {
    // The output is cleared before any row is read, so d must not overlap a source row. Each tap
    // is truncated on its own: two weights of 32768 over a value of 1 give 0, not 1.
    for (int i = 0; i < n; i++) d[i] = 0;
    for (int j = 0; j < taps; j++)
        for (int i = 0; i < n; i++) d[i] = static_cast<uint16_t>(d[i] + MulHiU(f[j], rows[j][i]));
}

// Flipping the top bit maps unsigned 0..65535 onto signed -32768..32767 in order; a second pass
// restores the input.
void hexaMSB(short* d, const short* s, int n) {
    for (int i = 0; i < n; i++) d[i] = static_cast<int16_t>(s[i] ^ 0x8000);
}

// The difference is centred on 32768 and saturates: d = 100, s = 300 gives 32568, and equal inputs
// give 32768.
void hexadiffu(unsigned short* d, const unsigned short* s, int n) {
    for (int i = 0; i < n; i++) d[i] = static_cast<uint16_t>(Clamp(d[i] - s[i] + 32768, 0, 65535));
}

float hexaAmp(float* out, const short* gx, const short* gy, int n) {
    float best = 0.0f;
    for (int i = 0; i < n; i++) {
        float x = gx[i], y = gy[i];
        float xx = x * x, yy = y * y;
        float v = std::sqrt(xx + yy);
        out[i] = v;
        if (v > best) best = v;
    }
    return best;
}

// Only whole blocks of 16 pixels count, as in the vector forms: n = 40 compares 32 pixels and
// ignores the last 8.
int LoPixSAD(const LoPix* a, const LoPix* b, int n) { return n < 16 ? 0 : scalar::Sad(a, b, n & ~15); }

int Sad(const LoPix* a, const LoPix* b, int n) {
    uint32_t sum = 0;
    for (int i = 0; i < n; i++)
        sum += AbsDiff(a[i].r, b[i].r) + AbsDiff(a[i].g, b[i].g) + AbsDiff(a[i].b, b[i].b);
    return static_cast<int>(sum);
}

// Alpha is ignored. A pixel can add 196605, so the int result holds at most 10922 fully different
// pixels; SadPixRows totals in 64 bits.
int SadPix(const Pixel* a, const Pixel* b, int n) {
    uint32_t sum = 0;
    for (int i = 0; i < n; i++)
        sum += AbsDiff(a[i].r, b[i].r) + AbsDiff(a[i].g, b[i].g) + AbsDiff(a[i].b, b[i].b);
    return static_cast<int>(sum);
}

uint64_t SadPixRows(const Pixel* a, ptrdiff_t aStride, const Pixel* b, ptrdiff_t bStride, int n, int rows) {
    uint64_t sum = 0;
    for (int r = 0; r < rows; r++) {
        // Strides count pixels, not bytes.
        const Pixel* pa = a + r * aStride;
        const Pixel* pb = b + r * bStride;
        for (int i = 0; i < n; i++)
            sum += AbsDiff(pa[i].r, pb[i].r) + AbsDiff(pa[i].g, pb[i].g) + AbsDiff(pa[i].b, pb[i].b);
    }
    return sum;
}

uint64_t SadU16Rows(const uint16_t* a, ptrdiff_t aStride, const uint16_t* b, ptrdiff_t bStride, int n, int rows) {
    uint64_t sum = 0;
    for (int r = 0; r < rows; r++) {
        const uint16_t* pa = a + r * aStride;
        const uint16_t* pb = b + r * bStride;
        for (int i = 0; i < n; i++) sum += AbsDiff(pa[i], pb[i]);
    }
    return sum;
}

uint64_t SadU16RowsBounded(const uint16_t* a, ptrdiff_t aStride, const uint16_t* b, ptrdiff_t bStride, int n,
                           const int32_t* rows, int count, uint64_t start, uint64_t bound, int* done) {
    uint64_t total = start;
    int m = 0;
    while (m < count) {
        total += SadU16Rows(a + rows[m] * aStride, 0, b + rows[m] * bStride, 0, n, 1);
        m++;
        // The bound is tested after a whole row, and equality goes on. With start 10, bound 100
        // and row sums 50, 60, 70 the totals are 60 and 120, so it returns 120 with *done = 2.
        if (total > bound) break;
    }
    if (done) *done = m;
    return total;
}

void PackRGB16(const Pixel* p, uint16_t* out, int n) {
    for (int i = 0; i < n; i++) {
        out[3 * i] = p[i].r;
        out[3 * i + 1] = p[i].g;
        out[3 * i + 2] = p[i].b;
    }
}

// All n reds are written even once a coloured pixel is found, so out stands for the pixels only
// when 1 is returned. Empty input returns 1.
int PackGrey16(const Pixel* p, uint16_t* out, int n) {
    int grey = 1;
    for (int i = 0; i < n; i++) {
        out[i] = p[i].r;
        if (p[i].r != p[i].g || p[i].g != p[i].b) grey = 0;
    }
    return grey;
}

int SymPix(const Pixel* a, const Pixel* b, int n) {
    uint32_t sum = 0;
    for (int i = 0; i < n; i++) {
        // b is read backwards, so passing the same run as a and b measures its mirror symmetry,
        // with each pair counted twice.
        const Pixel& m = b[n - 1 - i];
        sum += AbsDiff(a[i].r, m.r) + AbsDiff(a[i].g, m.g) + AbsDiff(a[i].b, m.b);
    }
    return static_cast<int>(sum);
}

void RGBAFilter(const Pixel* p, const Pixel* w, int n, unsigned f, Pixel* out) {
    uint32_t s[4] = {0, 0, 0, 0};
    // An odd n is rounded up, so n = 5 reads 6 pixels and 6 weights; both arrays need that
    // padding, and a zero weight there keeps it out of the sum.
    int m = n <= 0 ? 0 : (n + 1) & ~1;
    for (int i = 0; i < m; i++) {
        s[0] += MulHiU(p[i].r, w[i].r);
        s[1] += MulHiU(p[i].g, w[i].g);
        s[2] += MulHiU(p[i].b, w[i].b);
        s[3] += MulHiU(p[i].a, w[i].a);
    }
    // f rescales the sum, with 65536 meaning unchanged; the product must stay below 2^32 or its
    // high bits are lost.
    out->r = static_cast<uint16_t>((s[0] * f) >> 16);
    out->g = static_cast<uint16_t>((s[1] * f) >> 16);
    out->b = static_cast<uint16_t>((s[2] * f) >> 16);
    out->a = static_cast<uint16_t>((s[3] * f) >> 16);
}

int BWFilter(const unsigned short* v, const unsigned short* w, int n) {
    uint32_t sum = 0;
    // Reads run to a multiple of 8: n = 9 touches 16 values and weights.
    int m = n <= 0 ? 0 : (n + 7) & ~7;
    for (int i = 0; i < m; i++) sum += MulHiU(v[i], w[i]);
    return static_cast<int>(sum);
}

// Weights have 14 fraction bits, 16384 being 1, and are taken in natural order, not as LancSwizzle
// rearranges them for the AVX form. They should total 16384 for the 32768 offset to cancel: a flat
// 40000 becomes 7232, is weighted back to 7232 and ends as 40000.
Pixel LancMult(const Pixel* p, const short* w, int n) {
    uint32_t s[4] = {0, 0, 0, 0};
    int m = n <= 0 ? 0 : (n + 7) & ~7;
    for (int i = 0; i < m; i++) {
        const uint16_t c[4] = {p[i].r, p[i].g, p[i].b, p[i].a};
        // Unsigned sums wrap as the 32-bit vector lanes do, where signed overflow would be
        // undefined.
        for (int k = 0; k < 4; k++) s[k] += static_cast<uint32_t>((c[k] - 32768) * w[i]);
    }
    uint16_t o[4];
    for (int k = 0; k < 4; k++)
        o[k] = static_cast<uint16_t>(Clamp(static_cast<int32_t>(s[k]) >> 14, -32768, 32767) + 32768);
    return Pixel{o[0], o[1], o[2], o[3]};
}

void MakeGray(const Pixel* p, unsigned short* g, int n) {
    // Weights 1, 2, 1 over 4, truncated: (100, 200, 50) gives 550 >> 2 = 137.
    for (int i = 0; i < n; i++) g[i] = static_cast<uint16_t>((p[i].r + 2 * p[i].g + p[i].b) >> 2);
}

// 257 additions of 255 reach exactly 65535; more can wrap.
void Accum16f8(unsigned short* acc, const unsigned char* s, int n) {
    for (int i = 0; i < n; i++) acc[i] = static_cast<uint16_t>(acc[i] + s[i]);
}

// f is a reciprocal scaled by 65536. For a division by 3, f = 21845 turns 765 into 254, while
// 21846 gives 255.
void DivideDown(unsigned char* d, const unsigned short* s, int f, int n) {
    for (int i = 0; i < n; i++) {
        unsigned q = MulHiU(static_cast<unsigned>(f), s[i]);
        d[i] = static_cast<uint8_t>(q > 255 ? 255 : q);
    }
}

namespace {
inline uint16_t Swap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
}  // namespace

void ARGBbe_to_RGBAle(Pixel* p, int n) {
    for (int i = 0; i < n; i++) {
        // Stored order alpha, red, green, blue lands in the fields r, g, b, a.
        Pixel q = p[i];
        p[i] = Pixel{Swap16(q.g), Swap16(q.b), Swap16(q.a), Swap16(q.r)};
    }
}

void RGBAle_to_ARGBbe(Pixel* p, int n) {
    for (int i = 0; i < n; i++) {
        Pixel q = p[i];
        // Exact inverse of ARGBbe_to_RGBAle: alpha moves to the first field and each value's bytes
        // are swapped back.
        p[i] = Pixel{Swap16(q.a), Swap16(q.r), Swap16(q.g), Swap16(q.b)};
    }
}

}  // namespace scalar
