// The blip list and blip elements of a shot frame, and the hierarchy
// children list, driven by scripts and checked against the stored records.

#include "engine/bindings/blip_bindings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/autotrack/blip.h"
#include "engine/bindings/tests/script_scene_test.h"

namespace blip_bindings_test {
namespace {

using namespace corvex;

// The base fixture runs the scripts; this one adds a camera's shot and a script variable B holding
// that shot's blip list. Tests store records directly through CvxI, run a script, then compare its
// variables with the records. Scripts count blips from 1 and the records from 0, so B[5] is the
// blip that Stored(f, 4) returns.
class BlipBindingTest : public test::ScriptSceneTest {
protected:
    // The shot must be known by the time the base SetUp returns, because SetUp then builds the
    // blip list from it.
    void BuildScene() override {
        cam = app->NewScene();
        shot = app->GetObjShot(cam);
    }
    void SetUp() override {
        ScriptSceneTest::SetUp();
        // The list is tied to a shot but not to a frame: #B and B[i] use the value that the
        // script's frame has when they are evaluated.
        fz->Find("B")->Set(new CvxBlipListThing(fz, 0, shot));
    }
    // Fills frame f with n blips, blip k linked to k of the frames around.
    void Fill(int f, int n) {
        for (int k = 0; k < n; ++k) {
            Blip b{};
            // Tracker 0 and object -1 mean none, and scripts read both as empty.
            b.trk = 0;
            b.uv = FPoint(0.1f * float(k), -0.25f);
            // Only blip 2 lacks a previous link, which makes B[3].previous the empty case.
            b.previous = k == 2 ? -1 : k;
            b.following = k;
            b.type = 1;
            b.size = 7;
            b.amplitude = 1000;
            b.obj = -1;
            app->AddBlip(shot, f, b);
        }
    }
    // Returns a copy, so a changed record reaches the scene only through SetBlip.
    Blip Stored(int f, int i) {
        Blip b{};
        app->GetBlip(shot, f, i, b);
        return b;
    }

