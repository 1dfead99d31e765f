// Host tracks checked against their first key's pattern on rendered frames:
// a smooth texture of blobs moving by a known sub-pixel shift a frame, and
// tracks that follow it exactly, slide off it slowly, jump, or start where
// nothing can be told.

#include "engine/api/host_key_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

namespace {

using CorvexLib::CutWhereHostTracksSlide;
using CorvexLib::GreyFrame;
using CorvexLib::GreyFrames;
using CorvexLib::HostKeyCheck;
using CorvexLib::PointId;
using CorvexLib::PointTrack;
using CorvexLib::PointTracks;

constexpr int kWidth = 170, kHeight = 120, kFrames = 16;
// The texture's shift a frame (pixels).
constexpr double kShiftX = 0.55, kShiftY = 0.25;

struct Blob {
    double x, y, sigma, height;
};

// Blobs left of x = 110 only: the frame's right end stays flat.
std::vector<Blob> Blobs() {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> x(-20, 110), y(-20, 140), sigma(1.8, 3.5), height(6000, 30000);
    std::vector<Blob> blobs;
    for (int i = 0; i < 260; i++) blobs.push_back({x(random), y(random), sigma(random), height(random)});
    return blobs;
}

// Frame f at scale times the host's size, sample centres at whole numbers.
std::vector<uint16_t> Render(const std::vector<Blob>& blobs, int f, int scale) {
    std::vector<uint16_t> grey(size_t(kWidth * scale) * size_t(kHeight * scale));
    for (int j = 0; j < kHeight * scale; j++)
        for (int i = 0; i < kWidth * scale; i++) {
            // The host pixel this sample's centre lies on.
            const double x = (i + 0.5) / scale - 0.5 - f * kShiftX, y = (j + 0.5) / scale - 0.5 - f * kShiftY;
            double v = 8000;
            for (const Blob& b : blobs) {
                const double dx = x - b.x, dy = y - b.y;
                if (dx * dx + dy * dy < 16 * b.sigma * b.sigma)
                    v += b.height * std::exp(-(dx * dx + dy * dy) / (2 * b.sigma * b.sigma));
            }
            grey[size_t(j) * size_t(kWidth * scale) + size_t(i)] = uint16_t(std::min(v, 65535.0));
        }
    return grey;
}

class HostKeyCheckTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::vector<Blob> blobs = Blobs();
        for (int scale : {1, 2})
            for (int f = 0; f < kFrames; f++) frames_[scale - 1].push_back(Render(blobs, f, scale));
    }
    static GreyFrames Frames(int scale, std::vector<int>* asked = nullptr) {
        return [scale, asked](int f, GreyFrame& g) {
            if (asked) asked->push_back(f);
            if (f < 0 || f >= kFrames) return false;
            g = GreyFrame{kWidth * scale, kHeight * scale, kWidth * scale,
                          frames_[scale - 1][size_t(f)].data()};
            return true;
        };
    }
    static std::vector<std::vector<uint16_t>> frames_[2];
};

std::vector<std::vector<uint16_t>> HostKeyCheckTest::frames_[2];

// A track of a feature at host pixel (x, y) (from the top-left corner) on
// frame 0, keyed on every frame, its keys drifting along x by drift a frame
// and from frame jumpAt on by jump more.
PointTrack Track(double x, double y, double drift, int jumpAt = kFrames, double jump = 0) {
    PointTrack t;
    for (int f = 0; f < kFrames; f++) {
        const double off = drift * f + (f >= jumpAt ? jump : 0);
        t[f] = {{float(x + f * kShiftX + off), float(y + f * kShiftY)}, 1.0};
    }
    return t;
}

// The track with its keys on frames at of weight 0, moved by off along x:
// a feature hidden there, whose keys the host keeps but does not count.
PointTrack Unobserved(PointTrack t, std::initializer_list<int> at, double off) {
    for (const int f : at) t[f] = {{float(t[f].first.first + off), t[f].first.second}, 0.0};
    return t;
}

struct Case {
    const char* what;
    PointTrack track;
    bool checked;  // its first key's pattern can be taken
    int cutFrom;   // the first frame dropped, or kFrames when none; -1: any of firstCut..lastCut
    int firstCut, lastCut;
};

