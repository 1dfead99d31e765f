// Checkerboard corner detection per view: ours (CvxI::LensGridFind, which
// makes the corner image with CheckeredCorners, detects, makes one tracker
// per corner and refines them) against OpenCV's findChessboardCorners +
// cornerSubPix on the same images: the chessboard views of Debian's
// opencv-doc (640x480, nine by six inner corners) and a rendered 1920x1080
// board through a k = -0.05 lens (15 by 8). Our frames come from the shot
// cache, warm (read once before the clock starts), as the peer's are in
// memory; the trackers made are deleted, and the undo step accepted and
// flushed, outside the clock.
//
// And the calibration: six rendered 1920x1080 views of the board through the
// k = -0.05 lens, turned within the grid model's 5 degrees, its inner corners
// found on the first view and tracked through the others; then the whole
// lens grid analysis (LensGrid::Run in an undo step of its own, undone
// outside the clock) beside
// OpenCV's calibrateCamera on the same tracked corners, each with its final
// RMS error and focal length as counters.
//
// And the photographs calibrated by the camera solver, left and right views:
// our own corners and cells on the opencv-doc views (LensGridFind's corners
// named by the lens grid's naming, the views whose named saddles fill the
// board's block; OpenCV plays no part), one tracker per board corner pegged
// at its board position, the views a survey of stills, one fixed lens with
// its field of view, quadratic and quartic terms and centre solved
// (CvxI::SolveScene, from nothing solved each run), beside calibrateCamera
// on the same corners: its default model, and the model the solver's lens
// is (k1 k2, one focal length, no tangential terms).

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/paired_ratios.h"
#include "engine/autotrack/blip_access.h"
#include "engine/autotrack/blip_filters.h"
#include "engine/images/img_buffer.h"
#include "engine/images/tracker_images.h"
#include "engine/lens/lens_grid.h"
#include "engine/lens/lens_grid_find.h"
#include "engine/platform/cpu_features.h"
#include "engine/platform/kernel_dispatch.h"
#include "engine/platform/tab.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/scene.h"
#include "testsupport/board_photos.h"
#include "testsupport/checkerboard.h"
#include "testsupport/pool_scope.h"

#if CORVEX_BENCH_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

const char* const kPhotoFolder = "/usr/share/doc/opencv-doc/examples/data";

struct Views {
    std::string folder;
    std::unique_ptr<CvxI> app;
    int frames = 0;
    int columns = 0, rows = 0;  // inner corners
    std::string missing;
#if CORVEX_BENCH_OPENCV
    std::vector<cv::Mat> grey;
#endif

