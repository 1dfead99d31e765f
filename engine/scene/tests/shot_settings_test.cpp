/*
 * Checks per-shot settings and per-frame lists on a bare scene, pairing the typed accessors with
 * raw reads by attribute number to pin down where data is stored and how long each list becomes.
 * The lists share a pattern: writing a frame extends the list to reach it, and reading beyond the
 * end gives a default. Clearing differs, since skip flags are cut off from the given frame while
 * velocities are zeroed in place. Each test adds its own shot, and its steps build on one another.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "engine/autotrack/areal_map.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/bare_scene.h"

namespace {

using corvex::test::AddBareShot;
using corvex::test::BareSceneTest;

using ShotSettingsTest = BareSceneTest;

TEST_F(ShotSettingsTest, DetectionSettingsLiveInTheSubTable) {
    ShInt s = AddBareShot(*app, "", 10);
    app->SetShotBigBlipSize(s, 9);
    app->SetShotSmallBlipDens(s, 0.002);
    app->SetShotEdgeSaturation(s, 0.24414807580797754);
    // The raw read fixes the storage place, field 0 of attribute 11. A getter and setter that
    // moved together to another field would still agree with each other.
    EXPECT_EQ(app->GetI(kClassShot, s, 11, 0), 9);
    EXPECT_EQ(app->GetShotBigBlipSize(s), 9);
    EXPECT_DOUBLE_EQ(app->GetD(kClassShot, s, 11, 9), 0.002);
    EXPECT_DOUBLE_EQ(app->GetShotEdgeSaturation(s), 0.24414807580797754);
    EXPECT_EQ(app->GetType(kClassShot, s, 11, 20), kTypeDouble);
}

TEST_F(ShotSettingsTest, ScreenDefaults) {
    ShInt s = AddBareShot(*app, "", 10);
    // Switched on first so that the 0 read below can only come from the defaults call, which also
    // turns the screen off.
    app->SetShotScreenEnable(s, 1);
    app->SetShotScreenDefaults(s);
    EXPECT_EQ(app->GetShotScreenEnable(s), 0);
    EXPECT_DOUBLE_EQ(app->GetShotScreenLuma(s), 0.375);
    EXPECT_DOUBLE_EQ(app->GetShotScreenChroma(s), 0.25);
    EXPECT_DOUBLE_EQ(app->GetShotScreenHue(s), -135.0);
    EXPECT_DOUBLE_EQ(app->GetShotScreenHueTol(s), 10.0);
    EXPECT_DOUBLE_EQ(app->GetShotScreenRadius(s), 20.0);
    EXPECT_DOUBLE_EQ(app->GetShotScreenCoverage(s), 75.0);
}

TEST_F(ShotSettingsTest, SkipFrames) {
    ShInt s = AddBareShot(*app, "", 20);  // frames 0 .. 19
    EXPECT_EQ(app->GetShotSkipFrame(s, 5), 0);
    for (int f = 5; f <= 8; f++) app->SetShotSkipFrame(s, f, 1);
    EXPECT_EQ(app->GetCount(kClassShot, s, 33), 9);  // grown with zeros to reach frame 8
    EXPECT_EQ(app->GetShotSkipFrame(s, 4), 0);
    EXPECT_EQ(app->GetShotSkipFrame(s, 6), 1);
    EXPECT_EQ(app->GetShotSkipFrame(s, 40), 0);

    // SkipPast returns the nearest unskipped frame strictly beyond the given one, forward for 1
    // and backward for 0, or -1 if the shot has none. With 5 to 8 skipped, 4 leads to 9 and 9
    // leads back to 4.
    EXPECT_EQ(app->SkipPast(s, 4, 1), 9);    // beyond the run
    EXPECT_EQ(app->SkipPast(s, 9, 0), 4);    // backward over the run
    EXPECT_EQ(app->SkipPast(s, 19, 1), -1);  // from the last frame
    EXPECT_EQ(app->SkipPast(s, 0, 0), -1);
    for (int f = 9; f <= 19; f++) app->SetShotSkipFrame(s, f, 1);
    EXPECT_EQ(app->SkipPast(s, 6, 1), -1);

    // At the ends of the int range the search stops there: the next frame
    // wrapped to the other end (from INT_MAX forward it answered INT_MIN,
    // from INT_MIN backward INT_MAX).
    app->SetShotStart(s, INT_MIN);
    app->SetShotEnd(s, INT_MAX);
    EXPECT_EQ(app->SkipPast(s, INT_MAX, 1), -1);
    // The shot's end is itself a valid answer, so the search has to test it before stopping.
    EXPECT_EQ(app->SkipPast(s, INT_MAX - 1, 1), INT_MAX);
    EXPECT_EQ(app->SkipPast(s, INT_MIN, 0), -1);
    app->SetShotStart(s, 0);
    app->SetShotEnd(s, 19);

    app->ClearShotSkipFrame(s, 40);  // past the list: nothing
    EXPECT_EQ(app->GetCount(kClassShot, s, 33), 20);
    app->ClearShotSkipFrame(s, 7);
    // Clearing frame 7 cuts the list there, leaving entries 0 to 6. Frame 12 was flagged too and
    // now reads 0 because it lies past the end.
    EXPECT_EQ(app->GetCount(kClassShot, s, 33), 7);
    EXPECT_EQ(app->GetShotSkipFrame(s, 6), 1);
    EXPECT_EQ(app->GetShotSkipFrame(s, 7), 0);
    EXPECT_EQ(app->GetShotSkipFrame(s, 12), 0);
}

TEST_F(ShotSettingsTest, ArealMaps) {
    ShInt s = AddBareShot(*app, "", 10);
    ArealMap m;
    // Filled with a junk pattern so that the defaults checked below must have been written by the
    // call, even though it returns 0.
    std::memset(static_cast<void*>(&m), 0x55, sizeof m);
    EXPECT_EQ(app->GetShotArealMap(s, 3, &m), 0);  // never written: the default record
    EXPECT_EQ(m.sourceFrame, -1);
    EXPECT_EQ(m.nx, 10);
    EXPECT_EQ(m.ny, 5);
    EXPECT_EQ(m.x0, 0.0f);
    EXPECT_EQ(m.rwy, 0.0f);
    EXPECT_EQ(m.disp[100].x, 0.0f);

    ArealMap w = NoArealMap();
    // A source frame of -1 is what the default record carries, so a real map needs another value.
    w.sourceFrame = 0;
    w.nx = 4;
    w.disp[7] = FPoint{0.25f, -0.5f};
    app->SetShotArealMap(s, 3, &w);
    EXPECT_EQ(app->GetShotArealMap(s, 3, &m), 1);
    EXPECT_EQ(m.nx, 4);
    EXPECT_EQ(m.disp[7].x, 0.25f);
    EXPECT_EQ(m.disp[7].y, -0.5f);
    // Frame 2 now has an entry, yet the answer is still 0: being inside the list does not make a
    // frame count as having a map.
    EXPECT_EQ(app->GetShotArealMap(s, 2, &m), 0);  // filled with the default
    EXPECT_EQ(app->GetShotCrossMap(s, 3, &m), 0);  // the other list

    // A shot without the lists at all reads "no map" too.
    app->Delete(1, kClassShot, s, 73);
    EXPECT_EQ(app->GetShotCrossMap(s, 0, &m), 0);
    EXPECT_EQ(m.sourceFrame, -1);
}

TEST_F(ShotSettingsTest, AverageImageVelocity) {
    ShInt s = AddBareShot(*app, "", 20);
    // Both ends of the range are included, so clearing 5 to 7 needs entries 0 to 7.
    app->ClearShotAvgImgVel(s, 5, 7);  // on an empty list: eight default points
    EXPECT_EQ(app->GetCount(kClassShot, s, 37), 8);

    for (int f = 0; f < 10; f++) app->SetShotAvgImgVel(s, f, PoinT(f, -f));
    app->ClearShotAvgImgVel(s, 2, 4);
    // Cleared points become zero and are not removed; otherwise frame 5 would no longer find its
    // own value at index 5.
    EXPECT_EQ(app->GetCount(kClassShot, s, 37), 10);
    PoinT p;
    EXPECT_EQ(app->GetShotAvgImgVel(s, 1, p), 1);
    EXPECT_EQ(p, PoinT(1, -1));
    app->GetShotAvgImgVel(s, 3, p);
    EXPECT_EQ(p, PoinT(0, 0));
    app->GetShotAvgImgVel(s, 5, p);
    EXPECT_EQ(p, PoinT(5, -5));
    // A range running past the list's end.
    app->ClearShotAvgImgVel(s, 8, 12);
    EXPECT_EQ(app->GetCount(kClassShot, s, 37), 13);
    app->GetShotAvgImgVel(s, 7, p);
    EXPECT_EQ(p, PoinT(7, -7));
    app->GetShotAvgImgVel(s, 9, p);
    EXPECT_EQ(p, PoinT(0, 0));
}

TEST_F(ShotSettingsTest, CrossBlipIndices) {
    ShInt s = AddBareShot(*app, "", 10);
    EXPECT_EQ(app->GetShotCrossBlipIndexCount(s, 4), 0);
    const int idx[5] = {3, 1, 4, 1, 5};
    app->SetShotCrossBlipIndex(s, 4, idx, 5);
    EXPECT_EQ(app->GetShotCrossBlipIndexCount(s, 4), 5);
    EXPECT_EQ(app->GetShotCrossBlipIndexCount(s, 3), 0);
    int out[5] = {};
    EXPECT_EQ(app->GetShotCrossBlipIndex(s, 4, out, 5), out);
    EXPECT_EQ(out[2], 4);
    // Without a buffer the call returns a pointer to memory the caller did not supply. It cannot
    // pad that with zeros, so asking for 6 of the 5 values gives null, while the 8-value buffer
    // below is padded.
    const int* direct = app->GetShotCrossBlipIndex(s, 4, nullptr, 5);
    ASSERT_NE(direct, nullptr);
    EXPECT_EQ(direct[4], 5);
    EXPECT_EQ(app->GetShotCrossBlipIndex(s, 4, nullptr, 6), nullptr);  // more than stored
    EXPECT_EQ(app->GetShotCrossBlipIndex(s, 4, out, 0), nullptr);
    int wide[8];
    // A nonzero fill, so the zero at index 7 has to come from the call.
    std::memset(wide, 0x7f, sizeof wide);
    app->GetShotCrossBlipIndex(s, 4, wide, 8);  // past the stored values: zeros
    EXPECT_EQ(wide[4], 5);
    EXPECT_EQ(wide[7], 0);
}

}  // namespace
