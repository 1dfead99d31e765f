// The Targa reader, with and without an alpha channel wanted.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/tga_files.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/still_seed.h"

namespace {

// A small picture with runs and single pixels, written by the engine.
std::string Written(const corvex::fuzz::Seeds& seeds, int w, int h, int alpha, const char* settings) {
    ImgBuffer* b = MakeGenericImgBuffer(w, h, nullptr, 1);
    b->SetAlphaMode(1);
    for (int y = 0; y < h; y++) {
        // Room for 64 pixels a row: a seed wider than that would overrun both arrays.
        unsigned char row[3 * 64], a[64];
        for (int x = 0; x < w; x++) {
            // Whole pixels repeat in the left half and differ in the right: at w = 9 the first
            // four are all 0, 40, 80, and the fifth is 120 + y, 121 + y, 122 + y.
            for (int c = 0; c < 3; c++)
                row[3 * x + c] = static_cast<unsigned char>(x < w / 2 ? 40 * c : x * 30 + y + c);
            // Alpha steps by 20 at every pixel (0, 20, 40, 60, 80, 100 at w = 6), so with alpha
            // counted no two neighbours are equal, even where the colour repeats.
            a[x] = static_cast<unsigned char>(x * 20);
        }
        b->SetPix(0, y, w, row);
        b->SetAlpha(0, y, w, a);
    }
    const std::string path = seeds.Folder() + "/scratch.tga";
    // Ownership of b ends here, as WriteStill releases it once the file is written.
    corvex::fuzz::WriteStill<TargaMovieOutput>(path, b, alpha, settings);
    std::string bytes = corvex::fuzz::Seeds::ReadAll(path);
    std::remove(path.c_str());
    return bytes;
}

void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    seeds.Add("plain_5x3.tga", Written(seeds, 5, 3, 0, "none"));
    seeds.Add("plain_alpha_4x2.tga", Written(seeds, 4, 2, 1, "none"));
    seeds.Add("rle_9x3.tga", Written(seeds, 9, 3, 0, "tga: 1"));
    seeds.Add("rle_alpha_6x4.tga", Written(seeds, 6, 4, 1, "tga: 1"));
    for (const auto& [name, bytes] : corvex::fuzz::KeptFixtures("engine/images/tests/data", ".tga"))
        seeds.Add(name, bytes);
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static corvex::fuzz::BytesFile file;
    // One path serves both passes, so the reader meets identical bytes and only the alpha request
    // changes.
    const char* path = file.Set(data, size);
    for (int alpha = 0; alpha < 2; alpha++) {
        ReaderControl control;
        control.alphaWanted = alpha;
        ImgBuffer* image = GetTargaBuffer(path, control);
        // Input that yields no image is not a failure; any image is released within its own pass.
        if (image) image->OptRelease();
    }
    return 0;
}
