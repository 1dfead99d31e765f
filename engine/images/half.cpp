/*
 * Half-to-float work without the instructions rests on one table of every pattern's value, and the
 * byte tables are derived from it; the other direction is arithmetic on the float's bits. The
 * Convert routines test the processor once per call and hand the whole row to the Fast twin or run
 * a plain loop. The Fast routines make no test of their own, so a direct caller must have checked
 * HasHalfInstructions first.
 */
#include "engine/images/half.h"

#include <immintrin.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/platform/cpu_features.h"

// Turns on AVX and F16C for the marked functions alone, so the plain forms do not depend on them.
#define CVX_F16C __attribute__((target("avx,f16c")))

namespace {

float BitsToFloat(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

uint32_t FloatToBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// The float whose bits a half pattern stands for. NaNs keep their payload in
// the top mantissa bits and come out quiet, as the conversion instruction does.
float DecodeHalf(uint16_t h) {
    uint32_t sign = uint32_t(h & 0x8000) << 16;
    uint32_t e = (h >> 10) & 0x1f, m = h & 0x3ff;
    // Infinity when m is 0, else NaN; 0x400000 is the quiet bit and is added for NaNs only, or
    // infinity would become one.
    if (e == 0x1f) return BitsToFloat(sign | 0x7f800000 | (m << 13) | (m ? 0x400000 : 0));
    if (e == 0) {
        // Subnormal: m * 2^-24, exact in float.
        float v = float(m) * BitsToFloat(0x33800000);
        // The sign goes in as a bit, so 0x8000, whose v is 0, comes out as -0.0.
        return BitsToFloat(sign | FloatToBits(v));
    }
    // 112 is the gap between the exponent biases, 127 - 15. For 0x3c00, e = 15 gives float
    // exponent 127 and the value 1.0.
    return BitsToFloat(sign | ((e + 112) << 23) | (m << 13));
}

struct HalfFloatTable {
    float v[65536];
    HalfFloatTable() {
        for (uint32_t h = 0; h < 65536; h++) v[h] = DecodeHalf(uint16_t(h));
    }
};

unsigned char ByteOfHalf(float k, float f) {
    float v = k * f;
    v = v > 0.0f ? v : 0.0f;  // NaN and negatives give 0
    // Clamping precedes the cast because converting an out-of-range float, such as infinity, to a
    // byte is undefined.
    v = v < 255.0f ? v : 255.0f;
    // In the default rounding mode ties go to even: k = 255 and f = 0.5 give 127.5, stored as 128.
    return static_cast<unsigned char>(std::nearbyint(v));
}

}  // namespace

// Filled on the first call, with other threads waiting until it is complete. Loops fetch the
// pointer once to keep that check out of them.
const float* HalfToFloatTable() {
    static const HalfFloatTable table;
    return table.v;
}

// Every case is computed and the answer picked without branches, so that
// bulk loops vectorise.
static inline uint16_t FloatBitsToHalf(uint32_t x) {
    uint32_t sign = (x >> 16) & 0x8000;
    uint32_t ax = x & 0x7fffffff;
    // Takes 112 off the exponent to change its bias. Small inputs wrap round, but sub is picked
    // for those.
    uint32_t r = ax - 0x38000000;
    // Drops 13 bits, ties to even. A tie leaves 0x1000 in them: with bit 13 clear the sum is
    // 0x1fff and nothing carries, with it set 0x2000 carries up. A carry out of the mantissa
    // correctly raises the exponent.
    uint32_t normal = (r + 0xfff + ((r >> 13) & 1)) >> 13;
    // Below the smallest normal: adding 0.5 leaves the bits 2^-24 apart, so the
    // float adder does the rounding to the subnormal grid.
    uint32_t sub = FloatToBits(BitsToFloat(ax) + 0.5f) - 0x3f000000;
    uint32_t nan = 0x7e00 | ((ax >> 13) & 0x3ff);
    uint32_t h = ax >= 0x38800000 ? normal : sub;
    // From halfway between the largest half (65504) and 65536 up, ties to even
    // go to infinity.
    h = ax >= 0x477ff000 ? 0x7c00 : h;
    // NaN patterns also lie above 0x477ff000, so this test comes last, or they would stay
    // infinity.
    h = ax > 0x7f800000 ? nan : h;
    return uint16_t(sign | h);
}

half FloatToHalf(float f) { return {FloatBitsToHalf(FloatToBits(f))}; }

unsigned char* halfByteIdentity = nullptr;

unsigned char* BuildHalfByteTable(float scaling) {
    unsigned char* t = static_cast<unsigned char*>(std::malloc(65536));
    if (!t) return nullptr;
    const float* tf = HalfToFloatTable();
    float k = 255.0f * scaling;
    for (int h = 0; h < 65536; h++) t[h] = ByteOfHalf(k, tf[h]);
    return t;
}

// The static's initialiser does the work, so if the allocation fails halfByteIdentity stays null
// and later calls do not retry.
void BuildHalfIdentity() {
    // Built once even when first asked for by several threads at once.
    static const bool built = (halfByteIdentity = BuildHalfByteTable(1.0f), true);
    (void)built;
}

bool HasHalfInstructions() { return (cpu_features & kCpuF16C) != 0; }

// ---- plain forms ----

void SoftConvertHalfToFloat(const half* src, float* dst, int n) {
    const float* t = HalfToFloatTable();
    for (int i = 0; i < n; i++) dst[i] = t[src[i].bits];
}

void SoftConvertFloatToHalf(const float* src, half* dst, int n) {
    for (int i = 0; i < n; i++) {
        uint32_t x;
        std::memcpy(&x, src + i, 4);
        dst[i].bits = FloatBitsToHalf(x);
    }
}

void ConvertHalfToFloat(const half* src, float* dst, int n) {
    if (HasHalfInstructions()) return FastConvertHalfToFloat(src, dst, n);
    SoftConvertHalfToFloat(src, dst, n);
}

void ConvertFloatToHalf(const float* src, half* dst, int n) {
    if (HasHalfInstructions()) return FastConvertFloatToHalf(src, dst, n);
    SoftConvertFloatToHalf(src, dst, n);
}

void Convert8bToHalf(const unsigned char* src, int step, half* dst, int n) {
    if (HasHalfInstructions()) return FastConvert8bToHalf(src, step, dst, n);
    for (int i = 0; i < n; i++) dst[i] = FloatToHalf(float(src[i * step]) * 0.003921569f);
}

void Convert8bRGBAToHalfRGB(const unsigned char* src, float scale, half* dst, int n) {
    if (HasHalfInstructions()) return FastConvert8bRGBAToHalfRGB(src, scale, dst, n);
    for (int i = 0; i < n; i++)
        for (int c = 0; c < 3; c++) dst[3 * i + c] = FloatToHalf(float(src[4 * i + c]) * scale);
}

void Convert8bBGRToHalfRGB(const unsigned char* src, float scale, half* dst, int n) {
    if (HasHalfInstructions()) return FastConvert8bBGRToHalfRGB(src, scale, dst, n);
    // 2 - c reverses the byte order: c = 0 reads byte 2, the red one.
    for (int i = 0; i < n; i++)
        for (int c = 0; c < 3; c++) dst[3 * i + c] = FloatToHalf(float(src[3 * i + 2 - c]) * scale);
}

void ConvertPixelToHalfRGB(const Pixel* src, float scale, half* dst, int n) {
    if (HasHalfInstructions()) return FastConvertPixelToHalfRGB(src, scale, dst, n);
    for (int i = 0; i < n; i++) {
        dst[3 * i] = FloatToHalf(float(src[i].r) * scale);
        dst[3 * i + 1] = FloatToHalf(float(src[i].g) * scale);
        dst[3 * i + 2] = FloatToHalf(float(src[i].b) * scale);
    }
}

// ---- forms with the conversion instructions ----

namespace {

CVX_F16C inline float F16ToF32(uint16_t h) { return _cvtsh_ss(h); }
// The rounding is named in the instruction, so the thread's MXCSR rounding mode does not affect
// it.
CVX_F16C inline uint16_t F32ToF16(float f) {
    return _cvtss_sh(f, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
}

}  // namespace

CVX_F16C void FastConvertHalfToFloat(const half* src, float* dst, int n) {
    int i = 0;
    // _mm256_store_ps needs a 32-byte aligned address, so single values go first: a dst 8 bytes
    // past a boundary takes 6. src may have any alignment.
    while (i < n && (reinterpret_cast<uintptr_t>(dst + i) & 31)) {
        dst[i] = F16ToF32(src[i].bits);
        i++;
    }
    for (; i + 32 <= n; i += 32)
        for (int k = 0; k < 32; k += 8) {
            __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + k));
            _mm256_store_ps(dst + i + k, _mm256_cvtph_ps(h));
        }
    // Eights follow the blocks of 32, then single values: 75 values from an aligned dst go as 64,
    // 8 and 3.
    for (; i + 8 <= n; i += 8)
        _mm256_store_ps(dst + i, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i))));
    for (; i < n; i++) dst[i] = F16ToF32(src[i].bits);
}

