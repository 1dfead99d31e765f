// The camera view's operations on trackers and other scene items: creating
// a tracker from the tracker panel's settings, the tracker pop-up, the
// axis-lock menu, stereo linking rules, checkline types, the selection's
// one-line description, the rectangle lasso, the mouse overlay and the
// colour under a tracker.

#include "engine/ui/cam_tools.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/images/img_buffer.h"
#include "engine/images/pixel_types.h"
#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/platform/window_gdi.h"
#include "engine/platform/window_geometry.h"
#include "engine/platform/window_misc.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/thing.h"
#include "engine/scenedb/cvxi.h"
#include "engine/ui/butt.h"
#include "engine/ui/cam_mouse_overlay.h"
#include "engine/ui/cam_view.h"
#include "engine/ui/spinner.h"
#include "engine/ui/swatch.h"

namespace {

constexpr int kTrackerPanel = 0;  // panel number of the tracker panel
constexpr int kPrefDefaultTrackerType = 422;
constexpr int kPrefPopupMode = 107, kPrefPopupSize = 108, kPrefPopupPos = 109;
// The axis-lock menu commands form one unbroken run, which CamCheckMenuforAxisLocks walks from end
// to end. Each id in it has either a word in PresetWord or a bit in BitOf, so a new command needs
// an entry in one of them.
constexpr int kAxisFirst = 40204, kAxisLast = 40213;

// Writes v only when the panel exists and has the spinner; otherwise v keeps its old value and the
// result is false. Callers must test the result before using v, which StartCreate reuses from one
// control to the next.
bool Spin(HWND panel, int id, double& v) {
    Spinner* s = panel ? GetSpinner(panel, id) : nullptr;
    if (s) v = s->value;
    return s != nullptr;
}

// The query of a tracker-panel attribute code, and whether locked trackers
// are left out of the comparison.
bool Query(CvxI& app, int code, TkInt t, int frame, int& value, bool& skipsLocked) {
    // Cleared first, so a code that does not set it counts locked trackers too. An unknown code
    // returns false with value untouched, which SharedCommonValue turns into -2.
    skipsLocked = false;
    switch (code) {
        case 1049:
            skipsLocked = true;
            value = app.GetTrackerEnable(t, frame);
            return true;
        case 1050:
            skipsLocked = true;
            value = app.GetTrackerBackward(t);
            return true;
        case 1054:
            value = app.GetTrackerDone(t);
            return true;
        case 1070:
            skipsLocked = true;
            value = app.HasTrackerKey(t, frame);
            return true;
        case 1173:
            value = app.GetTrackerIsSeed(t);
            return true;
        case 1176:
            value = app.GetTrackerAxisLock(t);
            return true;
        case 1177:
            value = app.GetTrackerWantFar(t);
            return true;
        case 1221:
            skipsLocked = true;
            value = app.GetTrackerType(t);
            return true;
        case 1350:
            value = app.GetTrackerExportable(t);
            return true;
        case 1418:
            value = app.IsZWT(t);
            return true;
        case 1422:
            value = app.GetTrackerIsPegged(t);
            return true;
        case 2192:
            skipsLocked = true;
            value = app.GetTrackerCliffhanger(t);
            return true;
        case 2264:
            skipsLocked = true;
            value = app.GetTrackerHandAnim(t, frame);
            return true;
        default:
            return false;
    }
}

// The preset word of a preset command (toggled off when already set); -1
// for the bit commands.
int PresetWord(int command) {
    // 0 is a real preset here, the one that clears the locks, so "not a preset" has to be -1 and
    // callers cannot simply test for nonzero.
    switch (command) {
        case 40204:
            return 0;
        case 40205:
            return 15;
        case 40206:
            return 12;
        case 40207:
            return 14;
        case 40208:
            return 13;
        case 40209:
            return 11;
        case 40213:
            return 7;
        default:
            return -1;
    }
}

// Gives 0 for a command that is not a single-bit toggle, so the result doubles as a yes/no test.
int BitOf(int command) { return command == 40210 ? 1 : command == 40211 ? 2 : command == 40212 ? 4 : 0; }

// The menu record of SetMenuItemInfo, as far as the state goes.
struct MenuItemState {
    // Five 4-byte fields and the 52 spare bytes make the 72 that the assertion checks. The size
    // goes to the system in cbSize, so the spare bytes must stay even though nothing here reads
    // them.
    UINT cbSize;
    UINT fMask;
    UINT fType;
    UINT fState;
    UINT wID;
    uint8_t rest[52];
};
static_assert(sizeof(MenuItemState) == 72, "the 72-byte menu item record");

// Goes from UV through the view's own pixels, rounded to whole ones, to screen coordinates, which
// are what the pop-up's window calls work in.
POINT ScreenPoint(CamView& v, const PoinT& uv) {
    const PoinT s = v.UV2Scn(uv);
    POINT p{static_cast<LONG>(std::lround(s.x)), static_cast<LONG>(std::lround(s.y))};
    ClientToScreen(v.hwnd, &p);
    return p;
}

}  // namespace

