// Object and camera bindings on a shot-kit scene of three shots (three
// cameras) and two moving objects: the lists, pose keys, the Z-up camera
// form, solver modes, hierarchy channels, lens parameters and check lines.

#include "engine/bindings/obj_bindings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "engine/bindings/mesh_bindings.h"
#include "engine/bindings/shot_bindings.h"
#include "engine/bindings/tests/script_scene_test.h"
#include "engine/scene/object_paths.h"

namespace {

using namespace corvex;

// Drives the object bindings directly, without running script text: a test takes a binding from
// Global or MakeObjBinding, reads it with Attr, Elem or Assoc, writes it with SetAttr, calls its
// methods with FunEval, and compares the outcome with the app's accessors or the kit's truth. The
// current frame is shared state in fz->frameCell, so SetFrame has to come before a per-frame read
// or write. Refusals show in fz->errorCount and in the box texts that windows collects. Lists,
// vertices and lens parameters count from 1 on the binding side and from 0 in the app.
class ObjBindingTest : public test::ScriptSceneTest {
protected:
    // The tests count on this layout: cameras first, then moving objects 3 and 4, the first under
    // camera 0 and the second under camera 1, with camera 2 left without one. Each camera runs
    // over frames 0 to 11.
    void BuildScene() override {
        shotkit::ShotKitOptions o;
        o.cameras.resize(3);
        for (int c = 0; c < 3; ++c) o.cameras[c].last = 11;
        o.cameras[1].path.kind = shotkit::PathKind::Dolly;
        o.points.count = 30;
        o.objects.resize(2);
        o.objects[0].camera = 0;
        o.objects[1].camera = 1;
        BuildShot(o);
    }
    // The name must exist, since the found entry is used unchecked. Callers keep the result as a
    // plain pointer and do not release it, unlike values from Attr and Elem, which go into a
    // FzlHold.
    FzlRef* Global(const char* name) { return fz->Find(name)->Eval(); }
    void SetFrame(double f) { fz->frameCell->Set(NewFzlDbl(fz, f, 0)); }
    // The object a binding value names, -1 for none or another value.
    static int ObjectOf(FzlRef* v) {
        // The cast gives null both for a null value and for a binding of another type, so -1
        // covers the two.
        auto* b = dynamic_cast<CvxObjThing*>(v);
        return b ? b->index : -1;
    }
    // i counts from 1, as in scripts; 0 or a number past the end comes back as -1.
    int ElemObject(FzlRef* list, int i) {
        FzlHold v(list->Elem(i, 4));
        return ObjectOf(v.get());
    }
    // The key is usually made inline by S or N, so it is held here for the length of the lookup.
    int AssocObject(FzlRef* list, FzlRef* key) {
        FzlHold k(key);
        FzlHold v(list->Assoc(key, 4));
        return ObjectOf(v.get());
    }
    // A missing attribute reads as NaN, which equals no number, so a check against an expected
    // value cannot pass by accident.
    double Num(FzlRef* b, const char* name) {
        FzlHold v(b->Attr(name, 3));
        return v ? v->Dbl() : std::nan("");
    }
    bool IsNull(FzlRef* b, const char* name) {
        FzlHold v(b->Attr(name, 3));
        return !v;
    }
    // Takes a value made inline and holds it across the write. Values a test already holds, or a
    // null, go to SetAttr directly instead. The result is 1 for a write that was taken and 0 for
    // one that was refused or not handled.
    int Write(FzlRef* b, const char* name, FzlRef* value) {
        FzlHold v(value);
        return b->SetAttr(name, value, nullptr);
    }
    FzlRef* N(double d) { return NewFzlDbl(fz, d, 0); }
    FzlRef* S(const char* s) { return NewFzlStr(fz, s, 0); }
    // A method call with the given (floating) arguments; the result as held.
    FzlRef* Call(FzlRef* b, const char* name, std::initializer_list<FzlRef*> values) {
        Tab<FzlRef*> args;
        for (FzlRef* v : values) args.Append(v ? v->AddRef() : nullptr);
        FzlRef* r = b->FunEval(name, args, 11);
        if (r) r->AddRef();
        for (int i = 0; i < args.Count(); ++i)
            if (args[i]) args[i]->Release();
        return r;
    }
    // The number a call gives (NaN for none), its result released.
    double CallNum(FzlRef* b, const char* name, std::initializer_list<FzlRef*> values) {
        FzlRef* r = Call(b, name, values);
        const double d = r ? r->Dbl() : std::nan("");
        if (r) r->Release();
        return d;
    }
    // Whether a call reported an error containing text.
    bool Reports(const char* text, const std::function<void()>& call) {
        // Box texts pile up over a test, so a matching last box could be an old one; the count
        // going up by exactly one ties it to this call. The empty check must come before back().
        const int errors = fz->errorCount;
        call();
        return fz->errorCount == errors + 1 && !windows.boxTexts.empty() &&
               windows.boxTexts.back().find(text) != std::string::npos;
    }

