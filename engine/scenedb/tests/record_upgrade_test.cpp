// Old records of every kind, written with the node-table writer, reach the
// current attribute counts and defaults through the open.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/platform/loggia.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/key_accessor.h"
#include "engine/scene/object_paths.h"
#include "engine/scene/scene_schema.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/scene_upgrade.h"
#include "engine/ui/view_layout.h"
#include "engine/ui/vu_cache.h"
#include "testsupport/bounded_run.h"
#include "testsupport/testsupport.h"

namespace {

using corvex::test::TempDir;

class RecordUpgradeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetPrefs(0);
        OpenLoggia();
        old = new CvxI(1);
        old->NewScene();
    }
    void TearDown() override {
        delete old;
        delete app;
        FreeLayouts();
    }
    // Saves old (with the file version given) and opens it into app.
    void Reopen(double version = 2010.0) {
        old->SetD(version, kClassScene, kScnVersion);
        const std::string path = dir.file("old.cxi");
        ASSERT_EQ(old->SaveLevel(path.c_str(), 9), 1);
        app = new CvxI(1);
        ASSERT_EQ(app->PerformOpen(path.c_str(), 0), 1);
    }
    // A record of class c at item i with n int attributes of value 7.
    void Stub(int c, int i, int n) {
        old->Sprout(c, i);
        for (int a = 0; a < n; a++) old->SetI(7, c, i, a);
    }
    GenKey Key(int c, int i, int a, int k) {
        GenKey g{};
        app->Get(kTypeGenKey, &g, sizeof g, c, i, a, k);
        return g;
    }

    TempDir dir;
    CvxI* old = nullptr;
    CvxI* app = nullptr;
};

TEST_F(RecordUpgradeTest, SmallRecordKindsReachTheirCounts) {
    const struct {
        int nodeClass, attrs, want;
    } cases[] = {{kClassLight, 6, 17}, {kClassExtra, 2, 8},  {kClassSpline, 4, 13}, {kClassFlex, 13, 20},
                 {kClassCurve, 5, 17}, {kClassNote, 53, 54}, {kClassMesh, 23, 78},  {kClassTracker, 31, 85}};
    for (auto& c : cases) Stub(c.nodeClass, old->GetCount(c.nodeClass), c.attrs);
    Reopen();
    for (auto& c : cases) {
        const int i = app->GetCount(c.nodeClass) - 1;
        EXPECT_EQ(app->GetCount(c.nodeClass, i), c.want) << c.nodeClass;
    }
    const int light = app->GetCount(kClassLight) - 1;
    EXPECT_EQ(app->GetI(kClassLight, light, 6), 0);
    EXPECT_NE(app->GetRUID(kClassLight, light, 8), 0);
    const int spline = app->GetCount(kClassSpline) - 1;
    RString name;
    app->GetRS(name, kClassSpline, spline, 3);
    EXPECT_STREQ(name, ("Spline" + std::to_string(spline + 1)).c_str());
    EXPECT_EQ(app->GetI(kClassSpline, spline, 9), 8487555);
    EXPECT_DOUBLE_EQ(app->GetD(kClassCurve, app->GetCount(kClassCurve) - 1, 8), 0.25);
    const int mesh = app->GetCount(kClassMesh) - 1;
    Vector v;
    app->GetV(v, kClassMesh, mesh, 49);
    EXPECT_DOUBLE_EQ(v.x, 5.0);
}

TEST_F(RecordUpgradeTest, TrackerWeightAndSizeConversions) {
    const int t = old->GetCount(kClassTracker);
    Stub(kClassTracker, t, 36);
    old->SetD(-2.5, kClassTracker, t, 29);
    old->SetD(10.0, kClassTracker, t, 5);
    old->SetD(4.0, kClassTracker, t, 6);
    Reopen();
    EXPECT_EQ(app->GetI(kClassTracker, t, 36), 1);
    GenKey k = Key(kClassTracker, t, 29, 0);
    EXPECT_DOUBLE_EQ(k.v[0], 2.5);
    EXPECT_EQ(k.frame, 0);
    GenKey size;
    app->GetDefault(kTypeGenKey, &size, sizeof size, kClassTracker, t, 5);
    EXPECT_DOUBLE_EQ(size.v[0], 20.0);
    // The shot's aspect (16/9 for a new shot) scales the height.
    EXPECT_DOUBLE_EQ(size.v[1], 5.0 * app->GetShotAspect(0));
}

