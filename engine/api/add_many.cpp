/*
 * Tops up each object of the scene with extra trackers after a solve, working in batches so that
 * the time limit and the host's cancel are looked at between them. Each batch builds a fresh tool,
 * commits it as one undo step, then books its size and time. The result is 0 when the stage ends
 * or has nothing to do, and 2 on a cancel, which the calling run returns as its own result.
 */
#include <algorithm>
#include <cstdio>
#include <string>

#include "engine/api/solver_impl.h"
#include "engine/autotrack/fruitful.h"
#include "engine/platform/tab.h"
#include "engine/platform/timers.h"
#include "engine/scenedb/cvxi.h"

namespace CorvexLib {

namespace {

constexpr int kBatchTrackers = 500;

void Log(CvxI& app, const std::string& line) {
    if (app.messageCallback) app.messageCallback(line.c_str());
}

}  // namespace

int SolverImpl::addManyTrackers(CvxI* engine, const Config& config, ShInt shot, SolveMetrics& metrics,
                                const Callbacks& callbacks, float progressStart, float progressEnd) {
    if (config.moreTrackersCount < 1 || !engine) return 0;
    CvxI& app = *engine;
    if (callbacks.stageDescription) callbacks.stageDescription("Adding trackers");
    Log(app, "Starting add more trackers...");

    const int before = app.TNTracker();
    uTimer stage;
    stage.Start();
    const int objects = app.NObj();
    const int startFrame = app.GetShotStart(shot);
    // Shared by every batch: the tool keeps its lasso there.
    Tab<PoinT> points;

    for (Pint o = 0; o < objects; o++) {
        int remaining = config.moreTrackersCount, added = 0;
        // Count and time start afresh for each object, so the limit holds per object, not for the
        // whole stage.
        double elapsed = 0.0;
        bool firstBatch = true;
        while (remaining > 0) {
            if (elapsed >= config.moreTrackersTimeLimit) break;
            uTimer batchTimer;
            batchTimer.Start();
            // A wanted count of 1200 runs as batches of 500, 500 and 200.
            const int batch = std::min(remaining, kBatchTrackers);
            {
                Fruitful tool(engine, o, startFrame, points);
                tool.GetCam();
                tool.ResetParms();
                tool.npnt = batch;
                tool.interestStart = app.GetShotStart(app.activeShot);
                tool.interestStop = app.GetShotEnd(app.activeShot);
                tool.WorldSize();
                tool.GetTrails();
                const int usable = tool.UpdateUsable();
                if (firstBatch) Log(app, std::to_string(usable) + " available trackers");
                firstBatch = false;
                app.MondoBegin();
                tool.Commit();
                app.MondoAccept("Add many more trackers");
            }
            // The wanted count is spent whether or not the tool found that many.
            added += batch;
            remaining -= batch;
            elapsed += batchTimer.ReadAndReset();
            // A batch is never cut short, so the time can overrun the limit by up to one batch.
            if (elapsed >= config.moreTrackersTimeLimit) metrics.addingTimeLimitHit = true;
            // Batches already accepted stay in the scene, but the metrics below are not filled in.
            if (callbacks.cancel && callbacks.cancel()) return 2;
            if (callbacks.progress) {
                // The further of count and time leads: 500 of 1000 trackers with three quarters of
                // the time gone gives 0.75.
                const double share = std::max(double(added) / config.moreTrackersCount,
                                              std::min(1.0, elapsed / config.moreTrackersTimeLimit));
                callbacks.progress(float(progressStart + (progressEnd - progressStart) * share));
            }
        }
    }

    stage.Stop();
    // Measured from the scene, so it can be less than the count asked for.
    metrics.addedTrackers = app.TNTracker() - before;
    metrics.addingSeconds = stage.Average();
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%f", metrics.addingSeconds);
    Log(app, "Add more trackers added " + std::to_string(metrics.addedTrackers) + " trackers (" + seconds +
                 " sec)");
    return 0;
}

}  // namespace CorvexLib
