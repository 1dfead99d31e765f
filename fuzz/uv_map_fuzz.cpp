// Distortion-map images: the image-pair map read from a file, its lookups
// and its search, and the UV-map lookup, inversion and application on it.

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/images/dpx_files.h"
#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/lens/image_map_cali.h"
#include "engine/lens/uv_map_ops.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/still_seed.h"

namespace {

// Identity-like maps in the kinds the map writers make, a narrow one and
// one with an invalid centre.
void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    const struct {
        const char* name;
        int w, h, depth, alpha, hole;
    } kinds[] = {{"float_alpha.dpx", 12, 8, kDepthFloat, 1, 0},
                 {"16b.dpx", 12, 8, kDepth16, 0, 0},
                 {"narrow.dpx", 5, 9, kDepthFloat, 0, 0},
                 {"hole.dpx", 10, 10, kDepth16, 1, 1}};
    for (const auto& k : kinds) {
        ImgBuffer* b = MakeRequestedBuffer(k.w, k.h, k.depth, k.depth);
        b->SetAlphaMode(1);
        for (int y = 0; y < k.h; y++) {
            for (int x = 0; x < k.w; x++) {
                FPixel p{float((x + 0.5) / k.w * 0.9 + 0.05), float(1 - (y + 0.5) / k.h), 0};
                unsigned char a = k.hole && x == k.w / 2 && y == k.h / 2 ? 0 : 255;
                b->SetPix(x, y, 1, &p);
                b->SetAlpha(x, y, 1, &a);
            }
        }
        corvex::fuzz::WriteStill<DPXMovieOutput>(seeds.Folder() + "/" + k.name, b, k.alpha, "none");
    }
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static corvex::fuzz::BytesFile file;
    ImageMapCali m(file.Set(data, size));
    if (!m.IsLoaded()) return 0;
    for (PoinT p : {PoinT(0, 0), PoinT(-0.9, 0.7), PoinT(1.5, -2), PoinT(0.3, 0.3)}) {
        int ok = 0;
        m.LensRemove(m.LensApply(p, 1, &ok), 1, &ok);
        m.LensRemoveWC(p, 1, &ok);
    }
    ImgBuffer* map = m.undistort;
    PoinT out;
    for (PoinT uv : {PoinT(0, 0), PoinT(0.5, 0.5), PoinT(1, 1), PoinT(-0.01, 0.5)})
        MapViaDistortionImage(map, uv, &out);
    // Inversion solves every reachable pixel: keep the maps it meets small.
    if (int64_t(map->Wid()) * map->Hei() <= 4096) {
        if (ImgBuffer* inv = InvertUVMap(map, 9, 7)) delete inv;
        if (ImgBuffer* applied = ApplyUVMap(map, map)) delete applied;
    }
    return 0;
}
