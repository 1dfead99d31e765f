// The point-list importers: extra points and tracker seeds from one text.

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "fuzz/fuzz_support.h"

namespace {

// Both importers read the same file into a scene made anew for each input, helpers first, so the
// tracker import runs on whatever the helper import left there.
void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    seeds.Add("names_first.txt", "corner 1 0 -2\npost 12.5 3 4\n");
    seeds.Add("names_last.txt", "12.5 3 4 left corner\n-1e2 0.5 7 tail\n");
    seeds.Add("unnamed.txt", "1 2 3\n4 5 6\n\nonly two\n");
    seeds.Add("long_line.txt", "1 2 3 " + std::string(300, 'n') + "\n7 8 9 x\n");
    // The literal is split after the mark because a hex escape takes in every hex digit that
    // follows, and the c of corner is one.
    seeds.Add("byte_order_mark.txt", "\xEF\xBB\xBF" "corner 1 2 3\r\n10 20 3,5 post\r\n");
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static corvex::fuzz::BytesFile file;
    static CvxI* app = corvex::fuzz::ProcessApp(false);
    app->activeObj = app->NewScene();
    const char* path = file.Set(data, size);
    app->ImportHelpers(path);
    app->ImportTrackers(path);
    return 0;
}
