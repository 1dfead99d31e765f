/*
 * Prepares a shot, from rendered footage or from an image sequence, tracks and solves it, and
 * scores the result against known truth. OpenFootageOnly or OpenSequenceShot leaves shot 0 ready
 * in the scene; AutoTrack then returns the handles of the trackers it made, and SolveTracked
 * solves whatever the scene holds. MatchTrackers gives each handle a feature index, and
 * TruthOfTrackers turns those indices into truth entries. The last two work on parallel vectors,
 * so both need the same tracker list in the same order and the same footage.
 */
#include "testsupport/auto_track.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "engine/autotrack/blip_access.h"
#include "engine/images/shot_cache.h"
#include "engine/platform/timers.h"
#include "engine/prefs/config_db.h"
#include "engine/scene/object_lens.h"
#include "engine/scene/object_paths.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"

namespace corvex::shotkit {

ShotKitOptions TrackedOrbitShot(int frames) {
    ShotKitOptions o = OrbitShot(frames, 200, 0);
    o.cameras[0].width = 1920;
    // The sweep grows with the frame count, which keeps the motion per frame the same: 200 frames
    // sweep 90 degrees, 50 frames 22.5.
    o.cameras[0].path.sweepDeg = 90.0 * frames / 200;
    o.cameras[0].lens.distort = 0.03;
    return o;
}

FootageOptions TrackedOrbitFootage(const std::string& folder) {
    FootageOptions fo;
    fo.width = 1920;
    fo.height = 1080;
    fo.look = FeatureLook::Spots;
    fo.noiseSigma = 0.5;
    // A plain ground: the texture's own blips would be peeled as points at
    // infinity that no feature's truth describes.
    fo.backgroundContrast = 0;
    fo.folder = folder;
    return fo;
}

int OpenFootageOnly(CvxI& app, const ShotKitOptions& options, const FootageOptions& footageOptions,
                    const RenderedFootage& footage, ShotTruth& truth, std::string* error) {
    if (!BuildSyntheticShot(app, options, truth, error) ||
        !AttachFootage(app, truth, footageOptions, footage, error))
        return 0;
    const Pint cam = truth.cameras[0].object;
    UndoSuspender quiet(&app);
    Tab<int> all;
    // The truth entries outlive the trackers deleted here, so their handles no longer name
    // anything; TruthOfTrackers puts live handles into its copies.
    for (const TrackerTruth& t : truth.trackers) all.Append(t.tracker);
    app.DeleteSelectedTrackers(&all);
    // A kit tracker left behind would give the solver positions that did not come from the images,
    // so leftovers fail the set-up.
    if (app.NTracker(cam) != 0) {
        if (error) *error = "the kit's trackers could not be deleted";
        return 0;
    }
    app.SetObjCoCoName(cam, ConfigCode("ccf1"));
    app.SetObjCalcDistort(cam, kCalcDistortion);
    return 1;
}

int OpenSequenceShot(CvxI& app, const std::string& file, std::string* error) {
    {
        UndoSuspender quiet(&app);
        app.SetShotName(0, file.c_str());
    }
    // The flush stands between naming the file and asking for the cache, so that the length read
    // next belongs to the new sequence.
    app.FlushShot(0);
    ShotCache* cache = app.GetShotCache(0);
    const int frames = cache ? cache->GetRawLength() : 0;
    if (frames <= 0) {
        if (error) *error = "cannot open the image sequence of " + file;
        return 0;
    }
    {
        UndoSuspender quiet(&app);
        app.SetShotFrameCount(0, frames);
        app.SetShotStart(0, 0);
        // The end frame is inclusive: 120 images give the range 0 to 119.
        app.SetShotEnd(0, frames - 1);
    }
    app.FlushShot(0);
    const int w = app.GetWidth(0), h = app.GetHeight(0);
    // This also guards the division by h below. On this failure the new name and frame range stay
    // in the scene.
    if (w <= 0 || h <= 0) {
        if (error) *error = "the first frame of " + file + " cannot be read";
        return 0;
    }
    {
        UndoSuspender quiet(&app);
        // The new scene's splines were drawn for its own aspect; as opening a
        // shot does, they follow the clip's.
        const double before = app.GetShotAspect(0);
        // The old aspect had to be read before this call replaces it, because the spline
        // adjustment needs both.
        app.SetShotAspect(0, double(w) / h);
        app.ShotAspectChanging(0, before);
    }
    app.FlushShot(0);
    return 1;
}

std::string AutoTrackResult::TimingLine() const {
    char line[160];
    // 200 frames in 4 seconds print as 50.0 fps; a run with no measured detection time prints 0.0
    // instead of dividing by zero.
    const double fps = blipSeconds > 0 ? Frames() / blipSeconds : 0.0;
    std::snprintf(line, sizeof line, "Blipping: %.3lf sec (%.1lf fps), Linking: %.3lf sec, Peel: %.3lf sec",
                  blipSeconds, fps, linkSeconds, peelSeconds);
    return line;
}

AutoTrackResult AutoTrack(CvxI& app, Pint object) {
    AutoTrackResult r;
    const ShInt shot = app.GetObjShot(object);
    r.first = app.GetShotStart(shot);
    r.last = app.GetShotEnd(shot);
    uTimer total, step;
    total.Start();
    step.Start();
    // The configuration goes in before the run's transaction, as the host's
    // set-up does; the run itself is one undo step.
    {
        UndoSuspender quiet(&app);
        app.AdjustCoarseConfig(object);
    }
    const int mondo = app.MondoBegin();
    app.ResetBlips(shot, -1);
    r.configSeconds = step.ReadAndReset();
    r.found = app.FindBlipsInRange(shot, r.first, r.last);
    r.blipSeconds = step.ReadAndReset();
    // When detection fails, linked keeps its 0, so Ok() is false and the existing trackers are
    // neither deleted nor added to.
    if (r.found == 1) {
        r.linked = app.LinkageInRange(shot, r.first, r.last);
        r.linkSeconds = step.ReadAndReset();
    }
    if (r.Ok()) {
        app.DeleteLeadenTrackers(shot);
        // Counted after the deletion and before peeling, so it is the index of the first new
        // tracker: with 3 kept and 10 afterwards, indices 3 to 9 are collected.
        r.trackersBefore = app.NTracker(object);
        r.deleteSeconds = step.ReadAndReset();
        app.MaxiPeel(object);
        r.peelSeconds = step.ReadAndReset();
        for (int i = r.trackersBefore; i < app.NTracker(object); i++) r.trackers.push_back(app.Tracker(object, i));
    }
    // Failed runs reach this line too, so a transaction that was opened is closed on every path.
    if (mondo) app.MondoAccept("Auto-track");
    r.totalSeconds = total.Read();
    return r;
}

SolveRun SolveTracked(CvxI& app, Pint object) {
    SolveRun run;
    app.messageCallback = [&run](const char* t) { run.lines.push_back(t); };
    app.solveCancel = 0;
    app.solvePhase = -1;
    app.phaseRerun = 2;
    uTimer timer;
    timer.Start();
    run.ok = app.SolveScene();
    run.seconds = timer.Read();
    // The callback refers to the local result, so it is removed before returning; a later message
    // could otherwise write to an object that is gone.
    app.messageCallback = nullptr;
    const ShInt shot = app.GetObjShot(object);
    // Frames are counted even when the solve reports failure, so read the counts together with ok.
    for (int f = app.GetShotStart(shot); f <= app.GetShotEnd(shot); f++) {
        Transform xf;
        if (app.GetObjSolveTrans(object, f, xf) == kKeySet)
            run.solvedFrames++;
        else
            run.missingFrames++;
    }
    run.rmsHpix = app.GetSolverSceneError(object);
    return run;
}

TrackerMatch MatchTrackers(CvxI& app, const std::vector<TkInt>& trackers, const RenderedFootage& footage,
                           double radius) {
    TrackerMatch m;
    m.feature.assign(trackers.size(), -1);
    m.off.assign(trackers.size(), 0);
    m.worst.assign(trackers.size(), 0);
    const double w = footage.width, h = footage.height;
    // Converts -1 to 1 image coordinates to pixels with whole numbers at pixel centres: at width
    // 1920, x = 0 becomes 959.5. False means the frame has no valid track.
    auto tracked = [&](TkInt t, int f, PoinT& px) {
        PoinT uv;
        double fom = 0;
        if (!(app.GetTrackerHistory(t, f, uv, fom, 0) & TrackValid)) return false;
        px = PoinT((uv.x + 1) * w / 2 - 0.5, (uv.y + 1) * h / 2 - 0.5);
        return true;
    };
    double sum = 0, clean = 0;
    for (size_t k = 0; k < trackers.size(); k++) {
        std::map<int, int> votes;
        for (int f = 0; f < footage.frames; f++) {
            PoinT px;
            if (!tracked(trackers[k], f, px)) continue;
            int best = -1;
            // The search starts at the radius with a strict comparison, so a feature exactly that
            // far away gets no vote.
            double bd = radius;
            for (size_t i = 0; i < footage.features.size(); i++) {
                const FeatureTruth& ft = footage.features[i];
                if (!ft.visible[size_t(f)] || ft.occluded[size_t(f)]) continue;
                const double d = std::hypot(ft.pixel[size_t(f)].x - px.x, ft.pixel[size_t(f)].y - px.y);
                if (d < bd) bd = d, best = int(i);
            }
            if (best >= 0) votes[best]++;
        }
        int best = -1, most = 0;
        // The map runs in ascending feature order and only a larger count replaces the leader, so
        // a tie goes to the lowest index.
        for (const auto& [feature, n] : votes)
            if (n > most) most = n, best = feature;
        if (best < 0) continue;
        m.feature[k] = best;
        m.matched++;
        const FeatureTruth& ft = footage.features[size_t(best)];
        // Unlike the vote, this pass ignores the radius, visibility and occlusion, so frames where
        // the tracker slid off its feature count as error.
        for (int f = 0; f < footage.frames; f++) {
            PoinT px;
            if (!tracked(trackers[k], f, px) || !ft.projected[size_t(f)]) continue;
            const double d = std::hypot(ft.pixel[size_t(f)].x - px.x, ft.pixel[size_t(f)].y - px.y);
            sum += d * d;
            m.positions++;
            if (d > 2) {
                m.far++;
                m.off[k]++;
            } else {
                clean += d * d;
            }
            m.worst[k] = std::max(m.worst[k], d);
            m.maxPixels = std::max(m.maxPixels, d);
        }
    }
    // Distances of 1, 1 and 4 pixels give sqrt(18 / 3) = 2.45 here and sqrt(2 / 2) = 1 for the
    // clean figure, which drops the 4.
    m.rmsPixels = m.positions ? std::sqrt(sum / double(m.positions)) : 0;
    m.cleanRmsPixels = m.positions > m.far ? std::sqrt(clean / double(m.positions - m.far)) : 0;
    return m;
}

ShotTruth TruthOfTrackers(const ShotTruth& truth, const std::vector<TkInt>& trackers,
                          const RenderedFootage& footage, const TrackerMatch& match) {
    ShotTruth out;
    out.cameras = truth.cameras;
    out.objects = truth.objects;
    for (size_t k = 0; k < trackers.size(); k++) {
        if (match.feature[k] < 0) continue;
        // Copied, so the caller's truth stays unchanged. Two trackers on one feature yield two
        // entries with the same point.
        TrackerTruth tt = truth.trackers[size_t(footage.features[size_t(match.feature[k])].index)];
        tt.tracker = trackers[k];
        out.trackers.push_back(tt);
    }
    return out;
}

}  // namespace corvex::shotkit