// Makes a tracker on this view's object at uv on the current frame, copies the panel's settings to
// it, runs it and leaves it as the only selection. A setting whose control is absent is mostly
// left as NewTracker made it; type and planar channel have fallbacks instead.
void CamView::StartCreate(const PoinT& uv) {
    if (!owner) return;
    CvxI& app = *owner;
    const int f = app.curFrame;
    const TkInt t = app.NewTracker(obj);
    if (t < 0) return;
    // When playback runs in reverse, the new tracker is set to track backward as well.
    if (app.playRate < 0) app.SetTrackerBackward(t, 1);
    if (app.GetShotIsSurvey(app.GetTrackerShot(t)))
        app.SetTrackerEnable1F(t, f, 1);
    else
        app.SetTrackerEnable(t, f, 1);
    HWND panel = app.panelWindows[kTrackerPanel];
    Butt* typeButton = panel ? GetButt(panel, 1221) : nullptr;
    int type = typeButton ? typeButton->option : -1;
    // The preference decides when there is no panel or button (type is -1) and also when the
    // button shows 4, so 4 is not taken from the panel.
    if (type < 0 || type == 4) type = PrefI(kPrefDefaultTrackerType);
    app.SetTrackerType(t, type);
    Butt* channelButton = panel ? GetButt(panel, 2148) : nullptr;
    // A missing button and a negative option both end up as channel 0.
    app.SetPlanarChannel(t, channelButton ? std::max(0, channelButton->option) : 0);
    app.SetTrackerKey(t, f, uv, 0);
    double size = 0, aspect = 0, sx = 0, sy = 0, v = 0;
    // Size and aspect go in through one call, so both spinners must be there; with only one,
    // neither is applied. The search size below follows the same rule.
    if (Spin(panel, 1038, size) && Spin(panel, 1042, aspect)) app.SetTrackerSizeAspect(t, f, size, aspect);
    if (Spin(panel, 1045, sx) && Spin(panel, 1047, sy)) app.SetTrackerSearch(t, f, PoinT(sx, sy));
    // The spinner counts in powers of two with the sign reversed: 1 gives a gain of 0.5, 0 gives 1
    // and -1 gives 2.
    if (Spin(panel, 1048, v)) app.SetTrackerGain(t, std::pow(2.0, -v));
    if (Spin(panel, 1051, v)) app.SetTrackerBright(t, v);
    // Spinners hold doubles while this setting is a whole number, so it is rounded rather than cut
    // off: 19.6 becomes 20.
    if (Spin(panel, 1059, v)) app.SetTrackerAutoKey(t, static_cast<int>(std::lround(v)));
    if (Spin(panel, 1061, v)) app.SetTrackerMixZone(t, static_cast<int>(std::lround(v)));
    if (Butt* zwt = panel ? GetButt(panel, 1418) : nullptr) app.SetIsZWT(t, zwt->check > 0 ? 1 : 0);
    if (Spin(panel, 1349, v)) app.SetTrackerWeight(t, 0, v);
    const int mode = app.GetSolverMode(obj);
    if (mode == 2 || mode == 3) app.SetTrackerWantFar(t, 1);
    // A colour is stored only if it differs from the three defaults compared here. A swatch that
    // merely shows a default thus does not give the tracker a colour of its own.
    if (Swatch* sw = panel ? GetSwatch(panel, 1605) : nullptr) {
        const int c = static_cast<int>(sw->colour);
        if (c != app.GetTrackerDefaultColor(0, 0) && c != app.GetTrackerDefaultColor(1, 0) &&
            c != app.GetTrackerDefaultColor(0, 1))
            app.SetTrackerColor(t, c);
    }
    // Comes after every setting above, since the run can use only what the tracker already holds.
    app.RunTracker(t, f, nullptr, nullptr, 0);
    app.ClearSelection();
    app.SetSelected(t, 1);
}