TEST_F(RecordUpgradeTest, OldKeyTypesOfShotsAndPrepSets) {
    struct Old3 {
        int32_t frame, pad;
        double a, b, c;
    };
    old->SetList(kTypeFrameLoMidHi, nullptr, sizeof(Old3), kClassShot, 0, kPreLevel);
    for (int k = 0; k < 3; k++) {
        Old3 o{10 * k, 0, 0.1 * k, 0.5, 0.9};
        old->Set(kTypeFrameLoMidHi, &o, sizeof o, kClassShot, 0, kPreLevel, k);
    }
    // An old prep set: a few attributes, eccentricity squared, a colour map.
    const int p = 0;
    old->Sprout(kClassPrepSet, p);
    old->SetI(0, kClassPrepSet, p, 0);
    old->SetS("grade", kClassPrepSet, p, 1);
    old->SetS("map.cube", kClassPrepSet, p, kPreColorMapName);
    GenKey e = MakeGenKey(-4.0, 0, 0, 0, 1);
    old->SetList(kTypeGenKey, &e, sizeof e, kClassPrepSet, p, kPreEccentricity);
    old->Set(kTypeGenKey, &e, sizeof e, kClassPrepSet, p, kPreEccentricity, 0);
    GenKey one = MakeGenKey(1.0, 0, 0, 5, 1);
    old->Set(kTypeGenKey, &one, sizeof one, kClassPrepSet, p, kPreEccentricity, 1);
    GenKey lvl = MakeGenKey(0, 0.5, 1, 0, 0);
    old->SetList(kTypeGenKey, &lvl, sizeof lvl, kClassPrepSet, p, kPreLevel);
    old->Set(kTypeGenKey, &lvl, sizeof lvl, kClassPrepSet, p, kPreLevel, 0);
    Reopen(2018.0);

    ASSERT_EQ(app->GetCount(kClassShot, 0, kPreLevel), 3);
    for (int k = 0; k < 3; k++) {
        GenKey g = Key(kClassShot, 0, kPreLevel, k);
        EXPECT_EQ(g.frame, 10 * k);
        EXPECT_DOUBLE_EQ(g.v[0], 0.1 * k);
        EXPECT_DOUBLE_EQ(g.v[2], 0.9);
    }
    GenKey d;
    app->GetDefault(kTypeGenKey, &d, sizeof d, kClassShot, 0, kPreLevel);
    EXPECT_DOUBLE_EQ(d.v[1], 0.5);
    EXPECT_DOUBLE_EQ(d.v[2], 1.0);

    EXPECT_EQ(app->GetCount(kClassPrepSet, p), 288);
    EXPECT_EQ(app->GetI(kClassPrepSet, p, 4), -1);
    EXPECT_DOUBLE_EQ(Key(kClassPrepSet, p, kPreEccentricity, 0).v[0], 2.0);
    EXPECT_DOUBLE_EQ(Key(kClassPrepSet, p, kPreEccentricity, 1).v[0], 1.0);
    EXPECT_EQ(app->GetCount(kClassPrepSet, p, kPreLevel), 0);  // a colour map in a file up to 2200
    EXPECT_EQ(app->GetType(kClassPrepSet, p, kPreBlur), kNodeList);
}

