/*
 * Checks how layer points tracked frame by frame become the engine's tracks: which points are
 * kept, with what weight, and under which object, id and name. Most calls go through pmRun, which
 * fixes the frame size and files layer n under object 10 * n, and pmKey then finds a single key by
 * way of the ids that the run left in the allocator. The allocator is therefore shared state: it
 * has to be the one that was passed to the run. The last two tests call the read-only form and the
 * neighbour lookup directly.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "bridge/prematched_points.h"
#include "bridge/solve_data.h"

namespace {

using Trivex::LayerId;

// Nine surface points well inside a 1920 x 1080 frame; callers move some out.
Trivex::LayerPoints pmInsidePoints() {
    // The points run from (800, 400) to (880, 440), so they also lie close enough together to
    // serve as each other's inside neighbours.
    Trivex::LayerPoints p;
    for (int i = 0; i < 9; i++) p.push_back({800.0 + 10 * i, 400.0 + 5 * i});
    return p;
}

// With the default empty neighbour map the surface defaults apply. The last callback accepts every
// point, so a point missing from the result was dropped for its position or frame.
CorvexLib::PointTracks pmRun(const Trivex::TrackedLayerPoints& points, double first, double last,
                             Trivex::PointIdAllocator& allocator,
                             const Trivex::LayerPointNamesMap& names = {},
                             const Trivex::LayerPointNeighboursMap& neighbours = {}) {
    return Trivex::prematchedPoints(
        1920, 1080, Prm::Context(Prm::Time::fromDouble(first), Prm::View::defaultViewId(), 3),
        Prm::Context(Prm::Time::fromDouble(last), Prm::View::defaultViewId(), 3), points, names,
        neighbours, allocator, [](LayerId layer) { return layer.value * 10; },
        [](LayerId, Trivex::LayerPointId) { return true; });
}

// The key of layer point i of layer l, or none.
const CorvexLib::TrackKey* pmKey(const CorvexLib::PointTracks& tracks,
                                 const Trivex::PointIdAllocator& allocator, LayerId layer,
                                 Trivex::LayerPointId i, int frame) {
    // Each step uses find, so a failed lookup adds nothing to the maps. The pointer returned
    // points into tracks, which must outlive it.
    const auto id = allocator.ids.find({layer, i});
    if (id == allocator.ids.end()) return nullptr;
    const auto object = tracks.find(layer.value * 10);
    if (object == tracks.end()) return nullptr;
    const auto track = object->second.find(id->second);
    if (track == object->second.end()) return nullptr;
    const auto key = track->second.second.find(frame);
    return key == track->second.second.end() ? nullptr : &key->second;
}

}  // namespace

// An outside point weighs 1 - nearest / (540 * n), where n counts its inside neighbours and
// nearest is the distance to the closest. In "three inside" the closest is 100 away, giving 1 -
// 100 / 1620. A coordinate of 0, or one equal to the width or height, already counts as outside.
// At a distance of 540 the weight would reach 0 and the point is left out, while 539 still passes.
TEST(PrematchedPoints, WeightsFadeOutsideTheFrame) {
    struct Case {
        const char* label;
        std::vector<std::pair<int, Gavot::Vector2>> moved;  // point index -> position
        double weight;  // of point 0; -1: left out
    };
    // Point 0's neighbours are 1, 2 and 3; maxDistance is 540.
    const Case cases[] = {
        {"inside", {}, 1.0},
        {"one inside neighbour", {{0, {-10, 500}}, {1, {90, 500}}, {2, {-50, 2000}}, {3, {3000, -5}}},
         1 - 100.0 / 540},
        {"three inside", {{0, {-10, 500}}, {1, {90, 500}}, {2, {10, 650}}, {3, {200, 700}}},
         1 - 100.0 / 1620},
        {"on the left border", {{0, {0, 500}}, {1, {100, 500}}, {2, {-50, 2000}}, {3, {3000, -5}}},
         1 - 100.0 / 540},
        {"neighbours all outside", {{0, {-10, 500}}, {1, {-5, 0}}, {2, {1920, 5}}, {3, {5, 1080}}}, -1},
        {"neighbour too far", {{0, {-10, 500}}, {1, {530, 500}}, {2, {-50, 2000}}, {3, {3000, -5}}},
         -1},
        {"just near enough", {{0, {-10, 500}}, {1, {529, 500}}, {2, {-50, 2000}}, {3, {3000, -5}}},
         1 - 539.0 / 540},
    };
    for (const Case& c : cases) {
        Trivex::LayerPoints p = pmInsidePoints();
        // Only the listed points move; the others stay inside, where they cannot affect point 0
        // because they are not its neighbours.
        for (const auto& [i, at] : c.moved) p[i] = at;
        Trivex::TrackedLayerPoints points;
        points[Trivex::frameContext(10)][LayerId(1)] = p;
        Trivex::PointIdAllocator allocator;
        const auto tracks = pmRun(points, 10, 10, allocator);
        const CorvexLib::TrackKey* key = pmKey(tracks, allocator, LayerId(1), 0, 10);
        if (c.weight < 0) {
            EXPECT_EQ(key, nullptr) << c.label;
        } else {
            // This has to be an ASSERT, since the checks below dereference the key.
            ASSERT_NE(key, nullptr) << c.label;
            EXPECT_DOUBLE_EQ(key->second, c.weight) << c.label;
            // The engine's y runs the other way: y becomes height - y.
            EXPECT_EQ(key->first.first, static_cast<float>(p[0].x)) << c.label;
            // The flip is done in double and narrowed afterwards, so y = 500 must arrive as 580.
            EXPECT_EQ(key->first.second, static_cast<float>(1080 - p[0].y)) << c.label;
        }
    }
}

TEST(PrematchedPoints, FramesIdsNamesAndObjects) {
    Trivex::TrackedLayerPoints points;
    Trivex::LayerPoints p = pmInsidePoints();
    // The nearest neighbour, point 0 at (800, 400), is about 447 away. That is under 540, so the
    // point keeps a track with a weight below 1.
    p[4] = {600, 0};  // on the top border: outside, its neighbours inside
    for (double t : {10.0, 11.0, 12.0, 13.0}) points[Trivex::frameContext(int(t))][LayerId(2)] = p;
    points[Trivex::frameContext(11)][LayerId(3)] = pmInsidePoints();  // absent at the first frame
    Trivex::LayerPointNamesMap names;
    names[LayerId(2)] = {{0, "L Surface Bottom Left"}, {4, "L Surface Centre"}};
    Trivex::PointIdAllocator allocator;
    const auto tracks = pmRun(points, 10.0, 12.5, allocator, names);

    ASSERT_EQ(tracks.size(), 2u);  // objects 20 and 30
    const auto& layer2 = tracks.at(20);
    ASSERT_EQ(layer2.size(), 9u);
    const auto centre = allocator.ids.at({LayerId(2), 4});
    EXPECT_EQ(layer2.at(centre).first, "L Surface Centre");
    // Only points 0 and 4 were given names; a point without one still gets a track, with an empty
    // name.
    EXPECT_EQ(layer2.at(allocator.ids.at({LayerId(2), 1})).first, "");
    std::vector<int> frames;
    for (const auto& [frame, key] : layer2.at(centre).second) frames.push_back(frame);
    EXPECT_EQ(frames, (std::vector<int>{10, 11, 12}));  // 12.5 truncated; 13 beyond
    EXPECT_EQ(layer2.at(centre).second.at(10).first.second, 1080.0f);
    EXPECT_LT(layer2.at(centre).second.at(10).second, 1.0);
    EXPECT_EQ(tracks.at(30).size(), 9u);  // every point of a layer missing at the first frame
    // Ids are handed out per layer point and not per frame: two layers of nine points use 0 to 17,
    // however many frames they span.
    EXPECT_EQ(allocator.nextId, 18u);

    // A second call with the same allocator gives the same ids.
    const auto before = allocator.ids;
    pmRun(points, 10.0, 12.5, allocator, names);
    EXPECT_EQ(allocator.ids, before);
    EXPECT_EQ(allocator.nextId, 18u);
    EXPECT_TRUE(pmRun(points, 12.0, 11.0, allocator).empty());  // last before first
}

// Also on later frames: layer 2 is tracked from frame 6 only (a layer
// tracked after the stored solve), so no point of it is known; its tracks
// used to reach the engine with ids of no solved point.
TEST(PrematchedPoints, ReadOnlyFormTakesOnlyKnownPoints) {
    Trivex::TrackedLayerPoints points;
    points[Trivex::frameContext(5)][LayerId(1)] = pmInsidePoints();
    points[Trivex::frameContext(6)][LayerId(1)] = pmInsidePoints();
    points[Trivex::frameContext(6)][LayerId(2)] = pmInsidePoints();
    Trivex::PointIdAllocator known;
    // Starting well above the ids in use makes a newly allocated id show up in the checks at the
    // end.
    known.nextId = 100;
    known.ids[{LayerId(1), 3}] = CorvexLib::PointId(7);
    known.ids[{LayerId(1), 8}] = CorvexLib::PointId(9);
    const Trivex::PointIdAllocator& readOnly = known;
    // Both layers map to object 4, so if any point of layer 2 slipped through, it would raise the
    // track count above two.
    const auto tracks = Trivex::prematchedPoints(1920, 1080, Trivex::frameContext(5), Trivex::frameContext(6),
                                                 points, {}, {}, readOnly, [](LayerId) { return 4u; });
    ASSERT_EQ(tracks.at(4).size(), 2u);
    // One key for frame 5 and one for frame 6.
    EXPECT_EQ(tracks.at(4).at(CorvexLib::PointId(7)).second.size(), 2u);
    EXPECT_EQ(tracks.at(4).at(CorvexLib::PointId(9)).second.size(), 2u);
    EXPECT_EQ(known.nextId, 100u);
    EXPECT_EQ(known.ids.size(), 2u);
}

// Layer 5 brings sets for points 0 and 1, while layer 6 has no entry and falls back to the surface
// layout, where point 4 is the centre.
TEST(PrematchedPoints, NeighbourSetsOwnOrSurfaceDefaults) {
    Trivex::LayerPointNeighboursMap neighbours;
    neighbours[LayerId(5)] = {{1}, {0}};
    EXPECT_EQ(Trivex::layerPointNeighbours(neighbours, LayerId(5), 1),
              (std::unordered_set<uint64_t>{0}));
    EXPECT_EQ(Trivex::layerPointNeighbours(neighbours, LayerId(6), 4),
              (std::unordered_set<uint64_t>{0, 1, 2, 3}));
    EXPECT_EQ(Trivex::layerPointNeighbours(neighbours, LayerId(6), 6),
              (std::unordered_set<uint64_t>{1, 3}));
    try {
        // A layer with its own sets does not fall back to the defaults for an index beyond them.
        // The expected text is libstdc++'s, so this check depends on that standard library.
        Trivex::layerPointNeighbours(neighbours, LayerId(5), 2);
        FAIL();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(),
                     "vector::_M_range_check: __n (which is 2) >= this->size() (which is 2)");
    }
}
