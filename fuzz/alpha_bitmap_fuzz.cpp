// The alpha bitmap's in-memory BMP reader, as image strips and as a file.

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/ui/alpha_bitmap.h"
#include "fuzz/fuzz_support.h"

namespace {

void Put(std::string& s, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; i++) s.push_back(char((v >> (8 * i)) & 0xFF));
}

std::string SmallBMP(int w, int h, int bits) {
    const int row = ((w * bits / 8) + 3) & ~3;
    std::string s = "BM";
    Put(s, 54 + row * h, 4);
    Put(s, 0, 4);
    Put(s, 54, 4);
    Put(s, 40, 4);
    Put(s, w, 4);
    Put(s, h, 4);
    Put(s, 1, 2);
    Put(s, bits, 2);
    for (int i = 0; i < 6; i++) Put(s, 0, 4);
    for (int i = 0; i < row * h; i++) s.push_back(char(i * 37));
    return s;
}

void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    seeds.Add("rgb_3x2.bmp", SmallBMP(3, 2, 24));
    seeds.Add("rgba_2x3.bmp", SmallBMP(2, 3, 32));
    for (const auto& [name, bytes] : corvex::fuzz::KeptFixtures("engine/ui/tests/data", ".bmp"))
        seeds.Add(name, bytes);
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    AlphaBitmap b;
    b.Build(data, size, 128);
    b.AddDouble(data, size, 255);
    static corvex::fuzz::BytesFile file;
    AlphaBitmap r;
    r.Read(file.Set(data, size));
    return 0;
}
