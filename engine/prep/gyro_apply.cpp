#include "engine/prep/gyro_apply.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/images/frame_desc.h"
#include "engine/platform/loggia.h"
#include "engine/prep/roi_alyzer.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/node.h"
#include "engine/scenedb/whole_records.h"

void ApplyGyroToTracker(CvxI& app, TkInt t, int frame, const ROIalyzer& geometry, int warpFlags) {
    PoinT uv;
    double fom = 0;
    const int status = app.GetTrackerHistory(t, frame, uv, fom, 0);
    int histWarped = 0;
    PoinT warped;
    if (status & TrackValid) {
        if (geometry.WarpDynamic(warpFlags, uv, &warped)) {
            app.SetTrackerHistory(t, frame, status, warped, fom, 0);
            histWarped = 1;
        } else {
            // The point has no place in the prepared image: it stops being a
            // tracked position but keeps its coordinates rather than (0, 0).
            app.SetTrackerHistory(t, frame, TrackProcessed, uv, fom, 0);
        }
    }
    // A position at a frame where the tracker is off (TrackValidOff) is
    // user data that turning the tracker back on restores: untouched.
    const int k = app.TrackerKeyIdx(t, frame, nullptr);
    if (k < 0) return;
    const PoinT key = app.GetTrackerKeyFromIdx(t, k, 0);
    if (histWarped && key == uv) {
        app.SetTrackerKey(t, frame, warped, 0);
        return;
    }
    PoinT moved;
    if (geometry.WarpDynamic(warpFlags, key, &moved)) app.SetTrackerKey(t, frame, moved, 0);
}

void ApplyGyroTask::Run(int start, int count, int) {
    for (int i = start; i < start + count; i++)
        ApplyGyroToTracker(*engine, (*trackers)[i], frame, *geometry, warpFlags);
}

void ShotAccess::ApplyGyroToScene(ShInt s, int warpFlags) {
    CvxI& app = static_cast<CvxI&>(*this);
    const int width = GetRawWidth(s), height = GetRawHeight(s);
    const int interlace = GetShotIntlc(s);
    const int first = GetShotStart(s), last = GetShotEnd(s);
    Tab<TkInt> trackers;
    for (TkInt t = 0, n = app.TNTracker(); t < n; t++)
        if (app.GetTrackerShot(t) == s) trackers.Append(t);
    const int nt = trackers.Count();
    if (nt == 0) return;
    // The whole previous state of each tracker goes into the open
    // transaction at once; the per-frame edits then record nothing, so
    // without it they could not be taken back.
    if (app.undoSuspend == 0 && !RecordWhole(app, kClassTracker, trackers.begin(), nt)) {
        if (loggia)
            loggia->ReportLogged("Trackers not adjusted: the store could not record them as they were");
        return;
    }
    UndoSuspender quiet(&app);
    std::vector<int> locked(nt);
    for (int i = 0; i < nt; i++) {
        locked[i] = app.GetTrackerDone(trackers[i]);
        if (locked[i]) app.SetTrackerDone(trackers[i], 0);
    }
    // Stops at last itself, so a range ending at INT_MAX never steps past it.
    for (int f = first; f <= last; f++) {
        FrameDesc fd(app, s, f, kFrameDescFull);
        ROIalyzer geometry(fd, WhichFieldDesc(f, interlace, nullptr), width, height, 0);
        if (task_server && task_server->Threads() > 0) {
            ApplyGyroTask task(&app, &trackers, warpFlags, f, &geometry);
            task_server->Run(&task, 0, nt, 16);
        } else {
            for (int i = 0; i < nt; i++) ApplyGyroToTracker(app, trackers[i], f, geometry, warpFlags);
        }
        if (f == last) break;
    }
    for (int i = 0; i < nt; i++)
        if (locked[i]) app.SetTrackerDone(trackers[i], 1);
}

PoinT ShotAccess::GyroPOILocation(ShInt s, int frame, PoinT* xAxis, PoinT* yAxis) {
    CvxI& app = static_cast<CvxI&>(*this);
    FrameDesc fd(app, s, frame, kFrameDescFull);
    ROIalyzer geometry(fd, WhichFieldDesc(frame, GetShotIntlc(s), nullptr), GetRawWidth(s), GetRawHeight(s),
                       0);
    return geometry.POILocationFinUV(xAxis, yAxis);
}

