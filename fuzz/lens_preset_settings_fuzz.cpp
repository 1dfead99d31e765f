// A lens preset's SETTINGS section applied to a shot: the preset file is the
// input, placed in the user's preset folder (the applier reads nothing
// outside it). The shot's frame description is then built at every kind, as
// fetching a frame would, so that whatever a preset leaves in the shot is
// also read back.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/images/frame_desc.h"
#include "engine/lens/cali_manager.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "fuzz/fuzz_support.h"

namespace {

void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    seeds.Add("all.lni",
              "<Lens title=\"S\">\n <SETTINGS>\n  <fov>45</fov>\n  <quadratic>0.03</quadratic>\n"
              "  <cubic>-0.01</cubic>\n  <quartic>0.002</quartic>\n  <bpw>36</bpw>\n"
              "  <scale>1.25</scale>\n  <resample>128</resample>\n  <outhres>1920</outhres>\n"
              "  <outvres>1080</outvres>\n  <outaspect>1.7778</outaspect>\n"
              "  <padding>0.1 1 0.9 0.2 1 0.8</padding>\n  <camfov>60</camfov>\n </SETTINGS>\n"
              " <DATA>\n  <sample rin=\"0\" rout=\"0\"/>\n  <sample rin=\"1\" rout=\"1.1\"/>\n </DATA>\n"
              "</Lens>\n");
    // Out-of-scale, non-finite and negative numbers, a padding list of three values instead of
    // six, and a second SETTINGS section.
    seeds.Add("refused.lni",
              "<Lens>\n <SETTINGS>\n  <outhres>40000</outhres>\n  <outaspect>nan</outaspect>\n"
              "  <padding>0.1 1 nan</padding>\n  <fov>inf</fov>\n  <resample>-1</resample>\n"
              "  <camfov>1e308</camfov>\n </SETTINGS>\n <SETTINGS>\n  <bpw>1</bpw>\n </SETTINGS>\n</Lens>\n");
    // An XML declaration, no whitespace between elements, and zeros for the scale and a
    // resolution.
    seeds.Add("wrapped.lni",
              "<?xml version=\"1.0\"?>\n<Lens><SETTINGS><scale>0</scale><resample>129</resample>"
              "<outhres>0</outhres><outvres>16384</outvres></SETTINGS></Lens>");
    for (const auto& [name, bytes] : corvex::fuzz::KeptFixtures("engine/lens/tests/data", ".lni"))
        seeds.Add(name, bytes);
}

// Gives the path of this process's preset file in the first preset folder, or in the scratch
// folder if none is listed. The process id in the name keeps fuzzers running side by side from
// overwriting each other's input.
std::string PresetPath() {
    Tab<RString*> folders;
    CaliManager::PresetFolders(folders);
    std::string folder = folders.Count() > 0 ? std::string(*folders[0]) : corvex::fuzz::ScratchFolder();
    // The listed strings are the caller's to delete; the folder name was copied out above.
    for (int i = 0; i < folders.Count(); i++) delete folders[i];
    // A failure here is not reported, but it shows when the input file cannot be opened.
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return folder + "/fuzz-" + std::to_string(getpid()) + ".lni";
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The shot and camera are made once per process, before the first InputScope opens; every
    // input is applied to shot 0.
    static CvxI* app = [] {
        CvxI* a = corvex::fuzz::ProcessApp(true);
        a->NewShot();
        a->NewCamera();
        return a;
    }();
    static const std::string path = PresetPath();
    // The applier is given this bare file name, not the path, so the file must lie in a folder it
    // searches.
    static const std::string name = std::filesystem::path(path).filename().string();
    // Opening with "wb" truncates, so a longer earlier input leaves no tail.
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    // Closing flushes the buffered bytes, which must be on disk before the applier reads the file.
    std::fclose(f);
    {
        corvex::fuzz::InputScope scope(app);
        if (app->UpdatePreprocessorFromCaliMap(0, name.c_str())) {
            // Constructing the description is the whole test, so the result is dropped.
            for (int kind : {kFrameDescRaw, kFrameDescPrepare, kFrameDescFull}) {
                FrameDesc d(*app, 0, app->GetShotStart(0), kind);
                (void)d;
            }
        }
    }
    std::remove(path.c_str());
    return 0;
}