// Opens the pop-up for a single selected tracker that is neither locked nor planar. Mode 0 turns
// it off, mode 1 allows it only when drag is nonzero, and other modes allow it either way. An
// existing popupWnd blocks a second one.
void CamView::OpenTrackerPopup(int drag) {
    if (!owner || popupWnd || owner->NSelected() != 1) return;
    const int mode = PrefI(kPrefPopupMode);
    if (mode == 0 || (mode == 1 && !drag)) return;
    const TkInt t = owner->Selected(0);
    if (t < 0 || owner->GetTrackerDone(t) || owner->IsPlanar(t)) return;
    PoinT uv;
    double fom = 0;
    owner->GetTrackerHistory(t, owner->curFrame, uv, fom, 1);
    const POINT s = ScreenPoint(*this, uv);
    // Stored as given: held to its range of 0 to 1000, as a larger size
    // overflowed the product with the base unit.
    const int size = std::clamp(PrefI(kPrefPopupSize), 0, 1000);
    // The high word of the dialog base units is the vertical unit, and a dialog unit is an eighth
    // of it. With a unit of 16, size 100 gives 100 * 16 / 8 = 200 pixels; highDpi is a shift
    // count, so a value of 1 doubles that to 400.
    const int side = (size << highDpi) * ((GetDialogBaseUnits() >> 16) & 0xFFFF) / 8;
    RECT r{0, 0, side, side};
    // Grows the square by the window frame, so that the client area, not the outer window,
    // measures side by side.
    AdjustWindowRect(&r, 0x80800000u, 0);
    const int w = r.right - r.left, h = r.bottom - r.top;
    // Starts out centred on the tracker; the update that follows applies the position preference.
    popupWnd = CreateWindowEx(8, "TrackerView", "", 0x90800000u, s.x - w / 2, s.y - h / 2, w, h, nullptr,
                              nullptr, nullptr, owner);
    UpdateTrackerPopup();
}

