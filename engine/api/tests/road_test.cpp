// The automatic road as a host takes it (trackFrameRange, the factory
// configuration, 500 more trackers), judged on footage unlike the kit's
// spots: the rendered orbit over a textured ground, rendered textured boxes
// on a plain ground, and the cube clip of visp-images-data (a still camera,
// things moved by hand before it), whose moving hand is outlined by a
// fixture. The camera returned must be the one
// the trackers that remain after the clean-up give.

#include "testsupport/road.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench/cube_clip.h"
#include "bench/rendered_frames.h"
#include "engine/api/corvexlib_cleaner.h"
#include "engine/api/corvexlib_solver.h"
#include "engine/api/instance_lending.h"
#include "engine/phases/regular_phases.h"
#include "engine/platform/parallel_server.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/handles.h"
#include "engine/scene/object_solver.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/driver/crank.h"
#include "engine/solver/driver/lens_trace.h"
#include "engine/solver/driver/obj_trace.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/auto_track.h"
#include "testsupport/box_scene.h"
#include "testsupport/host_frames.h"
#include "testsupport/host_scene.h"
#include "testsupport/number_exchange.h"
#include "testsupport/pool_scope.h"
#include "testsupport/rendered_footage.h"
#include "testsupport/sanitizer.h"
#include "testsupport/synthetic_shot.h"
#include "testsupport/testsupport.h"

namespace {

using namespace corvex::shotkit;

constexpr double kRoadDeg = 57.29577951308232;
// The "troubleMode" preference and the scene setting each new scene takes it into.
constexpr int kTroubleModePref = 377;
constexpr int kSceneTroubleMode = 105;
// The "tc_fixes" preference ("Items fixed"): the clean-up's fix bits a new
// scene takes; bit 0x1 fixes bad frames (off in the factory settings).
constexpr int kCleanupFixesPref = 282;
constexpr int kFixBadFrames = 0x1;

// The clean-up fixes bad frames for as long as this lives, as a user who
// asks for it through the preference has it.
class BadFramesFixed {
public:
    BadFramesFixed() : fixes_(PrefI(kCleanupFixesPref)) {
        SetPrefI(kCleanupFixesPref, fixes_ | kFixBadFrames);
    }
    ~BadFramesFixed() { SetPrefI(kCleanupFixesPref, fixes_); }
    BadFramesFixed(const BadFramesFixed&) = delete;
    BadFramesFixed& operator=(const BadFramesFixed&) = delete;

private:
    int fixes_;
};

// The hand's outline on a frame: the fixture's corners moved in straight
// lines between its outlined frames; empty outside them.
class HandOutline {
public:
    explicit HandOutline(const std::string& path) {
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream words(line);
            int frame = 0;
            words >> frame;
            std::vector<PoinT>& corners = keys_[frame];
            std::string corner;
            while (words >> corner) {
                double x = 0, y = 0;
                if (std::sscanf(corner.c_str(), "%lf,%lf", &x, &y) == 2) corners.push_back({x, y});
            }
        }
    }
    bool Loaded() const { return keys_.size() >= 2; }
    int First() const { return keys_.begin()->first; }
    int Last() const { return keys_.rbegin()->first; }

    std::vector<PoinT> At(int frame) const {
        auto b = keys_.lower_bound(frame);
        if (b == keys_.end()) return {};
        if (b->first == frame) return b->second;
        if (b == keys_.begin()) return {};
        auto a = std::prev(b);
        const double t = double(frame - a->first) / double(b->first - a->first);
        std::vector<PoinT> out;
        for (size_t i = 0; i < a->second.size() && i < b->second.size(); i++)
            out.push_back({a->second[i].x + (b->second[i].x - a->second[i].x) * t,
                           a->second[i].y + (b->second[i].y - a->second[i].y) * t});
        return out;
    }

    // Inside the outline or within margin pixels of it.
    bool Covers(int frame, const PoinT& p, double margin) const {
        const std::vector<PoinT> poly = At(frame);
        if (poly.size() < 3) return false;
        bool inside = false;
        double nearest = 1e30;
        for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
            const PoinT& a = poly[i];
            const PoinT& b = poly[j];
            if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x)
                inside = !inside;
            const double dx = b.x - a.x, dy = b.y - a.y;
            const double len2 = dx * dx + dy * dy;
            const double s =
                len2 > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len2, 0.0, 1.0) : 0.0;
            nearest = std::min(nearest, std::hypot(a.x + s * dx - p.x, a.y + s * dy - p.y));
        }
        return inside || nearest <= margin;
    }

private:
    std::map<int, std::vector<PoinT>> keys_;
};

// The camera's trackers of the run's scene that ride on the hand: at least
// five keys inside the outlined frames, half of them or more on the hand.
// Positions go to pixels by the clip's size w x h: the reopened scene has no
// frames and answers another.
std::vector<TkInt> OnHand(CvxI& app, const HandOutline& hand, double w, double h) {
    std::vector<TkInt> out;
    for (int i = 0; i < app.NTracker(0); i++) {
        const TkInt t = app.Tracker(0, i);
        int keys = 0, covered = 0;
        for (int f = hand.First(); f <= hand.Last(); f++) {
            if (!app.HasTrackerKey(t, f)) continue;
            const PoinT uv = app.GetTrackerKey(t, f, 0);
            keys++;
            covered += hand.Covers(f, {(uv.x + 1) * w / 2 - 0.5, (uv.y + 1) * h / 2 - 0.5}, 6.0);
        }
        if (keys >= 5 && 2 * covered >= keys) out.push_back(t);
    }
    return out;
}

// The run's scene as peeled, the road tracking only (frames 0 .. last, on 8
// workers), loaded into app; false when it could not be read back.
bool PeeledScene(const HostFrames& frames, CorvexLib::Config config, int last, CvxI& app) {
    char folder[] = "/tmp/corvex_peeled_XXXXXX";
    if (!mkdtemp(folder)) return false;
    config.runMode = 3;  // tracking only
    config.debugScenePath = std::string(folder) + "/peeled.cxi";
    config.debugSaveStage = 2;  // after peeling
    CorvexLib::Callbacks callbacks;
    CorvexLib::FrameCallback callback = frames.Callback();
    corvex::test::PoolScope pool(8);
    CorvexLib::trackFrameRange(frames.Video(), callback, config, 0, last, {}, callbacks);
    const bool loaded = app.Load(config.debugScenePath.c_str()) == 1 && app.NObj() > 0;
    std::filesystem::remove_all(folder);
    return loaded;
}

// Median image motion of the result's trackers from frame f to f + 1, pixels.
std::vector<double> ImageMotion(const CorvexLib::Solve& solve, int frames) {
    std::vector<std::vector<double>> steps(size_t(std::max(frames - 1, 0)));
    for (const auto& [object, trackers] : solve.autoTrackers)
        for (const auto& [index, tracker] : trackers)
            for (size_t k = 0; k + 1 < tracker.keyframes.size(); k++) {
                const CorvexLib::TrackerKeyframe& a = tracker.keyframes[k];
                const CorvexLib::TrackerKeyframe& b = tracker.keyframes[k + 1];
                if (b.frame != a.frame + 1 || a.frame < 0 || b.frame >= frames) continue;
                steps[size_t(a.frame)].push_back(std::hypot(b.x - a.x, b.y - a.y));
            }
    std::vector<double> out;
    for (std::vector<double>& s : steps) {
        if (s.empty()) {
            out.push_back(-1);
            continue;
        }
        std::nth_element(s.begin(), s.begin() + long(s.size() / 2), s.end());
        out.push_back(s[s.size() / 2]);
    }
    return out;
}

// How far the camera moves when refined once more from the run's scene: a
// camera solved from the trackers that remain barely moves. Largest centre
// change as a share of the path's extent, and largest rotation change.
void RefineAgain(CvxI& app, const CorvexLib::Solve& solve, double& centre, double& angleDeg) {
    centre = angleDeg = 1e9;
    app.Begin();
    const int mode = app.GetSolverMode(0);
    if (mode == kSolverAutomatic) app.SetSolverMode(0, kSolverRefine);
    if (mode == kSolverTripod) app.SetSolverMode(0, kSolverRefineTripod);
    app.Accept("Refine");
    app.Begin();
    app.initialSolve = 0;
    const int r = app.SolveScene();
    app.Accept("Refined");
    if (!r) return;
    Vector lo{1e30, 1e30, 1e30}, hi{-1e30, -1e30, -1e30};
    for (const auto& [f, pose] : solve.cameraPath)
        for (int k = 0; k < 3; k++) lo[k] = std::min(lo[k], pose.t[k]), hi[k] = std::max(hi[k], pose.t[k]);
    const Vector d = hi - lo;
    const double extent = std::max(std::sqrt(Dot(d, d)), 1e-12);
    centre = angleDeg = 0;
    for (const auto& [f, pose] : solve.cameraPath) {
        Transform again;
        if (!app.GetObjTrans(0, f, again)) {
            centre = angleDeg = 1e9;
            return;
        }
        const Vector e = again.Offset() - pose.Offset();
        centre = std::max(centre, std::sqrt(Dot(e, e)) / extent);
        double trace = 0;
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) trace += again.r[i][j] * pose.r[i][j];
        angleDeg = std::max(angleDeg, std::acos(std::clamp((trace - 1) / 2, -1.0, 1.0)) * kRoadDeg);
    }
}

// A road that fails must say why, once: true (with the reason printed) when
// it failed.
bool FailedSayingWhy(const char* what, const RoadResult& r) {
    if (r.Ok()) return false;
    EXPECT_EQ(r.errors.size(), 1u) << "a failed road must say why";
    if (!r.errors.empty()) {
        EXPECT_NE(r.errors[0].find("*** "), std::string::npos) << "the reason is the solver's failure line";
    }
    std::printf("%s: the road fails and says so: %s\n", what, r.errors.empty() ? "" : r.errors[0].c_str());
    // What the tripod trials and the solver's checks found.
    for (const std::string& l : r.log)
        if (l.find("tripod") != std::string::npos || l.find("*** ") != std::string::npos)
            std::printf("  %s\n", l.c_str());
    for (const auto& [stage, seconds] : r.stages) std::printf("  %s %.2f s\n", stage.c_str(), seconds);
    return true;
}

void PrintRoad(const char* what, const RoadResult& r) {
    // Whether the camera was found to turn about its centre, and why; how
    // closely its trackers tell a solved lens.
    for (const std::string& l : r.log)
        if (l.find("parallax") != std::string::npos || l.find("tripod") != std::string::npos ||
            l.find("tell its focal length") != std::string::npos)
            std::printf("%s\n", l.c_str());
    const CorvexLib::SolveMetrics& m = r.solve->metrics;
    std::printf(
        "%s: %.1f s; %d peeled, %d added, %d cleaned; %d frames solved; %d trackers weigh, %d zero-weighted; "
        "rms %.3f px reported, %.3f px over the weighed trackers; field of view %.2f deg\n",
        what, r.seconds, m.peeledTrackers, m.addedTrackers, m.cleanedTrackers, r.solvedFrames, r.trackers,
        r.zeroWeighted, m.rmsError, r.solvedRmsPixels, r.fovDeg);
    std::printf("clean-up: %s\n", r.report.c_str());
    for (const auto& [stage, seconds] : r.stages) std::printf("  %s %.2f s\n", stage.c_str(), seconds);
}

std::string Failure(const RoadResult& r) {
    std::string text;
    for (const std::string& e : r.errors) text += e + "\n";
    for (const std::string& l : r.log) text += l + "\n";
    return text;
}

// OpenCV's KLT tracks of a numbered PGM clip (tests/data/klt_tracks.py:
// corners followed with a forward-backward check, minLength frames or more),
// as a host hands its own point tracks over; the files count from first,
// every step-th of them a frame.
void ReadKltTracks(const std::string& pattern, int frames, int first, CorvexLib::PointTracks& tracks,
                   size_t least = 100, int minLength = 12, int step = 1) {
    const std::string command = std::string("/usr/bin/python3 ") + CORVEX_TEST_DATA + "/klt_tracks.py " +
                                pattern + " " + std::to_string(frames) + " " + std::to_string(minLength) +
                                " " + std::to_string(first) + " " + std::to_string(step);
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    int id = 0, frame = 0;
    float x = 0, y = 0;
    while (std::fscanf(pipe, "%d %d %f %f", &id, &frame, &x, &y) == 4)
        tracks[0][CorvexLib::PointId(uint32_t(id))].second[frame] = {{x, y}, 1.0};
    ASSERT_EQ(pclose(pipe), 0) << "the KLT recipe needs python3-opencv (./dev deps installs it)";
    for (auto& [pid, point] : tracks[0]) point.first = "klt" + std::to_string(pid.value);
    std::printf("%zu KLT tracks\n", tracks[0].size());
    ASSERT_GE(tracks[0].size(), least);
}

// The numbered PGM frames of a clip: pattern % n for n from first, count of
// them, all of one size.
void ReadPgmClip(const std::string& pattern, int count, int first, int& width, int& height,
                 std::vector<std::vector<uint8_t>>& grey) {
    char name[512];
    for (int f = 0; f < count; f++) {
        std::snprintf(name, sizeof name, pattern.c_str(), f + first);
        grey.emplace_back();
        ASSERT_TRUE(ReadPgm(name, width, height, grey.back())) << name;
    }
}

// A camera path as lines "frame cx cy cz" and the camera's x, y and z axes
// (9 numbers), lines starting with '#' left out; frames outside 0 .. count
// - 1 are ignored. Returns how many frames it read.
int ReadPosePath(std::istream& in, int count, std::vector<Transform>& path) {
    path.assign(size_t(count), Transform());
    int read = 0;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream l(line);
        int f = -1;
        Transform pose;
        l >> f >> pose.t[0] >> pose.t[1] >> pose.t[2];
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) l >> pose.r[i][j];
        if (l && f >= 0 && f < count) path[size_t(f)] = pose, read++;
    }
    return read;
}

// Writes a camera path as ReadPosePath reads it; false when the file does
// not open.
bool WritePosePath(const char* file, const std::map<int, Transform>& path) {
    std::FILE* out = std::fopen(file, "w");
    if (!out) return false;
    for (const auto& [f, pose] : path) {
        std::fprintf(out, "%d %.12g %.12g %.12g", f, pose.t[0], pose.t[1], pose.t[2]);
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) std::fprintf(out, " %.12g", pose.r[i][j]);
        std::fprintf(out, "\n");
    }
    return std::fclose(out) == 0;
}

class RoadTest : public corvex::test::HostInstanceTest {};

// The kit's orbit with its textured ground: the background texture moves as
// the far field, about 9.7 px a frame, while the spots move under 1 px, among
// about 1,100 blips a frame. Linking through the frame's areal map alone,
// which follows the texture, looked for each spot 9.7 px from where it is and
// no peeled tracker followed a spot; a spot whose last step left the map is
// now looked for along that step, and one the map's search left unlinked is
// linked where it stands, which starts that chain. The texture's trackers
// are points at infinity: the solve through the lens without its 3 %
// distortion misses them with a wrong lens; run again finding the
// distortion, their parallel rays place nothing (placed, they lay beside
// the cameras and wrecked that run) and it holds on the spots, in a frame of
// its own far from its origin: a point is judged too far out by its
// distance from the cameras. Every frame solved close to the truth, lens
// included.
TEST_F(RoadTest, TexturedGroundOrbitSolvesEveryFrame) {
#if CORVEX_UNDER_ASAN
    GTEST_SKIP() << "a whole road on rendered footage: too slow under the sanitizers";
#endif
    constexpr int kFrames = 120;
    ShotTruth truth;
    {
        CvxI app(1);
        app.NewScene();
        std::string err;
        ASSERT_EQ(BuildSyntheticShot(app, TrackedOrbitShot(kFrames), truth, &err), 1) << err;
    }
    FootageOptions fo = TrackedOrbitFootage("");
    fo.width = 960;
    fo.height = 540;
    fo.backgroundContrast = 0.15;
    ParallelServer renderPool(2);
    fo.pool = &renderPool;
    FootageRenderer renderer(truth, fo);
    ASSERT_EQ(renderer.Ok(), 1);
    HostFrames frames = FramesOfRenderer(renderer);
    corvex::test::PoolScope pool(8);
    const RoadResult r = RunRoad(frames);
    ASSERT_TRUE(r.Ok()) << Failure(r);
    PrintRoad("textured orbit", r);
    EXPECT_EQ(r.solvedFrames, kFrames);
    const double centre = HostSolveCentreError(*r.solve, truth);
    const double trueFov = TrackedOrbitShot(kFrames).cameras[0].lens.fovDeg;
    std::printf("camera centres within %.3g of the scene size; field of view %.2f deg (true %.2f)\n", centre,
                r.fovDeg, trueFov);
    // Measured 2.9e-4 and 0.02 degrees, over 73 trackers at 0.22 px.
    EXPECT_LT(centre, 1e-3);
    EXPECT_NEAR(r.fovDeg, trueFov, 0.25) << "a wrong lens reported as a success";
    EXPECT_GE(r.trackers, 20);
    EXPECT_LT(r.solvedRmsPixels, 0.5);
}

// The result's runs of consecutive solved frames, each as a solve of its own
// (its camera path only).
std::vector<CorvexLib::Solve> Pieces(const CorvexLib::Solve& solve) {
    std::vector<CorvexLib::Solve> out;
    int last = INT_MIN;
    for (const auto& [f, pose] : solve.cameraPath) {
        if (out.empty() || f != last + 1) out.emplace_back();
        out.back().cameraPath[f] = pose;
        last = f;
    }
    return out;
}

// The kit's textured orbit with frames in the middle that show nothing (a
// gap of black frames, one or five): no tracker spans the gap. Measured
// with five: the pieces' centres within 8.8e-4 and 2.8e-4 of the scene;
// with one, 9.2e-4 and 2.1e-4 (1.05e-3 for the first piece before the
// keys standing out against the solve went, at 0.75-1.00 hpix, four
// medians). Fixing the weighed trackers' bad frames at 0.70 hpix took 19
// keys of frame 0 that miss together, a frame whose camera is off, and
// gave 8.7e-3, as fixing them by the 2 % share did: such keys stay. The first
// solve takes one side; the side beyond is solved as a piece of its own,
// by its own solve, and handed over beside it. The result is partial (the
// gap is not solved) and each side holds its camera path in its own
// coordinates.
TEST_F(RoadTest, AGapOfBlankFramesLeavesTwoPiecesEachSolved) {
#if CORVEX_UNDER_ASAN
    GTEST_SKIP() << "whole roads on rendered footage: too slow under the sanitizers";
#endif
    constexpr int kFrames = 120;
    ShotTruth truth;
    {
        CvxI app(1);
        app.NewScene();
        std::string err;
        ShotKitOptions o = TrackedOrbitShot(kFrames);
        // Without distortion: half the orbit cannot tell a 3 % distortion
        // from the field of view (measured 2e-3 and 1.2e-2 of the scene size
        // with it).
        o.cameras[0].lens.distort = 0;
        ASSERT_EQ(BuildSyntheticShot(app, o, truth, &err), 1) << err;
    }
    FootageOptions fo = TrackedOrbitFootage("");
    fo.width = 960;
    fo.height = 540;
    fo.backgroundContrast = 0.15;
    ParallelServer renderPool(2);
    fo.pool = &renderPool;
    FootageRenderer renderer(truth, fo);
    ASSERT_EQ(renderer.Ok(), 1);
    corvex::test::PoolScope pool(8);
    const std::vector<std::vector<int>> gaps = {{60}, {58, 59, 60, 61, 62}};
    for (const std::vector<int>& gap : gaps) {
        SCOPED_TRACE(std::to_string(gap.size()) + " black frames");
        const RoadResult r = RunRoad(FramesOfRenderer(renderer, gap));
        ASSERT_TRUE(r.solve.has_value()) << Failure(r);
        EXPECT_TRUE(r.solve->partial) << "the gap is no solved frame";
        EXPECT_FALSE(r.solve->wasSuccess());
        EXPECT_NE(r.solve->metrics.failureSummary().find(std::to_string(gap.front())), std::string::npos)
            << r.solve->metrics.failureSummary();
        for (int f : gap) EXPECT_EQ(r.solve->cameraPath.count(f), 0u) << "frame " << f << " is black";
        std::printf("%zu black frames: clean-up: %s\n", gap.size(), r.report.c_str());
        for (const std::string& l : r.log)
            if (l.find("standing out against the solve") != std::string::npos)
                std::printf("  %s\n", l.c_str());
        const std::vector<CorvexLib::Solve> pieces = Pieces(*r.solve);
        ASSERT_EQ(pieces.size(), 2u) << Failure(r);
        EXPECT_EQ(pieces[0].cameraPath.begin()->first, 0);
        EXPECT_EQ(pieces[0].cameraPath.rbegin()->first, gap.front() - 1);
        EXPECT_EQ(pieces[1].cameraPath.begin()->first, gap.back() + 1);
        EXPECT_EQ(pieces[1].cameraPath.rbegin()->first, kFrames - 1);
        // The record says so: each frame's piece, each piece's frames.
        const std::vector<std::vector<CorvexLib::ValueRange>> told = r.solve->cameraPieceFrames();
        ASSERT_EQ(told.size(), 2u) << "the record does not say the camera is in pieces";
        ASSERT_EQ(told[0].size(), 1u);
        ASSERT_EQ(told[1].size(), 1u);
        EXPECT_EQ(told[0][0].first, 0);
        EXPECT_EQ(told[0][0].last, gap.front() - 1);
        EXPECT_EQ(told[1][0].first, gap.back() + 1);
        EXPECT_EQ(told[1][0].last, kFrames - 1);
        EXPECT_EQ(r.solve->cameraPieces.size(), r.solve->cameraPath.size());
        for (const CorvexLib::Solve& piece : pieces) {
            const double centre = HostSolveCentreError(piece, truth);
            std::printf("%zu black frames: piece %d-%d, camera centres within %.3g of the scene size\n",
                        gap.size(), piece.cameraPath.begin()->first, piece.cameraPath.rbegin()->first,
                        centre);
            EXPECT_LT(centre, 1e-3);
        }
        EXPECT_TRUE(std::any_of(r.log.begin(), r.log.end(), [](const std::string& l) {
            return l.find("The camera is solved in pieces") == 0;
        })) << Failure(r);
    }
    // A stop the host asks for while the piece beyond the gap is solved
    // stops the run: the first piece is no answer of its own.
    bool asked = false;
    const RoadResult stopped =
        RunRoad(FramesOfRenderer(renderer, {60}), RoadConfig(), nullptr, nullptr, nullptr, nullptr,
                [&](const std::string& l) {
                    asked = asked || l.find("as a piece of their own") != std::string::npos;
                    return asked;
                });
    ASSERT_TRUE(asked) << Failure(stopped);
    ASSERT_TRUE(stopped.solve.has_value());
    EXPECT_EQ(stopped.solve->error, CorvexLib::Cancelled);
    EXPECT_FALSE(stopped.solve->wasSuccess());
    EXPECT_TRUE(stopped.solve->cameraPath.empty());
    // So does a host logger that throws there, and the host is told what it threw.
    const RoadResult thrown = RunRoad(FramesOfRenderer(renderer, {60}), RoadConfig(), nullptr, nullptr,
                                      nullptr, nullptr, [&](const std::string& l) {
                                          if (l.find("as a piece of their own") != std::string::npos)
                                              throw std::runtime_error("the host's log is full");
                                          return false;
                                      });
    ASSERT_TRUE(thrown.solve.has_value());
    EXPECT_EQ(thrown.solve->error, CorvexLib::Cancelled);
    EXPECT_TRUE(thrown.solve->cameraPath.empty());
    EXPECT_TRUE(std::any_of(thrown.errors.begin(), thrown.errors.end(), [](const std::string& e) {
        return e.find("the host's log is full") != std::string::npos;
    })) << Failure(thrown);
}

// Every bit of a road's result, as one line: the counts, the camera path and
// every extracted tracker's keys.
std::string RoadFingerprint(const RoadResult& r) {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](const void* p, size_t n) {
        for (size_t k = 0; k < n; k++) h = (h ^ static_cast<const unsigned char*>(p)[k]) * 1099511628211ull;
    };
    for (const auto& [f, pose] : r.solve->cameraPath) {
        mix(&f, sizeof f);
        for (int i = 0; i < 3; i++) {
            mix(&pose.t[i], sizeof(double));
            for (int j = 0; j < 3; j++) mix(&pose.r[i][j], sizeof(double));
        }
    }
    std::map<std::pair<uint32_t, uint64_t>, const CorvexLib::AutoTracker*> trackers;
    for (const auto& [object, byIndex] : r.solve->autoTrackers)
        for (const auto& [index, tracker] : byIndex) trackers[{object, index}] = &tracker;
    for (const auto& [key, tracker] : trackers) {
        mix(&key.first, sizeof key.first);
        mix(&key.second, sizeof key.second);
        for (const CorvexLib::TrackerKeyframe& k : tracker->keyframes) {
            mix(&k.frame, sizeof k.frame);
            mix(&k.x, sizeof k.x);
            mix(&k.y, sizeof k.y);
        }
    }
    const CorvexLib::SolveMetrics& m = r.solve->metrics;
    char line[200];
    std::snprintf(line, sizeof line,
                  "%d peeled, %d added, %d cleaned, %d frames, %zu trackers, rms %a, %016llx",
                  m.peeledTrackers, m.addedTrackers, m.cleanedTrackers, r.solvedFrames, trackers.size(),
                  m.rmsError, static_cast<unsigned long long>(h));
    return line;
}

// The largest turn of the camera returned from its first solved frame, degrees.
double LargestTurnFromFirstDeg(const CorvexLib::Solve& solve) {
    if (solve.cameraPath.empty()) return 1e9;
    const Transform& first = solve.cameraPath.begin()->second;
    double worst = 0;
    for (const auto& [f, pose] : solve.cameraPath) {
        double trace = 0;
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) trace += first.r[i][j] * pose.r[i][j];
        worst = std::max(worst, std::acos(std::clamp((trace - 1) / 2, -1.0, 1.0)) * kRoadDeg);
    }
    return worst;
}

class CubeRoadTest : public corvex::test::HostInstanceTest {
protected:
    void SetUp() override {
        corvex::test::HostInstanceTest::SetUp();
#if CORVEX_UNDER_ASAN
        GTEST_SKIP() << "a whole road on 218 real frames: too slow under the sanitizers";
#endif
        if (!std::filesystem::exists(std::string(kCubeFolder) + "/image0000.pgm"))
            GTEST_SKIP() << "visp-images-data is not installed (./dev deps installs it)";
        ASSERT_NO_FATAL_FAILURE(
            ReadPgmClip(std::string(kCubeFolder) + "/image%04d.pgm", kCubeFrames, 0, width_, height_, grey_));
        hand_ = std::make_unique<HandOutline>(CORVEX_TEST_DATA "/cube_hand.txt");
        ASSERT_TRUE(hand_->Loaded());
    }

    // Judges what must hold of every cube road: every frame solved, nothing
    // left on the hand, and the camera returned is the one the trackers that
    // remain give (refined once more, it stays put). The largest turn from
    // one frame to the next where the image hardly moves is printed.
    void Judge(const RoadResult& r) {
        EXPECT_EQ(r.solvedFrames, kCubeFrames);
        ASSERT_TRUE(r.scene);
        const std::vector<TkInt> onHand = OnHand(*r.scene, *hand_, width_, height_);
        EXPECT_TRUE(onHand.empty()) << onHand.size() << " trackers ride on the hand";
        const std::vector<double> turns = FrameRotationsDeg(*r.solve, 0, kCubeFrames - 1);
        const std::vector<double> motion = ImageMotion(*r.solve, kCubeFrames);
        double worst = 0;
        int at = -1;
        for (size_t f = 0; f < turns.size(); f++)
            if (motion[f] >= 0 && motion[f] < 2 && turns[f] > worst) worst = turns[f], at = int(f);
        std::printf(
            "largest frame-to-frame turn where the image moves under 2 px: %.3f deg at %d-%d (image %.2f "
            "px)\n",
            worst, at, at + 1, at >= 0 ? motion[size_t(at)] : 0.0);
        EXPECT_LT(worst, 0.3) << "the camera turns where the image stands still";
        // The reopened scene holds the trackers the run's own refine used:
        // its RMS over them is the one the run reports.
        EXPECT_NEAR(r.solvedRmsPixels, r.solve->metrics.rmsError, 0.01 * r.solve->metrics.rmsError);
        CvxI& app = *r.scene;
        RefineAgain(app, *r.solve, moved, turned);
        std::printf("refined again: centres move %.3g of the path, rotations %.4f deg\n", moved, turned);
    }

    int width_ = 0, height_ = 0;
    std::vector<std::vector<uint8_t>> grey_;
    std::unique_ptr<HandOutline> hand_;
    double moved = 0, turned = 0;  // the camera's change when refined once more
};

// The hand's outline and the rule that a tracker rides on it, held against
// the trackers peeling leaves (before any solve or clean-up sets them
// aside): it must find the hand's trackers there, or "none on the hand"
// after the clean-up would prove nothing.
TEST_F(CubeRoadTest, TheHandOutlineFindsTheTrackersOnTheHand) {
    HostFrames frames = FramesOfGrey(width_, height_, grey_);
    CvxI app(1);
    ASSERT_TRUE(PeeledScene(frames, RoadConfig(), kCubeFrames - 1, app));
    const size_t onHand = OnHand(app, *hand_, width_, height_).size();
    std::printf("%zu of %d peeled trackers ride on the hand\n", onHand, app.NTracker(0));
    // Measured 17 of 120 (the rest: the desk's and what the hand moves).
    EXPECT_GE(onHand, 10u);
    EXPECT_LE(onHand, size_t(app.NTracker(0)) / 4);
}

// The camera stands still (the phone, ruler and cable stay put to the
// pixel) while a hand moves the sheet, cube and tube: no 3-D solve fits, and
// the automatic run finds the shot a tripod shot with things moving in front
// of the camera. With the lens unknown a camera that never turns cannot show
// its focal length (lenses of 411-685 px fit the desk's trackers alike): the
// road must say so, never hand back a lens of its own choosing.
TEST_F(CubeRoadTest, LensUnknown) {
    HostFrames frames = FramesOfGrey(width_, height_, grey_);
    corvex::test::PoolScope pool(8);
    const RoadResult r = RunRoad(frames);
    if (FailedSayingWhy("cube, lens unknown", r)) {
        EXPECT_NE(r.errors[0].find("the shot cannot tell its field of view"), std::string::npos)
            << r.errors[0];
        return;
    }
    PrintRoad("cube, lens unknown", r);
    Judge(r);
    const double focal = width_ / 2.0 / std::tan(r.fovDeg / kRoadDeg / 2);
    std::printf("focal length %.1f px (the clip's calibration %.1f px)\n", focal, kCubeFocalPixels);
    EXPECT_NEAR(focal, kCubeFocalPixels, 0.05 * kCubeFocalPixels) << "a wrong lens reported as a success";
}

// Its first 60 or 100 frames alone, the lens unknown: the 3-D solve does
// not pass (on 60 frames its camera does not turn beyond its trackers'
// noise; on 100 it holds but misses them by 4 hpix). The desk's trackers
// stand still in the image while that solve's camera turned over their
// frames, and were once set aside as no points of the scene: the solve run
// again on the trackers of the cube the hand moves then passed, and lenses
// of 3.9 and 2.9 degrees (9,360 and 12,514 px) were handed over as
// successes. The turn of a solve that did not pass tells nothing: the road
// fails, saying the shot cannot tell its lens.
TEST_F(CubeRoadTest, LensUnknownOnItsFirstFrames) {
    for (const int count : {60, 100}) {
        SCOPED_TRACE(count);
        const std::vector<std::vector<uint8_t>> first(grey_.begin(), grey_.begin() + count);
        HostFrames frames = FramesOfGrey(width_, height_, first);
        corvex::test::PoolScope pool(8);
        const RoadResult r = RunRoad(frames);
        ASSERT_TRUE(FailedSayingWhy(
            count == 60 ? "cube frames 0-59, lens unknown" : "cube frames 0-99, lens unknown", r))
            << "a lens no solve tells reported as a success\n"
            << Failure(r);
        EXPECT_NE(r.errors[0].find("cannot tell its field of view"), std::string::npos) << r.errors[0];
    }
}

// Frames 150-209, the lens unknown: the solve that stands finds a field of
// view near 180 degrees, which halves of its trackers do not tell. The
// refusal once printed those lenses in whole pixels, "of 0 to 1 px" and
// "(0 px found)"; it gives them to two figures.
TEST_F(CubeRoadTest, ADegenerateLensIsRefusedInFiguresThatSaySo) {
    const std::vector<std::vector<uint8_t>> clip(grey_.begin() + 150, grey_.begin() + 210);
    HostFrames frames = FramesOfGrey(width_, height_, clip);
    corvex::test::PoolScope pool(8);
    const RoadResult r = RunRoad(frames);
    ASSERT_TRUE(FailedSayingWhy("cube frames 150-209, lens unknown", r)) << Failure(r);
    EXPECT_NE(r.errors[0].find("field of view"), std::string::npos) << r.errors[0];
    EXPECT_EQ(r.errors[0].find("(0 px found)"), std::string::npos) << r.errors[0];
    EXPECT_EQ(r.errors[0].find("of 0 to"), std::string::npos) << r.errors[0];
}

// With the lens given, the automatic run sets the movers aside and holds the
// still camera on the desk's trackers, as a host that declares the tripod
// gets (below).
TEST_F(CubeRoadTest, LensKnown) {
    HostFrames frames = FramesOfGrey(width_, height_, grey_);
    CorvexLib::VideoProperties video = frames.Video();
    CorvexLib::Config config = RoadConfig();
    KnownLens(kCubeFocalPixels, video, config);
    corvex::test::PoolScope pool(8);
    const RoadResult r = RunRoad(frames, config, nullptr, nullptr, &video);
    ASSERT_TRUE(r.Ok()) << Failure(r);
    PrintRoad("cube, lens known", r);
    EXPECT_TRUE(std::any_of(r.log.begin(), r.log.end(), [](const std::string& l) {
        return l.find("solved as a tripod (nodal) shot with things moving in front of it") !=
               std::string::npos;
    })) << Failure(r);
    // No mover is seen on enough frame pairs to count a group: the line once
    // said "0 of 0 follow one on every pair".
    for (const std::string& l : r.log) EXPECT_EQ(l.find(" 0 of 0 "), std::string::npos) << l;
    Judge(r);
    EXPECT_NEAR(r.fovDeg, kCubeFovDeg, 0.05);
    EXPECT_GT(r.solvedRmsPixels, 0);
    EXPECT_LT(r.solvedRmsPixels, 1.0) << "a camera far from its trackers reported as a success";
    EXPECT_GE(r.trackers, 20);
    // With the lens given the tripod trial runs before any 3-D solve (the
    // whole solve stage 0.2 s where a failing 3-D solve first took 9 s): the
    // still camera is held as the declared tripod holds it. At frame 167 one
    // desk tracker's key is 2 px off and pulled the rest to 0.103 degrees
    // from the first frame; the clean-up's own rules keep it (the factory
    // settings list bad frames but fix none, and the tracker, 5 of 21 frames
    // over the 2 % threshold and 0.77 px total error, is under both limits
    // that make a tracker high-error). It misses by 15 times the median key
    // miss (about 0.125 px), so it goes as a key standing out against the
    // solve before the refine: measured 0.049 degrees.
    std::printf("cube, lens known: largest turn from the first frame %.3f deg\n",
                LargestTurnFromFirstDeg(*r.solve));
    EXPECT_LE(LargestTurnFromFirstDeg(*r.solve), 0.1);
    // With the lens fixed the rotations are determined: the camera returned
    // is where the trackers that remain hold it.
    EXPECT_LT(turned, 0.01);

    // The movers' trial and its verdict do not depend on the thread count
    // (two workers: one takes most of the time a test may).
    corvex::test::PoolScope two(2);
    const RoadResult again = RunRoad(frames, config, nullptr, nullptr, &video);
    ASSERT_TRUE(again.Ok()) << Failure(again);
    EXPECT_EQ(RoadFingerprint(again), RoadFingerprint(r));
}

