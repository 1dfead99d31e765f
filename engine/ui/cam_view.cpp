/*
 * Ties a camera window to a scene object and computes where the image lies in it. SetObj records
 * the object's index, id and shot together, and CheckShotObj later uses the id to repair a stale
 * index. ReloadView turns zoom, window size and image size into scaleX and scaleY, which Img2Scn
 * and Scn2Img combine with panX and panY. Code that changes zoom or pan must therefore run
 * ReloadView again, or the scales and visible rectangles stay behind. Views are found by walking
 * windows, not through a list of their own.
 */
#include "engine/ui/cam_view.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/platform/window.h"
#include "engine/platform/window_gdi.h"
#include "engine/platform/window_geometry.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/scene_schema.h"
#include "engine/scenedb/cvxi.h"
#include "engine/ui/alpha_bitmap.h"
#include "engine/ui/offscreen.h"
#include "engine/ui/screen_geometry.h"
#include "engine/ui/vu_cache.h"

namespace {

constexpr int kPrefRotoOverlayAlpha = 489;
constexpr int kObjIdAttr = 58;

}  // namespace

CamView::CamView(HWND window, CvxI* o, int kind)
    : owner(o),
      hwnd(window),
      highDpi(IsHighDPI(window)),
      floating(kind > 3 ? 1 : 0),
      viewKind(kind),
      rotoAlpha(PrefD(kPrefRotoOverlayAlpha)) {
    drawDib = DrawDibOpen();
    // Reads owner and viewKind, which the initialisers have already set.
    SetObjToDefault();
    // Each kind keeps its own placement.
    vucache.Opening(kCamViewVuId, kind, floating, window);
}

CamView::~CamView() {
    if (drawDib) DrawDibClose(drawDib);
    std::free(displayBits);
    delete alphaBitmap;
    delete backBuffer;
    selFlags.Free();
    selTrackers.Free();
}

void CamView::SetObj(Pint o) {
    obj = o;
    // An invalid index is still stored, but with id 0, so CheckShotObj skips the id search and
    // takes the default object.
    const bool valid = owner && o >= 0 && o < owner->NObj();
    objId = valid ? owner->GetObjID(o) : 0;
    shot = valid ? owner->GetObjShot(o) : -1;
}

void CamView::SetObjToDefault() {
    Pint o = owner ? owner->activeObj : -1;
    // An active object outside a stereo pair is shown as it is by every kind of view.
    if (owner && o >= 0 && o < owner->NObj() && owner->InStereoPair(o)) {
        if (viewKind == 2)
            o = owner->StereoLeft(o);
        else if (viewKind == 3)
            o = owner->StereoRight(o);
        else if (viewKind == 1)
            o = owner->OtherStereo(o);
    }
    SetObj(o);
    zoom = 1.0;
    panX = panY = 0.0;
}

void CamView::CheckShotObj() {
    if (!owner) return;
    // The index alone proves nothing after an edit, since another object may have taken it; the id
    // must match too.
    if (obj >= 0 && obj < owner->NObj() && owner->GetObjID(obj) == objId) {
        shot = owner->GetObjShot(obj);
        return;
    }
    const int found = objId ? owner->FindIndexByRUID(objId, kClassObject, kObjIdAttr) : -1;
    if (found >= 0)
        SetObj(found);
    else
        SetObjToDefault();
}

int CamView::StereoActive() const {
    if (!owner) return 0;
    if (obj == owner->activeObj) return 1;
    return obj >= 0 && obj < owner->NObj() && owner->OtherStereo(obj) == owner->activeObj ? 1 : 0;
}

