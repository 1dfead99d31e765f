// Zero-weighted trackers on the tracker facade: recomputing their 3-D
// positions from the solved paths (the triangulation itself belongs to the
// phases and runs through a transient pass-through phase on the live scene),
// and the follow-up after a key was set: key autogeneration and re-tracking
// the mix zone around the key.

#include <cstdlib>
#include <memory>

#include "engine/phases/regular_phases.h"
#include "engine/platform/parallel_server.h"
#include "engine/platform/tab.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_access.h"
#include "engine/trackers/tracker_record.h"
#include "engine/trackers/zwt_order.h"

namespace {

// One zero-weighted tracker per index. Each RunZWT makes its own phase and
// writes only its own tracker's results, under the facade's lock.
class ZwtUpdateTask : public ParallelTask {
public:
    ZwtUpdateTask(TrackerAccess& access, const Tab<TkInt>& trackers) : access_(access), trackers_(trackers) {}
    void Run(int first, int count, int) override {
        for (int i = first; i < first + count; i++) access_.RunZWT(trackers_[i]);
    }

private:
    TrackerAccess& access_;
    const Tab<TkInt>& trackers_;
};

// The pool, when a range may go to its workers from here: a task already
// running on it would wait for itself.
ParallelServer* FreePool() {
    ParallelServer* pool = task_server;
    return pool && pool->Threads() > 0 && !pool->Busy() ? pool : nullptr;
}

}  // namespace

long TrackerAccess::RunZWT(TkInt t) {
    std::unique_ptr<PassThruPhase> phase(NewPassThru(&App()));
    if (App().enableZwtCalc <= 0) return 0;
    phase->RunZWT(t);
    return GetTrackerIsSolved(t) == 1 ? 1 : 0;
}

void TrackerAccess::UpdateZWT(Pint o) {
    CvxI& app = App();
    Tab<TkInt> independent, dependent;
    OrderZwtUpdate(*this, o, independent, dependent);
    ParallelServer* pool = independent.Count() > 1 ? FreePool() : nullptr;
    if (pool) {
        ZwtUpdateTask task(*this, independent);
        pool->Run(&task, 0, independent.Count(), 1);
    } else {
        for (TkInt t : independent) RunZWT(t);
    }
    for (TkInt t : dependent) RunZWT(t);

    if (!app.GetObjIsCamera(o)) return;
    for (Pint j = 0; j < app.NObj(); j++)
        if (j != o && app.GetObjEffCamera(j) == o) UpdateZWT(j);
}

long TrackerAccess::ZWTLikeKeying(TkInt t) {
    const int d = GetTrackerAutoKey(t);
    if (d == 0 || NTrackerKey(t) < 2) return 0;
    const int wasZwt = IsZWT(t);
    if (!wasZwt) SetIsZWT(t, 1);
    auto restore = [&] {
        if (!wasZwt) SetIsZWT(t, 0);
    };
    RunZWT(t);
    if (GetTrackerIsSolved(t) != 1) {
        restore();
        return 0;
    }
    Tab<int> keys;
    for (int i = 0; i < NTrackerKey(t); i++) {
        const int f = GetTrackerKeyFrame(t, i);
        if (GetTrackerEnable(t, f)) keys.Append(f);
    }
    if (keys.Count() < 2) {
        restore();
        return 0;
    }
    const ShInt shot = GetTrackerShot(t);
    const int start = App().GetShotStart(shot), end = App().GetShotEnd(shot);
    long laid = 0;
    auto visit = [&](int f) {
        PoinT p;
        if (!GetTrackerEnable(t, f) || !GetPointPredUV(t, f, p)) return;
        SetTrackerKey(t, f, p, 0);
        RunTracker(t, f, nullptr, nullptr, 0);
        laid++;
    };
    // A negative spacing would walk away from the bounds for ever.
    const int step = std::abs(d);
    const int m = keys.Count() - 1;
    if (!GetTrackerBackward(t)) {
        for (int f = keys[0] - step; f >= start; f -= step) visit(f);
        for (int i = 0; i < m; i++)
            for (int f = keys[i] + step; f < keys[i + 1] && f <= end; f += step) visit(f);
        for (int f = keys[m] + step; f <= end; f += step) visit(f);
    } else {
        for (int f = keys[m] + step; f <= end; f += step) visit(f);
        for (int i = m - 1; i >= 0; i--)
            for (int f = keys[i + 1] - step; f > keys[i] && f >= start; f -= step) visit(f);
        for (int f = keys[0] - step; f >= start; f -= step) visit(f);
    }
    restore();
    return laid;
}

void TrackerAccess::UpdateMixing(TkInt t, int frame, int direction, int slot) {
    int zone = GetTrackerMixZone(t);
    if (zone < 2) return;
    const ShInt shot = GetTrackerShot(t);
    const int start = App().GetShotStart(shot), end = App().GetShotEnd(shot);
    int f = frame + direction;
    if (f < start || f > end) return;
    int counter = 0;
    for (;;) {
        // Only frames already tracked, on and unkeyed are re-tracked: a key
        // or an untracked frame ends the zone early.
        if (!(GetTrackerOutcome(t, f) & TrackProcessed)) return;
        if (!GetTrackerEnable(t, f) || HasTrackerKey(t, f)) return;
        zone--;
        RunTracker(t, f, &counter, nullptr, slot);
        if (zone <= 1) return;
        f += direction;
        if (f < start || f > end) return;
    }
}

long TrackerAccess::UpdateMixing(TkInt t, int frame) {
    // The two sides one after the other: side by side they would read the
    // tracker's history and keys while the other side writes them. Each side
    // keeps its own pair of cache slots (main and mix-zone reference).
    UpdateMixing(t, frame, -1, 0);
    UpdateMixing(t, frame, 1, 2);
    return 0;
}

int TrackerAccess::JustSetKey(TkInt t, int frame) {
    CvxI& app = App();
    if (GetTrackerBlocked(t)) return 0;
    const int mode = app.autoGenerate;
    const bool generate = mode == 2 || (mode == 1 && IsZWT(t));
    if (generate && NTrackerKey(t) == 2 && GetTrackerAutoKey(t) != 0 &&
        app.GetObjHasHistory(GetTrackerObject(t), 0))
        return static_cast<int>(ZWTLikeKeying(t));
    if (app.autoSmooth && GetTrackerType(t) == kTrackerPattern && GetTrackerMixZone(t) != 0)
        return static_cast<int>(UpdateMixing(t, frame));
    return 0;
}
