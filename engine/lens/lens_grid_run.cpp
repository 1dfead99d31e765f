// The lens grid analysis run: naming, frame choice, the per-frame first
// estimates, the stages that share more and more of the lens between the
// frames, the final error and the application to the shot; and the engine
// entry point that runs it under the progress dialog as one undo step.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/lens/cali_manager.h"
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
    // A run that applied its lens completed, whenever the flag was raised: a
    // Cancel after its last look at the flag stopped nothing.
    EndProgressive(record, ok);
}

}  // namespace

int LensGrid::Determined() {
    // A grid of at least 3 rows and 3 columns, each holding 3 points, on one
    // frame: lines that bow both ways. A row, an L or a handful of points
    // leave the lens free.
    int bestRows = 0, bestColumns = 0;
    long observations = 0;
    for (int i = 0; i < usableCount; i++) {
        std::map<int, int> perRow, perColumn;
        for (int j = 0; j < namedCount; j++) {
            if (!validity[size_t(i) * namedCount + j]) continue;
            perRow[trackers[j].row]++;
            perColumn[trackers[j].column]++;
            observations++;
        }
        int rows = 0, columns = 0;
        for (const auto& [row, n] : perRow) rows += n >= 3;
        for (const auto& [column, n] : perColumn) columns += n >= 3;
        if (std::make_pair(std::min(rows, columns), rows + columns) >
            std::make_pair(std::min(bestRows, bestColumns), bestRows + bestColumns))
            bestRows = rows, bestColumns = columns;
    }
    char text[320];
    if (bestRows < 3 || bestColumns < 3) {
        std::snprintf(text, sizeof text,
                      "Lens grid: no frame shows a grid of at least 3 rows and 3 columns of 3 points each "
                      "(at best %d rows and %d columns); nothing was applied",
                      bestRows, bestColumns);
        message = text;
        return 0;
    }
    // The final model: the shared lens (centre, radial terms, spacings,
    // perspective) and each frame's pose (centre cell, three angles, scale).
    const long unknowns = (fixedCentre ? 0 : 2) + (quarticFlag ? 9 : 2) + 3 + 6L * usableCount;
    const long equations = 2 * observations;
    if (equations <= unknowns) {
        std::snprintf(
            text, sizeof text,
            "Lens grid: %ld equations (%ld tracked points on %d frames) do not determine %ld unknowns; "
            "nothing was applied",
            equations, observations, usableCount, unknowns);
        message = text;
        return 0;
    }
    return 1;
}

int LensGrid::FitHolds() {
    char text[320];
    // Cells shrunk to nothing fit points that all lie on one spot, and
    // leave every other value meaningless.
    const LensGridFrame& r0 = records[0];
    const double cellPixels = std::min(r0.spacingX, r0.spacingY) * height / 2;
    if (!(cellPixels >= 1)) {
        std::snprintf(
            text, sizeof text,
            "Lens grid fit shrank the grid's cells to %g pixels: the points do not spread over a grid; "
            "nothing was applied",
            cellPixels);
        message = text;
        return 0;
    }
    if (!(finalError <= kMaxFitError)) {
        std::snprintf(
            text, sizeof text,
            "Lens grid fit error %g pixels is above the limit of %g pixels: the grid model does not "
            "describe these points",
            finalError, kMaxFitError);
        RString why(text);
        // Where the fit also ran off the model, which value did says more.
        if (!WithinModel()) {
            const std::string off(static_cast<const char*>(message));
            const std::string from = "Lens grid fit ", to = "; nothing was applied";
            if (off.rfind(from, 0) == 0 && off.size() > from.size() + to.size())
                why.MultiCat("; it ", off.substr(from.size(), off.size() - from.size() - to.size()).c_str());
        }
        why += "; nothing was applied";
        message = why;
        return 0;
    }
    // A fit within its error may still have run off the model's ranges.
    return WithinModel();
}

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
    if (!Determined()) return 0;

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
    // A fit that ran off the model, or that does not fit, describes no
    // lens: the shot stays as it was, unless the boards are only tilted past
    // the staged fit's reach and the fit from their own poses holds.
    if (!FitHolds()) {
        const std::vector<LensGridFrame> staged = records;
        const double stagedError = finalError;
        const LensGridResult stagedResult = result;
        RString why;
        if (!TiltedFit(result, why) || !TiltedFitHolds(why)) {
            records = staged;
            finalError = stagedError;
            result = stagedResult;
            if (why.Len() > 0) {
                std::string text(static_cast<const char*>(message));
                const std::string tail = "; nothing was applied";
                if (text.size() >= tail.size() &&
                    text.compare(text.size() - tail.size(), tail.size(), tail) == 0)
                    text.resize(text.size() - tail.size());
                text += "; fitted from each board's own pose, ";
                text += static_cast<const char*>(why);
                text += tail;
                message = text.c_str();
            }
            return 0;
        }
        message = "";
    }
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
        if (!KvCheckOutputPath(args.presetPath, why) || !CaliManager::InPresetFolder(args.presetPath, why)) {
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
    run.percent = &grid.progress;
    run.cancel = &grid.cancel;
    run.grid = &grid;
    run.result = &result;
    const int shown = ShowProgressive(&run);
    if (shown <= 0 && grid.message.Len() > 0 && loggia) loggia->ReportLogged(grid.message);
    return shown > 0 ? shown : 0;
}
