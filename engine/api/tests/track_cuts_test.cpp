// The host's tracks at the automatic track's cuts: each static track keyed
// on both sides of a cut cut down to one run of frames, and the frames a
// piece of the clip is trimmed to, where anything was tracked. Keys of
// weight 0 are no observations. The engine's cuts of its own trackers, read
// by the rule a host reads the stored trackers by.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/api/corvexlib_solver.h"
#include "engine/api/host_data.h"
#include "engine/api/solver_impl.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/host_scene.h"

namespace {

using CorvexLib::PointId;
using CorvexLib::PointTrack;
using CorvexLib::PointTracks;

// Keys on frames first .. last, of weight 0 on the frames listed in unseen.
PointTrack Keys(int first, int last, const std::vector<int>& unseen = {}) {
    PointTrack t;
    for (int f = first; f <= last; f++) t[f] = {{float(10 + f), 20.0f}, 1.0};
    for (const int f : unseen) t[f].second = 0.0;
    return t;
}

std::vector<int> Unseen(int first, int last) {
    std::vector<int> frames;
    for (int f = first; f <= last; f++) frames.push_back(f);
    return frames;
}

// Cut after frame 9. A track observed on one side only, with keys of
// weight 0 on the other, was cut down and named as keyed on both; one
// observed on both kept the side with the most keys of any weight, the
// side it is least seen on.
TEST(TracksCutDownAtCuts, KeysOfWeightZeroKeyNoTrackOnARun) {
    const struct {
        const char* what;
        PointTrack keys;
        int first, last;  // the keys kept
        bool named;
    } cases[] = {
        {"observed on both sides, as many keys on each", Keys(5, 14), 5, 9, true},
        {"observed on both sides, more on the second", Keys(7, 15), 10, 15, true},
        {"observed before the cut only", Keys(0, 14, Unseen(10, 14)), 0, 14, false},
        {"seen most before the cut, keyed most after it", Keys(4, 19, Unseen(12, 19)), 4, 9, true},
        {"never observed", Keys(3, 14, Unseen(3, 14)), 3, 14, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PointTracks tracks;
        tracks[0][PointId(1)] = {"host", c.keys};
        // A moving object's track is its own: no cut of the scene's track cuts it.
        tracks[3][PointId(2)] = {"object", Keys(0, 14)};
        std::vector<std::string> cutDown;
        std::vector<std::pair<int, int>> bridged;
        // No frame size: no track is judged to bridge the cut.
        const PointTracks out = CorvexLib::TracksCutDownAtCuts(tracks, {9}, {}, cutDown, bridged);
        const PointTrack& kept = out.at(0).at(PointId(1)).second;
        ASSERT_FALSE(kept.empty());
        EXPECT_EQ(kept.begin()->first, c.first);
        EXPECT_EQ(kept.rbegin()->first, c.last);
        EXPECT_EQ(int(kept.size()), c.last - c.first + 1);
        for (const auto& [f, key] : kept) EXPECT_EQ(key, c.keys.at(f)) << f;
        EXPECT_EQ(cutDown, c.named ? std::vector<std::string>{"host"} : std::vector<std::string>{});
        EXPECT_EQ(out.at(3).at(PointId(2)).second, tracks.at(3).at(PointId(2)).second);
        EXPECT_TRUE(bridged.empty());
    }
}

// A frame holding only host keys of weight 0 (a track the host keeps
// through black frames without counting it) was taken for a tracked one,
// and a piece of the clip was not trimmed of it.
TEST(TrackedOn, OnlyTrackersAndKeysThatObserveCount) {
    CorvexLib::SolveMetrics metrics;
    metrics.trackedPerFrame = {{2, 7}, {3, 0}};
    PointTracks tracks;
    tracks[0][PointId(1)] = {"host", Keys(4, 6, {4, 5})};
    tracks[3][PointId(2)] = {"object", Keys(5, 7, {5})};
    const std::pair<int, bool> frames[] = {{1, false}, {2, true}, {3, false}, {4, false},
                                           {5, false}, {6, true}, {7, true},  {8, false}};
    for (const auto& [f, tracked] : frames)
        EXPECT_EQ(CorvexLib::TrackedOn(metrics, tracks, f), tracked) << "frame " << f;
}

// Frames 0-14 and 15-29 each hold 20 trackers of the scene, none running
// on over frame 14, beside 8 of a logo keyed on every frame, each
// stepping up and down by a few hundredths of a row: the cut after frame 14
// is found where the logo stands still to the pixel (its trackers counted
// apart) and not where it moves. A key's pixels are the frame's own columns
// and rows, as a Solve hands its trackers' keys over and a host reads the
// stored ones by (keysStandStill); the engine measured its rows through
// the shot's aspect, a row as 1 / pixel aspect of a column, and found
// another cut than the host for the same trackers wherever pixels are not
// square (the cases marked with the step in shown columns).
class TracksCutDownAtCutsTest : public corvex::test::HostSceneTest {};

TEST_F(TracksCutDownAtCutsTest, TheEnginesTrackersStandStillToThePixelAtEveryPixelAspect) {
    const struct {
        const char* what;
        int width, height;
        double pixelAspect;
        double step;  // rows each logo key strays from the logo's mean
        bool still;
    } cases[] = {
        {"square pixels, still", 640, 480, 1.0, 0.045, true},
        {"square pixels, moving", 640, 480, 1.0, 0.055, false},
        {"720x486 at 0.9, still", 720, 486, 0.9, 0.047, true},  // 0.052 of a shown column
        {"720x486 at 0.9, moving", 720, 486, 0.9, 0.055, false},
        {"1440x1080 at 4/3, still", 1440, 1080, 4.0 / 3.0, 0.045, true},
        {"1440x1080 at 4/3, moving", 1440, 1080, 4.0 / 3.0, 0.06, false},  // 0.045 of a shown column
        {"anamorphic 2.0, still", 1828, 1556, 2.0, 0.045, true},
        {"anamorphic 2.0, moving", 1828, 1556, 2.0, 0.08, false},  // 0.04 of a shown column
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!scene) scene = std::make_unique<CorvexLib::CvxScene>(instance, CorvexLib::ErrorCallback{});
        CorvexLib::Solve::InputParameters p;
        p.video = corvex::test::HostClip(c.width, c.height, 30);
        p.video.pixelAspect = c.pixelAspect;
        p.firstFrame = 0;
        p.lastFrame = 29;
        CorvexLib::ObjectMap objects;
        ASSERT_TRUE(CorvexLib::setupRebuiltScene(p, objects, *scene));
        PointTracks tracks;
        uint32_t id = 1;
        for (int t = 0; t < 20; t++)
            for (const int from : {0, 15}) {
                PointTrack& keys = tracks[0][PointId(id++)].second;
                for (int f = from; f < from + 15; f++)
                    keys[f] = {{float(100 + 10 * t + 3 * f), float(100 + 12 * t + (from ? 40 : 0))}, 1.0};
            }
        for (int t = 0; t < 8; t++) {
            PointTrack& keys = tracks[0][PointId(id++)].second;
            for (int f = 0; f < 30; f++)
                keys[f] = {{float(20 + 12 * t), float(20 + (f % 2 ? -c.step : c.step))}, 1.0};
        }
        CorvexLib::HostIdMap trackerPoints;
        ASSERT_EQ(CorvexLib::addPointTracksToScene(tracks, objects, *scene, trackerPoints, 1.0), 0);
        const std::vector<int> expected = c.still ? std::vector<int>{14} : std::vector<int>{};
        EXPECT_EQ(CorvexLib::CutsOfTheTrack(*scene->cvxi, scene->cam(), 0, 29), expected) << "the engine";
        // The host's reading of the same keys, as it reads the stored trackers.
        std::vector<CorvexLib::TrackedFrames> stored;
        for (const auto& [pid, track] : tracks.at(0)) {
            std::vector<CorvexLib::TrackerKeyframe> keys;
            for (const auto& [f, key] : track.second) keys.push_back({f, key.first.first, key.first.second});
            stored.push_back(CorvexLib::trackedFramesOfKeys(keys));
        }
        EXPECT_EQ(CorvexLib::cutsOfTheTrack(stored), expected) << "the host";
        scene.reset();
    }
}

}  // namespace
