/*
 * Checks the scene's accessors by setting a preference or raw attribute, making a call on the
 * fixture's app and reading the outcome through another getter, the attribute table or the count
 * of pending edits. Preferences are written before the reset or load call that copies them into
 * the scene, so the order within a test matters. The display-axis tests compare conversions with
 * hand-worked vectors and then with their own inverse. The last test depends on real time and
 * therefore sleeps.
 */
#include "engine/scene/scene_access.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <string>

#include "engine/prefs/prefs.h"
#include "engine/scene/display_axes.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/bare_scene.h"

namespace {

using corvex::test::BareSceneTest;

using SceneAccessTest = BareSceneTest;

// A stored size of 0 means automatic: the getter then returns its argument times the preference,
// here 2.0 * 0.002 = 0.004. The stored 0.5 comes back as it is and ignores the argument.
TEST_F(SceneAccessTest, PerspectiveSizesFallBackToRelativePreferences) {
    SetPrefD(397, 0.002);
    app->SetPerspNear(0);
    EXPECT_DOUBLE_EQ(app->GetPerspNear(2.0), 0.004);
    app->SetPerspNear(0.5);
    EXPECT_DOUBLE_EQ(app->GetPerspNear(2.0), 0.5);
    // NaN does not equal 0, so it must come through and not be replaced by the automatic size.
    app->SetPerspNear(NAN);
    EXPECT_TRUE(std::isnan(app->GetPerspNear(2.0)));
    // Each size has its own relative preference, 397 .. 404.
    app->ResetPerspSizes();
    for (int i = 0; i < 8; i++) SetPrefD(397 + i, 0.1 * (i + 1));
    // The preferences run from 0.1 to 0.8, so with the argument 10 the getter at index i must give
    // i + 1. Distinct values expose a getter that reads its neighbour's preference.
    const double got[8] = {app->GetPerspNear(10),     app->GetPerspFar(10),      app->GetPerspTrackerSize(10),
                           app->GetPerspKeyMark(10),  app->GetPerspCamSize(10),  app->GetPerspObjSize(10),
                           app->GetPerspLiteSize(10), app->GetPerspOrbitDist(10)};
    for (int i = 0; i < 8; i++) EXPECT_DOUBLE_EQ(got[i], 1.0 * (i + 1)) << i;
    app->SetPerspBigPointSize(0);
    app->SetPerspSmallPointSize(0);
    EXPECT_DOUBLE_EQ(app->GetPerspBigPointSize(), 5.0);
    EXPECT_DOUBLE_EQ(app->GetPerspSmallPointSize(), 1.0);
}

TEST_F(SceneAccessTest, PerspectiveSizesAndPreferences) {
    SetPrefD(42, 7);
    SetPrefD(491, 3);
    app->SetPerspFar(123);
    app->ResetPerspSizes();
    EXPECT_DOUBLE_EQ(app->GetD(kClassScene, 15), 0);
    EXPECT_DOUBLE_EQ(app->GetPerspBigPointSize(), 7);
    EXPECT_DOUBLE_EQ(app->GetPerspSmallPointSize(), 3);
    EXPECT_DOUBLE_EQ(app->GetPerspInterOcular(), 0.2);
    EXPECT_DOUBLE_EQ(app->GetPerspVergenceDistance(), 10);
    // Automatic sizes save as 0.
    for (int i = 34; i <= 41; i++) SetPrefD(i, 99);
    // The 99s make a skipped write visible, since an automatic size has to overwrite them with 0.
    // The big point size is 7 in the scene, so preference 42 stays at 7.
    app->SavePerspToPrefs();
    for (int i = 34; i <= 41; i++) EXPECT_EQ(PrefD(i), 0) << i;
    EXPECT_EQ(PrefD(42), 7);

    for (int i = 34; i <= 42; i++) SetPrefD(i, i);
    SetPrefD(68, 0.3);
    SetPrefD(69, 12);
    SetPrefD(491, 2);
    // Bit 1 loads attributes 14 to 22 from preferences 34 to 42 in the same order. It leaves the
    // interocular distance at 0.2 although preference 68 already holds 0.3.
    app->LoadPerspFromPrefs(1);
    for (int i = 0; i <= 8; i++) EXPECT_EQ(app->GetD(kClassScene, 14 + i), 34 + i);
    EXPECT_DOUBLE_EQ(app->GetPerspInterOcular(), 0.2);
    app->LoadPerspFromPrefs(2 | 4);
    EXPECT_DOUBLE_EQ(app->GetPerspInterOcular(), 0.3);
    EXPECT_DOUBLE_EQ(app->GetPerspVergenceDistance(), 12);
    EXPECT_DOUBLE_EQ(app->GetPerspSmallPointSize(), 2);
}

TEST_F(SceneAccessTest, FineTuneAndHoldTool) {
    SetPrefI(54, 1);
    SetPrefI(55, 4);
    SetPrefD(56, 0.02);
    SetPrefD(57, 1.5);
    SetPrefD(58, 0.03);
    SetPrefD(59, 0.04);
    app->ResetFineTune();
    EXPECT_EQ(app->GetFineTuneAuto(), 1);
    EXPECT_EQ(app->GetFineTuneSpacing(), 4);
    EXPECT_DOUBLE_EQ(app->GetFineTuneTrackerVSearch(), 0.04);
    app->SetFineTuneTrackerAspect(2.5);
    // After this call preference 57 holds the scene's 2.5 instead of the 1.5 that the reset read
    // from it.
    app->SetFineTunePrefs();
    EXPECT_DOUBLE_EQ(PrefD(57), 2.5);

    app->ResetHoldTool();
    EXPECT_EQ(app->GetHoldToolMode(), 2);
    EXPECT_EQ(app->GetHoldToolAffectAll(), 1);
    EXPECT_EQ(app->GetHoldToolEveryEdge(), 1);
    EXPECT_EQ(app->GetHoldToolMinLength(), 6);
    EXPECT_EQ(app->GetHoldToolFarOverlap(), 3);
    EXPECT_EQ(app->GetHoldToolCombineFar(), 0);
    EXPECT_DOUBLE_EQ(app->GetHoldToolFraction(), 0.3);
}

TEST_F(SceneAccessTest, SceneInformation) {
    app->SetSceneInfo("abc");
    RString info;
    app->GetSceneInfo(info);
    EXPECT_STREQ(info, "abc");
    RString stored;
    app->GetRS(stored, kClassScene, 35);
    EXPECT_STREQ(stored, "[[CORVEX_SCENE_INFO]]: abc");
    // Only the marker's length is dropped; a short text gives nothing.
    app->SetS("short", kClassScene, 35);
    // The marker has 23 characters with its colon and space and the text only 5, so there is
    // nothing to return after it. The output still holds "abc" from before and must be emptied,
    // not left alone.
    app->GetSceneInfo(info);
    EXPECT_STREQ(info, "");
}

// "dddd-dd-ddTdd:dd:dd (dddd-dd-ddTdd:dd:ddGMT)", d a digit.
bool StampForm(const char* s) {
    const char* form = "dddd-dd-ddTdd:dd:dd (dddd-dd-ddTdd:dd:ddGMT)";
    // Equal lengths are required first because the loop ends with the form and would accept extra
    // text after the stamp.
    if (std::strlen(s) != std::strlen(form)) return false;
    for (size_t i = 0; form[i]; i++) {
        if (form[i] == 'd' ? (s[i] < '0' || s[i] > '9') : s[i] != form[i]) return false;
    }
    return true;
}

TEST_F(SceneAccessTest, SceneTimes) {
    app->SetSceneTime(1);
    RString created, modified;
    app->GetSceneTimes(created, modified);
    EXPECT_STREQ(modified, "");
    EXPECT_TRUE(StampForm(created)) << created;
    // The GMT part is now in UTC.
    time_t now = time(nullptr);
    struct tm utc;
    gmtime_r(&now, &utc);
    char day[16];
    strftime(day, sizeof day, "%Y-%m-%d", &utc);
    // The opening bracket ties the search to the GMT half; the local date in front of it may be a
    // different day.
    EXPECT_NE(std::string(created).find(std::string("(") + day), std::string::npos);
    app->SetSceneTime(0);
    app->GetSceneTimes(created, modified);
    EXPECT_TRUE(StampForm(modified)) << modified;
}

TEST_F(SceneAccessTest, ArbDirectionChangeOnlyWhenItDiffers) {
    app->Sprout(kClassObject, 0);
    app->Sprout(kClassObject, 1);
    app->SetI(10, kClassObject, 1, 15);  // a hierarchy-tracking object
    int pending = app->PendingCount();
    app->SetSceneArbDir(0);
    // The direction is already 0, so nothing is written and the pending count holds. The change to
    // 1 below records exactly one edit.
    EXPECT_EQ(app->PendingCount(), pending);
    app->SetSceneArbDir(1);
    EXPECT_EQ(app->GetSceneArbDir(), 1);
    EXPECT_EQ(app->PendingCount(), pending + 1);
}

TEST_F(SceneAccessTest, StringsIntoBuffersAreCutToTheirSize) {
    app->SetExportFileName("/exports/scene_for_the_compositor.ma");
    app->SetExportFileType("Maya ASCII");
    char buf[12];
    std::memset(buf, 'z', sizeof buf);
    // Of the 10 bytes allowed, "/exports/" takes 9 and the terminator the last, so buf[10] keeps
    // its fill. The 0 returned says the text was cut; "Maya ASCII" needs 11 of its 12 bytes and
    // returns 1.
    EXPECT_EQ(app->GetExportFileName(buf, 10), 0);
    EXPECT_STREQ(buf, "/exports/");
    EXPECT_EQ(buf[10], 'z');
    EXPECT_EQ(app->GetExportFileType(buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "Maya ASCII");
    RString name;
    app->GetExportFileName(name);
    EXPECT_STREQ(name, "/exports/scene_for_the_compositor.ma");
}

// ---- Display axes ----

TEST_F(SceneAccessTest, GetAxes) {
    // The 7.0 fill shows whether a matrix was written. The return value is the mode used: 7 is
    // handed back with F untouched, and -1 takes the mode from scene attribute 4.
    Transform F(7.0), G(7.0);
    EXPECT_EQ(app->GetAxes(nullptr, &G, 1), 1);
    EXPECT_EQ(G.Row(1), Vector(0, 0, -1));
    EXPECT_EQ(app->GetAxes(&F, &G, 7), 7);
    EXPECT_EQ(F, Transform(7.0));  // nothing filled
    app->SetI(2, kClassScene, 4);
    EXPECT_EQ(app->GetAxes(&F, &G, -1), 2);
    EXPECT_EQ(F.Row(1), Vector(0, 0, 1));
    EXPECT_EQ(F.Row(2), Vector(0, 1, 0));
    // G inverts F in every mode.
    for (int mode = 0; mode <= 2; mode++) {
        app->GetAxes(&F, &G, mode);
        Transform I = F * G;
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) EXPECT_EQ(I.r[i][j], i == j ? 1.0 : 0.0) << mode;
    }
}

TEST_F(SceneAccessTest, DisplayPositionsAndAngles) {
    // Mode 1: display (0, 1, 0) is internal (0, 0, 1).
    Transform t(1.0);
    app->FromUIForm(t, 0, Vector(0, 1, 0), Vector(0, 0, 0), 1);
    EXPECT_EQ(t.Offset(), Vector(0, 0, 1));

    // A moving object's display angles (0, 0, a) turn it about internal y.
    double a = 0.3;
    app->FromUIForm(t, 0, Vector(0, 0, 0), Vector(0, 0, a), 0);
    Transform y;
    y.YRot(a);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) EXPECT_NEAR(t.r[i][j], y.r[i][j], 1e-15);

