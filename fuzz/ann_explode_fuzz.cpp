// The image-window recording unpacker: every window it accepts is written as
// a bitmap, so the input lands in a real ".ann" file of a scratch folder.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "engine/trackers/ann_recorder.h"
#include "fuzz/fuzz_support.h"

namespace {

std::string Header(int32_t trackers, int32_t windows) {
    std::string h(64, '\0');
    h.replace(0, 8, "ZandoANN");
    for (int i = 0; i < 4; i++) {
        h[24 + i] = char((uint32_t(trackers) >> (8 * i)) & 0xFF);
        h[28 + i] = char((uint32_t(windows) >> (8 * i)) & 0xFF);
    }
    return h;
}

std::string Window(int32_t tracker, int32_t frame, int32_t cols, int32_t rows, int32_t step) {
    const int32_t rowBytes = ANNRowBytes(cols);
    const int32_t v[8] = {tracker, frame, 7, 9, cols, rows, step, rowBytes};
    std::string r(64, '\0');
    for (int k = 0; k < 8; k++)
        for (int i = 0; i < 4; i++) r[size_t(4 * k + i)] = char((uint32_t(v[k]) >> (8 * i)) & 0xFF);
    for (int y = 0; y < rows; y++)
        for (int x = 0; x < rowBytes; x++) r.push_back(x < 3 * cols ? char(x * 13 + y * 7) : '\0');
    return r;
}

void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    seeds.Add("empty.ann", Header(0, 0));
    seeds.Add("one.ann", Header(1, 1) + Window(3, 4, 5, 3, 1));
    seeds.Add("two.ann", Header(1, 2) + Window(0, 1, 4, 4, 2) + Window(0, 2, 7, 2, 1));
    for (const auto& [name, bytes] : corvex::fuzz::KeptFixtures("engine/trackers/tests/data/ann", ".ann"))
        seeds.Add(name, bytes);
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = corvex::fuzz::ScratchFolder() + "/in.ann";
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) abort();
    if (size && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
    ANNExplode(path.c_str());
    // The bitmaps of one input would pile up over a run.
    std::error_code ec;
    std::filesystem::remove_all(corvex::fuzz::ScratchFolder() + "/in", ec);
    return 0;
}
