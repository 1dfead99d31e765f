// The solver's message path on the engine object and a solve's side of it.

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/phases/phase.h"
#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/driver/crank.h"

namespace {

constexpr int kSolverLogSetting = 76;
constexpr UINT kShowQueuedMessages = 0xF10;
constexpr int kLogListId = 1182;
constexpr UINT kListDeleteString = 386;
constexpr UINT kListSetCurSel = 390;
constexpr UINT kListGetCount = 395;
constexpr int kMessageBytes = 4096;

char* CopyText(const char* text) {
    size_t n = std::strlen(text) + 1;
    char* p = static_cast<char*>(std::malloc(n));
    if (p) std::memcpy(p, text, n);
    return p;
}

}  // namespace

void CvxI::EnqueueMessage(const char* text) {
    if (!text) return;
    if (!solverWnd && !messageCallback) return;
    // The host's logger takes its own lock and may call back into the engine:
    // calling it under the message lock could deadlock against the host's
    // thread, so it is called before the lock is taken.
    if (messageCallback) messageCallback(text);
    if (!solverWnd) return;

    EnterCriticalSection(&solverMessageLock);
    const bool replaces = text[0] == '\r';
    int n = messageQueue.Count();
    if (replaces && n > 0) {
        char* old = messageQueue[n - 1];
        bool oldHadCR = old && old[0] == '\r';
        std::free(old);
        messageQueue[n - 1] = CopyText(oldHadCR ? text : text + 1);
    } else {
        if (n == messageQueue.Capacity()) messageQueue.Reserve(n + std::max(n * 3 / 8, 256));
        messageQueue.Append(CopyText(text));
    }

    RString log;
    GetRS(log, kClassScene, kSolverLogSetting);
    RString updated;
    int len = log.Len();
    if (replaces && len > 2) {
        // Drop the last line: keep everything up to the line feed before the
        // log's final character.
        const char* s = log;
        int cut = -1;
        for (int i = len - 2; i >= 0; i--) {
            if (s[i] == '\n') {
                cut = i;
                break;
            }
        }
        updated.Substr(log, 0, cut + 1);
        updated += text + 1;
    } else {
        updated = log;
        updated += text;
    }
    updated += "\n";
    SetS(updated, kClassScene, kSolverLogSetting);
    LeaveCriticalSection(&solverMessageLock);

    if (messageTimer.Read() >= 2.0) FlushMessages();
}

void CvxI::FlushMessages() {
    if (!solverWnd) return;
    SendMessage(solverWnd, kShowQueuedMessages, 0, 0);
    messageTimer.Start();
}

void CvxI::DisplayMessages() {
    HWND list = GetDlgItem(solverWnd, kLogListId);
    EnterCriticalSection(&solverMessageLock);
    if (messageQueue.Count() == 0) {
        LeaveCriticalSection(&solverMessageLock);
        return;
    }
    int n = static_cast<int>(SendMessage(list, kListGetCount, 0, 0));
    for (char* line : messageQueue) {
        if (!line) continue;
        const char* shown = line;
        if (line[0] == '\r') {
            if (n > 0) SendMessage(list, kListDeleteString, static_cast<WPARAM>(n - 1), 0);
            shown = line + 1;
        }
        n = static_cast<int>(SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(shown))) + 1;
    }
    SendMessage(list, kListSetCurSel, static_cast<WPARAM>(n - 1), 0);
    FreeMessageBuffers();
    LeaveCriticalSection(&solverMessageLock);
}

void CvxI::FreeMessageBuffers() {
    for (char* line : messageQueue) std::free(line);
    messageQueue.ZeroCount();
}

CvxI* Crank::Engine() const { return phase ? phase->engine : nullptr; }

void Crank::CrankMessage(const char* format, ...) {
    CvxI* app = Engine();
    if (!app || !format) return;
    if (!app->solverWnd && !app->messageCallback) return;
    char buffer[kMessageBytes];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    app->EnqueueMessage(buffer);
}

void Crank::CrankPhase(const char* text) {
    CvxI* app = Engine();
    if (app && app->solverWnd) SetWindowText(app->solverWnd, text);
}
