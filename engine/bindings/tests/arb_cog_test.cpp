// "arbCOG" of a bone of the jointed box: the centre of its vertices as the
// frame deforms them, checked against numpy over the deformed positions.

#include <gtest/gtest.h>

#include <cstdio>
#include <new>
#include <sstream>
#include <string>

#include "engine/bindings/obj_bindings.h"
#include "engine/hierarchy/arb_attrs.h"
#include "engine/mesh/gl_mesh_cache.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "engine/script/fizlet.h"
#include "engine/script/values.h"
#include "testsupport/jointed_box.h"
#include "testsupport/refused_mallocs.h"
#include "testsupport/testsupport.h"

namespace {

using namespace corvex;

// numpy's weighted mean of the rows of "x y z w" lines, each component
// divided by the scale given as arguments.
constexpr const char* kMean = R"(
import sys, numpy as np
rows = np.loadtxt(sys.stdin, ndmin=2)
scale = np.array([float(a) for a in sys.argv[1:4]])
m = np.average(rows[:, :3], axis=0, weights=rows[:, 3]) / scale
print("%.17g %.17g %.17g" % tuple(m))
)";

// Builds a scene with a three-frame jointed box and an interpreter for each test, and offers the
// centre twice: from the binding and from numpy.
class ArbCogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetPrefs(0);
        app = new CvxI(1);
        const Pint cam = app->NewScene();
        ASSERT_EQ(box.Build(*app, cam, dir.path(), 3, 48, 36), "");
        for (int f = 0; f < 3; ++f) box.PutTruth(f);
        fz = new Fizlet(app, 1);
        fz->InstallWrappers(0);
    }
    void TearDown() override {
        // The interpreter works on the scene, so it goes first. Both pointers start null, which
        // keeps this valid when SetUp stops early.
        delete fz;
        delete app;
    }
    // Moves the script's frame first, because the binding reads at the interpreter's current
    // frame. A failed read is recorded and gives the zero vector; ASSERT cannot be used in a
    // function that returns a value.
    Vector Cog(int frame) {
        fz->frameCell->Set(NewFzlDbl(fz, frame, 0));
        FzlHold b(MakeObjBinding(fz, box.bone, 0));
        FzlHold v(b->Attr("arbCOG", 3));
        double c[3] = {0, 0, 0};
        EXPECT_TRUE(v && v->Components(c) == 3);
        return Vector(c[0], c[1], c[2]);
    }
    Vector Numpy(const std::string& rows, const Vector& scale) {
        char s[3][32];
        // Seventeen significant digits carry a double through text unchanged, so the comparison
        // loses nothing on the way to Python and back.
        std::snprintf(s[0], 32, "%.17g", scale.x);
        std::snprintf(s[1], 32, "%.17g", scale.y);
        std::snprintf(s[2], 32, "%.17g", scale.z);
        std::istringstream out(test::RunPython(kMean, {s[0], s[1], s[2]}, rows));
        Vector m;
        out >> m.x >> m.y >> m.z;
        return m;
    }
    static void Row(std::string& rows, const Vector& p, double w) {
        char line[128];
        // Each number takes at most 24 characters, so four of them with separators and the ending
        // zero need 101 of the 128.
        std::snprintf(line, sizeof line, "%.17g %.17g %.17g %.17g\n", p.x, p.y, p.z, w);
        rows += line;
    }

    test::TempDir dir;
    shotkit::JointedBox box;
    CvxI* app = nullptr;
    Fizlet* fz = nullptr;
};

TEST_F(ArbCogTest, FollowsTheBonesDeformedVertices) {
    if (!test::PythonHas({"numpy"})) GTEST_SKIP() << "no numpy";
    const int listed = app->NObjArbVertIdxs(box.bone);
    ASSERT_GT(listed, 0);
    // No stored weights is the case under test here: each listed vertex then counts once, which
    // the rows express as weight 1.
    ASSERT_EQ(app->NObjArbWeights(box.bone), 0);
    Vector previous;
    for (int f = 0; f < 3; ++f) {
        // The positions the box kit deformed for frame f, independently of the cache.
        std::string rows;
        for (int i = 0; i < listed; ++i)
            Row(rows, box.posedAt[f][size_t(app->GetObjArbVertIdx(box.bone, i))], 1);
        const Vector want = Numpy(rows, Vector(1, 1, 1));
        // The drawing cache keeps single-precision vertices.
        const Vector got = Cog(f);
        EXPECT_NEAR(got.x, want.x, 1e-6) << f;
        EXPECT_NEAR(got.y, want.y, 1e-6) << f;
        EXPECT_NEAR(got.z, want.z, 1e-6) << f;
        if (f > 0) {
            // Shows that the frames really differ, so a centre stuck at one frame could not pass
            // all three comparisons.
            EXPECT_GT(Length(got - previous), 1e-3) << "the centre moves with the bend at " << f;
        }
        previous = got;
    }
}

