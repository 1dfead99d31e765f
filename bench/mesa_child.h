#pragma once
// Mesa's software GL timed in a child process: llvmpipe fixes its rasterizer
// thread count when its first context is made, so each thread count runs in
// a process of its own (LP_NUM_THREADS), on its own X server, and hands its
// frame times back through a pipe. What the child draws is the caller's: the
// child inherits everything built before the fork.
//
// MesaChild keeps one such child for the benchmark's life and has it draw
// the same view whenever a repetition asks, so that Mesa's frames are timed
// in the same interleaved rounds as the engine's, and its fixed costs (the
// server, the context, the upload) stay out of the figure. (Replaying the
// times of one early run would give every repetition the same peer figure,
// measured under the load of another moment.)

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/pipe_io.h"
#include "testsupport/gl_headless.h"

// One child for one thread count on a w x h drawable. It runs setup, draws
// one untimed frame (which uploads), counts that picture, then waits for
// requests: Draw(n) has it draw n frames, each ended by glFinish and timed
// alone. A request of 0, or the end of the pipe, ends it.
class MesaChild {
public:
    MesaChild(int threads, int w, int h, const std::function<void()>& setup,
              const std::function<void()>& draw, const std::function<int(corvex::test::HeadlessGL&)>& count) {
        int ask[2], tell[2];
        if (pipe(ask) != 0) return;
        if (pipe(tell) != 0) {
            close(ask[0]);
            close(ask[1]);
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(ask[1]);
            close(tell[0]);
            setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 1);
            std::string why;
            corvex::test::HeadlessGL* gl = corvex::test::HeadlessGL::Get(&why);
            double covered = -1;
            if (gl && gl->Use(w, h)) {
                setup();
                draw();
                glFinish();
                covered = count(*gl);
            }
            if (!PipeWriteAll(tell[1], &covered, sizeof covered) || covered < 0) _exit(0);
            int32_t frames = 0;
            std::vector<double> out;
            while (PipeReadAll(ask[0], &frames, sizeof frames) && frames > 0) {
                out.clear();
                for (int k = 0; k < frames; k++) {
                    const auto t0 = std::chrono::steady_clock::now();
                    draw();
                    glFinish();
                    out.push_back(
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
                }
                if (!PipeWriteAll(tell[1], out.data(), out.size() * sizeof(double))) break;
            }
            _exit(0);
        }
        close(ask[0]);
        close(tell[1]);
        if (pid_ < 0) {
            close(ask[1]);
            close(tell[0]);
            return;
        }
        ask_ = ask[1];
        tell_ = tell[0];
        double covered = -1;
        if (PipeReadAll(tell_, &covered, sizeof covered) && covered >= 0)
            covered_ = int(covered);
        else
            Stop();
    }
    ~MesaChild() { Stop(); }
    MesaChild(const MesaChild&) = delete;
    MesaChild& operator=(const MesaChild&) = delete;

    // Whether the child has GL and still answers.
    bool Ok() const { return ask_ >= 0; }
    // Pixels drawn in the first picture, as count made of it.
    int Covered() const { return covered_; }
    // The times of n frames drawn now; empty when the child is gone.
    std::vector<double> Draw(int n) {
        std::vector<double> times(size_t(std::max(n, 0)));
        const int32_t frames = n;
        if (!Ok() || n <= 0 || !PipeWriteAll(ask_, &frames, sizeof frames) ||
            !PipeReadAll(tell_, times.data(), times.size() * sizeof(double))) {
            Stop();
            return {};
        }
        return times;
    }

private:
    void Stop() {
        if (ask_ >= 0) {
            const int32_t quit = 0;
            PipeWriteAll(ask_, &quit, sizeof quit);
            close(ask_);
        }
        if (tell_ >= 0) close(tell_);
        ask_ = tell_ = -1;
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    pid_t pid_ = -1;
    int ask_ = -1, tell_ = -1;
    int covered_ = 0;
};

// A Mesa benchmark row: the child that make() starts (once per thread count,
// the benchmark's first argument) draws one frame an iteration, whose time is
// the iteration's manual time.
template <class Make>
void TimeMesaChild(benchmark::State& state, std::map<int, std::unique_ptr<MesaChild>>& children, Make make,
                   int faces) {
    const int threads = int(state.range(0));
    std::unique_ptr<MesaChild>& child = children[threads];
    if (!child) child = make(threads);
    if (!child->Ok()) {
        state.SkipWithError("no GL: Xvfb or Mesa's software GL could not be started");
        return;
    }
    for (auto _ : state) {
        const std::vector<double> t = child->Draw(1);
        if (t.empty()) {
            state.SkipWithError("the Mesa child stopped answering");
            break;
        }
        state.SetIterationTime(t[0]);
    }
    state.counters["faces"] = faces;
    state.counters["covered"] = child->Covered();
}
