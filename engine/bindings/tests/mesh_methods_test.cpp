// Mesh methods on shot-kit scenes: ray casts against a brute-force triangle
// test, element reads and writes with their range and kind errors, the
// topology maps, the posed (unscaled) vertices, OBJ files made by assimp,
// the binary mesh file read back by numpy, and camera-projected texture
// coordinates, through scripts and direct calls, checked against the mesh
// accessors.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/bindings/binding_support.h"
#include "engine/bindings/mesh_bindings.h"
#include "engine/bindings/obj_bindings.h"
#include "engine/bindings/shot_bindings.h"
#include "engine/bindings/trk_bindings.h"
#include "engine/mesh/gl_mesh_cache.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "engine/script/fizlet.h"
#include "engine/script/values.h"
#include "testsupport/refused_mallocs.h"
#include "testsupport/script_runner.h"
#include "testsupport/synthetic_shot.h"
#include "testsupport/test_windows.h"
#include "testsupport/testsupport.h"

namespace {

using namespace corvex;

// Calls mesh methods through script bindings, either directly by name or from script text, and
// compares the outcome with the engine's own accessors on the same scene. A test builds its meshes
// on app first, then calls Interpreter, because the binding and value helpers and the script
// runner use fz, which is null until then. Arguments go in through Call, results come back as
// counted script objects, and errors are seen through the interpreter's count and the message
// boxes caught by windows. TearDown closes the loop by checking that the count of live script
// objects has returned to where Interpreter found it, so a reference left behind fails the test.
class MeshMethodsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetPrefs(0);
        app = new CvxI(1);
        app->NewScene();
    }
    // The interpreter goes first so that what it holds itself is released before the count is
    // compared; what remains was leaked by a test or a binding. The scene goes last because the
    // interpreter was built on a pointer to it.
    void TearDown() override {
        delete fz;
        EXPECT_EQ(FzlRef_count, liveBefore) << "script objects left alive";
        delete app;
    }
    // One camera with last frame 5, twelve points and, on request, one moving object. The fatal
    // assertion returns from this helper alone, so after a failed build the test body carries on
    // with cam still -1.
    void Kit(bool movingObject = false) {
        shotkit::ShotKitOptions o;
        o.cameras.resize(1);
        o.cameras[0].last = 5;
        o.points.count = 12;
        o.seedPath = true;
        if (movingObject) o.objects.push_back(shotkit::MovingObject{});
        std::string err;
        ASSERT_EQ(shotkit::BuildSyntheticShot(*app, o, truth, &err), 1) << err;
        cam = truth.cameras[0].object;
    }
    void Interpreter() {
        // The count is taken before the interpreter exists, so its own objects and wrappers are
        // part of what TearDown expects to disappear.
        liveBefore = FzlRef_count;
        fz = new Fizlet(app, 1);
        fz->InstallWrappers(0);
    }
    // The corners of the box from -(1, 2, 3) to (1, 2, 3), twelve faces.
    Mint Box(const char* name) {
        // Corner numbers here are 0-based, as the accessors take them. Scripts see them one
        // higher, so the second face, {0, 3, 2}, reads back as (1, 4, 3).
        static constexpr int kFaces[12][3] = {{0, 1, 3}, {0, 3, 2}, {4, 6, 7}, {4, 7, 5},
                                              {0, 4, 5}, {0, 5, 1}, {2, 3, 7}, {2, 7, 6},
                                              {0, 2, 6}, {0, 6, 4}, {1, 5, 7}, {1, 7, 3}};
        const Mint m = app->NewMesh();
        app->SetMeshName(m, name);
        // The three low bits of the corner number choose the signs of x, y and z. Corner 0 is (-1,
        // -2, -3), corner 6 has bits 1 and 2 set and is (-1, 2, 3), and corner 7 is (1, 2, 3).
        for (int i = 0; i < 8; ++i)
            app->SetMeshVertex(m, i, Vector(i & 1 ? 1 : -1, i & 2 ? 2 : -2, i & 4 ? 3 : -3));
        for (int f = 0; f < 12; ++f)
            app->SetMeshFace(m, f, Face{7, kFaces[f][0], kFaces[f][1], kFaces[f][2]});
        return m;
    }
    // The returned binding carries one reference that the test must release before TearDown
    // counts. The 2 is the script line given to the binding, which the Clone test expects to find
    // again on the copy.
    FzlRef* Bind(Mint m) { return (new CvxMeshThing(fz, 2, m))->AddRef(); }
    FzlRef* N(double d) { return NewFzlDbl(fz, d, 0); }
    FzlRef* V(const Vector& v) { return NewFzlVector(fz, v, 0); }
    FzlRef* P(double u, double v) { return NewFzlPoint(fz, PoinT(u, v), 0); }
    FzlRef* S(const std::string& s) { return NewFzlStr(fz, s.c_str(), 0); }
    // The method's result, unheld; the arguments are consumed.
    FzlRef* Call(FzlRef* b, const char* name, std::initializer_list<FzlRef*> values) {
        Tab<FzlRef*> args;
        // One reference is added for the length of the call and dropped after it. A fresh number
        // or vector therefore goes away with the call, while an argument the test also holds, such
        // as a tracker binding, can be passed again.
        for (FzlRef* v : values) args.Append(v->AddRef());
        FzlRef* r = b->FunEval(name, args, 11);
        for (int i = 0; i < args.Count(); ++i) args[i]->Release();
        return r;
    }
    // A missing result or one of another kind becomes NaN, which equals nothing, so a comparison
    // with the expected number fails instead of reading a wrong object.
    double CallNum(FzlRef* b, const char* name, std::initializer_list<FzlRef*> values) {
        FzlHold r(Call(b, name, values));
        return r && r->Kind() == kFzlNumber ? r->Dbl() : std::nan("");
    }
    // Demands exactly one new error and exactly one new message box, and looks for the text in
    // that last box. A call that reports twice, or counts an error without showing it, fails as
    // surely as a silent one.
    bool Reports(const char* text, const std::function<void()>& call) {
        const int errors = fz->errorCount;
        const size_t boxes = windows.boxTexts.size();
        call();
        return fz->errorCount == errors + 1 && windows.boxTexts.size() == boxes + 1 &&
               windows.boxTexts.back().find(text) != std::string::npos;
    }
    test::ScriptRun Run(const std::string& text) {
        // Starting from zero keeps errors provoked by an earlier script or direct call out of this
        // run's result.
        fz->errorCount = 0;
        test::ScriptRun r = test::RunScript(fz, text);
        EXPECT_TRUE(r.parsed) << text;
        return r;
    }
    static std::string Said(const test::ScriptRun& r) {
        std::string s;
        for (const std::string& m : r.messages) s += m + "\n";
        return s;
    }
    FzlRef* Var(const char* name) { return fz->Find(name)->Eval(); }
    double Num(const char* name) {
        FzlRef* v = Var(name);
        return v && v->Kind() == kFzlNumber ? v->Dbl() : std::nan("");
    }
    static Vector VecOf(FzlRef* v) {
        // The components start as NaN, so a null or a value of another kind fails every
        // EXPECT_NEAR instead of passing for the zero vector.
        double c[3] = {NAN, NAN, NAN};
        if (v && v->Kind() == kFzlVector) v->Components(c);
        return Vector(c[0], c[1], c[2]);
    }
    static void ExpectVec(const Vector& got, const Vector& want, double tol, const std::string& what) {
        EXPECT_NEAR(got.x, want.x, tol) << what;
        EXPECT_NEAR(got.y, want.y, tol) << what;
        EXPECT_NEAR(got.z, want.z, tol) << what;
    }

    test::TestWindows windows;
    shotkit::ShotTruth truth;
    CvxI* app = nullptr;
    Fizlet* fz = nullptr;
    Pint cam = -1;
    int liveBefore = 0;
};

