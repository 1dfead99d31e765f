// What a camera view draws over the frame, each with the hit test that uses
// the same geometry: blips and their trails, checklines, the motion estimate
// and coverage vectors, extra points, safe areas, lights and rays, and 3-D
// curves. Positions go through the view's conversions (2-D data) or a
// projection made for the view (3-D data).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "engine/autotrack/areal_map.h"
#include "engine/autotrack/blip.h"
#include "engine/lens/solver_lens_engine.h"
#include "engine/platform/window_gdi.h"
#include "engine/prefs/color_prefs.h"
#include "engine/prefs/prefs.h"
#include "engine/roto/flex_splines.h"
#include "engine/scene/camera_projector.h"
#include "engine/scene/thing.h"
#include "engine/scenedb/cvxi.h"
#include "engine/ui/cam_tools.h"
#include "engine/ui/cam_view.h"
#include "engine/ui/prep_ui.h"
#include "engine/ui/safe_areas.h"
#include "engine/ui/screen_geometry.h"

namespace {

constexpr int kPrefHandleSize = 340, kPrefHandleSlop = 362, kPrefThicker = 30, kPrefThickerHiDpi = 456;
constexpr int kPrefTrail = 18, kPrefShowTrails = 89, kPrefOnlyUnassigned = 91, kPrefBlipType = 92;
constexpr int kPrefEnforceTrail = 323, kPrefMinTrail = 90;
constexpr int kColSelTracker = 9, kColSelMesh = 21, kColCheck = 42, kColCheckEnd = 43, kColRay = 44,
              kColSelRay = 45, kColPosBlip = 46, kColNegBlip = 47, kColCornerBlip = 239, kColFutureTrail = 48,
              kColPriorTrail = 49, kColMotEst = 82, kColAvgVel = 0, kColFlexPt = 105, kColFlexPtSel = 106,
              kColFlex = 107, kColFlexSel = 108, kColSafe = 200;
// The colour value of a curve that has none of its own; DrawFlexes then takes the preference
// colour.
constexpr int kUnsetColour = 0x818283;

int HandleSize(int highDpi) { return PrefI(kPrefHandleSize) << highDpi; }
int LineWidth(int highDpi) { return PrefI(highDpi ? kPrefThickerHiDpi : kPrefThicker); }

// The limit of 1e9 keeps the result in 32 bits and leaves room to subtract: two clamped points
// differ by at most 2e9, still below 2147483647.
IPoint RoundPt(const PoinT& p) {
    return IPoint(static_cast<int32_t>(std::lround(std::clamp(p.x, -1e9, 1e9))),
                  static_cast<int32_t>(std::lround(std::clamp(p.y, -1e9, 1e9))));
}

POINT ToPOINT(const IPoint& p) { return POINT{p.x, p.y}; }

bool Corner(const Blip& b) { return (b.type & kBlipCorner) != 0; }
bool Big(const Blip& b) { return (b.type & kBlipBigFlag) != 0; }
bool Positive(const Blip& b) { return (b.type & 1) != 0; }
bool Assigned(const Blip& b) { return b.trk != -1 && b.trk != 0; }

// Reads the two preferences once, so one pass judges all its blips alike. DrawBlips and HitBlips
// both use it, so a blip filtered from the picture cannot be picked either.
struct BlipFilter {
    int onlyUnassigned, type;
    BlipFilter() : onlyUnassigned(PrefI(kPrefOnlyUnassigned)), type(PrefI(kPrefBlipType)) {}
    bool Skip(const Blip& b) const {
        if (onlyUnassigned && Assigned(b)) return true;
        if (type == 1 && Corner(b)) return true;
        if (type == 2 && !Corner(b)) return true;
        return false;
    }
};

// With enforcement off this gives 0, which BlipTrailOver accepts at once without walking links.
int MinTrail() { return PrefI(kPrefEnforceTrail) ? PrefI(kPrefMinTrail) : 0; }

// Window coordinates laid out from a point in 64 bits, saturated to 32.
int32_t Sat(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN + 1, INT32_MAX)); }

// A projection that does not fit an int comes back as INT_MIN (a point just
// in front of the camera's plane, beside its axis): such a point is left
// out, as one behind the camera is.
bool Fits(const IPoint& p) { return p.x != INT32_MIN && p.y != INT32_MIN; }

