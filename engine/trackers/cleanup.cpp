/*
 * Judges the solved trackers of one camera or moving object by how far their solved points
 * reproject from where they were tracked, then deletes, patches or marks far the poor ones.
 * Cleanup::Examine drives the analysis: per-frame camera tables first, then the tracker list, the
 * error threshold, the scan of tracker histories and last the choice of trackers to keep back. The
 * lists it leaves in results feed the report, the selection and Fix, so Examine has to run before
 * them. The histogram and the scan run on the engine pool when it has workers, each slot writing
 * to its own buffer, which is merged afterwards.
 */
#include "engine/trackers/cleanup.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/lens/lens_channels.h"
#include "engine/lens/solver_lens_engine.h"
#include "engine/platform/loggia.h"
#include "engine/scene/key_accessor.h"
#include "engine/scene/object_paths.h"
#include "engine/scene/object_solver.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/node.h"
#include "engine/trackers/tracker_record.h"

namespace {

constexpr int kBadFrameGrowth = 256;
constexpr int kScanChunk = 10;
constexpr int kAnamorphAttr = 268;
constexpr int kAdvLensFirstAttr = 140;
constexpr int kFixDeletes = kFixShort | kFixHighError | kFixUnsolvedBehind;

// Solved trackers a frame needs for the solve to pose it on its strictest
// pass (tripod cameras make do with fewer): the clean-up leaves no solved
// frame with fewer than this (or than it had).
constexpr int kFrameMinimum = 8;
constexpr int kFrameMinimumTripod = 4;
// A tracker whose error is within this factor of the median tracker's is
// no outlier of the solve: when the solve itself is pulled above the total
// error limit, the limit would delete sound trackers with the bad ones.
constexpr double kSoundFactor = 3;

// The subtraction cannot overflow for the list sorted here, because TrackersToDelete drops
// negative tracker numbers before it sorts.
int TkIntValueCmp(const void* a, const void* b) {
    return *static_cast<const int*>(a) - *static_cast<const int*>(b);
}

// Workers in the engine pool; 0 runs everything on the calling thread.
int PoolThreads() { return task_server ? task_server->Threads() : 0; }

// The bin of an error: 0.05 hpix wide, the last open-ended; an error that is
// not a number counts in bin 0.
int HistBin(double e) {
    // Twenty bins make one hpix: an error of 0.12 gives 2.4 and lands in bin 2, which covers 0.10
    // up to 0.15.
    const double b = e * 20;
    if (!(b >= 0)) return 0;
    // Clamped while still a double, since converting a value too large for an int is undefined.
    if (b >= kCleanupHistBins - 1) return kCleanupHistBins - 1;
    return static_cast<int>(b);
}

// An empty source is skipped, so its element 0 is never asked for.
void AppendList(Tab<TkInt>& to, const Tab<TkInt>& from) {
    if (from.Count()) to.Append(from.Count(), from.Addr(0));
}

}  // namespace

// ---- CleanupResults ----

CleanupResults::CleanupResults() = default;

// goodDirs is not touched here: it is scratch space that GetErrors empties for itself at each
// tracker.
void CleanupResults::Clear() {
    usedThreshold = 0;
    validFrames = behindCount = unsolvedCount = 0;
    badFrameCount = farishCount = shortCount = highErrorCount = 0;
    badFrames.ZeroCount();
    badFrameTrackers.ZeroCount();
    farish.ZeroCount();
    shortLived.ZeroCount();
    highError.ZeroCount();
    unsolvedBehind.ZeroCount();
    spared.ZeroCount();
}

// Grows the table by three eighths or by 256 entries, whichever is more, so that a long scan does
// not reallocate at each append. From 0 entries it reserves 256; from 1024 it reserves 1408.
void CleanupResults::AddBadFrame(TkInt tracker, int frame) {
    const int n = badFrames.Count();
    if (n == badFrames.Capacity()) {
        const int grow = n * 3 / 8;
        badFrames.Reserve(n + (grow > kBadFrameGrowth ? grow : kBadFrameGrowth));
    }
    badFrames.Append(CleanupBadFrame{tracker, frame});
}

// Adds one slot's findings to these. The threshold is not merged, as each slot got a copy of it,
// nor are the counts of bad frames, far-ish, short and high-error trackers, which Examine takes
// from the finished lists. Each block of bad frames is appended in its own order, so one tracker's
// frames stay together, as ApplyPatches needs.
void CleanupResults::Merge(CleanupResults* other) {
    validFrames += other->validFrames;
    unsolvedCount += other->unsolvedCount;
    behindCount += other->behindCount;
    const int n = other->badFrames.Count();
    if (n) {
        badFrames.Reserve(badFrames.Count() + n);
        badFrames.Append(n, other->badFrames.Addr(0));
    }
    AppendList(badFrameTrackers, other->badFrameTrackers);
    AppendList(farish, other->farish);
    AppendList(shortLived, other->shortLived);
    AppendList(highError, other->highError);
    AppendList(unsolvedBehind, other->unsolvedBehind);
}

// ---- Tasks ----