// Nearest hit t >= 0 of o + t d on the triangle, or -1 (two-sided).
double RayTriangle(const Vector& o, const Vector& d, const Vector& a, const Vector& b, const Vector& c) {
    // Solves o + t d = a + u e1 + v e2 by Cramer's rule, with cross products shared between the
    // unknowns. For a = (0, 0, 0), b = (1, 0, 0), c = (0, 1, 0) and a ray from (0.25, 0.25, 1)
    // along (0, 0, -1): p = (1, 0, 0), det = 1, u = 0.25, q = (0, 1, -0.25), v = 0.25 and t = 1.
    const Vector e1 = b - a, e2 = c - a;
    const Vector p = Cross(d, e2);
    const double det = Dot(e1, p);
    // A determinant near zero means that the ray runs parallel to the plane or the triangle has no
    // area, and the divisions below would blow up. Taking the absolute value lets both facings
    // through, since the sign tells only which side is met.
    if (std::fabs(det) < 1e-14) return -1;
    const Vector s = o - a;
    const double u = Dot(s, p) / det;
    if (u < 0 || u > 1) return -1;
    const Vector q = Cross(s, e1);
    const double v = Dot(d, q) / det;
    // The sum test cuts off the far half of the parallelogram spanned by e1 and e2, leaving the
    // triangle itself.
    if (v < 0 || u + v > 1) return -1;
    const double t = Dot(e2, q) / det;
    return t >= 0 ? t : -1;
}

// Random triangles in a box placed off the origin: distance and face of
// every ray equal the brute-force nearest hit; the details list carries the
// same hit; misses give -1, 0 and an empty list; a third argument that is
// not an object binding changes nothing.
TEST_F(MeshMethodsTest, IntersectionsEqualABruteForceTest) {
    Kit();
    // The fixed seed repeats the same triangles and rays on each run with a given standard
    // library, which the bounds on the hit count at the end depend on.
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> u(-1, 1);
    const Mint m = app->NewMesh();
    std::vector<Vector> verts;
    for (int i = 0; i < 90; ++i) {
        verts.push_back(Vector(u(rng), u(rng), u(rng)));
        app->SetMeshVertex(m, i, verts.back());
    }
    // Faces share no vertices: face f owns vertices 3f to 3f + 2, and the brute-force loop picks
    // its corners from verts by the same rule.
    for (int f = 0; f < 30; ++f) app->SetMeshFace(m, f, Face{7, 3 * f, 3 * f + 1, 3 * f + 2});
    Transform place;
    place.FromXYZ(Vector(0.2, 0.4, -0.3));
    place.SetOffset(Vector(3, -1, 2));
    app->SetMeshTrans(m, place);
    Interpreter();
    FzlRef* b = Bind(m);
    int hits = 0;
    for (int k = 0; k < 60; ++k) {
        // The ray starts at z between 2 and 4, above the triangles, which lie within 1 of the
        // origin on each axis, and aims at a point within 0.6 of it. The direction is scaled by
        // 0.5 to 1.5, so the aimed point lies at t between 2/3 and 2 and a method that normalised
        // the direction would report other distances.
        const Vector local(u(rng) * 0.6, u(rng) * 0.6, u(rng) * 0.6);
        const Vector from(u(rng) * 4, u(rng) * 4, 3 + u(rng));
        // A direction of any length: t counts in its units.
        const Vector dirLocal = (local - from) * (0.5 + std::fabs(u(rng)));
        double best = -1;
        int bestFace = -1;
        for (int f = 0; f < 30; ++f) {
            const double t = RayTriangle(from, dirLocal, verts[3 * f], verts[3 * f + 1], verts[3 * f + 2]);
            // A negative best means no hit so far, so the first hit is taken whatever its
            // distance. On equal distances the lower face number stays.
            if (t >= 0 && (best < 0 || t < best)) best = t, bestFace = f;
        }
        // The brute-force search works in the mesh's own coordinates, while the binding gets the
        // ray in the world. The start point takes rotation and offset, the direction the rotation
        // alone; the map is linear, so the same t marks the same point in both.
        const Vector origin = from * place, dir = MapNoTrans(dirLocal, place);
        const double t = CallNum(b, "IntersectDistance", {V(origin), V(dir)});
        const double face = CallNum(b, "IntersectFacet", {V(origin), V(dir), N(4)});
        FzlHold details(Call(b, "IntersectDetails", {V(origin), V(dir)}));
        ASSERT_TRUE(details);
        // Every answer has its own form of a miss: distance -1 because 0 is a valid hit, face 0
        // because faces count from 1, and a list that exists but is empty rather than null.
        if (best < 0) {
            EXPECT_EQ(t, -1) << k;
            EXPECT_EQ(face, 0) << k;
            EXPECT_EQ(details->Count(), 0) << k;
            continue;
        }
        ++hits;
        EXPECT_NEAR(t, best, 1e-9) << k;
        EXPECT_EQ(face, bestFace + 1) << k;
        ASSERT_EQ(details->Count(), 6);
        // The first three entries are distance, position and face number; the other three, read in
        // the normals test below, are the face normal, the blended normal and the blend
        // coefficients.
        FzlHold dist(details->Elem(1, 3)), pos(details->Elem(2, 3)), num(details->Elem(3, 3));
        EXPECT_NEAR(dist->Dbl(), best, 1e-9);
        ExpectVec(VecOf(pos.get()), origin + dir * best, 1e-9, "hit position");
        EXPECT_EQ(num->Dbl(), bestFace + 1);
    }
    // Keeps the loop from passing without testing anything: with too few hits the details would
    // hardly be compared, and with sixty the miss branch would not have run.
    EXPECT_GT(hits, 20);
    EXPECT_LT(hits, 60) << "some rays must miss";

    // A ray pointing away misses; so does every ray into an empty mesh.
    const Vector out = Vector(0, 0, 5) * place, away = MapNoTrans(Vector(0, 0, 1), place);
    // The start is at z = 5 in the mesh's coordinates and the direction is +z, so every triangle
    // lies behind it. A method that accepted negative t would answer with a hit here.
    EXPECT_EQ(CallNum(b, "IntersectDistance", {V(out), V(away)}), -1);
    EXPECT_EQ(CallNum(b, "IntersectFacet", {V(out), V(away)}), 0);
    FzlHold none(Call(b, "IntersectDetails", {V(out), V(away)}));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->Count(), 0);
    // A number where a vector belongs passes the call on to the base error.
    EXPECT_TRUE(Reports("Call, but not a function", [&] {
        FzlHold r(Call(b, "IntersectDistance", {N(1), V(away)}));
    }));
    b->Release();
}

