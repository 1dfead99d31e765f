// A host with globals of its own under names the engine also uses inside:
// the engine must neither bind to them nor write into them. It tracks and
// solves a few rendered frames through the host interface alone, counting
// the frame calls that run at once.
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <vector>

#include "engine/api/corvexlib.h"

char config[64];
char prefs[64];
char layouts[64];
int max_threads = -7;
void* hInstance = nullptr;

namespace {

struct Spot {
    double x, y, z;
};

constexpr int kWidth = 320, kHeight = 240, kFrames = 12;

// A camera sliding sideways past spots at depths 4 to 8, pinhole of focal
// length 300 px; dark round spots on a light ground.
void Render(int frame, const std::vector<Spot>& spots, std::vector<uint8_t>& grey) {
    grey.assign(size_t(kWidth) * kHeight, 200);
    const double cx = 0.04 * frame, f = 300;
    for (const Spot& d : spots) {
        const double u = kWidth / 2.0 + f * (d.x - cx) / d.z, v = kHeight / 2.0 + f * d.y / d.z;
        for (int y = int(v) - 4; y <= int(v) + 4; ++y)
            for (int x = int(u) - 4; x <= int(u) + 4; ++x) {
                if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) continue;
                const double r2 = (x - u) * (x - u) + (y - v) * (y - v);
                const double shade = 200 - 170 * std::exp(-r2 / 4.5);
                uint8_t& p = grey[size_t(y) * kWidth + x];
                p = uint8_t(std::min<double>(p, shade));
            }
    }
}

}  // namespace

int main() {
    std::memset(config, 'h', sizeof config);
    std::memset(prefs, 'h', sizeof prefs);
    std::memset(layouts, 'h', sizeof layouts);

    std::mt19937 rng(7);
    std::uniform_real_distribution<double> ux(-3, 3.5), uy(-2, 2), uz(4, 8);
    std::vector<Spot> spots(160);
    for (Spot& d : spots) d = {ux(rng), uy(rng), uz(rng)};

    CorvexLib::VideoProperties video;
    video.width = kWidth;
    video.height = kHeight;
    video.frameCount = kFrames;
    video.sensorWidthMM = 36;
    video.sensorHeightMM = 27;

    std::mutex servedLock;
    int served = 0, inside = 0, mostInside = 0;
    CorvexLib::FrameCallback frames = [&](int frame, CorvexLib::FillVideoFrameRequest request) {
        if (!request.pixels || frame < 0 || frame >= kFrames) return false;
        {
            std::lock_guard<std::mutex> hold(servedLock);
            mostInside = std::max(mostInside, ++inside);
        }
        std::vector<uint8_t> grey;
        Render(frame, spots, grey);
        const int stride = (kWidth * 3 + 3) & ~3;
        for (int y = 0; y < kHeight; ++y)  // bottom row first
            for (int x = 0; x < kWidth; ++x)
                std::memset(request.pixels + size_t(kHeight - 1 - y) * stride + 3 * x,
                            grey[size_t(y) * kWidth + x], 3);
        std::lock_guard<std::mutex> hold(servedLock);
        ++served;
        --inside;
        return true;
    };

    int errors = 0;
    std::string lastError;
    CorvexLib::Callbacks callbacks;
    callbacks.errorReporting = [&](CorvexLib::ErrorCode code, const std::string& text) {
        ++errors;
        lastError = std::string(CorvexLib::errorCodeName(code)) + ": " + text;
    };
    CorvexLib::Config wishes;
    wishes.focalLengthMM = 300.0 * 36 / kWidth;
    wishes.solveFocalLength = false;

    const std::optional<CorvexLib::Solve> solve =
        CorvexLib::trackFrameRange(video, frames, wishes, 0, kFrames - 1, {}, callbacks);

    int bad = 0;
    for (const char* held : {config, prefs, layouts})
        for (int i = 0; i < 64; ++i)
            if (held[i] != 'h') {
                std::printf("host: the engine wrote into a host global\n");
                ++bad;
                break;
            }
    if (max_threads != -7 || hInstance != nullptr) {
        std::printf("host: the engine wrote into a host global\n");
        ++bad;
    }
    if (served == 0) {
        std::printf("host: the engine asked for no frame\n");
        ++bad;
    }
    // The header's promise: no more frame calls at once than the processors
    // the process may use (the engine's pool).
    cpu_set_t allowed;
    const int processors = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
    std::printf("host: at most %d frame calls at once, %d processors allowed\n", mostInside, processors);
    if (processors > 0 && mostInside > processors) {
        std::printf("host: more frame calls at once than processors\n");
        ++bad;
    }
    if (solve) {
        std::printf("host: %zu poses, rms %.3f px, error %s, %d frames served\n", solve->cameraPath.size(),
                    solve->metrics.rmsError, CorvexLib::errorCodeName(solve->error), served);
    } else if (errors > 0) {
        std::printf("host: no solve (%s), %d frames served\n", lastError.c_str(), served);
    } else {
        std::printf("host: no solve and no reason\n");
        ++bad;
    }
    return bad == 0 ? 0 : 1;
}
