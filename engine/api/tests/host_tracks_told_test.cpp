// Shots whose lens or path the host's own point tracks tell, though a solve
// can settle elsewhere, solved down the whole road.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/api/corvexlib_solver.h"
#include "testsupport/host_frames.h"
#include "testsupport/host_scene.h"
#include "testsupport/road.h"
#include "testsupport/solve_check.h"

namespace {

using namespace corvex::shotkit;

constexpr int kWidth = 1920, kHeight = 1080;
constexpr double kSensorMM = 36;

// A pinhole camera on one frame: its centre and its axes in the world
// (right, down, forward: the image's x, y and depth).
struct Pinhole {
    Vector centre;
    Vector axis[3];
};

// At centre, looking along forward, the image's x level.
Pinhole Looking(const Vector& centre, const Vector& forward) {
    Pinhole p;
    p.centre = centre;
    p.axis[2] = forward / Length(forward);
    p.axis[0] = Cross(p.axis[2], Vector(0, 0, 1));
    p.axis[0] = p.axis[0] / Length(p.axis[0]);
    p.axis[1] = Cross(p.axis[2], p.axis[0]);
    return p;
}

// Over 40 frames, travelling from centre - travel / 2 to centre + travel / 2
// along x while turning about the world's z (up) axis by turnDeg, looking
// along +y.
std::vector<Pinhole> SidewaysWalk(const Vector& centre, double travel, double turnDeg) {
    std::vector<Pinhole> path;
    for (int f = 0; f < 40; f++) {
        const double a = f / 39.0 - 0.5;
        const double yaw = turnDeg * a * M_PI / 180;
        path.push_back(Looking(centre + Vector(travel * a, 0, 0), Vector(std::sin(yaw), std::cos(yaw), 0)));
    }
    return path;
}

// Points uniformly in the box centre +- half.
std::vector<Vector> Box(int points, const Vector& centre, const Vector& half, uint32_t seed = 5) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<Vector> box;
    for (int i = 0; i < points; i++)
        box.push_back(
            Vector(centre[0] + half[0] * u(rng), centre[1] + half[1] * u(rng), centre[2] + half[2] * u(rng)));
    return box;
}

// Each point tracked with 0.3 px of noise on every frame where it is in the
// picture.
CorvexLib::PointTracks Track(const std::vector<Pinhole>& path, double focal,
                             const std::vector<Vector>& points, uint32_t seed = 5) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, 0.3);
    CorvexLib::PointTracks tracks;
    for (uint32_t i = 0; i < uint32_t(points.size()); i++) {
        const Vector& p = points[i];
        std::pair<std::string, CorvexLib::PointTrack> track{std::to_string(i), {}};
        for (int f = 0; f < int(path.size()); f++) {
            const Pinhole& c = path[size_t(f)];
            const Vector d = p - c.centre;
            const double z = Dot(d, c.axis[2]);
            if (z <= 0) continue;
            const double x = focal * Dot(d, c.axis[0]) / z + kWidth / 2.0 + noise(rng);
            const double y = focal * Dot(d, c.axis[1]) / z + kHeight / 2.0 + noise(rng);
            if (x >= 0 && y >= 0 && x < kWidth && y < kHeight) track.second[f] = {{float(x), float(y)}, 1.0};
        }
        if (track.second.size() >= 2) tracks[0][CorvexLib::PointId(i)] = track;
    }
    return tracks;
}

struct Found {
    std::optional<CorvexLib::Solve> solve;
    std::string why;      // the first error reported
    double focal = 0;     // pixels, the shot's mean
    double turnsOff = 0;  // degrees: the worst turn from frame 0 against the truth's
    // The worst centre after the best similarity, a share of the path's
    // length; infinite where none fits (centres on one line, or one point).
    double centresOff = 0;
    std::vector<std::string> log;  // the solve's log
};