// Element numbers are 1-based; appending writes take count + 1 and no more;
// the kind and range messages; faces keep their flags and the whole flags
// word reads back.
TEST_F(MeshMethodsTest, ElementAccessRangesKindsAndAppends) {
    Kit();
    const Mint m = Box("Box");
    Interpreter();
    FzlRef* b = Bind(m);
    FzlHold v(Call(b, "GetVtx", {N(8)}));
    ExpectVec(VecOf(v.get()), Vector(1, 2, 3), 0, "vertex 8");
    {
        FzlHold r(Call(b, "SetVtx", {N(9), V(Vector(5, 6, 7))}));
        EXPECT_FALSE(r);
    }
    EXPECT_EQ(app->NMeshVertex(m), 9) << "count + 1 appends";
    Vector got;
    app->GetMeshVertex(m, 8, got);
    ExpectVec(got, Vector(5, 6, 7), 0, "appended");
    // Nine vertices exist now, so 10 would be the next append and 11 would leave a gap. The count
    // checked afterwards shows that the refused write added nothing.
    EXPECT_TRUE(Reports("vertex index out of range", [&] {
        FzlHold r(Call(b, "SetVtx", {N(11), V(Vector(1, 1, 1))}));
    }));
    EXPECT_EQ(app->NMeshVertex(m), 9);
    EXPECT_TRUE(Reports("vertex index out of range", [&] { FzlHold r(Call(b, "GetVtx", {N(0)})); }));
    // Reading stops at the count itself: 10, which SetVtx would accept as an append, is out of
    // range here.
    EXPECT_TRUE(Reports("vertex index out of range", [&] { FzlHold r(Call(b, "GetVtxSelect", {N(10)})); }));
    EXPECT_TRUE(Reports("Call, but not a function", [&] { FzlHold r(Call(b, "GetVtx", {})); }));

    // Kind errors: each setter with the wrong kind of value changes nothing.
    const struct {
        const char* name;
        const char* message;
    } kinds[] = {
        {"SetVtx", "trying to assign non-vector to vertex"},
        {"SetVtxNormal", "trying to assign non-vector to vertex"},
        {"SetVtxTexCo", "trying to assign non-poitn to vertex"},
        {"SetFace", "trying to assign non-vector to face"},
    };
    // Vertex 1 and face 1 exist, so the index is good and the value's kind alone causes the
    // report.
    for (const auto& k : kinds)
        EXPECT_TRUE(Reports(k.message, [&] { FzlHold r(Call(b, k.name, {N(1), N(3)})); })) << k.name;
    const struct {
        const char* name;
        const char* message;
    } numbers[] = {
        {"SetVtxColor", "trying to assign non-number to vertex color"},
        {"SetVtxSelect", "trying to assign non-number to vertex selection"},
        {"SetFaceShow", "trying to assign non-number to face flags"},
        {"SetFaceSelect", "trying to assign non-number to face select"},
    };
    for (const auto& k : numbers)
        EXPECT_TRUE(Reports(k.message, [&] { FzlHold r(Call(b, k.name, {N(1), P(0, 0)})); })) << k.name;
    // Vertex 1 is the one the refused SetVtx calls named, so an assignment made before the kind
    // check would show here.
    app->GetMeshVertex(m, 0, got);
    ExpectVec(got, Vector(-1, -2, -3), 0, "vertex 1 untouched");

    // Faces: all edges shown reads 7; the flags survive a corner rewrite.
    EXPECT_EQ(CallNum(b, "GetFaceShow", {N(1)}), 7);
    FzlHold corners(Call(b, "GetFace", {N(2)}));
    ExpectVec(VecOf(corners.get()), Vector(1, 4, 3), 0, "face 2 corners, 1-based");
    // The unnamed hold takes whatever the setter returns and releases it at the end of the
    // statement, so nothing is left for TearDown to count.
    FzlHold(Call(b, "SetFaceShow", {N(2), N(5)}));
    FzlHold(Call(b, "SetFace", {N(2), V(Vector(9, 8, 7.4))}));
    Face f;
    // The corners (9, 8, 7.4) are taken to whole numbers and lowered by one, giving 8, 7 and 6.
    // Corner 9 is legal because a vertex was appended above, and the flags are still the 5 set
    // just before.
    app->GetMeshFace(m, 1, f);
    EXPECT_EQ(f.flags, 5);
    EXPECT_EQ(f.p, 8);
    EXPECT_EQ(f.q, 7);
    EXPECT_EQ(f.r, 6);
    FzlHold(Call(b, "SetFace", {N(13), V(Vector(1, 2, 9))}));
    // The box has twelve faces, so 13 appends. The next free number is then 14, which makes 15 a
    // gap for SetFace and 14 already too high for a read.
    EXPECT_EQ(app->NMeshFace(m), 13);
    app->GetMeshFace(m, 12, f);
    EXPECT_EQ(f.r, 8);
    EXPECT_TRUE(Reports("face index out of range", [&] {
        FzlHold r(Call(b, "SetFace", {N(15), V(Vector(1, 2, 3))}));
    }));
    EXPECT_TRUE(Reports("face vertex out of range", [&] {
        FzlHold r(Call(b, "SetFace", {N(1), V(Vector(1, 2, 10))}));
    }));
    EXPECT_TRUE(Reports("face index out of range", [&] { FzlHold r(Call(b, "GetFaceShow", {N(14)})); }));

    // Colour words with alpha above 127 keep their bits; reads give the word.
    FzlHold(Call(b, "SetVtxColor", {N(1), N(4278190335.0)}));
    // 4278190335 is 0xff0000ff, beyond the largest signed 32-bit value, 2147483647. A double holds
    // it exactly, so the conversion to the stored word must keep the top bit.
    EXPECT_EQ(static_cast<unsigned>(app->GetMeshVertexColor(m, 0)), 0xff0000ffu);
    // Feeds the number read from vertex 1 straight into vertex 2, so what the getter gives must be
    // acceptable to the setter with no bits changed.
    FzlHold(Call(b, "SetVtxColor", {N(2), N(CallNum(b, "GetVtxColor", {N(1)}))}));
    EXPECT_EQ(app->GetMeshVertexColor(m, 1), app->GetMeshVertexColor(m, 0));

    // Selections: the k-th selected element, 1-based.
    FzlHold(Call(b, "SetVtxSelect", {N(6), N(1)}));
    // A value of 0.7 selects, which shows that the number is not first cut down to the integer 0.
    FzlHold(Call(b, "SetVtxSelect", {N(3), N(0.7)}));
    EXPECT_EQ(CallNum(b, "NSelectVtx", {}), 2);
    EXPECT_EQ(CallNum(b, "GetVtxSelect", {N(6)}), 1);
    EXPECT_EQ(app->IsMeshVtxSelected(m, 2), 1);
    // The order of the two selected vertices is left open: 3 and 6 add up to 9 either way round.
    const double first = CallNum(b, "SelectedVtx", {N(1)}), second = CallNum(b, "SelectedVtx", {N(2)});
    EXPECT_EQ(first + second, 9);
    EXPECT_TRUE(
        Reports("selected vtx index out of range", [&] { FzlHold r(Call(b, "SelectedVtx", {N(3)})); }));
    EXPECT_TRUE(
        Reports("selected face index out of range", [&] { FzlHold r(Call(b, "SelectedFace", {N(1)})); }));
    b->Release();
}