    test::TestWindows windows;  // takes the run-time error boxes
};

TEST_F(ObjBindingTest, CameraListCountsCamerasInObjectOrder) {
    FzlRef* cams = Global("Cam");
    FzlRef* objs = Global("Obj");
    ASSERT_NE(cams, nullptr);
    ASSERT_NE(objs, nullptr);
    EXPECT_EQ(cams->Count(), 3);
    EXPECT_EQ(objs->Count(), app->NObj());
    EXPECT_EQ(objs->Count(), 5);
    EXPECT_EQ(truth.objects[0].object, 3) << "the kit puts its cameras first";
    // List position c + 1 is the kit's camera c.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(ElemObject(cams, c + 1), truth.cameras[c].object) << c;
    // A new camera comes after the moving objects, and is still the fourth.
    FzlHold made(cams->OpNew());
    // Objects 0 to 4 exist, so the new camera is object 5 but list position 4: the list skips the
    // moving objects 3 and 4 instead of using the object index.
    const int fourth = ObjectOf(made.get());
    EXPECT_EQ(fourth, 5);
    EXPECT_EQ(cams->Count(), 4);
    EXPECT_EQ(ElemObject(cams, 4), fourth);
    const int errors = fz->errorCount;
    // With four cameras, 0 and 5 lie just outside each end, and each adds one error.
    EXPECT_EQ(ElemObject(cams, 0), -1);
    EXPECT_EQ(ElemObject(cams, 5), -1);
    EXPECT_EQ(fz->errorCount, errors + 2);
    // By name, whatever the index; a moving object of that name is no camera.
    app->SetObjName(truth.cameras[2].object, "Witness");
    EXPECT_EQ(AssocObject(cams, S("Witness")), truth.cameras[2].object);
    app->SetObjName(truth.objects[0].object, "Witness2");
    EXPECT_EQ(AssocObject(cams, S("Witness2")), -1);
}

TEST_F(ObjBindingTest, NameLookupTakesTheLowerIndexAndIsExact) {
    FzlRef* objs = Global("Obj");
    const int a = truth.objects[0].object, b = truth.objects[1].object;
    ASSERT_LT(a, b);
    // The higher index is named first, so a lookup that went by the order of naming would return b
    // and fail.
    app->SetObjName(b, "Twin");
    app->SetObjName(a, "Twin");
    EXPECT_EQ(AssocObject(objs, S("Twin")), a);
    EXPECT_EQ(AssocObject(objs, S("twin")), -1);
    const int errors = fz->errorCount;
    // A number is an error as a key even though 1 is a good list position: Assoc does not fall
    // back to the index.
    EXPECT_EQ(AssocObject(objs, N(1)), -1);
    EXPECT_EQ(fz->errorCount, errors + 1);
    ASSERT_FALSE(windows.boxTexts.empty());
    EXPECT_NE(windows.boxTexts.back().find("bad associative key"), std::string::npos);
}

TEST_F(ObjBindingTest, ShotObjectsIncludeTheCameraAndNewOnesJoinIt) {
    const ShInt s = truth.cameras[1].shot;
    // The list is made straight from the shot number, without going through a shot binding.
    FzlHold list(new CvxShotObjListThing(fz, 0, s));
    EXPECT_EQ(list->Count(), 2);
    EXPECT_EQ(ElemObject(list.get(), 1), truth.cameras[1].object);
    EXPECT_EQ(ElemObject(list.get(), 2), truth.objects[1].object);
    FzlHold made(list->OpNew());
    const int o = ObjectOf(made.get());
    // The accessors below need a real index, so a failed OpNew, which gives -1, stops the test
    // here.
    ASSERT_GE(o, 0);
    EXPECT_EQ(app->GetObjShot(o), s);
    // Being in the shot is not enough: the new object must also hang under that shot's camera, as
    // the kit's own object does.
    EXPECT_EQ(app->GetObjParent(o), truth.cameras[1].object);
    EXPECT_EQ(list->Count(), 3);
}

TEST_F(ObjBindingTest, ZupTransOfAnIdentityCameraAndItsWriteBack) {
    const Pint c = truth.cameras[0].object;
    SetFrame(3);
    // The key has to sit on the current frame, 3, because the binding reads and writes there.
    app->SetObjTrans(c, 3, Transform(1.0), 2, xfkey_default_keytype);
    FzlHold cam(MakeObjBinding(fz, c, 0));
    FzlHold z(cam->Attr("zuptrans", 3));
    ASSERT_TRUE(z);
    double m[12];
    ASSERT_EQ(z->Components(m), 12);
    // Nine rotation numbers, then the translation. Taken in threes, the rotation is (1,0,0),
    // (0,0,-1), (0,1,0): the identity with its y and z axes exchanged and one sign turned, a
    // quarter turn about x.
    const double want[12] = {1, 0, 0, 0, 0, -1, 0, 1, 0, 0, 0, 0};
    // The store keeps angles, so the identity comes back within rounding.
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(m[i], want[i], 1e-15) << i;
    // Puts the kit's pose back over the identity first, so that finding the identity below proves
    // the write did it. The values in z were read earlier and are not affected.
    app->SetObjTrans(c, 3, truth.cameras[0].pose[3], 2, xfkey_default_keytype);
    EXPECT_EQ(cam->SetAttr("zuptrans", z.get(), nullptr), 1);
    Transform back;
    app->GetObjTrans(c, 3, back);
    const Transform id(1.0);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(back.r[i][j], id.r[i][j], 1e-15) << i << j;
        EXPECT_NEAR(back.t[i], 0, 1e-12);
    }
}

