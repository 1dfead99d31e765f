#pragma once
// The pixels the test helper sends for a frame, so the tests know what
// must arrive. Clips are named "clip_<width>_<height>_<pixel kind>_<frames>"
// (with "_a" for an alpha plane), stills "still_<width>_<height>_<kind>".

#include <cstdint>

namespace advnet_pattern {

inline uint8_t Byte(int frame, int x, int y, int c) { return uint8_t(x * 3 + y * 7 + frame * 11 + c * 5); }
inline uint16_t Word(int frame, int x, int y, int c) {
    return uint16_t(x * 31 + y * 17 + frame * 13 + c * 1000);
}
// Exact in half precision for the sizes the tests use.
inline float Value(int frame, int x, int y, int c) {
    return float(x % 64) * 0.25f + float(y % 32) + frame + c * 0.5f;
}
inline uint8_t Alpha(int frame, int x, int y) { return uint8_t(x + y * 3 + frame); }

}  // namespace advnet_pattern
