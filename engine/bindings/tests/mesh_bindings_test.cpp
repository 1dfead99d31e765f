// Mesh bindings on a shot-kit scene (one camera and its shot) with meshes
// added to it: the list "Mesh", the hand-written names and the table, the
// vertex, colour, normal, texture-coordinate and face lists, the quad and
// integer lists, and scripts that read and write meshes through the
// interpreter, checked against the mesh accessors.

#include "engine/bindings/mesh_bindings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "engine/bindings/obj_bindings.h"
#include "engine/bindings/shot_bindings.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "engine/script/fizlet.h"
#include "engine/script/values.h"
#include "testsupport/script_runner.h"
#include "testsupport/synthetic_shot.h"
#include "testsupport/test_windows.h"

namespace {

using namespace corvex;

// The corners of a box from -(1, 2, 3) to (1, 2, 3) and its twelve faces,
// every edge of them shown.
constexpr double kHalf[3] = {1, 2, 3};
// Corner numbers are built from bits: bit 0 is set for positive x, bit 1 for y and bit 2 for z.
// Corner 5 (1 + 4) is therefore (1, -2, 3). The faces come in pairs, two triangles to a side of
// the box, so {0, 1, 3} and {0, 3, 2} fill the side at z = -3. Box must number its vertices the
// same way.
constexpr int kBoxFaces[12][3] = {{0, 1, 3}, {0, 3, 2}, {4, 6, 7}, {4, 7, 5}, {0, 4, 5}, {0, 5, 1},
                                  {2, 3, 7}, {2, 7, 6}, {0, 2, 6}, {0, 6, 4}, {1, 5, 7}, {1, 7, 3}};

// Fixture for the tests below. A test that needs a camera calls Kit, then adds its meshes and
// calls Interpreter, which must come before any helper that uses fz. From there it works on the
// same scene from two sides, writing through bindings or scripts and reading back through app's
// accessors, or the reverse. Script indices start at 1 and accessor indices at 0, so element 9 of
// a list is vertex 8 of the mesh.
class MeshBindingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetPrefs(0);
        app = new CvxI(1);
        app->NewScene();
    }
    // The interpreter goes first because it was built on app. Once it is gone the count of script
    // objects must be back where Interpreter found it, so a test that forgets to Release a binding
    // from Bind fails here and not at the place of the mistake.
    void TearDown() override {
        delete fz;
        EXPECT_EQ(FzlRef_count, liveBefore) << "script objects left alive";
        delete app;
    }
    // A one-camera shot-kit scene.
    void Kit() {
        // Building this shot also gives the scene its shot 0, which the relation tests rely on.
        // The ASSERT below leaves only this helper when it fails, so cam then keeps its -1.
        shotkit::ShotKitOptions o;
        o.cameras.resize(1);
        o.cameras[0].last = 9;
        o.points.count = 12;
        std::string err;
        ASSERT_EQ(shotkit::BuildSyntheticShot(*app, o, truth, &err), 1) << err;
        cam = truth.cameras[0].object;
    }
    // The count is taken before the interpreter exists, so objects the interpreter makes for
    // itself must be gone after TearDown too, not just those made by the test.
    void Interpreter() {
        liveBefore = FzlRef_count;
        fz = new Fizlet(app, 1);
        fz->InstallWrappers(0);
    }
    // Adds a box whose corners follow the bit numbering of kBoxFaces and returns its index.
    // Vertices are written in order from 0, each at the current end of the list, and before the
    // faces that name them. The 7 in a face is its edge flags, one bit for each of the three
    // edges.
    Mint Box(const char* name) {
        const Mint m = app->NewMesh();
        app->SetMeshName(m, name);
        for (int i = 0; i < 8; ++i)
            app->SetMeshVertex(m, i,
                               Vector(i & 1 ? kHalf[0] : -kHalf[0], i & 2 ? kHalf[1] : -kHalf[1],
                                      i & 4 ? kHalf[2] : -kHalf[2]));
        for (int f = 0; f < 12; ++f)
            app->SetMeshFace(m, f, Face{7, kBoxFaces[f][0], kBoxFaces[f][1], kBoxFaces[f][2]});
        return m;
    }
    // The result is borrowed: callers use it without releasing it, unlike a binding from Bind.
    FzlRef* Global(const char* name) { return fz->Find(name)->Eval(); }
    // Mesh m's binding, owned by the test until Drop.
    FzlRef* Bind(Mint m) { return (new CvxMeshThing(fz, 2, m))->AddRef(); }
    // Reads a number attribute. A missing value or one of another kind becomes NaN, which equals
    // nothing, so an EXPECT_EQ on the result fails instead of passing by chance on 0.
    double Num(FzlRef* b, const char* name) {
        FzlHold v(b->Attr(name, 3));
        return v && v->Kind() == kFzlNumber ? v->Dbl() : std::nan("");
    }
    // The same idea for vectors: the components stay NaN unless a vector came back, and
    // EXPECT_NEAR fails on NaN.
    Vector Vec(FzlRef* b, const char* name) {
        FzlHold v(b->Attr(name, 3));
        double c[3] = {NAN, NAN, NAN};
        if (v && v->Kind() == kFzlVector) v->Components(c);
        return Vector(c[0], c[1], c[2]);
    }
    // True for a relation that is not set and equally for a name the binding does not know, so the
    // name has to be right for the check to mean something.
    bool IsNull(FzlRef* b, const char* name) {
        FzlHold v(b->Attr(name, 3));
        return !v;
    }
    // Returns SetAttr's answer, 1 for taken and 0 for not taken. A 1 does not prove that something
    // was stored: the bounding box corners answer 1 and report an error. Meant for a value made on
    // the spot; a value the test already holds goes to SetAttr directly.
    int Write(FzlRef* b, const char* name, FzlRef* value) {
        FzlHold v(value);
        return b->SetAttr(name, value, nullptr);
    }
    // The list counterpart of Write, with i counted from 1 as in a script.
    int WriteElem(FzlRef* list, int i, FzlRef* value) {
        FzlHold v(value);
        return list->SetElem(i, value, nullptr);
    }
    FzlRef* N(double d) { return NewFzlDbl(fz, d, 0); }
    FzlRef* V(double x, double y, double z) { return NewFzlVector(fz, Vector(x, y, z), 0); }
    FzlRef* P(double u, double v) { return NewFzlPoint(fz, PoinT(u, v), 0); }
    // Calls a method of the binding with a reference held on each argument for the length of the
    // call. The result gets its own reference before the arguments are released, so it would
    // survive even if it were one of them. A method without a result gives null.
    FzlRef* Call(FzlRef* b, const char* name, std::initializer_list<FzlRef*> values) {
        Tab<FzlRef*> args;
        for (FzlRef* v : values) args.Append(v->AddRef());
        FzlRef* r = b->FunEval(name, args, 11);
        if (r) r->AddRef();
        for (int i = 0; i < args.Count(); ++i) args[i]->Release();
        return r;
    }
    // Whether the call reported exactly one error, and that one names text.
    bool Reports(const char* text, const std::function<void()>& call) {
        // Both the error count and the message boxes are compared with their state before the
        // call, so earlier errors do not matter. The size test comes before back(), which must not
        // run on an empty list. The raised errorCount is left as it is.
        const int errors = fz->errorCount;
        const size_t boxes = windows.boxTexts.size();
        call();
        return fz->errorCount == errors + 1 && windows.boxTexts.size() == boxes + 1 &&
               windows.boxTexts.back().find(text) != std::string::npos;
    }
    // The tolerance leaves room for rounding in values such as 0x80 / 255.0, but not for a swapped
    // axis or a lost sign.
    static void ExpectVec(const Vector& got, const Vector& want, const char* what) {
        EXPECT_NEAR(got.x, want.x, 1e-12) << what;
        EXPECT_NEAR(got.y, want.y, 1e-12) << what;
        EXPECT_NEAR(got.z, want.z, 1e-12) << what;
    }
    // A run of its own: errors the C++ calls before it counted would stop it
    // at its first statement.
    test::ScriptRun Run(const std::string& text) {
        fz->errorCount = 0;
        test::ScriptRun r = test::RunScript(fz, text);
        // Only parsing is checked here. Run-time errors are left to the caller, since several
        // scripts are meant to stop on one.
        EXPECT_TRUE(r.parsed) << text;
        return r;
    }
    // Joins the messages of a run, both to search them for a text and to show them when a check
    // fails.
    static std::string Said(const test::ScriptRun& r) {
        std::string s;
        for (const std::string& m : r.messages) s += m + "\n";
        return s;
    }
    // Reads a script variable after a run. One that was not assigned gives NaN, which is how a
    // test shows that the script stopped before a statement such as "after = 1".
    double Var(const char* name) {
        FzlRef* v = fz->Find(name)->Eval();
        return v && v->Kind() == kFzlNumber ? v->Dbl() : std::nan("");
    }

    // Collects the text of message boxes; Reports looks at the newest one.
    test::TestWindows windows;
    shotkit::ShotTruth truth;
    CvxI* app = nullptr;
    Fizlet* fz = nullptr;
    // Object index of the kit's camera, -1 until Kit has run.
    Pint cam = -1;
    int liveBefore = 0;
};

