#pragma once
// Gulps: batches of up to 64 floats processed as one vector. A span of pixels
// or vertices is cut into pieces of at most 64, each piece is loaded into
// gulps, the per-element formula is written as a few whole-gulp operations and
// the result is stored.
//
// Elements live inside the gulp's own storage on a 32-byte boundary, so the
// caller's alignment never matters. Element-wise operations compute whole
// blocks of 16 (elements 0 .. ceil16(count) - 1); elements at or past count
// hold unspecified values. A result's count is the count of its gulp operand,
// or the smallest among several. Loads and stores that touch the caller's
// arrays are exact unless a comment says otherwise. Arithmetic is single
// precision, one rounding per step in the order written, never fused.
// Masks hold all bits set (true) or clear (false) per element; the "and"
// operations keep the target's element where the condition holds and store
// +0.0 elsewhere. Comparisons are ordered: a NaN fails them all.

#include <cstdint>

class DGulp;

class FGulp {
public:
    static constexpr int kMax = 64;

    FGulp();
    FGulp(const FGulp& o);
    FGulp& operator=(const FGulp& o);

    float* p() { return storage + offset; }
    const float* p() const { return storage + offset; }
    float& operator[](int i) { return p()[i]; }
    float operator[](int i) const { return p()[i]; }

    // count = min(end - start, 64).
    void SetLen(int end, int start);
    // element i = src[i] * s for i < count; src any alignment.
    void LoadScaled(const float* src, float s);
    void Store(float* dst) const;
    // Rounded to nearest, ties to even.
    void StoreRoundInt(int* dst) const;
    // All 64 elements = v.
    void Constant(float v);
    // element i = start + step * i, built blockwise: elements 0-7 are start +
    // (8 step) (k / 8), elements 8-15 those plus 8 step, each later block of 16
    // the previous block plus 16 step.
    void Iota(float start, float step);
    // Two bytes per block of 16 (2 * ceil16(count) / 16 bytes): bit k of byte j
    // is the sign bit of element 8j + k.
    void PackSigns(unsigned char* bits) const;

    void add(const FGulp& a, const FGulp& b);
    void sub(const FGulp& a, const FGulp& b);
    void mul(const FGulp& a, const FGulp& b);
    void div(const FGulp& a, const FGulp& b);
    // a / b, a itself where b is exactly zero.
    void divCHKZ(const FGulp& a, const FGulp& b);
    // The smaller or larger; b when either is NaN.
    void fmin(const FGulp& a, const FGulp& b);
    void fmax(const FGulp& a, const FGulp& b);
    void sumsq(const FGulp& a, const FGulp& b);
    // sqrt(a a + b b), no rescaling against overflow.
    void hypot(const FGulp& a, const FGulp& b);

    void add(const FGulp& a, float s);
    void sub(const FGulp& a, float s);
    void mul(const FGulp& a, float s);
    // True division.
    void div(const FGulp& a, float s);
    // A NaN element gives s.
    void fmin(const FGulp& a, float s);
    void fmax(const FGulp& a, float s);
    // Bitwise AND with the bits of s.
    void fand(const FGulp& a, float s);

    void floor(const FGulp& a);
    void ceil(const FGulp& a);
    void trunc(const FGulp& a);
    // Nearest, ties to even.
    void round(const FGulp& a);
    void sqrt(const FGulp& a);
    // The processor's approximations (relative error at most 1.5 * 2^-12).
    void rsqrt(const FGulp& a);
    void recipApprox(const FGulp& a);
    void recip(const FGulp& a);
    // 1 / a, 1 where a is exactly zero.
    void recipCHKZ(const FGulp& a);
    // With r = s + a: 1 / r, 1 where r is exactly zero.
    void recipCHKZ(const FGulp& a, float s);
    // mask = (a > s); this = recipCHKZ(a).
    void recipCHKZpos(const FGulp& a, FGulp& mask, float s);
    // With r = s + a: mask keeps its elements where r > t, cleared elsewhere;
    // this = 1 / r, 1 where r is exactly zero.
    void recipCHKZpos(const FGulp& a, float s, FGulp& mask, float t);

    // Keeps this where a >= s; count = a.count.
    void andGE(const FGulp& a, float s);
    // Keeps this where lo <= a <= hi and lo <= b <= hi.
    void andInrange(float lo, const FGulp& a, const FGulp& b, float hi);
    // Keeps this where lo <= a < hi; count = a.count.
    void andInrangeLT(float lo, const FGulp& a, float hi);
    // 1.0 where lo <= a < hi (LT) or lo <= a <= hi (LE), else 0.0.
    void inrangeLT(float lo, const FGulp& a, float hi);
    void inrangeLE(float lo, const FGulp& a, float hi);

