/*
 * Checks how the tracked surfaces and meshes of layers become per-frame lists of pixel points for
 * a camera solve. Each test builds a project in memory, keys layers with the bridgetest helpers,
 * and compares the collected points with positions worked out by hand or by lpVertexPixel. The
 * same data is followed along several paths: the surface and mesh getters called directly,
 * SolveData::processLayer, which also queues changes to the layer in a command, and the collection
 * over a whole list of layers. Along these paths a point is known by its index in its layer's
 * list, and names and neighbours use that same index, so the order in which points are appended
 * matters. Frame ranges include both ends.
 */
#include "bridge/layer_points.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "applib/foliant_commands.h"
#include "applib/nubo_logger.h"
#include "bridge/prematched_points.h"
#include "bridge/solve_data.h"
#include "bridge/tests/bridge_test_project.h"
#include "testsupport/bounded_run.h"

namespace {

using Trivex::LayerId;

// Both ends belong to the range, so lpRange(12, 12) would be one frame, not none.
Prm::ContextRange lpRange(int first, int last) {
    return {Prm::Context::atFrame(first), Prm::Context::atFrame(last)};
}

// The pixel position of vertex j of bridgetest::addMesh at frame f, in single precision.
Gavot::Vector2 lpVertexPixel(const KQ::MeshTracking::ParameterSet& mesh, int j, int f, float w,
                             float h) {
    const auto c = Prm::Context::atFrame(f);
    // Rest position and tracked offset are added in normalised coordinates whose zero is the
    // middle of the frame; adding 0.5 moves the origin to the edge before scaling. A sum of -0.25
    // at width 1920 gives (-0.25 + 0.5) * 1920 = 480. The mesh test compares the result exactly,
    // so changing the precision or the order of these operations can make it fail by a rounding
    // step.
    const Gavot::Vector2f p = mesh.vertex(j).restPosition().value(c);
    const Gavot::Vector2f q = mesh.vertex(j).trackedOffset().value(c);
    return {((p.x + q.x) + 0.5f) * w, ((p.y + q.y) + 0.5f) * h};
}

}  // namespace

// A layer with no keys gives a range that rangeIsUsable rejects. With both kinds of tracking, the
// range takes the earlier first frame and the later last frame: surface 10-20 and mesh 5-15 give
// 5-20.
TEST(LayerPoints, FrameRangeIsTheUnionOfSurfaceAndMesh) {
    FLNT_ProjectManager project;
    auto layer = bridgetest::addLayer(project, 7, "L");
    EXPECT_FALSE(Trivex::rangeIsUsable(Trivex::layerFrameRange(*layer, Prm::View::defaultViewId())));
    bridgetest::keySurface(*layer, 10, 20);
    EXPECT_EQ(Trivex::layerFrameRange(*layer, Prm::View::defaultViewId()), lpRange(10, 20));
    bridgetest::addMesh(project, *layer, 5, 15);
    EXPECT_EQ(Trivex::layerFrameRange(*layer, Prm::View::defaultViewId()), lpRange(5, 20));

    // Without a surface the mesh alone sets the range; the missing surface must not widen it or
    // make it unusable.
    auto meshOnly = bridgetest::addLayer(project, 8, "M");
    bridgetest::addMesh(project, *meshOnly, 3, 4);
    EXPECT_EQ(Trivex::layerFrameRange(*meshOnly, Prm::View::defaultViewId()), lpRange(3, 4));
}

