#include "engine/lens/quinvert.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(QuinvertTest, PolynomialCounts) {
    QuinticPoly p(1, 0, -1, 0, 0, 1);
    EXPECT_EQ(p.NumPosRoots(), 2);
    EXPECT_EQ(p.NumNegRoots(), 1);
    EXPECT_EQ(QuinticPoly(0, 0, 3, 0, 0, 0).NumZeroRoots(), 2);
    EXPECT_EQ(QuinticPoly(0, 0, 0, 0, 0, 0).NumZeroRoots(), 0);
    EXPECT_EQ(QuinticPoly(5, 0, 0, 0, 0, 0).Order(), 0);
    int pos, zero, neg, minC, maxC;
    // x^3 - x = x (x - 1) (x + 1): one each.
    EXPECT_EQ(QuinticPoly(0, -1, 0, 1, 0, 0).NumComplexRange(pos, zero, neg, minC, maxC), 3);
    EXPECT_EQ(pos, 1);
    EXPECT_EQ(zero, 1);
    EXPECT_EQ(neg, 1);
    EXPECT_EQ(minC, 0);
    EXPECT_EQ(maxC, 0);
}

TEST(QuinvertTest, ShiftAndRangeBoundThePolynomial) {
    QuinticPoly p(0.3, -1.2, 0.5, 2.0, -0.7, 0.1), s, d;
    s.OffsetBy(p, 0.4);
    d.DerivOf(p);
    for (double x : {-1.0, -0.3, 0.0, 0.8}) {
        EXPECT_NEAR(s.Eval(x), p.Eval(x + 0.4), 1e-12);
        EXPECT_NEAR(d.Eval(x), (p.Eval(x + 1e-6) - p.Eval(x - 1e-6)) / 2e-6, 1e-7);
    }
    double lo, hi;
    p.MaxRange(0.5, lo, hi);
    for (double x = -0.5; x <= 0.5; x += 0.01) {
        EXPECT_LE(lo, p.Eval(x));
        EXPECT_GE(hi, p.Eval(x));
    }
}

TEST(QuinvertTest, GrowingPolynomialHasNoLimit) {
    Quinvert q;
    q.Setup(0.1, 0.05, 0.02, 2, 0);
    EXPECT_EQ(q.limited, 0);
    EXPECT_EQ(q.applyLimit, 1e10);
    EXPECT_DOUBLE_EQ(q.ruMax, 2.1);
    EXPECT_EQ(q.tableSize, 50);
    int ok = 0;
    q.RadialApply(1e9, &ok);
    EXPECT_EQ(ok, 1);
    Quinvert z;
    z.Setup(0.1, 0, 0, 0, 1);
    EXPECT_DOUBLE_EQ(z.ruMax, 10);
    EXPECT_EQ(z.tableSize, 2000);
}

// The fold search marches outward until the curve turns or the needed
// radius is reached: a coefficient that is not a number, or a radius that is
// infinite or not a number, must still end it with a finite range.
TEST(QuinvertTest, SetUpEndsOnValuesThatAreNotNumbers) {
    const double nan = std::nan(""), inf = HUGE_VAL;
    struct Case {
        const char* what;
        double a, b, c, rNeeded;
    } cases[] = {
        {"quadratic", nan, 0.02, 0, 1.8},
        {"cubic", -0.1, nan, 0, 1.8},
        {"quartic", -0.1, 0, nan, 1.8},
        {"positive quadratic, cubic", 0.05, nan, 0, 1.8},
        // R' = 1 - 0.3 r^2 + 0.08 r^3 stays positive: no turn stops the march.
        {"infinite radius", -0.1, 0.02, 0, inf},
        {"radius not a number", -0.1, 0.02, 0, nan},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Quinvert q;
        q.Setup(k.a, k.b, k.c, k.rNeeded, 0);
        EXPECT_TRUE(std::isfinite(q.ruMax)) << q.ruMax;
        EXPECT_GE(q.tableSize, 1);
    }
}

