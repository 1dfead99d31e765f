// The script interpreter beside Debian's /usr/bin/python3 on the same two
// programs: recursive fib(25) (242,785 calls) and a 10,000,000-step counting
// loop. Ours parses and runs each program in a fresh interpreter per
// iteration (the parse is microseconds); Python runs the same program text
// at module level, as a script's globals are (this language has no other
// scope), and times the run itself with perf_counter, which comes back as
// the benchmark's manual time. Python's numbers are its own integers; ours
// are doubles.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

#include "bench/ratio_reporter.h"
#include "engine/script/fizlet.h"
#include "engine/script/parse_driver.h"

namespace {

const char kFibOurs[] =
    "function fib(n) if (n < 2) return n end return fib(n - 1) + fib(n - 2) end r = fib(25)";
const char kFibPython[] =
    "def fib(n):\n"
    "    if n < 2:\n"
    "        return n\n"
    "    return fib(n - 1) + fib(n - 2)\n"
    "r = fib(25)\n";
const char kLoopOurs[] = "s = 0 for (i = 0; i < 10000000; i++) s += i end";
const char kLoopPython[] =
    "s = 0\n"
    "i = 0\n"
    "while i < 10000000:\n"
    "    s += i\n"
    "    i += 1\n";

// Runs text in a fresh interpreter; the value of the variable named want.
double RunOurs(const char* text, size_t size, const char* want, int& errors) {
    Fizlet f(nullptr, 1);
    FzlRef* program = ParseScript(&f, text, size);
    if (program) {
        program->Eval();
        program->Release();
    }
    errors = f.errorCount + (program ? 0 : 1);
    return f.Find(want)->Dbl();
}

template <size_t N>
void Ours(benchmark::State& state, const char (&text)[N], const char* want, double expected) {
    for (auto _ : state) {
        int errors = 0;
        const double got = RunOurs(text, N - 1, want, errors);
        if (errors || got != expected) {
            state.SkipWithError("the script did not give its result");
            return;
        }
    }
}

void Python(benchmark::State& state, const char* program, const char* want, const char* expected) {
    // The program goes in as a literal of a script file, so it needs no shell quoting.
    std::string script = "import time\nsrc = " + std::string("'''") + program + "'''\n" +
                         "g = {}\nt = time.perf_counter()\nexec(src, g)\nt = time.perf_counter() - t\n" +
                         "print(t, g['" + want + "'])\n";
    for (auto _ : state) {
        char path[] = "/tmp/corvex_script_benchXXXXXX";
        int fd = mkstemp(path);
        if (fd < 0) {
            state.SkipWithError("no temporary file");
            return;
        }
        FILE* f = fdopen(fd, "w");
        std::fputs(script.c_str(), f);
        std::fclose(f);
        FILE* out = popen(("/usr/bin/python3 " + std::string(path) + " 2>/dev/null").c_str(), "r");
        double t = 0;
        char value[64] = {};
        const bool read = out && std::fscanf(out, "%lf %63s", &t, value) == 2;
        const int rc = out ? pclose(out) : -1;
        std::remove(path);
        if (!read || rc != 0 || std::string(value) != expected) {
            state.SkipWithError("/usr/bin/python3 did not run the program");
            return;
        }
        state.SetIterationTime(t);
    }
}

void BM_Fib25_Ours(benchmark::State& state) { Ours(state, kFibOurs, "r", 75025); }
void BM_Fib25_Python(benchmark::State& state) { Python(state, kFibPython, "r", "75025"); }
void BM_Loop10M_Ours(benchmark::State& state) { Ours(state, kLoopOurs, "s", 49999995000000.0); }
void BM_Loop10M_Python(benchmark::State& state) { Python(state, kLoopPython, "s", "49999995000000"); }

BENCHMARK(BM_Fib25_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Fib25_Python)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_Loop10M_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Loop10M_Python)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

class RatioReporter : public TimesReporter {
public:
    void Finalize() override {
        Ratio("recursive fib(25)", "BM_Fib25_Ours/real_time", "BM_Fib25_Python/iterations:3/manual_time");
        Ratio("10,000,000-step loop", "BM_Loop10M_Ours/iterations:3/real_time",
              "BM_Loop10M_Python/iterations:3/manual_time");
        std::printf("\n");
        ConsoleReporter::Finalize();
    }

private:
    void Ratio(const char* what, const char* ours, const char* peer) {
        auto o = times_.find(ours);
        auto p = times_.find(peer);
        if (o != times_.end() && p != times_.end() && p->second > 0)
            std::printf("\n%s, ours / python3: %.3g", what, o->second / p->second);
    }
};

}  // namespace

int main(int argc, char** argv) { return RunWithReporter<RatioReporter>(argc, argv); }
