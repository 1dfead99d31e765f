// Shows what the engine can do today: makes a synthetic shot with exact
// truth (a 200-frame orbit around a cloud of points, tracked with 0.5 px of
// noise, the lens's field of view unknown), solves it through the phase
// pipeline (a root Solve phase), prints the solve's error, the camera path's
// error against the truth and the time taken, and saves the solved scene.
// Then it renders footage of a camera panning through a lens with distortion
// (textured background, dark and bright spots and patches, exact truth of
// every feature), opens it as a shot, measures each frame's motion map
// (areal tracking) against the truth, finds the blips of every frame and
// links them into trails.
// Given a numbered image sequence (any one of its files), it does only this
// instead: opens it as a shot, fetches every prepared frame through the shot
// cache, with the read-ahead running on the worker threads, then tracks it
// automatically (detection, linking, peeling into trackers), solves the
// camera from those trackers, prints each step's time, the trackers made, the
// frames solved and the solve's error, saves that scene and writes the solved
// camera as a plain table, one line a solved frame (frame, position, rotation,
// focal length in pixels); a result short of a success prints why and marks
// its table partial (or in pieces, each solved in its own coordinates)
// with the same reasons.
//
// Given a script (--script), it runs that alone: the script's output
// statements write to the standard output, its error messages go to the
// standard error, and the exit status is 0 for a run without errors (or
// stopped by Shutdown with 0), 1 otherwise.
//
// Usage: corvex_demo [--sequence image_file [--camera table_file]
//                     [--focal PX] [--sensor MM]] [scene file]
//        corvex_demo --script script_file
//   Without --sequence the synthetic demos run and the scene file (default
//   corvex_demo.cxi in the temp folder) receives the synthetic solve. With
//   it only the sequence runs: the scene file (default
//   corvex_demo_sequence.cxi in the temp folder) receives the sequence's
//   scene, and the camera table goes to table_file (default: the scene
//   file's name with "_camera.txt" for its extension). --focal gives the
//   lens, in pixels of the image width (the solve then keeps it); --sensor
//   the sensor's width in millimetres (the focal lengths the run reports
//   are on it; without it a 24.892 mm plate).

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/api/builtin_config.h"
#include "engine/api/corvexlib.h"
#include "engine/autotrack/areal.h"
#include "engine/autotrack/areal_map.h"
#include "engine/autotrack/blip.h"
#include "engine/images/img_buffer.h"
#include "engine/images/read_ahead.h"
#include "engine/images/shot_cache.h"
#include "engine/phases/phase_access.h"
#include "engine/platform/parallel_server.h"
#include "engine/platform/timers.h"
#include "engine/prefs/prefs.h"
#include "engine/prefs/startup_prefs.h"
#include "engine/scenedb/cvxi.h"
#include "engine/script/fizlet.h"
#include "engine/ui/view_layout.h"
#include "testsupport/auto_track.h"
#include "testsupport/host_frames.h"
#include "testsupport/rendered_footage.h"
#include "testsupport/road.h"
#include "testsupport/script_runner.h"
#include "testsupport/solve_check.h"
#include "testsupport/synthetic_shot.h"

