// The Cineon reader at its own depth and at 8 bits.

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/images/cineon_files.h"
#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/still_seed.h"

namespace {

void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    for (int h : {1, 3}) {
        ImgBuffer* b = MakeRequestedBuffer(4, h, kDepth16, kDepth16);
        for (int y = 0; y < h; y++) {
            // The samples span the 16-bit range, with 0 and 65535 next to the tiny values 1, 2 and
            // 3. Every row is the same, so the two seeds differ in height alone.
            Pixel row[4] = {{65535, 32800, 0, 0}, {1, 2, 3, 0}, {40000, 20000, 10000, 0}, {0, 0, 65535, 0}};
            b->SetPix(0, y, 4, row);
        }
        // The height is part of the name, which keeps the second plate from overwriting the first.
        const std::string path = seeds.Folder() + "/plate" + std::to_string(h) + ".cin";
        corvex::fuzz::WriteStill<CineonMovieOutput>(path, b);
    }
    for (const auto& [name, bytes] : corvex::fuzz::KeptFixtures("engine/images/tests/data", ".cin"))
        seeds.Add(name, bytes);
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static corvex::fuzz::BytesFile file;
    const char* path = file.Set(data, size);
    // Each depth code gets a fresh control and reads the same file again.
    for (int depth : {-1, 0}) {
        ReaderControl control;
        control.depthCode = depth;
        ImgBuffer* image = GetCineonBuffer(path, control);
        // A refused file gives null and leaves nothing to release.
        if (image) image->OptRelease();
    }
    return 0;
}
