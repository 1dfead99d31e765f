// The extra-point bindings driven by scripts on a scene with a camera path,
// projections checked against the engine's own projector.

#include "engine/bindings/extra_bindings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "engine/bindings/tests/script_scene_test.h"
#include "engine/scene/camera_projector.h"
#include "engine/scene/thing.h"

namespace extra_bindings_test {
namespace {

using namespace corvex;

// Scripts work on a shot with a seeded camera path, and what they read is compared with the same
// values taken from the engine. Extra points, like objects, count from 1 in scripts and from 0 in
// CvxI.
class ExtraBindingTest : public test::ScriptSceneTest {
protected:
    void BuildScene() override {
        shotkit::ShotKitOptions o = ShotOf(9, 12);
        o.seedPath = true;
        BuildShot(o);
    }
    void SetVec(const char* name, const Vector& v) { fz->Find(name)->Set(NewFzlVector(fz, v, 0)); }
    // The components start as NaN, which equals nothing, so a missing or non-vector value fails
    // the caller's comparison.
    Vector Vec(const char* name) {
        FzlRef* v = fz->Find(name)->Eval();
        double c[3] = {NAN, NAN, NAN};
        if (v && v->Kind() == kFzlVector) v->Components(c);
        return Vector(c[0], c[1], c[2]);
    }
};

TEST_F(ExtraBindingTest, ProjectionsMatchTheProjectorInFrontAndBehind) {
    const int frame = 4;
    Transform cam;
    app->GetObjTrans(0, frame, cam);
    // The third row of the camera's rotation is its viewing direction, so adding a multiple of it
    // to eye moves a point ahead of the camera or behind it.
    const Vector eye(cam.t[0], cam.t[1], cam.t[2]), ahead(cam.r[2][0], cam.r[2][1], cam.r[2][2]);
    int inFrontSeen[2] = {0, 0};
    for (double side : {10.0, -10.0}) {
        SCOPED_TRACE(side);
        const int p = app->AddExtra();
        // Places the point 10 units ahead or behind, with a small offset that keeps it off the
        // viewing axis so u and v are not trivially zero.
        app->SetExtraPos(p, 0, eye + ahead * side + Vector(0.3, -0.2, 0.1));
        Map3DUV map(app);
        map.SetOverall(Transform(1.0), frame, 0);
        PoinT want(0, 0);
        // The projector's answer is the reference, for the point behind the camera as well.
        const int front = map.ToUV(app->GetExtraPos(p, frame), &want);
        ++inFrontSeen[front ? 1 : 0];
        // Each value is read as a plain attribute and as a call naming the camera, Obj[1]; both
        // forms must agree with the projector at this frame.
        RunClean("frame = " + std::to_string(frame) + "\nE = Extra[" + std::to_string(p + 1) +
                 "]\nf = E.inFront\nu = E.u\npu = E.pu\nv = E.v\npv = E.pv\nuv = E.uv\npuv = E.puv\n"
                 "mf = E.inFront(Obj[1])\nmu = E.u(Obj[1])\nmuv = E.puv(Obj[1])\n");
        EXPECT_EQ(Num("f"), front);
        EXPECT_EQ(Num("mf"), front);
        EXPECT_EQ(Num("u"), want.x);
        EXPECT_EQ(Num("pu"), want.x);
        EXPECT_EQ(Num("mu"), want.x);
        EXPECT_EQ(Num("v"), want.y);
        EXPECT_EQ(Num("pv"), want.y);
        for (const char* name : {"uv", "puv", "muv"}) {
            FzlRef* pt = fz->Find(name)->Eval();
            double c[2] = {NAN, NAN};
            ASSERT_TRUE(pt && pt->Components(c) == 2) << name;
            EXPECT_EQ(c[0], want.x);
            EXPECT_EQ(c[1], want.y);
        }
    }
    // Guards the loop itself: if both points fell on one side, the comparisons above could pass
    // without covering the other.
    EXPECT_EQ(inFrontSeen[0], 1) << "one point behind the camera";
    EXPECT_EQ(inFrontSeen[1], 1) << "one point in front";
}

TEST_F(ExtraBindingTest, PositionLockCloneAndRefusals) {
    SetVec("P", Vector(1.5, -2, 3.25));
    // The axis setting may change how a position is expressed, but a vector written and read under
    // the same mode must come back unchanged.
    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        RunClean("axisMode = " + std::to_string(mode) + "\nE = new Extra\nE.vec = P\nv = E.vec\n");
        const Vector v = Vec("v");
        EXPECT_DOUBLE_EQ(v.x, 1.5);
        EXPECT_DOUBLE_EQ(v.y, -2);
        EXPECT_DOUBLE_EQ(v.z, 3.25);
    }
    const int p = app->NExtra() - 1;
    const Vector before = app->GetExtraPos(p, 0);
    app->SetExtraLock(p, 1);
    FzlHold e(new CvxExtraPtThing(fz, 0, p));
    FzlHold q(NewFzlVector(fz, Vector(9, 9, 9), 0));
    EXPECT_EQ(e->SetAttr("vec", q.get(), nullptr), 0) << "a locked point's write is not done";
    const Vector after = app->GetExtraPos(p, 0);
    EXPECT_EQ(after.x, before.x);
    EXPECT_EQ(after.y, before.y);
    EXPECT_EQ(after.z, before.z);
    // Unlocked again so the point is an ordinary one for the script below.
    app->SetExtraLock(p, 0);

