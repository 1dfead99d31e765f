#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "engine/api/host_records.h"

namespace {

using CorvexLib::Solve;

Solve RecordsSolvedShot() {
    Solve s;
    s.cameraPath[1] = Transform();
    s.focalLengthsMM = {{1, 30.0}, {2, 34.0}, {3, 38.0}, {4, 50.0}};
    s.points[0].positions = {Vector(1, 2, 3)};
    s.points[0].indexOfPoint[CorvexLib::PointId(7)] = 0;
    s.points[127];  // a moving object without solved points
    s.objectPaths[127][1] = Transform();
    s.autoTrackers[0][0].keyframes = {{1, 10.5f, 20.25f}};
    s.metrics.rmsError = 0.4;
    s.metrics.trackedPerFrame = {{1, 12}};
    s.metrics.smallBlipCountRange = {-1, -1};
    s.metrics.imageSpeedRange = {1.5f, 3.0f};
    s.metrics.addingTimeLimitHit = true;
    s.trackerSize = 0.05;
    s.trackerAspect = 1.5;
    s.inputParameters.firstFrame = 1;
    s.inputParameters.lastFrame = 4;
    s.inputParameters.video.fileName = "shot.mov";
    s.inputParameters.config.movingObjectAlphas = {127};
    return s;
}

TEST(HostRecords, SolveHelpers) {
    const Solve empty;
    EXPECT_FALSE(empty.wasSuccess());
    EXPECT_EQ(empty.averageFocalLengthMM(), 0.0);
    EXPECT_EQ(empty.maxVariationFromAverageFocalLengthMM(), 0.0);

    Solve s = RecordsSolvedShot();
    EXPECT_TRUE(s.wasSuccess());
    EXPECT_DOUBLE_EQ(s.averageFocalLengthMM(), 38.0);
    EXPECT_DOUBLE_EQ(s.maxVariationFromAverageFocalLengthMM(), 12.0);  // 50 is furthest from 38

    Solve noError = s;
    noError.metrics.rmsError = 0.0;
    EXPECT_FALSE(noError.wasSuccess());
    Solve noPoints = s;
    noPoints.points.clear();
    EXPECT_FALSE(noPoints.wasSuccess());

    Solve one;
    one.focalLengthsMM[5] = 42.5;
    EXPECT_EQ(one.averageFocalLengthMM(), 42.5);
    EXPECT_EQ(one.maxVariationFromAverageFocalLengthMM(), 0.0);
}

// A camera path in pieces (each a solve of its own, in coordinates of its
// own), or an object's path in the camera's pieces, is no success, however many of its frames are posed; each
// piece's frames come as runs, a piece that a later one interrupts in two runs.
TEST(HostRecords, ACameraInPiecesIsNoSuccess) {
    using Runs = std::vector<std::vector<std::array<int, 2>>>;
    struct Case {
        const char* what;
        std::map<int, int32_t> pieces;
        Runs runs;  // first and last frame of each run, piece by piece
    } cases[] = {
        {"one solve", {}, {}},
        {"every frame of one piece", {{1, 0}, {2, 0}, {3, 0}}, {}},
        {"a cut", {{1, 0}, {2, 0}, {3, 1}, {4, 1}}, {{{1, 2}}, {{3, 4}}}},
        {"a gap between", {{1, 0}, {4, 1}, {5, 1}}, {{{1, 1}}, {{4, 5}}}},
        {"a piece inside another's gap",
         {{1, 0}, {2, 1}, {3, 1}, {4, 0}, {6, 2}},
         {{{1, 1}, {4, 4}}, {{2, 3}}, {{6, 6}}}},
    };
    for (const bool object : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (object ? ", a moving object's path" : ", the camera's path"));
            Solve s = RecordsSolvedShot();
            if (object)
                s.objectPieces[127] = c.pieces;
            else
                s.cameraPieces = c.pieces;
            Runs runs;
            for (const std::vector<CorvexLib::ValueRange>& piece :
                 object ? s.objectPieceFrames(127) : s.cameraPieceFrames()) {
                runs.emplace_back();
                for (const CorvexLib::ValueRange& r : piece) {
                    EXPECT_EQ(r.value, int(runs.size()) - 1);
                    runs.back().push_back({r.first, r.last});
                }
            }
            EXPECT_EQ(runs, c.runs);
            EXPECT_TRUE(s.objectPieceFrames(5).empty()) << "no such object";
            EXPECT_EQ(s.wasSuccess(), c.runs.empty());
            s.clear(false);
            EXPECT_TRUE(s.cameraPieces.empty()) << "the pieces go with the path they name";
            EXPECT_TRUE(s.objectPieces.empty()) << "the pieces go with the path they name";
        }
}

