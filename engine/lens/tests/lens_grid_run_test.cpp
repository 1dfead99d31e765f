// The lens grid analysis run on trackers placed exactly on a flat grid seen
// through a pinhole camera and a quadratic lens, several poses of the board
// making the frames: the lens and focal length recovered, the cells named,
// the same answer on any number of threads, cancels and failed presets that
// leave the shot untouched, the whole analysis as one undo step, and a board
// turned far past the model's angles fitted from its own pose.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/lens/lens_grid.h"
#include "engine/lens/tests/lens_grid_shot_state.h"
#include "engine/platform/progress_dialog.h"
#include "engine/platform/window_host.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/checkerboard.h"
#include "testsupport/pool_scope.h"
#include "testsupport/recording_log.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

using corvex::test::PoolScope;
using corvex::test::TempDir;

namespace {

constexpr double kLgrDeg = 0.017453292519943295;

// One view of the board: its rotation (degrees, about x, y, then z), its
// centre's offset across the view and its distance, in board squares.
struct LgrPose {
    double ax, ay, az;
    double tx, ty, depth;
};

// The camera: focal length in half image heights, lens centre in position
// units (x times the aspect), and the lens factor 1 + k2 r^2 of the
// undistorted radius r in the same units.
struct LgrCamera {
    double focal = 3.0;
    double cu = 0.02, cv = -0.015;
    double k2 = -0.05;
};

// The analysis fits one grid spacing to every view: the board keeps its
// distance and turns a little (within the model's 5 degrees), each view
// tilted so that each shows the perspective.
const LgrPose kLgrPoses[] = {
    {2, -1.5, 1, 0, 0, 12},    {3.5, -2, 0.5, 0.4, -0.3, 12},  {-3, 3, -1, -0.5, 0.2, 12},
    {2, 3.5, 2, 0.3, 0.4, 12}, {-3.5, -3, -2, -0.2, -0.4, 12}, {1, -3.5, 3, 0.6, 0.1, 12},
};

class LensGridRunTest : public corvex::test::FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        shot = app->GetObjShot(cam);
        aspect = app->GetShotAspect(shot);
    }
    // The grid analysed with what the run logs caught in log.
    int AnalyzeCaught(LensGridArgs& args, LensGridResult& result, corvex::test::RecordingLog& log) {
        Loggia* saved = loggia;
        loggia = &log;
        const int ok = app->AnalyzeLensGrid(nullptr, args, result);
        loggia = saved;
        return ok;
    }

    // The board's corners columns -cols..cols, rows -rows..rows on frames
    // 0 .. poses - 1, each tracker named by its cell when preNamed ("c,r").
    // Points outside the frame are not tracked there.
    void AddBoard(const LgrCamera& c, int poses, int cols = 5, int rows = 3, bool preNamed = false) {
        camera = c;
        UndoSuspender quiet(app);
        for (int r = -rows; r <= rows; r++)
            for (int col = -cols; col <= cols; col++) {
                const TkInt t = app->NewTracker(cam);
                char name[32];
                if (preNamed) {
                    std::snprintf(name, sizeof name, "%d,%d", col, r);
                    app->SetTrackerName(t, name);
                }
                app->SetTrackerEnable(t, 0, 1);
                cells.push_back({col, r});
                trackers.push_back(t);
                for (int f = 0; f < poses; f++) {
                    const PoinT p = Project(kLgrPoses[f], col, r);
                    if (std::fabs(p.x) < 1 && std::fabs(p.y) < 1)
                        app->SetTrackerHistory(t, f, TrackProcessed | TrackEnabled | TrackValid, p, 1.0, 0);
                }
            }
    }
    // The normalised image position of board corner (col, row) in a pose.
    PoinT Project(const LgrPose& pose, double col, double row) const {
        const double a = pose.ax * kLgrDeg, b = pose.ay * kLgrDeg, g = pose.az * kLgrDeg;
        double x = col, y = row, z = 0;
        // About x, then y, then z.
        double y1 = y * std::cos(a) - z * std::sin(a), z1 = y * std::sin(a) + z * std::cos(a);
        double x2 = x * std::cos(b) + z1 * std::sin(b), z2 = -x * std::sin(b) + z1 * std::cos(b);
        double x3 = x2 * std::cos(g) - y1 * std::sin(g), y3 = x2 * std::sin(g) + y1 * std::cos(g);
        const double depth = pose.depth + z2;
        const double ux = camera.focal * (x3 + pose.tx) / depth, uy = camera.focal * (y3 + pose.ty) / depth;
        const double f = 1 + camera.k2 * (ux * ux + uy * uy);
        return PoinT((camera.cu + f * ux) / aspect, camera.cv + f * uy);
    }
    LensGridArgs Args() const {
        LensGridArgs a;
        a.object = cam;
        return a;
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> out;
        for (TkInt t : trackers) {
            RString n;
            app->GetTrackerName(t, n);
            out.push_back(static_cast<const char*>(n));
        }
        return out;
    }

    ShInt shot = 0;
    double aspect = 1;
    LgrCamera camera;
    std::vector<std::pair<int, int>> cells;
    std::vector<TkInt> trackers;
};

