// The shot's lens, stabilizer-in and stabilizer-out nodes.

#include "engine/grapheditor/channel_shot_lens.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/grapheditor/tests/channel_test_support.h"
#include "engine/grapheditor/tests/node_fixture.h"
#include "engine/lens/adv_lens_parms.h"
#include "engine/scene/key_accessor.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/tracker_fixtures.h"

namespace corvex::test {
namespace shot_lens_tests {

// Edits a shot's lens and stabilizer channels in displayed units and compares them with what app
// stores, for instance degrees against radians. The lens rows depend on the shot's lens type,
// which changes here under a live node. Channels that share a setting share its key too, so a key
// type or a deletion made through one shows on the other. The stabilizer-out node is only read,
// and its rows carry no keys. Marks in the rows are 2 on a keyed frame and 1 on an unkeyed one.
class ShotLensTest : public EditorSceneTest {};

TEST_F(ShotLensTest, RecordsFollowTheLensType) {
    app->ChangeShotPreLensType(0, 1);
    ChannelShotLens lens(editor.get(), 0);
    Tab<ChannelData*> d;
    ASSERT_EQ(lens.Fetch(0, 9, d), 8);
    EXPECT_STREQ(d[0]->shortId, "shfov");
    EXPECT_STREQ(d[7]->shortId, "sheccentric");
    Free(d);
    EXPECT_EQ(lens.IsChannelPresent(8), 0);
    RString s;
    lens.ChannelName(8, s);
    EXPECT_STREQ(s, "???");
    EXPECT_EQ(lens.GetChannelColorIndex(8), 0);

    app->ChangeShotPreLensType(0, 3);
    // Type 3 swaps channels 2 to 7 for 23 parameters on channels 8 to 30. With field of view and
    // focal length that makes 2 + 23 = 25 rows, so row and channel numbers part: row 2 is channel
    // 8, and row 24 is channel 30, parameter 22.
    ASSERT_EQ(NumAdvLensImgPreParm(3), 23);
    ASSERT_EQ(lens.Fetch(0, 9, d), 25);
    EXPECT_EQ(d[2]->channel, 8);
    EXPECT_STREQ(d[24]->shortId, "shadvparm22");
    Free(d);
    EXPECT_EQ(lens.IsChannelPresent(2), 0);
    EXPECT_EQ(lens.IsChannelPresent(30), 1);
    EXPECT_EQ(lens.IsChannelPresent(31), 0);
    lens.ChannelName(8, s);
    EXPECT_STREQ(s, AdvLensParmName(3, 0));
    EXPECT_EQ(lens.GetChannelColorIndex(9), 151);
    // The anamorphic rotation is shown in degrees on range 42, for type 3 only.
    EXPECT_EQ(lens.ChanScale(30), 57.29577951308232);
    EXPECT_EQ(lens.GetChannelRangeIndex(30), 42);
    EXPECT_EQ(lens.GetChannelRangeIndex(29), 41);
    lens.SetValue(30, 4, 90);
    // Channel 30 is parameter 30 - 8 = 22, and 90 / 57.29577951308232 gives the stored
    // 1.5707963267948966 radians.
    EXPECT_EQ(app->GetShotPreAdvLensParm(22, 0, 4), 1.5707963267948966);
    app->ChangeShotPreLensType(0, 7);
    EXPECT_EQ(lens.ChanScale(30), 1.0);
    EXPECT_EQ(lens.GetChannelRangeIndex(30), 41);
    EXPECT_EQ(lens.IsTrackUsed(1), 0);
    EXPECT_EQ(lens.IsTrackUsed(0), 1);
}

// Focal length is derived from the stored field of view: half the plate width over the tangent of
// half the angle. A plate of 36 at 90 degrees gives 18 / tan(45 degrees) = 18, and setting 18
// leads back to 90. Both channels therefore work on one key.
TEST_F(ShotLensTest, FieldOfViewAndFocalLength) {
    app->SetShotBackPlateWidth(0, 36);
    ASSERT_DOUBLE_EQ(app->GetShotEffBackPlateWidth(0), 36);
    ChannelShotLens lens(editor.get(), 0);
    lens.SetValue(0, 5, 90);
    EXPECT_EQ(app->GetGyroFixFOV(0, 5), 90 * 0.017453292519943295);
    Tab<ChannelData*> d;
    lens.Fetch(0, 9, d);
    EXPECT_EQ(At(d, 0, 5), std::make_pair(90.0, 2));
    EXPECT_FLOAT_EQ(At(d, 1, 5).first, 18);
    EXPECT_EQ(At(d, 1, 5).second, 2);
    Free(d);
    lens.SetValue(1, 6, 18);
    EXPECT_NEAR(app->GetGyroFixFOV(0, 6) * 57.29577951308232, 90, 1e-12);
    // A focal length of 0 or less is refused; the lens stays as it was.
    for (double bad : {0.0, -18.0, std::nan("")}) {
        // Cleared on each pass, so that a mask still at 0 shows the refused value reported no
        // change. NaN is a case of its own because comparing it with 0 is false either way.
        lens.changeMask = 0;
        lens.SetValue(1, 6, bad);
        EXPECT_NEAR(app->GetGyroFixFOV(0, 6) * 57.29577951308232, 90, 1e-12) << bad;
        EXPECT_EQ(lens.changeMask, 0u);
    }
    lens.SetKeyType(1, 6, 1);
    EXPECT_EQ(lens.GetKeyType(0, 6), 1);
    lens.DeleteKey(1, 6);
    EXPECT_EQ(lens.GetKeyType(0, 6), -1);
    // Frame 40 lies past the shot's last frame, 29, and gives -1 just as an unkeyed frame does.
    EXPECT_EQ(lens.GetKeyType(0, 40), -1);
}

TEST_F(ShotLensTest, ClassicDistortionAndSeparatedFields) {
    app->ChangeShotPreLensType(0, 1);
    ChannelShotLens lens(editor.get(), 0);
    lens.SetValue(2, 4, 25);
    // Distortion is shown a thousand times larger than it is stored, 25 for 0.025, whereas scale
    // on channel 5 passes through unchanged.
    EXPECT_EQ(app->GetShotPreDistort(0, 4), 0.025);
    lens.SetValue(5, 4, 1.1);
    EXPECT_EQ(app->GetShotPreScale(0, 4), 1.1);
    Tab<ChannelData*> d;
    lens.Fetch(0, 9, d);
    EXPECT_EQ(At(d, 2, 4), std::make_pair(25.0, 2));
    Free(d);
    lens.DeleteKey(2, 4);
    EXPECT_LT(app->ShotPreDistortKeyIdx(0, 4), 0);

    // Fields as separate images: tree frame f uses settings frame f >> 1.
    app->SetShotIntlc(0, 1);
    ChannelShotLens fields(editor.get(), 0);
    ASSERT_EQ(fields.fieldShift, 1);
    fields.SetValue(3, 9, 40);
    // Frame 9 falls on settings frame 9 >> 1 = 4, and 40 / 1000 = 0.04.
    EXPECT_EQ(app->GetShotPreCubic(0, 4), 0.04);
    EXPECT_GE(app->ShotPreCubicKeyIdx(0, 4), 0);
    // The key type lookup shifts the frame too, so frame 9 finds the key on settings frame 4
    // although its fetched row is marked as unkeyed.
    EXPECT_NE(fields.GetKeyType(3, 9), -1);
    fields.Fetch(0, 11, d);
    EXPECT_EQ(At(d, 3, 8), std::make_pair(double(float(40.0)), 2));
    EXPECT_EQ(At(d, 3, 9).second, 1);  // the second field shows no key
    Free(d);
    app->ChangeShotPreLensType(0, 3);
    fields.SetValue(8, 7, 0.5);
    // Frame 7 keys settings frame 3. Frame 6 maps to 3 as well, so the deletion below removes this
    // same key.
    EXPECT_GE(app->ShotPreAdvLensParmKeyIdx(0, 0, 3), 0);
    EXPECT_LT(app->ShotPreAdvLensParmKeyIdx(0, 0, 7), 0);
    fields.DeleteKey(8, 6);
    EXPECT_LT(app->ShotPreAdvLensParmKeyIdx(0, 0, 3), 0);
}

TEST_F(ShotLensTest, StabilizerInDegrees) {
    ChannelShotStab stab(editor.get(), 0);
    app->SetGyroFixMotion(0, 3, PoinT(0.2, 0.3));
    stab.SetValue(0, 3, 1);
    // Both axes live in one motion value, so an edit of x has to carry y over: x becomes 1 degree
    // in radians and y stays 0.3.
    const PoinT m = app->GetGyroFixMotion(0, 3);
    EXPECT_EQ(m.x, 0.017453292519943295);
    EXPECT_EQ(m.y, 0.3);
    stab.SetValue(2, 3, 10);
    EXPECT_EQ(app->GetGyroFixRotate(0, 3), 10 * 0.017453292519943295);
    stab.SetValue(3, 3, 1.25);
    stab.SetValue(4, 3, 2.5);
    // The mask has one bit for each channel set: 0, 2, 3 and 4 give 1 + 4 + 8 + 16 = 0x1D. Bit 1
    // stays clear, although channel 1 is keyed along with channel 0.
    EXPECT_EQ(stab.changeMask, 0x1Du);
    Tab<ChannelData*> d;
    ASSERT_EQ(stab.Fetch(0, 9, d), 5);
    EXPECT_EQ(At(d, 0, 3), std::make_pair(1.0, 2));
    EXPECT_EQ(At(d, 1, 3).second, 2);
    EXPECT_EQ(At(d, 3, 3), std::make_pair(1.25, 2));
    EXPECT_EQ(At(d, 4, 3), std::make_pair(2.5, 2));
    Free(d);
    stab.SetKeyType(1, 3, 1);
    EXPECT_EQ(stab.GetKeyType(0, 3), 1);
    stab.DeleteKey(1, 3);
    EXPECT_LT(app->GyroFixMotionKeyIdx(0, 3), 0);
    RString s;
    stab.TrackName(1, s);
    EXPECT_STREQ(s, "Delta Pos");
    EXPECT_EQ(stab.IsTrackUsed(1), 0);
    EXPECT_EQ(stab.GetChannelPrimary(1), 0);
    EXPECT_EQ(stab.GetChannelPrimary(2), -1);
}

TEST_F(ShotLensTest, StabilizerOutOfAnUnchangedSource) {
    ChannelShotRes res(editor.get(), 0);
    Tab<ChannelData*> d;
    ASSERT_EQ(res.Fetch(0, 4, d), 7);
    for (int f = 0; f <= 4; f++)
        for (int c = 0; c < 7; c++) {
            auto [v, m] = At(d, c, f);
            EXPECT_EQ(m, 1) << c;
            // The tolerance leaves room for rounding in computed values, while the mark must be
            // exactly 1 on every frame.
            EXPECT_NEAR(v, 0, 1e-9) << c << " " << f;
        }
    EXPECT_STREQ(d[3]->shortId, "shle");
    Free(d);
    EXPECT_EQ(res.GetKeyType(3, 2), -1);
    EXPECT_EQ(res.Flags(), 0x1020);
}

}  // namespace shot_lens_tests
}  // namespace corvex::test
