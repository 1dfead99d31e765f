/*
 * Computes per-frame reprojection errors and keeps them until the scene's edit serial, scene,
 * object or frame range no longer match. TrackerFrameError is the shared measurement; ErrorCurve
 * folds it over many trackers into one maximum and RMS per frame, while TkErrorCache stores a
 * separate row per tracker. A SetData call checks the key, rebuilds when it fails, then copies the
 * cached frames into the channel. The heavy loops are split by frame over the task pool, each task
 * writing its own slots, so tables must be sized and tracker lists filled before a run starts.
 */
#include "engine/grapheditor/error_data.h"

#include <algorithm>
#include <cmath>

#include "engine/grapheditor/channel_data.h"
#include "engine/scene/camera_projector.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"

namespace {

// The viewing direction of an equirectangular image position.
Vector EquirectDir(const PoinT& p) {
    // Positions run from -1 to 1, so x covers a full turn and y half a turn. The centre (0, 0)
    // gives (0, 0, -1) and (0.5, 0) gives (1, 0, 0). The result has unit length.
    const double a = M_PI * p.x, b = M_PI / 2 * p.y;
    return Vector(std::cos(b) * std::sin(a), -std::sin(b), -std::cos(b) * std::cos(a));
}

int PoolThreads() { return task_server ? task_server->Threads() : 0; }

// Runs task over first .. first + count - 1 on the pool in chunks, or inline.
void RunOnPool(ParallelTask& task, int count, int perThread, int minChunk) {
    // The task lives on the caller's stack, so the pool run has to be finished by the time Run
    // returns.
    if (count <= 0) return;
    int t = PoolThreads();
    if (t > 0) {
        // Rounds up to about perThread chunks per thread, but no smaller than minChunk. With 1000
        // frames, 8 threads and perThread 2 the division gives 63, which a minChunk of 64 raises
        // to 64.
        int chunk = std::max(minChunk, (count + perThread * t - 1) / (perThread * t));
        task_server->Run(&task, 0, count, chunk);
    } else {
        task.Run(0, count, 0);
    }
}

ErrorShot ReadShot(CvxI* app, Pint object) {
    ErrorShot s;
    ShInt shot = app->GetObjShot(object);
    s.width = app->GetWidth(shot);
    s.height = app->GetHeight(shot);
    s.aspect = app->GetShotAspect(shot);
    s.isVR = app->GetShotPreVRMode(shot) & 1;
    return s;
}

// The key a cache compares: ids and the store's edit serial, which every
// accepted, undone or redone step moves on. A build made inside a
// transaction is never reused: a cancel takes its values back.
bool SceneUnchanged(CvxI* app, int64_t sceneId, int changeCount, int builtOpen) {
    // An open transaction also blocks reuse of an earlier build, since tentative values can differ
    // under the same serial.
    return !builtOpen && app->GetSceneID() == sceneId && app->editSerial == changeCount &&
           app->transState == 0;
}

bool ValidObject(CvxI* app, Pint o) { return o >= 0 && o < app->NObj(); }

class ErrorCurveTask : public ParallelTask {
public:
    explicit ErrorCurveTask(ErrorCurve* c) : curve(c) {}
    void Run(int first, int count, int) override {
        for (int i = first; i < first + count; i++) curve->ColumnCalc(curve->firstFrame + i);
    }
    ErrorCurve* curve;
};

class TkProjectionTask : public ParallelTask {
public:
    explicit TkProjectionTask(TkErrorCache* c) : cache(c) {}
    void Run(int first, int count, int) override {
        for (int i = first; i < first + count; i++) {
            Map3DUV* p = new Map3DUV(cache->engine);
            // Each frame gets its own heap projection, owned by the cache and deleted in Build,
            // Dump or ErrorCalc.
            p->SetOverall(Transform(1.0), cache->firstFrame + i, cache->object);
            cache->projections[i] = p;
        }
    }
    TkErrorCache* cache;
};

class TkErrorCacheTask : public ParallelTask {
public:
    TkErrorCacheTask(TkErrorCache* c, int row) : cache(c), row(row) {}
    void Run(int first, int count, int) override {
        for (int i = first; i < first + count; i++) cache->ColumnCalc(row, cache->firstFrame + i);
    }
    TkErrorCache* cache;
    int row;
};

int FrameCount(int first, int last) {
    // Widened to 64 bits so that extreme frame numbers cannot overflow. Frames 10 to 19 give 10; a
    // reversed range gives 0.
    int64_t n = static_cast<int64_t>(last) - first + 1;
    return n < 0 ? 0 : static_cast<int>(std::min<int64_t>(n, INT32_MAX));
}

}  // namespace

