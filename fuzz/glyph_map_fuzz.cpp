// The custom glyph map file ("codepoint hexbytes" lines) that replaces the
// built-in map from UTF-8 to the 8-bit text of the views.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/platform/unicorn.h"
#include "fuzz/fuzz_support.h"

namespace {

void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    seeds.Add("map.txt",
              "\xEF\xBB\xBF"
              "00e9 e9\n20ac 80\n0041\n4e2d c3a4\r\nzz 12\n" +
                  std::string(300, '7') + " 1\n");
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static corvex::fuzz::BytesFile file;
    if (ReadCustomOGLMap(file.Set(data, size)) > 0)
        std::free(UTF8toOGL("caf\xc3\xa9 \xe2\x82\xac \xe4\xb8\xad", '?'));
    ClearCustomOGLMap();
    return 0;
}
