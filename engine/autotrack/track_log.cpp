/*
 * Formats its arguments into a fixed stack buffer before handing the text to loggia, if set.
 */
#include "engine/autotrack/track_log.h"

#include <cstdarg>
#include <cstdio>

#include "engine/platform/loggia.h"

void TrackLog(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (loggia) loggia->ReportLogged(text);
}
