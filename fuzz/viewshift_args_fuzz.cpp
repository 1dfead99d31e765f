// The view-shift settings text: decoded from any bytes (cut at the first
// zero, as the text is), encoded again, and decoded once more; the second
// text must equal the first, so nothing a text can hold is read differently
// the second time.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/viewshift/view_shift_args.h"
#include "fuzz/fuzz_support.h"

namespace {

void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    ViewShiftArgs a;
    RString text;
    a.Encode(text);
    seeds.Add("defaults.txt", std::string(text));
    a.viewCam = 5000000000123LL;
    a.timeMode = 4;
    a.distance = -2.5;
    a.frameControl = 1000000;
    a.removalMeshes = "Rock, Tree";
    a.pullIn = 1.5;
    RString set;
    a.Encode(set);
    seeds.Add("settings.txt", std::string(set));
    seeds.Add("shared.txt", "$5;tw$1,2;F$3;f$2.7;A");
    seeds.Add("broken.txt", "$-;C$ +1;c$x,;F$1e999;d$7");
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    ViewShiftArgs a;
    a.Decode(bytes.c_str());
    RString first;
    a.Encode(first);
    ViewShiftArgs b;
    b.Decode(first);
    RString second;
    b.Encode(second);
    if (std::strcmp(first, second) != 0) std::abort();
    return 0;
}