// Kit is left out on purpose here, so the scene has no mesh and even element 1 is past the end.
TEST_F(MeshBindingTest, EmptySceneListsNoMeshAndRefusesElementOne) {
    Interpreter();
    FzlRef* list = Global("Mesh");
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->ClassName(), "CvxMeshList");
    EXPECT_EQ(list->Count(), 0);
    EXPECT_TRUE(Reports("object index out of range", [&] {
        FzlHold e(list->Elem(1, 5));
        EXPECT_FALSE(e);
    }));
    // A script sees the same, and its next statement does not run.
    const test::ScriptRun r = Run("n = #Mesh\nm = Mesh[1]\nafter = 1\n");
    EXPECT_EQ(r.errorCount, 1) << Said(r);
    EXPECT_NE(Said(r).find("object index out of range"), std::string::npos) << Said(r);
    // The first statement ran and stored the count; the failing second one kept the third from
    // running, so "after" is NaN.
    EXPECT_EQ(Var("n"), 0);
    EXPECT_TRUE(std::isnan(Var("after")));
}

// Uses two meshes of the same name and a third that differs only in case, to tell an exact match
// from a loose one and the first match from a later one.
TEST_F(MeshBindingTest, ListFindsMeshesByExactNameAndMakesNewOnes) {
    Kit();
    const Mint a = Box("Box"), b = Box("Box");
    Box("box");
    Interpreter();
    FzlRef* list = Global("Mesh");
    EXPECT_EQ(list->Count(), 3);
    // Looks a key up in the list and gives the index of the mesh found, or -1 when no mesh binding
    // came back.
    auto assoc = [&](FzlRef* key) {
        FzlHold k(key);
        FzlHold v(list->Assoc(key, 4));
        auto* m = dynamic_cast<CvxMeshThing*>(v.get());
        return m ? m->index : -1;
    };
    EXPECT_EQ(assoc(NewFzlStr(fz, "Box", 0)), a) << "the lowest index of that name";
    EXPECT_NE(a, b);
    EXPECT_EQ(assoc(NewFzlStr(fz, "BOX", 0)), -1);
    EXPECT_TRUE(Reports("bad associative key", [&] { EXPECT_EQ(assoc(N(1)), -1); }));
    {
        FzlHold made(list->OpNew());
        auto* m = dynamic_cast<CvxMeshThing*>(made.get());
        ASSERT_NE(m, nullptr);
        // The three boxes hold indices 0 to 2, so the new mesh is 3. Its binding's name shows this
        // index from 0, not the script's 4.
        EXPECT_EQ(m->index, 3);
        char name[64];
        m->Name(name, sizeof name);
        EXPECT_STREQ(name, "CvxMesh 3");
    }
    EXPECT_EQ(app->NMesh(), 4);
    // "new Mesh" in a script; deleting one waits for the end of the run.
    const test::ScriptRun r =
        Run("m = new Mesh\nm.nm = \"Fresh\"\nk = #Mesh\ndelete Mesh[1]\n"
            "marked = Mesh[1].willDelete\nstill = #Mesh\n");
    EXPECT_EQ(r.errorCount, 0) << Said(r);
    // The scene had four meshes, and "new Mesh" takes effect at once.
    EXPECT_EQ(Var("k"), 5);
    EXPECT_EQ(Var("marked"), 1);
    // Inside the run the deleted mesh is only marked, so the count and the indices of the others
    // hold until the script ends.
    EXPECT_EQ(Var("still"), 5);
    EXPECT_EQ(app->NMesh(), 4);
    RString name;
    // With mesh 0 gone after the run the rest move down by one, and the mesh named "Fresh" goes
    // from index 4 to 3.
    app->GetMeshName(3, name);
    EXPECT_STREQ(name, "Fresh");
}

// First checks which value a name gives when both a user attribute and a table row carry it, then
// keeps bindings in script variables, removes their mesh and uses them again.
TEST_F(MeshBindingTest, UserAttributesComeBeforeTheTableAndStaleBindingsReadNothing) {
    Kit();
    Box("A");
    Box("B");
    Interpreter();
    // A user attribute named like a table row hides the row.
    const test::ScriptRun r =
        Run("Mesh.AddAttr(\"Tag\", 5)\nMesh.AddAttr(\"opacity\", 9)\nt = Mesh[2].Tag\n"
            "Mesh[2].Tag = 7\nu = Mesh[2].Tag\nop = Mesh[2].opacity\nl = Mesh[2].vtx\n"
            "f = Mesh[2].face[1]\nm = Mesh[2]\n");
    EXPECT_EQ(r.errorCount, 0) << Said(r);
    // Mesh[2] was not given a Tag of its own yet, so it reads the 5 passed to AddAttr; the later
    // write of 7 replaces that.
    EXPECT_EQ(Var("t"), 5);
    EXPECT_EQ(Var("u"), 7);
    EXPECT_EQ(Var("op"), 9);
    // The script read 9 for opacity, yet the mesh itself still has 1: the user attribute is stored
    // apart from it.
    EXPECT_EQ(app->GetMeshOpacity(1), 1.0);
    // Mesh 2 goes; its mesh, list and face bindings now name nothing.
    app->KillMesh(1);
    // The variables outlive the first run. They still hold index 1, and with one mesh left the
    // only valid index is 0.
    const test::ScriptRun gone = Run("n = m.nVertex\n");
    EXPECT_EQ(gone.errorCount, 1);
    EXPECT_NE(Said(gone).find("object index out of range"), std::string::npos) << Said(gone);
    FzlRef* list = fz->Find("l")->Eval();
    FzlRef* face = fz->Find("f")->Eval();
    ASSERT_NE(list, nullptr);
    ASSERT_NE(face, nullptr);
    EXPECT_TRUE(Reports("object index out of range", [&] { FzlHold e(list->Elem(1, 4)); }));
    EXPECT_TRUE(Reports("object index out of range", [&] { EXPECT_EQ(WriteElem(list, 1, V(0, 0, 0)), 0); }));
    EXPECT_TRUE(Reports("object index out of range", [&] { FzlHold v(face->Attr("vA", 3)); }));
    // The refused write did not land on the mesh that remains.
    EXPECT_EQ(app->NMeshVertex(0), 8);
}

