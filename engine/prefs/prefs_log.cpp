/*
 * Formats each message into a local buffer, stores it as the last line under a mutex and passes it
 * to the engine log or standard error.
 */
#include "engine/prefs/prefs_log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "engine/platform/loggia.h"

namespace {

std::mutex log_mutex;
char last_line[512];
int line_count;

}  // namespace

void PrefsLog(const char* fmt, ...) {
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    // vsnprintf cuts longer messages to 511 characters plus the closing zero.
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    {
        std::lock_guard<std::mutex> hold(log_mutex);
        std::snprintf(last_line, sizeof last_line, "%s", line);
        line_count++;
    }
    if (loggia)
        loggia->ReportLogged(line);
    else
        std::fprintf(stderr, "Corvex prefs: %s\n", line);
}

const char* PrefsLastLog() { return last_line; }

int PrefsLogCount() { return line_count; }
