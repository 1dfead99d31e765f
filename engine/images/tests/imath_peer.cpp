/*
 * Lets Imath widen half bits to float bits and round floats to half bits.
 */
#include "engine/images/tests/imath_peer.h"

#include <Imath/half.h>

#include <cstring>

uint32_t ImathHalfToFloatBits(uint16_t h) {
    Imath::half v;
    // Loads h as a bit pattern, so 0x3C00 means 1.0, not 15360.
    v.setBits(h);
    float f = float(v);
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

uint16_t ImathFloatToHalf(float f) { return Imath::half(f).bits(); }
