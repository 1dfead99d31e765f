// Monitor discovery and the repair of saved placements (VuCacheMgr).

#include <climits>
#include <cmath>
#include <cstdint>

#include "engine/platform/window.h"
#include "engine/platform/window_geometry.h"
#include "engine/ui/screen_geometry.h"
#include "engine/ui/vu_cache.h"

namespace {

// Inside out, with left beyond right and top beyond bottom, so its width and height are negative
// and it cannot pass for a real placement.
constexpr RecT kNoPlacement{1073741824, 1073741824, -1073741824, -1073741824};
constexpr int kMinVisible = 49;  // a window this small or smaller chooses its own place

RecT ToRecT(const RECT& r) { return RecT{int(r.left), int(r.top), int(r.right), int(r.bottom)}; }

// Subtracts in 64 bits, because the difference of two extreme int values would overflow. An
// inverted rectangle gives a negative width.
int64_t W(const RecT& r) { return int64_t(r.right) - r.left; }
int64_t H(const RecT& r) { return int64_t(r.bottom) - r.top; }

int ClampInt(int64_t v) { return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : int(v); }

// Nearest integer, halves to even; stored rectangles may be anything, so the
// result is held to the int range.
int RoundToInt(double v) {
    if (std::isnan(v)) return 0;
    const double r = std::nearbyint(v);
    // The limits are tested before the cast, since converting an out-of-range double to int is
    // undefined.
    if (r >= 2147483647.0) return INT_MAX;
    if (r <= -2147483648.0) return INT_MIN;
    return int(r);
}

// Adds in 64 bits and rounds down, also for negative coordinates: -1920 and -1 give -961.
POINT Centre(const RecT& r) {
    return POINT{LONG((int64_t(r.left) + r.right) >> 1), LONG((int64_t(r.top) + r.bottom) >> 1)};
}

// A zero-sized entry in matchingMonitors marks a needed monitor that has no screen yet.
bool Unassigned(const RecT& r) { return r.left == r.right && r.top == r.bottom; }

int HighDPI(const RecT& r) { return myGetDpiAtPoint(Centre(r)) > 167 ? 1 : 0; }

// The monitor's size in logical pixels.
int64_t SizeOf(const RecT& r) {
    // A high-DPI screen counts at half its width and height: 3840 x 2160 becomes 1920 x 1080 and
    // ranks below an ordinary 2560 x 1440 screen.
    const int d = HighDPI(r) ? 2 : 1;
    return (W(r) / d) * (H(r) / d);
}

int IndexOf(const Tab<RecT>& list, const RecT& r) {
    for (int i = 0; i < list.Count(); i++)
        if (list[i] == r) return i;
    return -1;
}

// The usable part of the screen at p; the zero rectangle when no screen is known.
RecT UsableAt(POINT p) {
    RECT screen{0, 0, 0, 0};
    GetScreenRectFromPt(p, &screen);
    if (screen.right <= screen.left || screen.bottom <= screen.top) return RecT{};
    // Starts as the whole screen, which remains the answer if the lookup below leaves it
    // untouched.
    RECT usable = screen;
    GetUsableScreenRectFromPt(p, &usable);
    return ToRecT(usable);
}

}  // namespace

int VuCacheMgr::FindRealMon(const RecT& r) const { return IndexOf(realMonitors, r); }
int VuCacheMgr::FindNeedMon(const RecT& r) const { return IndexOf(neededMonitors, r); }
int VuCacheMgr::FindMatchMon(const RecT& r) const { return IndexOf(matchingMonitors, r); }

// Adds the screen found at the point unless it is already listed. Dropping repeats is what lets
// the search in GetRealMonitors come to an end.
void VuCacheMgr::SnoopMon(int x, int y) {
    RECT s{0, 0, 0, 0};
    GetScreenRectFromPt(POINT{x, y}, &s);
    const RecT r = ToRecT(s);
    // No screen answered there.
    if (W(r) <= 0 || H(r) <= 0) return;
    if (FindRealMon(r) < 0) realMonitors.Append(r);
}

// Looks for neighbours by probing 100 pixels outside the four corners and then at intervals along
// the four edges.
void VuCacheMgr::ExploreReal(const RecT& m) {
    const int64_t l = m.left, t = m.top, r = m.right, b = m.bottom;
    auto probe = [&](int64_t x, int64_t y) { SnoopMon(ClampInt(x), ClampInt(y)); };
    probe(l - 100, t - 100);
    probe(r + 100, t - 100);
    probe(l - 100, b + 100);
    probe(r + 100, b + 100);
    // The spacing is a quarter of the width but at least 100, starting half a step in: a width of
    // 1920 is probed at 240, 720, 1200 and 1680 from the left.
    int64_t hs = W(m) / 4;
    if (hs < 100) hs = 100;
    for (int64_t x = l + hs / 2; x < r; x += hs) {
        probe(x, t - 100);
        probe(x, b + 100);
    }
    int64_t vs = H(m) / 3;
    if (vs < 100) vs = 100;
    for (int64_t y = t + vs / 2; y < b; y += vs) {
        probe(l - 100, y);
        probe(r + 100, y);
    }
}

