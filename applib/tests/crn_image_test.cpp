// The image functions: strides and wrapping, pixel access and conversion,
// bitwise OR and invert, copies, and the row split.

#include "applib/crn_image.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "applib/nubo_util.h"
#include "applib/tests/qt_gtest.h"

namespace {
// Threads this process may still start; below 0, no limit.
std::atomic<int> gThreadsLeft{-1};
}  // namespace

// Stands in front of the system's thread creation so that a test can make it
// fail part way, as the process's thread limit does.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) __THROWNL {
    // A failed exchange reloads left, so the loop tests the limit again with the current count.
    // Two threads starting at once therefore cannot both use the last permitted start.
    int left = gThreadsLeft.load();
    while (left >= 0) {
        // The C++ library turns this error into a std::system_error from the std::thread
        // constructor.
        if (left == 0) return EAGAIN;
        if (gThreadsLeft.compare_exchange_weak(left, left - 1)) break;
    }
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    // RTLD_NEXT looks for the next definition after this one; calling the function by its own name
    // would recurse without end. The lookup is done once and kept.
    static const Create real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    return real ? real(thread, attr, start, arg) : EAGAIN;
}

// The stride is the row's bytes rounded up to the alignment: 5 RGB pixels take 15 bytes, so 16 at
// alignment 4 and 15 at alignment 1. Nine one-bit pixels take 2 bytes, so 4. A result of 0 means
// the request is refused.
TEST(CrnImage, MinimumStrideByFormatTypeAndAlignment) {
    struct Case {
        int format, type, width, align;
        std::size_t stride;
    } cases[] = {
        {CRN_RGB, CRN_UINT8, 5, 4, 16},  {CRN_RGB, CRN_UINT8, 4, 4, 12},
        {CRN_RGB, CRN_UINT8, 5, 1, 15},  {CRN_RGBA, CRN_UINT16, 3, 4, 24},
        {CRN_GREY, CRN_FLOAT, 3, 8, 16}, {CRN_GREY, CRN_BIT, 9, 4, 4},
        {CRN_GREY, CRN_BIT, 8, 1, 1},    {CRN_GREY_ALPHA, CRN_UINT8, 3, 4, 8},
        {CRN_RGB, CRN_BIT, 8, 4, 0},    // one-bit colour does not exist
        {CRN_RGB, 2, 8, 4, 0},          // unknown type
        {CRN_RGB, CRN_UINT8, 8, 3, 0},  // alignment not a power of two
    };
    for (const auto& c : cases)
        EXPECT_EQ(crn_image_min_stride(c.format, c.type, c.width, c.align), c.stride)
            << c.format << " " << c.type << " " << c.width << " " << c.align;
}

TEST(CrnImage, WrapsABufferWithoutCopyingAndRefusesAShortOne) {
    // Exactly three rows of 16 bytes, of which the pixels use 15 per row.
    std::vector<unsigned char> buffer(3 * 16, 0xEE);
    Crn_Image image;
    ASSERT_EQ(crn_image_form_gen(&image, CRN_RGB, CRN_UINT8, 5, 3, 16, buffer.data(), buffer.size()), 1);
    EXPECT_EQ(image.data, buffer.data());
    EXPECT_FALSE(image.ownsData);
    // The third row starts two strides in; the pixel's bytes are where the stride says.
    EXPECT_EQ(crn_image_get_pixptr(&image, 2, 1), buffer.data() + 32 + 3);
    // The pixels alone would fit in 47 bytes, but the last row must have its full stride too. The
    // next call fails for another reason: 6 pixels need 18 bytes and the stride is 16.
    EXPECT_EQ(crn_image_form_gen(&image, CRN_RGB, CRN_UINT8, 5, 3, 16, buffer.data(), buffer.size() - 1), 0);
    EXPECT_EQ(crn_image_form_gen(&image, CRN_RGB, CRN_UINT8, 6, 3, 16, buffer.data(), buffer.size()), 0);
    // The image wrapped the buffer before, so a failed call must clear it and not leave the old
    // pointer.
    EXPECT_EQ(image.data, nullptr);
}

