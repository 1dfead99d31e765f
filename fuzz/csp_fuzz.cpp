// The ".csp" lookup-table reader.

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/prep/color_map.h"
#include "fuzz/fuzz_support.h"

namespace {

void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    std::string head = "CSPLUTV100\n3D\n\nBEGIN METADATA\nseed\nEND METADATA\n";
    std::string shapers = "2\n0 1\n0 1\n3\n0 0.5 1\n0 0.25 1\n2\n-0.5 1.5\n0 1\n";
    std::string grid = "2 2 2\n";
    for (int i = 0; i < 8; i++) grid += std::to_string(i & 1) + " " + std::to_string((i >> 1) & 1) + " 0.5\n";
    seeds.Add("grid.csp", head + shapers + grid);
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static corvex::fuzz::BytesFile file;
    ColorMap* map = new ColorMap;
    if (map->ReadCSP(file.Set(data, size))) {
        Pixel p[2] = {{0, 0, 0, 0}, {65535, 30000, 12345, 0}};
        FPixel f[2] = {{-1, 0.5f, 2}, {0.25f, 1, 0}};
        map->Lookup(p, p, 2);
        map->Lookup(f, f, 2);
    }
    delete map;
    return 0;
}