namespace {

// How far the final view reaches past the source at a frame, as the zoom
// factor that would bring it back inside: above 1 shows beyond the source.
struct AutoscaleFrame {
    CvxI& app;
    ShInt shot;
    int width, height, interlace;

    double Need(int frame, DRect* box) const {
        FrameDesc fd(app, shot, frame, kFrameDescFull);
        ROIalyzer g(fd, WhichFieldDesc(frame, interlace, nullptr), width, height, 0);
        DRect b;
        g.SourceBBoxUV(&b);
        if (box) *box = b;
        PoinT c;
        g.WarpFinUVToSrcUV(PoinT(0, 0), &c);
        double need = 0;
        need = std::max(need, (b.left - c.x) / (-1 - c.x));
        need = std::max(need, (b.top - c.y) / (-1 - c.y));
        need = std::max(need, (b.right - c.x) / (1 - c.x));
        need = std::max(need, (b.bottom - c.y) / (1 - c.y));
        return need;
    }
};

}  // namespace

void ShotAccess::GyroAutoscale(ShInt s) {
    CvxI& app = static_cast<CvxI&>(*this);
    const int mode = GetGyroMode(s);
    const double maxScale = GetGyroMaxScale(s);
    const double aspect = GetShotSrcAspect(s);
    const AutoscaleFrame at{app, s, GetRawWidth(s), GetRawHeight(s), GetShotIntlc(s)};
    const int first = GetShotStart(s), last = GetShotEnd(s);
    DeleteGyroFixScaleKey(s, 0, 8);
    SetGyroFixScale(s, 0, 1);
    if (mode & 0x08) DeleteGyroFixMotionKey(s, 0, 8);
    if (last < first) return;
    // In 64 bits: a range from below 0 to near INT_MAX counts past the int.
    std::vector<unsigned char> visits(static_cast<size_t>(int64_t(last) - first + 1), 0);
    for (;;) {
        // Frames before 0 count like any other: none found is its own flag.
        // The scan stops at last itself, so a range ending at INT_MAX never
        // steps past it.
        bool found = false;
        int worst = first;
        double g = 0;
        for (int f = first;; f++) {
            if (visits[size_t(int64_t(f) - first)] <= 15) {
                const double need = at.Need(f, nullptr);
                if (!found || need > g) {
                    found = true;
                    worst = f;
                    g = need;
                }
            }
            if (f == last) break;
        }
        if (!found || g <= 1) return;
        visits[size_t(int64_t(worst) - first)]++;
        const int k = (mode & 0x04) ? worst : 0;
        const double s0 = GetGyroFixScale(s, k);
        for (int i = 0; i < 10; i++) {
            SetGyroFixScale(s, k, s0 * g * 1.001);
            const double need = at.Need(worst, nullptr);
            if (need >= 0.995 && need < 1) break;
            g *= need;
        }
        if (GetGyroFixScale(s, k) <= maxScale) continue;
        SetGyroFixScale(s, k, maxScale);
        if (!(mode & 0x08)) {
            visits[size_t(int64_t(worst) - first)] = 16;
            continue;
        }
        // Still out at the largest zoom: shift the view back over the source.
        const double h = GetGyroFixFOV(s, worst) / 2;
        const double v = std::atan(std::tan(h) / aspect);
        for (int i = 0; i < 3; i++) {
            DRect b;
            at.Need(worst, &b);
            if ((b.left < -1 && b.right > 1) || (b.top < -1 && b.bottom > 1)) break;
            PoinT m = GetGyroFixMotion(s, worst);
            const PoinT before = m;
            if (b.right > 1) m.x -= (b.right - 1) * h;
            if (b.left < -1) m.x += (-1 - b.left) * h;
            if (b.bottom > 1) m.y -= (b.bottom - 1) * v;
            if (b.top < -1) m.y += (-1 - b.top) * v;
            if (m == before) break;
            SetGyroFixMotion(s, worst, m);
        }
    }
}
