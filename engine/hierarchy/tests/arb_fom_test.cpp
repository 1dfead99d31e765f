/*
 * Checks a weighted-mean figure of merit at two levels. An element holds one pair per sample,
 * weighted value and weight, and reduces them to a sum and a count; a value adds up its elements
 * and divides the total sum by the total count. Before two results are compared, MakeMatch reduces
 * both sides to the samples valid in both, so that they average over the same set. The value
 * caches its quotient, so samples changed afterwards show only once ClearVal has been called.
 */
#include "engine/hierarchy/arb_fom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Sets the listed samples to (value, weight 1) and the rest to (0, 0).
void SetValid(ArbFOMElement& e, const std::vector<int>& valid, double value = 1) {
    e.ClearVal();
    // Writes every sample, so none keeps an earlier weight; weight 0 is what makes a sample
    // invalid. The sums differ by index, which lets a test tell which sample survived.
    for (int i = 0; i < e.NSamples(); i++) e.SetSample(i, 0, 0);
    for (int i : valid) e.SetSample(i, value + i, 1);
}

// The distance d adds d^2 * q^2 to the sum and q^2 to the count. With eight samples of value 2,
// weight 1 and d = 0.5, q is 2: sum 16 + 0.25 * 4 = 17, count 8 + 4 = 12.
TEST(ArbFOMElement, NetValueTable) {
    struct Case {
        int n;
        double weight, value, d;
        double wantSum, wantCount;
    } cases[] = {
        {0, 0, 0, 0.3, 0.09, 1},            // no samples: (d^2, 1)
        {5, 0, 0, 0.3, 0.09, 1},            // zero total weight with d: q = 1
        {8, 1, 2, 0.5, 16 + 0.25 * 4, 12},  // weight 8: q = 2
        {8, 1, 2, 0, 16, 8},
        {7, 0.5, 3, 0, 10.5, 3.5},
        {0, 0, 0, 0, 0, 1},
    };
    std::vector<ArbSumCount> scratch(16);
    for (const Case& c : cases) {
        ArbFOMElement e(c.n);
        for (int i = 0; i < c.n; i++) e.SetSample(i, c.weight * c.value, c.weight);
        e.SetDistanceConstraint(c.d);
        ArbSumCount out;
        e.NetValue(out, scratch.data());
        EXPECT_DOUBLE_EQ(out.sum, c.wantSum) << c.n << " " << c.d;
        EXPECT_DOUBLE_EQ(out.count, c.wantCount) << c.n << " " << c.d;
        EXPECT_DOUBLE_EQ(e.SampleWeight(), c.n * c.weight);
    }
}

TEST(ArbFOMElement, PairwiseSumMatchesPlainSumOnOddCounts) {
    for (int n : {1, 2, 3, 63, 64, 65, 130, 1000}) {
        ArbFOMElement e(n);
        double sum = 0, count = 0;
        for (int i = 0; i < n; i++) {
            const double v = std::sin(i * 0.37) + 1.5, w = 0.25 + (i % 3);
            e.SetSample(i, v * w, w);
            sum += v * w;
            count += w;
        }
        ArbSumCount out;
        e.NetValue(out, nullptr);
        EXPECT_NEAR(out.sum, sum, 1e-9 * sum) << n;
        // The weights 0.25, 1.25 and 2.25 add up exactly in binary, so the count needs no
        // tolerance like the sum's.
        EXPECT_DOUBLE_EQ(out.count, count) << n;
    }
}

