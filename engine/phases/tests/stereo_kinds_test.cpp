#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/phases/kinds/kind_phases.h"
#include "engine/phases/phase_access.h"
#include "engine/phases/tests/phase_test_scene.h"

namespace corvex::test {
namespace {

constexpr int kStereoModes = 31, kStereoLocks = 32, kStereoDupl = 33, kStereoValues = 34;

// The scene's camera (shot 0) and a right camera on shot 1 make a stereo
// pair; a third camera on shot 2 stays alone.
class StereoKindTest : public PhaseSceneTest {
protected:
    void SetUp() override {
        PhaseSceneTest::SetUp();
        right = app->NewCamera();
        rs = app->GetObjShot(right);
        lone = app->NewCamera();
        ls = app->GetObjShot(lone);
        for (ShInt s : {rs, ls}) {
            app->SetShotStart(s, 0);
            app->SetShotEnd(s, 9);
            app->SetShotFrameCount(s, 10);
        }
        app->SetShotStereo(0, 1);
        app->SetShotStereo(rs, 2);
        app->activeObj = cam;
        app->activeShot = 0;
        ASSERT_EQ(app->OtherStereo(cam), right);
        HearSolverLog();
    }
    // A new phase of the kind fed by `from` (-1: the scene).
    int Make(int kind, int from = -1) {
        const int i = app->NewPhase(kind);
        if (from >= 0) app->SetPhaseInputID(i, 0, app->GetPhaseID(from));
        return i;
    }
    int Messages(const char* text) {
        int n = 0;
        for (const std::string& s : said) n += s == text;
        return n;
    }