CleanupScanTask::CleanupScanTask(Cleanup* c, int n) : cleanup(c), slots(n < 1 ? 1 : n) {
    results = new CleanupResults*[slots];
    for (int i = 0; i < slots; i++) {
        results[i] = new CleanupResults;
        // GetErrors reads the threshold from the results it writes to, so SetThres must have run
        // before this task is built.
        results[i]->usedThreshold = c->results.usedThreshold;
    }
}

CleanupScanTask::~CleanupScanTask() {
    for (int i = 0; i < slots; i++) delete results[i];
    delete[] results;
}

// Nothing is locked here: each slot appends to its own results, and the tables read through
// cleanup stay unchanged during the scan. Two threads must therefore not run with the same slot at
// once.
void CleanupScanTask::Run(int first, int count, int slot) {
    for (int i = first; i < first + count; i++) cleanup->GetErrors(i, results[slot]);
}

CleanupHistTask::CleanupHistTask(Cleanup* c, int n) : cleanup(c), slots(n < 1 ? 1 : n) {
    // One block holds all the histograms, slot after slot, so bin b of slot s is at s *
    // kCleanupHistBins + b. The empty parentheses zero it, which the counting relies on.
    hist = new int[static_cast<size_t>(slots) * kCleanupHistBins]();
}

CleanupHistTask::~CleanupHistTask() { delete[] hist; }

void CleanupHistTask::Run(int first, int count, int slot) {
    int* h = hist + static_cast<size_t>(slot) * kCleanupHistBins;
    for (int i = first; i < first + count; i++) cleanup->UpdHist(i, h);
}

// ---- Cleanup ----

Cleanup::Cleanup(CvxI* a) : app(a) {}

Cleanup::~Cleanup() = default;

// Builds the tables, indexed by frame minus start, that FrameError and GetErrors read: projection,
// camera position, field of view, lens and whether the frame is solved. Returns 0 when there is no
// camera, no history or no memory for the tables, and Examine then stops before any error is
// measured.
int Cleanup::GetCam() {
    lensEngine.reset();
    lensFetcher.reset();
    frameLens.ZeroCount();
    // Start 0 with end -1 is an empty range, so an early return leaves no frame for the later
    // loops to visit.
    start = 0;
    end = -1;
    shot = -1;
    const Pint cam = app->GetObjParent(object);
    if (cam < 0 || cam >= app->NObj()) return 0;
    shot = app->GetObjShot(cam);
    if (!app->GetObjHasHistory(object, 1)) return 0;

    start = app->GetShotStart(shot);
    end = app->GetShotEnd(shot);
    aspect = app->GetShotAspect(shot);
    width = app->GetWidth(shot);
    halfWidth = width * 0.5;
    invAspectSq = 1 / (aspect * aspect);
    vrShot = app->GetShotPreVRMode(shot) & 1;

    // A shot of 2^31 frames or more has no int count: its tables are taken as
    // ones memory cannot hold, as is any table not had.
    const int64_t span = end >= start ? int64_t(end) - start + 1 : 0;
    const int n = span <= INT_MAX ? int(span) : -1;
    auto noTables = [this]() {
        // Puts the object back to an empty range with no tables or lens, so that no loop can index
        // a table that was only partly allocated.
        start = 0;
        end = -1;
        frameLens.Free();
        frameXf.Free();
        camPos.Free();
        fov.Free();
        focal.Free();
        anamorphic.Free();
        frameSolved.Free();
        lensEngine.reset();
        lensFetcher.reset();
        return 0;
    };
    if (n < 0) return noTables();
    // An animated lens gets one model per frame in frameLens and leaves lensEngine null; a fixed
    // one gets a single shared engine. FrameError, UpdHist and GetErrors tell the two cases apart
    // by that null pointer.
    if (app->ObjHasAnimatedAdvLensDistortion(cam)) {
        lensFetcher = std::make_unique<MasterLensFetcher>(app, app->GetObjAdvLensType(cam), kClassObject, cam,
                                                          kAdvLensFirstAttr);
        if (!frameLens.SetCount(n)) return noTables();
        // The fetcher reads the keyed parameters only; the anamorphic models
        // also read the shot's squeeze, as the solve measured them.
        const double squeeze = app->GetShotSqueeze(shot);
        for (int i = 0; i < n; i++) {
            SolverLensModel m;
            lensFetcher->Fetch(start + i, m);
            m.advParm[23] = squeeze;
            frameLens[i] = m;
        }
    } else {
        SolverLensModel model;
        app->GetObjLensModel(cam, 0, model);
        lensEngine = std::make_unique<SolverLensEngine>(model, aspect);
    }

    if (!frameXf.SetCount(n) || !camPos.SetCount(n) || !fov.SetCount(n) || !focal.SetCount(n) ||
        !anamorphic.SetCount(n) || !frameSolved.SetCount(n))
        return noTables();
    for (int i = 0; i < n; i++) {
        // Every entry is given a value first, because the loop below skips frames without a
        // transform. Those keep frameSolved at 0, and the error loops pass over them.
        frameXf[i] = Transform();
        camPos[i] = Vector();
        fov[i] = focal[i] = anamorphic[i] = 0;
        frameSolved[i] = 0;
    }

    KeyAccessor anamorph(1, app, kClassObject, cam, kAnamorphAttr);
    for (int i = 0; i < n; i++) {
        const int f = start + i;
        Transform obj;
        if (!app->GetObjTrans(object, f, obj)) continue;
        double v = 0;
        app->GetObjFOV(cam, f, v);
        fov[i] = v;
        // The focal length is in units of half the image width: a field of view of 90 degrees
        // gives 1 / tan(45) = 1.
        focal[i] = 1 / std::tan(v / 2);
        Transform proj(1.0);
        // The camera looks down its negative z axis, so the sign change on z makes depth positive
        // in front of it, and the one on y turns the image downwards. With focal 1 and aspect 2,
        // the camera-space point (1, 0.5, -2) becomes (1, -1, 2), which divides to (0.5, -0.5).
        proj.r[0][0] = focal[i];
        proj.r[1][1] = -focal[i] * aspect;
        proj.r[2][2] = -1;
        anamorphic[i] = anamorph.GetDbl(f);
        Transform xf;
        if (object == cam) {
            camPos[i] = obj.Offset();
            xf = obj.Inv();
        } else {
            Transform camXf;
            if (!app->GetObjTrans(cam, f, camXf)) continue;
            const Transform objInv = obj.Inv();
            // Trackers on a moving object have positions in that object's space, so the camera
            // position is brought into it too, and the transform goes from object to world to
            // camera. Both must use the same space as the tracker position, since GetErrors
            // subtracts one from the other.
            camPos[i] = camXf.Offset() * objInv;
            xf = obj * camXf.Inv();
        }
        // A VR shot stays in camera space, as FrameError compares directions there and does no
        // perspective division.
        frameXf[i] = vrShot ? xf : xf * proj;
        // Where the solve left no key, GetObjTrans answers from the seed path:
        // no camera to judge a tracker by.
        Transform unused;
        frameSolved[i] = app->GetObjSolveTrans(object, f, unused) != kKeyNoValue &&
                                 (object == cam || app->GetObjSolveTrans(cam, f, unused) != kKeyNoValue)
                             ? 1
                             : 0;
    }
    return 1;
}