// Walks each relation through its states: unset, set to the camera's shot, set to a shot without a
// camera, then written and cleared through the binding.
TEST_F(MeshBindingTest, RelationsAndCamerasOfTheMeshShots) {
    Kit();
    const Mint m = Box("Box");
    const ShInt bare = app->NewShot();  // a shot no camera uses
    const Pint o = app->NewObj(1);
    Interpreter();
    FzlRef* b = Bind(m);
    // Unattached: "obj" is the number 0, the others nothing.
    EXPECT_EQ(Num(b, "obj"), 0);
    for (const char* name : {"texCam", "txShot", "txCam", "pinCam", "illumCam"})
        EXPECT_TRUE(IsNull(b, name)) << name;
    app->SetMeshObject(m, o);
    {
        FzlHold v(b->Attr("obj", 3));
        auto* ob = dynamic_cast<CvxObjThing*>(v.get());
        ASSERT_NE(ob, nullptr);
        EXPECT_EQ(ob->index, o);
    }
    // A shot's camera, and nothing for the shot no camera uses.
    auto camera = [&](const char* name) {
        FzlHold v(b->Attr(name, 3));
        auto* ob = dynamic_cast<CvxObjThing*>(v.get());
        return ob ? ob->index : -1;
    };
    // Shot 0 is the one Kit made, so the camera names should lead to cam.
    app->SetMeshTextureShot(m, 0);
    app->SetMeshPinShot(m, 0);
    app->SetMeshIlluminationShot(m, 0);
    EXPECT_EQ(camera("txCam"), cam);
    EXPECT_EQ(camera("pinCam"), cam);
    EXPECT_EQ(camera("illumCam"), cam);
    // The shot names give a shot binding, whose idx[0] is the shot's index.
    for (const char* name : {"txShot", "pinShot", "illumShot"}) {
        FzlHold v(b->Attr(name, 3));
        auto* sb = dynamic_cast<CvxBindingThing*>(v.get());
        ASSERT_NE(sb, nullptr) << name;
        EXPECT_STREQ(sb->ClassName(), "CvxShot");
        EXPECT_EQ(sb->idx[0], 0) << name;
    }
    app->SetMeshTextureShot(m, bare);
    app->SetMeshPinShot(m, bare);
    app->SetMeshIlluminationShot(m, bare);
    // These two asserts make sure that the nothing read below comes from a shot without a camera,
    // not from a relation that failed to be set.
    ASSERT_EQ(app->GetMeshPinShot(m), bare);
    ASSERT_EQ(app->GetShotCamera(bare), -1);
    for (const char* name : {"txCam", "pinCam", "illumCam"}) EXPECT_TRUE(IsNull(b, name)) << name;

    // Writing: an object stands for its shot; anything else clears.
    {
        // Held here because the camera binding is written twice, while Write is meant for a value
        // used once.
        FzlHold c(MakeObjBinding(fz, cam, 0));
        FzlHold obj(MakeObjBinding(fz, o, 0));
        EXPECT_EQ(b->SetAttr("txCam", c.get(), nullptr), 1);
        EXPECT_EQ(b->SetAttr("illumCam", c.get(), nullptr), 1);
        // texCam relates the mesh to the object itself, unlike txCam and illumCam, which look up
        // the shot of the camera they are given.
        EXPECT_EQ(b->SetAttr("texCam", obj.get(), nullptr), 1);
    }
    EXPECT_EQ(app->GetMeshTextureShot(m), 0);
    EXPECT_EQ(app->GetMeshIlluminationShot(m), 0);
    EXPECT_EQ(app->GetMeshTextureObj(m), o);
    // The 3 is not taken as a shot number. A value that is no object clears the relation, hence
    // the -1 below.
    EXPECT_EQ(Write(b, "txCam", N(3)), 1);
    EXPECT_EQ(Write(b, "obj", N(0)), 1);
    EXPECT_EQ(app->GetMeshTextureShot(m), -1);
    EXPECT_EQ(app->GetMeshObject(m), -1);
    b->Release();
}

// A binding outlives what it names: a mesh related to an object or shot that
// is gone would keep a number that the next new object or shot takes up
// (or, for the object and the pin and lighting shots, refused by the mesh
// while the script was told it was done). Such a binding is refused with
// the list's range error and the mesh keeps its relations.
TEST_F(MeshBindingTest, RelationsToAnObjectOrShotThatIsGoneAreRefused) {
    // The relations are all set before the refused writes, so that a refusal which cleared one of
    // them would show at the end.
    Kit();
    const Mint m = Box("Box");
    const Pint o = app->NewObj(1);
    app->SetMeshObject(m, o);
    app->SetMeshTextureObj(m, o);
    app->SetMeshTextureShot(m, 0);
    app->SetMeshPinShot(m, 0);
    app->SetMeshIlluminationShot(m, 0);
    Interpreter();
    FzlRef* b = Bind(m);
    // Valid indices end at NObj() - 1, so NObj() + 2 is out of range in the same way as the index
    // of a removed object. The shot binding below is made likewise.
    FzlHold goneObj(MakeObjBinding(fz, app->NObj() + 2, 0));
    FzlHold goneShot(new CvxShotThing(fz, 0, app->NShot() + 2));
    struct Case {
        const char* name;
        FzlRef* value;
    };
    // Shot names get the shot binding and the names ending in Cam the object binding, so that what
    // is refused is the index and not the kind of the value.
    const Case cases[] = {{"obj", goneObj.get()},        {"texCam", goneObj.get()},
                          {"txShot", goneShot.get()},    {"txCam", goneObj.get()},
                          {"pinShot", goneShot.get()},   {"pinCam", goneObj.get()},
                          {"illumShot", goneShot.get()}, {"illumCam", goneObj.get()}};
    for (const Case& c : cases) {
        // Counting from zero for each name shows that one refusal reports one error.
        fz->errorCount = 0;
        EXPECT_EQ(b->SetAttr(c.name, c.value, nullptr), 0) << c.name;
        EXPECT_EQ(fz->errorCount, 1) << c.name << ": object index out of range";
    }
    EXPECT_EQ(app->GetMeshObject(m), o);
    EXPECT_EQ(app->GetMeshTextureObj(m), o);
    EXPECT_EQ(app->GetMeshTextureShot(m), 0);
    EXPECT_EQ(app->GetMeshPinShot(m), 0);
    EXPECT_EQ(app->GetMeshIlluminationShot(m), 0);
    b->Release();
}

