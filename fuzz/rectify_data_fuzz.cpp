// The grid rectifier's point-pair data file ("F"): every line is outside
// text. Pairs that read are fitted and the fitted grid regenerated, as a run
// with fit flags would, then planned and mapped.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/lens/rectify.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "fuzz/fuzz_support.h"

namespace {

void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    std::string grid = "# frame in-x in-y out-x out-y\n";
    char line[128];
    for (int j = -4; j <= 4; j++)
        for (int i = -4; i <= 4; i++) {
            const double x = i * 0.1, y = j * 0.1, r2 = x * x + y * y;
            std::snprintf(line, sizeof line, "%d %.6f %.6f %.6f %.6f\n", (i + j) & 1, x, y,
                          x * (1 - 0.05 * r2), y * (1 - 0.05 * r2));
            grid += line;
        }
    seeds.Add("barrel_grid.txt", grid);
    seeds.Add("odd_values.txt",
              "0 0 0 0 0\n0 1 0 1.1 0\n0 0 1 0 1.1\n0 1 1 nan 1\n0 inf 0 0 0\n0 -1 -1 -1e38 -1\n"
              "x 1 2 3 4\n1 2 3\n0 0.5 0.5 0.5 0.5 trailing\n");
    for (const auto& [name, bytes] : corvex::fuzz::KeptFixtures("engine/lens/tests/data", ".txt"))
        seeds.Add(name, bytes);
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static corvex::fuzz::BytesFile file;
    static CvxI* app = corvex::fuzz::ProcessApp(true);
    static const std::string folder = corvex::fuzz::ScratchFolder();
    static const std::string undistort = folder + "/undistort.dpx", redistort = folder + "/redistort.dpx";
    // Twenty-odd lines reach every path of the reader and the fit; the fit's
    // cost grows with the pairs (an ill-conditioned system takes every
    // sweep of each of 50 decompositions), and a fuzzer's time is better
    // spent on more inputs than on larger ones.
    if (size > 1024) return 0;
    Rectify r(app, 0, nullptr);
    // A small source and grid range keep the regenerated grid and the maps
    // to milliseconds while every stage still runs.
    r.sourceWidth = 32;
    r.sourceHeight = 18;
    r.fitDataFile = file.Set(data, size);
    if (r.ReadRFdata() <= 0) return 0;
    r.fitGridRange = RecT{-16, -16, 16, 16};
    r.fitFlags = 1 | 2 | 4 | ((size & 1) ? 256 : 0);
    r.RectiFit();
    if (r.gridPoints.size() < 4) return 0;
    r.fitDataFile = "";
    RString text;
    if (!r.PlanDimensions(text) || int64_t(r.outWidth) * r.outHeight > 48 * 48) return 0;
    r.ComputeBackPlate();
    r.GenerateUndistort(undistort.c_str());
    r.GenerateRedistort(redistort.c_str());
    return 0;
}
