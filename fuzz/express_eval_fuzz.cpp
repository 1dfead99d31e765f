// The numeric fields' expression evaluator on any text: it must stop at the
// text's end, and an error must answer the supplied value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/ui/express_eval.h"
#include "fuzz/fuzz_support.h"

namespace {

void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    seeds.Add("mixed.txt", "1+2^2*3-(@/4)*-2.5e-1");
    seeds.Add("nested.txt", "((((@))))^2^0.5");
    seeds.Add("errors.txt", "--1+(2");
    seeds.Add("tail.txt", "4) and more");
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    int error = -1;
    const double at = 7.5;
    const double v = EvalExpress(text.c_str(), at, &error);
    if (error != 0 && error != 1) std::abort();
    if (error == 1 && v != at) std::abort();
    return 0;
}