TEST(LayerPoints, SurfacePointsAndNames) {
    FLNT_ProjectManager project;
    auto layer = bridgetest::addLayer(project, 7, "Wall");
    bridgetest::keySurface(*layer, 10, 20);
    Trivex::TrackedLayerPoints points;
    // The entry already exists when the surface points are collected, so this shows that the
    // getter sets the list's length itself instead of trusting what it finds.
    points[Prm::Context::atFrame(12)][LayerId(7)].resize(12);  // too long: cut to nine
    Trivex::LayerPointNames names;
    Trivex::getTrackedSurfacePoints(*layer, Prm::Context::atFrame(12), Prm::Context::atFrame(12),
                                    points, &names);
    ASSERT_EQ(points.size(), 1u);  // first and last equal: one context
    const Trivex::LayerPoints& p = points.at(Prm::Context::atFrame(12)).at(LayerId(7));
    // keySurface moves the surface one pixel right per frame, so at frame 12 the left edge is at
    // 100 + 12 = 112. The four corners come first, then the centre, then the middles of the
    // bottom, right, top and left edges. Y grows downwards: the bottom edge is at 200 and the top
    // at 50. The centre is ((112 + 312) / 2, (200 + 50) / 2) = (212, 125).
    const std::vector<Gavot::Vector2> expected = {{112, 200}, {312, 200}, {112, 50}, {312, 50},
                                                  {212, 125}, {212, 200}, {312, 125}, {212, 50},
                                                  {112, 125}};
    EXPECT_EQ(p, expected);
    EXPECT_EQ(names.size(), 9u);
    EXPECT_EQ(names.at(0), "Wall Surface Bottom Left");
    EXPECT_EQ(names.at(4), "Wall Surface Centre");
    EXPECT_EQ(names.at(8), "Wall Surface Mid Left");

    // Frame 12 was filled by the first call and is visited again here, which shows that surface
    // points are rewritten in place. Names are optional: null skips them.
    Trivex::getTrackedSurfacePoints(*layer, Prm::Context::atFrame(11), Prm::Context::atFrame(13),
                                    points, nullptr);
    EXPECT_EQ(points.size(), 3u);
    for (const auto& [c, layers] : points) EXPECT_EQ(layers.at(LayerId(7)).size(), 9u);  // not 18
}

TEST(LayerPoints, MeshPointsFollowSurfacePointsWithNeighbours) {
    FLNT_ProjectManager project;
    auto layer = bridgetest::addLayer(project, 7, "Wall");
    bridgetest::keySurface(*layer, 10, 20);
    auto mesh = bridgetest::addMesh(project, *layer, 10, 20);
    Trivex::TrackedLayerPoints points;
    Trivex::LayerPointNames names;
    Trivex::PointNeighbours neighbours;
    const KQ::NormalizedSpace space(1920, 1080);
    // The surface has to be collected before the mesh: its nine points take indices 0-8, and the
    // mesh getter appends after whatever the layer's list already holds.
    Trivex::getTrackedSurfacePoints(*layer, Prm::Context::atFrame(10), Prm::Context::atFrame(11),
                                    points, &names);
    Trivex::getTrackedMeshPoints(*layer, Prm::Context::atFrame(10), Prm::Context::atFrame(11),
                                 mesh.get(), points, space, neighbours, &names);
    const Trivex::LayerPoints& p = points.at(Prm::Context::atFrame(11)).at(LayerId(7));
    ASSERT_EQ(p.size(), 13u);
    EXPECT_EQ(p[0], Gavot::Vector2(111, 200));  // the surface points stay in front
    // Vertex j of the mesh sits at index 9 + j, behind the nine surface points.
    for (int j = 0; j < 4; j++) EXPECT_EQ(p[9 + j], lpVertexPixel(*mesh, j, 11, 1920, 1080)) << j;
    EXPECT_EQ(names.at(9), "Wall Mesh 0");
    EXPECT_EQ(names.at(12), "Wall Mesh 3");
    // The neighbour list has an entry for each point, with empty sets for the surface points, so
    // that one index serves points, names and neighbours alike.
    ASSERT_EQ(neighbours.size(), 13u);
    EXPECT_TRUE(neighbours[0].empty());
    // Neighbours are indices into the layer's point list, not vertex numbers of the mesh. Vertex 0
    // shares a triangle with vertices 1 and 2, which are stored at 9 + 1 = 10 and 9 + 2 = 11.
    EXPECT_EQ(neighbours[9], (std::unordered_set<uint64_t>{10, 11}));
    EXPECT_EQ(neighbours[10], (std::unordered_set<uint64_t>{9, 11, 12}));  // union of two triangles
    EXPECT_EQ(neighbours[12], (std::unordered_set<uint64_t>{10, 11}));

    // The same mesh again on a mesh-only layer appends a second copy.
    auto other = bridgetest::addLayer(project, 8, "Tree");
    auto otherMesh = bridgetest::addMesh(project, *other, 0, 3);
    Trivex::TrackedLayerPoints meshPoints;
    Trivex::LayerPointNames meshNames;
    Trivex::PointNeighbours meshNeighbours;
    // Unlike surface points, mesh points are appended on each call, so a caller that collects the
    // same mesh twice into one container gets it twice.
    for (int copy = 0; copy < 2; copy++)
        Trivex::getTrackedMeshPoints(*other, Prm::Context::atFrame(0), Prm::Context::atFrame(3),
                                     otherMesh.get(), meshPoints, space, meshNeighbours, &meshNames);
    EXPECT_EQ(meshPoints.at(Prm::Context::atFrame(3)).at(LayerId(8)).size(), 8u);
    EXPECT_EQ(meshNames.at(0), "Tree Mesh 0");
    // The number in a name is the vertex's own, not its index in the list, so the second copy
    // starts again at 0 and names are not unique.
    EXPECT_EQ(meshNames.at(4), "Tree Mesh 0");
    EXPECT_EQ(meshNeighbours.size(), 8u);
    // Index 5 is vertex 1 of the second copy. Its neighbours 0, 2 and 3 are shifted by the four
    // points before it, to 4, 6 and 7, and never point into the first copy.
    EXPECT_EQ(meshNeighbours[5], (std::unordered_set<uint64_t>{4, 6, 7}));
}