TEST_F(RecordUpgradeTest, OldPathKeysKeepContinuousAngles) {
    struct OldKey {
        double xf[12];
        int32_t flag, type;
    };
    // A camera turning about its viewing axis through 180 degrees.
    old->SetList(kTypeXformKey, nullptr, sizeof(OldKey), kClassObject, 0, 6);
    old->SetList(kTypeXformKey, nullptr, sizeof(OldKey), kClassObject, 0, 7);
    const double turns[3] = {170, 180, 190};
    for (int k = 0; k < 3; k++) {
        Transform t(1.0);
        Vector pos(1.0 * k, 2, 3), ang(0, 0, turns[k] * 0.017453292519943295);
        old->FromUIForm(t, 1, pos, ang, 0);
        OldKey o;
        std::memcpy(o.xf, &t, sizeof o.xf);
        o.flag = 1;
        o.type = 0x800;
        old->Set(kTypeXformKey, &o, sizeof o, kClassObject, 0, 7, k);
    }
    Reopen();
    ASSERT_EQ(app->GetType(kClassObject, 0, 7, 0), kTypePathKey);
    double prev = 0;
    for (int k = 0; k < 3; k++) {
        HexKey h;
        app->Get(kTypePathKey, &h, sizeof h, kClassObject, 0, 7, k);
        EXPECT_NEAR(h.v[0], 1.0 * k, 1e-9);
        EXPECT_EQ(h.type & 0x3800, 0x3800);
        double deg = h.v[5] * 57.29577951308232;
        if (k > 0) {
            EXPECT_NEAR(std::fabs(deg - prev), 10.0, 1e-6) << k;
        }
        prev = deg;
    }
}

// Old keys of a camera and of a moving object tilted straight up and down
// after a key turned about the other two axes: the conformed angles of the
// new keys must give the old orientations back.
TEST_F(RecordUpgradeTest, OldPathKeysKeepTheOrientationAtTheTiltPoles) {
    struct OldKey {
        double xf[12];
        int32_t flag, type;
    };
    const Pint object = old->NewObj(0);
    ASSERT_EQ(old->GetObjIsCamera(0), 1);
    ASSERT_EQ(old->GetObjIsCamera(object), 0);
    const Vector angles[] = {{80, 10, 40}, {90, 20, 0}, {-80, 30, -50}, {-90, 5, 0}};
    std::vector<Transform> set[2];
    for (Pint o : {Pint(0), object}) {
        old->SetList(kTypeXformKey, nullptr, sizeof(OldKey), kClassObject, o, 6);
        old->SetList(kTypeXformKey, nullptr, sizeof(OldKey), kClassObject, o, 7);
        for (int k = 0; k < 4; k++) {
            Transform t(1.0);
            old->FromUIForm(t, old->GetObjIsCamera(o), Vector(0, 0, 0), angles[k] * 0.017453292519943295, 0);
            set[o == 0 ? 0 : 1].push_back(t);
            OldKey key;
            std::memcpy(key.xf, &t, sizeof key.xf);
            key.flag = 1;
            key.type = 0;
            old->Set(kTypeXformKey, &key, sizeof key, kClassObject, o, 7, k);
        }
    }
    Reopen();
    for (Pint o : {Pint(0), object}) {
        for (int k = 0; k < 4; k++) {
            SCOPED_TRACE(testing::Message() << "object " << o << " key " << k);
            HexKey h;
            app->Get(kTypePathKey, &h, sizeof h, kClassObject, o, 7, k);
            Transform back(1.0);
            app->FromUIForm(back, o == 0 ? 1 : 0, Vector(0, 0, 0), Vector(h.v[3], h.v[4], h.v[5]), 0);
            const Transform& want = set[o == 0 ? 0 : 1][size_t(k)];
            for (int i = 0; i < 3; i++)
                for (int j = 0; j < 3; j++) EXPECT_NEAR(back.r[i][j], want.r[i][j], 1e-9) << i << j;
        }
    }
}

// Opens path with the address space capped at 160 MB above what the process
// holds (the scene's 16 MB list and its load fit; converting its 16 million
// elements, at 104 + 56 or 24 + 24 bytes each, does not) and exits with
// check's answer, 0 for right.
template <class Check>
[[noreturn]] void OpenUnderAddressCap(const std::string& path, Check check) {
    if (!corvex::test::CapAddressSpaceAbove(size_t(160) << 20)) std::_Exit(2);
    CvxI* app = new CvxI(1);
    if (app->PerformOpen(path.c_str(), 0) != 1) std::_Exit(3);
    std::_Exit(check(*app) ? 0 : 1);
}