    // photos: the opencv-doc views; else one rendered board.
    explicit Views(bool photos) {
        char tmpl[] = "/tmp/corvex_lens_grid_bench_XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        folder = tmpl;
        app = std::make_unique<CvxI>(1);
        app->NewScene();
        if (photos)
            Photos();
        else
            Rendered();
        for (int f = 0; f < frames; f++) {
            ImgBuffer* img = app->BorrowImage(0, f, 0);
            if (img) img->OptRelease();
        }
    }
    ~Views() {
        app.reset();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    void Photos() {
        columns = 9;
        rows = 6;
#if CORVEX_BENCH_OPENCV
        for (int i = 1; i <= 14; i++) {
            char name[32];
            std::snprintf(name, sizeof name, "/left%02d.jpg", i);
            struct stat info;
            if (stat((std::string(kPhotoFolder) + name).c_str(), &info) != 0) continue;
            cv::Mat g = cv::imread(std::string(kPhotoFolder) + name, cv::IMREAD_GRAYSCALE);
            if (g.empty()) continue;
            cv::Mat bgr;
            cv::cvtColor(g, bgr, cv::COLOR_GRAY2BGR);
            std::snprintf(name, sizeof name, "/photo.%04d.bmp", frames + 1);
            cv::imwrite(folder + name, bgr);
            grey.push_back(g);
            frames++;
        }
#endif
        if (frames == 0) {
            missing = "no chessboard views (install opencv-doc)";
            return;
        }
        UndoSuspender quiet(app.get());
        app->SetShotName(0, (folder + "/photo.0001.bmp").c_str());
        app->SetShotFrameCount(0, frames);
        app->SetShotStart(0, 0);
        app->SetShotEnd(0, frames - 1);
        app->SetShotAspect(0, 640.0 / 480.0);
        app->FlushShot(0);
    }

    void Rendered() {
        corvex::shotkit::CheckerboardOptions board;
        columns = board.columns - 1;
        rows = board.rows - 1;
        std::vector<corvex::shotkit::CheckerboardFrame> truth;
        std::string error;
        {
            corvex::test::PoolScope pool(8);
            if (!corvex::shotkit::AttachCheckerboardShot(*app, 0, {board}, folder, truth, &error)) {
                missing = error;
                return;
            }
        }
        frames = 1;
#if CORVEX_BENCH_OPENCV
        grey.push_back(cv::imread(folder + "/board.0001.bmp", cv::IMREAD_GRAYSCALE));
#endif
    }
};

Views& Photos() {
    static Views v(true);
    return v;
}
Views& Rendered() {
    static Views v(false);
    return v;
}

void RunOurs(benchmark::State& state, Views& v) {
    if (!v.missing.empty()) {
        state.SkipWithError(v.missing.c_str());
        return;
    }
    const int threads = int(state.range(0));
    corvex::test::PoolScope pool(threads > 1 ? threads : 0);
    CvxI* app = v.app.get();
    const Pint cam = 0;
    long found = 0;
    for (auto _ : state) {
        found = 0;
        for (int f = 0; f < v.frames; f++) {
            found += app->LensGridFind(cam, f, 1);
            state.PauseTiming();
            app->ClearSelection();
            for (int i = 0; i < app->NTracker(cam); i++) app->SetSelected(app->Tracker(cam, i), 1);
            app->DeleteSelectedTrackers(nullptr);
            // One find is one undo step; left pending, hundreds of runs'
            // records would make every allocation of the next run slower.
            app->Accept("Lens grid find");
            app->FlushUndo();
            state.ResumeTiming();
        }
    }
    state.counters["trackers/view"] = double(found) / v.frames;
    state.SetItemsProcessed(state.iterations() * v.frames);
}

void BM_LensGridFindPhotos(benchmark::State& state) { RunOurs(state, Photos()); }
void BM_LensGridFindRendered(benchmark::State& state) { RunOurs(state, Rendered()); }

BENCHMARK(BM_LensGridFindPhotos)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_LensGridFindRendered)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The detection stages of LensGridFind one at a time on the same views, each
// fed the previous stage's output made outside the clock: 0 the corner image
// (CheckeredCorners), 1 its 16-bit copy, 2 the Gaussian (PooledGaussFilter),
// 3 the candidate scan (ScanGridSpots with CheckBlip and InteRgn); 4 stages 0
// and 1 in one as LensGridFind has them (CheckeredCorners16); 5 the making of
// the merged candidates' trackers as the finder makes them (its new trackers
// and their settings; deleted, and the undo step flushed, outside the clock).
struct StageInputs {
    std::vector<ImgBuffer*> corners;
    std::vector<BWImage*> grey, gauss;
    std::vector<std::vector<GridCorner>> merged;
    BWImage* ring = nullptr;
    int sx = 3, sy = 3, rx = 2, ry = 2, w = 0, h = 0, b = 0;
    double aspect = 1;

    explicit StageInputs(Views& v) {
        if (!v.missing.empty()) return;
        CvxI* app = v.app.get();
        app->GetDim(0, w, h);
        aspect = app->GetShotAspect(0);
        const double pa = app->GetShotPixAspect(0);
        b = static_cast<int>(std::lround(w * 12.0 / 1920));
        sx = std::max(3, b | 1);
        sy = std::max(3, static_cast<int>(std::lround((b | 1) / pa)) | 1);
        rx = (sx - 1) + (sx - 1) / 4, ry = (sy - 1) + (sy - 1) / 4;
        ring = BlipAccess::MakeRingKernel(2 * rx + 1, 2 * ry + 1);
        corvex::test::PoolScope pool(8);
        for (int f = 0; f < v.frames; f++) {
            ImgBuffer* img = app->BorrowImage(0, f, 0);
            corners.push_back(img ? CheckeredCorners(img, 4.0, aspect) : nullptr);
            if (img) img->OptRelease();
            grey.push_back(CornerImageTo16(corners.back()));
            gauss.push_back(grey.back() ? PooledGaussFilter(grey.back(), sx, sy, 1) : nullptr);
            merged.emplace_back();
            if (gauss.back()) {
                merged.back() = ScanGridSpots(gauss.back(), grey.back(), ring, rx, ry, w, h);
                MergeGridCorners(merged.back(), 4.0 / h, 4.0 * pa / h, nullptr);
            }
        }
    }
    ~StageInputs() {
        for (ImgBuffer* c : corners) delete c;
        for (BWImage* g : grey) FreeBWImage(g);
        for (BWImage* g : gauss) FreeBWImage(g);
        FreeBWImage(ring);
    }
};

