// The script evaluator: a text that parses is run. Loops, function
// definitions and subscripts nested more than 8 deep are left out (an endless
// loop, an exponential recursion, or compound assignments nested in
// subscripts, each of which evaluates its target's subscript twice and so
// doubles the work at every level, are valid scripts, not faults), so every
// run ends soon; what remains (operators on
// every kind of value, subscripts, attributes, assignments, conditionals,
// locals, calls of undefined names) must neither crash nor leave a script
// object alive.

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
    seeds.Add("operators.fzl",
              "r = 7 % 3 + (-7 % 3) * (1 << 33) - (-8 >> 1) ^ (2.5 & 3) | ~1 ** 2\nq = 5 % 0");
    seeds.Add("compare.fzl", "r = (10 < \"9\") + (0.1 == \"0.1\") + ([1] == [1]) + (\"a\" != [2])");
    seeds.Add("lists.fzl",
              "x[1] = 5 x[3] = 5 y = x[1] L = [\"k\": [1, [2]], 3] L[\"k\"][2][1] = 4 n = #L L.$n");
    seeds.Add("flow.fzl",
              "if (0 / 0) local a a = 1 elseif (b = 2) c = 3 else d = 4 end a++ --b e = (a ? b : c)");
    seeds.Add("output.fzl", "\"a\" 1 ; [1, 2] ; new x delete x $(\"a\" \"b\") = 1 x.y.z = 2 f(g(1), h)");
}

bool LeftOut(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const char* word : {"for", "while", "function"})
        if (text.find(word) != std::string::npos) return true;
    int depth = 0;
    for (char c : text)
        if ((depth += c == '[' ? 1 : c == ']' ? -1 : 0) > 8) return true;
    return false;
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (LeftOut(data, size)) return 0;
    static FILE* sink = std::fopen("/dev/null", "w");
    int before = FzlRef_count;
    Fizlet* f = new Fizlet(nullptr, 1);
    FzlOutFile out{sink, nullptr};
    f->outFile = &out;
    if (FzlRef* tree = ParseScript(f, reinterpret_cast<const char*>(data), size)) {
        tree->Eval();
        tree->Release();
        f->DumpSym(sink);
    }
    f->outFile = nullptr;
    delete f;
    if (FzlRef_count != before) {
        std::fprintf(stderr, "script objects left alive: %d\n", FzlRef_count - before);
        std::abort();
    }
    return 0;
}
