// The lens grid analysis run: naming, frame choice, the per-frame first
// estimates, the stages that share more and more of the lens between the
// frames, the final error and the application to the shot; and the engine
// entry point that runs it under the progress dialog as one undo step.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "engine/lens/lens_grid.h"
#include "engine/lens/lens_solver.h"
#include "engine/platform/loggia.h"
#include "engine/platform/parallel_server.h"
#include "engine/platform/progress_dialog.h"
#include "engine/scenedb/cvxi.h"

namespace {

// The progress dialog reads the percentage and writes the cancel flag
// through plain pointers; the grid keeps both as lock-free atomics of the
// same size, so each is read and written whole.
static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free);
static_assert(sizeof(std::atomic<double>) == sizeof(double) && std::atomic<double>::is_always_lock_free);

constexpr double kStepPercent = 100.0 / 17;

struct LensGridProgress : CvxProgressive {
    LensGrid* grid = nullptr;
    LensGridResult* result = nullptr;
};

void LensGridWorker(CvxProgressive* record) {
    auto* run = static_cast<LensGridProgress*>(record);
    CvxI& app = *run->app;
    app.backgroundWork = 1;
    // Renaming, padding, distortion, stabiliser and re-mapped trackers are
    // one step; inside a caller's transaction the caller decides.
    const bool own = app.transState == 0;
    if (own) app.Begin();
    const int ok = run->grid->Run(*run->result);
    if (own) {
        // A stopped run keeps its new tracker names, undoable like the rest.
        if (app.PendingCount() > 0)
            app.Accept("Lens Grid Analysis");
        else
            app.Cancel();
    }
    app.backgroundWork = 0;
    EndProgressive(record, run->grid->cancel.load() ? 0 : ok);
}

}  // namespace

void LensGrid::MakeRecords() {
    records.assign(size_t(usableCount), LensGridFrame());
    for (int i = 0; i < usableCount; i++) {
        records[size_t(i)].index = i;
        records[size_t(i)].frame = usableFrames[size_t(i)];
    }
    const int threads = task_server ? task_server->Threads() : 0;
    frameChunk = threads > 0 ? std::max(1, (usableCount + 4 * threads - 1) / (4 * threads)) : 0;
}

int LensGrid::FitRecords() {
    auto step = [this](int k) { progress = k * kStepPercent; };
    auto stopped = [this] { return cancel.load() != 0; };
    step(2);
    Run1EstimAll();
    if (stopped()) return 0;
    step(3);
    Run1PreOptAll();
    if (stopped()) return 0;
    step(4);
    Stage(0);
    if (stopped()) return 0;
    step(5);
    if (stopped()) return 0;
    AverageGlobals(1);
    Stage(1);
    if (stopped()) return 0;
    step(6);
    AverageGlobals(3);
    Stage(3);
    if (stopped()) return 0;
    step(7);
    AverageGlobals(7);
    Stage(7);
    if (stopped()) return 0;
    step(8);
    AverageGlobals(15);
    Stage(15);
    if (stopped()) return 0;
    step(9);
    AverageGlobals(31);
    Stage(31);
    if (stopped()) return 0;
    step(10);
    AverageGlobals(63);
    if (stopped()) return 0;
    step(11);
    if (quarticFlag) {
        Stage(63);
        AverageGlobals(127);
    }
    if (stopped()) return 0;
    step(12);
    ReSolveFrames(1);
    if (stopped()) return 0;
    step(13);
    MetaOpt();
    if (stopped()) return 0;
    return 1;
}

int LensGrid::Run(LensGridResult& result) {
    auto step = [this](int k) { progress = k * kStepPercent; };
    auto stopped = [this] { return cancel.load() != 0; };

    AssignTrackerNames();
    if (namedCount == 0) return 0;
    GetUsableFrames();
    if (usableCount == 0) return 0;
    AssignWeights(0);
    FetchTrackerData();
    if (stopped()) return 0;

    step(1);
    MakeRecords();
    if (stopped()) return 0;
    if (!FitRecords()) return 0;
    step(16);

    const LensGridFrame& r0 = records[0];
    finalError = MasterFOM(r0) / aspect * width / 2;
    result.error = finalError;
    result.centreU = r0.centreX / aspect;
    result.centreV = r0.centreY;
    // A fit that ran off the model describes no lens: the shot stays as it was.
    if (!WithinModel()) return 0;
    // A result that could not be applied is no completed analysis: the shot
    // stays as it was and the message says why.
    if (!ApplyToScene()) return 0;
    result.width = width;
    result.height = height;
    progress = 100;
    return 1;
}

int CvxI::AnalyzeLensGrid(HWND parent, LensGridArgs& args, LensGridResult& result) {
    // The preset path comes from the user: refused before any work is done.
    if (args.writePreset) {
        RString why;
        if (!KvCheckOutputPath(args.presetPath, why)) {
            if (loggia) loggia->ReportLogged(why);
            return 0;
        }
    }
    LensGrid grid(this, args);
    LensGridProgress run;
    run.app = this;
    run.parent = parent;
    run.title = "Lens Grid Analysis in progress...";
    run.worker = LensGridWorker;
    run.percent = reinterpret_cast<volatile double*>(&grid.progress);
    run.cancel = reinterpret_cast<volatile int*>(&grid.cancel);
    run.grid = &grid;
    run.result = &result;
    const int shown = ShowProgressive(&run);
    if (shown <= 0 && grid.message.Len() > 0 && loggia) loggia->ReportLogged(grid.message);
    return shown > 0 ? shown : 0;
}
