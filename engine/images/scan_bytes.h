#pragma once
// Byte order of the film-scan formats (DPX and Cineon), whose files come in
// either order.

#include <cstdint>
#include <cstdio>

namespace image_bytes {

constexpr bool kLittleEndianHost = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

inline uint32_t Swap32(uint32_t v) { return __builtin_bswap32(v); }
inline uint16_t Swap16(uint16_t v) { return __builtin_bswap16(v); }

// A file written by one of these writers: closed on every path; Finish says
// whether everything written reached the file.
struct OutFile {
    FILE* f;
    ~OutFile() {
        if (f) std::fclose(f);
    }
    int Finish(int ok) {
        const int flushed = ok && std::fflush(f) == 0;
        const int closed = std::fclose(f) == 0;
        f = nullptr;
        return flushed && closed;
    }
};

}  // namespace image_bytes
