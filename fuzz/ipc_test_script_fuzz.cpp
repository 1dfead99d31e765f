// The channel test host's JSON: the script of calls it drives a UI process
// with (given on its command line) and the report it writes, which tests read
// back. Besides crashes the target checks that a report read from the bytes
// writes and reads back as the same report.

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "applib/ipc/ipc_test_host.h"
#include "fuzz/fuzz_support.h"

namespace {

void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    seeds.Add("script.json",
              R"({"steps": [{"call": {"mode": 17, "currentFrame": 3.5, "time": 1e300, "fps": -1e300,
              "pixelAspect": 1e-320, "features": [1, 27], "views": 2, "messageBox": {"status": 1,
              "type": 2, "title": "t"}, "handle": "AAEC", "handleText": "x", "viewMatteFlags": 4294967296,
              "suite": {"version": 2, "tracks": [{"layerId": -1, "range": [0, 1e308],
              "surfaceHandle": "!!"}, {"active": false}]}}}, {"shutdown": true}], "ending": "vanish"})");
    seeds.Add("report.json",
              R"({"calls": [{"mode": 6, "answered": true, "queries": ["projectHandle 0"],
              "handlesTaken": ["AAEC"], "handOvers": [{"track": 1, "frame": 2.5, "surface": true,
              "xy": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]}]}], "shutdown": [true, false], "ok": true,
              "error": "e", "exitStatus": 3, "exitSignal": 9})");
    seeds.Add("not_object.json", "[1, 2]");
}

bool Same(const IPC::Testing::Report& a, const IPC::Testing::Report& b) {
    if (a.calls.size() != b.calls.size() || a.shutdownResults != b.shutdownResults || a.ok != b.ok ||
        a.error != b.error || a.exitStatus != b.exitStatus || a.exitSignal != b.exitSignal)
        return false;
    for (size_t i = 0; i < a.calls.size(); i++) {
        const auto &x = a.calls[i], &y = b.calls[i];
        if (x.mode != y.mode || x.answered != y.answered || x.result != y.result || x.failed != y.failed ||
            x.status != y.status || x.queries != y.queries || x.handlesTaken != y.handlesTaken ||
            x.handOvers.size() != y.handOvers.size())
            return false;
        for (size_t k = 0; k < x.handOvers.size(); k++) {
            const auto &p = x.handOvers[k], &q = y.handOvers[k];
            if (p.track != q.track || p.flags != q.flags || p.frame != q.frame || p.surface != q.surface ||
                p.id != q.id)
                return false;
            // A point record writes only its first two coordinates.
            for (int c = 0; c < (p.surface ? 10 : 2); c++)
                if (p.xy[size_t(c)] != q.xy[size_t(c)]) return false;
        }
    }
    return true;
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray json(reinterpret_cast<const char*>(data), qsizetype(size));
    QString error;
    (void)IPC::Testing::scriptFromJson(json, &error);
    error.clear();
    const IPC::Testing::Report report = IPC::Testing::reportFromJson(json, &error);
    if (!error.isEmpty()) return 0;
    if (!Same(report, IPC::Testing::reportFromJson(IPC::Testing::reportToJson(report)))) abort();
    return 0;
}
