// The grid rectifier's option string, which scripts hand it: every command
// and value is outside text. A parsed string drives the fit, the tilt
// correction, the output planning and the maps of a small barrel-distorted
// grid, as a run would.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/lens/rectify.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "fuzz/fuzz_support.h"

namespace {

void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    seeds.Add("plain.txt", "");
    seeds.Add("padding_square.txt", "$5;pq");
    seeds.Add("fixed_size.txt", "$640 360;x$none;Cma");
    seeds.Add("fit.txt", "$-5 5 -4 4;G$259;f$1;w$2;W");
    seeds.Add("tilt_sharp.txt", "T$20;bso$3;p");
    seeds.Add("range.txt", "$0 10;r$0;g$1.5;S$50;D");
    for (const auto& [name, bytes] : corvex::fuzz::KeptFixtures("engine/lens/tests/data", ".opts"))
        seeds.Add(name, bytes);
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CvxI* app = corvex::fuzz::ProcessApp(true);
    static const std::string folder = corvex::fuzz::ScratchFolder();
    static const std::string undistort = folder + "/undistort.dpx", redistort = folder + "/redistort.dpx";
    if (size > 256) return 0;
    const std::string options(reinterpret_cast<const char*>(data), size);
    Rectify r(app, 0, nullptr);
    // A small source keeps the maps to milliseconds while every stage runs.
    r.sourceWidth = 32;
    r.sourceHeight = 18;
    // Few points: a fit's reweighting passes each decompose a system of two
    // rows per point.
    for (int j = -2; j <= 2; j++)
        for (int i = -3; i <= 3; i++) {
            const double x = i * 0.24 * r.aspect / 1.6, y = j * 0.4, f = 1 - 0.04 * (x * x + y * y);
            r.gridPoints.push_back({float(i), float(j)});
            r.imagePoints.push_back({float(x * f), float(y * f)});
        }
    r.FinalizeTrackers();
    RString text;
    if (!r.ParseArgs(options.c_str(), text)) return 0;
    // No files here: the data file is another target's reader. A wide grid
    // range only makes the regenerated grid slow, a large output slow maps.
    r.fitDataFile = "";
    RecT& g = r.fitGridRange;
    g = RecT{std::max(g.left, -16), std::max(g.top, -16), std::min(g.right, 16), std::min(g.bottom, 16)};
    if (r.fixedWidth > 48 || r.fixedHeight > 48) r.fixedWidth = r.fixedHeight = 0;
    if (r.padding > 16) r.padding = 16;
    if (r.fitFlags & 1) r.RectiFit();
    if (r.gridPoints.size() < 4) return 0;
    if (r.tiltCount > 0) r.CorrectTilt();
    if (!r.PlanDimensions(text) || int64_t(r.outWidth) * r.outHeight > 48 * 48) return 0;
    r.ComputeBackPlate();
    r.GenerateUndistort(undistort.c_str());
    r.GenerateRedistort(redistort.c_str());
    return 0;
}
