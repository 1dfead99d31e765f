// The ".cube" and ".1dlut" lookup-table reader.

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/prep/color_map.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/lut_probe.h"

namespace {

// Writes n * n * n rows with the first column changing fastest. For n = 3, i = 5 gives "2 1 0.5".
// Values run up to n - 1, so the grid of 3 also holds numbers above 1.
std::string Grid(int n) {
    std::string s;
    for (int i = 0; i < n * n * n; i++)
        s += std::to_string(i % n) + " " + std::to_string((i / n) % n) + " 0.5\n";
    return s;
}

void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    seeds.Add("grid.cube", "TITLE \"seed\"\n# comment\nLUT_3D_SIZE 2\n" + Grid(2));
    seeds.Add("domain.cube", "DOMAIN_MIN -0.5 0 0\nDOMAIN_MAX 1.5 1 1\nLUT_3D_SIZE 3\n" + Grid(3));
    // Both tables in one file: three shaper rows have to come before the second size line, and the
    // eight grid rows after it.
    seeds.Add("shaper.cube",
              "LUT_1D_SIZE 3\nLUT_1D_INPUT_RANGE 0 2\nLUT_3D_INPUT_RANGE 0 1\n0 0 0\n0.5 0.4 0.6\n1 1 "
              "1\nLUT_3D_SIZE 2\n" +
                  Grid(2));
    seeds.Add("curve.1dlut", "LUT_1D_SIZE 4\n0 0 0\n0.1 0.2 0.3\n0.5 0.5 0.5\n1 1 1\n");
    for (const auto& [name, bytes] : corvex::fuzz::KeptFixtures("engine/prep/tests/data", ".cube"))
        seeds.Add(name, bytes);
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Static, so that one memory file serves the whole run and is rewritten for each input.
    static corvex::fuzz::BytesFile file;
    const char* path = file.Set(data, size);
    corvex::fuzz::ProbeColorMap([&](ColorMap& map) { return map.ReadIridas(path); });
    return 0;
}
