#pragma once
// Scenes for the renderer and run tests: shot 0 of a fresh scene pointed at
// 8-bit BMP frames drawn from a function of pixel position, cameras placed
// by hand, and flat quads at known world positions.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/still_images.h"
#include "engine/scene/object_paths.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/scene.h"
#include "engine/viewshift/tests/vs_test_meshes.h"
#include "engine/viewshift/view_shift_args.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace vstest {

// Colour (r, g, b, each 0 .. 255) of source pixel (x, y) of a frame.
using FrameColour = std::function<void(int frame, int x, int y, unsigned char rgb[3])>;

// Smooth enough (periods of 20 pixels and more) that 1/32-pixel tap
// placement moves a bilinear result by well under a grey level.
inline void SmoothColour(int, int x, int y, unsigned char rgb[3]) {
    const double k = 2 * M_PI;
    const double g =
        128 + 50 * std::sin(k * (x / 37.0 + y / 53.0)) + 40 * std::cos(k * (x / 29.0 - y / 41.0));
    rgb[0] = (unsigned char)std::lround(g);
    rgb[1] = (unsigned char)std::lround(255 - g);
    rgb[2] = (unsigned char)std::lround(128 + 60 * std::sin(k * y / 31.0));
}

class RenderSceneTest : public corvex::test::FreshSceneTest {
protected:
    static constexpr double kFov = 1.0;  // radians, horizontal

    // Writes frames 0 .. frames-1 as dir/src.0001.bmp on and attaches them to
    // shot 0; the camera gets kFov and the identity pose at every frame.
    void UseFrames(int frames, int W, int H, const FrameColour& colour) {
        width = W;
        height = H;
        for (int f = 0; f < frames; f++) {
            ImgBuffer* img = MakeGenericImgBuffer(W, H, nullptr, 1);
            std::vector<unsigned char> row(size_t(W) * 3);
            for (int y = 0; y < H; y++) {
                for (int x = 0; x < W; x++) {
                    unsigned char rgb[3];
                    colour(f, x, y, rgb);
                    row[size_t(x) * 3] = rgb[2];  // rows are B, G, R
                    row[size_t(x) * 3 + 1] = rgb[1];
                    row[size_t(x) * 3 + 2] = rgb[0];
                }
                img->SetPix(0, y, W, row.data());
            }
            char name[32];
            std::snprintf(name, sizeof name, "/src.%04d.bmp", f + 1);
            ASSERT_EQ(WriteStillImage((dir.path() + name).c_str(), img, nullptr, 1.0), 1);
            img->OptRelease();
        }
        {
            UndoSuspender quiet(app);
            app->SetShotName(0, (dir.path() + "/src.0001.bmp").c_str());
            app->SetShotFrameCount(0, frames);
            app->SetShotStart(0, 0);
            app->SetShotEnd(0, frames - 1);
            app->SetShotAspect(0, double(W) / H);
            for (int f = 0; f < frames; f++) {
                app->SetObjFOV(cam, f, kFov, 0);
                app->SetObjSolveTrans(cam, f, Transform(1.0), kKeySet, 0);
            }
        }
        app->FlushShot(0);
    }

    double Focal() const { return 1 / std::tan(kFov / 2); }
    double Aspect() const { return double(width) / height; }

    // The world point on the plane z = -depth that pixel (x, y) of an
    // identity camera of the shot's size sees.
    Vector OnPlane(double x, double y, double depth) const {
        const double u = 2 * (x + 0.5) / width - 1, v = 2 * (y + 0.5) / height - 1;
        return Vector(depth * u / Focal(), -depth * v / (Focal() * Aspect()), -depth);
    }

    // A two-triangle quad over the pixel rectangle (x0, y0) .. (x1, y1) of
    // the identity camera on the plane z = -depth, seen from both sides.
    Mint Quad(double x0, double y0, double x1, double y1, double depth, const char* name = "plane") {
        const Mint m = MeshOf(
            *app,
            {OnPlane(x0, y0, depth), OnPlane(x1, y0, depth), OnPlane(x1, y1, depth), OnPlane(x0, y1, depth)},
            {Face{7, 0, 1, 2}, Face{7, 0, 2, 3}});
        UndoSuspender quiet(app);
        app->SetMeshBackFace(m, 1);
        app->SetMeshName(m, name);
        return m;
    }

    // Settings viewing from camera `view` with images of the shot's camera.
    ViewShiftArgs Args(Pint view) const {
        ViewShiftArgs a;
        a.srcCam = app->GetObjID(cam);
        a.viewCam = app->GetObjID(view);
        a.timeMode = -1;
        a.edgeAA = 0;
        return a;
    }

    corvex::test::TempDir dir;
    int width = 0, height = 0;
};

}  // namespace vstest
