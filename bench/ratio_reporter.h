#pragma once
// Console output that ends with a table worked out from the run's own times
// (ratios against a peer, speed-ups over thread counts). Another output format
// asked for gets the library's own reporting, without the table.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

class TimesReporter : public benchmark::ConsoleReporter {
public:
    TimesReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Color : OO_None) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
            times_[r.run_name.str()] = r.GetAdjustedRealTime();  // a median comes after its repetitions
        }
    }

protected:
    // Real time of each benchmark by its run name.
    std::map<std::string, double> times_;
};

// A benchmark program's main, with Reporter's table on the console.
template <class Reporter>
int RunWithReporter(int argc, char** argv) {
    bool console = true;
    for (int i = 1; i < argc; i++)
        if (std::strncmp(argv[i], "--benchmark_format=", 19) == 0 && std::strcmp(argv[i] + 19, "console") != 0)
            console = false;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (console) {
        Reporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
    } else {
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    return 0;
}