// Sorts the trackers in scope into unsolved ones, which go straight to the results, and solved
// ones for the scan. The filters exclude one another: with kFixSelectedOnly set the selection
// alone decides, and IsZWT is asked only when neither filter flag is set. Examine calls this even
// without a camera, so the unsolved list is filled in that case too.
void Cleanup::GetTrackers() {
    solved.ZeroCount();
    const int fixes = params.fixes;
    for (int i = 0, n = app->NTracker(object); i < n; i++) {
        const TkInt t = app->Tracker(object, i);
        if (fixes & kFixSelectedOnly) {
            if (!app->IsSelected(t)) continue;
        } else if (fixes & kFixAutoOnly) {
            if (app->TrackerIsGolden(t)) continue;
        } else if (app->IsZWT(t)) {
            continue;
        }
        switch (app->GetTrackerIsSolved(t)) {
            case 0:
                results.unsolvedBehind.Append(t);
                results.unsolvedCount++;
                break;
            case 1:
                solved.Append(CleanupTracker{app->GetTrackerSolvePos(t), t, app->GetTrackerGotFar(t)});
                break;
            default:  // an individual path: no single point to judge it by
                break;
        }
    }
}

// Measures in hpix how far the solved point reprojects from the tracked position uv on frame f.
// Returns 0 and leaves e alone when the point is behind the camera, otherwise 1. The frame must
// lie in the table range, and local must be an engine of the caller's own whenever lensEngine is
// null, because its model is overwritten here.
int Cleanup::FrameError(const CleanupTracker& entry, int f, const PoinT& uv, SolverLensEngine* local,
                        double& e) const {
    const int i = f - start;
    const Transform& xf = frameXf[i];
    // A far point is a direction only, so the camera's translation must not shift it.
    const Vector p = entry.gotFar ? MapNoTrans(entry.pos, xf) : entry.pos * xf;
    if (vrShot) {
        // u and v run from -1 to 1 over 360 degrees of longitude and 180 of latitude. A uv of (0,
        // 0) gives (0, 0, -1), straight ahead, and (0.5, 0) gives (1, 0, 0), 90 degrees to the
        // right.
        const double lon = uv.x * M_PI, lat = uv.y * M_PI / 2;
        const Vector d(std::cos(lat) * std::sin(lon), -std::sin(lat), -std::cos(lat) * std::cos(lon));
        // The angle itself: its sine would call a point seen opposite its
        // reprojection (180 degrees off) perfect.
        e = halfWidth / M_PI * std::atan2(Length(Cross(p, d)), Dot(p, d));
        // A point at the camera itself has no direction. The NaN makes GetErrors count the frame
        // as visible but as neither good nor bad.
        if (!(Length(p) > 0)) e = NAN;
        return 1;
    }
    const double a = entry.gotFar ? 0 : anamorphic[i];
    // The anamorphic value shifts the depth for the vertical axis alone, so both divisors have to
    // be positive. With z 2 and a shift of 0.5, x is divided by 2 and y by 2.5.
    if (p.z <= 0 || p.z + a <= 0) return 0;
    const PoinT ideal(p.x / p.z, p.y / (p.z + a));
    const SolverLensEngine* lens = lensEngine.get();
    if (!lens) {
        const SolverLensModel& m = frameLens[i];
        // The frame's model is loaded into the caller's engine, and MUpdated has to follow the
        // change before LensApply uses it.
        local->model.lensType = m.lensType;
        std::copy(m.advParm, m.advParm + 24, local->model.advParm);
        local->MUpdated();
        lens = local;
    }
    const PoinT d = lens->LensApply(ideal, focal[i], nullptr);
    const double du = uv.x - d.x, dv = uv.y - d.y;
    // u and v both run from -1 to 1, but v spans a height of width / aspect, so its difference is
    // scaled down to match. At width 1920 and aspect 2, a difference of 0.001 is 0.96 hpix in u
    // and 0.48 in v.
    e = halfWidth * std::sqrt(du * du + dv * dv * invAspectSq);
    return 1;
}

