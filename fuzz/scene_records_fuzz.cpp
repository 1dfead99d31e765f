// The records of the scene file behind a sound gzip layer: the fuzz input is
// the uncompressed stream, so every mutation reaches the record reader.

#include <cstddef>
#include <cstdint>

#include "engine/scenedb/scene.h"
#include "fuzz/fuzz_support.h"

namespace {

void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    using corvex::fuzz::GunzipPrefix;
    for (const auto& [name, bytes] : corvex::fuzz::SceneFixtures()) {
        std::string raw = GunzipPrefix(bytes);
        if (!raw.empty()) seeds.Add(name, raw);
    }
    for (const auto& [name, bytes] : corvex::fuzz::EngineSceneFiles(seeds)) {
        std::string raw = GunzipPrefix(bytes);
        seeds.Add(name, raw);
        // The same records in the other byte order: every 32-bit word swapped
        // is what a writer of that order produces for tables, counts and ints.
        if (raw.size() % 4 == 0) {
            for (size_t i = 0; i < raw.size(); i += 4) {
                std::swap(raw[i], raw[i + 3]);
                std::swap(raw[i + 1], raw[i + 2]);
            }
            seeds.Add("swapped_" + name, raw);
        }
    }
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static corvex::fuzz::BytesFile file;
    std::string gz = corvex::fuzz::Gzip(data, size);
    Scene s;
    s.Load(file.Set(gz.data(), gz.size()));
    s.Size();
    s.SaveLevel("/dev/null", 0);
    return 0;
}