TEST_F(ObjBindingTest, ChannelWritesKeyOnlyTheirChannel) {
    const Pint o = truth.objects[0].object;
    FzlHold b(MakeObjBinding(fz, o, 0));
    SetFrame(6);
    HexKey k{};
    app->GetObjHex(o, 6, k, 2);
    // Flag 2 is how the checks below recognise a key at the frame, so it must not be there before
    // the first write.
    ASSERT_NE(k.flag, 2) << "the kit keys its objects at frame 0 only";
    EXPECT_EQ(Write(b.get(), "X", N(3.5)), 1);
    app->GetObjHex(o, 6, k, 2);
    EXPECT_EQ(k.flag, 2);
    EXPECT_EQ(k.v[0], 3.5);
    // Bits 0x100 to 0x2000 mark unkeyed channels, in the order of k.v. Keying x clears 0x100,
    // which leaves 0x3E00 of 0x3F00; the low six bits keep the default key type.
    EXPECT_EQ(k.type & 0x3F00, 0x3E00) << "y, z, tilt, pan and roll unkeyed";
    EXPECT_EQ(k.type & 0x3F, xfkey_default_keytype & 0x3F);
    EXPECT_EQ(Write(b.get(), "Y", N(-2)), 1);
    app->GetObjHex(o, 6, k, 2);
    EXPECT_EQ(k.type & 0x3F00, 0x3C00);
    EXPECT_EQ(Num(b.get(), "Y"), -2);
    // Angles are degrees to scripts.
    EXPECT_EQ(Write(b.get(), "pan", N(30)), 1);
    app->GetObjHex(o, 6, k, 2);
    EXPECT_DOUBLE_EQ(k.v[4], 30 * M_PI / 180);
    EXPECT_DOUBLE_EQ(Num(b.get(), "pan"), 30);
    // Pan is channel 4, so its bit is 0x1000: 0x3C00 without it is 0x2C00, with z, tilt and roll
    // still unkeyed.
    EXPECT_EQ(k.type & 0x3F00, 0x2C00);
    // A string is no number: the name is not handled.
    EXPECT_EQ(Write(b.get(), "Z", S("high")), 0);
}

TEST_F(ObjBindingTest, SolverModeByNameIgnoringCase) {
    FzlHold b(MakeObjBinding(fz, truth.cameras[0].object, 0));
    // The match ignores case, but reading back gives the table's own spelling, and an unknown name
    // returns 0 and leaves the mode as it was.
    EXPECT_EQ(Write(b.get(), "mode", S("refine tripod")), 1);
    EXPECT_EQ(app->GetSolverMode(truth.cameras[0].object), 3);
    FzlHold m(b->Attr("mode", 3));
    RString s;
    m->Str(s);
    EXPECT_STREQ(s, "Refine Tripod");
    EXPECT_EQ(Write(b.get(), "mode", S("sideways")), 0);
    EXPECT_EQ(app->GetSolverMode(truth.cameras[0].object), 3);
}

