// The DPX reader at its own depth and at 8 bits, with alpha wanted.

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/images/dpx_files.h"
#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "fuzz/fuzz_support.h"

namespace {

// A small image written by the engine's own writer in each kind it makes.
void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    const struct {
        const char* name;
        int depth;
        const char* settings;
        int alpha, big;
    } kinds[] = {{"10b_le.dpx", kDepth16, "dpx: 1", 0, 0},   {"10b_be.dpx", kDepth16, "dpx: 1", 0, 1},
                 {"16b_rgba.dpx", kDepth16, "none", 1, 0},   {"16b_rgb_be.dpx", kDepth16, "none", 0, 1},
                 {"8b_rgba.dpx", kDepth8, "none", 1, 0},     {"f_rgb.dpx", kDepthFloat, "none", 0, 0},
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
        swap_dpx_output = k.big;
        DPXMovieOutput out;
        OutputMovieSpec spec;
        spec.imageWidth = 3;
        spec.imageHeight = 2;
        spec.includeAlpha = k.alpha;
        spec.compression = k.settings;
        out.Open(&spec);
        out.ImageOut(path.c_str(), b);
        swap_dpx_output = 0;
        b->OptRelease();
    }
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
        if (image) image->OptRelease();
    }
    return 0;
}