namespace {

using namespace corvex::shotkit;

int SolveDemo(const std::string& path) {
    CvxI app(1);
    app.NewScene();
    ShotTruth truth;
    std::string err;
    if (!BuildSyntheticShot(app, OrbitShot(200, 80, 0.5, 2026), truth, &err)) {
        std::fprintf(stderr, "shot kit: %s\n", err.c_str());
        return 1;
    }
    const CameraTruth& ct = truth.cameras[0];
    std::printf(
        "synthetic shot: %d frames, %zu trackers, 0.5 px noise, field of view unknown (truth %.2f deg)\n",
        ct.last - ct.first + 1, truth.trackers.size(), ct.fov[0] * 57.29577951308232);

    // The pipeline: one Solve phase, the root.
    const int solve = app.NewPhase(1);  // kind 1: Solve
    if (solve < 0) {
        std::fprintf(stderr, "could not make a Solve phase\n");
        return 1;
    }
    app.SetRootPhase(solve);

    // The solver's log, without the adjustments' per-iteration lines.
    app.messageCallback = [](const char* line) {
        if (!std::strstr(line, " Iterations, RMS error")) std::printf("  | %s\n", line);
    };
    app.solveCancel = 0;
    app.solvePhase = -1;
    app.phaseRerun = 2;
    uTimer timer;
    timer.Start();
    const int ok = app.SolveScene();
    const double seconds = timer.Read();
    app.messageCallback = nullptr;
    if (!ok) {
        std::fprintf(stderr, "the solve failed\n");
        return 1;
    }
    SolveCheck c;
    if (!CheckCameraSolve(app, truth, 0, c)) {
        std::fprintf(stderr, "no solved camera path in the scene\n");
        return 1;
    }
    std::printf("solved in %.2f s: RMS error %.3f hpix over %d frames and %d points\n", seconds, c.rmsHpix,
                c.frames, c.points);
    std::printf(
        "camera path against the truth (after the free similarity): rms %.3g, max %.3g of the scene size "
        "(%.1f units); orientation within %.4f deg; field of view within %.4f deg\n",
        c.rmsCentre / c.sceneSize, c.maxCentre / c.sceneSize, c.sceneSize, c.maxAngleDeg, c.maxFovDeg);

    if (!app.Save(path.c_str())) {
        std::fprintf(stderr, "save failed: %s\n", save_error_message);
        return 1;
    }
    std::printf("solved scene written to %s\n", path.c_str());
    CvxI back(1);
    if (!back.Load(path.c_str())) {
        std::fprintf(stderr, "load failed: %s\n", load_error_message);
        return 1;
    }
    const bool same = app.DumpText().Cmp(back.DumpText()) == 0;
    std::printf("read back: the stored and the reloaded scene %s\n", same ? "agree" : "DIFFER");
    return same ? 0 : 1;
}

// The still formats the engine's own readers decode.
constexpr const char* kReadableExtensions[] = {".bmp", ".tga", ".sgi", ".rgb", ".dpx", ".cin", ".psd"};

// The numbered sequence first belongs to, checked before anything is read:
// a format the engine reads, a frame number, and no gap (a gap would end the
// clip early and solve only the frames before it). Empty when it can be
// tracked, otherwise the reason.
std::string CheckSequence(const std::string& first, std::vector<std::string>& files) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_regular_file(first, ec)) return first + ": no such image file";
    std::string ext = fs::path(first).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (std::find_if(std::begin(kReadableExtensions), std::end(kReadableExtensions),
                     [&](const char* e) { return ext == e; }) == std::end(kReadableExtensions))
        return "cannot read " + first +
               ": the engine reads BMP (.bmp), Targa (.tga), SGI (.sgi, .rgb), DPX (.dpx), Cineon (.cin) and "
               "Photoshop (.psd) frames; convert the sequence to one of them (for example with ImageMagick's "
               "convert)";
    files = SequenceFiles(first);
    const std::string name = fs::path(first).filename().string();
    const size_t end = name.find_last_of("0123456789");
    if (files.empty() || end == std::string::npos)
        return first + " carries no frame number: name one file of a numbered sequence";
    size_t begin = end;
    while (begin > 0 && std::isdigit(static_cast<unsigned char>(name[begin - 1]))) begin--;
    const std::string head = name.substr(0, begin), tail = name.substr(end + 1);
    const size_t digits = end + 1 - begin;
    auto numberOf = [&](const std::string& path) {
        const std::string n = fs::path(path).filename().string();
        return std::stol(n.substr(begin, n.size() - begin - tail.size()));
    };
    const long lowest = numberOf(files.front()), last = numberOf(files.back());
    // Any other number of the same sequence in the folder means a gap.
    long after = -1, before = -1;
    std::string afterName, beforeName;
    for (const fs::directory_entry& e : fs::directory_iterator(
             fs::path(first).parent_path().empty() ? fs::path(".") : fs::path(first).parent_path(), ec)) {
        const std::string n = e.path().filename().string();
        if (n.size() <= head.size() + tail.size() || n.compare(0, head.size(), head) != 0 ||
            n.compare(n.size() - tail.size(), tail.size(), tail) != 0)
            continue;
        const std::string number = n.substr(head.size(), n.size() - head.size() - tail.size());
        if (number.size() > 9 ||
            !std::all_of(number.begin(), number.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
            continue;
        const long k = std::stol(number);
        if (k > last && (after < 0 || k < after)) after = k, afterName = n;
        if (k < lowest && k > before) before = k, beforeName = n;
    }
    if (after < 0 && before < 0) return "";
    const long gap = after >= 0 ? last + 1 : lowest - 1;
    std::string missing = std::to_string(gap);
    // The missing name is written as its neighbour is: padded (shot_004) or not (f9).
    const std::string neighbour = fs::path(after >= 0 ? files.back() : files.front()).filename().string();
    const bool padded =
        neighbour.size() - head.size() - tail.size() > std::to_string(after >= 0 ? last : lowest).size();
    if (padded && missing.size() < digits) missing.insert(0, digits - missing.size(), '0');
    return "the sequence of " + first + " has a gap: frame " + std::to_string(gap) + " (" + head + missing +
           tail + ") is missing, and " +
           (after >= 0 ? afterName + " follows it" : beforeName + " comes before it");
}

// The solved camera as text, one line a solved frame: the centre, the
// rotation as angles about x, y and z (degrees, applied in that order to a
// camera-space row vector, as the pose maps camera to world), and the focal
// length in pixels of the image width.
// A result that is not a success says so in its first lines, with the reason
// (partial is that reason: the run's own words, one line each).
bool WriteCameraTable(const CorvexLib::Solve& solve, const std::string& clip, int width, double plateMM,
                      const std::string& path, int frames, const std::string& partial) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    const size_t pieces = solve.cameraPieceFrames().size();
    if (solve.wasSuccess()) {
        std::fprintf(f, "# Solved camera of %s, %zu frames\n", clip.c_str(), solve.cameraPath.size());
    } else {
        if (pieces > 0)
            std::fprintf(
                f, "# IN %zu PIECES (each in its own coordinates): camera of %s, %zu of %d frames solved\n",
                pieces, clip.c_str(), solve.cameraPath.size(), frames);
        else
            std::fprintf(f, "# PARTIAL (the solve failed): camera of %s, %zu of %d frames solved\n",
                         clip.c_str(), solve.cameraPath.size(), frames);
        size_t at = 0;
        while (at < partial.size()) {
            size_t end = partial.find('\n', at);
            if (end == std::string::npos) end = partial.size();
            if (end > at) std::fprintf(f, "# Reason: %s\n", partial.substr(at, end - at).c_str());
            at = end + 1;
        }
    }
    std::fprintf(f, "# frame: the position in the sequence, from 0 for its first file\n");
    std::fprintf(
        f,
        "# The pose maps camera to world (p R + t, row vectors); the camera looks down its -z axis, +y "
        "up.\n");
    std::fprintf(
        f,
        "# rx ry rz: degrees about x, then y, then z. focal_px: focal length in pixels of the %d-pixel "
        "width.\n",
        width);
    std::fprintf(f, "# frame x y z rx ry rz focal_px\n");
    for (const auto& [frame, pose] : solve.cameraPath) {
        Vector a;
        pose.ToXYZ(a);
        const auto mm = solve.focalLengthsMM.find(frame);
        const double px =
            mm != solve.focalLengthsMM.end() && plateMM > 0 ? mm->second * width / plateMM : 0.0;
        std::fprintf(f, "%d %.9g %.9g %.9g %.6f %.6f %.6f %.4f\n", frame, pose.t[0], pose.t[1], pose.t[2],
                     a.x * 57.29577951308232, a.y * 57.29577951308232, a.z * 57.29577951308232, px);
    }
    return std::fclose(f) == 0;
}