TEST_F(ObjBindingTest, HierarchyChannelNames) {
    const Pint o = truth.objects[1].object;
    FzlHold b(MakeObjBinding(fz, o, 0));
    SetFrame(2);
    // The digit counts from 1, so arbLock4 is values[3]; 30 degrees are stored as about 0.5236.
    EXPECT_EQ(Write(b.get(), "arbLock4", N(30)), 1);
    double values[7] = {0, 0, 0, 0, 0, 0, 0};
    app->GetArbChannelData(3, o, 2, values);
    EXPECT_NEAR(values[3], 30 * M_PI / 180, 1e-12) << "the first rotation, stored in radians";
    EXPECT_NEAR(Num(b.get(), "arbLock4"), 30, 1e-9);
    EXPECT_EQ(Write(b.get(), "arbLock7", N(1.5)), 1);
    app->GetArbChannelData(3, o, 2, values);
    EXPECT_NEAR(values[6], 1.5, 1e-12) << "the scale, not converted";
    EXPECT_TRUE(IsNull(b.get(), "arbLock8"));
    // A write without a channel digit addresses channel 0, unconverted.
    EXPECT_EQ(Write(b.get(), "arbLock8", N(0.25)), 1);
    app->GetArbChannelData(3, o, 2, values);
    EXPECT_NEAR(values[0], 0.25, 1e-12);
    // The rotation written earlier is still there, so the write above touched channel 0 alone.
    EXPECT_NEAR(values[3], 30 * M_PI / 180, 1e-12);
}

TEST_F(ObjBindingTest, LensParameterKeys) {
    const Pint o = truth.cameras[0].object;
    // The lens type decides how many parameters the object has; this one gives the three or more
    // that lensparam3 needs.
    app->ChangeObjAdvLensType(o, 2);
    ASSERT_GE(app->GetObjNumAdvLensParm(o), 3);
    FzlHold b(MakeObjBinding(fz, o, 0));
    for (int f : {2, 4, 6, 8}) {
        SetFrame(f);
        EXPECT_EQ(Write(b.get(), "lensparam3", N(0.01 * f)), 1);
    }
    // Parameter 3 of the binding is index 2 in the app.
    auto keyed = [&](int f) { return app->ObjAdvLensParmKeyIdx(2, o, f) >= 0; };
    ASSERT_TRUE(keyed(2) && keyed(4) && keyed(6) && keyed(8));
    SetFrame(4);
    EXPECT_EQ(Num(b.get(), "lensparam3IsKeyed"), 1);
    // Writing 0 removes the key at the current frame and leaves its neighbours.
    EXPECT_EQ(Write(b.get(), "lensparam3IsKeyed", N(0)), 1);
    EXPECT_FALSE(keyed(4));
    EXPECT_TRUE(keyed(2) && keyed(6) && keyed(8));
    SetFrame(6);
    // Writing -1 removes the key at the current frame and those after it: at frame 6, keys 6 and 8
    // go and 2 stays.
    EXPECT_EQ(Write(b.get(), "lensparam3IsKeyed", N(-1)), 1);
    EXPECT_FALSE(keyed(6) || keyed(8));
    EXPECT_TRUE(keyed(2));
    SetFrame(5);
    // Read after the earlier keys were removed, because the new key must freeze the value the
    // parameter has at this moment, not change it.
    const double before = app->GetObjAdvLensParm(2, o, 5);
    EXPECT_EQ(Write(b.get(), "lensparam3IsKeyed", N(1)), 1);
    EXPECT_TRUE(keyed(5));
    EXPECT_EQ(app->GetObjAdvLensParm(2, o, 5), before);
    // Numbers outside the parameters are refused with an error, not ignored.
    for (const char* bad : {"lensparam0", "lensparam129", "lensparam0IsKeyed", "lensmode0"}) {
        const int errors = fz->errorCount;
        EXPECT_EQ(Write(b.get(), bad, N(1)), 0) << bad;
        EXPECT_EQ(fz->errorCount, errors + 1) << bad;
        EXPECT_NE(windows.boxTexts.back().find("Bad parameter number"), std::string::npos) << bad;
    }
    EXPECT_TRUE(IsNull(b.get(), "lensparam0"));
    EXPECT_TRUE(IsNull(b.get(), "lensparam129"));
}

TEST_F(ObjBindingTest, CheckLinesMadeReadAndDeleted) {
    const Pint o = truth.objects[0].object;
    FzlHold b(MakeObjBinding(fz, o, 0));
    FzlHold lines(b->Attr("line", 3));
    ASSERT_TRUE(lines);
    EXPECT_EQ(lines->Count(), 0);
    FzlHold first(lines->OpNew());
    ASSERT_TRUE(first);
    auto point = [&](FzlRef* c, const char* end) {
        FzlHold p(c->Attr(end, 3));
        // Starts from a value no check expects, so a missing point cannot pass for a real one.
        double uv[2] = {9, 9};
        if (p) p->Components(uv);
        return std::make_pair(uv[0], uv[1]);
    };
    EXPECT_EQ(point(first.get(), "beginning"), std::make_pair(-0.2, 0.5));
    EXPECT_EQ(point(first.get(), "ending"), std::make_pair(0.2, 0.5));
    EXPECT_EQ(Num(first.get(), "type"), 0);
    FzlHold second(lines->OpNew());
    EXPECT_EQ(Write(second.get(), "type", N(2)), 1);
    EXPECT_EQ(Write(second.get(), "ending", NewFzlPoint(fz, PoinT(0.7, -0.1), 0)), 1);
    EXPECT_EQ(lines->Count(), 2);
    EXPECT_EQ(first->OpDelete(), 1);
    EXPECT_EQ(lines->Count(), 1);
    // Deleting the first line moves the second up to position 1, so it is fetched afresh there
    // rather than read through the older binding.
    FzlHold now(lines->Elem(1, 3));
    EXPECT_EQ(Num(now.get(), "type"), 2);
    EXPECT_EQ(point(now.get(), "ending"), std::make_pair(0.7, -0.1));
    const int errors = fz->errorCount;
    // Reading an unknown name and giving a number where a point is needed each report one error,
    // hence the two below.
    EXPECT_TRUE(IsNull(now.get(), "colour"));
    EXPECT_EQ(Write(now.get(), "beginning", N(1)), 0);
    EXPECT_EQ(fz->errorCount, errors + 2);
}