TEST(LayerPoints, ProcessLayerCollectsWithinTheSolveRange) {
    FLNT_ProjectManager project;
    auto both = bridgetest::addLayer(project, 1, "Both");
    bridgetest::keySurface(*both, 10, 20);
    bridgetest::addMesh(project, *both, 5, 15);
    auto surface = bridgetest::addLayer(project, 2, "Surface");
    bridgetest::keySurface(*surface, 10, 20);
    const KQ::NormalizedSpace space(1920, 1080);
    Trivex::SolveData data;
    Nubo::CompositeCommand command;
    // The solve range starts at 12, after both layers' first keys, and ends at 30, after their
    // last, so each layer is cut at the front by the solve and at the back by its own tracking.
    data.processLayer(true, lpRange(12, 30), project, space, *both, command);
    data.processLayer(true, lpRange(12, 30), project, space, *surface, command);
    EXPECT_TRUE(data.hasTrackedMeshPoints(LayerId(1)));  // mesh wins
    EXPECT_FALSE(data.hasTrackedSurfacePoints(LayerId(1)));
    EXPECT_TRUE(data.hasTrackedSurfacePoints(LayerId(2)));
    // Mesh points on 12-15 only, surface points on 12-20.
    EXPECT_FALSE(data.hasTrackedLayerPoints(Prm::Context::atFrame(11)));
    // Four points, not 13: a layer with a mesh contributes its vertices only, even though its
    // surface is keyed on this frame too.
    EXPECT_EQ(data.trackedLayerPoints(Prm::Context::atFrame(15)).at(LayerId(1)).size(), 4u);
    // The surface of this layer is still keyed on frame 16, but it does not step in once the mesh
    // has ended.
    EXPECT_EQ(data.trackedLayerPoints(Prm::Context::atFrame(16)).count(LayerId(1)), 0u);
    EXPECT_EQ(data.trackedLayerPoints(Prm::Context::atFrame(20)).at(LayerId(2)).size(), 9u);
    EXPECT_FALSE(data.hasTrackedLayerPoints(Prm::Context::atFrame(21)));
    EXPECT_EQ(data.layerPointNeighbours().at(LayerId(1)).size(), 4u);
}

