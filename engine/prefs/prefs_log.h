#pragma once
// Log lines of the preference subsystem: why a preference or configuration
// file was refused, which preference fell back to its factory value. Lines go
// to the engine log once it is open (standard error before that); the last
// one is kept so callers can show it.

void PrefsLog(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The most recent line logged (without its newline); "" before the first.
const char* PrefsLastLog();
// Number of lines logged since the process started.
int PrefsLogCount();