// What the user said of the lens.
struct Lens {
    double focalPx = 0;   // pixels of the image width; 0: the solver finds it
    double sensorMM = 0;  // sensor width; 0: the default plate
};

// Opens the sequence as the new scene's shot and borrows every frame in
// order, as tracking does; then hands the frames to the host interface's
// one call, trackFrameRange, through its frame callback (the frames read
// from the files, as a host would give them): automatic track, solve, more
// trackers, clean-up and refining, the scene saved before the result is
// taken out. The lens, when given, is kept by the solve.
int SequenceDemo(const char* first, const std::vector<std::string>& files, const std::string& scenePath,
                 const std::string& tablePath, const Lens& lens) {
    std::error_code removed;
    std::filesystem::remove(scenePath, removed);
    int frames = 0, width = 0, height = 0;
    std::vector<int> failed;
    {
        CvxI app(1);
        app.NewScene();
        std::string err;
        // From the sequence's first file, as the frames handed to the run are.
        if (!OpenSequenceShot(app, files.front(), &err)) {
            std::fprintf(stderr, "%s\n", err.c_str());
            return 1;
        }
        ShotCache* cache = app.GetShotCache(0);
        frames = app.GetShotLength(0);
        uTimer timer;
        timer.Start();
        {
            ReadAheadManager ahead(&app, 0, 0, frames - 1);
            for (int f = 0; f < frames; f++) {
                ImgBuffer* img = cache->BorrowImage(f, 0);
                if (img) {
                    width = img->Wid();
                    height = img->Hei();
                    img->OptRelease();
                } else {
                    failed.push_back(f);
                }
                ahead.DoneWith(f);
            }
        }
        const double seconds = timer.Read();
        std::printf("image sequence %s: %d frames of %d x %d, all fetched in %.3f s (%.1f frames/s)\n",
                    files.front().c_str(), frames, width, height, seconds,
                    seconds > 0 ? frames / seconds : 0.0);
        app.FlushShots();
        if (!failed.empty()) {
            std::printf("  %zu frames could not be read:\n", failed.size());
            for (int f : failed)
                std::printf("    frame %d: %s\n", f,
                            size_t(f) < files.size() ? files[size_t(f)].c_str() : "(beyond the files found)");
            return 1;
        }
    }

    auto instance = CorvexLib::CorvexInstance::instance();
    if (!instance || !instance->started()) {
        std::fprintf(stderr, "the engine instance did not start\n");
        return 1;
    }
    HostFrames host = FramesOfFiles(files);
    CorvexLib::FrameCallback callback = host.Callback();
    CorvexLib::VideoProperties video = host.Video();
    CorvexLib::Config config;
    // Focal lengths cross the interface in mm of the sensor width.
    const double plateMM = lens.sensorMM > 0 ? lens.sensorMM : 24.892;
    if (lens.sensorMM > 0) {
        video.sensorWidthMM = lens.sensorMM;
        video.sensorHeightMM = lens.sensorMM * video.height / std::max(1, video.width);
    }
    if (lens.focalPx > 0) {
        config.solveFocalLength = false;
        config.focalLengthMM = lens.focalPx * plateMM / std::max(1, video.width);
        std::printf("the lens given: %.2f px of the %d-pixel width, %.3f mm on a %.3f mm sensor\n",
                    lens.focalPx, video.width, config.focalLengthMM, plateMM);
    }
    config.moreTrackersCount = 500;
    config.debugSaveStage = 4;  // the solved scene, before extraction
    config.debugScenePath = scenePath;
    CorvexLib::Callbacks callbacks;
    std::vector<std::pair<std::string, double>> stages;
    uTimer clock;
    clock.Start();
    callbacks.stageDescription = [&](const std::string& stage) { stages.push_back({stage, clock.Read()}); };
    std::string reason;
    callbacks.errorReporting = [&reason](CorvexLib::ErrorCode code, const std::string& text) {
        std::printf("  error %s: %s\n", CorvexLib::errorCodeName(code), text.c_str());
        reason = text;
    };
    const std::optional<CorvexLib::Solve> solve =
        CorvexLib::trackFrameRange(video, callback, config, 0, int(files.size()) - 1, {}, callbacks);
    const double total = clock.Read();
    for (size_t k = 0; k < stages.size(); k++)
        std::printf("  stage %-22s from %7.3f s\n", stages[k].first.c_str(), stages[k].second);
    if (!solve) {
        std::printf("trackFrameRange gave no result in %.2f s\n", total);
        // What was tracked is still worth a look: the same frames tracked
        // again, stopping before the solve, give the scene; the table says
        // why it holds no camera.
        CorvexLib::Config tracking = config;
        tracking.runMode = 3;
        tracking.debugSaveStage = 2;
        CorvexLib::Callbacks quiet;
        CorvexLib::trackFrameRange(video, callback, tracking, 0, int(files.size()) - 1, {}, quiet);
        std::error_code seen;
        if (std::filesystem::exists(scenePath, seen))
            std::printf("the tracked scene, unsolved, written to %s\n", scenePath.c_str());
        if (FILE* f = std::fopen(tablePath.c_str(), "w")) {
            std::fprintf(f, "# No solved camera of %s: %s\n# frame x y z rx ry rz focal_px\n", first,
                         reason.empty() ? "the run failed" : reason.c_str());
            if (std::fclose(f) == 0)
                std::printf("the camera table %s says why it is empty\n", tablePath.c_str());
        }
        return 1;
    }
    const CorvexLib::SolveMetrics& m = solve->metrics;
    // A camera in pieces is each piece's own solve, in its own coordinates.
    const std::vector<std::vector<CorvexLib::ValueRange>> pieces = solve->cameraPieceFrames();
    std::printf(
        "trackFrameRange %s in %.2f s: %zu camera poses of %d frames, RMS error %.3f px, mean focal "
        "length %.2f mm; %d trackers peeled, %d added, %d cleaned; blipping %.2f s, linking %.2f s, "
        "adding %.2f s, clean-up %.2f s\n",
        solve->wasSuccess() ? "succeeded"
        : pieces.empty()    ? "FAILED"
                            : "gave a camera IN PIECES",
        total, solve->cameraPath.size(), frames, m.rmsError, solve->averageFocalLengthMM(), m.peeledTrackers,
        m.addedTrackers, m.cleanedTrackers, m.blippingSeconds, m.linkingSeconds, m.addingSeconds,
        m.cleanupSeconds);
    // A result short of a success says why: the run's failure summary, what
    // it reported, which frames have no pose and the camera's pieces.
    std::string partial;
    if (!solve->wasSuccess()) {
        std::map<int, int> posed;
        for (int f = 0; f < frames; f++) posed[f] = solve->cameraPath.count(f) ? 1 : 0;
        std::vector<CorvexLib::ValueRange> unsolved;
        for (const CorvexLib::ValueRange& r : CorvexLib::valueMapToRanges(posed))
            if (r.value == 0) unsolved.push_back(r);
        if (!unsolved.empty()) partial = CorvexLib::frameRangesToString(unsolved) + " have no camera pose";
        if (!pieces.empty()) {
            std::string each;
            for (const std::vector<CorvexLib::ValueRange>& piece : pieces)
                each += (each.empty() ? "" : "; ") + CorvexLib::frameRangesToString(piece);
            partial += (partial.empty() ? "" : "\n") + std::string("the camera is solved in ") +
                       std::to_string(pieces.size()) +
                       " pieces, each in its own coordinates (nothing tracked joins them): " + each;
        }
        if (!reason.empty()) partial = reason + (partial.empty() ? "" : "\n" + partial);
        const std::string summary = solve->metrics.failureSummary();
        if (!summary.empty() && summary != reason) partial = summary + "\n" + partial;
        if (solve->error != CorvexLib::NoError)
            partial = std::string("the run ended ") + CorvexLib::errorCodeName(solve->error) +
                      (partial.empty() ? "" : "\n" + partial);
        if (partial.empty()) partial = "the solve did not pass its checks";
        std::printf("  why it is not a success:\n");
        size_t at = 0;
        while (at < partial.size()) {
            size_t end = partial.find('\n', at);
            if (end == std::string::npos) end = partial.size();
            if (end > at) std::printf("    %s\n", partial.substr(at, end - at).c_str());
            at = end + 1;
        }
    }
    std::error_code seen;
    const bool saved = std::filesystem::exists(scenePath, seen);
    if (saved) std::printf("tracked scene written to %s\n", scenePath.c_str());
    // The focal lengths come in mm of the shot's back plate: the saved scene says which.
    double plate = 0;
    if (saved) {
        CvxI back(1);
        if (back.Load(scenePath.c_str())) plate = back.GetShotEffBackPlateWidth(0);
    }
    const bool table = WriteCameraTable(*solve, files.front(), width, plate, tablePath, frames, partial);
    if (table)
        std::printf("%s camera (%zu frames) written to %s\n",
                    solve->wasSuccess() ? "solved"
                    : pieces.empty()    ? "PARTIAL"
                                        : "IN PIECES",
                    solve->cameraPath.size(), tablePath.c_str());
    else
        std::fprintf(stderr, "cannot write the camera table %s\n", tablePath.c_str());
    return saved && table && solve->wasSuccess() && int(solve->cameraPath.size()) == frames ? 0 : 1;
}