    // Round trips for both kinds and every mode.
    for (int kind = 0; kind <= 1; kind++) {
        for (int mode = 0; mode <= 2; mode++) {
            // The angles are all well under a quarter turn, so converting back gives these same
            // angles and not an equivalent set.
            Vector pos(1.5, -2.0, 3.25), ang(0.2, -0.4, 0.7);
            Transform m(1.0);
            app->FromUIForm(m, kind, pos, ang, mode);
            Vector p2, a2;
            app->ToUIForm(m, kind, p2, a2, mode);
            EXPECT_NEAR(Length(p2 - pos), 0, 1e-12) << kind << mode;
            EXPECT_NEAR(Length(a2 - ang), 0, 1e-12) << kind << mode;
        }
    }

    // A camera with zero display angles looks along the display's -Z: in
    // mode 0 (Z up) that is the internal +Y direction... its local -Z axis
    // maps to internal (0, 1, 0).
    Transform cam(1.0);
    app->FromUIForm(cam, 1, Vector(0, 0, 0), Vector(0, 0, 0), 0);
    Vector look = MapNoTrans(Vector(0, 0, -1), cam);
    EXPECT_NEAR(look.x, 0, 1e-15);
    EXPECT_NEAR(look.y, 1, 1e-15);
    EXPECT_NEAR(look.z, 0, 1e-15);