// The mesh is attached to the root of a two-object hierarchy, which makes it the base mesh. The
// script reaches it both through the object and by name, and both ways must agree.
TEST_F(MeshBindingTest, IsDeformedForTheBaseMeshOfABonedHierarchy) {
    Kit();
    const Pint root = app->NewObj(1), bone = app->NewObj(1);
    app->SetObjArbParent(bone, root);
    const Mint base = Box("Base"), plain = Box("Plain");
    app->SetMeshObject(base, root);
    Interpreter();
    const test::ScriptRun r = Run("o = Obj[" + std::to_string(root + 1) +
                                  "]\nviaObj = o.arbBaseMesh.isDeformed\none = o.arbMesh.nm\n"
                                  "base = Mesh[\"Base\"].isDeformed\nplain = Mesh[\"Plain\"].isDeformed\n");
    EXPECT_EQ(r.errorCount, 0) << Said(r);
    // Confirms the setup through the accessor. Were the root without a base mesh, the script's
    // answers would say nothing about isDeformed.
    ASSERT_EQ(app->GetObjArbBaseMesh(root), base);
    EXPECT_EQ(Var("viaObj"), 1);
    EXPECT_EQ(Var("base"), 1);
    // This mesh has no object, so there is no hierarchy to deform it.
    EXPECT_EQ(Var("plain"), 0);
    FzlRef* one = fz->Find("one")->Eval();
    ASSERT_NE(one, nullptr);
    RString s;
    one->Str(s);
    EXPECT_STREQ(s, "Base");
    (void)plain;
}

// A write at count + 1 makes the list longer, one further on would leave a gap and is refused. The
// count is checked after each group of writes to show which of them went through.
TEST_F(MeshBindingTest, VertexListAppendsAtCountPlusOneOnly) {
    Kit();
    const Mint m = Box("Box");
    Interpreter();
    FzlRef* b = Bind(m);
    FzlHold list(b->Attr("vtx", 3));
    ASSERT_NE(list.get(), nullptr);
    EXPECT_STREQ(list->ClassName(), "CvxMeshVtxList");
    EXPECT_EQ(list->Count(), 8);
    // With eight vertices, 9 is the place to append, and the new vertex is number 8 for the
    // accessors.
    EXPECT_EQ(WriteElem(list.get(), 9, V(5, 6, 7)), 1);
    EXPECT_EQ(app->NMeshVertex(m), 9);
    Vector v;
    app->GetMeshVertex(m, 8, v);
    ExpectVec(v, Vector(5, 6, 7), "appended");
    EXPECT_TRUE(
        Reports("object index out of range", [&] { EXPECT_EQ(WriteElem(list.get(), 11, V(1, 1, 1)), 0); }));
    EXPECT_TRUE(
        Reports("object index out of range", [&] { EXPECT_EQ(WriteElem(list.get(), 0, V(1, 1, 1)), 0); }));
    EXPECT_TRUE(Reports("trying to assign non-vector to vertex",
                        [&] { EXPECT_EQ(WriteElem(list.get(), 1, N(2)), 0); }));
    // The count is now 9, so 11 was one beyond the append place 10. None of the three refused
    // writes changed the list.
    EXPECT_EQ(app->NMeshVertex(m), 9);
    app->GetMeshVertex(m, 0, v);
    ExpectVec(v, Vector(-1, -2, -3), "unchanged");
    // "new" appends the origin and answers the new count.
    {
        FzlHold n(list->OpNew());
        ASSERT_NE(n.get(), nullptr);
        // The answer is the new count, which is also the new vertex's index in the list.
        EXPECT_EQ(n->Dbl(), 10);
    }
    app->GetMeshVertex(m, 9, v);
    ExpectVec(v, Vector(0, 0, 0), "new");
    // In a script, one past the end appends and two past is refused.
    const test::ScriptRun r = Run("l = Mesh[1].vtx\nl[#l + 1] = l[1]\nn = #l\nl[#l + 2] = l[1]\nafter = 1\n");
    // The first assignment took the list from 10 to 11. The second aimed at 13, past the append
    // place 12.
    EXPECT_EQ(Var("n"), 11);
    EXPECT_GE(r.errorCount, 1);
    EXPECT_NE(Said(r).find("object index out of range"), std::string::npos) << Said(r);
    EXPECT_EQ(app->NMeshVertex(m), 11);
    b->Release();
}

// Reads and writes the same box in both axis modes. Values are turned on their way through the
// binding while the mesh keeps the engine's axes, so reading the mesh directly shows whether the
// turn back was right.
TEST_F(MeshBindingTest, VerticesNormalsAndBoxFollowTheAxisMode) {
    Kit();
    const Mint m = Box("Box");
    // One normal is given up front so that the normal list has elements to read and write in both
    // modes.
    app->SetMeshVertexNormal(m, 0, Vector(0, 0, 1));
    app->CalcMeshBoundBox(m);
    Interpreter();
    FzlRef* b = Bind(m);
    FzlHold vtx(b->Attr("vtx", 3));
    FzlHold norm(b->Attr("norm", 3));
    // Element i as a vector, with NaN components when nothing came back, so that a missing element
    // fails the comparison.
    auto elem = [](FzlRef* list, int i) {
        FzlHold e(list->Elem(i, 4));
        double c[3] = {NAN, NAN, NAN};
        if (e) e->Components(c);
        return Vector(c[0], c[1], c[2]);
    };
    ExpectVec(elem(vtx.get(), 8), Vector(1, 2, 3), "engine axes");
    ExpectVec(Vec(b, "bboxLow"), Vector(-1, -2, -3), "box low");
    // Y up: the engine's z becomes the script's y, its y the script's -z.
    fz->axisModeCell->Set(N(1));
    ExpectVec(elem(vtx.get(), 8), Vector(1, 3, -2), "Y-up vertex");
    ExpectVec(elem(norm.get(), 1), Vector(0, 1, 0), "Y-up normal");
    // The corners are turned, then sorted per axis.
    ExpectVec(Vec(b, "bboxLow"), Vector(-1, -3, -2), "Y-up low");
    // The engine's corners (-1, -2, -3) and (1, 2, 3) turn into (-1, -3, 2) and (1, 3, -2).
    // Without the sort the low corner would have the larger z.
    ExpectVec(Vec(b, "bboxHigh"), Vector(1, 3, 2), "Y-up high");
    // A write goes back into the engine's axes.
    EXPECT_EQ(WriteElem(vtx.get(), 1, V(4, 6, -5)), 1);
    Vector v;
    // The script's (4, 6, -5) goes back as y = -(-5) = 5 and z = 6.
    app->GetMeshVertex(m, 0, v);
    ExpectVec(v, Vector(4, 5, 6), "written in Y-up");
    EXPECT_EQ(WriteElem(norm.get(), 2, V(0, 1, 0)), 1);
    app->GetMeshVertexNormal(m, 1, v);
    ExpectVec(v, Vector(0, 0, 1), "normal written in Y-up");
    // The box stays as it was until the list's Update.
    ExpectVec(Vec(b, "bboxHigh"), Vector(1, 3, 2), "stale");
    FzlHold none(Call(vtx.get(), "Update", {}));
    EXPECT_FALSE(none);
    // Vertex 0 is now (4, 5, 6), so the engine's box reaches x = 4 and z = 6, read as 4 and 6
    // here. The high z of 2 comes from the engine's lowest y, which is still -2 at other corners.
    ExpectVec(Vec(b, "bboxHigh"), Vector(4, 6, 2), "updated");
    // A box never computed (low above high) is given as stored, unturned.
    BBox unset;
    // Turning and sorting this box would swap its corners and make it look like a computed one, so
    // low above high has to come through unchanged.
    unset.lo = Vector(1, 2, 3);
    unset.hi = Vector(0, 0, 0);
    app->SetMeshBoundBox(m, unset);
    ExpectVec(Vec(b, "bboxLow"), Vector(1, 2, 3), "unset low");
    ExpectVec(Vec(b, "bboxHigh"), Vector(0, 0, 0), "unset high");
    // Writing a corner is refused with its message, and changes nothing.
    EXPECT_TRUE(Reports("bboxLow/bboxHigh are read only, use Mesh.vtx.Update()",
                        [&] { EXPECT_EQ(Write(b, "bboxLow", V(0, 0, 0)), 1); }));
    // A number gets the same message as a vector, so the kind of the value plays no part in the
    // refusal.
    EXPECT_TRUE(Reports("bboxLow/bboxHigh are read only", [&] { Write(b, "bboxHigh", N(1)); }));
    BBox now;
    app->GetMeshBoundBox(m, now);
    ExpectVec(now.lo, Vector(1, 2, 3), "box kept");
    b->Release();
}

