// The JSON decoder. Whatever it decodes is encoded again, and that text must
// decode to the same data: the encoder writes only what the decoder reads.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/script/fizlet.h"
#include "engine/script/json_codec.h"
#include "fuzz/codec_checks.h"
#include "fuzz/fuzz_support.h"

namespace {

// The seeds mix well-formed JSON with broken text, so that both the plain paths and the decoder's
// fault handling are reached early.
void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    seeds.Add("object.json", "{\n  \"a\": [1, 2.5, -3e-2, true, false, null],\n  \"b\": {\"c\": \"d\"}\n}");
    seeds.Add("escapes.json", "[\"\\u00e9\\ud83d\\ude00\\/\\\"\\\\\\b\\f\\n\\r\\t\\q\", \"\\u00\"]");
    seeds.Add("faults.json", "[1 2] {\"a\" 1} {a: 1} [.5, -, 1e, nul, TRUE, 007, -5.]");
    // An escaped quote in a key, an empty key, the key "a" twice and a trailing comma.
    seeds.Add("keys.json", "{\"q\\\"k\": 1, \"\": 2, \"a\": 3, \"a\": 4,}");
    seeds.Add("deep.json", std::string(600, '[') + std::string(600, ']'));
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Counted before the block opens, so that the check after it sees only what this input left
    // behind.
    const int before = FzlRef_count;
    {
        Fizlet f(nullptr, 1);
        FzlHold v(JSONdecode(&f, text.c_str(), 1));
        RString encoded;
        if (JSONencode(v.get(), 1, encoded) == 1) {
            // Faults in the raw input are allowed. If it raised 2 errors, decoding the encoded
            // text must leave the count at 2.
            const int errors = f.errorCount;
            FzlHold again(JSONdecode(&f, encoded, 1));
            int d1 = 0, d2 = 0;
            const std::string a = corvex::fuzz::CodecCanon(v.get(), "%.8g", "element", d1);
            const std::string b = corvex::fuzz::CodecCanon(again.get(), "%.8g", "element", d2);
            if (f.errorCount != errors || a != b) {
                std::fprintf(stderr, "encoded text does not decode back:\n%s\n%s\n%s\n", a.c_str(),
                             static_cast<const char*>(encoded), b.c_str());
                std::abort();
            }
        }
    }
    // The holders and the Fizlet have been destroyed by now, so the count must be back where it
    // began.
    if (FzlRef_count != before) {
        std::fprintf(stderr, "script objects left alive: %d\n", FzlRef_count - before);
        std::abort();
    }
    return 0;
}
