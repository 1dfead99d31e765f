#pragma once
// Choice between the AVX and AVX2 forms of a vector kernel. AVX is the
// engine's floor, so only the AVX2 bit is ever consulted. The bit is read at
// every call (nothing is cached), so clearing it in cpu_features takes effect
// at once and every later call runs the AVX form.

#include "engine/platform/cpu_features.h"

inline bool KernelsUseAVX2() { return (cpu_features & kCpuAVX2) != 0; }