    Pint right = -1, lone = -1;
    ShInt rs = -1, ls = -1;
};

TEST_F(StereoKindTest, ModesByChannelForThePairOnly) {
    for (int c = 0; c < 6; c++) app->SetShotStereoChanMode(c, 0, 1);
    app->SetShotStereoChanMode(0, rs, 2);
    const int up = Make(kStereoModes);
    Get(up)->SetParI(0, 3);  // IOD Varying upstream
    const int down = Make(kStereoModes, up);
    {
        auto p = Get(down);
        EXPECT_EQ(p->MainObj(), cam);
        for (int c = 0; c < 6; c++) EXPECT_EQ(p->GetParI(c), -1);
        p->SetParI(0, 4);  // Main
        p->SetParI(2, 0);  // As-Is
    }
    auto p = Get(down);
    // Main is the regular scene's mode, past the upstream Varying.
    EXPECT_EQ(p->GetShotStereoChanMode(0, 0), 1);
    EXPECT_EQ(p->GetShotStereoChanMode(0, rs), 2);
    EXPECT_EQ(p->GetShotStereoChanMode(2, 0), 0);
    EXPECT_EQ(p->GetShotStereoChanMode(2, rs), 0);
    EXPECT_EQ(p->GetShotStereoChanMode(1, 0), 1);  // Unchanged
    EXPECT_EQ(Get(up)->GetShotStereoChanMode(0, rs), 3);
    // Another shot, and channels outside 0-5, get the input's answer.
    app->SetShotStereoChanMode(2, ls, 1);
    EXPECT_EQ(p->GetShotStereoChanMode(2, ls), 1);
    // A camera outside any pair changes nothing.
    p->SetMainObj(lone);
    EXPECT_EQ(p->GetShotStereoChanMode(2, 0), 1);
    EXPECT_EQ(p->GetShotStereoChanMode(0, rs), 3);
}

TEST_F(StereoKindTest, LocksAddRemoveRestoreOverTheirRange) {
    // The scene: every frame's word 0b101 on both shots, 0b10000001 on frame 12.
    for (ShInt s : {ShInt(0), rs})
        for (int f = 0; f < 10; f++) app->SetStereoAxisLock(s, f, 5, 0xFF);
    const int add = Make(kStereoLocks);
    {
        auto p = Get(add);
        EXPECT_EQ(p->GetParI(9), 0);
        EXPECT_EQ(p->GetParI(10), 9);
        EXPECT_EQ(p->GetParI(11), 1);
        RString name;
        p->GetKindName(name);
        EXPECT_STREQ(name, "Add Stereo Locks");
        // A new phase with no box set changes no word and no mode.
        for (int f = 0; f < 10; f++) EXPECT_EQ(p->GetStereoAxisLock(rs, f), 5);
        for (int c = 0; c < 6; c++)
            EXPECT_EQ(p->GetShotStereoChanMode(c, 0), app->GetShotStereoChanMode(c, 0));
        p->SetParI(7, 1);  // IOD hold only
        p->SetParI(9, 3);
        p->SetParI(10, 6);
    }
    auto p = Get(add);
    for (ShInt s : {ShInt(0), rs})
        for (int f = 0; f < 10; f++)
            EXPECT_EQ(p->GetStereoAxisLock(s, f), f >= 3 && f <= 6 ? 5 | 64 : 5) << f;
    EXPECT_EQ(p->GetStereoAxisLock(ls, 4), app->GetStereoAxisLock(ls, 4));
    EXPECT_EQ(p->GetShotStereoChanMode(0, rs), 3);  // Varying, every frame
    EXPECT_EQ(p->GetShotStereoChanMode(3, rs), app->GetShotStereoChanMode(3, rs));

    // Remove the IOD axis and the hold downstream of the Add: still Varying.
    const int rem = Make(kStereoLocks, add);
    {
        auto q = Get(rem);
        q->SetParI(0, 1);
        q->SetParI(1, 1);
        q->SetParI(7, 1);
        q->SetParI(9, 5);
        q->SetParI(10, 9);
    }
    auto q = Get(rem);
    EXPECT_EQ(q->GetStereoAxisLock(0, 4), 5 | 64);
    EXPECT_EQ(q->GetStereoAxisLock(0, 5), 4);
    EXPECT_EQ(q->GetShotStereoChanMode(0, 0), 3);

    // Restore r xor ((r xor scene) and M): the chosen bits from the scene.
    const int res = Make(kStereoLocks, rem);
    {
        auto r = Get(res);
        r->SetParI(0, 2);
        r->SetParI(1, 1);  // IOD axis
        r->SetParI(8, 1);  // vergence hold
        r->SetParI(11, 0);
    }
    app->SetStereoAxisLock(0, 7, 128 | 4, 0xFF);
    auto r = Get(res);
    for (int f = 0; f < 10; f++) {
        const int in = q->GetStereoAxisLock(0, f), scene = app->GetStereoAxisLock(0, f), m = 1 | 128;
        EXPECT_EQ(r->GetStereoAxisLock(0, f), in ^ ((in ^ scene) & m)) << f;
    }
    EXPECT_EQ(r->GetShotStereoChanMode(0, 0), 3);  // the Varying came from upstream
    RString name;
    r->GetKindName(name);
    EXPECT_STREQ(name, "Restore Stereo Locks");
    r->SetParI(0, 7);
    r->GetKindName(name);
    EXPECT_STREQ(name, "Stereo Locks");
    // Any other mode clears the chosen bits.
    EXPECT_EQ(r->GetStereoAxisLock(0, 7) & 1, 0);
}

TEST_F(StereoKindTest, ValuesBlendThisMainAndUpgrade) {
    for (int f = 0; f < 10; f++)
        for (ShInt s : {ShInt(0), rs}) app->SetShotStereoChanValue(0, s, f, 0.06);
    const int up = Make(kStereoValues);
    {
        auto p = Get(up);
        for (int c = 0; c < 6; c++) {
            EXPECT_TRUE(p->IsAnimPar(2 * c));
            EXPECT_EQ(p->GetParA(2 * c, 5), 0.0);
            EXPECT_EQ(p->GetParI(2 * c + 1), -1);
        }
        EXPECT_EQ(p->GetParA(12, 3), 1.0);
        for (int f = 0; f < 10; f++) EXPECT_EQ(p->GetShotStereoChanValue(0, rs, f), 0.06);
        p->SetParA(0, 0, 0.07);
        p->SetParI(1, 0);  // This
        p->SetParA(6, 0, 2.0);
        p->SetParI(7, 0);
    }
    auto p = Get(up);
    for (int f : {0, 4, 9}) {
        EXPECT_DOUBLE_EQ(p->GetShotStereoChanValue(0, 0, f), 0.07);
        EXPECT_DOUBLE_EQ(p->GetShotStereoChanValue(0, rs, f), 0.07);
    }
    EXPECT_DOUBLE_EQ(p->GetShotStereoChanValue(3, 0, 2), 2 * M_PI / 180);
    EXPECT_EQ(p->GetShotStereoChanValue(0, ls, 2), app->GetShotStereoChanValue(0, ls, 2));
    p->SetParA(12, 0, 0.5);
    EXPECT_DOUBLE_EQ(p->GetShotStereoChanValue(0, rs, 4), 0.065);
    // Keyed fetches of the values go through the same rule.
    double v[2] = {0, 0};
    int frames[2] = {1, 8};
    p->FetchKeyed(v, frames, 2, 1, kClassShot, rs, 90);
    EXPECT_DOUBLE_EQ(v[0], 0.065);
    EXPECT_DOUBLE_EQ(v[1], 0.065);

    // Main answers the regular scene's value past the upstream change.
    const int down = Make(kStereoValues, up);
    Get(down)->SetParI(1, 1);
    EXPECT_EQ(Get(down)->GetShotStereoChanValue(0, rs, 4), 0.06);
    EXPECT_DOUBLE_EQ(Get(down)->GetShotStereoChanValue(3, rs, 4), 2 * M_PI / 180 * 0.5);
}

TEST_F(StereoKindTest, ValuesOutsideAPairPassThroughAndSaySoOnce) {
    const int i = Make(kStereoValues);
    auto p = Get(i);
    p->SetMainObj(lone);
    p->SetParI(1, 0);
    p->SetParA(0, 0, 0.5);
    app->SetShotStereoChanValue(0, 0, 0, 0.06);
    const int before = Messages("Not part of a stereo pair");
    for (int f = 0; f < 5; f++) EXPECT_EQ(p->GetShotStereoChanValue(0, 0, f), 0.06);
    EXPECT_EQ(Messages("Not part of a stereo pair"), before + 1);
}

TEST_F(StereoKindTest, ValuesUpgradeRadiansToDegrees) {
    const int i = Make(kStereoValues);
    auto p = Get(i);
    // A record from before the blend: twelve parameters, angles in radians.
    p->DelPar(12);
    ASSERT_EQ(p->NPar(), 12);
    p->SetParA(2, 0, 0.1);
    EXPECT_EQ(p->Upgrade(), 1);
    EXPECT_DOUBLE_EQ(p->GetParA(2, 0), 5.729577951308232);
    EXPECT_EQ(p->GetParA(12, 0), 1.0);
    EXPECT_EQ(p->Upgrade(), 0);  // thirteen parameters: left alone
    EXPECT_DOUBLE_EQ(p->GetParA(2, 0), 5.729577951308232);
}

TEST_F(StereoKindTest, DuplicateNeedsAPairAndButtonsSetFrames) {
    const int i = Make(kStereoDupl);
    auto p = Get(i);
    EXPECT_EQ(p->GetParI(0), 1);
    EXPECT_EQ(p->GetParI(1), 0);
    EXPECT_EQ(p->GetParI(2), 9);
    p->SetMainObj(lone);
    const int before = Messages("Not part of a stereo pair");
    EXPECT_EQ(p->RunMyself(), 0);
    EXPECT_EQ(Messages("Not part of a stereo pair"), before + 1);

    app->Accept("x");
    app->curFrame = 4;
    p->Clicked(0);
    app->curFrame = 7;
    p->Clicked(1);
    EXPECT_EQ(p->GetParI(1), 4);
    EXPECT_EQ(p->GetParI(2), 7);
    RString undo;
    app->UndoType(undo, 0);
    EXPECT_STREQ(undo, "Set frame from current");
    const int lock = Make(kStereoLocks);
    app->curFrame = 2;
    Get(lock)->Clicked(1);
    EXPECT_EQ(Get(lock)->GetParI(10), 2);
}

TEST_F(StereoKindTest, TablesAndNames) {
    struct Row {
        int kind, rows;
        const char* name;
    } rows[] = {{kStereoModes, 7, "Stereo Modes"},
                {kStereoLocks, 15, "Add Stereo Locks"},
                {kStereoDupl, 6, "Stereo Duplicate"},
                {kStereoValues, 15, "Stereo Values"}};
    for (const Row& r : rows) {
        auto p = Get(Make(r.kind));
        GUITxSpec* table = nullptr;
        EXPECT_EQ(p->GetUISpec(table, 0), r.rows) << r.kind;
        RString s;
        p->GetKindName(s);
        EXPECT_STREQ(s, r.name);
        p->GetCategory(s);
        EXPECT_STREQ(s, "Stereo");
    }
    RString key;
    Get(Make(kStereoValues))->GetParName(12, key, 0);
    EXPECT_STREQ(key, "wei");
    // The showroom's object, without a record, has the plain name.
    std::unique_ptr<Phase> show(new StereoLockPhase(app, -1));
    RString s;
    show->GetKindName(s);
    EXPECT_STREQ(s, "Stereo Locks");
}

}  // namespace
}  // namespace corvex::test