TEST_F(LensGridRunTest, RecoversTheLensAndFocalLengthAndNamesTheCells) {
    AddBoard(LgrCamera(), 6);
    LensGridArgs args = Args();
    LensGrid grid(app, args);
    LensGridResult result;
    ASSERT_EQ(grid.Run(result), 1) << grid.message;
    EXPECT_EQ(grid.usableCount, 6);
    EXPECT_LT(result.error, 0.05);
    EXPECT_EQ(result.error, grid.finalError);
    EXPECT_NEAR(result.centreU, camera.cu / aspect, 2e-3);
    EXPECT_NEAR(result.centreV, camera.cv, 2e-3);
    // Record 0 now holds the lens rescaled to the padded image (1 + d).
    const double d = std::max(std::fabs(result.centreU), std::fabs(result.centreV));
    const LensGridFrame& r = grid.records[0];
    EXPECT_NEAR(r.n2 / ((1 + d) * (1 + d)), camera.k2, 0.02 * std::fabs(camera.k2));
    // The model's perspective is one over the focal length in half heights.
    EXPECT_NEAR(1 / std::exp(r.logPerspective), camera.focal, 0.015 * camera.focal);
    EXPECT_EQ(result.width, 1920);
    EXPECT_EQ(result.height, 1080);
    EXPECT_DOUBLE_EQ(grid.progress.load(), 100);
    // Board corner (0, 0) is the one at the image centre in the first view.
    const std::vector<std::string> names = Names();
    for (size_t i = 0; i < cells.size(); i++) {
        char want[32];
        std::snprintf(want, sizeof want, "Grid%dx%d", cells[i].first, cells[i].second);
        EXPECT_EQ(names[i], want);
    }
    EXPECT_NEAR(app->GetShotPreDistort(shot, 0), r.n2, 1e-12);
    EXPECT_EQ(app->NCheck(cam), 4);
}

TEST_F(LensGridRunTest, TheSameResultOnAnyNumberOfThreads) {
    AddBoard(LgrCamera(), 4, 4, 3, true);
    std::vector<LensGridFrame> first;
    double error = 0;
    for (int threads : {0, 1, 8}) {
        SCOPED_TRACE(threads);
        PoolScope pool(threads);
        LensGridArgs args = Args();
        LensGrid grid(app, args);
        LensGridResult result;
        ASSERT_EQ(grid.Run(result), 1);
        if (threads == 0) {
            first = grid.records;
            error = result.error;
            EXPECT_EQ(grid.frameChunk, 0);
        } else {
            EXPECT_EQ(grid.frameChunk, 1);
            EXPECT_EQ(result.error, error);
            ASSERT_EQ(grid.records.size(), first.size());
            for (size_t i = 0; i < first.size(); i++) {
                EXPECT_EQ(grid.records[i].n2, first[i].n2) << i;
                EXPECT_EQ(grid.records[i].n3, first[i].n3) << i;
                EXPECT_EQ(grid.records[i].centreX, first[i].centreX) << i;
                EXPECT_EQ(grid.records[i].angle[2], first[i].angle[2]) << i;
                EXPECT_EQ(grid.records[i].error, first[i].error) << i;
            }
        }
        // A fresh scene: applying the result moved the trackers.
        TearDown();
        SetUp();
        cells.clear();
        trackers.clear();
        AddBoard(LgrCamera(), 4, 4, 3, true);
    }
}

