// Cancellable script calls: the progress dialog runs on the calling thread,
// the script function on a worker, and the handle in "Cancellable" carries
// the dialog's title, message and bar between them.

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/platform/placeholders.h"
#include "engine/platform/progress_dialog.h"
#include "engine/platform/rect.h"
#include "engine/platform/threads.h"
#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/platform/window_gdi.h"
#include "engine/platform/window_geometry.h"
#include "engine/prefs/color_prefs.h"
#include "engine/script/cancellable_thing.h"
#include "engine/script/fizlet.h"
#include "engine/script/values.h"
#include "engine/ui/screen_geometry.h"
#include "engine/ui/vu_cache.h"

namespace {

constexpr int kTemplate = 242;
constexpr int kBar = 1326;
constexpr int kMessageText = 1298;
constexpr UINT kInit = 272;
constexpr UINT kCommand = 273;
constexpr UINT kDestroy = 2;
constexpr UINT kSize = 5;
constexpr UINT kShowParent = 19;
constexpr UINT kPaint = 15;
constexpr UINT kEraseBackground = 20;
constexpr UINT kFirstControlColour = 307;
constexpr UINT kLastControlColour = 312;
constexpr UINT kForegroundCall = 3869;
constexpr UINT kBarSetPos = 1026;
constexpr UINT kBarSetBackColor = 1033;
constexpr UINT kBarSetBarColor = 1034;
constexpr int kBarColorPref = 261;
constexpr int kBarBackColorPref = 262;
constexpr int kDialogBrush = 88;
constexpr int kDialogText = 89;
constexpr int kWaitCursor = 32514;
constexpr int kUnplaced = 1073741824;

// The bar position of a percentage: truncated toward zero, and the lowest
// position for what a 32-bit integer cannot hold.
int BarPosition(double p) {
    // The range test is negated so that NaN also takes this path. 2147483647.9 still truncates to
    // 2147483647, while 2147483648 gives INT_MIN.
    if (!(p >= double(INT_MIN) && p < double(INT_MAX) + 1.0)) return INT_MIN;
    return static_cast<int>(p);
}

// Gives up the one reference held on v: a value nobody else holds goes back
// floating (the caller owns no reference), one held elsewhere stays alive.
FzlRef* Unhold(FzlRef* v) {
    if (!v) return nullptr;
    if (v->refCount > 1) {
        v->Release();
        return v;
    }
    // The count is set directly because releasing the last reference could destroy the value about
    // to be returned.
    v->refCount = 0;
    return v;
}

void RunCancellableCall(void* arg) {
    // Body of the worker thread. RunCall leaves its value in h->result with a reference held, and
    // CancellableCall collects it once the dialog has closed.
    auto* h = static_cast<CvxCancellableThing*>(arg);
    if (h->arguments && h->arguments->Count() > 0) h->RunCall(h->arguments, h->callLine, h->result);
    // Copied out of the handle before the send, so nothing after the send has to touch h.
    HWND w = h->window.load();
    // The dialog ends once this is answered: the handle may be gone after it.
    SendMessage(w, kCommand, 1, 0);
    // Balances the +1 that DlgProc notes before it starts this thread.
    NoteProgressWorker(-1);
}

}  // namespace

CvxCancellableThing::CvxCancellableThing(Fizlet* f, Tab<FzlRef*>* args, int at)
    : arguments(args), callLine(at) {
    // The argument table is borrowed: the destructor does not free it, so the caller must keep it
    // alive until the call has ended.
    fizlet = f;
    line = at;
    stopwatch.Start();
}

CvxCancellableThing::~CvxCancellableThing() {
    // CancellableCall nulls result when it takes the value over, so this releases just a value
    // that nobody collected.
    if (result) result->Release();
}

// The flag normally belongs to the interpreter, so a request made through this handle is visible
// to whatever else reads the interpreter's flag. A handle without an interpreter falls back to its
// own.
std::atomic<int>& CvxCancellableThing::CancelFlag() { return fizlet ? fizlet->pleaseCancel : ownCancel_; }

void CvxCancellableThing::Name(char* buf, int size) {
    if (buf && size > 0) std::snprintf(buf, size, "CvxCancellable %p", static_cast<void*>(this));
}

// Equality is identity, and different objects are ordered by address, which has no meaning for
// scripts beyond being consistent.
double CvxCancellableThing::Compare(FzlRef* other) {
    if (other == this) return 0;
    return reinterpret_cast<uintptr_t>(this) < reinterpret_cast<uintptr_t>(other) ? -1 : 1;
}

