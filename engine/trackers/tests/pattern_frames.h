#pragma once
// Frames drawn from a function of pixel position for the pattern-search
// tests: each frame is written as a 16-bit DPX and shot 0 of a fresh scene is
// pointed at the sequence, so the searches read them through the shot's
// cache like any footage.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/still_images.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/scene.h"
#include "engine/trackers/pattern_search.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace corvex::test {

// Grey level 0 .. 1 of pixel (x, y) of a frame; pixel centres on integers.
using FrameLevel = std::function<double(int frame, double x, double y)>;

// A smooth texture with no period shorter than about 6 pixels, so that every
// resampling filter reproduces it between pixels.
inline double SmoothTexture(double x, double y) {
    const double k = 2 * M_PI;
    return 0.5 + 0.14 * std::sin(k * (x / 11.3 + y / 17.1)) + 0.12 * std::cos(k * (x / 7.9 - y / 9.4)) +
           0.09 * std::sin(k * y / 6.7 + x / 5.0) + 0.07 * std::cos(k * x / 8.3 + 0.4);
}

// A Gaussian blob of depth `depth` (negative for a bright one) on a level.
inline double Blob(double x, double y, double cx, double cy, double sigma, double level, double depth) {
    const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
    return level - depth * std::exp(-d2 / (2 * sigma * sigma));
}

class PatternFrameTest : public FreshSceneTest {
protected:
    static constexpr int kW = 96, kH = 80;

    // Writes frames 0 .. frames-1 and attaches them to shot 0.
    void UseFrames(int frames, const FrameLevel& level, int W = kW, int H = kH) {
        width = W;
        height = H;
        for (int f = 0; f < frames; f++) {
            ImgBuffer* img = MakeGenericImgBuffer16(W, H, nullptr, 1);
            std::vector<Pixel> row(static_cast<size_t>(W));
            for (int y = 0; y < H; y++) {
                for (int x = 0; x < W; x++) {
                    const double v = std::fmin(1.0, std::fmax(0.0, level(f, x, y)));
                    const uint16_t q = static_cast<uint16_t>(std::lround(v * 65535));
                    row[static_cast<size_t>(x)] = Pixel{q, q, q, 65535};
                }
                img->SetPix(0, y, W, row.data());
            }
            char name[32];
            std::snprintf(name, sizeof name, "/pf.%04d.dpx", f + 1);
            ASSERT_EQ(WriteStillImage((dir.path() + name).c_str(), img, "none", 1.0), 1);
            img->OptRelease();
        }
        {
            UndoSuspender quiet(app);
            app->SetShotName(0, (dir.path() + "/pf.0001.dpx").c_str());
            app->SetShotFrameCount(0, frames);
            app->SetShotStart(0, 0);
            app->SetShotEnd(0, frames - 1);
            app->Set16BitSrcShot(0, 1);
        }
        app->FlushShot(0);
    }

    // New shots track light-invariantly; the plain stages need it off.
    void SetGrid(int hiRez, int filter, int lightInvariant = 0) {
        UndoSuspender quiet(app);
        app->SetShotHiRez(0, hiRez);
        app->SetShotSupvFilterType(0, filter);
        app->SetShotLightInvariantTracking(0, lightInvariant);
    }

    double U(double x) const { return 2 * (x + 0.5) / width - 1; }
    double V(double y) const { return 2 * (y + 0.5) / height - 1; }
    double X(const PoinT& p) const { return (1 + p.x) * width / 2 - 0.5; }
    double Y(const PoinT& p) const { return (1 + p.y) * height / 2 - 0.5; }

    // A search of tracker t from reference (rx, ry) at refFrame, looking
    // around (px, py) at frame, with half extents in pixels.
    TrackerImpArgs Args(TkInt t, int type, int frame, int refFrame, double rx, double ry, double px,
                        double py, double halfPattern = 6, double halfSearch = 4) {
        TrackerImpArgs a;
        a.tracker = t;
        a.type = type;
        a.lightInvariant = app->GetShotLightInvariantTracking(0);
        a.filter = app->GetShotSupvFilterType(0);
        a.hiRez = app->GetShotHiRez(0);
        a.frame = frame;
        a.shot = 0;
        a.width = width;
        a.height = height;
        a.refFrame = refFrame;
        a.refPos = PoinT(U(rx), V(ry));
        a.predPos = PoinT(U(px), V(py));
        a.halfSize = PoinT(2 * halfPattern / width, 2 * halfPattern / height);
        a.halfSearch = PoinT(2 * halfSearch / width, 2 * halfSearch / height);
        return a;
    }

    TempDir dir;
    int width = kW, height = kH;
};

}  // namespace corvex::test