// Callers may use e only when the result is 1: it stays unset on the early exits and can hold a
// non-finite value on the last one.
int TrackerFrameError(CvxI* app, Map3DUV& projection, TkInt t, int frame, const ErrorShot& shot, double& e) {
    PoinT p;
    double fom = 0;
    if (!(app->GetTrackerHistory(t, frame, p, fom, 0) & TrackValid)) return 0;
    Vector x;
    if (!app->GetPointWorldPos(t, frame, x)) return 0;
    PoinT q;
    if (!projection.ToUV(x, &q)) return 0;
    if (shot.isVR) {
        // The angle itself, not its sine: opposite directions are half the
        // panorama apart, not 0.
        Vector dp = EquirectDir(p), dq = EquirectDir(q);
        // The atan2 form stays accurate near 0 and near pi. A quarter turn on a 4096-pixel-wide
        // panorama comes out as 1024 pixels.
        double angle = std::atan2(Length(Cross(dp, dq)), Dot(dp, dq));
        e = angle * shot.width / (2 * M_PI);
    } else {
        // Coordinates span 2 units across the width, hence the half. At width 1920 a difference of
        // 0.01 in x is 9.6 pixels.
        double du = (p.x - q.x) * 0.5 * shot.width;
        double dv = (p.y - q.y) / shot.aspect * 0.5 * shot.width;
        e = std::sqrt(du * du + dv * dv);
    }
    // One NaN or infinity would spoil the sum of squares for the whole frame, so such a tracker
    // counts as having no error.
    return std::isfinite(e) ? 1 : 0;
}

// ---- ErrorCurve ----

ErrorCurve::ErrorCurve(CvxI* engine) : engine(engine) {}
ErrorCurve::~ErrorCurve() = default;

// A narrower request inside the built range is a hit: a build of 0 to 100 serves 20 to 50.
int ErrorCurve::Reusable(Pint o, int first, int last, int sel) {
    if (!engine || !ValidObject(engine, o)) return 0;
    return SceneUnchanged(engine, sceneId, changeCount, builtOpen) && engine->GetObjID(o) == objectId &&
           first >= firstFrame && last <= lastFrame && sel == selectedOnly;
}

void ErrorCurve::Build(Pint o, int first, int last, int sel) {
    builds++;
    sceneId = engine->GetSceneID();
    object = o;
    objectId = ValidObject(engine, o) ? engine->GetObjID(o) : 0;
    selectedOnly = sel;
    changeCount = engine->editSerial;
    builtOpen = engine->transState != 0;
    firstFrame = first;
    lastFrame = last;
    nFrames = FrameCount(first, last);
    maxError.SetCount(nFrames);
    rmsError.SetCount(nFrames);
    nUsed.SetCount(nFrames);
    // If a table could not grow, the smallest count becomes the limit that the later index checks
    // use.
    nFrames = std::min({maxError.Count(), rmsError.Count(), nUsed.Count()});
    // Cleared here because ErrorCalc returns without touching the tables when no tracker is
    // listed.
    for (int i = 0; i < nFrames; i++) {
        maxError[i] = rmsError[i] = 0;
        nUsed[i] = 0;
    }
    GetTrackers();
    ErrorCalc();
}