// Counts one tracker's errors, on the same frames that GetErrors will judge: tracked, solved and
// in front of the camera. The two must keep the same conditions, or the percentage would be taken
// from other frames than it is applied to.
void Cleanup::UpdHist(int entry, int* hist) {
    const CleanupTracker& s = solved[entry];
    // In 64 bits: the shot may end at INT_MAX.
    const int64_t stop =
        std::min<int64_t>(app->GetCount(kClassTracker, s.tracker, kTkHistory), int64_t(end) + 1);
    if (stop - start < 1 || start < 0) return;
    const int n = int(stop - start);
    const TrackHist* h = static_cast<const TrackHist*>(
        app->GetQuickListPtr(kTypeSnsHist, sizeof(TrackHist), kClassTracker, s.tracker, kTkHistory, 0));
    if (!h) return;
    std::unique_ptr<SolverLensEngine> local;
    if (!lensEngine) local = std::make_unique<SolverLensEngine>(aspect);
    // The history is indexed by the frame number itself, the camera tables by frame minus start.
    // With a shot from 10 to 19 and a history of 15 entries, this visits frames 10 to 14.
    for (int f = start; f < start + n; f++) {
        if (!(h[f].status & TrackValid) || !frameSolved[f - start]) continue;
        double e = 0;
        if (FrameError(s, f, PoinT(h[f].u, h[f].v), local.get(), e)) hist[HistBin(e)]++;
    }
}

// Sets the error above which a frame is bad. Without kFixPercentage that is the parameter itself,
// in hpix; otherwise it is found from a histogram of all errors, so that about the given
// percentage of frames lies above it. It needs the solved list and the camera tables.
void Cleanup::SetThres() {
    // A percentage that is no number (a damaged scene's setting) judges no
    // frame, as such an hpix threshold does: as a quota it is never exceeded,
    // which would make every frame bad and every tracker high-error.
    if (!(params.fixes & kFixPercentage) || std::isnan(params.threshold)) {
        results.usedThreshold = params.threshold;
        return;
    }
    int hist[kCleanupHistBins] = {};
    const int threads = PoolThreads();
    if (threads > 0) {
        CleanupHistTask task(this, threads);
        task_server->Run(&task, 0, solved.Count(), kScanChunk);
        for (int s = 0; s < task.slots; s++)
            for (int b = 0; b < kCleanupHistBins; b++) hist[b] += task.hist[s * kCleanupHistBins + b];
    } else {
        for (int i = 0; i < solved.Count(); i++) UpdHist(i, hist);
    }
    int64_t total = 0;
    for (int b = 0; b < kCleanupHistBins; b++) total += hist[b];
    const double quota = std::nearbyint(static_cast<double>(total) * params.threshold * 0.01);
    results.usedThreshold = 0;
    int64_t sum = 0;
    // Walks down from the largest errors until more than the quota has been passed. With 1000
    // errors and 5 percent the quota is 50; if the sum first exceeds 50 in bin 30, the threshold
    // is that bin's lower edge, 1.5 hpix. With no errors at all it stays 0.
    for (int b = kCleanupHistBins - 1; b >= 0; b--) {
        sum += hist[b];
        if (sum > quota) {
            results.usedThreshold = b / 20.0;
            break;
        }
    }
}

