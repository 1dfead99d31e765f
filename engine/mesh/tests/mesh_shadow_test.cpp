#include "engine/mesh/mesh_shadow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "engine/mesh/mesh_access.h"
#include "engine/scene/light_access.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/pool_scope.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace mesh_shadow_test {

constexpr int kDistant = 1, kPositional = 0;

class ShadowTest : public corvex::test::FreshSceneTest {
protected:
    // The plane z = 0 over x in -a .. a and y in -b .. b, facing +z.
    Mint Plane(double a, double b) {
        const Mint m = app->NewMesh();
        const Vector c[4] = {{-a, -b, 0}, {a, -b, 0}, {a, b, 0}, {-a, b, 0}};
        for (int i = 0; i < 4; i++) app->SetMeshVertex(m, i, c[i]);
        app->SetMeshFace(m, 0, Face{3, 0, 1, 2});
        app->SetMeshFace(m, 1, Face{6, 0, 2, 3});
        app->CalcMeshBoundBox(m);
        return m;
    }
    // A closed box from lo to hi that casts.
    Mint Box(const Vector& lo, const Vector& hi) {
        const Mint m = app->NewMesh();
        for (int k = 0; k < 8; k++)
            app->SetMeshVertex(m, k, Vector(k & 1 ? hi.x : lo.x, k & 2 ? hi.y : lo.y, k & 4 ? hi.z : lo.z));
        const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                 {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
        int f = 0;
        for (const auto& q : quads) {
            app->SetMeshFace(m, f++, Face{3, q[0], q[1], q[2]});
            app->SetMeshFace(m, f++, Face{6, q[0], q[2], q[3]});
        }
        app->CalcMeshBoundBox(m);
        app->SetMeshShadow(m, 2);
        return m;
    }
    int Light(int kind, const Vector& pos) {
        const int l = app->NewLight();
        app->SetLightKind(l, kind);
        app->SetLightPos(l, 0, pos);
        return l;
    }
    // The stored texels as words, row 0 first.
    std::vector<uint32_t> Texels(Mint m) {
        const int w = app->GetMeshTextureXRes(m), h = app->GetMeshTextureYRes(m);
        EXPECT_EQ(app->GetMeshCompactTextureSize(m), w * h * 4);
        std::vector<uint32_t> t(size_t(w) * h);
        if (app->GetMeshCompactTextureSize(m) == w * h * 4)
            std::memcpy(t.data(), app->GetMeshCompactTexture(m), t.size() * 4);
        return t;
    }
    static int Shadowed(const std::vector<uint32_t>& t) {
        int n = 0;
        for (uint32_t p : t) n += p != 0;
        return n;
    }
};

// Nothing that casts, or only the receiver itself (equal depths keep the
// receiver's clear texel): every texel is zero; the coordinates still
// cover the texture.
TEST_F(ShadowTest, AReceiverAloneGivesZeros) {
    struct Case {
        const char* name;
        int kind;
        int otherShadow, otherShown, selfCasts;
    } cases[] = {
        {"nothing else", kDistant, -1, 1, 0},
        {"a box without the casting bit", kDistant, 1, 1, 0},
        {"a hidden casting box", kDistant, 2, 0, 0},
        {"the receiver casting on itself", kDistant, -1, 1, 1},
        {"the receiver casting on itself, positional light", kPositional, -1, 1, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Mint plane = Plane(3, 2);
        if (k.selfCasts) app->SetMeshShadow(plane, 2);
        Mint box = -1;
        if (k.otherShadow >= 0) {
            box = Box(Vector(-0.5, -0.5, 0.5), Vector(0.5, 0.5, 1.5));
            app->SetMeshShadow(box, k.otherShadow);
            app->SetMeshShow(box, k.otherShown);
        }
        const int l = Light(k.kind, Vector(1, 2, 8));
        ASSERT_EQ(app->CreateShadowTexture(l, plane, 0, 64, 0x00204080), 1);
        const std::vector<uint32_t> t = Texels(plane);
        ASSERT_FALSE(t.empty());
        EXPECT_EQ(Shadowed(t), 0);
        for (int i = 0; i < 4; i++) {
            PoinT uv;
            app->GetMeshTextureCoord(plane, i, uv);
            EXPECT_GT(uv.x, 0.0);
            EXPECT_LT(uv.x, 1.0);
            EXPECT_GT(uv.y, 0.0);
            EXPECT_LT(uv.y, 1.0);
        }
        if (box >= 0) app->KillMesh(box);
        app->KillMesh(plane);
        app->KillLight(l);
    }
}

// Half extents 2 and 1 seen from a light straight above (the Z-axis case:
// the frame takes the x axis (1, 0, 0)): the margin gives 2.075 and 1.075,
// and 256 on the short side makes 494, raised to 496. The corners' texture
// coordinates follow from the margin alone, so they land where the raster
// drew the corners also when the rounded size departs from the extents'
// ratio (size 1 gives 4 x 1).
TEST_F(ShadowTest, SizeFollowsTheExtentsAndTheMargin) {
    struct Case {
        double a, b;
        int kind;
        Vector light;
        int size, w, h;
    } cases[] = {
        {2, 1, kDistant, {0, 0, 10}, 256, 496, 256},  {1, 2, kDistant, {0, 0, 10}, 256, 256, 496},
        {2, 1, kDistant, {0, 0, -10}, 256, 496, 256}, {2, 1, kDistant, {0, 0, 10}, 1, 4, 1},
        {2, 1, kDistant, {0, 0, 10}, 100, 196, 100},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.a << " x " << k.b << " from " << k.light.z << " at " << k.size);
        const Mint plane = Plane(k.a, k.b);
        const int l = Light(k.kind, k.light);
        ASSERT_EQ(app->CreateShadowTexture(l, plane, 0, k.size, 0xFF), 1);
        EXPECT_EQ(app->GetMeshTextureXRes(plane), k.w);
        EXPECT_EQ(app->GetMeshTextureYRes(plane), k.h);
        EXPECT_EQ(app->GetMeshCompactTextureSize(plane), k.w * k.h * 4);
        // Corner (a, b) sits at frame (a, -b) from above and (a, b) from below;
        // u = 0.5 - x / (2 X'), v = 0.5 + y / (2 Y').
        const double m = (k.a + k.b) / 2 * 0.05, X = k.a + m, Y = k.b + m;
        const double ySign = k.light.z > 0 ? 1 : -1;
        for (int i = 0; i < 4; i++) {
            Vector v;
            app->GetMeshVertex(plane, i, v);
            PoinT uv;
            app->GetMeshTextureCoord(plane, i, uv);
            EXPECT_NEAR(uv.x, 0.5 - v.x / (2 * X), 1e-9) << i;
            EXPECT_NEAR(uv.y, 0.5 + ySign * v.y / (2 * Y), 1e-9) << i;
        }
        app->KillMesh(plane);
        app->KillLight(l);
    }
}

// A caster farther from the light than the receiver leaves no shadow; the
// same box above the receiver does, in the given colour with alpha 255.
TEST_F(ShadowTest, ACasterBehindTheReceiverLeavesNoShadow) {
    for (int kind : {kDistant, kPositional}) {
        for (double z : {-2.0, 1.0}) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << " box at " << z);
            const Mint plane = Plane(3, 3);
            const Mint box = Box(Vector(-0.5, -0.5, z), Vector(0.5, 0.5, z + 0.5));
            const int l = Light(kind, Vector(0.3, 0.2, 6));
            ASSERT_EQ(app->CreateShadowTexture(l, plane, 0, 64, 0x00302010), 1);
            const std::vector<uint32_t> t = Texels(plane);
            if (z < 0) {
                EXPECT_EQ(Shadowed(t), 0);
            } else {
                EXPECT_GT(Shadowed(t), 40);
                for (uint32_t p : t) {
                    if (!p) continue;
                    const unsigned char* b = reinterpret_cast<const unsigned char*>(&p);
                    ASSERT_EQ(b[0], 0x10);  // red, green, blue, alpha
                    ASSERT_EQ(b[1], 0x20);
                    ASSERT_EQ(b[2], 0x30);
                    ASSERT_EQ(b[3], 0xFF);
                }
            }
            app->KillMesh(box);
            app->KillMesh(plane);
            app->KillLight(l);
        }
    }
}

