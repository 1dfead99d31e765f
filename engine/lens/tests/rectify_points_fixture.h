#pragma once
// A fresh scene with a rectifier on shot 0 whose measured points are put
// straight into its tables (no trackers).

#include <functional>
#include <memory>

#include "engine/lens/rectify.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/tracker_fixtures.h"

class RectifyPointsTest : public corvex::test::FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        r = std::make_unique<Rectify>(app, 0, nullptr);
    }
    // Measured points on cells [x0, x1] x [y0, y1] at image positions f(gx, gy).
    void Measure(int x0, int x1, int y0, int y1, const std::function<PoinT(double, double)>& f) {
        r->ClearTrackers();
        for (int j = y0; j <= y1; j++)
            for (int i = x0; i <= x1; i++) {
                const PoinT p = f(i, j);
                r->gridPoints.push_back({float(i), float(j)});
                r->imagePoints.push_back({float(p.x), float(p.y)});
            }
        r->FinalizeTrackers();
    }
    std::unique_ptr<Rectify> r;
};