// The fold search's Newton steps divide by R'' at the midpoint of the root's
// interval: where R'' is exactly 0 there the step was infinite and its
// halving never ended. Here R' turns before 0.1 and R''(0.05) = 0.
TEST(QuinvertTest, SetUpEndsWhereTheFoldSearchStartsAtAnInflection) {
    struct Case {
        double a, b, c;
    } cases[] = {{200, -2000, 0}, {150, -1500, 0}, {1000, -10000, 0}, {1e8, -1e9, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.a);
        Quinvert q;
        q.Setup(k.a, k.b, k.c, 1, 0);
        ASSERT_EQ(q.limited, 1);
        EXPECT_NEAR(q.RDeriv(q.ruMax), 0, 1e-6);
        for (int i = 1; i < 40; i++) EXPECT_GT(q.RDeriv(q.ruMax * i / 40), 0) << i;
    }
}

TEST(QuinvertTest, QuadraticFold) {
    Quinvert q;
    q.Setup(-1.0 / 3, 0, 0, 0, 0);
    EXPECT_NEAR(q.ruMax, 1, 1e-15);
    EXPECT_NEAR(q.rdMax, 2.0 / 3, 1e-15);
    int ok = 1;
    q.RadialApply(1.0001, &ok);
    EXPECT_EQ(ok, 0);
    q.RadialApply(0.999, &ok);
    EXPECT_EQ(ok, 1);
    double f = 0;
    EXPECT_EQ(q.RadialRemove(0, &f), 1);
    EXPECT_EQ(f, 1);
    EXPECT_EQ(q.RadialRemove(1.0, &f), 0);
    EXPECT_EQ(f, q.endRatio);
}

// The fold radius is the first root of R'; removal undoes the apply (1e-10 in
// R, so a little less in r where R is flat).
TEST(QuinvertTest, FoldRadiusAndInverseForMixedCoefficients) {
    struct Case {
        double a, b, c;
    } cases[] = {{-0.2, 0.05, 0.01}, {0.1, -0.3, 0.02}, {-0.05, 0, -0.02}, {0.3, 0.1, -0.2}};
    for (const Case& k : cases) {
        Quinvert q;
        q.Setup(k.a, k.b, k.c, 1.8, 0);
        ASSERT_EQ(q.limited, 1);
        // Either R turns at the limit, or it never turns before the needed radius.
        if (q.ruMax < 1.8 * 1.05) {
            EXPECT_NEAR(q.RDeriv(q.ruMax), 0, 1e-3) << k.a << " " << k.b << " " << k.c;
        }
        for (double r = 0.01; r < q.ruMax; r += q.ruMax / 37) {
            EXPECT_GT(q.RDeriv(r), 0);
            double f = 0;
            double R = q.RPrime(r);
            ASSERT_EQ(q.RadialRemove(R, &f), 1);
            EXPECT_NEAR(f * R, r, 1e-9);
        }
    }
    Quinvert again;
    again.Setup(-0.2, 0.05, 0.01, 1, 1);
    again.Setup(-0.2, 0.05, 0.01, 1, 0);
    EXPECT_EQ(again.rdTable.size(), 50u);
    EXPECT_EQ(again.polish, 1);
}

TEST(QuinvertTest, RootCountOnlyForCubicAndQuartic) {
    Quinvert q;
    EXPECT_EQ(q.RootsInInterval(0, 5, QuinticPoly(1, 0, -3, 0, 0, 0)), 0);
    // 1 - 3x^2 + 2x^3 = (x - 1)^2 (2x + 1): nothing below 0.5, a double root above.
    EXPECT_EQ(q.RootsInInterval(0, 0.5, QuinticPoly(1, 0, -3, 2, 0, 0)), 0);
    EXPECT_GE(q.RootsInInterval(0.5, 2, QuinticPoly(1, 0, -3, 2, 0, 0)), 2);
    // 1 - 4 x^2 + x^3 changes sign once on (0, 1).
    EXPECT_EQ(q.RootsInInterval(0, 1, QuinticPoly(1, 0, -4, 1, 0, 0)), 1);
}

}  // namespace