    // Either pointer of the converter may be null.
    UIFixer fix(app, 0, 0);
    Transform keep(1.0);
    keep.SetOffset(Vector(4, 5, 6));
    Vector ang(0.1, 0.2, 0.3);
    fix.FromUIForm(keep, nullptr, &ang);
    EXPECT_EQ(keep.Offset(), Vector(4, 5, 6));
    Vector back;
    fix.ToUIForm(keep, nullptr, &back);
    EXPECT_NEAR(Length(back - ang), 0, 1e-12);
}

// The "none" answers are checked only while the time since the last beep is
// still under the 1.25 s: on a loaded machine a sleep can run long.
TEST_F(SceneAccessTest, LockedItemWarningBeepsAtMostEveryOneAndAQuarterSeconds) {
    using Clock = std::chrono::steady_clock;
    // 1200 ms stays 50 ms short of the interval, so a call judged to be within it really was.
    const auto within = [](Clock::time_point since) {
        return Clock::now() - since < std::chrono::milliseconds(1200);
    };
    SetPrefI(339, 1);
    Clock::time_point since = Clock::now();
    app->ReportLocked();  // whatever came before, the timer starts now
    int got = app->ReportLocked();
    if (within(since)) EXPECT_EQ(got, 0);
    struct timespec half {
        0, 500000000
    };
    nanosleep(&half, nullptr);
    got = app->ReportLocked();
    // A loaded machine may have slept past the interval: that call then beeped
    // and started the timer again.
    const bool restarted = !within(since) && got == 1;
    if (within(since)) EXPECT_EQ(got, 0);
    struct timespec more {
        0, 900000000
    };
    nanosleep(&more, nullptr);
    since = Clock::now();
    got = app->ReportLocked();
    // By now 0.5 + 0.9 = 1.4 s have passed since the first beep, more than 1.25 s, so the call
    // must beep. If the earlier call restarted the timer, as little as 0.9 s may lie behind it,
    // and the check is skipped.
    if (!restarted) EXPECT_EQ(got, 1);
    got = app->ReportLocked();
    if (within(since)) EXPECT_EQ(got, 0);
    SetPrefI(339, 0);
    nanosleep(&more, nullptr);
    nanosleep(&half, nullptr);
    // The two sleeps add another 1.4 s, so the interval is over and the 0 comes from preference
    // 339 being off.
    EXPECT_EQ(app->ReportLocked(), 0);
}

}  // namespace