CVX_F16C void FastConvertFloatToHalf(const float* src, half* dst, int n) {
    int i = 0;
    // Eight halves fill 16 bytes, so the store needs that alignment; a dst 6 bytes past a boundary
    // takes 5 single values first.
    while (i < n && (reinterpret_cast<uintptr_t>(dst + i) & 15)) {
        dst[i].bits = F32ToF16(src[i]);
        i++;
    }
    for (; i + 32 <= n; i += 32)
        for (int k = 0; k < 32; k += 8) {
            __m128i h =
                _mm256_cvtps_ph(_mm256_loadu_ps(src + i + k), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
            _mm_store_si128(reinterpret_cast<__m128i*>(dst + i + k), h);
        }
    for (; i + 8 <= n; i += 8) {
        __m128i h = _mm256_cvtps_ph(_mm256_loadu_ps(src + i), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        _mm_store_si128(reinterpret_cast<__m128i*>(dst + i), h);
    }
    for (; i < n; i++) dst[i].bits = F32ToF16(src[i]);
}

CVX_F16C void FastConvert8bToHalf(const unsigned char* src, int step, half* dst, int n) {
    for (int i = 0; i < n; i++) dst[i].bits = F32ToF16(float(src[i * step]) * 0.003921569f);
}

CVX_F16C void FastConvert8bRGBAToHalfRGB(const unsigned char* src, float scale, half* dst, int n) {
    for (int i = 0; i < n; i++)
        for (int c = 0; c < 3; c++) dst[3 * i + c].bits = F32ToF16(float(src[4 * i + c]) * scale);
}

CVX_F16C void FastConvert8bBGRToHalfRGB(const unsigned char* src, float scale, half* dst, int n) {
    for (int i = 0; i < n; i++)
        for (int c = 0; c < 3; c++) dst[3 * i + c].bits = F32ToF16(float(src[3 * i + 2 - c]) * scale);
}

CVX_F16C void FastConvertPixelToHalfRGB(const Pixel* src, float scale, half* dst, int n) {
    for (int i = 0; i < n; i++) {
        dst[3 * i].bits = F32ToF16(float(src[i].r) * scale);
        dst[3 * i + 1].bits = F32ToF16(float(src[i].g) * scale);
        dst[3 * i + 2].bits = F32ToF16(float(src[i].b) * scale);
    }
}
