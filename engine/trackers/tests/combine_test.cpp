// Merging one tracker into another on hand-built trackers of a 100-frame
// shot: the merged frame records, the enable runs, weights, keys, flags,
// colours, constraints and the solved position.

#include <gtest/gtest.h>

#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tests/tracker_fixture.h"
#include "engine/trackers/tracker_record.h"

namespace corvex::test {
namespace {

constexpr int kCombineValid = TrackProcessed | TrackEnabled | TrackValid;

class CombineTest : public TrackerTest {
protected:
    // A tracker of the camera, on over [on, off) (off < 0: to the end), with
    // positions on [first, last] at (base + f / 1000, base).
    TkInt Track(int on, int off, int first, int last, double base, double fom = 0.5) {
        TkInt t = app->NewTracker(cam);
        app->SetTrackerEnable(t, on, 1);
        if (off >= 0) app->SetTrackerEnable(t, off, 0);
        for (int f = first; f <= last; f++)
            app->SetTrackerHistory(t, f, kCombineValid, PoinT(base + f / 1000.0, base), fom, 1);
        return t;
    }
    int Stored(TkInt t, int f, PoinT& uv, double& fom) { return app->GetTrackerHistory(t, f, uv, fom, 1); }
};

TEST_F(CombineTest, FrameRecordsTakeTheMeanWhereBothAreValidAndEitherAlone) {
    const TkInt from = Track(0, -1, 10, 20, 0.1, 0.8);
    const TkInt into = Track(0, -1, 15, 30, 0.3, 0.6);
    app->SetTrackerHistory(from, 12, kCombineValid | TrackEdgeMatch, PoinT(0.1, 0.2), 0.8, 1);
    app->SetTrackerHistory(into, 12, kCombineValid | TrackKeyed, PoinT(0.3, 0.4), 0.6, 1);
    app->CombineInto(from, into);

    PoinT uv;
    double fom = 0;
    EXPECT_EQ(Stored(into, 12, uv, fom), kCombineValid | TrackEdgeMatch | TrackKeyed);
    EXPECT_FLOAT_EQ(uv.x, 0.2f);
    EXPECT_FLOAT_EQ(uv.y, 0.3f);
    EXPECT_FLOAT_EQ(fom, 0.7f);
    // The keyed record became a position key of into.
    PoinT key;
    EXPECT_GE(app->GetTrackerKey(into, 12, key, 1), 0);
    EXPECT_FLOAT_EQ(key.x, 0.2f);

    struct Case {
        int frame;
        int status;
        double u, fom;
    } cases[] = {
        {11, kCombineValid, 0.1 + 0.011, 0.8},                       // from alone
        {17, kCombineValid, (0.1 + 0.017 + 0.3 + 0.017) / 2, 0.7},  // both
        {25, kCombineValid, 0.3 + 0.025, 0.6},                       // into alone
        {50, TrackEnabled, 0, 0},                                    // neither: bits 0x1 and 0x2 only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        EXPECT_EQ(Stored(into, c.frame, uv, fom), c.status);
        EXPECT_FLOAT_EQ(uv.x, float(c.u));
        EXPECT_FLOAT_EQ(fom, float(c.fom));
    }
    EXPECT_EQ(app->GetTrackerDone(into), 1);
    // from is only read.
    EXPECT_EQ(app->GetTrackerDone(from), 0);
    EXPECT_FALSE(Stored(from, 25, uv, fom) & TrackValid);
}

// The enable channel ends on exactly over the enabled runs of the records,
// whichever way into tracks.
TEST_F(CombineTest, EnableRunsFollowTheRecordsInEitherDirection) {
    for (int backward : {0, 1}) {
        SCOPED_TRACE(backward);
        const TkInt from = Track(10, 21, 10, 20, 0.1);
        const TkInt into = app->NewTracker(cam);
        app->SetTrackerBackward(into, backward);
        if (backward) {
            app->SetTrackerEnable(into, 40, 1);
            app->SetTrackerEnable(into, 29, 0);
        } else {
            app->SetTrackerEnable(into, 30, 1);
            app->SetTrackerEnable(into, 41, 0);
        }
        for (int f = 30; f <= 40; f++) app->SetTrackerHistory(into, f, kCombineValid, PoinT(0.2, 0.2), 0.5, 1);
        app->CombineInto(from, into);
        for (int f = 0; f <= 99; f++) {
            const int on = (f >= 10 && f <= 20) || (f >= 30 && f <= 40);
            EXPECT_EQ(app->GetTrackerEnable(into, f), on) << "frame " << f;
        }
    }
}

TEST_F(CombineTest, WeightKeysTakeTheSmallerAndANegativeWeightCountsAsZero) {
    const TkInt from = Track(0, -1, 0, 99, 0.1);
    const TkInt into = Track(0, -1, 0, 99, 0.2);
    app->SetTrackerWeight(into, 0, 0.8);
    app->SetTrackerWeight(into, 90, 0.8);
    app->SetTrackerWeight(from, 30, 0.5);
    app->SetTrackerWeight(from, 40, -0.3);
    app->SetTrackerWeight(from, 60, 0.9);
    app->CombineInto(from, into);
    EXPECT_GE(app->TrackerWeightKeyIdx(into, 30), 0);
    EXPECT_DOUBLE_EQ(app->GetTrackerWeight(into, 30), 0.5);
    EXPECT_DOUBLE_EQ(app->GetTrackerWeight(into, 40), 0.0);
    // into's own 0.8 is smaller than from's 0.9.
    EXPECT_DOUBLE_EQ(app->GetTrackerWeight(into, 60), 0.8);
    EXPECT_LT(app->TrackerWeightKeyIdx(into, 50), 0);
}

TEST_F(CombineTest, FlagsColoursAndConstraintsAreOnlyAdded) {
    const TkInt from = Track(0, -1, 0, 9, 0.1);
    const TkInt into = Track(0, -1, 0, 9, 0.2);
    app->SetTrackerBlipAndFrame(into, 3, 5);  // not golden
    app->SetTrackerExportable(from, 1);
    app->SetTrackerExportable(into, 0);
    app->SetTrackerPrimColor(from, 0x00FF00);
    app->SetTrackerPrimColor(into, 0x0000FF);
    app->SetTrackerAltColor(from, 0x123456);
    app->SetTrackerAltColor(into, kTrackerColorUnset);
    app->SetTrackerAxisLock(from, 5);
    app->SetTrackerSeedPos(from, Vector(1, 2, 3));
    app->SetTrackerLink(from, 7);
    app->SetTrackerDist(from, 2.5);
    app->SetTrackerAxisPolarity(from, 0x11);
    app->SetTrackerOffset(into, 5, PoinT(0.01, 0.01));
    app->SetTrackerDone(into, 1);  // locked before: the merge still runs
    app->CombineInto(from, into);

    EXPECT_EQ(app->GetTrackerExportable(into), 1);
    EXPECT_EQ(app->TrackerIsGolden(into), 1);
    EXPECT_EQ(app->GetTrackerPrimColor(into), 0x0000FF);
    EXPECT_EQ(app->GetTrackerAltColor(into), 0x123456);
    EXPECT_EQ(app->GetTrackerAxisLock(into), 5);
    EXPECT_EQ(app->GetTrackerSeedPos(into).z, 3);
    EXPECT_EQ(app->GetTrackerLink(into), 7);
    EXPECT_EQ(app->GetTrackerDist(into), 2.5);
    EXPECT_EQ(app->GetTrackerAxisPolarity(into), 0x11);
    EXPECT_EQ(app->TrackerOffsetKeyIdx(into, 5), -1);
    EXPECT_EQ(app->GetTrackerDone(into), 1);

    // An into that has a lock keeps its own seed, link and distance.
    const TkInt other = Track(0, -1, 0, 9, 0.3);
    app->SetTrackerAxisLock(other, 2);
    app->SetTrackerSeedPos(other, Vector(4, 5, 6));
    app->SetTrackerLink(other, -1);
    app->CombineInto(from, other);
    EXPECT_EQ(app->GetTrackerAxisLock(other), 2);
    EXPECT_EQ(app->GetTrackerSeedPos(other).x, 4);
    EXPECT_EQ(app->GetTrackerLink(other), -1);
}

TEST_F(CombineTest, SolvedPositionAndZeroWeight) {
    struct Case {
        int fromSolved, intoSolved, fromFar, intoFar;
        int state;
        double x;
        int fromZwt, intoZwt, zwt;
    } cases[] = {
        {1, 0, 0, 0, 1, 2.0, 1, 1, 1},  // into becomes solved at from's point
        {1, 1, 0, 0, 1, 3.0, 1, 0, 0},  // the mean
        {1, 0, 1, 0, 0, 0.0, 0, 1, 0},  // far and near: untouched
        {2, 0, 0, 0, 0, 0.0, 0, 0, 0},  // an individual path does not count
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fromSolved << c.intoSolved << c.fromFar << c.intoFar);
        const TkInt from = Track(0, -1, 0, 9, 0.1);
        const TkInt into = Track(0, -1, 0, 9, 0.2);
        app->SetTrackerSolvePos(from, Vector(2, 0, 0), c.fromSolved);
        app->SetTrackerSolvePos(into, Vector(4, 0, 0), c.intoSolved);
        app->SetTrackerGotFar(from, c.fromFar);
        app->SetTrackerGotFar(into, c.intoFar);
        app->SetIsZWT(from, c.fromZwt);
        app->SetIsZWT(into, c.intoZwt);
        app->CombineInto(from, into);
        EXPECT_EQ(app->GetTrackerIsSolved(into), c.state);
        if (c.state) {
            EXPECT_DOUBLE_EQ(app->GetTrackerSolvePos(into).x, c.x);
        }
        EXPECT_EQ(app->IsZWT(into), c.zwt);
    }
}

}  // namespace
}  // namespace corvex::test
