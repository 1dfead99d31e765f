// The scene file as it comes from disk: gzip layer and records together.
// Whatever loads (even in part) is written again, which touches every byte
// the tree claims, so a tree the reader accepted but left unsound shows up too;
// the text dump, bounded by what the file holds, reads every value once more.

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
    s.Load(file.Set(data, size));
    s.Size();
    s.DumpText();
    s.SaveLevel("/dev/null", 0);
    return 0;
}