TEST(HostRecords, ClearKeepsOrResetsTheMetrics) {
    Solve s = RecordsSolvedShot();
    s.clear(false);
    EXPECT_TRUE(s.cameraPath.empty());
    EXPECT_TRUE(s.focalLengthsMM.empty());
    EXPECT_TRUE(s.points.empty());
    EXPECT_TRUE(s.objectPaths.empty());
    EXPECT_TRUE(s.autoTrackers.empty());
    EXPECT_EQ(s.metrics.rmsError, 0.4);
    EXPECT_EQ(s.metrics.trackedPerFrame.size(), 1u);
    EXPECT_EQ(s.metrics.smallBlipCountRange, std::make_pair(-1, -1));
    EXPECT_EQ(s.trackerSize, 0.05);
    EXPECT_EQ(s.trackerAspect, 1.5);
    EXPECT_EQ(s.inputParameters.lastFrame, 4);
    EXPECT_EQ(s.inputParameters.video.fileName, "shot.mov");

    s.clear(true);
    EXPECT_EQ(s.metrics.rmsError, 0.0);
    EXPECT_TRUE(s.metrics.trackedPerFrame.empty());
    // The ranges go back to zero, not to the -1 that marks "no frame".
    EXPECT_EQ(s.metrics.smallBlipCountRange, std::make_pair(0, 0));
    EXPECT_EQ(s.metrics.imageSpeedRange, std::make_pair(0.0f, 0.0f));
    EXPECT_FALSE(s.metrics.addingTimeLimitHit);
    EXPECT_EQ(s.trackerSize, 0.05);
    EXPECT_EQ(s.inputParameters.config.movingObjectAlphas, (std::unordered_set<uint32_t>{127}));
}

TEST(HostRecords, CopiesAreDeepAndDefaultsAreTheInterfaces) {
    Solve a = RecordsSolvedShot();
    Solve b = a;
    b.points[0].positions[0].x = 9;
    b.autoTrackers[0][0].keyframes[0].x = 1;
    b.inputParameters.config.movingObjectAlphas.insert(3);
    EXPECT_EQ(a.points[0].positions[0].x, 1);
    EXPECT_EQ(a.autoTrackers[0][0].keyframes[0].x, 10.5f);
    EXPECT_EQ(a.inputParameters.config.movingObjectAlphas.size(), 1u);
    EXPECT_TRUE(a.points[127].empty());
    EXPECT_FALSE(a.points[0].empty());
    a.points[0].clear();
    EXPECT_TRUE(a.points[0].empty());
    EXPECT_TRUE(a.points[0].indexOfPoint.empty());

    const Solve fresh;
    EXPECT_EQ(fresh.trackerSize, 0.02);
    EXPECT_EQ(fresh.trackerAspect, 1.0);
    const CorvexLib::VideoProperties& v = fresh.inputParameters.video;
    EXPECT_EQ(v.width, 1);
    EXPECT_EQ(v.height, 1);
    EXPECT_EQ(v.pixelAspect, 1.0);
    EXPECT_EQ(v.frameCount, 0);
    const CorvexLib::Config& c = fresh.inputParameters.config;
    EXPECT_EQ(c.focalLengthMM, 35.0);
    EXPECT_TRUE(c.solveFocalLength && c.autoTrack && c.autoPlace && c.cleanupTrackers);
    EXPECT_FALSE(c.tripodSolve || c.cameraSolveDisabled || c.findCorners || c.extractAutoTrackers ||
                 c.setRamCache || c.readOneFrameAtATime || c.dumpFrameImages || c.cameraAlphaZero);
    EXPECT_EQ(c.minTrackersPerFrame, 12);
    EXPECT_EQ(c.maxTrackerCount, 120);
    EXPECT_EQ(c.smallBlipSize, 7);
    EXPECT_EQ(c.bigBlipSize, 15);
    EXPECT_EQ(c.moreTrackersTimeLimit, 10.0);
    EXPECT_EQ(c.progressInterval, 200);
    EXPECT_EQ(CorvexLib::AutoTracker().type, -1);
    static_assert(std::is_same_v<decltype(c.lensMode), uint8_t>);
    static_assert(sizeof(CorvexLib::ErrorCode) == 4);
    static_assert(sizeof(CorvexLib::CameraLens) == 8);
    CorvexLib::CameraLens lens{0x1234};
    lens.clear();
    EXPECT_EQ(lens.value, 0u);
}

TEST(HostRecords, ErrorCodesAndPointIds) {
    const struct {
        CorvexLib::ErrorCode code;
        int value;
        const char* name;
    } codes[] = {
        {CorvexLib::NoError, 0, "NoError"},           {CorvexLib::ProjectFileError, 1, "ProjectFileError"},
        {CorvexLib::SilentError, 2, "SilentError"},   {CorvexLib::LocaleError, 3, "LocaleError"},
        {CorvexLib::ProjectError, 4, "ProjectError"}, {CorvexLib::GeneralError, 5, "GeneralError"},
        {CorvexLib::SolveFailed, 6, "SolveFailed"},   {CorvexLib::FrameUnavailable, 7, "FrameUnavailable"},
        {CorvexLib::Cancelled, 8, "Cancelled"},
    };
    for (const auto& c : codes) {
        EXPECT_EQ(int(c.code), c.value);
        EXPECT_STREQ(CorvexLib::errorCodeName(c.code), c.name);
    }
    EXPECT_STREQ(CorvexLib::errorCodeName(CorvexLib::ErrorCode(9)), "Unknown");

    // Ordered and hashed by value.
    CorvexLib::PointTracks tracks;
    tracks[0][CorvexLib::PointId(9)].first = "nine";
    tracks[0][CorvexLib::PointId(2)] = {"two", {{4, {{10.0f, 20.0f}, 0.5}}}};
    EXPECT_EQ(tracks[0].begin()->second.first, "two");
    EXPECT_EQ(tracks[0].begin()->second.second.at(4).first.second, 20.0f);
    EXPECT_EQ(std::hash<CorvexLib::PointId>()(CorvexLib::PointId(77)), 77u);
}

}  // namespace