    const int n = app->NExtra();
    RunClean("E = Extra[" + std::to_string(p + 1) +
             "]\nC = E.Clone()\ncn = C.nm\nen = E.nm\n"
             "E.isSelected = 1\ns = E.isSelected\nS = Scene.selected\nsn = S.nm\n");
    // Clone adds one point under a name of its own; the selection is then read back through Scene.
    EXPECT_EQ(app->NExtra(), n + 1);
    EXPECT_NE(Str("cn"), Str("en"));
    EXPECT_EQ(Num("s"), 1);
    EXPECT_EQ(Str("sn"), Str("en"));

    const char* const kNoFunction = "Call, but not a function, or no member functions";
    // A wrong argument count, a non-object argument and an unknown name all end in the same
    // message.
    for (const char* call : {"q = E.Clone(1)", "q = E.u(5)", "q = E.u()", "q = E.Nothing(Obj[1])"}) {
        SCOPED_TRACE(call);
        const test::ScriptRun r = Run(std::string("E = Extra[1]\n") + call + " after = 1");
        ASSERT_EQ(r.messages.size(), 1u);
        EXPECT_EQ(r.messages[0], std::string("Run-time error, line 2, ") + kNoFunction + "\n");
    }
    // The script can still ask a deleted point for willDelete, and the point count is back to n
    // when the run is over.
    RunClean("E = Extra[1]\nw0 = E.willDelete\ndelete E\nw1 = E.willDelete\n");
    EXPECT_EQ(Num("w0"), 0);
    EXPECT_EQ(Num("w1"), 1);
    EXPECT_EQ(app->NExtra(), n);
}

// A script that deletes a point before the selected one: the next command on
// the selection must act on the point the user selected, not on the one that
// took its number.
TEST_F(ExtraBindingTest, DeletingAnEarlierPointKeepsTheSelectionOnItsPoint) {
    const int n = app->NExtra();
    for (int i = 0; i < 4; i++) app->SetExtraName(app->AddExtra(), ("P" + std::to_string(i)).c_str());
    // With P0 to P3 added last, #Extra - 1 picks P2 and #Extra - 3 picks P0. Deleting P0 shifts P2
    // down by one, so a selection kept as a bare number would now mean P3.
    RunClean("Extra[#Extra - 1].isSelected = 1\ndelete Extra[#Extra - 3]\n");
    ASSERT_EQ(app->NExtra(), n + 3);
    // The next command on the selection, as the delete key gives it.
    std::unique_ptr<Thing> selected(app->SelectedThing());
    ASSERT_NE(selected, nullptr);
    selected->Kill();
    std::string left;
    RString name;
    for (int p = n; p < app->NExtra(); p++) {
        app->GetExtraName(p, name);
        left += std::string(name) + " ";
    }
    // Kill has removed P2; a selection that slipped to the next point would leave P1 and P2.
    EXPECT_EQ(left, "P1 P3 ");
}

}  // namespace
}  // namespace extra_bindings_test
