#include "engine/prefs/color_prefs.h"

#include <gtest/gtest.h>

#include "engine/prefs/prefs.h"
#include "engine/scenedb/scene.h"

namespace {

class ColorPrefs : public ::testing::Test {
protected:
    void SetUp() override {
        ResetPrefsWithScreen(1920);
        FreePrefStuff();
        ValidateColorCache();
    }
    void TearDown() override { FreePrefStuff(); }

    static void SetColor(int index, int c) {
        UndoSuspender hold(prefs);
        prefs->SetI(c, kPrefColors, index);
    }
};

TEST_F(ColorPrefs, PensFollowColourAndWidth) {
    HPEN a = PrefPen(88, 1);
    ASSERT_TRUE(a);
    EXPECT_EQ(PrefPen(88, 1), a);
    HPEN b = PrefPen(88, 2);
    ASSERT_TRUE(b);
    EXPECT_NE(b, a);
    EXPECT_EQ(PrefPen(88, 2), b);

    HBRUSH br = PrefBrush(88);
    ASSERT_TRUE(br);
    EXPECT_EQ(PrefBrush(88), br);
    EXPECT_EQ(PrefPen(88, 2), b);  // a brush leaves the pen alone

    SetColor(88, 0x0000FF);
    HBRUSH br2 = PrefBrush(88);
    EXPECT_NE(br2, br);
    HPEN c = PrefPen(88, 2);  // the colour change dropped the pen too
    EXPECT_NE(c, b);
    EXPECT_EQ(PrefPen(88, 2), c);

    // Indices far past the table grow the cache; they read black.
    EXPECT_TRUE(PrefPen(900, 1));
    EXPECT_EQ(ColorPref(900), 0);
    EXPECT_EQ(PrefPen(-1, 1), nullptr);
    EXPECT_EQ(PrefBrush(-1), nullptr);
}

TEST_F(ColorPrefs, FloatTriplesFollowOnlyValidation) {
    const float k = 0.003921569f;
    float* v = PrefCVector(88);
    EXPECT_EQ(v[0], 48 * k);
    EXPECT_EQ(v[1], 48 * k);
    EXPECT_EQ(v[2], 48 * k);
    EXPECT_NEAR(v[0], 48.0 / 255.0, 1e-6);
    float* red = PrefCVector(17);  // "3DVu Selected Cam/Obj" (255, 0, 0)
    EXPECT_EQ(red[0], 255 * k);
    EXPECT_EQ(red[1], 0.0f);

    HPEN before = PrefPen(88, 1);
    SetColor(88, 0x00FF0000);               // pure blue
    EXPECT_EQ(PrefCVector(88)[2], 48 * k);  // stale until told
    EXPECT_NE(PrefPen(88, 1), before);      // while pens follow at once
    UpdateColorIndex(88);
    EXPECT_EQ(PrefCVector(88)[0], 0.0f);
    EXPECT_EQ(PrefCVector(88)[2], 255 * k);

    float* none = PrefCVector(5000);
    EXPECT_EQ(none[0], 0.0f);
    EXPECT_EQ(PrefCVector(-3)[1], 0.0f);
    UpdateColorIndex(-1);
    UpdateColorIndex(5000);
}

TEST_F(ColorPrefs, FreeingKeepsTheCacheUsable) {
    HPEN p = PrefPen(10, 3);
    HBRUSH b = PrefBrush(10);
    ASSERT_TRUE(p && b);
    FreePrefStuff();
    EXPECT_TRUE(PrefPen(10, 3));
    EXPECT_TRUE(PrefBrush(10));
    // A store rebuilt with other colours is followed as well.
    SetColor(10, 0x010203);
    ResetPrefsWithScreen(0);
    EXPECT_EQ(ColorPref(10), 0x0000C000);
    EXPECT_TRUE(PrefPen(10, 3));
}

}  // namespace
