// Window records, the window list, structure queries, window words, classes
// and properties.

#include "engine/platform/window.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/platform/memhooks.h"
#include "engine/platform/window_dialog.h"
#include "engine/platform/window_geometry.h"
#include "engine/platform/window_host.h"

// DeleteMacWindowStruct sets this back to null when it deletes the main window, so no dangling
// pointer stays behind here.
HWND hMainWindow = nullptr;

namespace {

// The pool is made at the first window allocation; free records are handed
// out from the head of a ring and returned to its tail.
MacWindow* gPool = nullptr;
// gFreeHead is the next slot to hand out and (gFreeHead + gFreeCount) % kMacWindowPool is the
// first empty one. After three allocations from a fresh pool the head is 3 and the count 4093, so
// a returned record goes into slot 4096 % 4096 = 0. A freed record thus waits behind all the other
// free ones, and IsWindow refuses its stale handle for as long as possible before the address is
// used again.
MacWindow* gFree[kMacWindowPool];
int gFreeHead = 0;
int gFreeCount = 0;
// Records taken from the heap after the pool ran dry are not counted.
int gPooledInUse = 0;

MacWindow* gFirst = nullptr;  // window list
MacWindow* gLast = nullptr;
// Windows without a parent hang in the desktop's child chain while their own parent field stays
// null.
HWND gDesktop = nullptr;

struct MacClass {
    WNDCLASS wc;
    char* name;  // heap copy; wc.lpszClassName points at it
};

// Registered classes live as long as the process.
struct ClassList : Tab<MacClass> {
    // Runs before the Tab base is destroyed, so the entries are still there to walk.
    ~ClassList() {
        for (MacClass& c : *this) std::free(c.name);
    }
};
ClassList gClasses;

// Compares addresses as integers, because C++ leaves the ordering of unrelated pointers
// unspecified. The remainder test refuses an address inside a record. w is not dereferenced, so a
// stale pointer may be passed.
bool IsPooled(HWND w) {
    if (!gPool) return false;
    auto p = reinterpret_cast<uintptr_t>(w);
    auto b = reinterpret_cast<uintptr_t>(gPool);
    return p >= b && p < b + sizeof(MacWindow) * kMacWindowPool && (p - b) % sizeof(MacWindow) == 0;
}

// Enters the record in the window list only; MacWindowLink puts it into a child chain. If the pool
// cannot be allocated, gPool stays null, this call uses the heap and the next one tries the pool
// again.
MacWindow* AllocRecord() {
    if (!gPool) {
        gPool = new (std::nothrow) MacWindow[kMacWindowPool];
        if (gPool) {
            for (int i = 0; i < kMacWindowPool; i++) gFree[i] = gPool + i;
            gFreeHead = 0;
            gFreeCount = kMacWindowPool;
        }
    }
    MacWindow* w;
    if (gFreeCount > 0) {
        w = gFree[gFreeHead];
        gFreeHead = (gFreeHead + 1) % kMacWindowPool;
        gFreeCount--;
        gPooledInUse++;
    } else {
        w = new (std::nothrow) MacWindow;
        if (!w) return nullptr;
    }
    w->inUse = 1;
    w->thread = ourThreadID{GetCurrentThreadId()};
    if (gLast)
        gLast->nextWindow = w;
    else
        gFirst = w;
    gLast = w;
    return w;
}

// Changes nothing when w is not in this chain, so a caller may try several containers in turn.
void UnlinkFromChain(HWND container, HWND w) {
    if (!container || !container->inUse) return;
    HWND prev = nullptr;
    for (HWND c = container->child; c; prev = c, c = c->sibling) {
        if (c != w) continue;
        if (prev)
            prev->sibling = w->sibling;
        else
            container->child = w->sibling;
        w->sibling = nullptr;
        return;
    }
}

void UnlinkFromList(HWND w) {
    MacWindow* prev = nullptr;
    for (MacWindow* x = gFirst; x; prev = x, x = x->nextWindow) {
        if (x != w) continue;
        if (prev)
            prev->nextWindow = x->nextWindow;
        else
            gFirst = x->nextWindow;
        // The next AllocRecord appends behind gLast, so a tail left on the removed record would
        // cut new windows off from the list.
        if (gLast == x) gLast = prev;
        x->nextWindow = nullptr;
        return;
    }
}

// Class names match in any letter case, so "edit" finds "EDIT". Property names, compared in
// FindProp, must match exactly.
int FindClass(const char* name) {
    if (!name) return -1;
    for (int i = 0; i < gClasses.Count(); i++)
        if (strcasecmp(gClasses[i].name, name) == 0) return i;
    return -1;
}

LRESULT AnswerNothing(HWND, UINT, WPARAM, LPARAM) { return 0; }

void RegisterSimple(const char* name, WNDPROC proc) {
    WNDCLASS wc{};
    wc.lpfnWndProc = proc;
    wc.lpszClassName = name;
    RegisterClass(&wc);
}

// Reads w without a check; the callers test IsWindow first.
int FindProp(HWND w, const char* name) {
    if (!name) return -1;
    for (int i = 0; i < w->props.Count(); i++)
        if (std::strcmp(w->props[i].name, name) == 0) return i;
    return -1;
}

}  // namespace

