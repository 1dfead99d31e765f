#include "engine/platform/geometry_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "testsupport/testsupport.h"

namespace {

float Rand(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(corvex::test::Rng()); }

void ExpectSameBox(const BBox& a, const BBox& b, int n) {
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(a.lo[k], b.lo[k]) << "n=" << n << " axis " << k;
        EXPECT_EQ(a.hi[k], b.hi[k]) << "n=" << n << " axis " << k;
    }
}

TEST(GeometryKernels, BoundingBoxesAtEveryCount) {
    for (int n = 0; n <= 100; n++) {
        std::vector<Vector> v(n + 1);
        std::vector<FVectoR> f(n + 1);
        for (int i = 0; i <= n; i++) {
            v[i] = Vector(Rand(-50, 50), Rand(-5, 5), Rand(0, 1000));
            f[i] = FVectoR(Rand(-50, 50), Rand(-5, 5), Rand(0, 1000));
        }
        // The point past n is an extreme that must not count.
        v[n] = Vector(1e9, -1e9, 1e9);
        f[n] = FVectoR(1e9f, -1e9f, 1e9f);
        BBox got, want;
        VectorBBox(v.data(), n, got);
        scalar::VectorBBox(v.data(), n, want);
        ExpectSameBox(got, want, n);
        FVectorBBox(f.data(), n, got);
        scalar::FVectorBBox(f.data(), n, want);
        ExpectSameBox(got, want, n);
        if (n == 0) {
            EXPECT_EQ(got.lo, Vector(1e20f, 1e20f, 1e20f));
            EXPECT_EQ(got.hi, Vector(-1e20f, -1e20f, -1e20f));
        }
    }
    std::vector<Vector> five = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {-4, 9, 0.5}};
    BBox b;
    VectorBBox(five.data(), 5, b);
    EXPECT_EQ(b.lo, Vector(-4, 0, 0));
    EXPECT_EQ(b.hi, Vector(3, 9, 3));
    VectorBBox(five.data(), 0, b);
    EXPECT_EQ(b.lo, Vector(1e20, 1e20, 1e20));
    EXPECT_EQ(b.hi, Vector(-1e20, -1e20, -1e20));
}

// A coordinate that is NaN fails every comparison, so it takes no part in the
// box, wherever it sits: it must not wipe out what its lane had gathered
// before (a box smaller than the points around it would cull visible meshes).
TEST(GeometryKernels, BoundingBoxesPassOverNaNCoordinates) {
    for (int n : {1, 4, 5, 8, 9, 12, 16, 17, 24, 33}) {
        for (int at = 0; at < n; at++) {
            std::vector<Vector> v(n);
            std::vector<FVectoR> f(n);
            for (int i = 0; i < n; i++) {
                v[i] = Vector(i, -i, 2 * i);
                f[i] = FVectoR(i, -i, 2 * i);
            }
            // The extremes come first, in every lane, so that a later NaN
            // could only lose them.
            v[0] = Vector(-1000, 1000, -1000);
            f[0] = FVectoR(-1000, 1000, -1000);
            const double nan = std::nan("");
            v[at] = Vector(nan, nan, nan);
            f[at] = FVectoR(nan, nan, nan);
            BBox got, want;
            VectorBBox(v.data(), n, got);
            scalar::VectorBBox(v.data(), n, want);
            ExpectSameBox(got, want, n);
            FVectorBBox(f.data(), n, got);
            scalar::FVectorBBox(f.data(), n, want);
            ExpectSameBox(got, want, n);
            if (at != 0) {
                EXPECT_EQ(got.lo.x, -1000) << "n=" << n << " NaN at " << at;
            }
        }
    }
}

TEST(GeometryKernels, FacetVisibility) {
    alignas(16) float p0[4] = {0, 0, 1, 0}, p1[4] = {1, 0, 1, 0}, p2[4] = {0, 1, 1, 0};
    alignas(16) float c[4], nrm[4];
    EXPECT_EQ(VisibleFacet(p0, p1, p2, 0, c, nrm), 1.0f);
    EXPECT_EQ(nrm[0], 0.0f);
    EXPECT_EQ(nrm[1], 0.0f);
    EXPECT_EQ(nrm[2], 1.0f);
    EXPECT_EQ(c[0], 0.33333334f);
    EXPECT_EQ(c[1], 0.33333334f);
    EXPECT_EQ(c[2], 1.0f);
    EXPECT_EQ(VisibleFacet(p0, p1, p2, 1, c, nrm), -1.0f);
    EXPECT_EQ(nrm[2], -1.0f);
    EXPECT_EQ(VisibleFacet(p0, p1, p2, 0, nullptr, nullptr), 1.0f);
    alignas(16) float dir[4] = {0, 0, -2, 0};
    EXPECT_EQ(VisibleOrthog(p0, p1, p2, dir), -2.0f);

    for (int k = 0; k < 200; k++) {
        alignas(16) float a[4], b[4], d[4], e[4], c1[4], n1[4], c2[4], n2[4];
        for (float* q : {a, b, d, e})
            for (int j = 0; j < 4; j++) q[j] = Rand(-10, 10);
        const int flip = k % 2;
        EXPECT_EQ(VisibleFacet(a, b, d, flip, c1, n1), scalar::VisibleFacet(a, b, d, flip, c2, n2));
        EXPECT_EQ(std::memcmp(c1, c2, 16), 0);
        EXPECT_EQ(std::memcmp(n1, n2, 12), 0);
        EXPECT_EQ(VisibleOrthog(a, b, d, e), scalar::VisibleOrthog(a, b, d, e));
    }
}

