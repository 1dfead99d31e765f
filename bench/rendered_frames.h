#pragma once
// Renders every frame of a footage renderer once: written into folder as a
// numbered BMP sequence for the engine's shot, and kept in memory as grey
// bytes (the frames are grey) for a peer that works on the same pixels.
// Benchmarks only.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/images/img_buffer.h"
#include "engine/images/still_images.h"
#include "testsupport/rendered_footage.h"

// Empty on success, else what failed.
inline std::string RenderFramesKeepingGrey(corvex::shotkit::FootageRenderer& renderer, const std::string& folder,
                                           corvex::shotkit::RenderedFootage& footage,
                                           std::vector<std::vector<uint8_t>>& grey) {
    footage.width = renderer.Width();
    footage.height = renderer.Height();
    footage.frames = renderer.Frames();
    const int w = footage.width, h = footage.height;
    std::vector<unsigned char> row(size_t(3) * w);
    for (int f = 0; f < footage.frames; f++) {
        ImgBuffer* img = renderer.RenderImage(f);
        if (!img) return "frame not rendered";
        grey.emplace_back(size_t(w) * h);
        for (int y = 0; y < h; y++) {
            img->GetPix(0, y, w, row.data());
            for (int x = 0; x < w; x++) grey.back()[size_t(y) * w + x] = row[size_t(x) * 3];
        }
        char name[64];
        std::snprintf(name, sizeof name, "/frame.%04d.bmp", f + 1);
        footage.files.push_back(folder + name);
        const int written = WriteStillImage(footage.files.back().c_str(), img, nullptr, 1.0);
        img->OptRelease();
        if (written != 1) return "frame not written";
    }
    footage.features = renderer.Features();
    return "";
}
