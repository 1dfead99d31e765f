#pragma once
// The images handed to trackers and feature detection by the shot cache. In
// each, only the first width entries of a row carry image data; the rest of a
// row up to stride is undefined. The record and its block belong to the
// caller (blocks are freed with free).

#include <cstdint>

#include "engine/images/pixel_types.h"

// A rectangle of a prepared frame in 16-bit RGB (the fourth channel is not
// written). The block has room for capacity plus two Pixel records.
class SubImage {
public:
    Pixel* pixels = nullptr;
    int32_t width = 0, height = 0;
    int32_t stride = 0;  // Pixel records per row
    int32_t first = 0;   // index of the rectangle's first pixel
    int32_t capacity = 0;
    int32_t left = 0, top = 0, right = 0, bottom = 0;  // frame pixels, right and bottom exclusive
    int32_t srcWidth = 0, srcHeight = 0;
};

// A whole frame in 16-bit grey; row y starts at pixels + y * stride. The
// block holds stride * height + 8 values, so 8-wide reads may run past the
// last row.
struct BWImage {
    int32_t width = 0, height = 0;
    int32_t stride = 0;  // width rounded up to a multiple of 8
    uint16_t* pixels = nullptr;
    // Ring kernels only: 65536 over the sum of the weights, which turns a
    // weighted sum into a weighted mean.
    double scale = 0.0;
};

// A rectangle of a frame in 8-bit, three bytes a pixel in the order blue,
// green, red; stride * height * 3 bytes.
struct LowImage {
    uint8_t* pixels = nullptr;
    int32_t width = 0, height = 0;
    int32_t stride = 0;  // pixels per row, width rounded up to a multiple of 4
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};