// FillRect leaves out the right and bottom edges. Around x = 100, h0 = h1 = 3 fills 97 to 102, six
// pixels, and h1 = 4 fills 97 to 103, seven and centred.
void FillSquare(HDC dc, IPoint c, int h0, int h1, HBRUSH brush) {
    RECT r{Sat(int64_t(c.x) - h0), Sat(int64_t(c.y) - h0), Sat(int64_t(c.x) + h1), Sat(int64_t(c.y) + h1)};
    FillRect(dc, &r, brush);
}

}  // namespace

// Keeps one pen for all callers and makes a new one only when the colour or width changes. The pen
// stays owned here: callers must not delete it, and it is gone after a later call with other
// values.
HPEN SetStickyColor(int colour, int width) {
    static HPEN pen = nullptr;
    static int lastColour = -1, lastWidth = -1;
    if (pen && colour == lastColour && width == lastWidth) return pen;
    if (pen) DeleteObject(pen);
    pen = CreatePen(0, width, static_cast<COLORREF>(colour));
    lastColour = colour;
    lastWidth = width;
    return pen;
}

// ---- Blips ----

int CamView::BlipTrailOver(ShInt s, int frame, const Blip& start, int minimum) {
    if (!owner) return 0;
    // The blip itself counts as one, so a minimum of 0 or 1 is met without a walk. A negative
    // minimum asks for the trail's length; 2 or more asks only whether the trail is that long.
    if (minimum >= 0 && minimum <= 1) return 1;
    int n = 1;
    // Both directions start from the given blip while n runs on. With minimum 5, three following
    // blips bring n to 4 and one previous blip to 5, which returns 1; without that previous blip
    // the answer is 0.
    for (int dir : {+1, -1}) {
        Blip b = start;
        int f = frame;
        for (;;) {
            // A link is an index into the blip list of the next frame in that direction, so it is
            // only good together with the frame SkipPast returns.
            const int link = dir > 0 ? b.following : b.previous;
            if (link < 0) break;
            const int g = owner->SkipPast(s, f, dir);
            if (g < 0) break;
            Blip next;
            if (!owner->GetBlip(s, g, link, next)) break;
            b = next;
            f = g;
            n++;
            if (minimum >= 2 && n >= minimum) return 1;
        }
    }
    return minimum >= 2 ? 0 : n;
}

void CamView::DrawBlips(HDC dc, ShInt s, int frame) {
    if (!owner || s < 0) return;
    CvxI& app = *owner;
    HBRUSH pos = PrefBrush(kColPosBlip), neg = PrefBrush(kColNegBlip), corner = PrefBrush(kColCornerBlip);
    HPEN prior = PrefPen(kColPriorTrail, 0), future = PrefPen(kColFutureTrail, 0);
    HGDIOBJ oldPen = SelectObject(dc, prior);
    const BlipFilter filter;
    const int m = MinTrail();
    const int trail = PrefI(kPrefTrail);
    const bool trails = PrefI(kPrefShowTrails) != 0;
    // Trails are drawn before the handles, so the squares lie on top of the lines.
    if (trails) {
        // On a skipped frame the trails start from a neighbouring frame, an earlier one if there
        // is one, else a later one.
        int f0 = frame;
        if (app.GetShotSkipFrame(s, frame)) {
            f0 = app.SkipPast(s, frame, -1);
            if (f0 < 0) f0 = app.SkipPast(s, frame, 1);
            if (f0 < 0) f0 = frame;
        }
        for (int i = 0, n = app.NBlip(s, f0); i < n; i++) {
            Blip b;
            if (!app.GetBlip(s, f0, i, b) || !BlipFinite(b) || filter.Skip(b) || !BlipTrailOver(s, f0, b, m))
                continue;
            const IPoint p = RoundPt(UV2Scn(PoinT(b.uv.x, b.uv.y)));
            for (int dir : {+1, -1}) {
                // Back to the blip for each direction; without it the prior trail would go on from
                // the end of the future one.
                MoveToEx(dc, p.x, p.y, nullptr);
                SelectObject(dc, dir > 0 ? future : prior);
                Blip c = b;
                int f = f0;
                for (;;) {
                    const int link = dir > 0 ? c.following : c.previous;
                    if (link < 0) break;
                    const int g = app.SkipPast(s, f, dir);
                    // The length is measured from the shown frame, not from f0: at frame 100 with
                    // a trail length of 10 the lines reach at most from 90 to 110.
                    if (g < 0 || (dir > 0 ? g - frame : frame - g) > trail) break;
                    Blip next;
                    if (!app.GetBlip(s, g, link, next) || !BlipFinite(next)) break;
                    const IPoint q = RoundPt(UV2Scn(PoinT(next.uv.x, next.uv.y)));
                    LineTo(dc, q.x, q.y);
                    c = next;
                    f = g;
                }
            }
        }
    }
    const int size = HandleSize(highDpi);
    for (int i = 0, n = app.NBlip(s, frame); i < n; i++) {
        Blip b;
        if (!app.GetBlip(s, frame, i, b) || !BlipFinite(b) || filter.Skip(b)) continue;
        if (trails && !BlipTrailOver(s, frame, b, m)) continue;
        const int h = size + (Big(b) ? 2 << highDpi : 0);
        FillSquare(dc, RoundPt(UV2Scn(PoinT(b.uv.x, b.uv.y))), h, h,
                   Corner(b)     ? corner
                   : Positive(b) ? pos
                                 : neg);
    }
    SelectObject(dc, oldPen);
}

