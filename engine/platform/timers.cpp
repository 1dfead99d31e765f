/*
 * Times code with the performance counter and condenses repeated timings of named steps into
 * medians. A uTimer holds one starting tick and turns the distance to the present tick into
 * seconds. An OScope runs two of them, one restarted at each mark and one spanning the whole pass.
 * A pass is Start, then MarkEndOf after each step, then Finish, which rewrites the report; samples
 * pile up from pass to pass until Clear. With the scope disabled these three calls do nothing.
 */
#include "engine/platform/timers.h"

#include <cmath>
#include <cstdio>
#include <new>

#include "engine/platform/files.h"

namespace {

int64_t Counter() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

// Counter period in seconds, fixed by the first timer built (thread-safe first use).
double Period() {
    // The check for a positive frequency guards the division. If the query fails, 1e-7 (100 ns a
    // tick) stands in, so the period is never zero or infinite.
    static const double period = [] {
        LARGE_INTEGER f;
        return QueryPerformanceFrequency(&f) && f.QuadPart > 0 ? 1.0 / static_cast<double>(f.QuadPart) : 1e-7;
    }();
    return period;
}

}  // namespace

// uTimer -------------------------------------------------------------------

uTimer::uTimer() { Period(); }

void uTimer::Start() { start_ = Counter(); }

double uTimer::Read() const { return static_cast<double>(Counter() - start_) * Period(); }

// One counter value both ends this interval and begins the next, so back-to-back intervals add up
// without a gap.
double uTimer::ReadAndReset() {
    int64_t now = Counter();
    double t = static_cast<double>(now - start_) * Period();
    start_ = now;
    return t;
}

// start_ is left alone: a second Stop without a new Start adds the time since the same start
// again.
void uTimer::Stop() {
    total_ += static_cast<double>(Counter() - start_) * Period();
    count_++;
}

char* uTimer::FormatMinSec(double t, char* buffer) {
    // For 3723.5 seconds, m is 62 and s is 3.5; h then becomes 1 with 2 minutes left, giving
    // "1:02:03.5 hr:min:sec".
    double m = std::floor(t / 60.0);
    double s = t - 60.0 * m;
    if (m >= 60.0) {
        double h = std::floor(m / 60.0);
        std::snprintf(buffer, kMinSecSize, "%lg:%02.0lf:%04.1lf hr:min:sec", h, m - 60.0 * h, s);
    } else if (m != 0.0) {  // a NaN lands here too
        std::snprintf(buffer, kMinSecSize, "%lg:%04.1lf min:sec", m, s);
    } else {
        std::snprintf(buffer, kMinSecSize, "%.1lf sec", s);
    }
    return buffer;
}

char* uTimer::MinSec(char* buffer) const { return FormatMinSec(Read(), buffer); }

const char* uTimer::MinSec(RString& out) const {
    char buffer[kMinSecSize];
    out = MinSec(buffer);
    return out;
}

// ScopeTrace ---------------------------------------------------------------

void ScopeTrace::Add(double seconds) {
    if (count_ < kSamples) {
        samples_[count_++] = seconds;
        return;
    }
    // At count_ 15 this overwrites slot 0, at 29 slot 14; the count then reaches 30 and wraps to
    // 15, not 0, so Stored stays at fifteen.
    samples_[count_ - kSamples] = seconds;
    if (++count_ >= 2 * kSamples) count_ = kSamples;
}

// Sorts a copy, because the order in samples_ tells Add which sample is the oldest.
double ScopeTrace::Net() const {
    int n = Stored();
    if (n == 0) return 0.0;
    // At most fifteen samples: an insertion sort is all it takes.
    double sorted[kSamples];
    for (int i = 0; i < n; i++) {
        double v = samples_[i];
        int j = i;
        for (; j > 0 && sorted[j - 1] > v; j--) sorted[j] = sorted[j - 1];
        sorted[j] = v;
    }
    return sorted[n / 2];
}

// OScope -------------------------------------------------------------------

OScope::OScope(const char* name) : name_(name ? name : "") {}

OScope::~OScope() {
    Clear();
    marks_.Free();
}

// Deletes the traces while the table still lists them, so the destructor must call this before
// freeing the table. The overall trace keeps its samples.
void OScope::Clear() {
    for (ScopeTrace* t : marks_) delete t;
    marks_.ZeroCount();
    cursor_ = 0;
}

void OScope::Start() {
    if (!enable_) return;
    cursor_ = 0;
    step_.Start();
    whole_.Start();
}

void OScope::MarkEndOf(const char* step) {
    if (!enable_) return;
    if (!step) step = "";
    double d = step_.ReadAndReset();
    // The search starts at the cursor, not at 0, so a name marked twice in one pass gets two
    // traces. Marks A, B, A fill slots 0, 1 and 2, and the next pass finds the same three again.
    for (int i = cursor_; i < marks_.Count(); i++) {
        if (marks_[i]->Name() == step) {
            marks_[i]->Add(d);
            cursor_ = i + 1;
            return;
        }
    }
    auto* t = new (std::nothrow) ScopeTrace(step);
    if (!t) return;
    int at = marks_.Append(t);
    // The trace is not in the table when Append fails, so it must be deleted here.
    if (at < 0) {
        delete t;
        return;
    }
    t->Add(d);
    cursor_ = at + 1;
}

// The unit is chosen so that the number is readable: 0.0025 fails the first test, passes the
// second and prints as "2.5 msec". Zero falls through to nsec.
void OScope::FormatDuration(double v, char* buffer, int size) {
    if (v > 1)
        std::snprintf(buffer, size, "%.3lg sec", v);
    else if (v > 0.001)
        std::snprintf(buffer, size, "%.3lg msec", v * 1000);
    else if (v > 1e-6)
        std::snprintf(buffer, size, "%.3lg usec", v * 1e6);
    else
        std::snprintf(buffer, size, "%.3lg nsec", v * 1e9);
}

RString OScope::ReportPath() const {
    RString path;
    path.Own(FindUserFolder());
    if (path.Len() == 0) return path;
    RString safe = name_;
    safe.Replace('/', '_');
    safe.Replace('\\', '_');
    path.MultiCat("/scope_", safe, ".txt");
    return path;
}

// Reports go to the user folder rather than a fixed name in a shared
// temporary folder, where another user could plant a link in its place.
void OScope::Finish() {
    if (!enable_) return;
    // The overall time is read first, so that neither the end mark nor writing the file counts
    // towards it. Both samples are kept even if no report can be written.
    overall_.Add(whole_.ReadAndReset());
    MarkEndOf("*END*");
    RString path = ReportPath();
    if (path.Len() == 0) return;
    FILE* f = std::fopen(path, "w");
    if (!f) return;
    char text[64];
    std::fprintf(f, "Scope trace: %s\n", static_cast<const char*>(name_));
    for (const ScopeTrace* t : marks_) {
        FormatDuration(t->Net(), text, sizeof text);
        std::fprintf(f, "%s\t%s\n", static_cast<const char*>(t->Name()), text);
    }
    FormatDuration(overall_.Net(), text, sizeof text);
    std::fprintf(f, "Overall\t%s\n", text);
    std::fclose(f);
}
