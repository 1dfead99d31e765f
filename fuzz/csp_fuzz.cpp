// The ".csp" lookup-table reader.

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/prep/color_map.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/lut_probe.h"

namespace {

void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    std::string head = "CSPLUTV100\n3D\n\nBEGIN METADATA\nseed\nEND METADATA\n";
    // Three shapers, each a point count, a row of inputs and a row of outputs. The second has
    // three points and the third starts below zero.
    std::string shapers = "2\n0 1\n0 1\n3\n0 0.5 1\n0 0.25 1\n2\n-0.5 1.5\n0 1\n";
    std::string grid = "2 2 2\n";
    // The first column changes fastest and the third stays at 0.5: i = 5 gives "1 0 0.5". Eight
    // rows match the 2 2 2 size line.
    for (int i = 0; i < 8; i++) grid += std::to_string(i & 1) + " " + std::to_string((i >> 1) & 1) + " 0.5\n";
    seeds.Add("grid.csp", head + shapers + grid);
    for (const auto& [name, bytes] : corvex::fuzz::KeptFixtures("engine/prep/tests/data", ".csp"))
        seeds.Add(name, bytes);
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static corvex::fuzz::BytesFile file;
    const char* path = file.Set(data, size);
    corvex::fuzz::ProbeColorMap([&](ColorMap& map) { return map.ReadCSP(path); });
    return 0;
}
