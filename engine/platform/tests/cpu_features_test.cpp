#include "engine/platform/cpu_features.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "engine/platform/kernel_dispatch.h"
#include "engine/platform/tests/kernel_test_util.h"
#include "testsupport/sanitizer.h"
#include "testsupport/testsupport.h"

namespace {

// The fields of the first processor in /proc/cpuinfo, which the kernel fills
// from the same CPUID leaves (and clears when the system does not save the
// wider registers).
std::map<std::string, std::string> FirstProcessorInfo() {
    std::map<std::string, std::string> info;
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) break;  // end of the first processor
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        key.erase(key.find_last_not_of(" \t") + 1);
        std::string value = colon + 1 < line.size() ? line.substr(colon + 1) : "";
        value.erase(0, value.find_first_not_of(' '));
        info[key] = value;
    }
    return info;
}

std::set<std::string> Words(const std::string& text) {
    std::set<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;) words.insert(w);
    return words;
}

TEST(CpuFeatures, AgreeWithTheKernelsCpuinfo) {
    auto info = FirstProcessorInfo();
    if (!info.count("flags")) GTEST_SKIP() << "no x86 flags line in /proc/cpuinfo";
    std::set<std::string> flags = Words(info["flags"]);

    CheckCPUFeatures();
    EXPECT_EQ(checked_cpu, 1);
    const struct {
        const char* flag;
        int bit;
    } table[] = {
        {"sse4_1", kCpuSSE41},      {"sse4_2", kCpuSSE42},
        {"pni", kCpuSSE3},  // the kernel calls SSE3 "pni"
        {"ssse3", kCpuSSSE3},       {"f16c", kCpuF16C},
        {"avx", kCpuAVX},           {"avx2", kCpuAVX2},
        {"fma", kCpuFMA},           {"avx512f", kCpuAVX512F},
        {"avx512dq", kCpuAVX512DQ}, {"avx512bw", kCpuAVX512BW},
        {"avx512vl", kCpuAVX512VL},
    };
    for (const auto& row : table)
        EXPECT_EQ((cpu_features & row.bit) != 0, flags.count(row.flag) != 0) << row.flag;
    EXPECT_EQ(cpu_features & ~0xFFF, 0);

    // The kernel folds the extended model in from family 6 up; the engine for 6 and 15,
    // which covers every processor in service.
    EXPECT_EQ(std::to_string(cpu_family), info["cpu family"]);
    EXPECT_EQ(std::to_string(cpu_model), info["model"]);

    char vendor[13];
    int hypervisor = -1;
    GetCPUString(vendor, &hypervisor);
    EXPECT_EQ(std::string(vendor), info["vendor_id"]);
    EXPECT_EQ(hypervisor, flags.count("hypervisor") ? 1 : 0);
    GetCPUString(vendor, nullptr);
}

TEST(CpuFeatures, DetectionRunsOnce) {
    CheckCPUFeatures();
    const int saved = cpu_features;
    cpu_features = 0x5A5A0000;  // a value no processor query gives
    CheckCPUFeatures();
    EXPECT_EQ(cpu_features, 0x5A5A0000);
    cpu_features = saved;
}

TEST(CpuFeatures, BitsFromCpuidWords) {
    constexpr uint32_t kSse = (1u << 0) | (1u << 9) | (1u << 19) | (1u << 20);
    constexpr uint32_t kAvxFamily = (1u << 28) | (1u << 29) | (1u << 12);
    constexpr uint32_t kAvx2 = 1u << 5;
    constexpr uint32_t k512 = (1u << 16) | (1u << 17) | (1u << 30) | (1u << 31);
    const struct {
        uint32_t ecx, ebx7;
        uint64_t xcr0;
        int expected;
    } cases[] = {
        // AVX2 and FMA without AVX-512.
        {kSse | kAvxFamily, kAvx2, 0x7, 0xFF},
        // Everything, with the system saving all register states.
        {kSse | kAvxFamily, kAvx2 | k512, 0xE7, 0xFFF},
        // AVX-512 on the processor but its state not saved: only up to AVX2.
        {kSse | kAvxFamily, kAvx2 | k512, 0x7, 0xFF},
        // No saved YMM state: none of the VEX-coded features.
        {kSse | kAvxFamily, kAvx2 | k512, 0x3, 0x0F},
        {kSse | kAvxFamily, kAvx2, 0, 0x0F},
        {1u << 19, 0, 0x7, kCpuSSE41},
        {1u << 20, 0, 0x7, kCpuSSE42},
        {1u << 0, 0, 0x7, kCpuSSE3},
        {1u << 9, 0, 0x7, kCpuSSSE3},
        {1u << 29, 0, 0x7, kCpuF16C},
        {1u << 28, 0, 0x7, kCpuAVX},
        {0, 1u << 5, 0x7, kCpuAVX2},
        {1u << 12, 0, 0x7, kCpuFMA},
        {0, 1u << 16, 0xE7, kCpuAVX512F},
        {0, 1u << 17, 0xE7, kCpuAVX512DQ},
        {0, 1u << 30, 0xE7, kCpuAVX512BW},
        {0, 1u << 31, 0xE7, kCpuAVX512VL},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CpuFeaturesFromWords(c.ecx, c.ebx7, c.xcr0), c.expected)
            << std::hex << c.ecx << " " << c.ebx7 << " " << c.xcr0;
}