// Everything of the shot a run may change.
TEST_F(LensGridRunTest, ACancelledRunLeavesTheShotUntouched) {
    AddBoard(LgrCamera(), 6);
    const LensGridShotState before = LensGridShotNow(app, shot, cam, trackers[10], 1);
    {
        // Cancelled before it starts: the names change, nothing else.
        LensGridArgs args = Args();
        LensGrid grid(app, args);
        grid.cancel = 1;
        LensGridResult result;
        EXPECT_EQ(grid.Run(result), 0);
        EXPECT_GT(grid.namedCount, 0);
        ExpectSameShot(LensGridShotNow(app, shot, cam, trackers[10], 1), before);
    }
    for (int threads : {0, 4}) {
        // Cancelled from another thread once the stages have begun.
        SCOPED_TRACE(threads);
        PoolScope pool(threads);
        LensGridArgs args = Args();
        LensGrid grid(app, args);
        std::thread canceller([&grid] {
            while (grid.progress.load() < 4 * 100.0 / 17)
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            grid.cancel = 1;
        });
        LensGridResult result;
        const int ok = grid.Run(result);
        grid.progress = 100;  // lets the canceller end whatever happened
        canceller.join();
        EXPECT_EQ(ok, 0);
        ExpectSameShot(LensGridShotNow(app, shot, cam, trackers[10], 1), before);
    }
}

TEST_F(LensGridRunTest, TheAnalysisIsOneUndoStep) {
    AddBoard(LgrCamera(), 4);
    const std::vector<std::string> names = Names();
    const LensGridShotState before = LensGridShotNow(app, shot, cam, trackers[10], 1);
    const int undos = app->UndoCount();
    LensGridArgs args = Args();
    LensGridResult result;
    ASSERT_EQ(app->AnalyzeLensGrid(nullptr, args, result), 1);
    EXPECT_LT(result.error, 0.1);
    EXPECT_EQ(app->backgroundWork.load(), 0);
    EXPECT_EQ(app->UndoCount(), undos + 1);
    RString step;
    ASSERT_EQ(app->UndoType(step, 0), 1);
    EXPECT_STREQ(step, "Lens Grid Analysis");
    EXPECT_NE(Names(), names);
    EXPECT_NE(LensGridShotNow(app, shot, cam, trackers[10], 1).distort, before.distort);
    app->UndoScene(0);
    EXPECT_EQ(Names(), names);
    ExpectSameShot(LensGridShotNow(app, shot, cam, trackers[10], 1), before);
}

// A Cancel pressed once the analysis has applied its lens comes too late to
// stop it: the answer is the applied analysis, as the shot and the undo
// history say, not a stop that changed nothing. The dialog's stand-in runs
// the worker as the library does and raises the cancel flag from another
// thread as soon as the run reports 100 %, while the record still lives.
TEST_F(LensGridRunTest, ACancelAfterTheLensIsAppliedAnswersTheAppliedAnalysis) {
    struct LateCancel : WindowHost {
        LateCancel() : previous(windowHost) { windowHost = this; }
        ~LateCancel() override { windowHost = previous; }
        INT_PTR DialogBoxParam(HINSTANCE, const char*, HWND, DLGPROC, LPARAM param) override {
            auto* record = reinterpret_cast<CvxProgressive*>(param);
            std::atomic<bool> done{false};
            std::thread watcher([&] {
                while (record->percent->load() < 100 && !done) {
                }
                // The record lives until this thread is joined.
                if (record->percent->load() < 100) return;
                record->cancel->store(1);
                raised = true;
            });
            windowHost = previous;  // the nested call runs the worker here
            const int answer = ShowProgressive(record);
            windowHost = this;
            done = true;
            watcher.join();
            return answer;
        }
        WindowHost* previous;
        bool raised = false;
    };
    AddBoard(LgrCamera(), 4);
    const LensGridShotState before = LensGridShotNow(app, shot, cam, trackers[10], 1);
    const int undos = app->UndoCount();
    LensGridArgs args = Args();
    LensGridResult result;
    LateCancel dialog;
    const int answer = app->AnalyzeLensGrid(nullptr, args, result);
    ASSERT_TRUE(dialog.raised);
    EXPECT_NE(LensGridShotNow(app, shot, cam, trackers[10], 1).distort, before.distort);
    EXPECT_EQ(app->UndoCount(), undos + 1);
    EXPECT_EQ(answer, 1);
}

