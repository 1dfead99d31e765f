// Merging a scene file into a new scene: every index reference of the
// incoming records goes through the merge's renumbering, dangling or not.
// The fuzz input is the uncompressed record stream behind a sound gzip layer.

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "fuzz/fuzz_support.h"

namespace {

void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    using corvex::fuzz::GunzipPrefix;
    for (const auto& [name, bytes] : corvex::fuzz::EngineSceneFiles(seeds))
        seeds.Add(name, GunzipPrefix(bytes));
    for (const auto& [name, bytes] : corvex::fuzz::SceneFixtures()) {
        std::string raw = GunzipPrefix(bytes);
        if (!raw.empty()) seeds.Add(name, raw);
    }
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static corvex::fuzz::BytesFile file;
    corvex::fuzz::ResetPrefsOnce();
    CvxI other(1);
    {
        UndoSuspender quiet(&other);
        std::string gz = corvex::fuzz::Gzip(data, size);
        if (!other.Load(file.Set(gz.data(), gz.size()))) return 0;
    }
    CvxI app(1);
    app.NewScene();
    app.Begin();
    app.Merge(&other, 1);
    app.Accept("Merge");
    app.UndoScene(0);
    return 0;
}