    Pint cam = 0;
    ShInt shot = 0;
};

TEST_F(BlipBindingTest, ListCountsElementsKeepTheirFrameAndLinksFollow) {
    const test::ScriptRun empty = Run("frame = 3\nn = #B\nq = B[1] after = 1");
    ASSERT_EQ(empty.messages.size(), 1u);
    EXPECT_EQ(empty.messages[0], "Run-time error, line 3, blip index out of range\n");
    EXPECT_EQ(Num("n"), 0);

    // Three neighbouring frames are filled so that the links of a blip on frame 10 have records to
    // reach on 9 and 11.
    Fill(9, 6);
    Fill(10, 6);
    Fill(11, 6);
    // E is taken on frame 10 before the script moves to 11, so its frame must still read 10. B[3]
    // is evaluated after the move and therefore belongs to frame 11.
    RunClean(
        "frame = 10\n"
        "E = B[5]\n"
        "frame = 11\n"
        "f = E.frame\nnum = E.number\n"
        "P = E.previous\npf = P.frame\npn = P.number\n"
        "F = E.following\nff = F.frame\n"
        "none = B[3].previous\n"
        "t = E.type\ns = E.size\na = E.amplitude\nuv = E.uv\no = E.obj\ntr = E.trk\n");
    EXPECT_EQ(Num("f"), 10);
    EXPECT_EQ(Num("num"), 5);
    EXPECT_EQ(Num("pf"), 9);
    EXPECT_EQ(Num("pn"), 5);
    EXPECT_EQ(Num("ff"), 11);
    EXPECT_TRUE(Empty("none")) << "blip 3 of frame 11 has no previous";
    EXPECT_EQ(Num("t"), 1);
    EXPECT_EQ(Num("s"), 7);
    // Scripts see the amplitude as a fraction of 65535, so the stored 1000 reads as about 0.01526.
    EXPECT_DOUBLE_EQ(Num("a"), 1000 / 65535.0);
    EXPECT_TRUE(Empty("o"));
    EXPECT_TRUE(Empty("tr"));
    // A blip of a tracker names it.
    const TkInt t = app->NewTracker(cam);
    Blip owned = Stored(10, 4);
    // The record holds the tracker's ID, while the binding made from it holds the tracker's index
    // in idx[0].
    owned.trk = app->GetTrackerID(t);
    app->SetBlip(shot, 10, 4, owned);
    RunClean("frame = 10\nT = B[5].trk\n");
    auto* tb = dynamic_cast<CvxBindingThing*>(fz->Find("T")->Eval());
    ASSERT_NE(tb, nullptr);
    EXPECT_STREQ(tb->ClassName(), "CvxTrk");
    EXPECT_EQ(tb->idx[0], t);
    // The variable uv survives from the earlier run, since the second script does not assign it.
    // Blip 4 has u = 0.1f * 4, which is exactly 0.4f, so equality can be tested without a
    // tolerance.
    FzlRef* uv = fz->Find("uv")->Eval();
    double c[2];
    ASSERT_TRUE(uv && uv->Components(c) == 2);
    EXPECT_EQ(c[0], double(0.4f));
    EXPECT_EQ(c[1], -0.25);

    // New records, resetting a frame and every frame.
    RunClean("frame = 12\nN = new B\nn = #B\nt = N.type\np = N.previous\no = N.obj\na = N.amplitude\n");
    EXPECT_EQ(Num("n"), 1);
    EXPECT_EQ(Num("t"), 0);
    EXPECT_TRUE(Empty("p"));
    EXPECT_TRUE(Empty("o"));
    EXPECT_EQ(Num("a"), 0);
    const Blip fresh = Stored(12, 0);
    EXPECT_EQ(fresh.trk, 0);
    EXPECT_EQ(fresh.following, -1);
    EXPECT_EQ(fresh.size, 0);
    // Reset empties only the current frame: frame 10 drops to 0 while 11 keeps its 6 blips until
    // ResetAll.
    RunClean("frame = 10\nB.Reset()\nn10 = #B\nframe = 11\nn11 = #B\nB.ResetAll()\nm11 = #B\n");
    EXPECT_EQ(Num("n10"), 0);
    EXPECT_EQ(Num("n11"), 6);
    EXPECT_EQ(Num("m11"), 0);
    for (int f : {9, 10, 11, 12}) EXPECT_EQ(app->NBlip(shot, f), 0) << f;
}

TEST_F(BlipBindingTest, SettingsWriteTheRecordOrRefuseIt) {
    Fill(8, 6);
    Fill(9, 6);
    Fill(10, 6);
    const Pint obj = app->NewObj(1);
    // E is B[2] on frame 10, record 1. P is B[4] on frame 9, so the link is stored as index 3. The
    // object is set and read back before null clears it to -1.
    RunClean(
        "frame = 10\nE = B[2]\n"
        "E.amplitude = 0.5\nE.type = -0.9\nE.size = 12.7\n"
        "frame = 9\nP = B[4]\nframe = 10\nE.previous = P\n"
        "E.obj = Obj[2]\no = E.obj\nonm = o.nm\nE.obj = null\no2 = E.obj\n"
        "E.trk = null\n");
    Blip b = Stored(10, 1);
    // Amplitude is rounded where type and size are truncated: 0.5 * 65535 is 32767.5 and is stored
    // as 32768.
    EXPECT_EQ(b.amplitude, 32768);
    EXPECT_EQ(b.type, 0) << "truncated toward zero";
    EXPECT_EQ(b.size, 12);
    EXPECT_EQ(b.previous, 3);
    EXPECT_EQ(b.obj, -1);
    EXPECT_EQ(b.trk, 0);
    EXPECT_TRUE(Empty("o2"));
    RString name;
    app->GetObjName(obj, name);
    FzlRef* onm = fz->Find("onm")->Eval();
    ASSERT_NE(onm, nullptr);
    RString got;
    onm->Str(got);
    EXPECT_EQ(std::string(got), std::string(name));

    // A previous link must point to the frame just before and a following link to the one just
    // after, so from frame 10 both frame 8 as previous and frame 9 as following are refused.
    struct Case {
        const char* script;
        const char* message;
    } cases[] = {
        {"frame = 8\nP = B[1]\nframe = 10\nE = B[2]\nE.previous = P after = 1",
         "blip is on a different frame"},
        {"frame = 9\nP = B[1]\nframe = 10\nE = B[2]\nE.following = P after = 1",
         "blip is on a different frame"},
        {"frame = 9\nP = Obj[1]\nframe = 10\nE = B[2]\nE.previous = P after = 1", "object not a blip"},
        {"frame = 9\nP = B[1]\nframe = 10\nE = B[2]\nE.obj = P after = 1", "not an object"},
        {"frame = 9\nP = 3\nframe = 10\nE = B[2]\nE.trk = P after = 1", "not an object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        // The cases share one record, so each takes its own snapshot and compares whole records,
        // which catches a partial write to any field.
        const Blip before = Stored(10, 1);
        const test::ScriptRun r = Run(c.script);
        ASSERT_GE(r.messages.size(), 1u);
        EXPECT_EQ(r.messages.front(), std::string("Run-time error, line 0, ") + c.message + "\n");
        const Blip after = Stored(10, 1);
        EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << "the record stays unchanged";
    }
    // A blip of another shot is refused as well.
    fz->Find("Q")->Set(new CvxBlipThing(fz, 0, shot + 1, 9, 0));
    // Q lies on frame 9, the right frame for a previous link, which leaves its shot as the only
    // reason to refuse it.
    const Blip before = Stored(10, 1);
    const test::ScriptRun r = Run("frame = 10\nE = B[2]\nE.previous = Q after = 1");
    ASSERT_GE(r.messages.size(), 1u);
    EXPECT_EQ(r.messages.front(), "Run-time error, line 0, blip is on a different shot\n");
    const Blip after = Stored(10, 1);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);

    // Wrong kinds and empty records are refused without a message.
    FzlHold e(new CvxBlipThing(fz, 0, shot, 10, 1));
    FzlHold text(NewFzlStr(fz, "x", 0));
    for (const char* n : {"type", "size", "amplitude", "uv", "number", "frame"})
        EXPECT_EQ(e->SetAttr(n, text.get(), nullptr), 0) << n;
    Blip gone = Stored(10, 4);
    // A type of -1 marks the record as empty: a binding to it reads null and refuses writes.
    gone.type = -1;
    app->SetBlip(shot, 10, 4, gone);
    FzlHold hole(new CvxBlipThing(fz, 0, shot, 10, 4));
    FzlHold one(NewFzlDbl(fz, 1, 0));
    EXPECT_EQ(hole->SetAttr("size", one.get(), nullptr), 0);
    FzlHold read(hole->Attr("size", 0));
    EXPECT_EQ(read.get(), nullptr);
    FzlHold past(new CvxBlipThing(fz, 0, shot, 10, 9));
    // Cleared so that the count of 1 below comes from this read alone: index 9 is past the 6 blips
    // of the frame.
    fz->errorCount = 0;
    FzlHold beyond(past->Attr("size", 0));
    EXPECT_EQ(beyond.get(), nullptr);
    EXPECT_EQ(fz->errorCount, 1) << "object index out of range";
}

TEST_F(BlipBindingTest, HierarchyChildrenList) {
    // The camera is Obj[1], so a is Obj[2] and b is Obj[3] in the scripts.
    const Pint a = app->NewObj(1), b = app->NewObj(1);
    RunClean("n0 = #Obj[2].arbChildren\n");
    EXPECT_EQ(Num("n0"), 0);
    app->SetObjArbParent(b, a);
    RunClean("C = Obj[2].arbChildren\nn = #C\nc = C[1]\nsame = c == Obj[3]\n");
    EXPECT_EQ(Num("n"), app->NObjArbChildren(a));
    ASSERT_EQ(app->NObjArbChildren(a), 1);
    EXPECT_EQ(Num("same"), 1);
    // The list has one child, so element 2 is just past its end.
    const test::ScriptRun r = Run("q = Obj[2].arbChildren[2] after = 1");
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0], "Run-time error, line 1, object index out of range\n");
}

}  // namespace
}  // namespace blip_bindings_test
