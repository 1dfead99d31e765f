#pragma once
// 16-bit IEEE half floats: the storage type, exact half-to-float and
// round-to-nearest-even float-to-half conversions, the half-to-byte table
// and bulk row conversions. Each routine has a `Fast` twin that uses the
// processor's half conversion instructions; the plain form calls it when the
// processor has them. Both give bit-identical results for every non-NaN input.

#include <cstdint>

#include "engine/images/pixel_types.h"

// A half float's bit pattern (sign, 5 exponent bits, 10 mantissa bits).
struct half {
    uint16_t bits;
};
static_assert(sizeof(half) == 2);

// Float value of every half bit pattern (exact).
const float* HalfToFloatTable();
inline float HalfToFloat(half h) { return HalfToFloatTable()[h.bits]; }
// Round to nearest, ties to even; overflow gives infinity, signed zeros are
// kept, a NaN stays a NaN.
half FloatToHalf(float f);

// The shared half-to-byte table for scaling 1.0 (null until BuildHalfIdentity).
extern unsigned char* halfByteIdentity;
void BuildHalfIdentity();
// A new 65,536-entry table: byte of h = 255 * scaling * float(h), clamped to
// 0..255 and rounded to nearest even (NaN 0). Null when out of memory.
unsigned char* BuildHalfByteTable(float scaling);

// Whether the processor has the half conversion instructions.
bool HasHalfInstructions();

// The forms without the instructions, whatever the processor has.
void SoftConvertHalfToFloat(const half* src, float* dst, int n);
void SoftConvertFloatToHalf(const float* src, half* dst, int n);

void ConvertHalfToFloat(const half* src, float* dst, int n);
void FastConvertHalfToFloat(const half* src, float* dst, int n);
void ConvertFloatToHalf(const float* src, half* dst, int n);
void FastConvertFloatToHalf(const float* src, half* dst, int n);
// dst[i] = half(src[i * step] * (1/255)), the product in float.
void Convert8bToHalf(const unsigned char* src, int step, half* dst, int n);
void FastConvert8bToHalf(const unsigned char* src, int step, half* dst, int n);
// Four-byte pixels R, G, B, A to three halves R, G, B, each byte * scale.
void Convert8bRGBAToHalfRGB(const unsigned char* src, float scale, half* dst, int n);
void FastConvert8bRGBAToHalfRGB(const unsigned char* src, float scale, half* dst, int n);
// Three-byte pixels B, G, R to three halves R, G, B, each byte * scale.
void Convert8bBGRToHalfRGB(const unsigned char* src, float scale, half* dst, int n);
void FastConvert8bBGRToHalfRGB(const unsigned char* src, float scale, half* dst, int n);
// Pixels to three halves R, G, B, each component * scale.
void ConvertPixelToHalfRGB(const Pixel* src, float scale, half* dst, int n);
void FastConvertPixelToHalfRGB(const Pixel* src, float scale, half* dst, int n);
