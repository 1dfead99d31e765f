// The host's tracks at the automatic track's cuts: each static track keyed
// on both sides of a cut cut down to one run of frames, and the frames a
// piece of the clip is trimmed to, where anything was tracked. Keys of
// weight 0 are no observations.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/api/solver_impl.h"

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

}  // namespace