// The host says the camera stands on a tripod (it does: the phone, ruler
// and cable stay put to the pixel). The trackers on the sheet, cube, tube
// and hand that the hand moves change their angles to the desk's: they are
// set aside before the solve, left unsolved and deleted by the clean-up, and
// the desk's trackers hold the still camera.
TEST_F(CubeRoadTest, TripodLensKnown) {
    HostFrames frames = FramesOfGrey(width_, height_, grey_);
    CorvexLib::VideoProperties video = frames.Video();
    CorvexLib::Config config = RoadConfig();
    KnownLens(kCubeFocalPixels, video, config);
    config.tripodSolve = true;
    corvex::test::PoolScope pool(8);
    const RoadResult r = RunRoad(frames, config, nullptr, nullptr, &video);
    ASSERT_TRUE(r.Ok()) << Failure(r);
    PrintRoad("cube, tripod, lens known", r);
    bool setAside = false;
    for (const std::string& l : r.log) setAside = setAside || l.find("Camera01: Set aside ") == 0;
    EXPECT_TRUE(setAside) << Failure(r);
    Judge(r);
    EXPECT_NEAR(r.fovDeg, kCubeFovDeg, 0.05);
    // Measured 0.309 px over 34 trackers.
    EXPECT_GT(r.solvedRmsPixels, 0);
    EXPECT_LT(r.solvedRmsPixels, 1.0) << "a camera far from its trackers reported as a success";
    EXPECT_GE(r.trackers, 20);
    EXPECT_LT(turned, 0.01);
    std::printf("cube, tripod, lens known: largest turn from the first frame %.3f deg\n",
                LargestTurnFromFirstDeg(*r.solve));
}

// The same with the lens to be found: the movers are set aside as before,
// but a camera that never turns cannot show its focal length (every lens
// fits the desk's trackers alike), and the road says so rather than hand
// back a lens of its own choosing.
TEST_F(CubeRoadTest, TripodLensUnknown) {
    HostFrames frames = FramesOfGrey(width_, height_, grey_);
    CorvexLib::Config config = RoadConfig();
    config.tripodSolve = true;
    corvex::test::PoolScope pool(8);
    const RoadResult r = RunRoad(frames, config);
    ASSERT_TRUE(FailedSayingWhy("cube, tripod, lens unknown", r));
    EXPECT_NE(r.errors[0].find("the shot cannot tell its field of view"), std::string::npos) << r.errors[0];
}

// The still camera with the lens known, played otherwise: the automatic
// run's tripod trial starts from the scene as tracked, as a host that
// declares the tripod does. With a frame taken out it holds the camera on
// the desk (measured 0.050 degrees from its first frame at most; 0.103
// before the keys standing out against the solve went). Played
// backwards, or with each frame's brightness scaled by a random 0.8 to 1.2,
// the 33 still trackers hand over to one another along the clip and no
// frame pair shares 16 of them: their image motion is judged on pairs
// sharing 10 (measured 0.038 and 0.058 degrees). A black frame in the
// middle gives a solve, a partial result or a failure, each with its
// reason, never a signal. On frames 50-109 the tripod trial's still
// trackers meet it typically by 0.15 px, one in ten by 0.45 px or more:
// held to three times the typical miss alone (0.44 px) that tail once
// failed the trial, and the 3-D solve, cleaned up and refined, was handed
// back at 2.0 px with the still camera turning 10.3 degrees (measured now
// 0.014 degrees). On frames 0-49, 40-89, 120-169 and 178-217 the still
// trackers fit a turn to 0.03-0.04 px on the typical frame pair but 0.57-1.1
// px on the worst: held to the typical tracker's 0.5 px floor there, the
// trial failed, and those sub-clips were handed back as a camera turning 2.3,
// 40, 15 and 18 degrees about the cube the hand moves, at up to 2.3 px
// (measured now 0.012-0.048 degrees). On every second frame one pair of the
// still trackers' frames (198 and 216) is fitted on the desk's keys at the
// bottom of the frame and misses two keys at the top, still to 0.3 px, by
// 2.8 px: counted there, they refused the tripod trial, the 3-D solve
// failed at 3.58 hpix and the clip was refused (measured now 0.042 degrees).
TEST_F(CubeRoadTest, LensKnownHoweverPlayed) {
    struct Case {
        const char* what;
        bool reversed;
        int removed;  // -1 none
        bool brightness;
        bool solves;     // else a failure with its reason
        int black = -1;  // a frame made black
        int first = 0, count = 0;  // a sub-clip; count 0: the whole clip
        int step = 1;              // every step-th frame of it
    };
    const Case cases[] = {{"cube without frame 100, lens known", false, 100, false, true},
                          {"cube, random brightness, lens known", false, -1, true, true},
                          {"cube backwards, lens known", true, -1, false, true},
                          {"cube with frame 100 black, lens known", false, -1, false, false, 100},
                          {"cube frames 50-109, lens known", false, -1, false, true, -1, 50, 60},
                          {"cube frames 0-49, lens known", false, -1, false, true, -1, 0, 50},
                          {"cube frames 40-89, lens known", false, -1, false, true, -1, 40, 50},
                          {"cube frames 120-169, lens known", false, -1, false, true, -1, 120, 50},
                          {"cube frames 178-217, lens known", false, -1, false, true, -1, 178, 40},
                          {"cube, every second frame, lens known", false, -1, false, true, -1, 0, 0, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<uint8_t>> grey = grey_;
        if (c.count > 0)
            grey =
                std::vector<std::vector<uint8_t>>(grey_.begin() + c.first, grey_.begin() + c.first + c.count);
        if (c.step > 1) {
            std::vector<std::vector<uint8_t>> every;
            for (size_t f = 0; f < grey.size(); f += size_t(c.step)) every.push_back(grey[f]);
            grey.swap(every);
        }
        if (c.reversed) std::reverse(grey.begin(), grey.end());
        if (c.removed >= 0) grey.erase(grey.begin() + c.removed);
        if (c.black >= 0) std::fill(grey[size_t(c.black)].begin(), grey[size_t(c.black)].end(), 0);
        if (c.brightness) {
            std::mt19937 random(11);
            std::uniform_real_distribution<double> gain(0.8, 1.2);
            for (std::vector<uint8_t>& frame : grey) {
                const double g = gain(random);
                for (uint8_t& v : frame) v = uint8_t(std::min(255L, std::lrint(v * g)));
            }
        }
        const int frameCount = int(grey.size());
        HostFrames frames = FramesOfGrey(width_, height_, grey);
        CorvexLib::VideoProperties video = frames.Video();
        CorvexLib::Config config = RoadConfig();
        KnownLens(kCubeFocalPixels, video, config);
        corvex::test::PoolScope pool(8);
        const RoadResult r = RunRoad(frames, config, nullptr, nullptr, &video);
        if (!c.solves && r.solve && r.solve->partial) {
            // A black frame is left out, and the summary says why. The
            // frames on its two sides share no tracker: each side is a
            // piece solved on its own, and each holds the still camera.
            EXPECT_FALSE(r.solve->metrics.failureSummary().empty());
            std::printf("%s: partial: %s\n", c.what, r.solve->metrics.failureSummary().c_str());
            const std::vector<CorvexLib::Solve> pieces = Pieces(*r.solve);
            EXPECT_EQ(pieces.size(), 2u) << Failure(r);
            for (const CorvexLib::Solve& piece : pieces) {
                const double turn = LargestTurnFromFirstDeg(piece);
                std::printf("  piece %d-%d: largest turn from its first frame %.3f deg\n",
                            piece.cameraPath.begin()->first, piece.cameraPath.rbegin()->first, turn);
                // Measured 0.054 and 0.024.
                EXPECT_LE(turn, 0.1) << "the still camera turns";
            }
            EXPECT_EQ(r.solvedFrames, frameCount - 1) << "every frame but the black one";
            EXPECT_TRUE(std::any_of(r.log.begin(), r.log.end(), [](const std::string& l) {
                return l.find("The camera is solved in pieces") == 0;
            })) << Failure(r);
            continue;
        }
        if (!c.solves && FailedSayingWhy(c.what, r)) continue;
        ASSERT_TRUE(r.Ok()) << Failure(r);
        PrintRoad(c.what, r);
        const double turn = LargestTurnFromFirstDeg(*r.solve);
        std::printf("%s: largest turn from the first frame %.3f deg\n", c.what, turn);
        EXPECT_EQ(r.solvedFrames, frameCount);
        EXPECT_LE(turn, 0.1) << "the still camera turns";
        EXPECT_NEAR(r.fovDeg, kCubeFovDeg, 0.05);
    }
}

// OpenCV's KLT tracks handed over as the host's, the lens given and the
// tripod declared, on every frame or every second, third or fourth: the
// trackers the hand moves are set aside and the desk's hold the still
// camera (measured 0.018-0.027 degrees from its first frame). Undeclared,
// the automatic run's tripod trial holds it on the desk's trackers at their
// noise too, but 12-22 trackers on the sheet the hand slides up the desk
// follow one travel on every frame pair, as still points seen from a
// travelling camera would: the run refuses, and, its 3-D solve failing
// too, says that nothing tells those from one thing that slides (it takes
// 5-11 minutes to, too long for a test).
TEST_F(CubeRoadTest, TripodLensKnownOnHostKltTracks) {
    const std::pair<int, const char*> steps[] = {
        {1, "frame"}, {2, "second frame"}, {3, "third frame"}, {4, "fourth frame"}};
    for (const auto& [step, nth] : steps) {
        SCOPED_TRACE(nth);
        std::vector<std::vector<uint8_t>> grey;
        for (size_t f = 0; f < grey_.size(); f += size_t(step)) grey.push_back(grey_[f]);
        const int count = int(grey.size());
        CorvexLib::PointTracks tracks;
        ASSERT_NO_FATAL_FAILURE(
            ReadKltTracks(std::string(kCubeFolder) + "/image%04d.pgm", count, 0, tracks, 100, 12, step));
        HostFrames frames = FramesOfGrey(width_, height_, grey);
        CorvexLib::VideoProperties video = frames.Video();
        CorvexLib::Config config = RoadConfig();
        config.autoTrack = false;
        config.tripodSolve = true;
        KnownLens(kCubeFocalPixels, video, config);
        corvex::test::PoolScope pool(8);
        const RoadResult r = RunRoad(frames, config, nullptr, nullptr, &video, &tracks);
        ASSERT_TRUE(r.Ok()) << Failure(r);
        EXPECT_EQ(r.solvedFrames, count);
        const double turn = LargestTurnFromFirstDeg(*r.solve);
        std::printf("cube, every %s on KLT, tripod, lens known: largest turn from the first frame %.3f deg\n",
                    nth, turn);
        EXPECT_LE(turn, 0.1) << "the still camera turns";
        EXPECT_NEAR(r.fovDeg, kCubeFovDeg, 0.05);
    }
}

// The clean-up's figures for the key of frame 167 (above) that pulls the
// still camera: with bad frames fixed, as a user may ask, the frames the
// solve misses by more than the threshold are taken out before the camera
// is refined, and the camera holds within 0.1 degrees of its first frame
// (measured 0.078 degrees, with frame 100 removed too).
TEST_F(CubeRoadTest, LensKnownWithBadFramesFixed) {
    const BadFramesFixed fixed;
    for (const int removed : {-1, 100}) {
        SCOPED_TRACE(removed);
        std::vector<std::vector<uint8_t>> grey = grey_;
        if (removed >= 0) grey.erase(grey.begin() + removed);
        HostFrames frames = FramesOfGrey(width_, height_, grey);
        CorvexLib::VideoProperties video = frames.Video();
        CorvexLib::Config config = RoadConfig();
        KnownLens(kCubeFocalPixels, video, config);
        corvex::test::PoolScope pool(8);
        const RoadResult r = RunRoad(frames, config, nullptr, nullptr, &video);
        ASSERT_TRUE(r.Ok()) << Failure(r);
        EXPECT_NE(r.report.find("bad frames (@"), std::string::npos) << r.report;
        const double turn = LargestTurnFromFirstDeg(*r.solve);
        std::printf(
            "cube%s, lens known, bad frames fixed: %.1f s; largest turn from the first frame %.3f deg\n",
            removed >= 0 ? " without frame 100" : "", r.seconds, turn);
        EXPECT_EQ(r.solvedFrames, int(grey.size()));
        EXPECT_LE(turn, 0.1) << "the still camera turns";
        EXPECT_NEAR(r.fovDeg, kCubeFovDeg, 0.05);
    }
}

}  // namespace

namespace {

// The road's result must not depend on how long anything takes: frames
// that a slow host hands over late give the same bits as frames at hand.
// The run holds the solver off its clock ("Proceed slowly", read back from
// the run's scene) and gives the preference back afterwards.
TEST_F(RoadTest, SlowFramesGiveTheSameRoad) {
#if CORVEX_UNDER_ASAN
    GTEST_SKIP() << "two whole roads on rendered footage: too slow under the sanitizers";
#endif
    ParallelServer renderPool(4);
    BoxSceneOptions bo;
    bo.pool = &renderPool;
    const BoxScene scene(bo);
    std::vector<std::vector<uint8_t>> grey;
    ASSERT_EQ(scene.Render(grey), "");
    corvex::test::PoolScope pool(8);
    const int troubleMode = PrefI(kTroubleModePref);
    std::string first;
    for (const int delayMs : {0, 25}) {
        const RoadResult r = RunRoad(FramesOfGrey(bo.width, bo.height, grey, delayMs));
        ASSERT_TRUE(r.Ok()) << Failure(r);
        ASSERT_TRUE(r.scene);
        EXPECT_EQ(r.scene->GetI(kClassScene, kSceneTroubleMode), 2) << "the solve must not consult its clock";
        EXPECT_EQ(PrefI(kTroubleModePref), troubleMode);
        const std::string print = RoadFingerprint(r);
        std::printf("frames %d ms late: %.1f s; %s\n", delayMs, r.seconds, print.c_str());
        if (first.empty())
            first = print;
        else
            EXPECT_EQ(print, first);
    }
}

// A few features slide over the scene (reflections, things moving on it):
// the first solve meets its trackers at 1.9 hpix, far above their jitter
// but within a real tracker's error. Whether it passes or holds but misses
// them, the road goes on: the clean-up deletes the trackers the slide pulls
// off, and the camera refined from those kept is the one returned, on its
// path.
TEST_F(RoadTest, SlidingFeaturesAreCleanedAwayBeforeTheCameraIsReturned) {
#if CORVEX_UNDER_ASAN
    GTEST_SKIP() << "a whole road on 1920x1080 footage: too slow under the sanitizers";
#endif
    constexpr int kFrames = 100;
    RenderedOrbit shot("SlidingFeatures", kFrames, [](FootageOptions& fo) {
        fo.slidingFraction = 0.05;
        fo.slidePixels = 40;
    });
    corvex::test::PoolScope pool(8);
    const RoadResult r = RunRoad(FramesOfGrey(shot.footage.width, shot.footage.height, shot.grey),
                                 RoadConfig(), &shot.truth, &shot.footage);
    ASSERT_TRUE(r.Ok()) << Failure(r);
    const bool wentOn = std::any_of(r.log.begin(), r.log.end(), [](const std::string& line) {
        return line.find("The first solve held but missed its trackers") != std::string::npos;
    });
    std::printf("sliding: the first solve %s\n", wentOn ? "held but missed its trackers" : "passed");
    EXPECT_GT(r.solve->metrics.cleanedTrackers, 0);
    EXPECT_EQ(r.sliding, 0) << "a weighed tracker still follows a sliding feature";
    EXPECT_EQ(r.solvedFrames, kFrames);
    ASSERT_GT(r.judged, 0);
    const double centre = r.check.maxCentre / r.check.sceneSize;
    std::printf(
        "sliding: %d trackers, %d cleaned, rms %.3f px, centres %.2e of the scene, turn %.3f deg, "
        "field of view %.3f deg off\n",
        r.trackers, r.solve->metrics.cleanedTrackers, r.solvedRmsPixels, centre, r.check.maxAngleDeg,
        r.check.maxFovDeg);
    EXPECT_LT(centre, 1e-2);
    EXPECT_LT(r.check.maxAngleDeg, 1.0);
    EXPECT_LT(r.check.maxFovDeg, 1.0);
}

// A clip of textured boxes on a plain ground, the camera turning 50 degrees
// round them: the trackers must spread over the boxes' faces and the camera
// come back on its path. Face 1 (seen from frame 22 on, edge-on at first,
// about 1 % of the image) carries only zero-weighted trackers, those the
// adding stage makes: peeling's coverage cells there already hold 4 to 6
// trackers of the box's large face 2, so it peels one trail of face 1, and
// the clean-up deletes that one as high-error (its blip drifts 1-1.5 px
// while the face is foreshortened: 9 of its 18 frames miss by more than the
// bad-frame threshold of about 0.8 px).
TEST_F(RoadTest, TexturedBoxesOnAPlainGround) {
#if CORVEX_UNDER_ASAN
    GTEST_SKIP() << "a whole road on rendered footage: too slow under the sanitizers";
#endif
    ParallelServer renderPool(4);
    BoxSceneOptions bo;
    bo.pool = &renderPool;
    const BoxScene scene(bo);
    std::vector<std::vector<uint8_t>> grey;
    ASSERT_EQ(scene.Render(grey), "");
    HostFrames frames = FramesOfGrey(bo.width, bo.height, grey);
    corvex::test::PoolScope pool(8);
    for (int known = 0; known < 2; known++) {
        CorvexLib::VideoProperties video = frames.Video();
        CorvexLib::Config config = RoadConfig();
        if (known) KnownLens(bo.focalPixels, video, config);
        const RoadResult r = RunRoad(frames, config, nullptr, nullptr, &video);
        ASSERT_TRUE(r.Ok()) << Failure(r);
        PrintRoad(known ? "boxes, lens known" : "boxes, lens unknown", r);
        EXPECT_EQ(r.solvedFrames, bo.frames);

        // Camera centres and rotations after the similarity that best maps
        // the solved centres onto the true ones.
        std::vector<Vector> solved, real;
        for (const auto& [f, p] : r.solve->cameraPath) {
            solved.push_back(p.Offset());
            real.push_back(scene.pose[size_t(f)].Offset());
        }
        double s = 1;
        Transform map(1.0);
        ASSERT_EQ(FitSimilarity(solved, real, s, map), 1);
        double centre = 0, angle = 0;
        size_t k = 0;
        for (const auto& [f, p] : r.solve->cameraPath) {
            const Vector e = MapNoTrans(solved[k], map) * s + map.Offset() - real[k];
            centre = std::max(centre, Length(e));
            double trace = 0;
            for (int i = 0; i < 3; i++) {
                const Vector axis = MapNoTrans(p.Row(i), map);
                trace += Dot(axis / Length(axis), scene.pose[size_t(f)].Row(i));
            }
            angle = std::max(angle, std::acos(std::clamp((trace - 1) / 2, -1.0, 1.0)) * kRoadDeg);
            k++;
        }
        const double focal = bo.width / 2.0 / std::tan(r.fovDeg / kRoadDeg / 2);

        // Trackers per face: each tracker counts on the face most of its
        // positions show; weighed trackers and all of them.
        std::vector<int> perFace(size_t(scene.Faces()), 0), weighedPerFace(size_t(scene.Faces()), 0);
        CvxI& app = *r.scene;
        int onBoxes = 0;
        for (int i = 0; i < app.NTracker(0); i++) {
            const TkInt t = app.Tracker(0, i);
            std::map<int, int> votes;
            for (int f = 0; f < bo.frames; f++) {
                if (!app.HasTrackerKey(t, f)) continue;
                const PoinT uv = app.GetTrackerKey(t, f, 0);
                votes[scene.FaceAt(f, (uv.x + 1) * bo.width / 2 - 0.5, (uv.y + 1) * bo.height / 2 - 0.5)]++;
            }
            if (votes.empty()) continue;
            const int face = std::max_element(votes.begin(), votes.end(), [](auto& a, auto& b) {
                                 return a.second < b.second;
                             })->first;
            if (face < 0) continue;
            perFace[size_t(face)]++;
            if (!app.IsZWT(t)) weighedPerFace[size_t(face)]++, onBoxes++;
        }
        const std::vector<int> seen = scene.FramesSeen(0.01);
        int bare = 0, faces = 0;
        std::string table;
        for (int f = 0; f < scene.Faces(); f++) {
            if (seen[size_t(f)] < 10) continue;
            faces++;
            bare += perFace[size_t(f)] == 0;
            table += " " + std::to_string(f) + ":" + std::to_string(weighedPerFace[size_t(f)]) + "/" +
                     std::to_string(perFace[size_t(f)]);
        }
        std::printf(
            "centres within %.2f %% of the path, rotations within %.2f deg, focal %.1f px (true %.0f); %d "
            "weighed trackers, %d on the boxes; %d faces seen 10 frames, %d of them bare; "
            "face:weighed/all%s\n",
            100 * centre / scene.PathLength(), angle, focal, bo.focalPixels, r.trackers, onBoxes, faces, bare,
            table.c_str());
        EXPECT_LT(centre, 0.01 * scene.PathLength());
        EXPECT_LT(angle, 0.5);
        if (!known) {
            EXPECT_NEAR(focal, bo.focalPixels, 0.03 * bo.focalPixels);
        }
        EXPECT_GE(onBoxes, 60);
        EXPECT_GE(faces, 5);
        EXPECT_EQ(bare, 0);
    }
}

}  // namespace

namespace {

// Angle between two rotations (3 x 3, row-vector convention), degrees.
double RotationGapDeg(const Transform& a, const Transform& b) {
    double trace = 0;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) trace += a.r[i][j] * b.r[i][j];
    return std::acos(std::clamp((trace - 1) / 2, -1.0, 1.0)) * kRoadDeg;
}

// Camera f's rotation into camera first's frame: free of the world's choice.
Transform RelativeTurn(const Transform& first, const Transform& f) {
    Transform q(1.0);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            double v = 0;
            for (int k = 0; k < 3; k++) v += f.r[i][k] * first.r[j][k];
            q.r[i][j] = v;
        }
    return q;
}

// The largest angle between a solved path's turns from its first frame and
// the true path's (a pose a frame).
double TurnErrorDeg(const std::vector<Transform>& real, const CorvexLib::Solve& solve) {
    double turn = 0;
    const Transform& first = solve.cameraPath.begin()->second;
    const int f0 = solve.cameraPath.begin()->first;
    for (const auto& [f, pose] : solve.cameraPath)
        turn = std::max(
            turn, RotationGapDeg(RelativeTurn(first, pose), RelativeTurn(real[size_t(f0)], real[size_t(f)])));
    return turn;
}

// A kit shot drawn as footage: the shot built from the options, its frames
// rendered with the footage options on a pool of its own; built is false
// when the kit refused the options.
struct RenderedKitShot {
    RenderedKitShot(const ShotKitOptions& o, FootageOptions fo) {
        CvxI app(1);
        app.NewScene();
        std::string err;
        built = BuildSyntheticShot(app, o, truth, &err) == 1;
        fo.pool = &renderPool;
        if (built) renderer = std::make_unique<FootageRenderer>(truth, fo);
    }
    bool Ok() const { return built && renderer && renderer->Ok() == 1; }
    double TurnErrorDeg(const CorvexLib::Solve& solve) const {
        return ::TurnErrorDeg(truth.cameras[0].pose, solve);
    }

    ShotTruth truth;
    ParallelServer renderPool{2};
    std::unique_ptr<FootageRenderer> renderer;
    bool built = false;
};

// Footage options of width x height with grey noise of one level.
FootageOptions NoisyFootage(int width, int height) {
    FootageOptions fo;
    fo.width = width;
    fo.height = height;
    fo.noiseSigma = 1;
    return fo;
}

// The demo's rendered nodal pan (48 frames of 960x540 turning 30 degrees
// about the camera's centre through a 50-degree lens with distortion): no
// parallax, so a 3-D solve trades the focal length for made-up depth and
// meets its trackers with a lens of half the true focal length. The road
// must find the shot nodal and solve it as a tripod shot, which the
// rotation determines.
TEST_F(RoadTest, NodalPanIsSolvedAsATripodShot) {
#if CORVEX_UNDER_ASAN
    GTEST_SKIP() << "a whole road on rendered footage: too slow under the sanitizers";
#endif
    constexpr int W = 960, H = 540, kFrames = 48;
    ShotKitOptions o;
    o.seed = 2026;
    ShotCamera& c = o.cameras[0];
    c.width = W;
    c.last = kFrames - 1;
    c.path.kind = PathKind::Pan;
    c.path.sweepDeg = 30;
    c.lens.distort = 0.05;
    o.points.count = 300;
    FootageOptions fo = NoisyFootage(W, H);
    fo.brightnessDrift = 0.05;
    const RenderedKitShot shot(o, fo);
    ASSERT_TRUE(shot.Ok());
    HostFrames frames = FramesOfRenderer(*shot.renderer);
    corvex::test::PoolScope pool(8);
    const RoadResult r = RunRoad(frames);
    ASSERT_TRUE(r.Ok()) << Failure(r);
    PrintRoad("nodal pan", r);
    EXPECT_EQ(r.solvedFrames, kFrames);
    EXPECT_TRUE(std::any_of(r.log.begin(), r.log.end(), [](const std::string& l) {
        return l.find("solved as a tripod (nodal) shot") != std::string::npos;
    })) << Failure(r);
    const double focal = W / 2.0 / std::tan(r.fovDeg / kRoadDeg / 2);
    const double trueFocal = W / 2.0 / std::tan(c.lens.fovDeg / kRoadDeg / 2);
    const double turn = shot.TurnErrorDeg(*r.solve);
    std::printf("focal length %.1f px (true %.1f); turns within %.3f deg of the truth\n", focal, trueFocal,
                turn);
    EXPECT_NEAR(focal, trueFocal, 0.01 * trueFocal) << "a wrong lens reported as a success";
    EXPECT_LT(turn, 0.25);  // measured 0.11 (the focal length 0.4 % long)
    EXPECT_LT(r.solve->metrics.rmsError, 0.5);

    // The tripod trial and its verdict do not depend on the thread count.
    corvex::test::PoolScope one(1);
    const RoadResult again = RunRoad(frames);
    ASSERT_TRUE(again.Ok()) << Failure(again);
    EXPECT_EQ(RoadFingerprint(again), RoadFingerprint(r));
}

// The kit's orbit of 48 frames of 960x540, 40 degrees round 300 spots and
// patches, through a classic lens of this distortion.
constexpr int kOrbitWidth = 960, kOrbitHeight = 540, kOrbitFrames = 48;
ShotKitOptions DistortedOrbit(double distort, uint64_t seed) {
    ShotKitOptions o;
    o.seed = seed;
    ShotCamera& c = o.cameras[0];
    c.width = kOrbitWidth;
    c.last = kOrbitFrames - 1;
    c.lens.distort = distort;
    o.points.count = 300;
    return o;
}
// Its focal length in pixels.
double OrbitFocal(const ShotKitOptions& o) {
    return kOrbitWidth / 2.0 / std::tan(o.cameras[0].lens.fovDeg / kRoadDeg / 2);
}

// The kit's orbit (48 frames of 960x540, 40 degrees round, 300 spots and
// patches before a flat background) through a classic lens whose
// distortion is to be found with its field of view. The solve without the
// distortion met the trackers at 0.6 px, three times what the right lens
// leaves, on a lens 13 % short (distortion -0.05) and 8 % long (0.05),
// told to 3.2 and 2.0 %; the solve again finding the distortion met them 17
// and 15 % better and was thrown away, being asked to gain a fifth. With
// the focal length given (a host gives no distortion) no solve looked for
// the distortion, and the camera was handed over turning 2.1 and 2.5
// degrees off. Before the kit's textured far field a barrel of -0.02 (8 %
// at the corners) held the first solve at 2827 px for 1029, told to 2.5 %:
// trackers that follow nothing kept the solve again finding the distortion
// from meeting the rest better, and the refine from the trackers the
// clean-up kept never looked for it. With the focal length given there, a
// barrel of -0.02 and of -0.03 were handed over turning 32 and 36 degrees
// off: the first solve, a pinhole, settled on a false path that finding
// the distortion from none never left.
TEST_F(RoadTest, ALensDistortionIsKeptWhereItMeetsTheTrackersBetter) {
#if CORVEX_UNDER_ASAN
    GTEST_SKIP() << "whole roads on rendered footage: too slow under the sanitizers";
#endif
    struct Case {
        double distort;
        bool farField;
        bool lensKnown;
        uint64_t seed = 2030;
    };
    // Seed 2032 through -0.03, its lens given, came back 73 degrees off: the
    // crank's run again found the distortion from the false path, and the
    // road never solved it again from a barrel. Through -0.05 before the far
    // field, its lens found, the orbit came back 23 % long and 78 degrees
    // off: only lenses given were solved again from a barrel.
    for (const Case k : {Case{-0.05, false, false}, Case{-0.05, false, true}, Case{0.05, false, false},
                         Case{0.05, false, true}, Case{-0.02, true, false}, Case{-0.02, true, true},
                         Case{-0.03, true, true}, Case{-0.03, true, true, 2032}, Case{-0.05, true, false}}) {
        SCOPED_TRACE(k.distort);
        SCOPED_TRACE(k.farField ? "before a far field" : "before a flat background");
        SCOPED_TRACE(k.lensKnown ? "lens known" : "lens unknown");
        SCOPED_TRACE(k.seed);
        constexpr int W = kOrbitWidth, kFrames = kOrbitFrames;
        const ShotKitOptions o = DistortedOrbit(k.distort, k.seed);
        FootageOptions fo = NoisyFootage(W, kOrbitHeight);
        if (!k.farField) fo.backgroundContrast = 0;
        const RenderedKitShot shot(o, fo);
        ASSERT_TRUE(shot.Ok());
        const HostFrames frames = FramesOfRenderer(*shot.renderer);
        const double trueFocal = OrbitFocal(o);
        CorvexLib::VideoProperties video = frames.Video();
        CorvexLib::Config config = RoadConfig();
        if (k.lensKnown) KnownLens(trueFocal, video, config);
        corvex::test::PoolScope pool(8);
        const RoadResult r = RunRoad(frames, config, nullptr, nullptr, &video);
        ASSERT_TRUE(r.Ok()) << Failure(r);
        PrintRoad("distorting lens", r);
        const double focal = W / 2.0 / std::tan(r.fovDeg / kRoadDeg / 2);
        const double turn = shot.TurnErrorDeg(*r.solve);
        std::printf("distortion %.2f, lens %s: focal length %.1f px (true %.1f); turns within %.3f deg\n",
                    k.distort, k.lensKnown ? "given" : "found", focal, trueFocal, turn);
        EXPECT_EQ(r.solvedFrames, kFrames);
        EXPECT_NEAR(focal, trueFocal, 0.02 * trueFocal) << "a wrong lens reported as a success";
        EXPECT_LT(turn, 0.5);
    }
}

// The record holds no lens distortion: a clean-up of a road the solve found
// through one (the kit's orbit through 0.05 and -0.05, its lens found) saw
// the trackers through none, reported 10.9 and 11.8 px for the run's 0.18
// and 0.20, and with the thresholds below took away 7,165 of 14,335 keys,
// good trackers far from the image centre. It measures them through the
// lens they were solved through, and on the orbit through no distortion
// removes no more than before (nothing).
TEST_F(RoadTest, ACleanUpOfARoadThroughALensDistortionKeepsItsGoodTrackers) {
#if CORVEX_UNDER_ASAN
    GTEST_SKIP() << "whole roads on rendered footage: too slow under the sanitizers";
#endif
    for (const double distort : {0.05, -0.05, 0.0}) {
        SCOPED_TRACE(distort);
        const ShotKitOptions o = DistortedOrbit(distort, 2030);
        FootageOptions fo = NoisyFootage(kOrbitWidth, kOrbitHeight);
        fo.backgroundContrast = 0;
        const RenderedKitShot shot(o, fo);
        ASSERT_TRUE(shot.Ok());
        const HostFrames frames = FramesOfRenderer(*shot.renderer);
        RoadResult r;
        {
            corvex::test::PoolScope pool(8);
            r = RunRoad(frames);
        }
        ASSERT_TRUE(r.Ok()) << Failure(r);
        const CorvexLib::Solve& solve = *r.solve;
        auto keys = [](const CorvexLib::Solve& s) {
            size_t n = 0;
            for (const auto& [object, trackers] : s.autoTrackers)
                for (const auto& [index, tracker] : trackers) n += tracker.keyframes.size();
            return n;
        };
        std::vector<std::string> said;
        CorvexLib::Callbacks cb;
        cb.solveLogger = [&](const std::string& line) { said.push_back(line); };
        CorvexLib::Cleaner cleaner(solve, {}, cb);
        for (const std::string& line : said) std::printf("%s\n", line.c_str());
        const CorvexLib::Solve same = cleaner.cleanUp(CorvexLib::CleanupThresholds{});
        // Bad frames of 2 px and more, a tracker with a fifth of them bad deleted.
        CorvexLib::CleanupThresholds t;
        t.badFrames = {true, 4.0};
        t.highErrorFraction = {true, 0.2};
        const CorvexLib::Solve cleaned = cleaner.cleanUp(t);
        std::printf("distortion %.2f: the run %.3f px, rebuilt %.3f px; cleaned %zu of %zu keys, %.3f px\n",
                    distort, solve.metrics.rmsError, same.metrics.rmsError, keys(solve) - keys(cleaned),
                    keys(solve), cleaned.metrics.rmsError);
        // Rebuilt, the orbit through no distortion is met by 0.22 px for the run's 0.17:
        // the record carries no weights, so the rebuild measures the run's
        // zero-weighted trackers too, which the run's own figure leaves out.
        EXPECT_LT(same.metrics.rmsError, 1.5 * solve.metrics.rmsError);
        EXPECT_LE(keys(solve) - keys(cleaned), keys(solve) / 100) << "good trackers taken for bad";
        EXPECT_EQ(cleaned.cameraPath.size(), solve.cameraPath.size());
    }
}

// A stop the host asks for while the road solves the kit's orbit again from
// a barrel (the row of ALensDistortionIsKeptWhereItMeetsTheTrackersBetter
// through -0.02 before its far field, its focal length given) stops the
// road: the record is cancelled and no failure is reported, though the
// first solve had passed.
TEST_F(RoadTest, AStopWhileSolvingAgainFromABarrelCancelsTheRun) {
#if CORVEX_UNDER_ASAN
    GTEST_SKIP() << "whole roads on rendered footage: too slow under the sanitizers";
#endif
    constexpr int W = kOrbitWidth;
    const ShotKitOptions o = DistortedOrbit(-0.02, 2030);
    const RenderedKitShot shot(o, NoisyFootage(W, kOrbitHeight));
    ASSERT_TRUE(shot.Ok());
    const HostFrames frames = FramesOfRenderer(*shot.renderer);
    CorvexLib::VideoProperties video = frames.Video();
    CorvexLib::Config config = RoadConfig();
    KnownLens(OrbitFocal(o), video, config);
    corvex::test::PoolScope pool(8);
    bool asked = false;
    const RoadResult r =
        RunRoad(frames, config, nullptr, nullptr, &video, nullptr, [&](const std::string& l) {
            asked = asked || l.find("solving again from a barrel") != std::string::npos;
            return asked;
        });
    ASSERT_TRUE(asked) << Failure(r);
    ASSERT_TRUE(r.solve.has_value());
    EXPECT_EQ(r.solve->error, CorvexLib::Cancelled);
    EXPECT_TRUE(r.errors.empty()) << r.errors.front();
}

// A Solver runs again with the state it keeps between runs: a run that threw
// out of its solve again from a barrel (the orbit through -0.02, its focal
// length given, the engine held when that run began) left the barrel as
// every later run's starting distortion. The next run of that Solver solved
// the distortion from -0.02 at once and never through the lens the host
// gave, so that solve was handed over without being measured against the
// first one (here it lands where the fresh run's barrel does).
TEST_F(RoadTest, ARunThatThrewWhileSolvingAgainFromABarrelLeavesNoStartForTheNext) {
#if CORVEX_UNDER_ASAN
    GTEST_SKIP() << "whole roads on rendered footage: too slow under the sanitizers";
#endif
    constexpr int W = kOrbitWidth;
    const ShotKitOptions o = DistortedOrbit(-0.02, 2030);
    const RenderedKitShot shot(o, NoisyFootage(W, kOrbitHeight));
    ASSERT_TRUE(shot.Ok());
    const HostFrames frames = FramesOfRenderer(*shot.renderer);
    CorvexLib::VideoProperties video = frames.Video();
    CorvexLib::Config config = RoadConfig();
    KnownLens(OrbitFocal(o), video, config);
    corvex::test::PoolScope pool(8);
    const int troubleMode = PrefI(kTroubleModePref);
    SetPrefI(kTroubleModePref, 2);
    struct Restore {
        int mode;
        ~Restore() { SetPrefI(kTroubleModePref, mode); }
    } restore{troubleMode};
    constexpr const char* kAgain = "solving again from a barrel";
    auto said = [&](const std::vector<std::string>& log) {
        return std::any_of(log.begin(), log.end(),
                           [&](const std::string& l) { return l.find(kAgain) != std::string::npos; });
    };

    CorvexLib::Solver reused(config, video, frames.Callback());
    CvxI* held = nullptr;
    reused.setSolveLoggerCallback([&](const std::string& line) {
        if (!held && line.find(kAgain) != std::string::npos)
            held = CorvexLib::InstanceLending::take(*instance);
    });
    CorvexLib::Solve thrown;
    EXPECT_THROW(reused.trackFrameRange(0, frames.frames - 1, thrown, nullptr), std::runtime_error);
    ASSERT_NE(held, nullptr) << "the run was never solved again from a barrel";
    CorvexLib::InstanceLending::giveBack(*instance, held);

    std::vector<std::string> againLog, freshLog;
    reused.setSolveLoggerCallback([&](const std::string& line) { againLog.push_back(line); });
    CorvexLib::Solve again;
    ASSERT_TRUE(reused.trackFrameRange(0, frames.frames - 1, again, nullptr));
    CorvexLib::Solver fresh(config, video, frames.Callback());
    fresh.setSolveLoggerCallback([&](const std::string& line) { freshLog.push_back(line); });
    CorvexLib::Solve first;
    ASSERT_TRUE(fresh.trackFrameRange(0, frames.frames - 1, first, nullptr));
    ASSERT_TRUE(said(freshLog));
    EXPECT_TRUE(said(againLog)) << "the run again started from the barrel the thrown run left";
    ASSERT_EQ(again.cameraPath.size(), first.cameraPath.size());
    for (const auto& [f, pose] : first.cameraPath) {
        SCOPED_TRACE(f);
        const Transform& other = again.cameraPath.at(f);
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(other.t[i], pose.t[i]);
            for (int j = 0; j < 3; j++) EXPECT_EQ(other.r[i][j], pose.r[i][j]);
        }
    }
}