TEST(GeometryKernels, FaceColours) {
    alignas(16) float centre[4] = {0, 0, -5, 1}, normal[4] = {0, 0, 3, 0}, colour[4] = {0.8f, 0.4f, 0.2f, 1};
    alignas(16) float out[8];
    int packed[2] = {0, 0};
    // A headlight at the eye, facet facing it.
    CalcFaceColor(1, _mm_loadu_ps(centre), _mm_loadu_ps(normal), colour, 0, nullptr, nullptr, 0x7000000, out,
                  packed);
    EXPECT_NEAR(out[4], 0.8f, 0.8f * 3e-4f);
    EXPECT_NEAR(packed[1] & 255, 204, 1);
    EXPECT_NEAR((packed[1] >> 8) & 255, 102, 1);
    EXPECT_EQ(packed[1] & ~0xFFFFFF, 0x7000000);

    // Turned away from the headlight: bytes of 0.
    alignas(16) float away[4] = {0, 0, -1, 0};
    CalcFaceColor(0, _mm_loadu_ps(centre), _mm_loadu_ps(away), colour, 0, nullptr, nullptr, 0, nullptr,
                  packed);
    EXPECT_EQ(packed[0], 0);

    // Two directional lights, one behind the facet: half the lit one.
    alignas(16) float lights[8] = {0, 0, 1, 0, 0, 0, -1, 0};
    const char directional[2] = {1, 1};
    alignas(16) float one[4], two[4];
    CalcFaceColor(0, _mm_loadu_ps(centre), _mm_loadu_ps(normal), colour, 1, lights, directional, 0, one,
                  nullptr);
    CalcFaceColor(0, _mm_loadu_ps(centre), _mm_loadu_ps(normal), colour, 2, lights, directional, 0, two,
                  nullptr);
    EXPECT_EQ(two[0], one[0] * 0.5f);

    for (int k = 0; k < 300; k++) {
        alignas(16) float c[4], n[4], col[4], l[16], o1[4], o2[4];
        char dirs[4];
        for (float* q : {c, n, col})
            for (int j = 0; j < 4; j++) q[j] = Rand(-3, 3);
        for (float& v : l) v = Rand(-10, 10);
        for (char& d : dirs) d = static_cast<char>(Rand(0, 2) > 1);
        if (k % 7 == 0) n[0] = n[1] = n[2] = 0;
        const int nl = k % 5;
        int pk1 = 0, pk2 = 0;
        CalcFaceColor(0, _mm_loadu_ps(c), _mm_loadu_ps(n), col, nl, l, dirs, k, o1, &pk1);
        scalar::CalcFaceColor(0, _mm_loadu_ps(c), _mm_loadu_ps(n), col, nl, l, dirs, k, o2, &pk2);
        EXPECT_EQ(std::memcmp(o1, o2, 16), 0) << k;
        EXPECT_EQ(pk1, pk2) << k;
    }
}

// However bright the shade, a packed byte saturates at 255: a product past
// the range of a 32-bit integer must not come out as the converter's
// out-of-range value and so as black. Below the range, a negative shade is 0.
TEST(GeometryKernels, PackedColoursSaturateAtAnyBrightness) {
    alignas(16) float centre[4] = {0, 0, -5, 1}, normal[4] = {0, 0, 1, 0}, colour[4] = {1, 0.5f, 0.25f, 1};
    const char directional[1] = {1};
    const float inf = std::numeric_limits<float>::infinity();
    for (float strength : {300.0f, 3e7f, 1e30f, 3e38f, inf}) {
        for (float sign : {1.0f, -1.0f}) {
            // A directional light is used as given: its length scales the shade.
            alignas(16) float light[4] = {0, 0, sign * strength, 0};
            int vec = -1, plain = -1;
            CalcFaceColor(0, _mm_loadu_ps(centre), _mm_loadu_ps(normal), colour, 1, light, directional, 0,
                          nullptr, &vec);
            scalar::CalcFaceColor(0, _mm_loadu_ps(centre), _mm_loadu_ps(normal), colour, 1, light,
                                  directional, 0, nullptr, &plain);
            // Turned away, the light adds nothing: black.
            const int want = sign > 0 ? 0xFFFFFF : 0;
            EXPECT_EQ(vec, want) << strength << " " << sign;
            EXPECT_EQ(plain, want) << strength << " " << sign;
        }
        // A headlight shade overflowing the other way (a facet turned away
        // from the eye times a huge colour) stays 0.
        alignas(16) float huge[4] = {strength, strength, strength, 1}, away[4] = {0, 0, -1, 0};
        int vec = -1, plain = -1;
        CalcFaceColor(0, _mm_loadu_ps(centre), _mm_loadu_ps(away), huge, 0, nullptr, nullptr, 0, nullptr,
                      &vec);
        scalar::CalcFaceColor(0, _mm_loadu_ps(centre), _mm_loadu_ps(away), huge, 0, nullptr, nullptr, 0,
                              nullptr, &plain);
        EXPECT_EQ(vec, 0) << strength;
        EXPECT_EQ(plain, 0) << strength;
    }
}

}  // namespace