// ---- records ----

HWND NewMacWindowStruct() {
    // The list starts at the desktop window.
    if (!gDesktop) GetDesktopWindow();
    return AllocRecord();
}

// Builds the desktop on first use and again after it was deleted. It calls AllocRecord directly,
// because NewMacWindowStruct calls back here while gDesktop is null and the two would recurse
// without end.
HWND GetDesktopWindow() {
    if (IsWindow(gDesktop)) return gDesktop;
    gDesktop = AllocRecord();
    if (!gDesktop) return nullptr;
    gDesktop->style = WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
    RECT r{0, 0, 0, 0};
    GetScreenRect(&r);
    gDesktop->rcWindow = r;
    // Same size as the window but moved to the origin: a screen rectangle of {100, 0, 1100, 800}
    // gives a client rectangle of {0, 0, 1000, 800}.
    gDesktop->rcClient = RECT{0, 0, r.right - r.left, r.bottom - r.top};
    return gDesktop;
}

// Takes w out of every chain first, then drops the focus, activation, capture and global pointers
// that name it, and only then frees what it owns. Emptying the record earlier would lose the links
// and pointers these steps read. No messages are sent directly from here.
void DeleteMacWindowStruct(HWND w) {
    if (!IsWindow(w)) return;
    UnlinkFromChain(w->parent, w);
    // A window without a parent is in the desktop's chain, which w->parent does not tell, so both
    // chains are searched.
    UnlinkFromChain(gDesktop, w);
    UnlinkFromList(w);
    // Children keep no link to a record that may be handed out again.
    for (HWND c = w->child; c;) {
        // Read before the link is cleared below. The orphans are not moved to the desktop's chain;
        // they stay outside any chain until MacWindowLink places them.
        HWND next = c->sibling;
        c->parent = nullptr;
        c->sibling = nullptr;
        c = next;
    }
    UnFocus(w);
    UnActive(w);
    if (GetCapture() == w) ReleaseCapture();
    if (hMainWindow == w) hMainWindow = nullptr;
    if (gDesktop == w) gDesktop = nullptr;

    if (w->extra) GlobalFree(w->extra);
    // MacProp is a plain struct that does not free its name. The property values are not freed;
    // they stay with whoever set them.
    for (MacProp& p : w->props) std::free(p.name);
    delete w->dialog;
    if (w->tip) {
        // The window's own procedure goes back in place before the tip that holds it is deleted.
        w->proc = w->tip->oldProc;
        delete w->tip;
    }
    // Assigning a fresh MacWindow also sets inUse to 0, which is what makes IsWindow answer 0 for
    // old handles to a pooled record. A heap record has already left the window list, so IsWindow
    // no longer finds it there.
    if (IsPooled(w)) {
        *w = MacWindow();
        gFree[(gFreeHead + gFreeCount) % kMacWindowPool] = w;
        gFreeCount++;
        gPooledInUse--;
    } else {
        delete w;
    }
}

int MacWindowsInUse() { return gPooledInUse; }
HWND MacWindowList() { return gFirst; }

// Pooled records are judged by their inUse flag. Any other pointer is only compared with the list
// entries and never followed, so a handle to freed heap memory is answered without reading it.
BOOL IsWindow(HWND w) {
    if (!w) return 0;
    if (IsPooled(w)) return w->inUse ? 1 : 0;
    for (MacWindow* x = gFirst; x; x = x->nextWindow)
        if (x == w) return 1;
    return 0;
}

// Moves w from its present chain to the end of the new one. A stale parent counts as null, which
// puts w below the desktop with its parent field null.
void MacWindowLink(HWND w, HWND parent) {
    if (!IsWindow(w) || w == parent) return;
    UnlinkFromChain(w->parent, w);
    UnlinkFromChain(gDesktop, w);
    w->parent = IsWindow(parent) ? parent : nullptr;
    HWND container = w->parent ? w->parent : GetDesktopWindow();
    // Refuses to link the desktop below itself when it is passed in with no parent.
    if (!container || container == w) return;
    HWND* at = &container->child;
    while (*at) at = &(*at)->sibling;
    *at = w;
    w->sibling = nullptr;
}

