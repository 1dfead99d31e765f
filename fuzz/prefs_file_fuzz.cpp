// The preference file ("prefs14.dat"): a scene file whose values are checked
// against each preference's type and range. The fuzz input is the record
// stream inside a sound gzip layer (the gzip layer itself is the scene file's).

#include <cstddef>
#include <cstdint>

#include "engine/prefs/prefs.h"
#include "engine/prefs/recent_files.h"
#include "engine/scenedb/scene.h"
#include "fuzz/fuzz_support.h"

namespace {

void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    using corvex::fuzz::GunzipPrefix;
    std::string path = seeds.Folder() + "/.scratch.dat";
    ResetPrefsWithScreen(0);
    prefs_file = path.c_str();
    auto saved = [&](const char* name) {
        if (!SavePrefs()) std::exit(1);
        seeds.Add(name, GunzipPrefix(corvex::fuzz::Seeds::ReadAll(path)));
    };
    saved("engine_factory.dat");
    SetPrefI(24, 500);
    SetPrefD(5, 36.0);
    SetPrefS(11, "Blender");
    {
        UndoSuspender hold(prefs);
        prefs->SetI(0x00ABCDEF, kPrefColors, 88);
        prefs->SetS("/my/batch", kPrefFolders, 0);
    }
    SetMRU("/b.cxi");
    SetMRU("/a.cxi");
    SetMRUexp("/x.fbx");
    saved("engine_changed.dat");
    std::remove(path.c_str());
    prefs_file = "";
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static corvex::fuzz::BytesFile file;
    std::string gz = corvex::fuzz::Gzip(data, size);
    LoadPrefs(file.Set(gz.data(), gz.size()));
    return 0;
}