// A pan whose camera travels a few thousandths of the scene's distance (a
// camera off its pan's axis): frames of 960x540 turning through a 50-degree
// lens over points 120 +- deep units away (30 frames, 30 degrees, 80 to 160
// units unless given).
struct NearNodalPan : RenderedKitShot {
    explicit NearNodalPan(double travel, int frames = kFrames, double sweepDeg = 30, double deep = 40)
        : RenderedKitShot(Options(travel, frames, sweepDeg, deep), NoisyFootage(kWidth, kHeight)) {
        focal = kWidth / 2.0 / std::tan(ShotLens().fovDeg / kRoadDeg / 2);
    }
    static ShotKitOptions Options(double travel, int frames, double sweepDeg, double deep) {
        ShotKitOptions o;
        o.seed = 2027;
        ShotCamera& c = o.cameras[0];
        c.width = kWidth;
        c.last = frames - 1;
        c.path.kind = PathKind::Pan;
        c.path.sweepDeg = sweepDeg;
        c.path.panTravel = travel;
        o.points.count = 300;
        o.points.halfSize.y = deep;
        return o;
    }

    static constexpr int kWidth = 960, kHeight = 540, kFrames = 30;
    double focal = 0;
};

// A turn of 10 degrees over points from 15 to 225 units away hardly tells a
// lens's distortion from its focal length: the tripod trial solved the
// distortion too, which a lens without any does not need, and it took up
// the trackers' noise and the parallax, handing over 1.1 % short for a pan
// about the camera's centre and 2 % long with turns 0.2 degrees off for one
// travelling 1/2400 of its distance (12 frames of the rendered street
// clip's pan: 940 px for 800). The distortion now stands only where it
// halves the typical tracker's miss.
TEST_F(RoadTest, AShortPanFindsItsLensWithoutADistortionItHasNot) {
#if CORVEX_UNDER_ASAN
    GTEST_SKIP() << "whole roads on rendered footage: too slow under the sanitizers";
#endif
    for (const double travel : {0.0, 0.05}) {
        SCOPED_TRACE(travel);
        NearNodalPan pan(travel, 12, 10, 105);
        ASSERT_TRUE(pan.Ok());
        HostFrames frames = FramesOfRenderer(*pan.renderer);
        CorvexLib::VideoProperties video = frames.Video();
        corvex::test::PoolScope pool(8);
        const RoadResult r = RunRoad(frames, RoadConfig(), nullptr, nullptr, &video);
        ASSERT_TRUE(r.Ok()) << Failure(r);
        EXPECT_TRUE(std::any_of(r.log.begin(), r.log.end(), [](const std::string& l) {
            return l.find("solved as a tripod (nodal) shot") != std::string::npos;
        })) << Failure(r);
        const double focal = NearNodalPan::kWidth / 2.0 / std::tan(r.fovDeg / kRoadDeg / 2);
        const double turn = pan.TurnErrorDeg(*r.solve);
        std::printf("short pan travelling %.2f: focal length %.1f px (true %.1f); turns within %.3f deg\n",
                    travel, focal, pan.focal, turn);
        // Measured 0.22 and 0.30 % short, 0.021 and 0.019 degrees.
        EXPECT_NEAR(focal, pan.focal, 0.005 * pan.focal) << "a wrong lens reported as a success";
        EXPECT_LT(turn, 0.06) << "a turned camera reported as a success";
    }
}

// Every tracker of a nearly nodal pan has little perspective shift: the
// clean-up deleted every far-ish one and kept those the first solve had
// made far, which tell nothing of the travel, and the refine from them was
// refused as a path nothing tells (or, where the turn leaves trackers
// behind, left with none: "No usable trackers"), where the first solve had
// found the lens and every turn. Through a given lens, a shot whose 3-D
// solve failed for a travel nothing tells was refused even where its
// parallax is under a pixel (a few times its trackers' noise, above what
// the tripod trial is tried for): it is a tripod shot. A lens still to find takes that parallax up
// (1-1.7 % off): that shot stays refused.
TEST_F(RoadTest, NearlyNodalPansAreSolved) {
#if CORVEX_UNDER_ASAN
    GTEST_SKIP() << "whole roads on rendered footage: too slow under the sanitizers";
#endif
    struct Case {
        double travel;
        bool lensKnown;
        const char* said;  // in the log; null: refused
        double mostTurnDeg;
        int frames = NearNodalPan::kFrames;
        double sweepDeg = 30;
    };
    const Case cases[] = {
        {0.4, false, "the solve before the clean-up stands", 0.3},  // measured 0.16 deg, 0.3 % long
        {0.4, true, "the solve before the clean-up stands", 0.2},   // 0.09
        {0.05, true, "solved as a tripod (nodal) shot", 0.1},       // 0.014
        {0.1, true, "solved as a tripod (nodal) shot", 0.1},        // 0.012
        {0.05, false, nullptr, 0},
        // Turning 60 degrees over 60 frames: the clean-up left no tracker.
        {0.4, true, "the solve before the clean-up stands", 0.2, 60, 60},  // 0.092
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "travel " << c.travel << (c.lensKnown ? ", lens known" : "")
                                        << ", " << c.frames << " frames");
        NearNodalPan pan(c.travel, c.frames, c.sweepDeg);
        ASSERT_TRUE(pan.Ok());
        HostFrames frames = FramesOfRenderer(*pan.renderer);
        CorvexLib::VideoProperties video = frames.Video();
        CorvexLib::Config config = RoadConfig();
        if (c.lensKnown) KnownLens(pan.focal, video, config);
        corvex::test::PoolScope pool(8);
        const RoadResult r = RunRoad(frames, config, nullptr, nullptr, &video);
        if (!c.said) {
            EXPECT_TRUE(FailedSayingWhy("nearly nodal, lens unknown", r));
            continue;
        }
        ASSERT_TRUE(r.Ok()) << "a pan a tripod or the first solve answers refused\n" << Failure(r);
        EXPECT_TRUE(r.errors.empty()) << Failure(r);
        PrintRoad("nearly nodal pan", r);
        EXPECT_EQ(r.solvedFrames, c.frames);
        EXPECT_TRUE(std::any_of(r.log.begin(), r.log.end(), [&](const std::string& l) {
            return l.find(c.said) != std::string::npos;
        })) << Failure(r);
        const double focal = NearNodalPan::kWidth / 2.0 / std::tan(r.fovDeg / kRoadDeg / 2);
        const double turn = pan.TurnErrorDeg(*r.solve);
        std::printf("focal length %.1f px (true %.1f); turns within %.3f deg of the truth\n", focal,
                    pan.focal, turn);
        EXPECT_NEAR(focal, pan.focal, 0.01 * pan.focal) << "a wrong lens reported as a success";
        EXPECT_LT(turn, c.mostTurnDeg) << "a turned camera reported as a success";
    }
}

}  // namespace

namespace {

// The rendered castle clip of visp-images-data: 40 frames of 640 x 480, a
// camera circling a textured box, a castle and blocks whose faces are flat
// shaded, with the true camera of every frame (world to camera, x right, y
// down, looking along +z) and a focal length of 700 px.
constexpr const char* kCastleFolder = "/usr/share/visp-images-data/ViSP-images/mbt-depth/Castle-simu";
constexpr int kCastleFrames = 40;
constexpr double kCastleFocalPixels = 700;

// Camera to world in the engine's axes (y up, looking along -z): the rows
// are the camera's axes in the world, the offset its centre.
bool ReadCastlePose(int frame, Transform& pose) {
    char name[256];
    std::snprintf(name, sizeof name, "%s/CameraPose/Camera_%03d.txt", kCastleFolder, frame + 1);
    std::ifstream in(name);
    double m[4][4];
    for (auto& row : m)
        for (double& v : row)
            if (!(in >> v)) return false;
    // Centre -R^T t; engine axes x, -y, -z of the truth's.
    const double sign[3] = {1, -1, -1};
    for (int i = 0; i < 3; i++) {
        pose.t[i] = -(m[0][i] * m[0][3] + m[1][i] * m[1][3] + m[2][i] * m[2][3]);
        for (int j = 0; j < 3; j++) pose.r[i][j] = sign[i] * m[i][j];
    }
    return true;
}

struct CastleErrors {
    int frames = 0;
    double pathLength = 0;
    double maxCentre = 0, rmsCentre = 0;  // shares of the path's length
    double maxAngleDeg = 0, meanAngleDeg = 0;
};

// The solved path against the truth (a pose a frame of the clip). The
// centres after the similarity that fits them best; the orientations after
// the rotation that fits them best (a camera that travels nearly along a
// line, as the rendered castle clip's does, leaves the centres' own fit free
// to turn about it). Frames are positions in the clip as played (reversed:
// the clip's last frame first).
bool CompareCastle(const CorvexLib::Solve& solve, const std::vector<Transform>& truth, bool reversed,
                   CastleErrors& e) {
    const int frames = int(truth.size());
    std::vector<Vector> solved, real, solvedAxes, realAxes;
    std::vector<const Transform*> solvedPoses, realPoses;
    for (const auto& [f, pose] : solve.cameraPath) {
        const int clip = reversed ? frames - 1 - f : f;
        if (clip < 0 || clip >= frames) return false;
        solved.push_back(pose.Offset());
        real.push_back(truth[size_t(clip)].Offset());
        solvedPoses.push_back(&pose);
        realPoses.push_back(&truth[size_t(clip)]);
        // Both ends of every axis: the sets' centres stay at the origin.
        for (int k = 0; k < 3; k++)
            for (double side : {1.0, -1.0}) {
                solvedAxes.push_back(pose.Row(k) * side);
                realAxes.push_back(truth[size_t(clip)].Row(k) * side);
            }
    }
    double scale = 0, unit = 0;
    Transform map, turn;
    if (!FitSimilarity(solved, real, scale, map) || !FitSimilarity(solvedAxes, realAxes, unit, turn))
        return false;
    e.frames = int(solved.size());
    for (int f = 0; f + 1 < frames; f++)
        e.pathLength += Length(truth[size_t(f + 1)].Offset() - truth[size_t(f)].Offset());
    double sum = 0, angles = 0;
    for (size_t i = 0; i < solved.size(); i++) {
        const Vector c = MapNoTrans(solved[i], map) * scale + map.Offset();
        const double d = Length(c - real[i]) / e.pathLength;
        e.maxCentre = std::max(e.maxCentre, d);
        sum += d * d;
        double trace = 0;
        for (int k = 0; k < 3; k++)
            trace += Dot(MapNoTrans(solvedPoses[i]->Row(k), turn), realPoses[i]->Row(k));
        const double a = std::acos(std::clamp((trace - 1) / 2, -1.0, 1.0)) * kRoadDeg;
        e.maxAngleDeg = std::max(e.maxAngleDeg, a);
        angles += a;
    }
    e.rmsCentre = std::sqrt(sum / double(solved.size()));
    e.meanAngleDeg = angles / double(solved.size());
    return true;
}

// The clip's scene model (Models/chateau.wrl, in the frame of CameraPose):
// the castle's and the blocks' flat-shaded faces, each a polygon. The
// textured cube is not in it. Faces the file comments out (the tower's top
// and bottom) are kept: the clip shows the top.
class CastleModel {
public:
    bool Load(const std::string& path) {
        std::ifstream in(path);
        std::stringstream all;
        all << in.rdbuf();
        const std::string text = all.str();
        size_t at = 0;
        while ((at = text.find("point [", at)) != std::string::npos) {
            const size_t pointsEnd = text.find(']', at);
            const size_t index = text.find("coordIndex [", pointsEnd);
            const size_t indexEnd = index == std::string::npos ? index : text.find(']', index);
            if (pointsEnd == std::string::npos || indexEnd == std::string::npos) break;
            std::string points = text.substr(at + 7, pointsEnd - at - 7);
            std::replace(points.begin(), points.end(), ',', ' ');
            std::istringstream p(points);
            std::vector<Vector> corners;
            Vector v;
            while (p >> v.x >> v.y >> v.z) corners.push_back(v);
            std::string indices = text.substr(index + 12, indexEnd - index - 12);
            std::replace_if(
                indices.begin(), indices.end(), [](char c) { return c == ',' || c == '#'; }, ' ');
            std::istringstream q(indices);
            std::vector<Vector> face;
            int k = 0;
            while (q >> k) {
                if (k >= 0 && size_t(k) < corners.size()) face.push_back(corners[size_t(k)]);
                if (k >= 0) continue;
                if (face.size() >= 3) faces_.push_back(face);
                face.clear();
            }
            at = indexEnd;
        }
        return faces_.size() >= 10;
    }
    int Faces() const { return int(faces_.size()); }

    // The face the camera (engine axes, pose) sees at pixel (px, py) of the
    // clip's 700 px lens, centred at (320, 240); -1 none.
    int FaceAt(const Transform& pose, double px, double py) const {
        const Vector d = pose.Row(0) * ((px - 320) / 700) - pose.Row(1) * ((py - 240) / 700) - pose.Row(2);
        const Vector c = pose.Offset();
        int best = -1;
        double nearest = 1e30;
        for (size_t f = 0; f < faces_.size(); f++) {
            const std::vector<Vector>& poly = faces_[f];
            const Vector n = Cross(poly[1] - poly[0], poly[2] - poly[0]);
            const double along = Dot(n, d);
            if (std::fabs(along) < 1e-12) continue;
            const double t = Dot(n, poly[0] - c) / along;
            if (!(t > 0) || t >= nearest) continue;
            const Vector hit = c + d * t;
            // Inside: the crossing test in the plane's two widest axes.
            const int drop = std::fabs(n.x) > std::fabs(n.y) ? (std::fabs(n.x) > std::fabs(n.z) ? 0 : 2)
                                                             : (std::fabs(n.y) > std::fabs(n.z) ? 1 : 2);
            const int a = drop == 0 ? 1 : 0, b = drop == 2 ? 1 : 2;
            bool inside = false;
            for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
                const double ya = poly[i][b], yb = poly[j][b];
                if ((ya > hit[b]) != (yb > hit[b]) &&
                    hit[a] < (poly[j][a] - poly[i][a]) * (hit[b] - ya) / (yb - ya) + poly[i][a])
                    inside = !inside;
            }
            if (inside) nearest = t, best = int(f);
        }
        return best;
    }

    // Frames on which each face covers at least share of the image (sampled
    // every 8 px).
    std::vector<int> FramesSeen(const std::vector<Transform>& poses, int width, int height,
                                double share) const {
        std::vector<int> seen(faces_.size(), 0);
        for (const Transform& pose : poses) {
            std::vector<int> area(faces_.size(), 0);
            int samples = 0;
            for (int y = 4; y < height; y += 8)
                for (int x = 4; x < width; x += 8, samples++) {
                    const int f = FaceAt(pose, x, y);
                    if (f >= 0) area[size_t(f)]++;
                }
            for (size_t f = 0; f < faces_.size(); f++) seen[f] += area[f] >= share * samples;
        }
        return seen;
    }

private:
    std::vector<std::vector<Vector>> faces_;
};

// A clip of width x height frames enlarged factor times: cubic convolution (a = -0.75) at the
// source positions (x + 0.5) / factor - 0.5, the border replicated.
std::vector<std::vector<uint8_t>> EnlargedClip(const std::vector<std::vector<uint8_t>>& grey, int width,
                                               int height, int factor) {
    const int w = width * factor, h = height * factor;
    struct Taps {
        int first;
        double k[4];
    };
    auto taps = [factor](int out) {
        constexpr double a = -0.75;
        const double at = (out + 0.5) / factor - 0.5, base = std::floor(at), t = at - base;
        Taps tap{int(base) - 1, {}};
        const double d[4] = {1 + t, t, 1 - t, 2 - t};
        for (int i = 0; i < 4; i++) {
            const double x = d[i];
            tap.k[i] =
                x <= 1 ? ((a + 2) * x - (a + 3)) * x * x + 1 : ((a * x - 5 * a) * x + 8 * a) * x - 4 * a;
        }
        return tap;
    };
    std::vector<std::vector<uint8_t>> out(grey.size(), std::vector<uint8_t>(size_t(w) * size_t(h)));
    std::vector<double> rows(size_t(w) * size_t(height));
    for (size_t f = 0; f < grey.size(); f++) {
        const std::vector<uint8_t>& g = grey[f];
        for (int x = 0; x < w; x++) {
            const Taps tap = taps(x);
            for (int y = 0; y < height; y++) {
                double sum = 0;
                for (int j = 0; j < 4; j++)
                    sum += tap.k[j] *
                           g[size_t(y) * size_t(width) + size_t(std::clamp(tap.first + j, 0, width - 1))];
                rows[size_t(y) * size_t(w) + size_t(x)] = sum;
            }
        }
        for (int y = 0; y < h; y++) {
            const Taps tap = taps(y);
            for (int x = 0; x < w; x++) {
                double sum = 0;
                for (int j = 0; j < 4; j++)
                    sum += tap.k[j] *
                           rows[size_t(std::clamp(tap.first + j, 0, height - 1)) * size_t(w) + size_t(x)];
                out[f][size_t(y) * size_t(w) + size_t(x)] = uint8_t(std::clamp(std::lrint(sum), 0L, 255L));
            }
        }
    }
    return out;
}

// Burns text into a frame as a broadcaster's overlay does: white 5 x 7
// glyphs scale times their size on a dark box whose corner is (x0, y0).
// Digits, ':', 'C', 'T', 'V', 'X' and spaces.
void BurnInText(std::vector<uint8_t>& grey, int width, int height, const std::string& text, int x0, int y0,
                int scale) {
    static const std::map<char, std::array<const char*, 7>> glyphs = {
        {'0', {"01110", "10001", "10011", "10101", "11001", "10001", "01110"}},
        {'1', {"00100", "01100", "00100", "00100", "00100", "00100", "01110"}},
        {'2', {"01110", "10001", "00001", "00010", "00100", "01000", "11111"}},
        {'3', {"11110", "00001", "00001", "01110", "00001", "00001", "11110"}},
        {'4', {"00010", "00110", "01010", "10010", "11111", "00010", "00010"}},
        {'5', {"11111", "10000", "11110", "00001", "00001", "10001", "01110"}},
        {'6', {"00110", "01000", "10000", "11110", "10001", "10001", "01110"}},
        {'7', {"11111", "00001", "00010", "00100", "01000", "01000", "01000"}},
        {'8', {"01110", "10001", "10001", "01110", "10001", "10001", "01110"}},
        {'9', {"01110", "10001", "10001", "01111", "00001", "00010", "01100"}},
        {':', {"00000", "01100", "01100", "00000", "01100", "01100", "00000"}},
        {'C', {"01110", "10001", "10000", "10000", "10000", "10001", "01110"}},
        {'T', {"11111", "00100", "00100", "00100", "00100", "00100", "00100"}},
        {'V', {"10001", "10001", "10001", "10001", "10001", "01010", "00100"}},
        {'X', {"10001", "10001", "01010", "00100", "01010", "10001", "10001"}},
        {' ', {"00000", "00000", "00000", "00000", "00000", "00000", "00000"}}};
    auto put = [&](int x, int y, uint8_t v) {
        if (x >= 0 && x < width && y >= 0 && y < height) grey[size_t(y) * size_t(width) + size_t(x)] = v;
    };
    const int boxWidth = int(text.size()) * 6 * scale + 2 * scale;
    for (int y = y0; y < y0 + 9 * scale; y++)
        for (int x = x0; x < x0 + boxWidth; x++) put(x, y, 20);
    for (size_t k = 0; k < text.size(); k++) {
        const std::array<const char*, 7>& g = glyphs.at(text[k]);
        for (int r = 0; r < 7; r++)
            for (int c = 0; c < 5; c++)
                if (g[size_t(r)][c] == '1')
                    for (int dy = 0; dy < scale; dy++)
                        for (int dx = 0; dx < scale; dx++)
                            put(x0 + scale + (int(k) * 6 + c) * scale + dx, y0 + scale + r * scale + dy, 235);
    }
}

// A frame shifted by whole pixels, as an unsteady scan gives it, its edges
// repeated into the gap.
std::vector<uint8_t> ShiftedFrame(const std::vector<uint8_t>& grey, int width, int height, int dx, int dy) {
    std::vector<uint8_t> out(grey.size());
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            out[size_t(y) * size_t(width) + size_t(x)] =
                grey[size_t(std::clamp(y - dy, 0, height - 1)) * size_t(width) +
                     size_t(std::clamp(x - dx, 0, width - 1))];
    return out;
}

// Each tracker's keys of a road's scene in pixels of w x h frames, a line a
// key (tracker; 0 zero-weighted, 1 weighed, 2 weighed and far; frame; x; y;
// the key's weight; 1 when the tracker is solved; 1 when its tracked position
// there is valid, as the solve takes it), for a look against a truth elsewhere.
void DumpKeys(const RoadResult& r, int frames, int w, int h, const char* path) {
    if (!r.scene) return;
    std::FILE* out = std::fopen(path, "w");
    CvxI& app = *r.scene;
    for (int i = 0; out && i < app.NTracker(0); i++) {
        const TkInt t = app.Tracker(0, i);
        for (int f = 0; f < frames; f++)
            if (app.HasTrackerKey(t, f)) {
                const PoinT uv = app.GetTrackerKey(t, f, 0);
                PoinT tracked;
                double fom = 0;
                const int status = app.GetTrackerHistory(t, f, tracked, fom, 0);
                std::fprintf(out, "%d %d %d %.4f %.4f %.4g %d %d\n", i,
                             app.IsZWT(t)              ? 0
                             : app.GetTrackerGotFar(t) ? 2
                                                       : 1,
                             f, (uv.x + 1) * w / 2 - 0.5, (uv.y + 1) * h / 2 - 0.5,
                             app.GetTrackerWeight(t, f), app.GetTrackerIsSolved(t),
                             (status & TrackValid) != 0);
            }
    }
    if (out) std::fclose(out);
}

// A clip of width x height frames squeezed across to width / squeeze pixels
// (rounded), as a lens squeezes it: each new pixel the mean of the old ones
// its span covers, partly covered ones in part.
std::vector<std::vector<uint8_t>> SqueezedClip(const std::vector<std::vector<uint8_t>>& grey, int width,
                                               int height, double squeeze, int& squeezedWidth) {
    const int w = int(std::lround(width / squeeze));
    const double span = double(width) / w;
    squeezedWidth = w;
    std::vector<std::vector<uint8_t>> out(grey.size(), std::vector<uint8_t>(size_t(w) * size_t(height)));
    for (size_t f = 0; f < grey.size(); f++)
        for (int y = 0; y < height; y++) {
            const uint8_t* row = grey[f].data() + size_t(y) * size_t(width);
            for (int x = 0; x < w; x++) {
                const double a = x * span, b = (x + 1) * span;
                double sum = 0;
                for (int k = int(a); k < width && k < b; k++)
                    sum += row[k] * (std::min(b, k + 1.0) - std::max(a, double(k)));
                out[f][size_t(y) * size_t(w) + size_t(x)] =
                    uint8_t(std::lround(std::clamp(sum / span, 0.0, 255.0)));
            }
        }
    return out;
}

class CastleRoadTest : public corvex::test::HostInstanceTest {
protected:
    void SetUp() override {
        corvex::test::HostInstanceTest::SetUp();
#if CORVEX_UNDER_ASAN
        GTEST_SKIP() << "a whole road on 40 real frames: too slow under the sanitizers";
#endif
        if (!std::filesystem::exists(std::string(kCastleFolder) + "/Images/Image_0001.pgm"))
            GTEST_SKIP() << "visp-images-data is not installed (./dev deps installs it)";
        ASSERT_NO_FATAL_FAILURE(ReadPgmClip(std::string(kCastleFolder) + "/Images/Image_%04d.pgm",
                                            kCastleFrames, 1, width_, height_, grey_));
        for (int f = 0; f < kCastleFrames; f++) {
            truth_.emplace_back();
            ASSERT_TRUE(ReadCastlePose(f, truth_.back())) << f;
        }
        ASSERT_TRUE(model_.Load(std::string(kCastleFolder) + "/Models/chateau.wrl"));
        seen_ = model_.FramesSeen(truth_, width_, height_, 0.01);
    }

    // A road either holds the truth (every frame, centres within 1 % of the
    // path, rotations within half a degree, the focal length within 3 % when
    // it was to be found) or fails saying why: never a success outside them.
    // truth: the poses of the frames the road was given (a sub-clip's), the
    // whole clip's when null.
    void Judge(const char* what, const RoadResult& r, bool reversed, bool lensKnown, double maxAngleDeg = 0.5,
               double focalShare = 0.03, const std::vector<Transform>* truth = nullptr) {
        if (r.solve && r.solve->partial) {
            // Not a success: it must say why, and what it hands over must hold.
            const std::string why = r.solve->metrics.failureSummary();
            std::printf("%s: partial: %s\n", what, why.c_str());
            EXPECT_FALSE(why.empty()) << "a partial result says why";
        } else if (FailedSayingWhy(what, r)) {
            return;
        }
        PrintRoad(what, r);
        const std::vector<Transform>& real = truth ? *truth : truth_;
        CastleErrors e;
        ASSERT_TRUE(PrintedErrors(what, r, real, reversed, width_, e)) << Failure(r);
        const double focal = width_ / 2.0 / std::tan(r.fovDeg / kRoadDeg / 2);
        if (!r.solve->partial) {
            EXPECT_EQ(e.frames, int(real.size())) << "a success must solve every frame";
        }
        EXPECT_LT(e.maxCentre, 0.01) << "a camera off its path reported as a success\n" << Failure(r);
        EXPECT_LT(e.maxAngleDeg, maxAngleDeg) << "a turned camera reported as a success\n" << Failure(r);
        if (!lensKnown) {
            EXPECT_NEAR(focal, kCastleFocalPixels, focalShare * kCastleFocalPixels)
                << "a wrong lens reported as a success";
        }
    }

    // The clip as played: reversed, and each frame's levels scaled.
    HostFrames Frames(bool reversed, const std::vector<double>& gains = {}) const {
        std::vector<std::vector<uint8_t>> grey = grey_;
        if (reversed) std::reverse(grey.begin(), grey.end());
        for (size_t f = 0; f < gains.size() && f < grey.size(); f++)
            for (uint8_t& v : grey[f]) v = uint8_t(std::min(255L, std::lrint(v * gains[f])));
        return FramesOfGrey(width_, height_, grey);
    }

    // The solved path against truth, printed with the lens (frames width
    // pixels across); false when it cannot be compared.
    static bool PrintedErrors(const char* what, const RoadResult& r, const std::vector<Transform>& truth,
                              bool reversed, int width, CastleErrors& e) {
        if (!CompareCastle(*r.solve, truth, reversed, e)) return false;
        std::printf(
            "%s: %d of %zu frames; centres off by %.3g %% of the path (rms %.3g %%); rotations by %.3f deg "
            "at "
            "most (mean %.3f); focal length %.1f px\n",
            what, e.frames, truth.size(), 100 * e.maxCentre, 100 * e.rmsCentre, e.maxAngleDeg, e.meanAngleDeg,
            width / 2.0 / std::tan(r.fovDeg / kRoadDeg / 2));
        return true;
    }

    // Every step-th frame from first, count of them (fewer where the clip
    // ends), and their true poses.
    void SubClip(int first, int count, int step, std::vector<std::vector<uint8_t>>& grey,
                 std::vector<Transform>& truth) const {
        for (int k = 0; k < count && first + k * step < kCastleFrames; k++) {
            grey.push_back(grey_[size_t(first + k * step)]);
            truth.push_back(truth_[size_t(first + k * step)]);
        }
    }

    // count frames of the clip from first, enlarged factor times, down the
    // road with the lens given or not.
    RoadResult EnlargedRoad(int factor, int first, int count, bool lensKnown = true) const {
        std::vector<std::vector<uint8_t>> grey = EnlargedClip(grey_, width_, height_, factor);
        grey.erase(grey.begin(), grey.begin() + first);
        grey.resize(size_t(count));
        return Road(FramesOfGrey(width_ * factor, height_ * factor, grey), lensKnown);
    }

    // The road on frames of the clip at any size, the lens (when given)
    // scaled to their width; sensorAspect: the clip's 4:3 frame declared
    // through the sensor's sizes, as frames squeezed to other pixels need.
    RoadResult Road(const HostFrames& frames, bool lensKnown, bool corners = false,
                    bool sensorAspect = false) const {
        CorvexLib::VideoProperties video = frames.Video();
        CorvexLib::Config config = RoadConfig();
        config.findCorners = corners;
        if (lensKnown) KnownLens(kCastleFocalPixels * frames.width / width_, video, config);
        if (sensorAspect) {
            video.sensorWidthMM = 36;
            video.sensorHeightMM = 36.0 * height_ / width_;
        }
        corvex::test::PoolScope pool(8);
        return RunRoad(frames, config, nullptr, nullptr, &video);
    }

    // Where the run's weighed trackers lie: each counts on every face of the
    // model that half of its keys or more show under the true camera (none:
    // the textured cube, which the model leaves out, or the background).
    // Faces that cover 1 % of the image on 10 frames or more must each carry
    // some.
    struct FaceCounts {
        int weighed = 0, onModel = 0, faces = 0, bare = 0;
        std::string table;  // face:trackers/frames seen, for each face seen 10 frames
    };
    FaceCounts CountFaces(const RoadResult& r, bool reversed) const {
        FaceCounts out;
        std::vector<int> perFace(size_t(model_.Faces()), 0);
        CvxI& app = *r.scene;
        for (int i = 0; i < app.NTracker(0); i++) {
            const TkInt t = app.Tracker(0, i);
            if (app.IsZWT(t)) continue;
            out.weighed++;
            // A corner lies on every face that meets there: the faces within
            // 2 px of a key count for it.
            std::map<int, int> votes;
            int keys = 0;
            for (int f = 0; f < kCastleFrames; f++) {
                if (!app.HasTrackerKey(t, f)) continue;
                const PoinT uv = app.GetTrackerKey(t, f, 0);
                const int clip = reversed ? kCastleFrames - 1 - f : f;
                const double x = (uv.x + 1) * width_ / 2 - 0.5, y = (uv.y + 1) * height_ / 2 - 0.5;
                std::set<int> near;
                for (int dy = -2; dy <= 2; dy += 2)
                    for (int dx = -2; dx <= 2; dx += 2)
                        near.insert(model_.FaceAt(truth_[size_t(clip)], x + dx, y + dy));
                for (int face : near) votes[face]++;
                keys++;
            }
            bool onModel = false;
            for (const auto& [face, n] : votes)
                if (face >= 0 && 2 * n >= keys) perFace[size_t(face)]++, onModel = true;
            out.onModel += onModel;
        }
        for (int f = 0; f < model_.Faces(); f++) {
            if (seen_[size_t(f)] < 10) continue;
            out.faces++;
            out.bare += perFace[size_t(f)] == 0;
            out.table += " " + std::to_string(f) + ":" + std::to_string(perFace[size_t(f)]) + "/" +
                         std::to_string(seen_[size_t(f)]);
        }
        return out;
    }

    // The weighed trackers against the true cameras: each one's point placed
    // from its keys through the true poses, its keys' RMS miss of it in
    // pixels, and the mean of the misses along the line from the image
    // centre (a sub-pixel bias of the blips that scales the image, and so
    // the focal length, shows there).
    struct TrueFit {
        std::vector<double> rms;  // sorted
        double radial = 0;        // pixels, outward positive
    };
    TrueFit FitTrueCameras(const RoadResult& r, bool reversed) const {
        TrueFit out;
        CvxI& app = *r.scene;
        double radial = 0;
        long keys = 0;
        for (int i = 0; i < app.NTracker(0); i++) {
            const TkInt t = app.Tracker(0, i);
            if (app.IsZWT(t)) continue;
            std::vector<std::pair<int, PoinT>> at;
            double A[3][3] = {}, b[3] = {};
            for (int f = 0; f < kCastleFrames; f++) {
                if (!app.HasTrackerKey(t, f)) continue;
                const PoinT uv = app.GetTrackerKey(t, f, 0);
                const PoinT px{(uv.x + 1) * width_ / 2 - 0.5, (uv.y + 1) * height_ / 2 - 0.5};
                const Transform& pose = truth_[size_t(reversed ? kCastleFrames - 1 - f : f)];
                at.push_back({reversed ? kCastleFrames - 1 - f : f, px});
                Vector d =
                    pose.Row(0) * ((px.x - 320) / 700) - pose.Row(1) * ((px.y - 240) / 700) - pose.Row(2);
                d = d / Length(d);
                const Vector c = pose.Offset();
                // The point nearest all rays: sum (I - d d') X = sum (I - d d') c.
                for (int j = 0; j < 3; j++)
                    for (int k = 0; k < 3; k++) {
                        const double m = (j == k) - d[j] * d[k];
                        A[j][k] += m;
                        b[j] += m * c[k];
                    }
            }
            if (at.size() < 5) continue;
            auto det = [](const double M[3][3]) {
                return M[0][0] * (M[1][1] * M[2][2] - M[1][2] * M[2][1]) -
                       M[0][1] * (M[1][0] * M[2][2] - M[1][2] * M[2][0]) +
                       M[0][2] * (M[1][0] * M[2][1] - M[1][1] * M[2][0]);
            };
            const double D = det(A);
            if (!(std::fabs(D) > 1e-18)) continue;
            Vector X;
            for (int k = 0; k < 3; k++) {
                double M[3][3];
                for (int j = 0; j < 3; j++)
                    for (int l = 0; l < 3; l++) M[j][l] = l == k ? b[j] : A[j][l];
                X[k] = det(M) / D;
            }
            double sum = 0;
            for (const auto& [clip, px] : at) {
                const Transform& pose = truth_[size_t(clip)];
                const Vector q = X - pose.Offset();
                const double z = -Dot(pose.Row(2), q);
                const double qx = 320 + 700 * Dot(pose.Row(0), q) / z,
                             qy = 240 - 700 * Dot(pose.Row(1), q) / z;
                const double ex = px.x - qx, ey = px.y - qy;
                sum += ex * ex + ey * ey;
                const double rx = qx - 320, ry = qy - 240, rl = std::hypot(rx, ry);
                if (rl > 1) radial += (ex * rx + ey * ry) / rl, keys++;
            }
            out.rms.push_back(std::sqrt(sum / double(at.size())));
        }
        std::sort(out.rms.begin(), out.rms.end());
        out.radial = keys ? radial / double(keys) : 0;
        return out;
    }

    int width_ = 0, height_ = 0;
    std::vector<std::vector<uint8_t>> grey_;
    std::vector<Transform> truth_;
    CastleModel model_;
    std::vector<int> seen_;  // per face of the model, frames it covers 1 % of the image
};

// With the factory configuration the road peels about 20 trackers, all on
// the one textured box, and leaves frames with 4-5 of them: the solve
// fails there (frames with fewer than 6 solved trackers), and with its 20
// trackers it could hand back no more than centres 13.6 % of the path off
// and rotations 27 degrees off (the rule lowered to 4 a frame). A peer
// solves the clip: COLMAP 3.8 (SIFT, sequential matching, a centred pinhole
// with its focal length free) registers every frame on 553 points at 725
// px, its centres 0.31 % of the path off (0.79 % at most) and its turns
// within 0.83 degrees. So the road tracks again with corners as well,
// whose trackers hold the truth (see WithCorners) however the clip is
// played, and says so in its log.
void ExpectTrackedAgainWithCorners(const char* what, const RoadResult& r) {
    EXPECT_TRUE(r.Ok()) << what << ": the factory road refuses a clip its corners solve\n" << Failure(r);
    const bool said = std::any_of(r.log.begin(), r.log.end(), [](const std::string& l) {
        return l.find("tracking again with corners as well") != std::string::npos;
    });
    EXPECT_TRUE(said) << what;
    if (r.solve) {
        EXPECT_TRUE(r.solve->inputParameters.config.findCorners) << what;
    }
}

