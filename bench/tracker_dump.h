#pragma once
// With CORVEX_BENCH_DUMP set, a tracking bench appends one line per run to
// that file: the run's name, an optional note, and an FNV-1a hash of every
// tracker's history (status, position and figure of merit to the bit), so
// that a change meant to leave the results alone can be checked against the
// dump made before it.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/scenedb/cvxi.h"

template <class Trackers>
void DumpTrackerHistories(const char* run, const std::string& note, CvxI& app, const Trackers& trackers,
                          int frames) {
    const char* path = std::getenv("CORVEX_BENCH_DUMP");
    if (!path) return;
    uint64_t hash = 1469598103934665603ull;
    auto add = [&](const void* p, size_t n) {
        for (size_t i = 0; i < n; i++) hash = (hash ^ static_cast<const uint8_t*>(p)[i]) * 1099511628211ull;
    };
    for (TkInt t : trackers)
        for (int f = 0; f < frames; f++) {
            PoinT uv;
            double fom = 0;
            const int status = app.GetTrackerHistory(t, f, uv, fom, 1);
            add(&status, sizeof status);
            add(&uv, sizeof uv);
            add(&fom, sizeof fom);
        }
    if (FILE* out = std::fopen(path, "a")) {
        if (note.empty())
            std::fprintf(out, "%s %016llx\n", run, static_cast<unsigned long long>(hash));
        else
            std::fprintf(out, "%s %s %016llx\n", run, note.c_str(), static_cast<unsigned long long>(hash));
        std::fclose(out);
    }
}
