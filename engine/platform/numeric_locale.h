#pragma once
// The engine writes and reads every number in its files, messages to peers and
// scripts as C text ("0.5"), through the C library's printf and strtod
// families, which follow the thread's locale. A host may have set a locale of
// its own with another decimal point (a toolkit sets the user's at start), so
// the engine's work runs under a per-thread locale whose numbers are C's and
// whose other categories are the host's.

#include <locale.h>

// Scope of the engine's work on the constructing thread: on a thread whose
// decimal point is already '.', nothing is changed (the usual case, and free);
// otherwise the thread's locale gets the C numeric category until the scope
// ends, and is then put back. Not to be handed to another thread.
class CNumericScope {
public:
    // With forThread, the whole C locale is set even when the decimal point
    // is '.' now: a thread of the engine's own keeps it for its whole life,
    // whatever the host sets later.
    explicit CNumericScope(bool forThread = false);
    ~CNumericScope();
    CNumericScope(const CNumericScope&) = delete;
    CNumericScope& operator=(const CNumericScope&) = delete;

private:
    locale_t mine_ = locale_t(0);
    locale_t before_ = locale_t(0);
};