int CamView::HitBlips(IPoint p, ShInt s, int frame) {
    if (!owner || s < 0) return -1;
    const BlipFilter filter;
    const int m = MinTrail();
    // Handle half-size plus slop: sizes 3 and 2 accept 5 pixels each way, and 7 for a big blip at
    // normal resolution. The first match in list order wins, not the nearest one.
    const int tol = HandleSize(highDpi) + PrefI(kPrefHandleSlop);
    for (int i = 0, n = owner->NBlip(s, frame); i < n; i++) {
        Blip b;
        if (!owner->GetBlip(s, frame, i, b) || !BlipFinite(b) || filter.Skip(b) ||
            !BlipTrailOver(s, frame, b, m))
            continue;
        const int t = tol + (Big(b) ? 2 << highDpi : 0);
        const IPoint q = RoundPt(UV2Scn(PoinT(b.uv.x, b.uv.y)));
        if (std::abs(q.x - p.x) <= t && std::abs(q.y - p.y) <= t) return i;
    }
    return -1;
}

// ---- Checklines ----

namespace {

// A checkline end that is not finite (a script's or a file's) has no place
// in the window: it would round to its edge, and the line through it would
// be hit where none is drawn. It is neither drawn nor hit, nor is the line;
// the other end still is, so the line can be picked and mended.
bool FiniteEnd(const PoinT& e) { return std::isfinite(e.x) && std::isfinite(e.y); }

}  // namespace