// Pixels are stored from the highest bit down, so pixels 8 and 9 are the top two bits of byte 1
// and 0x3F covers the unused rest.
TEST(CrnImage, OrAndInvertTouchOnlyPixelsNotRowPadding) {
    // Two one-bit mattes of width 10 over rows of 4 bytes: bytes 2..3 of each
    // row and the last 6 bits of byte 1 are padding.
    std::vector<unsigned char> a(2 * 4, 0), b(2 * 4, 0);
    a[3] = 0x5A;  // padding marks
    b[2] = 0xFF;
    b[1] = 0x3F;  // padding bits of b must not reach a
    Crn_Image ia, ib;
    ASSERT_EQ(crn_image_form_gen(&ia, CRN_GREY, CRN_BIT, 10, 2, 4, a.data(), a.size()), 1);
    ASSERT_EQ(crn_image_form_gen(&ib, CRN_GREY, CRN_BIT, 10, 2, 4, b.data(), b.size()), 1);
    crn_image_set_bit(&ib, 0, 0, 1);
    crn_image_set_bit(&ib, 1, 9, 1);
    crn_image_set_bit(&ia, 0, 3, 1);
    // The result goes into the first image, so a holds its own pixel 3 as well as b's two pixels.
    ASSERT_EQ(crn_image_or(&ia, &ib), 1);
    EXPECT_EQ(crn_image_get_bit(&ia, 0, 0), 1);
    EXPECT_EQ(crn_image_get_bit(&ia, 0, 3), 1);
    EXPECT_EQ(crn_image_get_bit(&ia, 1, 9), 1);
    EXPECT_EQ(crn_image_get_bit(&ia, 1, 8), 0);
    EXPECT_EQ(a[1] & 0x3F, 0);
    EXPECT_EQ(a[2], 0);
    EXPECT_EQ(a[3], 0x5A);
    // Inverting whole bytes would set the padding bits; the checks below require them to be
    // unchanged.
    crn_image_invert(&ia);
    EXPECT_EQ(crn_image_get_bit(&ia, 0, 0), 0);
    EXPECT_EQ(crn_image_get_bit(&ia, 0, 1), 1);
    EXPECT_EQ(crn_image_get_bit(&ia, 1, 9), 0);
    EXPECT_EQ(a[1] & 0x3F, 0);
    EXPECT_EQ(a[3], 0x5A);
    // Different layouts are refused.
    Crn_Image ic;
    // Width 9 has the same stride and row count as width 10, so the refusal must come from
    // comparing widths, not buffer sizes.
    ASSERT_EQ(crn_image_form_gen(&ic, CRN_GREY, CRN_BIT, 9, 2, 4, b.data(), b.size()), 1);
    EXPECT_EQ(crn_image_or(&ia, &ic), 0);
}

// Integer samples become the maximum minus the value, 255 - 200 = 55, and floats 1 minus the
// value. The untouched first sample turns from 0 to 255.
TEST(CrnImage, InvertsIntegerAndFloatSamples) {
    auto g8 = Nubo::detail::makeImage(CRN_RGB, CRN_UINT8, 2, 1);
    crn_image_get_pixptr(g8.get(), 0, 1)[2] = 200;
    crn_image_invert(g8.get());
    EXPECT_EQ(crn_image_get_pixptr(g8.get(), 0, 0)[0], 255);
    EXPECT_EQ(crn_image_get_pixptr(g8.get(), 0, 1)[2], 55);
    auto f = Nubo::detail::makeImage(CRN_GREY, CRN_FLOAT, 1, 1);
    crn_image_fill(f.get(), 0.25);
    crn_image_invert(f.get());
    Crn_Pixel p;
    crn_image_get_pix(f.get(), 0, 0, &p);
    EXPECT_DOUBLE_EQ(p.channel[0], 0.75);
}

