// Putting the lens grid result to use on the shot: padding that centres the
// lens, the distortion keyed or written as a preset, the prepared image
// scaled (one pass) or padded (two passes), the trackers re-mapped, and check
// lines along the largest complete block of grid cells.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/images/file_bytes.h"
#include "engine/images/frame_desc.h"
#include "engine/lens/cali_manager.h"
#include "engine/lens/lens_grid.h"
#include "engine/lens/lens_solver.h"
#include "engine/lens/lni_file.h"
#include "engine/platform/files.h"
#include "engine/prep/roi_alyzer.h"
#include "engine/scenedb/cvxi.h"

namespace {

// The coefficients of a lens whose radius unit grows by factor g: a term in
// r^k is multiplied by g^k.
void RescaleLens(LensGridFrame& r, double g) {
    const double g2 = g * g, g3 = g2 * g, g4 = g2 * g2, g5 = g4 * g, g6 = g4 * g2;
    r.n2 *= g2;
    r.d2 *= g2;
    r.n3 *= g3;
    r.d3 *= g3;
    r.n4 *= g4;
    r.d4 *= g4;
    r.n5 *= g5;
    r.d5 *= g5;
    r.d6 *= g6;
}

// What the shot held before a result that may still fail was applied.
struct ShotBefore {
    DRect pad;
    RString lensName;
};

// Why the result was not applied; the analysis logs it.
void Note(LensGrid& grid, const char* text) { grid.message = text; }

}  // namespace

int LensGrid::ApplyToScene() {
    if (records.empty()) return 0;
    LensGridFrame& r0 = records[0];
    const LensGridFrame unscaled = r0;
    ShotBefore before;
    app->GetShotPrePad(shot, before.pad);
    app->GetShotPreLensName(shot, before.lensName);
    // A failed preset write leaves the shot and the lens as they were: the
    // shot must not be padded for a distortion it never received.
    auto undo = [&] {
        app->SetShotPrePad(shot, before.pad);
        app->SetShotPreLensName(shot, before.lensName);
        r0 = unscaled;
    };

    const double bx = r0.centreX / aspect, by = r0.centreY;
    const double d = std::max(std::fabs(bx), std::fabs(by));
    DRect pad;
    pad.left = (d - bx) / 2;
    pad.top = (d - by) / 2;
    pad.right = (d + bx) / 2;
    pad.bottom = (d + by) / 2;
    app->SetShotPrePad(shot, pad);
    RescaleLens(r0, 1 + d);

    if (writePresetFlag) {
        if (!WriteLNI(presetPath, presetTitle)) {
            undo();
            return 0;
        }
    } else {
        app->SetShotPreDistort(shot, firstFrame, r0.n2);
        app->SetShotPreCubic(shot, firstFrame, r0.n3);
    }
    if (passMode == 2) {
        if (!TwoPass()) {
            undo();
            return 0;
        }
    } else {
        OnePass();
    }

    app->SetShotPreInterp(shot, 1);
    app->ApplyGyroToScene(shot, kWarpStab | kWarpLens | kWarpPad);

    RecT box;
    if (BiggestBox(box)) {
        CkLin(box.left, box.top, box.left, box.bottom, refFrame);
        CkLin(box.right, box.top, box.right, box.bottom, refFrame);
        CkLin(box.left, box.top, box.right, box.top, refFrame);
        CkLin(box.left, box.bottom, box.right, box.bottom, refFrame);
        app->SetCheckFrame(object, refFrame);
    }
    return 1;
}

void LensGrid::OnePass() {
    const DRect f = FilledRect(shot, firstFrame, 0);
    if (f.left > f.right || f.top > f.bottom) return;
    double zoom = 0;
    for (double side : {f.left, f.top, f.right, f.bottom}) zoom = std::max(zoom, 1 / std::fabs(side));
    // A filled rectangle touching the centre would ask for an endless zoom.
    if (!std::isfinite(zoom) || zoom <= 0) return;
    app->SetGyroFixScale(shot, firstFrame, app->GetGyroFixScale(shot, firstFrame) * zoom);
    app->SetShotBackPlateWidth(shot, app->GetShotBackPlateWidth(shot) / zoom);
    app->SetGyroOutHRes(shot, width);
    app->SetGyroOutVRes(shot, height);
    app->SetGyroOutAspect(shot, aspect);
    app->SetGyroMode(shot, app->GetGyroMode(shot) | 0x80);
}

