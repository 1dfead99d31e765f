#pragma once
// Peers and hostile-file helpers of the image format tests: pictures with
// runs, ImageMagick's and oiiotool's reading of a file, and mutation.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/reader.h"
#include "engine/images/tests/image_file_fixtures.h"
#include "testsupport/testsupport.h"

namespace image_peers {

using corvex::test::ReadFile;
using corvex::test::RunCommand;

using image_files::HaveOiio;

// 8-bit blue, green, red pixels, top row first, made of runs of random length
// and colour (so run-length coding has both runs and literals to do).
inline std::vector<unsigned char> RunnyBGR(int w, int h) {
    auto& rng = corvex::test::Rng();
    std::vector<unsigned char> v(size_t(w) * size_t(h) * 3);
    unsigned char c[3] = {};
    int left = 0;
    for (size_t i = 0; i < v.size(); i += 3) {
        if (left-- <= 0) {
            left = int(rng() % 3) == 0 ? int(rng() % 200) : int(rng() % 3);
            for (auto& k : c) k = static_cast<unsigned char>(rng() & 255);
        }
        std::memcpy(&v[i], c, 3);
    }
    return v;
}

// Random bytes, one per pixel.
inline std::vector<unsigned char> RandomPlane(int w, int h) {
    std::vector<unsigned char> v(size_t(w) * size_t(h));
    for (auto& c : v) c = static_cast<unsigned char>(corvex::test::Rng()() & 255);
    return v;
}

inline ImgBuffer* Buffer8(const std::vector<unsigned char>& bgr, int w, int h) {
    ImgBuffer* b = MakeGenericImgBuffer(w, h, nullptr, 1);
    for (int y = 0; y < h; y++) b->SetPix(0, y, w, const_cast<unsigned char*>(&bgr[size_t(y) * w * 3]));
    return b;
}

// Bytes of a fixed ramp, one per pixel: for pictures that need defined values
// but no particular ones (a new buffer's pixels and alpha are undefined).
inline std::vector<unsigned char> RampPlane(int w, int h) {
    std::vector<unsigned char> v(size_t(w) * size_t(h));
    for (size_t i = 0; i < v.size(); i++) v[i] = static_cast<unsigned char>(i * 37 + i / size_t(w) * 11);
    return v;
}

inline void SetAlphaPlane(ImgBuffer* b, const std::vector<unsigned char>& a) {
    b->SetAlphaMode(1);
    for (int y = 0; y < b->Hei(); y++)
        b->SetAlpha(0, y, b->Wid(), const_cast<unsigned char*>(&a[size_t(y) * b->Wid()]));
}

inline std::vector<unsigned char> AlphaOf(ImgBuffer* b) {
    std::vector<unsigned char> v(size_t(b->Wid()) * size_t(b->Hei()));
    for (int y = 0; y < b->Hei(); y++) b->GetAlpha(0, y, b->Wid(), &v[size_t(y) * b->Wid()]);
    return v;
}

// A buffer's Pixel values as red, green, blue, top row first.
inline std::vector<uint16_t> Pixels16(ImgBuffer* b) {
    std::vector<uint16_t> v;
    std::vector<Pixel> row(size_t(b->Wid()));
    for (int y = 0; y < b->Hei(); y++) {
        b->GetPix(0, y, b->Wid(), row.data());
        for (const Pixel& p : row) v.insert(v.end(), {p.r, p.g, p.b});
    }
    return v;
}

// Blue, green, red bytes as red, green, blue (ImageMagick's "rgb:" order).
inline std::string RGBOf(const std::vector<unsigned char>& bgr) {
    std::string rgb(bgr.size(), '\0');
    for (size_t i = 0; i + 2 < bgr.size(); i += 3) {
        rgb[i] = char(bgr[i + 2]);
        rgb[i + 1] = char(bgr[i + 1]);
        rgb[i + 2] = char(bgr[i]);
    }
    return rgb;
}

// ImageMagick's reading of a file as raw samples: map "rgb" or "rgba", depth 8 or 16 (16-bit values
// big-endian); empty on failure.
inline std::string MagickSamples(const std::string& path, const std::string& out, const char* map = "rgb",
                                 int depth = 8) {
    // Rows in the order the file's orientation says, as other readers take them.
    const std::string cmd = "convert '" + path + "' -auto-orient -endian MSB -depth " +
                            std::to_string(depth) + " " + map + ":'" + out + "' 2>&1";
    std::string log;
    if (RunCommand(cmd, &log) != 0) {
        ADD_FAILURE() << cmd << "\n" << log;
        return {};
    }
    return ReadFile(out);
}

// ImageMagick's alpha bytes of a file.
inline std::string MagickAlpha(const std::string& path, const std::string& out) {
    const std::string rgba = MagickSamples(path, out, "rgba");
    std::string a;
    for (size_t i = 3; i < rgba.size(); i += 4) a += rgba[i];
    return a;
}

// oiiotool's reading of a file's red, green and blue as raw samples (8 or
// 16 bits, big-endian), from the values it dumps; empty on failure.
inline std::string OiioSamples(const std::string& path, int depth = 8) {
    // Colour as stored, not multiplied by alpha.
    const std::string cmd = "oiiotool --dumpdata -iconfig oiio:UnassociatedAlpha 1 '" + path + "' 2>&1";
    std::string dump;
    if (RunCommand(cmd, &dump) != 0) {
        ADD_FAILURE() << cmd << "\n" << dump;
        return {};
    }
    // Lines "    Pixel (x, y): v0 v1 v2 [v3] (normalised values)", row by row from the top.
    std::string out;
    std::istringstream lines(dump);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t colon = line.find("): ");
        if (line.find("Pixel (") == std::string::npos || colon == std::string::npos) continue;
        std::istringstream values(line.substr(colon + 3));
        for (int c = 0; c < 3; c++) {
            unsigned v = 0;
            values >> v;
            if (depth == 16) out += char(v >> 8);
            out += char(v & 255);
        }
    }
    return out;
}

// 16-bit values big-endian, as the peers write them.
inline std::string BigEndian(const std::vector<uint16_t>& v) {
    std::string s;
    for (uint16_t x : v) s += {char(x >> 8), char(x & 255)};
    return s;
}

// Flips bytes of a valid file at random places (1 to 8 changes, some of them
// whole 16- or 32-bit fields set to extremes).
inline std::string Mutate(std::string bytes) {
    auto& rng = corvex::test::Rng();
    if (bytes.empty()) return bytes;
    const int changes = 1 + int(rng() % 8);
    for (int i = 0; i < changes; i++) {
        const size_t at = size_t(rng() % bytes.size());
        switch (rng() % 4) {
            case 0:
                bytes[at] = char(rng() & 255);
                break;
            case 1:
                bytes[at] = char(bytes[at] ^ (1 << (rng() % 8)));
                break;
            case 2:
                for (size_t k = at; k < at + 2 && k < bytes.size(); k++) bytes[k] = char(0xFF);
                break;
            default:
                for (size_t k = at; k < at + 4 && k < bytes.size(); k++)
                    bytes[k] = char(rng() % 2 ? 0x7F : 0);
                break;
        }
    }
    return bytes;
}

// A read of a hostile file must fail or give a whole image of a size the
// file could hold; either way nothing crashes (the sanitizers watch).
inline void ExpectCleanRead(ImgBuffer* b, const std::string& what) {
    if (!b) return;
    EXPECT_GT(b->Wid(), 0) << what;
    EXPECT_GT(b->Hei(), 0) << what;
    b->OptRelease();
}

}  // namespace image_peers