void CamView::DrawCheck(HDC dc, Pint o) {
    if (!owner || o < 0) return;
    CvxI& app = *owner;
    PrepCheckOverlay lines(owner, o);
    const int n = lines.NCheck(o);
    if (n <= 0) return;
    int selLine = -1, selPart = -1;
    lines.GetSelection(selLine, selPart);
    Pint c = app.GetObjEffCamera(o);
    if (c < 0) c = o;
    const int f = app.curFrame;
    SolverLensModel model;
    app.GetObjLensModel(c, f, model);
    double fov = 0;
    app.GetObjFOV(c, f, fov);
    const ShInt sh = app.GetObjShot(c);
    SolverLensEngine lens(model, sh >= 0 ? app.GetShotAspect(sh) : 1.0);
    // The angle is in radians: a field of view of pi / 2 (90 degrees) gives a focal length of 1.
    const double focal = 1 / std::tan(fov / 2);
    const int axes = app.GetAxes(nullptr, nullptr, -1);
    const int s = HandleSize(highDpi), w = LineWidth(highDpi);
    // Mode 1 is transparent, so the gaps of a dashed line show the picture. The old mode is put
    // back at the end.
    const int oldMode = SetBkMode(dc, 1);
    for (int i = 0; i < n; i++) {
        PoinT e0, e1;
        lines.GetCheckEnd(o, i, 0, e0);
        lines.GetCheckEnd(o, i, 1, e1);
        const int T = lines.GetCheckType(o, i);
        const bool sel = i == selLine;
        const bool ok0 = FiniteEnd(e0), ok1 = FiniteEnd(e1);
        // A selected part of -1 means the whole line and lights both ends; 0 lights only the first
        // end and 1 only the second.
        if (ok0)
            FillSquare(dc, RoundPt(UV2Scn(e0)), s, s,
                       PrefBrush(sel && selPart != 1 ? kColSelTracker : kColCheckEnd));
        if (ok1)
            FillSquare(dc, RoundPt(UV2Scn(e1)), s, s,
                       PrefBrush(sel && selPart != 0 ? kColSelTracker : kColCheckEnd));
        if (!ok0 || !ok1) continue;
        int ok = 1;
        // The line is straight in the lens-free picture, so its ends are undistorted, points
        // between them are interpolated there, and each is distorted again for drawing. On a lens
        // with distortion the result is a curve.
        PoinT u0 = lens.LensRemove(e0, focal, &ok), u1 = lens.LensRemove(e1, focal, &ok);
        // Swapping puts the arrowhead, which is drawn at the last sample, on the first end
        // instead.
        if (axes == 1 && (T & 0x103) == 0x102) std::swap(u0, u1);
        // Colours are 0x00BBGGRR, so type 1 is red. Types 2 and 3 take green and blue, and the
        // other way round when axes is 1; for other types or axis values the preference colour
        // stays. Selecting the whole line overrides this, selecting one end does not.
        int colour = ColorPref(kColCheck);
        const int t = T & 3;
        if (sel && selPart == -1)
            colour = ColorPref(kColSelTracker);
        else if (t == 1)
            colour = 0x002020FF;
        else if (t == 2 && (axes == 0 || axes == 1))
            colour = axes == 0 ? 0x0020FF20 : 0x00FF2020;
        else if (t == 3 && (axes == 0 || axes == 1))
            colour = axes == 0 ? 0x00FF2020 : 0x0020FF20;
        // Dashed pens need a width of at most 1, so only the solid style, used for lines with bit
        // 0x100, takes the thicker width.
        HPEN pen = (T & 0x100) ? CreatePen(0, w, colour) : CreatePen(1, 0, colour);
        HGDIOBJ old = SelectObject(dc, pen);
        IPoint prev, last;
        // Seventeen samples make 16 segments; prev and last end up as the final two, whose
        // direction the arrowhead follows.
        for (int k = 0; k <= 16; k++) {
            const PoinT u(u0.x + k * 0.0625 * (u1.x - u0.x), u0.y + k * 0.0625 * (u1.y - u0.y));
            const IPoint q = RoundPt(UV2Scn(lens.LensApply(u, focal, &ok)));
            if (k == 0)
                MoveToEx(dc, q.x, q.y, nullptr);
            else
                LineTo(dc, q.x, q.y);
            prev = last;
            last = q;
        }
        if (T & 0x100) {
            // Each barb goes three units back along the line and one to the side, a unit being 5
            // pixels at normal resolution. For a line running right, (dx, dy) = (-10, 0) gives k =
            // 0.5 and b = (-5, 0), so the barbs end at (-15, -5) and (-15, 5) from the tip. With
            // two equal points k is 0 and the barbs shrink to the tip.
            const double dx = prev.x - last.x, dy = prev.y - last.y, L = std::hypot(dx, dy);
            const double k = L > 0 ? (5 << highDpi) / L : 0;
            const double bx = dx * k, by = dy * k;
            MoveToEx(dc, last.x, last.y, nullptr);
            LineTo(dc, static_cast<int>(std::lround(last.x + 3 * bx - by)),
                   static_cast<int>(std::lround(last.y + 3 * by + bx)));
            MoveToEx(dc, last.x, last.y, nullptr);
            LineTo(dc, static_cast<int>(std::lround(last.x + 3 * bx + by)),
                   static_cast<int>(std::lround(last.y + 3 * by - bx)));
        }
        SelectObject(dc, old);
        DeleteObject(pen);
    }
    SetBkMode(dc, oldMode);
}