TEST_F(HostKeyCheckTest, TracksEndWhereTheySlideOffTheirFirstKeysPattern) {
    const Case cases[] = {
        {"followed exactly", Track(40.5, 50.5, 0), true, kFrames, 0, 0},
        {"followed within a tenth of a pixel", Track(70.3, 30.7, 0.006), true, kFrames, 0, 0},
        // 0.15 px a frame: a pixel off between frames 6 and 7.
        {"sliding slowly", Track(55.5, 70.5, 0.15), true, -1, 6, 8},
        {"jumping two pixels at frame 9", Track(30.5, 80.5, 0, 9, 2.0), true, 9, 0, 0},
        // Its window runs past the frame's top edge: mirrored, it is told.
        {"sliding at the frame's edge", Track(60.5, 3.5, 0.3), true, -1, 3, 5},
        {"on the flat end of the frame", Track(150.5, 60.5, 0.3), false, kFrames, 0, 0},
        {"starting off the frame", Track(-4.0, 60.5, 0.3), false, kFrames, 0, 0},
        // Keys of weight 0 are no observations: they neither end the track
        // nor give its pattern. Both once ended it at the first key after
        // its first, every later key dropped.
        {"off its feature only on keys of weight 0", Unobserved(Track(40.5, 50.5, 0), {6, 7}, 4.0), true,
         kFrames, 0, 0},
        {"its first key of weight 0 and off the feature", Unobserved(Track(45.5, 40.5, 0), {0}, 5.0), true,
         kFrames, 0, 0},
    };
    for (int scale : {1, 2}) {
        PointTracks tracks;
        uint32_t id = 1;
        for (const Case& c : cases) tracks[0][PointId(id++)] = {c.what, c.track};
        const HostKeyCheck found = CutWhereHostTracksSlide(tracks, kWidth, kHeight, Frames(scale));
        int checked = 0, cut = 0, keysCut = 0;
        id = 1;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (scale == 2 ? ", frames at twice the host's size" : ""));
            const PointTrack& kept = tracks[0][PointId(id++)].second;
            checked += c.checked;
            const int end = kept.empty() ? 0 : kept.rbegin()->first + 1;
            EXPECT_EQ(int(kept.size()), end) << "only a track's end is dropped";
            if (c.cutFrom == -1) {
                EXPECT_GE(end, c.firstCut);
                EXPECT_LE(end, c.lastCut);
            } else {
                EXPECT_EQ(end, c.cutFrom);
            }
            cut += end < kFrames;
            keysCut += kFrames - end;
        }
        EXPECT_EQ(found.tracks, checked);
        EXPECT_EQ(found.cut, cut);
        EXPECT_EQ(found.keysCut, keysCut);
        EXPECT_EQ(found.keys, kFrames * int(std::size(cases)));
    }
}

TEST_F(HostKeyCheckTest, FramesAreAskedOnceInOrderAndAStopLeavesTheTracks) {
    PointTracks tracks;
    tracks[0][PointId(1)] = {"sliding", Track(55.5, 70.5, 0.3)};
    PointTrack late = Track(40.5, 50.5, 0);
    late.erase(late.begin(), late.find(4));
    tracks[3][PointId(2)] = {"from frame 4", late};
    std::vector<int> asked;
    CutWhereHostTracksSlide(tracks, kWidth, kHeight, Frames(1, &asked));
    std::vector<int> every;
    for (int f = 0; f < kFrames; f++) every.push_back(f);
    EXPECT_EQ(asked, every);

    PointTracks untouched;
    untouched[0][PointId(1)] = {"sliding", Track(55.5, 70.5, 0.3)};
    const PointTracks before = untouched;
    const HostKeyCheck stopped =
        CutWhereHostTracksSlide(untouched, kWidth, kHeight, Frames(1), [] { return true; });
    EXPECT_EQ(stopped.cut, 0);
    EXPECT_EQ(untouched, before);

    // Frames that cannot be had leave their keys unchecked.
    PointTracks unread;
    unread[0][PointId(1)] = {"sliding", Track(55.5, 70.5, 0.3)};
    const HostKeyCheck none =
        CutWhereHostTracksSlide(unread, kWidth, kHeight, [](int, GreyFrame&) { return false; });
    EXPECT_EQ(none.tracks, 0);
    EXPECT_EQ(unread[0][PointId(1)].second.size(), size_t(kFrames));
}

}  // namespace
