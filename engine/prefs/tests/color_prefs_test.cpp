#include "engine/prefs/color_prefs.h"

#include <gtest/gtest.h>

#include "engine/platform/window_gdi.h"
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

// The pen a cached handle draws with: solid, of the width and colour asked for.
void ExpectPen(HPEN h, int width, int colour) {
    auto* pen = dynamic_cast<MacPen*>(h);
    ASSERT_NE(pen, nullptr);
    MacPen want(0, width, static_cast<COLORREF>(colour));
    EXPECT_EQ(pen->style, 0);
    EXPECT_EQ(pen->width, want.width);
    for (int i = 0; i < 4; i++) EXPECT_EQ(pen->rgba[i], want.rgba[i]) << i;
}

void ExpectBrush(HBRUSH h, int colour) {
    auto* brush = dynamic_cast<MacBrush*>(h);
    ASSERT_NE(brush, nullptr);
    MacBrush want(static_cast<COLORREF>(colour));
    for (int i = 0; i < 4; i++) EXPECT_EQ(brush->rgba[i], want.rgba[i]) << i;
}

// Keeps an object the cache is about to let go of alive (the cache's delete
// leaves an undeletable object alone), so that a new object cannot be given
// its address and comparing the two means something.
class Pinned {
public:
    explicit Pinned(HGDIOBJ object) : object_(object) { object_->undeletable = 1; }
    ~Pinned() {
        object_->undeletable = 0;
        DeleteObject(object_);
    }
    Pinned(const Pinned&) = delete;
    Pinned& operator=(const Pinned&) = delete;

private:
    HGDIOBJ object_;
};

TEST_F(ColorPrefs, PensFollowColourAndWidth) {
    const int factory = ColorPref(88);
    HPEN a = PrefPen(88, 1);
    ExpectPen(a, 1, factory);
    EXPECT_EQ(PrefPen(88, 1), a);
    {
        Pinned keepA(a);
        HPEN b = PrefPen(88, 2);  // a new width: a new pen
        EXPECT_NE(b, a);
        ExpectPen(b, 2, factory);
        EXPECT_EQ(PrefPen(88, 2), b);

        HBRUSH br = PrefBrush(88);
        ExpectBrush(br, factory);
        EXPECT_EQ(PrefBrush(88), br);
        EXPECT_EQ(PrefPen(88, 2), b);  // a brush leaves the pen alone

        Pinned keepB(b), keepBrush(br);
        SetColor(88, 0x0000FF);
        HBRUSH br2 = PrefBrush(88);
        EXPECT_NE(br2, br);
        ExpectBrush(br2, 0x0000FF);
        HPEN c = PrefPen(88, 2);  // the colour change dropped the pen too
        EXPECT_NE(c, b);
        ExpectPen(c, 2, 0x0000FF);
        EXPECT_EQ(PrefPen(88, 2), c);
    }

    // Indices far past the table grow the cache; they read black.
    ExpectPen(PrefPen(900, 1), 1, 0);
    ExpectBrush(PrefBrush(900), 0);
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

    ExpectPen(PrefPen(88, 1), 1, 0x303030);
    SetColor(88, 0x00FF0000);                  // pure blue
    EXPECT_EQ(PrefCVector(88)[2], 48 * k);     // stale until told
    ExpectPen(PrefPen(88, 1), 1, 0x00FF0000);  // while pens follow at once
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
    const int colour = ColorPref(10);
    ASSERT_TRUE(PrefPen(10, 3) && PrefBrush(10));
    FreePrefStuff();
    ExpectPen(PrefPen(10, 3), 3, colour);
    ExpectBrush(PrefBrush(10), colour);
    // A store rebuilt with other colours is followed as well.
    SetColor(10, 0x010203);
    ExpectPen(PrefPen(10, 3), 3, 0x010203);
    ResetPrefsWithScreen(0);
    EXPECT_EQ(ColorPref(10), 0x0000C000);
    ExpectPen(PrefPen(10, 3), 3, 0x0000C000);
}

}  // namespace