int CamView::HitCheck(IPoint p, Pint o, int& hit) {
    if (!owner || o < 0) return 0;
    PrepCheckOverlay lines(owner, o);
    const int tol = HandleSize(highDpi) + PrefI(kPrefHandleSlop);
    for (int i = 0, n = lines.NCheck(o); i < n; i++) {
        PoinT e0, e1;
        lines.GetCheckEnd(o, i, 0, e0);
        lines.GetCheckEnd(o, i, 1, e1);
        const bool ok0 = FiniteEnd(e0), ok1 = FiniteEnd(e1);
        const IPoint a = RoundPt(UV2Scn(e0)), b = RoundPt(UV2Scn(e1));
        // The ends go before the line, which passes through both of them and would otherwise take
        // the hit.
        if (ok0 && std::abs(a.x - p.x) <= tol && std::abs(a.y - p.y) <= tol) {
            hit = 4 * i + 1;
            return 1;
        }
        if (ok1 && std::abs(b.x - p.x) <= tol && std::abs(b.y - p.y) <= tol) {
            hit = 4 * i + 2;
            return 1;
        }
        if (ok0 && ok1 && HitLine(ToPOINT(a), ToPOINT(b), ToPOINT(p))) {
            hit = 4 * i;
            return 1;
        }
    }
    return 0;
}

// ---- Motion estimate and coverage ----

void CamView::DrawMotEst(HDC dc, Pint o, int frame) {
    if (!owner || o < 0) return;
    CvxI& app = *owner;
    HGDIOBJ oldPen = nullptr;
    bool selected = false;
    // Only the first selection's old object is kept, as later ones return pens selected here. The
    // final restore then brings back the caller's pen however many were used.
    auto use = [&](HPEN pen) {
        HGDIOBJ was = SelectObject(dc, pen);
        if (!selected) oldPen = was;
        selected = true;
    };
    auto line = [&](const PoinT& a, const PoinT& b) {
        const IPoint p = RoundPt(UV2Scn(a)), q = RoundPt(UV2Scn(b));
        MoveToEx(dc, p.x, p.y, nullptr);
        LineTo(dc, q.x, q.y);
    };
    CoarseCoef est{};
    app.GetObjMotEst(o, frame, est);
    HPEN estPen = nullptr;
    if (est.kind >= 1 && est.kind <= 3) {
        estPen = CreatePen(0, 0, ColorPref(kColMotEst));
        use(estPen);
        const FPoint moved = est.Apply(FPoint{0, 0});
        line(PoinT(0, 0), PoinT(moved.x, moved.y));
    }
    const ShInt s = app.GetObjShot(o);
    ArealMap map = NoArealMap();
    // For the left shot of a stereo pair the cross map is drawn instead of the shot's own areal
    // map.
    const bool cross = s >= 0 && app.InStereoShot(s) && app.StereoLeftShot(s) == s;
    const int have = s < 0   ? 0
                     : cross ? app.GetShotCrossMap(s, frame, &map)
                             : app.GetShotArealMap(s, frame, &map);
    // The product is taken in 64 bits because two large counts overflow an int: 50000 x 50000 is
    // 2500000000. An oversized map is not drawn.
    if (have && map.nx >= 0 && map.ny >= 0 && int64_t(map.nx) * map.ny <= kArealMaxPoints) {
        use(PrefPen(kColAvgVel, 2));
        PoinT v;
        app.GetShotAvgImgVel(s, frame, v);
        line(PoinT(0, 0), v);
        use(PrefPen(kColMotEst, 0));
        for (int j = 0; j < map.ny; j++)
            for (int i = 0; i < map.nx; i++) {
                const FPoint d = map.disp[i + j * map.nx];
                const PoinT p(map.x0 + i * map.wx, map.y0 + j * map.wy), q(p.x + d.x, p.y + d.y);
                line(p, q);
                const IPoint c = RoundPt(UV2Scn(q));
                MoveToEx(dc, c.x, c.y - 3, nullptr);
                LineTo(dc, c.x - 3, c.y + 3);
                LineTo(dc, c.x + 3, c.y + 3);
                LineTo(dc, c.x, c.y - 3);
            }
    }
    if (selected) SelectObject(dc, oldPen);
    if (estPen) DeleteObject(estPen);
}

// ---- Extra points ----

