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
#include "testsupport/solve_check.h"

namespace {

using namespace corvex::shotkit;

constexpr int kWidth = 640, kHeight = 480, kFrames = 40;
constexpr double kFocalPixels = 600;

// A camera travelling sideways (and a little up and forward) while turning,
// over points 5 to 10 units before it, each tracked with 0.2 px of noise on
// one run of frames, where it is in the frame. The factory walk travels 3
// units and turns 16 degrees over 40 frames, with 150 points each tracked on
// 12 to 40 frames.
struct Walk {
    int frames = kFrames;
    int points = 150;
    int shortest = 12, longest = 40;  // frames a point is tracked on
    double travel = 3;                // units sideways
    double turn = 16;                 // degrees
    bool along = false;               // each point set before the camera's centre at its run's middle
};

struct HostScene {
    std::vector<Vector> centres;  // the camera's centre on each frame
    CorvexLib::PointTracks tracks;
};

HostScene MakeHostScene(const Walk& w = Walk()) {
    HostScene s;
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(0, 1);
    std::normal_distribution<double> noise(0, 0.2);
    std::vector<std::array<double, 9>> turns;  // camera axes in the world, by columns
    for (int f = 0; f < w.frames; f++) {
        const double a = f / double(w.frames - 1);
        s.centres.push_back(Vector(w.travel * (a - 0.5), 0.3 * std::sin(3 * a), 0.5 * a));
        const double yaw = w.turn * (a - 0.5) * M_PI / 180, c = std::cos(yaw), sn = std::sin(yaw);
        turns.push_back({c, 0, sn, 0, 1, 0, -sn, 0, c});
    }
    for (uint32_t i = 0; i < uint32_t(w.points); i++) {
        const Vector offset(-3 + 6 * u(rng), -2 + 4 * u(rng), 5 + 5 * u(rng));
        const int length = w.shortest + int(u(rng) * (w.longest - w.shortest + 1));
        // Along the walk, runs cut by the shot's ends keep its ends seen.
        const int start =
            w.along ? int(u(rng) * w.frames) - length / 2 : int(u(rng) * (w.frames - length + 1));
        const Vector at = w.along ? s.centres[size_t(start + length / 2)] : Vector(0, 0, 0);
        const Vector p = at + offset;
        std::pair<std::string, CorvexLib::PointTrack> track{std::to_string(i), {}};
        for (int f = std::max(start, 0); f < start + length && f < w.frames; f++) {
            double px = 0, py = 0;
            ProjectThroughAxes(p, s.centres[size_t(f)], turns[size_t(f)], kFocalPixels, kFocalPixels, kWidth,
                               kHeight, px, py);
            px += noise(rng);
            py += noise(rng);
            if (px >= 0 && py >= 0 && px < kWidth && py < kHeight)
                track.second[f] = {{float(px), float(py)}, 1.0};
        }
        if (track.second.size() >= 2) s.tracks[0][CorvexLib::PointId(i)] = track;
    }
    return s;
}

// The tracks with every one of 20 frames or more lost for three frames at
// its middle and found again after them under an id of its own.
CorvexLib::PointTracks SplitAtAGap(const CorvexLib::PointTracks& whole) {
    CorvexLib::PointTracks cut;
    for (const auto& [id, point] : whole.at(0)) {
        auto& first = cut[0][id];
        first.first = point.first;
        const auto& keys = point.second;
        if (keys.size() < 20) {
            first.second = keys;
            continue;
        }
        const int middle = keys.begin()->first + int(keys.size()) / 2;
        auto& again = cut[0][CorvexLib::PointId(id.value + 100000)];
        again.first = point.first;
        again.first += " again";
        for (const auto& [f, key] : keys) {
            if (f < middle - 1) first.second[f] = key;
            if (f > middle + 1) again.second[f] = key;
        }
    }
    return cut;
}

// The road on the host's tracks alone, over grey frames, the lens given;
// the host's log lines go to log.
std::optional<CorvexLib::Solve> RunOnHostTracks(const CorvexLib::PointTracks& tracks,
                                                std::vector<std::string>& errors,
                                                std::vector<std::string>& log, int frameCount = kFrames,
                                                bool lensKnown = true) {
    const HostFrames frames =
        FramesOfGrey(kWidth, kHeight,
                     std::vector<std::vector<uint8_t>>(size_t(frameCount),
                                                       std::vector<uint8_t>(size_t(kWidth) * kHeight, 128)));
    CorvexLib::VideoProperties video = frames.Video();
    CorvexLib::Config config;
    config.autoTrack = false;
    if (lensKnown) KnownLens(kFocalPixels, video, config);
    CorvexLib::Callbacks callbacks;
    callbacks.errorReporting = [&errors](CorvexLib::ErrorCode, const std::string& text) {
        errors.push_back(text);
    };
    callbacks.solveLogger = [&log](const std::string& line) { log.push_back(line); };
    CorvexLib::FrameCallback callback = frames.Callback();
    return CorvexLib::trackFrameRange(video, callback, config, 0, frameCount - 1, tracks, callbacks);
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

// Where no tracker lives half the shot (features found again under new ids
// after a gap; a 300-frame walk whose features each stay in view 30 to 80
// frames), a check that compared only frames half the shot apart saw no
// tracker on both and failed the solve as one nothing tells where the
// camera went ("Only 0 of 254 solved trackers move otherwise than a camera
// turning about its centre").
TEST_F(HostTracksTest, TracksThatLiveUnderHalfTheShotSolveTheTruePath) {
    const HostScene scene = MakeHostScene();
    Walk longWalk;
    longWalk.frames = 300, longWalk.points = 400, longWalk.shortest = 30, longWalk.longest = 80;
    longWalk.travel = 12, longWalk.turn = 20, longWalk.along = true;
    const HostScene walk = MakeHostScene(longWalk);
    struct Case {
        const char* what;
        CorvexLib::PointTracks tracks;
        const HostScene* scene;
    };
    const Case cases[] = {
        {"each feature tracked whole", scene.tracks, &scene},
        {"features found again under new ids", SplitAtAGap(scene.tracks), &scene},
        {"a 300-frame walk, features seen 30 to 80 frames", walk.tracks, &walk},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<std::string> errors, log;
        const int frames = int(k.scene->centres.size());
        const auto solve = RunOnHostTracks(k.tracks, errors, log, frames);
        if (!solve || !solve->wasSuccess()) {
            ADD_FAILURE() << (errors.empty() ? "" : errors[0]);
            continue;
        }
        EXPECT_EQ(solve->cameraPath.size(), size_t(frames));
        const double error = HostPathCentreError(*solve, k.scene->centres);
        std::printf("%s: %zu tracks, %zu points; centres off by %.3f %% of the path\n", k.what,
                    k.tracks.at(0).size(), solve->points.at(0).positions.size(), 100 * error);
        EXPECT_LT(error, 0.005);
    }
}

// The largest angle between the solved camera's turns from its first frame
// and the walk's true yaw of turn degrees over frames frames, whichever way
// the solve writes its axes (world to camera or back, y up or down).
double TurnErrorDeg(const CorvexLib::Solve& solve, double turn, int frames) {
    const Transform& first = solve.cameraPath.begin()->second;
    const int f0 = solve.cameraPath.begin()->first;
    auto yaw = [&](int f) {
        const double a = (f / double(frames - 1) - 0.5) * turn * M_PI / 180;
        return std::array<std::array<double, 3>, 3>{
            {{std::cos(a), 0, std::sin(a)}, {0, 1, 0}, {-std::sin(a), 0, std::cos(a)}}};
    };
    double most = 0;
    for (const auto& [f, pose] : solve.cameraPath) {
        const auto y0 = yaw(f0), yf = yaw(f);
        double best = HUGE_VAL;
        for (const bool transposed : {false, true}) {
            auto at = [transposed](const Transform& t, int i, int j) {
                return transposed ? t.r[j][i] : t.r[i][j];
            };
            double solved[3][3], truth[3][3];
            for (int i = 0; i < 3; i++)
                for (int j = 0; j < 3; j++) {
                    solved[i][j] = truth[i][j] = 0;
                    for (int k = 0; k < 3; k++) {
                        solved[i][j] += at(first, k, i) * at(pose, k, j);
                        truth[i][j] += y0[k][i] * yf[k][j];
                    }
                }
            for (const bool flipped : {false, true}) {
                double trace = 0;
                for (int i = 0; i < 3; i++)
                    for (int j = 0; j < 3; j++)
                        trace += solved[i][j] * truth[i][j] * (flipped && (i == 0) != (j == 0) ? -1 : 1);
                best = std::min(best, std::acos(std::clamp((trace - 1) / 2, -1.0, 1.0)) * 180 / M_PI);
            }
        }
        most = std::max(most, best);
    }
    return most;
}

// A short walk turning 30 degrees over 9 frames, 60 points of the scene on
// every frame, and the host's tracks of a logo burnt into the frames: a row
// of trackers that never move. Under the 10 frames a tracker standing still
// had to be seen on, none was set aside after the 3-D solve: 8 of them were
// handed over as points with the camera 4.6 degrees off its turns (4.0
// with the lens unknown), as a success; 30 made the lens unknown refused as
// one the shot hardly tells. Each is now solved as the walk without them.
TEST_F(HostTracksTest, AShortShotsBurntInLogoIsSetAside) {
    constexpr int kShort = 9;
    struct Case {
        const char* what;
        int logo;  // trackers in the logo
        bool lensKnown;
    };
    const Case cases[] = {
        {"8 logo trackers, lens known", 8, true},
        {"8 logo trackers, lens unknown", 8, false},
        {"30 logo trackers, lens unknown", 30, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Walk w;
        w.frames = kShort, w.points = 60, w.shortest = w.longest = kShort;
        w.travel = 0, w.turn = 30;
        HostScene scene = MakeHostScene(w);
        for (int k = 0; k < c.logo; k++) {
            auto& t = scene.tracks[0][CorvexLib::PointId(200000 + k)];
            t.first = "logo " + std::to_string(k);
            for (int f = 0; f < kShort; f++)
                t.second[f] = {{float(20 + 12 * (k % 8)), float(20 + 12 * (k / 8))}, 1.0};
        }
        std::vector<std::string> errors, log;
        const auto solve = RunOnHostTracks(scene.tracks, errors, log, kShort, c.lensKnown);
        ASSERT_TRUE(solve && solve->wasSuccess()) << (errors.empty() ? "" : errors[0]);
        const double turn = TurnErrorDeg(*solve, w.turn, kShort);
        std::printf("%s: turns within %.3f deg\n", c.what, turn);
        EXPECT_LT(turn, 0.2);  // measured 0.04, as without the logo
        for (int k = 0; k < c.logo; k++)
            EXPECT_EQ(solve->points.at(0).indexOfPoint.count(CorvexLib::PointId(200000 + k)), 0u)
                << "a logo tracker handed over as a point of the scene";
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) {
            return l.find("trackers stand still in the image") != std::string::npos;
        }));
    }
}

}  // namespace
