// Blip detection with its areal maps on footage made from the fuzz input:
// a grey texture from the input's bytes, moved a few pixels a frame, each
// frame's levels scaled by its own byte of the input (0 a black frame, 255
// about twice as bright). Black, nearly black and saturated frames beside
// bright ones, cuts and plain frames all reach the exposure mend and the
// areal match; detection must end with a number wherever a blip is.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/autotrack/blip_access.h"
#include "engine/platform/parallel_server.h"
#include "engine/prefs/config_db.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "engine/ui/view_layout.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr int kWidth = 96, kHeight = 64;
constexpr int kMaxFrames = 6;
// The header: the frame count, each frame's gain and its step.
constexpr size_t kHeader = 1 + 2 * kMaxFrames;
constexpr int kConf = ConfigCode("fzdt");

// A 24-bit BMP of grey levels, bottom row first, rows padded to 4 bytes.
void WriteGreyBmp(const std::string& path, const std::vector<uint8_t>& grey) {
    const int row = (kWidth * 3 + 3) & ~3;
    const uint32_t size = 54 + uint32_t(row) * kHeight;
    uint8_t h[54] = {'B', 'M'};
    auto put32 = [&](int at, uint32_t v) {
        for (int k = 0; k < 4; k++) h[at + k] = uint8_t(v >> (8 * k));
    };
    put32(2, size);
    put32(10, 54);
    put32(14, 40);
    put32(18, kWidth);
    put32(22, kHeight);
    h[26] = 1;
    h[28] = 24;
    put32(34, uint32_t(row) * kHeight);
    std::vector<uint8_t> bytes(h, h + 54);
    bytes.resize(size, 0);
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++) {
            uint8_t* p = &bytes[54 + size_t(kHeight - 1 - y) * size_t(row) + size_t(x) * 3];
            p[0] = p[1] = p[2] = grey[size_t(y) * kWidth + size_t(x)];
        }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

const std::string& Folder() { return corvex::fuzz::ScratchFolder(); }

// A textured seed: smooth blobs over a ramp, so that detection finds spots
// and the areal map has texture to follow; frames 2 and 4 black, frame 3
// at 1 % of the level.
void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    std::string bytes(kHeader, '\0');
    bytes[0] = char(kMaxFrames - 1);
    const uint8_t gains[kMaxFrames] = {128, 128, 0, 1, 0, 128};
    for (int f = 0; f < kMaxFrames; f++) {
        bytes[size_t(1 + 2 * f)] = char(gains[f]);
        bytes[size_t(2 + 2 * f)] = char(f % 3);
    }
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++) {
            const double v = 90 + y + 50 * std::sin(x * 0.7) * std::cos(y * 0.5);
            bytes.push_back(char(uint8_t(std::clamp(v, 0.0, 255.0))));
        }
    seeds.Add("textured_black_frames.raw", bytes);
    std::string bright = bytes;
    for (int f = 0; f < kMaxFrames; f++) bright[size_t(1 + 2 * f)] = char(f % 2 ? 255 : 128);
    seeds.Add("textured_bright_steps.raw", bright);
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    corvex::fuzz::ResetPrefsOnce();
    static const bool configured = [] {
        config.SetI(kConf, ConfigCode("mest"), 2);
        config.SetD(kConf, ConfigCode("schx"), 0.1);
        return true;
    }();
    (void)configured;
    if (size < kHeader + 1) return 0;
    const int frames = 2 + data[0] % (kMaxFrames - 1);
    const uint8_t* texture = data + kHeader;
    const size_t texels = size - kHeader;
    const std::string folder = Folder();
    std::vector<uint8_t> grey(size_t(kWidth) * kHeight);
    for (int f = 0; f < frames; f++) {
        const double gain = data[1 + 2 * f] / 128.0;
        const int step = data[2 + 2 * f] % 8;
        for (int y = 0; y < kHeight; y++)
            for (int x = 0; x < kWidth; x++) {
                const size_t at = (size_t(y) * kWidth + size_t(x + step * f)) % texels;
                grey[size_t(y) * kWidth + size_t(x)] =
                    uint8_t(std::min(255.0, std::floor(texture[at] * gain)));
            }
        char name[64];
        std::snprintf(name, sizeof name, "/frame.%04d.bmp", f + 1);
        WriteGreyBmp(folder + name, grey);
    }
    CvxI app(1);
    const Pint cam = app.NewScene();
    app.SetObjCoCoName(cam, kConf);
    {
        UndoSuspender quiet(&app);
        app.SetShotName(0, (folder + "/frame.0001.bmp").c_str());
        app.SetShotStart(0, 0);
        app.SetShotEnd(0, frames - 1);
        app.SetShotAspect(0, double(kWidth) / kHeight);
        app.SetShotBigBlipSize(0, 9);
        app.SetShotSmallBlipSize(0, 5);
    }
    app.FlushShot(0);
    app.FindBlipsInRange(0, 0, frames - 1);
    for (int f = 0; f < frames; f++)
        for (int i = 0; i < app.NBlip(0, f); i++) {
            Blip b;
            if (app.GetBlip(0, f, i, b) && (!std::isfinite(b.uv.x) || !std::isfinite(b.uv.y)))
                __builtin_trap();
        }
    app.FlushShots();
    // The new scene made the process-wide layout list.
    FreeLayouts();
    return 0;
}