// Renders a panning shot with exact truth, opens it as a shot and builds the
// motion map of every frame from the previous one on the pool (one cache per
// worker, as detection does), then compares where each map moves the
// features of the previous frame with where they really are.
int FootageDemo(const std::string& folder) {
    constexpr int W = 960, H = 540, kFrames = 48;
    CvxI app(1);
    app.NewScene();
    ShotKitOptions o;
    o.seed = 2026;
    ShotCamera& c = o.cameras[0];
    c.width = W;
    c.last = kFrames - 1;
    c.path.kind = PathKind::Pan;
    c.path.sweepDeg = 30;
    c.lens.distort = 0.05;
    o.points.count = 300;
    ShotTruth truth;
    std::string err;
    if (!BuildSyntheticShot(app, o, truth, &err)) {
        std::fprintf(stderr, "shot kit: %s\n", err.c_str());
        return 1;
    }
    const CameraTruth& ct = truth.cameras[0];
    // The kit's trackers would serve as golden ones: hidden, the image decides.
    for (const TrackerTruth& t : truth.trackers) app.SetTrackerShown(t.tracker, 0);
    // The camera keeps the built-in "Normal Motion" profile of new objects:
    // area matching on the 10 x 5 grid, searching 7.5 % of the width each way.

    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (made) {
        std::fprintf(stderr, "cannot make the footage folder %s: %s\n", folder.c_str(),
                     made.message().c_str());
        return 1;
    }
    FootageOptions fo;
    fo.width = W;
    fo.height = H;
    fo.noiseSigma = 1;
    fo.brightnessDrift = 0.05;
    fo.folder = folder;
    RenderedFootage footage;
    uTimer timer;
    timer.Start();
    if (!RenderFootage(truth, fo, footage, &err) || !AttachFootage(app, truth, fo, footage, &err)) {
        std::fprintf(stderr, "rendered footage: %s\n", err.c_str());
        return 1;
    }
    std::printf(
        "rendered footage: %d frames of %d x %d, %zu features, pan of %.0f deg through a distorting lens, "
        "in %.2f s, in %s\n",
        footage.frames, footage.width, footage.height, footage.features.size(), c.path.sweepDeg, timer.Read(),
        folder.c_str());

    class MapTask : public ParallelTask {
    public:
        MapTask(CvxI* app, ShInt shot, int threads) : app(app), shot(shot) {
            for (int i = 0; i < std::max(threads, 1); i++)
                caches.push_back(std::make_unique<ArealCache>(app, shot));
        }
        void Run(int first, int count, int slot) override {
            Areal areal(app);
            for (int f = first; f < first + count; f++)
                found += areal.Driver(shot, f, shot, f - 1, nullptr, caches[size_t(slot)].get());
        }
        CvxI* app;
        ShInt shot;
        std::vector<std::unique_ptr<ArealCache>> caches;
        std::atomic<int> found{0};
    };
    const ShInt shot = ct.shot;
    {
        UndoSuspender quiet(&app);
        const ArealMap none = NoArealMap();
        app.SetShotArealMap(shot, kFrames - 1, &none);  // the per-frame list sized first
        MapTask task(&app, shot, task_server ? task_server->Threads() : 1);
        timer.Start();
        if (task_server)
            task_server->Run(&task, 1, kFrames - 1, 1);
        else
            task.Run(1, kFrames - 1, 0);
        std::printf("motion maps of %d frames in %.3f s on %d threads; %d found every grid point\n",
                    kFrames - 1, timer.Read(), task_server ? task_server->Threads() : 1, task.found.load());
    }
    std::vector<double> err_px;
    for (int f = 1; f < kFrames; f++) {
        ArealMap m;
        if (!app.GetShotArealMap(shot, f, &m) || m.sourceFrame != f - 1) continue;
        for (const FeatureTruth& ft : footage.features) {
            if (!ft.visible[size_t(f - 1)] || !ft.visible[size_t(f)] || ft.occluded[size_t(f)]) continue;
            const PoinT a = ft.uv[size_t(f - 1)], b = ft.uv[size_t(f)];
            const FPoint p = m.Predict(FPoint(float(a.x), float(a.y)));
            err_px.push_back(std::hypot((p.x - b.x) * W / 2, (p.y - b.y) * H / 2));
        }
    }
    if (err_px.empty()) {
        std::fprintf(stderr, "no feature was seen on two frames\n");
        return 1;
    }
    std::sort(err_px.begin(), err_px.end());
    std::printf(
        "features moved by the maps against the truth (%zu feature-frames): median %.2f px, 90 %% within "
        "%.2f px (the maps move in whole pixels, one displacement per grid cell)\n",
        err_px.size(), err_px[err_px.size() / 2], err_px[err_px.size() * 9 / 10]);

    // Blips found on every frame and linked into trails, against the truth.
    {
        UndoSuspender quiet(&app);
        timer.Start();
        const int found = app.FindBlipsInRange(shot, 0, kFrames - 1);
        const double detect = timer.Read();
        timer.Start();
        const int linked = app.LinkageInRange(shot, 0, kFrames - 1);
        std::printf("blips found on %d frames in %.3f s and linked in %.3f s (%s)\n", kFrames, detect,
                    timer.Read(), found == 1 && linked == 1 ? "done" : "stopped or refused");
    }
    int blips = 0, links = 0;
    std::vector<double> off;
    for (int f = 0; f < kFrames; f++) {
        for (int i = 0; i < app.NBlip(shot, f); i++) {
            Blip b{};
            if (!app.GetBlip(shot, f, i, b)) continue;
            blips++;
            if (b.previous >= 0) links++;
            double best = 1;
            for (const FeatureTruth& ft : footage.features) {
                if (!ft.visible[size_t(f)] || ft.occluded[size_t(f)] || ft.look == FeatureLook::Patch)
                    continue;
                const double x = (b.uv.x + 1) * W / 2 - 0.5, y = (b.uv.y + 1) * H / 2 - 0.5;
                best = std::min(best, std::hypot(x - ft.pixel[size_t(f)].x, y - ft.pixel[size_t(f)].y));
            }
            if (best < 1) off.push_back(best);
        }
    }
    std::sort(off.begin(), off.end());
    std::printf(
        "%d blips, %d linked to the frame before; %zu lie within a pixel of a spot, median %.3f px from "
        "its true centre\n",
        blips, links, off.size(), off.empty() ? 0.0 : off[off.size() / 2]);
    PoinT v;
    app.GetShotAvgImgVel(shot, kFrames / 2, v);
    std::printf("average image velocity at frame %d: (%.2f, %.2f) px a frame\n", kFrames / 2, v.x * W / 2,
                v.y * H / 2);
    app.FlushShots();
    return 0;
}

}  // namespace

