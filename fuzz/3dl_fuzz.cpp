// The ".3dl" lookup-table reader.

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/prep/color_map.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/lut_probe.h"

namespace {

void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    std::string s = "# flame\n0 1023\n";
    // Bit 2 of i switches the first column, so rows 0 to 3 start with 0 and rows 4 to 7 with 4095,
    // while the second column climbs from 0 to 3500.
    for (int i = 0; i < 8; i++)
        s += std::to_string((i & 4) ? 4095 : 0) + " " + std::to_string(i * 500) + " 17\n";
    seeds.Add("grid.3dl", s);
    // The same table with one row of four numbers at its end.
    seeds.Add("skipped.3dl", s + "1 2 3 4\n");
    for (const auto& [name, bytes] : corvex::fuzz::KeptFixtures("engine/prep/tests/data", ".3dl"))
        seeds.Add(name, bytes);
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static corvex::fuzz::BytesFile file;
    const char* path = file.Set(data, size);
    corvex::fuzz::ProbeColorMap([&](ColorMap& map) { return map.Read3DL(path); });
    return 0;
}