// Copies the class fields into the record, so registering the class again later does not change
// existing windows. A stale parent is refused here, although MacWindowLink alone would fall back
// to the desktop.
HWND MacNewWindowRecord(DWORD exStyle, const char* className, const char* text, DWORD style, int x, int y,
                        int cx, int cy, HWND parent, int id) {
    int ci = FindClass(className);
    if (ci < 0 || (parent && !IsWindow(parent))) return nullptr;
    const WNDCLASS& wc = gClasses[ci].wc;
    BYTE* extra = nullptr;
    if (wc.cbWndExtra > 0) {
        // Allocated before the record, so a failure here leaves no window to take back.
        extra = static_cast<BYTE*>(GlobalAlloc(0, static_cast<SIZE_T>(wc.cbWndExtra)));
        if (!extra) return nullptr;
    }
    HWND w = NewMacWindowStruct();
    if (!w) {
        if (extra) GlobalFree(extra);
        return nullptr;
    }
    w->extra = extra;
    w->extraSize = extra ? wc.cbWndExtra : 0;
    w->exStyle = exStyle;
    w->style = style;
    w->proc = wc.lpfnWndProc;
    // Stores the registered spelling: a window created as "edit" reports "EDIT".
    w->className = gClasses[ci].name;
    w->instance = wc.hInstance;
    w->cursor = wc.hCursor;
    w->background = wc.hbrBackground;
    w->controlId = id;
    w->text = text ? text : "";
    // Position 10, 20 with size 100 by 50 gives {10, 20, 110, 70} and a client rectangle of {0, 0,
    // 100, 50}; nothing is taken off for a border.
    w->rcWindow = RECT{x, y, x + cx, y + cy};
    w->rcClient = RECT{0, 0, cx, cy};
    MacWindowLink(w, parent);
    return w;
}

BOOL IsSameThreadAs(HWND w) { return IsWindow(w) && w->thread.word == GetCurrentThreadId() ? 1 : 0; }

// ---- structure ----

HWND GetParent(HWND w) {
    if (!IsWindow(w)) return nullptr;
    return IsWindow(w->parent) ? w->parent : nullptr;
}

HWND GetParentOnly(HWND w) {
    if (!IsWindow(w) || !(w->style & WS_CHILD)) return nullptr;
    return GetParent(w);
}

// Climbs through windows with the child style only, so a popup ends the climb and its contents do
// not count as children of its owner. A window is not its own child.
BOOL IsChild(HWND parent, HWND w) {
    if (!parent) return 0;
    for (HWND x = GetParentOnly(w); x; x = GetParentOnly(x))
        if (x == parent) return 1;
    return 0;
}

HWND GetTopLevelWindow(HWND w) {
    for (HWND x = IsWindow(w) ? w : nullptr; x; x = GetParent(x))
        if (x->proc) return x;
    return nullptr;
}

// MacWindowLink appends, so the head of the chain is the child that was linked first.
HWND GetTopWindow(HWND w) {
    if (!w) w = GetDesktopWindow();
    return IsWindow(w) ? w->child : nullptr;
}

HWND GetWindow(HWND w, UINT relation) {
    if (!IsWindow(w)) return nullptr;
    // For a window without a parent the siblings are those in the desktop's chain.
    HWND container = GetParent(w);
    if (!container) container = GetDesktopWindow();
    switch (relation) {
        case GW_HWNDFIRST:
            return container ? container->child : nullptr;
        case GW_HWNDLAST: {
            HWND x = container ? container->child : nullptr;
            while (x && x->sibling) x = x->sibling;
            return x;
        }
        case GW_HWNDNEXT:
            return w->sibling;
        // Siblings are linked forward only, so the chain is searched from its head. The first
        // child has no predecessor and gives null.
        case GW_HWNDPREV: {
            if (!container) return nullptr;
            for (HWND x = container->child; x; x = x->sibling)
                if (x->sibling == w) return x;
            return nullptr;
        }
        case GW_OWNER:
            return GetParent(w);
        case GW_CHILD:
            return w->child;
        default:
            return nullptr;
    }
}

HMENU GetMenu(HWND w) { return IsWindow(w) ? w->menu : nullptr; }
HWND GetLastActivePopup(HWND w) { return w; }

// ---- window words ----

