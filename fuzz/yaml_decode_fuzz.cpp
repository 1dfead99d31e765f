// The YAML reader. Whatever it reads is written again, and that text must
// read back as the same documents: the writer writes only what the reader
// reads.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/script/fizlet.h"
#include "engine/script/yaml_codec.h"
#include "fuzz/codec_checks.h"
#include "fuzz/fuzz_support.h"

namespace {

void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    seeds.Add("mapping.yaml",
              "a: 1\nb:\n  - x\n  - 'y z'\n  - \"\\x41\\u00e9\\t\"\nc:\n- 1\nd: {p: [1, 2], 'q': {}}\n");
    seeds.Add("documents.yaml", "---\n1\n---\n- - 1\n  - 2\n- k: v\n  w: TRUE\n---\n");
    seeds.Add("plain.yaml", "a: x\n  continued\nb: 5 \nc: null\nd: 0x10\ne: -1e+3\n\"k\": .5\n");
    seeds.Add("faults.yaml", "a: 1\n- 2\n\"x\" y\n[1 2]\n{a\n");
    seeds.Add("crlf.yaml", "a: 1\r\nb: 2\rc: 3\n\r");
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const int before = FzlRef_count;
    {
        Fizlet f(nullptr, 1);
        FzlHold v(YAMLdecode(&f, text.c_str(), 1));
        RString encoded;
        if (v && YAMLencode(v.get(), 1, encoded) == 1) {
            int d1 = 0, d2 = 0;
            const std::string a = corvex::fuzz::CodecCanon(v.get(), "%.10g", "index", d1);
            // Each block level opens two nodes, an inline level one: text
            // read near the depth limit may be written past it.
            if (d1 < kYAMLMaxDepth / 2 - 2) {
                const int errors = f.errorCount;
                FzlHold again(YAMLdecode(&f, encoded, 1));
                const std::string b = corvex::fuzz::CodecCanon(again.get(), "%.10g", "index", d2);
                if (f.errorCount != errors || a != b) {
                    std::fprintf(stderr, "written text does not read back:\n%s\n%s\n%s\n", a.c_str(),
                                 static_cast<const char*>(encoded), b.c_str());
                    std::abort();
                }
            }
        }
    }
    if (FzlRef_count != before) {
        std::fprintf(stderr, "script objects left alive: %d\n", FzlRef_count - before);
        std::abort();
    }
    return 0;
}
