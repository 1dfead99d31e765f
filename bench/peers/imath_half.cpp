/*
 * Converts arrays one element at a time through Imath's half, with halves held as raw 16-bit
 * patterns.
 */
#include "bench/peers/imath_half.h"

#include <Imath/half.h>

void ImathHalfToFloatRun(const uint16_t* src, float* dst, int n) {
    for (int i = 0; i < n; i++) {
        Imath::half h;
        h.setBits(src[i]);
        dst[i] = float(h);
    }
}

void ImathFloatToHalfRun(const float* src, uint16_t* dst, int n) {
    for (int i = 0; i < n; i++) dst[i] = Imath::half(src[i]).bits();
}