constexpr char kUsage[] =
    "usage: corvex_demo [--sequence image_file [--camera table_file] [--focal PX] [--sensor MM]] [scene "
    "file]\n"
    "       corvex_demo --script script_file\n";

// Runs one script file; the exit status.
int ScriptDemo(const char* path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        std::fprintf(stderr, "corvex_demo: %s: no such script file\n", path);
        return 2;
    }
    FILE* f = std::fopen(path, "rb");
    if (!f) {
        std::fprintf(stderr, "corvex_demo: cannot read %s: %s\n", path, std::strerror(errno));
        return 2;
    }
    std::string text;
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    const bool readError = std::ferror(f);
    std::fclose(f);
    if (readError) {
        std::fprintf(stderr, "corvex_demo: cannot read %s\n", path);
        return 2;
    }
    const corvex::test::ScriptRun run = corvex::test::RunScript(text, stdout);
    for (const std::string& m : run.messages) std::fprintf(stderr, "%s", m.c_str());
    if (run.flow == kFlowShutdown || run.flow == kFlowShutdownNonzero)
        std::fprintf(stderr, "corvex_demo: the script called Shutdown (code %d)\n", run.flow);
    return run.parsed && run.errorCount == 0 && run.flow != kFlowShutdownNonzero ? 0 : 1;
}