// Under a positional light a vertex not beyond 0.001 x the light's distance
// to the receiver's centre (here 0.006) is dropped with its faces: a caster
// triangle reaching to 0.004 of the light casts nothing, one stopping at
// 0.01 casts.
TEST_F(ShadowTest, VerticesAtThePositionalLightAreDropped) {
    const Vector light(0, 0, 6);
    for (double reach : {0.004, 0.01}) {
        SCOPED_TRACE(reach);
        const Mint plane = Plane(3, 3);
        const Mint tri = app->NewMesh();
        app->SetMeshVertex(tri, 0, light - Vector(0, 0, reach));
        app->SetMeshVertex(tri, 1, Vector(-1, -1, 1));
        app->SetMeshVertex(tri, 2, Vector(1, -1, 1));
        app->SetMeshFace(tri, 0, Face{7, 0, 1, 2});
        app->CalcMeshBoundBox(tri);
        app->SetMeshShadow(tri, 2);
        const int l = Light(kPositional, light);
        ASSERT_EQ(app->CreateShadowTexture(l, plane, 0, 64, 0xFF), 1);
        if (reach < 0.006)
            EXPECT_EQ(Shadowed(Texels(plane)), 0);
        else
            EXPECT_GT(Shadowed(Texels(plane)), 120);  // 1.44 of the plane's 36 square units: about 164
        app->KillMesh(tri);
        app->KillMesh(plane);
        app->KillLight(l);
    }
}