TEST_F(CastleRoadTest, LensKnown) {
    const RoadResult r = Road(Frames(false), true);
    ExpectTrackedAgainWithCorners("castle, lens known", r);
    Judge("castle, lens known", r, false, true);
}

// scipy's least-squares solver on the residuals of the camera's bundle
// (each weighted observation's image error through the known lens, the
// vertical one over the aspect). Input: frames, points, observations, image
// width; the start and the end (per frame the rotation rows and the
// position, then the points); each observation's frame, point, x, y,
// weight, focal factor and aspect. Output: the peer's final cost, the cost
// of the end given, and that end's error in hpix.
const char* const kCastlePeer = R"(
import sys, numpy as np
from scipy.optimize import least_squares
from scipy.sparse import lil_matrix
from scipy.spatial.transform import Rotation
v = np.array([float(x) for x in sys.stdin.read().split()])
nf, npt, no, width = (int(x) for x in v[:4])
k = 4
def state(k):
    cams = v[k:k + 12 * nf].reshape(nf, 12)
    k += 12 * nf
    return cams, v[k:k + 3 * npt].reshape(npt, 3), k + 3 * npt
c0, p0, k = state(k)
c1, p1, k = state(k)
ob = v[k:k + 7 * no].reshape(no, 7)
f, j = ob[:, 0].astype(int), ob[:, 1].astype(int)
def pack(cams, pts):
    rv = Rotation.from_matrix(cams[:, :9].reshape(-1, 3, 3)).as_rotvec()
    return np.concatenate([np.hstack([rv, cams[:, 9:12]]).ravel(), pts.ravel()])
def resid(x):
    cams = x[:6 * nf].reshape(nf, 6)
    pts = x[6 * nf:].reshape(npt, 3)
    p = Rotation.from_rotvec(cams[f, :3]).apply(pts[j] - cams[f, 3:6])
    s, w, a = ob[:, 5], ob[:, 4], ob[:, 6]
    return np.concatenate([w * (ob[:, 2] - s * p[:, 0] / -p[:, 2]),
                           w * (ob[:, 3] + s * a * p[:, 1] / -p[:, 2]) / a])
n = 6 * nf + 3 * npt
S = lil_matrix((2 * no, n), dtype=int)
for r in (np.arange(no), no + np.arange(no)):
    for q in range(6):
        S[r, 6 * f + q] = 1
    for q in range(3):
        S[r, 6 * nf + 3 * j + q] = 1
peer = least_squares(resid, pack(c0, p0), jac_sparsity=S, x_scale='jac', ftol=1e-12, xtol=1e-12,
                     gtol=1e-12, max_nfev=300)
e = resid(pack(c1, p1))
print(0.5 * np.sum(peer.fun ** 2), 0.5 * np.sum(e ** 2), width * np.sqrt(np.sum(e ** 2) / np.sum(ob[:, 4] ** 2)) / 2)
)";

// The bundle adjustment on the castle's own tracks, from the camera and
// points the road solved (as a refine starts) and from that solve disturbed:
// it ends at the minimum scipy finds from the same start (no worse than one
// part in a million), and the error it stores and shows is that of the
// solution it leaves.
TEST_F(CastleRoadTest, AdjustmentEndsAtTheMinimumScipyFinds) {
    if (!corvex::test::PythonHas({"numpy", "scipy"})) GTEST_SKIP() << "no scipy";
    const RoadResult r = Road(Frames(false), true);
    ASSERT_TRUE(r.Ok() && r.scene) << Failure(r);
    CvxI& app = *r.scene;
    std::unique_ptr<Phase> phase(NewPassThru(&app));
    std::vector<std::string> messages;
    app.messageCallback = [&](const char* t) { messages.emplace_back(t); };
    for (double disturb : {0.0, 1.0}) {
        SCOPED_TRACE(disturb);
        messages.clear();
        Crank c(phase.get(), &app.solveCancel);
        ObjTrace* cam = c.object[0];
        ASSERT_TRUE(cam);
        c.UsePresolved(0);
        LensTrace* L = cam->lens;
        ASSERT_FALSE(L->model.IsDistorted()) << "the peer knows no distortion";
        // Poses turned by up to 0.17 degrees, centres and points moved by up
        // to 0.3 % of the path's extent.
        double extent = 0;
        for (int f = 1; f < cam->nframe; f++)
            for (int a = 0; a < 3; a++)
                extent = std::max(extent, std::fabs(cam->Pc[f].data[a] - cam->Pc[0].data[a]));
        std::mt19937_64 rng(3);
        std::uniform_real_distribution<double> u(-1, 1);
        Matrix w(3, 1), dR(3, 3), R(3, 3);
        for (int f = 0; f < cam->nframe; f++) {
            for (int k = 0; k < 3; k++) w.data[k] = disturb * 0.003 * u(rng);
            dR.FromXYZ(w);
            R.Mul(dR, cam->Rc[f]);
            cam->Rc[f] = R;
            for (int a = 0; a < 3; a++) cam->Pc[f].data[a] += disturb * 0.003 * extent * u(rng);
        }
        std::vector<int> points;
        for (int j = 0; j < cam->np; j++) {
            PtTrace* t = cam->pt[j];
            if (!t->valid) continue;
            ASSERT_FALSE(t->isFar) << "the peer knows no far trackers";
            points.push_back(j);
            for (int a = 0; a < 3; a++) t->pos.data[a] += disturb * 0.003 * extent * u(rng);
        }
        ASSERT_GT(points.size(), 50u);
        c.maxIterations = 100;
        c.troubleMode = 2;
        c.stopOnHPix = 0;
        c.timer.Start();
        auto state = [&] {
            std::vector<double> v;
            for (int f = 0; f < cam->nframe; f++) {
                v.insert(v.end(), cam->Rc[f].data, cam->Rc[f].data + 9);
                v.insert(v.end(), cam->Pc[f].data, cam->Pc[f].data + 3);
            }
            for (int j : points) v.insert(v.end(), cam->pt[j]->pos.data, cam->pt[j]->pos.data + 3);
            return v;
        };
        const std::vector<double> start = state();
        ASSERT_EQ(c.Bundle(), 1);
        c.NetRMS(0);
        std::vector<double> obs;
        int count = 0;
        for (size_t q = 0; q < points.size(); q++) {
            const PtTrace* t = cam->pt[points[q]];
            ASSERT_TRUE(t->valid) << "tracker " << points[q] << " dropped";
            for (int f = 0; f < cam->nframe && f < t->nframe; f++) {
                const PtSample& sm = t->samples[f];
                if (sm.weight == 0) continue;
                ASSERT_TRUE(cam->camValid[f]);
                obs.insert(obs.end(),
                           {double(f), double(q), sm.x, sm.y, sm.weight, L->sclrat[f] * L->gscl, L->aspect});
                count++;
            }
        }
        std::vector<double> in = {double(cam->nframe), double(points.size()), double(count),
                                  double(L->img_width)};
        in.insert(in.end(), start.begin(), start.end());
        const std::vector<double> end = state();
        in.insert(in.end(), end.begin(), end.end());
        in.insert(in.end(), obs.begin(), obs.end());
        const std::vector<double> got = corvex::test::ParseNumbers(
            corvex::test::RunPython(kCastlePeer, {}, corvex::test::NumbersLine(in)));
        ASSERT_EQ(got.size(), 3u);
        const double peerCost = got[0], ourCost = got[1], ourHpix = got[2];
        EXPECT_LE(ourCost, peerCost * (1 + 1e-6)) << "peer " << peerCost << " ours " << ourCost;
        EXPECT_NEAR(cam->neterr, ourHpix, 1e-9 * ourHpix);
        char shown[32];
        std::snprintf(shown, sizeof shown, "RMS error %.2f hpix", ourHpix);
        const bool said = std::any_of(messages.begin(), messages.end(), [&](const std::string& m) {
            return m.rfind("\rOptimization complete", 0) == 0 && m.find(shown) != std::string::npos;
        });
        EXPECT_TRUE(said) << shown;
    }
    app.messageCallback = nullptr;
}

TEST_F(CastleRoadTest, LensUnknown) {
    const RoadResult r = Road(Frames(false), false);
    ExpectTrackedAgainWithCorners("castle, lens unknown", r);
    Judge("castle, lens unknown", r, false, false);
}

TEST_F(CastleRoadTest, PlayedBackwards) {
    const RoadResult r = Road(Frames(true), true);
    ExpectTrackedAgainWithCorners("castle backwards, lens known", r);
    Judge("castle backwards, lens known", r, true, true);
}