// The road on the tracks alone, over grey frames, the lens to be found or
// given (givenFocal pixels).
Found Solve(const CorvexLib::PointTracks& tracks, const std::vector<Pinhole>& path, double givenFocal = 0) {
    const int count = int(path.size());
    const HostFrames frames =
        FramesOfGrey(kWidth, kHeight,
                     std::vector<std::vector<uint8_t>>(size_t(count),
                                                       std::vector<uint8_t>(size_t(kWidth) * kHeight, 128)));
    CorvexLib::VideoProperties video = frames.Video();
    video.sensorWidthMM = kSensorMM;
    video.sensorHeightMM = kSensorMM * kHeight / kWidth;
    CorvexLib::Config config;
    config.autoTrack = false;
    if (givenFocal > 0) KnownLens(givenFocal, video, config);
    Found out;
    CorvexLib::Callbacks callbacks;
    callbacks.errorReporting = [&out](CorvexLib::ErrorCode, const std::string& text) {
        if (out.why.empty()) out.why = text;
    };
    callbacks.solveLogger = [&out](const std::string& line) { out.log.push_back(line); };
    CorvexLib::FrameCallback callback = frames.Callback();
    out.solve = CorvexLib::trackFrameRange(video, callback, config, 0, count - 1, tracks, callbacks);
    if (!out.solve || !out.solve->wasSuccess()) return out;
    out.focal = out.solve->averageFocalLengthMM() / kSensorMM * kWidth;
    // The camera's rotation rows are its right, up and back axes in the
    // world; a turn from frame 0 to f, in the camera's own axes, is the same
    // whatever the world's axes.
    auto rows = [](const Pinhole& p, double r[3][3]) {
        for (int j = 0; j < 3; j++) r[0][j] = p.axis[0][j], r[1][j] = -p.axis[1][j], r[2][j] = -p.axis[2][j];
    };
    auto turn = [](const double a[3][3], const double b[3][3], double o[3][3]) {  // a b^T
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) o[i][j] = a[i][0] * b[j][0] + a[i][1] * b[j][1] + a[i][2] * b[j][2];
    };
    double t0[3][3];
    rows(path[0], t0);
    const Transform& s0 = out.solve->cameraPath.begin()->second;
    for (const auto& [f, pose] : out.solve->cameraPath) {
        double tf[3][3], truth[3][3], solved[3][3], off[3][3];
        rows(path[size_t(f)], tf);
        turn(tf, t0, truth);
        turn(pose.r, s0.r, solved);
        turn(solved, truth, off);
        const double c = (off[0][0] + off[1][1] + off[2][2] - 1) / 2;
        out.turnsOff = std::max(out.turnsOff, std::acos(std::clamp(c, -1.0, 1.0)) * 180 / M_PI);
    }
    std::vector<Vector> solved, real;
    double length = 0;
    for (const auto& [f, pose] : out.solve->cameraPath) {
        solved.push_back(pose.Offset());
        real.push_back(path[size_t(f)].centre);
    }
    for (size_t i = 1; i < path.size(); i++) length += Length(path[i].centre - path[i - 1].centre);
    out.centresOff = WorstAfterSimilarity(solved, real) / length;
    return out;
}

class HostTracksToldTest : public corvex::test::HostInstanceTest {};

// The automatic start tries fields of view up to 80 degrees; the bundle
// climbed from there towards a lens of 151.6 degrees and stopped in a false
// minimum near 133, missing the tracks by 2 px where the true lens meets
// them by 0.4, and that was handed over as a success 82 % long and 12
// degrees off its turns (157 degrees: 81 % and 13 degrees; 145 degrees,
// 300 px: 71 % and 9 degrees).
TEST_F(HostTracksToldTest, AVeryWideLensWithoutDistortionIsFound) {
    for (const double focal : {300.0, 250.0, 200.0}) {
        SCOPED_TRACE(focal);
        const std::vector<Pinhole> path = SidewaysWalk(Vector(0, -10, 0), 10, 30);
        const Found r = Solve(Track(path, focal, Box(250, Vector(0, 20, 0), Vector(60, 20, 30))), path);
        ASSERT_TRUE(r.solve && r.solve->wasSuccess()) << r.why;
        EXPECT_EQ(r.solve->cameraPath.size(), path.size());
        EXPECT_NEAR(r.focal / focal, 1, 0.02) << r.focal << " px";
        EXPECT_LT(r.turnsOff, 0.5);
        std::printf("%.0f px found at %.1f px, turns within %.3f degrees\n", focal, r.focal, r.turnsOff);
    }
}

