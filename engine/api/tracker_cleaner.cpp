#include <cfloat>
#include <stdexcept>
#include <string>

#include "engine/api/cleanup_thresholds.h"
#include "engine/api/corvexlib_cleaner.h"
#include "engine/api/cvx_scene.h"
#include "engine/api/host_data.h"
#include "engine/api/host_guard.h"
#include "engine/api/solver_impl.h"
#include "engine/platform/numeric_locale.h"
#include "engine/platform/rstring.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/cleanup.h"
#include "engine/trackers/cleanup_params.h"

namespace CorvexLib {

class CleanerImpl {
public:
    CleanerImpl(const Solve& solve, const PointTracks& tracks, const Callbacks& c)
        : scene(CorvexInstance::instance(), c.errorReporting),
          parameters(solve.inputParameters),
          partial(solve.partial),
          callbacks(c) {
        if (!scene.cvxi) return;
        // The host hears each refusal as it comes; the first is kept for cleanUp.
        const ErrorCallback heard = [this](ErrorCode code, const std::string& text) {
            if (refusal.empty()) refusal = text;
            if (callbacks.errorReporting) callbacks.errorReporting(code, text);
        };
        ObjectMap objects;
        // Past a refused set-up the scene holds no clip to rebuild on.
        if (!setupRebuiltScene(parameters, objects, scene, heard, lastKeyedFrame(tracks, &solve))) {
            if (refusal.empty()) refusal = "the clip could not be set up";
            return;
        }
        addPointTracksToScene(tracks, objects, scene, trackerPoints, 1.0);
        if (!applySolveToScene(solve, trackerPoints, objects, scene, heard) && refusal.empty())
            refusal = "the rebuild stopped before the solve was in place";
    }

    CvxScene scene;
    HostIdMap trackerPoints;
    Solve::InputParameters parameters;
    // A clean-up solves no frame: the solve's unsolved frames stay so.
    bool partial = false;
    Callbacks callbacks;
    // Why the scene is not the host's solve; empty when it is.
    std::string refusal;
};

void setCleanupParamsFromThresholds(CleanupParams& params, const CleanupThresholds& t) {
    params.Reset();
    params.fixes = 0;
    if (t.badFrames.enabled) {
        params.threshold = t.badFrames.value;
        params.fixes |= kFixBadFrames;
    }
    if (t.highErrorFraction.enabled) {
        params.fixes |= kFixHighError;
        params.badFraction = t.highErrorFraction.value;
        // The fraction counts bad frames, judged by the bad-frame threshold.
        params.threshold = t.badFrames.value;
        params.errorLimit = t.highErrorTotal.enabled ? t.highErrorTotal.value : DBL_MAX;
    } else if (t.highErrorTotal.enabled) {
        params.fixes |= kFixHighError;
        params.badFraction = DBL_MAX;
        params.errorLimit = t.highErrorTotal.value;
    }
    if (t.shortLived.enabled) {
        params.minFrames = t.shortLived.value;
        params.fixes |= kFixShort;
    }
    if (t.farIsh.enabled) {
        params.farShift = t.farIsh.value;
        params.fixes |= kFixFarish;
    }
    if (t.autoOnly) params.fixes |= kFixAutoOnly;
}

Cleaner::Cleaner() = default;
Cleaner::Cleaner(Cleaner&& other) noexcept = default;
Cleaner& Cleaner::operator=(Cleaner&& other) noexcept {
    impl_.swap(other.impl_);
    return *this;
}
Cleaner::Cleaner(const Solve& solve, const PointTracks& tracks, const Callbacks& callbacks) {
    const CNumericScope numbers;
    impl_.reset(new CleanerImpl(solve, tracks, callbacks));
}
Cleaner::~Cleaner() = default;

CleanupCounts Cleaner::getCleanupCounts(const CleanupThresholds& thresholds) {
    if (!impl_) throw std::runtime_error("Cleaner not initialised.");
    const CNumericScope numbers;
    CleanupCounts counts;
    CvxI* app = impl_->scene.cvxi;
    if (!app) return counts;
    Cleanup cleanup(app);
    setCleanupParamsFromThresholds(cleanup.params, thresholds);
    int total = 0, doomed = 0;
    for (Pint o = 0; o < app->NObj(); o++) {
        total += app->NTracker(o);
        cleanup.Examine(o);
        counts.badFrames += cleanup.results.badFrameCount;
        counts.farIshTrackers += cleanup.results.farishCount;
        counts.highErrorTrackers += cleanup.results.highErrorCount;
        counts.shortLivedTrackers += cleanup.results.shortCount;
        doomed += cleanup.TrackersToDelete().Count();
    }
    // Without trackers nothing would go: the fraction is 0, not 0 / 0.
    counts.deleteFraction = total > 0 ? double(doomed) / double(total) : 0.0;
    return counts;
}

Solve Cleaner::cleanUp(const CleanupThresholds& thresholds) {
    if (!impl_) throw std::runtime_error("Cleaner not initialised.");
    const CNumericScope numbers;
    CvxScene& scene = impl_->scene;
    Solve result;
    result.inputParameters = impl_->parameters;
    CvxI* app = scene.cvxi;
    // A clean-up of a scene that is not the host's solve would hand back a
    // solve without the host's paths, which the host would store over its own.
    if (!impl_->refusal.empty())
        throw std::runtime_error("Nothing to clean up: the solve could not be rebuilt: " + impl_->refusal);
    if (app && app->TNTracker() == 0)
        throw std::runtime_error(std::string("Nothing to clean up: ") + kNoTrackersToRebuild);
    if (app) {
        Cleanup cleanup(app);
        setCleanupParamsFromThresholds(cleanup.params, thresholds);
        struct Mondo {
            CvxI* app;
            ~Mondo() { app->MondoAccept("Cleanup trackers."); }
        } step{app};
        app->MondoBegin();
        const auto& log = impl_->callbacks.solveLogger;
        for (Pint o = app->NObj() - 1; o >= 0; o--) {
            cleanup.Examine(o);
            cleanup.Fix();
            RString report;
            cleanup.ReportString(report);
            if (!log) continue;
            log(o == scene.cam() ? std::string("Tracker cleanup for camera:")
                                 : "Tracker cleanup for object " + std::to_string(o) + ":");
            const std::string text(static_cast<const char*>(report));
            for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
                log(text.substr(start, end - start));
        }
    }
    SolverImpl extract;
    if (!extract.getFinalSolve(scene, true, impl_->trackerPoints, result))
        throw std::runtime_error("Failed to create Solve.");
    result.partial = impl_->partial;
    return result;
}

}  // namespace CorvexLib
