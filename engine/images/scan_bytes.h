#pragma once
// Byte order of the film-scan formats (DPX and Cineon), whose files come in
// either order.

#include <cstdint>
#include <cstdio>

namespace image_bytes {

constexpr bool kLittleEndianHost = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

inline uint32_t Swap32(uint32_t v) { return __builtin_bswap32(v); }
inline uint16_t Swap16(uint16_t v) { return __builtin_bswap16(v); }

}  // namespace image_bytes
