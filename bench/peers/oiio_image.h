#pragma once
// OpenImageIO reading and writing 8-bit RGB files, compiled apart so that
// its headers (and Imath's `half`) do not meet the engine's in one file.

#include <vector>

// The file's first three channels as 8-bit RGB, top row first; false on failure.
bool OiioRead8(const char* path, std::vector<unsigned char>& rgb, int& width, int& height);
// Writes 8-bit RGB (top row first); compression is OpenImageIO's name ("rle", "none").
bool OiioWrite8(const char* path, const unsigned char* rgb, int width, int height, const char* compression);