// Judges one solved tracker over the shot and files it in each list that fits, so a tracker can be
// in several at once. It runs on pool threads and writes only to the results it is handed. All of
// one tracker's bad frames are added in one call, in rising frame order.
void Cleanup::GetErrors(int entry, CleanupResults* into) {
    const CleanupTracker& s = solved[entry];
    const TkInt t = s.tracker;
    const double threshold = into->usedThreshold;
    int valid = 0, behind = 0, visible = 0, bad = 0, good = 0;
    Vector sum;
    double fovSum = 0;
    Tab<Vector>& dirs = into->goodDirs;
    dirs.ZeroCount();

    int n = 0;
    const TrackHist* h = History(t, n);
    if (h) {
        // FrameError rewrites this engine for each frame of an animated lens, so it belongs to
        // this call and is not shared between threads.
        std::unique_ptr<SolverLensEngine> local;
        if (!lensEngine) local = std::make_unique<SolverLensEngine>(aspect);
        for (int f = start; f < start + n; f++) {
            if (!(h[f].status & TrackValid)) continue;
            valid++;
            // A frame the solve did not reach says nothing for or against the tracker.
            if (!frameSolved[f - start]) continue;
            double e = 0;
            if (!FrameError(s, f, PoinT(h[f].u, h[f].v), local.get(), e)) {
                behind++;
                continue;
            }
            visible++;
            // An error that is NaN, or a NaN threshold, fails both comparisons, and the frame then
            // counts as neither bad nor good.
            if (e > threshold) {
                into->AddBadFrame(t, f);
                bad++;
            } else if (e <= threshold) {
                const Vector d = Normalized(s.pos - camPos[f - start]);
                dirs.Append(d);
                sum += d;
                fovSum += fov[f - start];
                good++;
            }
        }
    }

    into->validFrames += valid;
    // Listed only if the point was behind the camera on every solved frame that tracked it; a
    // single visible frame is enough to keep it out.
    if (visible == 0 && behind >= 1) {
        into->unsolvedBehind.Append(t);
        into->behindCount++;
    }
    if (bad >= 1) into->badFrameTrackers.Append(t);
    // The length is what remains without the bad frames: 10 valid frames with 5 bad ones leave 5,
    // which is short when minFrames is 6.
    if (params.minFrames > valid - bad) into->shortLived.Append(t);
    // Either test condemns the tracker, but the else lists it once. The tracker's error is in
    // units of half the image width, so the hpix limit is divided by halfWidth before they are
    // compared.
    if (valid >= 1 && static_cast<double>(bad) / valid >= params.badFraction)
        into->highError.Append(t);
    else if (app->GetTrackerError(t) >= params.errorLimit / halfWidth)
        into->highError.Append(t);

    // Estimates how far the point's parallax moves it in the image, from the directions in which
    // the camera saw it on good frames. A point that hardly shifts has a poorly determined
    // distance and is called far-ish.
    if (good > 0 && !s.gotFar) {
        const Vector m = Normalized(sum);
        // The helper axis must not be nearly parallel to the mean direction, or the cross product
        // would shrink towards zero and give no usable basis.
        const Vector axis = std::fabs(m.z) > 0.7 ? Vector(1, 0, 0) : Vector(0, 0, 1);
        const Vector e1 = Normalized(Cross(m, axis));
        const Vector e2 = Normalized(Cross(e1, m));
        double spread = 0;
        for (const Vector& d : dirs) {
            const Vector q = d - m;
            const double a = Dot(e1, q), b = Dot(e2, q);
            spread = std::max(spread, std::sqrt(a * a + b * b));
        }
        // Twice the spread is the widest change of direction, and the divisor is the size of one
        // pixel at the mean field of view. With width 1920, a 60 degree view and a spread of
        // 0.005, the shift is 0.01 / (1 / 1920) = 19.2 pixels.
        const double shift = 2 * spread / (2 * std::sin(0.5 * fovSum / good) / width);
        if (shift < params.farShift) into->farish.Append(t);
    }
}

void Cleanup::ScanFrames() {
    const int threads = PoolThreads();
    if (threads <= 0) {
        for (int i = 0; i < solved.Count(); i++) GetErrors(i, &results);
        return;
    }
    CleanupScanTask task(this, threads);
    task_server->Run(&task, 0, solved.Count(), kScanChunk);
    for (int s = 0; s < task.slots; s++) results.Merge(task.results[s]);
}

// Runs the whole analysis without changing the scene and returns 1 if the frames were scanned. The
// order matters: the scan needs the threshold, the threshold needs the trackers and camera tables,
// and SpareNeeded needs the finished lists.
int Cleanup::Examine(Pint o) {
    results.Clear();
    solved.ZeroCount();
    object = o;
    if (o < 0 || o >= app->NObj()) {
        shot = -1;
        if (loggia) {
            RString msg;
            msg.SPrintf("Tracker cleanup: there is no camera or object %d", o);
            loggia->ReportLogged(msg);
        }
        return 0;
    }
    const int haveCam = GetCam();
    GetTrackers();
    if (!haveCam || !app->GetObjHasHistory(o, 0)) return 0;
    SetThres();
    ScanFrames();
    results.badFrameCount = results.badFrames.Count();
    results.farishCount = results.farish.Count();
    results.shortCount = results.shortLived.Count();
    results.highErrorCount = results.highError.Count();
    SpareNeeded();
    return 1;
}

// Returns the tracker's history, to be indexed by frame number from start to start + n - 1, or
// null. Callers have to test the pointer, because n is set before the lookup and can be positive
// when that yields nothing.
const TrackHist* Cleanup::History(TkInt t, int& n) const {
    // In 64 bits: the shot may end at INT_MAX.
    const int64_t stop = std::min<int64_t>(app->GetCount(kClassTracker, t, kTkHistory), int64_t(end) + 1);
    n = stop - start < 1 || start < 0 ? 0 : int(stop - start);
    if (n < 1) return nullptr;
    return static_cast<const TrackHist*>(
        app->GetQuickListPtr(kTypeSnsHist, sizeof(TrackHist), kClassTracker, t, kTkHistory, 0));
}

