#pragma once
// uTimer: the engine's stopwatch on the monotonic clock, counted in 100 ns units.
// OScope: a profiling aid; code marks the end of named steps, the scope keeps
// the latest fifteen durations of each step and writes their medians to a
// report file in the user folder.

#include <cstdint>

#include "engine/platform/rstring.h"
#include "engine/platform/tab.h"

class uTimer {
public:
    // Large enough for every MinSec text.
    static constexpr int kMinSecSize = 64;

    uTimer();
    void Start();
    // Seconds since Start (since the counter's origin when never started).
    double Read() const;
    // As Read, and restarts from the counter value just read.
    double ReadAndReset();
    // Adds the time since Start to the total and counts one interval.
    void Stop();
    double Average() const { return count_ ? total_ / count_ : 0.0; }
    double Total() const { return total_; }
    int Count() const { return count_; }

    // Read as "12.3 sec", "1:01.2 min:sec" or "1:02:03.5 hr:min:sec";
    // buffer holds at least kMinSecSize bytes.
    char* MinSec(char* buffer) const;
    const char* MinSec(RString& out) const;
    static char* FormatMinSec(double seconds, char* buffer);

private:
    int64_t start_ = 0;
    double total_ = 0.0;
    int32_t count_ = 0;
};

// A named ring of the latest fifteen samples (seconds).
class ScopeTrace {
public:
    static constexpr int kSamples = 15;

    explicit ScopeTrace(const char* name = "") : name_(name) {}
    void Add(double seconds);
    // Median of the stored samples (the upper middle one for an even count); 0 when none.
    double Net() const;
    const RString& Name() const { return name_; }
    // Number of stored samples.
    int Stored() const { return count_ < kSamples ? count_ : kSamples; }

private:
    RString name_;
    double samples_[kSamples] = {};
    // 0..15 while filling; once full 15..29, naming slot count-15 as the next to overwrite.
    int32_t count_ = 0;
};

class OScope {
public:
    explicit OScope(const char* name);
    ~OScope();
    OScope(const OScope&) = delete;
    OScope& operator=(const OScope&) = delete;

    void SetEnable(int enable) { enable_ = enable; }
    void Start();
    // Records the time since the previous mark (or since Start) under step.
    void MarkEndOf(const char* step);
    // Records the overall time and an end mark, then writes the report.
    void Finish();
    void Clear();

    int MarkCount() const { return marks_.Count(); }
    const ScopeTrace& Mark(int i) const { return *marks_[i]; }
    const ScopeTrace& Overall() const { return overall_; }
    // "scope_" + name + ".txt" in the user folder; path separators in the name become "_".
    RString ReportPath() const;
    // "%.3lg sec" / "msec" / "usec" / "nsec" by size.
    static void FormatDuration(double seconds, char* buffer, int size);

private:
    RString name_;
    Tab<ScopeTrace*> marks_;  // owned, in first-seen order
    int32_t cursor_ = 0;
    uTimer step_;
    uTimer whole_;
    ScopeTrace overall_{"Overall"};
    int32_t enable_ = 1;
};
