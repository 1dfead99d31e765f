#include "engine/platform/cpu_features.h"

#include <cpuid.h>

#include <cstring>

int cpu_features = 0;
int cpu_family = 0;
int cpu_model = 0;
int checked_cpu = 0;

void myCpuid(uint32_t leaf, uint32_t subleaf, uint32_t& eax, uint32_t& ebx, uint32_t& ecx, uint32_t& edx) {
    __cpuid_count(leaf, subleaf, eax, ebx, ecx, edx);
}

namespace {

constexpr uint32_t kOSXSAVE = 1u << 27;
constexpr uint64_t kXcr0Ymm = 0x6;   // SSE and AVX register state
constexpr uint64_t kXcr0Zmm = 0xE0;  // opmask and both halves of the AVX-512 state

uint64_t ReadXcr0() {
    uint32_t lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<uint64_t>(hi) << 32) | lo;
}

}  // namespace

int CpuFeaturesFromWords(uint32_t ecx, uint32_t ebx7, uint64_t xcr0) {
    int f = 0;
    if (ecx & (1u << 19)) f |= kCpuSSE41;
    if (ecx & (1u << 20)) f |= kCpuSSE42;
    if (ecx & (1u << 0)) f |= kCpuSSE3;
    if (ecx & (1u << 9)) f |= kCpuSSSE3;
    // The VEX- and EVEX-coded instructions fault unless the system saves the
    // wider registers, so those features count only when it does.
    bool ymm = (xcr0 & kXcr0Ymm) == kXcr0Ymm;
    bool zmm = ymm && (xcr0 & kXcr0Zmm) == kXcr0Zmm;
    if (ymm) {
        if (ecx & (1u << 29)) f |= kCpuF16C;
        if (ecx & (1u << 28)) f |= kCpuAVX;
        if (ebx7 & (1u << 5)) f |= kCpuAVX2;
        if (ecx & (1u << 12)) f |= kCpuFMA;
    }
    if (zmm) {
        if (ebx7 & (1u << 16)) f |= kCpuAVX512F;
        if (ebx7 & (1u << 17)) f |= kCpuAVX512DQ;
        if (ebx7 & (1u << 30)) f |= kCpuAVX512BW;
        if (ebx7 & (1u << 31)) f |= kCpuAVX512VL;
    }
    return f;
}

void CpuFamilyModel(uint32_t eax, int& family, int& model) {
    family = (eax >> 8) & 0xF;
    if (family == 6 || family == 15) {
        model = ((((eax >> 16) & 0xF) << 4) + ((eax >> 4) & 0xF)) & 0xFF;
        // The extended family is added to 15 (as the processor makers define it), not
        // scaled: family 0x17 is extended family 8.
        if (family == 15) family = static_cast<int>(((eax >> 20) & 0xFF) + 15);
    } else {
        model = (eax >> 4) & 0xF;
    }
}

void CheckCPUFeatures() {
    if (checked_cpu) return;
    uint32_t maxLeaf, ebx, ecx, edx;
    myCpuid(0, 0, maxLeaf, ebx, ecx, edx);
    uint32_t eax1 = 0, ecx1 = 0, ebx7 = 0;
    if (maxLeaf >= 1) myCpuid(1, 0, eax1, ebx, ecx1, edx);
    if (maxLeaf >= 7) {
        uint32_t a, c, d;
        myCpuid(7, 0, a, ebx7, c, d);
    }
    uint64_t xcr0 = (ecx1 & kOSXSAVE) ? ReadXcr0() : 0;
    cpu_features = CpuFeaturesFromWords(ecx1, ebx7, xcr0);
    CpuFamilyModel(eax1, cpu_family, cpu_model);
    checked_cpu = 1;
}

void GetCPUString(char* text, int* flags) {
    uint32_t eax, ebx, ecx, edx;
    myCpuid(0, 0, eax, ebx, ecx, edx);
    if (text) {
        std::memcpy(text, &ebx, 4);
        std::memcpy(text + 4, &edx, 4);
        std::memcpy(text + 8, &ecx, 4);
        text[12] = 0;
    }
    if (flags) {
        uint32_t ecx1 = 0;
        if (eax >= 1) myCpuid(1, 0, eax, ebx, ecx1, edx);
        *flags = (ecx1 >> 31) & 1;
    }
}