int CvxCancellableThing::IsCanceling() { return CancelFlag().load(std::memory_order_acquire); }
void CvxCancellableThing::PleaseCancel(int v) { CancelFlag().store(v, std::memory_order_release); }

double CvxCancellableThing::Percent() {
    std::lock_guard<std::mutex> hold(lock_);
    return percent_;
}

void CvxCancellableThing::SetPercent(double p) {
    {
        // The lock is dropped before the message is sent. From the worker, the send waits for the
        // dialog thread, which may itself be running a foreground call that reads the percentage;
        // holding the lock across the send could deadlock the two.
        std::lock_guard<std::mutex> hold(lock_);
        percent_ = p;
    }
    HWND w = window.load();
    if (w) SendDlgItemMessage(w, kBar, kBarSetPos, static_cast<WPARAM>(BarPosition(p)), 0);
}

void CvxCancellableThing::SetMessage(const char* text) {
    {
        // The text is stored even when no window is open, so it can still be read back through the
        // handle. As in SetPercent, the lock ends before the window is messaged.
        std::lock_guard<std::mutex> hold(lock_);
        message_ = text ? text : "";
    }
    HWND w = window.load();
    if (w) SetDlgItemText(w, kMessageText, text ? text : "");
}

void CvxCancellableThing::SetTitle(const char* text) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        title_ = text ? text : "";
    }
    HWND w = window.load();
    if (w) SetWindowText(w, text ? text : "");
}

void CvxCancellableThing::GetMessage(RString& out) {
    // While the dialog is up, the control's own text is the answer; the stored copy serves before
    // it opens and after it closes.
    HWND w = window.load();
    if (w) {
        GetWindowRString(w, kMessageText, out);
        return;
    }
    std::lock_guard<std::mutex> hold(lock_);
    out = message_;
}

void CvxCancellableThing::GetTitle(RString& out) {
    // Reads the window's caption while one exists. That can differ from title_, because cancelling
    // changes the caption to "Stopping" without touching the stored title.
    HWND w = window.load();
    if (w) {
        GetWindowRString(w, 0, out);
        return;
    }
    std::lock_guard<std::mutex> hold(lock_);
    out = title_;
}

FzlRef* CvxCancellableThing::Attr(const char* name, int) {
    if (!name) return nullptr;
    if (!std::strcmp(name, "elapsed")) return NewFzlDbl(fizlet, stopwatch.Read(), 0);
    if (!std::strcmp(name, "percent")) return NewFzlDbl(fizlet, Percent(), 0);
    if (!std::strcmp(name, "pleaseCancel")) return NewFzlDbl(fizlet, IsCanceling(), 0);
    if (!std::strcmp(name, "message") || !std::strcmp(name, "title")) {
        RString s;
        {
            // Scripts read the stored copies, not the window, so "title" still gives the script's
            // own text after a cancel.
            std::lock_guard<std::mutex> hold(lock_);
            s = name[0] == 'm' ? message_ : title_;
        }
        return NewFzlStr(fizlet, s, 0);
    }
    return nullptr;
}

int CvxCancellableThing::SetAttr(const char* name, FzlRef* v, FzlRef*) {
    if (!name || !v) return 0;
    if (!std::strcmp(name, "message") || !std::strcmp(name, "title")) {
        RString s;
        v->Str(s);
        if (name[0] == 'm')
            SetMessage(s);
        else
            SetTitle(s);
        return 1;
    }
    if (!std::strcmp(name, "percent")) {
        // Rounded to a whole number before storing, so 49.6 reads back as 50.
        SetPercent(std::nearbyint(v->Dbl()));
        return 1;
    }
    if (!std::strcmp(name, "pleaseCancel")) {
        const double d = std::nearbyint(v->Dbl());
        // A value outside the int range, or NaN, counts as a request to cancel, since converting
        // it would be undefined. A value such as 0.4 rounds to 0 and clears the request.
        PleaseCancel(d >= INT_MIN && d <= INT_MAX ? static_cast<int>(d) : 1);
        return 1;
    }
    return 0;
}

