#include "engine/platform/window_geometry.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "engine/platform/window.h"
#include "engine/platform/window_host.h"

namespace {

constexpr int kScrollBarSize = 15;
constexpr int kSmallCaption = 16;
const LONG kDefaultMargins[4] = {0, 65, 0, 38};

// Sums in 64 bits: a rectangle may still hold the "use default" position.
LONG Wrap(int64_t v) { return static_cast<LONG>(static_cast<int32_t>(static_cast<uint32_t>(v))); }

void Offset(RECT* r, int64_t dx, int64_t dy) {
    r->left = Wrap(r->left + dx);
    r->right = Wrap(r->right + dx);
    r->top = Wrap(r->top + dy);
    r->bottom = Wrap(r->bottom + dy);
}

// Position of w's window rectangle on the screen: its stored corner moved by
// each parent's while it is a child.
void WindowCorner(HWND w, int64_t& x, int64_t& y) {
    x = w->rcWindow.left;
    y = w->rcWindow.top;
    for (HWND c = w, p; (c->style & WS_CHILD) && (p = GetParent(c)); c = p) {
        x += p->rcWindow.left;
        y += p->rcWindow.top;
    }
}

bool Hittable(HWND w, POINT p) {
    if (!IsWindowVisible(w) || !IsWindowEnabled(w) || IsIconic(w)) return false;
    if (w->exStyle & WS_EX_TRANSPARENT) return false;
    RECT r;
    return GetWindowRect(w, &r) && PtInRect(&r, p);
}

// The deepest child of w (child windows only) under p, or w itself.
HWND Deepest(HWND w, POINT p, int depth) {
    if (depth > 10000) return w;  // a linked cycle is a caller's error; do not loop on it
    for (HWND c = w->child; c; c = c->sibling)
        if ((c->style & WS_CHILD) && Hittable(c, p)) return Deepest(c, p, depth + 1);
    return w;
}

}  // namespace

RECT MacWindowBorders(HWND w) {
    RECT b{0, 0, 0, 0};
    if (!IsWindow(w) || w->rcWindow.left == kMacDefaultPos) return b;
    int64_t width = static_cast<int64_t>(w->rcWindow.right) - w->rcWindow.left;
    int64_t height = static_cast<int64_t>(w->rcWindow.bottom) - w->rcWindow.top;
    b.left = w->rcClient.left;
    b.top = w->rcClient.top;
    b.right = Wrap(width - w->rcClient.right);
    b.bottom = Wrap(height - w->rcClient.bottom);
    return b;
}

BOOL GetWindowRect(HWND w, RECT* r) {
    if (!r) return 0;
    *r = RECT{0, 0, 0, 0};
    if (!IsWindow(w)) return 0;
    *r = w->rcWindow;
    AdjustWindowRectEx(r, w->style, w->menu != nullptr, w->exStyle);
    int64_t x, y;
    WindowCorner(w, x, y);
    Offset(r, x - w->rcWindow.left, y - w->rcWindow.top);
    return 1;
}

BOOL GetClientRect(HWND w, RECT* r) {
    if (!r) return 0;
    *r = RECT{0, 0, 0, 0};
    if (!IsWindow(w)) return 0;
    r->right = Wrap(static_cast<int64_t>(w->rcClient.right) - w->rcClient.left);
    r->bottom = Wrap(static_cast<int64_t>(w->rcClient.bottom) - w->rcClient.top);
    return 1;
}

POINT ClientOrigin(HWND w) {
    if (!IsWindow(w)) return POINT{0, 0};
    int64_t x, y;
    WindowCorner(w, x, y);
    return POINT{Wrap(x + w->rcClient.left), Wrap(y + w->rcClient.top)};
}

BOOL ClientToScreen(HWND w, POINT* p) {
    if (!IsWindow(w) || !p) return 0;
    POINT o = ClientOrigin(w);
    p->x = Wrap(static_cast<int64_t>(p->x) + o.x);
    p->y = Wrap(static_cast<int64_t>(p->y) + o.y);
    return 1;
}

BOOL ScreenToClient(HWND w, POINT* p) {
    if (!IsWindow(w) || !p) return 0;
    POINT o = ClientOrigin(w);
    p->x = Wrap(static_cast<int64_t>(p->x) - o.x);
    p->y = Wrap(static_cast<int64_t>(p->y) - o.y);
    return 1;
}

BOOL ClientToScreen(HWND w, RECT* r) {
    if (!IsWindow(w) || !r) return 0;
    POINT o = ClientOrigin(w);
    Offset(r, o.x, o.y);
    return 1;
}

BOOL ScreenToClient(HWND w, RECT* r) {
    if (!IsWindow(w) || !r) return 0;
    POINT o = ClientOrigin(w);
    Offset(r, -static_cast<int64_t>(o.x), -static_cast<int64_t>(o.y));
    return 1;
}

int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count) {
    POINT a = ClientOrigin(from);
    POINT b = ClientOrigin(to);
    int64_t dx = static_cast<int64_t>(a.x) - b.x;
    int64_t dy = static_cast<int64_t>(a.y) - b.y;
    for (UINT i = 0; points && i < count; i++) {
        points[i].x = Wrap(points[i].x + dx);
        points[i].y = Wrap(points[i].y + dy);
    }
    return static_cast<int>((static_cast<uint32_t>(dy & 0xFFFF) << 16) | static_cast<uint32_t>(dx & 0xFFFF));
}

HWND WindowFromPoint(POINT p) {
    HWND desktop = GetDesktopWindow();
    for (HWND w = MacWindowList(); w; w = w->nextWindow) {
        if (w == desktop || (w->style & WS_CHILD)) continue;
        if (Hittable(w, p)) return Deepest(w, p, 0);
    }
    return nullptr;
}