// Through the interpreter: the repeat loops of two vertices at one place,
// import-time numbers, the link-update argument checks, and a primitive
// number of -1 leaving the mesh alone.
TEST_F(MeshMethodsTest, ScriptsReadTopologyMapsAndRefuseBadArguments) {
    Kit();
    const Mint m = Box("Box");
    Vector third;
    app->GetMeshVertex(m, 2, third);
    // Puts vertex 7 on top of vertex 3 in script numbering. Those two then point at each other in
    // the repeat loops, l[3] = 7 and l[7] = 3, and the six lone vertices hold 0, which makes the
    // sum 10.
    app->SetMeshVertex(m, 6, third);
    app->SetMeshTypeNo(m, -1);
    Interpreter();
    test::ScriptRun r = Run(
        "l = Mesh[1].RepeatedVertexLoops()\nn = #l\na = l[3]\nb = l[7]\ns = 0\n"
        "for (e in l) s = s + e end\nu = Mesh[1].ToUniqueVertexMap()\nnu = #u\n"
        "o = Mesh[1].OriginalVertex(2)\nMesh[1].SetOriginalVertex(2, 10)\no2 = Mesh[1].OriginalVertex(2)\n"
        "Mesh[1].Regenerate()\nnv = Mesh[1].nVertex\n");
    EXPECT_EQ(r.errorCount, 0) << Said(r);
    EXPECT_EQ(Num("n"), 8);
    EXPECT_EQ(Num("a"), 7);
    EXPECT_EQ(Num("b"), 3);
    EXPECT_EQ(Num("s"), 10) << "every other entry is 0";
    EXPECT_EQ(Num("nu"), 8);
    EXPECT_EQ(Num("o"), -1) << "no import-time numbers";
    EXPECT_EQ(Num("o2"), -1);
    // Writing one original number to a mesh that has none must not create the whole set, so the
    // setter is a silent no-op here and the read after it still gives -1.
    EXPECT_EQ(app->MeshHasOriginalVertexNumbers(m), 0);
    EXPECT_EQ(Num("nv"), 8);

    // Stored numbers are 0-based and scripts see them one higher: vertex 1 stores 7 and its map
    // entry reads 8, and the 10 written to vertex 2 is stored as 9. Asking for vertex 9 of eight
    // gives -1 without an error.
    for (int i = 0; i < 8; ++i) app->SetMeshOrigVtxNum(m, i, 7 - i);
    r =
        Run("Mesh[1].SetOriginalVertex(2, 10)\no = Mesh[1].OriginalVertex(2)\np = Mesh[1].OriginalVertex(9)\n"
            "t = Mesh[1].ToOriginalVertexMap()\nt1 = t[1]\n");
    EXPECT_EQ(r.errorCount, 0) << Said(r);
    EXPECT_EQ(Num("o"), 10);
    EXPECT_EQ(app->GetMeshOrigVtxNum(m, 1), 9);
    EXPECT_EQ(Num("p"), -1);
    EXPECT_EQ(Num("t1"), 8);

    // Three outcomes of the argument check: a number gets the method's own message, two arguments
    // fall through to the base error, and a single camera is accepted though the mesh has no links
    // to update from.
    r = Run("Mesh[1].UpdateVerticesFromLinks(3)\nafter = 1\n");
    EXPECT_NE(Said(r).find("Bad UpdateVerticesFromLinks arguments"), std::string::npos) << Said(r);
    r = Run("Mesh[1].UpdateVerticesFromLinks(Cam[1], Cam[1])\n");
    EXPECT_NE(Said(r).find("Call, but not a function, or no member functions"), std::string::npos) << Said(r);
    r = Run(
        "Mesh[1].UpdateVerticesFromLinks(Cam[1])\nk = Mesh[1].NVLinks()\nw = Mesh[1].ArbVertexWeights(8)\n"
        "nw = #w\nmsg = Mesh[1].AlignViaLinks()\n");
    EXPECT_EQ(r.errorCount, 0) << Said(r);
    EXPECT_EQ(Num("k"), 0);
    EXPECT_EQ(Num("nw"), 0) << "a mesh on no object";
    // The per-vertex weights are never read past the vertices.
    r = Run("w = Mesh[1].ArbVertexWeights(9)\n");
    EXPECT_NE(Said(r).find("vertex index out of range"), std::string::npos) << Said(r);
    // An empty mesh has no unique positions.
    app->NewMesh();
    r = Run("u = Mesh[2].ToUniqueVertexMap()\n");
    EXPECT_EQ(r.errorCount, 0) << Said(r);
    // No unique positions gives null rather than an empty list, and no error, so a script has to
    // test the result before taking its length.
    EXPECT_EQ(Var("u"), nullptr);
}

// Posed vertices whose cache finds no memory are a script error, where
// std::bad_alloc ended the process; with memory they come whole.
TEST_F(MeshMethodsTest, DeformedWithoutMemoryIsAScriptError) {
    const Mint m = app->NewMesh();
    constexpr int kVerts = 2304;  // a vertex array of 36864 bytes
    // A 48 by 48 grid at z = 1, large enough that its vertex array exceeds the 16384 bytes given
    // to the refusal below.
    for (int i = 0; i < kVerts; ++i) app->SetMeshVertex(m, i, Vector(i % 48, i / 48, 1));
    Interpreter();
    FzlRef* b = Bind(m);
    for (const char* name : {"Deformed", "DeformedNormals"}) {
        SCOPED_TRACE(name);
        bool threw = false, reported = false;
        {
            // The refusal lasts for this block alone, so the same call made after it can succeed
            // and show that the failure left nothing broken behind.
            corvex::test::RefusedMallocs shortOfMemory(16384);
            try {
                reported = Reports("Out of memory for the mesh's posed vertices", [&] {
                    FzlHold r(Call(b, name, {}));
                    EXPECT_FALSE(r);
                });
            } catch (const std::bad_alloc&) {
                // Catching here turns an escaped exception into a failed expectation and lets the
                // loop go on to the other method.
                threw = true;
            }
            // If no allocation was refused, the cache was not put to the test and the other
            // results would mean nothing.
            EXPECT_GT(shortOfMemory.Refused(), 0);
        }
        EXPECT_FALSE(threw) << "std::bad_alloc escaped";
        EXPECT_TRUE(reported);
        FzlHold whole(Call(b, name, {}));
        ASSERT_TRUE(whole);
        EXPECT_EQ(whole->Count(), kVerts);
    }
    b->Release();
}

