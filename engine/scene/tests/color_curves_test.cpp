/*
 * Edits a shot's color curves through ColorCurveAccess and checks the outcome there and in the
 * store, where a channel has a list of control points and a parallel list of corner types. The
 * fixture's curves pointer and app name one object, so edits made through curves fall into the
 * step that app->Begin opens and that Accept closes or Cancel takes back. The tests start from a
 * shot whose channels hold two default points. Later ones cover copying, edits cut short by lack
 * of memory, undo with reload, and the same curve lists on prep set records.
 */
#include "engine/scene/color_curves.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/scene/key_accessor.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/object_fixtures.h"
#include "testsupport/refused_reallocs.h"

namespace {

class ColorCurvesTest : public corvex::test::ObjectSceneTest {
protected:
    void SetUp() override {
        ObjectSceneTest::SetUp();
        curves = app;
    }
    void TearDown() override {
        ObjectSceneTest::TearDown();
    }
    ColorCurveAccess* curves = nullptr;
};

TEST_F(ColorCurvesTest, ResetStateAndWhatSpoilsIt) {
    for (int c = 0; c < kKurveChannels; c++) {
        EXPECT_EQ(curves->GetShotPreKurveCPatDefaults(shot, c), 1) << c;
        EXPECT_EQ(curves->GetShotPreKurveNCP(shot, c), 2);
        // Channel 4 differs from the rest: its first point is (0, 1) with corner type 1, so its
        // default curve is flat at 1, while the others run from (0, 0) to (1, 1).
        EXPECT_EQ(curves->GetShotPreKurveCP(shot, c, 0, 50), PoinT(0, c == 4 ? 1 : 0));
        EXPECT_EQ(curves->GetShotPreKurveCP(shot, c, 1, 50), PoinT(1, 1));
        EXPECT_EQ(curves->GetShotPreKurveCPCornerType(shot, c, 0), c == 4 ? 1 : 0);
    }
    EXPECT_EQ(curves->GetShotPreKurveMode(shot), 0);
    DRect r = curves->GetShotPreKurveRange(shot);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.right, 1);
    EXPECT_EQ(r.bottom, 1);

    curves->SetShotPreKurveCP(shot, 0, 1, 0, 1, 0.9);
    EXPECT_EQ(curves->GetShotPreKurveCPatDefaults(shot, 0), 0);
    // The position (0, 0) is this point's default, yet setting it at frame 12 adds a key, which is
    // enough to make the channel count as changed.
    curves->SetShotPreKurveCP(shot, 1, 0, 12, 0, 0);
    EXPECT_EQ(curves->GetShotPreKurveCPatDefaults(shot, 1), 0);
    curves->SetShotPreKurveCPCornerType(1, shot, 2, 1);
    EXPECT_EQ(curves->GetShotPreKurveCPatDefaults(shot, 2), 0);
    curves->InsertShotPreKurveCP(shot, 3, 1);
    EXPECT_EQ(curves->GetShotPreKurveCPatDefaults(shot, 3), 0);
    EXPECT_EQ(curves->GetShotPreKurveCPatDefaults(shot, 4), 1);
    // Channel 5 was not edited either, but it lies past the last channel, and a channel that does
    // not exist answers 0 rather than 1.
    EXPECT_EQ(curves->GetShotPreKurveCPatDefaults(shot, 5), 0);

    curves->ResetVidevi(kClassShot, shot);
    for (int c = 0; c < kKurveChannels; c++) EXPECT_EQ(curves->GetShotPreKurveCPatDefaults(shot, c), 1) << c;
}

