#pragma once
// printf-style lines for the engine log from automatic tracking (cut at 255
// characters; nothing when there is no log).

void TrackLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
