/*
 * Keeps the process-wide list of named layouts and shows the current one as child windows of an
 * instance. A stored pane is a view type with its edges as fractions of the client area.
 * BuildQuads copies the stored panes into live ones, computes their pixel rectangles and creates
 * the windows. Dragging and type changes alter the live panes first, and RetrieveLayout copies
 * them back to the list, so it must run before currentLayout changes if edits are to be kept.
 * Layouts are written out as text and can also be loaded from a scene.
 */
#include "engine/ui/view_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/platform/files.h"
#include "engine/platform/module_handle.h"
#include "engine/platform/replace_file.h"
#include "engine/platform/window.h"
#include "engine/platform/window_geometry.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/handles.h"
#include "engine/scene/scene_schema.h"
#include "engine/scenedb/cvxi.h"
#include "engine/ui/alpha_bitmap.h"
#include "engine/ui/offscreen.h"
#include "engine/ui/room_manager.h"
#include "engine/ui/rooms.h"

Tab<ViewLayout*> layouts;

namespace {
// The list owns its layouts; the process-wide list outlives every scene, so
// they go when the library unloads (before the list itself, defined above).
struct LayoutsOwner {
    ~LayoutsOwner() { FreeLayouts(); }
} layoutsOwner;
}  // namespace

namespace {

// Describes how to create one type of view: the name used in stored layouts, the window class, and
// what the window receives as its creation parameter.
struct ViewTypeInfo {
    const char* name;
    const char* cls;
    int number;  // -1: the parameter is the instance, -2: the instance and the type
};

// A pane's kind is an index into this table, so the order matters; kPerspectType must stay the
// position of "perspect".
const ViewTypeInfo kViewTypes[kViewTypeCount] = {
    {"cam", "CamVu", 0},
    {"top", "Viewport", -2},
    {"bottom", "Viewport", -2},
    {"left", "Viewport", -2},
    {"right", "Viewport", -2},
    {"front", "Viewport", -2},
    {"back", "Viewport", -2},
    {"trkgrph", "TrackerGraph", -1},
    {"objgrph", "ObjectGraph", -1},
    {"bargrph", "BarGraph", -1},
    {"axisctl", "AxisCtl", -1},
    {"gredit", "Gredit", 0},
    {"simul", "Simul", 0},
    {"perspect", "Perspect", -2},
    {"perspB", "Perspect", -2},
    {"perspC", "Perspect", -2},
    {"perspD", "Perspect", -2},
    {"phase", "PhaseView", -1},
    {"solveout", "SolverOut", -1},
    {"camB", "CamVu", 1},
    {"camL", "CamVu", 2},
    {"camR", "CamVu", 3},
    {"simulO", "Simul", 1},
    {"simulL", "Simul", 2},
    {"simulR", "Simul", 3},
    {"hierview", "HierView", -1},
    {"splash", "SplashPopup", -1},
};

constexpr int kPerspectType = 13;
constexpr int kPrefNoRoomOnLayout = 286;
constexpr DWORD kChildVisible = 0x50000000u;

// Kept within +-1e9 so that widths and offsets of stored fractions never overflow.
LONG Nearest(double v) {
    // The test is written as a negation so that NaN enters this branch too, where both comparisons
    // fail and the result is 0.
    if (!(v > -1e9 && v < 1e9)) return v > 0 ? 1000000000 : (v < 0 ? -1000000000 : 0);
    return static_cast<LONG>(std::nearbyint(v));
}

// The right and bottom edges are exclusive: panes spanning 0 to 100 and 100 to 200 share an edge
// but do not overlap.
bool Overlap(const RECT& a, const RECT& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

}  // namespace

const char* ViewTypeName(int type) {
    return type >= 0 && type < kViewTypeCount ? kViewTypes[type].name : nullptr;
}
const char* ViewTypeClass(int type) {
    return type >= 0 && type < kViewTypeCount ? kViewTypes[type].cls : nullptr;
}

int ViewTypeByName(const char* name) {
    if (!name) return -1;
    for (int i = 0; i < kViewTypeCount; i++)
        if (std::strcmp(kViewTypes[i].name, name) == 0) return i;
    return -1;
}

int FindLayoutIndex(const char* name) {
    if (!name) return -1;
    for (int i = 0; i < layouts.Count(); i++)
        if (layouts[i] && layouts[i]->name.ICmp(name) == 0) return i;
    return -1;
}

// Appends an empty layout and returns its index, or -1 or another negative value on failure.
// Unlike the instance's AddLayout it copies nothing and leaves the current layout alone.
int AddLayout(const char* name) {
    ViewLayout* l = new (std::nothrow) ViewLayout;
    if (!l) return -1;
    l->name = name ? name : "";
    int at = layouts.Append(l);
    if (at < 0) delete l;
    return at;
}

void RemoveLayout(int i) {
    if (i < 0 || i >= layouts.Count()) return;
    delete layouts[i];
    layouts.Delete(i, 1);
}

void FreeLayouts() {
    for (ViewLayout* l : layouts) delete l;
    layouts.Free();
}

int Spaceship(int a, int b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Writes a count and name for each layout, then one indented line per pane, such as "1 Main"
// followed by "cam 0 0 1 1". An unknown kind is written as "perspect", the same fallback that
// loading from a scene uses.
void LayoutsText(RString& out) {
    out.Clear();
    for (const ViewLayout* l : layouts) {
        RString line;
        line.SPrintf("%d %s\n", l->panes.Count(), static_cast<const char*>(l->name));
        out += line;
        for (const ViewPane& p : l->panes) {
            const char* name = ViewTypeName(p.kind);
            line.SPrintf("    %s %lg %lg %lg %lg\n", name ? name : "perspect", p.a[0], p.a[1], p.a[2],
                         p.a[3]);
            out += line;
        }
    }
}

// ---- On the instance ----

int CvxI::NLayout() const { return layouts.Count(); }

void CvxI::GetLayoutName(int i, RString& out) const {
    if (i >= 0 && i < layouts.Count())
        out = layouts[i]->name;
    else
        out.Clear();
}

// Considers only layouts with a single pane, which SetPane uses to switch a full-window view to
// another type.
int CvxI::FindLayout(int viewType) const {
    for (int i = 0; i < layouts.Count(); i++)
        if (layouts[i]->panes.Count() == 1 && layouts[i]->panes[0].kind == viewType) return i;
    return -1;
}

int CvxI::AddLayout() {
    ViewLayout* l = new (std::nothrow) ViewLayout;
    if (!l) return -1;
    if (currentLayout >= 0 && currentLayout < layouts.Count()) {
        const ViewLayout* from = layouts[currentLayout];
        l->name.SPrintf("New %s", static_cast<const char*>(from->name));
        // Copies the stored panes, so live changes not yet retrieved are not in the copy. The new
        // layout becomes current, but no windows are rebuilt here.
        l->panes = from->panes;
    } else {
        l->name = "New ";
    }
    const int at = layouts.Append(l);
    if (at < 0) {
        delete l;
        return -1;
    }
    currentLayout = at;
    return at;
}

void CvxI::DeleteLayout() {
    if (currentLayout < 0 || currentLayout >= layouts.Count()) return;
    RemoveLayout(currentLayout);
    // Never left naming nothing, nor with no layout at all.
    if (layouts.Count() == 0) ReadLayouts(0);
    // Deleting from the middle leaves the index on the layout that moved up. Deleting the last of
    // three leaves index 2 with a count of 2, so it drops to 1.
    if (currentLayout >= layouts.Count()) currentLayout = layouts.Count() - 1;
}

void CvxI::RetrieveLayout() {
    if (currentLayout < 0 || currentLayout >= layouts.Count()) return;
    Tab<ViewPane>& to = layouts[currentLayout]->panes;
    if (to.SetCount(panes.Count()) < 0) return;
    for (int i = 0; i < panes.Count(); i++) to[i] = panes[i].desc;
}

void CvxI::SetView(int i, int retrieveFirst) {
    // Must come before the index changes, since RetrieveLayout writes into whichever layout is
    // current.
    if (retrieveFirst) RetrieveLayout();
    currentLayout = i;
    BuildQuads();
}

void CvxI::BuildQuads() {
    for (LivePane& p : panes)
        if (p.window) DestroyWindow(p.window);
    panes.ZeroCount();
    if (layouts.Count() == 0) return;
    if (currentLayout < 0 || currentLayout >= layouts.Count()) currentLayout = 0;
    const ViewLayout* l = layouts[currentLayout];
    for (const ViewPane& d : l->panes) {
        LivePane p{};
        p.desc = d;
        if (panes.Append(p) < 0) break;
    }
    // The windows do not exist yet; this pass only computes the inner rectangles that the creation
    // below uses.
    AdjustQuads();
    // A separate loop, because the windows are handed pointers to param inside the panes list,
    // which must have its final size by then. A pane of unknown kind keeps its place but gets no
    // window.
    for (LivePane& p : panes) {
        const int type = p.desc.kind;
        if (type < 0 || type >= kViewTypeCount) continue;
        const ViewTypeInfo& info = kViewTypes[type];
        // For example "top" gets the instance with its own type 1, and "camL" the instance with 2,
        // while "trkgrph" gets the bare instance pointer and ignores param.
        p.param = ViewParam{this, info.number == -2 ? type : info.number};
        void* param = info.number == -1 ? static_cast<void*>(this) : static_cast<void*>(&p.param);
        p.window = CreateWindowEx(0, info.cls, info.name, kChildVisible, p.inner.left, p.inner.top,
                                  p.inner.right - p.inner.left, p.inner.bottom - p.inner.top, mainClient,
                                  nullptr, hInstance, param);
    }
    if (mainClient) RedrawWindow(mainClient, nullptr, nullptr, 0x185);
}

void CvxI::AdjustQuads() {
    RECT r{0, 0, 0, 0};
    GetClientRect(mainClient, &r);
    UpdateLayout(r.right - r.left, r.bottom - r.top);
}

// Neighbours store the same fraction for a shared edge, so their outer edges round to the same
// pixel. With a gutter of 3 and a width of 1000, an edge at 0.5 puts the inner edges at 497 and
// 503. Edges on the client's border get no gap, except at the top.
void CvxI::UpdateLayout(int width, int height) {
    const int g = Gutter();
    for (LivePane& p : panes) {
        const double* f = p.desc.a;
        p.outer = RECT{Nearest(f[0] * width), Nearest(f[1] * height), Nearest(f[2] * width),
                       Nearest(f[3] * height)};
        p.inner = p.outer;
        if (f[0] != 0) p.inner.left += g;
        if (f[1] != 0)
            p.inner.top += g;
        else
            p.inner.top += 2 * g;  // the pane header along the client's top edge
        if (f[2] != 1) p.inner.right -= g;
        if (f[3] != 1) p.inner.bottom -= g;
        if (p.window)
            MoveWindow(p.window, p.inner.left, p.inner.top, p.inner.right - p.inner.left,
                       p.inner.bottom - p.inner.top, 1);
    }
}

// Returns 1 for a vertical edge, 2 for a horizontal one and 3 for both, or 4 and 5 for the left
// and right ends of a pane's header. A header hit returns at once and overrides edge bits; only
// then is pane written. Without a header image the width is 0 and no header hit is possible.
int CvxI::OnGutter(int x, int y, int* pane) {
    const int g = Gutter();
    const int w = paneHeaderImage ? paneHeaderImage->Wid(scaleShift) : 0;
    int bits = 0;
    for (int i = 0; i < panes.Count(); i++) {
        const LivePane& p = panes[i];
        const double* f = p.desc.a;
        if ((f[0] != 0 && std::abs(p.outer.left - x) <= g) || (f[2] != 1 && std::abs(p.outer.right - x) <= g))
            bits |= 1;
        if ((f[1] != 0 && std::abs(p.outer.top - y) <= g) || (f[3] != 1 && std::abs(p.outer.bottom - y) <= g))
            bits |= 2;
        // Two gutters lie above each inner top, both under the client's edge and between stacked
        // panes, so one test covers both cases.
        if (y >= p.inner.top - 2 * g - 1 && y <= p.inner.top) {
            if (x >= p.inner.left && x < p.inner.left + w) {
                if (pane) *pane = i;
                return 4;
            }
            if (x >= p.inner.right - w && x < p.inner.right) {
                if (pane) *pane = i;
                return 5;
            }
        }
    }
    return bits;
}

// Moves the pane edges near the start point to the end point. It works on copies and stores them
// only after all checks pass, so a refused drag returns 0 with the panes unchanged. The windows
// are not moved here.
int CvxI::DragLayout(int x0, int y0, int x1, int y1, int width, int height, int flags) {
    if (x0 == x1 && y0 == y1) return 0;
    if (width <= 0 || height <= 0) return 0;
    const int g = Gutter();
    const int n = panes.Count();
    Tab<int> change;  // two per pane: horizontal, vertical
    if (change.SetCount(2 * n) < 0) return 0;
    for (int i = 0; i < n; i++) {
        LivePane& p = panes[i];
        p.work = p.outer;
        change[2 * i] = change[2 * i + 1] = 0;
    }
    for (int i = 0; i < n; i++) {
        LivePane& p = panes[i];
        RECT& w = p.work;
        // With zero flags each edge on the dragged line moves, in whichever pane it is. Otherwise
        // only panes around the start point, widened by the gutter, take part.
        if (flags && !(w.left - g <= x0 && x0 < w.right + g && w.top - g <= y0 && y0 < w.bottom + g))
            continue;
        const double* f = p.desc.a;
        if (f[0] != 0 && std::abs(w.left - x0) <= g) {
            // Negative means the pane shrinks, so the comparison must come before the edge is
            // overwritten. Moving an edge from 500 to 520 gives -1 for the pane on its right and 1
            // for the pane on its left.
            change[2 * i] = -Spaceship(x1, w.left);
            w.left = x1;
        }
        if (f[2] != 1 && std::abs(w.right - x0) <= g) {
            change[2 * i] = Spaceship(x1, w.right);
            w.right = x1;
        }
        if (f[1] != 0 && std::abs(w.top - y0) <= g) {
            change[2 * i + 1] = -Spaceship(y1, w.top);
            w.top = y1;
        }
        if (f[3] != 1 && std::abs(w.bottom - y0) <= g) {
            change[2 * i + 1] = Spaceship(y1, w.bottom);
            w.bottom = y1;
        }
    }
    // The minimum is a tenth of the client size but at least 16 pixels: a width of 1000 gives 100,
    // and 120 gives 16. Flag 8 lowers it to 16 throughout.
    int minW = 16, minH = 16;
    if (!(flags & 8)) {
        minW = std::max(16, static_cast<int>(Nearest(0.1 * width)));
        minH = std::max(16, static_cast<int>(Nearest(0.1 * height)));
    }
    for (int i = 0; i < n; i++) {
        const RECT& w = panes[i].work;
        // Only shrinking panes are held to the minimum, so one that is already too small can still
        // be enlarged.
        if (change[2 * i] < 0 && w.right - w.left < minW) return 0;
        if (change[2 * i + 1] < 0 && w.bottom - w.top < minH) return 0;
    }
    for (int i = 0; i < n; i++)
        for (int j = i + 1; j < n; j++)
            if (!Empty(panes[i].work) && !Empty(panes[j].work) && Overlap(panes[i].work, panes[j].work))
                return 0;
    for (LivePane& p : panes) {
        p.outer = p.work;
        p.desc.a[0] = static_cast<double>(p.work.left) / width;
        p.desc.a[1] = static_cast<double>(p.work.top) / height;
        p.desc.a[2] = static_cast<double>(p.work.right) / width;
        p.desc.a[3] = static_cast<double>(p.work.bottom) / height;
    }
    return 1;
}

// Changes the type shown in one pane. In a single-pane layout it switches to an existing
// single-pane layout of that type if there is one. Otherwise the change goes into a "Custom"
// layout, so that other named layouts keep their view types.
void CvxI::SetPane(int pane, int viewType) {
    if (currentLayout >= 0 && currentLayout < layouts.Count() && layouts[currentLayout]->panes.Count() == 1) {
        const int single = FindLayout(viewType);
        if (single >= 0) {
            SetView(single, 0);
            ReloadToolbar(0);
            return;
        }
    }
    int target = -1;
    if (currentLayout >= 0 && currentLayout < layouts.Count() &&
        layouts[currentLayout]->name.HasPrefix("Custom")) {
        target = currentLayout;
    } else {
        long most = 0;
        for (const ViewLayout* l : layouts)
            if (l->name.HasPrefix("Custom")) {
                // Skips the six letters of "Custom" and reads the number; a name without one
                // counts as 0. With Custom3 and Custom7 in the list the new layout is Custom8.
                const long v = std::strtol(static_cast<const char*>(l->name) + 6, nullptr, 10);
                if (v > most) most = v;
            }
        RString name;
        name.SPrintf("%s%ld", "Custom", most + 1);
        // The global function is meant: the member of the same name would also change
        // currentLayout, and the first RetrieveLayout below would then write to the wrong layout.
        target = ::AddLayout(name);
        if (target < 0) return;
    }
    // The order keeps the two layouts apart: the live panes are saved to the old layout, then the
    // target becomes current, and only then does the type change and get saved there.
    RetrieveLayout();
    currentLayout = target;
    if (pane >= 0 && pane < panes.Count()) panes[pane].desc.kind = viewType;
    RetrieveLayout();
    // Points the active room at the target layout by name, unless the preference is non-zero.
    if (activeRoom >= 0 && activeRoom < rooms.Count() && PrefI(kPrefNoRoomOnLayout) == 0) {
        RoomManager m(this);
        RoomSpec room;
        m.GetRoom(activeRoom, room);
        room.view = layouts[target]->name;
        m.SetRoom(activeRoom, room);
    }
    ReloadToolbar(1);
    BuildQuads();
}

int CvxI::SaveLayouts() {
    if (!home_app_dir || !*home_app_dir) return 0;
    RString path;
    path.MakePath(nullptr, home_app_dir, "layout14", ".ini");
    RString text;
    LayoutsText(text);
    // Through a temporary: a kill or a full disk leaves the old layouts whole.
    return ReplaceFileContents(path, static_cast<const char*>(text), static_cast<size_t>(text.Len()));
}

void CvxI::LayoutFromCXI() {
    FreeLayouts();
    const int nl = GetSafeCount(kClassScene, kScnLayouts);
    if (nl == 0) {
        ReadLayouts(0);
        if (currentLayout < 0 || currentLayout >= layouts.Count()) currentLayout = 0;
        return;
    }
    for (int i = 0; i < nl; i++) {
        RString name;
        GetRS(name, kClassScene, kScnLayouts, i, 0);
        // A failure ends the loop with a shorter list; the owner check below then skips the panes
        // of the layouts that were not added.
        if (::AddLayout(name) < 0) break;
    }
    const int np = GetSafeCount(kClassScene, kScnLayoutPanes);
    for (int j = 0; j < np; j++) {
        const int owner = GetI(kClassScene, kScnLayoutPanes, j, 0);
        if (owner < 0 || owner >= layouts.Count()) continue;
        RString typeName;
        GetRS(typeName, kClassScene, kScnLayoutPanes, j, 1);
        int type = ViewTypeByName(typeName);
        // An unknown type name becomes a perspective view instead of being dropped, so the pane's
        // area stays filled.
        ViewPane p{type < 0 ? kPerspectType : type, {}, {}};
        for (int k = 0; k < 4; k++) {
            p.a[k] = GetD(kClassScene, kScnLayoutPanes, j, 2 + k);
            p.b[k] = GetD(kClassScene, kScnLayoutPanes, j, 6 + k);
        }
        layouts[owner]->panes.Append(p);
    }
    RString current;
    GetRS(current, kClassScene, kScnLayoutName);
    // Index 0 stands when no name matches. The loop does not stop at a match, so of several
    // layouts with the same name the last is chosen.
    currentLayout = 0;
    for (int i = 0; i < layouts.Count(); i++)
        if (layouts[i]->name.Cmp(current) == 0) currentLayout = i;
}
