// Message delivery, the default window procedure and window text.

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "engine/platform/window.h"
#include "engine/platform/window_gdi.h"
#include "engine/platform/window_geometry.h"
#include "engine/platform/window_host.h"
#include "engine/platform/window_itm.h"

// The host interface's message hook; it may answer a message before the
// window procedure does. Weak, so the window layer links without that
// subsystem; an absent hook answers nothing.
int SnoopMessage(HWND w, UINT message, WPARAM p1, LPARAM p2, LRESULT* result) __attribute__((weak));

LRESULT SendMessage(HWND w, UINT message, WPARAM p1, LPARAM p2) {
    if (!IsWindow(w)) return 0;
    // A window's procedure runs only on the thread recorded in the window. From another thread the
    // request goes through the pipe, and ITMdispatch calls SendMessage again on the reading
    // thread; without a channel the answer is 0.
    if (w->thread.word != GetCurrentThreadId()) return SendInterThreadMessage(w, message, p1, p2);
    if (!w->proc || w->marker == kMacNoDelivery) return 0;
    // A weak function that nothing defines has a null address, so it must be tested before the
    // call.
    if (SnoopMessage) {
        LRESULT answer = 0;
        // A nonzero return means the hook has dealt with the message: its answer is final and the
        // window procedure does not see it.
        if (SnoopMessage(w, message, p1, p2, &answer)) return answer;
    }
    return w->proc(w, message, p1, p2);
}

LRESULT CallWindowProc(WNDPROC proc, HWND w, UINT message, WPARAM p1, LPARAM p2) {
    return proc ? proc(w, message, p1, p2) : 0;
}

BOOL PostMessage(HWND w, UINT message, WPARAM p1, LPARAM p2) {
    return windowHost ? windowHost->PostMessage(w, message, p1, p2) : 0;
}

namespace {

std::atomic<ITMSource*> gChannel{nullptr};

// Writes one request and waits until the window thread has answered it.
// Without a channel (the library) nothing is sent and the answer is 0.
LRESULT SendRequest(int32_t kind, HWND w, UINT message, WPARAM p1, LPARAM p2) {
    // Pairs with the release store in SetInterThreadChannel, so descriptors filled in before the
    // channel was installed are visible here.
    ITMSource* channel = gChannel.load(std::memory_order_acquire);
    if (!channel || channel->writeFd < 0) return 0;
    // The count starts at 0, so the wait blocks until ITMdispatch releases it. A release that
    // comes before the wait is kept in the count and not lost.
    HANDLE done = CreateSemaphore(nullptr, 0, 1, nullptr);
    if (!done) return 0;
    LRESULT answer = 0;
    // The request carries the address of a local variable, and perhaps pointers to the caller's
    // strings. They stay valid because this function does not return before the window thread has
    // answered a written request.
    const ITMRequest request{kind, 0, w, message, 0, p1, p2, done, &answer};
    ssize_t put;
    do put = write(channel->writeFd, &request, sizeof request);
    while (put < 0 && errno == EINTR);
    // A request below the pipe's atomic size is written whole or not at all.
    if (put == static_cast<ssize_t>(sizeof request)) WaitForSingleObject(done, INFINITE);
    CloseHandle(done);
    return answer;
}

}  // namespace

void SetInterThreadChannel(ITMSource* source) { gChannel.store(source, std::memory_order_release); }
ITMSource* InterThreadChannel() { return gChannel.load(std::memory_order_acquire); }

LRESULT SendInterThreadMessage(HWND w, UINT message, WPARAM p1, LPARAM p2) {
    // The window's own thread would wait for itself.
    if (IsWindow(w) && w->thread.word == GetCurrentThreadId()) return SendMessage(w, message, p1, p2);
    // The kind only has to differ from kITMMessageBox for ITMdispatch to treat the request as a
    // window message.
    return SendRequest(1, w, message, p1, p2);
}

// The style travels in the message field, the text in p1 and the caption in p2, as ITMdispatch
// unpacks them. Call it from a thread other than the one reading the pipe, since the wait ends
// only when that thread dispatches the request.
int InterThreadMessageBox(HWND w, const char* text, const char* caption, UINT style) {
    return static_cast<int>(SendRequest(kITMMessageBox, w, style, reinterpret_cast<WPARAM>(text),
                                        reinterpret_cast<LPARAM>(caption)));
}
void PostQuitMessage(int) {}

void SendParentNotify(HWND w, UINT event) {
    if (!IsWindow(w) || !(w->style & WS_CHILD) || (w->exStyle & WS_EX_NOPARENTNOTIFY)) return;
    // The control id goes in the high word and the event in the low word: id 5 with event 0x201
    // gives 0x50201.
    WPARAM p1 = (static_cast<WPARAM>(static_cast<uint32_t>(w->controlId) & 0xFFFF) << 16) | (event & 0xFFFF);
    SendMessage(GetParent(w), WM_PARENTNOTIFY, p1, reinterpret_cast<LPARAM>(w));
}

