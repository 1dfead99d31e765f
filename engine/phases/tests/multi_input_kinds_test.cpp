#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "engine/phases/kinds/kind_phases.h"
#include "engine/phases/phase_access.h"
#include "engine/phases/tests/phase_test_scene.h"

namespace corvex::test {
namespace {

constexpr int kMultiplex = 26, kGrabFOV = 35, kAnimFOV = 48, kAnimDist = 49;

// A second camera on its own shot; plain phases that hold their own values
// stand for the solves fed to the multi-input kinds.
class MultiInputTest : public PhaseSceneTest {
protected:
    void SetUp() override {
        PhaseSceneTest::SetUp();
        app->activeObj = cam;
        app->activeShot = 0;
        other = app->NewCamera();
        os = app->GetObjShot(other);
        app->SetShotEnd(os, 9);
        app->SetShotFrameCount(os, 10);
    }
    int Feed(int i, int slot, int from) { return app->SetPhaseInputID(i, slot, app->GetPhaseID(from)); }
    Pint other = -1;
    ShInt os = -1;
};

TEST_F(MultiInputTest, MultiplexRoutesObjectsTrackersAndShots) {
    const int a = NewPlainPhase(), b = NewPlainPhase();
    Get(a)->SetShotRate(0, 30);
    Get(b)->SetShotRate(0, 50);
    Get(a)->SetObjDistort(cam, 0.1);
    Get(b)->SetObjDistort(cam, 0.2);
    Get(a)->SetTrackerError(t0, 1.5);
    Get(b)->SetTrackerError(t0, 2.5);
    Get(b)->SetShotRate(os, 60);
    const int mux = app->NewPhase(kMultiplex);
    Feed(mux, 1, a);
    Feed(mux, 2, b);
    auto p = Get(mux);
    RString name;
    p->GetInputName(0, name);
    EXPECT_STREQ(name, "Main");
    p->GetInputName(2, name);
    EXPECT_STREQ(name, "In2");
    // After Construct everything is the main input's (here the scene).
    EXPECT_EQ(p->GetShotRate(0), app->GetShotRate(0));
    p->SetParO(0, cam);
    p->SetParI(1, 1);
    EXPECT_EQ(p->GetObjDistort(cam), 0.1);
    EXPECT_EQ(p->GetTrackerError(t0), 1.5);  // the tracker follows its object
    EXPECT_EQ(p->GetShotRate(0), 30);        // and the shot its camera
    EXPECT_EQ(p->GetShotRate(os), app->GetShotRate(os));
    p->SetParI(1, 2);  // switching takes effect at the next query
    EXPECT_EQ(p->GetObjDistort(cam), 0.2);
    // Both parameters naming the same object: the first decides.
    p->SetParO(2, cam);
    p->SetParI(3, 1);
    EXPECT_EQ(p->GetObjDistort(cam), 0.2);
    // An input outside the three reads the regular scene.
    p->SetParI(1, 7);
    EXPECT_EQ(p->GetObjDistort(cam), app->GetObjDistort(cam));
    // Keyed fetches of another node class leave the values alone.
    double v[2] = {-1, -1};
    int frames[2] = {0, 1};
    p->FetchKeyed(v, frames, 2, 1, 0, 0, 90);
    EXPECT_EQ(v[0], -1);
}

TEST_F(MultiInputTest, GrabFOVTakesFieldOfViewAndDistortionFromTheFirstInput) {
    const int first = NewPlainPhase(), second = NewPlainPhase();
    for (int f = 0; f < 10; f++) Get(first)->SetObjSolveFOV(cam, f, 0.5 + 0.01 * f, 2);
    Get(first)->SetObjDistort(cam, 0.05);
    Get(second)->SetObjDistort(cam, -0.02);
    for (int f = 0; f < 10; f++) Get(second)->SetObjSolveFOV(cam, f, 1.2, 2);
    const int g = app->NewPhase(kGrabFOV);
    Feed(g, 0, first);
    Feed(g, 1, second);
    auto p = Get(g);
    RString name;
    p->GetInputName(0, name);
    EXPECT_STREQ(name, "Main input");
    p->GetInputName(1, name);
    EXPECT_STREQ(name, "FOV input");
    EXPECT_EQ(p->GetObjLensMode(cam), 0);
    EXPECT_EQ(p->GetObjCalcDistort(cam), 0);
    double fov = 0;
    p->GetObjSeedFOV(cam, 4, fov);
    EXPECT_DOUBLE_EQ(fov, 0.54);
    p->GetObjSolveFOV(cam, 25, fov);  // past the shot: its last frame
    EXPECT_DOUBLE_EQ(fov, 0.59);
    p->GetObjSolveFOV(cam, -3, fov);
    EXPECT_DOUBLE_EQ(fov, 0.5);
    EXPECT_EQ(p->GetObjDistort(cam), 0.05);
    p->SetParI(1, 0);
    EXPECT_EQ(p->GetObjDistort(cam), -0.02);
    EXPECT_EQ(p->GetObjCalcDistort(cam), Get(second)->GetObjCalcDistort(cam));
    p->GetObjSolveFOV(other, 2, fov);
    double direct = 0;
    Get(second)->GetObjSolveFOV(other, 2, direct);
    EXPECT_EQ(fov, direct);
}

TEST_F(MultiInputTest, AnimateFOVBlendsAndKeys) {
    const int in = NewPlainPhase();
    for (int f = 0; f < 10; f++) Get(in)->SetObjSolveFOV(cam, f, 0.5, 2);
    const int i = app->NewPhase(kAnimFOV);
    Feed(i, 0, in);
    auto p = Get(i);
    double fov = 0;
    EXPECT_EQ(p->GetObjSolveFOV(cam, 3, fov), 2);
    EXPECT_DOUBLE_EQ(fov, 0.7853981633974483);
    EXPECT_EQ(p->GetObjSolveFOVKeyType(cam, 3), 1);
    p->SetParA(0, 0, 0.0);
    p->GetObjSolveFOV(cam, 3, fov);
    EXPECT_EQ(fov, 0.5);
    // Seed reads and the other camera pass through.
    double seed = 0, direct = 0;
    p->GetObjSeedFOV(cam, 3, seed);
    Get(in)->GetObjSeedFOV(cam, 3, direct);
    EXPECT_EQ(seed, direct);
    // Set 1f FOV keys the incoming value in degrees at the current frame only.
    app->curFrame = 6;
    p->Clicked(0);
    EXPECT_DOUBLE_EQ(p->GetParA(1, 6), 28.64788975654116);
    EXPECT_TRUE(p->IsKeyParA(1, 6));
    EXPECT_FALSE(p->IsKeyParA(1, 5));
    p->Clicked(1);
    for (int f = 0; f < 10; f++) EXPECT_TRUE(p->IsKeyParA(1, f)) << f;
}

TEST_F(MultiInputTest, AnimateDistanceAlongTheLineOfSight) {
    const int in = NewPlainPhase();
    HexKey c{}, o{};
    c.v[0] = c.v[1] = c.v[2] = 1;
    c.flag = 2;
    o.v[0] = 4;
    o.v[1] = 5;
    o.v[2] = 1;
    o.v[3] = 0.3;
    o.flag = 2;
    for (int f = 0; f < 10; f++) {
        Get(in)->SetObjHex(cam, f, c, 0);
        Get(in)->SetObjHex(moving, f, o, 0);
    }
    app->activeObj = moving;
    const int i = app->NewPhase(kAnimDist);
    Feed(i, 0, in);
    auto p = Get(i);
    EXPECT_EQ(p->MainObj(), moving);
    struct Case {
        int scale;
        double distance, blend, x, y;
    } cases[] = {{0, 10, 1, 7, 9}, {1, 2, 1, 7, 9}, {0, 10, 0.5, 5.5, 7}, {1, 2, 0.5, 5.5, 7}};
    for (const Case& k : cases) {
        p->SetParI(4, k.scale);
        p->SetParA(1, 0, k.distance);
        p->SetParA(0, 0, k.blend);
        HexKey out{};
        EXPECT_EQ(p->GetObjHex(moving, 3, out, 0), 2);
        EXPECT_NEAR(out.v[0], k.x, 1e-12);
        EXPECT_NEAR(out.v[1], k.y, 1e-12);
        EXPECT_NEAR(out.v[2], 1, 1e-12);
        EXPECT_EQ(out.v[3], 0.3);
        EXPECT_EQ(out.type & 7, 7);
    }
    // Seed and displayed-path reads pass through on the solve track.
    HexKey s{}, d{};
    p->GetObjHex(moving, 3, s, 3);
    Get(in)->GetObjHex(moving, 3, d, 3);
    EXPECT_EQ(s.v[0], d.v[0]);
    // Key from incoming with scale on stores 1.
    app->curFrame = 2;
    p->SetParI(4, 1);
    p->Clicked(1);
    EXPECT_EQ(p->GetParA(1, 2), 1.0);
    p->SetParI(4, 0);
    p->Clicked(1);
    EXPECT_DOUBLE_EQ(p->GetParA(1, 2), 5.0);
}

}  // namespace
}  // namespace corvex::test