// A box standing on a plane: every texel the numpy model gives a verdict
// is shadowed exactly where a ray from its point on the plane towards the
// light meets the box, for a distant and a positional light, on any pool.
TEST_F(ShadowTest, ABoxOnAPlaneShadowsWhereNumpyPutsIt) {
    if (!corvex::test::PythonHas({"numpy"})) GTEST_SKIP() << "no numpy";
    const Vector lo(0.4, -0.9, 0), hi(1.4, 0.3, 1.6);
    struct Case {
        const char* name;
        int kind;
        Vector light;
        int size;
    } cases[] = {
        {"distant, oblique", kDistant, {3, -2, 6}, 160},
        {"distant, low", kDistant, {-1, 4, 2.5}, 128},
        {"positional, near", kPositional, {1.5, 1, 5}, 160},
        {"positional, off to the side", kPositional, {-4, -3, 6}, 128},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Mint plane = Plane(5, 4);
        const Mint box = Box(lo, hi);
        const int l = Light(k.kind, k.light);
        std::vector<uint32_t> first;
        for (int threads : {0, 1, 8}) {
            corvex::test::PoolScope pool(threads);
            ASSERT_EQ(app->CreateShadowTexture(l, plane, 0, k.size, 0x00FFFFFF), 1);
            const std::vector<uint32_t> t = Texels(plane);
            if (first.empty())
                first = t;
            else
                EXPECT_EQ(t, first) << threads << " threads";
        }
        const int w = app->GetMeshTextureXRes(plane), h = app->GetMeshTextureYRes(plane);
        std::ostringstream in;
        in.precision(17);
        in << w << " " << h << " " << k.kind << " " << k.light.x << " " << k.light.y << " " << k.light.z
           << "\n";
        for (int i = 0; i < 4; i++) {
            Vector v;
            PoinT uv;
            app->GetMeshVertex(plane, i, v);
            app->GetMeshTextureCoord(plane, i, uv);
            EXPECT_TRUE(uv.x > 0 && uv.x < 1 && uv.y > 0 && uv.y < 1) << "corner " << i << " off the texture";
            in << v.x << " " << v.y << " " << v.z << " " << uv.x << " " << uv.y << "\n";
        }
        in << lo.x << " " << lo.y << " " << lo.z << " " << hi.x << " " << hi.y << " " << hi.z << "\n";
        const std::string out = corvex::test::RunPython(
            "import runpy, sys\nsys.argv = sys.argv[1:]\nrunpy.run_path(sys.argv[0], run_name='__main__')\n",
            {std::string(CORVEX_SOURCE_DIR) + "/engine/mesh/tests/data/shadow_model.py"}, in.str());
        std::istringstream rows(out);
        int judged = 0, shadowed = 0, wrong = 0, r = 0;
        for (std::string row; std::getline(rows, row) && r < h; r++) {
            ASSERT_EQ(int(row.size()), w);
            for (int x = 0; x < w; x++) {
                if (row[x] == '2') continue;
                judged++;
                const bool want = row[x] == '1', got = first[size_t(r) * w + x] != 0;
                shadowed += want;
                wrong += want != got;
            }
        }
        EXPECT_EQ(r, h);
        EXPECT_GT(shadowed, 150);
        EXPECT_GT(judged, w * h / 3);
        EXPECT_EQ(wrong, 0) << "of " << judged << " judged texels, " << shadowed << " shadowed";
        app->KillMesh(box);
        app->KillMesh(plane);
        app->KillLight(l);
    }
}