// Moves the pop-up to follow the selected tracker and repaints it, keeping its size. It closes the
// pop-up itself once the selection is no longer exactly one tracker.
void CamView::UpdateTrackerPopup() {
    if (!popupWnd || !owner) return;
    if (owner->NSelected() != 1) {
        CloseTrackerPopup();
        return;
    }
    CvxI& app = *owner;
    const int f = app.curFrame;
    const TkInt t = app.Selected(0);
    RECT pop{0, 0, 0, 0}, view{0, 0, 0, 0};
    GetWindowRect(popupWnd, &pop);
    GetWindowRect(hwnd, &view);
    const int pw = pop.right - pop.left, ph = pop.bottom - pop.top;
    PoinT p;
    double fom = 0;
    const bool offset = app.mainView.editOffsets && app.GetTrackerOffsetActive(t, f);
    app.GetTrackerHistory(t, f, p, fom, offset ? 0 : 1);
    const POINT s = ScreenPoint(*this, p);
    int cx = s.x, cy = s.y;
    // With preference 1 the pop-up sits diagonally beside the tracker; with other values it stays
    // centred over it.
    if (PrefI(kPrefPopupPos) == 1) {
        const int vx = (view.left + view.right) / 2, vy = (view.top + view.bottom) / 2;
        const int w6 = (view.right - view.left) / 6, h6 = (view.bottom - view.top) / 6;
        const int px = (pop.left + pop.right) / 2, py = (pop.top + pop.bottom) / 2;
        // hs is 1 for a pop-up to the right of the tracker and -1 for the left. Starting from the
        // side it is on now stops it from jumping across while the tracker moves near the middle
        // of the view.
        int hs = s.x <= px ? 1 : -1;
        // More than a sixth of the view from its centre, the side facing the middle is forced. In
        // a view from 0 to 1200 the limits are 400 and 800: x = 850 puts the pop-up on the left, x
        // = 350 on the right, and x = 600 leaves it where it is.
        if (s.x > vx + w6) hs = -1;
        if (s.x < vx - w6) hs = 1;
        int vs = s.y <= py ? 1 : -1;
        if (s.y > vy + h6) vs = -1;
        if (s.y < vy - h6) vs = 1;
        const PoinT search = app.GetTrackerSearch(t, f), size = app.GetTrackerSizeUV(t, f);
        // Search and tracker size together, plus a fifth, keep the pop-up clear of the area being
        // tracked.
        const PoinT off(1.2 * (search.x + size.x) * hs, 1.2 * (search.y + size.y) * vs);
        const POINT target = ScreenPoint(*this, PoinT(p.x + off.x, p.y + off.y));
        // The target is where the near edge belongs, while cx is the centre, hence the half width.
        // For pw = 300 and hs = 1, cx is target.x + 150, and taking off pw / 2 below puts the left
        // edge back at target.x.
        cx = target.x + (hs < 0 ? -pw / 2 : pw / 2);
        cy = target.y + (vs < 0 ? -ph / 2 : ph / 2);
    }
    const int left = std::clamp(cx - pw / 2, static_cast<int>(view.left), static_cast<int>(view.right));
    const int top = std::clamp(cy - ph / 2, static_cast<int>(view.top), static_cast<int>(view.bottom));
    // The move is told not to repaint, so the redraw after it has to, even when the position is
    // unchanged.
    MoveWindow(popupWnd, left, top, pw, ph, 0);
    RedrawWindow(popupWnd, nullptr, nullptr, 257);
}

void CamView::CloseTrackerPopup() {
    if (!popupWnd) return;
    DestroyWindow(popupWnd);
    // Must be cleared, as OpenTrackerPopup and UpdateTrackerPopup take a non-null handle to mean
    // an open window.
    popupWnd = nullptr;
}

// Returns the value the selected trackers share, -1 if they differ, and -2 if there is nothing to
// compare: no selection, a view whose object is not the active one, an unknown code, or only
// locked trackers for a code that skips them. Unlocked trackers with 1 and 1 beside a locked one
// with 0 give 1 for such a code.
int CamView::SharedCommonValue(int code, int frame) {
    if (!owner || obj != owner->activeObj) return -2;
    const int n = owner->NSelected();
    if (n < 1) return -2;
    int result = -2;
    bool any = false;
    for (int i = 0; i < n; i++) {
        const TkInt t = owner->Selected(i);
        int v = 0;
        bool skips = false;
        if (!Query(*owner, code, t, frame, v, skips)) return -2;
        if (skips && owner->GetTrackerDone(t)) continue;
        if (!any) {
            result = v;
            any = true;
        } else if (v != result) {
            return -1;
        }
    }
    return result;
}