// The finder's making of one frame's trackers, call for call.
[[gnu::noinline]] long MakeStageTrackers(CvxI& app, int frame, const std::vector<GridCorner>& candidates, int b,
                                         int w) {
    app.ClearSelection();
    long made = 0;
    TrackerMaking making(app);
    for (const GridCorner& c : candidates) {
        if (c.strength <= 2559) continue;
        const TkInt t = NewGridTracker(app, 0, frame, c, b, w);
        benchmark::DoNotOptimize(app.GetTrackerID(t));
        made++;
    }
    return made;
}

void RunStage(benchmark::State& state, Views& v) {
    static std::map<Views*, std::unique_ptr<StageInputs>> inputs;
    std::unique_ptr<StageInputs>& in = inputs[&v];
    if (!in) in = std::make_unique<StageInputs>(v);
    if (!v.missing.empty() || !in->ring) {
        state.SkipWithError(v.missing.empty() ? "no ring kernel" : v.missing.c_str());
        return;
    }
    const int threads = int(state.range(0)), stage = int(state.range(1));
    corvex::test::PoolScope pool(threads > 1 ? threads : 0);
    CvxI* app = v.app.get();
    long spots = 0;
    for (auto _ : state) {
        spots = 0;
        for (int f = 0; f < v.frames; f++) {
            if (stage == 0) {
                ImgBuffer* img = app->BorrowImage(0, f, 0);
                ImgBuffer* c = img ? CheckeredCorners(img, 4.0, in->aspect) : nullptr;
                if (img) img->OptRelease();
                delete c;
            } else if (stage == 4) {
                ImgBuffer* img = app->BorrowImage(0, f, 0);
                BWImage* g = img ? CheckeredCorners16(img, 4.0, in->aspect) : nullptr;
                if (img) img->OptRelease();
                FreeBWImage(g);
            } else if (stage == 1) {
                FreeBWImage(CornerImageTo16(in->corners[size_t(f)]));
            } else if (stage == 2) {
                if (in->grey[size_t(f)])
                    FreeBWImage(PooledGaussFilter(in->grey[size_t(f)], in->sx, in->sy, 1));
            } else if (stage == 5) {
                spots += MakeStageTrackers(*app, f, in->merged[size_t(f)], in->b, in->w);
                state.PauseTiming();
                app->ClearSelection();
                for (int i = 0; i < app->NTracker(0); i++) app->SetSelected(app->Tracker(0, i), 1);
                app->DeleteSelectedTrackers(nullptr);
                app->Accept("Lens grid find");
                app->FlushUndo();
                state.ResumeTiming();
            } else if (in->gauss[size_t(f)]) {
                spots += long(ScanGridSpots(in->gauss[size_t(f)], in->grey[size_t(f)], in->ring, in->rx,
                                            in->ry, in->w, in->h)
                                  .size());
            }
        }
    }
    if (stage == 3) state.counters["spots/view"] = double(spots) / v.frames;
    if (stage == 5) state.counters["trackers/view"] = double(spots) / v.frames;
    state.SetItemsProcessed(state.iterations() * v.frames);
}

void BM_StagePhotos(benchmark::State& state) { RunStage(state, Photos()); }
void BM_StageRendered(benchmark::State& state) { RunStage(state, Rendered()); }

void StageArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"threads", "stage"});
    for (int stage = 0; stage < 6; stage++)
        for (int threads : {1, 8}) b->Args({threads, stage});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_StagePhotos)->Apply(StageArgs);
BENCHMARK(BM_StageRendered)->Apply(StageArgs);

// The calibration footage: views of the kit's board swaying within the
// model's angles (roll, tilt, pan in degrees), a little from view to view so
// that the trackers follow.
const double kCalibPoses[][3] = {{1.0, 2.5, -3.0}, {1.3, 3.0, -2.5}, {1.6, 3.4, -2.0},
                                 {1.9, 2.9, -1.5}, {2.2, 2.4, -1.0}, {2.5, 1.9, -0.5}};
constexpr int kCalibViews = 6;

struct Calibration {
    std::string folder;
    std::unique_ptr<CvxI> app;
    std::string missing;
    int width = 1920, height = 1080;
    double truthFocal = 0;  // pixels
    double worstTrack = 0;  // tracked corners against the rendering's truth, pixels
    int corners = 0;        // tracked corners over all views
    // Per view: the tracked corners (pixels) and their board cells.
    std::vector<std::vector<PoinT>> pixels;
    std::vector<std::vector<std::pair<int, int>>> cells;

