/*
 * Turns views of a chessboard into a table of cell, frame and image position, sets up a lens
 * calibration from it and judges the solved result. OpenPhotoShot comes first; MatchBoardCorners
 * or NameBoardCorners then fills the table, MakeBoardTrackers makes a tracker for each cell, and
 * SetUpBoardSolve and ResetBoardSolve prepare the solve, which the caller runs. ReprojectBoard
 * measures what came out and BoardCalibrationFault accepts or rejects it. Both corner readers
 * delete the finder's trackers, so these do not mix with the calibration's own.
 */
#include "testsupport/board_photos.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/still_images.h"
#include "engine/lens/lens_grid.h"
#include "engine/lens/solver_lens_engine.h"
#include "engine/scene/object_paths.h"
#include "engine/scene/object_solver.h"
#include "engine/scenedb/scene.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/synthetic_shot.h"

namespace corvex::test {

void OpenPhotoShot(CvxI* app, const std::string& folder, int frames, int width, int height) {
    // Views without photographs (corners given, not found) still need frames
    // of the views' size: a shot without them answers 1920 x 1080, and every
    // error the solver states in pixels of the shot's width would be off.
    for (int f = 1; f <= frames; f++) {
        // File numbers start at 1 and shot frames at 0, so photo.0001.bmp is frame 0.
        char name[32];
        std::snprintf(name, sizeof name, "/photo.%04d.bmp", f);
        const std::string path = folder + name;
        if (std::filesystem::exists(path)) continue;
        ImgBuffer* img = MakeGenericImgBuffer(width, height, nullptr, 1);
        if (!img) continue;
        img->OptAddRef();
        if (img->IsValid()) {
            // One grey row of three bytes per pixel serves for every line of the image.
            std::vector<unsigned char> row(3 * size_t(width), 128);
            for (int y = 0; y < height; y++) img->SetPix(0, y, width, row.data());
            WriteStillImage(path.c_str(), img, nullptr, 1.0);
        }
        img->OptRelease();
    }
    {
        UndoSuspender quiet(app);
        app->SetShotName(0, (folder + "/photo.0001.bmp").c_str());
        app->SetShotFrameCount(0, frames);
        app->SetShotStart(0, 0);
        app->SetShotEnd(0, frames - 1);
        app->SetShotAspect(0, double(width) / height);
        // The preprocessor works from the source aspect: left at the new
        // shot's 16:9 it squeezed every prepared photo.
        app->RegenAspect(0, 1);
    }
    app->FlushShot(0);
}

// The ends of the range are the outer edges of the image, not pixel centres: at width 640, x = -1
// gives -0.5, 0 gives 319.5 and 1 gives 639.5.
PoinT PhotoPixels(PoinT uv, int width, int height) {
    return PoinT((uv.x + 1) * width / 2 - 0.5, (uv.y + 1) * height / 2 - 0.5);
}

BoardMatch MatchBoardCorners(CvxI* app, Pint cam, int width, int height,
                             const std::vector<std::vector<PoinT>>& peer, BoardTracks& tracks) {
    BoardMatch match;
    Tab<int> found;
    for (int f = 0; f < int(peer.size()); f++) {
        // The finder's trackers stay until all views are done, so this start index grows from view
        // to view and separates this view's corners from earlier ones.
        const int before = app->NTracker(cam);
        const int kept = app->LensGridFind(cam, f, 1);
        for (int i = before; i < before + kept; i++) found.Append(app->Tracker(cam, i));
        const std::vector<PoinT>& view = peer[size_t(f)];
        // Nine by six corners make 54. A view without a full peer set is skipped, but its trackers
        // are already listed for deletion.
        if (view.size() != 54) continue;
        // Entry 8 ends the peer's first row and entry 45 starts its last, so comparing them with
        // entry 0 shows which way the peer counted. With both flips, k = 0 becomes column 8 and
        // row 5, which is cell (4, 3).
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
            // One unmatched corner spoils the view: the loop stops, the map stays short of 54 and
            // nothing from this view reaches tracks.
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

namespace {

// The corner image's darkest value within a pixel of uv.
float SaddleDepth(ImgBuffer* corners, PoinT uv, int width, int height) {
    const PoinT px = PhotoPixels(uv, width, height);
    // The window of three by three pixels is clipped to the image. A position too far outside
    // leaves it empty and returns 1, which means no saddle.
    const int x0 = int(std::lround(px.x)), y0 = int(std::lround(px.y));
    float best = 1;
    for (int y = std::max(0, y0 - 1); y <= std::min(height - 1, y0 + 1); y++)
        for (int x = std::max(0, x0 - 1); x <= std::min(width - 1, x0 + 1); x++) {
            float v = 1;
            corners->GetMonoPix(x, y, 1, &v);
            best = std::min(best, v);
        }
    return best;
}

// No board corner is shallower: clutter named into the block is.
constexpr float kCornerDepth = 0.8f;

BoardView ReadBoardView(CvxI* app, Pint cam, int f, int width, int height, int columns, int rows) {
    BoardView view;
    const int before = app->NTracker(cam);
    view.found = app->LensGridFind(cam, f, 1);
    Tab<int> made;
    for (int i = before; i < app->NTracker(cam); i++) {
        made.Append(app->Tracker(cam, i));
        view.all.push_back(app->GetTrackerPos(app->Tracker(cam, i), f, 0));
    }
    LensGridArgs args;
    args.object = cam;
    args.refFrame = f;
    LensGrid grid(app, args);
    grid.AssignTrackerNames();
    view.named = grid.namedCount;
    ImgBuffer* image = app->BorrowImage(app->GetObjShot(cam), f, 0);
    // Without a corner image every depth below becomes 1, which is above kCornerDepth, so no block
    // can qualify and the view is reported as not joined.
    ImgBuffer* corners = image ? CheckeredCorners(image, 4.0, double(width) / height) : nullptr;
    if (image) image->OptRelease();
    std::map<BoardCell, std::pair<PoinT, float>> named;
    for (const LensGridTracker& e : grid.trackers) {
        const PoinT uv = app->GetTrackerPos(e.tracker, f, 0);
        view.names.push_back({{e.column, e.row}, uv});
        const float depth = corners ? SaddleDepth(corners, uv, width, height) : 1.0f;
        // If two trackers carry the same cell, the later one replaces the earlier here, while
        // view.names keeps both.
        named[{e.column, e.row}] = {uv, depth};
        view.saddles += depth < kBoardSaddleDepth;
    }
    delete corners;
    // Positions and depths have been copied by now, so the trackers can go; the block search below
    // uses only the map.
    app->DeleteSelectedTrackers(&made);
    // The board: the block of its size (either way up) fully named with
    // corners no shallower than kCornerDepth whose corners are the deepest
    // saddles, on average shallower than kBoardSaddleDepth.
    double bestDepth = kBoardSaddleDepth * columns * rows;
    BoardCell at{0, 0};
    int found = 0;
    // Each named cell is tried as the block's first corner, upright and then turned. found ends as
    // 0 for none, 1 for upright and 2 for turned; on equal sums the earlier block stays.
    for (int turned = 0; turned < 2; turned++) {
        const int wide = turned ? rows : columns, high = turned ? columns : rows;
        for (const auto& [origin, unused] : named) {
            double sum = 0;
            int n = 0;
            for (int r = 0; r < high; r++)
                for (int c = 0; c < wide; c++) {
                    const auto it = named.find({origin.first + c, origin.second + r});
                    if (it == named.end() || it->second.second > kCornerDepth) continue;
                    sum += it->second.second;
                    n++;
                }
            // A missing or too shallow corner leaves n short, so a block with a single gap is
            // rejected however deep the rest is.
            if (n != columns * rows || sum >= bestDepth) continue;
            bestDepth = sum;
            at = origin;
            found = turned + 1;
        }
    }
    if (!found) {
        view.why = "no fully named block of the board's size with saddles";
        return view;
    }
    const bool upright = found == 1;
    // For a nine by six board, an upright block's first corner becomes cell (-4, -2). A turned
    // block is 6 wide and 9 high: its first corner becomes (-4, 3) and its last (4, -2), which is
    // a rotation and not a mirror image.
    for (int r = 0; r < (upright ? rows : columns); r++)
        for (int c = 0; c < (upright ? columns : rows); c++) {
            const PoinT uv = named[{at.first + c, at.second + r}].first;
            // A quarter turn: the block's rows are the board's columns.
            const BoardCell board = upright ? BoardCell{c - columns / 2, r - (rows - 1) / 2}
                                            : BoardCell{r - columns / 2, (rows - 1 - c) - (rows - 1) / 2};
            view.board[board] = uv;
        }
    view.joined = true;
    return view;
}

}  // namespace

BoardMatch NameBoardCorners(CvxI* app, Pint cam, int frames, int width, int height, int columns, int rows,
                            BoardTracks& tracks, std::vector<BoardView>* views) {
    BoardMatch match;
    for (int f = 0; f < frames; f++) {
        BoardView view = ReadBoardView(app, cam, f, width, height, columns, rows);
        if (view.joined) {
            match.joined++;
            if (match.refFrame < 0) match.refFrame = f;
            for (const auto& [cell, uv] : view.board) tracks[cell][f] = uv;
        }
        // Moving the view empties it, so this has to follow the copy into tracks. Views that were
        // not joined are reported too.
        if (views) views->push_back(std::move(view));
    }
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
        // Only frames where the board was read get a valid record; the tracker has no position
        // from here on the others.
        for (const auto& [f, uv] : track)
            app->SetTrackerHistory(t, f, TrackProcessed | TrackEnabled | TrackValid, uv, 1.0, 0);
        trackers[cell] = t;
    }
    return trackers;
}

// Rows count downwards while the board's y axis points up, hence the sign: cell (-4, 3) lies at
// (-4, -3, 0).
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
    // A joined view fills every cell, so the first cell's frames stand for the whole board and
    // frames absent there are skipped. tracks must therefore hold at least one cell.
    for (int f = 0; f < frames; f++)
        if (!tracks.begin()->second.count(f)) app->SetShotSkipFrame(shot, f, 1);
    app->SetSolverMode(cam, kSolverFromSeedPoints);
    app->SetSolverTransition(cam, 0);
    app->SetObjLensMode(cam, 1);
    app->SetObjCalcDistort(cam, 1 | 4 | 8);
}

// Clears what an earlier solve left in the lens and poses, so that repeated solves start alike.
// The seeds, locks and solver modes from SetUpBoardSolve are not touched here.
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
    // The lens terms are read once, at frame 0, and applied to every view, which fits the fixed
    // lens that SetUpBoardSolve asks for.
    app->GetObjLensModel(cam, 0, model);
    const double aspect = double(width) / height;
    SolverLensEngine lens(model, aspect);
    double sum = 0;
    for (const auto& [cell, track] : tracks)
        for (const auto& [f, uv] : track) {
            Transform pose;
            double fov = 0;
            // An observation needs both a solved pose and a field of view; without them it is
            // counted as unsolved and stays out of the RMS.
            if (app->GetObjSolveTrans(cam, f, pose) != kKeySet || !app->GetObjSolveFOV(cam, f, fov)) {
                fit.unsolved++;
                continue;
            }
            const Vector c = corvex::shotkit::WorldToCamera(pose, BoardPoint(cell), false);
            // The focal length in half image widths: a 90 degree field of view gives F = 1, or 320
            // pixels at width 640. The camera looks along -z, so points in front have a negative
            // c.z, and the vertical term takes the aspect because v spans the height.
            const double F = 1 / std::tan(fov / 2);
            fit.focal = F * width / 2;
            int ok = 1;
            const PoinT d = lens.LensApply(PoinT(F * c.x / -c.z, -F * aspect * c.y / -c.z), F, &ok);
            // Such an observation still enters the sum, so the RMS means little once unmapped is
            // above zero; BoardCalibrationFault tests the count before it looks at the RMS.
            if (!ok || c.z >= 0) fit.unmapped++;
            const double dx = (d.x - uv.x) * width / 2, dy = (d.y - uv.y) * height / 2;
            sum += dx * dx + dy * dy;
            fit.observations++;
        }
    // The sum holds squared distances, x and y together, and is divided by the number of points,
    // not of coordinates.
    fit.rms = fit.observations ? std::sqrt(sum / fit.observations) : 0;
    return fit;
}

std::string BoardCalibrationFault(CvxI* app, Pint cam, const BoardFit& fit) {
    char text[200];
    // Tested first because an empty comparison has an RMS of 0, which would pass the limit. It
    // also answers when every view is unsolved.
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
    // Written as a negated comparison so that a NaN focal length fails as well as a zero or
    // negative one.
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