void CamView::CamCheckMenu(int state, int command) {
    if (!owner) return;
    MenuItemState item{};
    item.cbSize = sizeof item;
    item.fMask = 1;  // the state
    // A positive state ticks the item and -2 greys it out. Both 0 and the "mixed" value -1 leave
    // it enabled and unticked.
    item.fState = state > 0 ? 8 : state == -2 ? 3 : 0;
    SetMenuItemInfo(owner->mainMenu, static_cast<UINT>(command), 0, &item);
}

void CamView::CamCheckMenuforAxisLocks() {
    if (!owner) return;
    const int v = SharedCommonValue(1176, owner->curFrame);
    for (int c = kAxisFirst; c <= kAxisLast; c++) {
        if (v == -2) {
            CamCheckMenu(-2, c);
            continue;
        }
        const int bit = BitOf(c);
        // The sign test matters because -1, for a mixed selection, has all its bits set and would
        // tick all three bit commands. Several items can be ticked at once: word 12 ticks its
        // preset 40206 and also 40212, whose bit 4 it contains.
        const int on = bit ? (v >= 0 && (v & bit)) : v == PresetWord(c);
        CamCheckMenu(on ? 1 : 0, c);
    }
}

// Each tracker's new word comes from its own old one, so a mixed selection is toggled tracker by
// tracker rather than made equal. From word 12, command 40206 gives 0, while 40210 flips bit 1 and
// gives 13, the word of preset 40208.
void CamView::SetAxisLocksfromMenu(int command) {
    if (!owner) return;
    owner->Begin();
    const int n = owner->NSelected();
    for (int i = 0; i < n; i++) {
        const TkInt t = owner->Selected(i);
        const int word = owner->GetTrackerAxisLock(t);
        int next = word;
        const int preset = PresetWord(command);
        if (preset == 0)
            next = 0;
        else if (preset > 0)
            next = word == preset ? 0 : preset;
        else if (BitOf(command))
            next = word ^ BitOf(command);
        owner->SetTrackerAxisLock(t, next);
    }
    owner->Accept("Tracker Axis Locks");
}

// Returns the selected tracker if it can be linked from this view, otherwise -1. The view must
// show the stereo partner of the active object, and the one selected tracker must belong to the
// active object and have no counterpart yet.
TkInt CamView::PreStereoLink() {
    if (!owner || obj == owner->activeObj || obj < 0 || owner->OtherStereo(obj) != owner->activeObj)
        return -1;
    if (owner->NSelected() != 1) return -1;
    const TkInt t = owner->Selected(0);
    if (t < 0 || owner->GetTrackerObject(t) != owner->activeObj || owner->OppiTracker(t) >= 0) return -1;
    return t;
}

// Tells whether t may be linked to the single selected tracker: it must be a different tracker on
// the same object or on the other object of its stereo pair.
int CamView::AllowLinkNow(TkInt t) {
    if (!owner || t < 0 || !owner->IsShotInCamView(owner->activeShot) || owner->NSelected() != 1) return 0;
    const TkInt s = owner->Selected(0);
    if (s == t) return 0;
    const Pint so = owner->GetTrackerObject(s), to = owner->GetTrackerObject(t);
    if (so == to) return 1;
    return owner->InStereoPair(so) && owner->OtherStereo(so) == to ? 1 : 0;
}