TEST_F(ObjBindingTest, TableRowsAndUserAttributesFollowTheHandWrittenNames) {
    const Pint o = truth.objects[0].object;
    FzlHold b(MakeObjBinding(fz, o, 0));
    EXPECT_EQ(Write(b.get(), "nm", S("Crate")), 1);
    RString name;
    app->GetObjName(o, name);
    EXPECT_STREQ(name, "Crate");
    EXPECT_EQ(Write(b.get(), "worldSize", N(12.5)), 1);
    EXPECT_EQ(app->GetObjWorldSize(o), 12.5);
    EXPECT_EQ(Write(b.get(), "maxTrackerCount", N(44)), 1);
    EXPECT_EQ(app->GetObjMaxTrackerCount(o), 44);
    EXPECT_EQ(Num(b.get(), "isCamera"), 0);
    // The temporary hold lasts to the end of the full expression, so the camera binding is still
    // alive while ObjectOf looks at it.
    EXPECT_EQ(ObjectOf(FzlHold(b->Attr("cam", 3)).get()), truth.cameras[0].object);
    // The table's rows count 85 names and the terminator.
    int rows = 0;
    while (kObjectAttrTable[rows].name) ++rows;
    EXPECT_EQ(rows, 85);
}

TEST_F(ObjBindingTest, LensParameterMethodsCountFromOne) {
    const Pint o = truth.cameras[0].object;
    app->ChangeObjAdvLensType(o, 2);
    const int count = app->GetObjNumAdvLensParm(o);
    ASSERT_GE(count, 3);
    FzlHold b(MakeObjBinding(fz, o, 0));
    SetFrame(4);
    EXPECT_EQ(CallNum(b.get(), "LensNParam", {}), count);
    // Index 0 in the app is LensParam(1) to a script.
    app->SetObjAdvLensParm(0, o, 4, 0.125);
    EXPECT_EQ(CallNum(b.get(), "LensParam", {N(1)}), 0.125);
    // The two nearest bad numbers, one on each side of the valid 1 to count.
    for (double bad : {0.0, double(count + 1)})
        EXPECT_TRUE(Reports("Bad parameter number", [&] {
            EXPECT_TRUE(std::isnan(CallNum(b.get(), "LensParam", {N(bad)})));
        })) << bad;
    // Keys on parameter 2 of the methods, which is index 1 here.
    for (int f : {2, 4, 6}) app->SetObjAdvLensParm(1, o, f, 0.01 * f);
    auto keyed = [&](int f) { return app->ObjAdvLensParmKeyIdx(1, o, f) >= 0; };
    // The arguments are the parameter and the state; the frame is the current one, 4, so that key
    // alone goes.
    Call(b.get(), "LensSetKeyed", {N(2), N(0)});
    EXPECT_FALSE(keyed(4));
    EXPECT_TRUE(keyed(2) && keyed(6));
    SetFrame(3);
    Call(b.get(), "LensSetKeyed", {N(2), N(1)});
    EXPECT_TRUE(keyed(3));
    // From frame 3 on, the new key at 3 and the old one at 6 are removed, while 2 lies before the
    // current frame and stays.
    Call(b.get(), "LensSetKeyed", {N(2), N(-1)});
    EXPECT_FALSE(keyed(3) || keyed(6));
    EXPECT_TRUE(keyed(2));
    EXPECT_EQ(CallNum(b.get(), "LensParamIsKeyed", {N(2)}), 0);
}

