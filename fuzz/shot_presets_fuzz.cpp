// The shot image-format presets file ("shotpreset.txt"): read as the shot
// dialog loads it, listed, matched against a shot, each preset applied (and
// taken back), and the store written back and read again.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <system_error>

#include "engine/platform/tab.h"
#include "engine/prefs/config_db.h"
#include "engine/scenedb/cvxi.h"
#include "engine/ui/shot_dialog.h"
#include "fuzz/fuzz_support.h"

namespace {

void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    seeds.Add("presets.txt",
              "# shot presets\nconfig 'u000'\nSHOT 1\nname \"HD 1080\"\ntype 'SHOT'\naspc 1.77777777778\n"
              "bkpw 24.576\nsqez 1\nfrps 23.976\nroll 0\nitlc 0\n"
              "config 'u004'\nSHOT 1\nname \"Anamorphic\"\naspc 2.39\nsqez 2\nfrps 24\nroll 0.3\nitlc 2\n"
              "config 'u1000'\nSHOT 1\nitlc 7\n");
    seeds.Add("odd.txt",
              "SHOT 1\n\tname \"no config line\nconfig ''\nconfig 'toolongcode'\nSHOT -1e308\n"
              "aspc nan\nfrps 1e400\nitlc 2147483648\n");
    seeds.Add("unusable_values.txt",
              "config 'u000'\nSHOT 1\nname \"odd\"\nfrps 0\nsqez nan\nbkpw -inf\nroll inf\nitlc 1\n"
              "config 'u001'\nSHOT 1\nfrps -24\nsqez 0\nbkpw 4e-320\nroll -nan\n");
}

// Where the store is written back: a scratch file removed when the run ends.
const std::string& WrittenCopy() {
    static const std::string path = corvex::fuzz::ScratchFolder() + "/shotpreset.txt";
    return path;
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static corvex::fuzz::BytesFile file;
    static CvxI* app = corvex::fuzz::ProcessApp(true);
    const std::string& copy = WrittenCopy();
    setenv("CORVEX_SHOT_PRESETS", file.Set(data, size), 1);
    ForgetShotPresets();
    ShotDialog::GetPresets();
    if (!app || app->NShot() < 1) return 0;
    ShotDialog sd(app, 0);
    sd.LoadPresetList();
    int code = 0;
    sd.GetEquivalentPreset(&code);
    Tab<int> codes;
    presets->Locate(ConfigCode("SHOT"), codes);
    for (int c : codes) {
        app->Begin();
        sd.ApplyPreset(c);
        sd.GetEquivalentPreset(nullptr);
        app->Cancel();
    }
    setenv("CORVEX_SHOT_PRESETS", copy.c_str(), 1);
    if (ShotDialog::CopyBack()) {
        ConfigDB again;
        again.ReadAsc(copy.c_str());
    }
    return 0;
}