namespace {

// The 32-bit forms reach only the 32-bit entries; pointer-sized ones read as 0.
bool IsPointerIndex(int index) {
    return index == GWLP_USER2 || index == GWLP_USERDATA || index == GWLP_HWNDPARENT ||
           index == GWLP_HINSTANCE || index == GWLP_WNDPROC;
}

// Subtracting the size from the limit keeps a huge index from overflowing. With 30 extra bytes, an
// 8-byte word may start at offset 22 at the latest.
bool ExtraRange(HWND w, int index, int size) {
    return w->extra && index >= 0 && index <= w->extraSize - size;
}

// Reads (and, when set is given, writes) one word; returns the previous value.
LONG_PTR Word(HWND w, int index, int size, const LONG_PTR* set) {
    // The failure value 0 looks the same as a stored 0.
    if (!IsWindow(w)) return 0;
    // Offsets from zero up address the class's extra bytes, negative ones the named fields. The
    // bytes are copied with memcpy because an offset need not be aligned for its type.
    if (index >= 0) {
        if (!ExtraRange(w, index, size)) return 0;
        LONG_PTR old;
        if (size == 4) {
            int32_t v;
            std::memcpy(&v, w->extra + index, 4);
            old = v;
            if (set) {
                v = static_cast<int32_t>(*set);
                std::memcpy(w->extra + index, &v, 4);
            }
        } else {
            std::memcpy(&old, w->extra + index, 8);
            if (set) std::memcpy(w->extra + index, set, 8);
        }
        return old;
    }
    if (size == 4 && IsPointerIndex(index)) return 0;
    LONG_PTR old;
    switch (index) {
        case GWL_EXSTYLE:
            // The cast through LONG keeps the sign, so a style with its top bit set, as WS_POPUP
            // has, reads as a negative number in both word sizes.
            old = static_cast<LONG>(w->exStyle);
            if (set) w->exStyle = static_cast<DWORD>(*set);
            return old;
        case GWL_STYLE:
            old = static_cast<LONG>(w->style);
            if (set) w->style = static_cast<DWORD>(*set);
            return old;
        case GWL_ID:
            old = w->controlId;
            if (set) w->controlId = *set;
            return old;
        case GWLP_USERDATA:
            old = w->userData;
            if (set) w->userData = *set;
            return old;
        case GWLP_USER2:
            old = w->userData2;
            if (set) w->userData2 = *set;
            return old;
        // Parents change through MacWindowLink, which also repairs the sibling chains; a plain
        // store would leave w in its old chain.
        case GWLP_HWNDPARENT:  // readable, never set
            return reinterpret_cast<LONG_PTR>(GetParent(w));
        case GWLP_HINSTANCE:
            old = reinterpret_cast<LONG_PTR>(w->instance);
            if (set) w->instance = reinterpret_cast<HINSTANCE>(*set);
            return old;
        case GWLP_WNDPROC:
            old = reinterpret_cast<LONG_PTR>(w->proc);
            if (set) w->proc = reinterpret_cast<WNDPROC>(*set);
            return old;
        default:
            return 0;
    }
}

}  // namespace

LONG GetWindowLong(HWND w, int index) { return static_cast<LONG>(Word(w, index, 4, nullptr)); }
LONG SetWindowLong(HWND w, int index, LONG value) {
    LONG_PTR v = value;
    return static_cast<LONG>(Word(w, index, 4, &v));
}
LONG_PTR GetWindowLongPtr(HWND w, int index) { return Word(w, index, 8, nullptr); }
LONG_PTR SetWindowLongPtr(HWND w, int index, LONG_PTR value) { return Word(w, index, 8, &value); }

int GetDlgCtrlID(HWND w) { return IsWindow(w) ? static_cast<int>(w->controlId) : 0; }

// ---- classes ----

ATOM RegisterClass(const WNDCLASS* wc) {
    if (!wc || !wc->lpszClassName) return 0;
    int i = FindClass(wc->lpszClassName);
    if (i < 0) {
        // The caller's string may go away after the call, so the entry keeps its own copy.
        char* name = strdup(wc->lpszClassName);
        if (!name) return 0;
        MacClass c{*wc, name};
        i = gClasses.Append(c);
        if (i < 0) {
            std::free(name);
            return 0;
        }
    }
    char* name = gClasses[i].name;
    gClasses[i].wc = *wc;
    // The struct copy above brought in the caller's name pointer; this puts the entry's own back.
    gClasses[i].wc.lpszClassName = name;
    // The third class registered has index 2 and gets atom 0xC002.
    return static_cast<ATOM>(0xC000 + i);
}

