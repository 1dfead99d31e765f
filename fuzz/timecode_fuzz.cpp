// The timecode and frame-number texts of shot opening: a timecode at a rate
// read from the first byte and the decimal parser, on the rest of the bytes
// as a zero-terminated text.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/ui/shot_open.h"
#include "fuzz/fuzz_support.h"

namespace {

void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    seeds.Add("ndf.txt", std::string("\x1e", 1) + "01:00:00:00");
    seeds.Add("df.txt", std::string("\x1e", 1) + "00:01:00;02");
    seeds.Add("negative.txt", std::string("\x18", 1) + "-01:00:00:00");
    seeds.Add("huge.txt", std::string("\xff", 1) + "2147483647:2147483647;2147483647:2147483647");
    seeds.Add("short.txt", std::string("\x19", 1) + "12:00");
    seeds.Add("number.txt", std::string("\x00", 1) + "-0012x");
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // Rates 0..255, with the sign bit of the byte making a few negative.
    const int rate = data[0] < 250 ? int(data[0]) : -int(data[0] - 249) * 1000000;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const int frame = ConvertTCtoFNO(text.c_str(), rate);
    if (rate < 1 && frame != -1) std::abort();
    const long v = atoLL(text.c_str());
    // A plain decimal number reads back as written.
    char printed[32];
    std::snprintf(printed, sizeof printed, "%ld", v);
    if (atoLL(printed) != v) std::abort();
    return 0;
}
