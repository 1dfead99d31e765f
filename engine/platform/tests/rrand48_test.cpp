/*
 * Checks a random number generator against a plain 64-bit model, and a growable array against
 * hand-worked capacities and edits. The generator tests run two sources in lockstep, so a draw
 * taken from one must be matched in the other. The array test is one chain in which each edit
 * relies on the contents left by the one before.
 */
#include "engine/platform/rrand48.h"
#include "engine/platform/tab.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Independent transcription of the combined generator in 64-bit arithmetic
// (no Schrage trick), to catch overflow or ordering slips in the engine's form.
struct Reference {
    int64_t s1, s2, last, t[32];
    explicit Reference(int64_t seed) {
        if (seed == 0) seed = static_cast<int32_t>(0xC01DDEA1u);
        s1 = s2 = seed;
        for (int j = 39; j >= 0; --j) {
            s1 = Mod(40014 * s1, 2147483563);
            // Steps 39 to 32 only warm up s1; the last 32 fill t from the top down, so t[0] gets
            // the newest value.
            if (j < 32) t[j] = s1;
        }
        last = t[0];
    }
    static int64_t Mod(int64_t v, int64_t m) {
        v %= m;
        return v < 0 ? v + m : v;
    }
    int64_t Uni() {
        s1 = Mod(40014 * s1, 2147483563);
        s2 = Mod(40692 * s2, 2147483399);
        // last stays within 1 to 2147483562, so j stays within 0 to 31: 2147483562 / 67108862
        // gives 31.
        int j = static_cast<int>(last / 67108862);
        last = t[j] - s2;
        t[j] = s1;
        if (last < 1) last += 2147483562;
        return last;
    }
};

TEST(RRand48, MatchesWideArithmeticReference) {
    for (int seed : {0, 1, 12345, -7, 2147483562, static_cast<int>(0xC01DDEA1u)}) {
        RRand48 r(seed);
        Reference ref(seed);
        for (int i = 0; i < 20000; ++i) ASSERT_EQ(r.Uni(), ref.Uni()) << "seed " << seed << " draw " << i;
    }
}

TEST(RRand48, SeedingAndRange) {
    RRand48 a, b(0), c(99), d(99);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(a.Uni(), b.Uni());
        ASSERT_EQ(c.Bip(), d.Bip());
        double x = c.Dbl();
        // The result is dropped, but the draw keeps d level with c for the next Bip comparison.
        d.Dbl();
        ASSERT_GT(x, 0.0);
        ASSERT_LT(x, 1.0);
    }
    RRand48 e(5), f(5);
    e.Perturb(0, 0);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(e.Uni(), f.Uni());
    e.Perturb(3, -4);
    bool differs = false;
    for (int i = 0; i < 10; ++i) differs |= e.Uni() != f.Uni();
    EXPECT_TRUE(differs);
}

TEST(RRand48, BipCombinesTwoDraws) {
    RRand48 r(42), s(42);
    for (int i = 0; i < 100; ++i) {
        // The earlier draw must be a: draws 5 and 6 give 10 ^ 3 = 9, while 6 and 5 would give 12 ^
        // 2 = 14.
        uint32_t a = static_cast<uint32_t>(s.Uni()), b = static_cast<uint32_t>(s.Uni());
        ASSERT_EQ(static_cast<uint32_t>(r.Bip()), (a * 2u) ^ (b / 2u));
    }
}

TEST(Tab, GrowsByThreeEighthsPlusFour) {
    Tab<int> t;
    std::vector<int> caps;
    for (int i = 0; i < 100; ++i) {
        int before = t.Capacity();
        ASSERT_EQ(t.Append(i), i);
        if (t.Capacity() != before) caps.push_back(t.Capacity());
    }
    ASSERT_GE(caps.size(), 3u);
    EXPECT_EQ(caps[0], 4);           // (0 * 3 + 32) / 8
    EXPECT_EQ(caps[1], 4 + 5);       // (4 * 3 + 32) / 8 = 5
    EXPECT_EQ(caps[2], 9 + 7);       // (9 * 3 + 32) / 8 = 7
    for (int i = 0; i < 100; ++i) ASSERT_EQ(t[i], i);
    int ins[2] = {-1, -2};
    EXPECT_EQ(t.Insert(1, 2, ins), 1);
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[1], -1);
    EXPECT_EQ(t[3], 1);
    EXPECT_EQ(t.Delete(0, 3), 3);
    EXPECT_EQ(t[0], 1);
    // Ten items are asked for, but only the last one is there, so one is deleted.
    EXPECT_EQ(t.Delete(t.Count() - 1, 10), 1);
    EXPECT_EQ(t.Delete(t.Count(), 1), 0);
    Tab<int> copy = t;
    EXPECT_EQ(copy.Count(), t.Count());
    EXPECT_EQ(copy[5], t[5]);
}

}  // namespace