FzlRef* CvxCancellableThing::FunEval(const char* name, Tab<FzlRef*>& args, int at) {
    if (!name || std::strcmp(name, "ForegroundCall") || args.Count() < 1)
        return FzlRef::FunEval(name, args, at);
    // The three fg fields are the mailbox between this call and DlgProc. They are saved and
    // restored because the foreground function may itself make a ForegroundCall on the same
    // handle.
    Tab<FzlRef*>* savedArgs = fgArguments;
    FzlRef* savedResult = fgResult;
    const int savedLine = fgLine;
    fgArguments = &args;
    fgResult = nullptr;
    fgLine = at;
    HWND w = window.load();
    // The dialog thread runs the function and fills fgResult, which is read straight after, so the
    // send must not return before the handler has finished. Without a window, the function runs
    // directly when the whole call is inline; otherwise the result stays null.
    if (w)
        SendInterThreadMessage(w, kForegroundCall, 0, reinterpret_cast<LPARAM>(this));
    else if (inline_)
        RunCall(&args, at, fgResult);
    FzlRef* out = fgResult;
    fgArguments = savedArgs;
    fgResult = savedResult;
    fgLine = savedLine;
    return Unhold(out);
}

void CvxCancellableThing::RunCall(Tab<FzlRef*>* args, int at, FzlRef*& out) {
    if (!args || args->Count() < 1 || !fizlet) return;
    FzlRef* first = (*args)[0];
    RString fname;
    if (first) first->Str(fname);
    FzlRef* f = fizlet->Find(fname);
    // The first argument names the function and is removed from the caller's own table, so the
    // function sees the rest: ("f", 3, 4) becomes (3, 4).
    args->Delete(0, 1);
    // The name was copied into fname above, so the removed entry can be released here. A function
    // that takes raw arguments is exempt from this release.
    if (first && !f->RawArgs()) first->Release();
    FzlRef* r = f->FunEval(fname, *args, at);
    // The new value is referenced before the old one is released, which keeps it alive if both are
    // the same object.
    if (r) r->AddRef();
    if (out) out->Release();
    out = r;
}

void CvxCancellableThing::DialogGone() {
    // The exchange makes the cleanup run once per window. It is called both when the window is
    // destroyed and at the end of CancellableCall, and the later call finds null and returns.
    HWND w = window.exchange(nullptr);
    if (!w) return;
    // The flag is shared with the interpreter, so a request left set would outlive the call it was
    // meant for.
    PleaseCancel(0);
    vucache.Closing(w);
    GossipToListeners(nullptr, kTemplate, 5);
    SetCursor(previousCursor);
    previousCursor = nullptr;
    // A later destroy of the record finds no handle.
    SetWindowLongPtr(w, GWLP_USERDATA, 0);
}

