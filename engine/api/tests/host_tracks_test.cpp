// The host's own point tracks of one scene, handed over as host programs
// hand them, down the whole road.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/api/corvexlib_solver.h"
#include "testsupport/host_frames.h"
#include "testsupport/host_scene.h"
#include "testsupport/road.h"

namespace {

using namespace corvex::shotkit;

constexpr int kWidth = 640, kHeight = 480, kFrames = 40;
constexpr double kFocalPixels = 600;

// A camera travelling 3 units sideways (and a little up and forward) while
// turning 16 degrees, over points 5 to 10 units before it; each point
// tracked on a run of 12 to 40 frames with 0.2 px of noise, where it is in
// the frame.
struct HostScene {
    std::vector<Vector> centres;  // the camera's centre on each frame
    CorvexLib::PointTracks tracks;
};

HostScene MakeHostScene() {
    HostScene s;
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(0, 1);
    std::normal_distribution<double> noise(0, 0.2);
    std::vector<std::array<double, 9>> turns;  // camera axes in the world, by columns
    for (int f = 0; f < kFrames; f++) {
        const double a = f / double(kFrames - 1);
        s.centres.push_back(Vector(-1.5 + 3 * a, 0.3 * std::sin(3 * a), 0.5 * a));
        const double yaw = (-8 + 16 * a) * M_PI / 180, c = std::cos(yaw), sn = std::sin(yaw);
        turns.push_back({c, 0, sn, 0, 1, 0, -sn, 0, c});
    }
    for (uint32_t i = 0; i < 150; i++) {
        const Vector p(-3 + 6 * u(rng), -2 + 4 * u(rng), 5 + 5 * u(rng));
        const int length = 12 + int(u(rng) * 29), start = int(u(rng) * (kFrames - length + 1));
        std::pair<std::string, CorvexLib::PointTrack> track{std::to_string(i), {}};
        for (int f = start; f < start + length && f < kFrames; f++) {
            const Vector d = p - s.centres[size_t(f)];
            const auto& R = turns[size_t(f)];
            const double x = R[0] * d[0] + R[3] * d[1] + R[6] * d[2];
            const double y = R[1] * d[0] + R[4] * d[1] + R[7] * d[2];
            const double z = R[2] * d[0] + R[5] * d[1] + R[8] * d[2];
            const double px = kFocalPixels * x / z + kWidth / 2.0 + noise(rng);
            const double py = kFocalPixels * y / z + kHeight / 2.0 + noise(rng);
            if (px >= 0 && py >= 0 && px < kWidth && py < kHeight)
                track.second[f] = {{float(px), float(py)}, 1.0};
        }
        if (track.second.size() >= 2) s.tracks[0][CorvexLib::PointId(i)] = track;
    }
    return s;
}

// The road on the host's tracks alone, over grey frames, the lens given;
// the host's log lines go to log.
std::optional<CorvexLib::Solve> RunOnHostTracks(const CorvexLib::PointTracks& tracks,
                                                std::vector<std::string>& errors,
                                                std::vector<std::string>& log) {
    const HostFrames frames =
        FramesOfGrey(kWidth, kHeight,
                     std::vector<std::vector<uint8_t>>(size_t(kFrames),
                                                       std::vector<uint8_t>(size_t(kWidth) * kHeight, 128)));
    CorvexLib::VideoProperties video = frames.Video();
    CorvexLib::Config config;
    config.autoTrack = false;
    KnownLens(kFocalPixels, video, config);
    CorvexLib::Callbacks callbacks;
    callbacks.errorReporting = [&errors](CorvexLib::ErrorCode, const std::string& text) {
        errors.push_back(text);
    };
    callbacks.solveLogger = [&log](const std::string& line) { log.push_back(line); };
    CorvexLib::FrameCallback callback = frames.Callback();
    return CorvexLib::trackFrameRange(video, callback, config, 0, kFrames - 1, tracks, callbacks);
}

class HostTracksTest : public corvex::test::HostInstanceTest {};

// A track that runs past the clip is not taken (its keys off the shot would
// grow the per-frame tables without bound); the engine said so only in its
// own log file, and the host never heard which of its tracks the solve
// lacks. The rest are solved.
TEST_F(HostTracksTest, ATrackNotTakenIsNamedToTheHost) {
    HostScene scene = MakeHostScene();
    const size_t given = scene.tracks.at(0).size();
    auto& past = scene.tracks[0][CorvexLib::PointId(100000)];
    past.first = "past the clip";
    for (int f = 30; f < 50; f++) past.second[f] = {{320.0f, 200.0f + f}, 1.0};
    std::vector<std::string> errors, log;
    const auto solve = RunOnHostTracks(scene.tracks, errors, log);
    ASSERT_TRUE(solve && solve->wasSuccess()) << (errors.empty() ? "" : errors[0]);
    EXPECT_EQ(solve->points.at(0).indexOfPoint.size(), given);
    EXPECT_EQ(solve->points.at(0).indexOfPoint.count(CorvexLib::PointId(100000)), 0u);
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "Host track \"past the clip\" not imported: frame 40 is outside the shot (0 to 39)"),
              log.end());
}

}  // namespace