namespace {

// The two strokes of an extra point's X; width 0 ends each one pixel further.
void ExtraStrokes(IPoint p, int c, int w, POINT s[4]) {
    // LineTo leaves out its end pixel, so a thin stroke goes one further to keep the X symmetric:
    // around 100 with c = 4 it runs from 96 to 105 and paints up to 104.
    const int64_t e = w == 0 ? 1 : 0, x = p.x, y = p.y;
    s[0] = POINT{Sat(x - c), Sat(y - c)};
    s[1] = POINT{Sat(x + c + e), Sat(y + c + e)};
    s[2] = POINT{Sat(x + c), Sat(y - c)};
    s[3] = POINT{Sat(x - c - e), Sat(y + c + e)};
}

}  // namespace

void CamView::DrawExtra(int frame, HDC dc, int extra, Map3D& map) {
    if (!owner || !owner->GetExtraShow(extra)) return;
    std::unique_ptr<Thing> sel(owner->SelectedThing());
    const bool selected = sel && sel->Kind() == kThingExtra && sel->Index() == extra;
    const int w = LineWidth(highDpi);
    IPoint p;
    int front = 0;
    map.ToIP(owner->GetExtraPos(extra, frame), &p, &front);
    // A point behind the camera would land mirrored in the picture.
    if (!front || !Fits(p)) return;
    HPEN pen = CreatePen(0, w, selected ? ColorPref(kColSelMesh) : owner->GetExtraColor(extra));
    HGDIOBJ old = SelectObject(dc, pen);
    POINT s[4];
    ExtraStrokes(p, 4 << highDpi, w, s);
    MoveToEx(dc, s[0].x, s[0].y, nullptr);
    LineTo(dc, s[1].x, s[1].y);
    MoveToEx(dc, s[2].x, s[2].y, nullptr);
    LineTo(dc, s[3].x, s[3].y);
    SelectObject(dc, old);
    DeleteObject(pen);
}

int CamView::HitExtra(POINT q, int frame, int extra, Map3D& map) {
    if (!owner || !owner->GetExtraShow(extra)) return 0;
    IPoint p;
    int front = 0;
    map.ToIP(owner->GetExtraPos(extra, frame), &p, &front);
    if (!front || !Fits(p)) return 0;
    POINT s[4];
    // Width 0 is passed whatever pen was used to draw, so the pick area does not change with the
    // line width preference.
    ExtraStrokes(p, 4 << highDpi, 0, s);
    return HitLine(s[0], s[1], q) || HitLine(s[2], s[3], q) ? 1 : 0;
}

// ---- Safe areas ----

void CamView::DrawSafe(HDC dc) {
    if (!owner || owner->mainView.safeMask == 0) return;
    const uint32_t mask = static_cast<uint32_t>(owner->mainView.safeMask);
    HGDIOBJ old = SelectObject(dc, PrefPen(kColSafe, 0));
    // The mask has 32 bits, and shifting 1u by 32 or more is undefined.
    const int n = std::min(safeArea.Count(), 32);
    for (int i = 0; i < n; i++) {
        if (!(mask & (1u << i)) || !safeArea[i]) continue;
        const SafeArea& a = *safeArea[i];
        // Percent of the picture to view coordinates: 0 becomes -1, 50 becomes 0 and 100 becomes
        // 1, so a 5 percent margin lies at -0.9.
        auto at = [&](double px, double py) { return RoundPt(UV2Scn(PoinT(px * 0.02 - 1, py * 0.02 - 1))); };
        const IPoint c[5] = {at(a.x1, a.y1), at(a.x1, a.y2), at(a.x2, a.y2), at(a.x2, a.y1), at(a.x1, a.y1)};
        MoveToEx(dc, c[0].x, c[0].y, nullptr);
        for (int k = 1; k < 5; k++) LineTo(dc, c[k].x, c[k].y);
    }
    SelectObject(dc, old);
}

// ---- Lights and rays ----