// An old list converted element by element is converted only when its
// elements are of the old kind: beside a true one, a byte list of 16 million
// (16 KB of the file) becomes an empty list of the new kind instead of 16
// million keys of no value, held twice on the way.
TEST_F(RecordUpgradeTest, OldListsOfOtherElementsAreNotConvertedByTheirCount) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const int kBytes = 16 << 20;
    const char zero = 0;
    struct Case {
        const char* what;
        int c, a, kind;
    } cases[] = {
        {"object solved path beside old seed keys", kClassObject, 6, kTypePathKey},
        {"tracker list beside float vectors", kClassTracker, 53, kTypeVector},
    };
    for (const Case& k : cases) {
        delete old;
        old = new CvxI(1);
        old->NewScene();
        if (k.c == kClassObject) {
            old->SetList(kTypeXformKey, nullptr, 104, kClassObject, 0, 7);
            char key[104] = {};
            old->Set(kTypeXformKey, key, sizeof key, kClassObject, 0, 7, 0);
        } else {
            Stub(kClassTracker, 0, 85);
            const float v[3] = {1, 2, 3};
            for (int a = 52; a <= 55; a++) old->SetList(kTypeFVector, nullptr, 12, kClassTracker, 0, a);
            old->Set(kTypeFVector, v, sizeof v, kClassTracker, 0, 52, 0);
        }
        old->SetList(kTypeChar, &zero, 1, k.c, 0, k.a);
        old->Set(kTypeChar, &zero, 1, k.c, 0, k.a, kBytes - 1);
        ASSERT_EQ(old->GetCount(k.c, 0, k.a), kBytes) << k.what;
        old->SetD(2010.0, kClassScene, kScnVersion);
        const std::string path = dir.file("old.cxi");
        ASSERT_EQ(old->SaveLevel(path.c_str(), 9), 1) << k.what;
        EXPECT_EXIT(OpenUnderAddressCap(path,
                                        [&](CvxI& a) {
                                            if (a.GetType(k.c, 0, k.a) != kNodeList ||
                                                a.GetType(k.c, 0, k.a, 0) != k.kind ||
                                                a.GetCount(k.c, 0, k.a) != 0)
                                                return false;
                                            if (k.c == kClassObject)
                                                return a.GetType(kClassObject, 0, 7, 0) == kTypePathKey &&
                                                       a.GetCount(kClassObject, 0, 7) == 1;
                                            Vector v;
                                            a.Get(kTypeVector, &v, sizeof v, kClassTracker, 0, 52, 0);
                                            return a.GetCount(kClassTracker, 0, 52) == 1 && v.z == 3.0;
                                        }),
                    ::testing::ExitedWithCode(0), "")
            << k.what;
    }
}

TEST_F(RecordUpgradeTest, StereoPairOfOldFileGetsTwoIds) {
    old->NewShot();
    old->SetI(1, kClassShot, 0, 69);
    old->SetI(2, kClassShot, 1, 69);
    old->SetRUID(old->GetRUID(kClassShot, 0, 105), kClassShot, 1, 105);
    Reopen(2012.11);
    EXPECT_NE(app->GetRUID(kClassShot, 1, 105), app->GetRUID(kClassShot, 0, 105));
}

