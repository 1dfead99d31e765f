// Automatic tracking's detection gives every blip its owner through the
// partition: on rendered spots, detected on a pool of 8 threads, a moving
// object's spline over the right of the image takes the blips there, the
// camera's full-frame spline the rest, and a garbage spline drops its blips.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/autotrack/blip.h"
#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/still_images.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/pool_scope.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using corvex::test::PoolScope;
using corvex::test::TempDir;

class RotoRoadTest : public corvex::test::FreshSceneTest {
protected:
    void TearDown() override {
        app->FlushShots();
        FreshSceneTest::TearDown();
    }
    // Frames of bright and dark Gaussian spots on a lattice, moving a little.
    void Footage(int w, int h, int frames) {
        for (int f = 0; f < frames; f++) {
            std::vector<double> v(size_t(w) * h, 100);
            int k = 0;
            for (int y = 14; y < h - 10; y += 20)
                for (int x = 14; x < w - 10; x += 20, k++) {
                    const double cx = x + 0.3 * f + 0.17 * (k % 3), cy = y + 0.2 * f, s = 1.6;
                    const double amp = k % 2 ? 90 : -80;
                    for (int yy = std::max(0, y - 8); yy < std::min(h, y + 9); yy++)
                        for (int xx = std::max(0, x - 8); xx < std::min(w, x + 9); xx++) {
                            const double dx = xx + 0.5 - cx, dy = yy + 0.5 - cy;
                            v[size_t(yy) * w + xx] += amp * std::exp(-(dx * dx + dy * dy) / (2 * s * s));
                        }
                }
            ImgBuffer* img = MakeGenericImgBuffer(w, h, nullptr, 1);
            std::vector<unsigned char> row(size_t(w) * 3);
            for (int y = 0; y < h; y++) {
                for (int x = 0; x < w; x++)
                    row[size_t(x) * 3] = row[size_t(x) * 3 + 1] = row[size_t(x) * 3 + 2] =
                        static_cast<unsigned char>(std::lrint(std::clamp(v[size_t(y) * w + x], 0.0, 255.0)));
                img->SetPix(0, y, w, row.data());
            }
            char name[32];
            std::snprintf(name, sizeof name, "/spots.%04d.bmp", f + 1);
            ASSERT_EQ(WriteStillImage((dir.path() + name).c_str(), img, nullptr, 1.0), 1);
            img->OptRelease();
        }
        {
            UndoSuspender quiet(app);
            const double before = app->GetShotAspect(0);
            app->SetShotName(0, (dir.path() + "/spots.0001.bmp").c_str());
            app->SetShotStart(0, 0);
            app->SetShotEnd(0, frames - 1);
            app->SetShotAspect(0, double(w) / h);
            app->ShotAspectChanging(0, before);
            app->SetShotBigBlipSize(0, 7);
            app->SetShotSmallBlipSize(0, 7);
            app->SetShotBigBlipDens(0, 0.001);
            app->SetShotSmallBlipDens(0, 0.002);
        }
        app->FlushShot(0);
    }
    TempDir dir;
};

TEST_F(RotoRoadTest, DetectionGivesEveryBlipItsOwner) {
    // 2.39:1, wider than the new scene's 16:9 spline was drawn for: the
    // aspect change stretches it over the whole frame.
    const int w = 478, h = 200, frames = 3;
    Footage(w, h, frames);
    const double A = app->GetShotAspect(0);
    EXPECT_EQ(app->IsDefaultSpline(0), 1);
    const Pint obj = app->NewObj(1);
    // The object's spline from x = 0.3 of the width rightwards; a garbage
    // spline over the bottom-left corner.
    const PoinT a(0.3 * A, -2), b(2 * A, 2);
    app->SetSplineObj(app->NewSpline(0, 2, &a, &b), obj);
    const PoinT c(-2 * A, 0.5), d(-0.5 * A, 2);
    app->NewSpline(0, 2, &c, &d);
    PoolScope pool(8);
    ASSERT_EQ(app->FindBlipsInRange(0, 0, frames - 1), 1);
    for (int f = 0; f < frames; f++) {
        int counts[3] = {0, 0, 0};
        ASSERT_GT(app->NBlip(0, f), 100) << f;
        for (int i = 0; i < app->NBlip(0, f); i++) {
            Blip bl;
            app->GetBlip(0, f, i, bl);
            const double x = bl.uv.x, y = bl.uv.y;
            int want = cam;
            if (x > 0.3)
                want = obj;
            else if (x < -0.5 && y > 0.5)
                want = -1;
            // Away from the outlines' edges by more than a pixel.
            if (std::fabs(x - 0.3) < 0.01 || (std::fabs(x + 0.5) < 0.01 && y > 0.5) ||
                (std::fabs(y - 0.5) < 0.02 && x < -0.5))
                continue;
            ASSERT_EQ(bl.obj, want) << "frame " << f << " blip at " << x << "," << y;
            counts[want == cam ? 0 : want == obj ? 1 : 2]++;
        }
        EXPECT_GT(counts[0], 30) << f;
        EXPECT_GT(counts[1], 30) << f;
        EXPECT_GT(counts[2], 3) << f;
    }
}

}  // namespace
