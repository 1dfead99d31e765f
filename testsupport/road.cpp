/*
 * Runs the library's tracker and solver on frames in memory and measures the outcome against the
 * known truth of a rendered shot. RunRoad has the library save its scene into a temporary folder,
 * loads that scene back, and takes tracker counts, residuals and field of view from it; with truth
 * and footage given it also matches trackers to features and judges the camera. RoadConfig and
 * KnownLens prepare the settings for such a run, and FrameRotationsDeg reads a finished solve.
 * SpotLinks works apart from that path, on a scene that already holds blips: it compares the
 * stored links between neighbouring frames with the features' true positions and sorts the misses
 * by cause.
 */
#include "testsupport/road.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include "engine/api/corvexlib.h"
#include "engine/autotrack/areal_map.h"
#include "engine/autotrack/blip.h"
#include "engine/autotrack/neighborhood.h"
#include "engine/platform/timers.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/camera_projector.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/auto_track.h"
#include "testsupport/host_frames.h"
#include "testsupport/rendered_footage.h"
#include "testsupport/synthetic_shot.h"

namespace corvex::shotkit {

namespace {

// The "troubleMode" preference, which every new scene's solver takes, and
// its "Proceed slowly" choice.
constexpr int kRoadTroubleModePref = 377;
constexpr int kRoadProceedSlowly = 2;

constexpr int kSaveBeforeExtraction = 4;

// The object's trackers that weigh in the solve.
std::vector<TkInt> Weighed(CvxI& app, Pint object, int& zeroWeighted) {
    // The order is the scene's own tracker order. Match results run parallel to this list, so
    // index k means the same tracker in both.
    std::vector<TkInt> weighed;
    zeroWeighted = 0;
    for (int i = 0; i < app.NTracker(object); i++) {
        const TkInt t = app.Tracker(object, i);
        if (app.IsZWT(t))
            zeroWeighted++;
        else
            weighed.push_back(t);
    }
    return weighed;
}

// RMS in pixels of the trackers' valid positions against the projections of
// their solved points through the scene's camera; -1 without a position.
// The reopened scene has no frames to tell its size (it would answer
// 1920 x 1080): width is the clip's, in pixels.
double SolvedRms(CvxI& app, const std::vector<TkInt>& trackers, double width) {
    const ShInt shot = app.activeShot;
    const double aspect = app.GetShotAspect(shot);
    double sum = 0;
    long count = 0;
    for (int f = app.GetShotStart(shot); f <= app.GetShotEnd(shot); f++) {
        // The projector is built anew for each frame, because SetOverall ties it to frame f of the
        // active object.
        Map3DUV map(&app);
        map.SetOverall(Transform(1.0), f, app.activeObj);
        for (TkInt t : trackers) {
            if (!app.GetTrackerIsSolved(t)) continue;
            PoinT tracked, projected;
            double merit = 0;
            // A frame where the tracker has no valid position adds neither error nor count, so
            // gaps do not pull the mean down.
            if (!(app.GetTrackerHistory(t, f, tracked, merit, 0) & TrackValid)) continue;
            Vector world;
            if (!app.GetPointWorldPos(t, f, world) || !map.ToUV(world, &projected)) continue;
            // Normalised u spans 2 over the width, so half the width turns it into pixels.
            const double dx = (tracked.x - projected.x) * 0.5 * width;
            // v spans 2 over the height, which is width / aspect. At width 1920 and aspect 16 / 9,
            // a v difference of 0.01 gives 0.01 / 1.778 x 960 = 5.4 pixels, the same as 0.01 x
            // 540.
            const double dy = (tracked.y - projected.y) / aspect * 0.5 * width;
            sum += dx * dx + dy * dy;
            count++;
        }
    }
    // The negative value keeps "nothing measured" apart from a perfect fit, which gives 0.
    return count ? std::sqrt(sum / double(count)) : -1;
}

// Drops the matches a tracker does not follow: MatchTrackers gives each
// tracker the feature nearest to it on most of the frames it comes within
// 1.5 px of one, so a background trail that crosses a spot for a frame or
// two is matched to that spot. A tracker follows its feature when at least
// half of its positions lie within 2 px of it.
void KeepFollowers(CvxI& app, const std::vector<TkInt>& trackers, const RenderedFootage& footage,
                   TrackerMatch& match) {
    for (size_t k = 0; k < trackers.size(); k++) {
        // A negative feature index marks a tracker without a match; it must be skipped before the
        // index is used below.
        if (match.feature[k] < 0) continue;
        const FeatureTruth& ft = footage.features[size_t(match.feature[k])];
        // Frames that count are those where the tracker is valid and the feature is projected; the
        // comparison with match.off rests on this total.
        int positions = 0;
        for (int f = 0; f < footage.frames; f++) {
            PoinT uv;
            double merit = 0;
            positions +=
                (app.GetTrackerHistory(trackers[k], f, uv, merit, 0) & TrackValid) && ft.projected[size_t(f)];
        }
        // Exactly half off still passes: of 10 positions, 5 off gives 10 <= 10 and the match
        // stays, 6 off gives 12 and it is dropped.
        if (2 * match.off[k] <= positions) continue;
        // Index and total change together, so match.matched stays the number of entries that are
        // not negative.
        match.feature[k] = -1;
        match.matched--;
    }
}

}  // namespace

// A starting point that callers may alter. RunRoad works on a copy and sets the debug scene path
// and save stage itself, so values given for those two have no effect there.
CorvexLib::Config RoadConfig() {
    CorvexLib::Config config;
    config.moreTrackersCount = 500;
    // The adding stage stops at its time limit: on a loaded machine it would
    // add fewer trackers than on a quiet one.
    config.moreTrackersTimeLimit = kRoadNoTimeLimit;
    config.extractAutoTrackers = true;
    return config;
}

// Fixes the lens through a nominal sensor 36 mm wide; the ratio of focal length to width carries
// the field of view, so the 36 cancels out. A focal length of 1000 pixels on a 1920 x 1080 clip
// becomes 18.75 mm on a 36 x 20.25 mm sensor. The video's width and height must be set before the
// call.
void KnownLens(double focalPixels, CorvexLib::VideoProperties& video, CorvexLib::Config& config) {
    constexpr double kSensorMM = 36.0;
    video.sensorWidthMM = kSensorMM;
    video.sensorHeightMM = kSensorMM * video.height / video.width;
    config.solveFocalLength = false;
    config.focalLengthMM = focalPixels / video.width * kSensorMM;
}

// Null truth or footage skips the matching and judging, null video takes the description from
// frames, and null tracks means an empty set. Everything measured on the scene depends on the
// saved file, so a run that ends before the save still returns its log, errors and stage times.
RoadResult RunRoad(const HostFrames& frames, const CorvexLib::Config& given, const ShotTruth* truth,
                   const RenderedFootage* footage, const CorvexLib::VideoProperties* video,
                   const CorvexLib::PointTracks* tracks,
                   const std::function<bool(const std::string& line)>& stopAfter, int firstFrame) {
    RoadResult r;
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/corvex_road_XXXXXX";
    if (!mkdtemp(tmpl)) {
        r.errors.push_back("no temporary folder");
        return r;
    }
    const std::string folder = tmpl;
    CorvexLib::Config config = given;
    // The scene solve meets a reduced system that is not crisp with the
    // safer solve only while its clock reads under 10 s, and stops the solve
    // after that: held at "Proceed slowly", it takes the safer solve whatever
    // the machine's load, as a quiet machine does.
    const int troubleMode = PrefI(kRoadTroubleModePref);
    SetPrefI(kRoadTroubleModePref, kRoadProceedSlowly);
    // The destructor puts the old preference back however the function is left, an exception
    // included. The old value has to be read before the new one is set.
    struct Restore {
        int mode;
        ~Restore() { SetPrefI(kRoadTroubleModePref, mode); }
    } restore{troubleMode};
    config.debugScenePath = folder + "/road.cxi";
    config.debugSaveStage = kSaveBeforeExtraction;

    // One lock covers starts, r.errors and r.log, so the callbacks may arrive on different
    // threads.
    std::mutex lock;
    uTimer clock;
    std::vector<std::pair<std::string, double>> starts;
    CorvexLib::Callbacks callbacks;
    callbacks.stageDescription = [&](const std::string& s) {
        std::lock_guard<std::mutex> hold(lock);
        // A stage's description gives its start only; durations are worked out after the run from
        // neighbouring starts.
        starts.push_back({s, clock.Read()});
    };
    callbacks.errorReporting = [&](CorvexLib::ErrorCode, const std::string& text) {
        std::lock_guard<std::mutex> hold(lock);
        r.errors.push_back(text);
    };
    std::atomic<bool> stop{false};
    // The flag is atomic because cancel reads it without taking the lock. Without a stopAfter no
    // cancel callback is installed.
    if (stopAfter) callbacks.cancel = [&] { return stop.load(); };
    callbacks.solveLogger = [&](const std::string& line) {
        std::lock_guard<std::mutex> hold(lock);
        r.log.push_back(line);
        // Once set, the flag stays set. stopAfter runs with the lock held, so it must not cause
        // another of these callbacks on the same thread: std::mutex cannot be taken twice.
        if (stopAfter && stopAfter(line)) stop = true;
        // ROAD_LOG=live: each line as it comes, for a run that takes long.
        if (const char* live = std::getenv("ROAD_LOG"); live && std::string(live) == "live")
            std::fprintf(stderr, "%8.2f s  %s\n", clock.Read(), line.c_str());
    };
    CorvexLib::FrameCallback callback = frames.Callback();
    // The callbacks hold the clock by reference; starting it right before the call makes stage
    // times and r.seconds count from the same zero.
    clock.Start();
    r.solve =
        CorvexLib::trackFrameRange(video ? *video : frames.Video(), callback, config, firstFrame,
                                   frames.frames - 1, tracks ? *tracks : CorvexLib::PointTracks{}, callbacks);
    r.seconds = clock.Read();
    // A stage ends where the next begins, and the last one ends with the run. Starts at 0, 2 and 5
    // s in a run of 9 s give 2, 3 and 4 s.
    for (size_t k = 0; k < starts.size(); k++)
        r.stages.push_back(
            {starts[k].first, (k + 1 < starts.size() ? starts[k + 1].second : r.seconds) - starts[k].second});

    // The clean-up's report: the lines between its start and its summary.
    bool inReport = false;
    // The order of the tests keeps both marker lines out of the report: the summary closes it
    // before the append, and the start line opens it after.
    for (const std::string& line : r.log) {
        if (line.rfind("Tracker cleanup removed ", 0) == 0) inReport = false;
        if (inReport) r.report += line;
        if (line == "Starting tracker cleanup...") inReport = true;
    }
    if (r.solve) r.solvedFrames = int(r.solve->cameraPath.size());

    if (std::filesystem::exists(config.debugScenePath)) {
        // Held by a shared pointer so that r.scene can hand the loaded scene to the caller beyond
        // this function.
        auto app = std::make_shared<CvxI>(1);
        // Object 0 is used below, so a scene without objects is treated like one that did not
        // load.
        if (app->Load(config.debugScenePath.c_str()) == 1 && app->NObj() > 0) {
            r.scene = app;
            const Pint cam = 0;
            const std::vector<TkInt> weighed = Weighed(*app, cam, r.zeroWeighted);
            r.trackers = int(weighed.size());
            r.solvedRmsPixels = SolvedRms(*app, weighed, video ? video->width : frames.width);
            const ShInt shot = app->GetObjShot(cam);
            double fov = 0;
            const int middle = (app->GetShotStart(shot) + app->GetShotEnd(shot)) / 2;
            // A lens the host fixed is no solved field of view.
            if (!app->GetObjSolveFOV(cam, middle, fov) || fov <= 0) app->GetObjFOV(cam, middle, fov);
            // The factor is 180 / pi: the scene gives the angle in radians.
            r.fovDeg = fov * 57.29577951308232;
            if (truth && footage) {
                // KeepFollowers edits the match in place, so the counts and the judged truth below
                // must come after it.
                TrackerMatch match = MatchTrackers(*app, weighed, *footage);
                KeepFollowers(*app, weighed, *footage, match);
                r.onFeatures = match.matched;
                // The test for k >= 0 comes first and guards the index: unmatched trackers hold a
                // negative one.
                for (int k : match.feature) r.sliding += k >= 0 && footage->features[size_t(k)].sliding;
                if (r.Ok()) {
                    const ShotTruth judged = TruthOfTrackers(*truth, weighed, *footage, match);
                    r.judged = CheckCameraSolve(*app, judged, 0, r.check);
                }
            }
        }
    }
    // ROAD_DUMP=file: the result appended in exact bits (hexadecimal
    // floats), to show that a change for speed leaves every solve as it was;
    // the log's timings differ from run to run.
    if (const char* dumpTo = std::getenv("ROAD_DUMP")) {
        // Opened for appending, so the runs of one session stand one after another in the same
        // file.
        if (std::FILE* d = std::fopen(dumpTo, "a")) {
            std::fprintf(d, "run trackers %d zw %d rms %a fov %a frames %d\n", r.trackers, r.zeroWeighted,
                         r.solvedRmsPixels, r.fovDeg, r.solvedFrames);
            for (const std::string& e : r.errors) std::fprintf(d, "E %s\n", e.c_str());
            for (const std::string& l : r.log) std::fprintf(d, "L %s\n", l.c_str());
            if (r.solve) {
                const CorvexLib::Solve& s = *r.solve;
                std::fprintf(d, "error %d partial %d rms %a\n", int(s.error), int(s.partial),
                             s.metrics.rmsError);
                for (const auto& [f, e] : s.metrics.errorPerFrame) std::fprintf(d, "ef %d %a\n", f, e);
                for (const auto& [f, t] : s.cameraPath) {
                    std::fprintf(d, "c %d", f);
                    for (int i = 0; i < 3; i++)
                        for (int j = 0; j < 3; j++) std::fprintf(d, " %a", t.r[i][j]);
                    for (int i = 0; i < 3; i++) std::fprintf(d, " %a", t.t[i]);
                    std::fprintf(d, "\n");
                }
                for (const auto& [f, mm] : s.focalLengthsMM) std::fprintf(d, "fl %d %a\n", f, mm);
                // The ordered map writes objects by rising id whatever order s.points iterates in,
                // so two dumps can be compared line by line. It holds pointers into the solve and
                // copies no points.
                std::map<uint32_t, const CorvexLib::PointsData*> objects;
                for (const auto& [o, p] : s.points) objects[o] = &p;
                for (const auto& [o, p] : objects) {
                    for (const Vector& v : p->positions) std::fprintf(d, "p %u %a %a %a\n", o, v.x, v.y, v.z);
                    // Sorted by id for the same reason as the objects.
                    std::map<uint32_t, uint64_t> index;
                    for (const auto& [id, k] : p->indexOfPoint) index[id.value] = k;
                    for (const auto& [id, k] : index)
                        std::fprintf(d, "i %u %u %llu\n", o, id, (unsigned long long)k);
                }
                for (const auto& [f, piece] : s.cameraPieces) std::fprintf(d, "piece %d %d\n", f, piece);
            }
            std::fclose(d);
        }
    }
    // The saved scene lies in this folder, so it can go only after the scene has been loaded.
    std::filesystem::remove_all(folder);
    return r;
}

// Entry k is the turn in degrees from frame first + k to the next, so the result has last - first
// entries, and none when last <= first.
std::vector<double> FrameRotationsDeg(const CorvexLib::Solve& solve, int first, int last) {
    std::vector<double> out;
    for (int f = first; f < last; f++) {
        const auto a = solve.cameraPath.find(f), b = solve.cameraPath.find(f + 1);
        if (a == solve.cameraPath.end() || b == solve.cameraPath.end()) {
            // A step with a frame missing from the path still takes its place, as -1, so that
            // indices keep matching frames.
            out.push_back(-1);
            continue;
        }
        // trace(A B') of two rotations is 1 + 2 cos of the angle between them.
        double trace = 0;
        // Summing the products of equal elements gives trace(A B') without forming the matrix
        // product.
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) trace += a->second.r[i][j] * b->second.r[i][j];
        // Rounding can push the cosine slightly past 1 for two equal rotations, where acos would
        // give NaN; the clamp makes that 0 degrees. A trace of 2 gives cosine 0.5, a turn of 60
        // degrees.
        out.push_back(std::acos(std::clamp((trace - 1) / 2, -1.0, 1.0)) * 57.29577951308232);
    }
    return out;
}

}  // namespace corvex::shotkit