    Calibration() {
        char tmpl[] = "/tmp/corvex_lens_grid_calib_XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        folder = tmpl;
        app = std::make_unique<CvxI>(1);
        app->NewScene();
        corvex::test::PoolScope pool(8);
        std::vector<corvex::shotkit::CheckerboardOptions> views;
        for (const auto& p : kCalibPoses) {
            corvex::shotkit::CheckerboardOptions o;
            o.rollDeg = p[0], o.tiltDeg = p[1], o.panDeg = p[2];
            views.push_back(o);
        }
        truthFocal = width / 2.0 / std::tan(views[0].fovDeg / 2 * 3.14159265358979323846 / 180);
        std::vector<corvex::shotkit::CheckerboardFrame> truth;
        if (!corvex::shotkit::AttachCheckerboardShot(*app, 0, views, folder, truth, &missing)) return;
        auto nearest = [&](const PoinT& uv, int f, double& d) {
            const PoinT px((uv.x + 1) * width / 2 - 0.5, (uv.y + 1) * height / 2 - 0.5);
            const corvex::shotkit::GridPointTruth* best = nullptr;
            d = 1e9;
            for (const auto& t : truth[size_t(f)].points) {
                const double e = std::hypot(px.x - t.pixel.x, px.y - t.pixel.y);
                if (e < d) d = e, best = &t;
            }
            return best;
        };
        // The finder's marks on the board's outline are no corners: they go,
        // as the user deletes them.
        const Pint cam = 0;
        app->LensGridFind(cam, 0, 1);
        Tab<int> outline;
        for (int i = 0; i < app->NTracker(cam); i++) {
            double d = 0;
            const TkInt t = app->Tracker(cam, i);
            const auto* at = nearest(app->GetTrackerPos(t, 0, 0), 0, d);
            if (!at || !at->inner || d > 1) outline.Append(t);
        }
        app->DeleteSelectedTrackers(&outline);
        Tab<TkInt> list;
        for (int i = 0; i < app->NTracker(cam); i++) list.Append(app->Tracker(cam, i));
        for (int f = 1; f < kCalibViews; f++) app->RunTrackers(2, f, &list);
        pixels.resize(kCalibViews);
        cells.resize(kCalibViews);
        for (int i = 0; i < list.Count(); i++) {
            double d0 = 0;
            const auto* cell = nearest(app->GetTrackerPos(list[i], 0, 0), 0, d0);
            for (int f = 0; f < kCalibViews; f++) {
                if (f > 0 && !(app->GetTrackerOutcome(list[i], f) & 4)) continue;
                const PoinT uv = app->GetTrackerPos(list[i], f, 0);
                double d = 0;
                nearest(uv, f, d);
                worstTrack = std::max(worstTrack, d);
                pixels[size_t(f)].emplace_back((uv.x + 1) * width / 2 - 0.5, (uv.y + 1) * height / 2 - 0.5);
                cells[size_t(f)].emplace_back(cell->column, cell->row);
                corners++;
            }
        }
        if (list.Count() < 100) missing = "too few corners found on the rendered board";
        // The footage and its trackers are where every timed run starts: no
        // undo step of their own, so that undoing a run takes back only it.
        app->Accept("Calibration footage");
        app->FlushUndo();
    }
    ~Calibration() {
        app.reset();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

Calibration& Calib() {
    static Calibration c;
    return c;
}

void BM_LensGridCalibrate(benchmark::State& state) {
    Calibration& c = Calib();
    if (!c.missing.empty()) {
        state.SkipWithError(c.missing.c_str());
        return;
    }
    const int threads = int(state.range(0));
    corvex::test::PoolScope pool(threads > 1 ? threads : 0);
    CvxI* app = c.app.get();
    LensGridResult result;
    double focal = 0;
    int ok = 0;
    std::string why;
    for (auto _ : state) {
        // The engine entry point's own undo step, opened and undone outside
        // the clock, so that every run starts from the tracked corners.
        state.PauseTiming();
        app->Begin();
        state.ResumeTiming();
        LensGridArgs args;
        args.object = 0;
        LensGrid grid(app, args);
        ok = grid.Run(result);
        state.PauseTiming();
        why = static_cast<const char*>(grid.message);
        // The model's perspective is one over the focal length in half heights.
        focal = c.height / 2.0 / std::exp(grid.records.empty() ? 0 : grid.records[0].logPerspective);
        app->Accept("Lens Grid Analysis");
        app->UndoScene(0);
        state.ResumeTiming();
    }
    if (!ok) {
        why = "the analysis did not complete: " + why;
        state.SkipWithError(why.c_str());
        return;
    }
    state.counters["rms_px"] = result.error;
    state.counters["focal_px"] = focal;
    state.counters["truth_focal_px"] = c.truthFocal;
    state.counters["corners"] = c.corners;
    state.counters["worst_track_px"] = c.worstTrack;
}
BENCHMARK(BM_LensGridCalibrate)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The photographs of one side as a calibration for the camera solver, on
// our own corners and cells. Needs OpenCV to read the views.
struct PhotoSolve {
    std::string folder;
    std::unique_ptr<CvxI> app;
    std::string missing = "built without OpenCV";
    int width = 640, height = 480, views = 0, corners = 0;
    double worldSize = 0;
    corvex::test::BoardTracks tracked;

    explicit PhotoSolve(const char* side) {
#if CORVEX_BENCH_OPENCV
        char tmpl[] = "/tmp/corvex_lens_grid_photo_solve_XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        folder = tmpl;
        // The solver's settings at their factory values.
        ResetPrefs(0);
        app = std::make_unique<CvxI>(1);
        app->NewScene();
        int frames = 0;
        for (int i = 1; i <= 14; i++) {
            char name[32];
            std::snprintf(name, sizeof name, "/%s%02d.jpg", side, i);
            struct stat info;
            if (stat((std::string(kPhotoFolder) + name).c_str(), &info) != 0) continue;
            cv::Mat g = cv::imread(std::string(kPhotoFolder) + name, cv::IMREAD_GRAYSCALE);
            if (g.empty()) continue;
            cv::Mat bgr;
            cv::cvtColor(g, bgr, cv::COLOR_GRAY2BGR);
            std::snprintf(name, sizeof name, "/photo.%04d.bmp", ++frames);
            cv::imwrite(folder + name, bgr);
        }
        missing = frames ? "" : "no chessboard views (install opencv-doc)";
        if (frames == 0) return;
        const Pint cam = 0;
        corvex::test::OpenPhotoShot(app.get(), folder, frames, width, height);
        {
            corvex::test::PoolScope pool(8);
            views =
                corvex::test::NameBoardCorners(app.get(), cam, frames, width, height, 9, 6, tracked).joined;
        }
        if (views < 3 || tracked.size() != 54) {
            missing = "too few views with the whole board named";
            return;
        }
        for (const auto& [cell, track] : tracked) corners += int(track.size());
        corvex::test::SetUpBoardSolve(app.get(), cam, frames,
                                      corvex::test::MakeBoardTrackers(app.get(), cam, tracked), tracked);
        worldSize = app->GetObjWorldSize(cam);
#else
        (void)side;
#endif
    }
    ~PhotoSolve() {
        app.reset();
        std::error_code ec;
        if (!folder.empty()) std::filesystem::remove_all(folder, ec);
    }

    // Where the last solve left the scene: nothing solved, the lens
    // undistorted, the world size of the start.
    void Reset() { corvex::test::ResetBoardSolve(app.get(), 0, worldSize); }

    // The RMS over every corner observation of the pixel distance from the
    // board corner through the solved pose, field of view and lens, or -1
    // when a view is not solved; the focal length in pixels.
    double Reproject(double& focal) {
        const corvex::test::BoardFit fit = corvex::test::ReprojectBoard(app.get(), 0, tracked, width, height);
        focal = fit.focal;
        return fit.unsolved || fit.unmapped || !fit.observations ? -1 : fit.rms;
    }
};

// side 0: the left views, 1 the right ones.
PhotoSolve& PhotoCalib(int side) {
    static PhotoSolve left("left"), right("right");
    return side ? right : left;
}

void BM_PhotoSolve(benchmark::State& state) {
    PhotoSolve& p = PhotoCalib(int(state.range(1)));
    if (!p.missing.empty()) {
        state.SkipWithError(p.missing.c_str());
        return;
    }
    const int threads = int(state.range(0));
    corvex::test::PoolScope pool(threads > 1 ? threads : 0);
    CvxI* app = p.app.get();
    int ok = 0;
    for (auto _ : state) {
        state.PauseTiming();
        p.Reset();
        app->solveCancel = 0;
        app->solvePhase = -1;
        app->phaseRerun = 2;
        state.ResumeTiming();
        ok = app->SolveScene();
    }
    double focal = 0;
    const double rms = p.Reproject(focal);
    if (ok != 1 || rms < 0) {
        state.SkipWithError("the solve did not pose every view with the board");
        return;
    }
    state.counters["rms_px"] = rms;
    state.counters["focal_px"] = focal;
    state.counters["views"] = p.views;
    state.counters["corners"] = p.corners;
}
BENCHMARK(BM_PhotoSolve)
    ->ArgNames({"threads", "side"})
    ->Args({1, 0})
    ->Args({8, 0})
    ->Args({1, 1})
    ->Args({8, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

#if CORVEX_BENCH_OPENCV
void RunPeer(benchmark::State& state, Views& v) {
    if (!v.missing.empty()) {
        state.SkipWithError(v.missing.c_str());
        return;
    }
    const int saved = cv::getNumThreads();
    cv::setNumThreads(int(state.range(0)));
    const cv::TermCriteria criteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 30, 0.001);
    std::vector<cv::Point2f> corners;
    long found = 0;
    for (auto _ : state) {
        found = 0;
        for (const cv::Mat& g : v.grey) {
            if (!cv::findChessboardCorners(g, cv::Size(v.columns, v.rows), corners,
                                           cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE))
                continue;
            // An 11 x 11 window (winSize is its half side): the tutorial's
            // winSize 11 spans the board's margin on steep views and pulls
            // the outer corners pixels off.
            cv::cornerSubPix(g, corners, cv::Size(5, 5), cv::Size(-1, -1), criteria);
            found += long(corners.size());
        }
        benchmark::DoNotOptimize(corners.data());
    }
    cv::setNumThreads(saved);
    state.counters["corners/view"] = double(found) / v.frames;
    state.SetItemsProcessed(state.iterations() * v.frames);
}

void BM_CvChessboardPhotos(benchmark::State& state) { RunPeer(state, Photos()); }
void BM_CvChessboardRendered(benchmark::State& state) { RunPeer(state, Rendered()); }

BENCHMARK(BM_CvChessboardPhotos)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_CvChessboardRendered)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_CvCalibrateCamera(benchmark::State& state) {
    Calibration& c = Calib();
    if (!c.missing.empty()) {
        state.SkipWithError(c.missing.c_str());
        return;
    }
    std::vector<std::vector<cv::Point3f>> board;
    std::vector<std::vector<cv::Point2f>> image;
    for (size_t f = 0; f < c.pixels.size(); f++) {
        board.emplace_back();
        image.emplace_back();
        for (size_t i = 0; i < c.pixels[f].size(); i++) {
            board.back().emplace_back(float(c.cells[f][i].first), float(c.cells[f][i].second), 0.0f);
            image.back().emplace_back(float(c.pixels[f][i].x), float(c.pixels[f][i].y));
        }
    }
    const int saved = cv::getNumThreads();
    cv::setNumThreads(int(state.range(0)));
    double rms = 0;
    cv::Mat K, dist;
    for (auto _ : state) {
        std::vector<cv::Mat> rvecs, tvecs;
        K = cv::Mat();
        dist = cv::Mat();
        rms = cv::calibrateCamera(board, image, cv::Size(c.width, c.height), K, dist, rvecs, tvecs);
        benchmark::DoNotOptimize(rms);
    }
    cv::setNumThreads(saved);
    state.counters["rms_px"] = rms;
    state.counters["focal_px"] = K.at<double>(1, 1);
    state.counters["truth_focal_px"] = c.truthFocal;
    state.counters["corners"] = c.corners;
    state.counters["worst_track_px"] = c.worstTrack;
}
BENCHMARK(BM_CvCalibrateCamera)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// calibrateCamera on the corners the solver had: args threads, model (0 its
// default, 1 the solver's: one focal length, no tangential terms, k3 0) and
// side.
void BM_CvCalibratePhotos(benchmark::State& state) {
    PhotoSolve& p = PhotoCalib(int(state.range(2)));
    if (!p.missing.empty()) {
        state.SkipWithError(p.missing.c_str());
        return;
    }
    std::map<int, std::pair<std::vector<cv::Point3f>, std::vector<cv::Point2f>>> views;
    for (const auto& [cell, track] : p.tracked)
        for (const auto& [f, uv] : track) {
            views[f].first.emplace_back(float(cell.first), float(cell.second), 0.0f);
            const PoinT px = corvex::test::PhotoPixels(uv, p.width, p.height);
            views[f].second.emplace_back(float(px.x), float(px.y));
        }
    std::vector<std::vector<cv::Point3f>> board;
    std::vector<std::vector<cv::Point2f>> image;
    for (auto& [f, v] : views) {
        board.push_back(v.first);
        image.push_back(v.second);
    }
    const bool closest = state.range(1) == 1;
    const int flags = closest ? cv::CALIB_FIX_ASPECT_RATIO | cv::CALIB_ZERO_TANGENT_DIST | cv::CALIB_FIX_K3 |
                                    cv::CALIB_USE_INTRINSIC_GUESS
                              : 0;
    const int saved = cv::getNumThreads();
    cv::setNumThreads(int(state.range(0)));
    double rms = 0;
    cv::Mat K, dist;
    for (auto _ : state) {
        std::vector<cv::Mat> rvecs, tvecs;
        K = (cv::Mat_<double>(3, 3) << 500, 0, (p.width - 1) / 2.0, 0, 500, (p.height - 1) / 2.0, 0, 0, 1);
        dist = cv::Mat();
        rms = cv::calibrateCamera(board, image, cv::Size(p.width, p.height), K, dist, rvecs, tvecs, flags);
        benchmark::DoNotOptimize(rms);
    }
    cv::setNumThreads(saved);
    state.counters["rms_px"] = rms;
    state.counters["focal_px"] = K.at<double>(1, 1);
    state.counters["views"] = p.views;
    state.counters["corners"] = p.corners;
}
BENCHMARK(BM_CvCalibratePhotos)
    ->ArgNames({"threads", "model", "side"})
    ->Args({1, 0, 0})
    ->Args({1, 1, 0})
    ->Args({8, 0, 0})
    ->Args({8, 1, 0})
    ->Args({1, 0, 1})
    ->Args({1, 1, 1})
    ->Args({8, 0, 1})
    ->Args({8, 1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
#endif

// Every tracker LensGridFind keeps on every view, its position at the view
// as the bits of its two doubles, inline and on 8 workers: two builds' dumps
// compared byte for byte show that a change to the finder kept its answers.
void DumpTrackers(const char* path) {
    FILE* out = std::fopen(path, "w");
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path);
        return;
    }
    for (int photos = 1; photos >= 0; photos--) {
        Views& v = photos ? Photos() : Rendered();
        if (!v.missing.empty()) {
            std::fprintf(out, "%s: %s\n", photos ? "photos" : "rendered", v.missing.c_str());
            continue;
        }
        for (int threads : {0, 8}) {
            corvex::test::PoolScope pool(threads);
            CvxI* app = v.app.get();
            for (int f = 0; f < v.frames; f++) {
                app->LensGridFind(0, f, 1);
                std::fprintf(out, "%s threads %d view %d: %d trackers\n", photos ? "photos" : "rendered", threads,
                             f, app->NTracker(0));
                for (int i = 0; i < app->NTracker(0); i++) {
                    const TkInt t = app->Tracker(0, i);
                    const PoinT p = app->GetTrackerPos(t, f, 0);
                    uint64_t x = 0, y = 0;
                    std::memcpy(&x, &p.x, 8);
                    std::memcpy(&y, &p.y, 8);
                    // And the score and outcome of its history, its key and its name.
                    PoinT h;
                    double score = 0;
                    const int outcome = app->GetTrackerHistory(t, f, h, score, 1);
                    PoinT key;
                    app->GetTrackerKey(t, f, key, 1);
                    uint64_t s = 0, kx = 0, ky = 0;
                    std::memcpy(&s, &score, 8);
                    std::memcpy(&kx, &key.x, 8);
                    std::memcpy(&ky, &key.y, 8);
                    RString name;
                    app->GetTrackerName(t, name);
                    std::fprintf(out, "%016llx %016llx %.6f %.6f score %016llx outcome %d key %016llx %016llx ",
                                 (unsigned long long)x, (unsigned long long)y, p.x, p.y, (unsigned long long)s,
                                 outcome, (unsigned long long)kx, (unsigned long long)ky);
                    std::fprintf(out, "%s\n", static_cast<const char*>(name));
                }
                app->ClearSelection();
                for (int i = 0; i < app->NTracker(0); i++) app->SetSelected(app->Tracker(0, i), 1);
                app->DeleteSelectedTrackers(nullptr);
            }
        }
    }
    std::fclose(out);
}

}  // namespace

int main(int argc, char** argv) {
    CheckCPUFeatures();
    if (const char* path = std::getenv("CORVEX_LENS_GRID_DUMP")) {
        DumpTrackers(path);
        return 0;
    }
    benchmark::AddCustomContext("views",
                                "photos: the chessboard views left01..left14 of opencv-doc that exist "
                                "(640x480 grey, 9x6 inner corners); rendered: one 1920x1080 8-bit board, "
                                "15x8 inner corners, through a k = -0.05 lens");
    benchmark::AddCustomContext("corner sums",
                                KernelsUseAVX512() ? "AVX-512 (bands of 16 rows)" : "AVX (bands of 8 rows)");
    benchmark::AddCustomContext("ours",
                                "LensGridFind(checkerboard): CheckeredCorners (scale 4), blip detection, "
                                "one symmetric tracker per corner refined on the pool; frames warm in the "
                                "shot cache; the trackers' deletion and the undo step's flush are outside the clock");
    benchmark::AddCustomContext("calibration",
                                "six rendered 1920x1080 board views (15x8 inner corners, k = -0.05, 50 "
                                "degrees, turned within 5 degrees), corners found on the first view and "
                                "tracked; ours: LensGrid::Run (naming, estimates, stages, MetaOpt, the "
                                "result applied; undone outside the clock); peer: calibrateCamera (its "
                                "default model k1 k2 p1 p2 k3) on the same tracked corners; rms_px and "
                                "focal_px are each one's final RMS error and focal length");
    benchmark::AddCustomContext("photo solve",
                                "side 0 the left opencv-doc views, 1 the right ones; our own corners and "
                                "cells (LensGridFind, the lens grid's naming, the views whose named saddles "
                                "fill the 9x6 block), one tracker per board corner pegged at its board "
                                "position, a survey of stills from seed points, one fixed "
                                "lens: field of view, quadratic and quartic terms and centre solved by "
                                "SolveScene from nothing solved (the reset is outside the clock); peer: "
                                "calibrateCamera on the same corners, model 0 its default (k1 k2 p1 p2 k3, "
                                "fx fy), model 1 the solver's (FIX_ASPECT_RATIO, ZERO_TANGENT_DIST, "
                                "FIX_K3); rms_px: RMS over the corner observations of the pixel distance");
#if CORVEX_BENCH_OPENCV
    benchmark::AddCustomContext("peer",
                                std::string("OpenCV ") + CV_VERSION +
                                    ": findChessboardCorners (ADAPTIVE_THRESH | NORMALIZE_IMAGE, "
                                    "its defaults) + cornerSubPix 11x11 (winSize 5), EPS|COUNT 30 / 0.001 "
                                    "(its calibration tutorial's settings), cv::setNumThreads as "
                                    "the thread count");
#endif
    return RunWithPairedRatios(argc, argv,
                               {{"photos, 1 thread / chessboard + subpix",
                                 "BM_LensGridFindPhotos/threads:1/real_time",
                                 {"BM_CvChessboardPhotos/threads:1/real_time"}},
                                {"photos, 8 threads / chessboard + subpix",
                                 "BM_LensGridFindPhotos/threads:8/real_time",
                                 {"BM_CvChessboardPhotos/threads:8/real_time"}},
                                {"rendered 1080p, 1 thread / chessboard + subpix",
                                 "BM_LensGridFindRendered/threads:1/real_time",
                                 {"BM_CvChessboardRendered/threads:1/real_time"}},
                                {"rendered 1080p, 8 threads / chessboard + subpix",
                                 "BM_LensGridFindRendered/threads:8/real_time",
                                 {"BM_CvChessboardRendered/threads:8/real_time"}},
                                {"calibration, 1 thread / calibrateCamera",
                                 "BM_LensGridCalibrate/threads:1/real_time",
                                 {"BM_CvCalibrateCamera/threads:1/real_time"}},
                                {"calibration, 8 threads / calibrateCamera",
                                 "BM_LensGridCalibrate/threads:8/real_time",
                                 {"BM_CvCalibrateCamera/threads:8/real_time"}},
                                {"photo solve left, 1 thread / calibrateCamera (same model)",
                                 "BM_PhotoSolve/threads:1/side:0/real_time",
                                 {"BM_CvCalibratePhotos/threads:1/model:1/side:0/real_time"}},
                                {"photo solve left, 8 threads / calibrateCamera (same model)",
                                 "BM_PhotoSolve/threads:8/side:0/real_time",
                                 {"BM_CvCalibratePhotos/threads:8/model:1/side:0/real_time"}},
                                {"photo solve right, 1 thread / calibrateCamera (same model)",
                                 "BM_PhotoSolve/threads:1/side:1/real_time",
                                 {"BM_CvCalibratePhotos/threads:1/model:1/side:1/real_time"}},
                                {"photo solve right, 8 threads / calibrateCamera (same model)",
                                 "BM_PhotoSolve/threads:8/side:1/real_time",
                                 {"BM_CvCalibratePhotos/threads:8/model:1/side:1/real_time"}}});
}