// A shot record older than the frame count (68 attributes) takes its count
// from the stored end, which may be any int: at INT_MAX the count is kept at
// the largest whose length in frames an int holds.
TEST_F(RecordUpgradeTest, FrameCountOfOldShotsFromTheirEnd) {
    const struct {
        int end, interlace, count;
    } cases[] = {{99, 0, 100},
                 {100, 1, 50},
                 {INT_MAX - 1, 0, INT_MAX},
                 {INT_MAX, 0, INT_MAX},
                 {INT_MAX, 1, INT_MAX / 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.end);
        old->Delete(old->GetCount(kClassShot, 0) - 68, kClassShot, 0, 68);
        ASSERT_EQ(old->GetCount(kClassShot, 0), 68);
        old->SetShotEnd(0, c.end);
        old->SetShotIntlc(0, c.interlace);
        delete app;
        app = nullptr;
        Reopen();
        EXPECT_EQ(app->GetShotFrameCount(0), c.count);
        EXPECT_EQ(app->GetShotEnd(0), c.end);
    }
}

TEST_F(RecordUpgradeTest, CurrentSceneNeedsNoChange) {
    KeyAddr addr;
    addr.path[0] = kClassObject;
    addr.path[1] = 0;
    addr.path[2] = 7;
    Tab<int> frames;
    frames.Append(3);
    old->SelectKeys(addr, frames, 1);
    Reopen(version_double);
    EXPECT_EQ(app->GetCount(kClassScene), int(kScnAttrCount));
    // No step ran, so the key selection stays.
    EXPECT_EQ(app->NKeyEntries(), 1);
}

// A stored version past the int range or of no number is no older file: the
// integer tests once wrapped it to 0 and ran the ancient steps on a current
// record (the eccentricity, squared before 2019, was square-rooted).
TEST_F(RecordUpgradeTest, HugeOrNoNumberVersionRunsNoOldStep) {
    const struct {
        double version;
        double eccentricity;  // after the open, from 0.81
    } cases[] = {{1e300, 0.81}, {3e7, 0.81},   {HUGE_VAL, 0.81}, {std::nan(""), 0.81},
                 {2018.0, 0.9}, {-1e300, 0.9}, {-HUGE_VAL, 0.9}};
    for (const auto& c : cases) {
        delete old;
        delete app;
        app = nullptr;
        old = new CvxI(1);
        old->NewScene();
        GenKey e = MakeGenKey(0.81, 0, 0, 0, 1);
        old->SetList(kTypeGenKey, &e, sizeof e, kClassShot, 0, kPreEccentricity);
        old->Set(kTypeGenKey, &e, sizeof e, kClassShot, 0, kPreEccentricity, 0);
        Reopen(c.version);
        EXPECT_DOUBLE_EQ(Key(kClassShot, 0, kPreEccentricity, 0).v[0], c.eccentricity) << c.version;
        if (c.version > version_double) {
            EXPECT_EQ(app->GetD(kClassScene, kScnVersion), c.version);
        }
    }
    EXPECT_EQ(FileVersionInt(2023.04), 2304);
    EXPECT_EQ(FileVersionInt(2004.0), 400);
}

// The same versions in a prep-set file read into a shot.
TEST_F(RecordUpgradeTest, HugeOrNoNumberVersionOfPrepSetFile) {
    old->SetShotPreEccentricity(0, 0, 0.81);
    const int set = old->NewPrepSet(0, "grade");
    old->SaveAsPrepSet(0, set);
    old->SetPrepSetSelected(set, 1);
    const std::string path = dir.file("sets.cxi");
    ASSERT_EQ(old->SavePrepSetsToFile(0, -1, path.c_str()), 1);
    for (double version : {1e300, 3e7, HUGE_VAL, std::nan(""), 2018.0}) {
        Scene file;
        ASSERT_TRUE(file.Load(path.c_str()));
        {
            UndoSuspender quiet(&file);
            file.SetD(version, kClassScene, kScnVersion);
        }
        const std::string edited = dir.file("edited.cxi");
        ASSERT_TRUE(file.Save(edited.c_str()));
        CvxI b(1);
        b.NewScene();
        ASSERT_EQ(b.LoadPrepSetsFromFile(0, 0, edited.c_str()), 1) << version;
        GenKey g{};
        b.Get(kTypeGenKey, &g, sizeof g, kClassPrepSet, 0, kPreEccentricity, 0);
        EXPECT_DOUBLE_EQ(g.v[0], version == 2018.0 ? 0.9 : 0.81) << version;
    }
}

}  // namespace

