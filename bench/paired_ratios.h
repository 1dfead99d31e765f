#pragma once
// A console table of ours / peer worked out from every repetition of a run,
// for benchmarks that run a peer side by side. Run with
// --benchmark_repetitions=N --benchmark_enable_random_interleaving=true: each
// round then runs every benchmark once in a random order, so repetition i of
// ours and of its peer ran close together in time, under the same load. The
// table gives the ratio of the medians and the spread of the paired ratios
// (repetition i against repetition i), which is what a loaded machine moves.
// A pair that names a counter (a CPU time both runs report, say) gets a
// second row worked out the same way from that counter. The table ends with
// the machine's load average at the start and at the end of the run.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench/ratio_reporter.h"

struct RatioPair {
    RatioPair(std::string label, std::string ours, std::vector<std::string> peers, std::string counter = "")
        : label(std::move(label)),
          ours(std::move(ours)),
          peers(std::move(peers)),
          counter(std::move(counter)) {}
    std::string label;
    std::string ours;                // run name, e.g. "BM_X/1/real_time"
    std::vector<std::string> peers;  // the peer's forms; the one with the lower median counts
    std::string counter;             // also paired on this counter when both runs report it
};

class PairedRatioReporter : public TimesReporter {
public:
    explicit PairedRatioReporter(std::vector<RatioPair> pairs) : pairs_(std::move(pairs)) {
        loadAtStart_ = Load();
    }

    void ReportRuns(const std::vector<Run>& runs) override {
        TimesReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (!r.error_occurred && r.run_type == Run::RT_Iteration) {
                reps_[r.run_name.str()].push_back(r.GetAdjustedRealTime());
                for (const auto& c : r.counters)
                    counters_[r.run_name.str() + "\n" + c.first].push_back(c.second);
            }
    }

    void Finalize() override {
        bool header = false;
        for (const RatioPair& p : pairs_) {
            const std::vector<double>* ours = Reps(p.ours);
            const std::vector<double>* peer = nullptr;
            std::string peerName;
            for (const std::string& name : p.peers) {
                const std::vector<double>* r = Reps(name);
                if (r && (!peer || Median(*r) < Median(*peer))) peer = r, peerName = name;
            }
            if (!ours || !peer || Median(*peer) <= 0) continue;
            if (!header)
                std::printf("\nours / peer (median of %zu repetitions; min-max of the paired ratios)\n",
                            ours->size());
            header = true;
            Row(p.label, *ours, *peer, peerName);
            if (p.counter.empty()) continue;
            auto oc = counters_.find(p.ours + "\n" + p.counter);
            auto pc = counters_.find(peerName + "\n" + p.counter);
            if (oc != counters_.end() && pc != counters_.end() && Median(pc->second) > 0)
                Row(p.label + ", " + p.counter, oc->second, pc->second, peerName);
        }
        if (header)
            std::printf("load average (1 min): %.2f at the start, %.2f at the end\n", loadAtStart_, Load());
        TimesReporter::Finalize();
    }

private:
    // Every repetition of a run, or only its median when the repetitions
    // were not reported (--benchmark_report_aggregates_only).
    const std::vector<double>* Reps(const std::string& name) {
        auto it = reps_.find(name);
        if (it != reps_.end() && !it->second.empty()) return &it->second;
        auto median = times_.find(name);
        if (median == times_.end()) return nullptr;
        std::vector<double>& one = reps_[name];
        one.assign(1, median->second);
        return &one;
    }
    static void Row(const std::string& label, const std::vector<double>& ours,
                    const std::vector<double>& peer, const std::string& peerName) {
        std::vector<double> paired;
        for (size_t i = 0; i < ours.size() && i < peer.size(); i++)
            if (peer[i] > 0) paired.push_back(ours[i] / peer[i]);
        std::printf("%-44s %6.3g", label.c_str(), Median(ours) / Median(peer));
        if (paired.size() > 1)
            std::printf("  (%.3g-%.3g, paired median %.3g)", *std::min_element(paired.begin(), paired.end()),
                        *std::max_element(paired.begin(), paired.end()), Median(paired));
        std::printf("  against %s\n", peerName.c_str());
    }
    static double Load() {
        double l[1] = {-1};
        return getloadavg(l, 1) == 1 ? l[0] : -1;
    }
    static double Median(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
    }

    std::vector<RatioPair> pairs_;
    double loadAtStart_ = -1;
    std::map<std::string, std::vector<double>> reps_;
    std::map<std::string, std::vector<double>> counters_;  // by run name, a newline, the counter's name
};

// A benchmark program's main with the paired table on the console.
inline int RunWithPairedRatios(int argc, char** argv, std::vector<RatioPair> pairs) {
    bool console = true;
    for (int i = 1; i < argc; i++)
        if (std::strncmp(argv[i], "--benchmark_format=", 19) == 0 &&
            std::strcmp(argv[i] + 19, "console") != 0)
            console = false;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (console) {
        PairedRatioReporter reporter(std::move(pairs));
        benchmark::RunSpecifiedBenchmarks(&reporter);
    } else {
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    return 0;
}
