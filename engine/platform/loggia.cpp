#include "engine/platform/loggia.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "engine/platform/files.h"
#include "engine/platform/text_utils.h"
#include "engine/platform/window.h"

Loggia* loggia = nullptr;

Loggia::Loggia() {
    InitializeCriticalSection(&lock_);
    char* found = nullptr;
    const char* folder = home_app_dir;
    if (!folder) folder = found = FindUserFolder();
    if (folder) {
        RString dir = folder;
        if (dir.HasSuffix("/")) dir.SetChar(dir.Len() - 1, 0);
        logPath_.MultiCat(dir, "/", kLogName);
        // Replaced at every start, yet appended to: a second engine process
        // on the same user folder truncates the log, and without O_APPEND
        // each would go on writing at its own offset, over the other's lines
        // and after a run of zero bytes.
        const int fd = open(logPath_, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666);
        if (fd >= 0 && !(file_ = fdopen(fd, "a"))) close(fd);
    }
    std::free(found);
    threadExit_ = CreateSemaphore(nullptr, 0, 100000, nullptr);
    wake_ = CreateSemaphore(nullptr, 0, 100000, nullptr);
    threadStarted_ = threadExit_ && wake_ && StartThread(&Loggia::Thread, 0, this);
}

Loggia::~Loggia() {
    stop_.store(1);
    // Without a flush thread nothing will ever post its exit.
    if (threadStarted_) {
        ReleaseSemaphore(wake_, 1, nullptr);
        WaitForSingleObject(threadExit_, INFINITE);
    }
    CloseHandle(threadExit_);
    CloseHandle(wake_);
    Flush();
    if (file_) std::fclose(file_);
    file_ = nullptr;
    DeleteCriticalSection(&lock_);
}

void Loggia::Lock() { EnterCriticalSection(&lock_); }
void Loggia::Unlock() { LeaveCriticalSection(&lock_); }

void Loggia::LogMessageLocked(const char* text) {
    if (!text || !*text || !file_) return;
    std::fputs(text, file_);
    if (text[std::strlen(text) - 1] != '\n') std::fputc('\n', file_);
    linesWritten_++;
}

void Loggia::LogDupesLocked() {
    if (file_) std::fprintf(file_, "(repeated %d more times)\n", repeatCount_);
    repeatCount_ = 0;
}

void Loggia::LogRepeating(const char* msg) {
    if (!msg) msg = "";
    Lock();
    if (lastMessage_.Len() == 0) {
        lastMessage_ = msg;
        repeatCount_ = 0;
        LogMessageLocked(msg);
    } else if (lastMessage_ == msg) {
        repeatCount_++;
    } else {
        if (repeatCount_ > 0) LogDupesLocked();
        lastMessage_ = msg;
        repeatCount_ = 0;
        LogMessageLocked(msg);
    }
    fresh_.Start();
    Unlock();
}

void Loggia::ReportError(const char* msg) {
    char stamp[64];
    time_t now = std::time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S >>> ", &local);
    RString line;
    line.MultiCat(stamp, msg ? msg : "");
    ReportLogged(line);
    Flush();
}

void Loggia::ReportLogged(const char* msg) {
    LogRepeating(msg);
    ForwardToStatus(msg);
}

void Loggia::ReportUnforwarded(const char* msg) { LogRepeating(msg); }

void Loggia::ReportInfo(const char* msg) {
    Lock();
    bool fresh = fresh_.Read() < kFreshSeconds;
    Unlock();
    if (!fresh) ForwardToStatus(msg);
}

HWND statusLineWindow = nullptr;

void Loggia::ForwardToStatus(const char* msg) {
    // The library makes no status line, so there it shows nothing; a host
    // that supplies windows names its status line here.
    if (!msg || !statusLineWindow) return;
    SendMessage(statusLineWindow, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(msg));
}

void Loggia::Flush() {
    Lock();
    if (lastMessage_.Len() && repeatCount_ > 0) LogDupesLocked();
    if (linesWritten_ != linesAtFlush_) {
        if (file_) std::fflush(file_);
        lastMessage_.Clear();
        repeatCount_ = 0;
        linesAtFlush_ = linesWritten_;
    }
    Unlock();
}

void Loggia::Thread(void* arg) {
    auto* self = static_cast<Loggia*>(arg);
    setThreadDescription(static_cast<unsigned long>(GetCurrentThreadId()), L"Corvex.logger");
    while (!self->stop_.load()) {
        WaitForSingleObject(self->wake_, kFlushPeriodMs);
        self->Flush();
    }
    // The destructor may free self as soon as this is posted.
    ReleaseSemaphore(self->threadExit_, 1, nullptr);
}

Loggia** OpenLoggia() {
    Loggia* old = loggia;
    loggia = nullptr;
    delete old;
    loggia = new Loggia();
    return &loggia;
}