// Between 8 and 16 bits the factor is 257: 10 becomes 2570, and 32896 returns to 128. Floats are
// scaled and rounded, so 0.5 * 255 = 127.5 gives 128, and values outside 0..1 are clamped for
// integer types.
TEST(CrnImage, ConvertsPixelsBetweenFormatsAndTypes) {
    struct Case {
        Crn_Pixel in;
        int format, type;
        double want[4];
    } cases[] = {
        {{CRN_RGB, CRN_UINT8, {10, 20, 30, 0}}, CRN_RGB, CRN_UINT16, {2570, 5140, 7710, 0}},
        {{CRN_RGB, CRN_UINT16, {65535, 32896, 0, 0}}, CRN_RGB, CRN_UINT8, {255, 128, 0, 0}},
        {{CRN_RGB, CRN_FLOAT, {1.5, -0.5, 0.5, 0}}, CRN_RGB, CRN_UINT8, {255, 0, 128, 0}},
        // No number is black in an integer type, infinities the range's ends.
        {{CRN_RGB, CRN_FLOAT, {NAN, INFINITY, -INFINITY, 0}}, CRN_RGB, CRN_UINT8, {0, 255, 0, 0}},
        {{CRN_RGBA, CRN_FLOAT, {0.5, NAN, 1e30, NAN}}, CRN_RGBA, CRN_UINT16, {32768, 0, 65535, 0}},
        {{CRN_RGB, CRN_FLOAT, {NAN, NAN, NAN, 0}}, CRN_GREY, CRN_BIT, {0, 0, 0, 0}},
        {{CRN_RGBA, CRN_UINT8, {1, 2, 3, 4}}, CRN_RGB, CRN_UINT8, {1, 2, 3, 0}},    // alpha dropped
        {{CRN_RGB, CRN_UINT8, {1, 2, 3, 0}}, CRN_RGBA, CRN_UINT8, {1, 2, 3, 255}},  // opaque alpha
        {{CRN_GREY, CRN_UINT8, {77, 0, 0, 0}}, CRN_RGB, CRN_UINT8, {77, 77, 77, 0}},
        {{CRN_RGB, CRN_UINT8, {255, 0, 0, 0}}, CRN_GREY, CRN_UINT8, {54, 0, 0, 0}},  // 0.2126 * 255
        {{CRN_GREY, CRN_BIT, {1, 0, 0, 0}}, CRN_GREY, CRN_UINT8, {255, 0, 0, 0}},
        {{CRN_GREY, CRN_UINT8, {127, 0, 0, 0}}, CRN_GREY, CRN_BIT, {0, 0, 0, 0}},
        {{CRN_GREY, CRN_FLOAT, {2.0, 0, 0, 0}},
         CRN_GREY,
         CRN_FLOAT,
         {2.0, 0, 0, 0}},  // float stays unclamped
    };
    for (const auto& c : cases) {
        Crn_Pixel out;
        crn_image_convert_pixel(&c.in, &out, c.format, c.type);
        EXPECT_EQ(out.format, c.format);
        EXPECT_EQ(out.type, c.type);
        // Only the channels that the target format has are compared.
        for (int k = 0; k < crn_image_channels(c.format); ++k)
            EXPECT_DOUBLE_EQ(out.channel[k], c.want[k]) << "channel " << k << " of " << c.in.channel[0];
    }
}

// An 8-bit value must survive storage in each wider type and the way back without a rounding
// error.
TEST(CrnImage, PixelsRoundTripThroughSetAndGetInEveryType) {
    for (int type : {CRN_UINT8, CRN_UINT16, CRN_FLOAT}) {
        auto image = Nubo::detail::makeImage(CRN_RGBA, type, 3, 2);
        ASSERT_TRUE(image);
        Crn_Pixel in{CRN_RGBA, CRN_UINT8, {10, 20, 30, 40}}, out;
        crn_image_set_pix(image.get(), 1, 2, &in);
        crn_image_get_pix(image.get(), 1, 2, &out);
        Crn_Pixel back;
        crn_image_convert_pixel(&out, &back, CRN_RGBA, CRN_UINT8);
        for (int k = 0; k < 4; ++k) EXPECT_DOUBLE_EQ(back.channel[k], in.channel[k]) << type;
        auto copy = Nubo::detail::copyImage(*image);
        // Alignment 1 gives the bytes of the pixels alone, so row padding is not compared.
        EXPECT_EQ(std::memcmp(crn_image_row(copy.get(), 1), crn_image_row(image.get(), 1),
                              crn_image_min_stride(CRN_RGBA, type, 3, 1)),
                  0);
    }
    // An empty size gives a null image.
    EXPECT_FALSE(Nubo::detail::makeImage(CRN_RGB, CRN_UINT8, 0, 4));
}

