/*
 * Samples rectangles of half-float images into planar float memory and checks each float against
 * Imath's conversion. Source fills an image with probe values, Sample runs a ZSampleTask over part
 * of it into Planes prefilled with a marker, and CheckPlanes recomputes the expected samples and
 * looks for stray writes. The HalfSampler cases run with and without the conversion instructions,
 * while HalfSamplerRows covers thread counts and the choice of row function. A PoolScope has to be
 * in place before the sampling whose thread count it sets.
 */
#include "engine/images/half_sampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/images/half_buffers.h"
#include "engine/images/img_kinds.h"
#include "engine/images/tests/half_forms_test.h"
#include "engine/images/tests/imath_peer.h"
#include "engine/platform/cpu_features.h"
#include "testsupport/pool_scope.h"
#include "testsupport/testsupport.h"

namespace {

using corvex::test::PoolScope;
using corvex::test::Rng;

// Halves between 8192 and 16384 lie 8 apart, so no half converts to exactly this value and a
// converted sample can't pass for an untouched one.
constexpr float kUnwritten = -12345.0f;

// Goes through the bit pattern because Imath's peer returns bits; memcpy moves them into a float
// without breaking the aliasing rules.
float Peer(half h) {
    uint32_t u = ImathHalfToFloatBits(h.bits);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// The same float bit for bit, or NaN for NaN.
::testing::AssertionResult Same(float want, float got) {
    // Comparing bits tells -0 from +0, which == would not. NaNs pass whatever their payload.
    uint32_t a, b;
    std::memcpy(&a, &want, 4);
    std::memcpy(&b, &got, 4);
    if (a == b || (std::isnan(want) && std::isnan(got))) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "want " << want << " got " << got;
}

// What a choice makes of one pixel, plane by plane, from Imath's conversion.
std::vector<float> Expected(int channels, int choice, const half* px) {
    // A grey source yields a single plane whatever the choice, so the choice is not looked at
    // here.
    if (channels == 1) return {Peer(px[0])};
    float r = Peer(px[0]), g = Peer(px[1]), b = Peer(px[2]);
    switch (choice) {
        case 0:
            return {r, g, b};
        case 1:
            return {r};
        case 2:
            return {g};
        case 3:
            return {b};
        default:
            // Same compares this sum bit for bit, so the order of the float operations matters: a
            // regrouped or fused sum could differ in the last place.
            return {0.2126f * r + 0.7152f * g + 0.0722f * b};
    }
}

// Halves that matter for the conversion: zeros of both signs, subnormals,
// the normal range's ends, infinities, a NaN, then random patterns.
half Probe(size_t i) {
    static const uint16_t edges[] = {0x0000, 0x8000, 0x0001, 0x83FF, 0x0400, 0x3C00, 0xBC00, 0x3555,
                                     0x7BFF, 0xFBFF, 0x7C00, 0xFC00, 0x7E00, 0x4F80, 0x4D00, 0x4900};
    if (i < sizeof edges / sizeof edges[0]) return {edges[i]};
    return {uint16_t(Rng()())};
}

// A half buffer filled with probes; sampled rectangles start inside it so
// that source strides and offsets are exercised.
struct Source {
    // The probe counter runs on across rows, so the special patterns land at the start of the
    // image and spill into later rows when the first is short. Halves in the row padding are not
    // set.
    Source(int channels, int w, int h) : channels(channels) {
        buffer = channels == 3 ? MakeGenericHalfImgBuffer(w, h, 1.0f, nullptr, 1)
                               : MakeMonoHalfImgBuffer(w, h, 1.0f, nullptr, 1);
        BAFFmt fmt;
        void* px = nullptr;
        buffer->BAFFInfo(&fmt, &px, nullptr);
        pixels = static_cast<half*>(px);
        // The stride counts halves, not pixels or bytes, as At and ZSampleTask both expect.
        stride = fmt.rowBytes / 2;
        size_t k = 0;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < channels * w; x++) pixels[size_t(y) * stride + x] = Probe(k++);
    }
    ~Source() { buffer->OptRelease(); }
    const half* At(int x, int y) const { return pixels + size_t(y) * stride + size_t(channels) * x; }

    int channels;
    ImgBuffer* buffer;
    half* pixels;
    int stride;
};

// A planar destination with padding after each row and a gap after each plane.
struct Planes {
    // Four planes are allocated even when fewer will be filled, so that a write into an unselected
    // plane shows up. With 4 rows of stride 12 a plane takes 4 * 12 + 5 = 53 floats, 212 in all.
    Planes(int count, int rows, int rowStride) : count(count), rows(rows), rowStride(rowStride) {
        planeStride = rowStride * rows + 5;
        v.assign(size_t(planeStride) * 4, kUnwritten);
    }
    float At(int plane, int x, int y) const {
        return v[size_t(plane) * planeStride + size_t(y) * rowStride + x];
    }
    int count, rows, rowStride, planeStride;
    std::vector<float> v;
};

// Samples rectangle (left, top, count x rows) of the source into new planes.
Planes Sample(const Source& s, int choice, int left, int top, int count, int rows, int rowStride) {
    // The task gets a raw pointer into out.v, so the vector must have its full size before the
    // task is built and must not grow while it runs.
    Planes out(count, rows, rowStride);
    ZSampleTask task(s.At(left, top), s.stride, out.v.data(), count, out.planeStride, rowStride,
                     ZSampleHalfRowFunction(s.channels, choice));
    RunZSampleTask(task, rows);
    return out;
}

// Every sample against Imath; padding zero in the planes filled, nothing
// written anywhere else.
void CheckPlanes(const Source& s, int choice, int left, int top, const Planes& p) {
    // Must be given the same source, choice and corner that Sample used. A failed ASSERT leaves
    // only this helper; the calling test goes on to its next case.
    int planes = 0;
    for (int y = 0; y < p.rows; y++)
        for (int x = 0; x < p.count; x++) {
            std::vector<float> want = Expected(s.channels, choice, s.At(left + x, top + y));
            planes = int(want.size());
            for (int c = 0; c < planes; c++)
                ASSERT_TRUE(Same(want[c], p.At(c, x, y))) << "plane " << c << " x " << x << " y " << y;
        }
    for (int c = 0; c < 4; c++)
        for (int i = 0; i < p.planeStride; i++) {
            // With 4 rows of 7 samples and stride 12, index 47 is row 3, column 11, which is
            // padding and must be zero. Indexes 48 to 52 give row 4, past the last one: that is
            // the gap, which must keep the marker. The gap is tested first because a column means
            // nothing there.
            int y = i / p.rowStride, x = i % p.rowStride;
            float got = p.v[size_t(c) * p.planeStride + i];
            if (c >= planes || y >= p.rows) {
                ASSERT_EQ(got, kUnwritten) << "plane " << c << " index " << i;
            } else if (x >= p.count) {
                ASSERT_EQ(got, 0.0f) << "padding of plane " << c << " row " << y;
            }
        }
}

class HalfSampler : public HalfFormsTest {};

TEST_P(HalfSampler, EveryChannelChoiceConvertsExactly) {
    PoolScope serial(0);
    for (int channels : {3, 1}) {
        Source s(channels, 11, 6);
        for (int choice = 0; choice <= 4; choice++) {
            SCOPED_TRACE("channels " + std::to_string(channels) + " choice " + std::to_string(choice));
            // Seven columns from 2 and four rows from 1 stay inside the 11 x 6 image with a margin
            // on each side, so a wrong offset reads other probes.
            CheckPlanes(s, choice, 2, 1, Sample(s, choice, 2, 1, 7, 4, 12));
            // The whole buffer, rows without padding.
            CheckPlanes(s, choice, 0, 0, Sample(s, choice, 0, 0, 11, 6, 11));
        }
    }
}

TEST_P(HalfSampler, RowLengthsAroundTheVectorBlocks) {
    PoolScope serial(0);
    // Lengths just below, at and just above 8 and 64 cover full blocks, leftovers and rows too
    // short for a block.
    for (int count : {1, 2, 7, 8, 9, 63, 64, 65, 129}) {
        SCOPED_TRACE("count " + std::to_string(count));
        for (int channels : {3, 1}) {
            Source s(channels, count + 3, 3);
            for (int choice : {0, 4}) {
                // Starting at column 3 of count + 3 makes the rectangle end on the last pixel of
                // the row; the second call takes all three rows with no padding.
                CheckPlanes(s, choice, 3, 1, Sample(s, choice, 3, 1, count, 2, count + 5));
                CheckPlanes(s, choice, 1, 0, Sample(s, choice, 1, 0, count, 3, count));
            }
        }
    }
}

TEST_P(HalfSampler, EveryHalfPatternInEveryChannel) {
    // 256 x 256 pixels: 3 x 65536 samples run through all patterns three
    // times, each time in another channel (65536 = 1 mod 3).
    PoolScope serial(0);
    for (int channels : {3, 1}) {
        std::vector<half> src(size_t(channels) * 65536);
        for (size_t i = 0; i < src.size(); i++) src[i].bits = uint16_t(i);
        Planes p(256, 256, 256);
        ZSampleTask task(src.data(), channels * 256, p.v.data(), 256, p.planeStride, 256,
                         ZSampleHalfRowFunction(channels, 0));
        RunZSampleTask(task, 256);
        for (size_t i = 0; i < src.size(); i++) {
            // The destination stride equals the width of 256, so a pixel's number is also its
            // index within the plane. Pattern index 65536 is value 0 again, at pixel 21845 in
            // channel 1.
            size_t pixel = i / channels;
            int c = int(i % channels);
            ASSERT_TRUE(Same(Peer(src[i]), p.v[size_t(c) * p.planeStride + pixel])) << "pattern " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, HalfSampler, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Fast" : "Plain"; });

TEST(HalfSamplerRows, SameResultOnAnyThreadCount) {
    for (int channels : {3, 1}) {
        Source s(channels, 61, 40);
        for (int choice = 0; choice <= 4; choice++) {
            SCOPED_TRACE("channels " + std::to_string(channels) + " choice " + std::to_string(choice));
            // 37 rows don't divide evenly among 8 threads. The comparison covers the whole vector,
            // so NaN payloads, padding and gaps must match too, not just the samples.
            std::vector<float> results[3];
            int threads[3] = {0, 1, 8};
            for (int k = 0; k < 3; k++) {
                PoolScope pool(threads[k]);
                results[k] = Sample(s, choice, 3, 2, 55, 37, 60).v;
            }
            EXPECT_EQ(std::memcmp(results[0].data(), results[1].data(), results[0].size() * 4), 0);
            EXPECT_EQ(std::memcmp(results[0].data(), results[2].data(), results[0].size() * 4), 0);
            PoolScope pool(8);
            CheckPlanes(s, choice, 3, 2, Sample(s, choice, 3, 2, 55, 37, 60));
        }
    }
}

TEST(HalfSamplerRows, ChoicesAndLuminance) {
    // The table's order is the channel choice; grey buffers give one plane for any choice.
    ZSampleRowFunction rgb[] = {ZSampleRGBHalf, ZSampleRHalf, ZSampleGHalf, ZSampleBHalf, ZSampleLumaHalf};
    for (int c = 0; c < 5; c++) {
        EXPECT_EQ(zSampleRGBHalfTable[c], rgb[c]);
        EXPECT_EQ(ZSampleHalfRowFunction(3, c), rgb[c]);
        EXPECT_EQ(ZSampleHalfRowFunction(1, c), ZSampleMonoHalf);
    }
    // Pairs of channel count and choice. A grey source ignores which valid choice it gets, yet
    // still refuses one outside 0 to 4.
    const int refused[][2] = {{3, 5}, {3, -1}, {1, 5}, {2, 0}, {4, 0}};
    for (const auto& r : refused)
        EXPECT_EQ(ZSampleHalfRowFunction(r[0], r[1]), nullptr) << r[0] << " " << r[1];

    // Red 30, green 20, blue 10 (exact halves) weigh to about 21.404.
    half px[3] = {{0x4F80}, {0x4D00}, {0x4900}};
    float out[2] = {kUnwritten, kUnwritten};
    // One sample in a row of stride 2, so the second float is padding and must be cleared to zero.
    ZSampleTask task(px, 3, out, 1, 2, 2, ZSampleLumaHalf);
    RunZSampleTask(task, 1);
    // 0.2126 * 30 + 0.7152 * 20 + 0.0722 * 10 = 6.378 + 14.304 + 0.722 = 21.404.
    EXPECT_NEAR(out[0], 21.404, 1e-4);
    EXPECT_EQ(out[1], 0.0f);
}

}  // namespace
