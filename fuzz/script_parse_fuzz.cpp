// The script lexer and parser. A text that parses is printed and cloned, and
// every script object must be gone once the tree and the interpreter are.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/script/fizlet.h"
#include "engine/script/parse_driver.h"
#include "fuzz/fuzz_support.h"

namespace {

void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    for (const auto& [name, bytes] : corvex::fuzz::KeptFixtures("engine/script/tests/data", ".fzl"))
        seeds.Add(name, bytes);
    seeds.Add("assign.fzl", "x = 1 y = 2\n-z");
    seeds.Add("calls.fzl", "f(1)\nfunction f(p) return p * 2 end\nlist = [\"k\": f(2), 'q\\n']");
    seeds.Add("loops.fzl", "for (i = 0; i < 3; i++) for (e in [1, 2]) s += e end end\nwhile (1) break end");
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FILE* sink = std::fopen("/dev/null", "w");
    int before = FzlRef_count;
    Fizlet* f = new Fizlet(nullptr, 1);
    if (FzlRef* tree = ParseScript(f, reinterpret_cast<const char*>(data), size)) {
        tree->PrintTree(sink, 0);
        f->DumpSym(sink);
        FzlRef* copy = tree->Clone();
        copy->AddRef();
        copy->Release();
        tree->Release();
    }
    delete f;
    if (FzlRef_count != before) {
        std::fprintf(stderr, "script objects left alive: %d\n", FzlRef_count - before);
        std::abort();
    }
    return 0;
}
