// The float grey runs of 8-bit colour buffers, which a vector form reads
// four pixels at a time: every run gives each pixel the plain formula's bits,
// writes nothing past its end and reads nothing past the row.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "engine/images/img_kinds.h"

namespace {

TEST(MonoRun, EightBitColourRunsGiveThePlainFormulasBits) {
    constexpr int kW = 70, kH = 3;
    ImgBuffer* b = MakeGenericImgBuffer(kW, kH, nullptr, 1);
    ASSERT_NE(b, nullptr);
    std::mt19937 rng(7);
    std::vector<uint8_t> bytes(size_t(3) * kW * kH);
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t(rng());
    // Extremes on row 1: every channel 255, then every channel 0.
    for (int x = 0; x < kW; x++) {
        const uint8_t v = x < kW / 2 ? 255 : 0;
        for (int c = 0; c < 3; c++) bytes[size_t(3) * (kW + x) + c] = v;
    }
    for (int y = 0; y < kH; y++) b->SetPix(0, y, kW, bytes.data() + size_t(3) * kW * y);

    for (int y = 0; y < kH; y++)
        for (int x = 0; x <= 9; x++)
            for (int n = 0; x + n <= kW; n++) {
                std::vector<float> got(size_t(n) + 4, -7.0f);
                ASSERT_EQ(b->GetMonoPix(x, y, n, got.data()), 1);
                for (int i = 0; i < n; i++) {
                    const uint8_t* p = bytes.data() + size_t(3) * (size_t(y) * kW + x + i);
                    const float want = float(p[0] + 2 * p[1] + p[2]) * (1.0f / (1020.0f * 1.0f));
                    uint32_t a, e;
                    std::memcpy(&a, &got[size_t(i)], 4);
                    std::memcpy(&e, &want, 4);
                    ASSERT_EQ(a, e) << "row " << y << " start " << x << " length " << n << " pixel " << i;
                }
                for (int i = n; i < n + 4; i++) ASSERT_EQ(got[size_t(i)], -7.0f) << "written past the run";
            }
    b->OptRelease();
}

}  // namespace
