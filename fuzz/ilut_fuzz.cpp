// The ".ilut" and ".olut" lookup-table reader (both row counts).

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/prep/color_map.h"
#include "fuzz/fuzz_support.h"

namespace {

void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    std::string s;
    for (int i = 0; i < 4096; i++) s += std::to_string(i) + "," + std::to_string(4095 - i) + ",7\n";
    seeds.Add("curves.olut", s);
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static corvex::fuzz::BytesFile file;
    const char* path = file.Set(data, size);
    for (int olut = 0; olut < 2; olut++) {
        ColorMap* map = new ColorMap;
        if (map->ReadResolve(path, olut)) {
            Pixel p[2] = {{0, 0, 0, 0}, {65535, 30000, 12345, 0}};
            FPixel f[2] = {{-1, 0.5f, 2}, {0.25f, 1, 0}};
            map->Lookup(p, p, 2);
            map->Lookup(f, f, 2);
        }
        delete map;
    }
    return 0;
}