TEST_F(LensGridRunTest, APresetThatCannotBeWrittenStopsTheRunAndChangesNothing) {
    AddBoard(LgrCamera(), 3);
    TempDir dir;
    struct Case {
        const char* what;
        std::string path;
        int steps;  // undo steps the analysis leaves
    } cases[] = {
        // Refused before the analysis starts: not even a renaming.
        {"missing folder", dir.file("no/such/grid.lni"), 0},
        {"climbs folders", dir.file("../grid.lni"), 0},
        // Where a scene naming the preset would not find it again.
        {"outside the preset folders", dir.file("grid.lni"), 0},
        {"device full", "/dev/full", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const LensGridShotState before = LensGridShotNow(app, shot, cam, trackers[10], 1);
        const int undos = app->UndoCount();
        LensGridArgs args = Args();
        args.writePreset = 1;
        args.presetTitle = "grid";
        args.presetPath = c.path.c_str();
        LensGridResult result;
        EXPECT_EQ(app->AnalyzeLensGrid(nullptr, args, result), 0);
        ExpectSameShot(LensGridShotNow(app, shot, cam, trackers[10], 1), before);
        EXPECT_EQ(app->UndoCount(), undos + c.steps);
        if (c.steps) app->UndoScene(0);
    }
}

TEST_F(LensGridRunTest, NothingToNameOrNoUsableFrame) {
    {
        LensGridArgs args = Args();
        LensGrid grid(app, args);
        LensGridResult result;
        EXPECT_EQ(grid.Run(result), 0);
        RString name;
        app->GetObjName(cam, name);
        const std::string want = std::string("No valid trackers on ") + static_cast<const char*>(name);
        EXPECT_STREQ(grid.message, want.c_str());
        const int undos = app->UndoCount();
        EXPECT_EQ(app->AnalyzeLensGrid(nullptr, args, result), 0);
        EXPECT_EQ(app->UndoCount(), undos);
    }
    // The reference frame skipped and no other frame tracked.
    AddBoard(LgrCamera(), 1);
    app->SetShotSkipFrame(shot, 0, 1);
    LensGridArgs args = Args();
    LensGrid grid(app, args);
    LensGridResult result;
    EXPECT_EQ(grid.Run(result), 0);
    EXPECT_EQ(grid.usableCount, 0);
}

TEST_F(LensGridRunTest, ASingleViewStillCompletes) {
    AddBoard(LgrCamera(), 1, 5, 3, true);
    LensGridArgs args = Args();
    LensGrid grid(app, args);
    LensGridResult result;
    ASSERT_EQ(grid.Run(result), 1);
    EXPECT_EQ(grid.records.size(), 1u);
    EXPECT_LT(result.error, 0.2);
}

// The rendered-board kit's exact corners as trackers (named by cell, the
// centre corner 0,0), a few views of a board turned by the given tilt and
// pan: within the model's 5 degrees the staged fit completes; turned far
// past them it runs off the model, and the fit from each board's own pose
// recovers the same lens and the kit's focal length.
TEST_F(LensGridRunTest, ABoardTurnedFarPastTheModelsAnglesIsFittedFromItsOwnPose) {
    struct Case {
        const char* what;
        double tilt, pan;
        int threads;
    } cases[] = {
        {"within the model", 3, -2.5, 8},
        {"turned 25 degrees", 25, -20, 8},
        {"turned 25 degrees", 25, -20, 0},
    };
    double keyed = 0;   // the distortion keyed within the model
    double turned = 0;  // and turned, on eight threads
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " on " + std::to_string(c.threads) + " threads");
        PoolScope pool(c.threads);
        TearDown();
        SetUp();
        const double sway[][3] = {{1, 0, 0}, {2, 0.6, -0.5}, {-1, -0.4, 0.8}, {0.5, 1, 0.3}};
        std::vector<TkInt> made;
        {
            UndoSuspender quiet(app);
            corvex::shotkit::CheckerboardOptions o;
            o.columns = 10, o.rows = 6, o.cellPixels = 150;
            for (int col = 1; col < o.columns; col++)
                for (int row = 1; row < o.rows; row++) {
                    const TkInt t = app->NewTracker(cam);
                    char name[32];
                    std::snprintf(name, sizeof name, "%d,%d", col - o.columns / 2, row - o.rows / 2);
                    app->SetTrackerName(t, name);
                    app->SetTrackerEnable(t, 0, 1);
                    made.push_back(t);
                    for (int f = 0; f < 4; f++) {
                        o.rollDeg = sway[f][0];
                        o.tiltDeg = c.tilt + sway[f][1];
                        o.panDeg = c.pan + sway[f][2];
                        PoinT uv;
                        if (!corvex::shotkit::CheckerboardProject(o, col, row, uv) ||
                            std::fabs(uv.x) > 0.98 || std::fabs(uv.y) > 0.98)
                            continue;
                        app->SetTrackerHistory(t, f, TrackProcessed | TrackEnabled | TrackValid, uv, 1.0, 0);
                    }
                }
        }
        const LensGridShotState before = LensGridShotNow(app, shot, cam, made[10], 1);
        LensGridArgs args = Args();
        LensGrid grid(app, args);
        LensGridResult result;
        ASSERT_EQ(grid.Run(result), 1) << grid.message;
        EXPECT_LT(result.error, 0.05);
        const double distort = LensGridShotNow(app, shot, cam, made[10], 1).distort;
        EXPECT_NE(distort, before.distort);
        if (keyed == 0) keyed = distort;
        EXPECT_NEAR(distort, keyed, 0.01 * std::fabs(keyed));
        // The same to the last bit on any number of threads.
        if (c.tilt > 5) {
            if (turned == 0) turned = distort;
            EXPECT_EQ(distort, turned);
        }
        corvex::shotkit::CheckerboardOptions o;
        const double focal = 1 / std::exp(grid.records[0].logPerspective) * o.height / 2;
        const double truth = o.width / 2.0 / std::tan(o.fovDeg * kLgrDeg / 2);
        EXPECT_NEAR(focal, truth, 0.005 * truth);
    }
}

}  // namespace

