// Host clips whose pixels are not square, solved from the host's own point
// tracks: the clip's pixel aspect must reach the shot, or the solve fits a
// square-pixel camera to a stretched picture.

#include <gtest/gtest.h>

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
#include "testsupport/solve_check.h"

namespace host_wide_pixels {

using namespace corvex::shotkit;

constexpr int kWidth = 640, kHeight = 480, kFrames = 40;
constexpr double kFocalXPixels = 600;  // across; down it is this times the pixel aspect

struct HostScene {
    std::vector<Vector> centres;
    CorvexLib::PointTracks tracks;
};

// A camera travelling sideways while it turns, over points 5 to 10 units
// before it; pixel (x, y) = (fx X / Z, fx p Y / Z) + the frame's centre,
// with 0.2 px of noise.
HostScene MakeScene(double pixelAspect) {
    HostScene s;
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(0, 1);
    std::normal_distribution<double> noise(0, 0.2);
    std::vector<std::array<double, 9>> turns;
    for (int f = 0; f < kFrames; f++) {
        const double a = f / double(kFrames - 1);
        s.centres.push_back(Vector(3 * (a - 0.5), 0.3 * std::sin(3 * a), 0.5 * a));
        const double yaw = 16 * (a - 0.5) * M_PI / 180, c = std::cos(yaw), sn = std::sin(yaw);
        turns.push_back({c, 0, sn, 0, 1, 0, -sn, 0, c});
    }
    const double fy = kFocalXPixels * pixelAspect;
    for (uint32_t i = 0; i < 150; i++) {
        const Vector p(-3 + 6 * u(rng), -2 + 4 * u(rng), 5 + 5 * u(rng));
        const int length = 12 + int(u(rng) * 29);
        const int start = int(u(rng) * (kFrames - length + 1));
        std::pair<std::string, CorvexLib::PointTrack> track{std::to_string(i), {}};
        for (int f = start; f < start + length && f < kFrames; f++) {
            double px = 0, py = 0;
            ProjectThroughAxes(p, s.centres[size_t(f)], turns[size_t(f)], kFocalXPixels, fy, kWidth, kHeight,
                               px, py);
            px += noise(rng);
            py += noise(rng);
            if (px >= 0 && py >= 0 && px < kWidth && py < kHeight)
                track.second[f] = {{float(px), float(py)}, 1.0};
        }
        if (track.second.size() >= 2) s.tracks[0][CorvexLib::PointId(i)] = track;
    }
    return s;
}

class HostPixelAspectTest : public corvex::test::HostInstanceTest {};

// The same walk seen through pixels 1, 2, 4/3 and 0.9 times as wide as tall,
// the focal length solved: the same path and lens each time.
TEST_F(HostPixelAspectTest, TheClipsPixelAspectShapesTheSolve) {
    double squareMM = 0;
    for (const double p : {1.0, 2.0, 4.0 / 3, 0.9}) {
        SCOPED_TRACE(p);
        const HostScene scene = MakeScene(p);
        const HostFrames frames = FramesOfGrey(
            kWidth, kHeight,
            std::vector<std::vector<uint8_t>>(kFrames, std::vector<uint8_t>(size_t(kWidth) * kHeight, 128)));
        CorvexLib::VideoProperties video = frames.Video();
        video.pixelAspect = p;
        CorvexLib::Config config;
        config.autoTrack = false;
        std::vector<std::string> errors;
        CorvexLib::Callbacks callbacks;
        callbacks.errorReporting = [&errors](CorvexLib::ErrorCode, const std::string& text) {
            errors.push_back(text);
        };
        CorvexLib::FrameCallback callback = frames.Callback();
        const auto solve =
            CorvexLib::trackFrameRange(video, callback, config, 0, kFrames - 1, scene.tracks, callbacks);
        if (!solve || !solve->wasSuccess()) {
            std::printf("pixel aspect %.3f: refused (%s)\n", p, errors.empty() ? "" : errors[0].c_str());
            ADD_FAILURE() << (errors.empty() ? "" : errors[0]);
            continue;
        }
        const double mm = solve->focalLengthsMM.empty() ? 0 : solve->focalLengthsMM.begin()->second;
        if (p == 1) squareMM = mm;
        const double error = HostPathCentreError(*solve, scene.centres);
        std::printf(
            "pixel aspect %.3f: %zu frames, focal %.4f mm (square pixels %.4f), centres off %.3f %%, rms "
            "%.3f px\n",
            p, solve->cameraPath.size(), mm, squareMM, 100 * error, solve->metrics.rmsError);
        EXPECT_EQ(solve->cameraPath.size(), size_t(kFrames));
        EXPECT_NEAR(mm, squareMM, 0.01 * squareMM);
        // Square pixels: 0.29 % (the tracks' noise). Taken as square, the
        // clips of wide and tall pixels came out 5.7 %, 2.0 % and 0.7 % off.
        EXPECT_LT(error, 0.005);
    }
}

}  // namespace host_wide_pixels
