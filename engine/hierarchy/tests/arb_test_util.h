#pragma once
// Transforms and per-vertex weight helpers for the hierarchy tests.

#include <gtest/gtest.h>

#include <vector>

#include "engine/platform/transform.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/tracker_fixtures.h"

namespace arbtest {

inline Transform Pose(double x, double y, double z, double a, double b, double c) {
    Transform t(1.0);
    t.FromYXZ(Vector(a, b, c));
    t.SetOffset(Vector(x, y, z));
    return t;
}

inline void ExpectXf(const Transform& got, const Transform& want, double tol = 1e-9) {
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) EXPECT_NEAR(got.r[i][j], want.r[i][j], tol) << i << "," << j;
        EXPECT_NEAR(got.t[i], want.t[i], tol) << i;
    }
}

// A new scene with helpers for objects' per-vertex weights on a mesh.
class WeightsTest : public corvex::test::FreshSceneTest {
protected:
    // Stores w as o's weights on m, every vertex of positive weight selected.
    void Store(Pint o, Mint m, const std::vector<float>& w) {
        std::vector<char> sel(w.size());
        for (size_t i = 0; i < w.size(); i++) sel[i] = w[i] > 0;
        app->UpdateObjArbVFData(o, m, sel.data(), w.data());
    }
    // A new object under parent holding weights w on m.
    Pint Bone(Pint parent, Mint m, const std::vector<float>& w) {
        const Pint o = app->NewObj(1);
        app->SetObjArbParent(o, parent);
        Store(o, m, w);
        return o;
    }
    // o's weight at vertex v of m: 0 when not listed, 1 when listed without weights.
    float W(Pint o, Mint m, int v) {
        if (!app->IsObjArbMeshStamp(o, m)) return 0;
        const int i = app->FindObjArbVert(o, v);
        if (i < 0) return 0;
        return app->NObjArbWeights(o) ? app->GetObjArbVertWei(o, i) : 1.0f;
    }
};

}  // namespace arbtest