// A camera travelling sideways while it turns, before trackers at about
// five times its travel: turned into the turns and another lens, its travel
// leaves them missing as points at infinity by a few per cent of how far
// they move, which passed for a far field a wrong lens had brought near.
// The run again from that far field's lens found the true one, and was
// failed the same way ("Most of 20 trackers move as points at infinity
// ..."), where the lens given solves.
TEST_F(HostTracksToldTest, TrackersASidewaysTravelBringsNearAreNoFarField) {
    const std::vector<Pinhole> path = SidewaysWalk(Vector(0, -100, 5), 20, 30);
    const Found r = Solve(Track(path, 1000, Box(20, Vector(0, 0, 5), Vector(60, 30, 20))), path);
    ASSERT_TRUE(r.solve && r.solve->wasSuccess()) << r.why;
    EXPECT_EQ(r.solve->cameraPath.size(), path.size());
    EXPECT_NEAR(r.focal / 1000, 1, 0.02) << r.focal << " px";
    EXPECT_LT(r.turnsOff, 0.5);
    std::printf("1000 px found at %.1f px, turns within %.3f degrees\n", r.focal, r.turnsOff);
}

// The same walk over 12 and 16 trackers, the lens to be found: the first
// solve climbed from its start to 51-75 degrees and stopped short of the
// truth; the run again finding the distortion traded field of view for it
// and came back 1.8 to 2.1 times the true focal length, 1.0 to 2.9 degrees
// off its turns, at 0.36-0.42 px where the true lens meets the trackers by
// 0.34, and that was handed over as a success.
TEST_F(HostTracksToldTest, AWalkOverAFewTrackersIsNotHandedOverThroughALongerLens) {
    struct Case {
        double focal;
        int trackers;
        uint32_t boxSeed, noiseSeed;
    };
    const std::vector<Pinhole> path = SidewaysWalk(Vector(0, -100, 5), 20, 30);
    for (const Case k :
         {Case{1000, 12, 5, 5}, Case{1000, 12, 5, 7}, Case{1150, 12, 15, 5}, Case{1600, 16, 16, 6}}) {
        SCOPED_TRACE(testing::Message() << k.focal << " px, " << k.trackers << " trackers, seeds "
                                        << k.boxSeed << " " << k.noiseSeed);
        const Found r =
            Solve(Track(path, k.focal, Box(k.trackers, Vector(0, 0, 5), Vector(60, 30, 20), k.boxSeed),
                        k.noiseSeed),
                  path);
        ASSERT_TRUE(r.solve && r.solve->wasSuccess()) << r.why;
        EXPECT_EQ(r.solve->cameraPath.size(), path.size());
        EXPECT_NEAR(r.focal / k.focal, 1, 0.02) << r.focal << " px: a wrong lens reported as a success";
        EXPECT_LT(r.turnsOff, 0.5);
        std::printf("%.0f px over %d trackers found at %.1f px, turns within %.3f degrees\n", k.focal,
                    k.trackers, r.focal, r.turnsOff);
    }
}