// Posed vertices divided by the scale: (2, 0, 4) halves x, leaves y and
// quarters z of the cache's vertices; the plain form equals the cache.
TEST_F(MeshMethodsTest, DeformedUSDividesByTheScaleComponentByComponent) {
    Kit();
    const Mint m = Box("Box");
    // The zero in y covers the case that cannot be divided by: that component is expected to come
    // through unchanged.
    app->SetMeshScale(m, Vector(2, 0, 4));
    Interpreter();
    FzlRef* b = Bind(m);
    FzlHold plain(Call(b, "Deformed", {}));
    FzlHold us(Call(b, "DeformedUS", {}));
    ASSERT_TRUE(plain && us);
    // The cache is built for the interpreter's frame, the same one the binding uses, so that both
    // pose the mesh alike. Its vertices count from 0, while list elements count from 1, hence the
    // i + 1 below.
    GMCache cache(app, m, fz->Frame());
    cache.LoadVertices(0);
    ASSERT_EQ(cache.nVerts, 8);
    ASSERT_EQ(us->Count(), 8);
    for (int i = 0; i < 8; ++i) {
        const Vector c = cache.Vtx(i);
        FzlHold p(plain->Elem(i + 1, 3)), q(us->Elem(i + 1, 3));
        ExpectVec(VecOf(p.get()), c, 1e-12, "posed");
        ExpectVec(VecOf(q.get()), Vector(c.x / 2, c.y, c.z / 4), 1e-12, "unscaled");
    }
    b->Release();
}

// Posed normals: rotated into the axis mode; the unscaled form divides by
// the products of the other two scale components and normalises. The hit
// details blend the vertex normals with coefficients summing to one.
TEST_F(MeshMethodsTest, PosedNormalsAndHitDetailsNormals) {
    Kit();
    const Mint m = app->NewMesh();
    const Vector corner[3] = {Vector(0, 0, 0), Vector(2, 0, 0), Vector(0, 2, 0)};
    const Vector normal[3] = {Vector(0, 0, 1), Vector(0.6, 0, 0.8), Vector(0, 0.6, 0.8)};
    for (int i = 0; i < 3; ++i) {
        app->SetMeshVertex(m, i, corner[i]);
        app->SetMeshVertexNormal(m, i, normal[i]);
    }
    app->SetMeshFace(m, 0, Face{7, 0, 1, 2});
    app->SetMeshScale(m, Vector(2, 1, 0.5));
    Interpreter();
    fz->axisModeCell->Set(N(1));
    // Read after the axis mode is set, since the transform depends on the mode at the time of the
    // call. The cache's normals are in the engine's axes, so the expected values are turned by it
    // before comparing.
    const Transform toScript = ToScriptAxes(*fz);
    FzlRef* b = Bind(m);
    FzlHold plain(Call(b, "DeformedNormals", {}));
    FzlHold us(Call(b, "DeformedUSNormals", {}));
    ASSERT_TRUE(plain && us);
    GMCache cache(app, m, fz->Frame());
    cache.LoadVertices(1);
    ASSERT_EQ(plain->Count(), 3);
    ASSERT_EQ(us->Count(), 3);
    for (int i = 0; i < 3; ++i) {
        const Vector c = cache.Nrm(i);
        FzlHold p(plain->Elem(i + 1, 3)), q(us->Elem(i + 1, 3));
        ExpectVec(VecOf(p.get()), MapNoTrans(c, toScript), 1e-6, "posed normal");
        // With scale (2, 1, 0.5) the products are 0.5, 1 and 2. A normal c of (0.6, 0, 0.8)
        // becomes (1.2, 0, 0.4), and after normalising about (0.949, 0, 0.316).
        Vector w(c.x / 0.5, c.y / 1, c.z / 2);  // divided by (sy sz, sx sz, sx sy)
        w = w * (1 / Length(w));
        ExpectVec(VecOf(q.get()), MapNoTrans(w, toScript), 1e-6, "unscaled normal");
    }
    // Axis mode and scale go back to neutral so that the ray below can be written in the mesh's
    // plain coordinates. It starts 3 above the triangle's plane and goes straight down with unit
    // length, so t is 3.
    fz->axisModeCell->Set(N(0));
    app->SetMeshScale(m, Vector(1, 1, 1));
    FzlHold hit(Call(b, "IntersectDetails", {V(Vector(0.5, 0.5, 3)), V(Vector(0, 0, -1))}));
    ASSERT_TRUE(hit);
    ASSERT_EQ(hit->Count(), 6);
    FzlHold t(hit->Elem(1, 3)), face(hit->Elem(4, 3)), smooth(hit->Elem(5, 3)), mix(hit->Elem(6, 3));
    EXPECT_NEAR(t->Dbl(), 3, 1e-12);
    // The sign is left open, since a face normal may point to either side depending on the corner
    // order.
    EXPECT_NEAR(std::fabs(VecOf(face.get()).z), 1, 1e-12);
    const Vector k = VecOf(mix.get());
    EXPECT_NEAR(k.x + k.y + k.z, 1, 1e-9);
    // At (0.5, 0.5) the barycentric weights are 0.5, 0.25 and 0.25, which blend the normals to
    // (0.15, 0.15, 0.9) before normalising. Using the returned coefficients also checks that their
    // order follows the face's corners.
    Vector want = normal[0] * k.x + normal[1] * k.y + normal[2] * k.z;
    want = want * (1 / Length(want));
    ExpectVec(VecOf(smooth.get()), want, 1e-9, "blended normal");
    b->Release();
}

// "ClearTexture" empties the full and compact images and the per-texel
// alpha values; the extraction's result is the engine's.
TEST_F(MeshMethodsTest, ClearTextureEmptiesTheThreeStoredForms) {
    Kit();
    const Mint m = Box("Box");
    // Sixteen texels of four channels. The setters take their sizes in bytes, hence the sizeof for
    // the two float arrays and the plain count for the compact one.
    std::vector<float> texels(4 * 16, 0.5f);
    std::vector<unsigned char> compact(4 * 16, 7);
    std::vector<float> alpha(16, 1.0f);
    app->SetMeshTextureData(m, texels.data(), int(texels.size() * sizeof(float)));
    app->SetMeshCompactTexture(m, compact.data(), int(compact.size()));
    app->SetMeshTextureAlpha(m, alpha.data(), int(alpha.size() * sizeof(float)));
    // Proves that all three forms were stored, as the null checks after the script would otherwise
    // pass on a mesh that had none.
    ASSERT_NE(app->GetMeshTextureDataPtr(m), nullptr);
    ASSERT_NE(app->GetMeshCompactTexture(m), nullptr);
    ASSERT_NE(app->GetMeshTextureAlphaPtr(m), nullptr);
    const Mint twin = Box("Twin");
    std::atomic<int> cancel{0};
    std::atomic<double> percent{0};
    // The twin has the same geometry and no stored texture, the state the first mesh is in once
    // cleared, so its result is the one the script should get.
    const int want = app->ComputeTextures(twin, &cancel, &percent);
    Interpreter();
    test::ScriptRun r = Run("Mesh[1].ClearTexture()\nk = Mesh[1].txComputeTexture()\n");
    EXPECT_EQ(r.errorCount, 0) << Said(r);
    EXPECT_EQ(app->GetMeshTextureDataPtr(m), nullptr);
    EXPECT_EQ(app->GetMeshCompactTexture(m), nullptr);
    EXPECT_EQ(app->GetMeshTextureAlphaPtr(m), nullptr);
    EXPECT_EQ(Num("k"), want);
}