void CvxI::CamSetCKLType(int type) {
    // The pointer owns what SelectedThing returns, so the early returns below release it too.
    std::unique_ptr<Thing> thing(SelectedThing());
    if (!thing || thing->Kind() != kThingCheckline) return;
    const Pint o = thing->Pidx();
    const int line = thing->Lidx();
    if (line < 0 || o < 0 || line >= NCheck(o)) return;
    if (GetAxes(nullptr, nullptr, -1) != 0) {
        const int axis = type & 3;
        // Swaps axis values 2 and 3 in the low two bits and keeps the rest: 0x202 becomes 0x203.
        // Values 0 and 1 stay as they are.
        if (axis == 2 || axis == 3) type = (type & ~3) | (axis ^ 1);
    }
    Begin();
    // Bit 0x200 marks a line that carries a distance. Only when the new type has it are the
    // object's other lines searched, and the question comes up at most once.
    if (type & 0x200) {
        for (int i = 0, n = NCheck(o); i < n; i++) {
            if (i == line || !(GetCheckType(o, i) & 0x200)) continue;
            const int answer = MessageBox(
                hMainWindow,
                "There are already other lines with distances.\rMake this the only one (YES), leave "
                "the existing\rone as is (NO), or cancel?",
                "Corvex", 67);
            // The Cancel button closes the bracket opened by Begin before any type has been
            // changed.
            if (answer == 2) {
                Cancel();
                return;
            }
            // Yes clears just the distance bit of the line found, keeping its other type bits. No
            // falls through, and both lines keep their distances.
            if (answer == 6) SetCheckType(o, i, GetCheckType(o, i) & ~0x200);
            break;
        }
    }
    SetCheckType(o, line, type);
    Accept("Set checkline type");
    RedrAll(0);
}

// Tries the most specific description first: the name of a single selected thing, then two
// trackers with their distance, then a count.
void CvxI::SelectionText(RString& out) {
    out = "";
    std::unique_ptr<Thing> thing(SelectedThing());
    if (thing) {
        thing->GetName(out);
        return;
    }
    const int n = NSelected();
    if (n == 2) {
        const TkInt a = Selected(0), b = Selected(1);
        Vector pa, pb;
        // Uses the tracker's point position if it has one, and falls back on the seed position
        // only for a tracker marked as a seed. If either tracker has neither, the distance is
        // dropped and the text becomes "(2 trackers)".
        auto pos = [&](TkInt t, Vector& p) {
            if (GetPointWorldPos(t, curFrame, p)) return true;
            return GetTrackerIsSeed(t) && GetSeedWorldPos(t, curFrame, p);
        };
        if (pos(a, pa) && pos(b, pb)) {
            RString nb;
            GetTrackerName(a, out);
            GetTrackerName(b, nb);
            // Straight-line distance in world units: points that differ by (3, 4, 0) are 5 apart.
            const double d = std::sqrt((pa.x - pb.x) * (pa.x - pb.x) + (pa.y - pb.y) * (pa.y - pb.y) +
                                       (pa.z - pb.z) * (pa.z - pb.z));
            out += "/";
            out += nb;
            out += " = ";
            out += d;
            return;
        }
    }
    const int meshes = NMeshSelected();
    // Meshes take precedence over trackers except when exactly two trackers are selected: three
    // trackers and two meshes give "(2 meshes)", two trackers and two meshes "(2 trackers)".
    if (n != 2 && meshes > 0) {
        out = "(";
        out += meshes;
        out += " meshes)";
    } else if (n > 0) {
        out = "(";
        out += n;
        out += " trackers)";
    } else {
        out = "(none)";
    }
}

// Takes ownership of the overlay and deletes the one before; null just removes it. Installing the
// current overlay again must do nothing, or it would be deleted while still in use.
void CvxI::InstallMouse(CamMouseOverlay* overlay) {
    if (overlay == mouseOverlay) return;
    delete mouseOverlay;
    mouseOverlay = overlay;
}

// Rebuilds the lasso as the four corners of a rectangle spanned by its first and last points. A
// negative rectangle argument means the main view's setting decides. Two points are a plain
// diagonal; five are what four corners become once another point is added, with the first still
// the fixed corner.
void CvxI::FixLassoShape(Tab<PoinT>& points, int rectangle) {
    if (rectangle < 0) rectangle = mainView.rectangularLasso;
    const int n = points.Count();
    if (!rectangle || (n != 2 && n != 5)) return;
    // Copied before the resize, because going from five points to four drops the last one.
    const PoinT p = points[0], q = points[n - 1];
    if (!points.SetCount(4)) return;
    // Corners run around the outline, so the sides do not cross: (0, 0) and (2, 1) give (0, 0),
    // (0, 1), (2, 1), (2, 0).
    points[0] = PoinT(p.x, p.y);
    points[1] = PoinT(p.x, q.y);
    points[2] = PoinT(q.x, q.y);
    points[3] = PoinT(q.x, p.y);
}

