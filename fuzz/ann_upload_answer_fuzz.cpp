// The upload server's answer to an image-window recording: the byte count and
// checksum the upload expects from the first twelve bytes, the answer text
// (cut at the first zero) from the rest. An answer taken as a confirmation
// must hold that count and checksum, and the answer a good server gives for
// them must be taken.

#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/trackers/ann_recorder.h"
#include "fuzz/fuzz_support.h"

namespace {

std::string Expect(uint64_t count, uint32_t crc) {
    std::string h(12, '\0');
    for (int i = 0; i < 8; i++) h[size_t(i)] = char((count >> (8 * i)) & 0xFF);
    for (int i = 0; i < 4; i++) h[size_t(8 + i)] = char((crc >> (8 * i)) & 0xFF);
    return h;
}

void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    seeds.Add("good.txt", Expect(1236, 0x00c0ffee) + "1236 00c0ffee\r\n");
    seeds.Add("upper.txt", Expect(4, 0xDEADBEEF) + "  4\tDEADBEEF\n");
    seeds.Add("wrong_count.txt", Expect(4, 0xDEADBEEF) + "5 deadbeef");
    seeds.Add("short_crc.txt", Expect(4, 0xbeef) + "4 beef");
    seeds.Add("signed.txt", Expect(uint64_t(-4), 0) + "-4 00000000");
    seeds.Add("huge.txt", Expect(~0ull >> 1, 1) + "99999999999999999999999 00000001");
    seeds.Add("error.txt", Expect(10, 10) + "<html>503 Service Unavailable</html>");
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 12) return 0;
    uint64_t count = 0;
    uint32_t crc = 0;
    for (int i = 0; i < 8; i++) count |= uint64_t(data[i]) << (8 * i);
    for (int i = 0; i < 4; i++) crc |= uint32_t(data[8 + i]) << (8 * i);
    const std::string answer(reinterpret_cast<const char*>(data) + 12, size - 12);
    const int64_t encoded = int64_t(count);
    if (ANNUploadConfirmed(answer.c_str(), encoded, crc)) {
        long long said = 0;
        unsigned said_crc = 0;
        if (std::sscanf(answer.c_str(), "%lld %x", &said, &said_crc) != 2) std::abort();
        if (said != encoded || said_crc != crc) std::abort();
    }
    if (encoded >= 0) {
        char good[48];
        std::snprintf(good, sizeof good, "%" PRId64 " %08x\n", encoded, crc);
        if (!ANNUploadConfirmed(good, encoded, crc)) std::abort();
    }
    if (ANNUploadConfirmed(nullptr, encoded, crc)) std::abort();
    return 0;
}