// With corners asked for too (Config::findCorners), the corners of the
// flat-shaded faces become corner blips and carry trackers (about 80
// peeled where spots alone give 20): the road solves the clip within its
// bounds however it is played, the lens known or not. The clip leaves the
// focal length loose (the true cameras meet the weighed trackers at 0.537
// px RMS, the solve at 0.534), and seven trackers whose corners slide pull
// it: junctions where an edge passes behind another surface (the slab's
// ramp and foot against the tower, the tower's top rim, the cube's
// outline), which corner detection takes as it takes any chain end meeting
// another chain. They miss the true cameras by 1.0-1.8 px where the median
// tracker misses by 0.28 (with no radial bias: the corners' sub-pixel
// positions do not scale the image; distortion is not solved and stays 0).
// The clean-up keeps those trackers by its rules (total errors 1.05-1.45
// px, under the 2-hpix limit; 2 to 4 bad frames of 13 to 19, under 30 %),
// and the factory settings fix no bad frame: they gave 723.6 px for 700.
// Their worst keys miss by over five times the median key miss (0.23-0.28
// px) and go before the refine as keys standing out against the solve:
// measured 703.4 px (708.0 backwards, 707.5 with random brightness),
// centres within 0.37 % of the path, rotations within 0.36 degrees.
TEST_F(CastleRoadTest, WithCorners) {
    struct Case {
        const char* what;
        bool lensKnown, reversed, brightness;
    };
    const Case cases[] = {{"castle with corners, lens known", true, false, false},
                          {"castle with corners, lens unknown", false, false, false},
                          {"castle with corners backwards, lens known", true, true, false},
                          {"castle with corners backwards, lens unknown", false, true, false},
                          {"castle with corners, random brightness, lens known", true, false, true},
                          {"castle with corners, random brightness, lens unknown", false, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<double> gains;
        std::mt19937 random(7);
        std::uniform_real_distribution<double> gain(0.8, 1.2);
        if (c.brightness)
            for (int f = 0; f < kCastleFrames; f++) gains.push_back(gain(random));
        const RoadResult r = Road(Frames(c.reversed, gains), c.lensKnown, true);
        if (r.solve)
            std::printf("%s: %d peeled, %d added, %d trackers weigh\n", c.what,
                        r.solve->metrics.peeledTrackers, r.solve->metrics.addedTrackers, r.trackers);
        Judge(c.what, r, c.reversed, c.lensKnown);
        ASSERT_TRUE(r.scene) << Failure(r);
        const FaceCounts faces = CountFaces(r, c.reversed);
        std::printf(
            "%s: %d weighed trackers, %d on the castle and blocks; %d faces seen 10 frames, %d of them bare; "
            "face:trackers/frames seen%s\n",
            c.what, faces.weighed, faces.onModel, faces.faces, faces.bare, faces.table.c_str());
        EXPECT_GE(faces.weighed, 60);
        // Measured: 7 faces seen, 45-50 of the 77-86 weighed trackers on
        // them (the rest on the textured cube), 3 to 14 a face; the slab's
        // end face, about 15 px wide, is carried by the corners it shares.
        EXPECT_EQ(faces.bare, 0) << "a face seen on 10 frames carries no tracker";
        const TrueFit fit = FitTrueCameras(r, c.reversed);
        ASSERT_GE(fit.rms.size(), 20u);
        const long over = std::count_if(fit.rms.begin(), fit.rms.end(), [](double e) { return e > 1.0; });
        std::printf(
            "%s: against the true cameras the trackers miss by %.3f px (median rms), %ld of %zu by over 1 px "
            "(worst %.2f); along the radius %.3f px on average\n",
            c.what, fit.rms[fit.rms.size() / 2], over, fit.rms.size(), fit.rms.back(), fit.radial);
        // Measured 0.25-0.28 px and -0.007 px: the blips' positions carry
        // no bias that scales the image.
        EXPECT_LT(fit.rms[fit.rms.size() / 2], 0.4);
        EXPECT_LT(std::fabs(fit.radial), 0.05);
    }
}

// With corners, and with the clean-up fixing bad frames as a user may ask:
// the sliding junctions' worst frames are taken out before the camera is
// refined, and with the lens unknown too the road holds the truth however
// it is played (measured 709.5-712.3 px for 700, centres within 0.38 % of
// the path, rotations within 0.39 degrees).
TEST_F(CastleRoadTest, WithCornersAndBadFramesFixed) {
    const BadFramesFixed fixed;
    struct Case {
        const char* what;
        bool lensKnown, reversed, brightness;
    };
    const Case cases[] = {
        {"castle with corners, bad frames fixed, lens unknown", false, false, false},
        {"castle with corners, bad frames fixed, lens known", true, false, false},
        {"castle with corners, bad frames fixed, backwards, lens unknown", false, true, false},
        {"castle with corners, bad frames fixed, random brightness, lens unknown", false, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<double> gains;
        std::mt19937 random(7);
        std::uniform_real_distribution<double> gain(0.8, 1.2);
        if (c.brightness)
            for (int f = 0; f < kCastleFrames; f++) gains.push_back(gain(random));
        const RoadResult r = Road(Frames(c.reversed, gains), c.lensKnown, true);
        EXPECT_NE(r.report.find("bad frames (@"), std::string::npos) << r.report;
        Judge(c.what, r, c.reversed, c.lensKnown);
    }
}

// Each frame's brightness scaled by a random 0.8 to 1.2 (seeded).
TEST_F(CastleRoadTest, RandomBrightness) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> gain(0.8, 1.2);
    std::vector<double> gains;
    for (int f = 0; f < kCastleFrames; f++) gains.push_back(gain(random));
    const RoadResult r = Road(Frames(false, gains), true);
    ExpectTrackedAgainWithCorners("castle, random brightness, lens known", r);
    Judge("castle, random brightness, lens known", r, false, true);
}

// Short sub-clips, the lens unknown, where the automatic track keeps 12 to
// 21 trackers. Files 5-19 first solve on 12 trackers to 859 px for 700
// (COLMAP 3.8 gives 774 px on the same frames); halves of them tell that
// lens to 22.5 %, and the road tracks again with corners: 666 px on 33
// trackers, told to 6.7 %. Every other frame the road solves on 13 and 19
// trackers, the lens told to 4.3 and 3.8 %. None may hand over a lens more
// than 8 % off, the most the halves let through, nor a camera off the truth
// by 1 % of the path or 0.5 degrees (measured: 0.42 % and 0.38 at most).
TEST_F(CastleRoadTest, ShortSubClipsTellTheirLensOrFail) {
    struct Case {
        const char* what;
        int first, count, step;
        bool mustSolve;
    };
    const Case cases[] = {
        {"files 5-19", 4, 15, 1, false},
        {"every other file of 1-31", 0, 16, 2, true},
        {"every other file of 10-38", 9, 15, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<uint8_t>> grey;
        std::vector<Transform> truth;
        SubClip(c.first, c.count, c.step, grey, truth);
        ASSERT_EQ(int(truth.size()), c.count);
        const RoadResult r = Road(FramesOfGrey(width_, height_, grey), false);
        // A failure saying why may stand where no solve is asked for; a partial result may not.
        const bool failed = !r.Ok() && !(r.solve && r.solve->partial);
        if (c.mustSolve || !failed) {
            EXPECT_TRUE(r.Ok()) << Failure(r);
        }
        Judge(c.what, r, false, false, 0.5, 0.08, &truth);
    }
}

// Files 1-15, the lens given. The refine from the trackers the clean-up
// kept met them at 1.29 times their jitter, and its run again found a
// distortion of 0.040 on a lens that has none: 5.5 % better, still 1.22
// times the jitter (15 % of the miss beyond it), it was kept and the path
// handed over 1.10 degrees off the truth. Without it the refine lands 0.22
// degrees off, as a scipy bundle of the same trackers through the same lens
// does (0.25).
TEST_F(CastleRoadTest, FirstFilesLensGivenKeepNoDistortionTheTrackersHardlyTell) {
    std::vector<std::vector<uint8_t>> grey;
    std::vector<Transform> truth;
    SubClip(0, 15, 1, grey, truth);
    const RoadResult r = Road(FramesOfGrey(width_, height_, grey), true);
    ASSERT_TRUE(r.Ok()) << Failure(r);
    Judge("files 1-15, lens given", r, false, true, 0.5, 0.03, &truth);
}

// The clip at half size (each pixel the rounded mean of a 2x2 block), the
// lens unknown: the blips leave frames 24-26 with 4 trackers and the solve
// fails there; tracked again with corners the camera is solved, but its 39
// trackers tell its lens (378 px for 350) only to 19.8 %. That is the
// reason the host gets, not the first run's: with the lens given the road
// solves every frame, centres within 1.21 % of the path and rotations within
// 1.33 degrees (mean 0.88), where COLMAP 3.8 with the lens fixed lands 1.26 %
// and 0.88 degrees (mean 0.52) off, and with it free finds 326 px.
TEST_F(CastleRoadTest, HalfSizeFramesAskForTheLens) {
    const int w = width_ / 2, h = height_ / 2;
    std::vector<std::vector<uint8_t>> half(grey_.size(), std::vector<uint8_t>(size_t(w) * size_t(h)));
    for (size_t f = 0; f < grey_.size(); f++)
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                const uint8_t* p = &grey_[f][size_t(2 * y) * size_t(width_) + size_t(2 * x)];
                half[f][size_t(y) * size_t(w) + size_t(x)] =
                    uint8_t((p[0] + p[1] + p[width_] + p[width_ + 1] + 2) / 4);
            }
    const HostFrames frames = FramesOfGrey(w, h, half);
    {
        const RoadResult r = Road(frames, false);
        ASSERT_TRUE(FailedSayingWhy("half size, lens unknown", r));
        ASSERT_EQ(r.errors.size(), 1u);
        EXPECT_NE(r.errors[0].find("Give the lens"), std::string::npos) << Failure(r);
        EXPECT_TRUE(std::any_of(r.log.begin(), r.log.end(), [](const std::string& l) {
            return l.find("the camera is solved but its trackers do not tell the lens") != std::string::npos;
        })) << Failure(r);
    }
    const RoadResult r = Road(frames, true);
    ASSERT_TRUE(r.Ok()) << Failure(r);
    CastleErrors e;
    ASSERT_TRUE(PrintedErrors("half size, lens known", r, truth_, false, w, e)) << Failure(r);
    EXPECT_EQ(e.frames, kCastleFrames);
    EXPECT_LT(e.maxCentre, 0.015) << Failure(r);
    EXPECT_LT(e.maxAngleDeg, 1.5) << Failure(r);
}

// The clip at double size (cubic, pixel centres kept), the lens given.
// Blips alone carry 30 trackers, all on the one textured box, and the road
// solves without corners. That solve once settled 33 degrees and 14 % of
// the path off the truth at 1.15 hpix and was handed over as a success:
// its trackers' second differences, most of them the camera's turning
// motion, made that look like their noise, where third differences tell
// 0.27 px. Run again from a start that searches every field of view, it
// meets them as well (0.94 hpix) on a path turning 4.1 degrees otherwise:
// the trackers allow two answers, the solve fails, and the road tracks
// again with corners.
TEST_F(CastleRoadTest, DoubleSizeFramesLeaveNoWrongMinimum) {
    Judge("double size, lens known", EnlargedRoad(2, 0, kCastleFrames), false, true);
}

// The first 20 frames at three times the size, the lens given. Blips alone
// carry 27 trackers, all on the textured box, and the solve on them passed
// at 0.92 hpix (0.61 refined), 4.0 degrees and 3.3 % of the path off the
// truth, as a success. Parts of them give paths that turn up to 33 degrees
// apart and tell the turns only to 8.5 degrees, so the road refuses that
// solve and tracks again with corners: 0.34 % and 0.27 degrees.
TEST_F(CastleRoadTest, TripleSizeFirstFramesTrackCornersWhereBlipsHardlyFixThePath) {
    constexpr int kFrames = 20;
    const RoadResult r = EnlargedRoad(3, 0, kFrames);
    ASSERT_TRUE(r.Ok()) << Failure(r);
    EXPECT_TRUE(std::any_of(r.log.begin(), r.log.end(), [](const std::string& l) {
        return l.find("these trackers hardly fix its path") != std::string::npos;
    })) << Failure(r);
    const std::vector<Transform> truth(truth_.begin(), truth_.begin() + kFrames);
    Judge("three times the size, files 1-20", r, false, true, 0.5, 0.03, &truth);
}

// Files 11-25 at three times the size, the lens to be found: blips alone
// leave 9 trackers, too few for parts of them to tell a lens, and the lens
// they gave (768 px for 700, the path 6 % and 2.7 degrees off the truth) was
// handed over unjudged as a success. The road now refuses that and tracks
// again with corners.
TEST_F(CastleRoadTest, TripleSizeFewTrackersTellNoLens) {
    constexpr int kFirst = 10, kFrames = 15;
    const RoadResult r = EnlargedRoad(3, kFirst, kFrames, false);
    EXPECT_TRUE(std::any_of(r.log.begin(), r.log.end(), [](const std::string& l) {
        return l.find("whose parts could tell its field of view") != std::string::npos;
    })) << Failure(r);
    const std::vector<Transform> truth(truth_.begin() + kFirst, truth_.begin() + kFirst + kFrames);
    Judge("three times the size, files 11-25, lens unknown", r, false, false, 0.5, 0.03, &truth);
}

// Files 11-40 at three times the size, the lens given: blips alone keep 17
// trackers, too few for parts of them to judge the path, and the solve was
// handed over unjudged 3.4 degrees and 5.4 % of the path off the truth
// (through OpenCV's cubic resize 2.3 degrees; at twice the size 1.3). The
// road now tracks again with corners, whose 59 trackers tell the path, and
// hands that solve over: 0.18 degrees and 0.26 %.
TEST_F(CastleRoadTest, FewTrackersToJudgeThePathTrackCornersToo) {
    constexpr int kFirst = 10, kFrames = 30;
    const std::vector<Transform> truth(truth_.begin() + kFirst, truth_.begin() + kFirst + kFrames);
    const RoadResult r = EnlargedRoad(3, kFirst, kFrames);
    ASSERT_TRUE(r.Ok()) << Failure(r);
    EXPECT_TRUE(std::any_of(r.log.begin(), r.log.end(), [](const std::string& l) {
        return l.find("its trackers tell the path") != std::string::npos;
    })) << Failure(r);
    Judge("three times the size, files 11-40", r, false, true, 0.5, 0.03, &truth);
}

// The clip squeezed across 1.33 and 2 times, its 4:3 frame declared through
// the sensor's sizes: the new scene's full-frame spline was drawn for the
// squeezed frames' own aspect and not widened with the shot's, so the blips
// of the sides belonged to no object and the trackers died as the camera
// panned (at 1.33 a frame kept 1 tracker and the road refused; at 2 only
// 1-2 trackers were found). Both now solve to the truth.
TEST_F(CastleRoadTest, WidePixelsDeclaredThroughTheSensorSolve) {
    for (const double squeeze : {4.0 / 3, 2.0}) {
        SCOPED_TRACE(squeeze);
        int w = 0;
        const std::vector<std::vector<uint8_t>> grey = SqueezedClip(grey_, width_, height_, squeeze, w);
        const RoadResult r = Road(FramesOfGrey(w, height_, grey), true, false, true);
        ASSERT_TRUE(r.Ok()) << Failure(r);
        Judge(squeeze < 1.5 ? "squeezed 1.33 times" : "squeezed twice", r, false, true);
    }
}

// The same squeezed clips with the lens unknown and only the host's pixel
// aspect telling the picture's shape (no sensor sizes): the shot took the
// frames for square pixels, so at 1.33 a path 1.5 % and 3.5 degrees off and
// a focal length 3 % short came back as a success, and at 2 the road refused
// the lens as one its trackers could not tell.
TEST_F(CastleRoadTest, WidePixelsDeclaredByTheHostsPixelAspectSolve) {
    for (const double squeeze : {4.0 / 3, 2.0}) {
        SCOPED_TRACE(squeeze);
        int w = 0;
        const std::vector<std::vector<uint8_t>> grey = SqueezedClip(grey_, width_, height_, squeeze, w);
        const HostFrames frames = FramesOfGrey(w, height_, grey);
        CorvexLib::VideoProperties video = frames.Video();
        video.pixelAspect = double(width_) / w;
        corvex::test::PoolScope pool(8);
        const RoadResult r = RunRoad(frames, RoadConfig(), nullptr, nullptr, &video);
        ASSERT_TRUE(r.Ok()) << Failure(r);
        Judge(
            squeeze < 1.5 ? "squeezed 1.33 times, pixel aspect given" : "squeezed twice, pixel aspect given",
            r, false, false);
    }
}

// Any sub-clip against the truth: CASTLE_PROBE="first count step [known]",
// first counting from 0 for the clip's first file, known 1 for the lens
// given; CASTLE_CORNERS=1 tracks corners from the start, ROAD_LOG=1 prints the
// whole log, CASTLE_DUMP=file writes the keys and ROAD_PATH=file the solved
// path (as ReadPosePath reads it).
TEST_F(CastleRoadTest, AnySubClipProbe) {
    const char* probe = std::getenv("CASTLE_PROBE");
    if (!probe) GTEST_SKIP() << "CASTLE_PROBE not set";
    int first = 0, count = 0, step = 1, known = 0;
    ASSERT_GE(std::sscanf(probe, "%d %d %d %d", &first, &count, &step, &known), 3);
    std::vector<std::vector<uint8_t>> grey;
    std::vector<Transform> truth;
    SubClip(first, count, step, grey, truth);
    ASSERT_FALSE(truth.empty());
    // CASTLE_FILES="pattern": the same frames from other files (resized or
    // squeezed), taken as showing the clip's 4:3 frame.
    int w = width_, h = height_;
    const char* files = std::getenv("CASTLE_FILES");
    if (files) {
        grey.clear();
        for (int k = 0; k < count && first + k * step < kCastleFrames; k++) {
            std::vector<std::vector<uint8_t>> one;
            ASSERT_NO_FATAL_FAILURE(ReadPgmClip(files, 1, 1 + first + k * step, w, h, one));
            grey.push_back(std::move(one[0]));
        }
    }
    const RoadResult r = Road(FramesOfGrey(w, h, grey), known != 0, std::getenv("CASTLE_CORNERS") != nullptr,
                              files != nullptr);
    if (const char* dump = std::getenv("CASTLE_DUMP")) DumpKeys(r, int(grey.size()), w, h, dump);
    if (std::getenv("ROAD_LOG"))
        for (const std::string& l : r.log) std::printf("  %s\n", l.c_str());
    if (FailedSayingWhy("sub-clip", r)) return;
    if (const char* pathFile = std::getenv("ROAD_PATH")) {
        EXPECT_TRUE(WritePosePath(pathFile, r.solve->cameraPath)) << pathFile;
    }
    PrintRoad("sub-clip", r);
    CastleErrors e;
    ASSERT_TRUE(PrintedErrors("sub-clip", r, truth, false, width_, e)) << Failure(r);
}

// OpenCV's KLT tracks of the clip (tests/data/klt_tracks.py: corners
// followed with a forward-backward check, 12 frames or more) handed over as
// the host's own point tracks, with no automatic tracking: a host that
// tracks with an established tracker gets the camera within 1.1 % of the
// path. The keys of its tracks that stand far out against the solve were
// kept and turned it by up to 1.09 degrees; without them 0.55 (0.51 % of
// the path), as an OpenCV bundle adjustment on the same tracks that drops
// keys missing by over 2 px (0.56 degrees, 0.43 %).
// With the lens to be found, the keys standing out went only as far as
// the clean-up's share (the worst 2 %, 87 keys at 8 medians) while a
// longer tail stood beyond 4 medians: the refine was handed over as a
// success at 759 px for 700 and 1.43 degrees off, its parts telling the
// lens to 5.0 %. Refined without that tail it finds 719 px (5.2 % away),
// and the road refused, saying so, though a scipy bundle adjustment of the
// same tracks that drops the keys beyond 4 medians finds 715-721 px and
// 0.34-0.42 degrees (of the keys the road keeps, 754 px; without those
// beyond 4 medians, 723 px). The road now runs again through 719 px, and
// hands that run over where it passes every check and, its lens set free
// without its own keys beyond 4 medians, lands within 3 % of it (713 px):
// measured 719 px, 0.81 degrees and 0.52 % of the path.
TEST_F(CastleRoadTest, HostKltTracks) {
    if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
    CorvexLib::PointTracks tracks;
    ASSERT_NO_FATAL_FAILURE(
        ReadKltTracks(std::string(kCastleFolder) + "/Images/Image_%04d.pgm", kCastleFrames, 1, tracks));

    const HostFrames frames = Frames(false);
    for (const bool lensKnown : {true, false}) {
        const char* what = lensKnown ? "castle, KLT tracks" : "castle, KLT tracks, lens unknown";
        SCOPED_TRACE(what);
        CorvexLib::VideoProperties video = frames.Video();
        CorvexLib::Config config = RoadConfig();
        config.autoTrack = false;
        if (lensKnown) KnownLens(kCastleFocalPixels, video, config);
        corvex::test::PoolScope pool(8);
        const RoadResult r = RunRoad(frames, config, nullptr, nullptr, &video, &tracks);
        if (!lensKnown) {
            // The peer solves these tracks: within 3 % of the lens and a degree of every turn.
            ASSERT_TRUE(r.Ok()) << Failure(r);
            EXPECT_TRUE(std::any_of(r.log.begin(), r.log.end(), [](const std::string& l) {
                return l.find("Solved again through ") == 0 &&
                       l.find("it replaces the first solve") != std::string::npos;
            })) << Failure(r);
            Judge(what, r, false, false, 1.0, 0.03);
            continue;
        }
        ASSERT_TRUE(r.solve.has_value());
        ASSERT_TRUE(r.Ok()) << Failure(r);
        CastleErrors e;
        ASSERT_TRUE(PrintedErrors(what, r, truth_, false, width_, e)) << Failure(r);
        EXPECT_EQ(e.frames, kCastleFrames);
        EXPECT_LT(e.maxCentre, 0.011) << Failure(r);
        EXPECT_LT(e.maxAngleDeg, 0.8) << Failure(r);
        // The host's tracks miss the solve far beyond their jitter (they drift
        // more than they jitter), so the road solves them again from barrels,
        // and the first solve stands: the debug scene the host asked for is
        // that solve's, not a thrown-away run's.
        EXPECT_TRUE(std::find(r.log.begin(), r.log.end(), "The first solve stands") != r.log.end())
            << Failure(r);
        EXPECT_NEAR(r.solvedRmsPixels, r.solve->metrics.rmsError, 1e-3);
    }
}

// The clip's first 15 files tracked by the host with KLT: its keys slide,
// so some keys of a track miss the track's point by pixels, and the host's
// tracks are golden, which the factory clean-up leaves alone. The keys that
// stood far out against the solve were kept, and with the lens given the
// path came back a success 1.6 degrees off the truth (an OpenCV bundle
// adjustment on the same tracks, keys missing by over 2 px dropped: 0.08
// degrees; keeping them: 1.8). They now go before the refine as an
// automatic tracker's do: measured 0.05 degrees and 0.21 % of the path.
// With the lens unknown the peer's focal length swings with the keys it
// keeps (476 to 730 px, 712 with its own recipe) and its halves of the
// tracks give 619 to 800 px: the road refuses, saying the parts of its
// trackers tell the lens only to about 11 % (732 px found).
TEST_F(CastleRoadTest, HostKltTracksOfTheFirstFifteenFiles) {
    constexpr int kFiles = 15;
    CorvexLib::PointTracks tracks;
    ASSERT_NO_FATAL_FAILURE(
        ReadKltTracks(std::string(kCastleFolder) + "/Images/Image_%04d.pgm", kFiles, 1, tracks, 50));
    std::vector<std::vector<uint8_t>> grey;
    std::vector<Transform> truth;
    SubClip(0, kFiles, 1, grey, truth);
    const HostFrames frames = FramesOfGrey(width_, height_, grey);
    const struct {
        const char* what;
        bool lensKnown, mustSolve;
    } cases[] = {{"files 1-15, KLT tracks, lens given", true, true},
                 {"files 1-15, KLT tracks, lens unknown", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CorvexLib::VideoProperties video = frames.Video();
        CorvexLib::Config config = RoadConfig();
        config.autoTrack = false;
        if (c.lensKnown) KnownLens(kCastleFocalPixels, video, config);
        corvex::test::PoolScope pool(8);
        const RoadResult r = RunRoad(frames, config, nullptr, nullptr, &video, &tracks);
        if (c.mustSolve) {
            ASSERT_TRUE(r.Ok()) << "the peer solves these tracks\n" << Failure(r);
        }
        Judge(c.what, r, false, c.lensKnown, 0.5, 0.03, &truth);
    }
}

// OpenCV's KLT tracks of every third file of 1-40, handed over as the
// host's with the lens known: 22 tracks of 12 frames or more. Through the
// true poses most miss by 0.3-0.9 px, one (klt5) by 21.8 px: it slid onto
// another corner and bends the solve to 4.0 px, the path 3.4 % and 5.6
// degrees off, which passed, since the camera's image motion inflates every
// track's second differences to about 3.9 px. A bundle adjustment in scipy
// from OpenCV's essential matrix and PnP lands there too with it (3.48 %,
// 5.45 degrees) and 0.31 % and 0.65 degrees off at 1.18 px without it.
// Without the clean-up the road handed the bent solve over as a success;
// with it, the keys the clean-up takes decide how near the truth the refine
// lands (the peer on the keys the road keeps: 0.57 % and 0.99 degrees). A
// row either holds the truth to 1 % of the path and 1 degree or fails
// saying why (measured 0.26 % and 0.54 degrees without the clean-up, 0.51 %
// and 0.93 with it, klt5 set aside).
TEST_F(CastleRoadTest, HostKltTracksOfEveryThirdFile) {
    if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
    constexpr int kFiles = 14, kStep = 3;
    std::vector<std::vector<uint8_t>> grey;
    std::vector<Transform> truth;
    SubClip(0, kFiles, kStep, grey, truth);
    ASSERT_EQ(int(truth.size()), kFiles);
    char folder[] = "/tmp/corvex_klt_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    char name[64];
    for (int k = 0; k < kFiles; k++) {
        std::snprintf(name, sizeof name, "/Image_%04d.pgm", k * kStep + 1);
        const std::string from = std::string(kCastleFolder) + "/Images" + name;
        std::snprintf(name, sizeof name, "/Image_%04d.pgm", k + 1);
        std::filesystem::create_symlink(from, std::string(folder) + name);
    }
    CorvexLib::PointTracks tracks;
    ReadKltTracks(std::string(folder) + "/Image_%04d.pgm", kFiles, 1, tracks, 20);
    std::filesystem::remove_all(folder);
    if (HasFatalFailure()) return;

    const HostFrames frames = FramesOfGrey(width_, height_, grey);
    const struct {
        const char* what;
        bool cleanup;
    } cases[] = {{"every third castle file, KLT tracks, lens given", true},
                 {"every third castle file, KLT tracks, lens given, no clean-up", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CorvexLib::VideoProperties video = frames.Video();
        CorvexLib::Config config = RoadConfig();
        config.autoTrack = false;
        config.cleanupTrackers = c.cleanup;
        KnownLens(kCastleFocalPixels, video, config);
        corvex::test::PoolScope pool(8);
        const RoadResult r = RunRoad(frames, config, nullptr, nullptr, &video, &tracks);
        Judge(c.what, r, false, true, 1.0, 0.03, &truth);
    }
}

// The centre third of the clip (213 x 160, 17.4 degrees through its lens)
// on OpenCV's KLT tracks, the lens given. Its 18 tracks are too few for
// parts of them to judge the path, and many slide along flat-shaded edges
// (under the true cameras they miss by 2.8 px rms, half of them by 2-7 px):
// a path 22.9 degrees and 31 % off met them at 0.755 px, 5.1 times their
// jitter, and was handed over as a success (the key check ends 9 of the
// tracks, and without those keys the camera is not solved). Far above its
// trackers' jitter with its path unjudged, the road now refuses, saying so.
TEST_F(CastleRoadTest, ACentreThirdCropOnHostKltTracks) {
    if (!corvex::test::PythonHas({"cv2", "numpy"})) GTEST_SKIP() << "python3-opencv is not installed";
    char folder[] = "/tmp/corvex_crop_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string pattern = std::string(folder) + "/f%04d.pgm";
    corvex::test::RunPython(
        R"(
import sys, cv2
source, out, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
for k in range(count):
    g = cv2.imread(source % (k + 1), cv2.IMREAD_GRAYSCALE)
    h, w = g.shape[0] // 3, g.shape[1] // 3
    y, x = (g.shape[0] - h) // 2, (g.shape[1] - w) // 2
    cv2.imwrite(out % k, g[y:y + h, x:x + w])
)",
        {std::string(kCastleFolder) + "/Images/Image_%04d.pgm", pattern, std::to_string(kCastleFrames)});
    int w = 0, h = 0;
    std::vector<std::vector<uint8_t>> grey;
    CorvexLib::PointTracks tracks;
    ReadPgmClip(pattern, kCastleFrames, 0, w, h, grey);
    if (!HasFatalFailure()) ReadKltTracks(pattern, kCastleFrames, 0, tracks, 10);
    std::filesystem::remove_all(folder);
    if (HasFatalFailure()) return;
    ASSERT_EQ(w, width_ / 3);
    const HostFrames frames = FramesOfGrey(w, h, grey);
    CorvexLib::VideoProperties video = frames.Video();
    CorvexLib::Config config = RoadConfig();
    config.autoTrack = false;
    KnownLens(kCastleFocalPixels, video, config);
    corvex::test::PoolScope pool(8);
    const RoadResult r = RunRoad(frames, config, nullptr, nullptr, &video, &tracks);
    Judge("castle, centre third, KLT tracks, lens given", r, false, true, 1.0);
}

// A black frame in the middle of the clip: a road's answer, partial or
// failed with its reason, never a signal.
TEST_F(CastleRoadTest, ABlackFrameIsNoFault) {
    std::vector<double> gains(kCastleFrames, 1.0);
    gains[20] = 0;
    const RoadResult r = Road(Frames(false, gains), true);
    if (!r.Ok()) {
        const bool partial = r.solve && r.solve->partial;
        EXPECT_TRUE(partial ? !r.solve->metrics.failureSummary().empty() : !r.errors.empty())
            << "a road that does not succeed says why";
        std::printf("castle, black frame 20: %s: %s\n", partial ? "partial" : "failed",
                    partial ? r.solve->metrics.failureSummary().c_str() : r.errors[0].c_str());
        return;
    }
    CastleErrors e;
    ASSERT_TRUE(CompareCastle(*r.solve, truth_, false, e));
    EXPECT_LT(e.maxCentre, 0.01) << Failure(r);
}

// A fade to black over the clip's last five frames (levels 0.8 to 0): the
// frames with a picture are the clean clip's, the black one has nothing to
// solve. The last faint frame kept 5 trackers, too few to fix its pose, and
// that failed the whole solve. Frames that thin next to frames nothing is
// tracked on are the picture going: they are left unsolved, and the rest
// handed over as a partial solve.
TEST_F(CastleRoadTest, AFadeToBlackLeavesTheBlackFrameUnsolved) {
    std::vector<double> gains(kCastleFrames, 1.0);
    for (int k = 0; k < 5; k++) gains[size_t(kCastleFrames - 5 + k)] = 1 - (k + 1) / 5.0;
    for (const bool lensKnown : {true, false}) {
        const char* what =
            lensKnown ? "castle fading to black, lens known" : "castle fading to black, lens unknown";
        SCOPED_TRACE(what);
        const RoadResult r = Road(Frames(false, gains), lensKnown);
        ASSERT_TRUE(r.solve.has_value()) << Failure(r);
        ASSERT_TRUE(r.solve->partial) << "the black frame is no solved frame\n" << Failure(r);
        EXPECT_EQ(r.solve->cameraPath.count(kCastleFrames - 1), 0u);
        for (int f = 0; f < kCastleFrames - 2; f++)
            EXPECT_EQ(r.solve->cameraPath.count(f), 1u) << "frame " << f << " has its picture";
        Judge(what, r, false, lensKnown);
    }
}

// A broadcaster's logo burnt into a corner of every frame (white letters on
// a dark box). With the lens given, the tripod trial before the 3-D solve
// held the camera still on the logo's 26 trackers and set the 20 on the
// scene aside as things moving: judged through the still camera's turns,
// which are none, no one travel explained them. The road handed over a
// camera that never moves, at 0.00 px, as a success. The logo's trackers
// stand still in the image while the scene turns past them: the 3-D solve
// decides, and sets them aside.
TEST_F(CastleRoadTest, ABurntInLogoIsNoStillCamera) {
    std::vector<std::vector<uint8_t>> grey = grey_;
    for (std::vector<uint8_t>& g : grey) BurnInText(g, width_, height_, "CVX TV", 8, 8, 3);
    const RoadResult r = Road(FramesOfGrey(width_, height_, grey), true);
    ASSERT_TRUE(r.Ok()) << "the logo takes nothing of the scene away\n" << Failure(r);
    EXPECT_GT(LargestTurnFromFirstDeg(*r.solve), 45) << "the camera turns 51 degrees\n" << Failure(r);
    Judge("castle with a burnt-in logo, lens known", r, false, true);
}

// The same logo moved or shortened. Each came back a camera that hardly
// moves, as a success: 2 px to the right, the 3-D solve fails and the
// tripod trial after it setting movers aside held the camera still on the
// logo's trackers; 2 px lower, the nodal trial after the failed 3-D solve
// did so (0.00 px); with the shorter "CVX" the 3-D solve itself held its
// camera still on the logo's 21 trackers among 17 of the scene, and halves
// of them, each with part of the logo, agreed on that camera (26 % of the
// path and 25.6 degrees off). Refused then, two of them stayed refused
// where the clip without the logo is solved: 2 px lower, the logo's 27
// trackers on every frame hid frames of 4-5 trackers of the scene, and the
// failed solve was not tracked again with corners; with corners, 2 px over
// or lower, the 3-D solve failed with the logo's trackers held as points
// and was not run again without them. Each is now tracked again with
// corners and solved as the clean clip is. The logo's trackers were judged
// only under a camera turning less than 10 px: held almost still, the
// shorter logo's solve turning 1.3 degrees and the one 2 px over 3.5 came
// back a success (17-23 % of the path and 25.5 degrees off) wherever the
// run again finding a distortion was not kept; refined without the logo
// they turn 13.7 and 19.2 degrees away, and are refused however they turn.
TEST_F(CastleRoadTest, ABurntInLogoMovedIsNoStillCameraEither) {
    struct Case {
        const char* what;
        const char* text;
        int x, y;
    };
    const Case cases[] = {
        {"castle with a burnt-in logo 2 px over, lens known", "CVX TV", 10, 8},
        {"castle with a burnt-in logo 2 px down, lens known", "CVX TV", 8, 10},
        {"castle with a shorter burnt-in logo, lens known", "CVX", 8, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<uint8_t>> grey = grey_;
        for (std::vector<uint8_t>& g : grey) BurnInText(g, width_, height_, c.text, c.x, c.y, 3);
        const RoadResult r = Road(FramesOfGrey(width_, height_, grey), true);
        ExpectTrackedAgainWithCorners(c.what, r);
        if (r.Ok()) {
            EXPECT_GT(LargestTurnFromFirstDeg(*r.solve), 45) << "the camera turns 51 degrees\n" << Failure(r);
        }
        Judge(c.what, r, false, true);
    }
}

// Frames shown again, as a pulldown delivers a clip: one in four twice
// (4 frames made 5), or each shown two and three times in turn (2:3). A frame
// shown again is the camera standing still for a frame. The automatic
// track's trails stopped there and caught up on the next frame; taken for
// velocity spikes, most trails were cut at the repeats (a frame of the
// clip kept 5 trackers), and the solver took the stops for the trackers'
// noise (0.76 px for 0.37). Linking lost the blips of the black background's
// edge at the repeats (their map moved them by its search extent) and
// the off-map ones after them (their last step was the stop): the 2:3
// clip's trackers spanned 13 frames of the clip on average for the clean
// clip's 19, and with its lens to be found it came back 751 px for 700
// (told to 2.5 %) and 1.1 degrees off, as a success.
TEST_F(CastleRoadTest, APulldownsRepeatedFramesAreTheCameraStandingStill) {
    struct Case {
        const char* what;
        bool twoThree;  // else one frame in four shown twice
        bool lensKnown;
    };
    const Case cases[] = {
        {"castle, one frame in four shown twice, lens known", false, true},
        {"castle, one frame in four shown twice, lens unknown", false, false},
        {"castle, 2:3 pulldown, lens known", true, true},
        {"castle, 2:3 pulldown, lens unknown", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<uint8_t>> grey;
        std::vector<Transform> truth;
        for (int f = 0; f < kCastleFrames; f++) {
            const int shown = c.twoThree ? 2 + f % 2 : 1 + (f % 4 == 1);
            for (int k = 0; k < shown; k++) {
                grey.push_back(grey_[size_t(f)]);
                truth.push_back(truth_[size_t(f)]);
            }
        }
        const RoadResult r = Road(FramesOfGrey(width_, height_, grey), c.lensKnown);
        ASSERT_TRUE(r.Ok()) << "a frame shown again takes nothing of the scene away\n" << Failure(r);
        Judge(c.what, r, false, c.lensKnown, 0.5, 0.03, &truth);
    }
}

// Short clips ending on a frame shown again. The last step stops every
// trail, and against that stop a trail's own velocity stood out as a tail
// spike: the trails moving otherwise than the image lost their last key.
// The first 20 files with the last shown twice kept 5 trackers on the
// repeat and left it unsolved (a partial solve), the first 24 so failed
// ("fewer than 6 solved trackers"), and the first 12 with one in four shown
// twice came back a success 1.17 % of the path and 0.71 degrees off (as shot:
// 0.94 % and 0.18). OpenCV's KLT carries all 46 of its tracks onto the
// repeat. Each now solves every frame, the frame shown again where its twin
// is; the first 20 files land 0.97 degrees off as shot, 1.05 here.
TEST_F(CastleRoadTest, AShortClipEndingOnAFrameShownAgainSolvesItsLastFrame) {
    struct Case {
        const char* what;
        int files, every;  // the first files; every every-th shown twice from the 4th, else only the last
        double maxAngleDeg;
    };
    const Case cases[] = {
        {"first 12 files, one in four shown twice, lens known", 12, 4, 0.5},
        {"first 20 files, the last shown twice, lens known", 20, 0, 1.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<uint8_t>> grey;
        std::vector<Transform> truth;
        std::vector<int> twins;  // the frames shown again
        for (int f = 0; f < c.files; f++) {
            const bool again = c.every ? f % c.every == c.every - 1 : f == c.files - 1;
            for (int k = 0; k < 1 + again; k++) {
                if (k) twins.push_back(int(grey.size()));
                grey.push_back(grey_[size_t(f)]);
                truth.push_back(truth_[size_t(f)]);
            }
        }
        const RoadResult r = Road(FramesOfGrey(width_, height_, grey), true);
        ASSERT_TRUE(r.Ok()) << "a frame shown again takes nothing of the scene away\n" << Failure(r);
        Judge(c.what, r, false, true, c.maxAngleDeg, 0.03, &truth);
        const std::map<int, Transform>& path = r.solve->cameraPath;
        double length = 0;
        for (auto it = path.begin(); std::next(it) != path.end(); ++it)
            length += Length(std::next(it)->second.Offset() - it->second.Offset());
        for (const int f : twins) {
            SCOPED_TRACE(f);
            ASSERT_TRUE(path.count(f) && path.count(f - 1));
            const Transform &a = path.at(f - 1), &b = path.at(f);
            double trace = 0;
            for (int k = 0; k < 3; k++) trace += Dot(a.Row(k), b.Row(k));
            const double angle = std::acos(std::clamp((trace - 1) / 2, -1.0, 1.0)) * kRoadDeg;
            // Measured: the last frame its twin's pose to 1e-10 of the path,
            // those inside within 0.16 % of it and 0.03 degrees.
            const bool last = f == int(grey.size()) - 1;
            EXPECT_LT(Length(a.Offset() - b.Offset()), (last ? 1e-6 : 0.003) * length) << Failure(r);
            EXPECT_LT(angle, last ? 1e-4 : 0.05) << Failure(r);
        }
    }
}

// A frame dropped from the clip (its 21st): every trail's step doubles
// there, and the automatic track cut 17 trails at it as velocity spikes, so
// that 5 solved trackers spanned the jump and parts of the trackers gave
// paths 30 degrees apart ("these trackers hardly fix its path"). The jump
// is the frames' timing: the trails keep through it. With the lens to be
// found the turns land within 0.63 degrees (a peer's on the clip as shot:
// 0.83).
TEST_F(CastleRoadTest, ADroppedFrameKeepsItsTrails) {
    std::vector<std::vector<uint8_t>> grey;
    std::vector<Transform> truth;
    for (int f = 0; f < kCastleFrames; f++) {
        if (f == 20) continue;
        grey.push_back(grey_[size_t(f)]);
        truth.push_back(truth_[size_t(f)]);
    }
    for (const bool lensKnown : {true, false}) {
        const char* what =
            lensKnown ? "castle, frame 20 dropped, lens known" : "castle, frame 20 dropped, lens unknown";
        SCOPED_TRACE(what);
        const RoadResult r = Road(FramesOfGrey(width_, height_, grey), lensKnown);
        ASSERT_TRUE(r.Ok()) << "the frames either side of the jump are the clean clip's\n" << Failure(r);
        Judge(what, r, false, lensKnown, lensKnown ? 0.5 : 0.7, 0.03, &truth);
    }
}

// A clip moving beyond the motion search is refused saying how far the
// default setting looks and which setting looks further.
void ExpectToldTheMotionSearch(const std::string& why) {
    EXPECT_NE(why.find("\"Normal Motion\" looks for the image's motion up to 24 px from one frame to the "
                       "next; a clip that moves further needs \"Crash Pan\" (up to 64 px)"),
              std::string::npos)
        << "the refusal does not say why\n"
        << why;
}

// Frames far apart in the clip. Every third frame the image moves 5-48 px
// between neighbours (OpenCV's pyramid KLT: a median of 20-34 px over the
// middle frames, and parallax spreads it by as much again). "Normal Motion"
// looks for the image's motion only up to 24 px (its areal map's search on
// 640 px frames), and the links that reach further are missed: no trail
// ran the 12 frames a tracker needs (the longest 8), and the road refused
// the clip saying only that no trackers were found. It says now how far the
// setting looks and which one looks further. The blips are few (16-36 a
// frame): followed from blip to blip by OpenCV's KLT, 2 of their trails
// would run 12 frames, where KLT's own corners give 22 tracks. "Crash Pan"
// (64 px, trails of 6) solves the first 7 frames within 0.4 % of the path
// and leaves the rest unsolved, saying so. Every second frame (3-24 px) is
// solved as the clip is. Two frames dropped make one step of 25-41 px across
// which 6 blips are linked (4 rightly): every trail is cut there, and each side is
// solved as a piece of its own, on its own truth.
TEST_F(CastleRoadTest, FramesFarApartAreSolvedOrRefusedSayingWhy) {
    enum Outcome { kSolved, kPartial, kPieces, kRefused };
    struct Case {
        const char* what;
        int step;     // every step-th frame of the clip
        int dropped;  // this many frames dropped from frame 20 on
        int motion;   // Config::objectMotion
        bool lensKnown;
        Outcome outcome;
    };
    const Case cases[] = {
        {"castle, every third frame, lens known", 3, 0, 0, true, kRefused},
        {"castle, every third frame, lens unknown", 3, 0, 0, false, kRefused},
        {"castle, every third frame, crash pan, lens known", 3, 0, 1, true, kPartial},
        {"castle, every second frame, lens known", 2, 0, 0, true, kSolved},
        {"castle, every second frame, lens unknown", 2, 0, 0, false, kSolved},
        {"castle, frames 20-21 dropped, lens known", 1, 2, 0, true, kPieces},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<uint8_t>> grey;
        std::vector<Transform> truth;
        for (int f = 0; f < kCastleFrames; f += c.step) {
            if (f >= 20 && f < 20 + c.dropped) continue;
            grey.push_back(grey_[size_t(f)]);
            truth.push_back(truth_[size_t(f)]);
        }
        const HostFrames frames = FramesOfGrey(width_, height_, grey);
        CorvexLib::VideoProperties video = frames.Video();
        CorvexLib::Config config = RoadConfig();
        config.objectMotion = c.motion;
        if (c.lensKnown) KnownLens(kCastleFocalPixels, video, config);
        corvex::test::PoolScope pool(8);
        const RoadResult r = RunRoad(frames, config, nullptr, nullptr, &video);
        switch (c.outcome) {
            case kRefused:
                // A track that follows the motion may solve it, holding the truth.
                if (r.Ok()) {
                    Judge(c.what, r, false, c.lensKnown, 0.5, 0.03, &truth);
                    break;
                }
                ASSERT_FALSE(r.solve.has_value()) << Failure(r);
                ASSERT_EQ(r.errors.size(), 1u) << Failure(r);
                std::printf("%s: refused: %s\n", c.what, r.errors[0].c_str());
                EXPECT_NE(
                    r.errors[0].find("no feature point was followed over the 12 frames a tracker needs (the "
                                     "longest trail has "),
                    std::string::npos)
                    << r.errors[0];
                ExpectToldTheMotionSearch(r.errors[0]);
                break;
            case kSolved:
                ASSERT_TRUE(r.Ok()) << Failure(r);
                Judge(c.what, r, false, c.lensKnown, 0.5, 0.03, &truth);
                break;
            case kPartial:
                ASSERT_TRUE(r.solve.has_value()) << Failure(r);
                EXPECT_TRUE(r.solve->partial) << Failure(r);
                EXPECT_GE(r.solve->cameraPath.size(), 7u) << Failure(r);
                Judge(c.what, r, false, c.lensKnown, 0.5, 0.03, &truth);
                break;
            case kPieces: {
                if (r.Ok()) {
                    Judge(c.what, r, false, c.lensKnown, 0.5, 0.03, &truth);
                    break;
                }
                ASSERT_TRUE(r.solve.has_value()) << Failure(r);
                const std::vector<std::vector<CorvexLib::ValueRange>> told = r.solve->cameraPieceFrames();
                ASSERT_EQ(told.size(), 2u) << Failure(r);
                for (const std::vector<CorvexLib::ValueRange>& piece : told) {
                    ASSERT_EQ(piece.size(), 1u);
                    CorvexLib::Solve own;
                    std::vector<Transform> ownTruth;
                    for (int f = piece[0].first; f <= piece[0].last; f++) {
                        ASSERT_EQ(r.solve->cameraPath.count(f), 1u) << f;
                        own.cameraPath[f - piece[0].first] = r.solve->cameraPath.at(f);
                        ownTruth.push_back(truth[size_t(f)]);
                    }
                    CastleErrors e;
                    const std::string side = std::string(c.what) + ", frames " +
                                             std::to_string(piece[0].first) + "-" +
                                             std::to_string(piece[0].last);
                    ASSERT_TRUE(CompareCastle(own, ownTruth, false, e)) << side;
                    std::printf("%s: centres off by %.3g %% of the path, rotations by %.3f deg at most\n",
                                side.c_str(), 100 * e.maxCentre, e.maxAngleDeg);
                    EXPECT_LT(e.maxCentre, 0.01) << side;
                    // A peer's turns on the clip as shot: within 0.83 degrees.
                    EXPECT_LT(e.maxAngleDeg, 0.7) << side;
                }
                break;
            }
        }
    }
}

// A flat picture of dark and bright spots panned by a known step a frame
// (16 frames of 640 x 480): within the 24 px that "Normal Motion" looks
// for the image's motion its trails follow the pan; 40 px a frame is beyond
// it, and the refusal says how far it looks and that "Crash Pan" looks up to
// 64 px, under which the same frames are tracked on every frame.
TEST_F(RoadTest, APanBeyondTheMotionSearchIsToldOrTracked) {
    constexpr int kW = 640, kH = 480, kFrames = 16, kMostStep = 40;
    const int wide = kW + (kFrames - 1) * kMostStep;
    std::vector<double> picture(size_t(wide) * kH, 128.0);
    std::mt19937 random(20270104);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int k = 0; k < wide * kH / 900; k++) {
        const double cx = unit(random) * wide, cy = unit(random) * kH, sigma = 1.5 + unit(random);
        const double amplitude = (unit(random) < 0.5 ? -1 : 1) * (50 + 40 * unit(random));
        for (int y = std::max(0, int(cy) - 8); y < std::min(kH, int(cy) + 9); y++)
            for (int x = std::max(0, int(cx) - 8); x < std::min(wide, int(cx) + 9); x++)
                picture[size_t(y) * size_t(wide) + size_t(x)] +=
                    amplitude * std::exp(-((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (2 * sigma * sigma));
    }
    struct Case {
        int step;    // px a frame
        int motion;  // Config::objectMotion
        bool tracked;
    };
    const Case cases[] = {{12, 0, true}, {kMostStep, 0, false}, {kMostStep, 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE("a pan of " + std::to_string(c.step) + " px a frame, " +
                     (c.motion ? "\"Crash Pan\"" : "\"Normal Motion\""));
        std::vector<std::vector<uint8_t>> grey(kFrames, std::vector<uint8_t>(size_t(kW) * kH));
        for (int f = 0; f < kFrames; f++)
            for (int y = 0; y < kH; y++)
                for (int x = 0; x < kW; x++)
                    grey[size_t(f)][size_t(y) * kW + size_t(x)] = uint8_t(std::clamp(
                        std::lrint(picture[size_t(y) * size_t(wide) + size_t(x + f * c.step)]), 0L, 255L));
        const HostFrames frames = FramesOfGrey(kW, kH, grey);
        CorvexLib::Config config = RoadConfig();
        config.objectMotion = c.motion;
        corvex::test::PoolScope pool(8);
        if (c.tracked) {
            // The trails alone: a flat picture panned fixes no camera.
            config.runMode = 3;
            const RoadResult r = RunRoad(frames, config);
            ASSERT_TRUE(r.solve.has_value()) << Failure(r);
            const CorvexLib::SolveMetrics& m = r.solve->metrics;
            std::printf("pan of %d px: %d trackers peeled, %d-%d a frame\n", c.step, m.peeledTrackers,
                        m.trackedCountRange.first, m.trackedCountRange.second);
            EXPECT_EQ(m.trackedPerFrame.size(), size_t(kFrames)) << "a frame the pan's trails miss";
            EXPECT_GE(m.trackedCountRange.first, 12);
        } else {
            const RoadResult r = RunRoad(frames, config);
            ASSERT_FALSE(r.solve.has_value()) << Failure(r);
            ASSERT_EQ(r.errors.size(), 1u) << Failure(r);
            std::printf("pan of %d px: refused: %s\n", c.step, r.errors[0].c_str());
            EXPECT_NE(r.errors[0].find("Nothing to solve: no trackers were found in frames 0-15"),
                      std::string::npos)
                << r.errors[0];
            ExpectToldTheMotionSearch(r.errors[0]);
        }
    }
}

// Black bars at the sides (a pillarbox of 77 columns each, 12 % of the
// width), the picture between them the clip's. Where the picture meets a
// bar its edge is straight and stands still while the scene moves: scene
// edges meeting it made corners that slid along it, and a corner passing
// behind a bar went on along its edge (two trackers stood at x 76.1-76.8,
// for 32 and 25 frames, 16-48 px rms off any point of the scene), and the
// solve, its lens given, missed its trackers by 2.3 hpix and saw points
// behind the camera. The bars make no blips now. They take a quarter of the
// picture away: the clip keeps 7-12 trackers a frame over its last ten (the
// clean clip 27-41, the picture cropped out of the bars 4-10), and the road
// may refuse it for that (COLMAP registers the cropped picture, and 2-3
// frames of the clip with its bars), but never on trackers of the bars.
TEST_F(CastleRoadTest, PillarboxBarsMakeNoTrackers) {
    constexpr int kBar = 77;
    std::vector<std::vector<uint8_t>> grey = grey_;
    for (std::vector<uint8_t>& g : grey)
        for (int y = 0; y < height_; y++) {
            uint8_t* row = g.data() + size_t(y) * size_t(width_);
            std::fill(row, row + kBar, 0);
            std::fill(row + width_ - kBar, row + width_, 0);
        }
    const HostFrames frames = FramesOfGrey(width_, height_, grey);
    {
        CorvexLib::Config config = RoadConfig();
        config.findCorners = true;
        CvxI app(1);
        ASSERT_TRUE(PeeledScene(frames, config, kCastleFrames - 1, app));
        // The bars' edges lie between columns kBar - 1 and kBar, and
        // width - kBar - 1 and width - kBar.
        const double edges[2] = {kBar - 0.5, width_ - kBar - 0.5};
        int onEdges = 0;
        for (int i = 0; i < app.NTracker(0); i++) {
            const TkInt t = app.Tracker(0, i);
            int keys = 0;
            for (int f = 0; f < kCastleFrames; f++) {
                if (!app.HasTrackerKey(t, f)) continue;
                const double x = (app.GetTrackerKey(t, f, 0).x + 1) * width_ / 2 - 0.5;
                keys += std::fabs(x - edges[0]) < 3 || std::fabs(x - edges[1]) < 3;
            }
            onEdges += keys > 0;
        }
        std::printf("castle in a pillarbox: %d of %d peeled trackers on the bars' edges\n", onEdges,
                    app.NTracker(0));
        EXPECT_EQ(onEdges, 0) << "the bars' edges are no scene";
        EXPECT_GT(app.NTracker(0), 30) << "the picture between the bars keeps its trackers";
    }
    const RoadResult r = Road(frames, true, true);
    Judge("castle in a pillarbox, with corners, lens known", r, false, true);
}

// A real clip: visp-images-data's castle model filmed by a depth camera's
// colour sensor, 30 frames of 640 x 480, with the lens calibrated
// (chateau.xml: 615.17 px). The camera stands still and the castle is moved
// before it, about 8 cm and 18 degrees relative to the camera (the room
// behind moves 0.1-0.2 px over the clip, the castle 7-67 px): the road
// solves the castle's motion as the camera's, the castle taken as the
// scene. The room's trackers, still in the image while the solved camera
// turns, are no points of that scene: they are set aside and the 3-D solve
// run again without them. The clip's depth frames give a path that no
// structure from motion made (tests/data/castel_depth_path.py: the first
// frame's corners placed in 3-D by its depth image, followed by OpenCV's
// KLT, each frame's camera put on them by solvePnP). It is no exact truth:
// the same from the last frame's depth differs from it by 2 % of the path
// (rms; 4.5 % at most), and OpenCV's own recipe on these frames (KLT
// tracks, essential matrix, PnP, a bundle through the lens given) lands
// 2.0-2.2 % (4.5-5.0 %) and 1.3 degrees (2.4 at most) from it.
constexpr const char* kCastelFolder = "/usr/share/visp-images-data/ViSP-images/mbt-depth/castel";
constexpr int kCastelFrames = 30;
constexpr double kCastelFocalPixels = 615.1674804688;

// The real castel clip's frames and, where path is given, the depth
// frames' path on them.
void ReadCastelClip(int& width, int& height, std::vector<std::vector<uint8_t>>& grey,
                    std::vector<Transform>* path) {
    ASSERT_NO_FATAL_FAILURE(ReadPgmClip(std::string(kCastelFolder) + "/castel/image_%04d.pgm", kCastelFrames,
                                        0, width, height, grey));
    if (!path) return;
    std::istringstream in(corvex::test::RunPython(
        corvex::test::ReadFile(CORVEX_TEST_DATA "/castel_depth_path.py"), {kCastelFolder}));
    ASSERT_EQ(ReadPosePath(in, kCastelFrames, *path), kCastelFrames) << "the depth frames' path";
}

class CastelRoadTest : public corvex::test::HostInstanceTest {
protected:
    void SetUp() override {
        corvex::test::HostInstanceTest::SetUp();
        if (!std::filesystem::exists(std::string(kCastelFolder) + "/castel/image_0000.pgm"))
            GTEST_SKIP() << "visp-images-data is not installed (./dev deps installs it)";
        if (!corvex::test::PythonHas({"cv2", "numpy"})) GTEST_SKIP() << "python3-opencv is not installed";
        ASSERT_NO_FATAL_FAILURE(ReadCastelClip(width_, height_, grey_, &depthPath_));
    }

    struct Bounds {
        double rmsCentre, maxCentre, maxAngleDeg;
    };

    // The road on the clip's frames (and the host's own tracks, when
    // given), the lens given or not, judged against the depth frames' path
    // and, the lens unknown, the calibration.
    void Judge(const char* what, const CorvexLib::PointTracks* tracks, bool lensKnown, const Bounds& b) {
        JudgeClip(what, width_, height_, grey_, depthPath_, kCastelFocalPixels, tracks, lensKnown, b);
    }

    // The same for a clip made from the clip's frames: its frames, the
    // depth frames' path on them and its lens.
    void JudgeClip(const char* what, int width, int height, const std::vector<std::vector<uint8_t>>& grey,
                   const std::vector<Transform>& path, double focalPixels,
                   const CorvexLib::PointTracks* tracks, bool lensKnown, const Bounds& b) {
        const HostFrames frames = FramesOfGrey(width, height, grey);
        CorvexLib::VideoProperties video = frames.Video();
        CorvexLib::Config config = RoadConfig();
        config.autoTrack = tracks == nullptr;
        if (lensKnown) KnownLens(focalPixels, video, config);
        corvex::test::PoolScope pool(8);
        const RoadResult r = RunRoad(frames, config, nullptr, nullptr, &video, tracks);
        ASSERT_TRUE(r.Ok()) << what << ": a clip a peer solves refused\n" << Failure(r);
        PrintRoad(what, r);
        for (const std::string& l : r.log)
            if (l.find("stand still in the image") != std::string::npos) std::printf("%s\n", l.c_str());
        CastleErrors e;
        ASSERT_TRUE(CompareCastle(*r.solve, path, false, e)) << Failure(r);
        const double focal = width / 2.0 / std::tan(r.fovDeg / kRoadDeg / 2);
        std::printf(
            "%s: %d frames; centres off the depth frames' path by %.3g %% of it (rms %.3g %%); rotations by "
            "%.3f deg at most (mean %.3f); focal length %.1f px\n",
            what, e.frames, 100 * e.maxCentre, 100 * e.rmsCentre, e.maxAngleDeg, e.meanAngleDeg, focal);
        EXPECT_EQ(e.frames, int(grey.size())) << "a success must solve every frame";
        EXPECT_LT(e.rmsCentre, b.rmsCentre) << "a camera off its path reported as a success\n" << Failure(r);
        EXPECT_LT(e.maxCentre, b.maxCentre) << "a camera off its path reported as a success\n" << Failure(r);
        EXPECT_LT(e.maxAngleDeg, b.maxAngleDeg) << "a turned camera reported as a success\n" << Failure(r);
        if (!lensKnown) {
            EXPECT_NEAR(focal, focalPixels, 0.03 * focalPixels) << "a wrong lens reported as a success";
        }
    }

    int width_ = 0, height_ = 0;
    std::vector<std::vector<uint8_t>> grey_;
    std::vector<Transform> depthPath_;
};

// The road's trackers, the lens given or not. Measured, given: 1.7 % (4.5 %
// at most) and 0.93 degrees; found: 615.1 px, 1.7 % (4.3 %) and 0.85
// degrees. With the room's trackers held as points of the scene the lens
// given came to 3.3 % (7.2 %) and 5.5 degrees, and the lens to be found to
// 429 px, which halves of the trackers told to 15 %: refused. A peer:
// COLMAP 3.8 (SIFT, sequential matching, one centred pinhole lens, its
// focal length free) finds 572 px from its own start of 768 (584 from
// 1,000, 632 from 350) and a path 3.8 % (7.7 % at most) and 4.1 degrees
// (6.8) off; with the calibrated lens given, 4.1 % (8.5 %) and 4.5 degrees.
TEST_F(CastelRoadTest, LensKnownFollowsTheDepthFramesPath) {
    Judge("castel, lens known", nullptr, true, {0.03, 0.06, 2.0});
}

TEST_F(CastelRoadTest, LensUnknownFindsTheCalibratedLens) {
    Judge("castel, lens unknown", nullptr, false, {0.03, 0.06, 2.0});
}

// A zoom, and one lens solved from a guess, are judged as a lens to be
// found is: the zoom's middle frame came out at 425 px for 615, its
// trackers' halves telling it to 12.5 %, and was handed over as a success;
// it is refused now. The guessed lens is found (615.1 px).
TEST_F(CastelRoadTest, ZoomOrGuessedLensIsFoundOrRefused) {
    const HostFrames frames = FramesOfGrey(width_, height_, grey_);
    for (const uint8_t lensMode : {uint8_t(1), uint8_t(2)}) {
        const char* what = lensMode == 1 ? "castel, zoom" : "castel, lens from a guess";
        SCOPED_TRACE(what);
        CorvexLib::VideoProperties video = frames.Video();
        CorvexLib::Config config = RoadConfig();
        config.lensMode = lensMode;
        corvex::test::PoolScope pool(8);
        const RoadResult r = RunRoad(frames, config, nullptr, nullptr, &video);
        if (FailedSayingWhy(what, r)) {
            EXPECT_NE(r.errors[0].find("this shot hardly tells its field of view"), std::string::npos)
                << r.errors[0];
            continue;
        }
        PrintRoad(what, r);
        const double focal = width_ / 2.0 / std::tan(r.fovDeg / kRoadDeg / 2);
        std::printf("%s: focal length %.1f px\n", what, focal);
        EXPECT_NEAR(focal, kCastelFocalPixels, 0.03 * kCastelFocalPixels)
            << "a wrong lens reported as a success";
    }
}

// Sub-clips whose solve settles on a lens that no part of its trackers,
// refined alone, keeps: every part moves it the same way. Frames 2-26 came
// back at 332 px for 615 (turns 4.7 degrees off the depth frames' path)
// while each of the parts found 337-405 px, told to 5.7 % by their spread;
// frames 4-23 at 461 px, the parts 446-632 and their mean 5.9 % above it.
// Both were handed over as successes. With the lens given both solve
// (measured: 4.6 % and 3.8 % of the path, 1.25 and 0.70 degrees). A lens
// found must hold the path as well: frames 4-23, whose solve no longer keeps
// a distortion that eased the trackers' drift a little (refused then at 492
// px, told to 9.6 %), solve at 576 px, told to 4.4 % (measured 3.7 % of the
// path, 1.6 % rms, 0.42 degrees).
TEST_F(CastelRoadTest, SubClipsWhosePartsLeaveTheSolvedLensAreRefused) {
    struct Case {
        const char* what;
        int first, count;
    };
    for (const Case& c : {Case{"castel frames 2-26", 2, 25}, Case{"castel frames 4-23", 4, 20}}) {
        SCOPED_TRACE(c.what);
        const std::vector<std::vector<uint8_t>> grey(grey_.begin() + c.first,
                                                     grey_.begin() + c.first + c.count);
        const HostFrames frames = FramesOfGrey(width_, height_, grey);
        corvex::test::PoolScope pool(8);
        for (const bool lensKnown : {false, true}) {
#if CORVEX_UNDER_ASAN
            if (lensKnown) continue;  // the road through a given lens runs in the other tests
#endif
            CorvexLib::VideoProperties video = frames.Video();
            CorvexLib::Config config = RoadConfig();
            if (lensKnown) KnownLens(kCastelFocalPixels, video, config);
            const RoadResult r = RunRoad(frames, config, nullptr, nullptr, &video);
            if (lensKnown) {
                ASSERT_TRUE(r.Ok()) << "a sub-clip a given lens solves refused\n" << Failure(r);
                EXPECT_EQ(r.solvedFrames, c.count);
                continue;
            }
            if (FailedSayingWhy(c.what, r)) {
                EXPECT_NE(r.errors[0].find("this shot hardly tells its field of view"), std::string::npos)
                    << r.errors[0];
                continue;
            }
            PrintRoad(c.what, r);
            const double focal = width_ / 2.0 / std::tan(r.fovDeg / kRoadDeg / 2);
            EXPECT_NEAR(focal, kCastelFocalPixels, 0.08 * kCastelFocalPixels)
                << "a wrong lens reported as a success";
            const std::vector<Transform> path(depthPath_.begin() + c.first,
                                              depthPath_.begin() + c.first + c.count);
            CastleErrors e;
            ASSERT_TRUE(CompareCastle(*r.solve, path, false, e)) << Failure(r);
            std::printf(
                "%s, lens unknown: centres off the depth frames' path by %.3g %% of it (rms %.3g %%); "
                "rotations by %.3f deg at most\n",
                c.what, 100 * e.maxCentre, 100 * e.rmsCentre, e.maxAngleDeg);
            EXPECT_EQ(e.frames, c.count) << "a success must solve every frame";
            EXPECT_LT(e.rmsCentre, 0.03) << "a camera off its path reported as a success\n" << Failure(r);
            EXPECT_LT(e.maxCentre, 0.06) << "a camera off its path reported as a success\n" << Failure(r);
            EXPECT_LT(e.maxAngleDeg, 2.0) << "a turned camera reported as a success\n" << Failure(r);
        }
    }
}

// Sub-clips with the lens given, judged against the depth frames' path over
// their own frames. Each kept a room tracker on a corner that the castle's
// edge uncovers, which slides with the edge over its first keys and then
// stands as the room does: measured over its whole life it strayed beyond
// the still room's noise, and held as a point of the scene it turned the
// camera. Frames 4-23 (one sliding 3.5 px over its first 6 of 20 keys, then
// standing within 0.15 px) were handed over 3.03 degrees off, frames 2-21
// 2.71 and frames 4-18 1.78. Measured now: 0.70, 1.07 and 0.53 degrees,
// 3.8 %, 3.2 % and 3.6 % of the path (1.6 %, 1.6 % and 1.4 % rms).
TEST_F(CastelRoadTest, SubClipsLensGivenFollowTheDepthFramesPath) {
#if CORVEX_UNDER_ASAN
    GTEST_SKIP() << "the road through a given lens runs in the other tests";
#endif
    struct Case {
        const char* what;
        int first, count;
        double maxAngleDeg;
    };
    for (const Case& c : {Case{"castel frames 4-23, lens known", 4, 20, 1.0},
                          Case{"castel frames 2-21, lens known", 2, 20, 1.5},
                          Case{"castel frames 4-18, lens known", 4, 15, 1.0}}) {
        SCOPED_TRACE(c.what);
        const std::vector<std::vector<uint8_t>> grey(grey_.begin() + c.first,
                                                     grey_.begin() + c.first + c.count);
        const std::vector<Transform> path(depthPath_.begin() + c.first,
                                          depthPath_.begin() + c.first + c.count);
        JudgeClip(c.what, width_, height_, grey, path, kCastelFocalPixels, nullptr, true,
                  {0.03, 0.06, c.maxAngleDeg});
    }
}

// The camera stands still: declared a tripod shot, with its lens given,
// the road sets the castle's trackers aside as things moving before it and
// holds the camera on the room's (measured: 35 kept, 0.021 degrees from
// the first frame at most).
TEST_F(CastelRoadTest, DeclaredTripodHoldsTheStillCamera) {
    const HostFrames frames = FramesOfGrey(width_, height_, grey_);
    CorvexLib::VideoProperties video = frames.Video();
    CorvexLib::Config config = RoadConfig();
    config.tripodSolve = true;
    KnownLens(kCastelFocalPixels, video, config);
    corvex::test::PoolScope pool(8);
    const RoadResult r = RunRoad(frames, config, nullptr, nullptr, &video);
    ASSERT_TRUE(r.Ok()) << Failure(r);
    PrintRoad("castel, tripod declared, lens known", r);
    const double turn = LargestTurnFromFirstDeg(*r.solve);
    std::printf("castel, tripod declared: largest turn from the first frame %.3f deg\n", turn);
    EXPECT_EQ(r.solvedFrames, kCastelFrames);
    EXPECT_GE(r.trackers, 20);
    EXPECT_LE(turn, 0.1) << "the still camera turns";
}

// Made from the clip, the lens given. Enlarged 1.5 times (OpenCV's cubic
// resize), its first 3-D solve missed its trackers by 4.1 hpix with the
// still room held as points, and the refine from the trackers the clean-up
// kept held 23 of the room's: handed over 5.2 degrees and 7.5 % of the path
// off. Every second frame, the clean-up kept 13 high-error trackers for the
// solve it judged, one of them on the box's edge against the poster behind,
// and the refine from them was handed over 3.0 degrees and 6.6 % off.
// Twice the size went as 1.5 times did, 5.3 degrees and 7.7 % off.
// Measured now: 1.5 times 0.75 degrees, 4.8 % (1.9 % rms); twice 0.90
// degrees, 4.7 % (2.0 %); every second frame 0.94 degrees, 5.4 % (1.9 %).
TEST_F(CastelRoadTest, MadeFromTheClipFollowsTheDepthFramesPath) {
#if CORVEX_UNDER_ASAN
    GTEST_SKIP() << "roads on real frames up to 1.5 times the size: too slow under the sanitizers";
#endif
    struct Case {
        const char* what;
        int step;
        double scale;
    };
    for (const Case& c : {Case{"castel at 1.5 times the size, lens known", 1, 1.5},
                          Case{"castel at twice the size, lens known", 1, 2.0},
                          Case{"castel, every second frame, lens known", 2, 1.0}}) {
        SCOPED_TRACE(c.what);
        char folder[] = "/tmp/corvex_castel_XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        const std::string pattern = std::string(folder) + "/f%04d.pgm";
        const int count = (kCastelFrames + c.step - 1) / c.step;
        corvex::test::RunPython(R"(
import sys, cv2
source, out, count, step, scale = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
for k in range(count):
    g = cv2.imread(source % (k * step), cv2.IMREAD_GRAYSCALE)
    size = (round(g.shape[1] * scale), round(g.shape[0] * scale))
    cv2.imwrite(out % k, g if scale == 1 else cv2.resize(g, size, interpolation=cv2.INTER_CUBIC))
)",
                                {std::string(kCastelFolder) + "/castel/image_%04d.pgm", pattern,
                                 std::to_string(count), std::to_string(c.step), std::to_string(c.scale)});
        int w = 0, h = 0;
        std::vector<std::vector<uint8_t>> grey;
        ASSERT_NO_FATAL_FAILURE(ReadPgmClip(pattern, count, 0, w, h, grey));
        std::filesystem::remove_all(folder);
        ASSERT_EQ(w, int(std::lround(width_ * c.scale)));
        std::vector<Transform> path;
        for (int k = 0; k < count; k++) path.push_back(depthPath_[size_t(k * c.step)]);
        JudgeClip(c.what, w, h, grey, path, c.scale * kCastelFocalPixels, nullptr, true, {0.03, 0.06, 2.0});
    }
}

// OpenCV's KLT tracks of the clip handed over as the host's own, with no
// automatic tracking: the real clip's host tracks are solved, not
// refused as above their noise. Their first 3-D solve holds but misses
// them (a quarter of the keys miss by over 3 px); the 25 tracks of the room
// that stand still within 0.05 px are then tried aside as burnt into the
// frames, the solve without them does not pass, and the first stands with
// the room's tracks as points of the scene. The refine from the tracks the
// clean-up keeps turns the camera while 239 of the room's stand still: it is
// refined again without them. Measured: 2.5 % (6.5 % at most) and 1.3
// degrees (2.8 at most); 2.8 %, 7.0 % and 2.1 degrees (3.9) while the keys
// of the host's tracks standing far out against the solve were kept; 3.2
// %, 7.3 % and 3.2 degrees (5.3) while the room's tracks were held through
// the refine.
TEST_F(CastelRoadTest, HostKltTracks) {
#if CORVEX_UNDER_ASAN
    GTEST_SKIP() << "a road on a thousand host tracks: too slow under the sanitizers";
#endif
    CorvexLib::PointTracks tracks;
    ASSERT_NO_FATAL_FAILURE(
        ReadKltTracks(std::string(kCastelFolder) + "/castel/image_%04d.pgm", kCastelFrames, 0, tracks));
    Judge("castel, KLT tracks, lens known", &tracks, true, {0.05, 0.10, 8.0});
}

// A whip pan made of the real castel clip: each frame seen through a
// camera turned about its vertical axis by half of kWhipDeg one way until
// frame kWhipFrom and the other way from there on (a 480 x 360 window of
// the turned image, all of it inside the clip's frame: what that camera
// sees, the clip's lens of 615 px given). The image jumps about 130 px
// into frame kWhipFrom and every trail of the engine's trackers ends there
// as at a hard cut. OpenCV's KLT tracks of the clip, carried by the same
// turns (a host's tracker that follows its features over the pan), were
// cut down there with the rest, and the clip came back in two pieces
// (frames 0-14; 15-29). They join the sides now: one solve, held to the
// bounds of the castel clip's own road on KLT tracks against the depth
// frames' path turned as the frames are. Measured: 291 of the 295 tracks
// keyed on both frames of the whip bridge it (4 whose windows either side
// look unalike, and 3 keyed on both sides with a gap over it, are cut
// down); 2.7 % (6.9 % at most) and 6.1 degrees (3.3 mean) off the path, where the same window without the
// whip solves to 2.4 % (6.1 %) and 4.4 degrees; the whip's turn 13.3 degrees solved, 12.8 on the path.
TEST_F(CastelRoadTest, AWhipPanTheHostsTracksFollowIsOneSolve) {
#if CORVEX_UNDER_ASAN
    GTEST_SKIP() << "a road on a thousand host tracks: too slow under the sanitizers";
#endif
    constexpr int kWhipFrom = 15, kOutWidth = 480, kOutHeight = 360;
    constexpr double kWhipDeg = 12;
    // The turn of the image's rays (x right, y down, z along the view) on
    // frame f: about the image's y axis.
    const auto turnOf = [&](int f, double m[3][3]) {
        const double a = (f < kWhipFrom ? -0.5 : 0.5) * kWhipDeg * M_PI / 180, c = std::cos(a),
                     sn = std::sin(a);
        const double t[3][3] = {{c, 0, sn}, {0, 1, 0}, {-sn, 0, c}};
        std::memcpy(m, t, sizeof t);
    };
    const double focal = kCastelFocalPixels;
    const double cx = width_ / 2.0, cy = height_ / 2.0, ox = kOutWidth / 2.0, oy = kOutHeight / 2.0;
    // A point of the clip's frame to the turned window's (host pixels, pixel
    // centres at whole numbers plus one half); false behind the camera.
    const auto toWindow = [&](int f, double x, double y, double& u, double& v) {
        double m[3][3];
        turnOf(f, m);
        const double ray[3] = {x - cx, y - cy, focal};
        double r[3];
        for (int i = 0; i < 3; i++) r[i] = m[i][0] * ray[0] + m[i][1] * ray[1] + m[i][2] * ray[2];
        if (!(r[2] > 0)) return false;
        u = ox + focal * r[0] / r[2];
        v = oy + focal * r[1] / r[2];
        return true;
    };
    std::vector<std::vector<uint8_t>> grey(grey_.size(),
                                           std::vector<uint8_t>(size_t(kOutWidth * kOutHeight)));
    for (int f = 0; f < int(grey_.size()); f++) {
        double m[3][3];
        turnOf(f, m);
        for (int j = 0; j < kOutHeight; j++)
            for (int i = 0; i < kOutWidth; i++) {
                // The window's ray turned back (the transpose) onto the clip's frame.
                const double ray[3] = {i + 0.5 - ox, j + 0.5 - oy, focal};
                double r[3];
                for (int k = 0; k < 3; k++) r[k] = m[0][k] * ray[0] + m[1][k] * ray[1] + m[2][k] * ray[2];
                const double x = cx + focal * r[0] / r[2] - 0.5, y = cy + focal * r[1] / r[2] - 0.5;
                const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
                ASSERT_TRUE(x0 >= 0 && y0 >= 0 && x0 + 1 < width_ && y0 + 1 < height_)
                    << "the window leaves the clip's frame";
                const double fx = x - x0, fy = y - y0;
                const auto at = [&](int a, int b) {
                    return double(grey_[size_t(f)][size_t(b * width_ + a)]);
                };
                const double top = at(x0, y0) + fx * (at(x0 + 1, y0) - at(x0, y0));
                const double bottom = at(x0, y0 + 1) + fx * (at(x0 + 1, y0 + 1) - at(x0, y0 + 1));
                grey[size_t(f)][size_t(j * kOutWidth + i)] = uint8_t(std::lround(top + fy * (bottom - top)));
            }
    }
    // The depth frames' path seen by the turned camera: its axes (rows, y
    // up and looking along -z) turned as the image's rays are.
    std::vector<Transform> path = depthPath_;
    for (int f = 0; f < int(path.size()); f++) {
        double m[3][3];
        turnOf(f, m);
        const double d[3] = {1, -1, -1};
        Transform& pose = path[size_t(f)];
        Vector rows[3];
        for (int i = 0; i < 3; i++) {
            rows[i] = Vector(0, 0, 0);
            for (int k = 0; k < 3; k++) rows[i] = rows[i] + pose.Row(k) * (d[i] * m[i][k] * d[k]);
        }
        for (int i = 0; i < 3; i++) pose.SetRow(i, rows[i]);
    }
    CorvexLib::PointTracks clip, tracks;
    ASSERT_NO_FATAL_FAILURE(
        ReadKltTracks(std::string(kCastelFolder) + "/castel/image_%04d.pgm", kCastelFrames, 0, clip));
    size_t across = 0;
    for (const auto& [id, point] : clip[0]) {
        CorvexLib::PointTrack keys;
        for (const auto& [f, key] : point.second) {
            double u = 0, v = 0;
            if (toWindow(f, key.first.first, key.first.second, u, v) && u >= 0 && u <= kOutWidth && v >= 0 &&
                v <= kOutHeight)
                keys[f] = {{float(u), float(v)}, key.second};
        }
        if (keys.size() < 2) continue;
        across += keys.count(kWhipFrom - 1) && keys.count(kWhipFrom);
        tracks[0][id] = {point.first, keys};
    }
    std::printf("%zu of the KLT tracks keyed over the whip\n", across);

    const HostFrames frames = FramesOfGrey(kOutWidth, kOutHeight, grey);
    CorvexLib::VideoProperties video = frames.Video();
    CorvexLib::Config config = RoadConfig();
    KnownLens(focal, video, config);
    corvex::test::PoolScope pool(8);
    const RoadResult r = RunRoad(frames, config, nullptr, nullptr, &video, &tracks);
    ASSERT_TRUE(r.solve.has_value()) << Failure(r);
    PrintRoad("castel whip pan", r);
    for (const std::string& l : r.log)
        if (l.find("The automatic track cuts") == 0) std::printf("%s\n", l.c_str());
    EXPECT_TRUE(std::any_of(
        r.log.begin(), r.log.end(),
        [&](const std::string& l) { return l.find("The automatic track cuts after frame 14, but") == 0; }))
        << "the engine's trails did not end at the whip: the case shows nothing\n"
        << Failure(r);
    EXPECT_TRUE(r.solve->cameraPieceFrames().empty()) << "the whip pan came back in pieces\n" << Failure(r);
    ASSERT_TRUE(r.Ok()) << "a clip a peer's tracks follow refused\n" << Failure(r);
    CastleErrors e;
    ASSERT_TRUE(CompareCastle(*r.solve, path, false, e)) << Failure(r);
    std::printf(
        "castel whip pan: %d frames; centres off the turned depth frames' path by %.3g %% of it (rms %.3g "
        "%%); "
        "rotations by %.3f deg at most (mean %.3f)\n",
        e.frames, 100 * e.maxCentre, 100 * e.rmsCentre, e.maxAngleDeg, e.meanAngleDeg);
    EXPECT_EQ(e.frames, kCastelFrames);
    EXPECT_LT(e.rmsCentre, 0.05);
    EXPECT_LT(e.maxCentre, 0.10);
    EXPECT_LT(e.maxAngleDeg, 8.0);
    // The pan itself, against the depth frames' turn into kWhipFrom.
    const auto turnDeg = [](const Transform& a, const Transform& b) {
        double trace = 0;
        for (int k = 0; k < 3; k++) trace += Dot(a.Row(k), b.Row(k));
        return std::acos(std::clamp((trace - 1) / 2, -1.0, 1.0)) * kRoadDeg;
    };
    const double solved = turnDeg(r.solve->cameraPath.at(kWhipFrom - 1), r.solve->cameraPath.at(kWhipFrom));
    const double truth = turnDeg(path[kWhipFrom - 1], path[kWhipFrom]);
    std::printf("the whip's turn: %.3f degrees solved, %.3f on the path\n", solved, truth);
    EXPECT_NEAR(solved, truth, 1.0);
}

// A hard cut from the castel clip (frames 0-14) to the cube clip (15-29),
// its host tracks carried over the cut by one motion (a host tracker that
// predicts every track on: by the homography of its last frame, or each at
// its last velocity), then followed on the cube clip from where they land.
class CastelCutToCubeTest : public CastelRoadTest {
protected:
    static constexpr int kSide = 15;
    void SetUp() override {
        CastelRoadTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        clip_.assign(grey_.begin(), grey_.begin() + kSide);
        int w = 0, h = 0;
        std::vector<std::vector<uint8_t>> cube;
        ASSERT_NO_FATAL_FAILURE(
            ReadPgmClip(std::string(kCubeFolder) + "/image%04d.pgm", kSide, 0, w, h, cube));
        ASSERT_TRUE(w == width_ && h == height_) << "the two clips differ in size";
        clip_.insert(clip_.end(), cube.begin(), cube.end());
    }
    // The host's tracks, carried over the cut as mode says.
    void Carried(const char* mode, CorvexLib::PointTracks& tracks) const {
        std::istringstream in(corvex::test::RunPython(
            corvex::test::ReadFile(CORVEX_TEST_DATA "/klt_over_a_cut.py"),
            {std::string(kCastelFolder) + "/castel/image_%04d.pgm", "0",
             std::string(kCubeFolder) + "/image%04d.pgm", "0", std::to_string(kSide), mode}));
        int id = 0, frame = 0;
        float x = 0, y = 0;
        while (in >> id >> frame >> x >> y)
            tracks[0][CorvexLib::PointId(uint32_t(id))].second[frame] = {{x, y}, 1.0};
        for (auto& [pid, point] : tracks[0]) point.first = "klt" + std::to_string(pid.value);
        size_t across = 0;
        for (const auto& [pid, point] : tracks[0])
            across += point.second.count(kSide - 1) && point.second.count(kSide);
        std::printf("%s: %zu of %zu host tracks keyed over the cut\n", mode, across, tracks[0].size());
        ASSERT_GE(across, 100u) << "the host tracker carried hardly a track over";
    }
    std::vector<std::vector<uint8_t>> clip_;
};

// One motion carries the tracks, as one turn of the camera carries them over
// a whip pan: the tracks alone cannot tell the two apart (measured: 856 of
// the 859 keyed over the cut by the homography bridge it, 824 of the 853 at
// their last velocity). The cube's images under them hold nothing of the
// castle's, and on the frames none bridges.
TEST_F(CastelCutToCubeTest, TracksCarriedOverByOneMotionBridgeNothingOnTheFrames) {
    std::vector<std::vector<uint16_t>> wide;
    for (const int f : {kSide - 1, kSide}) {
        wide.emplace_back(clip_[size_t(f)].begin(), clip_[size_t(f)].end());
        for (uint16_t& v : wide.back()) v = uint16_t(v * 257);
    }
    const CorvexLib::GreyFrames frames = [&](int f, CorvexLib::GreyFrame& g) {
        if (f != kSide - 1 && f != kSide) return false;
        g = CorvexLib::GreyFrame{width_, height_, width_, wide[size_t(f - kSide + 1)].data()};
        return true;
    };
    for (const char* mode : {"homography", "velocity"}) {
        SCOPED_TRACE(mode);
        CorvexLib::PointTracks tracks;
        ASSERT_NO_FATAL_FAILURE(Carried(mode, tracks));
        const size_t alone =
            CorvexLib::HostTracksBridgingTheCut(tracks, kSide - 1, width_, height_, 1).size();
        const std::set<CorvexLib::PointId> onFrames =
            CorvexLib::HostTracksBridgingTheCut(tracks, kSide - 1, width_, height_, 1, frames);
        std::printf("%s: %zu bridge the cut by the tracks alone, %zu on the frames\n", mode, alone,
                    onFrames.size());
        EXPECT_TRUE(onFrames.empty()) << onFrames.size() << " bridge a hard cut";
    }
}

// The engine's trails alone, the run stopped after tracking: the cut is
// found. Before, 14 of the 73 trackers on frame 14 ran on over it (13 of
// them with windows across the cut correlating under 0.7), and no cut was
// found.
TEST_F(CastelCutToCubeTest, TheEnginesTrailsEndAtTheCut) {
    CorvexLib::PointTracks tracks;
    ASSERT_NO_FATAL_FAILURE(Carried("homography", tracks));
    const HostFrames frames = FramesOfGrey(width_, height_, clip_);
    CorvexLib::VideoProperties video = frames.Video();
    CorvexLib::Config config = RoadConfig();
    KnownLens(kCastelFocalPixels, video, config);
    config.runMode = 3;
    corvex::test::PoolScope pool(8);
    const RoadResult r = RunRoad(frames, config, nullptr, nullptr, &video, &tracks);
    for (const std::string& l : r.log)
        if (l.find("The automatic track cuts") == 0) std::printf("%s\n", l.c_str());
    EXPECT_TRUE(std::any_of(r.log.begin(), r.log.end(),
                            [](const std::string& l) {
                                return l.find("The automatic track cuts after frame 14: hardly a tracker") ==
                                       0;
                            }))
        << "the cut was not found\n"
        << Failure(r);
}

// The whole road on the homography's tracks and the engine's own. Blips
// link by position alone, and 14 of the 73 trackers peeled on the castel
// side's last frame ran on into the cube's first, where a cut needs fewer
// than 6: no cut was found, no bridge judged, and the two shots came back
// as one camera and a success (all 30 frames posed; the castel side 6.9 %
// of its path and 1.3 degrees off, the cube's still camera turning 0.24
// degrees). A tracker whose window across a frame pair does not look alike
// does not run on there: the cut is found and those trackers end at it.
// Measured now, on every fourth host track: two pieces, frames 0-14 and
// 15-29, the castel side 9.8 % of its path (4.2 % rms) and 0.59 degrees
// off (10.2 %, 4.1 % and 0.73 on all of them).
TEST_F(CastelCutToCubeTest, TheRoadDoesNotSolveTheTwoShotsAsOneCamera) {
#if CORVEX_UNDER_ASAN
    GTEST_SKIP() << "a road on a thousand host tracks: too slow under the sanitizers";
#endif
    CorvexLib::PointTracks tracks;
    ASSERT_NO_FATAL_FAILURE(Carried("homography", tracks));
    // Every fourth of them: the road on all 951 took four minutes, on these
    // a quarter of one, and without the rule came back one camera as well.
    size_t k = 0;
    for (auto it = tracks[0].begin(); it != tracks[0].end();)
        it = k++ % 4 ? tracks[0].erase(it) : std::next(it);
    const HostFrames frames = FramesOfGrey(width_, height_, clip_);
    CorvexLib::VideoProperties video = frames.Video();
    CorvexLib::Config config = RoadConfig();
    KnownLens(kCastelFocalPixels, video, config);
    corvex::test::PoolScope pool(8);
    const RoadResult r = RunRoad(frames, config, nullptr, nullptr, &video, &tracks);
    PrintRoad("castel cut to cube", r);
    for (const std::string& l : r.log)
        if (l.find("The automatic track cuts") == 0) std::printf("%s\n", l.c_str());
    EXPECT_TRUE(std::any_of(
        r.log.begin(), r.log.end(),
        [](const std::string& l) { return l.find("The automatic track cuts after frame 14:") == 0; }))
        << "the cut was not found\n"
        << Failure(r);
    EXPECT_FALSE(r.Ok() && r.solve->cameraPieceFrames().empty())
        << "one camera over a hard cut to another clip\n"
        << Failure(r);
    if (!r.solve.has_value()) return;
    int spanning = 0;
    for (const auto& [object, trackers] : r.solve->autoTrackers)
        for (const auto& [index, tracker] : trackers) {
            bool before = false, after = false;
            for (const CorvexLib::TrackerKeyframe& k : tracker.keyframes)
                (k.frame < kSide ? before : after) = true;
            spanning += before && after;
        }
    EXPECT_EQ(spanning, 0) << "trackers whose keys jump to the other clip\n" << Failure(r);
    const std::vector<std::vector<CorvexLib::ValueRange>> told = r.solve->cameraPieceFrames();
    std::printf("castel cut to cube: success %d, %zu pieces, %zu frames posed\n", int(r.Ok()), told.size(),
                r.solve->cameraPath.size());
    if (told.empty()) return;
    ASSERT_EQ(told.size(), 2u) << Failure(r);
    for (size_t k = 0; k < 2; k++) {
        ASSERT_EQ(told[k].size(), 1u) << k;
        EXPECT_EQ(told[k][0].first, k == 0 ? 0 : kSide) << k;
        EXPECT_EQ(told[k][0].last, k == 0 ? kSide - 1 : 2 * kSide - 1) << k;
    }
    CorvexLib::Solve castel;
    for (const auto& [f, pose] : r.solve->cameraPath)
        if (f < kSide) castel.cameraPath[f] = pose;
    CastleErrors e;
    ASSERT_TRUE(CompareCastle(castel, std::vector<Transform>(depthPath_.begin(), depthPath_.begin() + kSide),
                              false, e));
    std::printf("castel side %d frames, %.3g %% (rms %.3g %%), %.3f deg at most\n", e.frames,
                100 * e.maxCentre, 100 * e.rmsCentre, e.maxAngleDeg);
}

// The same clip on the engine's own tracking alone, no host tracks. The
// cut rule ran only where the host handed tracks over: 13 trackers ran on
// over the cut onto blips of the cube's image, joined the two shots, and
// the road was refused ("they tell the camera's turns only to 12.2
// degrees"), where the castel side alone is solved. Those trackers end at
// the cut now: the castel side is solved on its own, and the cube side is
// a piece of its own or, as its frames alone are (its camera stands all
// but still: a peer's tracks move 0.2 px over them), left unsolved.
TEST_F(CastelCutToCubeTest, OnTheEnginesTrackingAloneTheCastelSideIsSolvedOnItsOwn) {
    const HostFrames frames = FramesOfGrey(width_, height_, clip_);
    CorvexLib::VideoProperties video = frames.Video();
    CorvexLib::Config config = RoadConfig();
    KnownLens(kCastelFocalPixels, video, config);
    corvex::test::PoolScope pool(8);
    const RoadResult r = RunRoad(frames, config, nullptr, nullptr, &video);
    PrintRoad("castel cut to cube, the engine's tracking", r);
    EXPECT_TRUE(std::any_of(
        r.log.begin(), r.log.end(),
        [](const std::string& l) { return l.find("The automatic track cuts after frame 14:") == 0; }))
        << "the cut was not found\n"
        << Failure(r);
    ASSERT_TRUE(r.solve.has_value()) << "refused\n" << Failure(r);
    EXPECT_FALSE(r.Ok()) << "one solve across a hard cut to another clip\n" << Failure(r);
    int spanning = 0;
    for (const auto& [object, trackers] : r.solve->autoTrackers)
        for (const auto& [index, tracker] : trackers) {
            bool before = false, after = false;
            for (const CorvexLib::TrackerKeyframe& k : tracker.keyframes)
                (k.frame < kSide ? before : after) = true;
            spanning += before && after;
        }
    EXPECT_EQ(spanning, 0) << "trackers whose keys jump to the other clip\n" << Failure(r);
    const bool cubePosed = r.solve->cameraPath.lower_bound(kSide) != r.solve->cameraPath.end();
    const std::vector<std::vector<CorvexLib::ValueRange>> told = r.solve->cameraPieceFrames();
    if (cubePosed) {
        // Posed, the cube's frames are a piece of their own, never the castel's.
        ASSERT_EQ(told.size(), 2u) << Failure(r);
        for (size_t k = 0; k < 2; k++) {
            ASSERT_EQ(told[k].size(), 1u) << k;
            EXPECT_EQ(told[k][0].first, k == 0 ? 0 : kSide) << k;
            EXPECT_EQ(told[k][0].last, k == 0 ? kSide - 1 : 2 * kSide - 1) << k;
        }
    } else {
        EXPECT_TRUE(r.solve->partial) << "the cube's frames unsolved and the result whole\n" << Failure(r);
        EXPECT_TRUE(told.empty()) << Failure(r);
    }
    CorvexLib::Solve castel;
    for (const auto& [f, pose] : r.solve->cameraPath)
        if (f < kSide) castel.cameraPath[f] = pose;
    CastleErrors e;
    ASSERT_TRUE(CompareCastle(castel, std::vector<Transform>(depthPath_.begin(), depthPath_.begin() + kSide),
                              false, e))
        << Failure(r);
    std::printf("castel side %d frames, %.3g %% (rms %.3g %%), %.3f deg at most; cube side %s\n", e.frames,
                100 * e.maxCentre, 100 * e.rmsCentre, e.maxAngleDeg, cubePosed ? "a piece" : "unsolved");
    EXPECT_EQ(e.frames, kSide) << Failure(r);
    // Measured: 7.6 % of its path (3.3 % rms) and 1.43 degrees off; those
    // 15 frames alone 9.5 % (3.7 % rms) and 0.77 degrees.
    EXPECT_LT(e.rmsCentre, 0.05);
    EXPECT_LT(e.maxCentre, 0.12);
    EXPECT_LT(e.maxAngleDeg, 2.0);
}

// The road's solve refined from its own record, on the same frames, the
// lens given or not: a refine starts from the solve and must not hand back
// a worse one. The record held the trackers the road had zero-weighted (the
// room's, set aside, and those added after the solve: 232 of 307) as
// trackers like the rest, and the refine let them weigh: it came back 2.8 %
// larger than solved with the lens given, 13.5 % with the lens found.
// Measured now: 1.00001 and 1.00006 times the size, 0.431 px as solved.
TEST_F(CastelRoadTest, RefineOfTheRoadsSolveKeepsItsErrorAndSize) {
    const HostFrames frames = FramesOfGrey(width_, height_, grey_);
    corvex::test::PoolScope pool(8);
    for (const bool lensKnown : {true, false}) {
        const char* what = lensKnown ? "castel refined, lens known" : "castel refined, lens unknown";
        SCOPED_TRACE(what);
        CorvexLib::VideoProperties video = frames.Video();
        CorvexLib::Config config = RoadConfig();
        if (lensKnown) KnownLens(kCastelFocalPixels, video, config);
        const RoadResult r = RunRoad(frames, config, nullptr, nullptr, &video);
        ASSERT_TRUE(r.Ok()) << Failure(r);
        const auto zeroWeighted = [](const CorvexLib::Solve& s) {
            int n = 0;
            for (const auto& [id, trackers] : s.autoTrackers)
                for (const auto& [k, t] : trackers) n += t.zeroWeighted;
            return n;
        };
        EXPECT_EQ(zeroWeighted(*r.solve), r.zeroWeighted)
            << "the record says which trackers the road set aside";

        std::vector<std::string> errors;
        CorvexLib::Callbacks cb;
        cb.errorReporting = [&](CorvexLib::ErrorCode, const std::string& e) { errors.push_back(e); };
        const std::optional<CorvexLib::Solve> refined = CorvexLib::refineSolve(*r.solve, {}, cb);
        ASSERT_TRUE(refined.has_value()) << (errors.empty() ? "" : errors.front());
        EXPECT_EQ(zeroWeighted(*refined), r.zeroWeighted) << "the refine let a set-aside tracker weigh";
        std::vector<Vector> was, now;
        for (const auto& [f, pose] : r.solve->cameraPath) {
            ASSERT_TRUE(refined->cameraPath.count(f)) << f;
            was.push_back(pose.Offset());
            now.push_back(refined->cameraPath.at(f).Offset());
        }
        double scale = 0;
        Transform map(1.0);
        ASSERT_TRUE(FitSimilarity(was, now, scale, map));
        CastleErrors e;
        ASSERT_TRUE(CompareCastle(*refined, depthPath_, false, e));
        std::printf(
            "%s: rms %.3f px (solved %.3f); %.5f times the solved size; centres off the depth frames' path "
            "by "
            "%.3g %% (%.3g %% rms), rotations by %.3f deg\n",
            what, refined->metrics.rmsError, r.solve->metrics.rmsError, scale, 100 * e.maxCentre,
            100 * e.rmsCentre, e.maxAngleDeg);
        EXPECT_LE(refined->metrics.rmsError, r.solve->metrics.rmsError * 1.02)
            << "a refine worse than its start";
        EXPECT_NEAR(scale, 1.0, 0.01) << "the refine rescaled the solve";
        EXPECT_LT(e.rmsCentre, 0.03);
        EXPECT_LT(e.maxCentre, 0.06);
        EXPECT_LT(e.maxAngleDeg, 2.0);
    }
}

// A hard cut: the rendered castle clip's 40 frames and then the real castel
// clip's 30 (both 640 x 480, nothing in common, lenses of 700 and 615 px),
// played in either order, the lens to be found. No trail links the shots
// and no one solve holds both: the answer is in pieces, each side solved by a
// solve of its own in its own coordinates, each on its own truth, and no
// tracker handed over keys the other shot. The castle side alone is tracked
// again with corners (its blips leave frames with 4-5 trackers); as a piece
// beside the castel side it was not: its solve failed on those frames and
// its 40 frames were handed over unsolved, where the same frames alone are
// solved. The pieces' frames meet at the cut, so the log names each
// piece's frames (they once read as one run, "frames 0-69"), and so does
// the record, which once called the result partial with every frame
// posed and said nothing of its pieces. Measured: the
// castle side 0.37 % of its path (0.17 % rms) and 0.28 degrees off its
// truth, the castel side 4.3 % (1.7 % rms) and 0.83 degrees off the depth
// frames' path, as on its own road.
TEST_F(CastleRoadTest, AHardCutToAnUnrelatedClipLeavesEachSideSolvedOnItsOwn) {
    if (!std::filesystem::exists(std::string(kCastelFolder) + "/castel/image_0000.pgm"))
        GTEST_SKIP() << "visp-images-data is not installed (./dev deps installs it)";
    if (!corvex::test::PythonHas({"cv2", "numpy"})) GTEST_SKIP() << "python3-opencv is not installed";
    int w = 0, h = 0;
    std::vector<std::vector<uint8_t>> castel;
    std::vector<Transform> depthPath;
    ASSERT_NO_FATAL_FAILURE(ReadCastelClip(w, h, castel, &depthPath));
    ASSERT_EQ(w, width_);
    ASSERT_EQ(h, height_);

    for (const bool castleFirst : {true, false}) {
        const char* what = castleFirst ? "castle, cut to castel" : "castel, cut to castle";
        SCOPED_TRACE(what);
        std::vector<std::vector<uint8_t>> grey = castleFirst ? grey_ : castel;
        const std::vector<std::vector<uint8_t>>& second = castleFirst ? castel : grey_;
        grey.insert(grey.end(), second.begin(), second.end());
        const int cut = castleFirst ? kCastleFrames : kCastelFrames, frames = int(grey.size());
        const RoadResult r = Road(FramesOfGrey(width_, height_, grey), false);
        ASSERT_TRUE(r.solve.has_value()) << Failure(r);
        EXPECT_FALSE(r.Ok()) << "one solve across a cut between unrelated shots\n" << Failure(r);
        // Every frame has its pose, so the result is not partial: it is in
        // two pieces, and the record says which frames each holds.
        EXPECT_FALSE(r.solve->partial) << "no frame is left unsolved\n" << Failure(r);
        const std::vector<std::vector<CorvexLib::ValueRange>> told = r.solve->cameraPieceFrames();
        ASSERT_EQ(told.size(), 2u) << "the record does not say the camera is in pieces\n" << Failure(r);
        for (size_t k = 0; k < 2; k++) {
            ASSERT_EQ(told[k].size(), 1u) << k;
            EXPECT_EQ(told[k][0].first, k == 0 ? 0 : cut) << k;
            EXPECT_EQ(told[k][0].last, k == 0 ? cut - 1 : frames - 1) << k;
        }
        // Every frame is solved, so no frame is named as unsolved: the log
        // names the pieces.
        char pieces[64];
        std::snprintf(pieces, sizeof pieces, "frames 0-%d; %d-%d", cut - 1, cut, frames - 1);
        EXPECT_TRUE(std::any_of(r.log.begin(), r.log.end(),
                                [&](const std::string& l) {
                                    return l.find("The camera is solved in pieces") == 0 &&
                                           l.find(pieces) != std::string::npos;
                                }))
            << "a partial result says why\n"
            << Failure(r);
        int spanning = 0;
        for (const auto& [object, trackers] : r.solve->autoTrackers)
            for (const auto& [index, tracker] : trackers) {
                bool before = false, after = false;
                for (const CorvexLib::TrackerKeyframe& k : tracker.keyframes)
                    (k.frame < cut ? before : after) = true;
                spanning += before && after;
            }
        EXPECT_EQ(spanning, 0) << "trackers whose keys jump to the other shot";

        // Each side on its own truth, its frames counted from its first.
        for (const bool castleSide : {true, false}) {
            const int first = castleSide == castleFirst ? 0 : cut;
            const int last = castleSide == castleFirst ? cut - 1 : frames - 1;
            const char* side = castleSide ? "the castle side" : "the castel side";
            CorvexLib::Solve own;
            for (const auto& [f, pose] : r.solve->cameraPath)
                if (f >= first && f <= last) own.cameraPath[f - first] = pose;
            EXPECT_EQ(int(own.cameraPath.size()), last - first + 1)
                << side << ": frames the same clip alone solves are left unsolved\n"
                << Failure(r);
            if (own.cameraPath.size() < 2) continue;
            CastleErrors e;
            ASSERT_TRUE(CompareCastle(own, castleSide ? truth_ : depthPath, false, e)) << side;
            std::printf(
                "%s, %s: %d frames; centres off by %.3g %% of the path (%.3g %% rms); rotations by "
                "%.3f deg at most\n",
                what, side, e.frames, 100 * e.maxCentre, 100 * e.rmsCentre, e.maxAngleDeg);
            if (castleSide) {
                EXPECT_LT(e.maxCentre, 0.01) << side << "\n" << Failure(r);
                EXPECT_LT(e.maxAngleDeg, 0.5) << side << "\n" << Failure(r);
            } else {
                // The bounds of the castel clip's own road.
                EXPECT_LT(e.rmsCentre, 0.03) << side << "\n" << Failure(r);
                EXPECT_LT(e.maxCentre, 0.06) << side << "\n" << Failure(r);
                EXPECT_LT(e.maxAngleDeg, 2.0) << side << "\n" << Failure(r);
            }
        }
    }
}

// The same cut, castle first, refined. No tracker joins the pieces, and
// refined as one scene no one size or origin held them: the castle side
// came back 14 % smaller and 1.9 degrees off its truth (0.28 as solved),
// handed back as the refined solve. Each piece is refined in a scene of
// its own and handed back beside the other, the pieces named as the run
// named them. Measured: the castle side at 0.99994 times its size, 0.34 %
// and 0.25 degrees off its truth. The castel side came back 5-13 % off
// its solved size (its error once up from 0.44 to 0.64 px), as it did
// refined alone: the refine let the trackers the road had zero-weighted
// weigh. Measured now: 0.9989 times its size; it is held to the castel
// clip's own road.
TEST_F(CastleRoadTest, ARefineOfTheCutRefinesEachPieceOnItsOwn) {
    if (!std::filesystem::exists(std::string(kCastelFolder) + "/castel/image_0000.pgm"))
        GTEST_SKIP() << "visp-images-data is not installed (./dev deps installs it)";
    if (!corvex::test::PythonHas({"cv2", "numpy"})) GTEST_SKIP() << "python3-opencv is not installed";
    int w = 0, h = 0;
    std::vector<std::vector<uint8_t>> castel;
    std::vector<Transform> depthPath;
    ASSERT_NO_FATAL_FAILURE(ReadCastelClip(w, h, castel, &depthPath));
    std::vector<std::vector<uint8_t>> grey = grey_;
    grey.insert(grey.end(), castel.begin(), castel.end());
    const int cut = kCastleFrames, frames = int(grey.size());
    const RoadResult r = Road(FramesOfGrey(width_, height_, grey), false);
    ASSERT_TRUE(r.solve.has_value()) << Failure(r);
    ASSERT_EQ(r.solve->cameraPieceFrames().size(), 2u) << Failure(r);

    std::vector<std::string> log, errors;
    CorvexLib::Callbacks cb;
    cb.solveLogger = [&](const std::string& l) { log.push_back(l); };
    cb.errorReporting = [&](CorvexLib::ErrorCode, const std::string& e) { errors.push_back(e); };
    const std::optional<CorvexLib::Solve> refined = CorvexLib::refineSolve(*r.solve, {}, cb);
    ASSERT_TRUE(refined.has_value()) << (errors.empty() ? "" : errors.front());
    EXPECT_EQ(refined->cameraPieces, r.solve->cameraPieces) << "the pieces as the run named them";
    EXPECT_FALSE(refined->partial);
    EXPECT_FALSE(refined->wasSuccess()) << "a camera in pieces is no one solve";
    EXPECT_GT(refined->metrics.rmsError, 0.0);
    for (const int piece : {0, 1}) {
        char line[80];
        std::snprintf(line, sizeof line, "Refining the camera's piece %d (frames %d-%d) on its own", piece,
                      piece ? cut : 0, piece ? frames - 1 : cut - 1);
        EXPECT_TRUE(std::find(log.begin(), log.end(), line) != log.end()) << line;
    }

    for (const bool castleSide : {true, false}) {
        const int first = castleSide ? 0 : cut, last = castleSide ? cut - 1 : frames - 1;
        const char* side = castleSide ? "the castle side" : "the castel side";
        SCOPED_TRACE(side);
        CorvexLib::Solve again;
        std::vector<Vector> was, now;
        for (int f = first; f <= last; f++) {
            ASSERT_TRUE(r.solve->cameraPath.count(f) && refined->cameraPath.count(f)) << f;
            again.cameraPath[f - first] = refined->cameraPath.at(f);
            was.push_back(r.solve->cameraPath.at(f).Offset());
            now.push_back(refined->cameraPath.at(f).Offset());
        }
        CastleErrors e;
        ASSERT_TRUE(CompareCastle(again, castleSide ? truth_ : depthPath, false, e));
        double scale = 0;
        Transform map(1.0);
        ASSERT_TRUE(FitSimilarity(was, now, scale, map));
        std::printf(
            "%s refined: centres off by %.3g %% of the path (%.3g %% rms), rotations by %.3f deg; at %.5f "
            "times its solved size\n",
            side, 100 * e.maxCentre, 100 * e.rmsCentre, e.maxAngleDeg, scale);
        EXPECT_NEAR(scale, 1.0, castleSide ? 1e-3 : 1e-2) << "the piece's size drifted";
        if (castleSide) {
            EXPECT_LT(e.maxCentre, 0.01);
            EXPECT_LT(e.maxAngleDeg, 0.5);
        } else {
            EXPECT_LT(e.rmsCentre, 0.03);
            EXPECT_LT(e.maxCentre, 0.06);
            EXPECT_LT(e.maxAngleDeg, 2.0);
        }
    }
}

// The same cut, castle first, with host tracks handed over: some of each
// side's and one layer spanning the cut, a feature of the castle side
// followed after the cut by one of the castel side. The run solves the
// spanning point in both pieces and keeps one position, that of the piece
// its solve came first from; its refine was refused ("keyed on more than
// one of the camera's pieces"). The point is refined in the piece whose
// poses place it on its keys there, its keys on the other set aside, and
// each piece on its own. Where the record cannot tell (a point keyed once
// on each piece), the refine is still refused, saying why.
TEST_F(CastleRoadTest, ARefineOfTheCutWithAHostTrackSpanningItRefinesThePointInItsPiece) {
    if (!std::filesystem::exists(std::string(kCastelFolder) + "/castel/image_0000.pgm"))
        GTEST_SKIP() << "visp-images-data is not installed (./dev deps installs it)";
    int w = 0, h = 0;
    std::vector<std::vector<uint8_t>> castel;
    ASSERT_NO_FATAL_FAILURE(ReadCastelClip(w, h, castel, nullptr));
    std::vector<std::vector<uint8_t>> grey = grey_;
    grey.insert(grey.end(), castel.begin(), castel.end());
    const int cut = kCastleFrames;
    const HostFrames frames = FramesOfGrey(width_, height_, grey);
    const RoadResult first = Road(frames, false);
    ASSERT_TRUE(first.solve.has_value()) << Failure(first);
    ASSERT_EQ(first.solve->cameraPieceFrames().size(), 2u) << Failure(first);

    // The host's tracks: the longest weighed trackers of each side.
    std::vector<const CorvexLib::AutoTracker*> sides[2];
    for (const auto& [k, tracker] : first.solve->autoTrackers.at(0)) {
        if (tracker.zeroWeighted || tracker.keyframes.size() < 15) continue;
        const bool after = tracker.keyframes.front().frame >= cut;
        if (after != (tracker.keyframes.back().frame >= cut)) continue;
        sides[after].push_back(&tracker);
    }
    CorvexLib::PointTracks tracks;
    uint32_t id = 1;
    for (auto& side : sides) {
        std::sort(side.begin(), side.end(),
                  [](auto* a, auto* b) { return a->keyframes.size() > b->keyframes.size(); });
        ASSERT_GE(side.size(), 9u);
        side.resize(9);
        for (size_t k = 1; k < side.size(); k++) {
            auto& point = tracks[0][CorvexLib::PointId(id)];
            point.first = "host" + std::to_string(id++);
            for (const CorvexLib::TrackerKeyframe& key : side[k]->keyframes)
                point.second[key.frame] = {{key.x, key.y}, 1.0};
        }
    }
    const CorvexLib::PointId spanning(100);
    {
        auto& point = tracks[0][spanning];
        point.first = "spanning";
        for (const auto* side : {sides[0][0], sides[1][0]})
            for (const CorvexLib::TrackerKeyframe& key : side->keyframes)
                point.second[key.frame] = {{key.x, key.y}, 1.0};
    }
    CorvexLib::VideoProperties video = frames.Video();
    RoadResult r;
    {
        corvex::test::PoolScope pool(8);
        r = RunRoad(frames, RoadConfig(), nullptr, nullptr, &video, &tracks);
    }
    ASSERT_TRUE(r.solve.has_value()) << Failure(r);
    ASSERT_EQ(r.solve->cameraPieceFrames().size(), 2u) << Failure(r);
    const CorvexLib::PointsData& solvedPoints = r.solve->points.at(0);
    ASSERT_EQ(solvedPoints.indexOfPoint.count(spanning), 1u) << "the spanning point is not solved";
    const Vector solvedAt = solvedPoints.positions.at(solvedPoints.indexOfPoint.at(spanning));

    // The same record with a host point keyed once on each side, which no
    // piece can have solved: its position is in no piece's coordinates
    // that the record can tell.
    CorvexLib::Solve untold = *r.solve;
    CorvexLib::PointTracks untoldTracks = tracks;
    {
        const CorvexLib::PointId once(101);
        auto& point = untoldTracks[0][once];
        point.first = "once on each side";
        for (const auto* side : {sides[0][1], sides[1][1]}) {
            const CorvexLib::TrackerKeyframe& key = side->keyframes.front();
            point.second[key.frame] = {{key.x, key.y}, 1.0};
        }
        untold.points.at(0).indexOfPoint.emplace(once, untold.points.at(0).positions.size());
        untold.points.at(0).positions.push_back(solvedAt);
    }

    struct Case {
        const char* what;
        const CorvexLib::Solve& solve;
        const CorvexLib::PointTracks& tracks;
        const char* refusal;  // null: refined
    } cases[] = {
        {"the run's record", *r.solve, tracks, nullptr},
        {"a point keyed once on each piece", untold, untoldTracks,
         "The camera is solved in pieces and cannot be refined piece by piece: the host's point \"once on "
         "each side\" is keyed on more than one of the camera's pieces, and its one position lies on its "
         "keys in no one of them alone, so which piece's coordinates it is in cannot be told"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> errors, log;
        CorvexLib::Callbacks cb;
        cb.errorReporting = [&](CorvexLib::ErrorCode, const std::string& e) { errors.push_back(e); };
        cb.solveLogger = [&](const std::string& l) { log.push_back(l); };
        const std::optional<CorvexLib::Solve> refined = CorvexLib::refineSolve(c.solve, c.tracks, cb);
        for (const std::string& l : log)
            if (l.find("The host's point") == 0) std::printf("%s\n", l.c_str());
        if (c.refusal) {
            EXPECT_FALSE(refined.has_value());
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0], c.refusal);
            continue;
        }
        ASSERT_TRUE(refined.has_value()) << (errors.empty() ? "" : errors.front());
        EXPECT_EQ(refined->cameraPieces, r.solve->cameraPieces) << "the pieces as the run named them";
        EXPECT_FALSE(refined->partial);
        // Each piece keeps the shape it was solved in, the castle side its truth.
        double travel[2] = {0, 0};
        for (const int piece : {0, 1}) {
            SCOPED_TRACE(piece);
            CorvexLib::Solve again;
            std::vector<Vector> was, now;
            for (const auto& [f, p] : r.solve->cameraPieces) {
                if (p != piece) continue;
                ASSERT_TRUE(refined->cameraPath.count(f)) << f;
                again.cameraPath[f - (piece ? cut : 0)] = refined->cameraPath.at(f);
                was.push_back(r.solve->cameraPath.at(f).Offset());
                now.push_back(refined->cameraPath.at(f).Offset());
            }
            travel[piece] = Length(was.back() - was.front());
            double scale = 0;
            Transform map(1.0);
            ASSERT_TRUE(FitSimilarity(was, now, scale, map));
            EXPECT_NEAR(scale, 1.0, 0.02) << "the piece's size drifted";
            EXPECT_LT(WorstAfterSimilarity(was, now), 0.02 * travel[piece]);
            if (piece == 0) {
                CastleErrors e;
                ASSERT_TRUE(CompareCastle(again, truth_, false, e));
                std::printf("castle side refined with host tracks: %.3g %% (%.3g %% rms), %.3f deg\n",
                            100 * e.maxCentre, 100 * e.rmsCentre, e.maxAngleDeg);
                EXPECT_LT(e.maxCentre, 0.01);
                EXPECT_LT(e.maxAngleDeg, 0.5);
            }
        }
        // The spanning point is handed back once, where it was solved: it
        // moves by a little of either piece's travel.
        const CorvexLib::PointsData& points = refined->points.at(0);
        ASSERT_EQ(points.indexOfPoint.count(spanning), 1u) << "the spanning point is lost";
        const double moved = Length(points.positions.at(points.indexOfPoint.at(spanning)) - solvedAt);
        std::printf("the spanning point moved by %.3g (travels %.3g and %.3g)\n", moved, travel[0],
                    travel[1]);
        EXPECT_LT(moved, 0.05 * std::min(travel[0], travel[1]));
        EXPECT_EQ(points.indexOfPoint.size(), solvedPoints.indexOfPoint.size());
    }
}
}  // namespace

namespace {

// visp-images-data's ViSP-images/cube clip: 80 real frames of 384 x 288, a
// camera travelling over a dotted cube on a spread of comics and turning
// 37 degrees, with no calibration or truth of its own. A peer solves it:
// COLMAP 3.8 (SIFT, sequential matching, one centred pinhole with its focal
// length free) registers every frame on 4,133 points at 0.30 px, with 615.5
// px for its lens from any start (tests/data/cube_colmap_path.txt; with a
// radial term 597 px and k1 -0.10). The road with the lens unknown must
// find the same camera: every frame solved, the lens within 2 % of
// COLMAP's, the centres within 2 % of its path and the rotations within a
// degree. Measured: 617.6 px, told to 0.6 % by halves of the 120 trackers
// kept; centres within 0.74 % (0.17 % rms), rotations within 0.40 degrees
// (0.23 mean), at 0.20 px.
constexpr const char* kDottedCubeFolder = "/usr/share/visp-images-data/ViSP-images/cube";
constexpr int kDottedCubeFrames = 80;
constexpr double kDottedCubeColmapFocal = 615.53;

class DottedCubeRoadTest : public corvex::test::HostInstanceTest {
protected:
    // The clip as an unsteady scan: frames 1, 4, 7 ... each shifted by up to
    // 2 whole pixels, shifts[k] for the k-th of them chosen by drawn[k].
    HostFrames UnsteadyScan(const char* drawn) const {
        const int shifts[][2] = {{2, 0}, {-2, 0}, {0, 2}, {0, -2}, {2, 2}, {-2, 1}, {1, -2}};
        std::vector<std::vector<uint8_t>> grey = grey_;
        for (size_t f = 1, k = 0; f < grey.size() && drawn[k]; f += 3, k++) {
            const int* shift = shifts[drawn[k] - '0'];
            grey[f] = ShiftedFrame(grey[f], width_, height_, shift[0], shift[1]);
        }
        return FramesOfGrey(width_, height_, grey);
    }

    void SetUp() override {
        corvex::test::HostInstanceTest::SetUp();
        if (!std::filesystem::exists(std::string(kDottedCubeFolder) + "/image.0000.pgm"))
            GTEST_SKIP() << "visp-images-data is not installed (./dev deps installs it)";
        ASSERT_NO_FATAL_FAILURE(ReadPgmClip(std::string(kDottedCubeFolder) + "/image.%04d.pgm",
                                            kDottedCubeFrames, 0, width_, height_, grey_));
    }

    int width_ = 0, height_ = 0;
    std::vector<std::vector<uint8_t>> grey_;
};

// The lens unknown, and COLMAP's lens given, played either way. Given the
// lens, the start through that one field of view once settled in a false
// minimum on frames 48 and 58 that the whole solve kept at 0.65 hpix, three
// times its trackers' jitter of 0.19: centres 5.9 % of the path off and
// rotations 13.8 degrees, reported as a success. Run again from a start
// that searches every field of view, the lens still held, it meets them at
// 0.22 hpix and replaces the first solve (measured: 0.74 %, 0.41 degrees).
TEST_F(DottedCubeRoadTest, FindsThePeersCamera) {
    std::vector<Transform> peer;
    std::istringstream in(corvex::test::ReadFile(CORVEX_TEST_DATA "/cube_colmap_path.txt"));
    ASSERT_EQ(ReadPosePath(in, kDottedCubeFrames, peer), kDottedCubeFrames) << "COLMAP's path";
    struct Case {
        const char* what;
        bool lensKnown, reversed;
    };
    const Case cases[] = {{"dotted cube, lens unknown", false, false},
                          {"dotted cube, lens known", true, false},
                          {"dotted cube backwards, lens known", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<uint8_t>> played = grey_;
        if (c.reversed) std::reverse(played.begin(), played.end());
        const HostFrames frames = FramesOfGrey(width_, height_, played);
        CorvexLib::VideoProperties video = frames.Video();
        CorvexLib::Config config = RoadConfig();
        if (c.lensKnown) KnownLens(kDottedCubeColmapFocal, video, config);
        corvex::test::PoolScope pool(8);
        const RoadResult r = RunRoad(frames, config, nullptr, nullptr, &video);
        ASSERT_TRUE(r.Ok()) << "a clip a peer solves refused\n" << Failure(r);
        PrintRoad(c.what, r);
        const double focal = width_ / 2.0 / std::tan(r.fovDeg / kRoadDeg / 2);
        CastleErrors e;
        ASSERT_TRUE(CompareCastle(*r.solve, peer, c.reversed, e)) << Failure(r);
        std::printf(
            "%s: %d frames; focal length %.1f px (COLMAP's %.1f); centres off COLMAP's path by %.3g %% of it "
            "(rms %.3g %%); rotations by %.3f deg at most (mean %.3f)\n",
            c.what, e.frames, focal, kDottedCubeColmapFocal, 100 * e.maxCentre, 100 * e.rmsCentre,
            e.maxAngleDeg, e.meanAngleDeg);
        EXPECT_EQ(e.frames, kDottedCubeFrames) << "a success must solve every frame";
        EXPECT_NEAR(focal, kDottedCubeColmapFocal, 0.02 * kDottedCubeColmapFocal)
            << "a wrong lens reported as a success";
        EXPECT_LT(e.maxCentre, 0.02) << "a camera off its path reported as a success\n" << Failure(r);
        EXPECT_LT(e.maxAngleDeg, 1.0) << "a turned camera reported as a success\n" << Failure(r);
    }
}

// At double size (cubic) through COLMAP's lens the 3-D solve settled in a
// false minimum at 1.38 hpix, four times its trackers' jitter, that its run
// again from every field of view found again: the camera turned 13 degrees
// where it turns 38, handed over as a success. The same start with the lens
// free meets the trackers at 0.34 hpix on a lens within 1 % of the given
// one, and refined through the given lens from there the solve replaces the
// first.
TEST_F(DottedCubeRoadTest, DoubleSizeThroughTheGivenLensFindsThePeersCamera) {
    std::vector<Transform> peer;
    std::istringstream in(corvex::test::ReadFile(CORVEX_TEST_DATA "/cube_colmap_path.txt"));
    ASSERT_EQ(ReadPosePath(in, kDottedCubeFrames, peer), kDottedCubeFrames) << "COLMAP's path";
    const HostFrames frames = FramesOfGrey(2 * width_, 2 * height_, EnlargedClip(grey_, width_, height_, 2));
    CorvexLib::VideoProperties video = frames.Video();
    CorvexLib::Config config = RoadConfig();
    KnownLens(2 * kDottedCubeColmapFocal, video, config);
    corvex::test::PoolScope pool(8);
    const RoadResult r = RunRoad(frames, config, nullptr, nullptr, &video);
    ASSERT_TRUE(r.Ok()) << "a clip a peer solves refused\n" << Failure(r);
    PrintRoad("dotted cube at double size", r);
    CastleErrors e;
    ASSERT_TRUE(CompareCastle(*r.solve, peer, false, e)) << Failure(r);
    std::printf(
        "dotted cube at double size: centres off COLMAP's path by %.3g %% of it; rotations by %.3f deg\n",
        100 * e.maxCentre, e.maxAngleDeg);
    EXPECT_EQ(e.frames, kDottedCubeFrames);
    EXPECT_LT(e.maxCentre, 0.02) << "a camera off its path reported as a success\n" << Failure(r);
    EXPECT_LT(e.maxAngleDeg, 1.0) << "a turned camera reported as a success\n" << Failure(r);
}

// Enlarged by OpenCV (INTER_CUBIC) to 1.5 and 1.75 times its size and
// solved through COLMAP's lens. The 3-D solve settled in a false minimum at
// 0.74-0.76 hpix, above its trackers' jitter; the run again finding the
// distortion met them a little better (0.70 hpix) on the same path and
// replaced it, and the run with the lens free (0.30 hpix) was tried only
// for a first solve that stood: the camera was handed over 14 degrees and
// 5.5 % of the path off COLMAP's as a success. Measured now 1.1 and 0.9
// degrees, 1.4 %.
TEST_F(DottedCubeRoadTest, ResizedThroughTheGivenLensFindsThePeersCamera) {
#if CORVEX_UNDER_ASAN
    GTEST_SKIP() << "two roads on real frames at 1.5 and 1.75 times the size: too slow under the sanitizers";
#endif
    if (!corvex::test::PythonHas({"cv2", "numpy"})) GTEST_SKIP() << "python3-opencv is not installed";
    std::vector<Transform> peer;
    std::istringstream in(corvex::test::ReadFile(CORVEX_TEST_DATA "/cube_colmap_path.txt"));
    ASSERT_EQ(ReadPosePath(in, kDottedCubeFrames, peer), kDottedCubeFrames) << "COLMAP's path";
    char folder[] = "/tmp/corvex_resized_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string pattern = std::string(folder) + "/f%04d.pgm";
    for (const char* factor : {"1.5", "1.75"}) {
        const std::string what = std::string("dotted cube at ") + factor + " times the size";
        SCOPED_TRACE(what);
        corvex::test::RunPython(R"(
import sys, cv2
source, out, count, factor = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
for k in range(count):
    g = cv2.imread(source % k, cv2.IMREAD_GRAYSCALE)
    size = (round(g.shape[1] * factor), round(g.shape[0] * factor))
    cv2.imwrite(out % k, cv2.resize(g, size, interpolation=cv2.INTER_CUBIC))
)",
                                {std::string(kDottedCubeFolder) + "/image.%04d.pgm", pattern,
                                 std::to_string(kDottedCubeFrames), factor});
        int w = 0, h = 0;
        std::vector<std::vector<uint8_t>> grey;
        ASSERT_NO_FATAL_FAILURE(ReadPgmClip(pattern, kDottedCubeFrames, 0, w, h, grey));
        const HostFrames frames = FramesOfGrey(w, h, grey);
        CorvexLib::VideoProperties video = frames.Video();
        CorvexLib::Config config = RoadConfig();
        KnownLens(kDottedCubeColmapFocal * w / width_, video, config);
        corvex::test::PoolScope pool(8);
        const RoadResult r = RunRoad(frames, config, nullptr, nullptr, &video);
        ASSERT_TRUE(r.Ok()) << "a clip a peer solves refused\n" << Failure(r);
        PrintRoad(what.c_str(), r);
        CastleErrors e;
        ASSERT_TRUE(CompareCastle(*r.solve, peer, false, e)) << Failure(r);
        std::printf("%s: centres off COLMAP's path by %.3g %% of it; rotations by %.3f deg\n", what.c_str(),
                    100 * e.maxCentre, e.maxAngleDeg);
        EXPECT_EQ(e.frames, kDottedCubeFrames);
        EXPECT_LT(e.maxCentre, 0.02) << "a camera off its path reported as a success\n" << Failure(r);
        EXPECT_LT(e.maxAngleDeg, 1.5) << "a turned camera reported as a success\n" << Failure(r);
    }
    std::filesystem::remove_all(folder);
}

// The centre 1 / div of count frames of the clip from first (OpenCV's
// crop), with OpenCV's KLT tracks of them as a host hands its own over; the
// crop keeps the clip's path and turns, and only its lens is narrower.
void DottedCubeCrop(int div, int first, int count, int& w, int& h, std::vector<std::vector<uint8_t>>& grey,
                    CorvexLib::PointTracks& tracks, size_t least) {
    char folder[] = "/tmp/corvex_crop_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string pattern = std::string(folder) + "/f%04d.pgm";
    corvex::test::RunPython(R"(
import sys, cv2
source, out, first, count, div = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
for k in range(count):
    g = cv2.imread(source % (first + k), cv2.IMREAD_GRAYSCALE)
    h, w = g.shape[0] // div, g.shape[1] // div
    y, x = (g.shape[0] - h) // 2, (g.shape[1] - w) // 2
    cv2.imwrite(out % k, g[y:y + h, x:x + w])
)",
                            {std::string(kDottedCubeFolder) + "/image.%04d.pgm", pattern,
                             std::to_string(first), std::to_string(count), std::to_string(div)});
    ASSERT_NO_FATAL_FAILURE(ReadPgmClip(pattern, count, 0, w, h, grey));
    ASSERT_NO_FATAL_FAILURE(ReadKltTracks(pattern, count, 0, tracks, least));
    std::filesystem::remove_all(folder);
}

// The camera through a longer lens: the centre 192 x 144 of frames 20-79,
// half the width, a field of view of 17.7 degrees through COLMAP's lens,
// tracked by OpenCV's KLT and handed over as the host's tracks, the lens to
// be found. A camera solved narrower than 20 degrees solves again from a
// lens 10 times as long; that run came back to the very solve (19.775
// degrees for 19.775, its path 0.0 degrees from it, 0.76 hpix for 0.76)
// and was refused as a second answer the shot could not tell apart. It
// confirms the solve: measured 615.3 px, centres within 1.2 % of COLMAP's
// path, turns within 2.1 degrees (its trackers' parts tell them to 1.5),
// where all 80 frames so cropped come to 0.9 % and 1.6 degrees through the
// given lens.
TEST_F(DottedCubeRoadTest, AHalfWidthCropOnHostKltTracksFindsItsLens) {
    if (!corvex::test::PythonHas({"cv2", "numpy"})) GTEST_SKIP() << "python3-opencv is not installed";
    constexpr int kFirst = 20, kCount = 60;
    std::vector<Transform> peer;
    std::istringstream in(corvex::test::ReadFile(CORVEX_TEST_DATA "/cube_colmap_path.txt"));
    ASSERT_EQ(ReadPosePath(in, kDottedCubeFrames, peer), kDottedCubeFrames) << "COLMAP's path";
    peer.assign(peer.begin() + kFirst, peer.begin() + kFirst + kCount);
    int w = 0, h = 0;
    std::vector<std::vector<uint8_t>> grey;
    CorvexLib::PointTracks tracks;
    ASSERT_NO_FATAL_FAILURE(DottedCubeCrop(2, kFirst, kCount, w, h, grey, tracks, 100));
    ASSERT_EQ(w, width_ / 2);
    const HostFrames frames = FramesOfGrey(w, h, grey);
    CorvexLib::VideoProperties video = frames.Video();
    CorvexLib::Config config = RoadConfig();
    config.autoTrack = false;
    corvex::test::PoolScope pool(8);
    const RoadResult r = RunRoad(frames, config, nullptr, nullptr, &video, &tracks);
    ASSERT_TRUE(r.Ok()) << "a crop whose tracks tell its camera refused\n" << Failure(r);
    PrintRoad("dotted cube, half-width crop, KLT tracks", r);
    const double focal = w / 2.0 / std::tan(r.fovDeg / kRoadDeg / 2);
    CastleErrors e;
    ASSERT_TRUE(CompareCastle(*r.solve, peer, false, e)) << Failure(r);
    std::printf(
        "dotted cube, half-width crop: focal length %.1f px (COLMAP's %.1f); centres off COLMAP's path by "
        "%.3g %% of it; rotations by %.3f deg\n",
        focal, kDottedCubeColmapFocal, 100 * e.maxCentre, e.maxAngleDeg);
    EXPECT_EQ(e.frames, kCount) << "a success must solve every frame";
    EXPECT_NEAR(focal, kDottedCubeColmapFocal, 0.05 * kDottedCubeColmapFocal)
        << "a wrong lens reported as a success";
    EXPECT_LT(e.maxCentre, 0.02) << "a camera off its path reported as a success\n" << Failure(r);
    EXPECT_LT(e.maxAngleDeg, 3.0) << "a turned camera reported as a success\n" << Failure(r);
}

// The centre 64 x 48 of the whole clip, a sixth of the width, 6.0 degrees
// through COLMAP's lens, on its 37 KLT tracks, the lens to be found. The
// tracks move as a camera turning about its centre would move them (the
// 3-D solve fails: nothing tells where the camera went), and the tripod
// solve meets them by 0.58 px through 2.3 degrees, a lens 2.6 times too
// long, handed over as a success; through a lens 1.38 times longer still it
// meets them as well. Its turns do not tell the lens: the road says so.
TEST_F(DottedCubeRoadTest, ASixthWidthCropTurningAboutItsCentreTellsNoLens) {
    if (!corvex::test::PythonHas({"cv2", "numpy"})) GTEST_SKIP() << "python3-opencv is not installed";
    int w = 0, h = 0;
    std::vector<std::vector<uint8_t>> grey;
    CorvexLib::PointTracks tracks;
    ASSERT_NO_FATAL_FAILURE(DottedCubeCrop(6, 0, kDottedCubeFrames, w, h, grey, tracks, 20));
    const HostFrames frames = FramesOfGrey(w, h, grey);
    CorvexLib::VideoProperties video = frames.Video();
    CorvexLib::Config config = RoadConfig();
    config.autoTrack = false;
    corvex::test::PoolScope pool(8);
    const RoadResult r = RunRoad(frames, config, nullptr, nullptr, &video, &tracks);
    if (FailedSayingWhy("dotted cube, sixth-width crop, KLT tracks", r)) {
        EXPECT_NE(r.errors[0].find("hardly tells its field of view"), std::string::npos) << r.errors[0];
        return;
    }
    PrintRoad("dotted cube, sixth-width crop, KLT tracks", r);
    const double focal = w / 2.0 / std::tan(r.fovDeg / kRoadDeg / 2);
    EXPECT_NEAR(focal, kDottedCubeColmapFocal, 0.05 * kDottedCubeColmapFocal)
        << "a wrong lens reported as a success";
}

// Sub-clips of the clip at double size (cubic). Frames 40-79 settled on a
// path turning 6.2 degrees where COLMAP's turns 21.7, frames 0-39 through
// the given lens 6.1 where it turns 15.8, frames 55-79 2.8 where it turns
// 10.4, at 1.2 to 2.0 times the trackers' steady jitter; COLMAP's cameras
// fit those very trackers at 0.64 to 0.88 of the solve's error, and every
// part of the trackers agreed on the wrong path. The solves passed and
// were handed over. A solve above its trackers' jitter now runs again (from
// every field of view, with its distortion, with its lens free) and the run
// that meets the trackers clearly better replaces it. A sub-clip tells its
// lens worse than the whole clip: COLMAP itself gives frames 0-39 642 px and
// frames 55-79 706 at the clip's size where the whole clip gives 615.5, and
// the short path of frames 55-79 is held to 4 % of its length.
TEST_F(DottedCubeRoadTest, DoubleSizeSubClipsFindThePeersCamera) {
#if CORVEX_UNDER_ASAN
    GTEST_SKIP() << "six roads on real frames at double size: too slow under the sanitizers";
#endif
    std::vector<Transform> peer;
    std::istringstream in(corvex::test::ReadFile(CORVEX_TEST_DATA "/cube_colmap_path.txt"));
    ASSERT_EQ(ReadPosePath(in, kDottedCubeFrames, peer), kDottedCubeFrames) << "COLMAP's path";
    const std::vector<std::vector<uint8_t>> enlarged = EnlargedClip(grey_, width_, height_, 2);
    struct Case {
        int first, count;
        double mostCentre;  // of the path's length
    };
    const Case cases[] = {{0, 40, 0.02}, {40, 40, 0.02}, {55, 25, 0.04}};
    for (const Case& c : cases)
        for (const bool lensKnown : {true, false}) {
            const std::string what = "dotted cube at double size, frames " + std::to_string(c.first) + "-" +
                                     std::to_string(c.first + c.count - 1) +
                                     (lensKnown ? ", lens known" : ", lens unknown");
            SCOPED_TRACE(what);
            const std::vector<std::vector<uint8_t>> part(enlarged.begin() + c.first,
                                                         enlarged.begin() + c.first + c.count);
            const std::vector<Transform> truth(peer.begin() + c.first, peer.begin() + c.first + c.count);
            const HostFrames frames = FramesOfGrey(2 * width_, 2 * height_, part);
            CorvexLib::VideoProperties video = frames.Video();
            CorvexLib::Config config = RoadConfig();
            if (lensKnown) KnownLens(2 * kDottedCubeColmapFocal, video, config);
            corvex::test::PoolScope pool(8);
            const RoadResult r = RunRoad(frames, config, nullptr, nullptr, &video);
            ASSERT_TRUE(r.Ok()) << "a clip a peer solves refused\n" << Failure(r);
            PrintRoad(what.c_str(), r);
            const double focal = width_ / std::tan(r.fovDeg / kRoadDeg / 2);
            CastleErrors e;
            ASSERT_TRUE(CompareCastle(*r.solve, truth, false, e)) << Failure(r);
            std::printf(
                "%s: focal length %.1f px; centres off COLMAP's path by %.3g %% of it; rotations by "
                "%.3f deg\n",
                what.c_str(), focal, 100 * e.maxCentre, e.maxAngleDeg);
            EXPECT_EQ(e.frames, c.count);
            EXPECT_NEAR(focal, 2 * kDottedCubeColmapFocal, 0.04 * 2 * kDottedCubeColmapFocal);
            EXPECT_LT(e.maxCentre, c.mostCentre) << "a camera off its path reported as a success\n"
                                                 << Failure(r);
            EXPECT_LT(e.maxAngleDeg, 1.0) << "a turned camera reported as a success\n" << Failure(r);
        }
}

// Frames 0-24 alone: the camera stands still for the first 13 and then
// turns about 5 degrees, and no frame pair shows the perspective the
// solve's start asks for. Halves of the trackers still agreed within 4 % on
// lenses far from COLMAP's 615.5 px, and were handed over as successes:
// 715 px on the engine's own trackers, 317 px on OpenCV's KLT tracks (COLMAP
// finds no pair to start from). With the lens to be found the road fails,
// saying the shot hardly tells its field of view; with it given the camera
// is solved.
TEST_F(DottedCubeRoadTest, AShortStartWithLittlePerspectiveTellsNoLens) {
#if CORVEX_UNDER_ASAN
    GTEST_SKIP() << "KLT tracks of 25 real frames down the road: too slow under the sanitizers";
#endif
    if (!corvex::test::PythonHas({"cv2", "numpy"})) GTEST_SKIP() << "python3-opencv is not installed";
    constexpr int kFrames = 25;
    const std::vector<std::vector<uint8_t>> first(grey_.begin(), grey_.begin() + kFrames);
    const HostFrames frames = FramesOfGrey(width_, height_, first);
    CorvexLib::PointTracks klt;
    ASSERT_NO_FATAL_FAILURE(
        ReadKltTracks(std::string(kDottedCubeFolder) + "/image.%04d.pgm", kFrames, 0, klt));
    for (const bool hostTracks : {false, true})
        for (const bool lensKnown : {false, true}) {
            const std::string what = std::string("dotted cube frames 0-24, ") +
                                     (hostTracks ? "KLT tracks, " : "") +
                                     (lensKnown ? "lens known" : "lens unknown");
            SCOPED_TRACE(what);
            CorvexLib::VideoProperties video = frames.Video();
            CorvexLib::Config config = RoadConfig();
            config.autoTrack = !hostTracks;
            if (lensKnown) KnownLens(kDottedCubeColmapFocal, video, config);
            corvex::test::PoolScope pool(8);
            const RoadResult r =
                RunRoad(frames, config, nullptr, nullptr, &video, hostTracks ? &klt : nullptr);
            if (lensKnown) {
                EXPECT_TRUE(r.Ok()) << Failure(r);
                continue;
            }
            ASSERT_TRUE(FailedSayingWhy(what.c_str(), r))
                << "a lens the shot hardly tells reported as a success\n"
                << Failure(r);
            EXPECT_NE(r.errors[0].find("little perspective"), std::string::npos) << r.errors[0];
        }
}

// OpenCV's KLT tracks (tests/data/klt_tracks.py) handed over as the host's
// own, the lens given: the whole clip and its second half. About 4 % of
// their keys lie 2 px or more off COLMAP's camera (drift that the
// forward-backward check lets pass), and the host's tracks are spared the
// clean-up: every key stayed, and the camera was handed over as a success
// 3.1 degrees and 2.0 % of the path off COLMAP's on the whole clip, 1.9
// degrees on frames 40-79, where a bundle adjustment of the same tracks
// (scipy, the same lens, keys 2 px off dropped) meets them at 0.42 and
// 0.25 degrees. The keys of any tracker that stand far out against the
// solve now go before the refine (measured 0.72 and 0.27 degrees). With
// the lens to be found, halves of those tracks told lenses of 493 to 717 px
// on frames 40-79 and the road refused the clip, saying the shot hardly
// tells its field of view, where the bundle adjustment with its focal
// length free finds 617 px; it now finds 615.6 px.
class DottedCubeHostKltTest : public DottedCubeRoadTest {
protected:
    // One run of the table: frames first to first + count - 1.
    void Run(int first, int count, bool lensKnown) {
#if CORVEX_UNDER_ASAN
        GTEST_SKIP() << "roads on 900 host tracks of real frames: too slow under the sanitizers";
#endif
        if (!corvex::test::PythonHas({"cv2", "numpy"})) GTEST_SKIP() << "python3-opencv is not installed";
        std::vector<Transform> peer;
        std::istringstream in(corvex::test::ReadFile(CORVEX_TEST_DATA "/cube_colmap_path.txt"));
        ASSERT_EQ(ReadPosePath(in, kDottedCubeFrames, peer), kDottedCubeFrames) << "COLMAP's path";
        const std::string what = "dotted cube frames " + std::to_string(first) + "-" +
                                 std::to_string(first + count - 1) + ", KLT tracks, lens " +
                                 (lensKnown ? "known" : "unknown");
        SCOPED_TRACE(what);
        CorvexLib::PointTracks klt;
        ASSERT_NO_FATAL_FAILURE(
            ReadKltTracks(std::string(kDottedCubeFolder) + "/image.%04d.pgm", count, first, klt));
        const std::vector<std::vector<uint8_t>> part(grey_.begin() + first, grey_.begin() + first + count);
        const std::vector<Transform> truth(peer.begin() + first, peer.begin() + first + count);
        const HostFrames frames = FramesOfGrey(width_, height_, part);
        CorvexLib::VideoProperties video = frames.Video();
        CorvexLib::Config config = RoadConfig();
        config.autoTrack = false;
        if (lensKnown) KnownLens(kDottedCubeColmapFocal, video, config);
        corvex::test::PoolScope pool(8);
        const RoadResult r = RunRoad(frames, config, nullptr, nullptr, &video, &klt);
        ASSERT_TRUE(r.Ok()) << "a clip a peer solves refused\n" << Failure(r);
        PrintRoad(what.c_str(), r);
        CastleErrors e;
        ASSERT_TRUE(CompareCastle(*r.solve, truth, false, e)) << Failure(r);
        const double focal = width_ / 2.0 / std::tan(r.fovDeg / kRoadDeg / 2);
        std::printf(
            "%s: focal length %.1f px; centres off COLMAP's path by %.3g %% of it; rotations by %.3f deg\n",
            what.c_str(), focal, 100 * e.maxCentre, e.maxAngleDeg);
        EXPECT_EQ(e.frames, count);
        EXPECT_NEAR(focal, kDottedCubeColmapFocal, 0.02 * kDottedCubeColmapFocal)
            << "a wrong lens reported as a success";
        EXPECT_LT(e.maxCentre, 0.015) << "a camera off its path reported as a success\n" << Failure(r);
        EXPECT_LT(e.maxAngleDeg, 1.0) << "a turned camera reported as a success\n" << Failure(r);
    }
};

// One test a run: each is a road of its own on some 900 host tracks.
TEST_F(DottedCubeHostKltTest, WholeClipLensGiven) { Run(0, kDottedCubeFrames, true); }
// Frames 0-39, the lens given: the camera came back 7.1 degrees and 3 % of
// the path off COLMAP's, a success, and then the clip was refused (another
// path 3.9 degrees otherwise met the trackers as well); no start reached
// the peer's camera. A bundle adjustment of the same keys refined from that
// solve without every key a pixel off COLMAP's camera stays there: 110 of
// the tracks slide off their features (most on the frame's edge, up to 15
// px), and their keys shape the first solve. Each host track ended where it
// slides off its first key's pattern, the camera lands within 0.37 degrees
// and 0.95 %.
TEST_F(DottedCubeHostKltTest, FirstHalfLensGiven) { Run(0, 40, true); }
TEST_F(DottedCubeHostKltTest, SecondHalfLensGiven) { Run(40, 40, true); }
TEST_F(DottedCubeHostKltTest, SecondHalfLensFound) { Run(40, 40, false); }

// The dotted cube's frames 0 .. count - 1 with frame 40 made black, the
// host's KLT tracks run on that clip, the lens given: the camera comes back
// in pieces, each in its own coordinates, or fails saying why. A piece is
// either on COLMAP's path (within 1.5 % of it and 1 degree) or left
// unsolved, the log saying why and the failure summary naming its frames;
// mayBeLeft says which pieces may be.
class DottedCubeBlackFrameTest : public DottedCubeRoadTest {
protected:
    static constexpr int kBlack = 40;
    // Fewer frames are no piece of their own: the road leaves them
    // unsolved without a word, as it leaves any frames it cannot solve.
    static constexpr int kFewestPieceFrames = 12;
    void Run(int count, bool firstMayBeLeft, bool secondMayBeLeft) {
#if CORVEX_UNDER_ASAN
        GTEST_SKIP() << "a road on 900 host tracks of real frames: too slow under the sanitizers";
#endif
        if (!corvex::test::PythonHas({"cv2", "numpy"})) GTEST_SKIP() << "python3-opencv is not installed";
        std::vector<Transform> peer;
        std::istringstream in(corvex::test::ReadFile(CORVEX_TEST_DATA "/cube_colmap_path.txt"));
        ASSERT_EQ(ReadPosePath(in, kDottedCubeFrames, peer), kDottedCubeFrames) << "COLMAP's path";
        const std::string clip = "dotted cube frames 0-" + std::to_string(count - 1) + ", black frame 40";
        SCOPED_TRACE(clip);
        char folder[] = "/tmp/corvex_black_XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        const std::string pattern = std::string(folder) + "/f%04d.pgm";
        corvex::test::RunPython(R"(
import sys, cv2
source, out, count, black = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
for k in range(count):
    g = cv2.imread(source % k, cv2.IMREAD_GRAYSCALE)
    if k == black:
        g[:] = 0
    cv2.imwrite(out % k, g)
)",
                                {std::string(kDottedCubeFolder) + "/image.%04d.pgm", pattern,
                                 std::to_string(count), std::to_string(kBlack)});
        CorvexLib::PointTracks klt;
        ReadKltTracks(pattern, count, 0, klt);
        std::filesystem::remove_all(folder);
        if (HasFatalFailure()) return;
        std::vector<std::vector<uint8_t>> grey(grey_.begin(), grey_.begin() + count);
        std::fill(grey[kBlack].begin(), grey[kBlack].end(), uint8_t(0));
        const HostFrames frames = FramesOfGrey(width_, height_, grey);
        CorvexLib::VideoProperties video = frames.Video();
        CorvexLib::Config config = RoadConfig();
        config.autoTrack = false;
        KnownLens(kDottedCubeColmapFocal, video, config);
        corvex::test::PoolScope pool(8);
        const RoadResult r = RunRoad(frames, config, nullptr, nullptr, &video, &klt);
        for (const std::string& l : r.log)
            if (l.find("piece of their own") != std::string::npos ||
                l.find("left unsolved") != std::string::npos)
                std::printf("%s\n", l.c_str());
        struct Piece {
            int first, last;
            bool mayBeLeft;  // unsolved, saying why, in place of on its path
        };
        const Piece pieces[] = {{0, kBlack - 1, firstMayBeLeft}, {kBlack + 1, count - 1, secondMayBeLeft}};
        // Left unsolved, saying its trackers do not fix its path.
        auto leftSayingWhy = [&](const Piece& p) {
            if (p.last - p.first + 1 < kFewestPieceFrames) return true;
            const std::string range = std::to_string(p.first) + "-" + std::to_string(p.last);
            for (const std::string& l : r.log)
                if (l.find("Frames " + range + " ") == 0 && l.find("left unsolved") != std::string::npos &&
                    l.find("do not fix the camera's path") != std::string::npos)
                    return true;
            return false;
        };
        if (!r.solve.has_value()) {
            // Every piece left unsolved: the road fails, saying why.
            ASSERT_TRUE(FailedSayingWhy(clip.c_str(), r)) << Failure(r);
            EXPECT_NE(r.errors[0].find("do not fix the camera's path"), std::string::npos) << r.errors[0];
            for (const Piece& p : pieces) {
                EXPECT_TRUE(p.mayBeLeft) << "a clip a peer solves refused\n" << Failure(r);
                EXPECT_TRUE(leftSayingWhy(p)) << "a piece left unsolved without saying why\n" << Failure(r);
            }
            return;
        }
        PrintRoad(clip.c_str(), r);
        EXPECT_TRUE(r.solve->partial) << "the black frame is no solved frame";
        EXPECT_EQ(r.solve->cameraPath.count(kBlack), 0u);
        // The frames without a pose, which the failure summary names.
        std::map<int, int> unsolved{{kBlack, 0}};
        int solvedPieces = 0;
        for (const Piece& p : pieces) {
            const std::string what = "frames " + std::to_string(p.first) + "-" + std::to_string(p.last);
            SCOPED_TRACE(what);
            CorvexLib::Solve own;
            for (const auto& [f, pose] : r.solve->cameraPath)
                if (f >= p.first && f <= p.last) own.cameraPath[f - p.first] = pose;
            if (own.cameraPath.empty() && p.mayBeLeft) {
                EXPECT_TRUE(leftSayingWhy(p)) << "a piece left unsolved without saying why\n" << Failure(r);
                std::printf("%s, %s: left unsolved\n", clip.c_str(), what.c_str());
                for (int f = p.first; f <= p.last; f++) unsolved[f] = 0;
                continue;
            }
            solvedPieces++;
            ASSERT_EQ(int(own.cameraPath.size()), p.last - p.first + 1) << "a piece's frame left unsolved\n"
                                                                        << Failure(r);
            const std::vector<Transform> truth(peer.begin() + p.first, peer.begin() + p.last + 1);
            CastleErrors e;
            ASSERT_TRUE(CompareCastle(own, truth, false, e)) << Failure(r);
            std::printf("%s, %s: centres off COLMAP's path by %.3g %% of it; rotations by %.3f deg\n",
                        clip.c_str(), what.c_str(), 100 * e.maxCentre, e.maxAngleDeg);
            EXPECT_LT(e.maxCentre, 0.015) << "a piece off its path reported as solved\n" << Failure(r);
            EXPECT_LT(e.maxAngleDeg, 1.0) << "a turned piece reported as solved\n" << Failure(r);
        }
        // Two solved pieces in their own coordinates; one alone is one solve's path.
        EXPECT_EQ(r.solve->cameraPieceFrames().size(), solvedPieces > 1 ? 2u : 0u) << Failure(r);
        EXPECT_EQ(r.solve->metrics.failureSummary(),
                  CorvexLib::frameRangesToString(CorvexLib::valueMapToRanges(unsolved)) +
                      " have no solved trackers for a camera or object so its position may be wrong");
    }
};

// The whole clip. The second piece's run picked its start pair over the
// whole clip's frames (54 and 64, where frames 41-79 alone pick 59 and 69)
// and every run again reused it: it was handed over 9.9 degrees and 5.9 % of
// its path off COLMAP's. Frames 0-39 settled on a false camera of their own
// (7.2 degrees and 3.0 % off) and came back as a solved piece, where those
// frames alone (DottedCubeHostKltTest.FirstHalfLensGiven) are refused:
// another path meets their trackers as well.
TEST_F(DottedCubeBlackFrameTest, WholeClipLeavesEachPieceOnItsPathOrUnsolved) {
    Run(kDottedCubeFrames, true, false);
}
// Frames 0-54: the first solve stands on frames 0-39, whose own road is
// refused as above; its frames, on the same keys, are left unsolved too.
TEST_F(DottedCubeBlackFrameTest, AShortSecondPieceLeavesTheFirstSolvesSideUnsolved) { Run(55, true, true); }
// Frames 0-50: frames 41-50 are too few for a piece of their own, and the
// first solve, partial, was never solved again from a barrel: frames 0-39
// were handed over 7.17 degrees and 3.03 % of the path off COLMAP's camera
// as a partial success. Far above its jitter, it is solved again as a
// piece, and that piece's road ends the host's tracks where they slide:
// measured 0.37 degrees and 0.95 % off.
TEST_F(DottedCubeBlackFrameTest, TooFewFramesForASecondPieceStillJudgeTheFirstSolvesSide) {
    Run(51, true, true);
}

// The host declares a tripod, but the camera travels. With the lens to be
// found, ten of the 120 trackers once agreed in their mutual angles through
// a lens of 114 degrees (the clip's is 35): the other 110 were set aside as
// things moving in front of the camera, and the road handed back that lens
// and a camera turning on ten trackers as a success. A few that agree
// among many more that do not are no still world: the road fails, the lens
// given or not, saying why.
TEST_F(DottedCubeRoadTest, ADeclaredTripodThatTravelsFails) {
    const HostFrames frames = FramesOfGrey(width_, height_, grey_);
    for (const bool lensKnown : {false, true}) {
        SCOPED_TRACE(lensKnown ? "lens known" : "lens unknown");
        CorvexLib::VideoProperties video = frames.Video();
        CorvexLib::Config config = RoadConfig();
        config.tripodSolve = true;
        if (lensKnown) KnownLens(kDottedCubeColmapFocal, video, config);
        corvex::test::PoolScope pool(8);
        const RoadResult r = RunRoad(frames, config, nullptr, nullptr, &video);
        EXPECT_TRUE(FailedSayingWhy(lensKnown ? "dotted cube, tripod declared, lens known"
                                              : "dotted cube, tripod declared, lens unknown",
                                    r))
            << "a travelling camera solved as a tripod reported as a success\n"
            << Failure(r);
    }
}

// The road on frames made from the dotted cube's, the lens given or not,
// finds the peer's camera as FindsThePeersCamera holds it.
void ExpectThePeersCamera(const char* what, const HostFrames& frames, bool lensKnown) {
    std::vector<Transform> peer;
    std::istringstream in(corvex::test::ReadFile(CORVEX_TEST_DATA "/cube_colmap_path.txt"));
    ASSERT_EQ(ReadPosePath(in, kDottedCubeFrames, peer), kDottedCubeFrames) << "COLMAP's path";
    CorvexLib::VideoProperties video = frames.Video();
    CorvexLib::Config config = RoadConfig();
    if (lensKnown) KnownLens(kDottedCubeColmapFocal, video, config);
    corvex::test::PoolScope pool(8);
    const RoadResult r = RunRoad(frames, config, nullptr, nullptr, &video);
    ASSERT_TRUE(r.Ok()) << what << ": a clip a peer solves refused\n" << Failure(r);
    PrintRoad(what, r);
    const double focal = frames.width / 2.0 / std::tan(r.fovDeg / kRoadDeg / 2);
    CastleErrors e;
    ASSERT_TRUE(CompareCastle(*r.solve, peer, false, e)) << what << ": a path that fits no camera path\n"
                                                         << Failure(r);
    std::printf(
        "%s: focal length %.1f px; centres off COLMAP's path by %.3g %% of it; rotations by %.3f deg\n", what,
        focal, 100 * e.maxCentre, e.maxAngleDeg);
    EXPECT_EQ(e.frames, kDottedCubeFrames) << what;
    EXPECT_NEAR(focal, kDottedCubeColmapFocal, 0.02 * kDottedCubeColmapFocal)
        << what << ": a wrong lens reported as a success";
    EXPECT_LT(e.maxCentre, 0.02) << what << ": a camera off its path reported as a success\n" << Failure(r);
    EXPECT_LT(e.maxAngleDeg, 1.0) << what << ": a turned camera reported as a success\n" << Failure(r);
}

// A time code burnt into the bottom right corner (white digits on a dark
// box) counting the frames. Its box and its unchanging digits leave four
// trackers that stand still in the image; held as points of the scene they
// pulled the first solve to 3.2 hpix, and the refine from the trackers the
// clean-up kept handed over a camera turning 4 degrees where COLMAP's turns
// 37, its centres 8 % of the path off, as a success (the lens unknown as
// well, at 15,700 px for 615.5). A solve that held but missed its trackers
// now sets aside four or more that stand still while it turns, as one that
// passed does.
TEST_F(DottedCubeRoadTest, ABurntInTimeCodeIsNoPartOfTheScene) {
    std::vector<std::vector<uint8_t>> grey = grey_;
    constexpr int kScale = 2, kBoxWidth = 11 * 6 * kScale + 2 * kScale;
    for (size_t f = 0; f < grey.size(); f++) {
        char code[32];
        std::snprintf(code, sizeof code, "01:00:%02d:%02d", int(f) / 25, int(f) % 25);
        BurnInText(grey[f], width_, height_, code, width_ - kBoxWidth - 8, height_ - 9 * kScale - 8, kScale);
    }
    const HostFrames frames = FramesOfGrey(width_, height_, grey);
    ExpectThePeersCamera("dotted cube with a time code, lens unknown", frames, false);
    ExpectThePeersCamera("dotted cube with a time code, lens known", frames, true);
}

// An unsteady scan: every third frame shifted by up to 2 whole pixels. The
// shifts are the image's, shared by every tracker, yet the tripod trial
// before the 3-D solve (the lens given) took them for its trackers' own
// noise (1.31 px where it is 0.11): it held a tripod that missed the 26
// trackers it kept by 2.26 px as a fit at their noise, set the other 94
// aside as things moving, and handed over a camera turning 10.6 degrees
// where COLMAP's turns 37 as a success.
TEST_F(DottedCubeRoadTest, AnUnsteadyScanIsNoTripodShot) {
    // The shift of frames 1, 4, 7 ..., as one random draw gave them.
    const HostFrames frames = UnsteadyScan("364663346411643546103210465");
    ExpectThePeersCamera("dotted cube, an unsteady scan, lens unknown", frames, false);
    ExpectThePeersCamera("dotted cube, an unsteady scan, lens known", frames, true);
}

// The same scan with its shifts taken in turn: through the given lens the
// 3-D solve settled in a false minimum at 0.63 hpix, its centres 6 % of the
// path off and its turns 13.9 degrees, and was handed over as a success.
// The solver's yardstick for its trackers' noise took the frames' shifts,
// which every tracker shares, for their jitter, and so found the solve at
// its noise; with them taken out it runs again from a start that searches
// every field of view, which meets the trackers at 0.22 hpix and replaces it.
TEST_F(DottedCubeRoadTest, AnUnsteadyScanThroughTheGivenLensLeavesNoFalseMinimum) {
    ExpectThePeersCamera("dotted cube, an unsteady scan shifted in turn, lens known",
                         UnsteadyScan("012345601234560123456012345"), true);
}

// A rendered still camera, every frame the same pixels (the dotted cube's
// first), before a textured disc that turns 2 degrees a frame as it drifts
// across. With the lens given the tripod trial holds the camera still on
// the 80 trackers of the scene, whose jitter is 0.000 px as a burnt-in
// logo's is, and sets the disc's 40 aside. Taken for an overlay, the trial
// was dropped for a 3-D solve that met its trackers by 2.65 hpix and was
// handed over as a success, the still camera turning 0.17 degrees; the
// scene's trackers spread over the frame, as no logo does.
TEST_F(DottedCubeRoadTest, ARenderedStillCameraBeforeASpinningDiscStaysStill) {
    std::vector<std::vector<uint8_t>> grey(size_t(kDottedCubeFrames), grey_[0]);
    const std::vector<uint8_t>& texture = grey_[79];
    auto at = [&](int x, int y) {
        return double(texture[size_t(std::clamp(y, 0, height_ - 1)) * size_t(width_) +
                              size_t(std::clamp(x, 0, width_ - 1))]);
    };
    constexpr double kRadius = 70, kY = 190, kFromX = 290, kFromY = 80;
    for (int f = 0; f < kDottedCubeFrames; f++) {
        const double a = f * 2.0 * M_PI / 180, c = std::cos(a), s = std::sin(a), cx = 130 + 0.5 * f;
        for (int y = int(kY - kRadius); y <= int(kY + kRadius); y++)
            for (int x = int(cx - kRadius); x <= int(cx + kRadius); x++) {
                const double dx = x - cx, dy = y - kY;
                if (dx * dx + dy * dy > kRadius * kRadius || x < 0 || x >= width_ || y < 0 || y >= height_)
                    continue;
                // Bilinear from the texture, turned about the disc's centre.
                const double u = kFromX + c * dx - s * dy, v = kFromY + s * dx + c * dy;
                const int iu = int(std::floor(u)), iv = int(std::floor(v));
                const double fu = u - iu, fv = v - iv;
                const double value = (1 - fv) * ((1 - fu) * at(iu, iv) + fu * at(iu + 1, iv)) +
                                     fv * ((1 - fu) * at(iu, iv + 1) + fu * at(iu + 1, iv + 1));
                grey[size_t(f)][size_t(y) * size_t(width_) + size_t(x)] = uint8_t(std::lrint(value));
            }
    }
    const HostFrames frames = FramesOfGrey(width_, height_, grey);
    CorvexLib::VideoProperties video = frames.Video();
    CorvexLib::Config config = RoadConfig();
    KnownLens(kDottedCubeColmapFocal, video, config);
    corvex::test::PoolScope pool(8);
    const RoadResult r = RunRoad(frames, config, nullptr, nullptr, &video);
    ASSERT_TRUE(r.Ok()) << Failure(r);
    PrintRoad("rendered still camera before a spinning disc, lens known", r);
    EXPECT_TRUE(std::any_of(r.log.begin(), r.log.end(), [](const std::string& l) {
        return l.find("solved as a tripod (nodal) shot with things moving in front of it") !=
               std::string::npos;
    })) << Failure(r);
    EXPECT_EQ(r.solvedFrames, kDottedCubeFrames);
    EXPECT_LE(LargestTurnFromFirstDeg(*r.solve), 0.01) << "the still camera turns\n" << Failure(r);
}
}  // namespace

namespace {

// The "mire-2" clip of visp-images-data (384 x 288): a camera standing still
// before a poster while a hand moves a target board about in front of it,
// the board's features lost and found again as it turns. With its lens the
// road's tripod trial holds the camera still on 54 trackers at their noise
// (0.18 px typically), but the 66 it sets aside cannot be judged: the frame
// pairs that share eight of them are pairs on which those barely move, so
// nothing shows whether they follow one travel, as near still points seen
// from a travelling camera would. The road refuses, saying so (the trial's
// line once gave figures measured from no pair: "-100%", "0 of 0").
// Without the lens nothing tells the field of view.
constexpr const char* kMireClip = "/usr/share/visp-images-data/ViSP-images/mire-2/image.%04d.pgm";

class StillMireRoadTest : public corvex::test::HostInstanceTest {};
class RoadProbeTest : public corvex::test::HostInstanceTest {};

TEST_F(StillMireRoadTest, TheHandMovedBoardIsRefusedSayingWhy) {
#if CORVEX_UNDER_ASAN
    GTEST_SKIP() << "a whole road on 200 real frames: too slow under the sanitizers";
#endif
    if (!std::filesystem::exists("/usr/share/visp-images-data/ViSP-images/mire-2/image.0001.pgm"))
        GTEST_SKIP() << "visp-images-data is not installed (./dev deps installs it)";
    int width = 0, height = 0;
    std::vector<std::vector<uint8_t>> grey;
    ASSERT_NO_FATAL_FAILURE(ReadPgmClip(kMireClip, 200, 1, width, height, grey));
    const HostFrames frames = FramesOfGrey(width, height, grey);
    struct Case {
        double focalPixels;  // 0: unknown
        const char* why;     // in the road's one error, or the trial's line
    };
    const Case cases[] = {{400, "cannot be judged (on the "}, {0, "cannot tell its field of view"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.focalPixels);
        CorvexLib::VideoProperties video = frames.Video();
        CorvexLib::Config config = RoadConfig();
        if (c.focalPixels > 0) KnownLens(c.focalPixels, video, config);
        corvex::test::PoolScope pool(8);
        const RoadResult r = RunRoad(frames, config, nullptr, nullptr, &video);
        ASSERT_TRUE(FailedSayingWhy(c.focalPixels > 0 ? "mire, lens known" : "mire, lens unknown", r));
        bool said = r.errors[0].find(c.why) != std::string::npos;
        for (const std::string& l : r.log) {
            said = said || l.find(c.why) != std::string::npos;
            EXPECT_EQ(l.find("-100%"), std::string::npos) << l;
            EXPECT_EQ(l.find(" 0 of 0 "), std::string::npos) << l;
        }
        EXPECT_TRUE(said) << Failure(r);
    }
}

// Any numbered PGM clip down the road: ROAD_PROBE="pattern count first
// [focal px]" (the lens unknown without one), ROAD_LOG=1 for the whole log,
// ROAD_TRACKERS=n for the most trackers, ROAD_CORNERS=1 to track corners too,
// ROAD_STEP=n for every n-th frame, ROAD_MOTION=n for the
// motion profile, ROAD_TRIPOD=1 to declare a tripod shot, ROAD_DISPLAY_ASPECT
// for the frame's width to height on the sensor, ROAD_DUMP=file for the keys,
// ROAD_TRUTH=file for a path (as ReadPosePath reads it) to measure against,
// ROAD_TRACKS=file for the host's own tracks, lines "id frame x y" in pixels,
// ROAD_NO_CLEANUP=1 to hand over the first solve without the clean-up,
// ROAD_PATH=file to write the solved path as ReadPosePath reads it,
// ROAD_FIRST_FRAME=n to number the shot's frames from n (frames before it
// black; not with ROAD_TRUTH).
TEST_F(RoadProbeTest, AnyPgmClip) {
    const char* probe = std::getenv("ROAD_PROBE");
    if (!probe) GTEST_SKIP() << "ROAD_PROBE not set";
    char pattern[512] = {};
    int count = 0, first = 0;
    double focal = 0;
    ASSERT_GE(std::sscanf(probe, "%511s %d %d %lf", pattern, &count, &first, &focal), 3);
    int width = 0, height = 0;
    std::vector<std::vector<uint8_t>> grey;
    const int step = std::getenv("ROAD_STEP") ? std::max(1, std::atoi(std::getenv("ROAD_STEP"))) : 1;
    for (int k = 0; k < count; k++) {
        std::vector<std::vector<uint8_t>> one;
        ASSERT_NO_FATAL_FAILURE(ReadPgmClip(pattern, 1, first + k * step, width, height, one));
        grey.push_back(std::move(one[0]));
    }
    const int firstFrame = std::getenv("ROAD_FIRST_FRAME") ? std::atoi(std::getenv("ROAD_FIRST_FRAME")) : 0;
    const HostFrames frames = FramesOfGrey(width, height, grey, 0, firstFrame);
    CorvexLib::VideoProperties video = frames.Video();
    CorvexLib::Config config = RoadConfig();
    if (focal > 0) KnownLens(focal, video, config);
    if (const char* aspect = std::getenv("ROAD_DISPLAY_ASPECT")) {
        video.sensorWidthMM = 36;
        video.sensorHeightMM = 36 / std::atof(aspect);
    }
    if (const char* most = std::getenv("ROAD_TRACKERS")) config.maxTrackerCount = std::atoi(most);
    if (std::getenv("ROAD_CORNERS")) config.findCorners = true;
    if (std::getenv("ROAD_TRIPOD")) config.tripodSolve = true;
    if (std::getenv("ROAD_NO_CLEANUP")) config.cleanupTrackers = false;
    if (const char* motion = std::getenv("ROAD_MOTION")) config.objectMotion = std::atoi(motion);
    corvex::test::PoolScope pool(8);
    CorvexLib::PointTracks tracks;
    if (std::getenv("ROAD_KLT")) {
        ASSERT_NO_FATAL_FAILURE(ReadKltTracks(pattern, count, first, tracks, 1, 12, step));
        config.autoTrack = false;
    } else if (const char* given = std::getenv("ROAD_TRACKS")) {
        std::istringstream in(corvex::test::ReadFile(given));
        int id = 0, frame = 0;
        float x = 0, y = 0;
        while (in >> id >> frame >> x >> y)
            tracks[0][CorvexLib::PointId(uint32_t(id))].second[frame] = {{x, y}, 1.0};
        for (auto& [pid, point] : tracks[0]) point.first = "given" + std::to_string(pid.value);
        config.autoTrack = false;
    }
    const RoadResult r = RunRoad(frames, config, nullptr, nullptr, &video, tracks.empty() ? nullptr : &tracks,
                                 nullptr, firstFrame);
    if (std::getenv("ROAD_LOG"))
        for (const std::string& l : r.log) std::printf("  %s\n", l.c_str());
    if (const char* dump = std::getenv("ROAD_DUMP")) DumpKeys(r, count, width, height, dump);
    if (r.solve && r.solve->partial) {
        std::printf("probe: partial: %s\n", r.solve->metrics.failureSummary().c_str());
        return;
    }
    if (FailedSayingWhy("probe", r)) return;
    if (const char* pathFile = std::getenv("ROAD_PATH")) {
        EXPECT_TRUE(WritePosePath(pathFile, r.solve->cameraPath)) << pathFile;
    }
    PrintRoad("probe", r);
    std::printf("focal length %.1f px; largest turn from the first frame %.3f deg\n",
                width / 2.0 / std::tan(r.fovDeg / kRoadDeg / 2), LargestTurnFromFirstDeg(*r.solve));
    if (const char* truthFile = std::getenv("ROAD_TRUTH")) {
        std::vector<Transform> truth;
        std::istringstream in(corvex::test::ReadFile(truthFile));
        ASSERT_EQ(ReadPosePath(in, count, truth), count) << truthFile;
        CastleErrors e;
        ASSERT_TRUE(CompareCastle(*r.solve, truth, false, e));
        std::printf(
            "against the truth: %d frames; centres off by %.3g %% of the path (rms %.3g %%); rotations "
            "by %.3f deg at most (mean %.3f)\n",
            e.frames, 100 * e.maxCentre, 100 * e.rmsCentre, e.maxAngleDeg, e.meanAngleDeg);
    }
}

// The kit's orbit of ALensDistortionIsKeptWhereItMeetsTheTrackersBetter
// through any classic distortion: KIT_PROBE="distort known [contrast]",
// known 1 for the lens given, the background's contrast 0.15 unless given
// (0 for a flat one); KIT_SEED the kit's seed, KIT_FRAMES a folder to
// write the frames and their truth to, ROAD_DUMP a file for the solve's
// keys (the true camera path beside it in FILE.cams, as ReadPosePath
// reads it), ROAD_LOG the log.
TEST_F(RoadTest, KitDistortionProbe) {
    const char* probe = std::getenv("KIT_PROBE");
    if (!probe) GTEST_SKIP() << "set KIT_PROBE to run it";
    double distort = 0, contrast = 0.15;
    int known = 0;
    std::sscanf(probe, "%lf %d %lf", &distort, &known, &contrast);
    constexpr int W = kOrbitWidth, H = kOrbitHeight, kFrames = kOrbitFrames;
    const char* seed = std::getenv("KIT_SEED");
    const ShotKitOptions o = DistortedOrbit(distort, seed ? std::strtoull(seed, nullptr, 10) : 2030);
    FootageOptions fo = NoisyFootage(W, H);
    fo.backgroundContrast = contrast;
    const RenderedKitShot shot(o, fo);
    ASSERT_TRUE(shot.Ok());
    if (const char* dir = std::getenv("KIT_FRAMES")) {
        FootageOptions wo = fo;
        wo.folder = dir;
        wo.truthFile = "truth.csv";
        RenderedFootage footage;
        std::string err;
        ASSERT_EQ(RenderFootage(shot.truth, wo, footage, &err), 1) << err;
    }
    const HostFrames frames = FramesOfRenderer(*shot.renderer);
    const double trueFocal = OrbitFocal(o);
    CorvexLib::VideoProperties video = frames.Video();
    CorvexLib::Config config = RoadConfig();
    if (known) KnownLens(trueFocal, video, config);
    corvex::test::PoolScope pool(8);
    const RoadResult r = RunRoad(frames, config, nullptr, nullptr, &video);
    if (std::getenv("ROAD_LOG"))
        for (const auto& l : r.log) std::printf("%s\n", l.c_str());
    if (const char* dump = std::getenv("ROAD_DUMP")) {
        DumpKeys(r, kFrames, W, H, dump);
        std::map<int, Transform> truth;
        for (int f = 0; f < kFrames; f++) truth[f] = shot.truth.cameras[0].pose[size_t(f)];
        const std::string cams = std::string(dump) + ".cams";
        EXPECT_TRUE(WritePosePath(cams.c_str(), truth)) << cams;
    }
    ASSERT_TRUE(r.Ok()) << Failure(r);
    PrintRoad("kit probe", r);
    const double focal = W / 2.0 / std::tan(r.fovDeg / kRoadDeg / 2);
    std::printf("PROBE distortion %.3f known %d: focal %.1f (true %.1f); turns %.3f deg\n", distort, known,
                focal, trueFocal, shot.TurnErrorDeg(*r.solve));
}

}  // namespace

namespace {

// Nine frames through OpenCV's KLT tracks and the clip's lens: no two frames
// show the perspective to start a 3-D solve from, and the tripod trial after
// it judges itself over every tracker. The dotted cube's last nine, where
// COLMAP's camera stands still (its centre moves 0.005 % of its path, it
// turns 0.004 degrees), are solved as a tripod that stands still: refused
// before, the failed 3-D solve having weighed no tracker to judge the trial
// by. The castle clip's first nine, its camera circling, stay refused: a
// tripod solve misses their typical tracker by 2.26 px, far beyond their
// noise, where its one in ten (4.88 px) is within three times that, which
// alone would have let it through.
TEST_F(RoadTest, NineFramesJudgeTheTripodTrialByItsOwnFit) {
#if CORVEX_UNDER_ASAN
    GTEST_SKIP() << "roads on real frames: too slow under the sanitizers";
#endif
    if (!std::filesystem::exists(std::string(kDottedCubeFolder) + "/image.0000.pgm") ||
        !std::filesystem::exists(std::string(kCastleFolder) + "/Images/Image_0001.pgm"))
        GTEST_SKIP() << "visp-images-data is not installed (./dev deps installs it)";
    constexpr int kFrames = 9;
    struct Case {
        const char* what;
        std::string pattern;
        int first;
        double focalPixels;
        bool still;  // else refused
    };
    const Case cases[] = {
        {"dotted cube, frames 70-78", std::string(kDottedCubeFolder) + "/image.%04d.pgm", 70,
         kDottedCubeColmapFocal, true},
        {"castle, frames 1-9", std::string(kCastleFolder) + "/Images/Image_%04d.pgm", 1, kCastleFocalPixels,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int width = 0, height = 0;
        std::vector<std::vector<uint8_t>> grey;
        ASSERT_NO_FATAL_FAILURE(ReadPgmClip(c.pattern, kFrames, c.first, width, height, grey));
        CorvexLib::PointTracks tracks;
        ASSERT_NO_FATAL_FAILURE(ReadKltTracks(c.pattern, kFrames, c.first, tracks, 40, kFrames));
        const HostFrames frames = FramesOfGrey(width, height, grey);
        CorvexLib::VideoProperties video = frames.Video();
        CorvexLib::Config config = RoadConfig();
        config.autoTrack = false;
        KnownLens(c.focalPixels, video, config);
        corvex::test::PoolScope pool(8);
        const RoadResult r = RunRoad(frames, config, nullptr, nullptr, &video, &tracks);
        if (!c.still) {
            EXPECT_TRUE(FailedSayingWhy(c.what, r)) << "a circling camera solved as a tripod\n" << Failure(r);
            EXPECT_TRUE(std::any_of(r.log.begin(), r.log.end(), [](const std::string& l) {
                return l.find("beyond their noise: the shot shows parallax") != std::string::npos;
            })) << Failure(r);
            continue;
        }
        ASSERT_TRUE(r.Ok()) << "a still camera a tripod solve meets refused\n" << Failure(r);
        PrintRoad(c.what, r);
        EXPECT_TRUE(std::any_of(r.log.begin(), r.log.end(), [](const std::string& l) {
            return l.find("solved as a tripod (nodal) shot") != std::string::npos;
        })) << Failure(r);
        EXPECT_EQ(r.solvedFrames, kFrames);
        // COLMAP's camera turns 0.004 degrees over them; measured 0.002.
        EXPECT_LT(LargestTurnFromFirstDeg(*r.solve), 0.05) << "the still camera turns\n" << Failure(r);
    }
}

}  // namespace