void VuCacheMgr::GetRealMonitors(int refresh) {
    if (realMonitors.Count() > 0 && !refresh) return;
    RECT d{0, 0, 0, 0};
    GetWindowRect(GetDesktopWindow(), &d);
    // Seven sixteenths in from the top-left corner: inside the desktop's
    // first screen however the desktop spans several.
    const POINT seed{LONG((7 * int64_t(d.right) + 9 * int64_t(d.left)) >> 4),
                     LONG((7 * int64_t(d.bottom) + 9 * int64_t(d.top)) >> 4)};
    // Preset to the desktop rectangle, so the list gets a first entry even if the lookup changes
    // nothing.
    RECT s = d;
    GetScreenRectFromPt(seed, &s);
    realMonitors.ZeroCount();
    realMonitors.Append(ToRecT(s));
    // The list grows while it is explored.
    for (int i = 0; i < realMonitors.Count(); i++) {
        // A copy, because ExploreReal appends to the list that holds this element.
        const RecT m = realMonitors[i];
        ExploreReal(m);
    }
    // The primary monitor is the one nearest the origin from below right.
    int best = -1;
    int64_t bound = 1000000000;
    for (int i = 0; i < realMonitors.Count(); i++) {
        const RecT& m = realMonitors[i];
        // Twice the point a quarter of the way in, so position outweighs size. A 1920 x 1080
        // screen at the origin scores 960 + 540 = 1500, one to its right 4800 + 540, and one to
        // its left is skipped as negative.
        const int64_t a = (3 * int64_t(m.left) + m.right) >> 1;
        const int64_t b = (3 * int64_t(m.top) + m.bottom) >> 1;
        if (a < 0 || b < 0 || a + b >= bound) continue;
        bound = a + b;
        best = i;
    }
    if (best > 0) {
        // Copied out first, since Delete removes the entry that is to be inserted at the front.
        const RecT primary = realMonitors[best];
        realMonitors.Delete(best, 1);
        realMonitors.Insert(0, 1, &primary);
    }
}

int VuCacheMgr::NMonitors() {
    GetRealMonitors(0);
    return realMonitors.Count();
}

void VuCacheMgr::GetMonitor(int i, RecT& out) {
    GetRealMonitors(0);
    out = i >= 0 && i < realMonitors.Count() ? realMonitors[i] : RecT{};
}

// Moves r inside b and shrinks it only where it is larger. With b from 0 to 1920, an r from 1800
// to 2200 keeps its width of 400 and becomes 1520 to 1920. As the width never exceeds that of b,
// the second shift cannot pass the left edge of b.
void VuCacheMgr::ClipRectToRect(RecT& r, const RecT& b) {
    const int64_t w = W(r) < W(b) ? W(r) : W(b);
    const int64_t h = H(r) < H(b) ? H(r) : H(b);
    int64_t left = r.left < b.left ? b.left : r.left;
    int64_t top = r.top < b.top ? b.top : r.top;
    if (left + w > b.right) left = b.right - w;
    if (top + h > b.bottom) top = b.bottom - h;
    r.left = ClampInt(left);
    r.top = ClampInt(top);
    r.right = ClampInt(left + w);
    r.bottom = ClampInt(top + h);
}

// Brings one saved placement back onto a screen. Equal left and right edges count as no placement,
// and a tiny or inverted one is removed.
void VuCacheMgr::EnsureVisible(VuCache* c) {
    if (!c) return;
    RecT p;
    if (!c->Get("placement", &p, kNoPlacement) || p.left == p.right) return;
    if (W(p) <= kMinVisible || H(p) <= kMinVisible) {
        c->Remove("placement", "r");
        return;
    }
    const RecT usable = UsableAt(Centre(p));
    // No screen known: nothing to fit into.
    if (W(usable) <= 0 || H(usable) <= 0) return;
    ClipRectToRect(p, usable);
    c->Set("placement", p);
}

