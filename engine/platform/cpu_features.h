#pragma once
// Processor feature detection through CPUID. The bit set selects the vector
// kernels (AVX2 forms by 0x40) and guards engine start-up (AVX, 0x20, is required).

#include <cstdint>

enum CpuFeature : int {
    kCpuSSE41 = 0x1,
    kCpuSSE42 = 0x2,
    kCpuSSE3 = 0x4,
    kCpuSSSE3 = 0x8,
    kCpuF16C = 0x10,
    kCpuAVX = 0x20,
    kCpuAVX2 = 0x40,
    kCpuFMA = 0x80,
    kCpuAVX512F = 0x100,
    kCpuAVX512DQ = 0x200,
    kCpuAVX512BW = 0x400,
    kCpuAVX512VL = 0x800,
};

// The start-up's refusal on a processor without AVX.
inline constexpr char kNoAvxText[] =
    "Sorry, this CPU cannot execute the AVX instructions used by Corvex. Corvex must exit. ";

extern int cpu_features;
extern int cpu_family;
extern int cpu_model;
extern int checked_cpu;

void myCpuid(uint32_t leaf, uint32_t subleaf, uint32_t& eax, uint32_t& ebx, uint32_t& ecx, uint32_t& edx);

// Runs detection once; later calls return at once.
void CheckCPUFeatures();

// The 12-character vendor text of leaf 0 and a zero into text[13]; flags, when
// given, receives 1 when leaf 1 reports a hypervisor.
void GetCPUString(char* text, int* flags);

// Feature bits from raw CPUID words (leaf 1 ECX, leaf 7 EBX, and the XCR0 word
// telling which register states the system saves; 0 when XGETBV is unavailable).
int CpuFeaturesFromWords(uint32_t leaf1Ecx, uint32_t leaf7Ebx, uint64_t xcr0);
// Family and model from leaf 1 EAX: for base family 15 the family is 15 plus the
// extended family; for base families 6 and 15 the model takes the extended model
// as its high four bits.
void CpuFamilyModel(uint32_t leaf1Eax, int& family, int& model);
