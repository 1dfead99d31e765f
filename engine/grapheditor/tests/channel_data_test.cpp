// Channel records, key lists, the offset allocator and the nominal ranges.

#include "engine/grapheditor/channel_data.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/grapheditor/channel_offsets.h"
#include "engine/grapheditor/channel_ranges.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/tracker_fixtures.h"

namespace {

Tab<int> TabOf(std::vector<int> v) {
    Tab<int> t;
    for (int x : v) t.Append(x);
    return t;
}
std::vector<int> VecOf(const Tab<int>& t) { return std::vector<int>(t.begin(), t.end()); }

TEST(ChannelData, SpanAndValues) {
    ChannelData d(7, 3, "trkupos");
    EXPECT_STREQ(d.shortId, "trkupos");
    EXPECT_EQ(d.userName, nullptr);
    d.SetUserName("U. Pos");
    EXPECT_STREQ(d.userName, "U. Pos");
    d.SetFrame(10, 14);
    ASSERT_EQ(d.values.Count(), 5);
    ASSERT_EQ(d.keyTypes.Count(), 5);
    d.Put(12, 0.25, kMarkKey);
    d.Put(15, 9.0, kMarkValue);  // past the span: ignored
    double v = -1;
    EXPECT_EQ(d.GetValue(12, v), kMarkKey);
    EXPECT_DOUBLE_EQ(v, 0.25);
    EXPECT_EQ(d.GetValue(10, v), kMarkNone);
    EXPECT_DOUBLE_EQ(v, 0.0);
    v = -1;
    EXPECT_EQ(d.GetValue(9, v), 0);
    EXPECT_EQ(d.GetValue(15, v), 0);
    EXPECT_DOUBLE_EQ(v, -1);  // untouched outside the span

    // last < first: no elements, nothing answers; the whole int range does
    // not wrap into a small span.
    d.SetFrame(20, 19);
    EXPECT_EQ(d.values.Count(), 0);
    EXPECT_EQ(d.GetValue(20, v), 0);
    d.SetFrame(INT32_MIN, INT32_MAX);
    EXPECT_EQ(d.values.Count(), 0);
    EXPECT_EQ(d.GetValue(0, v), 0);
}

TEST(ChannelKeyList, MergeList) {
    struct Case {
        std::vector<int> into, other, want;
    };
    const Case cases[] = {
        {{5, 20, 40}, {10, 20, 30}, {5, 10, 20, 30, 40}},
        {{5, 20, 40}, {}, {5, 20, 40}},
        {{}, {1, 2}, {1, 2}},
        {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}},
        {{50}, {-3, 0, 50, 60}, {-3, 0, 50, 60}},
    };
    for (const Case& c : cases) {
        ChannelKeyList k(4);
        k.frames = TabOf(c.into);
        Tab<int> other = TabOf(c.other);
        k.MergeList(other);
        EXPECT_EQ(VecOf(k.frames), c.want);
        EXPECT_EQ(VecOf(other), c.other);  // the given list is unchanged
    }
    ChannelKeyList k;
    k.frames = TabOf({8, 3});
    EXPECT_EQ(k.IsKeyedOn(3), 1);
    EXPECT_EQ(k.IsKeyedOn(8), 1);
    EXPECT_EQ(k.IsKeyedOn(4), 0);
}

TEST(ChannelOffsets, FirstAssignsAndRefusals) {
    ChannelOffsetAllocator a;
    ASSERT_EQ(a.bases.Count(), 23);
    EXPECT_EQ(a.Assign(14, 8, 3), 3);      // corners first: their block starts at 0
    EXPECT_EQ(a.Assign(0, 22, 5), 8 + 5);  // trackers next
    EXPECT_EQ(a.Assign(14, 8, 7), 7);      // the same numbers as before
    EXPECT_EQ(a.Assign(14, 8, 8), -1);     // past the block of 8
    EXPECT_EQ(a.Assign(0, 22, -1), -1);
    EXPECT_EQ(a.total, 30);
    EXPECT_EQ(a.Assign(30, 4, 8), -1);  // refused before any block is made
    EXPECT_EQ(a.bases.Count(), 23);
    EXPECT_EQ(a.Assign(30, 4, 1), 31);
    ASSERT_EQ(a.bases.Count(), 31);
    for (int k = 23; k < 30; k++) EXPECT_EQ(a.bases[k], -1) << k;
    EXPECT_EQ(a.bases[30], 30);
}

