// Un-solving: the solved keys of a range go back to unsolved, trackers and
// frames that lose their support follow, breaks in the remaining solution
// are counted, and the report says what was done. The scene: a 40-frame
// camera solved on every frame, with two groups of trackers, one tracked on
// frames 0-20 and one on frames 21-39 (so frames 20 and 21 share none).

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/scene/object_paths.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/driver/unsolver.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/synthetic_shot.h"
#include "testsupport/tracker_fixtures.h"

namespace corvex::test {
namespace {

constexpr int kUnsolveStored = TrackProcessed | TrackEnabled | TrackValid;

class UnsolveTest : public FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        Scene();
    }

    // A fresh scene in the same engine.
    void Scene() {
        shotkit::ShotKitOptions o = shotkit::OrbitShot(40, 0, 0);
        std::string err;
        ASSERT_EQ(shotkit::BuildSyntheticShot(*app, o, truth, &err), 1) << err;
        cam = truth.cameras[0].object;
        for (int f = 0; f < 40; f++)
            app->SetObjSolveTrans(cam, f, truth.cameras[0].pose[f], kKeySet, kPathCornerAll);
        for (int g = 0; g < 2; g++) {
            groups[g].clear();
            for (int i = 0; i < 8; i++) groups[g].push_back(AddTracker(g == 0 ? 0 : 21, g == 0 ? 20 : 39));
        }
        app->SetSolverMode(cam, 0);
        app->playStart = 25;
        app->playEnd = 27;
    }

    TkInt AddTracker(int first, int last) {
        const TkInt t = app->NewTracker(cam);
        app->SetTrackerEnable(t, 0, 1);
        for (int f = first; f <= last; f++)
            app->SetTrackerHistory(t, f, kUnsolveStored, PoinT(0.1, 0.2), 1.0, 1);
        app->SetTrackerSolvePos(t, Vector(1, 2, 3), 1);
        return t;
    }

    std::vector<int> SolvedFrames() {
        std::vector<int> out;
        for (int f = 0; f < 40; f++) {
            HexKey k{};
            app->GetObjHex(cam, f, k, kPathSolved);
            if (k.flag == kKeySet) out.push_back(f);
        }
        return out;
    }

    static std::vector<int> Range(int a, int b) {
        std::vector<int> v;
        for (int f = a; f <= b; f++) v.push_back(f);
        return v;
    }

    static std::vector<int> Join(std::vector<int> a, const std::vector<int>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }

    int SolvedIn(int g) {
        int n = 0;
        for (TkInt t : groups[g]) n += app->GetTrackerIsSolved(t) == 1;
        return n;
    }

    shotkit::ShotTruth truth;
    std::vector<TkInt> groups[2];
};

struct UnsolveCase {
    const char* what;
    int count, mode, everywhere;
    std::vector<int> solvedAfter;
    int solvedA, solvedB;  // trackers of each group still solved
    std::string report;
};

TEST_F(UnsolveTest, RangesCascadesAndReports) {
    const std::vector<UnsolveCase> cases = {
        {"the last 10 frames, nothing cascades", 10, 0, 0, Range(0, 29), 8, 8,
         "UNSOLVE: frame range 30 to 39: 10 frames and 0 trackers.\n"},
        {"the same, checked everywhere: the break at 20/21 is reported", 10, 0, 1, Range(0, 29), 8, 8,
         "UNSOLVE: frame range 30 to 39: 10 frames and 0 trackers.\n"
         "UNSOLVE: 1 frame/frame discontinuities detected, check graph editor.\n"},
        {"15 frames leave the second group 4 solved frames: it and its frames go", 15, 0, 0, Range(0, 20),
         8, 0,
         "UNSOLVE: frame range 25 to 39: 19 frames and 8 trackers.\n"},
        {"a count beyond the solved span starts at the shot's first frame", 100, 0, 0, {}, 0, 0,
         "UNSOLVE: frame range 0 to 39: 40 frames and 16 trackers.\n"},
        {"the first 5 frames", 5, 1, 0, Range(5, 39), 8, 8,
         "UNSOLVE: frame range 0 to 4: 5 frames and 0 trackers.\n"},
        {"the play range 25-27: the walk down from 28 meets the break at 21/20 and unsolves below it, "
         "then the first group follows",
         0, 2, 0, Join(Range(21, 24), Range(28, 39)), 0, 8,
         "UNSOLVE: frame range 25 to 27: 24 frames and 8 trackers.\n"},
        {"no range and nowhere to look: nothing", 10, 3, 0, Range(0, 39), 8, 8,
         "UNSOLVE: 0 frames and 0 trackers.\n"},
    };
    for (const UnsolveCase& c : cases) {
        SCOPED_TRACE(c.what);
        Scene();
        RString text = "untouched";
        ASSERT_EQ(app->Unsolve(cam, c.count, c.mode, c.everywhere, 6, 6, text), 1);
        EXPECT_EQ(std::string(text), c.report);
        EXPECT_EQ(SolvedFrames(), c.solvedAfter);
        EXPECT_EQ(SolvedIn(0), c.solvedA);
        EXPECT_EQ(SolvedIn(1), c.solvedB);
        EXPECT_EQ(app->GetSolverMode(cam), 1);
    }
}

