#pragma once
// DGulp: the double-precision twin of FGulp, up to 64 doubles processed as one
// vector. The mesh vertex tasks load vertex triples stored as doubles into a
// DGulpVec and apply a transform with FGulp::trimuladd, which computes in
// double and hands float gulps to the rest of the projection.
//
// Element-wise operations compute whole blocks of 8 (elements 0 ..
// ceil8(count) - 1). Counts, masks and the "and" operations follow FGulp.
// Arithmetic is double precision with separate multiplies and adds in the
// order written.

#include <cstdint>

class DGulp {
public:
    static constexpr int kMax = 64;

    DGulp();
    DGulp(const DGulp& o);
    DGulp& operator=(const DGulp& o);

    double* p() { return reinterpret_cast<double*>(reinterpret_cast<char*>(storage) + offset); }
    const double* p() const {
        return reinterpret_cast<const double*>(reinterpret_cast<const char*>(storage) + offset);
    }
    double& operator[](int i) { return p()[i]; }
    double operator[](int i) const { return p()[i]; }

    // count = min(end - start, 64).
    void SetLen(int end, int start);
    // element i = src[i] for i < count; src any alignment.
    void Load(const double* src);
    void Store(double* dst) const;

    void mul(const DGulp& a, const DGulp& b);                 // a b
    void mulmul(double s, const DGulp& a, const DGulp& b);    // (s a) b
    void muladd(const DGulp& a, double s, double t);          // s a + t
    void sumsq(const DGulp& a, const DGulp& b);               // a a + b b
    void sumsclsq(double s, const DGulp& a, const DGulp& b);  // (s a)(s a) + b b
    // 1 / a, 1 where a is exactly zero.
    void recipCHKZ(const DGulp& a);
    // With r = s + a: 1 / r, 1 where r is exactly zero.
    void recipCHKZ(const DGulp& a, double s);
    // mask = (a > s); this = recipCHKZ(a).
    void recipCHKZpos(const DGulp& a, DGulp& mask, double s);
    // With r = s + a: mask keeps its elements where r > t, cleared elsewhere;
    // this = 1 / r, 1 where r is exactly zero.
    void recipCHKZpos(const DGulp& a, double s, DGulp& mask, double t);
    // Keeps this where a >= s; count = a.count.
    void andGE(const DGulp& a, double s);
    // Keeps this where lo <= a <= hi and lo <= b <= hi; count = min(a, b counts).
    void andInrange(double lo, const DGulp& a, const DGulp& b, double hi);
    // Keeps this where lo <= a <= hi; count = min(this, a counts).
    void andInrange(double lo, const DGulp& a, double hi);
    // Widens [lo, hi] to take in elements 0 .. count-1 (exactly those).
    void minmax(double& lo, double& hi) const;
    // (s1 a + s2 b) + (s3 c + s4).
    void trimuladd(double s1, const DGulp& a, double s2, const DGulp& b, double s3, const DGulp& c,
                   double s4);

    int count;
    // Distance in bytes from storage to element 0 (the first 32-byte boundary).
    int offset;
    double storage[68];
};

// 3-D points of doubles: x, y, z; the point count is x.count.
class DGulpVec {
public:
    DGulp x, y, z;

    // x, y, z[i] = xyz[3i], xyz[3i + 1], xyz[3i + 2]; reads ceil4(count) points.
    void Load(const double* xyz);
    // The same times scale[0], scale[1], scale[2].
    void LoadScaled(const double* xyz, const double* scale);
};