int LensGrid::TwoPass() {
    const DRect f = FilledRect(shot, firstFrame, 1);
    const double ox = std::max({f.right - 1, -(1 + f.left), 0.0});
    const double oy = std::max({f.bottom - 1, -(1 + f.top), 0.0});
    const double pad = 16.0 / height + std::max(ox, oy);

    DRect p;
    app->GetShotPrePad(shot, p);
    const double W = width;
    auto px = [W](double fraction) { return double(std::lround(W * fraction)); };
    const double I = W + px(p.left) + px(p.right);

    const double h = pad / 2;
    const double sx = 1 + p.left + p.right, sy = 1 + p.top + p.bottom;
    double x0 = p.left + h * sx, x1 = p.right + h * sx;
    double y0 = p.top + h * sy, y1 = p.bottom + h * sy;

    // Widen every side again so that the padded width reaches a multiple of 16.
    const double n = W + px(x0) + px(x1);
    const double c = (std::ceil(n / 16) * 16 - n) / (2 * n);
    const double tx = 1 + x0 + x1, ty = 1 + y0 + y1;
    x0 += c * tx;
    x1 += c * tx;
    y0 += c * ty;
    y1 += c * ty;

    // Rounding each side may still miss the multiple by a pixel: the wider side takes it.
    const double m = W + px(x0) + px(x1);
    const double e = (std::floor((m + 8) / 16) * 16 - m) / m;
    if (x0 > x1)
        x0 += e;
    else
        x1 += e;

    DRect padded;
    padded.left = x0;
    padded.top = y0;
    padded.right = x1;
    padded.bottom = y1;
    app->SetShotPrePad(shot, padded);
    RescaleLens(records[0], (W + px(x0) + px(x1)) / I);

    int ok = 1;
    if (writePresetFlag) {
        ok = WriteLNI(presetPath, presetTitle);
    } else {
        app->SetShotPreDistort(shot, firstFrame, records[0].n2);
        app->SetShotPreCubic(shot, firstFrame, records[0].n3);
    }
    if (!ok) return 0;
    app->ValidateShot(shot, 1);
    app->GetDim(shot, width, height);
    return 1;
}

DRect LensGrid::FilledRect(ShInt s, int frame, int which) {
    FrameDesc fd(*app, s, frame, kFrameDescFull);
    ROIalyzer geometry(fd, WhichFieldDesc(frame, app->GetShotIntlc(s), nullptr), app->GetRawWidth(s),
                       app->GetRawHeight(s), 0);
    DRect filled, bounds;
    geometry.FilledFinal(&filled, &bounds, nullptr);
    return which == 0 ? filled : bounds;
}

int LensGrid::BiggestBox(RecT& box) {
    constexpr int kNone = -9999;
    if (minColumn > 0 || maxColumn < 0) return 0;
    PoinT p;
    int best = -1;
    for (int c0 = minColumn; c0 <= 0; c0++) {
        for (int c1 = 0; c1 <= maxColumn; c1++) {
            auto complete = [&](int row) {
                for (int c = c0; c <= c1; c++)
                    if (!Find(c, row, refFrame, p)) return false;
                return true;
            };
            int top = kNone, bottom = kNone;
            for (int row = 0; row >= std::min(minRow, 0); row--)
                if (complete(row)) top = row;
            for (int row = 0; row <= std::max(maxRow, 0); row++)
                if (complete(row)) bottom = row;
            if (top == kNone || bottom == kNone) continue;
            const int area = (bottom - top + 1) * (c1 - c0 + 1);
            if (area > best) {
                best = area;
                box.left = c0;
                box.top = top;
                box.right = c1;
                box.bottom = bottom;
            }
        }
    }
    return best > 0 ? 1 : 0;
}

void LensGrid::CkLin(int column1, int row1, int column2, int row2, int frame) {
    int found1 = 0, found2 = 0;
    PoinT p1, p2;
    for (int j = 0; j < namedCount; j++) {
        const LensGridTracker& e = trackers[j];
        if (!TkValid(e.tracker, frame)) continue;
        if (e.column == column1 && e.row == row1) {
            p1 = TkPos(e.tracker, frame);
            found1 = 1;
        }
        if (e.column == column2 && e.row == row2) {
            p2 = TkPos(e.tracker, frame);
            found2 = 1;
        }
    }
    if (!found1 || !found2) return;
    p1.x /= aspect;
    p2.x /= aspect;
    const int line = app->NewCheck(object);
    app->SetCheckEnd(object, line, 0, p1);
    app->SetCheckEnd(object, line, 1, p2);
}