// A positive finite number, or 0 when text is not one.
double PositiveNumber(const char* text) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    return end != text && *end == 0 && std::isfinite(v) && v > 0 ? v : 0;
}

// Empty when the file can be written where it is named (its folder exists
// and takes a file); otherwise why not. Nothing is left behind by the test.
std::string CannotWrite(const std::string& path, const char* what) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path folder =
        fs::path(path).parent_path().empty() ? fs::path(".") : fs::path(path).parent_path();
    if (!fs::is_directory(folder, ec))
        return std::string("cannot write the ") + what + " " + path + ": the folder " + folder.string() +
               " does not exist";
    if (fs::is_directory(path, ec))
        return std::string("cannot write the ") + what + " " + path + ": it is a folder";
    const bool existed = fs::exists(path, ec);
    FILE* f = std::fopen(path.c_str(), "a");
    if (!f) return std::string("cannot write the ") + what + " " + path + ": " + std::strerror(errno);
    std::fclose(f);
    if (!existed) fs::remove(path, ec);
    return "";
}

int main(int argc, char** argv) {
    std::error_code tempError;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(tempError);
    if (tempError) {
        std::fprintf(stderr, "no folder for temporary files (TMPDIR): %s\n", tempError.message().c_str());
        return 1;
    }
    std::string scene, table;
    const char* sequence = nullptr;
    Lens lens;
    if (argc >= 2 && std::strcmp(argv[1], "--script") == 0) {
        if (argc != 3) {
            std::fprintf(stderr, "%s", kUsage);
            return 2;
        }
        return ScriptDemo(argv[2]);
    }
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--sequence") == 0 && i + 1 < argc) {
            sequence = argv[++i];
        } else if (std::strcmp(argv[i], "--camera") == 0 && i + 1 < argc) {
            table = argv[++i];
        } else if ((std::strcmp(argv[i], "--focal") == 0 || std::strcmp(argv[i], "--sensor") == 0) &&
                   i + 1 < argc) {
            const bool focal = argv[i][2] == 'f';
            const double v = PositiveNumber(argv[++i]);
            if (v <= 0) {
                std::fprintf(
                    stderr, "corvex_demo: %s wants a positive number (%s), not \"%s\"\n", argv[i - 1],
                    focal ? "pixels of the image width" : "millimetres of the sensor width", argv[i]);
                return 2;
            }
            (focal ? lens.focalPx : lens.sensorMM) = v;
        } else if (argv[i][0] == '-') {
            std::fprintf(stderr, "%s", kUsage);
            return 2;
        } else {
            scene = argv[i];
        }
    }
    if (!sequence && (lens.focalPx > 0 || lens.sensorMM > 0 || !table.empty())) {
        std::fprintf(stderr, "corvex_demo: --camera, --focal and --sensor go with --sequence\n%s", kUsage);
        return 2;
    }
    // The sequence and the files it will write are checked before anything
    // runs, so a bad one fails at once.
    std::vector<std::string> files;
    if (sequence) {
        const std::string why = CheckSequence(sequence, files);
        if (!why.empty()) {
            std::fprintf(stderr, "corvex_demo: %s\n", why.c_str());
            return 1;
        }
        if (scene.empty()) scene = (temp / "corvex_demo_sequence.cxi").string();
        if (table.empty()) table = std::filesystem::path(scene).replace_extension().string() + "_camera.txt";
    }
    for (const auto& [path, what] :
         {std::pair<std::string, const char*>{scene, "scene file"}, {table, "camera table"}}) {
        if (path.empty()) continue;
        const std::string why = CannotWrite(path, what);
        if (!why.empty()) {
            std::fprintf(stderr, "corvex_demo: %s\n", why.c_str());
            return 1;
        }
    }
    ResetPrefs(0);
    ApplyStartupPrefs();
    LoadBuiltinConfig();
    CheckMaxThreads();
    StartTaskServer(1);
    int status;
    if (sequence) {
        status = SequenceDemo(sequence, files, scene, table, lens);
    } else {
        status = SolveDemo(scene.empty() ? (temp / "corvex_demo.cxi").string() : scene);
        if (status == 0) status = FootageDemo((temp / "corvex_demo_footage").string());
    }
    FreeLayouts();
    return status;
}
