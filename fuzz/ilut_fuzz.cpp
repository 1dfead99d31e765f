// The ".ilut" and ".olut" lookup-table reader (both row counts).

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/prep/color_map.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/lut_probe.h"

namespace {

// Feeds the input, by way of one reused file, to the ColorMap reader twice, with olut 0 and then
// 1.
void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    std::string s;
    // Row 0 is "0,4095,7" and row 4095 is "4095,0,7": one column rises, one falls and one stays
    // flat.
    for (int i = 0; i < 4096; i++) s += std::to_string(i) + "," + std::to_string(4095 - i) + ",7\n";
    seeds.Add("curves.olut", s);
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static corvex::fuzz::BytesFile file;
    const char* path = file.Set(data, size);
    for (int olut = 0; olut < 2; olut++)
        corvex::fuzz::ProbeColorMap([&](ColorMap& map) { return map.ReadResolve(path, olut); });
    return 0;
}
