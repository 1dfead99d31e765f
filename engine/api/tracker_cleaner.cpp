#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/api/cleanup_thresholds.h"
#include "engine/api/corvexlib_cleaner.h"
#include "engine/api/cvx_scene.h"
#include "engine/api/host_data.h"
#include "engine/api/host_guard.h"
#include "engine/api/nodal_check.h"
#include "engine/api/solver_impl.h"
#include "engine/lens/solver_lens_engine.h"
#include "engine/lens/solver_lens_model.h"
#include "engine/platform/numeric_locale.h"
#include "engine/platform/rstring.h"
#include "engine/platform/transform.h"
#include "engine/scene/object_paths.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/cleanup.h"
#include "engine/trackers/cleanup_params.h"

namespace CorvexLib {

namespace {

// The found distortion stands only where the typical tracker misses the
// rebuilt camera through it by at most this share of what it misses it
// through none: a term fitted with the path held soaks up hardly any noise,
// and the road's solves of the kit's orbit through 0.05 and -0.05 are met
// 16-19 times better.
constexpr double kDistortionGain = 0.5;
// The quadratic distortions tried, in steps, before the best is narrowed.
constexpr double kWidestDistortion = 0.5;
constexpr double kDistortionStep = 0.005;
constexpr int kNarrowingSteps = 40;
// Fewer weighed trackers tell no lens.
constexpr size_t kMinDistortionTrackers = 8;
// The rebuild is the run's own lens where the typical tracker misses it by
// no more than this many times the error the run recorded for it.
constexpr double kRecordedMissRatio = 2;
// Sightings the search measures at most, spread over all of them.
constexpr size_t kMostSightings = 100000;

// One valid position of a weighed tracker on a solved frame: where the
// camera sees its point before the lens, and where it was tracked.
struct Sighting {
    PoinT ideal;
    PoinT tracked;
    double focal = 0;
    size_t tracker = 0;
};

// The typical (median) tracker's RMS miss in pixels through model; infinite
// without any.
double TypicalMiss(const std::vector<Sighting>& seen, size_t trackers, const SolverLensModel& model,
                   double aspect, double halfWidth) {
    const SolverLensEngine lens(model, aspect);
    std::vector<double> sum(trackers, 0.0);
    std::vector<long> count(trackers, 0);
    for (const Sighting& s : seen) {
        const PoinT d = lens.LensApply(s.ideal, s.focal, nullptr);
        const double du = s.tracked.x - d.x, dv = (s.tracked.y - d.y) / aspect;
        sum[s.tracker] += du * du + dv * dv;
        count[s.tracker]++;
    }
    std::vector<double> misses;
    for (size_t k = 0; k < trackers; k++)
        if (count[k] > 0) {
            const double miss = halfWidth * std::sqrt(sum[k] / double(count[k]));
            misses.push_back(std::isfinite(miss) ? miss : HUGE_VAL);
        }
    if (misses.empty()) return HUGE_VAL;
    std::nth_element(misses.begin(), misses.begin() + long(misses.size() / 2), misses.end());
    return misses[misses.size() / 2];
}

// The record holds no lens distortion, so a solve the run found through one
// is rebuilt through none, and its trackers miss it by pixels far from the
// image centre: the clean-up would take good trackers for bad. With the
// host's path, points and focal lengths held, the camera's quadratic
// distortion is found again where the trackers miss the rebuilt camera
// beyond their own jitter and well beyond the errors the run recorded for
// them, and meet it far better through the distortion.
void FindDistortionAgain(CvxI& app, Pint cam, const std::function<void(const std::string&)>& log) {
    if (cam < 0 || cam >= app.NObj() || !app.GetObjIsCamera(cam)) return;
    const ShInt shot = app.GetObjShot(cam);
    if (app.GetShotPreVRMode(shot) & 1) return;
    const Pint lensOf = app.GetObjParent(cam);
    if (lensOf < 0 || lensOf >= app.NObj() || app.ObjHasAnimatedAdvLensDistortion(lensOf)) return;
    SolverLensModel model;
    if (!app.GetObjLensModel(lensOf, 0, model) || model.lensType != 1 || model.IsDistorted()) return;
    const std::vector<TkInt> weighed = WeighedTrackers(app, cam);
    if (weighed.size() < kMinDistortionTrackers) return;
    const double aspect = app.GetShotAspect(shot), halfWidth = 0.5 * app.GetWidth(shot);
    if (!(aspect > 0) || !(halfWidth > 0)) return;

    // Seen as the clean-up sees them.
    std::vector<Sighting> seen;
    for (int f = app.GetShotStart(shot); f <= app.GetShotEnd(shot); f++) {
        Transform key, pose;
        double fov = 0;
        if (app.GetObjSolveTrans(cam, f, key) != kKeySet || !app.GetObjTrans(cam, f, pose) ||
            !app.GetObjFOV(cam, f, fov) || !(fov > 0))
            continue;
        Transform proj;
        app.GetLensTrans(cam, f, proj);
        const double focal = proj.r[0][0];
        const Transform xf = pose.Inv() * proj;
        for (size_t k = 0; k < weighed.size(); k++) {
            const TkInt t = weighed[k];
            PoinT uv;
            if (app.GetTrackerIsSolved(t) != 1 || !ValidPosition(app, t, f, uv)) continue;
            const Vector at = app.GetTrackerSolvePos(t);
            const Vector p = app.GetTrackerGotFar(t) ? MapNoTrans(at, xf) : at * xf;
            if (!(p.z > 0)) continue;
            seen.push_back({PoinT(p.x / p.z, p.y / p.z), uv, focal, k});
        }
    }
    if (seen.empty()) return;
    if (seen.size() > kMostSightings) {
        const size_t step = (seen.size() + kMostSightings - 1) / kMostSightings;
        size_t kept = 0;
        for (size_t i = 0; i < seen.size(); i += step) seen[kept++] = seen[i];
        seen.resize(kept);
    }

    auto missThrough = [&](double distort) {
        SolverLensModel m = model;
        m.distort = distort;
        return TypicalMiss(seen, weighed.size(), m, aspect, halfWidth);
    };
    auto median = [](std::vector<double> v) {
        if (v.empty()) return 0.0;
        std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    // Trackers rebuilt from the host's own tracks carry no error of the run.
    std::vector<double> recorded;
    for (const TkInt t : weighed)
        if (app.GetTrackerError(t) > 0) recorded.push_back(app.GetTrackerError(t) * halfWidth);
    const double plain = missThrough(0);
    if (!std::isfinite(plain) || !(plain > median(TrackerJitter(app, cam, weighed))) ||
        !(plain > kRecordedMissRatio * median(recorded)))
        return;

    double best = 0, bestMiss = plain;
    for (double d = -kWidestDistortion; d <= kWidestDistortion + 1e-12; d += kDistortionStep) {
        const double miss = missThrough(d);
        if (miss < bestMiss) best = d, bestMiss = miss;
    }
    // Golden-section narrowing between the neighbouring steps.
    double lo = best - kDistortionStep, hi = best + kDistortionStep;
    const double g = (std::sqrt(5.0) - 1) / 2;
    double a = hi - g * (hi - lo), b = lo + g * (hi - lo);
    double ma = missThrough(a), mb = missThrough(b);
    for (int i = 0; i < kNarrowingSteps; i++) {
        if (ma <= mb) {
            hi = b, b = a, mb = ma;
            a = hi - g * (hi - lo);
            ma = missThrough(a);
        } else {
            lo = a, a = b, ma = mb;
            b = lo + g * (hi - lo);
            mb = missThrough(b);
        }
    }
    if (ma < bestMiss) best = a, bestMiss = ma;
    if (mb < bestMiss) best = b, bestMiss = mb;
    if (best == 0 || !(bestMiss <= kDistortionGain * plain)) return;

    app.Begin();
    app.SetObjDistort(lensOf, best);
    app.Accept("Lens distortion of the solve");
    if (log) {
        char line[300];
        std::snprintf(line, sizeof line,
                      "The solve's trackers meet its camera through a lens distortion of %.4f (typically by "
                      "%.2f px, through none by %.2f px): they are cleaned up through it",
                      best, bestMiss, plain);
        log(line);
    }
}

}  // namespace

class CleanerImpl {
public:
    CleanerImpl(const Solve& solve, const PointTracks& tracks, const Callbacks& c)
        : scene(CorvexInstance::instance(), c.errorReporting),
          parameters(solve.inputParameters),
          partial(solve.partial),
          pieces(solve.cameraPieces),
          objectPieces(solve.objectPieces),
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
        if (!applySolveToScene(solve, trackerPoints, objects, scene, heard)) {
            if (refusal.empty()) refusal = "the rebuild stopped before the solve was in place";
            return;
        }
        FindDistortionAgain(*scene.cvxi, scene.cam(), callbacks.solveLogger);
    }

    CvxScene scene;
    HostIdMap trackerPoints;
    Solve::InputParameters parameters;
    // A clean-up solves no frame: the solve's unsolved frames stay so, and
    // a camera in pieces stays in its pieces.
    bool partial = false;
    std::map<int, int32_t> pieces;
    std::unordered_map<uint32_t, std::map<int, int32_t>> objectPieces;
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
    for (const auto& [f, piece] : impl_->pieces)
        if (result.cameraPath.count(f)) result.cameraPieces[f] = piece;
    for (const auto& [id, pieces] : impl_->objectPieces) {
        const auto path = result.objectPaths.find(id);
        if (path == result.objectPaths.end()) continue;
        for (const auto& [f, piece] : pieces)
            if (path->second.count(f)) result.objectPieces[id][f] = piece;
    }
    return result;
}

}  // namespace CorvexLib
