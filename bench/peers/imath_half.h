#pragma once
// Imath's half conversions over whole arrays, compiled apart so that Imath's
// own `half` does not meet the engine's in one file.

#include <cstdint>

void ImathHalfToFloatRun(const uint16_t* src, float* dst, int n);
void ImathFloatToHalfRun(const float* src, uint16_t* dst, int n);
