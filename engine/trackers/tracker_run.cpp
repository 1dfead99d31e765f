// The supervised tracking run: one tracker at one frame (RunTracker) and one
// frame for a set of trackers (CvxI::RunTrackers), with the tasks that carry
// the parallel work.

#include "engine/trackers/tracker_run.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "engine/scenedb/cvxi.h"
#include "engine/trackers/pattern_bulk_cache.h"
#include "engine/trackers/pattern_geometry.h"
#include "engine/trackers/pattern_search.h"

namespace {

// Trackers run one at a time when there are at most this many: their own
// stages split work over the pool.
constexpr int kMaxSerial = 10;

struct LayerTracker {
    RUID layer;
    TkInt tracker;
};

int Finite(const PoinT& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// The pool when a range may go to its workers from here: a task already
// running on it would wait for itself.
ParallelServer* WorkerPool() {
    ParallelServer* pool = task_server;
    return pool && ParallelServer::numThreads() != 0 && pool->Threads() > 0 && !pool->Busy() ? pool : nullptr;
}

// Frames asked for ahead of the tracking, each way a tracker of the list runs.
constexpr int kReadAheadMax = 8;

// Starts the reads of the frames the next calls will track, in the
// directions the trackers run: a frame is otherwise read only when the first
// search of its call asks for it, and every worker waits for that read.
// The reads change no result; a frame already cached costs a lookup.
// shots: each tracker's shot, in list order.
void ReadAheadFor(CvxI& app, const Tab<TkInt>& trackers, const Tab<ShInt>& shots, int frame) {
    struct ShotWays {
        ShInt shot;
        bool forward, backward;
    };
    ShotWays ways[4];
    int n = 0;
    for (int k = 0; k < trackers.Count(); k++) {
        const TkInt t = trackers[k];
        const ShInt s = shots[k];
        const bool back = app.GetTrackerBackward(t) != 0;
        int i = 0;
        while (i < n && ways[i].shot != s) i++;
        if (i == n) {
            if (n == 4) continue;
            ways[n++] = {s, false, false};
        }
        (back ? ways[i].backward : ways[i].forward) = true;
    }
    const int span = std::clamp(ParallelServer::numThreads(), 2, kReadAheadMax);
    for (int i = 0; i < n; i++) {
        const int start = app.GetShotStart(ways[i].shot), end = app.GetShotEnd(ways[i].shot);
        for (int k = 1; k <= span; k++) {
            if (ways[i].forward && frame + k <= end) app.ShotReadAhead(ways[i].shot, frame + k);
            if (ways[i].backward && frame - k >= start) app.ShotReadAhead(ways[i].shot, frame - k);
        }
    }
}

}  // namespace

// ---- One tracker at one frame ----

// The stored feature position a reference frame's pattern is cut around: the
// key's when the frame has one, so that a key not yet tracked over (the key
// ahead in the mix zone always is one) is not read as an empty entry at (0, 0).
PoinT TrackerAccess::ReferencePos(TkInt t, int frame) {
    const int k = TrackerKeyIdx(t, frame, nullptr);
    return k >= 0 ? GetTrackerKeyFromIdx(t, k, 1) : GetTrackerPos(t, frame, 1);
}

int TrackerAccess::RunTracker(TkInt t, int frame, int* counter, BulkTrackCache* bulk, int slot) {
    CvxI& app = App();
    PoinT uv;
    double fom = 0;
    if (GetTrackerDone(t)) return GetTrackerHistory(t, frame, uv, fom, 0);
    if (IsPlanar(t)) return RunPlanarTracker(t, frame, counter, bulk, slot);

    // Every path below writes one entry (under the lock) and ends here.
    auto record = [&](int status, const PoinT& at, double m, int raw) {
        MyLockGuard<MyCSLock> guard(trackLock);
        SetTrackerHistory(t, frame, status, at, m, raw);
        return status;
    };
    auto finish = [&](int status) {
        if (!zwtDeferred && IsZWT(t)) RunZWT(t);
        return status;
    };

    if (GetTrackerHandAnim(t, frame)) {
        {
            MyLockGuard<MyCSLock> guard(trackLock);
            TrackerHandInterp(t, frame, 1);
        }
        return finish(GetTrackerHistory(t, frame, uv, fom, 0));
    }
    const int k = TrackerKeyIdx(t, frame, nullptr);
    const int stopped = TrackProcessed;
    const int lost = TrackProcessed | TrackEnabled;
    const int found = TrackProcessed | TrackEnabled | TrackValid;
    const int keyed = found | TrackKeyed;
    if (!GetTrackerEnable(t, frame)) return finish(record(stopped, PoinT(0, 0), 0, 0));
    if (k >= 0) return finish(record(keyed, GetTrackerKeyFromIdx(t, k, 1), 0, 1));

    const ShInt shot = GetTrackerShot(t);
    const int type = GetTrackerType(t);
    const PoinT size = GetTrackerSizeUV(t, frame);
    const PoinT search = GetTrackerSearch(t, frame);
    const int ref0 = TrackerSeedFrame(t, frame, 0);
    PoinT p;
    if (ref0 < 0 || !SearchPos(t, frame, p) || !Finite(p)) return finish(record(lost, PoinT(0, 0), 0, 0));
    const PoinT refPos = ReferencePos(t, ref0);
    const int offsetActive = GetTrackerOffsetActive(t, frame);
    if (offsetActive) p -= GetTrackerOffset(t, frame);

    // The worker's cache holds the active shot's size and region and the
    // stereo partner's region; a listed tracker of any other shot reads its own.
    int W = 0, H = 0;
    DRect roi{1e30, 1e30, -1e30, -1e30};
    if (bulk && (shot == bulk->otherShot || shot == app.activeShot)) {
        W = bulk->width;
        H = bulk->height;
        roi = shot == bulk->otherShot ? bulk->otherRoi : bulk->roi;
    } else {
        app.GetDim(shot, W, H);
        app.GetShotROI(shot, frame, roi);
    }
    // The region stays empty when the frame cannot be read: the tracker is
    // lost at this frame only, not run off an edge and switched off for good.
    if (W > 0 && H > 0 && !(roi.left <= roi.right && roi.top <= roi.bottom))
        return finish(record(lost, PoinT(0, 0), 0, 0));
    if (!GetTrackerCliffhanger(t) && (W <= 0 || H <= 0 || PatternNearEdge(p, size, roi, W, H))) {
        MyLockGuard<MyCSLock> guard(trackLock);
        SetTrackerEnable(t, frame, 0);
        SetTrackerHistory(t, frame, stopped, PoinT(0, 0), 0, 0);
        return finish(stopped);
    }

    TrackerImpArgs args;
    args.tracker = t;
    args.type = type;
    args.lightInvariant = app.GetShotLightInvariantTracking(shot);
    args.filter = app.GetShotSupvFilterType(shot);
    args.hiRez = ServedHiRez(app.GetShotHiRez(shot));
    args.frame = frame;
    args.shot = shot;
    args.width = W;
    args.height = H;
    args.refFrame = ref0;
    args.refPos = refPos;
    args.predPos = p;
    args.halfSize = size;
    args.halfSearch = search;
    args.pass = slot;
    args.channel = GetPlanarChannel(t);
    args.bulk = bulk;
    PoinT q;
    double m = 0;
    const int code = RunMulti(args, q, m);
    if (code == 0) return finish(record(lost, PoinT(0, 0), 0, 0));

    const int zone = type == kTrackerPattern ? GetTrackerMixZone(t) : 0;
    if (zone > 0) {
        const int ref1 = TrackerSeedFrame(t, frame, 1);
        const int d = std::abs(frame - ref1);
        if (ref1 >= 0 && d <= zone && GetTrackerOffsetActive(t, ref1) == offsetActive) {
            TrackerImpArgs second = args;
            second.pass = slot + 1;
            second.refFrame = ref1;
            second.refPos = ReferencePos(t, ref1);
            PoinT q1;
            double m1 = 0;
            // A border result of the second search is not used.
            if (RunMulti(second, q1, m1) == 1) {
                const double w =
                    code == kSearchBorder ? 0.0 : double(d) / std::min(std::abs(ref1 - ref0), zone + 1);
                q = q1 + (q - q1) * w;
                m = m1 + w * (m - m1);
            }
        }
    }

    const int spacing = GetTrackerAutoKey(t);
    if (spacing != 0 && std::abs(frame - ref0) >= spacing) {
        {
            MyLockGuard<MyCSLock> guard(trackLock);
            SetTrackerHistory(t, frame, keyed, q, 0, 1);
            SetTrackerKey(t, frame, q, 1);
        }
        if (counter) ++*counter;
        return finish(keyed);
    }
    const int status = (code & kSearchBorder) ? found | TrackEdgeMatch : found;
    return finish(record(status, q, m, 1));
}

// ---- The tasks ----

RunTrackerTask::RunTrackerTask(CvxI* app, int frame, const Tab<TkInt>* trackers, int withCaches)
    : app(app), frame(frame), trackers(trackers) {
    const int slots = std::max({1, ParallelServer::numThreads(), task_server ? task_server->Threads() : 0});
    counters.SetCount(slots);
    for (int32_t& c : counters) c = 0;
    if (!withCaches) return;
    caches = new (std::nothrow) BulkTrackCache*[slots]();
    if (!caches) return;
    for (int i = 0; i < slots; i++) caches[i] = new (std::nothrow) BulkTrackCache;
}

RunTrackerTask::~RunTrackerTask() {
    if (caches)
        for (int i = 0; i < counters.Count(); i++) delete caches[i];
    delete[] caches;
}

int RunTrackerTask::KeysSet() const {
    int n = 0;
    for (int32_t c : counters) n += c;
    return n;
}

void RunTrackerTask::Run(int start, int count, int thread) {
    const Tab<TkInt>& list = *trackers;
    if (frame < 0) {
        for (int i = start; i < start + count; i++) app->RunZWT(list[i]);
        return;
    }
    int local = 0;
    BulkTrackCache* cache = thread >= 0 && thread < counters.Count() ? Cache(thread) : nullptr;
    for (int i = start; i < start + count; i++) {
        // The next tracker's patterns come in while this one runs.
        if (i + 1 < start + count) app->AskForLIPatterns(list[i + 1]);
        app->RunTracker(list[i], frame, &local, cache, 0);
    }
    counters[thread >= 0 && thread < counters.Count() ? thread : 0] += local;
}

void RefineTrackerTask::Run(int start, int count, int) {
    const Tab<TkInt>& list = *trackers;
    for (int i = start; i < start + count; i++) {
        const TkInt t = list[i];
        PoinT pos;
        double fom = 0;
        const int status = app->GetTrackerHistory(t, frame, pos, fom, 0);
        if ((status & (TrackValid | TrackKeyed)) != (TrackValid | TrackKeyed)) continue;
        if (!app->RefineTracker(t, frame, radius, pos, fom)) continue;
        MyLockGuard<MyCSLock> guard(app->trackLock);
        app->SetTrackerKey(t, frame, pos, 0);
        app->SetTrackerHistory(t, frame, status, pos, fom, 0);
    }
}

// ---- One frame for a set of trackers ----

int CvxI::OKtoAlsoTrack(ShInt s, int) {
    int w = 0, h = 0, aw = 0, ah = 0;
    GetDim(s, w, h);
    GetDim(activeShot, aw, ah);
    return w == aw && h == ah;
}

int CvxI::RunTrackers(int direction, int frame, Tab<TkInt>* trackers) {
    if (frame < 0) frame = curFrame;
    if (direction == 0 || direction == 1) {
        if (!playTracking || (playRate < 0) != (direction == 1)) return 0;
    }

    Tab<TkInt> collected;
    ShInt partnerShot = -1;
    if (trackers) {
        collected = *trackers;
    } else {
        auto wanted = [&](TkInt t) {
            return !GetTrackerBlocked(t) && (direction == 2 || GetTrackerBackward(t) == direction);
        };
        const int onlySelected = GetTrackOnlySel();
        if (IsShotInCamView(activeShot)) {
            for (int i = 0; i < NTracker(activeObj); i++) {
                const TkInt t = Tracker(activeObj, i);
                if ((!onlySelected || IsSelected(t)) && wanted(t)) collected.Append(t);
            }
        }
        const Pint e = OtherStereo(activeObj);
        partnerShot = e >= 0 ? GetObjShot(e) : -1;
        if (partnerShot >= 0 && IsShotInCamView(partnerShot) && OKtoAlsoTrack(partnerShot, frame)) {
            Tab<TkInt> partners;
            if (onlySelected) {
                StereoSelected(e, partners);
            } else {
                for (int i = 0; i < NTracker(e); i++) partners.Append(Tracker(e, i));
            }
            for (TkInt t : partners)
                if (wanted(t)) collected.Append(t);
        }
    }

    // Each tracker's shot read once for the splits and the reads ahead; the
    // shot's settings once for a run of trackers on the same shot.
    Tab<ShInt> shots;
    shots.SetCount(collected.Count());
    ShInt lastShot = -1;
    int lightInvariant = 0, herded = 0;
    Tab<TkInt> parallel, serial;
    for (int k = 0; k < collected.Count(); k++) {
        const TkInt t = collected[k];
        shots[k] = GetTrackerShot(t);
        if (k == 0 || shots[k] != lastShot) {
            lastShot = shots[k];
            lightInvariant = GetShotLightInvariantTracking(lastShot);
            herded |= GetShotHandHeld(lastShot) == 2;
        }
        const int type = GetTrackerType(t);
        const int alone = type == kTrackerNeural || (type == kTrackerPattern && lightInvariant);
        (alone ? serial : parallel).Append(t);
    }
    if (serial.Count() > kMaxSerial) {
        parallel.Append(serial.Count(), serial.begin());
        serial.ZeroCount();
    }
    Tab<LayerTracker> planar;
    {
        int kept = 0;
        for (TkInt t : parallel) {
            if (IsPlanar(t))
                planar.Append({GetPlanarLayer(t), t});
            else
                parallel[kept++] = t;
        }
        parallel.SetCount(kept);
    }

    // Herd prediction reads the frame as it stood before any of its trackers ran.
    HerdFrame herd;
    if (herded) {
        TakeHerdFrame(frame, herd);
        herdFrame = &herd;
    }

    ReadAheadFor(*this, collected, shots, frame);

    int result = 0;
    ParallelServer* pool = parallel.Count() > 1 ? WorkerPool() : nullptr;
    if (pool) {
        RunTrackerTask task(this, frame, &parallel, 1);
        for (int i = 0; i < task.Slots(); i++) {
            BulkTrackCache* c = task.Cache(i);
            if (!c) continue;
            GetDim(activeShot, c->width, c->height);
            GetShotROI(activeShot, frame, c->roi);
            c->otherShot = partnerShot;
            if (partnerShot >= 0) GetShotROI(partnerShot, frame, c->otherRoi);
        }
        zwtDeferred = 1;
        pool->Run(&task, 0, parallel.Count(), 1);
        zwtDeferred = 0;
        result += task.KeysSet();
        // In list order, as the inline run makes them.
        for (TkInt t : parallel)
            if (!GetTrackerDone(t) && IsZWT(t)) RunZWT(t);
    } else {
        BulkTrackCache cache;
        GetDim(activeShot, cache.width, cache.height);
        GetShotROI(activeShot, frame, cache.roi);
        for (TkInt t : parallel) RunTracker(t, frame, &result, &cache, 0);
    }
    for (TkInt t : serial) RunTracker(t, frame, &result, nullptr, 0);
    std::sort(planar.begin(), planar.end(),
              [](const LayerTracker& a, const LayerTracker& b) { return a.layer > b.layer; });
    for (const LayerTracker& lp : planar) RunTracker(lp.tracker, frame, &result, nullptr, 0);
    herdFrame = nullptr;

    JogArbTrack(frame, direction);
    return result;
}