TEST_F(ObjBindingTest, MethodsMatchByNameAndShape) {
    const Pint moving = truth.objects[0].object;
    FzlHold b(MakeObjBinding(fz, moving, 0));
    FzlHold cam(MakeObjBinding(fz, truth.cameras[0].object, 0));
    // Filters take no arguments or a frame range.
    int errors = fz->errorCount;
    Call(b.get(), "FilterSeedPath", {});
    Call(b.get(), "FilterSeedPath", {N(2), N(8)});
    EXPECT_EQ(fz->errorCount, errors);
    // One argument fits neither form, and since the name and the argument count are matched
    // together, the error is the same as for an unknown method.
    EXPECT_TRUE(Reports("Call, but not a function, or no member functions",
                        [&] { Call(b.get(), "FilterSeedPath", {N(10)}); }));
    // Clone: a moving object's copy; a camera has no such method.
    const int before = app->NObj();
    FzlRef* copy = Call(b.get(), "Clone", {});
    ASSERT_NE(copy, nullptr);
    // The copy goes at the end of the object list, so its index is the count taken before the
    // call.
    EXPECT_EQ(ObjectOf(copy), before);
    EXPECT_EQ(app->NObj(), before + 1);
    copy->Release();
    EXPECT_TRUE(
        Reports("Call, but not a function, or no member functions", [&] { Call(cam.get(), "Clone", {}); }));
    // The refused camera call must not have added an object.
    EXPECT_EQ(app->NObj(), before + 1);
}

TEST_F(ObjBindingTest, HierarchyVertexWeights) {
    const Pint o = truth.objects[1].object;
    FzlHold b(MakeObjBinding(fz, o, 0));
    ASSERT_EQ(app->NObjArbVertIdxs(o), 0);
    // Without a weight list only the vertex is recorded.
    Call(b.get(), "ArbSetVertexWeight", {N(5), N(0.5)});
    EXPECT_EQ(app->NObjArbVertIdxs(o), 1);
    // Vertex 5 of the script is stored as 4.
    EXPECT_EQ(app->GetObjArbVertIdx(o, 0), 4);
    EXPECT_EQ(app->NObjArbWeights(o), 0);
    // The 0.5 was not kept, so a listed vertex reads as full weight 1 and an unlisted one as 0.
    EXPECT_EQ(CallNum(b.get(), "ArbVertexWeight", {N(5)}), 1);
    EXPECT_EQ(CallNum(b.get(), "ArbVertexWeight", {N(6)}), 0);
    // Weight 0 takes the vertex off the list. That also empties it, which the next step needs to
    // count as a first entry.
    Call(b.get(), "ArbSetVertexWeight", {N(5), N(0)});
    EXPECT_EQ(app->NObjArbVertIdxs(o), 0);
    // A first entry with a third argument starts the weight list; above 1 is 1.
    Call(b.get(), "ArbSetVertexWeight", {N(5), N(2), N(1)});
    ASSERT_EQ(app->NObjArbWeights(o), 1);
    EXPECT_EQ(app->GetObjArbVertWei(o, 0), 1.0f);
    // A weight list now exists, so no third argument is needed. Vertex 3 goes in ahead of 5, and
    // its weight has to move to the same place: 3 must read 0.25 and 5 still 1.
    Call(b.get(), "ArbSetVertexWeight", {N(3), N(0.25)});
    ASSERT_EQ(app->NObjArbVertIdxs(o), 2);
    EXPECT_EQ(app->GetObjArbVertIdx(o, 0), 2) << "kept in vertex order";
    EXPECT_EQ(CallNum(b.get(), "ArbVertexWeight", {N(3)}), 0.25);
    EXPECT_EQ(CallNum(b.get(), "ArbVertexWeight", {N(5)}), 1);
    Call(b.get(), "ArbSetVertexWeight", {N(5), N(0)});
    EXPECT_EQ(app->NObjArbVertIdxs(o), 1);
    // The vertex and its weight leave together; if one stayed behind, the two lists would no
    // longer line up.
    EXPECT_EQ(app->NObjArbWeights(o), 1);
    EXPECT_EQ(CallNum(b.get(), "ArbVertexWeight", {N(5)}), 0);
}