int LensGrid::WriteLNI(const char* path, const char* title) {
    RString why;
    if (!KvCheckOutputPath(path, why)) {
        Note(*this, why);
        return 0;
    }
    // Another engine process may read the preset while it is rewritten.
    file_bytes::ReplacingFile out(path);
    FILE* f = out.get();
    if (!f) {
        RString text;
        text.SPrintf("Couldn't create the lens preset %s", path);
        Note(*this, text);
        return 0;
    }
    const LensGridFrame& r = records[0];
    RString t;
    XMLEntities(title, t);
    const char* et = t;
    std::fprintf(f, "<Lens title=\"%s\">\n", et);
    std::fprintf(f, " <Info>\n");
    std::fprintf(f, "  <creator>Corvex Lens Grid Analysis Tool</creator>\n");
    std::fprintf(f, "  <n2>%lg</n2>\n", r.n2);
    std::fprintf(f, "  <n3>%lg</n3>\n", r.n3);
    std::fprintf(f, "  <n4>%lg</n4>\n", r.n4);
    std::fprintf(f, "  <n5>%lg</n5>\n", r.n5);
    std::fprintf(f, "  <d2>%lg</d2>\n", r.d2);
    std::fprintf(f, "  <d3>%lg</d3>\n", r.d3);
    std::fprintf(f, "  <d4>%lg</d4>\n", r.d4);
    std::fprintf(f, "  <d5>%lg</d5>\n", r.d5);
    std::fprintf(f, "  <d6>%lg</d6>\n", r.d6);
    std::fprintf(f, "  <u0>%lg</u0>\n", r.centreX / aspect);
    std::fprintf(f, "  <v0>%lg</v0>\n", r.centreY);
    std::fprintf(f, "  <rms>%lg</rms>\n", finalError);
    std::fprintf(f, " </Info>\n");
    std::fprintf(f, " <SETTINGS>\n");
    if (quarticFlag) {
        std::fprintf(f, "  <lens>%s</lens>\n", et);
    } else {
        std::fprintf(f, "  <quadratic>%lg</quadratic>\n", r.n2);
        std::fprintf(f, "  <cubic>%lg</cubic>\n", r.n3);
    }
    DRect pad;
    app->GetShotPrePad(shot, pad);
    std::fprintf(f, "  <padding>%.4lf 1 %.4lf %.4lf 1 %.4lf</padding>\n", pad.left, pad.right, pad.top,
                 pad.bottom);
    std::fprintf(f, "  <scale>%lg</scale>\n", app->GetGyroFixScale(shot, firstFrame));
    std::fprintf(f, " </SETTINGS>\n");

    // Radii by repeated addition of 0.01, as far as ten corner distances.
    const double rmax = 10 * std::sqrt(aspect * aspect + 1);
    std::fprintf(f, " <DATA>\n");
    double prev = 0;
    for (double rin = 0; rin <= rmax; rin += 0.01) {
        const double rout = EvalAdj(r, rin, rin * rin) * rin;
        // The table ends where the curve turns back or leaves what a preset
        // may hold (a rational fit climbs towards its pole far outside).
        if (rout < prev || !(rout <= kMaxPresetRadius)) break;
        std::fprintf(f, "  <sample rin=\"%lg\" rout=\"%lg\"/>\n", rin, rout);
        prev = rout;
    }
    std::fprintf(f, " </DATA>\n");
    std::fprintf(f, " <PlotData>\n");
    double prevOut = 0, prevF = 1;
    for (double rin = 0; rin <= rmax; rin += 0.01) {
        const double fr = EvalAdj(r, rin, rin * rin);
        const double rout = fr * rin;
        if (rout < prevOut || rout > 2 * rin) break;
        std::fprintf(f, "  <curve> %lg %lg %lg %lg </curve>\n", rin, rout, fr, fr - prevF);
        prevOut = rout;
        prevF = fr;
    }
    std::fprintf(f, " </PlotData>\n");
    std::fprintf(f, "</Lens>\n");
    const int failed = out.Commit() ? 0 : 1;
    // The preset list knows the file by its resolved path; the shot names it
    // by its name in the preset folders, which a scene reopened later, or by
    // another user with the same preset in their folders, finds again.
    RString key = ResolvedPath(path);
    const RString name = CaliManager::PresetNameOf(path);
    if (name.Len() == 0) key.Clear();
    // The file changed either way, so the listed preset is stale; a file
    // that failed to write is not read back into the list.
    if (cali_manager) {
        cali_manager->Invalidate(key.Len() > 0 ? static_cast<const char*>(key) : path);
        if (name.Len() > 0) cali_manager->Invalidate(name);
    }
    RString text;
    if (failed) {
        text.SPrintf("Couldn't write the lens preset %s", path);
        Note(*this, text);
        return 0;
    }
    if (key.Len() == 0) {
        CaliManager::InPresetFolder(path, text);
        if (text.Len() == 0) text.SPrintf("The lens preset %s cannot be found again", path);
        Note(*this, text);
        return 0;
    }
    CaliMap* found = nullptr;
    if (cali_manager && cali_manager->UpdateLens(key) >= 0) found = cali_manager->GetBaseMap(name);
    if (!found) {
        text.SPrintf("Couldn't read back the lens preset %s", static_cast<const char*>(key));
        Note(*this, text);
        return 0;
    }
    found->Release();
    app->SetShotPreLensName(shot, name);
    return 1;
}
