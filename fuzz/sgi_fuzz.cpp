// The SGI reader, with and without an alpha channel wanted.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/sgi_files.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/still_seed.h"

namespace {

// A small picture with runs and single values, written by the engine at one
// or two bytes a value.
std::string Written(const corvex::fuzz::Seeds& seeds, int w, int h, int alpha, int wide,
                    const char* settings) {
    ImgBuffer* b = wide ? MakeGenericImgBuffer16(w, h, nullptr, 1) : MakeGenericImgBuffer(w, h, nullptr, 1);
    b->SetAlphaMode(1);
    for (int y = 0; y < h; y++) {
        // Both arrays hold 64 pixels, so w must not exceed 64; the widest seed here is 9.
        unsigned char row[3 * 64], a[64];
        for (int x = 0; x < w; x++) {
            // The left half repeats 0, 40, 80, which gives each channel a run, while the right
            // half climbs by 30 a pixel. At w = 9, y = 0 the first channel reads 0, 0, 0, 0, 120,
            // 150, 180, 210, 240, so nothing wraps past 255.
            for (int c = 0; c < 3; c++)
                row[3 * x + c] = static_cast<unsigned char>(x < w / 2 ? 40 * c : x * 30 + y + c);
            // Alpha has its own run of three, then single values: at w = 8 it is 255, 255, 255,
            // 60, 80, 100, 120, 140.
            a[x] = static_cast<unsigned char>(x < 3 ? 255 : x * 20);
        }
        b->SetPix(0, y, w, row);
        b->SetAlpha(0, y, w, a);
    }
    const std::string path = seeds.Folder() + "/scratch.sgi";
    // WriteStill releases b, so b must not be touched after this call.
    corvex::fuzz::WriteStill<SGIMovieOutput>(path, b, alpha, settings);
    std::string bytes = corvex::fuzz::Seeds::ReadAll(path);
    // Each seed reuses the same scratch name, so the bytes are read back before the file goes.
    std::remove(path.c_str());
    return bytes;
}

void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    seeds.Add("plain_5x3.sgi", Written(seeds, 5, 3, 0, 0, "none"));
    seeds.Add("rle_9x3.sgi", Written(seeds, 9, 3, 0, 0, "sgi: 1"));
    seeds.Add("rle_alpha_8x2.sgi", Written(seeds, 8, 2, 1, 0, "sgi: 1"));
    seeds.Add("plain16_alpha_3x2.sgi", Written(seeds, 3, 2, 1, 1, "none"));
    seeds.Add("rle16_6x2.sgi", Written(seeds, 6, 2, 0, 1, "sgi: 1"));
    for (const auto& [name, bytes] : corvex::fuzz::KeptFixtures("engine/images/tests/data", ".sgi"))
        seeds.Add(name, bytes);
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static corvex::fuzz::BytesFile file;
    // Set once, outside the loop, so that both passes decode the same bytes.
    const char* path = file.Set(data, size);
    for (int alpha = 0; alpha < 2; alpha++) {
        ReaderControl control;
        control.alphaWanted = alpha;
        // A null image is accepted as an outcome; one that is returned is released before the next
        // pass.
        ImgBuffer* image = GetSGIRGBBuffer(path, control);
        if (image) image->OptRelease();
    }
    return 0;
}
