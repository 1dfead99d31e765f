#pragma once
// The integer and float pixel layouts that image rows are made of and that the
// pixel kernels walk. Plain records with no padding: rows are arrays of them.

#include <cstdint>

// Four unsigned 16-bit channels: red, green, blue, alpha (8 bytes).
struct Pixel {
    uint16_t r, g, b, a;
};

// Three floats: red, green, blue (12 bytes), back to back in float RGB rows.
struct FPixel {
    float r, g, b;
};

// Three bytes, one per colour channel: the trackers' low-resolution rows.
struct LoPix {
    uint8_t r, g, b;
};

static_assert(sizeof(Pixel) == 8 && sizeof(FPixel) == 12 && sizeof(LoPix) == 3);
