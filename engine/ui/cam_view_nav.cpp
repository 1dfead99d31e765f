// The camera view's navigation: activation, the selection snapshot, wheel
// zoom, nudging, the fit modes, following the selection and the
// variable-speed drag, and the instance's walks over all views.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "engine/platform/loggia.h"
#include "engine/platform/window.h"
#include "engine/platform/window_geometry.h"
#include "engine/platform/window_misc.h"
#include "engine/scene/camera_projector.h"
#include "engine/scene/thing.h"
#include "engine/scenedb/cvxi.h"
#include "engine/ui/cam_view.h"
#include "engine/ui/offscreen.h"
#include "engine/ui/screen_geometry.h"
#include "engine/ui/vu_cache.h"

namespace {

// GetAsyncKeyState takes virtual-key codes, while mouse messages carry their own flag bits, so
// Shift and Ctrl need both sets.
constexpr int kKeyShift = 16, kKeyControl = 17;
constexpr WPARAM kMkShift = 4, kMkControl = 8;
constexpr int kHistoryValid = 4;  // status bit of a tracked position

bool KeyDown(int key) { return (GetAsyncKeyState(key) & 0x8000) != 0; }

// The cast to int16_t restores the sign: 0xFFFF is -1, a cursor just left of the client area.
int PackedX(LPARAM p) { return static_cast<int16_t>(p & 0xFFFF); }
int PackedY(LPARAM p) { return static_cast<int16_t>((p >> 16) & 0xFFFF); }

bool Finite(const PoinT& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// The tracked position at frame, when the status says there is one. A
// non-finite one (a script's or a file's) is no position: averaged in, it
// would leave the pan NaN and the picture gone.
bool Tracked(CvxI& app, TkInt t, int frame, PoinT& uv) {
    double fom = 0;
    return (app.GetTrackerHistory(t, frame, uv, fom, 0) & kHistoryValid) != 0 && Finite(uv);
}

// A projection of a 3-D position that can be centred on.
bool Projected(Map3DCamView& map, const Vector& w, PoinT& uv) { return map.ToUV(w, &uv) != 0 && Finite(uv); }

}  // namespace

void CamView::EnsureActive() {
    if (!owner || obj == owner->activeObj) return;
    // Range and active shot are read before SetActiveObject, because afterwards they may belong to
    // the new object.
    const int start = owner->playStart, end = owner->playEnd;
    const ShInt a = owner->activeShot;
    const ShInt s = owner->GetObjShot(obj);
    owner->SetActiveObject(obj);
    // Within one shot or between the two eyes of a pair the range stays.
    if (s == a || (a >= 0 && s == owner->OtherStereoShot(a))) {
        owner->playStart = start;
        owner->playEnd = end;
    }
    owner->SetMainTitle();
}

void CamView::OnTopPrep() {
    if (!owner) return;
    // Must come first: the partner and the selection below are looked up from obj.
    CheckShotObj();
    otherObj = obj >= 0 && obj < owner->NObj() ? owner->OtherStereo(obj) : -1;
    selTrackers.ZeroCount();
    // With the partner eye active, StereoSelected supplies the trackers for this eye; with obj
    // active, the plain selection serves. Any other view keeps an empty list.
    if (otherObj >= 0 && otherObj == owner->activeObj) {
        owner->StereoSelected(obj, selTrackers);
    } else if (obj == owner->activeObj) {
        const int n = owner->NSelected();
        selTrackers.Reserve(n);
        for (int i = 0; i < n; i++) selTrackers.Append(owner->Selected(i));
    }
    // selFlags repeats selTrackers as one byte per tracker index. Both are a snapshot and go stale
    // when the selection or the tracker count changes, until the next call.
    const int n = owner->TNTracker();
    selFlags.Reserve(n);
    selFlags.SetCount(n);
    std::fill(selFlags.begin(), selFlags.end(), uint8_t{0});
    for (TkInt t : selTrackers)
        if (t >= 0 && t < n) selFlags[t] = 1;
}

void CamView::ResizeCamVu() {
    delete backBuffer;
    backBuffer = hwnd ? new OffScreen(hwnd) : nullptr;
}

void CamView::RedrawCamVu() {
    if (hwnd) RedrawWindow(hwnd, nullptr, nullptr, 257);
}

void CamView::CamVuMouseWheel(int delta, int x, int y) {
    // Two notches double the zoom: delta 120 gives a factor of 1.414, and -120 gives 0.707.
    const double f = std::exp(delta * std::log(2.0) / 2 / 120);
    // The image point under the cursor is taken with the old scales, before zoom changes.
    const PoinT a = Scn2Img(PoinT(x, y));
    // With highDpi 0 the zoom stays within 0.05 to 64, with 1 within 0.1 to 128.
    const double upper = 64.0 * (highDpi + 1), lower = upper / 1280;
    zoom = std::max(lower, std::min(upper, f * zoom));
    // The first ReloadView supplies the new scales, the pan then brings the point back under the
    // cursor, and the second updates the rectangles for that pan. At x = 300, pan 0 and scale
    // going from 1 to 1.5, the point moves to 450, so panX becomes -150.
    ReloadView(0, 0);
    const PoinT b = Img2Scn(a);
    panX += x - b.x;
    panY += y - b.y;
    ReloadView(0, 0);
    RedrawCamVu();
    if (!loggia) return;
    char msg[96];
    if (std::fabs(scaleX - scaleY) < 0.001)
        std::snprintf(msg, sizeof msg, "Zoom: %.1lf%%", 100 * scaleX);
    else
        std::snprintf(msg, sizeof msg, "X Zoom: %.1lf%%   Y Zoom: %.1lf%%", 100 * scaleX, 100 * scaleY);
    loggia->ReportInfo(msg);
}

void CamView::NudgePan(double fx, double fy) {
    if (!hwnd) return;
    RECT r{0, 0, 0, 0};
    GetClientRect(hwnd, &r);
    // A positive fraction moves the image right or down: 0.1 in a window 800 wide adds 80 to panX.
    panX += (r.right - r.left) * fx;
    panY += (r.bottom - r.top) * fy;
    ReloadView(0, 0);
    RedrawCamVu();
}

void CamView::CamVuFill(int mode) {
    if (!hwnd || !owner) return;
    const double z0 = zoom;
    // Following would otherwise move the pan again after the fit. It acts only on views for which
    // StereoActive holds, so other views leave the mode alone.
    if (StereoActive()) owner->mainView.panToFollow = 0;
    RECT r{0, 0, 0, 0};
    GetClientRect(hwnd, &r);
    const int W = r.right - r.left, H = r.bottom - r.top;
    const double aspect = shot >= 0 ? owner->GetShotAspect(shot) : 1.0;
    const PoinT c((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    // Taken before zoom changes, so that modes 3 to 5 can keep this image point in the middle.
    const PoinT pc = Scn2Img(c);
    if (mode == 0) {
        // Ctrl is tested first and wins when both keys are down; modes other than 0 ignore the
        // keys.
        if (KeyDown(kKeyControl))
            mode = 2;
        else if (KeyDown(kKeyShift))
            mode = 3;
    }
    if (mode == 2) {
        zoom = 1.0;
        // Half the spare room goes on each side, and the axis without any is held at 0. A 1000 x
        // 500 window with aspect 1.5 gives panX (1000 - 750) / 2 = 125, while panY would be
        // negative and becomes 0.
        panX = std::max(0.0, std::round((W - H * aspect) / 2));
        panY = aspect > 0 ? std::max(0.0, std::round((H - W / aspect) / 2)) : 0.0;
    } else if ((mode == 3 || mode == 4 || mode == 5) && W > 0 && H > 0) {
        const double k = mode == 3 ? 1.0 : mode == 4 ? 0.5 : 2.0;
        if (imgW <= 0 || imgH <= 0) ReloadView(0, 0);  // never laid out: the shot's size
        // Solves ReloadView's scale formula for zoom so that the fitted axis gets scale k. With H
        // = 540, imgH = 1080 and k = 1 the zoom is 2, and scaleY is 540 * 2 / 1080 = 1.
        zoom = static_cast<double>(W) / H >= aspect ? k * imgH / H : k * imgW / W;
        if (zoom < 1.0 && std::fabs(zoom - z0) < 0.000001 * z0) {
            // The same mode twice: the small image goes to the top-left.
            panX = panY = 0.0;
        } else {
            // Img2Scn needs the new scales to tell where the old centre went; the ReloadView after
            // the branches then takes in the corrected pan.
            ReloadView(0, 0);
            const PoinT now = Img2Scn(pc);
            panX -= now.x - c.x;
            panY -= now.y - c.y;
        }
    } else {
        // Modes 0 and 1 end here, as do 3 to 5 when the window has no area.
        zoom = 1.0;
        panX = panY = 0.0;
    }
    ReloadView(0, 0);
    RedrawCamVu();
}

void CamView::PanToFollow(int) {
    if (!hwnd || !owner) return;
    const int mode = owner->mainView.panToFollow;
    // Only a view of the active object or its stereo partner follows. Nothing here redraws, so the
    // new pan shows at the next paint.
    if (mode == 0 || !StereoActive()) return;
    const int f = owner->curFrame;
    Map3DCamView map(this);
    map.SetOverall(Transform(1.0), kCurrentFrame, -1);
    RECT r{0, 0, 0, 0};
    GetClientRect(hwnd, &r);
    const int W = r.right - r.left, H = r.bottom - r.top;
    // Shifts the pan by the distance from the point's present window position to the centre, so
    // the scales must be current; zoom is untouched.
    auto centreOn = [&](const PoinT& uv) {
        const PoinT t = UV2Scn(uv);
        panX += W / 2 - t.x;
        panY += H / 2 - t.y;
        ReloadView(0, 0);
    };

    Tab<TkInt> sel;
    owner->StereoSelected(obj, sel);
    if (sel.Count() > 0) {
        PoinT sum(0, 0);
        int found = 0;
        for (TkInt t : sel) {
            PoinT uv;
            bool have = false;
            // Set once mode 2 has a 3-D position, even if that does not project. Such a tracker is
            // then left out rather than placed by its 2-D track.
            bool tried3d = false;
            if (mode == 2) {
                Vector w;
                if (owner->GetTrackerIsSolved(t) && owner->GetPointWorldPos(t, f, w)) {
                    tried3d = true;
                    have = Projected(map, w, uv);
                } else if (owner->GetTrackerIsSeed(t) && owner->GetSeedWorldPos(t, f, w)) {
                    tried3d = true;
                    have = Projected(map, w, uv);
                }
            }
            if (!tried3d) {
                // A finished tracker without a position at this frame falls back to its solved
                // point, not to a neighbouring frame.
                if (owner->GetTrackerDone(t)) {
                    have = Tracked(*owner, t, f, uv);
                    Vector w;
                    if (!have && owner->GetTrackerIsSolved(t) && owner->GetPointWorldPos(t, f, w))
                        have = Projected(map, w, uv);
                } else {
                    have = Tracked(*owner, t, f, uv);
                    const ShInt s = owner->GetTrackerShot(t);
                    // An unfinished tracker is held at the nearest frame it has already reached,
                    // which lies later for a backward tracker and earlier for a forward one. A
                    // forward tracker that got to frame 40 is placed there when f is 45. The
                    // search stays within the shot.
                    if (!have && owner->GetTrackerBackward(t)) {
                        for (int g = f + 1, e = owner->GetShotEnd(s); !have && g <= e; g++)
                            have = Tracked(*owner, t, g, uv);
                    } else if (!have) {
                        for (int g = f - 1, b = owner->GetShotStart(s); !have && g >= b; g--)
                            have = Tracked(*owner, t, g, uv);
                    }
                }
            }
            if (have) {
                sum.x += uv.x;
                sum.y += uv.y;
                found++;
            }
        }
        sel.Free();
        // The plain mean of the trackers that have a position; with none, the pan stays. A
        // selection of trackers ends the method either way, so a selected thing is not tried.
        if (found > 0) centreOn(PoinT(sum.x / found, sum.y / found));
        return;
    }
    sel.Free();
    // The things below have only 3-D positions, which mode 1 does not follow.
    if (mode != 2) return;
    std::unique_ptr<Thing> thing(owner->SelectedThing());
    if (!thing) return;
    Vector p;
    switch (thing->Kind()) {
        case kThingMovingObject:
            p = owner->GetObjTransPos(thing->Oidx(), f, 3);
            break;
        case kThingExtra:
            p = owner->GetExtraPos(thing->Index());
            break;
        case kThingMesh: {
            Transform m(1.0);
            owner->GetMeshNetTrans(thing->Midx(), f, m);
            p = Vector(m.t[0], m.t[1], m.t[2]);
            break;
        }
        default:
            return;
    }
    PoinT uv;
    if (Projected(map, p, uv)) centreOn(uv);
}

void CamView::VariStart(LPARAM cursor) {
    // Only the start point and rate are set here. VariRun measures from the owner's drag anchor,
    // which the caller must have placed at the press.
    const PoinT uv = Img2UV(Scn2Img(PoinT(PackedX(cursor), PackedY(cursor))));
    variU = uv.x;
    variV = uv.y;
    variRate = owner && owner->mainView.panToFollow == 1 ? -0.25 : 0.25;
}

PoinT CamView::VariRun(WPARAM keys, LPARAM cursor, int reverse) {
    const int x = PackedX(cursor), y = PackedY(cursor);
    const int ax = owner ? owner->dragAnchorX : 0, ay = owner ? owner->dragAnchorY : 0;
    const double sx = imgW * scaleX, sy = imgH * scaleY;
    // The image spans 2 normalised units over sx window pixels: a drag of 50 on an image 1000 wide
    // is 0.1, or 0.025 at rate 0.25. An image of no size gives no movement.
    const PoinT d(sx != 0 ? 2.0 * (x - ax) / sx : 0.0, sy != 0 ? 2.0 * (y - ay) / sy : 0.0);
    double want = (keys & kMkControl) ? 0.02 : (keys & kMkShift) ? 2.0 : 0.25;
    if (owner && owner->mainView.panToFollow == 1 && reverse) want = -want;
    // Uses the old rate even on the call where the modifier changes; the new one counts from the
    // next movement.
    const PoinT result(variU + variRate * d.x, variV + variRate * d.y);
    if (want != variRate && owner) {
        // A new modifier starts from here, so the point does not jump.
        variU = result.x;
        variV = result.y;
        owner->dragAnchorX = x;
        owner->dragAnchorY = y;
        variRate = want;
    }
    // Comes after the result because it is given the anchor's address; a change to the anchor
    // affects only later calls.
    if (owner) WrapCursor(hwnd, keys, cursor, &owner->dragAnchorX, &owner->dragAnchorY);
    return result;
}

void CamView::WindowGone() {
    delete backBuffer;
    // The destructor deletes backBuffer again, so it must be null by then.
    backBuffer = nullptr;
    CloseTrackerPopup();
    if (hwnd) vucache.Closing(hwnd);
}

CamView* CvxI::ActiveCamView() {
    Tab<CamView*> views;
    CamViewList(views);
    CamView* found = nullptr;
    // Only a view of the active object itself matches, not one of its stereo partner; null when
    // there is none.
    for (CamView* v : views)
        if (v->obj == activeObj) {
            found = v;
            break;
        }
    views.Free();
    return found;
}

void CvxI::PanToFollow(int unused) {
    Tab<CamView*> views;
    CamViewList(views);
    // The list merely borrows the views, which belong to their windows, so it is rebuilt for each
    // walk and not kept.
    for (CamView* v : views) v->PanToFollow(unused);
    views.Free();
}

void CvxI::CamVuFill(int mode) {
    Tab<CamView*> views;
    CamViewList(views);
    for (CamView* v : views) v->CamVuFill(mode);
    views.Free();
}

void CvxI::ReloadView() {
    Tab<CamView*> views;
    CamViewList(views);
    for (CamView* v : views) v->ReloadView(0, 0);
    views.Free();
}