namespace corvex::shotkit {

namespace {

// The rule's verdict on linking P blip i to F blip j at the predicted
// positions: 0 linked, 1 beyond the radius, 2 a nearer blip, 3 ambiguous,
// 4 the backward search does not come back.
int LinkVerdict(const std::vector<Blip>& bp, const std::vector<FPoint>& at, const std::vector<Blip>& bf,
                int i, int j, double radius, double margin, double aspect) {
    // Dividing the v difference by the aspect puts both axes in units of half the image width;
    // radius and margin are compared in the same unit.
    auto dist = [aspect](FPoint a, FPoint b) {
        const double dx = a.x - b.x, dy = (a.y - b.y) / aspect;
        return std::sqrt(dx * dx + dy * dy);
    };
    const double dj = dist(at[i], bf[j].uv);
    if (dj > radius) return 1;
    double second = 1e30;
    for (size_t k = 0; k < bf.size(); k++) {
        // Rivals are blips of the same object and a matching type; others can neither beat the
        // link nor make it ambiguous.
        if (int(k) == j || bf[k].obj != bp[i].obj || !BlipTypeMatch(bf[k].type, bp[i].type)) continue;
        const double d = dist(at[i], bf[k].uv);
        if (d < dj) return 2;
        second = std::min(second, d);
    }
    // A rival beyond the radius does not count. With radius 0.02, margin 0.003 and distances 0.004
    // and 0.006, the gap of 0.002 is under the margin and the link is ambiguous.
    if (second <= radius && second - dj < margin) return 3;
    // The same contest from the other side: the earlier blips, at their predicted positions,
    // compete for blip j. Being beaten and being nearly tied both give 4 here, where the forward
    // search tells them apart.
    double best = dj, next = 1e30;
    for (size_t k = 0; k < bp.size(); k++) {
        if (int(k) == i || bp[k].obj != bf[j].obj || !BlipTypeMatch(bp[k].type, bf[j].type)) continue;
        const double d = dist(at[k], bf[j].uv);
        if (d < best) return 4;
        next = std::min(next, d);
    }
    if (next <= radius && next - best < margin) return 4;
    return 0;
}

// The blip nearest to the feature's position within a pixel; -1 none.
int BlipAt(const std::vector<Blip>& blips, PoinT uv, double pixel) {
    int best = -1;
    // Distances are compared squared. The test below is strict, so a blip exactly at the limit is
    // not taken, and of two equally near the earlier one stays.
    double bestD = pixel * pixel;
    for (size_t k = 0; k < blips.size(); k++) {
        if (blips[k].type < 0) continue;
        const double dx = blips[k].uv.x - uv.x, dy = blips[k].uv.y - uv.y;
        const double d = dx * dx + dy * dy;
        if (d < bestD) bestD = d, best = int(k);
    }
    return best;
}

}  // namespace

std::string SpotLinkStats::Line() const {
    char text[640];
    std::snprintf(
        text, sizeof text,
        "%.0f blips a frame; %ld feature steps: right %.1f %%, wrong %.1f %%, unlinked %.1f %%; not "
        "right through the map: beyond the radius %ld, a nearer blip %ld, ambiguous %ld, no way back "
        "%ld; right without prediction %ld; %ld links off the map, %ld of them right feature steps; step "
        "%.2f px, map step %.2f px; %d of %d features with 12 "
        "right steps in a row",
        blipsPerFrame, steps, 100 * RightShare(), 100 * WrongShare(), 100 * UnlinkedShare(), beyondRadius,
        nearerBlip, ambiguous, noWayBack, unpredictedRight, offMapLinks, offMapRight, spotStepPixels,
        mapStepPixels, trails12, features);
    return text;
}

// Goes through neighbouring frames with bp holding the earlier frame's blips and bf the later
// one's. Frame numbers index the features' truth directly, so first must not be negative.
SpotLinkStats SpotLinks(CvxI& app, ShInt shot, const RenderedFootage& footage, int first, int last) {
    SpotLinkStats s;
    const double radius = app.GetShotSmallBlipMatch(shot), margin = app.GetShotSmallBlipMargin(shot);
    const double aspect = app.GetShotAspect(shot);
    // One pixel is 2 / width in normalised units, 0.003125 at width 640.
    const double half = 0.5 * footage.width, pixel = 1 / half;
    auto read = [&](int f, std::vector<Blip>& out) {
        out.assign(size_t(app.NBlip(shot, f)), DefaultBlip());
        for (size_t k = 0; k < out.size(); k++) app.GetBlip(shot, f, int(k), out[k]);
    };
    const int nFeatures = int(footage.features.size());
    // Per feature: the current row of right steps, the longest row so far, and whether it had a
    // step at all.
    std::vector<int> run(nFeatures, 0), longest(nFeatures, 0), counted(nFeatures, 0);
    std::vector<Blip> bp, bf;
    std::vector<FPoint> mapped, still;
    double blips = 0, spotStep = 0, mapStep = 0;
    read(first, bp);
    blips += double(bp.size());
    for (int f = first + 1; f <= last; f++) {
        read(f, bf);
        blips += double(bf.size());
        ArealMap map = NoArealMap();
        app.GetShotArealMap(shot, f, &map);
        // The map is of use only when it leads from the frame just before; otherwise the predicted
        // positions are the blips' own, as if nothing had moved.
        const bool hasMap = map.sourceFrame == f - 1;
        mapped.resize(bp.size());
        still.resize(bp.size());
        for (size_t k = 0; k < bp.size(); k++) {
            // The unmoved positions are kept beside the predicted ones to ask later whether the
            // rule would have linked without a prediction.
            still[k] = bp[k].uv;
            mapped[k] = hasMap ? map.Predict(bp[k].uv) : bp[k].uv;
        }
        // A link counts as off the map beyond a quarter of the search radius: for a radius of 0.02
        // that is 0.005, or 1.6 pixels at width 640.
        const double reach = 0.25 * radius;
        std::vector<unsigned char> offMap(bp.size(), 0);
        for (size_t j = 0; j < bf.size(); j++) {
            // previous is an index into the earlier frame's blips, negative when unlinked; it is
            // checked against the list's size before it is used.
            const int i = bf[j].previous;
            if (i < 0 || i >= int(bp.size()) || !hasMap) continue;
            const double mx = bf[j].uv.x - mapped[i].x, my = (bf[j].uv.y - mapped[i].y) / aspect;
            if (mx * mx + my * my > reach * reach) s.offMapLinks++, offMap[i] = 1;
        }
        for (int k = 0; k < nFeatures; k++) {
            const FeatureTruth& ft = footage.features[k];
            // A step needs the feature visible and uncovered on both frames. Otherwise it is not
            // judged, but the row of right steps still ends.
            if (size_t(f) >= ft.visible.size() || !ft.visible[f - 1] || !ft.visible[f] ||
                ft.occluded[f - 1] || ft.occluded[f]) {
                run[k] = 0;
                continue;
            }
            const int i = BlipAt(bp, ft.uv[f - 1], pixel), j = BlipAt(bf, ft.uv[f], pixel);
            // Without a blip at the true position on both frames there is no link to judge, so
            // this is not counted as a step.
            if (i < 0 || j < 0) {
                run[k] = 0;
                continue;
            }
            s.steps++;
            counted[k] = 1;
            spotStep += std::hypot(bf[j].uv.x - bp[i].uv.x, bf[j].uv.y - bp[i].uv.y) * half;
            mapStep += std::hypot(mapped[i].x - bp[i].uv.x, mapped[i].y - bp[i].uv.y) * half;
            if (bf[j].previous == i) {
                s.right++;
                s.offMapRight += offMap[i];
                // The row is raised before the comparison, so the longest one includes this step.
                longest[k] = std::max(longest[k], ++run[k]);
                continue;
            }
            run[k] = 0;
            (bf[j].previous >= 0 ? s.wrong : s.unlinked)++;
            // Asks the rule why the true pair was not linked, whatever link was stored instead.
            switch (LinkVerdict(bp, mapped, bf, i, j, radius, margin, aspect)) {
                case 1:
                    s.beyondRadius++;
                    break;
                case 2:
                    s.nearerBlip++;
                    break;
                case 3:
                    s.ambiguous++;
                    break;
                case 4:
                    s.noWayBack++;
                    break;
                // The rule would have linked this pair although the stored link differs, so it
                // joins none of the four causes; they can add up to less than wrong and unlinked
                // together.
                default:
                    break;
            }
            // Reached only for steps that were not right, so this counts those that the rule would
            // have linked from unmoved positions.
            if (LinkVerdict(bp, still, bf, i, j, radius, margin, aspect) == 0) s.unpredictedRight++;
        }
        // The later frame becomes the earlier one of the next turn; read refills the other list
        // from scratch.
        bp.swap(bf);
    }
    // The frame count includes both ends; the lower bound of 1 avoids a division by zero when last
    // lies before first.
    s.blipsPerFrame = blips / std::max(last - first + 1, 1);
    s.spotStepPixels = s.steps ? spotStep / s.steps : 0;
    s.mapStepPixels = s.steps ? mapStep / s.steps : 0;
    for (int k = 0; k < nFeatures; k++) {
        s.features += counted[k];
        // Twelve right steps in a row span 13 frames.
        s.trails12 += longest[k] >= 12;
    }
    return s;
}

}  // namespace corvex::shotkit