// Unusable requests answer 0 and store nothing.
TEST_F(ShadowTest, UnusableRequestsStoreNothing) {
    const Mint plane = Plane(2, 1);
    const Mint empty = app->NewMesh();
    const Mint point = app->NewMesh();
    for (int i = 0; i < 3; i++) app->SetMeshVertex(point, i, Vector(1, 1, 1));
    const int sun = Light(kDistant, Vector(1, 1, 5));
    const int above = Light(kDistant, Vector(0, 0, 10));
    const int none = Light(kDistant, Vector(0, 0, 0));
    // A lamp inside a closed box sees it all around.
    const Mint room = Box(Vector(-1, -1, -1), Vector(1, 1, 1));
    const int lamp = Light(kPositional, Vector(0, 0, 0));
    struct Case {
        const char* name;
        int light;
        Mint mesh;
        int size;
    } cases[] = {
        {"a receiver without vertices", sun, empty, 64},
        {"a receiver without extent", sun, point, 64},
        {"no such light", 7, plane, 64},
        {"no such mesh", sun, 9, 64},
        {"size 0", sun, plane, 0},
        {"a size beyond 32767", sun, plane, 40000},
        {"a long side beyond 32767", above, plane, 17000},
        {"a distant light without direction", none, plane, 64},
        {"a receiver all around a positional light", lamp, room, 64},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(app->CreateShadowTexture(k.light, k.mesh, 0, k.size, 0xFF), 0) << k.name;
        if (k.mesh < app->NMesh()) {
            EXPECT_EQ(app->GetMeshCompactTextureSize(k.mesh), 0) << k.name;
        }
    }
}

// The frame's x axis: (0, 0, 1) x z made unit, or (1, 0, 0) along Z.
TEST(ShadowFrame, XAxisTakesTheXAxisAlongZ) {
    struct Case {
        Vector z, x;
    } cases[] = {
        {{0, 0, 1}, {1, 0, 0}}, {{0, 0, -1}, {1, 0, 0}}, {{1, 0, 0}, {0, 1, 0}}, {{0, 1, 1}, {-1, 0, 0}}};
    for (const Case& k : cases) {
        const Vector x = ShadowFrameX(k.z);
        EXPECT_NEAR(x.x, k.x.x, 1e-15);
        EXPECT_NEAR(x.y, k.x.y, 1e-15);
        EXPECT_NEAR(x.z, k.x.z, 1e-15);
    }
}

}  // namespace mesh_shadow_test