// Picks high-error trackers that Fix should keep after all, lowest error first, and puts them in
// results.spared. Three rules add to the list in turn: closeness to the median error, a cap on the
// share deleted, and a minimum of trackers on each solved frame.
void Cleanup::SpareNeeded() {
    results.spared.ZeroCount();
    if (!(params.fixes & kFixHighError) || vrShot) return;
    const int ntk = app->TNTracker();
    // Per tracker: 1 when one of the lists names it.
    auto mark = [ntk](std::vector<char>& in, const Tab<TkInt>& list) {
        in.resize(static_cast<size_t>(ntk > 0 ? ntk : 0), 0);
        for (TkInt t : list)
            if (t >= 0 && t < ntk) in[t] = 1;
    };
    // Only a tracker deleted for its error alone can be kept back: a short,
    // unsolved, behind or far-ish one gives the solve nothing to stand on.
    std::vector<char> other, high, deleted;
    const int fixes = params.fixes;
    // Marking an empty list just sizes the vector, so that it can be indexed below even when none
    // of the next three fixes is on.
    mark(other, Tab<TkInt>());
    if (fixes & kFixShort) mark(other, results.shortLived);
    if (fixes & kFixUnsolvedBehind) mark(other, results.unsolvedBehind);
    if ((fixes & kFixFarish) && !(fixes & kFixFarishMakeFar)) mark(other, results.farish);
    mark(high, results.highError);
    // spared has been emptied above, so this is the full list of deletions before any tracker is
    // kept back.
    const Tab<int> doomed = TrackersToDelete();
    mark(deleted, doomed);

    // The solved trackers in scope: their errors and the solved frames they
    // are tracked on.
    const int frames = end >= start ? end - start + 1 : 0;
    struct Entry {
        TkInt t;
        double err;
        std::vector<int> on;
        int valid = 0;
    };
    std::vector<Entry> entries;
    std::vector<double> errs;
    for (const CleanupTracker& c : solved) {
        Entry e{c.tracker, app->GetTrackerError(c.tracker), {}};
        errs.push_back(e.err);
        int n = 0;
        const TrackHist* h = History(c.tracker, n);
        if (h)
            for (int f = start; f < start + n; f++) {
                if (!(h[f].status & TrackValid)) continue;
                e.valid++;
                // Frames are added in rising order, which the binary search at the end depends on.
                if (frameSolved[f - start]) e.on.push_back(f - start);
            }
        entries.push_back(std::move(e));
    }
    if (entries.empty()) return;
    std::vector<double> sorted = errs;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    // With an even count this is the upper of the two middle values: of four errors, the third
    // smallest.
    const double median = sorted[sorted.size() / 2];

    // Candidates to keep, best first: those the total error limit alone
    // deletes (a share of bad frames condemns a tracker by itself).
    std::vector<int> bad(static_cast<size_t>(ntk > 0 ? ntk : 0), 0);
    for (const CleanupBadFrame& b : results.badFrames)
        if (b.tracker >= 0 && b.tracker < ntk) bad[b.tracker]++;
    std::vector<int> order;
    for (int i = 0; i < static_cast<int>(entries.size()); i++) {
        const Entry& e = entries[i];
        const TkInt t = e.t;
        if (t < 0 || t >= ntk || !deleted[t] || !high[t] || other[t]) continue;
        // Repeats the tests of GetErrors, so that a tracker with too large a share of bad frames
        // is not kept back even if its total error is over the limit too.
        if (e.valid >= 1 && static_cast<double>(bad[t]) / e.valid >= params.badFraction) continue;
        if (!(e.err >= params.errorLimit / halfWidth)) continue;
        order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return entries[a].err < entries[b].err; });
    // before counts the solved trackers on each frame, kept those that survive the planned
    // deletions. Sparing a tracker raises kept on each frame where it is tracked.
    std::vector<int> kept(frames, 0), before(frames, 0);
    for (const Entry& e : entries)
        for (int f : e.on) {
            before[f]++;
            if (!(e.t >= 0 && e.t < ntk && deleted[e.t])) kept[f]++;
        }
    int remaining = static_cast<int>(doomed.Count());
    // Keeps one tracker and updates every tally together, since the later rules decide from kept,
    // deleted and remaining.
    auto spare = [&](int i) {
        const Entry& e = entries[i];
        deleted[e.t] = 0;
        results.spared.Append(e.t);
        for (int f : e.on) kept[f]++;
        remaining--;
    };
    size_t next = 0;
    // Sound trackers of a pulled solve: within a few times the median.
    while (next < order.size() && entries[order[next]].err < kSoundFactor * median) spare(order[next++]);
    // No more than half of the trackers in scope in one pass.
    const int scope = solved.Count() + results.unsolvedCount;
    while (next < order.size() && 2 * remaining > scope) spare(order[next++]);
    // No solved frame below the solve's minimum.
    const int mode = app->GetSolverMode(object);
    const int minimum =
        mode == kSolverTripod || mode == kSolverRefineTripod ? kFrameMinimumTripod : kFrameMinimum;
    for (int f = 0; f < frames; f++) {
        // A frame is not asked for more trackers than it had: with a minimum of 8, one that had 5
        // needs 5. Unsolved frames have a count of 0 and need none.
        const int need = std::min(minimum, before[f]);
        for (size_t j = next; j < order.size() && kept[f] < need; j++) {
            const Entry& e = entries[order[j]];
            // Skips trackers spared for an earlier frame, whose count is already in kept, and
            // those not tracked on this one.
            if (!deleted[e.t] || !std::binary_search(e.on.begin(), e.on.end(), f)) continue;
            spare(order[j]);
        }
    }
}