// Keys before frame 0 (a layer tracked from before the clip's start, or
// shifted back in time) are no frames of the solve, but the layer's frames
// from 0 on are: surface and mesh layers, through the solve's collection and
// through a stored solve's, keep every frame from 0 to their last key.
TEST(LayerPoints, KeysBeforeFrameZeroKeepTheLayersLaterFrames) {
    for (const int early : {-2, -30}) {
        SCOPED_TRACE(early);
        FLNT_ProjectManager project;
        auto surface = bridgetest::addLayer(project, 1, "Surface");
        bridgetest::keySurface(*surface, early, 20);
        auto meshed = bridgetest::addLayer(project, 2, "Meshed");
        bridgetest::addMesh(project, *meshed, early, 15);
        // The mesh starts at 5 and the surface before 0, so the union has to be cut at 0, not
        // begin at the mesh's first key.
        auto mixed = bridgetest::addLayer(project, 3, "Mixed");  // surface early, mesh late
        bridgetest::keySurface(*mixed, early, 12);
        bridgetest::addMesh(project, *mixed, 5, 12);
        EXPECT_EQ(Trivex::layerFrameRange(*mixed, Prm::View::defaultViewId()), lpRange(0, 12));

        Trivex::SolveData data;
        Nubo::CompositeCommand command;
        Nubo::Logger::logger().clear();
        for (const auto& layer : {surface, meshed})
            data.processLayer(true, lpRange(0, 30), project, KQ::NormalizedSpace(640, 480), *layer, command);
        EXPECT_TRUE(Nubo::Logger::logger().entries().empty());
        EXPECT_TRUE(data.hasTrackedSurfacePoints(LayerId(1)));
        EXPECT_TRUE(data.hasTrackedMeshPoints(LayerId(2)));
        ASSERT_FALSE(data.trackedLayerPointsByFrame().empty());
        EXPECT_EQ(data.trackedLayerPointsByFrame().begin()->first, Prm::Context::atFrame(0));
        for (int f = 0; f <= 20; f++) {
            ASSERT_TRUE(data.hasTrackedLayerPoints(Prm::Context::atFrame(f))) << f;
            const auto& at = data.trackedLayerPoints(Prm::Context::atFrame(f));
            // The bottom left corner is at x = 100 + f, so this also proves that each frame holds
            // its own position and that the early keys did not shift the points in time.
            EXPECT_EQ(at.at(LayerId(1))[0], Gavot::Vector2(100.0 + f, 200)) << f;
            EXPECT_EQ(at.count(LayerId(2)), f <= 15 ? 1u : 0u) << f;
        }

        Trivex::TrackedLayerPoints points;
        Trivex::LayerPointNamesMap names;
        Trivex::LayerPointNeighboursMap neighbours;
        const QList<boost::shared_ptr<const FLNT_Layer>> layers = {surface, meshed, mixed};
        // The last argument is the clip's length in frames: 31 allows frames 0-30. The result is
        // the union over the layers, 0-20 from the surface, 0-15 and 0-12, hence 0-20.
        const Prm::ContextRange overall =
            Trivex::collectLayersTrackedPoints(layers, 640, 480, points, names, neighbours, 31);
        EXPECT_EQ(overall, lpRange(0, 20));
        ASSERT_FALSE(points.empty());
        EXPECT_EQ(points.begin()->first, Prm::Context::atFrame(0));
        // Frame 12 is the last one on which all three layers have tracking.
        for (int f = 0; f <= 12; f++) {
            SCOPED_TRACE(f);
            ASSERT_EQ(points.count(Prm::Context::atFrame(f)), 1u);
            const auto& at = points.at(Prm::Context::atFrame(f));
            EXPECT_EQ(at.at(LayerId(1)).size(), 9u);
            EXPECT_EQ(at.at(LayerId(2)).size(), 4u);
            EXPECT_EQ(at.at(LayerId(3)).size(), 4u);  // the mesh's vertices, the layer's mesh
        }
    }
}

