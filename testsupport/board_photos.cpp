#include "testsupport/board_photos.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/lens/solver_lens_engine.h"
#include "engine/scene/object_paths.h"
#include "engine/scene/object_solver.h"
#include "engine/scenedb/scene.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/synthetic_shot.h"

namespace corvex::test {

void OpenPhotoShot(CvxI* app, const std::string& folder, int frames, int width, int height) {
    {
        UndoSuspender quiet(app);
        app->SetShotName(0, (folder + "/photo.0001.bmp").c_str());
        app->SetShotFrameCount(0, frames);
        app->SetShotStart(0, 0);
        app->SetShotEnd(0, frames - 1);
        app->SetShotAspect(0, double(width) / height);
    }
    app->FlushShot(0);
}

PoinT PhotoPixels(PoinT uv, int width, int height) {
    return PoinT((uv.x + 1) * width / 2 - 0.5, (uv.y + 1) * height / 2 - 0.5);
}

BoardMatch MatchBoardCorners(CvxI* app, Pint cam, int width, int height,
                             const std::vector<std::vector<PoinT>>& peer, BoardTracks& tracks) {
    BoardMatch match;
    Tab<int> found;
    for (int f = 0; f < int(peer.size()); f++) {
        const int before = app->NTracker(cam);
        const int kept = app->LensGridFind(cam, f, 1);
        for (int i = before; i < before + kept; i++) found.Append(app->Tracker(cam, i));
        const std::vector<PoinT>& view = peer[size_t(f)];
        if (view.size() != 54) continue;
        const bool flipX = view[8].x < view[0].x, flipY = view[45].y < view[0].y;
        std::map<BoardCell, PoinT> mine;
        double worst = 0;
        for (int k = 0; k < 54; k++) {
            double best = 1e9;
            PoinT at;
            for (int i = before; i < before + kept; i++) {
                const PoinT uv = app->GetTrackerPos(app->Tracker(cam, i), f, 0);
                const PoinT px = PhotoPixels(uv, width, height);
                const double d = std::hypot(px.x - view[size_t(k)].x, px.y - view[size_t(k)].y);
                if (d < best) best = d, at = uv;
            }
            if (best > 1.5) break;
            worst = std::max(worst, best);
            const int c = flipX ? 8 - k % 9 : k % 9, r = flipY ? 5 - k / 9 : k / 9;
            mine[{c - 4, r - 2}] = at;
        }
        if (mine.size() != 54) continue;
        match.joined++;
        match.worstMatch = std::max(match.worstMatch, worst);
        if (match.refFrame < 0) match.refFrame = f;
        for (const auto& [cell, uv] : mine) tracks[cell][f] = uv;
    }
    app->DeleteSelectedTrackers(&found);
    return match;
}

std::map<BoardCell, TkInt> MakeBoardTrackers(CvxI* app, Pint cam, const BoardTracks& tracks) {
    std::map<BoardCell, TkInt> trackers;
    UndoSuspender quiet(app);
    for (const auto& [cell, track] : tracks) {
        const TkInt t = app->NewTracker(cam);
        char name[32];
        std::snprintf(name, sizeof name, "%d,%d", cell.first, cell.second);
        app->SetTrackerName(t, name);
        app->SetTrackerEnable(t, 0, 1);
        for (const auto& [f, uv] : track)
            app->SetTrackerHistory(t, f, TrackProcessed | TrackEnabled | TrackValid, uv, 1.0, 0);
        trackers[cell] = t;
    }
    return trackers;
}

Vector BoardPoint(const BoardCell& cell) { return Vector(cell.first, -cell.second, 0); }

void SetUpBoardSolve(CvxI* app, Pint cam, int frames, const std::map<BoardCell, TkInt>& trackers,
                     const BoardTracks& tracks) {
    UndoSuspender quiet(app);
    // Locked without a peg, the corners drift off the board in the solve.
    for (const auto& [cell, t] : trackers) {
        app->SetTrackerSeedPos(t, BoardPoint(cell));
        app->SetTrackerIsSeed(t, 1);
        app->SetTrackerAxisLock(t, 7);
        app->SetTrackerIsPegged(t, 1);
    }
    app->SetWantConstraints(1);
    const ShInt shot = app->GetObjShot(cam);
    app->SetShotIsSurvey(shot, 1);
    for (int f = 0; f < frames; f++)
        if (!tracks.begin()->second.count(f)) app->SetShotSkipFrame(shot, f, 1);
    app->SetSolverMode(cam, kSolverFromSeedPoints);
    app->SetSolverTransition(cam, 0);
    app->SetObjLensMode(cam, 1);
    app->SetObjCalcDistort(cam, 1 | 4 | 8);
}

void ResetBoardSolve(CvxI* app, Pint cam, double worldSize) {
    UndoSuspender quiet(app);
    app->ClearAllSolved(1);
    app->SetObjWorldSize(cam, worldSize);
    app->SetObjDistort(cam, 0);
    app->SetObjQuartic(cam, 0);
    app->SetObjLensCenter(cam, PoinT(0, 0));
}

BoardFit ReprojectBoard(CvxI* app, Pint cam, const BoardTracks& tracks, int width, int height) {
    BoardFit fit;
    SolverLensModel model;
    app->GetObjLensModel(cam, 0, model);
    const double aspect = double(width) / height;
    SolverLensEngine lens(model, aspect);
    double sum = 0;
    for (const auto& [cell, track] : tracks)
        for (const auto& [f, uv] : track) {
            Transform pose;
            double fov = 0;
            if (app->GetObjSolveTrans(cam, f, pose) != kKeySet || !app->GetObjSolveFOV(cam, f, fov)) {
                fit.unsolved++;
                continue;
            }
            const Vector c = corvex::shotkit::WorldToCamera(pose, BoardPoint(cell), false);
            const double F = 1 / std::tan(fov / 2);
            fit.focal = F * width / 2;
            int ok = 1;
            const PoinT d = lens.LensApply(PoinT(F * c.x / -c.z, -F * aspect * c.y / -c.z), F, &ok);
            if (!ok || c.z >= 0) fit.unmapped++;
            const double dx = (d.x - uv.x) * width / 2, dy = (d.y - uv.y) * height / 2;
            sum += dx * dx + dy * dy;
            fit.observations++;
        }
    fit.rms = fit.observations ? std::sqrt(sum / fit.observations) : 0;
    return fit;
}

std::string BoardCalibrationFault(CvxI* app, Pint cam, const BoardFit& fit) {
    char text[200];
    if (fit.observations == 0) return "no observation was compared";
    if (fit.unsolved) {
        std::snprintf(text, sizeof text, "%d observations on views without a solved pose", fit.unsolved);
        return text;
    }
    if (fit.unmapped) {
        std::snprintf(text, sizeof text, "%d observations behind the camera or outside the lens",
                      fit.unmapped);
        return text;
    }
    SolverLensModel model;
    app->GetObjLensModel(cam, 0, model);
    if (!(fit.focal > 0) || !std::isfinite(fit.focal) || !std::isfinite(fit.rms) ||
        !std::isfinite(model.distort) || !std::isfinite(model.quartic)) {
        std::snprintf(text, sizeof text, "focal %g px, rms %g px, quadratic %g, quartic %g", fit.focal,
                      fit.rms, model.distort, model.quartic);
        return text;
    }
    // Corner positions are good to a fraction of a pixel: a calibration that
    // leaves a pixel on average has landed elsewhere.
    if (fit.rms > kBoardMaxRms) {
        std::snprintf(text, sizeof text, "rms %g px is above %g px", fit.rms, kBoardMaxRms);
        return text;
    }
    return {};
}

}  // namespace corvex::test