// An empty list of normals or texture coordinates takes its first write at element 1 and nowhere
// else. The refused writes at 2 come first, to show that they do not start the list.
TEST_F(MeshBindingTest, NormalsAndTextureCoordinatesStartOnlyAtOne) {
    Kit();
    const Mint m = Box("Box");
    Interpreter();
    FzlRef* b = Bind(m);
    EXPECT_EQ(Num(b, "hasNormals"), 0);
    EXPECT_EQ(Num(b, "hasTexCos"), 0);
    FzlHold norm(b->Attr("norm", 3));
    FzlHold tex(b->Attr("texco", 3));
    EXPECT_EQ(norm->Count(), 0);
    EXPECT_EQ(tex->Count(), 0);
    EXPECT_TRUE(
        Reports("object index out of range", [&] { EXPECT_EQ(WriteElem(norm.get(), 2, V(0, 0, 1)), 0); }));
    EXPECT_TRUE(
        Reports("object index out of range", [&] { EXPECT_EQ(WriteElem(tex.get(), 2, P(0, 0)), 0); }));
    // The refused write did not create normals as a side effect.
    EXPECT_EQ(Num(b, "hasNormals"), 0);
    // One write at element 1 gives the mesh normals for all its vertices, so the count goes from 0
    // to 8.
    EXPECT_EQ(WriteElem(norm.get(), 1, V(1, 0, 0)), 1);
    EXPECT_EQ(Num(b, "hasNormals"), 1);
    EXPECT_EQ(norm->Count(), 8) << "a mesh with normals has one per vertex";
    EXPECT_TRUE(Reports("trying to assign non-point to point",
                        [&] { EXPECT_EQ(WriteElem(tex.get(), 1, V(0, 0, 0)), 0); }));
    EXPECT_EQ(WriteElem(tex.get(), 1, P(0.25, 0.75)), 1);
    EXPECT_EQ(Num(b, "hasTexCos"), 1);
    PoinT p;
    app->GetMeshTextureCoord(m, 0, p);
    EXPECT_EQ(p.x, 0.25);
    EXPECT_EQ(p.y, 0.75);
    EXPECT_EQ(WriteElem(tex.get(), 2, P(0.5, 0.5)), 1);
    FzlHold r(Call(tex.get(), "Update", {}));
    PoinT lo, hi;
    app->GetMeshTextureRange(m, lo, hi);
    // The coordinates written are (0.25, 0.75) and (0.5, 0.5). The low x is the smaller of 0.25
    // and 0.5, the high y the larger of 0.75 and 0.5.
    EXPECT_EQ(lo.x, 0.25);
    EXPECT_EQ(hi.y, 0.75);
    // The normal list answers no "new".
    EXPECT_TRUE(Reports("Operator new not supported", [&] { FzlHold n(norm->OpNew()); }));
    b->Release();
}

// Colours, unlike normals, do not come one per vertex: the list starts with a single colour on an
// eight-vertex mesh and grows one at a time.
TEST_F(MeshBindingTest, ColourListIsItsOwnLengthAndAppendsOpaqueBlack) {
    Kit();
    const Mint m = Box("Box");
    app->SetMeshVertexColor(m, 0, 0x0000ff);
    Interpreter();
    FzlRef* b = Bind(m);
    FzlHold colours(b->Attr("vtxColor", 3));
    EXPECT_EQ(colours->Count(), 1) << "fewer colours than vertices";
    EXPECT_EQ(Num(b, "hasVertexColors"), 1);
    {
        FzlHold n(colours->OpNew());
        ASSERT_NE(n.get(), nullptr);
        EXPECT_EQ(n->Dbl(), 2);
    }
    EXPECT_EQ(static_cast<unsigned>(app->GetMeshVertexColor(m, 1)), 0xff000000u);
    FzlHold second(colours->Elem(2, 4));
    // The colour word is read as a signed int, so opaque black comes out as -16777216 and not as
    // 4278190080.
    EXPECT_EQ(second->Dbl(), static_cast<double>(static_cast<int>(0xff000000u)));
    // Numbers are truncated toward zero; other values are refused.
    EXPECT_EQ(WriteElem(colours.get(), 3, N(255.9)), 1);
    // The write at 3 appended, since there were two colours; the next write to 3 replaces this
    // one.
    EXPECT_EQ(app->GetMeshVertexColor(m, 2), 255);
    EXPECT_EQ(WriteElem(colours.get(), 3, N(-1.7)), 1);
    // Rounding down would have given -2.
    EXPECT_EQ(app->GetMeshVertexColor(m, 2), -1);
    EXPECT_TRUE(Reports("trying to assign non-number to vertex color",
                        [&] { EXPECT_EQ(WriteElem(colours.get(), 1, V(1, 1, 1)), 0); }));
    // Three colours are stored by now, so 4 would append and 5 is refused.
    EXPECT_TRUE(Reports("object index out of range", [&] { WriteElem(colours.get(), 5, N(1)); }));
    FzlHold cleared(Call(colours.get(), "Clear", {}));
    EXPECT_EQ(colours->Count(), 0);
    b->Release();
}

// The cases build on one another: each starts from the colour word the one before it left.
TEST_F(MeshBindingTest, ColourBytesClampAndKeepTheOtherChannels) {
    Kit();
    const Mint m = Box("Box");
    // Red is the low byte, 0x99, then green 0x66 and blue 0x33, with 0x7f in the top byte.
    app->SetMeshColor(m, static_cast<int>(0x7f336699u));
    Interpreter();
    FzlRef* b = Bind(m);
    struct Case {
        const char* name;
        double value;
        unsigned want;
    } cases[] = {
        {"red", 1.5, 0x003366ffu},    // clamped high; the top byte cleared
        {"red", -0.2, 0x00336600u},   // clamped low
        {"green", 0.2, 0x00333300u},  // nearest(51)
        {"blue", 1.0, 0x00ff3300u},
    };
    // Follow the word through: 0x7f336699 gets red ff and loses its top byte, then red goes to 00,
    // green to 33 (0.2 * 255 = 51) and blue to ff, which ends at 0x00ff3300.
    for (const Case& c : cases) {
        EXPECT_EQ(Write(b, c.name, N(c.value)), 1) << c.name;
        EXPECT_EQ(static_cast<unsigned>(app->GetMeshColor(m)), c.want) << c.name << " " << c.value;
    }
    EXPECT_EQ(Num(b, "blue"), 1);
    // Reading divides the byte by 255, so a value that was rounded on writing comes back as the
    // nearest step.
    EXPECT_EQ(Num(b, "green"), 0x33 / 255.0);
    // A value of another kind is not a colour: the setting is not taken.
    EXPECT_EQ(Write(b, "red", V(1, 1, 1)), 0);
    EXPECT_EQ(static_cast<unsigned>(app->GetMeshColor(m)), 0x00ff3300u);
    b->Release();
}

