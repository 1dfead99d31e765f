// Plain forms of the geometry kernels, compiled without vectorisation. The
// approximate reciprocal square root is the processor's scalar instruction,
// which gives the same bits as each lane of the vector one.
#include <immintrin.h>

#include "engine/platform/geometry_kernels.h"

namespace {

// Plain counterpart of one __m128. Load and Sub carry the fourth component along, Dot3 ignores it
// and Cross sets it to zero.
struct F4 {
    float v[4];
};

inline F4 Load(const float* p) { return F4{{p[0], p[1], p[2], p[3]}}; }
// The grouping fixes the order of the additions, and so the rounding, to that of the vector form.
inline float Dot3(const F4& a, const F4& b) { return (a.v[0] * b.v[0] + a.v[1] * b.v[1]) + a.v[2] * b.v[2]; }
inline F4 Sub(const F4& a, const F4& b) {
    return F4{{a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2], a.v[3] - b.v[3]}};
}
inline F4 Cross(const F4& a, const F4& b) {
    return F4{{a.v[1] * b.v[2] - a.v[2] * b.v[1], a.v[2] * b.v[0] - a.v[0] * b.v[2],
               a.v[0] * b.v[1] - a.v[1] * b.v[0], 0.0f}};
}
inline F4 NormaliseApprox(F4 a) {
    const float sq = Dot3(a, a);
    // The reciprocal root of zero is infinite, and 0 times infinity would turn the vector into
    // NaNs.
    if (sq == 0.0f) return a;
    const float r = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(sq)));
    for (float& x : a.v) x = x * r;
    return a;
}

}  // namespace

namespace scalar {

void VectorBBox(const Vector* p, int n, BBox& box) {
    double lo[3] = {1e20, 1e20, 1e20}, hi[3] = {-1e20, -1e20, -1e20};
    for (int i = 0; i < n; i++)
        for (int a = 0; a < 3; a++) {
            // A NaN fails both comparisons and is passed over. With n = 0 the box stays inverted,
            // minimum above maximum.
            if (p[i][a] < lo[a]) lo[a] = p[i][a];
            if (p[i][a] > hi[a]) hi[a] = p[i][a];
        }
    box.lo = Vector(lo[0], lo[1], lo[2]);
    box.hi = Vector(hi[0], hi[1], hi[2]);
}

void FVectorBBox(const FVectoR* p, int n, BBox& box) {
    float lo[3] = {1e20f, 1e20f, 1e20f}, hi[3] = {-1e20f, -1e20f, -1e20f};
    for (int i = 0; i < n; i++) {
        const float c[3] = {p[i].x, p[i].y, p[i].z};
        for (int a = 0; a < 3; a++) {
            if (c[a] < lo[a]) lo[a] = c[a];
            if (c[a] > hi[a]) hi[a] = c[a];
        }
    }
    box.lo = Vector(lo[0], lo[1], lo[2]);
    box.hi = Vector(hi[0], hi[1], hi[2]);
}

// Corners (0,0,3), (3,0,3), (0,3,3) give a centre near (1,1,3) and a normal (0,0,9), so the result
// is about 27, or -27 with flip.
float VisibleFacet(const float* p0, const float* p1, const float* p2, int flip, float* centre,
                   float* normal) {
    const F4 a0 = Load(p0), a1 = Load(p1), a2 = Load(p2);
    F4 c;
    for (int k = 0; k < 4; k++) c.v[k] = ((a1.v[k] + a0.v[k]) + a2.v[k]) * 0.33333334f;
    F4 nrm = Cross(Sub(a1, a0), Sub(a2, a0));
    if (flip)
        for (float& x : nrm.v) x = 0.0f - x;
    // The null test on centre covers both outputs, so normal must be valid whenever centre is
    // given.
    if (centre)
        for (int k = 0; k < 4; k++) {
            centre[k] = c.v[k];
            normal[k] = nrm.v[k];
        }
    return Dot3(c, nrm);
}

float VisibleOrthog(const float* p0, const float* p1, const float* p2, const float* dir) {
    const F4 a0 = Load(p0);
    return Dot3(Cross(Sub(Load(p1), a0), Sub(Load(p2), a0)), Load(dir));
}

void CalcFaceColor(int i, __m128 centre, __m128 normal, const float* colour, int nlights, const float* lights,
                   const char* directional, int flags, float* out, int* packed) {
    F4 c, n;
    _mm_storeu_ps(c.v, centre);
    _mm_storeu_ps(n.v, normal);
    const F4 nrm = NormaliseApprox(n);
    float g = 0.0f;
    if (nlights > 0) {
        for (int k = 0; k < nlights; k++) {
            F4 l = Load(lights + 4 * k);
            if (!directional[k]) l = NormaliseApprox(Sub(l, c));
            const float t = Dot3(nrm, l);
            // A light behind the facet adds nothing but still counts in the divisor: terms 0.8 and
            // -0.5 give 0.8 * 0.5 = 0.4.
            if (t > 0.0f) g = g + t;
        }
        if (nlights > 1) g = g * (1.0f / static_cast<float>(nlights));
    } else {
        // The centre doubles as the direction from the eye at the origin, hence the sign change.
        // The result may be negative: out receives it as it is, packed clamps it to 0.
        g = 0.0f - Dot3(NormaliseApprox(c), nrm);
    }
    F4 shaded;
    for (int k = 0; k < 4; k++) shaded.v[k] = g * colour[k];
    if (out)
        for (int k = 0; k < 4; k++) out[4 * i + k] = shaded.v[k];
    if (packed) {
        int bits = 0;
        for (int k = 0; k < 3; k++) {
            float f = shaded.v[k] * 255.0f;
            // A NaN fails this comparison and becomes 0, so the conversion below sees only 0 to
            // 255.
            f = f > 0.0f ? f : 0.0f;
            f = f < 255.0f ? f : 255.0f;
            const int v = _mm_cvtss_si32(_mm_set_ss(f));
            // Shaded 1, 0.5, 0 becomes 255, 128, 0 under the default rounding to even, packed as
            // 0x80FF.
            bits |= v << (8 * k);
        }
        packed[i] = bits | flags;
    }
}

}  // namespace scalar
