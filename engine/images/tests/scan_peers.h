#pragma once
// Peers of the film-scan file tests: OpenImageIO's oiiotool and ImageMagick,
// which read and write DPX (and read Cineon) on their own.

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "engine/images/img_buffer.h"
#include "engine/images/tests/image_file_fixtures.h"
#include "testsupport/testsupport.h"

namespace scan_peers {

using image_files::HaveOiio;

inline std::string Quote(const std::string& s) { return "'" + s + "'"; }

// Every sample oiiotool decodes from a file, pixel by pixel, channel by
// channel: integer files as 16-bit (8-bit: 8-bit) values, float files as floats.
inline std::vector<double> OiioSamples(const std::string& path) {
    std::string out;
    if (corvex::test::RunCommand("oiiotool --dumpdata " + Quote(path), &out) != 0) return {};
    std::vector<double> v;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t at = line.find("Pixel (");
        if (at == std::string::npos) continue;
        const size_t colon = line.find("):", at);
        const size_t paren = line.find('(', colon);
        std::istringstream values(
            line.substr(colon + 2, paren == std::string::npos ? std::string::npos : paren - colon - 2));
        std::string token;
        while (values >> token) v.push_back(std::strtod(token.c_str(), nullptr));
    }
    return v;
}

// A buffer's samples in the order of OiioSamples: red, green, blue (and the
// alpha byte when alpha), as 16-bit values or floats.
inline std::vector<double> Samples16(ImgBuffer* b, bool alpha) {
    std::vector<double> v;
    std::vector<Pixel> line(size_t(b->Wid()));
    std::vector<unsigned char> a(size_t(b->Wid()));
    for (int y = 0; y < b->Hei(); y++) {
        b->GetPix(0, y, b->Wid(), line.data());
        if (alpha) b->GetAlpha(0, y, b->Wid(), a.data());
        for (int x = 0; x < b->Wid(); x++) {
            v.insert(v.end(),
                     {double(line[size_t(x)].r), double(line[size_t(x)].g), double(line[size_t(x)].b)});
            if (alpha) v.push_back(a[size_t(x)]);
        }
    }
    return v;
}

inline std::vector<double> SamplesF(ImgBuffer* b) {
    std::vector<double> v;
    std::vector<FPixel> line(size_t(b->Wid()));
    for (int y = 0; y < b->Hei(); y++) {
        b->GetPix(0, y, b->Wid(), line.data());
        for (int x = 0; x < b->Wid(); x++)
            v.insert(v.end(),
                     {double(line[size_t(x)].r), double(line[size_t(x)].g), double(line[size_t(x)].b)});
    }
    return v;
}

}  // namespace scan_peers