// Grids that cannot determine the lens: each refused before or after the
// fit with a reason that names what is missing, the shot left as it was. A
// flat grid seen through a lens without distortion does determine it (no
// distortion) and is applied.
TEST_F(LensGridRunTest, AGridThatCannotDetermineTheLensIsRefused) {
    struct Case {
        const char* what;
        int onePoint;  // 0: the board; 1: every tracker on one point, named by cell; 2: unnamed
        int cols, rows, poses, quartic;
        double k2, noisePx;
        const char* reason;  // empty: the run completes
    } cases[] = {
        {"three trackers on one frame", 0, 1, 0, 1, 0, -0.05, 0, "(at best 1 rows and 0 columns)"},
        {"a single row over six frames", 0, 6, 0, 6, 0, -0.05, 0, "(at best 1 rows and 0 columns)"},
        {"a 3x3 grid with the quartic terms", 0, 1, 1, 1, 1, -0.05, 0,
         "18 equations (9 tracked points on 1 frames) do not determine 20 unknowns"},
        {"240 named trackers on one point", 1, 10, 6, 1, 0, -0.05, 0, "shrank the grid's cells"},
        {"240 trackers on one point", 2, 10, 6, 1, 0, -0.05, 0, "(at best 0 rows and 0 columns)"},
        {"points 4 pixels off the grid", 0, 5, 3, 6, 0, -0.05, 4, "above the limit of 1 pixels"},
        {"a flat 11x7 grid without distortion", 0, 5, 3, 6, 0, 0.0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        cells.clear();
        trackers.clear();
        LgrCamera lens;
        lens.k2 = c.k2;
        if (c.onePoint == 0) {
            AddBoard(lens, c.poses, c.cols, c.rows, true);
            std::mt19937 rng(5);
            corvex::test::Gaussian noise(0, c.noisePx * 2 / 1080);
            UndoSuspender quiet(app);
            for (TkInt t : trackers)
                for (int f = 0; c.noisePx > 0 && f < c.poses; f++) {
                    const PoinT p = app->GetTrackerPos(t, f, 0);
                    const PoinT q(p.x + noise(rng) / aspect, p.y + noise(rng));
                    if (app->GetTrackerOutcome(t, f) & TrackValid)
                        app->SetTrackerHistory(t, f, TrackProcessed | TrackEnabled | TrackValid, q, 1.0, 0);
                }
        } else {
            UndoSuspender quiet(app);
            for (int r = -c.rows; r < c.rows; r++)
                for (int col = -c.cols; col < c.cols; col++) {
                    const TkInt t = app->NewTracker(cam);
                    char name[32];
                    std::snprintf(name, sizeof name, "%d,%d", col, r);
                    if (c.onePoint == 1) app->SetTrackerName(t, name);
                    app->SetTrackerEnable(t, 0, 1);
                    trackers.push_back(t);
                    app->SetTrackerHistory(t, 0, TrackProcessed | TrackEnabled | TrackValid, PoinT(0.1, 0.05),
                                           1.0, 0);
                }
        }
        const LensGridShotState before = LensGridShotNow(app, shot, cam, trackers[0], 0);
        LensGridArgs args = Args();
        args.quartic = c.quartic;
        LensGridResult result;
        corvex::test::RecordingLog log;
        const int ok = AnalyzeCaught(args, result, log);
        if (!*c.reason) {
            EXPECT_EQ(ok, 1);
            EXPECT_LE(result.error, LensGrid::kMaxFitError);
            // No distortion found where there is none.
            EXPECT_LT(std::fabs(app->GetShotPreDistort(shot, 0)), 1e-3);
            continue;
        }
        EXPECT_EQ(ok, 0);
        EXPECT_TRUE(log.Shows(c.reason)) << (log.shown.empty() ? std::string() : log.shown.back());
        EXPECT_TRUE(log.Shows("nothing was applied"));
        ExpectSameShot(LensGridShotNow(app, shot, cam, trackers[0], 0), before);
    }
}