// Joins the lists whose fixes are on into one ascending list without duplicates or spared
// trackers. Far-ish trackers are left out when they are to be made far instead. SpareNeeded and
// ZapLists both use it, so the plan and the deletion follow the same rules.
Tab<int> Cleanup::TrackersToDelete() {
    Tab<int> out;
    auto take = [&out](const Tab<TkInt>& list) {
        for (TkInt t : list)
            if (t >= 0) out.Append(t);
    };
    const int fixes = params.fixes;
    if (fixes & kFixShort) take(results.shortLived);
    if (fixes & kFixHighError) take(results.highError);
    if (fixes & kFixUnsolvedBehind) take(results.unsolvedBehind);
    if ((fixes & kFixFarish) && !(fixes & kFixFarishMakeFar)) take(results.farish);
    // Sorting brings duplicates together, so the loop below need only compare with the last one
    // kept. Short {7, 3} and high-error {3, 9} with 9 spared become 3, 3, 7, 9 and then 3, 7.
    if (out.Count() > 1) std::qsort(out.begin(), out.Count(), sizeof(int), TkIntValueCmp);
    auto isSpared = [this](int t) {
        for (TkInt s : results.spared)
            if (s == t) return true;
        return false;
    };
    int kept = 0;
    for (int i = 0; i < out.Count(); i++)
        if ((kept == 0 || out[i] != out[kept - 1]) && !isSpared(out[i])) out[kept++] = out[i];
    out.SetCount(kept);
    return out;
}

// Takes the bad frames out of their trackers, either by switching the tracker off there or by
// clearing the frame's valid state. It relies on each tracker's frames being next to each other in
// the list, as a change of tracker number is what ends one tracker's edits.
void Cleanup::ApplyPatches(int disable) {
    TkInt current = -1;
    int unlocked = 0, backward = 0;
    for (int i = 0; i < results.badFrames.Count(); i++) {
        const CleanupBadFrame bf = results.badFrames[i];
        if (i == 0 || bf.tracker != current) {
            if (unlocked) app->SetTrackerDone(current, 1);
            unlocked = 0;
            current = bf.tracker;
            if (current >= 0) {
                backward = app->GetTrackerBackward(current);
                // A tracker marked done is opened for the edits and marked done again when the
                // next tracker begins or the list ends.
                if (app->GetTrackerDone(current)) {
                    app->SetTrackerDone(current, 0);
                    unlocked = 1;
                }
            }
        }
        if (current < 0) continue;
        const TkInt t = current;
        const int f = bf.frame;
        PoinT uv;
        double fom = 0;
        // Position and figure are read before the key is deleted and written back at the end, so
        // the frame loses its valid state but not its data.
        const int status = app->GetTrackerHistory(t, f, uv, fom, 0);
        const int key = app->TrackerKeyIdx(t, f, nullptr);
        if (key >= 0) app->DeleteTrackerKey(t, key);
        int newStatus;
        if (disable) {
            // The next frame in tracking direction is read before this one is switched off, and
            // switched on again if it was on, so that only this frame is disabled. Bad frames 10
            // and 11 of a forward tracker end with 10 and 11 off and 12 on.
            const int next = backward ? f - 1 : f + 1;
            const int reenable = next >= start && next <= end && app->GetTrackerEnable(t, next);
            app->SetTrackerEnable(t, f, 0);
            if (reenable) app->SetTrackerEnable(t, next, 1);
            newStatus = TrackProcessed;
        } else {
            // TrackValidOff describes a read-back value and is never stored.
            newStatus = status & ~(TrackValid | TrackKeyed | TrackValidOff);
        }
        app->SetTrackerHistory(t, f, newStatus, uv, fom, 0);
    }
    if (unlocked) app->SetTrackerDone(current, 1);
}

void Cleanup::MakeFar() {
    for (TkInt t : results.farish)
        if (t >= 0) app->SetTrackerWantFar(t, 1);
}

void Cleanup::ZapLists() {
    Tab<int> list = TrackersToDelete();
    app->DeleteSelectedTrackers(&list);
}