TEST(ChannelRanges, UnderlyingAndMatchable) {
    EXPECT_EQ(UnderlyingRange(-1), -1);
    EXPECT_EQ(UnderlyingRange(43), -1);
    EXPECT_EQ(UnderlyingRange(14), 5);
    EXPECT_EQ(UnderlyingRange(41), 41);
    struct Case {
        int a, b, want;
    };
    const Case cases[] = {{7, 20, 1}, {1, 7, 0}, {3, 7, 1},  {3, 1, 1},   {40, 3, 1},
                          {5, 30, 1}, {5, 4, 0}, {2, 24, 1}, {12, 38, 1}, {0, 1, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(MatchableRanges(c.a, c.b), c.want) << c.a << " " << c.b;
        EXPECT_EQ(MatchableRanges(c.b, c.a), c.want) << c.b << " " << c.a;
    }
}

class NominalRangeTest : public corvex::test::FreshSceneTest {};

TEST_F(NominalRangeTest, ScaledByMeanWorldSize) {
    Pint o = app->NewObj(1);
    app->SetObjWorldSize(cam, 100);
    app->SetObjWorldSize(o, 300);
    struct Case {
        int idx;
        double low, centre, high, position;
    };
    const Case cases[] = {
        {0, 0, 0, 1, 0},        {-5, 0, 0, 1, 0},      {43, 0, 0, 1, 0},       {11, 0, 60, 120, 0.5},
        {13, 0.5, 1, 1.5, 0.5}, {18, 0.25, 1, 4, 0.2}, {5, -200, 0, 200, 0.5}, {6, -1, 0, 1, 0.5},
        {30, 0, 0, 2, 0},       {42, -5, 0, 5, 0.5},
    };
    for (const Case& c : cases) {
        double lo = -9, ce = -9, hi = -9, pos = -9;
        ASSERT_EQ(NominalRange(app, c.idx, lo, ce, hi, pos), 1) << c.idx;
        EXPECT_DOUBLE_EQ(lo, c.low) << c.idx;
        EXPECT_DOUBLE_EQ(ce, c.centre) << c.idx;
        EXPECT_DOUBLE_EQ(hi, c.high) << c.idx;
        EXPECT_DOUBLE_EQ(pos, c.position) << c.idx;
    }
}

// Without cameras or objects (or with sizes that give no scale) the
// world-sized ranges have no mean to scale by: no range, nothing divided.
TEST_F(NominalRangeTest, NoMeanWorldSizeNoRange) {
    double lo = -9, ce = -9, hi = -9, pos = -9;
    EXPECT_EQ(NominalRange(nullptr, 5, lo, ce, hi, pos), 0);
    {
        CvxI empty(1);  // no document: no cameras, no objects
        ASSERT_EQ(empty.NObj(), 0);
        EXPECT_EQ(NominalRange(&empty, 6, lo, ce, hi, pos), 0);
    }
    app->SetObjWorldSize(cam, 0);
    for (int idx : {5, 6, 30}) {
        EXPECT_EQ(NominalRange(app, idx, lo, ce, hi, pos), 0) << idx;
        EXPECT_DOUBLE_EQ(pos, -9);
    }
    EXPECT_EQ(NominalRange(nullptr, 7, lo, ce, hi, pos), 1);  // the others need no scene
    EXPECT_DOUBLE_EQ(hi, 180);
}

}  // namespace