// A key far before frame 0 (a damaged project's time between -2^32 and
// -2^31, which the frame-number test takes for a frame once wrapped): the
// clip's frames begin at 0, so the walk from the key to the clip's end must
// not cover the billions of frames between, each held in memory.
TEST(LayerPoints, AKeyFarBeforeFrameZeroIsWalkedFromFrameZeroOnly) {
    // Adding 2^32 to these times gives 1294967296, 5 and 2147483647, so each one looks like a
    // frame number from 0 up once it is cut to 32 bits.
    for (const double far : {-3.0e9, -4294967291.0, -2147483649.0}) {
        SCOPED_TRACE(far);
        FLNT_ProjectManager project;
        auto layer = bridgetest::addLayer(project, 1, "S");
        bridgetest::keySurface(*layer, 0, 3);
        layer->surface().setCorners(far, {1, 2}, {3, 2}, {1, 4}, {3, 4});
        const QList<boost::shared_ptr<const FLNT_Layer>> layers = {layer};
        // The child starts with this process's pages (a sanitizer's own among them).
        long pages = 0;
        if (FILE* f = std::fopen("/proc/self/statm", "r")) {
            // The second field of statm is the resident size in pages; the first, the total size,
            // is skipped. If it can't be read, the limit below is just the fixed allowance.
            if (std::fscanf(f, "%*ld %ld", &pages) != 1) pages = 0;
            std::fclose(f);
        }
        const size_t own = size_t(pages) * size_t(sysconf(_SC_PAGESIZE));
        // The collection runs in a child process so that a runaway walk ends there and not in the
        // test program. The memory limit is what this process already holds plus 512 MiB. A failed
        // expectation inside the child would not reach the parent, so the child reports a wrong
        // result through its exit code.
        const corvex::test::BoundedRun run = corvex::test::RunBounded(
            [&] {
                Trivex::TrackedLayerPoints points;
                Trivex::LayerPointNamesMap names;
                Trivex::LayerPointNeighboursMap neighbours;
                const Prm::ContextRange overall =
                    Trivex::collectLayersTrackedPoints(layers, 640, 480, points, names, neighbours, 4);
                // Only the clip's frames 0-3 were collected.
                if (!(overall == lpRange(0, 3)) || points.size() != 4 ||
                    !(points.begin()->first == Prm::Context::atFrame(0)))
                    _exit(2);
            },
            20, own + (size_t(512) << 20));
        EXPECT_TRUE(run.ended) << run.why;
    }
}

// Nothing the solve does to a layer reaches the project outside the command,
// and undoing the command restores the project exactly.
TEST(LayerPoints, ProcessLayerChangesTheLayerOnlyThroughItsCommand) {
    FLNT_ProjectManager project;
    auto group = boost::make_shared<Foliant::GroupLayer>(50, "Group");
    project.selectionManager().layerRoot().addGroup(group);
    // The layer is placed inside the group because the solve must reset the parent's placement as
    // well as the layer's own.
    auto layer = bridgetest::addLayer(project, 7, "Sign", group->idText());
    bridgetest::keySurface(*layer, 10, 20);
    layer->layer3D().position().setStaticValue({3, 4, 5});
    layer->layer3D().scale().setStaticValue({2, 2, 2});
    layer->layer3D().surfaceHash().setStaticValue("old");
    group->layer3D().rotation().setStaticValue({10, 20, 30});
    // The path a last solve keyed on the layer (as a moving object) and its group.
    for (int f = 25; f < 29; f++) {
        layer->layer3D().position().setValue(Prm::Context::atFrame(f), {double(f), 0, 0});
        layer->layer3D().rotation().setValue(Prm::Context::atFrame(f), {0, double(f), 0});
        group->layer3D().scale().setValue(Prm::Context::atFrame(f), {3, 3, 3});
    }
    // Keyed on 40-50 only, this layer has nothing within the solve range 0-30 and takes the path
    // without tracking data.
    auto outside = bridgetest::addLayer(project, 8, "Late");
    bridgetest::keySurface(*outside, 40, 50);
    outside->layer3D().surfaceHash().setStaticValue("kept");
    outside->layer3D().position().setStaticValue({1, 1, 1});
    // The description is the snapshot for the whole test: it must be unchanged after the layers
    // are processed and again after undo.
    const QString before = project.describe();

    Trivex::SolveData data;
    auto command = boost::make_shared<Nubo::CompositeCommand>("Solve");
    // The logger is shared by the whole process, so earlier entries would spoil the count below.
    Nubo::Logger::logger().clear();
    data.processLayer(true, lpRange(0, 30), project, KQ::NormalizedSpace(640, 480), *layer, *command);
    data.processLayer(true, lpRange(0, 30), project, KQ::NormalizedSpace(640, 480), *outside, *command);
    EXPECT_EQ(project.describe(), before);  // nothing changed yet

    const auto log = Nubo::Logger::logger().entries();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].level, 2);
    EXPECT_EQ(log[0].text, "Camera Solve: No valid tracking data for layer 8 (Late)");
    EXPECT_EQ(log[0].detail, "");

    project.commandManager().execute(command);
    // The digest has 20 bytes and hex takes two characters for each, hence 40. It is computed
    // after the command has run and must equal the one the command stored.
    const QString hash = QString::fromLatin1(
        Foliant::Motion3DSolverBase::computeSurfaceHash(*layer).result().toHex());
    EXPECT_EQ(hash.size(), 40);
    EXPECT_EQ(layer->layer3D().surfaceHash().staticValue(), hash);
    EXPECT_EQ(layer->layer3D().position().staticValue(), Gavot::Vector3(0, 0, 0));
    EXPECT_EQ(layer->layer3D().scale().staticValue(), Gavot::Vector3(1, 1, 1));
    // The group was never passed to processLayer; it is reset because the layer lies in it.
    EXPECT_EQ(group->layer3D().rotation().staticValue(), Gavot::Vector3(0, 0, 0));
    // A reset placement reads the reset on every frame, not the last solve's path.
    EXPECT_TRUE(layer->layer3D().position().parameter().keys().empty());
    EXPECT_TRUE(layer->layer3D().rotation().parameter().keys().empty());
    EXPECT_EQ(layer->layer3D().position().value(Prm::Context::atFrame(26)), Gavot::Vector3(0, 0, 0));
    EXPECT_EQ(group->layer3D().scale().value(Prm::Context::atFrame(26)), Gavot::Vector3(1, 1, 1));
    // A tracking layer without data keeps its hash but is still reset.
    EXPECT_EQ(outside->layer3D().surfaceHash().staticValue(), "kept");
    EXPECT_EQ(outside->layer3D().position().staticValue(), Gavot::Vector3(0, 0, 0));
    const QString after = project.describe();

    // Undo has to bring back the keyed path and the old hash as well as the static values, since
    // the snapshot was taken with all of them set.
    ASSERT_TRUE(project.commandManager().undo());
    EXPECT_EQ(project.describe(), before);
    ASSERT_TRUE(project.commandManager().redo());
    EXPECT_EQ(project.describe(), after);
}