TEST(CpuFeatures, FamilyAndModel) {
    const struct {
        uint32_t eax;
        int family, model;
    } cases[] = {
        {0x000906EA, 6, 0x9E},     // family 6: the extended model is folded in
        {0x00870F10, 0x17, 0x71},  // family 15: extended family and model
        {0x00A20F12, 0x19, 0x21}, {0x00B20F40, 0x1A, 0x24},
        {0x0000052C, 5, 2},  // other families: the base model only
        {0x000F0543, 5, 4},  // extended model bits ignored outside 6 and 15
    };
    for (const auto& c : cases) {
        int family = -1, model = -1;
        CpuFamilyModel(c.eax, family, model);
        EXPECT_EQ(family, c.family) << std::hex << c.eax;
        EXPECT_EQ(model, c.model) << std::hex << c.eax;
    }
}

// The 512-bit kernel forms run only where the words give AVX2 and AVX-512 F,
// BW and VL with the register state saved: a processor with F alone (or F and
// DQ), one whose system does not save the zmm state, and bits with AVX2
// cleared (as the tests clear it to run the AVX forms) keep to the narrower
// forms.
TEST(CpuFeatures, The512BitFormsNeedAVX2AndAVX512FBWVLWithTheirStateSaved) {
    constexpr uint32_t kAvxFamily = (1u << 28) | (1u << 29) | (1u << 12);
    constexpr uint32_t kAvx2 = 1u << 5, kF = 1u << 16, kDQ = 1u << 17, kBW = 1u << 30, kVL = 1u << 31;
    const struct {
        uint32_t ebx7;
        uint64_t xcr0;
        int cleared;
        bool avx2, avx512;
    } cases[] = {
        {kAvx2 | kF | kDQ | kBW | kVL, 0xE7, 0, true, true},
        {kAvx2 | kF | kBW | kVL, 0xE7, 0, true, true},
        {kAvx2 | kF, 0xE7, 0, true, false},
        {kAvx2 | kF | kDQ, 0xE7, 0, true, false},
        {kAvx2 | kF | kBW, 0xE7, 0, true, false},
        {kAvx2 | kF | kBW | kVL, 0x7, 0, true, false},
        {kAvx2 | kF | kBW | kVL, 0xE7, kCpuAVX2, false, false},
        {kAvx2 | kF | kBW | kVL, 0xE7, kCpuAVX512BW, true, false},
    };
    for (const auto& c : cases) {
        kerneltest::ScopedCpuFeatures bits(CpuFeaturesFromWords(kAvxFamily, c.ebx7, c.xcr0) & ~c.cleared);
        EXPECT_EQ(KernelsUseAVX2(), c.avx2) << std::hex << c.ebx7 << " " << c.xcr0 << " " << c.cleared;
        EXPECT_EQ(KernelsUseAVX512(), c.avx512) << std::hex << c.ebx7 << " " << c.xcr0 << " " << c.cleared;
    }
}

// On a processor without AVX the engine library refuses as it loads, with
// the start-up's text, rather than stopping at an illegal instruction in its
// first initialiser (which are built for AVX). The processors are Debian's
// user-mode emulator's models; with AVX (Sandy Bridge) the same program
// loads and runs.
TEST(CpuFeatures, WithoutAVXTheLibraryRefusesAsItLoads) {
#if defined(CORVEX_UNDER_ASAN) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the emulator does not run a program with a sanitizer's shadow memory";
#endif
    if (access("/usr/bin/qemu-x86_64", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/qemu-x86_64 (qemu-user)";
    // A sandbox may keep the emulator from running anything at all.
    if (corvex::test::RunCommand("/usr/bin/qemu-x86_64 -cpu SandyBridge /bin/true 2>/dev/null") != 0)
        GTEST_SKIP() << "the emulator runs no program here";
    char self[PATH_MAX] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    corvex::test::TempDir dir;
    const struct {
        const char* cpu;
        int status;
        bool refused;
    } cases[] = {{"Nehalem", 1, true}, {"SandyBridge", 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cpu);
        const std::string err = dir.file(std::string(c.cpu) + ".err");
        const std::string cmd = std::string("/usr/bin/qemu-x86_64 -cpu ") + c.cpu + " '" + self +
                                "' --gtest_filter=CpuFeatures.BitsFromCpuidWords 2>'" + err + "'";
        std::string out;
        EXPECT_EQ(corvex::test::RunCommand(cmd, &out), c.status);
        const std::string text = corvex::test::ReadFile(err);
        const bool refused = text.find(std::string(kNoAvxText) + "\n") != std::string::npos;
        EXPECT_EQ(refused, c.refused) << text;
        EXPECT_EQ(out.find("[  PASSED  ] 1 test.") != std::string::npos, !c.refused) << out;
    }
}

}  // namespace