    void muladd(const FGulp& a, const FGulp& b, const FGulp& c);       // a b + c
    void mulsub(const FGulp& a, const FGulp& b, const FGulp& c);       // a b - c
    void muladd(const FGulp& a, const FGulp& b, float s);              // a b + s
    void muladd(float s, const FGulp& a, const FGulp& b);              // s a + b
    void mulsub(float s, const FGulp& a, const FGulp& b);              // s a - b
    void muladd(const FGulp& a, float s, const FGulp& b);              // a s + b
    void mulsub(const FGulp& a, float s, const FGulp& b);              // a s - b
    void muladd(float s, const FGulp& a, float t);                     // s a + t
    void muladd(const FGulp& a, float s, float t);                     // s a + t
    void mulmul(const FGulp& a, const FGulp& b, const FGulp& c);       // (a b) c
    void mulmul(float s, const FGulp& a, const FGulp& b);              // (s a) b
    void mulmuladd(float s, const FGulp& a, const FGulp& b, float t);  // (s a) b + t
    void muladdmul(float s, const FGulp& a, float t, const FGulp& b);  // s a + t b
    // (s1 a + s2 b) + (s3 c + s4).
    void trimuladd(float s1, const FGulp& a, float s2, const FGulp& b, float s3, const FGulp& c, float s4);
    // The same computed in double from double gulps, rounded once to float.
    void trimuladd(double s1, const DGulp& a, double s2, const DGulp& b, double s3, const DGulp& c,
                   double s4);
    // (b - a) w + a.
    void blend(const FGulp& a, const FGulp& b, const FGulp& w);

    // min(hi, max(lo, a)).
    void clip(float lo, const FGulp& a, float hi);
    void mulclip(float lo, const FGulp& a, const FGulp& b, float hi);
    void mulround(const FGulp& a, const FGulp& b);
    void mulroundclip(float lo, const FGulp& a, const FGulp& b, float hi);
    void clipoffs(float lo, const FGulp& a, float s, float hi);
    // t = a + s: this = clip(t); inside = 1.0 where lo <= t <= hi, else 0.0.
    void clipoffsLE(float lo, const FGulp& a, float s, float hi, FGulp& inside);
    // min(hi, max(0, a s)).
    void LUTscale(const FGulp& a, float s, float hi);
    // whole = trunc(a); this = a - whole.
    void modf(const FGulp& a, FGulp& whole);
    // whole = floor(a) + t; this = floor((a - floor(a)) s).
    void modfscaledoffs(const FGulp& a, float s, float t, FGulp& whole);
    // element i = table[trunc(index[i])] for i < index.count; every index must
    // lie inside the table. Runs gatherLUT_AVX2 when the processor has AVX2.
    void gatherLUT(const float* table, const FGulp& index);
    void gatherLUT_AVX(const float* table, const FGulp& index);
    void gatherLUT_AVX2(const float* table, const FGulp& index);

    FGulp operator+(const FGulp& b) const;
    FGulp operator-(const FGulp& b) const;
    FGulp operator*(const FGulp& b) const;
    FGulp operator/(const FGulp& b) const;
    FGulp operator+(float s) const;
    FGulp operator-(float s) const;
    FGulp operator*(float s) const;
    // Multiplies by the single-precision 1 / s (may differ in the last bit
    // from div(a, s)).
    FGulp operator/(float s) const;
    FGulp& operator+=(const FGulp& b);
    FGulp& operator-=(const FGulp& b);
    FGulp& operator*=(const FGulp& b);
    FGulp& operator/=(const FGulp& b);
    FGulp& operator+=(float s);
    FGulp& operator-=(float s);
    FGulp& operator*=(float s);
    FGulp& operator/=(float s);

    int count;
    // Index in storage of element 0 (the first 32-byte boundary).
    int offset;
    float storage[72];
};

// d = (255 - a) w + d over d.count.
void funkyblend(FGulp& d, const FGulp& a, const FGulp& w);

// 2-D points: x then y; the point count is x.count.
class FGulpPt {
public:
    FGulp x, y;

    // dst[2i] = x[i], dst[2i + 1] = y[i] for i < count.
    void Store(float* dst) const;
    void Store_AVX(float* dst) const;
    void Store_AVX2(float* dst) const;
    // The same pairs rounded to nearest, ties to even.
    void StoreRounded(int* dst) const;
    void StoreRounded_AVX(int* dst) const;
    void StoreRounded_AVX2(int* dst) const;
};

// out[i] = round(y) ystride + round(x) xstride (T: truncated), wrapping 32-bit.
// Whole blocks: the AVX form writes up to the next multiple of 8, the AVX2
// form of 16; give room for 64 integers.
void IndexCalcR(const FGulpPt& p, int ystride, int xstride, int* out);
void IndexCalcR_AVX(const FGulpPt& p, int ystride, int xstride, int* out);
void IndexCalcR_AVX2(const FGulpPt& p, int ystride, int xstride, int* out);
void IndexCalcT(const FGulpPt& p, int ystride, int xstride, int* out);
void IndexCalcT_AVX(const FGulpPt& p, int ystride, int xstride, int* out);
void IndexCalcT_AVX2(const FGulpPt& p, int ystride, int xstride, int* out);
// out[3i .. 3i+2] = x, y, z of point i; writes ceil8(count) points.
void StorePtF(const FGulpPt& p, const FGulp& z, float* out);

// 3-D points: x, y, z; the point count is x.count.
class FGulpVec {
public:
    FGulp x, y, z;

    // x, y, z[i] = xyz[3i], xyz[3i + 1], xyz[3i + 2]; reads ceil4(count) points;
    // counts unchanged.
    void Load(const float* xyz);
    // The same from doubles, each rounded to the nearest float.
    void Load(const double* xyz);
    // out[4i .. 4i+3] = x, y, z, 0 for ceil4(count) points; out 16-byte aligned.
    void Store4(float* out) const;
    // out[3i .. 3i+2] = x, y, z; writes ceil8(count) points.
    void StorePacked(float* out) const;
};