HWND ChildWindowFromPoint(HWND w, POINT p) {
    if (!IsWindow(w)) return nullptr;
    POINT s = p;
    ClientToScreen(w, &s);
    RECT r;
    GetWindowRect(w, &r);
    if (!PtInRect(&r, s)) return nullptr;
    return Deepest(w, s, 0);
}

bool MacGlobalMenuBar() {
    // Asked once: the proxy library is either loaded into the process by the
    // desktop's toolkit at start-up or not at all.
    static int answer = -1;
    if (answer < 0) {
        answer = 0;
        if (void* lib = dlopen("libappmenu.so", RTLD_LAZY | RTLD_NOLOAD)) {
            using ProxyGet = void* (*)();
            if (auto get = reinterpret_cast<ProxyGet>(dlsym(lib, "ubuntu_menu_proxy_get")))
                answer = get() != nullptr ? 1 : 0;
            dlclose(lib);
        }
    }
    return answer == 1;
}

BOOL AdjustWindowRectEx(RECT* r, DWORD style, BOOL hasMenu, DWORD) {
    if (!r) return 0;
    if ((style & WS_CHILD) || !hasMenu) return 1;
    if (!MacGlobalMenuBar()) r->top = Wrap(static_cast<int64_t>(r->top) - kMacMenuBarHeight);
    return 1;
}

BOOL AdjustWindowRect(RECT* r, DWORD style, BOOL hasMenu) { return AdjustWindowRectEx(r, style, hasMenu, 0); }

void SetClientFromWindowRect(HWND w, int x, int y, int cx, int cy) {
    if (!IsWindow(w)) return;
    RECT b = MacWindowBorders(w);
    w->rcClient =
        RECT{b.left, b.top, Wrap(static_cast<int64_t>(b.left) + cx), Wrap(static_cast<int64_t>(b.top) + cy)};
    w->rcWindow =
        RECT{Wrap(static_cast<int64_t>(x) - b.left), Wrap(static_cast<int64_t>(y) - b.top),
             Wrap(static_cast<int64_t>(x) + cx + b.right), Wrap(static_cast<int64_t>(y) + cy + b.bottom)};
}

void AdjustByBorder(RECT* r, const RECT* border, int factor) {
    if (!r || !border) return;
    r->left = Wrap(r->left - static_cast<int64_t>(border->left) * factor);
    r->top = Wrap(r->top - static_cast<int64_t>(border->top) * factor);
    r->right = Wrap(r->right + static_cast<int64_t>(border->right) * factor);
    r->bottom = Wrap(r->bottom + static_cast<int64_t>(border->bottom) * factor);
}

void GetScreenRectFromPt(POINT p, RECT* r) {
    if (windowHost) windowHost->GetScreenRectFromPt(p, r);
}
BOOL GetScreenRect(RECT* r) { return windowHost ? windowHost->GetScreenRect(r) : 0; }

void GetUsableScreenRectFromPt(POINT p, RECT* r) {
    if (!r) return;
    GetScreenRectFromPt(p, r);
    int m[4];
    const char* env = std::getenv("CvxMargin");
    if (!env || std::sscanf(env, "%d,%d,%d,%d", &m[0], &m[1], &m[2], &m[3]) < 4)
        for (int i = 0; i < 4; i++) m[i] = kDefaultMargins[i];
    r->left = Wrap(static_cast<int64_t>(r->left) + m[0]);
    r->top = Wrap(static_cast<int64_t>(r->top) + m[1]);
    r->right = Wrap(static_cast<int64_t>(r->right) - m[2]);
    r->bottom = Wrap(static_cast<int64_t>(r->bottom) - m[3]);
}

int GetSystemMetrics(int index) {
    RECT screen{0, 0, 0, 0};
    switch (index) {
        case 0:
        case 1:
            if (!GetScreenRect(&screen)) return 0;
            return index == 0 ? screen.right - screen.left : screen.bottom - screen.top;
        case 2:
        case 3:
            return kScrollBarSize;
        case 4:
        case 15:
            return kMacMenuBarHeight;
        case 51:
            return kSmallCaption;
        default:
            return 0;
    }
}

BOOL PtInRect(const RECT* r, POINT p) {
    return r && r->left <= p.x && p.x < r->right && r->top <= p.y && p.y < r->bottom ? 1 : 0;
}

BOOL GetWindowPlacement(HWND w, WINDOWPLACEMENT* out) {
    if (!IsWindow(w) || !out) return 0;
    if (!(w->style & WS_VISIBLE))
        out->showCmd = SW_HIDE;
    else if (IsIconic(w))
        out->showCmd = SW_SHOWMINIMIZED;
    else if (IsZoomed(w))
        out->showCmd = SW_SHOWMAXIMIZED;
    else
        out->showCmd = SW_SHOWNORMAL;
    GetWindowRect(w, &out->rcNormalPosition);
    if (HWND parent = GetParentOnly(w)) {
        POINT o = ClientOrigin(parent);
        Offset(&out->rcNormalPosition, -static_cast<int64_t>(o.x), -static_cast<int64_t>(o.y));
    }
    return 1;
}

BOOL SetWindowPlacement(HWND w, const WINDOWPLACEMENT* in) {
    if (!IsWindow(w) || !in) return 0;
    ShowWindow(w, static_cast<int>(in->showCmd));
    if (in->showCmd != SW_SHOWMINIMIZED && in->showCmd != SW_SHOWMAXIMIZED) {
        const RECT& r = in->rcNormalPosition;
        SetWindowPos(w, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, 20);
    }
    return 1;
}
