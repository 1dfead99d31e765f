#pragma once
// Imath's half conversions, reached through plain bit patterns so that this
// header does not bring Imath's own `half` into the tests.

#include <cstdint>

uint32_t ImathHalfToFloatBits(uint16_t h);
uint16_t ImathFloatToHalf(float f);