TEST_F(ColorCurvesTest, CornerPointsBecomeDoubleKnots) {
    curves->InsertShotPreKurveCP(shot, 0, 1);
    curves->SetShotPreKurveCP(shot, 0, 1, 0, 0.5, 0.7);
    ASSERT_EQ(curves->GetShotPreKurveNCP(shot, 0), 3);
    Tab<double> xs, ys;
    curves->GetShotPreKurveCPs(shot, 0, 0, xs, ys);
    EXPECT_EQ(xs.Count(), 3);
    curves->SetShotPreKurveCPCornerType(1, shot, 0, 1);
    curves->GetShotPreKurveCPs(shot, 0, 0, xs, ys);
    ASSERT_EQ(xs.Count(), 4);
    ASSERT_EQ(ys.Count(), 4);
    // The points (0, 0), (0.5, 0.7), (1, 1) give four entries because the middle corner is written
    // twice; a repeated knot lets a spline break its slope there.
    const double wantX[4] = {0, 0.5, 0.5, 1}, wantY[4] = {0, 0.7, 0.7, 1};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(xs[i], wantX[i]);
        EXPECT_EQ(ys[i], wantY[i]);
    }
    // End points are never doubled, whatever their corner type.
    curves->GetShotPreKurveCPs(shot, 4, 0, xs, ys);
    // Point 0 of channel 4 has corner type 1 by default, so doubling it would give 3 entries here.
    EXPECT_EQ(xs.Count(), 2);
    Tab<PoinT> none;
    // xs still holds the two entries of the previous call, so a count of 0 shows that the output
    // is replaced and not appended to.
    curves->ShotAdjustForKurveCornerType(shot, 4, none, xs, ys);
    EXPECT_EQ(xs.Count(), 0);
    Tab<PoinT> one;
    one.Append(PoinT(0.3, 0.3));
    // A lone point is the first and the last at once, so it stays single although corner type 1 is
    // stored for index 0.
    curves->ShotAdjustForKurveCornerType(shot, 4, one, xs, ys);
    EXPECT_EQ(xs.Count(), 1);
}

TEST_F(ColorCurvesTest, AnimatedControlPoints) {
    // The point starts at (1, 1) with one key, so a value set at frame 20 becomes the second key,
    // at index 1. Halfway there, at frame 10, y is halfway from 1 to 0.5.
    curves->SetShotPreKurveCP(shot, 3, 1, 20, 1, 0.5);
    EXPECT_EQ(curves->GetShotPreKurveCPNKey(shot, 3, 1), 2);
    EXPECT_EQ(curves->ShotPreKurveCPKeyIdx(shot, 3, 1, 20), 1);
    EXPECT_LT(curves->ShotPreKurveCPKeyIdx(shot, 3, 1, 21), 0);
    PoinT mid = curves->GetShotPreKurveCP(shot, 3, 1, 10);
    EXPECT_DOUBLE_EQ(mid.y, 0.75);
    // Channel -1 asks whether some channel has a key at the frame; here channel 3 is the one that
    // does.
    EXPECT_EQ(curves->IsKurveKeyed(shot, -1, 20), 1);
    EXPECT_EQ(curves->IsKurveKeyed(shot, 2, 20), 0);
    EXPECT_EQ(curves->IsKurveKeyed(shot, 3, 20), 1);
    EXPECT_EQ(curves->IsKurveKeyed(shot, -1, 21), 0);

    EXPECT_EQ(curves->GetShotPreKurveCPKeyType(shot, 3, 1, 20), 1);
    // A frame without a key reads as type 0, the same answer as for a key of type 0, so the getter
    // alone cannot tell the two apart.
    EXPECT_EQ(curves->GetShotPreKurveCPKeyType(shot, 3, 1, 19), 0);
    curves->SetShotPreKurveCPKeyType(0, shot, 3, 1, 20);
    EXPECT_EQ(curves->GetShotPreKurveCPKeyType(shot, 3, 1, 20), 0);
    EXPECT_EQ(curves->SetShotPreKurveCPKeyType(0, shot, 3, 1, 19), 0);

    // Removing the keys leaves the point in the list. Deleting the point is a separate step, and
    // it takes the matching corner element along, from two down to one.
    curves->DeleteShotPreKurveCPKey(shot, 3, 1, 0, kDeleteAllKeys);
    EXPECT_EQ(curves->GetShotPreKurveCPNKey(shot, 3, 1), 0);  // no key comes back
    curves->DeleteShotPreKurveCP(shot, 3, 1);
    EXPECT_EQ(curves->GetShotPreKurveNCP(shot, 3), 1);
    EXPECT_EQ(app->GetCount(kClassShot, shot, kAttrKurveCorners + 3), 1);
}