TEST(ArbFOMElement, MakeMatchDropsOnBothSidesAndRestoreBringsBack) {
    ArbFOMElement a(4), b(4), saved(4);
    SetValid(a, {0, 1, 2}, 10);
    SetValid(b, {1, 2, 3}, 20);
    a.ValidateVCache();
    saved = a;
    // The result is a set of flags, not a number of dropped samples: 1 when this side lost some, 3
    // when both did.
    EXPECT_EQ(a.MakeMatch(&b), 3);
    EXPECT_EQ(a.ValidCount(), 2);
    EXPECT_EQ(b.ValidCount(), 2);
    for (ArbFOMElement* e : {&a, &b}) {
        EXPECT_FALSE(e->IsValid(0));
        EXPECT_TRUE(e->IsValid(1));
        EXPECT_TRUE(e->IsValid(2));
        EXPECT_FALSE(e->IsValid(3));
    }
    EXPECT_EQ(a.Sample(0).count, 0);
    EXPECT_EQ(a.MakeMatch(&b), 0);

    // One side only.
    ArbFOMElement c(4);
    // a still holds 1 and 2, so it loses 2, while c has nothing to lose.
    SetValid(c, {1});
    EXPECT_EQ(a.MakeMatch(&c), 1);

    a.Restore(saved);
    EXPECT_EQ(a.ValidCount(), 3);
    for (int i = 0; i < 3; i++) {
        EXPECT_TRUE(a.IsValid(i));
        EXPECT_EQ(a.Sample(i).sum, 10 + i);
    }
    ArbSumCount out;
    a.NetValue(out, nullptr);
    EXPECT_DOUBLE_EQ(out.sum, 33);
    EXPECT_DOUBLE_EQ(out.count, 3);
}

// Each side starts with 128 valid samples and loses the two that the other lacks, at indices
// around the 64-sample boundary and at both ends.
TEST(ArbFOMElement, MakeMatchAcrossMaskWords) {
    ArbFOMElement a(130), b(130);
    std::vector<int> va, vb;
    for (int i = 0; i < 130; i++) {
        if (i != 63 && i != 129) va.push_back(i);
        if (i != 64 && i != 0) vb.push_back(i);
    }
    SetValid(a, va);
    SetValid(b, vb);
    EXPECT_EQ(a.MakeMatch(&b), 3);
    EXPECT_EQ(a.ValidCount(), 126);
    EXPECT_EQ(b.ValidCount(), 126);
    for (int i : {0, 63, 64, 129}) EXPECT_FALSE(a.IsValid(i) || b.IsValid(i)) << i;
    // A NaN weight counts as a valid sample.
    ArbFOMElement nan(2);
    nan.SetSample(0, 0, std::nan(""));
    nan.ValidateVCache();
    EXPECT_EQ(nan.ValidCount(), 1);
}

TEST(ArbFOMValue, NetValueCachesAndMatches) {
    ArbFOMValue v, w;
    const int counts[] = {3, 0, 2};
    v.Build(counts, 3);
    w.Build(counts, 3);
    EXPECT_EQ(v.NElem(), 3);
    // Only zero-weight samples and no constraint: the value is 0.
    EXPECT_EQ(v.NetValue(nullptr), 0);
    v.ClearVal();
    // The sample-less middle element counts (0, 1).
    v.GetElement(0)->SetSample(0, 4, 1);
    v.GetElement(0)->SetSample(1, 6, 1);
    v.GetElement(2)->SetSample(1, 2, 1);
    // Sums 4 + 6 + 2 over weights 3 plus the empty element's 1; SampleWeight leaves that extra 1
    // out.
    EXPECT_DOUBLE_EQ(v.NetValue(nullptr), 12.0 / 4);
    EXPECT_DOUBLE_EQ(v.SampleWeight(), 3);
    v.GetElement(0)->SetSample(0, 100, 1);  // cached: unchanged until cleared
    EXPECT_DOUBLE_EQ(v.NetValue(nullptr), 3);

    w.GetElement(0)->SetSample(1, 1, 1);
    w.GetElement(2)->SetSample(1, 1, 1);
    EXPECT_DOUBLE_EQ(w.NetValue(nullptr), 2.0 / 3);
    // Drops the cached 3 but keeps the samples, so after the match 6 + 2 remains over 2 + 1.
    v.ClearVal();
    EXPECT_EQ(v.MakeMatch(w), 1);  // v loses sample 0 of element 0
    EXPECT_DOUBLE_EQ(v.NetValue(nullptr), 8.0 / 3);
    EXPECT_TRUE(w.Cached());  // the other side keeps its cached value

    ArbFOMValue copy;
    // The target was never built; assignment brings the cached quotient along.
    copy = v;
    EXPECT_TRUE(copy.Cached());
    EXPECT_DOUBLE_EQ(copy.NetValue(nullptr), 8.0 / 3);
}

}  // namespace
