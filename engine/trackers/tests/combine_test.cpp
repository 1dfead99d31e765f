// Merging one tracker into another on hand-built trackers of a 100-frame
// shot: the merged frame records, the enable runs, weights, keys, flags,
// colours, constraints and the solved position.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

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

// Overlapping tracks: into is switched off inside the part of from's track
// that runs past its own. That off key said only where into's own track
// ended; kept, it switched the merged track off there, so that once into was
// unlocked again (to track it on, fine-tune or finalize it) the frames it
// had taken from from read as not valid, and freezing them for finalizing
// dropped them for good.
TEST_F(CombineTest, AnOffKeyInsideTheMergedTrackDoesNotCutIt) {
    for (int backward : {0, 1}) {
        SCOPED_TRACE(backward);
        const TkInt into = app->NewTracker(cam), from = app->NewTracker(cam);
        app->SetTrackerBackward(into, backward);
        app->SetTrackerBackward(from, backward);
        if (backward) {
            app->SetTrackerEnable(into, 90, 1);
            app->SetTrackerEnable(into, 29, 0);
            app->SetTrackerEnable(from, 60, 1);
            app->SetTrackerEnable(from, 9, 0);
        } else {
            app->SetTrackerEnable(into, 10, 1);
            app->SetTrackerEnable(into, 61, 0);
            app->SetTrackerEnable(from, 40, 1);
            app->SetTrackerEnable(from, 91, 0);
        }
        const int intoFirst = backward ? 30 : 10, intoLast = backward ? 90 : 60;
        const int fromFirst = backward ? 10 : 40, fromLast = backward ? 60 : 90;
        for (int f = intoFirst; f <= intoLast; f++)
            app->SetTrackerHistory(into, f, kCombineValid, PoinT(0.2, 0.2), 0.5, 1);
        for (int f = fromFirst; f <= fromLast; f++)
            app->SetTrackerHistory(from, f, kCombineValid, PoinT(0.2, 0.2), 0.5, 1);
        app->CombineInto(from, into);
        app->SetTrackerDone(into, 0);
        for (int f = 0; f <= 99; f++) {
            const int on = f >= 10 && f <= 90;
            EXPECT_EQ(app->GetTrackerEnable(into, f), on) << "frame " << f;
            PoinT uv;
            double fom = 0;
            EXPECT_EQ((app->GetTrackerHistory(into, f, uv, fom, 0) & TrackValid) != 0, on) << "frame " << f;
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


// CombineSelected over trackers picked by the test; ratings are steered by
// the number of valid frames (every new tracker is golden).
class CombineSelectedTest : public CombineTest {
protected:
    TkInt Picked(int validFrames, double base = 0.1) {
        const TkInt t = Track(0, -1, 0, validFrames - 1, base);
        app->SetSelected(t, 1);
        return t;
    }
};

TEST_F(CombineSelectedTest, RefusalsChangeNothing) {
    struct Case {
        const char* what;
        int expected;
        void (*setup)(CvxI* app, TkInt a, TkInt b, TkInt c);  // a rated above b above c
    } cases[] = {
        {"one selected", -1, [](CvxI* app, TkInt, TkInt b, TkInt c) {
             app->SetSelected(b, 0);
             app->SetSelected(c, 0);
         }},
        {"far with ordinary", -2, [](CvxI* app, TkInt, TkInt b, TkInt) { app->SetTrackerWantFar(b, 1); }},
        {"z at two seeds", -3,
         [](CvxI* app, TkInt a, TkInt b, TkInt) {
             app->SetTrackerAxisLock(a, 0x5);
             app->SetTrackerSeedPos(a, Vector(1, 5, 2));
             app->SetTrackerAxisLock(b, 0x4);
             app->SetTrackerSeedPos(b, Vector(0, 0, 3));
         }},
        {"distances 2.5, 0, 2.5", -4,
         [](CvxI* app, TkInt a, TkInt, TkInt c) {
             app->SetTrackerDist(a, 2.5);
             app->SetTrackerDist(c, 2.5);
         }},
        {"links 7, -1", -5, [](CvxI* app, TkInt a, TkInt, TkInt) { app->SetTrackerLink(a, 7); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();  // a fresh scene per case
        SetUp();
        const TkInt a = Picked(30), b = Picked(20), t3 = Picked(10);
        c.setup(app, a, b, t3);
        const int selected = app->NSelected();
        const std::string dump = Dump();
        EXPECT_EQ(app->CombineSelected(), c.expected);
        EXPECT_EQ(app->TNTracker(), 3);
        EXPECT_EQ(app->NSelected(), selected);
        EXPECT_EQ(Dump(), dump);
    }
}

TEST_F(CombineSelectedTest, ConstraintsThatAgreeMerge) {
    struct Case {
        const char* what;
        int lockA, lockB;
        Vector seedA, seedB;
        double distA, distB;
        TkInt linkB;
        int lock;
        Vector seed;
        TkInt link;
    } cases[] = {
        {"x, z and y", 0x5, 0x2, Vector(1, 5, 2), Vector(0, 7, 0), 0, 0, -1, 0x7, Vector(1, 7, 2), -1},
        {"pinned z meets z at 0", 0xC, 0x4, Vector(0, 0, 4), Vector(0, 0, 0), 0, 0, -1, 0x4, Vector(0, 0, 0), -1},
        {"distance 0 then 2.5", 0, 0, Vector(), Vector(), 0, 2.5, -1, 0, Vector(), -1},
        {"link -1 then the anchor", 0, 0, Vector(), Vector(), 0, 0, 0, 0, Vector(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();  // a fresh scene per case
        SetUp();
        // Tracker 0, unselected, is the link target that survives the deletion.
        Track(0, -1, 0, 9, 0.5);
        const TkInt a = Picked(30), b = Picked(20);
        // The pegged bonus keeps a first even against b's link bonus.
        app->SetTrackerIsPegged(a, 1);
        app->SetTrackerAxisLock(a, c.lockA);
        app->SetTrackerSeedPos(a, c.seedA);
        app->SetTrackerAxisLock(b, c.lockB);
        app->SetTrackerSeedPos(b, c.seedB);
        app->SetTrackerDist(a, c.distA);
        app->SetTrackerDist(b, c.distB);
        app->SetTrackerLink(b, c.linkB);
        ASSERT_EQ(app->CombineSelected(), 1);
        const TkInt n = app->TNTracker() - 1;
        EXPECT_EQ(app->GetTrackerAxisLock(n), c.lock);
        EXPECT_EQ(app->GetTrackerSeedPos(n).x, c.seed.x);
        EXPECT_EQ(app->GetTrackerSeedPos(n).y, c.seed.y);
        EXPECT_EQ(app->GetTrackerSeedPos(n).z, c.seed.z);
        EXPECT_EQ(app->GetTrackerLink(n), c.link);
        EXPECT_EQ(app->GetTrackerIsPegged(n), 1);
    }
}

// The new tracker takes the best one's name whole, however long: cut to a
// buffer it would lose the rest with the trackers it replaces (here in the
// middle of a UTF-8 character).
TEST_F(CombineSelectedTest, LongNamesAreTakenWhole) {
    const std::string name = std::string(254, 'n') + "\xC3\xA9 tail";
    const TkInt a = Picked(30);
    Picked(10);
    app->SetTrackerName(a, name.c_str());
    ASSERT_EQ(app->CombineSelected(), 1);
    RString got;
    app->GetTrackerName(app->TNTracker() - 1, got);
    EXPECT_EQ(std::string(got), name);
}

TEST_F(CombineSelectedTest, RatingOrdersByDecreasingValue) {
    TrackerAccess::ComboRating r[] = {{0, 99}, {1, 100000 + 200 + 150}, {2, 10000 + 200}};
    std::qsort(r, 3, sizeof r[0], TrackerAccess::ComboRatingCompare);
    EXPECT_EQ(r[0].tracker, 1);
    EXPECT_EQ(r[1].tracker, 2);
    EXPECT_EQ(r[2].tracker, 0);
    EXPECT_EQ(TrackerAccess::ComboRatingCompare(&r[0], &r[0]), 0);
}

// A golden exportable tracker on 0-59 and an ordinary one on 30-79, both of
// weight 0.5: the best one's settings, the merged weighted track and the
// enable runs go to the one new tracker, which replaces both.
TEST_F(CombineSelectedTest, NewTrackerTakesTheBestSettingsAndTheMergedTrack) {
    const TkInt a = Track(0, 60, 0, 59, 0.1, 0.6);
    const TkInt b = Track(30, 80, 30, 79, 0.3, 0.8);
    app->SetTrackerBlipAndFrame(b, 3, 5);  // not golden
    app->SetTrackerExportable(b, 0);
    app->SetTrackerName(a, "Alpha");
    app->SetTrackerGain(a, 2.0);
    app->SetTrackerType(a, 3);
    app->SetTrackerPrimColor(a, 0x0000FF);
    app->SetTrackerAltColor(b, 0x00FF00);
    app->SetTrackerSizeUV(a, 10, PoinT(0.03, 0.02));
    app->SetTrackerSizeUV(b, 10, PoinT(0.05, 0.05));
    app->SetTrackerSizeUV(b, 50, PoinT(0.04, 0.04));
    app->SetS("label", kClassTracker, a, kTkUserAttrs, 0);
    app->SetS("hello", kClassTracker, a, kTkUserAttrs, 1);
    app->SetS("scale", kClassTracker, a, kTkUserAttrs, 2);
    app->SetD(1.5, kClassTracker, a, kTkUserAttrs, 3);
    app->SetS("count", kClassTracker, a, kTkUserAttrs, 4);
    app->SetI(3, kClassTracker, a, kTkUserAttrs, 5);
    for (TkInt t : {a, b}) {
        app->SetTrackerWeight(t, 0, 0.5);
        app->SetSelected(t, 1);
    }
    // An edge match leaves the weighted sums.
    app->SetTrackerHistory(b, 40, kCombineValid | TrackEdgeMatch, PoinT(0.9, 0.9), 0.8, 1);
    const std::string otherName = Name(Track(0, -1, 0, 9, 0.5));

    ASSERT_EQ(app->CombineSelected(), 1);
    ASSERT_EQ(app->TNTracker(), 2);
    const TkInt n = 1;
    EXPECT_EQ(Name(0), otherName);
    EXPECT_EQ(Name(n), "Alpha");
    EXPECT_EQ(app->NSelected(), 1);
    EXPECT_EQ(app->Selected(0), n);
    EXPECT_EQ(app->IsSelected(0), 0);
    EXPECT_EQ(app->GetTrackerDone(n), 1);
    EXPECT_EQ(app->GetTrackerGain(n), 2.0);
    EXPECT_EQ(app->GetTrackerType(n), 3);
    EXPECT_EQ(app->GetTrackerPrimColor(n), 0x0000FF);
    EXPECT_EQ(app->GetTrackerAltColor(n), kTrackerColorUnset);
    EXPECT_EQ(app->TrackerIsGolden(n), 1);
    EXPECT_EQ(app->GetTrackerExportable(n), 1);
    EXPECT_FLOAT_EQ(app->GetTrackerSizeUV(n, 10).x, 0.03f);
    EXPECT_GE(app->TrackerSizeKeyIdx(n, 50), 0);
    EXPECT_FLOAT_EQ(app->GetTrackerSizeUV(n, 50).x, 0.04f);
    RString text;
    app->GetRS(text, kClassTracker, n, kTkUserAttrs, 1);
    EXPECT_STREQ(text, "hello");
    EXPECT_EQ(app->GetD(kClassTracker, n, kTkUserAttrs, 3), 1.5);
    app->GetRS(text, kClassTracker, n, kTkUserAttrs, 4);
    EXPECT_STREQ(text, "count");
    EXPECT_EQ(app->GetType(kClassTracker, n, kTkUserAttrs, 5), 0);  // an int is not copied
    EXPECT_DOUBLE_EQ(app->GetTrackerWeight(n, 0), 0.5);

    struct Frame {
        int f;
        int status;
        double u, v, fom;
    } frames[] = {
        {10, kCombineValid, 0.1 + 0.010, 0.1, 0.6},
        // Weights 0.5 and 0.5: the merit is their weighted mean, 0.7.
        {35, kCombineValid, (0.1 + 0.3) / 2 + 0.035, 0.2, 0.7},
        {40, kCombineValid, 0.1 + 0.040, 0.1, 0.6},
        {70, kCombineValid, 0.3 + 0.070, 0.3, 0.8},
        {85, 0, 0, 0, 0},  // neither has an entry
    };
    PoinT uv;
    double fom = 0;
    for (const Frame& c : frames) {
        SCOPED_TRACE(c.f);
        EXPECT_EQ(Stored(n, c.f, uv, fom), c.status);
        EXPECT_NEAR(uv.x, c.u, 1e-6);
        EXPECT_NEAR(uv.y, c.v, 1e-6);
        EXPECT_NEAR(fom, c.fom, 1e-6);
    }
    for (int f = 0; f <= 99; f++) EXPECT_EQ(app->GetTrackerEnable(n, f), f < 80) << "frame " << f;
}

TEST_F(CombineSelectedTest, FarDirectionsAndPolarity) {
    const TkInt a = Picked(30), b = Picked(20);
    for (TkInt t : {a, b}) {
        app->SetTrackerWantFar(t, 1);
        app->SetTrackerGotFar(t, 1);
    }
    app->SetTrackerSolvePos(a, Vector(1, 0, 0), 1);
    app->SetTrackerSolvePos(b, Vector(0, 1, 0), 1);
    app->SetTrackerAxisPolarity(a, 0x1);
    app->SetTrackerAxisPolarity(b, 0x2);
    ASSERT_EQ(app->CombineSelected(), 1);
    const TkInt n = app->TNTracker() - 1;
    EXPECT_EQ(app->GetTrackerIsSolved(n), 1);
    EXPECT_EQ(app->GetTrackerGotFar(n), 1);
    EXPECT_EQ(app->GetTrackerWantFar(n), 1);
    EXPECT_NEAR(app->GetTrackerSolvePos(n).x, std::sqrt(0.5), 1e-12);
    EXPECT_NEAR(app->GetTrackerSolvePos(n).y, std::sqrt(0.5), 1e-12);
    EXPECT_EQ(app->GetTrackerAxisPolarity(n), 0x3);

    // Both signs of one axis cancel the polarity.
    app->ClearSelection();
    const TkInt c = Picked(30), d = Picked(20);
    app->SetTrackerAxisPolarity(c, 0x1);
    app->SetTrackerAxisPolarity(d, 0x10);
    app->SetIsZWT(c, 1);
    app->SetIsZWT(d, 1);
    ASSERT_EQ(app->CombineSelected(), 1);
    const TkInt m = app->TNTracker() - 1;
    EXPECT_EQ(app->GetTrackerAxisPolarity(m), 0);
    EXPECT_EQ(app->IsZWT(m), 1);
    EXPECT_EQ(app->GetTrackerIsSolved(m), 0);
}

// A weight key or a tracked position that is not a number (a damaged scene)
// counts for nothing: the merged track and its weight keys stay numbers, and
// the frames the other tracker holds keep its position.
TEST_F(CombineSelectedTest, NonFiniteWeightsAndPositionsCountForNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const TkInt a = Picked(40, 0.1), b = Picked(40, 0.3);
    app->SetTrackerWeight(a, 10, nan);
    app->SetTrackerWeight(b, 10, 0.5);
    app->SetTrackerHistory(b, 20, kCombineValid, PoinT(nan, 0.3), 0.5, 1);
    app->SetTrackerHistory(a, 25, kCombineValid, PoinT(0.2, nan), 0.5, 1);
    app->SetTrackerHistory(b, 25, kCombineValid, PoinT(0.2, nan), 0.5, 1);
    ASSERT_EQ(app->CombineSelected(), 1);
    const TkInt n = app->TNTracker() - 1;
    for (int f = 0; f < 40; f++) {
        SCOPED_TRACE(f);
        PoinT uv;
        double fom = 0;
        const int status = app->GetTrackerHistory(n, f, uv, fom, 1);
        EXPECT_TRUE(std::isfinite(app->GetTrackerWeight(n, f)));
        if (f == 25) {
            EXPECT_EQ(status & TrackValid, 0);
            continue;
        }
        ASSERT_TRUE(status & TrackValid);
        EXPECT_TRUE(std::isfinite(uv.x) && std::isfinite(uv.y) && std::isfinite(fom));
        // Frame 20: a's position alone.
        if (f == 20) {
            EXPECT_NEAR(uv.x, 0.1 + f / 1000.0, 1e-6);
        }
    }
    EXPECT_DOUBLE_EQ(app->GetTrackerWeight(n, 10), 0.5);
}

}  // namespace
}  // namespace corvex::test
