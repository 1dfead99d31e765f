/*
 * Checks the float matrix's shape bookkeeping, row-major access, resizing, copying and block
 * ownership. Element i is filled with i + 0.5, so a value read later shows which flat slot it came
 * from, and the tests can tell whether an operation moved elements or only changed how they are
 * addressed. The shapes are small enough to work out each expected value by hand.
 */
#include "engine/platform/fmatrix.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

namespace {

void FillSequence(FMatrix& m) {
    for (int64_t i = 0; i < m.count; ++i) *m[i] = static_cast<float>(i) + 0.5f;
}

TEST(FMatrixTest, ShapeAndElementAccess) {
    FMatrix e;
    EXPECT_EQ(e.data, nullptr);
    EXPECT_EQ(e.rows, 0);
    EXPECT_EQ(e.cols, 0);
    EXPECT_EQ(e.count, 0);

    FMatrix m(2, 6);
    ASSERT_NE(m.data, nullptr);
    EXPECT_EQ(m.count, 12);
    FillSequence(m);
    EXPECT_EQ(*m(1, 2), 8.5f);  // row-major: 1 * 6 + 2
    *m(0, 5) = -1.0f;
    EXPECT_EQ(*m[5], -1.0f);
    m.Zero();
    for (int64_t i = 0; i < m.count; ++i) EXPECT_EQ(*m[i], 0.0f);
}

TEST(FMatrixTest, ReshapeKeepsFlatOrder) {
    FMatrix m(2, 6);
    FillSequence(m);
    float* before = m.data;
    m.Reshape(3, 4);
    EXPECT_EQ(m.data, before);
    EXPECT_EQ(m.rows, 3);
    EXPECT_EQ(m.cols, 4);
    EXPECT_EQ(m.count, 12);
    EXPECT_EQ(*m(1, 0), 4.5f);
    EXPECT_EQ(*m(2, 3), 11.5f);
}

TEST(FMatrixTest, DimKeepsLeadingValues) {
    FMatrix m(2, 3);
    FillSequence(m);
    ASSERT_EQ(m.Dim(4, 5), 1);
    EXPECT_EQ(m.count, 20);
    // The old values keep their flat order, not their row and column: 3.5 was at (1, 0) of the 2x3
    // shape and is at (0, 3) of the 4x5 one.
    for (int64_t i = 0; i < 6; ++i) EXPECT_EQ(*m[i], static_cast<float>(i) + 0.5f);
    ASSERT_EQ(m.Dim(1, 2), 1);
    EXPECT_EQ(m.count, 2);
    EXPECT_EQ(*m[1], 1.5f);
    ASSERT_EQ(m.Dim(0, 7), 1);
    EXPECT_EQ(m.count, 0);
    EXPECT_EQ(m.data, nullptr);
}

TEST(FMatrixTest, ImpossibleSizesLeaveTheMatrixAlone) {
    FMatrix m(2, 2);
    FillSequence(m);
    EXPECT_EQ(m.Dim(-1, 3), 0);
    // The product of these two sizes does not fit in 64 signed bits, so it has to be refused
    // without relying on the wrapped count.
    EXPECT_EQ(m.Dim(std::numeric_limits<int64_t>::max() / 2, 4), 0);
    EXPECT_EQ(m.rows, 2);
    EXPECT_EQ(m.count, 4);
    EXPECT_EQ(*m[3], 3.5f);
    FMatrix n(-2, 5);
    EXPECT_EQ(n.data, nullptr);
    EXPECT_EQ(n.count, 0);
}

TEST(FMatrixTest, CopyIsDeepAndAssignmentKeepsTheShape) {
    FMatrix a(3, 2);
    FillSequence(a);
    FMatrix b(a);
    EXPECT_NE(b.data, a.data);
    EXPECT_EQ(b.rows, 3);
    EXPECT_EQ(b.cols, 2);
    *a[0] = 99.0f;
    EXPECT_EQ(*b[0], 0.5f);

    // Assignment copies this matrix's count from the other, shapes untouched.
    FMatrix c(2, 2);
    c.Zero();
    c = a;
    EXPECT_EQ(c.rows, 2);
    EXPECT_EQ(c.cols, 2);
    EXPECT_EQ(*c[0], 99.0f);
    // Flat element 3 of a, its (1, 1). The last two of a's six values have no place in c.
    EXPECT_EQ(*c[3], 3.5f);
    FMatrix d(1, 6);
    d.Reshaped(a);
    EXPECT_EQ(d.rows, 1);
    EXPECT_EQ(*d[5], 5.5f);
    d = d;
    EXPECT_EQ(*d[5], 5.5f);

    FMatrix empty;
    FMatrix e(empty);
    EXPECT_EQ(e.data, nullptr);
    EXPECT_EQ(e.count, 0);
}

TEST(FMatrixTest, ReplaceAdoptsTheBlock) {
    FMatrix m(2, 2);
    // From malloc, because the matrix takes the block over and nothing here frees it.
    float* p = static_cast<float*>(std::malloc(4 * sizeof(float)));
    for (int i = 0; i < 4; ++i) p[i] = 10.0f + i;
    m.Replace(p);
    EXPECT_EQ(m.data, p);
    EXPECT_EQ(*m(1, 1), 13.0f);
    m.Replace(p);  // its own block again: nothing freed
    EXPECT_EQ(*m(1, 0), 12.0f);
}

}  // namespace