TEST_F(ObjBindingTest, LensImageDomainArguments) {
    const Pint o = truth.cameras[0].object;
    FzlHold b(MakeObjBinding(fz, o, 0));
    SetFrame(1);
    FzlRef* r = Call(b.get(), "LensImageDomain", {});
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->Count(), 2);
    // With no argument the method works on the full image from -1 to 1, so the app is asked for
    // the same box at the same frame, 1.
    const DRect box{-1, -1, 1, 1};
    const DRect want = app->GetObjSolverDomain(o, 1, Tab<int>(), &box);
    double p[2], q[2];
    // The held element lives until the end of the statement, long enough to copy its two numbers
    // out.
    FzlHold(r->Elem(1, 0))->Components(p);
    FzlHold(r->Elem(2, 0))->Components(q);
    EXPECT_EQ(p[0], want.left);
    EXPECT_EQ(p[1], want.top);
    EXPECT_EQ(q[0], want.right);
    EXPECT_EQ(q[1], want.bottom);
    r->Release();
    EXPECT_TRUE(Reports("arg must be a list of numbers",
                        [&] { EXPECT_EQ(Call(b.get(), "LensImageDomain", {N(1)}), nullptr); }));
    // Builds a list to pass inline as an argument; Call then references it like any other value.
    auto list = [&](std::initializer_list<FzlRef*> items) {
        FzlRef* l = NewListThing(fz, 0);
        for (FzlRef* i : items) AddToList(l, nullptr, i);
        return l;
    };
    // Three points make a proper list of the wrong length, which sets the length error apart from
    // the one for an argument that is no list at all.
    FzlRef* three = list({NewFzlPoint(fz, PoinT(-1, -1), 0), NewFzlPoint(fz, PoinT(0, 0), 0),
                          NewFzlPoint(fz, PoinT(1, 1), 0)});
    EXPECT_TRUE(Reports("bboxIn must be a list of two points", [&] {
        EXPECT_EQ(Call(b.get(), "LensImageRange", {list({}), three}), nullptr);
    }));
    EXPECT_TRUE(Reports("bboxIn must be a list of points", [&] {
        EXPECT_EQ(Call(b.get(), "LensImageRange", {list({}), N(3)}), nullptr);
    }));
}

// Every camera's solved path as the bindings read it equals the engine's own
// accessors, key by key.
TEST_F(ObjBindingTest, SolvedPathsReadExactly) {
    // Gives every camera a solved key on each of its frames from the kit's poses, so
    // solvetransIsKeyed must read 1 throughout.
    for (const auto& c : truth.cameras)
        for (int f = 0; f <= c.last; ++f)
            app->SetObjSolveTrans(c.object, f, c.pose[f], 2, xfkey_default_keytype);
    FzlRef* cams = Global("Cam");
    for (int i = 1; i <= cams->Count(); ++i) {
        FzlHold cam(cams->Elem(i, 0));
        const int o = ObjectOf(cam.get());
        for (int f = 0; f <= truth.cameras[i - 1].last; ++f) {
            SetFrame(f);
            HexKey k{};
            // The 0 asks for the solved path, where the tests above pass 2 for the object's own
            // keys.
            app->GetObjHex(o, f, k, 0);
            EXPECT_EQ(Num(cam.get(), "solveX"), k.v[0]);
            EXPECT_EQ(Num(cam.get(), "solveY"), k.v[1]);
            EXPECT_EQ(Num(cam.get(), "solveZ"), k.v[2]);
            // The constant is 180 over pi. The comparison is exact, so the conversion has to be
            // this same multiplication: another route to degrees could differ in the last bit.
            EXPECT_EQ(Num(cam.get(), "solvetilt"), k.v[3] * 57.29577951308232);
            EXPECT_EQ(Num(cam.get(), "solvepan"), k.v[4] * 57.29577951308232);
            EXPECT_EQ(Num(cam.get(), "solveroll"), k.v[5] * 57.29577951308232);
            EXPECT_EQ(Num(cam.get(), "solvetransIsKeyed"), 1);
        }
    }
}

// A binding outlives what it names. A moving object's shot set to a shot
// that is gone left the object in no shot and under no camera; its other
// relations set to an object or mesh that is gone were dropped. Each is
// refused with the range error and the object keeps its relations.
TEST_F(ObjBindingTest, RelationsToAShotObjectOrMeshThatIsGoneAreRefused) {
    const Pint moving = truth.objects[1].object, partner = truth.objects[0].object;
    const ShInt shot = app->GetObjShot(moving);
    const Pint parent = app->GetObjParent(moving);
    const Mint mesh = app->NewMesh();
    // Real relations are set and asserted first, so that a refused write which cleared one would
    // show up at the end.
    app->SetObjArbParent(moving, partner);
    app->SetObjOther(moving, partner);
    app->SetObjArbMeshStamp(moving, mesh);
    ASSERT_EQ(app->GetObjArbParent(moving), partner);
    ASSERT_EQ(app->GetObjOther(moving), partner);
    ASSERT_EQ(app->GetObjArbMeshStamp(moving), mesh);
    FzlHold b(MakeObjBinding(fz, moving, 0));
    // An index two past the count stands for something deleted, since a binding keeps just the
    // number it was made with.
    FzlHold goneShot(new CvxShotThing(fz, 0, app->NShot() + 2));
    FzlHold goneObj(MakeObjBinding(fz, app->NObj() + 2, 0));
    FzlHold goneMesh(new CvxMeshThing(fz, 0, app->NMesh() + 2));
    struct Case {
        const char* name;
        FzlRef* value;
    };
    for (const Case& c : {Case{"shot", goneShot.get()}, Case{"arbParent", goneObj.get()},
                          Case{"other", goneObj.get()}, Case{"arbConfirmMesh", goneMesh.get()}}) {
        // Reset for each case, so the 1 below counts this write's error alone.
        fz->errorCount = 0;
        EXPECT_EQ(b->SetAttr(c.name, c.value, nullptr), 0) << c.name;
        EXPECT_EQ(fz->errorCount, 1) << c.name << ": object index out of range";
    }
    EXPECT_EQ(app->GetObjShot(moving), shot);
    // The parent is checked along with the shot because losing the shot would also take the object
    // from under its camera.
    EXPECT_EQ(app->GetObjParent(moving), parent);
    EXPECT_EQ(app->GetObjArbParent(moving), partner);
    EXPECT_EQ(app->GetObjOther(moving), partner);
    EXPECT_EQ(app->GetObjArbMeshStamp(moving), mesh);
}