TEST(CrnImage, ThreadedCopyMatchesAndRefusesOtherLayouts) {
    // 33 rows do not divide evenly by 8, so the last part differs in size. The largest value, 32 *
    // 7 + 6 = 230, fits a byte, so each pixel is unique and a misplaced row is found.
    auto src = Nubo::detail::makeImage(CRN_GREY, CRN_UINT8, 7, 33);
    for (int r = 0; r < 33; ++r)
        for (int c = 0; c < 7; ++c)
            crn_image_get_pixptr(src.get(), r, c)[0] = static_cast<unsigned char>(r * 7 + c);
    for (int threads : {1, 8}) {
        auto dst = Nubo::detail::makeImage(CRN_GREY, CRN_UINT8, 7, 33);
        ASSERT_TRUE(KQ::CrnThreaded::copy(threads, *src, *dst));
        for (int r = 0; r < 33; ++r)
            ASSERT_EQ(std::memcmp(crn_image_row(dst.get(), r), crn_image_row(src.get(), r), 7), 0);
    }
    // One row fewer is enough to be refused.
    auto other = Nubo::detail::makeImage(CRN_GREY, CRN_UINT8, 7, 32);
    EXPECT_FALSE(KQ::CrnThreaded::copy(4, *src, *other));
}

TEST(NuboParallelFor, SplitsRowsInChunksAndCoversEachOnce) {
    struct Case {
        int rows, threads, workers;
    } cases[] = {{1, 8, 0}, {8, 8, 7}, {10, 4, 4}, {3, 8, 2}, {100, 8, 8}, {7, 1, 0}};
    for (const auto& c : cases) {
        // The counters are atomic because rows run on several threads; the set of thread ids needs
        // the lock for the same reason.
        std::vector<std::atomic<int>> hits(static_cast<std::size_t>(c.rows));
        std::mutex m;
        std::set<std::thread::id> ids;
        Nubo::parallel_for(
            0, c.rows,
            [&](int i) {
                hits[static_cast<std::size_t>(i)]++;
                std::lock_guard lock(m);
                ids.insert(std::this_thread::get_id());
            },
            c.threads);
        for (const auto& h : hits) ASSERT_EQ(h.load(), 1);
        // Chunks of rows / n (at least 1) start below rows - chunk; the caller takes the rest.
        const int chunk = std::max(1, c.rows / c.threads);
        int workers = 0;
        // Repeats the split to count the threads expected: 10 rows on 4 threads give chunks of 2
        // starting at 0, 2, 4 and 6, and the caller takes rows 8 and 9.
        for (int s = 0; s < c.rows - chunk; s += chunk) ++workers;
        EXPECT_EQ(workers, c.workers);
        // An upper bound only, as a thread id may be used again once its thread has ended.
        EXPECT_LE(ids.size(), std::size_t(workers + 1));
        if (workers == 0) {
            // Without workers the single thread seen must be the calling one.
            EXPECT_EQ(*ids.begin(), std::this_thread::get_id());
        }
    }
}

TEST(NuboParallelFor, ThreadsThatCannotStartLeaveTheirRowsToTheCaller) {
    // 100 rows on 8 threads: seven chunks for threads, the caller the rest.
    for (int allowed : {0, 1, 3}) {
        std::vector<std::atomic<int>> hits(100);
        std::mutex m;
        std::set<std::thread::id> ids;
        // Set just before the call and lifted right after it, so the limit affects only the
        // threads that parallel_for starts.
        gThreadsLeft = allowed;
        Nubo::parallel_for(
            0, 100,
            [&](int i) {
                hits[static_cast<std::size_t>(i)]++;
                std::lock_guard lock(m);
                ids.insert(std::this_thread::get_id());
            },
            8);
        gThreadsLeft = -1;
        // A row that was skipped shows 0, and one run by both a thread and the caller shows 2.
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ(hits[static_cast<std::size_t>(i)].load(), 1) << allowed << " " << i;
        EXPECT_LE(ids.size(), std::size_t(allowed + 1));
        // The caller always has rows of its own, even when every permitted thread started.
        EXPECT_TRUE(ids.count(std::this_thread::get_id()));
    }
}