LRESULT CvxCancellableThing::DlgProc(HWND w, UINT message, WPARAM p1, LPARAM p2) {
    switch (message) {
        case kInit: {
            AdjustNewDialog(w, kTemplate);
            // Must come before the worker starts. The worker sends its closing message to this
            // handle, and with a null one the dialog would stay open.
            window.store(w);
            SendDlgItemMessage(w, kBar, kBarSetBarColor, 0, ColorPref(kBarColorPref));
            SendDlgItemMessage(w, kBar, kBarSetBackColor, 0, ColorPref(kBarBackColorPref));
            VuCache* cache = vucache.Opening(kTemplate, 0, 1, w);
            // An inverted rectangle used as the default: unless the cache supplies a real
            // placement, right > left fails and the dialog stays where it was created.
            RecT placed{kUnplaced, kUnplaced, -kUnplaced, -kUnplaced};
            if (cache) cache->Get("placement", &placed, placed);
            if (placed.right > placed.left) {
                RECT r{};
                GetWindowRect(w, &r);
                // The saved placement supplies the position, while width and height come from the
                // dialog as it is now.
                MoveWindow(w, placed.left, placed.top, r.right - r.left, r.bottom - r.top, 1);
            }
            previousCursor =
                SetCursor(CvxCursor(reinterpret_cast<const char*>(uintptr_t(kWaitCursor)), IsHighDPI(w)));
            // Counted before the thread starts, because a quick worker could otherwise subtract
            // itself first. The failure branch below takes the count back.
            NoteProgressWorker(1);
            // A worker that never starts would never end the dialog.
            if (!StartThread(RunCancellableCall, 0, this)) {
                NoteProgressWorker(-1);
                EndDialog(w, 0);
            }
            GossipToListeners(w, kTemplate, 4);
            return 1;
        }
        case kCommand:
            // The low word holds the command: 1 is what the worker sends when it finishes and
            // closes the dialog. 2 just raises the cancel flag and changes the caption; the dialog
            // stays up until the worker has returned.
            if ((p1 & 0xFFFF) == 1) {
                EndDialog(w, 0);
            } else if ((p1 & 0xFFFF) == 2) {
                PleaseCancel(1);
                SetWindowText(w, "Stopping");
            }
            return 0;
        case kDestroy:
            DialogGone();
            return 0;
        case kSize:
            if (p1 == 1) ShowWindow(hMainWindow, 6);
            return 0;
        case kShowParent:
            ShowWindow(hMainWindow, p1 == 0 ? 6 : 9);
            return 0;
        case kPaint: {
            // Nothing is drawn, but the Begin/End pair marks the window as painted; without it
            // Windows would keep sending paint messages.
            PAINTSTRUCT ps;
            BeginPaint(w, &ps);
            EndPaint(w, &ps);
            return 1;
        }
        case kEraseBackground: {
            RECT r{};
            GetClientRect(w, &r);
            FillRect(reinterpret_cast<HDC>(p1), &r, PrefBrush(kDialogBrush));
            return 1;
        }
        case WM_SAVEVUCACHE:
            vucache.Saving(w);
            return 0;
        case kForegroundCall: {
            // The handle comes from the message, as FunEval passes itself. The function runs here
            // on the dialog thread while the caller waits for the send to return.
            auto* h = reinterpret_cast<CvxCancellableThing*>(p2);
            if (h) h->RunCall(h->fgArguments, h->fgLine, h->fgResult);
            return 0;
        }
        default:
            if (message >= kFirstControlColour && message <= kLastControlColour) {
                HDC dc = reinterpret_cast<HDC>(p1);
                // The text background uses the same colour preference as the returned brush and
                // the erased window, so the controls blend into the dialog.
                SetTextColor(dc, ColorPref(kDialogText));
                SetBkColor(dc, ColorPref(kDialogBrush));
                return reinterpret_cast<LRESULT>(PrefBrush(kDialogBrush));
            }
            return 0;
    }
}

LRESULT FzlCancellableDlgProc(HWND w, UINT message, WPARAM p1, LPARAM p2) {
    // At creation, p2 is the handle given to DialogBoxParam. Messages that arrive before this, or
    // after DialogGone has cleared the slot, find null and get 0.
    if (message == kInit) SetWindowLongPtr(w, GWLP_USERDATA, p2);
    auto* h = reinterpret_cast<CvxCancellableThing*>(GetWindowLongPtr(w, GWLP_USERDATA));
    return h ? h->DlgProc(w, message, p1, p2) : 0;
}

FzlRef* CancellableCall(Fizlet* f, Tab<FzlRef*>& args, int at) {
    if (!f) return nullptr;
    auto* h = new CvxCancellableThing(f, &args, at);
    // This reference keeps the handle alive after the "Cancellable" cell is given its old value
    // back, so the result can still be taken from it.
    h->AddRef();
    // A request left over from earlier must not stop the new call.
    f->pleaseCancel.store(0);
    FzlRef* cell = f->Find("Cancellable");
    FzlRef* saved = cell->Eval();
    // Held here so the old value survives being replaced in the cell. Putting it back afterwards
    // lets one cancellable call run inside another.
    if (saved) saved->AddRef();
    h->savedCancellable = saved;
    cell->Set(h);
    const INT_PTR shown =
        DialogBoxParam(nullptr, reinterpret_cast<const char*>(uintptr_t(kTemplate)), LiveWindow(),
                       reinterpret_cast<DLGPROC>(FzlCancellableDlgProc), reinterpret_cast<LPARAM>(h));
    // -1 means that the dialog could not be created. The window test makes sure no dialog is still
    // open, whose worker might already be running the function.
    if (shown == -1 && !h->window.load()) {
        // No dialog here: the function still runs, on this thread.
        h->inline_ = true;
        if (args.Count() > 0) h->RunCall(&args, at, h->result);
        h->inline_ = false;
    }
    h->DialogGone();
    // The script function has run since the first lookup, so the cell is found again instead of
    // reusing the earlier pointer.
    cell = f->Find("Cancellable");
    cell->Set(saved);
    if (saved) saved->Release();
    h->savedCancellable = nullptr;
    FzlRef* out = h->result;
    // Cleared before the release so that the destructor does not drop the reference now held by
    // out.
    h->result = nullptr;
    h->Release();
    return Unhold(out);
}