// An orbit of 84 units at 120 over 15 near points, 135 more at 1e6 units
// (a far field, not flagged as such), the lens given. Seen through trackers
// lost as the far points ran away, the 3-D solve failed as one whose
// trackers move as a camera turning about its centre would move them; a
// tripod solve setting the near points aside as moving was handed over,
// its centres 98 % of the path off. The road either solves the orbit or
// fails.
TEST_F(HostTracksToldTest, NearPointsBeforeAFarFieldAreNoMovers) {
    std::vector<Pinhole> path;
    for (int f = 0; f < 60; f++) {
        const double a = (-110 + 40 * f / 59.0) * M_PI / 180;
        const Vector at(120 * std::cos(a), 120 * std::sin(a), 25);
        path.push_back(Looking(at, Vector(0, 0, 0) - at));
    }
    std::vector<Vector> points = Box(15, Vector(0, 0, 0), Vector(40, 40, 10), 8);
    std::mt19937 rng(12);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int i = 0; i < 135; i++) {
        const double az = (90 + 50 * u(rng)) * M_PI / 180, el = 10 * u(rng) * M_PI / 180;
        points.push_back(Vector(std::cos(az) * std::cos(el), std::sin(az) * std::cos(el), std::sin(el)) *
                         1e6);
    }
    const double focal = kWidth / 2 / std::tan(25 * M_PI / 180);
    for (const uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
        SCOPED_TRACE(seed);
        const Found r = Solve(Track(path, focal, points, seed), path, focal);
        if (!r.solve || !r.solve->wasSuccess()) {
            std::printf("seed %u: refused: %s\n", seed, r.why.c_str());
            continue;
        }
        std::printf("seed %u: centres within %.3f %% of the path, turns within %.3f degrees\n", seed,
                    100 * r.centresOff, r.turnsOff);
        EXPECT_LT(r.centresOff, 0.01);
        EXPECT_LT(r.turnsOff, 0.5);
    }
}

// Over 40 frames, distance out and 0.4 of that up (about 22 degrees),
// turning about the world's z axis by turnDeg, always looking at the origin.
std::vector<Pinhole> FarOrbit(double distance, double turnDeg) {
    std::vector<Pinhole> path;
    for (int f = 0; f < 40; f++) {
        const double a = (-90 + turnDeg * (f / 39.0 - 0.5)) * M_PI / 180;
        const Vector at = Vector(std::cos(a), std::sin(a), 0.4) * distance;
        path.push_back(Looking(at, Vector(0, 0, 0) - at));
    }
    return path;
}

// A long lens on a far orbit over 60 points of a box 80 wide: the lens is
// 16 px per unit of distance, so the box fills about two thirds of the
// frame's width whatever the distance.
struct FarCase {
    double distance, turnDeg, halfDepth;
    uint32_t seed;
};

Found SolveFar(const FarCase& k, double& focal) {
    focal = 16 * k.distance;
    const std::vector<Pinhole> path = FarOrbit(k.distance, k.turnDeg);
    return Solve(Track(path, focal, Box(60, Vector(0, 0, 0), Vector(40, 40, k.halfDepth), k.seed), k.seed),
                 path);
}

// Through 0.86 and 0.57 degrees over a box 10 or 20 deep, the turn of 20
// degrees shows next to no perspective: a lens 1.38 times as long as the
// solve's meets the tracks as well or better. Each part of the tracks
// refined alone stayed on the solve's lens, and these were handed over as
// told to 1.4-1.8 %, 5.5 and 4.7 times too short, their turns 5.6, 23.8
// and 35 degrees off. The road hands over the truth or says the shot does
// not tell its lens.
TEST_F(HostTracksToldTest, ALensTheTracksHardlyTellIsNotHandedOverAsTold) {
    for (const FarCase k : {FarCase{8000, 20, 5, 1}, FarCase{8000, 20, 5, 6}, FarCase{12000, 20, 10, 4}}) {
        SCOPED_TRACE(testing::Message()
                     << k.distance << " out, a box " << 2 * k.halfDepth << " deep, seed " << k.seed);
        double focal = 0;
        const Found r = SolveFar(k, focal);
        if (!r.solve || !r.solve->wasSuccess()) {
            std::printf("%.0f out, seed %u: refused: %s\n", k.distance, k.seed, r.why.c_str());
            EXPECT_NE(r.why.find("hardly tells its field of view"), std::string::npos) << r.why;
            continue;
        }
        std::printf("%.0f out, seed %u: %.0f px found for %.0f, turns within %.3f degrees\n", k.distance,
                    k.seed, r.focal, focal, r.turnsOff);
        EXPECT_NEAR(r.focal / focal, 1, 0.1) << r.focal << " px: a wrong lens reported as a success";
        EXPECT_LT(r.turnsOff, 0.5);
    }
}