TEST(LayerPoints, PrematchedPointsOfALayerList) {
    FLNT_ProjectManager project;
    auto surface = bridgetest::addLayer(project, 1, "S");
    bridgetest::keySurface(*surface, 10, 12);
    auto meshed = bridgetest::addLayer(project, 2, "M");
    bridgetest::addMesh(project, *meshed, 11, 13);
    auto untracked = bridgetest::addLayer(project, 3, "U");
    // The untracked layer must add no tracks and use up no ids.
    const QList<boost::shared_ptr<const FLNT_Layer>> layers = {surface, meshed, untracked};
    const CorvexLib::PointTracks tracks = Trivex::prematchedPoints(layers, 640, 480);
    ASSERT_EQ(tracks.size(), 1u);  // everything under object 0
    const auto& object = tracks.at(0);
    ASSERT_EQ(object.size(), 9u + 4u);
    std::map<std::string, std::vector<int>> frames;
    int unnamed = 0;
    for (const auto& [id, track] : object) {
        std::vector<int> keys;
        for (const auto& [frame, key] : track.second) keys.push_back(frame);
        // Tracks without a name are counted apart; in the map by name all four would fall under
        // the same empty key.
        if (track.first.empty()) {
            // The mesh layer has no points at the first frame (10): taken whole, without names.
            unnamed++;
            EXPECT_EQ(keys, (std::vector<int>{11, 12, 13}));
        } else {
            frames[track.first] = keys;
        }
    }
    EXPECT_EQ(unnamed, 4);
    EXPECT_EQ(frames.size(), 9u);
    EXPECT_EQ(frames.at("S Surface Top Right"), (std::vector<int>{10, 11, 12}));
    // Ids dense from 0 over both layers.
    std::set<uint32_t> ids;
    for (const auto& [id, track] : object) ids.insert(id.value);
    // Nine surface points and four vertices make 13 tracks, so numbering from 0 without a gap ends
    // at 12. Starting again at 0 for the second layer would make tracks collide.
    EXPECT_EQ(*ids.rbegin(), 12u);
}