// Unsolving a frame changes its key's flag and nothing else (the path
// spline recomputed afterwards may then move the unsolved keys).
TEST_F(UnsolveTest, KeysKeepTheirValues) {
    HexKey before{};
    app->GetObjHex(cam, 35, before, kPathSolved);
    Unsolver u(app, cam, 10, 0, 0, 6, 6);
    ASSERT_EQ(u.Setup(), 1);
    EXPECT_EQ(u.UnsolveFrames(35, 36), 2);
    EXPECT_EQ(u.UnsolveFrames(35, 36), 0);
    HexKey after{};
    app->GetObjHex(cam, 35, after, kPathSolved);
    EXPECT_EQ(after.flag, kKeyComputed);
    before.flag = kKeyComputed;
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    EXPECT_TRUE(u.Touched(35) && u.Touched(36) && !u.Touched(34));
}

// Tripod modes become Refine Tripod; Disabled, Individual Mocap and
// hierarchy tracking stay; the rest become Refine.
TEST_F(UnsolveTest, SolverModeAfterwards) {
    const int from[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const int to[] = {1, 1, 3, 3, 1, 1, 1, 7, 1, 9, 10};
    for (size_t i = 0; i < sizeof from / sizeof from[0]; i++) {
        app->SetSolverMode(cam, from[i]);
        RString text;
        app->Unsolve(cam, 1, 3, 0, 6, 6, text);
        EXPECT_EQ(app->GetSolverMode(cam), to[i]) << "from mode " << from[i];
    }
}

// A normal camera's far trackers are never unsolved; a tripod's are checked.
TEST_F(UnsolveTest, FarTrackersOnlyOnTripods) {
    const TkInt far = AddTracker(33, 39);
    app->SetTrackerGotFar(far, 1);
    for (int tripod : {0, 1}) {
        SCOPED_TRACE(tripod);
        app->SetSolverMode(cam, tripod ? 2 : 0);
        app->SetTrackerSolvePos(far, Vector(1, 0, 0), 1);
        RString text;
        ASSERT_EQ(app->Unsolve(cam, 10, 0, 0, 6, 6, text), 1);
        EXPECT_EQ(app->GetTrackerIsSolved(far), tripod ? 0 : 1);
        for (int f = 30; f < 40; f++)
            app->SetObjSolveTrans(cam, f, truth.cameras[0].pose[f], kKeySet, kPathCornerAll);
    }
}

// A survey shot skips the continuity walk: the play-range case above then
// unsolves only its own frames.
TEST_F(UnsolveTest, SurveyShotSkipsTheWalk) {
    app->SetShotIsSurvey(truth.cameras[0].shot, 1);
    RString text;
    ASSERT_EQ(app->Unsolve(cam, 0, 2, 0, 6, 6, text), 1);
    EXPECT_EQ(std::string(text), "UNSOLVE: frame range 25 to 27: 3 frames and 0 trackers.\n");
    EXPECT_EQ(SolvedFrames(), Join(Range(0, 24), Range(28, 39)));
}

// Shot ranges are scene values: a negative start, an end far beyond the
// keys or a reversed range address nothing outside the keys, and an object
// without keys is refused with the text unchanged.
TEST_F(UnsolveTest, HostileShotRanges) {
    const ShInt shot = truth.cameras[0].shot;
    struct Range2 {
        int start, end;
        std::vector<int> solvedAfter;
    };
    for (const Range2& r : {Range2{-1000000, 39, Range(0, 29)}, Range2{0, 2000000000, Range(0, 29)},
                            Range2{-7, 2147483647, Range(0, 29)}, Range2{30, 5, Range(0, 39)}}) {
        SCOPED_TRACE(testing::Message() << r.start << ".." << r.end);
        Scene();
        app->SetShotStart(shot, r.start);
        app->SetShotEnd(shot, r.end);
        RString text;
        ASSERT_EQ(app->Unsolve(cam, 10, 0, 0, 6, 6, text), 1);
        EXPECT_EQ(SolvedFrames(), r.solvedAfter);
    }
    const Pint bare = app->NewObj(0);
    RString text = "kept";
    EXPECT_EQ(app->Unsolve(bare, 10, 0, 0, 6, 6, text), 0);
    EXPECT_EQ(std::string(text), "kept");
    EXPECT_EQ(app->Unsolve(-3, 10, 0, 0, 6, 6, text), 0);
}

}  // namespace
}  // namespace corvex::test