namespace {

struct RayShape {
    IPoint a, b, m, left, right;
};

// The ray's segment A'B and its arrowhead; false when it is not drawn.
bool BuildRay(CvxI& app, int light, int r, int frame, Map3D& map, int shift, RayShape& out) {
    const TkInt src = app.GetRaySrc(light, r), dst = app.GetRayDst(light, r);
    if (src < 0 || dst < 0 || src >= app.TNTracker() || dst >= app.TNTracker()) return false;
    if (!app.GetTrackerIsSolved(src) || !app.GetTrackerIsSolved(dst)) return false;
    Vector wa, wb;
    if (!app.GetPointWorldPos(src, frame, wa) || !app.GetPointWorldPos(dst, frame, wb)) return false;
    IPoint A, B;
    int fa = 0, fb = 0;
    map.ToIP(wa, &A, &fa);
    map.ToIP(wb, &B, &fb);
    if (!fa || !fb || !Fits(A) || !Fits(B)) return false;
    // Taken in double, since the difference of two far-off window coordinates can overflow an int.
    const double dx = double(B.x) - A.x, dy = double(B.y) - A.y, L = std::hypot(dx, dy);
    const double k = L > 0 ? (7 << shift) / L : 0;
    const int64_t ex = std::llround(dx * k), ey = std::llround(dy * k);
    // Worked at shift 0 with A = (0, 0) and B = (100, 0): the line is extended by a fifth behind
    // the source to a = (-20, 0), the arrow's tip sits 70 percent along it at m = (64, 0), and the
    // base corners are 7 back and 7 to the side, (57, 7) and (57, -7).
    const IPoint a2(Sat(A.x - std::llround(0.2 * dx)), Sat(A.y - std::llround(0.2 * dy)));
    const int64_t mx = std::llround(0.7 * B.x) + std::llround(0.3 * a2.x),
                  my = std::llround(0.7 * B.y) + std::llround(0.3 * a2.y);
    out.a = a2;
    out.b = B;
    out.m = IPoint(Sat(mx), Sat(my));
    out.left = IPoint(Sat(mx - ey - ex), Sat(my + ex - ey));
    out.right = IPoint(Sat(mx + ey - ex), Sat(my - ex - ey));
    return true;
}

// The light's selection: its ray sub-index (-1 the whole light), or -2 when
// this light is not the selected item.
int LightSelection(CvxI& app, int light) {
    std::unique_ptr<Thing> t(app.SelectedThing());
    // -2 matches neither the whole light (-1) nor a ray index, so DrawRays can compare without a
    // separate flag.
    if (!t || t->Kind() != kThingLight || t->Lidx() != light) return -2;
    return t->Ridx();
}

bool LightMarker(CvxI& app, int light, int frame, Map3D& map, IPoint& p) {
    const Vector pos = app.GetLightPos(light, frame);
    if (app.GetLightKind(light) == 1) return map.FarToIP(pos, &p) != 0 && Fits(p);
    int front = 0;
    map.ToIP(pos, &p, &front);
    return front != 0 && Fits(p);
}

}  // namespace

void CvxI::DrawRays(int light, int frame, HDC dc, Map3D& map, int shift) {
    if (!GetLightShow(light)) return;
    const int sel = LightSelection(*this, light);
    HGDIOBJ oldPen = SelectObject(dc, PrefPen(sel == -1 ? kColSelRay : kColRay, 0));
    // Stock object 5 is the null brush, so the circle is hollow and the picture shows through it.
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(5));
    IPoint p;
    if (LightMarker(*this, light, frame, map, p)) {
        const int r = 8 << shift;
        // Ellipse leaves out the right and bottom edges, hence the + 1: at x = 100 and r = 8 it
        // covers 92 to 108.
        Ellipse(dc, Sat(int64_t(p.x) - r), Sat(int64_t(p.y) - r), Sat(int64_t(p.x) + r + 1),
                Sat(int64_t(p.y) + r + 1));
    }
    for (int i = 0, n = NRay(light); i < n; i++) {
        RayShape ray;
        if (!BuildRay(*this, light, i, frame, map, shift, ray)) continue;
        SelectObject(dc, PrefPen(sel == i ? kColSelRay : kColRay, 0));
        MoveToEx(dc, ray.a.x, ray.a.y, nullptr);
        LineTo(dc, ray.b.x, ray.b.y);
        MoveToEx(dc, ray.m.x, ray.m.y, nullptr);
        LineTo(dc, ray.left.x, ray.left.y);
        LineTo(dc, ray.right.x, ray.right.y);
        LineTo(dc, ray.m.x, ray.m.y);
    }
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
}

