/*
 * Builds an image of one of four sample kinds, fills it row by row with SetPix, and reads it back
 * into flat row-major vectors that a test can index or compare. Random contents come from one
 * shared generator, so an image depends on how many numbers were drawn before it. Equality is
 * judged on the bytes of the colour samples; alpha is set and read through separate calls. The
 * helpers that make an image hand it to the caller, and nothing here releases it.
 */
#pragma once
// Small images for the preprocessor step tests: filled from the test's
// repeatable random stream, compared pixel by pixel, and a pool of a given
// thread count installed as the engine's pool for one scope.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/images/half_buffers.h"
#include "engine/images/img_kinds.h"
#include "engine/platform/parallel_server.h"
#include "testsupport/pool_scope.h"
#include "testsupport/testsupport.h"

namespace preptest {

enum Kind { k8, k16, kHalf, kFloat };

inline ImgBuffer* MakeImage(Kind kind, int w, int h) {
    switch (kind) {
        case k8:
            return MakeGenericImgBuffer(w, h, nullptr, 1);
        case k16:
            return MakeGenericImgBuffer16(w, h, nullptr, 1);
        case kHalf:
            return MakeGenericHalfImgBuffer(w, h, 1.0f, nullptr, 1);
        // kFloat ends here, as does a value outside the enum.
        default:
            return MakeGenericFloatImgBuffer(w, h, 1.0f, nullptr, 1);
    }
}

// Random samples: 16-bit values through the Pixel form (8-bit images keep
// their top byte), floats in 0..1 for float kinds.
inline ImgBuffer* RandomImage(Kind kind, int w, int h) {
    ImgBuffer* im = MakeImage(kind, w, h);
    auto& rng = corvex::test::Rng();
    if (kind == kHalf || kind == kFloat) {
        std::uniform_real_distribution<float> u(0.0f, 1.0f);
        std::vector<FPixel> row(static_cast<size_t>(w));
        for (int y = 0; y < h; y++) {
            // Braced initialisers evaluate left to right, so the three draws have a fixed order
            // and the same stream position gives the same image.
            for (auto& p : row) p = FPixel{u(rng), u(rng), u(rng)};
            im->SetPix(0, y, w, row.data());
        }
    } else {
        std::uniform_int_distribution<int> u(0, 65535);
        std::vector<Pixel> row(static_cast<size_t>(w));
        for (int y = 0; y < h; y++) {
            for (auto& p : row) p = Pixel{uint16_t(u(rng)), uint16_t(u(rng)), uint16_t(u(rng)), 0};
            im->SetPix(0, y, w, row.data());
        }
    }
    return im;
}

inline void Fill(ImgBuffer* im, FPixel v) {
    std::vector<FPixel> row(static_cast<size_t>(im->Wid()), v);
    for (int y = 0; y < im->Hei(); y++) im->SetPix(0, y, im->Wid(), row.data());
}

inline void FillAlpha(ImgBuffer* im) {
    im->SetAlphaMode(1);
    std::vector<unsigned char> a(static_cast<size_t>(im->Wid()));
    for (int y = 0; y < im->Hei(); y++) {
        // The byte wraps at 256: (3, 2) gives 47 and (40, 0) gives 280 - 256 = 24, so neighbouring
        // pixels differ in both directions.
        for (int x = 0; x < im->Wid(); x++) a[x] = static_cast<unsigned char>((x * 7 + y * 13) & 255);
        im->SetAlpha(0, y, im->Wid(), a.data());
    }
}

inline std::vector<FPixel> Floats(ImgBuffer* im) {
    std::vector<FPixel> all(static_cast<size_t>(im->Wid()) * im->Hei());
    for (int y = 0; y < im->Hei(); y++) im->GetPix(0, y, im->Wid(), all.data() + size_t(y) * im->Wid());
    return all;
}

inline std::vector<Pixel> Pixels(ImgBuffer* im) {
    std::vector<Pixel> all(static_cast<size_t>(im->Wid()) * im->Hei(), Pixel{0, 0, 0, 0});
    for (int y = 0; y < im->Hei(); y++) im->GetPix(0, y, im->Wid(), all.data() + size_t(y) * im->Wid());
    // Clears whatever GetPix left in a, so a byte compare of two results looks at colour alone.
    for (auto& p : all) p.a = 0;
    return all;
}

inline std::vector<unsigned char> Alphas(ImgBuffer* im) {
    std::vector<unsigned char> all(static_cast<size_t>(im->Wid()) * im->Hei());
    for (int y = 0; y < im->Hei(); y++) im->GetAlpha(0, y, im->Wid(), all.data() + size_t(y) * im->Wid());
    return all;
}

inline bool SamePixels(ImgBuffer* a, ImgBuffer* b) {
    if (a->Wid() != b->Wid() || a->Hei() != b->Hei()) return false;
    // One float image is enough for both to be read as floats. The compare is then bitwise, so 0
    // and -0 count as different.
    if (a->FloatKind() || b->FloatKind()) {
        auto fa = Floats(a), fb = Floats(b);
        return std::memcmp(fa.data(), fb.data(), fa.size() * sizeof(FPixel)) == 0;
    }
    auto pa = Pixels(a), pb = Pixels(b);
    return std::memcmp(pa.data(), pb.data(), pa.size() * sizeof(Pixel)) == 0;
}

using corvex::test::PoolScope;

}  // namespace preptest