// Maps the saved placements onto the present screens. It lists the monitors the caches were saved
// on, pairs each with a real screen, then rescales each window from its old usable area to the new
// one.
void VuCacheMgr::AdjustPlacements() {
    GetRealMonitors(1);

    neededMonitors.ZeroCount();
    for (const VuCache* c : caches) {
        RecT m;
        if (c->Get("monitor", &m, RecT{}) && FindNeedMon(m) < 0) neededMonitors.Append(m);
    }
    // The main window's monitor is matched first, so that it gets the best screen.
    for (const VuCache* c : caches) {
        RecT m;
        if (c->id != kMainWindowVuId || !c->Get("monitor", &m, RecT{})) continue;
        const int p = FindNeedMon(m);
        // Moves the entry to the front, where the fallback further down expects the main window's
        // monitor.
        if (p > 0) {
            neededMonitors.Delete(p, 1);
            neededMonitors.Insert(0, 1, &m);
        }
        break;
    }

    const int needed = neededMonitors.Count();
    const int real = realMonitors.Count();
    matchingMonitors.ZeroCount();
    for (int j = 0; j < needed; j++) matchingMonitors.Append(RecT{});
    Tab<uint8_t> taken;
    for (int k = 0; k < real; k++) taken.Append(uint8_t(0));

    // Exact matches are settled first, so windows on an unchanged monitor stay there and no other
    // monitor takes its screen.
    for (int j = 0; j < needed; j++) {
        const int k = FindRealMon(neededMonitors[j]);
        if (k >= 0 && !taken[k]) {
            matchingMonitors[j] = realMonitors[k];
            taken[k] = 1;
        }
    }
    // Pairs the largest unmatched monitor with the largest free screen until either runs out. Each
    // pass takes one screen, so the loop ends. Monitors without area are never picked here.
    for (;;) {
        int j = -1;
        int64_t area = 0;
        for (int i = 0; i < needed; i++) {
            if (!Unassigned(matchingMonitors[i])) continue;
            const int64_t a = W(neededMonitors[i]) * H(neededMonitors[i]);
            if (a > area) {
                area = a;
                j = i;
            }
        }
        if (j < 0) break;
        int k = -1;
        int64_t size = 0;
        for (int i = 0; i < real; i++) {
            if (taken[i]) continue;
            const int64_t s = SizeOf(realMonitors[i]);
            if (s > size) {
                size = s;
                k = i;
            }
        }
        if (k < 0) break;
        matchingMonitors[j] = realMonitors[k];
        taken[k] = 1;
    }
    taken.Free();

    // The first monitor may share a screen already taken, because the loop below copies its match
    // to the monitors still unmatched.
    if (needed > 0 && Unassigned(matchingMonitors[0])) {
        int k = -1;
        int64_t size = 0;
        for (int i = 0; i < real; i++) {
            const int64_t s = SizeOf(realMonitors[i]);
            if (s > size) {
                size = s;
                k = i;
            }
        }
        // No screen of any size: the first one stands in.
        if (k < 0 && real > 0) k = 0;
        if (k >= 0) matchingMonitors[0] = realMonitors[k];
    }
    for (int j = 1; j < needed; j++)
        if (Unassigned(matchingMonitors[j])) matchingMonitors[j] = matchingMonitors[0];

    for (VuCache* c : caches) {
        RecT m, p;
        const int hasMonitor = c->Get("monitor", &m, RecT{});
        const int hasPlacement = c->Get("placement", &p, RecT{});
        const int j = hasMonitor && hasPlacement ? FindNeedMon(m) : -1;
        // The three entries only have meaning together, so a cache lacking a monitor or a
        // placement loses them all.
        if (j < 0) {
            c->Remove("placement", "r");
            c->Remove("monitor", "r");
            c->Remove("usable", "r");
            continue;
        }
        RecT u;
        // Without a saved usable area, the whole old monitor serves as the area to measure
        // against.
        if (!c->Get("usable", &u, RecT{})) {
            u = m;
            // A window that filled its screen fills the new one.
            if (W(m) > 0 && H(m) > 0 && double(W(p)) > 0.95 * double(W(m)) &&
                double(H(p)) > 0.9 * double(H(m)))
                p = m;
        }
        RecT n = matchingMonitors[j];
        // Placements without a screen to map onto are left as they were.
        if (W(n) <= 0 || H(n) <= 0) continue;
        RecT v = UsableAt(Centre(n));
        if (W(v) <= 0 || H(v) <= 0) continue;
        RecT mapped;
        if (W(u) == 0 || H(u) == 0) {
            // A stored usable area without width or height gives no
            // proportions: the window goes onto the first screen as it is.
            n = realMonitors[0];
            v = UsableAt(Centre(n));
            if (W(v) <= 0 || H(v) <= 0) continue;
            mapped = p;
            ClipRectToRect(mapped, v);
        } else {
            const double uw = double(W(u)), uh = double(H(u));
            // The edges become fractions of the old usable area. A window from 480 to 1440 in a
            // width of 1920 gives 0.25 and 0.75, which is 640 to 1920 in a width of 2560.
            const double fl = (double(p.left) - u.left) / uw, fr = (double(p.right) - u.left) / uw;
            const double ft = (double(p.top) - u.top) / uh, fb = (double(p.bottom) - u.top) / uh;
            const double vw = double(W(v)), vh = double(H(v));
            // Parts that hung over the old area's edges are cut off here, because left and top are
            // held to at least 0 and right and bottom to at most 1.
            mapped.left = RoundToInt(v.left + std::fmax(0.0, fl) * vw);
            mapped.right = RoundToInt(v.left + std::fmin(1.0, fr) * vw);
            mapped.top = RoundToInt(v.top + std::fmax(0.0, ft) * vh);
            mapped.bottom = RoundToInt(v.top + std::fmin(1.0, fb) * vh);
        }
        // Stored together, since the next adjustment measures this placement against this usable
        // area and looks the monitor up by its exact rectangle.
        c->Set("placement", mapped);
        c->Set("monitor", n);
        c->Set("usable", v);
    }
}
