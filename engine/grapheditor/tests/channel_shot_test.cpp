// The shot node and its filtering, colour and region-of-interest children.

#include "engine/grapheditor/channel_shot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/grapheditor/tests/channel_test_support.h"
#include "engine/scene/key_accessor.h"
#include "engine/scene/shot_prep_settings.h"
#include "engine/scenedb/cvxi.h"

namespace corvex::test {
namespace shot_tests {

// Drives the shot node and its filtering, colour and region children through SetValue, SetKeyType
// and DeleteKey, and checks both the stored settings and the fetched rows. Several channels can
// rest on one stored key, as levels and region do, so an edit through one of them shows on the
// rest. Others are derived: gamma comes from low, mid and high, and margin from the region. A
// row's mark is 2 on a frame shown as keyed, 1 on one that isn't, and 0 where there is no value.
class ShotNodeTest : public EditorSceneTest {};

TEST_F(ShotNodeTest, NameAndChildren) {
    app->SetObjName(cam, "Cam A");
    ChannelShot shot(editor.get(), 0);
    RString s;
    shot.GetName(s);
    EXPECT_STREQ(s, "Cam A Shot");
    ASSERT_EQ(shot.NChild(), 7);
    const char* names[7] = {"Filtering",     "Lens",           "Color",     "Rgn. Of Interest",
                            "Stabilizer In", "Stabilizer Out", "Roto Masks"};
    for (int i = 0; i < 7; i++) {
        ChannelNode* c = shot.Child(i);
        ASSERT_NE(c, nullptr) << i;
        c->GetName(s);
        EXPECT_STREQ(s, names[i]);
        EXPECT_EQ(c->GetShot(), 0);
    }
    // Children run from 0 to 6, and one past the end gives null.
    EXPECT_EQ(shot.NewChild(7), nullptr);
    shot.Child(0)->GetFQName(s);
    // The path starts with the shot's own name, which is itself made from the camera's name.
    EXPECT_STREQ(s, "Cam A Shot/Filtering");
}

TEST_F(ShotNodeTest, SkipFrameMarksAndClears) {
    ChannelShot shot(editor.get(), 0);
    shot.SetValue(0, 4, 1);
    EXPECT_NE(app->GetShotSkipFrame(0, 4), 0);
    EXPECT_EQ(shot.changeMask, 1u);
    // Any value keys the mark, 0 as well: only deleting the key clears it.
    shot.SetValue(0, 4, 0);
    EXPECT_NE(app->GetShotSkipFrame(0, 4), 0);
    shot.SetValue(0, 5, 0.25);
    EXPECT_NE(app->GetShotSkipFrame(0, 5), 0);
    shot.SetValue(0, 6, 1);
    shot.DeleteKey(0, 6);
    EXPECT_EQ(app->GetShotSkipFrame(0, 6), 0);
    // Outside the shot and on other channels nothing happens.
    shot.SetValue(0, 40, 1);
    shot.SetValue(1, 7, 1);
    EXPECT_EQ(app->GetShotSkipFrame(0, 7), 0);
    Tab<ChannelData*> d;
    // The range asked for is cut to the shot's frames 0 to 29, so a row's first frame can differ
    // from the one requested.
    ASSERT_EQ(shot.Fetch(-5, 100, d), 1);
    EXPECT_STREQ(d[0]->shortId, "shskip");
    EXPECT_EQ(d[0]->firstFrame, 0);
    EXPECT_EQ(d[0]->LastFrame(), 29);
    EXPECT_EQ(At(d, 0, 5), std::make_pair(1.0, 2));
    EXPECT_EQ(At(d, 0, 4), std::make_pair(1.0, 2));
    EXPECT_EQ(At(d, 0, 6), std::make_pair(0.0, 1));
    Free(d);
}

TEST_F(ShotNodeTest, FieldShotKeysTheSettingsFrame) {
    app->SetShotIntlc(0, 1);
    ASSERT_EQ(app->GetDoubleLength(0), 2);
    ChannelShotFilter filter(editor.get(), 0);
    ASSERT_EQ(filter.fieldShift, 1);
    // Frame 7 is the second field of settings frame 7 >> 1 = 3, so the blur key has to land on 3
    // and leave 7 without one.
    filter.SetValue(0, 7, 2.5);
    KeyAccessor blur(1, app, kClassShot, 0, kPreBlur);
    EXPECT_GE(blur.KeyIdx(3), 0);
    EXPECT_LT(blur.KeyIdx(7), 0);
    Tab<ChannelData*> d;
    ASSERT_EQ(filter.Fetch(0, 29, d), 5);
    // Both fields show the value, but only the first, frame 6, is marked as keyed, so one stored
    // key appears once in the row.
    EXPECT_EQ(At(d, 0, 6), std::make_pair(2.5, 2));
    EXPECT_EQ(At(d, 0, 7), std::make_pair(2.5, 1));
    Free(d);
    EXPECT_GE(filter.GetKeyType(0, 6), 0);
    // Frame 8 falls on settings frame 4, which has no key.
    EXPECT_EQ(filter.GetKeyType(0, 8), -1);
    // Frame 6 also maps to 3, so this removes the key that was set through frame 7.
    filter.DeleteKey(0, 6);
    EXPECT_LT(KeyAccessor(1, app, kClassShot, 0, kPreBlur).KeyIdx(3), 0);
}

TEST_F(ShotNodeTest, FilterAmountsAndKeyTypes) {
    ChannelShotFilter filter(editor.get(), 0);
    filter.SetValue(2, 5, -2);
    // A negative amount is raised to 0 and still keyed.
    EXPECT_EQ(app->GetShotPreDenoise(0, 5), 0);
    EXPECT_GE(app->ShotPreDenoiseKeyIdx(0, 5), 0);
    filter.SetValue(4, 5, 0.75);
    EXPECT_EQ(app->GetShotPreChromaBlur(0, 5), 0.75);
    filter.SetKeyType(4, 5, 1);
    EXPECT_EQ(filter.GetKeyType(4, 5), 1);
    EXPECT_EQ(filter.GetKeyType(4, 6), -1);
    // A frame past the end and a channel the node doesn't have both give -1, the same answer as an
    // unkeyed frame.
    EXPECT_EQ(filter.GetKeyType(4, 50), -1);
    EXPECT_EQ(filter.GetKeyType(7, 5), -1);
    filter.changeMask = 0;
    filter.SetKeyType(7, 5, 1);
    // The mask takes the bit of channel 7 though the node has no such channel, so a set bit alone
    // doesn't show that a key was changed.
    EXPECT_EQ(filter.changeMask, 1u << 7);
    RString s;
    filter.ChannelName(3, s);
    EXPECT_STREQ(s, "Luma Blur");
    filter.ChannelName(5, s);
    EXPECT_STREQ(s, "???");
    EXPECT_EQ(filter.GetChannelColorIndex(1), 374);
    EXPECT_EQ(filter.GetChannelRangeIndex(1), 39);
}

TEST_F(ShotNodeTest, LevelsAndGamma) {
    ChannelShotColor color(editor.get(), 0);
    app->SetShotPreLevel(0, 10, 0.1, 0.3, 0.9);
    Tab<ChannelData*> d;
    ASSERT_EQ(color.Fetch(10, 11, d), 7);
    EXPECT_EQ(At(d, kScChLow, 10).second, 2);
    // Low, mid and high are stored together on frame 10, yet mid is marked as unkeyed; gamma
    // carries the key mark in its place.
    EXPECT_EQ(At(d, kScChMid, 10).second, 1);
    // Gamma is the logarithm to base 0.5 of mid's place between low and high: (0.3 - 0.1) / (0.9 -
    // 0.1) = 0.25, which is 0.5 squared, hence 2.
    EXPECT_NEAR(At(d, kScChGamma, 10).first, 2, 1e-6);
    EXPECT_EQ(At(d, kScChGamma, 10).second, 2);
    EXPECT_EQ(At(d, kScChGamma, 11).second, 1);
    Free(d);
    color.SetValue(kScChGamma, 10, 1);
    double low, mid, high;
    app->GetShotPreLevel(0, 10, low, mid, high);
    // Gamma 1 puts mid halfway, 0.1 + 0.8 * 0.5 = 0.5, while low and high are kept.
    EXPECT_NEAR(mid, 0.5, 1e-12);
    EXPECT_EQ(low, 0.1);
    EXPECT_EQ(high, 0.9);
    // Mid is edited through gamma only.
    color.SetValue(kScChMid, 10, 0.7);
    app->GetShotPreLevel(0, 10, low, mid, high);
    EXPECT_NEAR(mid, 0.5, 1e-12);
    color.SetValue(kScChHigh, 10, 0.8);
    app->GetShotPreLevel(0, 10, low, mid, high);
    EXPECT_EQ(high, 0.8);
    EXPECT_EQ(color.GetKeyType(kScChGamma, 10), color.GetKeyType(kScChLow, 10));
    // Mid ignores SetValue, but deleting through it removes the whole levels key. GetShotPreLevel
    // then returns 0 for the frame.
    color.DeleteKey(kScChMid, 10);
    EXPECT_EQ(app->GetShotPreLevel(0, 10, low, mid, high), 0);
}

TEST_F(ShotNodeTest, DegenerateLevelsShowNoGamma) {
    ChannelShotColor color(editor.get(), 0);
    // Gamma needs high above low and mid above low. The first two cases have no span to divide by;
    // the third puts mid below low, a negative ratio with no logarithm; the fourth gives a ratio
    // of 0, whose logarithm is infinite.
    struct Case {
        double low, mid, high;
    } cases[] = {{0.4, 0.4, 0.4}, {0.5, 0.2, 0.5}, {0.3, 0.1, 0.9}, {0.3, 0.3, 0.9}};
    for (const Case& c : cases) {
        app->SetShotPreLevel(0, 3, c.low, c.mid, c.high);
        Tab<ChannelData*> d;
        color.Fetch(3, 3, d);
        // Only gamma loses its value here; low on the same frame is still shown with its key.
        EXPECT_EQ(At(d, kScChGamma, 3).second, 0) << c.low << " " << c.mid << " " << c.high;
        EXPECT_FLOAT_EQ(At(d, kScChLow, 3).first, c.low);
        EXPECT_EQ(At(d, kScChLow, 3).second, 2);
        Free(d);
        // Setting gamma there changes nothing.
        color.SetValue(kScChGamma, 3, 1);
        double low, mid, high;
        app->GetShotPreLevel(0, 3, low, mid, high);
        EXPECT_EQ(mid, c.mid);
    }
    // Starting from -7 makes sure that the 2 checked below was written by Gamma.
    double g = -7;
    EXPECT_EQ(ChannelShotColor::Gamma(0.1, 0.3, 0.9, g), 1);
    EXPECT_NEAR(g, 2, 1e-12);
}

TEST_F(ShotNodeTest, ColorTracks) {
    ChannelShotColor color(editor.get(), 0);
    RString s;
    const char* tracks[7] = {"Color", "Hue", "Levels", "Levels", "Levels", "Gamma", "Exposure"};
    const int used[7] = {1, 1, 1, 0, 0, 0, 1};
    for (int c = 0; c < 7; c++) {
        color.TrackName(c, s);
        EXPECT_STREQ(s, tracks[c]);
        EXPECT_EQ(color.IsTrackUsed(c), used[c]) << c;
        // Channels 2 to 5 rest on one levels key, so all four name 2 as primary and only 2 counts
        // as a used track. Gamma keeps a track name of its own all the same.
        EXPECT_EQ(color.GetChannelPrimary(c), c >= 2 && c <= 5 ? 2 : -1) << c;
    }
    color.SetValue(kScChExposure, 2, 1.5);
    EXPECT_EQ(app->GetShotPreExposure(0, 2), 1.5);
}

TEST_F(ShotNodeTest, RegionAndMargin) {
    ChannelShotROI roi(editor.get(), 0);
    Tab<ChannelData*> d;
    ASSERT_EQ(roi.Fetch(0, 2, d), 5);
    // Without a key the region is the whole image: centre (0, 0), size (1, 1), margin 0. Size runs
    // from the centre to an edge, which puts the right edge at 0 + 1 = 1.
    const double whole[5] = {0, 0, 1, 1, 0};
    for (int c = 0; c < 5; c++) EXPECT_EQ(At(d, c, 1), std::make_pair(whole[c], 1)) << c;
    Free(d);
    // The margin keys the region as it is.
    roi.SetValue(kRoiChMargin, 8, 0.9);
    DRect r;
    EXPECT_EQ(app->GetShotPreROI(0, 8, r), 1);
    // The 0.9 itself is dropped: margin follows from the region, so the right edge is still at 1
    // although the frame now has a key.
    EXPECT_EQ(r.right, 1);
    roi.SetValue(kRoiChCentreU, 8, 0.2);
    roi.SetValue(kRoiChSizeU, 8, 0.5);
    roi.SetValue(kRoiChSizeV, 8, 0.5);
    roi.Fetch(8, 8, d);
    // Margin is the gap at the edge nearest the border. The right edge lies at 0.2 + 0.5 = 0.7 and
    // leaves 0.3, less than the 0.7 on the left and the 0.5 above and below.
    EXPECT_NEAR(At(d, kRoiChMargin, 8).first, 0.3, 1e-7);
    EXPECT_EQ(At(d, kRoiChMargin, 8).second, 1);
    EXPECT_EQ(At(d, kRoiChCentreU, 8), std::make_pair(0.2f * 1.0, 2));
    Free(d);
    // Centre and size share the region's key, so a type set through channel 2 is read back through
    // channel 0, and deleting through channel 3 unkeys the whole region. Margin reports no key
    // type even on a keyed frame.
    roi.SetKeyType(2, 8, 1);
    EXPECT_EQ(roi.GetKeyType(0, 8), 1);
    EXPECT_EQ(roi.GetKeyType(kRoiChMargin, 8), -1);
    roi.DeleteKey(3, 8);
    EXPECT_EQ(app->GetShotPreROI(0, 8, r), 0);
    EXPECT_EQ(roi.IsTrackUsed(0), 1);
    EXPECT_EQ(roi.IsTrackUsed(4), 0);
}

}  // namespace shot_tests
}  // namespace corvex::test
