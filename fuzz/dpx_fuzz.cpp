// The DPX reader at its own depth and at 8 bits, with alpha wanted.

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/images/dpx_files.h"
#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/still_seed.h"

namespace {

// A little-endian header of one element, for the kinds the writer never makes.
std::string Header(int descriptor, int bits, int packing, int w, int h, int sign) {
    // Every byte starts as 0xFF, the DPX mark for an undefined field, so whatever is not set below
    // reads as undefined instead of zero.
    std::string s(2048, '\xff');
    // Stores the low n bytes of v, lowest first: put(808, 2048, 4) writes 00 08 00 00.
    auto put = [&](int at, uint32_t v, int n) {
        for (int i = 0; i < n; i++) s[size_t(at + i)] = char((v >> (8 * i)) & 0xFF);
    };
    // The magic "SDPX" reversed, which tells a reader that the header's numbers are little-endian.
    s.replace(0, 4, "XPDS");
    put(660, 0, 4);
    put(768, 0, 2);
    put(770, 1, 2);
    put(772, uint32_t(w), 4);
    put(776, uint32_t(h), 4);
    put(780, uint32_t(sign), 4);
    s[800] = char(descriptor);
    s[803] = char(bits);
    put(804, uint32_t(packing), 2);
    put(806, 0, 2);
    // The pixels start right behind the 2048 header bytes, where the callers append them.
    put(808, 2048, 4);
    put(812, 0, 4);
    return s;
}

std::string Ramp(size_t n) {
    std::string s(n, '\0');
    // The cast keeps the low byte: i = 7 gives 270, stored as 14. As 37 is odd, 256 bytes in a row
    // all differ, so misplaced bytes show.
    for (size_t i = 0; i < n; i++) s[i] = char(i * 37 + 11);
    return s;
}

// A small image written by the engine's own writer in each kind it makes,
// and hand-made 12-bit and signed 16-bit files.
void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    // Two rows of three pixels. Packed RGB needs 3 * 3 * 12 = 108 bits a row, rounded up to four
    // 32-bit words, and RGBA 144 bits, so five words. The filled kinds spend two bytes a sample:
    // 18 or 24 a row.
    seeds.Add("12p_rgb.dpx", Header(50, 12, 0, 3, 2, 0) + Ramp(2 * 4 * 4));
    seeds.Add("12p_rgba.dpx", Header(51, 12, 0, 3, 2, 0) + Ramp(2 * 5 * 4));
    seeds.Add("12f_rgb.dpx", Header(50, 12, 1, 3, 2, 0) + Ramp(2 * 18));
    seeds.Add("12f_rgba.dpx", Header(51, 12, 1, 3, 2, 0) + Ramp(2 * 24));
    seeds.Add("16s_rgba.dpx", Header(51, 16, 0, 3, 2, 1) + Ramp(2 * 24));
    const struct {
        const char* name;
        int depth;
        const char* settings;
        int alpha, big;
    } kinds[] = {{"10b_le.dpx", kDepth16, "dpx: 1", 0, 0},    {"10b_be.dpx", kDepth16, "dpx: 1", 0, 1},
                 {"16b_rgba.dpx", kDepth16, "none", 1, 0},    {"16b_rgb_be.dpx", kDepth16, "none", 0, 1},
                 {"8b_rgba.dpx", kDepth8, "none", 1, 0},      {"f_rgb.dpx", kDepthFloat, "none", 0, 0},
                 {"f_rgba_be.dpx", kDepthFloat, "none", 1, 1}};
    for (const auto& k : kinds) {
        ImgBuffer* b = MakeRequestedBuffer(3, 2, k.depth, k.depth);
        b->SetAlphaMode(1);
        for (int y = 0; y < 2; y++) {
            Pixel row[3] = {{uint16_t(1000 * y), 20000, 40000, 0}, {65535, 0, 123, 0}, {7, 77, 777, 0}};
            unsigned char a[3] = {0, 128, 255};
            b->SetPix(0, y, 3, row);
            b->SetAlpha(0, y, 3, a);
        }
        const std::string path = seeds.Folder() + "/" + k.name;
        // The byte order is a global, not an argument of the writer, so it is set just before the
        // write and put back to 0 right after it.
        swap_dpx_output = k.big;
        corvex::fuzz::WriteStill<DPXMovieOutput>(path, b, k.alpha, k.settings);
        swap_dpx_output = 0;
    }
    for (const auto& [name, bytes] : corvex::fuzz::KeptFixtures("engine/images/tests/data", ".dpx"))
        seeds.Add(name, bytes);
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static corvex::fuzz::BytesFile file;
    const char* path = file.Set(data, size);
    for (int depth : {-1, 0}) {
        ReaderControl control;
        control.alphaWanted = 1;
        control.depthCode = depth;
        ImgBuffer* image = GetDPXBuffer(path, control);
        // A refused input gives no image. Otherwise the image is released in each pass, before the
        // next depth is read.
        if (image) image->OptRelease();
    }
    return 0;
}