int CvxI::HitRays(IPoint q, int light, int frame, Map3D& map, int shift, int& ray) {
    if (!GetLightShow(light)) return 0;
    IPoint p;
    const POINT at = ToPOINT(q);
    // The marker is tried first, with the drawn radius, and gives ray -1; the rays give their
    // index. On a miss ray is left as it was.
    if (LightMarker(*this, light, frame, map, p) && HitCircle(at, ToPOINT(p), 8 << shift)) {
        ray = -1;
        return 1;
    }
    for (int i = 0, n = NRay(light); i < n; i++) {
        RayShape r;
        if (!BuildRay(*this, light, i, frame, map, shift, r)) continue;
        if (HitLine(ToPOINT(r.a), ToPOINT(r.b), at) || HitLine(ToPOINT(r.m), ToPOINT(r.left), at) ||
            HitLine(ToPOINT(r.left), ToPOINT(r.right), at) || HitLine(ToPOINT(r.right), ToPOINT(r.m), at)) {
            ray = i;
            return 1;
        }
    }
    return 0;
}

// ---- 3-D curves ----

void CvxI::DrawFlexes(HDC dc, int frame, Map3D& map, int shift) {
    if (!TestVF(0x2000)) return;
    int selFlex = -1, selSub = -1;
    {
        std::unique_ptr<Thing> t(SelectedThing());
        if (t && t->Kind() == kThingFlex) {
            // For a curve Ridx is a control point's index, -2 for the start mark or -3 for the end
            // mark.
            selFlex = t->Fidx();
            selSub = t->Ridx();
        }
    }
    const int s = PrefI(kPrefHandleSize) << shift;
    const int big = s + (2 << shift);
    HGDIOBJ oldPen = nullptr;
    bool selectedPen = false;
    for (int fl = 0, n = NFlex(); fl < n; fl++) {
        if (!GetFlexVisible(fl)) continue;
        std::unique_ptr<Flex3DSpline> curve(GetFlexNet3DWorld(fl, frame));
        if (!curve) continue;
        const bool sel = fl == selFlex;
        int colour = GetFlexColor(fl);
        if (sel)
            colour = ColorPref(kColFlexSel);
        else if (colour == kUnsetColour)
            colour = ColorPref(kColFlex);
        HGDIOBJ was = SelectObject(dc, SetStickyColor(colour, 0));
        // The first displaced object is the caller's pen; it is restored at the end, which also
        // takes the shared sticky pen out of the context.
        if (!selectedPen) oldPen = was;
        selectedPen = true;
        // 24 steps per unit of n, over a parameter from 0 to 1: n = 3 gives 72 steps and 73
        // points. With n = 0 the loop does not run, which avoids dividing by zero.
        const int N = 24 * curve->n;
        bool started = false;
        for (int k = 0; k <= N && N > 0; k++) {
            IPoint p;
            int front = 0;
            map.ToIP(curve->Pt(static_cast<double>(k) / N), &p, &front);
            if (!front || !Fits(p)) continue;
            if (!started)
                MoveToEx(dc, p.x, p.y, nullptr);
            else
                LineTo(dc, p.x, p.y);
            started = true;
        }
        // Points behind the camera are left out, as the curve's samples are.
        auto mark = [&](const Vector& w, bool chosen) {
            IPoint p;
            int front = 0;
            map.ToIP(w, &p, &front);
            if (!front || !Fits(p)) return;
            const int h = chosen ? big : s;
            FillSquare(dc, p, h, h + 1, PrefBrush(chosen ? kColFlexPtSel : kColFlexPt));
        };
        if (sel && GetFlexNWay(fl) == 0)
            for (int i = 0; i < curve->pts.Count(); i++) mark(curve->pts[i], selSub == i);
        // The start and end points are in the curve's own space, unlike the control points of the
        // world-space net, so they are transformed before they are marked.
        const Transform toWorld = GetFlexToWorld(fl, frame);
        // sel is tested too, since selSub may belong to another curve.
        if (GetFlexStartPresent(fl)) mark(GetFlexStart(fl) * toWorld, sel && selSub == -2);
        if (GetFlexEndPresent(fl)) mark(GetFlexEnd(fl) * toWorld, sel && selSub == -3);
    }
    if (selectedPen) SelectObject(dc, oldPen);
}