TEST_F(ArbCogTest, WeightedAndDividedByTheMeshScale) {
    if (!test::PythonHas({"numpy"})) GTEST_SKIP() << "no numpy";
    const int listed = app->NObjArbVertIdxs(box.bone);
    app->Insert(listed, kClassObject, box.bone, kArbWeights, 0);
    // The weights cycle through 0.25, 0.75 and 1.25, which float holds exactly. They do not add up
    // to 1, so the centre is right only if the sum is divided by the total weight.
    for (int i = 0; i < listed; ++i) app->SetObjArbVertWei(box.bone, i, 0.25f + 0.5f * float(i % 3));
    // A different factor on each axis exposes a swapped or forgotten component.
    const Vector scale(2, 0.5, 1.25);
    app->SetMeshScale(box.mesh, scale);
    for (int f : {0, 2}) {
        GMCache* cache = app->GetGMCache(box.mesh, f);
        ASSERT_NE(cache, nullptr);
        // The vertices must be loaded for this frame before Vtx is read. Here the expected
        // positions come from the cache itself, so this test checks the weighting and the division
        // rather than the deformation.
        cache->LoadVertices(0);
        std::string rows;
        for (int i = 0; i < listed; ++i)
            Row(rows, cache->Vtx(app->GetObjArbVertIdx(box.bone, i)), app->GetObjArbVertWei(box.bone, i));
        const Vector want = Numpy(rows, scale);
        const Vector got = Cog(f);
        EXPECT_NEAR(got.x, want.x, 1e-6) << f;
        EXPECT_NEAR(got.y, want.y, 1e-6) << f;
        EXPECT_NEAR(got.z, want.z, 1e-6) << f;
    }
}

// A centre whose mesh cache finds no memory is a script error, where
// std::bad_alloc ended the process; with memory it is the centre again.
TEST_F(ArbCogTest, WithoutMemoryIsAScriptError) {
    const Pint o = app->NewObj(1);
    app->SetSolverMode(o, kSolverArbo);
    const Mint m = app->NewMesh();
    constexpr int kSide = 48;  // a vertex array of 36864 bytes
    // The vertices form a grid with x and y each running from 0 to 47, so the centre is known
    // without numpy.
    for (int i = 0; i < kSide * kSide; ++i) app->SetMeshVertex(m, i, Vector(i % kSide, i / kSide, 1));
    app->SetMeshObject(m, o);
    ASSERT_EQ(app->GetObjArbBaseMesh(o), m);
    FzlHold b(MakeObjBinding(fz, o, 0));
    // The count is taken just before the failing read, so the later check sees exactly the errors
    // that read adds.
    const int errors = fz->errorCount;
    bool threw = false;
    FzlRef* lost = nullptr;
    {
        // The limit lies below the 36864 bytes of the vertex array. The block ends the refusals
        // before the final read, which needs the memory.
        test::RefusedMallocs shortOfMemory(16384);
        // The exception is caught so that an escape is reported as a failed check after the block
        // and does not cut the test short here.
        try {
            lost = b->Attr("arbCOG", 3);
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        // Without a refused allocation the test would prove nothing about running short of memory.
        EXPECT_GT(shortOfMemory.Refused(), 0);
    }
    ASSERT_FALSE(threw) << "std::bad_alloc escaped";
    EXPECT_EQ(lost, nullptr);
    EXPECT_EQ(fz->errorCount, errors + 1);
    // The same binding is read again, which shows that the failed attempt left nothing behind that
    // blocks a later one.
    FzlHold v(b->Attr("arbCOG", 3));
    double c[3] = {0, 0, 0};
    ASSERT_TRUE(v && v->Components(c) == 3);
    // Each column value from 0 to 47 occurs equally often, so the mean is 47 / 2 = 23.5, and
    // likewise for the rows.
    EXPECT_NEAR(c[0], (kSide - 1) / 2.0, 1e-9);
    EXPECT_NEAR(c[1], (kSide - 1) / 2.0, 1e-9);
}

}  // namespace
