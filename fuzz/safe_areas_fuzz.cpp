// The safe-area table's reader ("safe14.ini").

#include <cstddef>
#include <cstdint>

#include "engine/ui/safe_areas.h"
#include "fuzz/fuzz_support.h"

namespace {

// The parser gets the fuzz bytes in place with their length, no terminator added, and the table is
// freed after each input so that none builds on the last.
void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    seeds.Add("two.ini", "10 10 90 90 Title safe\n5 5 95 95 Action safe\n");
    seeds.Add("short.ini", "1 2 3 4\n5 6 7 8 After\n");
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ReadSafeAreaText(reinterpret_cast<const char*>(data), size);
    FreeSafeAreas();
    return 0;
}
