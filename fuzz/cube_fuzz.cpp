// The ".cube" and ".1dlut" lookup-table reader.

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/prep/color_map.h"
#include "fuzz/fuzz_support.h"

namespace {

std::string Grid(int n) {
    std::string s;
    for (int i = 0; i < n * n * n; i++)
        s += std::to_string(i % n) + " " + std::to_string((i / n) % n) + " 0.5\n";
    return s;
}

void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    seeds.Add("grid.cube", "TITLE \"seed\"\n# comment\nLUT_3D_SIZE 2\n" + Grid(2));
    seeds.Add("domain.cube", "DOMAIN_MIN -0.5 0 0\nDOMAIN_MAX 1.5 1 1\nLUT_3D_SIZE 3\n" + Grid(3));
    seeds.Add("shaper.cube",
              "LUT_1D_SIZE 3\nLUT_1D_INPUT_RANGE 0 2\nLUT_3D_INPUT_RANGE 0 1\n0 0 0\n0.5 0.4 0.6\n1 1 "
              "1\nLUT_3D_SIZE 2\n" +
                  Grid(2));
    seeds.Add("curve.1dlut", "LUT_1D_SIZE 4\n0 0 0\n0.1 0.2 0.3\n0.5 0.5 0.5\n1 1 1\n");
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static corvex::fuzz::BytesFile file;
    ColorMap* map = new ColorMap;
    if (map->ReadIridas(file.Set(data, size))) {
        Pixel p[2] = {{0, 0, 0, 0}, {65535, 30000, 12345, 0}};
        FPixel f[2] = {{-1, 0.5f, 2}, {0.25f, 1, 0}};
        map->Lookup(p, p, 2);
        map->Lookup(f, f, 2);
    }
    delete map;
    return 0;
}