// Applies the chosen fixes to what Examine found. Bad frames and far marks come before ZapLists,
// because both address trackers by number and some of those are gone after the deletion. The
// results are not updated, so Examine has to run again before another Fix.
void Cleanup::Fix() {
    if (object < 0 || object >= app->NObj() || !app->GetObjHasHistory(object, 0)) return;
    const int fixes = params.fixes;
    if (fixes & kFixBadFrames) ApplyPatches(fixes & kFixByDisabling ? 1 : 0);
    if ((fixes & kFixFarish) && (fixes & kFixFarishMakeFar)) MakeFar();
    ZapLists();
    if (fixes & kFixClearBlips) app->ResetBlips(shot, -1);
}

// Appends a line for each fix that is on, worded as if already done. It must run before Fix, while
// the scene still holds the trackers the lists refer to.
void Cleanup::ReportString(RString& out) {
    if (object < 0 || object >= app->NObj() || !app->GetObjHasHistory(object, 0)) {
        out += "Nothing fixed: the camera/object is not solved\n";
        return;
    }
    const int fixes = params.fixes;
    // Each tracker is reported once, on the first line whose fix deletes it,
    // so that the counts add up to what Fix deletes.
    std::vector<char> counted(static_cast<size_t>(app->TNTracker()), 0);
    // Counts the trackers not yet reported and marks them, so the order of the calls below decides
    // which line a tracker in several lists is counted on.
    auto fresh = [&counted](const Tab<TkInt>& list) {
        int n = 0;
        for (TkInt t : list)
            if (t >= 0 && t < static_cast<int>(counted.size()) && !counted[t]) {
                counted[t] = 1;
                n++;
            }
        return n;
    };
    RString line;
    if (fixes & kFixUnsolvedBehind) {
        line.SPrintf("Deleted %d unsolved/behind trackers\n", fresh(results.unsolvedBehind));
        out += line;
    }
    if (fixes & kFixShort) {
        line.SPrintf("Deleted %d short-lived trackers\n", fresh(results.shortLived));
        out += line;
    }
    if (fixes & kFixHighError) {
        // Spared trackers are marked as counted first, which keeps them out of the number deleted;
        // the line after gives them separately.
        for (TkInt t : results.spared)
            if (t >= 0 && t < static_cast<int>(counted.size())) counted[t] = 1;
        line.SPrintf("Deleted %d high-error trackers\n", fresh(results.highError));
        out += line;
        if (results.spared.Count()) {
            line.SPrintf("Kept %d high-error trackers the solve needs, the best by error\n",
                         results.spared.Count());
            out += line;
        }
    }
    if (fixes & kFixFarish) {
        // Made far and then deleted for another reason is deleted.
        const int n = fresh(results.farish);
        if (fixes & kFixFarishMakeFar)
            line.SPrintf("Made %d far-ish trackers far\n", n);
        else
            line.SPrintf("Deleted %d far-ish trackers\n", n);
        out += line;
    }
    if (fixes & kFixBadFrames) {
        if (fixes & kFixPercentage)
            line.SPrintf("Deleted %d bad frames (@%.2lfhpix)\n", results.badFrameCount,
                         results.usedThreshold);
        else
            line.SPrintf("Deleted %d bad frames (%.1lf%%)\n", results.badFrameCount,
                         results.validFrames ? 100.0 * results.badFrameCount / results.validFrames : 0.0);
        out += line;
    }
    if (fixes & kFixClearBlips) out += "Blips cleared (can't Peel or Add Many after this)\n";
}

int Cleanup::NeedToSelectLists() {
    return params.showing &
                   (kShowBadFrameTrackers | kShowFarish | kShowShort | kShowHighError | kShowUnsolvedBehind)
               ? 1
               : 0;
}

// Replaces the selection with the union of the lists being shown; a tracker in several of them is
// simply selected again.
void Cleanup::SelectCorrectLists() {
    app->ClearSelection();
    const int showing = params.showing;
    if (showing & kShowBadFrameTrackers) SelectList(results.badFrameTrackers);
    if (showing & kShowFarish) SelectList(results.farish);
    if (showing & kShowShort) SelectList(results.shortLived);
    if (showing & kShowHighError) SelectList(results.highError);
    if (showing & kShowUnsolvedBehind) SelectList(results.unsolvedBehind);
}

void Cleanup::SelectList(Tab<TkInt>& list) {
    for (TkInt t : list)
        if (t >= 0) app->SetSelected(t, 1);
}

void Cleanup::FlashList(Tab<TkInt>& list) {
    // The list is set before the request is raised, so that whoever answers the request finds the
    // trackers to flash.
    app->flashTrackers = list;
    app->Flash();
}

// ---- The engine object's entry points ----

void CvxI::Flash() { flashRequests++; }

// Does the complete clean-up with the settings stored in the scene: examine, report, fix, then
// save the settings. Returns whether the scan ran. Report and fixes are called either way, as both
// check for themselves that the object exists and is solved.
int CvxI::CleanupWithoutUI(Pint o, RString& report) {
    Cleanup cleanup(this);
    cleanup.params.LoadFromScene(this);
    const int ran = cleanup.Examine(o);
    cleanupSpared = ran ? cleanup.results.spared.Count() : 0;
    // The report is written first and says what the fixes then do.
    cleanup.ReportString(report);
    cleanup.Fix();
    if (o >= 0 && o < NObj()) cleanup.params.SaveToScene(this);
    return ran;
}