// Writes illumination outside 0 to 1 and compares the values kept as numbers with the colour word
// packed from them, where each channel has just one byte.
TEST_F(MeshBindingTest, IlluminationSaturatesInItsColourWord) {
    Kit();
    const Mint m = Box("Box");
    app->SetMeshColor(m, 0x00204080);
    Interpreter();
    FzlRef* b = Bind(m);
    // Illumination is keyed, so the frame has to be set before it is read or written. The
    // accessors below are asked for the same frame 3.
    fz->frameCell->Set(N(3));
    // Not illuminated: the mesh colour stands in.
    EXPECT_EQ(Num(b, "isIlluminated"), 0);
    ExpectVec(Vec(b, "illumination"), Vector(0x80 / 255.0, 0x40 / 255.0, 0x20 / 255.0), "unlit");
    EXPECT_EQ(Write(b, "illumination", V(1.2, 0.2, -0.3)), 1);
    EXPECT_EQ(Num(b, "isIlluminated"), 1);
    EXPECT_EQ(Num(b, "illumRIsKeyed"), 1);
    // The key holds the value as written, above 1; limiting it is left to the colour word.
    EXPECT_EQ(Num(b, "illumR"), 1.2);
    // The negative channel reads as 0; the bright one saturates at 255
    // where the low 8 bits of 306 would give 50.
    ExpectVec(Vec(b, "illumination"), Vector(1.2, 0.2, 0), "lit");
    // Red 1.2 is held at 255, green 0.2 gives 51 in the second byte and the negative blue gives 0.
    EXPECT_EQ(Num(b, "illumColor"), 255 + (51 << 8));
    EXPECT_EQ(app->GetMeshIlluminationColor(m, 3), 255 + (51 << 8));
    EXPECT_EQ(app->GetMeshNetColor(m, 3), 255 + (51 << 8)) << "drawing saturates as the binding does";
    // The table's keyed rows write keys at the frame.
    EXPECT_EQ(Write(b, "illumB", N(0.5)), 1);
    EXPECT_EQ(app->GetMeshIllumination(m, 3).z, 0.5);
    EXPECT_EQ(Write(b, "illumColor", N(0x0000ff + (0x80 << 16))), 1);
    // Writing the word 0x8000ff sets the three channels together: red 255 / 255, green 0 and blue
    // 0x80 / 255, replacing the 0.5 just written.
    const Vector c = app->GetMeshIllumination(m, 3);
    ExpectVec(c, Vector(1, 0, 0x80 / 255.0), "from a colour word");
    b->Release();
}

TEST_F(MeshBindingTest, AFaceNamingAVertexOutsideTheMeshIsRefused) {
    Kit();
    const Mint m = Box("Box");
    Interpreter();
    const test::ScriptRun r =
        Run("f = Mesh[1].face[2]\na = f.vA\nb = f.vB\nc = f.vC\nab = f.showAB\n"
            "f.vB = 5\nf.showCA = 0\nf.vC = 10\nafter = 1\n");
    // Face[2] is the second face, {0, 3, 2}, and its vertices read one higher in a script: 1, 4
    // and 3.
    EXPECT_EQ(Var("a"), 1);
    EXPECT_EQ(Var("b"), 4);
    EXPECT_EQ(Var("c"), 3);
    EXPECT_EQ(Var("ab"), 1);
    EXPECT_GE(r.errorCount, 1);
    EXPECT_NE(Said(r).find("face vertex out of range"), std::string::npos) << Said(r);
    EXPECT_TRUE(std::isnan(Var("after")));
    Face f;
    app->GetMeshFace(m, 1, f);
    EXPECT_EQ(f.p, 0);
    EXPECT_EQ(f.q, 4) << "the good write before it was made";
    EXPECT_EQ(f.r, 2) << "vertex 10 of an 8-vertex mesh is not stored";
    // Hiding the edge CA cleared bit 4 of the flags, 7 - 4 = 3, and the refused write after it
    // left that alone.
    EXPECT_EQ(f.flags, 3);
    EXPECT_EQ(app->NMeshVertex(m), 8);

    // The same through the binding, and the names a face does not have.
    FzlRef* b = Bind(m);
    FzlHold faces(b->Attr("face", 3));
    EXPECT_EQ(faces->Count(), 12);
    // The list hands out faces but does not take them; a face is changed through its own
    // attributes.
    EXPECT_TRUE(Reports("Can't change object list's element",
                        [&] { EXPECT_EQ(WriteElem(faces.get(), 1, N(1)), 0); }));
    FzlHold face(faces->Elem(1, 4));
    // With eight vertices the script's range is 1 to 8, so 0 and 9 test both ends just outside it.
    for (double bad : {0.0, 9.0, -3.0}) {
        EXPECT_TRUE(
            Reports("face vertex out of range", [&] { EXPECT_EQ(Write(face.get(), "vA", N(bad)), 0); }));
        app->GetMeshFace(m, 0, f);
        EXPECT_EQ(f.p, 0) << bad;
    }
    // The last valid vertex, stored as 7.
    EXPECT_EQ(Write(face.get(), "vA", N(8)), 1);
    app->GetMeshFace(m, 0, f);
    EXPECT_EQ(f.p, 7);
    EXPECT_TRUE(Reports("No such attribute", [&] {
        FzlHold v(face->Attr("vD", 3));
        EXPECT_FALSE(v);
    }));
    // An unknown name is not taken on writing.
    EXPECT_EQ(Write(face.get(), "colour", N(1)), 0);
    EXPECT_TRUE(Reports("object index out of range", [&] { FzlHold e(faces->Elem(13, 4)); }));
    // A new face is all zeros, on vertex 1.
    {
        FzlHold made(faces->OpNew());
        ASSERT_NE(made.get(), nullptr);
        char name[64];
        made->Name(name, sizeof name);
        // The name gives the mesh and then the face, both counted from 0: the thirteenth face is
        // 12.
        EXPECT_STREQ(name, "CvxMeshFace 0 12");
    }
    app->GetMeshFace(m, 12, f);
    EXPECT_EQ(f.flags, 0);
    EXPECT_EQ(f.p, 0);
    EXPECT_EQ(f.r, 0);
    // A mesh without vertices gets no face that names vertex 1.
    const Mint empty = app->NewMesh();
    FzlRef* e = Bind(empty);
    FzlHold none(e->Attr("face", 3));
    // A new face names vertex 1 three times, and here that vertex does not exist. It goes through
    // the same range rule as a written one.
    EXPECT_TRUE(Reports("face vertex out of range", [&] {
        FzlHold made(none->OpNew());
        EXPECT_FALSE(made);
    }));
    // The refusal came before a face was added.
    EXPECT_EQ(app->NMeshFace(empty), 0);
    e->Release();
    b->Release();
}

