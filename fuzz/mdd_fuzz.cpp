// The MDD reader (big-endian point caches, frame times first): any bytes as
// a vertex-cache file.

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "fuzz/vtx_cache_checks.h"

namespace {

void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    for (const auto& [name, bytes] : corvex::fuzz::KeptFixtures("engine/mesh/tests/data/vtxcache", ".mdd"))
        seeds.Add(name, bytes);
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    corvex::fuzz::CheckVtxCache(data, size, ".mdd");
    return 0;
}