// An OBJ written by assimp from a PLY: the script's ReadMesh gives the mesh
// the C++ importer gives, on the PLY's own corners; FBX is refused plainly.
TEST_F(MeshMethodsTest, ReadMeshOfAnAssimpObjMatchesTheImporter) {
    test::TempDir dir;
    const std::string ply = dir.file("tet.ply"), obj = dir.file("tet.obj");
    // Binary floats hold these coordinates exactly, so the trip through two text files can be
    // checked with plain equality.
    const double corners[4][3] = {{0, 0, 0}, {1.5, 0, 0}, {0, 2.25, 0}, {0, 0, -3}};
    {
        // The block closes the stream, which writes the file out in full before the external
        // command opens it.
        std::ofstream out(ply);
        out << "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float "
               "z\n"
               "element face 4\nproperty list uchar int vertex_indices\nend_header\n";
        for (const auto& c : corners) out << c[0] << " " << c[1] << " " << c[2] << "\n";
        out << "3 0 2 1\n3 0 1 3\n3 0 3 2\n3 1 2 3\n";
    }
    if (test::RunCommand("assimp export '" + ply + "' '" + obj + "' > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "assimp cannot export";
    Kit();
    // The target begins as a box with twelve faces, so finding four after the read shows that the
    // old geometry was replaced rather than added to.
    const Mint m = Box("Target");
    const Mint ref = app->NewMesh();
    Mint into = ref;
    ASSERT_EQ(app->ReadOBJ(obj.c_str(), &into), 1);
    Interpreter();
    test::ScriptRun r = Run("ok = Mesh[1].ReadMesh(\"" + obj + "\")\nnv = Mesh[1].nVertex\n");
    EXPECT_EQ(r.errorCount, 0) << Said(r);
    EXPECT_EQ(Num("ok"), 1);
    // The vertex count is compared with the importer's result and not with 4, because an OBJ may
    // list a corner more than once; each vertex is then matched to one of the four corners.
    ASSERT_EQ(app->NMeshVertex(m), app->NMeshVertex(ref));
    ASSERT_EQ(app->NMeshFace(m), 4);
    ASSERT_EQ(app->NMeshFace(ref), 4);
    for (int i = 0; i < app->NMeshVertex(m); ++i) {
        Vector a, c;
        app->GetMeshVertex(m, i, a);
        app->GetMeshVertex(ref, i, c);
        EXPECT_EQ(a, c) << i;
        // With the axis change, the file's corner (0, 2.25, 0) is expected at (0, 0, 2.25) and (0,
        // 0, -3) at (0, 3, 0).
        bool onCorner = false;
        // OBJ files are Y-up: the engine's (x, y, z) is the file's (x, -z, y).
        for (const auto& k : corners) onCorner |= a == Vector(k[0], -k[2], k[1]);
        EXPECT_TRUE(onCorner) << i << ": " << a.x << " " << a.y << " " << a.z;
    }
    for (int f = 0; f < 4; ++f) {
        Face a, c;
        app->GetMeshFace(m, f, a);
        app->GetMeshFace(ref, f, c);
        EXPECT_EQ(a.p, c.p);
        EXPECT_EQ(a.q, c.q);
        EXPECT_EQ(a.r, c.r);
    }
    // The file holds no FBX data at all, so the refusal has to come from the name's ending and not
    // from a failed parse.
    test::WriteFile(dir.file("x.fbx"), "not read");
    r = Run("ok = Mesh[1].ReadMesh(\"" + dir.file("x.fbx") + "\")\n");
    EXPECT_NE(Said(r).find("FBX mesh reading is not available in this build"), std::string::npos) << Said(r);
    EXPECT_EQ(app->NMeshFace(m), 4) << "the mesh is kept";
}

// The binary mesh file written by a script verifies, and numpy reads its
// header counts and vertex array as the mesh holds them.
TEST_F(MeshMethodsTest, WriteVUDThenVerifyVUDAndNumpyReadsItBack) {
    test::TempDir dir;
    const std::string path = dir.file("box.kbm");
    Kit();
    const Mint m = Box("Box");
    Interpreter();
    // The script moves vertex 1 onto vertex 2 between the two checks, so the second verification
    // compares a changed mesh with an unchanged file. ReadVUD then has something to restore.
    test::ScriptRun r =
        Run("w = Mesh[1].WriteVUD(\"" + path + "\")\nv = Mesh[1].VerifyVUD(\"" + path +
            "\")\nMesh[1].SetVtx(1, Mesh[1].GetVtx(2))\nv2 = Mesh[1].VerifyVUD(\"" + path + "\")\n");
    EXPECT_EQ(r.errorCount, 0) << Said(r);
    EXPECT_EQ(Num("w"), 1);
    EXPECT_EQ(Num("v"), 1);
    EXPECT_EQ(Num("v2"), 0) << "a moved vertex no longer matches";
    r = Run("back = Mesh[1].ReadVUD(\"" + path + "\")\n");
    EXPECT_EQ(Num("back"), 1);
    Vector first;
    app->GetMeshVertex(m, 0, first);
    EXPECT_EQ(first, Vector(-1, -2, -3)) << "read back into this mesh";
    // The skip comes after the script checks, so a machine without numpy still tests writing,
    // verifying and reading back.
    if (!test::PythonHas({"numpy"})) GTEST_SKIP() << "numpy missing";
    // Layout as read here: sixteen 4-byte integers make a 64-byte header, with the vertex count in
    // word 2 and the face count in word 3; then three doubles, 24 bytes, per vertex, and four
    // integers per face, flags first. For the box, faces start at 64 + 24 * 8 = 256. Numbers 21 to
    // 23 are the eighth vertex, and f[1] is the second face.
    const std::string out = test::RunPython(
        "import sys, numpy as np\n"
        "h = np.fromfile(sys.argv[1], dtype='<i4', count=16)\n"
        "v = np.fromfile(sys.argv[1], dtype='<f8', count=3 * h[2], offset=64)\n"
        "f = np.fromfile(sys.argv[1], dtype='<i4', count=4 * h[3], offset=64 + 24 * h[2]).reshape(-1, 4)\n"
        "print(hex(h[0]), h[2], h[3], *v[21:24], *f[1])\n",
        {path});
    EXPECT_EQ(out, "0x4b76424d 8 12 1.0 2.0 3.0 7 0 3 2\n");
}

// Texture coordinates projected into the camera put an on-axis vertex at
// the image centre and equal the accessor's map; an object's binding maps
// through its camera, gives nothing and reports nothing.
TEST_F(MeshMethodsTest, ApplyCameraMapThroughTheCameraAndAMovingObject) {
    Kit(true);
    const int f = 2;
    const Transform& pose = truth.cameras[0].pose[f];
    const Mint m = app->NewMesh();
    // The points are given in the camera's own space, where it looks along -z, and carried into
    // the world by the pose of frame f. The first has x = y = 0 and so lies on the axis.
    app->SetMeshVertex(m, 0, Vector(0, 0, -5) * pose);
    app->SetMeshVertex(m, 1, Vector(1, 0.5, -6) * pose);
    app->SetMeshVertex(m, 2, Vector(-1, 0.3, -4) * pose);
    const Mint ref = app->CloneMesh(m);
    ASSERT_EQ(app->ApplyCameraMap(ref, cam, f), 1);
    // The script call names no frame, so the current frame must be f for its projection to agree
    // with the map just made on the clone.
    app->curFrame = f;
    Interpreter();
    const Pint obj = truth.objects[0].object;
    test::ScriptRun r = Run("r = Mesh[1].ApplyCameraMap(Cam[1])\n");
    EXPECT_EQ(r.errorCount, 0) << Said(r);
    EXPECT_EQ(Var("r"), nullptr);
    PoinT centre, p, q;
    app->GetMeshTextureCoord(m, 0, centre);
    EXPECT_NEAR(centre.x, 0.5, 1e-9);
    EXPECT_NEAR(centre.y, 0.5, 1e-9);
    for (int i = 0; i < 3; ++i) {
        app->GetMeshTextureCoord(m, i, p);
        app->GetMeshTextureCoord(ref, i, q);
        EXPECT_EQ(p.x, q.x) << i;
        EXPECT_EQ(p.y, q.y) << i;
    }
    // Spoils one coordinate first. The mesh already holds the right map from the camera call, so
    // without this an object call that did nothing would pass.
    app->SetMeshTextureCoord(m, 1, PoinT(9, 9));
    r = Run("r = Mesh[1].ApplyCameraMap(Obj[" + std::to_string(obj + 1) + "])\nafter = 1\n");
    EXPECT_EQ(r.errorCount, 0) << Said(r);
    EXPECT_EQ(Num("after"), 1);
    EXPECT_EQ(Var("r"), nullptr);
    app->GetMeshTextureCoord(m, 1, p);
    app->GetMeshTextureCoord(ref, 1, q);
    EXPECT_EQ(p.x, q.x);
    EXPECT_EQ(p.y, q.y);
}

// The tracker's viewing ray meets a triangle laid through its true point
// across the line of sight at that point; a frame without a position, and a
// ray that misses, give nothing and no error. Links take the tracker too.
TEST_F(MeshMethodsTest, IntersectTrackerFindsTheTrackersPointOnTheMesh) {
    Kit();
    const int f = 3;
    const shotkit::TrackerTruth* tt = nullptr;
    // Takes a tracker that belongs to no moving object, is not a far one and has a stored position
    // on frame f, so that its true point is fixed in the world and its viewing ray exists.
    for (const auto& t : truth.trackers)
        if (t.owner < 0 && !t.far && t.stored[f]) {
            tt = &t;
            break;
        }
    ASSERT_NE(tt, nullptr);
    const Vector eye = truth.cameras[0].pose[f].Offset();
    const Vector look = tt->pos - eye;
    // Builds two unit vectors at right angles to the line of sight, so the triangle faces the
    // camera. This needs a line of sight that is not vertical, or the first cross product would
    // have no length to divide by.
    Vector side = Cross(look, Vector(0, 0, 1));
    side = side * (1 / Length(side));
    Vector up = Cross(side, look);
    up = up * (1 / Length(up));
    const Mint m = app->NewMesh();
    // In (side, up) the corners lie at (0.5, -0.3), (-0.5, -0.3) and (0, 0.6), which average to
    // zero. The tracker's point is thus the centroid, well away from the edges.
    app->SetMeshVertex(m, 0, tt->pos + side * 0.5 - up * 0.3);
    app->SetMeshVertex(m, 1, tt->pos - side * 0.5 - up * 0.3);
    app->SetMeshVertex(m, 2, tt->pos + up * 0.6);
    app->SetMeshFace(m, 0, Face{7, 0, 1, 2});
    app->curFrame = f;
    Interpreter();
    FzlRef* b = Bind(m);
    // Held by a reference of its own because the same binding is passed to many calls, each of
    // which drops the reference it took.
    FzlRef* trk = MakeTrkBinding(fz, tt->tracker, 1)->AddRef();
    {
        FzlHold hit(Call(b, "IntersectTracker", {trk}));
        ASSERT_TRUE(hit);
        ExpectVec(VecOf(hit.get()), tt->pos, 1e-6, "the tracker's point");
    }
    // The mesh moved off the ray: a miss.
    Transform shift(1.0);
    // Slides the triangle 5 units within its own plane, ten times its half width, so the ray
    // passes it by.
    shift.SetOffset(side * 5);
    app->SetMeshTrans(m, shift);
    {
        const int errors = fz->errorCount;
        FzlHold miss(Call(b, "IntersectTracker", {trk}));
        EXPECT_FALSE(miss);
        EXPECT_EQ(fz->errorCount, errors);
    }
    // Frames the tracker has no position on (past the shot's end as well).
    app->SetMeshTrans(m, Transform(1.0));
    // The mesh is back on the ray, so a null now comes from the frame and not from a miss. The
    // end-of-shot test stands first, so stored is not indexed past the shot's last frame.
    for (int g = 0; g <= truth.cameras[0].last + 4; ++g)
        if (g > truth.cameras[0].last || !tt->stored[g]) {
            fz->frameCell->Set(N(g));
            FzlHold none(Call(b, "IntersectTracker", {trk}));
            EXPECT_FALSE(none) << g;
        }
    fz->frameCell->Set(N(f));

    FzlHold(Call(b, "AddVLink", {N(2), trk}));
    // The script's vertex 2 is index 1 for the accessor, and the link is kept per shot, which is
    // why the lookup below passes the camera's shot.
    EXPECT_EQ(app->NumMeshLink(m), 1);
    EXPECT_EQ(CallNum(b, "VLinkVtx", {N(1)}), 2);
    EXPECT_EQ(app->GetMeshLink(m, 1, app->GetObjShot(cam)), tt->tracker);
    EXPECT_TRUE(Reports("vertex index out of range", [&] { FzlHold r(Call(b, "AddVLink", {N(4), trk})); }));
    EXPECT_TRUE(Reports("link index out of range", [&] { FzlHold r(Call(b, "VLinkVtx", {N(2)})); }));
    {
        FzlHold linked(Call(b, "VLinkTrk", {N(1)}));
        ASSERT_TRUE(linked);
        EXPECT_STREQ(linked->ClassName(), "CvxTrk");
        EXPECT_EQ(static_cast<CvxBindingThing*>(linked.get())->idx[0], tt->tracker);
        FzlHold shot(MakeShotBinding(fz, app->GetObjShot(cam), 0));
        FzlHold byVertex(Call(b, "TrkVLink", {N(2), shot.get()}));
        ASSERT_TRUE(byVertex);
        EXPECT_EQ(static_cast<CvxBindingThing*>(byVertex.get())->idx[0], tt->tracker);
        // An existing vertex without a link gives null and no error, unlike vertex 0, which is
        // reported as out of range.
        FzlHold unlinked(Call(b, "TrkVLink", {N(1), shot.get()}));
        EXPECT_FALSE(unlinked);
        EXPECT_TRUE(Reports("vertex index out of range", [&] {
            FzlHold r(Call(b, "TrkVLink", {N(0), shot.get()}));
        }));
        EXPECT_TRUE(Reports("link index out of range", [&] { FzlHold r(Call(b, "VLinkTrk", {N(0)})); }));
    }
    FzlHold(Call(b, "DeleteVLinks", {}));
    EXPECT_EQ(app->NumMeshLink(m), 0);
    trk->Release();
    b->Release();
}

// Everything a whole-mesh edit can change, as text.
std::string MeshState(CvxI& app, Mint m) {
    // Normals, texture coordinates and colours enter as has-flags, positions and faces by value,
    // and a star marks a selected element. The stream prints six significant digits, so two meshes
    // count as equal to that precision.
    std::ostringstream out;
    out << "v" << app.NMeshVertex(m) << " f" << app.NMeshFace(m) << " n" << app.MeshHasVertexNormals(m)
        << " t" << app.MeshHasTextureCoords(m) << " c" << app.MeshHasVertexColors(m) << " sv"
        << app.NSelMeshVtx(m) << " sf" << app.NSelMeshFace(m) << ":";
    for (int i = 0; i < app.NMeshVertex(m); ++i) {
        Vector v;
        app.GetMeshVertex(m, i, v);
        out << " " << v.x << "," << v.y << "," << v.z << (app.IsMeshVtxSelected(m, i) ? "*" : "");
    }
    for (int i = 0; i < app.NMeshFace(m); ++i) {
        Face f;
        app.GetMeshFace(m, i, f);
        out << " " << f.flags << "/" << f.p << "," << f.q << "," << f.r
            << (app.IsMeshFaceSelected(m, i) ? "*" : "");
    }
    return out.str();
}

// Each no-argument edit through a script leaves the mesh as the C++ call
// leaves its twin; the state moved at all, so the two are not equal by doing
// nothing.
TEST_F(MeshMethodsTest, WholeMeshEditsMatchTheAccessorsOnATwin) {
    Kit();
    const struct {
        const char* method;
        std::function<void(CvxI&, Mint)> cpp;
    } edits[] = {
        {"SubdivideEdges", [](CvxI& a, Mint m) { a.SubdivideEdges(m); }},
        {"SubdivideFacets", [](CvxI& a, Mint m) { a.SubdivideFacets(m); }},
        {"DeleteSelectedFaces", [](CvxI& a, Mint m) { a.DeleteSelectedFaces(m); }},
        {"DeleteSelectedVertices", [](CvxI& a, Mint m) { a.DeleteSelectedVertices(m); }},
        {"DeleteUnusedVertices", [](CvxI& a, Mint m) { a.DeleteUnusedVertices(m); }},
        {"ClearVtxSelect", [](CvxI& a, Mint m) { a.ClearSelMeshVtx(m); }},
        {"ClearFaceSelect", [](CvxI& a, Mint m) { a.ClearSelMeshFace(m); }},
        {"ClearVtxNormals", [](CvxI& a, Mint m) { a.ClearMeshVertexNormals(m); }},
        {"ClearVtxTexCo", [](CvxI& a, Mint m) { a.ClearMeshTextureCoords(m); }},
        {"ClearVtxColor", [](CvxI& a, Mint m) { a.ClearMeshVertexColors(m); }},
        {"ClearMeshGeometry", [](CvxI& a, Mint m) { a.ClearMeshGeometry(m); }},
        {"Regenerate", [](CvxI& a, Mint m) { a.AnalyBlast(m, a.GetMeshTypeNo(m), 0); }},
    };
    // Every edit gets its own fresh pair, so no edit sees what an earlier one left behind.
    std::vector<std::pair<Mint, Mint>> twins;
    for (size_t k = 0; k < std::size(edits); ++k) {
        std::pair<Mint, Mint> t;
        for (Mint* m : {&t.first, &t.second}) {
            *m = Box("Twin");
            // A ninth vertex that no face uses gives DeleteUnusedVertices something to remove; the
            // attributes and selections set next do the same for the clearing and deleting edits.
            app->SetMeshVertex(m[0], 8, Vector(9, 9, 9));  // unused
            app->SetMeshVertexNormal(*m, 0, Vector(0, 0, 1));
            app->SetMeshTextureCoord(*m, 0, PoinT(0.5, 0.5));
            app->SetMeshVertexColor(*m, 0, 0xff);
            // These are the three corners of the first face, which is itself selected just below.
            for (int v : {0, 1, 3}) app->SetSelMeshVtx(*m, v, 1);
            app->SetSelMeshFace(*m, 0, 1);
            app->SetMeshTypeNo(*m, 2);  // a plane, from its stored segments
            app->SetMeshSegments(*m, Vector(3, 2, 1));
        }
        twins.push_back(t);
    }
    Interpreter();
    for (size_t k = 0; k < std::size(edits); ++k) {
        const auto [a, b] = twins[k];
        // The text is taken before the method runs, because the check that something changed needs
        // the earlier state of the same mesh.
        const std::string before = MeshState(*app, a);
        FzlRef* bind = Bind(a);
        const int errors = fz->errorCount;
        FzlHold r(Call(bind, edits[k].method, {}));
        EXPECT_FALSE(r) << edits[k].method;
        EXPECT_EQ(fz->errorCount, errors) << edits[k].method;
        bind->Release();
        edits[k].cpp(*app, b);
        EXPECT_EQ(MeshState(*app, a), MeshState(*app, b)) << edits[k].method;
        EXPECT_NE(MeshState(*app, a), before) << edits[k].method << " changed nothing";
    }

    // Clone: a new mesh of the same geometry, its binding on the caller's line.
    const Mint m = Box("Orig");
    FzlRef* bind = Bind(m);
    const int meshes = app->NMesh();
    {
        FzlHold copy(Call(bind, "Clone", {}));
        ASSERT_TRUE(copy);
        EXPECT_STREQ(copy->ClassName(), "CvxMesh");
        EXPECT_EQ(copy->line, 2);
        // A new mesh goes to the end, so its 0-based number equals the old count, and meshes
        // serves as its handle in the checks below.
        EXPECT_EQ(app->NMesh(), meshes + 1);
        EXPECT_EQ(static_cast<CvxBindingThing*>(copy.get())->idx[0], meshes);
        EXPECT_EQ(MeshState(*app, meshes), MeshState(*app, m));
        RString a, c;
        app->GetMeshName(m, a);
        app->GetMeshName(meshes, c);
        // The geometry is the same but the name must differ, so the two can be told apart by name.
        EXPECT_STRNE(a, c);
    }
    // Quads: a frozen list of the faces joined, as MeshQuads gives them.
    Tab<Face> quads;
    // The engine's own pairing sets the expected length, and the lengths alone are compared.
    app->MeshQuads(m, quads);
    FzlHold q(Call(bind, "Quads", {}));
    ASSERT_TRUE(q);
    EXPECT_EQ(q->Count(), quads.Count());
    // A primitive number of -1 regenerates nothing.
    app->SetMeshTypeNo(m, -1);
    const std::string kept = MeshState(*app, m);
    FzlHold(Call(bind, "Regenerate", {}));
    EXPECT_EQ(MeshState(*app, m), kept);
    bind->Release();
}

}  // namespace