// Packs the cursor's client position as mouse messages do, x in the low 16 bits and y in the next
// 16. Left of or above the window the values are negative, so -1 is packed as 0xFFFF and must be
// read back as a signed 16-bit number.
LPARAM MyMouse(HWND window) {
    POINT p{0, 0};
    GetCursorPos(&p);
    ScreenToClient(window, &p);
    return static_cast<LPARAM>((p.x & 0xFFFF) | ((p.y & 0xFFFF) << 16));
}

// Averages the pixels up to rx and ry around centre, weighting the middle most. It returns 0 and
// leaves out untouched if the input is unusable or the window misses the image.
int FindAverageColor(ImgBuffer* image, const PoinT& centre, int rx, int ry, Vector& out) {
    if (!image || rx < 0 || ry < 0) return 0;
    const int W = image->Wid(), H = image->Hei();
    if (W <= 0 || H <= 0 || !std::isfinite(centre.x) || !std::isfinite(centre.y)) return 0;
    // Maps -1 to 1 across the image onto pixel indices, with whole numbers at pixel centres. For W
    // = 100, -1 gives -0.5, the outer edge of the first pixel, and 0 gives 49.5, which rounds to
    // 50.
    const double fx = (centre.x + 1) * 0.5 * W - 0.5, fy = (centre.y + 1) * 0.5 * H - 0.5;
    // Far outside the image the window misses it; keep the arithmetic in range.
    if (std::fabs(fx) > 1e9 || std::fabs(fy) > 1e9) return 0;
    const long cx = std::lround(fx), cy = std::lround(fy);
    // Cuts the window to the image, so that only existing pixels are read: cx = 1 with rx = 3
    // gives columns 0 to 4. A window wholly outside ends up with x0 > x1 or y0 > y1 and is
    // refused.
    const long x0 = std::max(0L, cx - rx), x1 = std::min<long>(W - 1, cx + rx);
    const long y0 = std::max(0L, cy - ry), y1 = std::min<long>(H - 1, cy + ry);
    if (x0 > x1 || y0 > y1) return 0;
    const int nx = static_cast<int>(x1 - x0 + 1), ny = static_cast<int>(y1 - y0 + 1);
    // The middle of the window as cut, so the weights stay symmetric over the pixels actually
    // read.
    const double gx = (nx - 1) / 2.0, gy = (ny - 1) / 2.0;
    std::vector<FPixel> row(nx);
    double r = 0, g = 0, b = 0, sum = 0;
    for (int i = 0; i < ny; i++) {
        image->GetPix(static_cast<int>(x0), static_cast<int>(y0) + i, nx, row.data());
        for (int j = 0; j < nx; j++) {
            // The added 1 keeps the outermost pixels of the middle row and column above zero
            // weight and avoids dividing by zero for a single pixel. With nx = 5, gx is 2 and the
            // end pixel of the middle row has dx = 2/3, so its weight is cos(60 degrees) = 0.5.
            const double dx = (j - gx) / (1 + gx), dy = (i - gy) / (1 + gy);
            // In larger windows the corners lie more than 1 from the middle, where the cosine
            // turns negative; the max gives them no weight instead of subtracting their colour.
            const double w = std::max(0.0, std::cos(std::sqrt(dx * dx + dy * dy) * M_PI / 2));
            r += w * row[j].r;
            g += w * row[j].g;
            b += w * row[j].b;
            sum += w;
        }
    }
    if (!(sum > 0)) return 0;
    out = Vector(r / sum, g / sum, b / sum);
    return 1;
}