// Through 0.57 to 2.3 degrees, a turn of 10 degrees over a box 20 or 40
// deep: lenses 1.04 to 12.6 times shorter than the truth, with a relief
// and turns of their own (6 to 11 degrees off), meet the tracks as well as
// the truth, and their parts agree, so these were handed over. The road
// hands over the truth or says the shot tells neither its relief nor its
// lens.
TEST_F(HostTracksToldTest, ANearlyOrthographicOrbitIsNotHandedOverOnAnotherRelief) {
    for (const FarCase k : {FarCase{12000, 10, 10, 1}, FarCase{12000, 10, 10, 2}, FarCase{12000, 10, 10, 3},
                            FarCase{12000, 10, 20, 2}, FarCase{12000, 10, 20, 3}, FarCase{8000, 10, 10, 2},
                            FarCase{8000, 10, 10, 3}, FarCase{3000, 10, 20, 3}}) {
        SCOPED_TRACE(testing::Message()
                     << k.distance << " out, a box " << 2 * k.halfDepth << " deep, seed " << k.seed);
        double focal = 0;
        const Found r = SolveFar(k, focal);
        if (!r.solve || !r.solve->wasSuccess()) {
            std::printf("%.0f out, %.0f deep, seed %u: refused: %s\n", k.distance, 2 * k.halfDepth, k.seed,
                        r.why.c_str());
            // The reason is the verdict of the solve that stands: a first
            // solve that failed (a cap of iterations, misses far above the
            // noise) and that a run again replaced was reported instead.
            EXPECT_TRUE(r.why.find("hardly tells its relief") != std::string::npos ||
                        r.why.find("hardly tells its field of view") != std::string::npos)
                << r.why;
            continue;
        }
        std::printf("%.0f out, %.0f deep, seed %u: %.0f px found for %.0f, turns within %.3f degrees\n",
                    k.distance, 2 * k.halfDepth, k.seed, r.focal, focal, r.turnsOff);
        EXPECT_NEAR(r.focal / focal, 1, 0.1) << r.focal << " px: a wrong lens reported as a success";
        EXPECT_LT(r.turnsOff, 0.5) << "a wrong path reported as a success";
    }
}

// Long lenses whose shots do show perspective (3.4 degrees, 2.3 through a
// wide turn) are still found. Through 10 and 18 degrees over a box as deep
// as it is wide, the solve again from a lens 10 times as long came back to
// the first solve's lens and path (9.973 degrees for 9.975, 0.0 degrees
// apart) at the same miss, and the shot was refused as telling neither its
// relief nor its lens.
TEST_F(HostTracksToldTest, ALongLensItsShotShowsIsFound) {
    for (const FarCase k : {FarCase{2000, 20, 20, 1}, FarCase{2000, 20, 20, 2}, FarCase{2000, 20, 20, 3},
                            FarCase{3000, 60, 20, 1}, FarCase{3000, 60, 20, 2}, FarCase{686, 30, 40, 1},
                            FarCase{379, 20, 40, 1}}) {
        SCOPED_TRACE(testing::Message()
                     << k.distance << " out, a turn of " << k.turnDeg << " degrees, seed " << k.seed);
        double focal = 0;
        const Found r = SolveFar(k, focal);
        ASSERT_TRUE(r.solve && r.solve->wasSuccess()) << r.why;
        EXPECT_NEAR(r.focal / focal, 1, 0.05) << r.focal << " px";
        EXPECT_LT(r.turnsOff, 0.5);
        std::printf("%.0f out, seed %u: %.0f px found for %.0f, turns within %.3f degrees\n", k.distance,
                    k.seed, r.focal, focal, r.turnsOff);
    }
}

}  // namespace
