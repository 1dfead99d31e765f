/*
 * Checks the fixed-size float and double vector types and their kernels by comparing them with
 * plain scalar formulas on random and hand-picked operands. The element-wise float operations go
 * through one table, whose rows pair a call with its formula and with a rule for the count it
 * leaves. Stores and index kernels write into arrays prefilled with a sentinel, so that a write
 * beyond the permitted end shows up as well as a wrong value. Paired AVX and AVX2 forms face the
 * same expectations, the AVX2 ones only where the machine has them, and one test changes the
 * feature bits to see which form the dispatchers pick.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <new>
#include <random>
#include <vector>

#include "engine/platform/dgulp.h"
#include "engine/platform/fgulp.h"
#include "engine/platform/kernel_dispatch.h"
#include "engine/platform/tests/kernel_test_util.h"

namespace {

using kerneltest::ScopedCpuFeatures;

float Rand(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(corvex::test::Rng()); }

// Sets the count but fills all kMax elements, so those past the count hold ordinary values too.
// The formula comparison needs this: where t keeps a count of 64 and a has 10, elements 10 to 63
// of a still enter the expected result.
void Fill(FGulp& g, int count, float lo, float hi) {
    g.count = count;
    for (int i = 0; i < FGulp::kMax; i++) g[i] = Rand(lo, hi);
}

// The bit pattern of a float. Comparing patterns tells -0.0 from 0.0, which compare equal as
// floats, and lets an all-ones mask be checked, which is a NaN and so unequal even to itself.
uint32_t Bits(float v) {
    uint32_t b;
    std::memcpy(&b, &v, 4);
    return b;
}

// The vector min and max: the first operand when it wins the ordered
// comparison, else the second.
float Mn(float a, float b) { return a < b ? a : b; }
// Operand order matters on ties: Mx(0.0f, -0.0f) is -0.0f, because 0 > -0 is false and the second
// operand is returned. The bitwise comparison sees the difference.
float Mx(float a, float b) { return a > b ? a : b; }
// The bounds are the first operands, so a NaN in a passes through both steps: each comparison with
// it fails and returns the second operand, which is the NaN.
float Clip(float lo, float a, float hi) { return Mn(hi, Mx(lo, a)); }
// The scalar equal of a bitwise AND with an all-ones or all-zeros mask. A rejected element becomes
// +0.0 even when t is negative.
float And(float t, bool c) { return c ? t : 0.0f; }

// The element address must be a multiple of 32 even when the object's own address is only a
// multiple of 8, so the gulps are built by placement new at chosen offsets.
TEST(FGulp, ElementsAreAlignedWhereverTheGulpLives) {
    alignas(64) unsigned char room[3 * sizeof(FGulp) + 64];
    // Shifts of 0, 8, 16 and 24 from a 64-byte boundary cover each 8-byte position within a
    // 32-byte block.
    for (int shift = 0; shift < 32; shift += 8) {
        FGulp* g = new (room + shift) FGulp;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(g->p()) % 32, 0u) << shift;
        EXPECT_EQ(g->count, 64);
        g->Iota(1.0f, 1.0f);
        g->count = 37;
        // The distance between source and copy changes by 16 bytes from one shift to the next, so
        // in some rounds the two have different addresses modulo 32. Their elements then start at
        // different offsets inside the object, and a copy of the raw bytes would put them in the
        // wrong place.
        FGulp* h = new (room + sizeof(FGulp) + 40 - shift) FGulp(*g);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(h->p()) % 32, 0u);
        EXPECT_EQ(h->count, 37);
        for (int i = 0; i < 37; i++) EXPECT_EQ((*h)[i], i + 1.0f);
        FGulp copy;
        copy = *h;
        for (int i = 0; i < 37; i++) EXPECT_EQ(copy[i], i + 1.0f);
    }
    FGulp g;
    // The resulting counts fit the first argument less the second, capped at 64: 100 - 0 gives 64
    // and 5 - 5 gives 0.
    g.SetLen(100, 0);
    EXPECT_EQ(g.count, 64);
    g.SetLen(5, 5);
    EXPECT_EQ(g.count, 0);
    // A count of 0 leaves the caller's arrays alone.
    float dst[4] = {1, 2, 3, 4};
    int ints[4] = {1, 2, 3, 4};
    g.Store(dst);
    g.StoreRoundInt(ints);
    EXPECT_EQ(dst[0], 1.0f);
    EXPECT_EQ(ints[0], 1);
}

// Every element-wise operation against its single-precision formula, at
// operand counts that are and are not multiples of the 16-element block.
using Gulp3 = std::function<void(FGulp& t, const FGulp& a, const FGulp& b, const FGulp& c)>;
using Formula = std::function<float(float t, float a, float b, float c)>;
using CountRule = int (*)(int t, int a, int b, int c);

// One row of the table. The call writes into t, and the formula gets the value t held before the
// call, because forms such as andGE and -= read their target. The count rule gets the counts of t,
// a, b and c as they were before the call.
struct Op {
    const char* name;
    Gulp3 run;
    Formula want;
    CountRule count;
};

// The count rules take the smallest count among the operands an operation reads. With counts 64,
// 10, 20, 64 this one gives 10.
int Two(int, int a, int b, int) { return std::min(a, b); }
int One(int, int a, int, int) { return a; }
int Three(int, int a, int b, int c) { return std::min({a, b, c}); }
// For funkyblend and the scalar /=, which update t in place and keep its count even where the
// other operands are shorter.
int Own(int t, int, int, int) { return t; }

// Builds the table. The lambdas that use the scalars below capture them by value, since they are
// called after this function has returned. Results are compared bit for bit, so each formula must
// group its operations as the kernel does: (s * a) * b and s * (a * b) can round differently.
std::vector<Op> Ops() {
    // Here t is a scalar addend or factor, not the target gulp. The bounds lo and hi lie well
    // inside the operands' range of -3 to 3, so the range and clip forms meet values below,
    // between and above them.
    const float s = 0.37f, t = -1.25f, lo = -0.5f, hi = 0.75f;
    using G = const FGulp&;
    return {
        {"add", [](FGulp& r, G a, G b, G) { r.add(a, b); },
         [](float, float a, float b, float) { return a + b; }, Two},
        {"sub", [](FGulp& r, G a, G b, G) { r.sub(a, b); },
         [](float, float a, float b, float) { return a - b; }, Two},
        {"mul", [](FGulp& r, G a, G b, G) { r.mul(a, b); },
         [](float, float a, float b, float) { return a * b; }, Two},
        {"div", [](FGulp& r, G a, G b, G) { r.div(a, b); },
         [](float, float a, float b, float) { return a / b; }, Two},
        {"divCHKZ", [](FGulp& r, G a, G b, G) { r.divCHKZ(a, b); },
         [](float, float a, float b, float) { return b == 0 ? a : a / b; }, Two},
        {"fmin", [](FGulp& r, G a, G b, G) { r.fmin(a, b); },
         [](float, float a, float b, float) { return Mn(a, b); }, Two},
        {"fmax", [](FGulp& r, G a, G b, G) { r.fmax(a, b); },
         [](float, float a, float b, float) { return Mx(a, b); }, Two},
        {"sumsq", [](FGulp& r, G a, G b, G) { r.sumsq(a, b); },
         [](float, float a, float b, float) { return a * a + b * b; }, Two},
        {"hypot", [](FGulp& r, G a, G b, G) { r.hypot(a, b); },
         [](float, float a, float b, float) { return std::sqrt(a * a + b * b); }, Two},
        {"add s", [=](FGulp& r, G a, G, G) { r.add(a, s); },
         [=](float, float a, float, float) { return a + s; }, One},
        {"sub s", [=](FGulp& r, G a, G, G) { r.sub(a, s); },
         [=](float, float a, float, float) { return a - s; }, One},
        {"mul s", [=](FGulp& r, G a, G, G) { r.mul(a, s); },
         [=](float, float a, float, float) { return a * s; }, One},
        {"div s", [=](FGulp& r, G a, G, G) { r.div(a, s); },
         [=](float, float a, float, float) { return a / s; }, One},
        {"fmin s", [=](FGulp& r, G a, G, G) { r.fmin(a, s); },
         [=](float, float a, float, float) { return Mn(a, s); }, One},
        {"fmax s", [=](FGulp& r, G a, G, G) { r.fmax(a, s); },
         [=](float, float a, float, float) { return Mx(a, s); }, One},
        {"floor", [](FGulp& r, G a, G, G) { r.floor(a); },
         [](float, float a, float, float) { return std::floor(a); }, One},
        {"ceil", [](FGulp& r, G a, G, G) { r.ceil(a); },
         [](float, float a, float, float) { return std::ceil(a); }, One},
        {"trunc", [](FGulp& r, G a, G, G) { r.trunc(a); },
         [](float, float a, float, float) { return std::trunc(a); }, One},
        {"round", [](FGulp& r, G a, G, G) { r.round(a); },
         [](float, float a, float, float) { return std::nearbyint(a); }, One},
        {"sqrt", [](FGulp& r, G a, G, G) { r.sqrt(a); },
         [](float, float a, float, float) { return std::sqrt(a); }, One},
        {"recip", [](FGulp& r, G a, G, G) { r.recip(a); },
         [](float, float a, float, float) { return 1.0f / a; }, One},
        {"recipCHKZ", [](FGulp& r, G a, G, G) { r.recipCHKZ(a); },
         [](float, float a, float, float) { return a == 0 ? 1.0f : 1.0f / a; }, One},
        {"recipCHKZ s", [=](FGulp& r, G a, G, G) { r.recipCHKZ(a, s); },
         [=](float, float a, float, float) { return s + a == 0 ? 1.0f : 1.0f / (s + a); }, One},
        {"andGE", [=](FGulp& r, G a, G, G) { r.andGE(a, s); },
         [=](float v, float a, float, float) { return And(v, a >= s); }, One},
        {"andInrange", [=](FGulp& r, G a, G b, G) { r.andInrange(lo, a, b, hi); },
         [=](float v, float a, float b, float) { return And(v, lo <= a && a <= hi && lo <= b && b <= hi); },
         Two},
        {"andInrangeLT", [=](FGulp& r, G a, G, G) { r.andInrangeLT(lo, a, hi); },
         [=](float v, float a, float, float) { return And(v, lo <= a && a < hi); }, One},
        {"inrangeLT", [=](FGulp& r, G a, G, G) { r.inrangeLT(lo, a, hi); },
         [=](float, float a, float, float) { return lo <= a && a < hi ? 1.0f : 0.0f; }, One},
        {"inrangeLE", [=](FGulp& r, G a, G, G) { r.inrangeLE(lo, a, hi); },
         [=](float, float a, float, float) { return lo <= a && a <= hi ? 1.0f : 0.0f; }, One},
        {"muladd abc", [](FGulp& r, G a, G b, G c) { r.muladd(a, b, c); },
         [](float, float a, float b, float c) { return a * b + c; }, Three},
        {"mulsub abc", [](FGulp& r, G a, G b, G c) { r.mulsub(a, b, c); },
         [](float, float a, float b, float c) { return a * b - c; }, Three},
        {"muladd abs", [=](FGulp& r, G a, G b, G) { r.muladd(a, b, s); },
         [=](float, float a, float b, float) { return a * b + s; }, Two},
        {"muladd sab", [=](FGulp& r, G a, G b, G) { r.muladd(s, a, b); },
         [=](float, float a, float b, float) { return s * a + b; }, Two},
        {"mulsub sab", [=](FGulp& r, G a, G b, G) { r.mulsub(s, a, b); },
         [=](float, float a, float b, float) { return s * a - b; }, Two},
        {"muladd asb", [=](FGulp& r, G a, G b, G) { r.muladd(a, s, b); },
         [=](float, float a, float b, float) { return a * s + b; }, Two},
        {"mulsub asb", [=](FGulp& r, G a, G b, G) { r.mulsub(a, s, b); },
         [=](float, float a, float b, float) { return a * s - b; }, Two},
        {"muladd sat", [=](FGulp& r, G a, G, G) { r.muladd(s, a, t); },
         [=](float, float a, float, float) { return s * a + t; }, One},
        {"muladd ast", [=](FGulp& r, G a, G, G) { r.muladd(a, s, t); },
         [=](float, float a, float, float) { return s * a + t; }, One},
        {"mulmul abc", [](FGulp& r, G a, G b, G c) { r.mulmul(a, b, c); },
         [](float, float a, float b, float c) { return (a * b) * c; }, Three},
        {"mulmul sab", [=](FGulp& r, G a, G b, G) { r.mulmul(s, a, b); },
         [=](float, float a, float b, float) { return (s * a) * b; }, Two},
        {"mulmuladd", [=](FGulp& r, G a, G b, G) { r.mulmuladd(s, a, b, t); },
         [=](float, float a, float b, float) { return (s * a) * b + t; }, Two},
        {"muladdmul", [=](FGulp& r, G a, G b, G) { r.muladdmul(s, a, t, b); },
         [=](float, float a, float b, float) { return s * a + t * b; }, Two},
        {"trimuladd", [=](FGulp& r, G a, G b, G c) { r.trimuladd(s, a, t, b, 0.5f, c, 3.0f); },
         [=](float, float a, float b, float c) { return (s * a + t * b) + (0.5f * c + 3.0f); }, Three},
        {"blend", [](FGulp& r, G a, G b, G c) { r.blend(a, b, c); },
         [](float, float a, float b, float w) { return (b - a) * w + a; }, Three},
        {"funkyblend", [](FGulp& r, G a, G b, G) { funkyblend(r, a, b); },
         [](float d, float a, float w, float) { return (255.0f - a) * w + d; }, Own},
        {"clip", [=](FGulp& r, G a, G, G) { r.clip(lo, a, hi); },
         [=](float, float a, float, float) { return Clip(lo, a, hi); }, One},
        {"mulclip", [=](FGulp& r, G a, G b, G) { r.mulclip(lo, a, b, hi); },
         [=](float, float a, float b, float) { return Clip(lo, a * b, hi); }, Two},
        {"mulround", [](FGulp& r, G a, G b, G) { r.mulround(a, b); },
         [](float, float a, float b, float) { return std::nearbyint(a * b); }, Two},
        {"mulroundclip", [=](FGulp& r, G a, G b, G) { r.mulroundclip(lo, a, b, hi); },
         [=](float, float a, float b, float) { return Clip(lo, std::nearbyint(a * b), hi); }, Two},
        {"clipoffs", [=](FGulp& r, G a, G, G) { r.clipoffs(lo, a, s, hi); },
         [=](float, float a, float, float) { return Clip(lo, a + s, hi); }, One},
        {"LUTscale", [](FGulp& r, G a, G, G) { r.LUTscale(a, 3.5f, 2.0f); },
         [](float, float a, float, float) { return Mn(2.0f, Mx(0.0f, a * 3.5f)); }, One},
        {"fand", [](FGulp& r, G a, G, G) { r.fand(a, -0.0f); },
         [](float, float a, float, float) { return std::signbit(a) ? -0.0f : 0.0f; }, One},
        {"operator+", [](FGulp& r, G a, G b, G) { r = a + b; },
         [](float, float a, float b, float) { return a + b; }, Two},
        {"operator*s", [=](FGulp& r, G a, G, G) { r = a * s; },
         [=](float, float a, float, float) { return a * s; }, One},
        {"operator/s", [](FGulp& r, G a, G, G) { r = a / 3.0f; },
         [](float, float a, float, float) { return a * (1.0f / 3.0f); }, One},
        {"operator-=", [](FGulp& r, G a, G, G) { r -= a; },
         [](float v, float a, float, float) { return v - a; },
         [](int tc, int a, int, int) { return std::min(tc, a); }},
        {"operator/=s", [](FGulp& r, G, G, G) { r /= 3.0f; },
         [](float v, float, float, float) { return v * (1.0f / 3.0f); }, Own},
    };
}

TEST(FGulp, OperationsMatchTheirFormulas) {
    // Counts of t, a, b and c. The rows include an empty operand, lengths that end inside a
    // 16-element block, and targets both shorter and longer than the result: in the last row a
    // one-operand form raises t from 47 to 64, while in the fifth it lowers t from 5 to 1.
    const int counts[][4] = {{64, 64, 64, 64}, {64, 10, 20, 64}, {33, 20, 10, 40}, {64, 17, 64, 31},
                             {5, 1, 64, 64},   {64, 0, 9, 9},    {47, 64, 63, 62}};
    for (const Op& op : Ops()) {
        for (const auto& c : counts) {
            FGulp t, a, b, w;
            Fill(t, c[0], -3, 3);
            Fill(a, c[1], -3, 3);
            Fill(b, c[2], -3, 3);
            Fill(w, c[3], -3, 3);
            a[1] = 0.0f;  // exact zeros and ties for the CHKZ and rounding forms
            b[2] = 0.0f;
            // A tie: nearbyint gives 2 in the default rounding mode, where rounding halves away
            // from zero would give 3.
            a[3] = 2.5f;
            // The negative of the table's s, so s + a is exactly 0 and the scalar recipCHKZ has to
            // take its zero branch.
            a[4] = -0.37f;
            FGulp before(t);
            before.count = 64;
            // Copies the elements past t's count as well, whatever the copy constructor brought
            // over. When the result is longer than t was, as with 47 growing to 64, an in-place
            // form reads them.
            for (int i = 0; i < 64; i++) before[i] = t[i];
            op.run(t, a, b, w);
            // Worked out from the counts in the row, because the call has already changed t.count.
            const int want = op.count(c[0], c[1], c[2], c[3]);
            ASSERT_EQ(t.count, want) << op.name;
            for (int i = 0; i < want; i++)
                EXPECT_EQ(Bits(t[i]), Bits(op.want(before[i], a[i], b[i], w[i])))
                    << op.name << " counts " << c[0] << "," << c[1] << "," << c[2] << " element " << i;
        }
    }
}

TEST(FGulp, MasksApproximationsAndTheDocumentedValues) {
    FGulp a, r, m;
    a.SetLen(3, 0);
    // The -0.0 has to count as zero: it must give 1, not the negative infinity of a plain
    // reciprocal.
    a[0] = 0.0f, a[1] = 2.0f, a[2] = -0.0f;
    r.recipCHKZ(a);
    EXPECT_EQ(r[0], 1.0f);
    EXPECT_EQ(r[1], 0.5f);
    EXPECT_EQ(r[2], 1.0f);

    FGulp three, zero;
    three.SetLen(1, 0);
    zero.SetLen(1, 0);
    three[0] = 3.0f;
    zero[0] = 0.0f;
    // A zero divisor acts as 1 and leaves the dividend, so 3 / 0 gives 3.
    r.divCHKZ(three, zero);
    EXPECT_EQ(r[0], 3.0f);

    a[0] = 0.5f, a[1] = 1.5f, a[2] = -2.5f;
    // Halves go to the even neighbour: 0.5 to 0, 1.5 to 2 and -2.5 to -2.
    r.round(a);
    EXPECT_EQ(r[0], 0.0f);
    EXPECT_EQ(r[1], 2.0f);
    EXPECT_EQ(r[2], -2.0f);

    a[0] = -2, a[1] = 5, a[2] = 12;
    FGulp inside;
    // The sums with the offset 1 are -1, 6 and 13, clipped to 0, 6 and 10. The second output is 1
    // only where the sum was already in range, so it tells a clipped 10 from a genuine one.
    r.clipoffsLE(0, a, 1, 10, inside);
    EXPECT_EQ(r[0], 0.0f);
    EXPECT_EQ(r[1], 6.0f);
    EXPECT_EQ(r[2], 10.0f);
    EXPECT_EQ(inside.count, 3);
    EXPECT_EQ(inside[0], 0.0f);
    EXPECT_EQ(inside[1], 1.0f);
    EXPECT_EQ(inside[2], 0.0f);

    // mask = a > s, overwriting; the second form keeps the mask's own bits.
    a[0] = 2, a[1] = 0, a[2] = -4;
    // Cleared first, so the set bits found in element 0 must come from the call. The mask does not
    // limit the reciprocals: element 2 fails a > 0 and still gets -0.25.
    m.Constant(0.0f);
    r.recipCHKZpos(a, m, 0.0f);
    EXPECT_EQ(Bits(m[0]), 0xFFFFFFFFu);
    EXPECT_EQ(Bits(m[1]), 0u);
    EXPECT_EQ(r[1], 1.0f);
    EXPECT_EQ(r[2], -0.25f);
    // Gives the next call set bits to clear. Element 1 becomes 0 + 1 = 1, which is not above 2.5,
    // so its mask must drop to 0, while element 0 with 3 keeps its own.
    m[1] = m[0];
    r.recipCHKZpos(a, 1.0f, m, 2.5f);  // r = 3, 1, -3
    EXPECT_EQ(Bits(m[0]), 0xFFFFFFFFu);
    EXPECT_EQ(Bits(m[1]), 0u);
    EXPECT_EQ(r[0], 1.0f / 3.0f);

    FGulp x;
    Fill(x, 64, 0.01f, 100.0f);
    r.rsqrt(x);
    // Multiplied by the exact root, a perfect estimate would give 1. The tolerance therefore
    // bounds the relative error and means the same for an x of 0.01 as for one of 100.
    for (int i = 0; i < 64; i++) EXPECT_NEAR(r[i] * std::sqrt(x[i]), 1.0f, 1.5f / 4096);
    r.recipApprox(x);
    for (int i = 0; i < 64; i++) EXPECT_NEAR(r[i] * x[i], 1.0f, 1.5f / 4096);

    // Division by a scalar through the operator multiplies by 1/s, which is
    // not always the true quotient.
    bool differs = false;
    // Many values give the same bits both ways, so this searches upward from 0.01 and stops at the
    // first that does not. One element is enough to look at, as Constant makes them equal.
    for (int k = 1; k < 2000 && !differs; k++) {
        FGulp v;
        v.Constant(static_cast<float>(k) * 0.01f);
        FGulp q = v / 3.0f;
        FGulp d;
        d.div(v, 3.0f);
        differs = Bits(q[0]) != Bits(d[0]);
    }
    EXPECT_TRUE(differs);

    a.SetLen(3, 0);
    a[0] = 2.75f, a[1] = -1.25f, a[2] = 7.0f;
    FGulp whole;
    // The whole part is cut toward zero and the fraction keeps the sign: -1.25 splits into -1 and
    // -0.25.
    r.modf(a, whole);
    EXPECT_EQ(whole[1], -1.0f);
    EXPECT_EQ(r[1], -0.25f);
    // This form takes the floor instead, then scales the fraction and offsets the whole part. For
    // -1.25 the floor is -2 and the fraction 0.75, giving -2 + 10 = 8 and 0.75 * 4 = 3.
    r.modfscaledoffs(a, 4.0f, 10.0f, whole);
    EXPECT_EQ(whole[0], 12.0f);
    EXPECT_EQ(r[0], 3.0f);
    EXPECT_EQ(whole[1], 8.0f);
    EXPECT_EQ(r[1], 3.0f);

    FGulp iota;
    iota.Iota(2.0f, 0.5f);
    for (int i = 0; i < 64; i++) EXPECT_EQ(iota[i], 2.0f + 0.5f * i) << i;

    unsigned char bits[8];
    std::memset(bits, 0xEE, sizeof bits);
    FGulp sg;
    sg.Constant(1.0f);
    // 17 elements reach into a second block of 16, so four bytes are written. Elements 17 to 31
    // still hold 1.0 and contribute zero bits.
    sg.SetLen(17, 0);
    sg[0] = -0.0f;
    sg[9] = -3.0f;
    sg[16] = -1.0f;
    // Element i goes to bit i % 8 of byte i / 8: element 9 sets bit 1 of byte 1, which is 0x02.
    // Only the sign bit counts, so -0.0 in element 0 is marked as negative.
    sg.PackSigns(bits);
    EXPECT_EQ(bits[0], 0x01);
    EXPECT_EQ(bits[1], 0x02);
    EXPECT_EQ(bits[2], 0x01);
    EXPECT_EQ(bits[3], 0x00);
    EXPECT_EQ(bits[4], 0xEE);  // 2 bytes per block of 16, nothing more
}

// Loads and stores touch exactly count elements of the caller's array.
TEST(FGulp, LoadsAndStoresAreExact) {
    for (int n = 0; n <= 64; n++) {
        // Moving the caller's pointer by 0 to 3 floats means that at most one of the four
        // positions is 16-byte aligned, so the loads and stores cannot rely on alignment.
        for (int shift = 0; shift < 4; shift++) {
            std::vector<float> src(80), dst(80, -7.0f);
            for (float& v : src) v = Rand(-100, 100);
            FGulp g;
            // The length has to be set before the load, because the load takes the number of
            // elements to read from it.
            g.SetLen(n, 0);
            g.LoadScaled(src.data() + shift, 0.5f);
            g.Store(dst.data() + shift);
            for (int i = 0; i < 80; i++) {
                const bool in = i >= shift && i < shift + n;
                EXPECT_EQ(dst[i], in ? src[i] * 0.5f : -7.0f) << n << " " << i;
            }
            std::vector<int> ints(80, -7);
            g.StoreRoundInt(ints.data() + shift);
            for (int i = 0; i < 80; i++) {
                const bool in = i >= shift && i < shift + n;
                EXPECT_EQ(ints[i], in ? static_cast<int>(std::nearbyint(src[i] * 0.5f)) : -7)
                    << n << " " << i;
            }
        }
    }
}

// The paired point stores, the table lookup and the index calculations: both
// forms agree with the formula at every count and write nothing past what
// they may.
TEST(FGulp, PairedFormsAgreeAtEveryCount) {
    const bool avx2 = kerneltest::MachineHasAVX2();
    std::vector<float> table(256);
    for (float& v : table) v = Rand(-1, 1);
    for (int n = 0; n <= 64; n++) {
        FGulpPt pt;
        Fill(pt.x, n, -500, 500);
        Fill(pt.y, n, -500, 500);
        pt.x[0] = 2.5f;
        pt.y[0] = 1.5f;
        // Form 0 is AVX and form 1 is AVX2. The second must not run on a machine without it, as
        // its instructions would fault.
        for (int form = 0; form < (avx2 ? 2 : 1); form++) {
            // One guard element in front, 128 for 64 points, and the rest behind. Storing from
            // index 1 exposes a write on either side.
            std::vector<float> f(140, -9.0f);
            std::vector<int> r(140, -9);
            form ? pt.Store_AVX2(f.data() + 1) : pt.Store_AVX(f.data() + 1);
            form ? pt.StoreRounded_AVX2(r.data() + 1) : pt.StoreRounded_AVX(r.data() + 1);
            for (int i = 0; i < 140; i++) {
                // Position in the stored sequence x0, y0, x1, y1 and so on: even places hold x and
                // odd ones y.
                const int k = i - 1;
                const bool in = k >= 0 && k < 2 * n;
                const float v = in ? (k % 2 ? pt.y[k / 2] : pt.x[k / 2]) : -9.0f;
                EXPECT_EQ(f[i], v) << n << " " << i;
                EXPECT_EQ(r[i], in ? static_cast<int>(std::nearbyint(v)) : -9) << n << " " << i;
            }

            FGulp idx, got;
            // Stays below 256, so the truncated index is at most 255, the last entry of the table.
            Fill(idx, n, 0, 255.99f);
            // Chosen to tell truncation from rounding: 0.9 must read entry 0 and 7.99 entry 7, not
            // 1 and 8.
            if (n > 2) idx[0] = 0.9f, idx[1] = 1.2f, idx[2] = 7.99f;
            form ? got.gatherLUT_AVX2(table.data(), idx) : got.gatherLUT_AVX(table.data(), idx);
            EXPECT_EQ(got.count, n);
            for (int i = 0; i < n; i++) EXPECT_EQ(got[i], table[static_cast<int>(idx[i])]) << n << " " << i;
            if (n > 2) {
                EXPECT_EQ(got[0], table[0]);
                EXPECT_EQ(got[2], table[7]);
            }

            // Whole blocks: 8 integers for the AVX form, 16 for the AVX2 form.
            const int block = form ? 16 : 8;
            // The count rounded up to whole blocks. For n = 17 the AVX form may write 24 integers
            // and the AVX2 form 32, so a caller needs room beyond n.
            const int written = n == 0 ? 0 : (n + block - 1) / block * block;
            for (bool truncate : {false, true}) {
                std::vector<int> out(80, -9);
                if (truncate) {
                    form ? IndexCalcT_AVX2(pt, 100, 4, out.data()) : IndexCalcT_AVX(pt, 100, 4, out.data());
                } else {
                    form ? IndexCalcR_AVX2(pt, 100, 4, out.data()) : IndexCalcR_AVX(pt, 100, 4, out.data());
                }
                for (int i = 0; i < n; i++) {
                    const float x = pt.x[i], y = pt.y[i];
                    // Each coordinate becomes an integer before it is multiplied, y by 100 and x
                    // by 4. Truncation goes toward zero, which the negative coordinates
                    // distinguish from a floor.
                    const int want = truncate ? static_cast<int>(y) * 100 + static_cast<int>(x) * 4
                                              : static_cast<int>(std::nearbyint(y)) * 100 +
                                                    static_cast<int>(std::nearbyint(x)) * 4;
                    EXPECT_EQ(out[i], want) << n << " " << i;
                }
                // What lands between n and the end of the block is left open; only the elements
                // after the block must be untouched.
                for (int i = written; i < 80; i++) EXPECT_EQ(out[i], -9) << n << " " << i;
                if (n > 0 && !truncate) {
                    EXPECT_EQ(out[0], 208);  // round(1.5) * 100 + round(2.5) * 4
                }
            }
        }
    }
}

// The dispatchers follow bit 0x40 of cpu_features at each call: the block
// size IndexCalcR writes tells which form ran.
TEST(KernelDispatch, FollowsTheAvx2BitAtEveryCall) {
    FGulpPt pt;
    // Values from 0 to 10 in all elements, also past the count, make each index 0 or more, so none
    // can be mistaken for the -9 that marks unwritten slots.
    Fill(pt.x, 3, 0, 10);
    Fill(pt.y, 3, 0, 10);
    // Counts the integers written before the first sentinel. With three points, the AVX form fills
    // one block of 8 and the AVX2 form one of 16.
    auto written = [&] {
        std::vector<int> out(64, -9);
        IndexCalcR(pt, 10, 1, out.data());
        int n = 0;
        while (n < 64 && out[n] != -9) n++;
        return n;
    };
    {
        // AVX2 is left out of the set, so even a machine that has it must take the AVX forms here.
        ScopedCpuFeatures noAvx2(kCpuAVX | kCpuSSE41 | kCpuSSE42 | kCpuFMA);
        EXPECT_FALSE(KernelsUseAVX2());
        EXPECT_EQ(written(), 8);
        // The other dispatchers run their AVX forms and still give the results.
        std::vector<float> table = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
        FGulp idx, got;
        idx.SetLen(3, 0);
        idx[0] = 0.5f, idx[1] = 9.9f, idx[2] = 3.0f;
        got.gatherLUT(table.data(), idx);
        EXPECT_EQ(got[1], 19.0f);
        // Exactly two floats per point: the dispatched store has no room for a whole block.
        float f[6];
        pt.Store(f);
        EXPECT_EQ(f[5], pt.y[2]);
        int ri[6];
        pt.StoreRounded(ri);
        EXPECT_EQ(ri[4], static_cast<int>(std::nearbyint(pt.x[2])));
    }
    if (kerneltest::MachineHasAVX2()) {
        ScopedCpuFeatures withAvx2(kCpuAVX | kCpuAVX2);
        EXPECT_TRUE(KernelsUseAVX2());
        EXPECT_EQ(written(), 16);
        cpu_features &= ~kCpuAVX2;  // nothing is cached: the next call sees it
        EXPECT_EQ(written(), 8);
    }
}

TEST(FGulpVec, PointLoadsAndStores) {
    for (int n = 0; n <= 64; n++) {
        std::vector<float> xyz(3 * 68);
        std::vector<double> dxyz(3 * 68);
        // The double array receives the float values unchanged, as widening is exact.
        for (size_t i = 0; i < xyz.size(); i++) dxyz[i] = xyz[i] = Rand(-10, 10);
        FGulpVec v;
        v.x.SetLen(n, 0);
        v.y.SetLen(n, 0);
        v.z.SetLen(n, 0);
        v.Load(xyz.data());
        for (int i = 0; i < n; i++) {
            EXPECT_EQ(v.x[i], xyz[3 * i]);
            EXPECT_EQ(v.y[i], xyz[3 * i + 1]);
            EXPECT_EQ(v.z[i], xyz[3 * i + 2]);
        }
        // The point count rounded up to a multiple of 8 and of 4, the block sizes the packed and
        // the four-float stores may fill. For n = 9 these are 16 and 12.
        const int r8 = (n + 7) & ~7, r4 = (n + 3) & ~3;
        std::vector<float> packed(3 * 72, -9.0f);
        v.StorePacked(packed.data());
        for (int i = 0; i < 3 * n; i++) EXPECT_EQ(packed[i], xyz[i]);
        // Checks from the end of the last block of 8 points. The array holds 72 points, so even n
        // = 64 leaves 8 points of sentinel to look at.
        for (int i = 3 * r8; i < 3 * 72; i++) EXPECT_EQ(packed[i], -9.0f) << n;
        std::vector<float> ptf(3 * 72, -9.0f);
        FGulpPt p2;
        p2.x = v.x;
        p2.y = v.y;
        StorePtF(p2, v.z, ptf.data());
        for (int i = 0; i < 3 * n; i++) EXPECT_EQ(ptf[i], xyz[i]);
        for (int i = 3 * r8; i < 3 * 72; i++) EXPECT_EQ(ptf[i], -9.0f) << n;
        alignas(16) float four[4 * 68];
        std::fill(four, four + 4 * 68, -9.0f);
        // Writes four floats per point, the fourth being 0, so the floats of point i start at 4 *
        // i.
        v.Store4(four);
        for (int i = 0; i < n; i++) {
            EXPECT_EQ(four[4 * i], xyz[3 * i]);
            EXPECT_EQ(four[4 * i + 2], xyz[3 * i + 2]);
            EXPECT_EQ(four[4 * i + 3], 0.0f);
        }
        for (int i = 4 * r4; i < 4 * 68; i++) EXPECT_EQ(four[i], -9.0f);

        // Moves the values off the exact floats they came from, so the load has to round each
        // double to the nearest float.
        for (double& d : dxyz) d = d * 1.0000001;
        v.Load(dxyz.data());
        for (int i = 0; i < n; i++) EXPECT_EQ(v.y[i], static_cast<float>(dxyz[3 * i + 1]));
    }
}

TEST(DGulp, AlignmentMinMaxAndReciprocals) {
    alignas(64) unsigned char room[2 * sizeof(DGulp) + 64];
    for (int shift = 0; shift < 32; shift += 8) {
        DGulp* g = new (room + shift) DGulp;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(g->p()) % 32, 0u) << shift;
        g->SetLen(3, 0);
        (*g)[0] = 2, (*g)[1] = -1, (*g)[2] = 5;
        for (int i = 3; i < 8; i++) (*g)[i] = i % 2 ? 1e40 : -1e40;  // past count: ignored
        double lo = 1e30, hi = -1e30;
        // The arguments carry the running bounds in and out, so a call only widens them, and
        // several gulps can be folded into one pair of bounds.
        g->minmax(lo, hi);
        EXPECT_EQ(lo, -1);
        EXPECT_EQ(hi, 5);
        DGulp* copy = new (room + sizeof(DGulp) + 32 - shift) DGulp(*g);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(copy->p()) % 32, 0u);
        EXPECT_EQ((*copy)[2], 5);
    }
    for (int n = 0; n <= 64; n++) {
        DGulp g;
        g.SetLen(n, 0);
        for (int i = 0; i < 64; i++) g[i] = Rand(-100, 100);
        // Starting values that lie inside the data's range. With n = 0 they must come back
        // unchanged, and the scalar bounds start from the same pair.
        double lo = 50, hi = -50, wl = 50, wh = -50;
        g.minmax(lo, hi);
        for (int i = 0; i < n; i++) wl = std::min(wl, g[i]), wh = std::max(wh, g[i]);
        EXPECT_EQ(lo, wl) << n;
        EXPECT_EQ(hi, wh) << n;
    }
    // A NaN element fails every comparison and takes no part, wherever it
    // sits: the result still does not depend on the order.
    for (int n : {1, 3, 4, 7, 8, 9, 16, 17, 64}) {
        for (int at = 0; at < n; at++) {
            DGulp g;
            g.SetLen(n, 0);
            // The extremes come first, so a NaN later in the same lane of a vector would lose them
            // if it replaced the gathered bound. For n = 1 the sole element is NaN and the
            // starting bounds must remain.
            for (int i = 0; i < n; i++) g[i] = i == 0 ? -1000 : i == 1 ? 1000 : i;
            g[at] = std::nan("");
            double lo = 1e30, hi = -1e30, wl = 1e30, wh = -1e30;
            for (int i = 0; i < n; i++) {
                if (g[i] < wl) wl = g[i];
                if (g[i] > wh) wh = g[i];
            }
            g.minmax(lo, hi);
            EXPECT_EQ(lo, wl) << "n=" << n << " NaN at " << at;
            EXPECT_EQ(hi, wh) << "n=" << n << " NaN at " << at;
        }
    }

    DGulp a, r, m;
    a.SetLen(3, 0);
    a[0] = 2, a[1] = 0, a[2] = -4;
    r.recipCHKZpos(a, m, 0.0);
    EXPECT_EQ(r[0], 0.5);
    EXPECT_EQ(r[1], 1.0);
    EXPECT_EQ(r[2], -0.25);
    EXPECT_EQ(m.count, 3);
    // The mask is compared as integers, because a double with all bits set is a NaN. Only 2 is
    // above 0, so only the first element is set.
    uint64_t bits[3];
    std::memcpy(bits, m.p(), sizeof bits);
    EXPECT_EQ(bits[0], ~uint64_t(0));
    EXPECT_EQ(bits[1], 0u);
    EXPECT_EQ(bits[2], 0u);
}

TEST(DGulp, OperationsAndMixedPrecisionTransform) {
    DGulp a, b, c, r;
    // Counts of 10, 12 and 64 let the result show which operands set it: 10 when a takes part, 12
    // for b with c, 64 for c alone.
    a.SetLen(10, 0);
    b.SetLen(12, 0);
    c.SetLen(64, 0);
    for (int i = 0; i < 64; i++) a[i] = Rand(-5, 5), b[i] = Rand(-5, 5), c[i] = Rand(-5, 5);
    const double s1 = 0.3, s2 = -1.7, s3 = 2.2, s4 = 100.125;
    FGulp f;
    // Double operands with a float result: the sum is formed in double and rounded once at the
    // end. Rounding the terms to float first could give another value.
    f.trimuladd(s1, a, s2, b, s3, c, s4);
    EXPECT_EQ(f.count, 10);
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(f[i], static_cast<float>((s1 * a[i] + s2 * b[i]) + (s3 * c[i] + s4)));
    r.trimuladd(s1, a, s2, b, s3, c, s4);
    EXPECT_EQ(r.count, 10);
    for (int i = 0; i < 10; i++) EXPECT_EQ(r[i], (s1 * a[i] + s2 * b[i]) + (s3 * c[i] + s4));
    // The scale applies before squaring, so it enters the first term twice; c is not scaled.
    r.sumsclsq(s1, b, c);
    EXPECT_EQ(r.count, 12);
    for (int i = 0; i < 12; i++) EXPECT_EQ(r[i], (s1 * b[i]) * (s1 * b[i]) + c[i] * c[i]);
    r.mulmul(s2, a, c);
    for (int i = 0; i < 10; i++) EXPECT_EQ(r[i], (s2 * a[i]) * c[i]);
    r.mul(b, c);
    for (int i = 0; i < 12; i++) EXPECT_EQ(r[i], b[i] * c[i]);
    r.sumsq(a, b);
    for (int i = 0; i < 10; i++) EXPECT_EQ(r[i], a[i] * a[i] + b[i] * b[i]);
    r.recipCHKZ(c, 1.5);
    for (int i = 0; i < 64; i++) EXPECT_EQ(r[i], 1.5 + c[i] == 0 ? 1.0 : 1.0 / (1.5 + c[i]));
    r.muladd(c, s3, s4);
    EXPECT_EQ(r.count, 64);
    for (int i = 0; i < 64; i++) EXPECT_EQ(r[i], s3 * c[i] + s4);
    // The range forms below mask r in place, so the expected values need a copy from before the
    // call.
    DGulp keep(r);
    r.andGE(c, 0.5);
    for (int i = 0; i < 64; i++) EXPECT_EQ(r[i], c[i] >= 0.5 ? keep[i] : 0.0);
    // The three-argument range keeps the smaller of its own and a's counts;
    // the four-argument one takes its operands'.
    r = keep;
    // Shorter than c's 64, so the result must stop at the target's own count.
    r.count = 20;
    r.andInrange(-1.0, c, 1.0);
    EXPECT_EQ(r.count, 20);
    for (int i = 0; i < 20; i++) EXPECT_EQ(r[i], (-1 <= c[i] && c[i] <= 1) ? keep[i] : 0.0);
    r = keep;
    r.andInrange(-1.0, a, b, 1.0);
    EXPECT_EQ(r.count, 10);
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(r[i], (-1 <= a[i] && a[i] <= 1 && -1 <= b[i] && b[i] <= 1) ? keep[i] : 0.0);

    // Loads and stores of the caller's arrays are exact.
    std::vector<double> src(70), dst(70, -9);
    for (double& v : src) v = Rand(-1, 1);
    DGulp g;
    g.SetLen(13, 0);
    g.Load(src.data() + 1);
    g.Store(dst.data() + 1);
    for (int i = 0; i < 70; i++) EXPECT_EQ(dst[i], i >= 1 && i < 14 ? src[i] : -9.0);

    DGulpVec v;
    // Only x is given a length here, and the loads are then checked for 7 points on all three
    // axes.
    v.x.SetLen(7, 0);
    std::vector<double> xyz(3 * 8);
    for (double& d : xyz) d = Rand(-3, 3);
    const double scale[3] = {2, 3, 0.5};
    v.LoadScaled(xyz.data(), scale);
    for (int i = 0; i < 7; i++) {
        EXPECT_EQ(v.x[i], xyz[3 * i] * 2);
        EXPECT_EQ(v.y[i], xyz[3 * i + 1] * 3);
        EXPECT_EQ(v.z[i], xyz[3 * i + 2] * 0.5);
    }
    v.Load(xyz.data());
    // The y of the last point: 3 * 6 + 1 = 19.
    EXPECT_EQ(v.y[6], xyz[19]);
}

}  // namespace
