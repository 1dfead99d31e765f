/*
 * Exercises the scene's extra points through the application object: their defaults, locking,
 * cloning, name lookup and deletion. Points are addressed by index, which starts at 0 in the bare
 * scene and closes up after a deletion, while the ID rises with each point added.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/prefs/color_prefs.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/bare_scene.h"

namespace {

using corvex::test::BareSceneTest;

using ExtraPointsTest = BareSceneTest;

TEST_F(ExtraPointsTest, AddedPointDefaults) {
    int p = app->AddExtra();
    int q = app->AddExtra();
    EXPECT_EQ(p, 0);
    EXPECT_EQ(q, 1);
    EXPECT_EQ(app->NExtra(), 2);
    EXPECT_GT(app->GetExtraID(q), app->GetExtraID(p));
    EXPECT_EQ(app->GetExtraPos(p), Vector(0, 0, 0));
    EXPECT_EQ(app->GetExtraColor(p), ColorPref(16));
    EXPECT_EQ(app->GetExtraShow(p), 1);
    EXPECT_EQ(app->GetExtraExportable(p), 1);
    EXPECT_EQ(app->GetExtraLock(p), 0);
    EXPECT_EQ(app->GetType(kClassExtra, p, 3), kNodeTable);
    // Filled beforehand so that the check shows GetExtraName overwriting the string with the empty
    // name.
    RString name = "stale";
    app->GetExtraName(p, name);
    EXPECT_STREQ(name, "");
}

TEST_F(ExtraPointsTest, LockedPointKeepsItsPosition) {
    int p = app->AddExtra();
    app->SetExtraPos(p, 0, Vector(1, 2, 3));
    EXPECT_EQ(app->GetExtraPos(p), Vector(1, 2, 3));
    app->SetExtraLock(p, 1);
    // Taken after the lock is set, so that only the refused move lies between the two readings.
    int pending = app->PendingCount();
    app->SetExtraPos(p, 0, Vector(9, 9, 9));
    EXPECT_EQ(app->GetExtraPos(p), Vector(1, 2, 3));
    EXPECT_EQ(app->PendingCount(), pending);
}

// A number after the last underscore is dropped, then the lowest free number from 1 is added:
// Point_3 gives the stem Point_, 1 is taken, so the clone is Point_2. Without an underscore one is
// added first, so Point7 keeps its 7.
TEST_F(ExtraPointsTest, CloneNames) {
    struct Case {
        std::vector<const char*> names;  // existing points; the first is cloned
        const char* want;
    } cases[] = {
        {{"Point_3", "Point_1"}, "Point_2"},
        {{"Point_12"}, "Point_1"},
        {{"Point7"}, "Point7_1"},
        {{"Point_"}, "Point_1"},
        {{"Point7", "Point7_1", "Point7_2"}, "Point7_3"},
        {{""}, "_1"},
    };
    for (const Case& c : cases) {
        corvex::test::MakeBareScene(*app);
        for (const char* n : c.names) app->SetExtraName(app->AddExtra(), n);
        app->SetExtraPos(0, 0, Vector(4, 5, 6));
        app->SetExtraColor(0, 0x123456);
        int q = app->CloneExtra(0);
        ASSERT_EQ(q, int(c.names.size()));
        RString name;
        app->GetExtraName(q, name);
        EXPECT_STREQ(name, c.want);
        EXPECT_EQ(app->GetExtraPos(q), Vector(4, 5, 6));
        EXPECT_EQ(app->GetExtraColor(q), 0x123456);
        EXPECT_GT(app->GetExtraID(q), app->GetExtraID(q - 1));
    }
    EXPECT_EQ(app->CloneExtra(9), -1);
}

TEST_F(ExtraPointsTest, NamesAndDeletion) {
    for (const char* n : {"Left", "Right", "Top"}) app->SetExtraName(app->AddExtra(), n);
    EXPECT_EQ(app->ExtraNameExists("Right"), 1);
    EXPECT_EQ(app->ExtraNameExists("right"), 0);
    app->KillExtra(1);
    EXPECT_EQ(app->NExtra(), 2);
    EXPECT_EQ(app->ExtraNameExists("Right"), 0);
    RString n;
    // Top was added at index 2 and moves down to 1 when Right goes.
    app->GetExtraName(1, n);
    EXPECT_STREQ(n, "Top");
    char buf[4];
    std::memset(buf, 'z', sizeof buf);
    // A size of 3 leaves room for two characters and the terminator; the fourth byte shows that
    // nothing is written past the size given.
    EXPECT_EQ(app->GetExtraName(0, buf, 3), 0);  // cut to the buffer
    EXPECT_STREQ(buf, "Le");
    EXPECT_EQ(buf[3], 'z');
}

}  // namespace
