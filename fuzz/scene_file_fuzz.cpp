// The scene file as it comes from disk: gzip layer and records together.
// Whatever loads (even in part) is dumped, and a loaded tree is written
// again, so a tree the reader accepted but left unsound shows up too.

#include <cstddef>
#include <cstdint>

#include "engine/scenedb/scene.h"
#include "fuzz/fuzz_support.h"

namespace {

void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    for (const auto& [name, bytes] : corvex::fuzz::SceneFixtures()) seeds.Add(name, bytes);
    for (const auto& [name, bytes] : corvex::fuzz::EngineSceneFiles(seeds)) seeds.Add(name, bytes);
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static corvex::fuzz::BytesFile file;
    Scene s;
    int loaded = s.Load(file.Set(data, size));
    s.DumpText();
    if (loaded) s.SaveLevel("/dev/null", 0);
    return 0;
}
