#pragma once
// Numbered BMP sequences for the tests of the shot cache and of the views'
// prefetching, and a scoped replacement of the engine's thread pool so that
// the pipeline runs threaded.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/still_images.h"
#include "engine/platform/parallel_server.h"
#include "testsupport/pool_scope.h"

namespace corvex::test {

// Blue, green, red of pixel (x, y) of frame f in the test sequences.
inline unsigned char Blue(int f, int, int) { return static_cast<unsigned char>(f); }
inline unsigned char Green(int, int, int y) { return static_cast<unsigned char>(y * 5); }
inline unsigned char Red(int f, int x, int) { return static_cast<unsigned char>(x * 3 + (f >> 8)); }

inline void WriteFrame(const std::string& path, int f, int w, int h, int salt = 0) {
    ImgBuffer* img = MakeGenericImgBuffer(w, h, nullptr, 1);
    std::vector<unsigned char> row(size_t(3 * w));
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            row[size_t(3 * x)] = static_cast<unsigned char>(Blue(f, x, y) + salt);
            row[size_t(3 * x + 1)] = Green(f, x, y);
            row[size_t(3 * x + 2)] = Red(f, x, y);
        }
        img->SetPix(0, y, w, row.data());
    }
    ASSERT_EQ(WriteStillImage(path.c_str(), img, nullptr, 1.0), 1);
    img->OptRelease();
}

// The file of frame number n ("seq.0001.bmp" for 1) in dir.
inline std::string FrameName(const std::string& dir, int n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "/seq.%04d.bmp", n);
    return dir + buf;
}

}  // namespace corvex::test
