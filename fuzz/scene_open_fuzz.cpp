// The whole open of a scene file: records behind a sound gzip layer (the
// fuzz input is the uncompressed stream, so every mutation reaches the
// records), then the record upgrade, the moved-file search and the resets
// that the open runs on whatever loaded. Seeds include documents of old
// versions, whose records the upgrade ladder walks.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/prefs/prefs.h"
#include "engine/scene/scene_schema.h"
#include "engine/scenedb/cvxi.h"
#include "engine/ui/view_layout.h"
#include "fuzz/fuzz_support.h"

namespace {

void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    using corvex::fuzz::GunzipPrefix;
    corvex::fuzz::AddRawSceneSeeds(seeds);
    // A document with a shot, a camera and a moving object, stamped with
    // versions that each start the ladder at another step.
    ResetPrefs(0);
    for (double version : {1900.0, 2000.0, 2007.0, 2010.0, 2203.0}) {
        CvxI app(1);
        app.NewScene();
        app.NewShot();
        app.NewCamera();
        app.SetD(version, kClassScene, kScnVersion);
        const std::string path = seeds.Folder() + "/.scratch.cxi";
        if (!app.SaveLevel(path.c_str(), 0)) continue;
        char name[64];
        std::snprintf(name, sizeof name, "document_%g.cxi", version);
        seeds.Add(name, GunzipPrefix(corvex::fuzz::Seeds::ReadAll(path)));
        std::remove(path.c_str());
    }
    FreeLayouts();
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static corvex::fuzz::BytesFile file;
    static CvxI* app = corvex::fuzz::ProcessApp(true);
    const std::string gz = corvex::fuzz::Gzip(data, size);
    // The last input's upgrade changed the document: no question, no save.
    app->changeCount = 0;
    app->PerformOpen(file.Set(gz.data(), gz.size()), 0);
    app->Size();
    app->DumpText();
    return 0;
}
