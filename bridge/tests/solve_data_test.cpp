/*
 * Checks the store for tracked points and solve results, and the step that sorts an engine solve
 * into it. The first tests drive SolveData directly: what a lookup gives or throws when nothing is
 * stored, and what each of the two clears leaves behind. The SolveResults tests start from one
 * five-point solve, adjust it where needed, and pass it to setSolveDataOutput. That call uses the
 * allocator's ids to tell layer points from the engine's own, so the ids in the allocator and in
 * the solve must agree.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <stdexcept>

#include "bridge/corvex_data.h"
#include "bridge/prematched_points.h"
#include "bridge/solve_data.h"
#include "bridge/solve_parameters.h"
#include "bridge/solve_results.h"

namespace {

using Trivex::LayerId;
using Trivex::SolveData;

// Returns the exception's text so that a test can tell which container missed: in libstdc++
// "map::at" comes from std::map and "_Map_base::at" from std::unordered_map. Other exception types
// are not caught here.
std::string sdWhat(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::out_of_range& e) {
        return e.what();
    }
    return "no throw";
}

// Twelve consecutive values, rotation first and translation last, so each stored number reveals
// where it came from: sdPose(100) has r[0][1] = 101 and t[0] = 109.
Transform sdPose(double base) {
    Transform t;
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) t.r[r][c] = base + 3 * r + c;
    for (int k = 0; k < 3; k++) t.t[k] = base + 9 + k;
    return t;
}

// Column-major twelve doubles read into the store's row-major 3x4.
Trivex::Pose sdRowMajor(double base) {
    // The first row for base 100 is 100, 103, 106, 109. The pose's r[0][1] = 101 thus ends up in
    // row 1, column 0, which is slot 4.
    Trivex::Pose p;
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 4; c++) p[4 * r + c] = base + 3 * c + r;
    return p;
}

}  // namespace

TEST(SolveData, PoseStorageAndLookups) {
    SolveData data;
    const auto ctx = Trivex::frameContext(4);
    EXPECT_EQ(data.objectPosition(ctx, 0), Gavot::Vector3(0, 0, 0));  // no lookup for the camera
    EXPECT_EQ(data.focalLength(), -1);
    EXPECT_EQ(data.focalLength(ctx), -1);
    EXPECT_EQ(sdWhat([&] { data.cameraTransform(ctx); }), "map::at");
    EXPECT_EQ(sdWhat([&] { data.objectPosition(ctx, 1); }), "map::at");
    EXPECT_EQ(sdWhat([&] { data.rigidAutoPoints3D(0); }), "_Map_base::at");
    // Unlike the single lookups above, asking for all objects of an unknown frame gives an empty
    // map and does not throw.
    EXPECT_TRUE(data.objectTransforms(ctx).empty());

    double in[12];
    std::iota(in, in + 12, 0.0);
    data.setCameraTransform(ctx, in, false);
    // The flag says whether the input is row-major. With false, in[1] goes to row 1, column 0, so
    // it lands in slot 4; with true the twelve values are stored as they come.
    EXPECT_EQ(data.cameraTransform(ctx), (Trivex::Pose{0, 3, 6, 9, 1, 4, 7, 10, 2, 5, 8, 11}));
    data.setCameraTransform(ctx, in, true);
    EXPECT_EQ(data.cameraTransform(ctx), (Trivex::Pose{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    data.setObjectTransform(2, ctx, in, false);
    // The position is the last column of the stored pose, slots 3, 7 and 11, which hold the last
    // three input values.
    EXPECT_EQ(data.objectPosition(ctx, 2), Gavot::Vector3(9, 10, 11));
    // The frame now exists and only the object is missing, so the inner map throws, with a
    // different text from the missing frame above.
    EXPECT_EQ(sdWhat([&] { data.objectPosition(ctx, 3); }), "_Map_base::at");
    EXPECT_EQ(data.objectTransforms(ctx).size(), 1u);

    // Frames are added out of order, after frame 4, to show that cameraFrames returns them
    // ascending. Setting frame 4 twice left one entry.
    data.setCameraTransform(Trivex::frameContext(-2), in, true);
    data.setCameraTransform(Trivex::frameContext(1), in, true);
    EXPECT_EQ(data.cameraFrames(), (std::vector<Prm::Context>{Trivex::frameContext(-2),
                                                              Trivex::frameContext(1), ctx}));
    data.setFocalLength(35);
    data.setFocalLength(ctx, 50);
    EXPECT_EQ(data.focalLength(), 35);
    EXPECT_EQ(data.focalLength(ctx), 50);
    // A frame without its own value gives -1; it does not fall back to the static 35.
    EXPECT_EQ(data.focalLength(Trivex::frameContext(5)), -1);
}

TEST(SolveData, ResultsFlagsAndClearing) {
    SolveData data;
    const auto ctx = Trivex::frameContext(7);
    // The values don't matter here, because hasResults asks whether a pose is stored for the
    // frame.
    const double pose[12] = {};
    data.setCameraTransform(ctx, pose, true);
    struct Case {
        Prm::Context at;
        // The two flags say which results are asked for. With neither set the answer is true even
        // for a frame that has no pose.
        bool camera, points, expected;
    };
    const Case before[] = {
        {ctx, true, false, true},
        {Trivex::frameContext(8), true, false, false},  // one frame off
        {Trivex::frameContext(8), false, false, true},
        {ctx, false, true, false},  // no solved points yet
    };
    for (const Case& c : before) EXPECT_EQ(data.hasResults(c.at, c.camera, c.points), c.expected);
    // The accessor creates the layer's entry on first use. Solved points belong to no frame, so
    // one is enough for the check below.
    data.rigidLayerPoints3D(LayerId(3)).positions.push_back({1, 2, 3});
    EXPECT_TRUE(data.hasResults(ctx, true, true));

    data.trackedLayerPoints(ctx, LayerId(3)).push_back({5, 6});
    data.layerPointNeighbours(LayerId(3)).resize(1);
    data.setHasTrackedSurfacePoints(LayerId(3), true);
    data.setHasTrackedMeshPoints(LayerId(4), true);
    data.setHasTrackedMeshPoints(LayerId(5), false);  // removing an absent layer does nothing
    EXPECT_TRUE(data.hasTrackedSurfacePoints(LayerId(3)));
    EXPECT_FALSE(data.hasTrackedMeshPoints(LayerId(3)));
    EXPECT_TRUE(data.hasTrackedMeshPoints(LayerId(4)));
    EXPECT_EQ(sdWhat([&] { data.trackedLayerPoints(Trivex::frameContext(8)); }), "map::at");
    EXPECT_EQ(data.trackedLayerPoints(ctx).at(LayerId(3)).size(), 1u);

    data.clearOutput();  // the tracked points stay
    EXPECT_FALSE(data.hasResults(ctx, true, false));
    EXPECT_TRUE(data.hasTrackedLayerPoints(ctx));
    EXPECT_TRUE(data.hasTrackedSurfacePoints(LayerId(3)));
    // Adds an empty entry for layer 3, so that there is a result for clearTrackedPoints to leave
    // alone.
    data.rigidLayerPoints3D(LayerId(3));
    data.clearTrackedPoints();  // the results stay
    EXPECT_FALSE(data.hasTrackedLayerPoints(ctx));
    EXPECT_FALSE(data.hasTrackedSurfacePoints(LayerId(3)));
    EXPECT_FALSE(data.hasTrackedMeshPoints(LayerId(4)));
    EXPECT_TRUE(data.layerPointNeighbours().empty());
    EXPECT_EQ(data.rigidLayerPoints3D().size(), 1u);
}

// Layer 7 gave surface points, layer 9 mesh points; layer 8 took part but was not solved.
class SolveResults : public ::testing::Test {
protected:
    SolveResults() {
        data.setHasTrackedSurfacePoints(LayerId(7), true);
        data.setHasTrackedSurfacePoints(LayerId(8), true);
        data.setHasTrackedMeshPoints(LayerId(9), true);
        // Ids run against the point order on purpose: point 5 has id 11 and point 2 has id 10, so
        // sorting by id and sorting by point give different results.
        allocator.ids[{LayerId(7), 5}] = CorvexLib::PointId(11);
        allocator.ids[{LayerId(7), 2}] = CorvexLib::PointId(10);
        allocator.ids[{LayerId(7), 1}] = CorvexLib::PointId(13);  // not solved
        allocator.ids[{LayerId(9), 0}] = CorvexLib::PointId(12);
        allocator.ids[{LayerId(8), 0}] = CorvexLib::PointId(14);
        CorvexLib::PointsData& camera = solve.points[0];
        // Position k is (k, 10 + k, 20 + k), so an expected vector tells which index it was read
        // from.
        for (int k = 0; k < 5; k++) camera.positions.push_back(Vector(k, 10 + k, 20 + k));
        // Positions 1 and 2 are claimed by no id, which leaves them to become auto points.
        camera.indexOfPoint = {{CorvexLib::PointId(10), 3}, {CorvexLib::PointId(11), 0},
                               {CorvexLib::PointId(12), 4}};
        // The inner key is the position index: position 1 has a tracker and position 2 has none.
        solve.autoTrackers[0][1].type = 42;
        solve.autoTrackers[0][1].keyframes = {{3, 1.5f, 2.5f}};
        solve.cameraPath = {{10, sdPose(0)}, {12, sdPose(100)}};
        solve.focalLengthsMM = {{12, 50.0}, {10, 35.0}};
        solve.objectPaths[1] = {{10, sdPose(200)}};
        solve.trackerSize = 0.04;
        solve.trackerAspect = 1.25;
        trackers.trackers.resize(3);  // stale: replaced
    }

    SolveData data;
    Trivex::PointIdAllocator allocator;
    CorvexLib::Solve solve;
    Trivex::SolveParameters parameters;
    Trivex::CorvexData trackers;
};

TEST_F(SolveResults, PointsSortedToLayersRestToObjectsWithTrackers) {
    Trivex::setSolveDataOutput(solve, allocator, parameters, data, trackers);
    const auto& l7 = data.rigidLayerPoints3D().at(LayerId(7));
    // Indexed by layer point, giving the slot in positions or -1. Point 2 has id 10 and engine
    // position 3, so it fills slot 0; point 5 has id 11 and position 0, so it fills slot 1. Point
    // 1 has an id but was not solved and stays -1. The list ends at the highest solved point.
    EXPECT_EQ(l7.positionIndex, (std::vector<int32_t>{-1, -1, 0, -1, -1, 1}));
    ASSERT_EQ(l7.positions.size(), 2u);
    EXPECT_EQ(l7.positions[0], Gavot::Vector3(3, 13, 23));
    EXPECT_EQ(l7.positions[1], Gavot::Vector3(0, 10, 20));
    const auto& l9 = data.rigidLayerPoints3D().at(LayerId(9));
    EXPECT_EQ(l9.positionIndex, (std::vector<int32_t>{0}));
    EXPECT_EQ(l9.positions, (std::vector<Gavot::Vector3>{{4, 14, 24}}));
    const auto& l8 = data.rigidLayerPoints3D().at(LayerId(8));  // took part, nothing solved
    EXPECT_TRUE(l8.positions.empty());
    EXPECT_TRUE(l8.positionIndex.empty());

    const auto& autos = data.rigidAutoPoints3D(0);
    EXPECT_EQ(autos.positions, (std::vector<Gavot::Vector3>{{1, 11, 21}, {2, 12, 22}}));
    // Runs parallel to positions. The 0 is a slot in the rebuilt tracker list, not the engine's
    // position index 1.
    EXPECT_EQ(autos.trackerIndex, (std::vector<int32_t>{0, -1}));  // point 2 has no tracker
    ASSERT_EQ(trackers.trackers.size(), 1u);
    EXPECT_EQ(trackers.trackers[0].type, 42);
    EXPECT_EQ(trackers.trackerSize, 0.04);
    EXPECT_EQ(trackers.trackerAspect, 1.25);

    // Fixed lens: the lowest frame's value as the static one, none per frame.
    EXPECT_EQ(data.focalLength(), 35.0);
    EXPECT_EQ(data.focalLength(Trivex::frameContext(12)), -1);
    EXPECT_EQ(data.cameraFrames(),
              (std::vector<Prm::Context>{Trivex::frameContext(10), Trivex::frameContext(12)}));
    EXPECT_EQ(data.cameraTransform(Trivex::frameContext(12)), sdRowMajor(100));
    EXPECT_EQ(data.objectTransforms(Trivex::frameContext(10)).at(1), sdRowMajor(200));
    EXPECT_TRUE(data.objectTransforms(Trivex::frameContext(12)).empty());
}

// Layer 6 had points in the solve handed to the engine but collected none
// for the write-back (it left the solve since): its point is no auto point,
// which would be a feature point with no auto tracker.
TEST_F(SolveResults, APointOfALayerThatLeftTheSolveIsNoAutoPoint) {
    allocator.ids[{LayerId(6), 0}] = CorvexLib::PointId(15);
    // Gives position 2 to layer 6, which has no tracked-points flag in the store. Only position 1
    // is then left as an auto point.
    solve.points[0].indexOfPoint[CorvexLib::PointId(15)] = 2;
    Trivex::setSolveDataOutput(solve, allocator, parameters, data, trackers);
    const auto& autos = data.rigidAutoPoints3D(0);
    EXPECT_EQ(autos.positions, (std::vector<Gavot::Vector3>{{1, 11, 21}}));
    EXPECT_EQ(autos.trackerIndex, (std::vector<int32_t>{0}));
    // The layer gets no entry at all, unlike layer 8, which is flagged and gets an empty one.
    EXPECT_EQ(data.rigidLayerPoints3D().count(LayerId(6)), 0u);
    EXPECT_EQ(data.rigidLayerPoints3D().at(LayerId(7)).positions.size(), 2u);
}

TEST_F(SolveResults, ZoomLensKeepsFocalLengthPerFrame) {
    parameters.zoomLens = true;
    Trivex::setSolveDataOutput(solve, allocator, parameters, data, trackers);
    // With a zoom lens the static value stays unset, so readers have to ask per frame.
    EXPECT_EQ(data.focalLength(), -1);
    EXPECT_EQ(data.focalLength(Trivex::frameContext(10)), 35.0);
    EXPECT_EQ(data.focalLength(Trivex::frameContext(12)), 50.0);
}

TEST_F(SolveResults, AllPointsClaimedOrNoPoints) {
    CorvexLib::PointsData& camera = solve.points[0];
    camera.positions.resize(3);
    // The three ids cover all three positions. The solve still lists a tracker for position 1, but
    // that is now a layer point, so the tracker is not taken over.
    camera.indexOfPoint = {{CorvexLib::PointId(10), 0}, {CorvexLib::PointId(11), 1},
                           {CorvexLib::PointId(12), 2}};
    Trivex::setSolveDataOutput(solve, allocator, parameters, data, trackers);
    // No entry is made for object 0, so rigidAutoPoints3D(0) would throw here.
    EXPECT_TRUE(data.rigidAutoPoints3D().empty());
    EXPECT_TRUE(trackers.trackers.empty());
    EXPECT_EQ(data.rigidLayerPoints3D().at(LayerId(7)).positions.size(), 2u);

    // No points at all: the earlier solved points stay, the tracker list is still emptied.
    trackers.trackers.resize(2);
    // The second call reuses the same store, so the layer points checked below are those written
    // by the first.
    solve.points.clear();
    Trivex::setSolveDataOutput(solve, allocator, parameters, data, trackers);
    EXPECT_EQ(data.rigidLayerPoints3D().at(LayerId(7)).positions.size(), 2u);
    EXPECT_TRUE(trackers.trackers.empty());
}