void CamView::ReloadView(int width, int height) {
    const double aspect = owner && shot >= 0 ? owner->GetShotAspect(shot) : 0.0;
    RECT r{0, 0, 0, 0};
    GetClientRect(hwnd, &r);
    winW = r.right - r.left;
    winH = r.bottom - r.top;
    if (width) {
        imgW = width;
        imgH = height;
    } else if (owner && shot >= 0) {
        imgW = owner->GetWidth(shot);
        imgH = owner->GetHeight(shot);
    }
    // The layout divides by all four sizes and the aspect.
    if (winW <= 0 || winH <= 0 || imgW <= 0 || imgH <= 0 || !(aspect > 0) || !std::isfinite(aspect)) {
        // The scales keep their previous values here; only the rectangles are emptied.
        srcRect = dstRect = RECT{0, 0, 0, 0};
        return;
    }
    // The window is wider than the picture, so its height decides the fit. A 1440 x 1080 image of
    // aspect 16:9 in a 1200 x 600 window at zoom 1 gets scaleY 600/1080 = 0.556 and scaleX 0.741,
    // about 1067 x 600 pixels.
    if (static_cast<double>(winW) / winH >= aspect) {
        scaleY = winH * zoom / imgH;
        scaleX = scaleY * aspect * imgH / imgW;
    } else {
        scaleX = winW * zoom / imgW;
        scaleY = scaleX * imgW / (imgH * aspect);
    }
    const PoinT a = Scn2Img(PoinT(0, 0)), b = Scn2Img(PoinT(winW, winH));
    // Converting NaN or an out-of-range double to LONG is undefined, and std::clamp lets NaN
    // through, hence the separate test.
    auto clampInt = [](double v) { return std::isnan(v) ? 0 : static_cast<LONG>(std::clamp(v, -2e9, 2e9)); };
    // Keeps only pixels wholly inside the window; right and bottom are exclusive. With a.x = 2.2
    // the sum 2.7 rounds up to pixel 3, as pixel 2 is cut by the window's edge.
    srcRect.left = std::max<LONG>(0, clampInt(std::ceil(a.x + 0.5)));
    srcRect.top = std::max<LONG>(0, clampInt(std::ceil(a.y + 0.5)));
    srcRect.right = std::min<LONG>(imgW, clampInt(std::floor(b.x + 0.5)));
    srcRect.bottom = std::min<LONG>(imgH, clampInt(std::floor(b.y + 0.5)));
    const PoinT d0 = Img2Scn(PoinT(srcRect.left - 0.5, srcRect.top - 0.5));
    const PoinT d1 = Img2Scn(PoinT(srcRect.right - 0.5, srcRect.bottom - 0.5));
    dstRect = RECT{clampInt(std::round(d0.x)), clampInt(std::round(d0.y)), clampInt(std::round(d1.x)),
                   clampInt(std::round(d1.y))};
}

// Whole image coordinates are pixel centres: at scale 2 and pan 10, pixel 0 covers 10 to 12 and
// its centre maps to 11.
PoinT CamView::Img2Scn(const PoinT& p) const {
    return PoinT((p.x + 0.5) * scaleX + panX, (p.y + 0.5) * scaleY + panY);
}

PoinT CamView::Scn2Img(const PoinT& s) const {
    return PoinT((s.x - panX) * (1 / scaleX) - 0.5, (s.y - panY) * (1 / scaleY) - 0.5);
}

// -1 and 1 are the image's outer edges, not the centres of its outer pixels: for width 1920 they
// give -0.5 and 1919.5.
PoinT CamView::UV2Img(const PoinT& uv) const {
    return PoinT((uv.x + 1) * 0.5 * imgW - 0.5, (uv.y + 1) * 0.5 * imgH - 0.5);
}

PoinT CamView::Img2UV(const PoinT& p) const {
    return PoinT(2 * (p.x + 0.5) / imgW - 1, 2 * (p.y + 0.5) / imgH - 1);
}

PoinT CamView::UV2Scn(const PoinT& uv) const { return Img2Scn(UV2Img(uv)); }

// Normalises by the window size alone, so the result does not depend on zoom or pan.
PoinT CamView::ScnToStationary(const PoinT& s) const {
    return PoinT(2 * (s.x + 0.5) / winW - 1, 2 * (s.y + 0.5) / winH - 1);
}

PoinT CamView::ScnFromStationary(const PoinT& u) const {
    return PoinT((u.x + 1) * 0.5 * winW - 0.5, (u.y + 1) * 0.5 * winH - 0.5);
}

double CamView::NearDist() const {
    if (!owner || obj < 0 || obj >= owner->NObj()) return owner ? owner->GetPerspNear(1) : 1;
    return owner->GetObjNearDistance(owner->GetObjParent(obj));
}

int CvxI::IsCamVu(HWND w, CamView** view) {
    RString cls;
    const bool camVu = w && GetClassName(w, cls) > 0 && cls.Cmp("CamVu") == 0;
    // The class is checked first because another window's user data need not be a CamView. The
    // view can be null although 1 is returned, while the window has no view stored, so callers
    // test both.
    if (view) *view = camVu ? reinterpret_cast<CamView*>(GetWindowLongPtr(w, GWLP_USERDATA)) : nullptr;
    return camVu ? 1 : 0;
}

int CvxI::CamViewList(Tab<CamView*>& out) {
    out.ZeroCount();
    out.Reserve(8);
    CamView* v = nullptr;
    // Children of the main client come before floating windows, which decides the winner where a
    // caller takes the first match.
    for (HWND w = GetWindow(mainClient, GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT))
        if (IsCamVu(w, &v) && v) out.Append(v);
    for (HWND w : floatingWindows)
        if (IsCamVu(w, &v) && v) out.Append(v);
    return out.Count();
}

int CamView::TestHit(HWND, POINT, RString&) { return 0; }

int CamView::TimeScrubFrame() { return owner ? owner->curFrame : 0; }

void CamView::TimeScrubSetFrame(int frame) {
    if (owner) owner->SetFrame(frame);
}

void CamView::TimeScrubRedraw() {
    if (owner) owner->RedrAll(0);
}
