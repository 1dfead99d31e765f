#pragma once
// Loggia: the engine's error log. One per process; writes error and warning
// lines to "Corvex_error_log.txt" in the user folder, folds runs of identical
// lines into one line plus a repeat count, flushes from a background thread
// every two seconds and mirrors messages onto the status line.

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "engine/platform/rstring.h"
#include "engine/platform/threads.h"
#include "engine/platform/timers.h"
#include "engine/platform/window_types.h"

class Loggia {
public:
    static constexpr const char* kLogName = "Corvex_error_log.txt";
    // A logged message keeps the status line this long before information may replace it.
    static constexpr double kFreshSeconds = 3.0;
    static constexpr DWORD kFlushPeriodMs = 2000;

    // Opens the log in the user folder (home_app_dir, else the folder
    // FindUserFolder names), replacing the previous run's log.
    Loggia();
    virtual ~Loggia();
    Loggia(const Loggia&) = delete;
    Loggia& operator=(const Loggia&) = delete;

    // Time-stamped ("%Y-%m-%d %H:%M:%S >>> "), logged, shown and flushed at once.
    void ReportError(const char* msg);
    // Logged (repeats folded) and shown on the status line.
    void ReportLogged(const char* msg);
    // Logged only.
    void ReportUnforwarded(const char* msg);
    // Shown only, and only when no logged message is fresh (kFreshSeconds).
    void ReportInfo(const char* msg);
    // Puts msg on the status line of the current document's main window.
    virtual void ForwardToStatus(const char* msg);

    // Writes a pending repeat line; when lines were written since the last
    // flush, flushes the file and forgets the last message.
    void Flush();
    void Lock();
    void Unlock();
    void LogMessageLocked(const char* text);
    void LogDupesLocked();
    // The flush thread's body; arg is the Loggia.
    static void Thread(void* arg);

    const char* Path() const { return logPath_; }
    bool IsOpen() const { return file_ != nullptr; }

private:
    void LogRepeating(const char* msg);

    RString logPath_;
    FILE* file_ = nullptr;
    RString lastMessage_;
    int32_t repeatCount_ = 0;
    int32_t linesWritten_ = 0;
    int32_t linesAtFlush_ = 0;
    uTimer fresh_;
    CRITICAL_SECTION lock_{nullptr};
    std::atomic<int32_t> stop_{0};
    HANDLE threadExit_ = nullptr;
    HANDLE wake_ = nullptr;  // lets the destructor end the flush thread's wait early
    bool threadStarted_ = false;
};

// The window that shows information messages; null in the library build.
extern HWND statusLineWindow;

// The process's one log (null until OpenLoggia).
extern Loggia* loggia;

// Creates the log (replacing an earlier one) and returns &loggia.
Loggia** OpenLoggia();
