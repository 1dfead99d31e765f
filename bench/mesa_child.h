#pragma once
// Mesa's software GL timed in a child process: llvmpipe fixes its rasterizer
// thread count when its first context is made, so each thread count runs in
// a process of its own (LP_NUM_THREADS), on its own X server, and hands its
// frame times back through a pipe. What the child draws is the caller's: the
// child inherits everything built before the fork.

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "testsupport/gl_headless.h"

struct MesaRun {
    std::vector<double> seconds;  // one per timed frame; empty when GL could not be had
    int covered = 0;              // what count made of the last picture
};

// setup runs once on a w x h drawable, then draw frames + 1 times, each ended
// by glFinish and timed; the first (which uploads) is left out.
inline MesaRun RunMesaChild(int threads, int w, int h, int frames, const std::function<void()>& setup,
                            const std::function<void()>& draw,
                            const std::function<int(corvex::test::HeadlessGL&)>& count) {
    MesaRun run;
    int fds[2];
    if (pipe(fds) != 0) return run;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 1);
        std::string why;
        corvex::test::HeadlessGL* gl = corvex::test::HeadlessGL::Get(&why);
        std::vector<double> out;
        if (gl && gl->Use(w, h)) {
            setup();
            for (int k = 0; k <= frames; k++) {
                const auto t0 = std::chrono::steady_clock::now();
                draw();
                glFinish();
                if (k > 0)
                    out.push_back(
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            }
            out.push_back(count(*gl));
        }
        if (!out.empty() && write(fds[1], out.data(), out.size() * sizeof(double)) < 0) _exit(2);
        _exit(0);
    }
    close(fds[1]);
    std::vector<double> got;
    double v;
    while (read(fds[0], &v, sizeof v) == ssize_t(sizeof v)) got.push_back(v);
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    if (got.size() == size_t(frames) + 1) {
        run.covered = int(got.back());
        got.pop_back();
        run.seconds = got;
    }
    return run;
}

// A Mesa benchmark row: run (once per thread count, the benchmark's first
// argument) the child that make() starts, then replay its frame times as the
// row's manual time.
template <class Make>
void ReplayMesaRun(benchmark::State& state, std::map<int, MesaRun>& runs, Make make, int faces) {
    const int threads = int(state.range(0));
    if (!runs.count(threads)) runs[threads] = make(threads);
    const MesaRun& run = runs[threads];
    if (run.seconds.empty()) {
        state.SkipWithError("no GL: Xvfb or Mesa's software GL could not be started");
        return;
    }
    std::vector<double> sorted = run.seconds;
    std::sort(sorted.begin(), sorted.end());
    size_t i = 0;
    for (auto _ : state) state.SetIterationTime(run.seconds[i++ % run.seconds.size()]);
    state.counters["faces"] = faces;
    state.counters["covered"] = run.covered;
    state.counters["median_s"] = sorted[sorted.size() / 2];
}
