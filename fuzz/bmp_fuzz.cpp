// The BMP reader, with and without an alpha channel wanted.

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/images/bmp_files.h"
#include "engine/images/img_buffer.h"
#include "fuzz/fuzz_support.h"

namespace {

// Appends the low bytes of v, lowest first: 54 in 4 bytes becomes 54, 0, 0, 0.
void Put(std::string& s, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; i++) s.push_back(char((v >> (8 * i)) & 0xFF));
}

// An uncompressed bottom-up BMP of the given size and depth with a gradient.
std::string SmallBMP(int w, int h, int bits) {
    // Rounds the row up to a multiple of 4 bytes: 3 pixels of 24 bits need 9 bytes and take 12,
    // while 2 pixels of 32 bits fit exactly in 8.
    int row = ((w * bits / 8) + 3) & ~3;
    std::string s = "BM";
    Put(s, 54 + row * h, 4);
    Put(s, 0, 4);
    Put(s, 54, 4);
    Put(s, 40, 4);
    Put(s, w, 4);
    Put(s, h, 4);
    Put(s, 1, 2);
    Put(s, bits, 2);
    Put(s, 0, 4);
    Put(s, row * h, 4);
    Put(s, 2835, 4);
    Put(s, 2835, 4);
    Put(s, 0, 4);
    Put(s, 0, 4);
    for (int y = 0; y < h; y++) {
        std::string r;
        for (int x = 0; x < w; x++)
            for (int c = 0; c < bits / 8; c++) r.push_back(char(x * 40 + y * 17 + c * 5));
        // Fills the row up to the padded length the size fields were computed from; the 1 x 1 seed
        // gets one zero byte after its three.
        r.resize(row, '\0');
        s += r;
    }
    return s;
}

void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    seeds.Add("rgb_3x2.bmp", SmallBMP(3, 2, 24));
    seeds.Add("rgba_2x3.bmp", SmallBMP(2, 3, 32));
    seeds.Add("rgb_1x1.bmp", SmallBMP(1, 1, 24));
    for (const auto& [name, bytes] : corvex::fuzz::KeptFixtures("engine/images/tests/data", ".bmp"))
        seeds.Add(name, bytes);
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static corvex::fuzz::BytesFile file;
    const char* path = file.Set(data, size);
    // Both passes read the same file, each with a fresh control, so nothing set for one carries
    // into the other.
    for (int alpha = 0; alpha < 2; alpha++) {
        ReaderControl control;
        control.alphaWanted = alpha;
        ImgBuffer* image = GetBMPBuffer(path, control);
        if (image) image->OptRelease();
    }
    return 0;
}
