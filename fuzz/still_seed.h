#pragma once
// Seed files written by the engine's own still writers, as an export writes them.

#include <string>

#include "engine/images/img_buffer.h"
#include "engine/images/movie_output.h"

namespace corvex::fuzz {

// Writes image (released here) to path through Output.
template <class Output>
void WriteStill(const std::string& path, ImgBuffer* image, int alpha = 0, const char* settings = nullptr) {
    Output out;
    OutputMovieSpec spec;
    spec.imageWidth = image->Wid();
    spec.imageHeight = image->Hei();
    spec.includeAlpha = alpha;
    if (settings) spec.compression = settings;
    out.Open(&spec);
    out.ImageOut(path.c_str(), image);
    image->OptRelease();
}

}  // namespace corvex::fuzz