// With out null this only tests whether the class exists. The name pointer handed out belongs to
// the class list and must not be freed.
BOOL GetClassInfo(HINSTANCE, const char* name, WNDCLASS* out) {
    int i = FindClass(name);
    if (i < 0) return 0;
    if (out) *out = gClasses[i].wc;
    return 1;
}

int GetClassName(HWND w, char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    buffer[0] = 0;
    if (!IsWindow(w)) return 0;
    int n = w->className.Len();
    // Leaves one byte for the NUL: "EDIT" in a 4-byte buffer becomes "EDI" and returns 3.
    if (n > size - 1) n = size - 1;
    std::memcpy(buffer, static_cast<const char*>(w->className), static_cast<size_t>(n));
    buffer[n] = 0;
    return n;
}

int GetClassName(HWND w, RString& out) {
    if (!IsWindow(w)) {
        out.Clear();
        return 0;
    }
    out = w->className;
    return out.Len();
}

void RegisterKaDialog() {
    WNDCLASS wc{};
    wc.lpfnWndProc = DefDlgProc;
    // The extra bytes hold the dialog procedure that DefDlgProc looks up at DWLP_DLGPROC.
    wc.cbWndExtra = DLGWINDOWEXTRA;
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<intptr_t>(6));  // colour index, not an object
    wc.lpszClassName = "DIALOG";
    RegisterClass(&wc);
}

void RegisterKaEdit() { RegisterSimple("EDIT", AnswerNothing); }
void RegisterKaProgress() { RegisterSimple("msctls_progress32", AnswerNothing); }
void RegisterKaScroll() {}

// ---- properties ----

BOOL SetProp(HWND w, const char* name, HANDLE value) {
    if (!IsWindow(w) || !name) return 0;
    int i = FindProp(w, name);
    if (i >= 0) {
        w->props[i].value = value;
        return 1;
    }
    char* copy = strdup(name);
    if (!copy) return 0;
    if (w->props.Append(MacProp{copy, value}) < 0) {
        std::free(copy);
        return 0;
    }
    return 1;
}

// A property stored with a null value cannot be told from a missing one.
HANDLE GetProp(HWND w, const char* name) {
    if (!IsWindow(w)) return nullptr;
    int i = FindProp(w, name);
    return i >= 0 ? w->props[i].value : nullptr;
}

HANDLE RemoveProp(HWND w, const char* name) {
    if (!IsWindow(w)) return nullptr;
    int i = FindProp(w, name);
    if (i < 0) return nullptr;
    HANDLE v = w->props[i].value;
    // The entry does not free its name, so this comes before the entry is deleted. The value goes
    // back to the caller untouched.
    std::free(w->props[i].name);
    w->props.Delete(i, 1);
    return v;
}

void RemoveAllProps(HWND w) {
    if (!IsWindow(w)) return;
    for (MacProp& p : w->props) std::free(p.name);
    w->props.Free();
}

// ---- placeholders ----

WindowHost* windowHost = nullptr;

// The window calls below that use windowHost pass straight to it, and answer null or 0 while no
// host is set.
HWND CreateWindowEx(DWORD exStyle, const char* className, const char* text, DWORD style, int x, int y, int cx,
                    int cy, HWND parent, HMENU menu, HINSTANCE instance, void* param) {
    return windowHost ? windowHost->CreateWindowEx(exStyle, className, text, style, x, y, cx, cy, parent,
                                                   menu, instance, param)
                      : nullptr;
}
BOOL DestroyWindow(HWND w) { return windowHost ? windowHost->DestroyWindow(w) : 0; }
BOOL ShowWindow(HWND w, int show) { return windowHost ? windowHost->ShowWindow(w, show) : 0; }
// Answers 0 even with a host set, unlike MoveWindow and ShowWindow.
BOOL SetWindowPos(HWND, HWND, int, int, int, int, UINT) { return 0; }
BOOL MoveWindow(HWND w, int x, int y, int cx, int cy, BOOL repaint) {
    return windowHost ? windowHost->MoveWindow(w, x, y, cx, cy, repaint) : 0;
}
BOOL BringWindowToTop(HWND) { return 0; }
BOOL EnumChildWindows(HWND, WNDENUMPROC, LPARAM) { return 0; }
void SetMinimumSize(HWND, int, int) {}
void MasterDump() {}
void DumpMacWindow(HWND) {}
void AddFocusHandler(HWND) {}
void RecursivePosChanged(HWND) {}
void SetMacWindowModified(HWND, BOOL) {}
void PromoteToDialogLayer(HWND) {}
