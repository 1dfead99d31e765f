// The generic progress dialog and the library's rule for it: with no dialog
// to show, the worker runs on the calling thread and its end report is the
// result, so that a long operation still does its work (a worker that never
// started would leave its caller believing the work was done elsewhere).

#include "engine/platform/progress_dialog.h"

#include <cmath>
#include <cstdint>
#include <new>

#include "engine/platform/loggia.h"
#include "engine/platform/placeholders.h"
#include "engine/platform/threads.h"
#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/prefs/color_prefs.h"

namespace {

constexpr UINT kInitDialog = 272;
constexpr UINT kTimer = 275;
constexpr UINT kBarSetPos = 1026;
constexpr UINT kBarSetBackColor = 1033;
constexpr UINT kBarSetBarColor = 1034;
constexpr int kBarColorPref = 261;
constexpr int kBarBackColorPref = 262;
constexpr UINT_PTR kTickTimer = 0;

CvxProgressive* RecordOf(HWND w) {
    return reinterpret_cast<CvxProgressive*>(GetWindowLongPtr(w, GWLP_USERDATA));
}

std::atomic<int> gWorkersRunning{0};
// Marks a dialog whose Cancel was pressed: the flag is raised once.
constexpr const char* kCancelledProp = "CvxProgressCancelled";

void WorkerThread(void* arg) {
    auto* record = static_cast<CvxProgressive*>(arg);
    record->worker(record);
    gWorkersRunning.fetch_sub(1);
}

void LogRefusal(const char* why) {
    if (loggia) loggia->ReportLogged(why);
}

// The library's stand-in: a window record answers the dialog's messages
// while the worker runs here; its end report ends the stand-in like the
// dialog.
int RunOnCallingThread(CvxProgressive* record) {
    HWND w = NewMacWindowStruct();
    if (!w) {
        LogRefusal("Progress: no window record for the operation; it did not run.");
        return -1;
    }
    w->proc = GenericProgressDlgProc;
    w->userData = reinterpret_cast<LONG_PTR>(record);
    w->dialog = new (std::nothrow) MyDialogInfo{nullptr, 0, 0};
    if (!w->dialog) {
        DeleteMacWindowStruct(w);
        LogRefusal("Progress: no window record for the operation; it did not run.");
        return -1;
    }
    if (static_cast<const char*>(record->title)[0]) SetWindowText(w, record->title);
    record->dialog = w;
    record->worker(record);
    const int result = w->dialog->ended ? static_cast<int>(w->dialog->result) : -1;
    if (result < 0) LogRefusal("Progress: the operation ended without reporting its result.");
    record->dialog = nullptr;
    DeleteMacWindowStruct(w);
    return result;
}

}  // namespace

INT_PTR GenericProgressDlgProc(HWND w, UINT message, WPARAM p1, LPARAM p2) {
    switch (message) {
        case kInitDialog: {
            auto* record = reinterpret_cast<CvxProgressive*>(p2);
            SetWindowLongPtr(w, GWLP_USERDATA, p2);
            AdjustNewDialog(w, kProgressTemplate);
            record->dialog = w;
            SendDlgItemMessage(w, kProgressBar, kBarSetBarColor, 0, ColorPref(kBarColorPref));
            SendDlgItemMessage(w, kProgressBar, kBarSetBackColor, 0, ColorPref(kBarBackColorPref));
            if (static_cast<const char*>(record->title)[0]) SetWindowText(w, record->title);
            SetTimer(w, kTickTimer, 1000, nullptr);
            gWorkersRunning.fetch_add(1);
            // A worker that never starts would never end the dialog.
            if (!StartThread(WorkerThread, 0, record)) {
                gWorkersRunning.fetch_sub(1);
                LogRefusal("Progress: the operation's thread could not be started; it did not run.");
                EndDialog(w, -1);
            }
            return 1;
        }
        case kTimer: {
            CvxProgressive* record = RecordOf(w);
            if (record && record->percent) {
                const long at = std::lround(record->percent->load(std::memory_order_relaxed));
                SendDlgItemMessage(w, kProgressBar, kBarSetPos, static_cast<WPARAM>(at < 0 ? 0 : at), 0);
            }
            return 1;
        }
        case WM_COMMAND: {
            CvxProgressive* record = RecordOf(w);
            if (LOWORD(p1) == kProgressCancel) {
                if (GetProp(w, kCancelledProp)) return 1;
                SetProp(w, kCancelledProp, reinterpret_cast<HANDLE>(uintptr_t(1)));
                if (record && record->cancel) record->cancel->store(1);
                EnableWindow(GetDlgItem(w, kProgressCancel), 0);
            } else if (LOWORD(p1) == kProgressDone) {
                EndDialog(w, HIWORD(p1));
            }
            return 1;
        }
        case WM_DESTROY:
            KillTimer(w, kTickTimer);
            return 0;
        default:
            return 0;
    }
}

int ShowProgressive(CvxProgressive* record) {
    if (!record || !record->worker) {
        LogRefusal("Progress: an operation without a worker was not run.");
        return -1;
    }
    const INT_PTR shown =
        DialogBoxParam(nullptr, reinterpret_cast<const char*>(uintptr_t(kProgressTemplate)), record->parent,
                       GenericProgressDlgProc, reinterpret_cast<LPARAM>(record));
    if (shown != -1) return static_cast<int>(shown);
    return RunOnCallingThread(record);
}

void EndProgressive(CvxProgressive* record, int result) {
    if (!record) return;
    SendMessage(record->dialog, WM_COMMAND, MAKEWPARAM(kProgressDone, result), 0);
}

int ProgressWorkersRunning() { return gWorkersRunning.load(); }

void NoteProgressWorker(int delta) { gWorkersRunning.fetch_add(delta); }

double ProgressPercent(int frame, int first, int last) {
    if (last <= first) return frame >= first ? 100.0 : 0.0;
    return 100.0 * (static_cast<double>(frame) - first) / (static_cast<double>(last) - first);
}