// The script selects with indices from 1 and the accessors confirm with indices from 0. Two faces
// are selected before ClearSelect, so the check that face 12 is off shows that it did its work.
TEST_F(MeshBindingTest, SelectionMethodsOfTheVertexAndFaceLists) {
    Kit();
    const Mint m = Box("Box");
    Interpreter();
    const test::ScriptRun r =
        Run("l = Mesh[1].vtx\nl.Select(3)\ns3 = l.isSelected(3)\ns2 = l.isSelected(2)\nl.Unselect(3)\n"
            "u3 = l.isSelected(3)\nf = Mesh[1].face\nf.Select(12)\nf.Select(1)\nf.ClearSelect()\n"
            "f.Select(2)\nm = Mesh[1]\nm.isSelected = 1\nsel = m.isSelected\n");
    EXPECT_EQ(r.errorCount, 0) << Said(r);
    EXPECT_EQ(Var("s3"), 1);
    EXPECT_EQ(Var("s2"), 0);
    EXPECT_EQ(Var("u3"), 0);
    EXPECT_EQ(app->IsMeshVtxSelected(m, 2), 0);
    EXPECT_EQ(app->IsMeshFaceSelected(m, 11), 0);
    // Selected after the clearing: the script's face 2 is face 1 here.
    EXPECT_EQ(app->IsMeshFaceSelected(m, 1), 1);
    EXPECT_EQ(Var("sel"), 1);
    EXPECT_EQ(app->IsMeshSelected(m), 1);
    FzlRef* b = Bind(m);
    FzlHold vtx(b->Attr("vtx", 3));
    // Selecting at count + 1 is refused, though a write to that element would append.
    EXPECT_TRUE(Reports("object index out of range", [&] { FzlHold v(Call(vtx.get(), "Select", {N(9)})); }));
    EXPECT_TRUE(Reports("Call, but not a function", [&] {
        FzlHold v(Call(vtx.get(), "Select", {N(1), N(2)}));
    }));
    // Clear belongs to the colour list; the vertex list does not know it. An unknown method and a
    // wrong number of arguments give the same error.
    EXPECT_TRUE(Reports("Call, but not a function", [&] { FzlHold v(Call(vtx.get(), "Clear", {})); }));
    b->Release();
}

// Gives the mesh an offset of its own and an object with another, so that local and world values
// differ and a name that reads the wrong one is noticed.
TEST_F(MeshBindingTest, PlacementNamesAndTheTable) {
    Kit();
    const Mint m = Box("Box");
    const Pint o = app->NewObj(1);
    Transform own(1.0);
    own.SetOffset(Vector(1, 2, 3));
    app->SetMeshTrans(m, own);
    app->SetMeshScale(m, Vector(2, 3, 4));
    Transform pose(1.0);
    pose.SetOffset(Vector(10, 0, 0));
    // The pose is set at frame 4, the frame the script cell is given below; the world position
    // depends on it.
    app->SetObjTrans(o, 4, pose, 2, xfkey_default_keytype);
    app->SetMeshObject(m, o);
    Interpreter();
    FzlRef* b = Bind(m);
    fz->frameCell->Set(N(4));
    EXPECT_EQ(Num(b, "z"), 3);
    EXPECT_EQ(Num(b, "pz"), 3);
    EXPECT_EQ(Num(b, "zupz"), 3);
    Transform net;
    app->GetMeshNetTrans(m, 4, net);
    EXPECT_EQ(Num(b, "wx"), net.t[0]);
    // The mesh's own x of 1 plus the object's 10. The line before compares with the accessor, this
    // one with the value worked out by hand.
    EXPECT_EQ(Num(b, "wx"), 11);
    EXPECT_EQ(Num(b, "zupwx"), 11);
    ExpectVec(Vec(b, "svec"), Vector(2, 3, 4), "scale");
    fz->axisModeCell->Set(N(1));
    // The script's y is the engine's z, 3, while the zup name below still reads the engine's y, 2.
    EXPECT_EQ(Num(b, "y"), 3) << "the offset in Y-up";
    EXPECT_EQ(Num(b, "zupy"), 2) << "zup names are not converted";
    // A scale has no direction, so y and z trade places without the sign change a position would
    // get.
    ExpectVec(Vec(b, "svec"), Vector(2, 4, 3), "scale, absolute, in Y-up");
    // Writing the world transform stores the local one that gives it.
    {
        Transform want(1.0);
        want.SetOffset(Vector(20, 0, 0));
        FzlHold t(NewFzlTransform(fz, want, 0));
        EXPECT_EQ(b->SetAttr("zupwtrans", t.get(), nullptr), 1);
    }
    // The object stands at x = 10, so a world x of 20 needs a local x of 10.
    EXPECT_EQ(app->GetMeshTrans(m).t[0], 10);
    EXPECT_EQ(Write(b, "svec", V(-5, 6, 7)), 1);
    // The script's (-5, 6, 7) turns into (-5, -7, 6), and the absolute values (5, 7, 6) are
    // stored.
    ExpectVec(app->GetMeshScale(m), Vector(5, 7, 6), "scale written from Y-up, absolute");
    fz->axisModeCell->Set(N(0));

    // The table: names, the read-only id, counts.
    EXPECT_EQ(Write(b, "nm", NewFzlStr(fz, "Renamed", 0)), 1);
    RString name;
    app->GetMeshName(m, name);
    EXPECT_STREQ(name, "Renamed");
    {
        FzlHold id(b->Attr("uniqueID", 3));
        RString s;
        id->Str(s);
        // The id is given as text and compared as text with the accessor's number. The write
        // below, even of the same id, is not taken.
        EXPECT_EQ(std::to_string(static_cast<long long>(app->GetMeshID(m))), static_cast<const char*>(s));
        EXPECT_EQ(b->SetAttr("uniqueID", id.get(), nullptr), 0);
    }
    EXPECT_EQ(Write(b, "opacity", N(0.25)), 1);
    EXPECT_EQ(app->GetMeshOpacity(m), 0.25);
    EXPECT_EQ(Num(b, "show"), 1);
    EXPECT_EQ(Num(b, "nVertex"), 8);
    EXPECT_EQ(Num(b, "nFace"), 12);
    EXPECT_EQ(Num(b, "nUniqueVertex"), 8);
    EXPECT_EQ(Num(b, "txHasTexture"), 0);
    // A name in neither the table nor the user attributes reads as nothing.
    EXPECT_TRUE(IsNull(b, "noSuchName"));
    b->Release();
}

// The lists are built from data handed to their constructors, not from a mesh index, so changing
// the mesh afterwards must not show in them.
TEST_F(MeshBindingTest, QuadAndIntegerListsAreFrozenCopies) {
    Kit();
    const Mint m = app->NewMesh();
    for (int i = 0; i < 4; ++i) app->SetMeshVertex(m, i, Vector(i & 1, i >> 1, 0));
    // Two triangles whose shared edge 0-2 is hidden in both: one quad.
    app->SetMeshFace(m, 0, Face{3, 0, 1, 2});
    // Flags 3 hide the edge from the third corner back to the first, here 2-0; flags 6 hide the
    // edge from the first to the second, here 0-2. They are the same edge, which joins the
    // triangles into one quad.
    app->SetMeshFace(m, 1, Face{6, 0, 2, 3});
    Interpreter();
    Tab<Face> quads;
    app->MeshQuads(m, quads);
    ASSERT_EQ(quads.Count(), 1);
    FzlRef* list = (new CvxMeshQuadListThing(fz, 6, quads))->AddRef();
    EXPECT_EQ(quads.Count(), 0) << "the records were taken";
    EXPECT_EQ(list->Count(), 1);
    // The added triangle is there to change the mesh after the list was made.
    app->SetMeshFace(m, 2, Face{7, 1, 2, 3});
    EXPECT_EQ(list->Count(), 1) << "later faces do not reach the snapshot";
    {
        FzlHold q(list->Elem(1, 4));
        ASSERT_NE(q.get(), nullptr);
        // The kept triangle is (2, 3, 0), its partner's far corner 1.
        EXPECT_EQ(Num(q.get(), "vA"), 3);
        EXPECT_EQ(Num(q.get(), "vC"), 1);
        EXPECT_EQ(Num(q.get(), "vD"), 2);
        char name[64];
        q->Name(name, sizeof name);
        // The name shows the stored numbers, counted from 0, and the far corner 1 appears in it as
        // -2.
        EXPECT_STREQ(name, "CvxMeshQuad 2 3 0 -2");
        EXPECT_TRUE(Reports("No such attribute", [&] { FzlHold v(q->Attr("vE", 3)); }));
    }
    EXPECT_TRUE(Reports("object index out of range", [&] { FzlHold q(list->Elem(2, 4)); }));
    list->Release();

    const int values[3] = {0, 4, 2};
    // The 3 is the number of values and the last 1 is added to each value read, so a list of
    // indices from 0 reads as indices from 1.
    FzlRef* a = (new CvxIntListThing(fz, 8, values, 3, 1))->AddRef();
    FzlRef* b = (new CvxIntListThing(fz, 8, values, 3, 1))->AddRef();
    FzlRef* c = a->Clone()->AddRef();
    EXPECT_EQ(a->Count(), 3);
    FzlHold second(a->Elem(2, 4));
    // Element 2 is the stored 4 plus 1.
    EXPECT_EQ(second->Dbl(), 5);
    // The element carries the 8 its list was built with, not the 4 passed to Elem.
    EXPECT_EQ(second->line, 8);
    EXPECT_NE(a->Compare(b), 0) << "equal values, different lists";
    // A clone counts as another list too.
    EXPECT_NE(a->Compare(c), 0);
    EXPECT_EQ(a->Compare(a), 0);
    // Unequal lists still need a consistent order, so swapping the two sides must flip the sign.
    EXPECT_EQ(a->Compare(b), -b->Compare(a));
    EXPECT_TRUE(Reports("object index out of range", [&] { FzlHold e(a->Elem(4, 4)); }));
    for (FzlRef* r : {a, b, c}) r->Release();
}