TEST_F(ColorCurvesTest, CopyChannel) {
    const std::string before = Dump();
    EXPECT_EQ(curves->CopyKurveFromTo(shot, 2, 2), 0);
    EXPECT_TRUE(Dump() == before);

    curves->InsertShotPreKurveCP(shot, 1, 1);
    curves->SetShotPreKurveCP(shot, 1, 1, 0, 0.4, 0.6);
    curves->SetShotPreKurveCPCornerType(1, shot, 1, 1);
    EXPECT_EQ(curves->CopyKurveFromTo(shot, 1, 4), 1);
    ASSERT_EQ(curves->GetShotPreKurveNCP(shot, 4), 3);
    EXPECT_EQ(curves->GetShotPreKurveCP(shot, 4, 1, 0), PoinT(0.4, 0.6));
    EXPECT_EQ(curves->GetShotPreKurveCPCornerType(shot, 4, 1), 1);
    // A deep copy: editing the copy leaves the source alone.
    curves->SetShotPreKurveCP(shot, 4, 1, 0, 0.1, 0.1);
    EXPECT_EQ(curves->GetShotPreKurveCP(shot, 1, 1, 0), PoinT(0.4, 0.6));
}

// The corner list runs parallel to the control points, so an edit of both
// is one change: when the store cannot record one of its writes (no room
// for the undo record, or for the list), those before it are taken back.
// The points were left copied, inserted or deleted over the old corner
// list, each corner type then belonging to another point, and were saved
// so. Memory runs out at every point, behind pending records of every count,
// so that each write's record in turn is the one without room.
TEST_F(ColorCurvesTest, AnEditTheStoreCannotRecordLeavesPointsAndCornersTogether) {
    // Channel 1: (0, 0), a corner at (0.4, 0.6), (1, 1).
    curves->InsertShotPreKurveCP(shot, 1, 1);
    curves->SetShotPreKurveCP(shot, 1, 1, 0, 0.4, 0.6);
    curves->SetShotPreKurveCPCornerType(1, shot, 1, 1);
    // Closes the setup as a step of its own, so that the Cancel calls below do not take it back.
    app->Accept("Corner");
    // Each point of the channel with its corner type, and the corner count.
    auto state = [&](int c) {
        std::string out;
        const int n = curves->GetShotPreKurveNCP(shot, c);
        for (int p = 0; p < n; p++) {
            const PoinT q = curves->GetShotPreKurveCP(shot, c, p, 0);
            out += std::to_string(q.x) + "," + std::to_string(q.y) + "," +
                   std::to_string(curves->GetShotPreKurveCPCornerType(shot, c, p)) + " ";
        }
        return out + "/ " + std::to_string(app->GetCount(kClassShot, shot, kAttrKurveCorners + c));
    };
    const struct {
        const char* name;
        int channel;
        std::function<int()> edit;
    } edits[] = {
        {"copy", 4, [&] { return curves->CopyKurveFromTo(shot, 1, 4); }},
        {"insert", 1, [&] { return curves->InsertShotPreKurveCP(shot, 1, 1); }},
        {"delete", 1, [&] { return curves->DeleteShotPreKurveCP(shot, 1, 1); }},
    };
    for (const auto& e : edits) {
        const std::string before = state(e.channel);
        // A trial run with memory to spare records what the finished edit looks like, then Cancel
        // restores the start.
        app->Begin();
        ASSERT_EQ(e.edit(), 1) << e.name;
        const std::string after = state(e.channel);
        app->Cancel();
        // An edit that changed nothing would satisfy both branches below and prove nothing.
        ASSERT_NE(before, after) << e.name;
        int kept = 0, done = 0;
        // The filler count shifts where the pending records run out of room, and pass sets how
        // many reallocs succeed before one is refused; together they give 48 * 6 = 288 runs per
        // edit.
        for (int filler = 0; filler < 48; filler++) {
            for (int pass = 0; pass < 6; pass++) {
                SCOPED_TRACE(testing::Message() << e.name << ", " << filler << " records pending, " << pass
                                                << " reallocs granted");
                app->Begin();
                // The mode is outside what state() reads, so the filler records do not show up in
                // the comparison.
                for (int k = 0; k < filler; k++) curves->SetShotPreKurveMode(shot, k);
                int result = 0;
                {
                    // The inner scope ends the shortage before state() builds its strings and
                    // Cancel runs.
                    corvex::test::RefusedReallocs shortOfMemory(1, pass);
                    result = e.edit();
                }
                const std::string now = state(e.channel);
                // A nonzero result must mean the whole edit and 0 none of it; a half-made edit
                // would match neither string.
                if (result) {
                    done++;
                    EXPECT_EQ(now, after);
                } else {
                    kept++;
                    EXPECT_EQ(now, before);
                }
                app->Cancel();
            }
        }
        EXPECT_GT(kept, 0) << e.name;
        EXPECT_GT(done, 0) << e.name;
    }
    // A corner list shorter than the points, or none, has no element to
    // follow the point: the point alone comes and goes, as it always did.
    app->Delete(1, kClassShot, shot, kAttrKurveCorners + 2, 1);
    EXPECT_EQ(curves->DeleteShotPreKurveCP(shot, 2, 1), 1);
    EXPECT_EQ(curves->GetShotPreKurveNCP(shot, 2), 1);
    app->SetTree(nullptr, kClassShot, shot, kAttrKurveCorners + 3);
    EXPECT_EQ(curves->InsertShotPreKurveCP(shot, 3, 1), 1);
    EXPECT_EQ(curves->GetShotPreKurveNCP(shot, 3), 3);
}