namespace {

constexpr int kScrollBar = 15;

}  // namespace

LRESULT DefWindowProc(HWND w, UINT message, WPARAM p1, LPARAM p2) {
    if (!IsWindow(w)) return 0;
    switch (message) {
        case WM_SETTEXT:
            w->text = p2 ? reinterpret_cast<const char*>(p2) : "";
            return 1;
        case WM_GETTEXT: {
            char* out = reinterpret_cast<char*>(p2);
            if (!out || p1 == 0) return 0;
            size_t n = static_cast<size_t>(w->text.Len());
            // p1 counts the terminator too: for "Hello" and p1 = 4, n drops from 5 to 3, "Hel" is
            // copied, out[3] gets the zero and 3 is returned. The test for p1 == 0 above keeps p1
            // - 1 from wrapping.
            if (n > p1 - 1) n = p1 - 1;
            std::memcpy(out, static_cast<const char*>(w->text), n);
            out[n] = 0;
            return static_cast<LRESULT>(n);
        }
        case WM_GETTEXTLENGTH:
            return w->text.Len();
        case WM_CLOSE:
            DestroyWindow(w);
            return 0;
        case WM_ERASEBKGND:
            if (w->background) {
                RECT r;
                GetClientRect(w, &r);
                FillRect(reinterpret_cast<HDC>(p1), &r, w->background);
            }
            return 1;
        case WM_SETCURSOR: {
            HWND parent = GetParentOnly(w);
            // The parent is asked first, and a nonzero answer from it leaves the cursor as the
            // parent set it.
            if (parent && SendMessage(parent, WM_SETCURSOR, p1, p2)) return 1;
            // The low word of p2 is the hit-test code; outside the client area the arrow replaces
            // the window's own cursor.
            if (LOWORD(static_cast<uintptr_t>(p2)) != HTCLIENT)
                SetCursor(LoadCursor(nullptr, IDC_ARROW));
            else
                SetCursor(w->cursor);
            return 1;
        }
        case WM_WINDOWPOSCHANGED: {
            const WINDOWPOS* pos = reinterpret_cast<const WINDOWPOS*>(p2);
            if (!pos) return 1;
            // WM_MOVE and WM_SIZE are derived here, so a procedure that keeps WM_WINDOWPOSCHANGED
            // to itself does not get them from this code.
            if (!(pos->flags & SWP_NOMOVE)) SendMessage(w, WM_MOVE, 0, MAKELPARAM(pos->x, pos->y));
            // A frame change sends WM_SIZE even with SWP_NOSIZE, since the client area may differ
            // at the same outer size.
            if (!(pos->flags & SWP_NOSIZE) || (pos->flags & SWP_FRAMECHANGED)) {
                WPARAM kind = IsZoomed(w) ? 2 : IsIconic(w) ? 1 : 0;
                SendMessage(w, WM_SIZE, kind, MAKELPARAM(pos->cx, pos->cy));
            }
            return 0;
        }
        case WM_NCCREATE:
            return 1;
        case WM_NCCALCSIZE: {
            RECT* r = reinterpret_cast<RECT*>(p2);
            if (!r) return 0;
            // The window rectangle is cut down to the client area in place. With borders (2, 22,
            // 2, 2), (0, 0, 200, 100) becomes (2, 22, 198, 98), and a vertical scroll bar then
            // moves the right edge to 183.
            RECT b = MacWindowBorders(w);
            r->left += b.left;
            r->top += b.top;
            r->right -= b.right;
            r->bottom -= b.bottom;
            if (w->style & WS_HSCROLL) r->bottom -= kScrollBar;
            if (w->style & WS_VSCROLL) r->right -= kScrollBar;
            return 0;
        }
        case WM_MOUSEWHEEL:
        case WM_DROPFILES:
            // Unhandled wheel and drop messages climb one parent at a time until some procedure
            // answers them itself.
            return SendMessage(GetParent(w), message, p1, p2);
        default:
            return 0;
    }
}

// ---- text ----

BOOL SetWindowText(HWND w, const char* text) {
    return SendMessage(w, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? 1 : 0;
}

int GetWindowText(HWND w, char* buffer, int size) {
    // The buffer is emptied first because SendMessage can answer 0 without having touched it.
    if (buffer && size > 0) buffer[0] = 0;
    if (!buffer || size <= 0) return 0;
    return static_cast<int>(
        SendMessage(w, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLength(HWND w) { return static_cast<int>(SendMessage(w, WM_GETTEXTLENGTH, 0, 0)); }