// Goes over the whole scene twice, in a nested script loop and in C++, and compares the totals.
TEST_F(MeshBindingTest, ScriptSumsOfEveryMeshMatchTheAccessors) {
    Kit();
    for (int k = 0; k < 3; ++k) {
        const Mint m = Box(("Box" + std::to_string(k)).c_str());
        Transform t(1.0);
        t.SetOffset(Vector(k, 2 * k, -k));
        app->SetMeshTrans(m, t);
        // A ninth vertex, different for each box. The corners of a box add up to zero, so without
        // it the sums would be zero and hide mistakes.
        app->SetMeshVertex(m, 8, Vector(0.5 * k, 0.25, -k));
    }
    Interpreter();
    const test::ScriptRun r =
        Run("sx = 0\nsy = 0\nsz = 0\nfaces = 0\nvtx = 0\npx = 0\n"
            "for (i = 1; i <= #Mesh; i++)\n"
            "  m = Mesh[i]\n"
            "  l = m.vtx\n"
            "  for (j = 1; j <= #l; j++)\n"
            "    v = l[j]\n"
            "    sx = sx + v.x\n"
            "    sy = sy + v.y\n"
            "    sz = sz + v.z\n"
            "  end\n"
            "  fl = m.face\n"
            "  faces = faces + #fl\n"
            "  vtx = vtx + m.nVertex\n"
            "  px = px + m.px\n"
            "end\n");
    EXPECT_EQ(r.errorCount, 0) << Said(r);
    // The sums can be compared exactly because the coordinates are multiples of 0.25, which
    // doubles hold and add without rounding. By hand, sx is 0 + 0.5 + 1 = 1.5, sy is 3 * 0.25 =
    // 0.75 and sz is 0 - 1 - 2 = -3.
    double sx = 0, sy = 0, sz = 0, px = 0;
    int faces = 0, vtx = 0;
    for (Mint m = 0; m < app->NMesh(); ++m) {
        for (int i = 0; i < app->NMeshVertex(m); ++i) {
            Vector v;
            app->GetMeshVertex(m, i, v);
            sx += v.x;
            sy += v.y;
            sz += v.z;
        }
        faces += app->NMeshFace(m);
        vtx += app->NMeshVertex(m);
        // The meshes have no object, and px reads the mesh's own offset, so the total is 0 + 1 + 2
        // = 3.
        px += app->GetMeshTrans(m).t[0];
    }
    EXPECT_EQ(Var("sx"), sx);
    EXPECT_EQ(Var("sy"), sy);
    EXPECT_EQ(Var("sz"), sz);
    EXPECT_EQ(Var("faces"), faces);
    EXPECT_EQ(Var("vtx"), vtx);
    EXPECT_EQ(Var("px"), px);
    // Three meshes of 8 + 1 vertices. This guards against both sides agreeing on an empty or
    // partial scene.
    EXPECT_EQ(vtx, 27);
}

// A texture goes in from an image binding and comes out as a new one; any
// other value clears it.
TEST_F(MeshBindingTest, TexturesGoInAndComeOutAsImages) {
    Kit();
    const Mint m = Box("Box");
    Interpreter();
    const test::ScriptRun r = Run(
        "m = Mesh[1]\nimg = Scene.NewImage(3, 8, 4)\nm.txImage = img\nt = m.txImage\n"
        "tw = t.width\nth = t.height\ntro = t.readOnly\nm.txImage = 0\ngone = m.txImage\n");
    EXPECT_EQ(r.errorCount, 0) << Said(r);
    // NaN stands for a missing or non-number variable, so a property that was not read fails the
    // checks below.
    auto num = [&](const char* name) {
        FzlRef* v = fz->Find(name)->Eval();
        return v && v->Kind() == kFzlNumber ? v->Dbl() : std::nan("");
    };
    EXPECT_EQ(num("tw"), 8);
    EXPECT_EQ(num("th"), 4);
    EXPECT_EQ(num("tro"), 0);
    // After the texture is cleared with 0 the attribute gives nothing, so the variable holds null;
    // the accessor below confirms that the mesh lost its texture.
    EXPECT_EQ(fz->Find("gone")->Eval(), nullptr);
    EXPECT_EQ(app->GetMeshHasTexture(m), 0);
}

// Each scene property is written with a binding and then read back through a name, so the script
// shows that a usable mesh binding comes out again.
TEST_F(MeshBindingTest, SceneHandsOutTheEditedAndSelectedMesh) {
    Kit();
    Box("A");
    const Mint b = Box("B");
    const Pint o = app->NewObj(1);
    // Clears the edited mesh first, so that the script's first read has to give nothing.
    app->SetEditMesh(-1);
    Interpreter();
    // A binding given to the scene is taken as one, not read as a number.
    const test::ScriptRun r =
        Run("none = Scene.editMesh\nScene.editMesh = Mesh[2]\nedited = Scene.editMesh.nm\n"
            "Scene.selected = Mesh[\"B\"]\npicked = Scene.selected.nm\n"
            "Scene.activeObj = Obj[" +
            std::to_string(o + 1) + "]\n");
    EXPECT_EQ(r.errorCount, 0) << Said(r);
    EXPECT_EQ(fz->Find("none")->Eval(), nullptr);
    // Mesh[2] in the script is index 1 here, the mesh named "B".
    EXPECT_EQ(app->GetEditMesh(), b);
    EXPECT_EQ(app->activeObj, o);
    // The two variables were reached by index and by name, and both must lead to the same mesh.
    for (const char* name : {"edited", "picked"}) {
        FzlRef* v = fz->Find(name)->Eval();
        ASSERT_NE(v, nullptr) << name;
        RString s;
        v->Str(s);
        EXPECT_STREQ(s, "B") << name;
    }
}

}  // namespace
