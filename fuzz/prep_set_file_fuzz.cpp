// A preprocessor-set file brought into a document: the records behind a sound
// gzip layer (the input is the uncompressed stream), matched by name against
// the document's sets (one of them active, so that a match is applied to its
// shot at once) or added for the shot. Every set then read is loaded into the
// shot and the shot's frame description built, as fetching a frame would.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/images/frame_desc.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/scene_schema.h"
#include "engine/scenedb/cvxi.h"
#include "fuzz/fuzz_support.h"

namespace {

void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    using corvex::fuzz::GunzipPrefix;
    ResetPrefs(0);
    CvxI app(1);
    app.NewScene();
    app.SetShotPreSubsample(0, 2);
    app.SetShotPreDistort(0, 0, 0.125);
    app.SetShotPreLevel(0, 0, 0.1, 0.4, 0.9);
    const int graded = app.NewPrepSet(0, "grade");
    app.SaveAsPrepSet(0, graded);
    const int other = app.NewPrepSet(0, "new");
    app.SaveAsPrepSet(0, other);
    app.SetCurrentPrepSet(0, graded);
    const std::string path = seeds.Folder() + "/.scratch.cxi";
    for (int selector : {-2, 0}) {
        if (app.SavePrepSetsToFile(0, selector, path.c_str()) < 1) continue;
        seeds.Add("sets" + std::to_string(-selector) + ".cxi",
                  GunzipPrefix(corvex::fuzz::Seeds::ReadAll(path)));
        std::remove(path.c_str());
    }
    for (double version : {1900.0, 2007.0}) {
        app.SetD(version, kClassScene, kScnVersion);
        if (app.SavePrepSetsToFile(0, -2, path.c_str()) < 1) continue;
        seeds.Add("old" + std::to_string(int(version)) + ".cxi",
                  GunzipPrefix(corvex::fuzz::Seeds::ReadAll(path)));
        std::remove(path.c_str());
    }
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static corvex::fuzz::BytesFile file;
    static CvxI* app = [] {
        CvxI* a = corvex::fuzz::ProcessApp(true);
        const int graded = a->NewPrepSet(0, "grade");
        a->SaveAsPrepSet(0, graded);
        a->SetCurrentPrepSet(0, graded);
        a->NewPrepSet(0, "idle");
        return a;
    }();
    const std::string gz = corvex::fuzz::Gzip(data, size);
    corvex::fuzz::InputScope scope(app);
    const int before = app->NPrepSet();
    if (app->LoadPrepSetsFromFile(0, 1, file.Set(gz.data(), gz.size())) < 0) return 0;
    for (int s = before; s < app->NPrepSet(); s++) app->LoadPrepSet(0, s);
    for (int kind : {kFrameDescRaw, kFrameDescPrepare, kFrameDescFull}) {
        FrameDesc d(*app, 0, app->GetShotStart(0), kind);
        (void)d;
    }
    app->DumpText();
    return 0;
}
