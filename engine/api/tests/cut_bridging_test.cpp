// Host tracks over a cut of the automatic track, told apart by whether one
// turn of the camera carries their points over it: points of a scene seen
// by a camera that travels and turns a little each frame, and between
// frames 10 and 11 turns at once (a whip pan), or cuts to another shot.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/api/corvexlib_solver.h"
#include "engine/api/host_key_check.h"

namespace {

using CorvexLib::GreyFrame;
using CorvexLib::GreyFrames;
using CorvexLib::HostTracksBridgingTheCut;
using CorvexLib::PointId;
using CorvexLib::PointTracks;

constexpr int kCbWidth = 1280, kCbHeight = 720, kCbCut = 10;

struct CbV {
    double x, y, z;
};

// A turn about the unit axis by deg, applied to v.
CbV CbTurned(const CbV& v, const CbV& axis, double deg) {
    const double a = deg * M_PI / 180, c = std::cos(a), s = std::sin(a);
    const double d = axis.x * v.x + axis.y * v.y + axis.z * v.z;
    const CbV x{axis.y * v.z - axis.z * v.y, axis.z * v.x - axis.x * v.z, axis.x * v.y - axis.y * v.x};
    return {v.x * c + x.x * s + axis.x * d * (1 - c), v.y * c + x.y * s + axis.y * d * (1 - c),
            v.z * c + x.z * s + axis.z * d * (1 - c)};
}

struct CbShot {
    int points = 30;
    int keep = 0;            // > 0: the tracks beyond the first keep keyed on both sides are dropped
    double focal = 900;      // pixels
    double whipDeg = 15;     // about the camera's vertical axis, between kCbCut and kCbCut + 1
    CbV whipAxis{0, 1, 0};   // the whip's axis in the camera
    double travel = 0.02;    // per frame, along x, scene depth 4 to 12
    double noise = 0.2;      // pixels, each key
    double pixelAspect = 1;  // keys' x is the image's divided by it
    int slid = 0;            // tracks keyed after the cut on another point
    bool otherShot = false;  // after the cut every track follows a point of another scene
    int unweighted = 0;      // tracks whose keys at the cut weigh nothing
    int still = 0;           // tracks of a logo burnt into the frames, keyed on 12 frames
};

// The tracks of kCbCut - 1 .. kCbCut + 2.
PointTracks CbTrack(const CbShot& s) {
    std::mt19937 random(11);
    std::uniform_real_distribution<double> u(-1, 1), depth(4, 12);
    // A unit draw scaled: a spread of 0 (keys without noise) is no distribution.
    std::normal_distribution<double> unit(0, 1);
    const auto noise = [&](std::mt19937& r) { return s.noise * unit(r); };
    std::vector<CbV> world, other;
    for (int i = 0; i < s.points; i++) {
        const double z = depth(random);
        world.push_back({u(random) * 0.6 * z, u(random) * 0.35 * z, z});
        const double z2 = depth(random);
        other.push_back({u(random) * 0.6 * z2, u(random) * 0.35 * z2, z2});
    }
    PointTracks tracks;
    for (int i = 0; i < s.points; i++) {
        auto& track = tracks[0][PointId{uint32_t(i)}];
        track.first = "t" + std::to_string(i);
        if (i < s.still) {
            const float x = float(kCbWidth * (0.05 + 0.01 * i)), y = float(kCbHeight * 0.05);
            for (int f = kCbCut - 5; f <= kCbCut + 6; f++) track.second[f] = {{x, y}, 1.0};
            continue;
        }
        for (int f = kCbCut - 1; f <= kCbCut + 2; f++) {
            // The camera travels along x and pans 0.3 degrees a frame; the
            // whip turns it further from kCbCut + 1 on.
            const bool after = f > kCbCut;
            const int seen = after && i < s.slid ? (i + 7) % s.points : i;
            CbV p = after && s.otherShot ? other[size_t(i)] : world[size_t(seen)];
            p.x -= s.travel * f;
            p = CbTurned(p, {0, 1, 0}, -0.3 * f);
            if (after) p = CbTurned(p, s.whipAxis, -s.whipDeg);
            if (!(p.z > 0)) continue;
            const double x = kCbWidth / 2.0 + (s.focal * p.x / p.z + noise(random)) / s.pixelAspect;
            const double y = kCbHeight / 2.0 + s.focal * p.y / p.z + noise(random);
            // A host's tracker keys only what the frame shows.
            if (x < 0 || x > kCbWidth || y < 0 || y > kCbHeight) continue;
            const double weight = i < s.unweighted && f == kCbCut ? 0.0 : 1.0;
            track.second[f] = {{float(x), float(y)}, weight};
        }
    }
    return tracks;
}

// The tracks keyed and weighing on both sides of the cut, from the first'th on.
std::set<PointId> CbKeyedOver(const PointTracks& tracks, int first) {
    std::set<PointId> ids;
    for (const auto& [id, point] : tracks.at(0)) {
        const auto a = point.second.find(kCbCut), b = point.second.find(kCbCut + 1);
        if (int(id.value) >= first && a != point.second.end() && b != point.second.end() &&
            a->second.second != 0)
            ids.insert(id);
    }
    return ids;
}

TEST(HostTracksBridgingTheCut, TracksCarriedByOneTurnBridgeItAndOthersDoNot) {
    const CbV roll{0, 0, 1};
    // Which tracks bridge: every one keyed on both sides, those of them
    // that did not slide (nor weigh nothing at the cut), or none.
    enum class Bridge { All, Followers, None };
    struct Case {
        const char* what;
        CbShot shot;
        Bridge bridge;
    };
    const auto with = [](auto change) {
        CbShot s;
        change(s);
        return s;
    };
    const Case cases[] = {
        {"a whip pan of 15 degrees", CbShot{}, Bridge::All},
        {"a whip pan of 40 degrees through a wide lens",
         with([](CbShot& s) { s.whipDeg = 40, s.focal = 500, s.points = 60; }), Bridge::All},
        {"a whip tilt and roll", with([&](CbShot& s) {
             s.whipAxis = {0.6, 0, 0.8};
         }),
         Bridge::All},
        {"a whip pan, keys of non-square pixels", with([](CbShot& s) { s.pixelAspect = 1.4; }), Bridge::All},
        // The bound is the tracks' own noise, however large.
        {"a whip pan, tracks of 1.5 px noise", with([](CbShot& s) { s.noise = 1.5; }), Bridge::All},
        {"a whip pan, a sixth of the tracks slid onto other points", with([](CbShot& s) { s.slid = 5; }),
         Bridge::Followers},
        {"a whip pan, two unweighted at the cut", with([](CbShot& s) { s.unweighted = 2; }),
         Bridge::Followers},
        {"a whip pan seen by five tracks", with([](CbShot& s) { s.keep = 5; }), Bridge::None},
        {"a whip pan, half the tracks slid", with([](CbShot& s) { s.slid = 15; }), Bridge::None},
        {"a cut to another shot", with([](CbShot& s) { s.otherShot = true; }), Bridge::None},
        {"a cut to another shot, no whip", with([](CbShot& s) { s.otherShot = true, s.whipDeg = 0; }),
         Bridge::None},
        // Burnt into the frames, a logo stands still over a cut as over any
        // frame: no turn of the camera carries it.
        {"a cut to another shot, tracked on a burnt-in logo",
         with([](CbShot& s) { s.otherShot = true, s.still = s.points; }), Bridge::None},

        // The image turned upside down: a roll the solve refuses as a flip.
        {"half a turn of roll", with([&](CbShot& s) { s.whipAxis = roll, s.whipDeg = 180; }), Bridge::None},
        {"a roll of 100 degrees", with([&](CbShot& s) { s.whipAxis = roll, s.whipDeg = 100; }), Bridge::None},
        // A roll keeps every angle between rays whatever the lens.
        {"a roll of 60 degrees", with([&](CbShot& s) { s.whipAxis = roll, s.whipDeg = 60; }), Bridge::All},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PointTracks tracks = CbTrack(c.shot);
        if (c.shot.keep > 0) {
            const std::set<PointId> all = CbKeyedOver(tracks, 0);
            for (auto id = std::next(all.begin(), std::min<std::ptrdiff_t>(c.shot.keep, all.size()));
                 id != all.end(); ++id)
                tracks[0].erase(*id);
        }
        const std::set<PointId> keyed = CbKeyedOver(tracks, 0);
        EXPECT_GE(keyed.size(), c.shot.keep > 0 ? size_t(c.shot.keep) : 12u) << "too few tracks in the frame";
        const std::set<PointId> want = c.bridge == Bridge::All         ? keyed
                                       : c.bridge == Bridge::Followers ? CbKeyedOver(tracks, c.shot.slid)
                                                                       : std::set<PointId>();
        const std::set<PointId> found =
            HostTracksBridgingTheCut(tracks, kCbCut, kCbWidth, kCbHeight, c.shot.pixelAspect);
        EXPECT_EQ(found, want) << found.size() << " bridging of " << keyed.size();
    }
}

// What the cut cannot be judged on bridges nothing: no frame size, no
// tracks of the static scene, a frame no track is keyed on.
TEST(HostTracksBridgingTheCut, NothingToJudgeBridgesNothing) {
    const PointTracks tracks = CbTrack(CbShot{});
    EXPECT_EQ(HostTracksBridgingTheCut(tracks, kCbCut, kCbWidth, kCbHeight, 1), CbKeyedOver(tracks, 0));
    EXPECT_TRUE(HostTracksBridgingTheCut(tracks, kCbCut, 0, kCbHeight, 1).empty());
    EXPECT_TRUE(HostTracksBridgingTheCut(tracks, kCbCut, kCbWidth, kCbHeight, 0).empty());
    EXPECT_TRUE(HostTracksBridgingTheCut(tracks, kCbCut, kCbWidth, kCbHeight, NAN).empty());
    EXPECT_TRUE(HostTracksBridgingTheCut(tracks, kCbCut + 2, kCbWidth, kCbHeight, 1).empty());
    PointTracks onObject;
    onObject[4] = tracks.at(0);
    EXPECT_TRUE(HostTracksBridgingTheCut(onObject, kCbCut, kCbWidth, kCbHeight, 1).empty());
    PointTracks bad = tracks;
    for (auto& [id, point] : bad[0]) point.second[kCbCut + 1].first.first = NAN;
    EXPECT_TRUE(HostTracksBridgingTheCut(bad, kCbCut, kCbWidth, kCbHeight, 1).empty());
}

// A texture of grey levels at any point of the image (host pixels): waves
// 6 to 40 px long in every direction, drawn by seed.
struct CbTexture {
    explicit CbTexture(unsigned seed) {
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> angle(0, 2 * M_PI), length(6, 40);
        for (Wave& w : waves) {
            const double a = angle(random), k = 2 * M_PI / length(random);
            w = {k * std::cos(a), k * std::sin(a), angle(random)};
        }
    }
    double At(double x, double y) const {
        double v = 0;
        for (const Wave& w : waves) v += std::sin(w.kx * x + w.ky * y + w.phase);
        return 32768 + 4000 * v;
    }
    struct Wave {
        double kx, ky, phase;
    };
    Wave waves[12];
};

// The frames kCbCut and kCbCut + 1 of a CbTrack shot that only turns
// (travel 0): the one before the cut shows a texture, the one after it the
// texture turned as the shot turns there, or another's. scale x scale
// samples a host pixel.
struct CbFrames {
    CbFrames(const CbShot& s, bool otherAfter, double scale) {
        const CbTexture before(3), other(5);
        const int w = int(kCbWidth * scale), h = int(kCbHeight * scale);
        for (int k = 0; k < 2; k++) {
            GreyFrame& g = frames[k];
            g.width = w, g.height = h, g.stride = w + 3;
            pixels[k].assign(size_t(g.stride) * size_t(h), 0);
            g.pixels = pixels[k].data();
            for (int j = 0; j < h; j++)
                for (int i = 0; i < w; i++) {
                    // Sample centres at whole host pixels plus one half.
                    double x = (i + 0.5) / scale, y = (j + 0.5) / scale;
                    if (k == 1 && !otherAfter) {
                        // The ray after the cut turned back by the whip and a
                        // frame's pan (CbTrack's camera) onto the frame before.
                        const CbV ray{(x - kCbWidth / 2.0) * s.pixelAspect, y - kCbHeight / 2.0, s.focal};
                        const CbV back = CbTurned(CbTurned(ray, s.whipAxis, s.whipDeg), {0, 1, 0}, 0.3);
                        x = kCbWidth / 2.0 + s.focal * back.x / back.z / s.pixelAspect;
                        y = kCbHeight / 2.0 + s.focal * back.y / back.z;
                    }
                    const CbTexture& t = k == 1 && otherAfter ? other : before;
                    pixels[k][size_t(j * g.stride + i)] = uint16_t(std::lround(t.At(x, y)));
                }
        }
    }
    GreyFrames Frames(int missing = -1) const {
        return [this, missing](int f, GreyFrame& g) {
            if (f == missing || (f != kCbCut && f != kCbCut + 1)) return false;
            g = frames[f - kCbCut];
            return true;
        };
    }
    GreyFrame frames[2];
    std::vector<uint16_t> pixels[2];
};

// Where the frames are had, tracks carried by one turn bridge the cut only
// where the images after it look like those before it turned: a host
// tracker that predicts every track on over a hard cut by one motion
// carries them so onto another shot's images.
TEST(HostTracksBridgingTheCut, OnTheFramesTheTurnMustCarryTheImagesToo) {
    struct Case {
        const char* what;
        CbShot shot;
        bool otherAfter;  // the frame after the cut shows another shot
        double scale;     // frame samples a host pixel
        int missing;      // a frame that cannot be had
        bool bridges;
    };
    const auto with = [](auto change) {
        CbShot s;
        s.travel = 0, s.noise = 0;
        change(s);
        return s;
    };
    const CbShot whip = with([](CbShot&) {});
    const Case cases[] = {
        {"a whip pan", whip, false, 1, -1, true},
        {"a whip pan, frames of half the host's size", whip, false, 0.5, -1, true},
        {"a whip tilt and roll, non-square pixels", with([](CbShot& s) {
             s.whipAxis = {0.6, 0, 0.8}, s.pixelAspect = 1.4;
         }),
         false, 1, -1, true},
        {"tracks carried by the whip's turn onto another shot", whip, true, 1, -1, false},
        {"... on frames of half the host's size", whip, true, 0.5, -1, false},
        {"a whip pan, the frame before it missing", whip, false, 1, kCbCut, false},
        {"a whip pan, the frame after it missing", whip, false, 1, kCbCut + 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PointTracks tracks = CbTrack(c.shot);
        const std::set<PointId> keyed = CbKeyedOver(tracks, 0);
        // The tracks alone cannot tell the two apart.
        ASSERT_EQ(HostTracksBridgingTheCut(tracks, kCbCut, kCbWidth, kCbHeight, c.shot.pixelAspect), keyed);
        const CbFrames frames(c.shot, c.otherAfter, c.scale);
        const std::set<PointId> found = HostTracksBridgingTheCut(
            tracks, kCbCut, kCbWidth, kCbHeight, c.shot.pixelAspect, frames.Frames(c.missing));
        EXPECT_EQ(found, c.bridges ? keyed : std::set<PointId>())
            << found.size() << " bridging of " << keyed.size();
    }
}

}  // namespace
