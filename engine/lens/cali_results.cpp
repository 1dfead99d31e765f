// Calibration results out of the tool: tracks converted into the ideal
// output camera (or 360-degree coordinates), and the lens preset file.

#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/lens/lens_solver.h"
#include "engine/lens/lni_file.h"
#include "engine/platform/loggia.h"
#include "engine/platform/parallel_server.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/node.h"
#include "engine/scenedb/whole_records.h"

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr double kRad = 57.29577951308232;
// The preset's radial table: one sample every kLniStep half output heights.
constexpr double kLniStep = 0.005;
// A million samples reach 5000 half heights, an output aspect of 2500: past
// any camera, and a file the preset reader still takes in whole.
constexpr double kMaxLniSamples = 1e6;

PoinT ToEquirect(const Vector& d) {
    const double lon = std::atan2(d.x, -d.z), lat = std::atan2(d.y, std::sqrt(d.x * d.x + d.z * d.z));
    return {((lon + kPi) / (2 * kPi)) * 2 - 1, ((kPi / 2 - lat) / kPi) * 2 - 1};
}

class ApplyLensSolverTask : public ParallelTask {
public:
    ApplyLensSolverTask(KvLensSolver* tool, CvxI* app, const Tab<TkInt>& list, int first, int last, int vr)
        : tool_(tool), app_(app), list_(list), first_(first), last_(last), vr_(vr) {}

    // The converted position of p; 0 when it lies behind the output camera.
    int Convert(PoinT p, PoinT& out) const {
        Vector d;
        tool_->SourceUVToOutNormalVec(p, d);
        if (vr_) {
            out = ToEquirect(d);
            return 1;
        }
        if (d.z >= 0) return 0;
        out = tool_->LinPointingToUV(d);
        return 1;
    }

    void Run(int first, int count, int) override {
        for (int k = first; k < first + count; ++k) {
            const TkInt t = list_[k];
            for (int f = first_; f <= last_; ++f) {
                PoinT uv;
                double fom = 0;
                int status = app_->GetTrackerHistory(t, f, uv, fom, 0);
                const PoinT old = uv;
                int converted = 0;
                if (status & 4) {
                    PoinT nu;
                    if (Convert(uv, nu)) {
                        uv = nu;
                        converted = 1;
                    } else {
                        // Behind the output camera: no valid position, and none invented.
                        status = 1;
                    }
                    app_->SetTrackerHistory(t, f, status, uv, fom, 0);
                }
                const int key = app_->TrackerKeyIdx(t, f, nullptr);
                if (key < 0) continue;
                const PoinT kp = app_->GetTrackerKeyFromIdx(t, key, 0);
                if (converted && kp.x == old.x && kp.y == old.y) {
                    app_->SetTrackerKey(t, f, uv, 0);
                } else {
                    PoinT nk;
                    // A key behind the output camera has no image there; it stays as it was.
                    if (Convert(kp, nk)) app_->SetTrackerKey(t, f, nk, 0);
                }
            }
        }
    }

private:
    KvLensSolver* tool_;
    CvxI* app_;
    const Tab<TkInt>& list_;
    int first_, last_, vr_;
};
}  // namespace

void KvLensSolver::ApplyLensToTrackers() {
    const int first = app->GetShotStart(shot), last = app->GetShotEnd(shot);
    Tab<TkInt> list;
    GetAffectedTrackers(list);
    const int n = list.Count();
    // The trackers go into the open transaction whole: the edits below are
    // not recorded, and could not be taken back otherwise.
    if (n > 0 && app->undoSuspend == 0 && !RecordWhole(*app, kClassTracker, list.begin(), n)) {
        if (loggia)
            loggia->ReportLogged("Trackers not adjusted: the store could not record them as they were");
        return;
    }
    UndoSuspender suspend(app);
    std::vector<int> locked(n);
    for (int i = 0; i < n; ++i) {
        locked[i] = app->GetTrackerDone(list[i]);
        if (locked[i]) app->SetTrackerDone(list[i], 0);
    }
    const int vr = app->GetShotPreVRMode(shot) & 1;
    ApplyLensSolverTask task(this, app, list, first, last, vr);
    if (n > 0) {
        if (task_server)
            task_server->Run(&task, 0, n, 4);
        else
            task.Run(0, n, 0);
    }
    for (int i = 0; i < n; ++i)
        if (locked[i]) app->SetTrackerDone(list[i], locked[i]);
}

int KvLensSolver::WriteLNI(const char* title, const char* path) {
    const double A = outAspect, dMax = 2 * std::sqrt(A * A + 1);
    // The table runs to dMax whatever the curve does there: an aspect of 1e9
    // asked for 4e11 samples, memory and disk without end.
    if (!(dMax / kLniStep <= kMaxLniSamples)) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "WriteLNI: an output aspect of %g needs %.3g samples, more than the %.0f a preset may "
                      "hold; nothing written.",
                      A, dMax / kLniStep, kMaxLniSamples);
        Complain(text);
        return 0;
    }
    LniCalibration c;
    c.lensType = lensType;
    c.distoType = Model() ? Model()->DistoType() : 0;
    c.outFovDeg = outFov * kRad;
    c.outAspect = outAspect;
    c.u0 = lensCenter.x;
    c.v0 = lensCenter.y;
    c.tx = tilt.x;
    c.ty = tilt.y;
    c.fov = lensFov;
    c.radius = lensRadius;
    c.quadratic = quadratic;
    c.cubic = cubic;
    c.quartic = quartic;
    c.rms = RMSErr();
    const int f0 = app->GetShotStart(shot);
    c.setFovDeg = app->GetGyroFixFOV(shot, f0) * kRad;
    c.setQuadratic = app->GetShotPreDistort(shot, f0);
    c.setCubic = app->GetShotPreCubic(shot, f0);
    c.setQuartic = app->GetShotPreQuartic(shot, f0);
    c.backPlateWidth = app->GetShotBackPlateWidth(shot);
    c.scale = app->GetGyroFixScale(shot, f0);
    c.resample = app->GetGyroMode(shot) & 0x80;
    c.outWidth = app->GetGyroOutHRes(shot);
    c.outHeight = app->GetGyroOutVRes(shot);
    c.setOutAspect = app->GetGyroOutAspect(shot);
    app->GetShotPrePad(shot, c.padding);

    double prev = -1;
    for (int w = 0;; ++w) {
        const double rin = w * kLniStep;
        const Vector d = Normalized(Vector{(rin / A) / outFocal, 0, -1});
        PoinT q;
        // Past the model's fold a direction has no image: the inverse linear
        // model holds every such one at the fold's radius, a flat tail that
        // no rising curve passes through.
        if (!OutNormalVecToSourceUV(d, q)) break;
        const double rout = padComp * std::hypot((q.x - lensCenter.x) * aspect, q.y - lensCenter.y);
        // The table ends where the curve turns back or leaves what a preset may hold.
        if (rout < prev || !(rout <= kMaxPresetRadius)) break;
        c.samples.push_back({rin, rout});
        prev = rout;
        if ((w + 1) * kLniStep > dMax) break;
    }
    return ::WriteLNI(path, title, c);
}