void ErrorCurve::GetTrackers() {
    trackers.ZeroCount();
    nTrackers = 0;
    if (!ValidObject(engine, object)) return;
    shot = ReadShot(engine, object);
    if (!engine->GetObjHasHistory(object, 0)) return;
    if (selectedOnly) {
        int s = engine->NSelected();
        for (int i = 0; i < s; i++) {
            TkInt t = engine->Selected(i);
            if (engine->GetTrackerIsSolved(t)) trackers.Append(t);
        }
    } else {
        int n = engine->NTracker(object);
        for (int i = 0; i < n; i++) {
            TkInt t = engine->Tracker(object, i);
            if (engine->GetTrackerIsSolved(t)) trackers.Append(t);
        }
    }
    nTrackers = trackers.Count();
}

// One projection serves all trackers of the frame. Errors of 3 and 4 pixels give largest 4,
// sumSquares 25 and used 2, from which ColumnCalc derives an RMS of about 3.54.
FrameErrors TrackersFrameErrors(CvxI* app, Pint object, const Tab<TkInt>& trackers, int frame,
                                const ErrorShot& shot) {
    Map3DUV projection(app);
    projection.SetOverall(Transform(1.0), frame, object);
    FrameErrors out;
    for (TkInt t : trackers) {
        double e;
        if (!TrackerFrameError(app, projection, t, frame, shot, e)) continue;
        out.largest = std::max(out.largest, e);
        out.sumSquares += e * e;
        out.used++;
    }
    return out;
}

// Runs concurrently for different frames; it reads the shared tracker list and shot and writes
// only slot j.
void ErrorCurve::ColumnCalc(int f) {
    int j = f - firstFrame;
    if (j < 0 || j >= nFrames) return;
    const FrameErrors e = TrackersFrameErrors(engine, object, trackers, f, shot);
    maxError[j] = static_cast<float>(e.largest);
    nUsed[j] = e.used;
    rmsError[j] = e.used ? static_cast<float>(std::sqrt(e.sumSquares / e.used)) : 0.0f;
}

void ErrorCurve::ErrorCalc() {
    if (nTrackers == 0) return;
    ErrorCurveTask task(this);
    RunOnPool(task, nFrames, 4, 1);
}

void ErrorCurve::SetData(Pint o, int first, int last, int sel, int useMax, ChannelData* data) {
    if (!engine || !data) return;
    if (!Reusable(o, first, last, sel)) Build(o, first, last, sel);
    if (nTrackers == 0 || last < first) return;
    for (int i = 0; i <= last - first && i < data->values.Count() && i < data->keyTypes.Count(); i++) {
        // Shifts from the requested range to the built one: with a build from frame 0 and a
        // request from 20, entry 0 reads slot 20.
        int j = first - firstFrame + i;
        if (j < 0 || j >= nFrames) continue;
        // The count, not the value, decides whether a key exists, because an error of exactly 0 is
        // a valid result.
        if (nUsed[j]) {
            data->values[i] = useMax ? maxError[j] : rmsError[j];
            data->keyTypes[i] = kMarkValue;
        } else {
            data->values[i] = 0;
            data->keyTypes[i] = kMarkNone;
        }
    }
}

// ---- TkErrorCache ----

TkErrorCache::TkErrorCache(CvxI* engine) : engine(engine) {}

TkErrorCache::~TkErrorCache() { Dump(); }

int TkErrorCache::Reusable(Pint o, int first, int last) {
    if (!engine || !ValidObject(engine, o)) return 0;
    return SceneUnchanged(engine, sceneId, changeCount, builtOpen) && engine->GetObjID(o) == objectId &&
           first >= firstFrame && last <= lastFrame;
}

void TkErrorCache::Build(Pint o, int first, int last) {
    builds++;
    sceneId = engine->GetSceneID();
    object = o;
    objectId = ValidObject(engine, o) ? engine->GetObjID(o) : 0;
    changeCount = engine->editSerial;
    builtOpen = engine->transState != 0;
    firstFrame = first;
    lastFrame = last;
    nFrames = FrameCount(first, last);
    if (ValidObject(engine, o)) shot = ReadShot(engine, o);
    pixelsPerRadian = shot.width / (2 * M_PI);
    // The projections belong to the build's object and range, not to the rows.
    for (Map3DUV* p : projections) delete p;
    // The emptied table no longer matches nFrames, which makes the next ErrorCalc set up new
    // projections.
    projections.ZeroCount();
}

