/*
 * Checks conversion between halves and floats by playing independent implementations against each
 * other: the table path, the processor's instructions, Imath and NumPy. AllHalves supplies every
 * 16-bit pattern for one direction and RoundingProbes supplies hard float inputs for the other.
 * Further cases cover dispatch, the byte table and the row converters. Tests may change
 * cpu_features freely because the fixture puts it back.
 */
#include "engine/images/half.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/images/tests/imath_peer.h"
#include "engine/platform/cpu_features.h"
#include "testsupport/testsupport.h"

namespace {

using corvex::test::PythonHas;
using corvex::test::RunPython;

// Lets assertions compare exact patterns, so that zeros of opposite sign differ and NaNs can be
// compared at all.
uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// All exponent bits set and a nonzero fraction, with the sign ignored: 0x7E00 qualifies, while
// infinity, 0x7C00, does not.
bool IsNaNHalf(uint16_t h) { return (h & 0x7c00) == 0x7c00 && (h & 0x3ff); }

std::vector<half> AllHalves() {
    std::vector<half> v(65536);
    for (int i = 0; i < 65536; i++) v[i].bits = uint16_t(i);
    return v;
}

// Floats that stress float-to-half rounding: every half, the midpoints between
// neighbouring halves (ties), one float either side of each midpoint, and
// values past the largest half.
std::vector<float> RoundingProbes() {
    std::vector<float> v;
    const float* t = HalfToFloatTable();
    // The last step pairs 65504 with infinity, so its midpoint is infinity too; the true rounding
    // limit, 65520, is added by hand below. The loop gives 31744 * 8 values.
    for (int h = 0; h < 0x7c00; h++) {
        float a = t[h], b = t[h + 1];
        double mid = (double(a) + double(b)) / 2;
        // The midpoint of two neighbouring halves needs one bit more than a half has, so a float
        // holds it exactly and it is a real tie.
        float m = float(mid);
        for (float f : {a, m, std::nextafter(m, 0.0f), std::nextafter(m, 1e30f)}) {
            v.push_back(f);
            v.push_back(-f);
        }
    }
    // 65519 still rounds down to 65504, and 65520 goes to infinity. 2.98e-8 lies just under half
    // the smallest subnormal and becomes zero; 2.99e-8 lies just over it and becomes 0x0001.
    for (float f :
         {65504.0f, 65519.0f, 65520.0f, 65536.0f, 1e10f, INFINITY, 5.96e-8f, 2.98e-8f, 2.99e-8f, 0.0f})
        for (float s : {1.0f, -1.0f}) v.push_back(s * f);
    return v;
}

class HalfTest : public ::testing::Test {
protected:
    void SetUp() override {
        CheckCPUFeatures();
        saved = cpu_features;
    }
    void TearDown() override { cpu_features = saved; }
    int saved = 0;
};

TEST_F(HalfTest, EveryPatternReadsAlikeOnBothPathsAndAsImathReadsIt) {
    if (!(cpu_features & kCpuF16C)) GTEST_SKIP() << "no half conversion instructions";
    std::vector<half> all = AllHalves();
    std::vector<float> soft(65536), fast(65536 + 8);
    SoftConvertHalfToFloat(all.data(), soft.data(), 65536);
    // An odd destination offset exercises the alignment prologue.
    FastConvertHalfToFloat(all.data(), fast.data() + 3, 65536);
    for (int h = 0; h < 65536; h++) {
        // Both paths must agree on every bit, NaN payloads included; against Imath only the
        // patterns that aren't NaN are compared.
        ASSERT_EQ(Bits(soft[h]), Bits(fast[h + 3])) << "pattern " << h;
        if (!IsNaNHalf(uint16_t(h)))
            ASSERT_EQ(Bits(soft[h]), ImathHalfToFloatBits(uint16_t(h))) << "pattern " << h;
        else
            ASSERT_TRUE(std::isnan(soft[h]));
    }
}

TEST_F(HalfTest, FloatToHalfRoundsLikeTheInstructionsAndImath) {
    if (!(cpu_features & kCpuF16C)) GTEST_SKIP() << "no half conversion instructions";
    std::vector<float> in = RoundingProbes();
    int n = int(in.size());
    std::vector<half> soft(n), fast(n + 8);
    SoftConvertFloatToHalf(in.data(), soft.data(), n);
    // The destination starts one half in, and the spare 8 elements leave room for that shift.
    FastConvertFloatToHalf(in.data(), fast.data() + 1, n);
    for (int i = 0; i < n; i++) {
        ASSERT_EQ(soft[i].bits, fast[i + 1].bits) << in[i];
        ASSERT_EQ(soft[i].bits, ImathFloatToHalf(in[i])) << in[i];
    }
    // Ties go to the even pattern: 1 + 2^-11 lies halfway between 0x3C00 and 0x3C01.
    EXPECT_EQ(FloatToHalf(1.0f + std::ldexp(1.0f, -11)).bits, 0x3C00);
    // This lies halfway between 0x3C01 and 0x3C02 and goes up to the even one, so a tie can round
    // either way.
    EXPECT_EQ(FloatToHalf(1.0f + 3 * std::ldexp(1.0f, -11)).bits, 0x3C02);
    // Halfway between 65504 and 65536, which is past the largest half, so the tie becomes
    // infinity.
    EXPECT_EQ(FloatToHalf(65520.0f).bits, 0x7C00);
    EXPECT_EQ(FloatToHalf(-0.0f).bits, 0x8000);
    EXPECT_TRUE(IsNaNHalf(FloatToHalf(NAN).bits));
}

TEST_F(HalfTest, TablePathAgreesWithNumpyFloat16) {
    if (!PythonHas({"numpy"})) GTEST_SKIP() << "numpy missing";
    std::vector<half> all = AllHalves();
    std::vector<float> f(65536);
    SoftConvertHalfToFloat(all.data(), f.data(), 65536);
    std::vector<float> probes = RoundingProbes();
    std::vector<half> h(probes.size());
    SoftConvertFloatToHalf(probes.data(), h.data(), int(probes.size()));
    std::string in(reinterpret_cast<const char*>(probes.data()), probes.size() * 4);
    // Python reads the probes as little-endian floats and returns 65536 floats, one per half
    // pattern, followed by one half per probe. That gives the expected size below and the offset
    // of 65536 * 4 for the second part.
    std::string out = RunPython(
        "import sys, numpy as np\n"
        "f = np.frombuffer(sys.stdin.buffer.read(), dtype='<f4')\n"
        "with np.errstate(over='ignore'):\n"
        "    h = f.astype(np.float16)\n"
        "a = np.arange(65536, dtype='<u2').view(np.float16).astype(np.float32)\n"
        "sys.stdout.buffer.write(a.tobytes() + h.view('<u2').tobytes())\n",
        {}, in);
    ASSERT_EQ(out.size(), 65536 * 4 + probes.size() * 2);
    for (int i = 0; i < 65536; i++) {
        uint32_t np;
        std::memcpy(&np, out.data() + 4 * i, 4);
        if (IsNaNHalf(uint16_t(i)))
            ASSERT_TRUE(std::isnan(f[i]));
        else
            ASSERT_EQ(Bits(f[i]), np) << "pattern " << i;
    }
    for (size_t i = 0; i < probes.size(); i++) {
        uint16_t np;
        std::memcpy(&np, out.data() + 65536 * 4 + 2 * i, 2);
        ASSERT_EQ(h[i].bits, np) << probes[i];
    }
}

TEST_F(HalfTest, DispatchFollowsTheProcessorFlagAndKeepsResults) {
    std::vector<float> in = RoundingProbes();
    int n = int(in.size());
    std::vector<half> a(n), b(n);
    // Runs with the flag as detected, then again with it cleared; on a processor without the
    // instructions both runs take the table path.
    ConvertFloatToHalf(in.data(), a.data(), n);
    cpu_features &= ~kCpuF16C;
    ConvertFloatToHalf(in.data(), b.data(), n);
    for (int i = 0; i < n; i++) ASSERT_EQ(a[i].bits, b[i].bits);
}

TEST_F(HalfTest, ByteTableClampsAndRoundsToEven) {
    // The shared table has to be built before halfByteIdentity is read. It is indexed by the
    // half's bit pattern.
    BuildHalfIdentity();
    ASSERT_NE(halfByteIdentity, nullptr);
    const unsigned char* t = halfByteIdentity;
    EXPECT_EQ(t[0x3C00], 255);                  // 1.0
    EXPECT_EQ(t[0x4000], 255);                  // 2.0 clamps
    EXPECT_EQ(t[0xBC00], 0);                    // -1.0
    EXPECT_EQ(t[0xFC00], 0);                    // -inf
    EXPECT_EQ(t[0x7C00], 255);                  // +inf
    EXPECT_EQ(t[0x7E00], 0);                    // NaN
    EXPECT_EQ(t[FloatToHalf(0.5f).bits], 128);  // 127.5 to even
    // A table for another scale belongs to the caller, who releases it with free. 1.0 * 0.5 * 255
    // = 127.5 rounds to the even 128.
    unsigned char* half2 = BuildHalfByteTable(0.5f);
    ASSERT_NE(half2, nullptr);
    EXPECT_EQ(half2[0x3C00], 128);
    std::free(half2);
    // Every byte survives the trip through a half: below 1.0 the rounding error is at most 2^-12,
    // about 0.06 of a byte step.
    for (int b = 0; b < 256; b++) EXPECT_EQ(t[FloatToHalf(float(b) * (1.0f / 255.0f)).bits], b);
}

TEST_F(HalfTest, RowConversionsOfBytesAndPixels) {
    for (int fast = 0; fast < 2; fast++) {
        if (fast && !(saved & kCpuF16C)) continue;
        cpu_features = fast ? saved : (saved & ~kCpuF16C);
        // Input is blue first and output red first, so h[0] comes from 30 and h[5] from the second
        // pixel's blue, 255.
        unsigned char bgr[6] = {10, 20, 30, 255, 128, 0};
        half h[6];
        Convert8bBGRToHalfRGB(bgr, 1.0f / 255.0f, h, 2);
        EXPECT_EQ(h[0].bits, FloatToHalf(30 / 255.0f).bits);
        EXPECT_EQ(h[2].bits, FloatToHalf(10 / 255.0f).bits);
        EXPECT_EQ(h[3].bits, 0);
        EXPECT_EQ(h[4].bits, 0x3804);
        EXPECT_EQ(h[5].bits, 0x3C00);
        // Here the channel order is kept and the alphas 7 and 9 are dropped, so h[4] is the second
        // pixel's green, 255 * 2 = 510.
        unsigned char rgba[8] = {255, 0, 128, 7, 0, 255, 0, 9};
        Convert8bRGBAToHalfRGB(rgba, 2.0f, h, 2);
        EXPECT_EQ(HalfToFloat(h[0]), 510.0f);
        EXPECT_EQ(HalfToFloat(h[2]), 256.0f);
        EXPECT_EQ(HalfToFloat(h[4]), 510.0f);
        Pixel px[1] = {{65535, 0, 32768, 1}};
        ConvertPixelToHalfRGB(px, 1.0f / 65535.0f, h, 1);
        EXPECT_EQ(h[0].bits, 0x3C00);
        EXPECT_EQ(h[1].bits, 0);
        // A stride of 2 picks bytes 0, 2 and 4; the ones in between must not show up in the
        // result.
        unsigned char strided[6] = {255, 1, 128, 1, 0, 1};
        Convert8bToHalf(strided, 2, h, 3);
        EXPECT_EQ(h[0].bits, 0x3C00);
        EXPECT_EQ(h[1].bits, 0x3804);
        EXPECT_EQ(h[2].bits, 0);
    }
}

}  // namespace