TEST_F(ColorCurvesTest, EditsUndoExactlyAndSurviveReload) {
    const std::string before = Dump();
    app->Begin();
    curves->SetShotPreKurveMode(shot, 2);
    DRect range;
    range.left = 0.1;
    range.top = 0.2;
    range.right = 0.8;
    range.bottom = 0.9;
    curves->SetShotPreKurveRange(shot, range);
    curves->InsertShotPreKurveCP(shot, 2, 1);
    curves->SetShotPreKurveCP(shot, 2, 1, 5, 0.25, 0.5);
    curves->SetShotPreKurveCPCornerType(1, shot, 2, 1);
    app->Accept("Curves");
    // The five edits between Begin and Accept form one step, so a single undo must bring back the
    // exact dump.
    app->UndoScene(0);
    EXPECT_TRUE(Dump() == before);
    app->RedoScene();
    SaveAndReload();
    // Read through app again, since curves keeps the pointer taken in SetUp and a reload may leave
    // app naming another object.
    ColorCurveAccess& reloaded = *app;
    EXPECT_EQ(reloaded.GetShotPreKurveMode(shot), 2);
    EXPECT_EQ(reloaded.GetShotPreKurveRange(shot).right, 0.8);
    EXPECT_EQ(reloaded.GetShotPreKurveCP(shot, 2, 1, 5), PoinT(0.25, 0.5));
    EXPECT_EQ(reloaded.GetShotPreKurveCPCornerType(shot, 2, 1), 1);
    EXPECT_EQ(reloaded.GetShotPreKurveCPatDefaults(shot, 0), 1);
}

TEST_F(ColorCurvesTest, PrepSetRecords) {
    app->Sprout(kClassPrepSet, 0);
    curves->InitVidevi(kClassPrepSet, 0);
    // InitVidevi leaves the point list empty; the two default points come from ResetVidevi.
    EXPECT_EQ(app->GetCount(kClassPrepSet, 0, kAttrKurvePoints + 4), 0);
    // Nothing is stored at index 7, so the read falls back to the default: 1 for channel 4 and 0
    // for channel 3, matching the corner types of a shot's first points.
    EXPECT_EQ(app->GetC(kClassPrepSet, 0, kAttrKurveCorners + 4, 7), 1);  // the list default
    EXPECT_EQ(app->GetC(kClassPrepSet, 0, kAttrKurveCorners + 3, 7), 0);
    curves->ResetVidevi(kClassPrepSet, 0);
    EXPECT_EQ(app->GetCount(kClassPrepSet, 0, kAttrKurvePoints + 4), 2);
    KeyAccessor5 k(2, app, kClassPrepSet, 0, kAttrKurvePoints + 4, 0);
    EXPECT_EQ(k.GetPt(3), PoinT(0, 1));
    // A record without a curve block gets one from a channel reset.
    app->Sprout(kClassPrepSet, 1);
    curves->ResetKurveChan(kClassPrepSet, 1, 2);
    EXPECT_EQ(app->GetCount(kClassPrepSet, 1, kAttrKurvePoints + 2), 2);
    EXPECT_EQ(app->GetCount(kClassPrepSet, 1, kAttrKurveCorners + 2), 2);
}

}  // namespace
