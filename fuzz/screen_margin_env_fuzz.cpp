// The CvxMargin environment value (four screen margins, "left,top,right,bottom")
// from the first 256 bytes, cut at the first zero. With no window host the screen rect is
// the caller's; four margins read take it in by exactly those amounts (wrapped
// to 32 bits), and anything less leaves the default margins.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/platform/window_geometry.h"
#include "fuzz/fuzz_support.h"

namespace {

void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    seeds.Add("four.txt", "0,65,0,38");
    seeds.Add("negative.txt", "-10,-20,-30,-40");
    seeds.Add("three.txt", "1,2,3");
    seeds.Add("huge.txt", "2147483647,-2147483648,99999999999,7");
    seeds.Add("spaced.txt", " 1 , 2,3 ,4x");
}

LONG Wrapped(int64_t v) { return static_cast<LONG>(static_cast<int32_t>(static_cast<uint32_t>(v))); }

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // setenv keeps every value it replaces; one buffer handed to putenv
    // holds each input in turn instead, so memory stays flat.
    static char entry[10 + 256 + 1] = "CvxMargin=";
    static const bool put = putenv(entry) == 0;
    if (!put) std::abort();
    const std::string text(reinterpret_cast<const char*>(data), size < 256 ? size : 256);
    std::memcpy(entry + 10, text.c_str(), text.size() + 1);
    const RECT start{100, 200, 1920, 1080};
    RECT r = start;
    GetUsableScreenRectFromPt(POINT{0, 0}, &r);
    int m[4];
    if (std::sscanf(text.c_str(), "%d,%d,%d,%d", &m[0], &m[1], &m[2], &m[3]) < 4) {
        m[0] = 0;
        m[1] = 65;
        m[2] = 0;
        m[3] = 38;
    }
    if (r.left != Wrapped(int64_t(start.left) + m[0]) || r.top != Wrapped(int64_t(start.top) + m[1]) ||
        r.right != Wrapped(int64_t(start.right) - m[2]) || r.bottom != Wrapped(int64_t(start.bottom) - m[3]))
        std::abort();
    return 0;
}
