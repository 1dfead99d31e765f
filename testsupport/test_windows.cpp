/*
 * Answers the engine's window, dialog, file, cursor and drawing calls from memory by installing
 * itself as windowHost for its lifetime. A test fills queues and tables beforehand (dialog
 * templates, scripted messages, box answers, paths, colours); the calls consume them and log what
 * was asked, for the test to read. Controls keep their check, list and bar state per handle
 * through the window procedures registered here. A modal dialog is played through inside one call:
 * initialisation, then the script, then messages that worker threads send through a pipe. Drawing
 * lands in memory bitmaps reached through device records keyed by HDC.
 */
#include "testsupport/test_windows.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/platform/loggia.h"
#include "engine/platform/progress_dialog.h"
#include "engine/platform/window_dialog.h"
#include "engine/platform/window_geometry.h"
#include "engine/scenedb/cvxi.h"
#include "engine/ui/cam_view.h"

namespace corvex::test {

namespace {

// Window procedures are free functions with no object argument, so they reach the fixture through
// this pointer. While it is null they fall through to DefWindowProc.
TestWindows* current = nullptr;

constexpr UINT kInitDialog = 272;
constexpr UINT kListAdd = 323, kListCurrent = 327, kListText = 328, kListTextLength = 329, kListReset = 331;
constexpr UINT kListSelect = 334, kListCount = 326;
constexpr UINT kBarSetPos = 1026;

// The lookup with [] creates a control's state on its first message, whatever that message is.
// Dialog windows pass through here too when their own procedure gives no answer.
LRESULT ControlProc(HWND w, UINT message, WPARAM p1, LPARAM p2) {
    if (current) {
        TestWindows::Control& c = current->controls[w];
        switch (message) {
            case BM_GETCHECK:
                return c.check;
            case BM_SETCHECK:
                c.check = static_cast<int>(p1);
                return 0;
            case kListAdd:
                c.items.emplace_back(p2 ? reinterpret_cast<const char*>(p2) : "");
                // The result is the index of the new item: adding to a list of two returns 2.
                return static_cast<LRESULT>(c.items.size() - 1);
            case kListReset:
                c.items.clear();
                c.selection = -1;
                return 0;
            case kListSelect:
                // An index of -1 converts to a huge unsigned value, fails the size test and so
                // clears the selection.
                c.selection = p1 < c.items.size() ? static_cast<int>(p1) : -1;
                return c.selection;
            case kListCurrent:
                return c.selection;
            case kBarSetPos: {
                const int old = c.position;
                c.position = static_cast<int>(p1);
                return old;
            }
            case kListCount:
                return static_cast<LRESULT>(c.items.size());
            case kListTextLength:
                return p1 < c.items.size() ? static_cast<LRESULT>(c.items[p1].size()) : -1;
            case kListText:
                if (p1 >= c.items.size() || !p2) return -1;
                // The terminating zero is copied as well, so the caller's buffer needs one byte
                // more than kListTextLength reports. The returned length leaves the zero out.
                std::memcpy(reinterpret_cast<char*>(p2), c.items[p1].c_str(), c.items[p1].size() + 1);
                return static_cast<LRESULT>(c.items[p1].size());
            default:
                break;
        }
    }
    return DefWindowProc(w, message, p1, p2);
}

// A non-zero answer from the dialog's procedure ends the handling; zero passes the message on to
// ControlProc.
LRESULT DialogClassProc(HWND w, UINT message, WPARAM p1, LPARAM p2) {
    if (current) {
        auto it = current->dialogProcs.find(w);
        if (it != current->dialogProcs.end() && it->second)
            if (INT_PTR answer = it->second(w, message, p1, p2)) return answer;
    }
    return ControlProc(w, message, p1, p2);
}

// The first registration of a class name wins: a later call with another procedure changes
// nothing. MakeWindow relies on this, since it registers whatever class it is given with
// ControlProc.
void Register(const char* cls, WNDPROC proc) {
    WNDCLASS wc{};
    if (GetClassInfo(nullptr, cls, &wc)) return;
    wc.lpfnWndProc = proc;
    wc.lpszClassName = cls;
    RegisterClass(&wc);
}

// Packs red into the low byte and drops alpha. For example {1, 0.5, 0} gives 255, 128 and 0, that
// is 0x0080FF.
uint32_t FloatsToColour(const float* rgba) {
    auto b = [](float f) { return static_cast<uint32_t>(std::lround(std::clamp(f, 0.0f, 1.0f) * 255.0f)); };
    return b(rgba[0]) | (b(rgba[1]) << 8) | (b(rgba[2]) << 16);
}

}  // namespace

TestWindows::TestWindows() : previous_(windowHost) {
    defaultPen_.undeletable = 1;
    defaultBrush_.undeletable = 1;
    windowHost = this;
    current = this;
    for (const char* cls : {"Button", "ComboBox", "Edit"}) Register(cls, ControlProc);
    // Must come before the first MakeDialog, or MakeWindow would register the class with
    // ControlProc and dialog procedures would not be called for dispatched messages.
    Register("TestDialog", DialogClassProc);
    int fds[2];
    // The channel is installed only when the pipe could be made; the destructor and DialogBoxParam
    // test readFd to learn whether there is one.
    if (pipe(fds) == 0) {
        channel_ = ITMSource{fds[0], fds[1]};
        previousChannel_ = InterThreadChannel();
        SetInterThreadChannel(&channel_);
    }
}

TestWindows::~TestWindows() {
    if (statusLineWindow == statusLine_) statusLineWindow = nullptr;
    // Views are built on window handles, so they go while their windows still exist.
    views_.clear();
    // The applications are not owned here and may live on, so their handles to windows about to be
    // deleted are cleared.
    for (CvxI* app : apps_) {
        app->mainClient = nullptr;
        app->floatingWindows.ZeroCount();
    }
    // Children go before their parents: newest first.
    for (auto it = windows_.rbegin(); it != windows_.rend(); ++it)
        if (IsWindow(*it)) DeleteMacWindowStruct(*it);
    // Device contexts the code under test did not release are still in the table and are freed
    // here.
    for (auto& [dc, device] : devices_) delete dc;
    if (channel_.readFd >= 0) {
        // The previous channel comes back before the drain, so that new senders no longer use this
        // one while its queue is emptied and closed.
        SetInterThreadChannel(previousChannel_);
        // A sender still waiting is answered (its window is gone: 0).
        while (ITMcheck(&channel_)) ITMdispatch(&channel_);
        ITMfinalize(&channel_);
    }
    windowHost = previous_;
    current = nullptr;
}

// Windows are recorded in order of creation, which the destructor needs to delete children before
// parents. The rectangle is turned into position and size: {10, 20, 110, 50} becomes 100 by 30 at
// (10, 20).
HWND TestWindows::MakeWindow(const char* cls, HWND parent, LONG_PTR userData, RECT r, int id) {
    Register(cls, ControlProc);
    const DWORD style = parent ? 0x40000000u : 0u;
    HWND w =
        MacNewWindowRecord(0, cls, "", style, r.left, r.top, r.right - r.left, r.bottom - r.top, parent, id);
    if (!w) return nullptr;
    w->userData = userData;
    windows_.push_back(w);
    return w;
}

// Makes the client window on first use and returns the same one afterwards. The application is
// noted so that the destructor can clear its pointer.
HWND TestWindows::MainClient(CvxI* app) {
    if (!app->mainClient) {
        app->mainClient = MakeWindow("MDIClient", nullptr, 0, RECT{0, 0, 1600, 900});
        apps_.push_back(app);
    }
    return app->mainClient;
}

// The fixture owns the view; the returned pointer is good until the fixture is destroyed. A view
// that does not float becomes a child of the application's main client.
CamView* TestWindows::MakeCamView(CvxI* app, int kind, bool floating, RECT r) {
    HWND parent = floating ? nullptr : MainClient(app);
    HWND w = MakeWindow("CamVu", parent, 0, r);
    if (!w) return nullptr;
    views_.push_back(std::make_unique<CamView>(w, app, kind));
    CamView* v = views_.back().get();
    // The view needs the handle to be constructed, so the window is made first with no user data
    // and linked to its view here.
    w->userData = reinterpret_cast<LONG_PTR>(v);
    if (floating) {
        app->floatingWindows.Append(w);
        // MainClient may already have noted this application, hence the search before adding it.
        if (std::find(apps_.begin(), apps_.end(), app) == apps_.end()) apps_.push_back(app);
    }
    return v;
}

HWND TestWindows::MakeStatusLine() {
    statusLine_ = MakeWindow("StatusLine", nullptr);
    statusLineWindow = statusLine_;
    return statusLine_;
}

// Uses find so that asking about an unknown control gives an empty list and leaves no entry
// behind.
std::vector<std::string> TestWindows::Items(HWND control) const {
    auto it = controls.find(control);
    return it == controls.end() ? std::vector<std::string>{} : it->second.items;
}

HWND TestWindows::MakeDialog(const char* tmpl, HWND) {
    HWND d = MakeWindow("TestDialog", nullptr, 0, RECT{0, 0, 400, 300});
    if (!d) return nullptr;
    // The template pointer is used as a number and not read as text, as with resource ids cast to
    // pointers. An unknown id still gives a dialog, without children.
    auto it = templates.find(reinterpret_cast<uintptr_t>(tmpl));
    if (it != templates.end())
        for (const auto& [id, cls] : it->second.controls)
            MakeWindow(cls.c_str(), d, 0, RECT{0, 0, 80, 20}, id);
    return d;
}

// Runs a modal dialog without a message loop: the procedure is called directly for initialisation
// and for each scripted message. The return value is the dialog's result, or unended when nothing
// closed it. The window is not destroyed here, so a test can still inspect it after the call.
INT_PTR TestWindows::DialogBoxParam(HINSTANCE, const char* tmpl, HWND owner, DLGPROC proc, LPARAM param) {
    if (!proc) return -1;
    HWND d = MakeDialog(tmpl, owner);
    if (!d) return -1;
    dialogProcs[d] = proc;
    if (beforeInit) beforeInit(d);
    proc(d, kInitDialog, 0, param);
    if (afterInit) afterInit(d);
    auto ended = [d] { return d->dialog && d->dialog->ended; };
    while (!ended() && !script.empty()) {
        // Copied and removed before the call, so the procedure may itself add to the script.
        // Messages left over when the dialog ends stay queued for the next one.
        const ScriptedMessage m = script.front();
        script.pop_front();
        proc(d, m.message, m.p1, m.p2);
    }
    if (afterScript) afterScript(d);
    // Bounds the wait for workers, so that a worker which sends nothing more cannot hang the test.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(workerWaitMs);
    while (!ended() && channel_.readFd >= 0) {
        // Waiting messages are served before the worker count and the deadline are looked at, so
        // those already sent are not lost when the last worker has stopped.
        if (ITMcheck(&channel_)) {
            ITMdispatch(&channel_);
            continue;
        }
        if (ProgressWorkersRunning() == 0 || std::chrono::steady_clock::now() > until) break;
        pollfd p{channel_.readFd, POLLIN, 0};
        // Sleeps at most 20 ms at a time, so that a worker ending without a message is still
        // noticed.
        poll(&p, 1, 20);
    }
    return ended() ? d->dialog->result : unended;
}

// The modeless form sends the initialisation and returns at once; neither the hooks nor the script
// are used.
HWND TestWindows::CreateDialogParam(HINSTANCE, const char* tmpl, HWND owner, DLGPROC proc, LPARAM param) {
    HWND d = MakeDialog(tmpl, owner);
    if (d) dialogProcs[d] = proc;
    if (d && proc) proc(d, kInitDialog, 0, param);
    return d;
}

// The text is logged whether or not an answer is queued; with none left the result is 0.
int TestWindows::MessageBox(HWND, const char* text, const char*, UINT) {
    boxTexts.emplace_back(text ? text : "");
    if (boxAnswers.empty()) return 0;
    const int a = boxAnswers.front();
    boxAnswers.pop_front();
    return a;
}

namespace {

// A dialog filter's bytes: name and pattern pairs with their zeros, up to
// the empty name that ends the list (kept, with its zero).
std::string FilterText(const char* f) {
    // For "Text\0*.txt\0\0" the first round has a = 4 and b = 5 and appends 11 bytes, then the
    // empty name adds the last zero: 12 in all. Lengths are explicit because the string holds
    // zeros. A null filter gives an empty string, unlike an empty list, which gives one zero.
    std::string out;
    if (!f) return out;
    for (;;) {
        const size_t a = std::strlen(f);
        if (a == 0) return out.append(1, '\0');
        const size_t b = std::strlen(f + a + 1);
        out.append(f, a + 1 + b + 1);
        f += a + 1 + b + 1;
    }
}

}  // namespace

// The request is logged first, so a test sees it even when the dialog is then cancelled. An empty
// queue or an empty queued path means cancel.
BOOL TestWindows::ChooseFile(void* record, bool save) {
    if (auto* q = static_cast<OPENFILENAME*>(record)) {
        auto text = [](const char* s) { return std::string(s ? s : ""); };
        fileRequests.push_back(FileRequest{save, q->nFilterIndex, q->Flags, q->nMaxFile, text(q->lpstrFile),
                                           text(q->lpstrInitialDir), text(q->lpstrDefExt),
                                           text(q->lpstrTitle), FilterText(q->lpstrFilter)});
    }
    if (chosenFiles.empty()) return 0;
    const std::string path = chosenFiles.front();
    chosenFiles.pop_front();
    if (path.empty()) return 0;
    auto* r = static_cast<OPENFILENAME*>(record);
    if (r && r->lpstrFile && r->nMaxFile > 0) {
        // A path that does not fit with its zero fails the call, and the queued answer is used up
        // all the same.
        if (path.size() + 1 > r->nMaxFile) return 0;
        std::memcpy(r->lpstrFile, path.c_str(), path.size() + 1);
        // Offsets count from the start of the path: "/tmp/a.txt" gives file offset 5 and extension
        // offset 7. A dot before the last slash belongs to a folder, so "/a.b/c" has extension
        // offset 0.
        const size_t slash = path.find_last_of('/');
        const size_t dot = path.find_last_of('.');
        r->nFileOffset = static_cast<WORD>(slash == std::string::npos ? 0 : slash + 1);
        r->nFileExtension = static_cast<WORD>(
            dot == std::string::npos || (slash != std::string::npos && dot < slash) ? 0 : dot + 1);
    }
    return 1;
}

BOOL TestWindows::GetOpenFileName(void* record) { return ChooseFile(record, false); }
BOOL TestWindows::GetSaveFileName(void* record) { return ChooseFile(record, true); }

// Searches direct children only; with duplicate ids the first in the sibling chain is returned.
HWND TestWindows::GetDlgItem(HWND dialog, int id) {
    if (!IsWindow(dialog)) return nullptr;
    for (HWND c = dialog->child; c; c = c->sibling)
        if (c->controlId == id) return c;
    return nullptr;
}

HWND TestWindows::CreateWindowEx(DWORD, const char* cls, const char* text, DWORD style, int x, int y, int cx,
                                 int cy, HWND parent, HMENU, HINSTANCE, void* param) {
    HWND w = MakeWindow(cls, parent, 0, RECT{x, y, x + cx, y + cy});
    if (!w) return nullptr;
    // Replaces the style MakeWindow chose by the caller's own. The creation parameter is kept in
    // created for the test to examine.
    w->style = style;
    w->text = text ? text : "";
    created.emplace_back(w, param);
    return w;
}

BOOL TestWindows::DestroyWindow(HWND w) {
    if (!IsWindow(w)) return 0;
    // Records keyed by the handle go with the window, since a later window may get the same
    // address and would inherit them.
    windows_.erase(std::remove(windows_.begin(), windows_.end(), w), windows_.end());
    controls.erase(w);
    hidden.erase(w);
    dialogProcs.erase(w);
    DeleteMacWindowStruct(w);
    return 1;
}

BOOL TestWindows::PostMessage(HWND w, UINT message, WPARAM p1, LPARAM p2) {
    // Posted messages are logged, not delivered. The text of WM_SETTEXT is copied now because the
    // caller's buffer may be gone when the test looks; for other messages p2 is not kept.
    const char* text = message == WM_SETTEXT ? reinterpret_cast<const char*>(p2) : nullptr;
    posted.push_back(Posted{w, message, p1, text ? text : ""});
    return 1;
}

BOOL TestWindows::ShowWindow(HWND w, int show) {
    if (!IsWindow(w)) return 0;
    const BOOL was = (w->style & WS_VISIBLE) ? 1 : 0;
    if (show) {
        w->style |= WS_VISIBLE;
        hidden.erase(w);
    } else {
        w->style &= ~WS_VISIBLE;
        // hidden holds windows hidden by an explicit call; one that was merely never shown is not
        // in it. The result is the earlier visibility, not success.
        hidden.insert(w);
    }
    return was;
}

BOOL TestWindows::MoveWindow(HWND w, int x, int y, int cx, int cy, BOOL) {
    if (!IsWindow(w)) return 0;
    // The borders around the client area stay as they were.
    const RECT o = w->rcWindow, c = w->rcClient;
    // A 200 x 100 window with a 180 x 70 client has borders of 20 and 30, so resizing it to 300 x
    // 200 gives a 280 x 170 client. The client's size stops at zero when the window is smaller
    // than its borders.
    const int bw = (o.right - o.left) - (c.right - c.left), bh = (o.bottom - o.top) - (c.bottom - c.top);
    w->rcWindow = RECT{x, y, x + cx, y + cy};
    w->rcClient = RECT{c.left, c.top, c.left + std::max(0, cx - bw), c.top + std::max(0, cy - bh)};
    return 1;
}

BOOL TestWindows::MessageBeep(UINT) {
    beeps++;
    return 1;
}

void TestWindows::SetMyTips(HWND control, const char* tip, const char*) {
    // The all-ones pointer is a marker for removal and must be compared before the text is read.
    if (tip == reinterpret_cast<const char*>(~uintptr_t(0))) {
        tips.erase(control);
        tipsRemoved.push_back(control);
        return;
    }
    tips[control] = tip ? tip : "";
}

BOOL TestWindows::ChooseColor(void* record) {
    auto* c = static_cast<CHOOSECOLOR*>(record);
    if (!c || chosenColours.empty()) return 0;
    const long long colour = chosenColours.front();
    chosenColours.pop_front();
    // A negative entry stands for a cancelled dialog; the wide type leaves room for it beside the
    // 32-bit colours.
    if (colour < 0) return 0;
    c->rgbResult = static_cast<COLORREF>(colour);
    return 1;
}

int TestWindows::KeyNameForID(int id, int context, RString& name) {
    auto it = keyNames.find({id, context});
    if (it == keyNames.end()) return 0;
    name = it->second.c_str();
    return 1;
}

// Picks the screen containing the point or else the nearest one; with no list of screens the
// single default is used.
void TestWindows::GetScreenRectFromPt(POINT p, RECT* r) {
    if (!r) return;
    if (screens.empty()) {
        *r = screen;
        return;
    }
    // Distance outside each screen, zero inside.
    auto away = [&](const RECT& s) {
        // The right edge is exclusive: for a screen from 0 to 1920, x = 1919 is 0 away, 1920 is 1
        // away and -5 is 5 away. The 64-bit type keeps the differences from overflowing.
        const int64_t dx = p.x < s.left     ? int64_t(s.left) - p.x
                           : p.x >= s.right ? int64_t(p.x) - s.right + 1
                                            : 0;
        const int64_t dy = p.y < s.top       ? int64_t(s.top) - p.y
                           : p.y >= s.bottom ? int64_t(p.y) - s.bottom + 1
                                             : 0;
        return dx * dx + dy * dy;
    };
    // The strict comparison below keeps the earlier screen on a tie.
    const RECT* best = &screens[0];
    for (const RECT& s : screens)
        if (away(s) < away(*best)) best = &s;
    *r = *best;
}

BOOL TestWindows::GetScreenRect(RECT* r) {
    if (r) *r = screens.empty() ? screen : screens[0];
    return 1;
}

BOOL TestWindows::SetCursorPos(int x, int y) {
    cursor = POINT{x, y};
    return 1;
}

// The high bit marks a pressed key, as in GetKeyState, so the value is negative as a SHORT.
SHORT TestWindows::KeyState(int key) { return keysDown.count(key) ? static_cast<SHORT>(0x8000) : 0; }

BOOL TestWindows::GetCursorPos(POINT* p) {
    if (p) *p = cursor;
    return 1;
}

TestWindows::Device* TestWindows::Dev(HDC dc) {
    auto it = devices_.find(dc);
    return it == devices_.end() ? nullptr : &it->second;
}

// Each call allocates a context, which starts with the default pen and brush, so the first
// SelectObject of either has an old object to return.
HDC TestWindows::GetDC(HWND w) {
    HDC dc = new MacDC{w, nullptr};
    Device d;
    d.pen = &defaultPen_;
    d.brush = &defaultBrush_;
    devices_[dc] = d;
    return dc;
}

// GetDC allocates every time, so releasing has to free the context too.
int TestWindows::ReleaseDC(HWND, HDC dc) { return DeleteDC(dc); }

HDC TestWindows::CreateCompatibleDC(HDC) { return GetDC(nullptr); }

int TestWindows::DeleteDC(HDC dc) {
    auto it = devices_.find(dc);
    if (it == devices_.end()) return 0;
    devices_.erase(it);
    delete dc;
    return 1;
}

// The caller receives a new bitmap that the fixture does not track. Pixels are read only at 32
// bits, as contiguous rows without padding; at other depths the bitmap keeps its initial contents.
HBITMAP TestWindows::CreateBitmap(int cx, int cy, UINT, UINT bits, const void* pixels) {
    if (cx <= 0 || cy <= 0) return nullptr;
    auto* b = new MemBitmap(cx, cy);
    // 32-bit pixels are B, G, R, A bytes, which is 0x00BBGGRR read from R.
    if (pixels && bits == 32) {
        const uint8_t* p = static_cast<const uint8_t*>(pixels);
        for (size_t i = 0; i < b->pixels.size(); i++, p += 4)
            b->pixels[i] = uint32_t(p[2]) | (uint32_t(p[1]) << 8) | (uint32_t(p[0]) << 16);
    }
    return b;
}

HBITMAP TestWindows::CreateCompatibleBitmap(HDC, int cx, int cy) {
    return CreateBitmap(cx, cy, 1, 32, nullptr);
}

// The object's type decides which slot it replaces, and the old object of that same slot is
// returned for restoring. Anything that is neither bitmap nor pen counts as a brush.
HGDIOBJ TestWindows::SelectObject(HDC dc, HGDIOBJ o) {
    Device* d = Dev(dc);
    if (!d || !o) return nullptr;
    HGDIOBJ old = nullptr;
    if (auto* b = dynamic_cast<MemBitmap*>(o)) {
        old = d->bitmap;
        d->bitmap = b;
    } else if (dynamic_cast<MacPen*>(o)) {
        old = d->pen;
        d->pen = o;
    } else {
        old = d->brush;
        d->brush = o;
    }
    return old;
}

// SelectObject ignores null, so selecting a stock object leaves the device as it was.
HGDIOBJ TestWindows::GetStockObject(int) { return nullptr; }

int TestWindows::SetBkMode(HDC dc, int mode) {
    Device* d = Dev(dc);
    if (!d) return 0;
    const int old = d->bkMode;
    d->bkMode = mode;
    return old;
}

uint32_t TestWindows::PenColour(const Device& d) const {
    auto* pen = dynamic_cast<MacPen*>(d.pen);
    return pen ? FloatsToColour(pen->rgba) : 0;
}

int TestWindows::FillRect(HDC dc, const RECT* r, HBRUSH brush) {
    Device* d = Dev(dc);
    auto* b = dynamic_cast<MacBrush*>(brush);
    if (!d || !d->bitmap || !r || !b) return 0;
    const uint32_t c = FloatsToColour(b->rgba);
    for (int y = r->top; y < r->bottom; y++)
        for (int x = r->left; x < r->right; x++) d->bitmap->Put(x, y, c);
    return 1;
}

BOOL TestWindows::MoveToEx(HDC dc, int x, int y, POINT* previous) {
    Device* d = Dev(dc);
    if (!d) return 0;
    if (previous) *previous = d->at;
    d->at = POINT{x, y};
    return 1;
}

BOOL TestWindows::LineTo(HDC dc, int x1, int y1) {
    Device* d = Dev(dc);
    if (!d) return 0;
    // Bresenham; the last pixel is left out.
    int x = d->at.x, y = d->at.y;
    // dy is kept negative, so err balances both axes. From (0, 0) to (3, 1) err starts at 2 and
    // the pixels are (0, 0), (1, 0) and (2, 1).
    const int dx = std::abs(x1 - x), dy = -std::abs(y1 - y), sx = x < x1 ? 1 : -1, sy = y < y1 ? 1 : -1;
    int err = dx + dy;
    const uint32_t c = PenColour(*d);
    while (!(x == x1 && y == y1)) {
        if (d->bitmap) d->bitmap->Put(x, y, c);
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
    // The position moves on even without a bitmap. The pixel left out here is the first of the
    // next joined line, so a joint is drawn once.
    d->at = POINT{x1, y1};
    return 1;
}

BOOL TestWindows::Ellipse(HDC dc, int l, int t, int r, int b) {
    Device* d = Dev(dc);
    if (!d || !d->bitmap || r <= l || b <= t) return 0;
    // Right and bottom are exclusive: l = 0 and r = 11 give centre 5 and radius 5, touching
    // columns 0 to 10. Only the outline is drawn, in the pen's colour, at half-degree steps.
    const double cx = (l + r - 1) / 2.0, cy = (t + b - 1) / 2.0, ax = (r - l - 1) / 2.0,
                 ay = (b - t - 1) / 2.0;
    const uint32_t c = PenColour(*d);
    for (int i = 0; i < 720; i++) {
        const double a = i * M_PI / 360;
        d->bitmap->Put(static_cast<int>(std::lround(cx + ax * std::cos(a))),
                       static_cast<int>(std::lround(cy + ay * std::sin(a))), c);
    }
    return 1;
}

BOOL TestWindows::BitBlt(HDC dc, int x, int y, int cx, int cy, HDC src, int sx, int sy, DWORD) {
    Device* d = Dev(dc);
    Device* s = Dev(src);
    if (!d || !s || !d->bitmap || !s->bitmap) return 0;
    for (int j = 0; j < cy; j++)
        for (int i = 0; i < cx; i++) {
            const int u = sx + i, v = sy + j;
            // Source positions outside the bitmap are skipped, which leaves the target pixels
            // there unchanged. The raster operation is not looked at: the blit is a plain copy.
            if (u < 0 || v < 0 || u >= s->bitmap->width || v >= s->bitmap->height) continue;
            d->bitmap->Put(x + i, y + j, s->bitmap->At(u, v));
        }
    return 1;
}

}  // namespace corvex::test