namespace {

TEST_F(RecordUpgradeTest, ImageCoordinatesOfOldFilesAreRescaled) {
    old->SetShotName(0, dir.file("gone.png").c_str());
    old->SetShotSavedWidth(0, 1920);
    old->SetShotSavedHeight(0, 1080);
    old->SetShotPreDistort(0, 0, 0.1);
    FovKey f{60.0 * 0.017453292519943295, 1, 0};
    old->SetList(11, &f, sizeof f, kClassObject, 0, 10);
    old->Set(11, &f, sizeof f, kClassObject, 0, 10, 0);
    Reopen(2020.0);
    const double sx = 1919.0 / 1920.0;
    EXPECT_NEAR(app->GetShotPreDistort(0, 0), 0.1 / (sx * sx), 1e-12);
    FovKey g;
    app->Get(11, &g, sizeof g, kClassObject, 0, 10, 0);
    EXPECT_NEAR(std::tan(g.fov / 2), std::tan(30.0 * 0.017453292519943295) / sx, 1e-12);
    // A file of the current convention is left alone.
    delete app;
    app = nullptr;
    old->SetShotPreDistort(0, 0, 0.1);
    Reopen(2023.01);
    EXPECT_DOUBLE_EQ(app->GetShotPreDistort(0, 0), 0.1);
}

// A stored size of one pixel or less (a damaged or hostile old file) gives
// no factor: (W - 1) / W would be 0 or negative, and the lens terms divided
// by its powers infinite or no number. Such a shot counts as one without a
// size and keeps its values.
TEST_F(RecordUpgradeTest, SizesOfOnePixelOrLessGiveNoFactor) {
    const int sizes[][2] = {{1, 1}, {1, 1080}, {1920, 1}, {-1920, 1080}, {1920, -1080}};
    for (const auto& wh : sizes) {
        SCOPED_TRACE(testing::Message() << wh[0] << " x " << wh[1]);
        delete app;
        app = nullptr;
        old->SetShotName(0, dir.file("gone.png").c_str());
        old->SetShotSavedWidth(0, wh[0]);
        old->SetShotSavedHeight(0, wh[1]);
        old->SetShotPreDistort(0, 0, 0.1);
        FovKey f{60.0 * 0.017453292519943295, 1, 0};
        old->SetList(11, &f, sizeof f, kClassObject, 0, 10);
        old->Set(11, &f, sizeof f, kClassObject, 0, 10, 0);
        Reopen(2020.0);
        EXPECT_DOUBLE_EQ(app->GetShotPreDistort(0, 0), 0.1);
        FovKey g;
        app->Get(11, &g, sizeof g, kClassObject, 0, 10, 0);
        EXPECT_DOUBLE_EQ(g.fov, f.fov);
    }
}

TEST(GraphEditorEntries, OldChannelNumbersMoveUpOne) {
    const struct {
        unsigned tag;
        int f2, version;
        bool rewritten;
    } cases[] = {{0x4778, 3, 2206, true},
                 {0x4778, 3, 2207, false},
                 {0x4764, 3, 2206, false},
                 {0x4764, -2, 2206, true}};
    for (auto& c : cases) {
        VuCache cache;
        cache.id = 40268;
        cache.subId = 0x105;
        char text[64];
        snprintf(text, sizeof text, "1,%d,-1,0,%x,0", c.f2, (c.tag << 16) | (2u << 8) | 5u);
        cache.Set("scratch0", text);
        EXPECT_EQ(UpgradeGreditVUC(cache, c.version), c.rewritten ? 1 : 0);
        char want[64];
        snprintf(want, sizeof want, "1,%d,-1,0,%x,0", c.f2,
                 (c.tag << 16) | ((c.rewritten ? 3u : 2u) << 8) | 5u);
        RString got;
        EXPECT_TRUE(cache.Get("scratch0", &got, ""));
        EXPECT_STREQ(got, want);
    }
}

}  // namespace
