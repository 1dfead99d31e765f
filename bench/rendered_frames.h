#pragma once
// Renders every frame of a footage renderer once: written into folder as a
// numbered BMP sequence for the engine's shot, and kept in memory as grey
// bytes (the frames are grey) for a peer that works on the same pixels.
// Benchmarks only.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/images/img_buffer.h"
#include "engine/images/still_images.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/auto_track.h"
#include "testsupport/pool_scope.h"
#include "testsupport/rendered_footage.h"
#include "testsupport/synthetic_shot.h"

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

// The automatic-tracking orbit (TrackedOrbitShot and its footage, adjusted
// by tune), rendered once into a temporary folder removed at exit, with its
// truth and the frames as grey bytes. Aborts with a message naming who
// failed when the shot or its footage cannot be made.
struct RenderedOrbit {
    const char* who;  // the benchmark, for its failure message
    std::string folder;
    corvex::shotkit::ShotKitOptions options;
    corvex::shotkit::FootageOptions fo;
    corvex::shotkit::ShotTruth truth;
    corvex::shotkit::RenderedFootage footage;
    std::vector<std::vector<uint8_t>> grey;

    // The frames as 24-bit BGR rows, top row first: the pixels the shot's
    // files hold, for a peer that starts from colour frames in memory. Made
    // on first use (1.2 GB for 200 frames of 1920 x 1080).
    const std::vector<std::vector<uint8_t>>& Colour() {
        if (colour.empty())
            for (const std::vector<uint8_t>& g : grey) {
                colour.emplace_back(3 * g.size());
                uint8_t* c = colour.back().data();
                for (size_t i = 0; i < g.size(); i++) c[3 * i] = c[3 * i + 1] = c[3 * i + 2] = g[i];
            }
        return colour;
    }

    RenderedOrbit(const char* who, int frames, void (*tune)(corvex::shotkit::FootageOptions&) = nullptr)
        : who(who), options(corvex::shotkit::TrackedOrbitShot(frames)) {
        char tmpl[] = "/tmp/corvex_orbit_bench_XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        folder = tmpl;
        fo = corvex::shotkit::TrackedOrbitFootage(folder);
        if (tune) tune(fo);
        CvxI app(1);
        app.NewScene();
        std::string err;
        if (!corvex::shotkit::BuildSyntheticShot(app, options, truth, &err)) Fail(err);
        corvex::test::PoolScope pool(8);
        corvex::shotkit::FootageRenderer renderer(truth, fo);
        if (!renderer.Ok(&err)) Fail(err);
        err = RenderFramesKeepingGrey(renderer, folder, footage, grey);
        if (!err.empty()) Fail(err);
    }
    ~RenderedOrbit() { std::filesystem::remove_all(folder); }
    RenderedOrbit(const RenderedOrbit&) = delete;
    RenderedOrbit& operator=(const RenderedOrbit&) = delete;
    [[noreturn]] void Fail(const std::string& why) {
        std::fprintf(stderr, "%s: %s\n", who, why.c_str());
        std::filesystem::remove_all(folder);
        std::abort();
    }

private:
    std::vector<std::vector<uint8_t>> colour;
};
