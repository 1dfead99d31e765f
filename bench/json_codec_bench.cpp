// The JSON codec beside Python's json module (Debian's /usr/bin/python3, its
// C accelerator) on one 50 MB document: 400,000 records of numbers, strings,
// booleans, a null and a short array, in an array. Decoding: the text to
// script values (ours) or to Python objects (json.loads); encoding: those
// values back to indented text (ours indents by two; json.dumps with
// indent=2, which writes the same layout but leaves Python's C encoder out,
// so compact json.dumps, which keeps it, is timed as well). Python times
// itself with perf_counter around each call, which comes back as the manual
// time.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

#include "bench/ratio_reporter.h"
#include "engine/script/fizlet.h"
#include "engine/script/json_codec.h"

namespace {

constexpr int kRecords = 400000;

const std::string& Document() {
    static const std::string doc = [] {
        std::string s = "[\n";
        char buf[256];
        for (int i = 0; i < kRecords; ++i) {
            std::snprintf(buf, sizeof buf,
                          "  {\"id\": %d, \"name\": \"record \\\"%d\\\" \\u00e9\", \"x\": %.8g, \"y\": %.8g, "
                          "\"ok\": %s, \"none\": null, \"tags\": [\"a\", \"b\", %d]}%s\n",
                          i, i, i * 0.001 + 0.5, -i / 7.0, i % 2 ? "true" : "false", i % 10,
                          i + 1 < kRecords ? "," : "");
            s += buf;
        }
        return s + "]";
    }();
    return doc;
}

// The document in a file Python reads; removed at exit.
const std::string& DocumentFile() {
    static const std::string path = [] {
        char p[] = "/tmp/corvex_json_benchXXXXXX";
        const int fd = mkstemp(p);
        if (fd >= 0) {
            FILE* f = fdopen(fd, "w");
            std::fwrite(Document().data(), 1, Document().size(), f);
            std::fclose(f);
        }
        std::string s = fd >= 0 ? p : "";
        std::atexit([] { std::remove(DocumentFile().c_str()); });
        return s;
    }();
    return path;
}

void BM_Decode_Ours(benchmark::State& state) {
    const std::string& doc = Document();
    Fizlet f(nullptr, 1);
    for (auto _ : state) {
        FzlHold v(JSONdecode(&f, doc.c_str(), 1));
        if (!v || v->Count() != kRecords || f.errorCount) {
            state.SkipWithError("the document did not decode");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(doc.size()));
}

void BM_Encode_Ours(benchmark::State& state) {
    Fizlet f(nullptr, 1);
    FzlHold v(JSONdecode(&f, Document().c_str(), 1));
    size_t bytes = 0;
    for (auto _ : state) {
        RString text;
        if (JSONencode(v.get(), 1, text) != 1) {
            state.SkipWithError("the document did not encode");
            return;
        }
        bytes = static_cast<size_t>(text.Len());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

// which: 0 decode, 1 encode indented, 2 encode compact.
void Python(benchmark::State& state, int which) {
    const std::string& path = DocumentFile();
    const std::string script =
        std::string("import json, sys, time\n") +
        "text = open(sys.argv[1], encoding='utf-8').read()\n"
        "t = time.perf_counter(); v = json.loads(text); d = time.perf_counter() - t\n"
        "t = time.perf_counter(); s = json.dumps(v, indent=2); e = time.perf_counter() - t\n"
        "t = time.perf_counter(); s = json.dumps(v); c = time.perf_counter() - t\n"
        "print(d, e, c, len(v))\n";
    char spath[] = "/tmp/corvex_json_bench_pyXXXXXX";
    const int fd = mkstemp(spath);
    if (fd < 0 || path.empty()) {
        state.SkipWithError("no temporary file");
        return;
    }
    FILE* sf = fdopen(fd, "w");
    std::fputs(script.c_str(), sf);
    std::fclose(sf);
    for (auto _ : state) {
        FILE* out =
            popen(("/usr/bin/python3 " + std::string(spath) + " " + path + " 2>/dev/null").c_str(), "r");
        double d = 0, e = 0, c = 0;
        int n = 0;
        const bool read = out && std::fscanf(out, "%lf %lf %lf %d", &d, &e, &c, &n) == 4;
        const int rc = out ? pclose(out) : -1;
        if (!read || rc != 0 || n != kRecords) {
            state.SkipWithError("/usr/bin/python3 did not run");
            break;
        }
        state.SetIterationTime(which == 0 ? d : which == 1 ? e : c);
    }
    std::remove(spath);
}

void BM_Decode_Python(benchmark::State& state) { Python(state, 0); }
void BM_Encode_Python(benchmark::State& state) { Python(state, 1); }
void BM_EncodeCompact_Python(benchmark::State& state) { Python(state, 2); }

BENCHMARK(BM_Decode_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Decode_Python)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_Encode_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Encode_Python)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_EncodeCompact_Python)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

class RatioReporter : public TimesReporter {
public:
    void Finalize() override {
        std::printf("\ndocument: %.1f MB", Document().size() / 1e6);
        Ratio("decoding", "BM_Decode_Ours/iterations:3/real_time",
              "BM_Decode_Python/iterations:3/manual_time");
        Ratio("encoding", "BM_Encode_Ours/iterations:3/real_time",
              "BM_Encode_Python/iterations:3/manual_time");
        Ratio("encoding, against compact json.dumps", "BM_Encode_Ours/iterations:3/real_time",
              "BM_EncodeCompact_Python/iterations:3/manual_time");
        std::printf("\n");
        ConsoleReporter::Finalize();
    }

private:
    void Ratio(const char* what, const char* ours, const char* peer) {
        auto o = times_.find(ours);
        auto p = times_.find(peer);
        if (o != times_.end() && p != times_.end() && p->second > 0)
            std::printf("\n%s, ours / python3 json: %.3g", what, o->second / p->second);
    }
};

}  // namespace

int main(int argc, char** argv) { return RunWithReporter<RatioReporter>(argc, argv); }