// Frees everything the cache owns, so pointers handed out by Row are dead afterwards. The key is
// left as it was, which is why Row follows this with Build.
void TkErrorCache::Dump() {
    trackers.ZeroCount();
    trackerIds.ZeroCount();
    for (float* r : rows) delete[] r;
    rows.ZeroCount();
    for (Map3DUV* p : projections) delete p;
    projections.ZeroCount();
}

void TkErrorCache::ColumnCalc(int row, int f) {
    int j = f - firstFrame;
    if (row < 0 || row >= rows.Count() || j < 0 || j >= nFrames) return;
    // Real errors are never negative, so -1 can mark a frame without one.
    rows[row][j] = -1;
    double e;
    if (j < projections.Count() && projections[j]) {
        if (TrackerFrameError(engine, *projections[j], trackers[row], f, shot, e))
            rows[row][j] = static_cast<float>(e);
        return;
    }
    // Fallback for when the shared table could not be allocated: a projection for this frame
    // alone, with the same result at a higher cost per row.
    Map3DUV projection(engine);
    projection.SetOverall(Transform(1.0), f, object);
    if (TrackerFrameError(engine, projection, trackers[row], f, shot, e))
        rows[row][j] = static_cast<float>(e);
}

void TkErrorCache::ErrorCalc(int row) {
    rowsComputed++;
    if (projections.Count() != nFrames) {
        // One set-up per frame serves every row of this build.
        for (Map3DUV* p : projections) delete p;
        projections.ZeroCount();
        if (projections.SetCount(nFrames)) {
            // Nulled before the run so that an entry is either null or a finished projection when
            // ColumnCalc tests it.
            for (Map3DUV*& p : projections) p = nullptr;
            TkProjectionTask setup(this);
            RunOnPool(setup, nFrames, 2, 64);
        }
    }
    // Must come after the projection run has ended, since these tasks read its entries.
    TkErrorCacheTask task(this, row);
    RunOnPool(task, nFrames, 2, 64);
}

const float* TkErrorCache::Row(TkInt tracker, int first, int last) {
    if (!engine || tracker < 0 || tracker >= engine->TNTracker()) return nullptr;
    Pint o = engine->GetTrackerObject(tracker);
    if (!ValidObject(engine, o)) return nullptr;
    if (!Reusable(o, first, last)) {
        // Existing rows have the old range's length and values, so they go before Build changes
        // nFrames.
        Dump();
        Build(o, first, last);
    }
    if (nFrames == 0) return nullptr;
    int64_t id = engine->GetTrackerID(tracker);
    int lo = 0, hi = trackerIds.Count();
    // Finds the first id not below the wanted one. With ids 3, 7, 12 and a search for 9, lo ends
    // at 2, which is also where the new entry keeps the order.
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (trackerIds[mid] < id)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < trackerIds.Count() && trackerIds[lo] == id) return rows[lo];
    float* row = new float[nFrames];
    std::fill(row, row + nFrames, -1.0f);
    // The three tables are parallel and take the entry at the same index. ErrorCalc comes after
    // that because it looks the row up by position. Rows shift as pointers, so arrays returned
    // earlier stay where they are.
    trackers.Insert(lo, 1, &tracker);
    trackerIds.Insert(lo, 1, &id);
    rows.Insert(lo, 1, &row);
    ErrorCalc(lo);
    return rows[lo];
}

void TkErrorCache::SetData(TkInt tracker, int first, int last, ChannelData* data) {
    if (!data) return;
    const float* row = Row(tracker, first, last);
    if (!row || last < first) return;
    for (int i = 0; i <= last - first && i < data->values.Count() && i < data->keyTypes.Count(); i++) {
        int j = first - firstFrame + i;
        // Frames outside the build are treated like frames without an error.
        float v = (j >= 0 && j < nFrames) ? row[j] : -1.0f;
        if (v < 0) {
            data->values[i] = 0;
            data->keyTypes[i] = kMarkNone;
        } else {
            data->values[i] = v;
            data->keyTypes[i] = kMarkValue;
        }
    }
}
