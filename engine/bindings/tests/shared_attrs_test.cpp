// Table-driven attributes on a real scene, through the bindings' Attr and
// SetAttr: conversions by stored type and flags, key suffixes, field frames,
// the done-tracker guard and bindings whose index has gone.

#include <cstring>
#include <vector>

#include "engine/bindings/tests/binding_fixture.h"
#include "engine/scene/key_accessor.h"
#include "engine/scenedb/node.h"

namespace corvex::test {
namespace {

using SharedAttrTest = BindingSceneTest;

constexpr const char* kRangeError = "Run-time error, line 7, object index out of range\n";

TEST_F(SharedAttrTest, DegreesRowShowsDegreesAndStoresRadians) {
    TestObjThing o(fz, 0, obj1);
    ASSERT_EQ(app->GetType(kClassObject, obj1, 121), kTypeDouble);
    app->SetObjSquashFOV(obj1, 0.5);
    EXPECT_EQ(Read(&o, "zoomSquashFOV"), "28.64788975654116");
    EXPECT_EQ(Write(&o, "zoomSquashFOV", Num(90)), 1);
    EXPECT_EQ(app->GetD(kClassObject, obj1, 121), 1.5707963267948966);
}

// What each kind of value stores into fields of each type, and what the
// field then reads.
TEST_F(SharedAttrTest, WritesConvertByStoredType) {
    TestObjThing o(fz, 0, obj1);
    TestTrkThing t(fz, 0, trk);
    app->SetD(0.25, kClassTracker, trk, 59);
    struct Case {
        const char* what;
        FzlRef* b;
        const char* name;
        FzlRef* value;
        int result;
        std::string reads;
    };
    const Case cases[] = {
        {"int rounds to nearest", &o, "color", Num(3.6), 1, "4"},
        {"int rounds ties to even", &o, "color", Num(2.5), 1, "2"},
        {"int from a string's number", &o, "color", Str("7.6"), 1, "8"},
        {"double", &o, "weight", Num(1.25), 1, "1.25"},
        {"string from a number", &o, "nm", Num(1.5), 1, "'1.5'"},
        {"string", &o, "nm", Str("Truck"), 1, "'Truck'"},
        {"point", &o, "lensCenter", Pt(0.1, -0.2), 1, "(0.1, -0.2)"},
        {"point refuses a vector", &o, "lensCenter", Vec(1, 2, 3), 0, "(0.1, -0.2)"},
        {"list element", &o, "maxTrackerCount", Num(321), 1, "321"},
        {"vector", &t, "lockPos", Vec(1, 2, 3), 1, "(1, 2, 3)"},
        {"vector refuses a string", &t, "lockPos", Str("1 2 3"), 0, "(1, 2, 3)"},
        {"vector refuses a number", &t, "lockPos", Num(4), 0, "(1, 2, 3)"},
        {"double in degrees", &t, "rotationTolerance", Num(180), 1, "180"},
        {"unknown name", &o, "nosuch", Num(1), 0, "null"},
        {"read-only", &o, "uniqueID", Str("12"), 0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Write(c.b, c.name, c.value), c.result) << c.what;
        if (!c.reads.empty()) {
            EXPECT_EQ(Read(c.b, c.name), c.reads) << c.what;
        }
    }
    EXPECT_EQ(app->GetI(kClassObject, obj1, 27, 1), 321);
    EXPECT_NEAR(app->GetD(kClassTracker, trk, 59), 3.141592653589793, 1e-15);
    EXPECT_TRUE(windows.boxTexts.empty());
}

TEST_F(SharedAttrTest, UniqueIdReadsAsItsDecimalText) {
    TestObjThing o(fz, 0, obj1);
    app->SetRUID(-1234567890123456789LL, kClassObject, obj1, 58);
    EXPECT_EQ(Read(&o, "uniqueID"), "'-1234567890123456789'");
}

// A value without a number (a list) writes 0 into a number field, with the
// conversion's error.
TEST_F(SharedAttrTest, ListIntoNumberFieldWritesZeroWithError) {
    TestObjThing o(fz, 0, obj1);
    app->SetObjColor(obj1, 77);
    EXPECT_EQ(Write(&o, "color", NewListThing(fz, 4)), 1);
    EXPECT_EQ(app->GetObjColor(obj1), 0);
    ASSERT_EQ(windows.boxTexts.size(), 1u);
    EXPECT_EQ(windows.boxTexts[0], "Run-time error, line 4, can not convert to double\n");
}

// With flag 0x08 vectors appear in the script's axes (mode 1: z up) and go
// back into the engine's.
TEST_F(SharedAttrTest, AxisFlagConvertsVectors) {
    TestTrkThing t(fz, 0, trk);
    app->SetV(Vector(1, 2, 3), kClassTracker, trk, 17);
    fz->axisModeCell->Set(Num(1));
    EXPECT_EQ(Read(&t, "lockPos"), "(1, 2, 3)");
    EXPECT_EQ(Read(&t, "lockCoord"), "(1, 3, -2)");
    EXPECT_EQ(Write(&t, "lockCoord", Vec(4, 5, 6)), 1);
    Vector v;
    app->GetV(v, kClassTracker, trk, 17);
    EXPECT_EQ(v, Vector(4, -6, 5));
    EXPECT_EQ(Read(&t, "lockCoord"), "(4, 5, 6)");
}

// Transforms, float vectors, floats and bytes.
TEST_F(SharedAttrTest, OtherStoredTypes) {
    TestTrkThing t(fz, 0, trk);
    Transform place(1.0);
    place.t[0] = 1, place.t[1] = 2, place.t[2] = 3;
    ASSERT_TRUE(app->Set(kTypeXform, &place, sizeof place, kClassTracker, trk, kTestVectorChannel + 1));
    ASSERT_TRUE(app->SetFV(FVectoR(1, 2, 3), kClassTracker, trk, kTestVectorChannel + 2));
    ASSERT_TRUE(app->SetF(0.5f, kClassTracker, trk, kTestVectorChannel + 3));
    ASSERT_TRUE(app->SetC(-3, kClassTracker, trk, kTestVectorChannel + 4));
    fz->axisModeCell->Set(Num(1));
    {
        FzlHold v(t.Attr("place", 2));
        ASSERT_TRUE(v && v->Kind() == kFzlTransform);
        double c[12];
        v->Components(c);
        EXPECT_EQ(std::vector<double>(c, c + 12), (std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 3, -2}));
        EXPECT_EQ(v->line, 2);
        // What was read goes back unchanged.
        EXPECT_EQ(t.SetAttr("place", v.get(), nullptr), 1);
        Transform back;
        app->Get(kTypeXform, &back, sizeof back, kClassTracker, trk, kTestVectorChannel + 1);
        EXPECT_EQ(back, place);
    }
    EXPECT_EQ(Write(&t, "place", Vec(1, 2, 3)), 0);
    EXPECT_EQ(Read(&t, "tint"), "(1, 3, -2)");
    EXPECT_EQ(Write(&t, "tint", Vec(0.5, 0.25, 2)), 1);
    FVectoR f;
    app->GetFV(f, kClassTracker, trk, kTestVectorChannel + 2);
    EXPECT_EQ(f, FVectoR(0.5f, -2.0f, 0.25f));
    EXPECT_EQ(Read(&t, "spin"), "28.64788975654116");
    EXPECT_EQ(Write(&t, "spin", Num(90)), 1);
    EXPECT_EQ(app->GetF(kClassTracker, trk, kTestVectorChannel + 3), static_cast<float>(1.5707963267948966));
    EXPECT_EQ(Read(&t, "level"), "-3");
    EXPECT_EQ(Write(&t, "level", Num(-2.5)), 1);
    EXPECT_EQ(Read(&t, "level"), "-2");
    EXPECT_EQ(Write(&t, "level", Num(300)), 1);  // one byte is kept
    EXPECT_EQ(Read(&t, "level"), "44");
}

class ChannelTest : public BindingSceneTest {
protected:
    void SetUp() override {
        BindingSceneTest::SetUp();
        ASSERT_EQ(app->GetType(kClassObject, obj1, 270), kNodeList);
        KeyAccessor k(1, app, kClassObject, obj1, 270);
        for (int f : {0, 10, 20, 30}) k.SetKeyDbl(f, f * 0.5);
        k.SetKeyType(k.KeyIdx(10), 5);
    }
    std::vector<int> KeyFrames() {
        KeyAccessor k(1, app, kClassObject, obj1, 270);
        std::vector<int> out;
        for (int i = 0; i < k.NKey(); ++i) out.push_back(k.GetKeyTime(i));
        return out;
    }
};

TEST_F(ChannelTest, SuffixesAskAboutTheChannel) {
    TestObjThing o(fz, 0, obj1);
    struct Case {
        double frame;
        const char* name;
        const char* reads;
    };
    const Case cases[] = {
        {10, "focus", "5"},
        {10, "focusIsKeyed", "1"},
        {11, "focusIsKeyed", "0"},
        {10, "focusKeyType", "5"},
        {11, "focusKeyType", "0"},
        {11, "focusAnimated", "1"},
        {10.5, "focusIsKeyed", "1"},  // the frame rounds half to even
        {11.5, "focusIsKeyed", "0"},
        // Suffixes on rows that are no channel read the plain value.
        {10, "weightIsKeyed", "0.75"},
        {10, "weightAnimated", "0.75"},
        // Exactly a suffix: the whole name is looked up.
        {10, "Animated", "1"},
        // Nothing before the suffix: no row.
        {10, "IsKeyed", "null"},
    };
    app->SetI(1, kClassObject, obj1, 3);
    app->SetObjWeight(obj1, 0.75);
    for (const Case& c : cases) {
        SetFrame(c.frame);
        EXPECT_EQ(Read(&o, c.name), c.reads) << c.name << " at " << c.frame;
    }
    // A channel without keys is not animated.
    TestObjThing other(fz, 0, obj2);
    EXPECT_EQ(Read(&other, "focusAnimated"), "0");
}

// "IsKeyed" writes: 1 keeps (or makes) the key, 0 removes it, -1 removes it
// and every later key; an emptied channel gets its default key at frame 0.
TEST_F(ChannelTest, IsKeyedWritesKeepRemoveAndRemoveFrom) {
    TestObjThing o(fz, 0, obj1);
    SetFrame(10);
    EXPECT_EQ(Write(&o, "focusIsKeyed", Num(1)), 1);
    EXPECT_EQ(KeyFrames(), (std::vector<int>{0, 10, 20, 30}));
    EXPECT_EQ(Read(&o, "focusKeyType"), "5");  // untouched

    SetFrame(15);
    const std::string between = Read(&o, "focus");
    EXPECT_EQ(Write(&o, "focusIsKeyed", Num(1)), 1);
    EXPECT_EQ(KeyFrames(), (std::vector<int>{0, 10, 15, 20, 30}));
    EXPECT_EQ(Read(&o, "focus"), between);

    SetFrame(10);
    EXPECT_EQ(Write(&o, "focusIsKeyed", Num(0)), 1);
    EXPECT_EQ(KeyFrames(), (std::vector<int>{0, 15, 20, 30}));

    SetFrame(20);
    EXPECT_EQ(Write(&o, "focusIsKeyed", Num(-1)), 1);
    EXPECT_EQ(KeyFrames(), (std::vector<int>{0, 15}));

    SetFrame(0);
    EXPECT_EQ(Write(&o, "focusIsKeyed", Num(-0.7)), 1);  // rounds to -1
    EXPECT_EQ(KeyFrames(), (std::vector<int>{0}));
    KeyAccessor k(1, app, kClassObject, obj1, 270);
    EXPECT_EQ(k.Key(0)->v[0], k.DefaultKey().v[0]);
}

TEST_F(ChannelTest, KeyTypeAndPlainWrites) {
    TestObjThing o(fz, 0, obj1);
    SetFrame(20);
    EXPECT_EQ(Write(&o, "focusKeyType", Num(3.4)), 1);
    EXPECT_EQ(Read(&o, "focusKeyType"), "3");
    SetFrame(21);
    EXPECT_EQ(Write(&o, "focusKeyType", Num(7)), 1);  // no key here: nothing, still done
    EXPECT_EQ(KeyFrames(), (std::vector<int>{0, 10, 20, 30}));
    EXPECT_EQ(Write(&o, "focus", Num(2.25)), 1);
    EXPECT_EQ(KeyFrames(), (std::vector<int>{0, 10, 20, 21, 30}));
    EXPECT_EQ(Read(&o, "focus"), "2.25");
    EXPECT_EQ(Write(&o, "focus", nullptr), 0);
}

TEST_F(SharedAttrTest, PointAndVectorChannels) {
    TestTrkThing t(fz, 0, trk);
    SetFrame(4);
    EXPECT_EQ(Write(&t, "srch", Pt(0.5, 0.25)), 1);
    EXPECT_EQ(Read(&t, "srch"), "(0.5, 0.25)");
    EXPECT_EQ(Read(&t, "srchIsKeyed"), "1");
    EXPECT_EQ(Write(&t, "srch", Num(3)), 0);  // a point channel wants a point

    GenKey none{};
    ASSERT_TRUE(app->SetList(kTypeGenKey, &none, sizeof none, kClassTracker, trk, kTestVectorChannel));
    fz->axisModeCell->Set(Num(2));  // y and z exchanged
    EXPECT_EQ(Write(&t, "glow", Vec(1, 2, 3)), 1);
    KeyAccessor k(3, app, kClassTracker, trk, kTestVectorChannel);
    EXPECT_EQ(k.GetVec(4), Vector(1, 3, 2));
    EXPECT_EQ(Read(&t, "glow"), "(1, 2, 3)");
    EXPECT_EQ(Write(&t, "glow", Pt(1, 2)), 0);
}

// A shot of two images per frame reads field rows at half the frame.
TEST_F(SharedAttrTest, FieldRowsHalveTheFrameOnInterlacedShots) {
    KeyAccessor k(1, app, kClassShot, 0, 19);
    ASSERT_EQ(app->GetType(kClassShot, 0, 19), kNodeList);
    for (int f : {-1, 4, 5, 6, 10}) k.SetKeyDbl(f, 100 + f);
    TestShotThing s(fz, 0, 0);
    struct Case {
        int interlace;
        double frame;
        const char* reads;
    };
    const Case cases[] = {
        {1, 10, "105"}, {1, 11, "105"}, {2, 9, "104"}, {1, -1, "99"}, {0, 10, "110"}, {0, 11, "110"},
    };
    for (const Case& c : cases) {
        app->SetShotIntlc(0, c.interlace);
        SetFrame(c.frame);
        EXPECT_EQ(Read(&s, "color"), c.reads) << c.interlace << " " << c.frame;
    }
    // Per-frame elements too: writes land at the halved frame.
    app->SetShotIntlc(0, 1);
    SetFrame(7);
    ASSERT_EQ(Write(&s, "skip", Num(1)), 1);
    EXPECT_EQ(app->GetShotSkipFrame(0, 3), 1);
    EXPECT_EQ(Read(&s, "skip"), "1");
}

TEST_F(SharedAttrTest, SceneRowsHaveNoIndex) {
    FzlHold two(Num(2));
    EXPECT_EQ(fz->SharedSet(two.get(), nullptr, "axisMode", kSceneRows, 1, kClassScene, -1, -1), 1);
    EXPECT_EQ(app->GetI(kClassScene, 4), 2);
    FzlHold v(fz->SharedGet("axisMode", kSceneRows, 9, kClassScene, -1, -1));
    ASSERT_TRUE(v);
    EXPECT_EQ(v->Dbl(), 2);
    EXPECT_EQ(v->line, 9);
}

// A done tracker refuses its guarded rows with the lock message; the write
// is not reported as done.
TEST_F(SharedAttrTest, DoneTrackerRefusesGuardedRows) {
    TestTrkThing t(fz, 0, trk);
    app->SetI(2, kClassTracker, trk, 4);
    app->SetI(1, kClassTracker, trk, 14);
    SetFrame(0);
    const std::string size = Read(&t, "sizeuv");
    EXPECT_EQ(Write(&t, "kind", Num(5)), 0);
    EXPECT_EQ(Write(&t, "sizeuv", Pt(0.5, 0.5)), 0);
    EXPECT_EQ(app->GetI(kClassTracker, trk, 4), 2);
    EXPECT_EQ(Read(&t, "sizeuv"), size);
    ASSERT_EQ(windows.posted.size(), 2u);
    EXPECT_EQ(windows.posted[0].window, app->statusWindow);
    EXPECT_EQ(windows.posted[0].text, "Trying to change something that is locked!");
    // Unguarded rows still change, and a tracker that is not done takes them all.
    EXPECT_EQ(Write(&t, "gain", Num(0.5)), 1);
    app->SetI(0, kClassTracker, trk, 14);
    EXPECT_EQ(Write(&t, "kind", Num(5)), 1);
    EXPECT_EQ(app->GetI(kClassTracker, trk, 4), 5);
    EXPECT_EQ(windows.posted.size(), 2u);
}

// A binding whose entity is gone reads and writes nothing and says so.
TEST_F(SharedAttrTest, IndexOutOfRangeReadsAndWritesNothing) {
    const int n = app->NObj();
    TestObjThing gone(fz, 7, n);
    const RString before = app->DumpText();
    const int undoRecords = app->PendingCount();
    EXPECT_EQ(Read(&gone, "weight", 7), "null");
    EXPECT_EQ(Write(&gone, "weight", Num(3)), 0);
    EXPECT_EQ(Read(&gone, "index", 7), "null");  // the class's own names too
    FzlHold three(Num(3));
    EXPECT_EQ(fz->SharedSet(three.get(), nullptr, "weight", kObjRows, 7, kClassObject, -5, -1), 0);
    FzlHold v(fz->SharedGet("weight", kObjRows, 7, kClassObject, n + 100, -1));
    EXPECT_FALSE(v);
    EXPECT_EQ(app->DumpText(), before);
    EXPECT_EQ(app->PendingCount(), undoRecords);
    ASSERT_EQ(windows.boxTexts.size(), 5u);
    for (const std::string& t : windows.boxTexts) EXPECT_EQ(t, kRangeError);
    EXPECT_EQ(fz->errorCount, 5);
}

// Writes go straight into the open transaction of the store.
TEST_F(SharedAttrTest, WritesJoinTheOpenTransaction) {
    TestObjThing o(fz, 0, obj1);
    app->Begin();
    app->SetObjWeight(obj1, 1);
    app->Accept("Set-up");
    app->Begin();
    ASSERT_EQ(Write(&o, "weight", Num(9)), 1);
    app->Accept("Script");
    EXPECT_EQ(app->GetObjWeight(obj1), 9);
    app->UndoScene(0);
    EXPECT_EQ(app->GetObjWeight(obj1), 1);
}

}  // namespace
}  // namespace corvex::test
