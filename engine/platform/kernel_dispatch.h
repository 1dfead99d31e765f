#pragma once
// Choice between the AVX, AVX2 and AVX-512 forms of a vector kernel. AVX is
// the engine's floor, so only the AVX2 and AVX-512 bits are consulted, and
// the FMA bit beside them for the few forms written with fused multiply-adds
// (the light-invariant sums, the dense Cholesky kernels).
// The bits are read at every call (nothing is cached), so clearing one in
// cpu_features takes effect at once: without AVX2 every later call runs the
// AVX form, without any of the AVX-512 bits the AVX2 form.

#include "engine/platform/cpu_features.h"

inline bool KernelsUseAVX2() { return (cpu_features & kCpuAVX2) != 0; }

// The 512-bit forms use the byte and word instructions (BW) on zmm and on
// the narrower registers (VL); they also run the AVX2 forms for what they
// leave, so they are chosen only beside AVX2.
inline bool KernelsUseAVX512() {
    constexpr int bits = kCpuAVX2 | kCpuAVX512F | kCpuAVX512BW | kCpuAVX512VL;
    return (cpu_features & bits) == bits;
}

// The forms written with fused multiply-adds: a processor or virtual machine
// may report AVX2 without FMA, and would stop at their first instruction.
inline bool KernelsUseFusedAVX2() { return KernelsUseAVX2() && (cpu_features & kCpuFMA) != 0; }
inline bool KernelsUseFusedAVX512() { return KernelsUseAVX512() && (cpu_features & kCpuFMA) != 0; }