// The hierarchy refuses a parent that would close a loop (the object itself,
// or one below it), which it only logged: the script's write reported
// success while nothing was set. It is a run-time error and result 0.
TEST_F(ObjBindingTest, AHierarchyParentThatClosesALoopIsRefused) {
    const Pint child = truth.objects[1].object, parent = truth.objects[0].object;
    FzlHold c(MakeObjBinding(fz, child, 0));
    FzlHold p(MakeObjBinding(fz, parent, 0));
    fz->errorCount = 0;
    ASSERT_EQ(c->SetAttr("arbParent", p.get(), nullptr), 1);
    ASSERT_EQ(app->GetObjArbParent(child), parent);
    EXPECT_EQ(fz->errorCount, 0);
    // With child under parent, putting parent under child closes a loop of two, and an object
    // under itself a loop of one. keeps is the parent each must still have: none (-1) for parent,
    // and parent for child.
    const struct {
        FzlRef* on;
        FzlRef* to;
        Pint keeps;
    } loops[] = {{p.get(), c.get(), -1}, {p.get(), p.get(), -1}, {c.get(), c.get(), parent}};
    for (const auto& l : loops) {
        fz->errorCount = 0;
        EXPECT_EQ(l.on->SetAttr("arbParent", l.to, nullptr), 0);
        EXPECT_EQ(fz->errorCount, 1);
        const Pint o = static_cast<CvxObjThing*>(l.on)->index;
        EXPECT_EQ(app->GetObjArbParent(o), l.keeps) << "object " << o;
    }
    // No parent is always taken.
    fz->errorCount = 0;
    // A null value means no parent, which can close no loop.
    EXPECT_EQ(c->SetAttr("arbParent", nullptr, nullptr), 1);
    EXPECT_EQ(app->GetObjArbParent(child), -1);
    EXPECT_EQ(fz->errorCount, 0);
}

// While an object's hierarchy tracking is marked done its parent is locked:
// the hierarchy refused the write with only its locked warning, and the
// script heard of success. It is a run-time error and result 0, for no
// parent as for one; once done is cleared the same writes are taken.
TEST_F(ObjBindingTest, ADoneObjectRefusesAHierarchyParent) {
    const Pint child = truth.objects[1].object, parent = truth.objects[0].object;
    // The parent has to be set before done is, since the lock would refuse it afterwards.
    app->SetObjArbParent(child, parent);
    app->SetObjArbDone(child, 1);
    FzlHold c(MakeObjBinding(fz, child, 0));
    FzlHold p(MakeObjBinding(fz, parent, 0));
    // Both values are cast to one pointer type because the braced list needs a single element type
    // and a bare nullptr has its own.
    for (FzlRef* to : {static_cast<FzlRef*>(nullptr), static_cast<FzlRef*>(p.get())}) {
        fz->errorCount = 0;
        EXPECT_EQ(c->SetAttr("arbParent", to, nullptr), 0);
        EXPECT_EQ(fz->errorCount, 1);
        EXPECT_EQ(app->GetObjArbParent(child), parent);
    }
    // Only the object's own settings are locked, not its parent's.
    app->SetObjArbDone(parent, 1);
    // The parent is now done and the child is not, so the writes below succeed only if the lock
    // looks at the object being written.
    app->SetObjArbDone(child, 0);
    fz->errorCount = 0;
    EXPECT_EQ(c->SetAttr("arbParent", nullptr, nullptr), 1);
    EXPECT_EQ(app->GetObjArbParent(child), -1);
    EXPECT_EQ(c->SetAttr("arbParent", p.get(), nullptr), 1);
    EXPECT_EQ(app->GetObjArbParent(child), parent);
    EXPECT_EQ(fz->errorCount, 0);
}

}  // namespace
