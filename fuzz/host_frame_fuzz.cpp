// Frames a host feeds through the frame callback: any clip description (size,
// channels, sample type), any read request (depth, alpha) and any bytes the
// host writes within the block its clip describes; then the widening of a
// staged block into frames of matching and mismatched sizes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/solver_frame_reader.h"
#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "fuzz/fuzz_support.h"

namespace {

// Input: int32 width, height, hasAlpha, pixelType, depthCode, flags (bit 0
// alpha wanted, bit 1 the host fails the frame, bit 2 a mismatched frame for
// the copy); then the bytes the host writes, pixels first, then alpha.
constexpr size_t kHeader = 6 * 4;
constexpr size_t kMaxBlock = size_t(4) << 20;  // larger clips are only laid out

std::string Input(int32_t w, int32_t h, int32_t alpha, int32_t type, int32_t depth, int32_t flags) {
    std::string s;
    for (int32_t v : {w, h, alpha, type, depth, flags}) s.append(reinterpret_cast<const char*>(&v), 4);
    for (int64_t i = 0; i < int64_t(w) * h * 4 && i < 4096; i++) s.push_back(char(i * 37));
    return s;
}

void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    seeds.Add("rgb8.bin", Input(7, 5, 0, 0, 0, 0));
    seeds.Add("rgba16.bin", Input(6, 4, 1, 1, 1, 1));
    seeds.Add("float.bin", Input(3, 9, 0, 2, 3, 0));
    seeds.Add("half.bin", Input(5, 5, 1, 0, 2, 5));
    seeds.Add("failed.bin", Input(4, 4, 0, 0, -1, 2));
    seeds.Add("huge.bin", Input(1 << 16, 1 << 16, 0, 0, 0, 0));
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeader) return 0;
    int32_t v[6];
    std::memcpy(v, data, sizeof v);
    const uint8_t* bytes = data + kHeader;
    const size_t count = size - kHeader;

    CorvexLib::VideoProperties video;
    video.width = v[0];
    video.height = v[1];
    video.hasAlpha = v[2];
    video.pixelType = v[3];
    video.frameCount = 1;
    CorvexLib::HostFrameLayout layout;
    if (!CorvexLib::hostFrameLayout(video, layout) || layout.pixelBytes > kMaxBlock) return 0;

    const bool fail = (v[5] & 2) != 0;
    SolverFrameReader reader(
        [&](int, CorvexLib::FillVideoFrameRequest r) {
            if (fail) return false;
            // What a host may write: the block its clip describes, and the
            // alpha plane when it is given one.
            if (r.pixels) std::memcpy(r.pixels, bytes, std::min(count, layout.pixelBytes));
            if (r.alpha && count > layout.pixelBytes)
                std::memcpy(r.alpha, bytes + layout.pixelBytes,
                            std::min(count - layout.pixelBytes, layout.alphaBytes));
            return true;
        },
        video, false, true);
    ReaderControl control;
    control.depthCode = v[4];
    control.alphaWanted = v[5] & 1;
    ImgBuffer* image = reader.GetImage(0, control);
    if (image) {
        std::vector<unsigned char> row(size_t(image->Wid()) * 3);
        for (int y = 0; y < image->Hei(); y++) image->GetPix(0, y, image->Wid(), row.data());
        if (image->HasAlpha() == 1)
            for (int y = 0; y < image->Hei(); y++) image->GetAlpha(0, y, image->Wid(), row.data());
        image->OptRelease();
    }

    // The staged copy into a frame of the clip's size, or one row taller.
    std::vector<uint8_t> block(bytes, bytes + std::min(count, layout.pixelBytes));
    const int h = layout.height + ((v[5] & 4) ? 1 : 0);
    if (ImgBuffer* frame = FrameOrNull(MakeRequestedBuffer(layout.width, h, v[4] == 3 ? 3 : 1, 0))) {
        CorvexLib::copyHostPixels(layout, block.data(), block.size(), frame);
        frame->OptRelease();
    }
    return 0;
}
