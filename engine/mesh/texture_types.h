#pragma once
// Texel and paint-stroke records of the mesh textures.

#include <cstdint>

// One full-form texel: red, green, blue, alpha as floats (16 bytes).
struct FRGBA {
    float r, g, b, a;
};
static_assert(sizeof(FRGBA) == 16, "four floats");

// One paint stroke of a mesh (store type 30): its positions are cnt entries
// of the stroke-position list from start. The scene file keeps these 64
// bytes as they are.
struct StrokeHeader {
    float dens;     // > 0 paints opacity, < 0 erases
    float sz;       // brush radius, a fraction of the larger texture side
    float sharp;    // fraction of the radius at full strength
    int32_t start;  // first position
    int32_t cnt;    // number of positions
    int32_t keyt;   // 0 smooth spline, 1 straight segments
    char reserved[40];
};
static_assert(sizeof(StrokeHeader) == 64, "the stored stroke record");

// Runs hold 16-bit columns: no texture or frame may be wider (or taller).
constexpr int kMaxTextureSide = 65535;
