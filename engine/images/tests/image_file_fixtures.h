#pragma once
// Helpers shared by the image file tests.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/images/img_buffer.h"
#include "engine/images/movie_output.h"
#include "testsupport/testsupport.h"

namespace image_files {

inline bool HaveMagick() { return corvex::test::RunCommand("command -v convert >/dev/null") == 0; }
inline bool HaveOiio() { return corvex::test::RunCommand("command -v oiiotool >/dev/null") == 0; }

// One still written through a format's writer, as an export writes it.
template <class Output>
int WriteThrough(const std::string& path, ImgBuffer* image, int alpha = 0, const char* settings = nullptr,
                 double aspect = 1.0) {
    Output out;
    OutputMovieSpec spec;
    spec.fileName = path.c_str();
    spec.imageWidth = image->Wid();
    spec.imageHeight = image->Hei();
    spec.includeAlpha = alpha;
    spec.pixelAspect = aspect;
    if (settings) spec.compression = settings;
    return out.Open(&spec) && out.ImageOut(path.c_str(), image);
}

// Random 8-bit pixels (blue, green, red), top row first.
inline std::vector<unsigned char> RandomBGR(int w, int h) {
    std::vector<unsigned char> v(size_t(w) * size_t(h) * 3);
    for (auto& c : v) c = static_cast<unsigned char>(corvex::test::Rng()() & 255);
    return v;
}

// A buffer's 8-bit pixels, top row first.
inline std::vector<unsigned char> PixelsOf(ImgBuffer* b) {
    std::vector<unsigned char> v(size_t(b->Wid()) * size_t(b->Hei()) * 3);
    for (int y = 0; y < b->Hei(); y++) b->GetPix(0, y, b->Wid(), &v[size_t(y) * size_t(b->Wid()) * 3]);
    return v;
}

// A writer opened for 640 x 480 and handed a smaller image writes the image
// it is given: image (released here) goes to path and comes back through read
// as bgr.
template <class Output, class ReadFn>
void ExpectWritesTheImageItIsGiven(const std::string& path, ImgBuffer* image,
                                   const std::vector<unsigned char>& bgr, ReadFn read) {
    const int w = image->Wid(), h = image->Hei();
    Output out;
    OutputMovieSpec spec;
    spec.imageWidth = 640;
    spec.imageHeight = 480;
    const int opened = out.Open(&spec);
    const int written = opened ? out.ImageOut(path.c_str(), image) : 0;
    image->OptRelease();
    ASSERT_EQ(opened, 1);
    ASSERT_EQ(written, 1);
    ImgBuffer* back = read(path);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->Wid(), w);
    EXPECT_EQ(back->Hei(), h);
    EXPECT_EQ(PixelsOf(back), bgr);
    back->OptRelease();
}

}  // namespace image_files
