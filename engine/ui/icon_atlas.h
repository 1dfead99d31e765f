#pragma once
// The GL-free halves of the icon atlas: the icon file's pixels and the icon
// table, so that they can be checked without a GL context.

#include <cstddef>
#include <cstdint>

struct OGLIcon;

// The 32-bit pixels of icon BMP data as RGBA, top row first (malloc; the
// caller frees), with the atlas size; null for data BMFH_check refuses or
// of another depth.
uint8_t* IconAtlasPixels(const uint8_t* data, size_t size, int& width, int& height);
// The icons of an atlas cut into iconW x iconH cells (leftover pixels belong
// to no icon); the table grows when needed and never shrinks. 0 for sizes
// below 1 or when memory runs out (the table then unchanged).
int BuildIconTable(int atlasW, int atlasH, int iconW, int iconH, OGLIcon*& icons, int& count, int& capacity);
