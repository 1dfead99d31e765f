/*
 * Checks the primitive meshes along two routes: by number through FindPrimitive, and by reading
 * the named vertex and face tables directly. The numbered route compares each mesh with a row of
 * expected sizes and extents, then derives winding and open edges from its faces alone. The direct
 * route tests ring positions by formula and pins chosen rows exactly. The last test joins the two
 * by requiring number 12 to point at the camera tables themselves.
 */
#include "engine/mesh/primitives.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <utility>

namespace {

// One expected mesh. The extents are compared to within 2e-6, the counts exactly.
struct PrimCase {
    int number;
    int nVert, nFace;
    float lo[3], hi[3];
    int boundaryEdges;  // -1: not checked
};

// With a vertex every 20 degrees the ring has points at 80 and 100 degrees, so its greatest y
// falls short of the radius 0.5 that x reaches.
constexpr float kCylY = 0.49240388f;  // 0.5 sin 80 degrees: no vertex lies at 90

// A row with 0 boundary edges is a closed surface, and its counts agree with Euler's formula for a
// sphere: faces = 2 * (vertices - 2), as in 2 * (36 - 2) = 68 for number 0.
const PrimCase kPrimCases[] = {
    {0, 36, 68, {-0.5f, -0.5f, 0}, {0.5f, 0.5f, 1}, 0},
    {1, 6, 8, {-0.5f, -0.5f, 0}, {0.5f, 0.5f, 1}, 0},
    {2, 5, 4, {-0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}, 4},
    {3, 114, 224, {-0.5f, -0.5f, 0}, {0.5f, 0.5f, 1}, 0},
    {4, 110, 216, {-0.5f, -kCylY, 0}, {0.5f, kCylY, 1}, 0},
    {5, 82, 160, {-0.5f, -0.5f, 0}, {0.5f, 0.5f, 1}, 0},
    {6, 1863, 3692, {-0.2745f, -0.0814f, -0.0029f}, {0.2183f, 0.0867f, 1.0876f}, 10},
    {7, 554, 1000, {-0.9517f, -0.6357f, 0}, {1.0917f, 0.6357f, 1}, 24 + 24 + 2 * 16 + 2 * 12},
    {12, 37, 62, {-0.25f, -0.25f, -0.5f}, {0.25f, 0.630035f, 0.5f}, -1},
};

// Each primitive's sizes, extents and faces: every index inside the vertex
// table, three distinct corners, flags within the three edge bits, and no
// directed edge used twice (so neighbouring faces wind the same way).
TEST(PrimitiveMeshes, CountsExtentsAndFaces) {
    for (const PrimCase& c : kPrimCases) {
        SCOPED_TRACE(c.number);
        const PrimitiveMesh* p = FindPrimitive(c.number);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->nVert, c.nVert);
        ASSERT_EQ(p->nFace, c.nFace);
        float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
        for (int i = 0; i < p->nVert; i++) {
            const float v[3] = {p->vert[i].x, p->vert[i].y, p->vert[i].z};
            for (int a = 0; a < 3; a++) lo[a] = std::fmin(lo[a], v[a]), hi[a] = std::fmax(hi[a], v[a]);
        }
        for (int a = 0; a < 3; a++) {
            EXPECT_NEAR(lo[a], c.lo[a], 2e-6) << "axis " << a;
            EXPECT_NEAR(hi[a], c.hi[a], 2e-6) << "axis " << a;
        }
        // Keyed by (from, to), so direction matters: corners 0, 6, 7 add (0, 6), (6, 7) and (7,
        // 0). A neighbour wound the same way uses the shared edge as (6, 0), or the like, never as
        // the same pair.
        std::map<std::pair<int, int>, int> directed;
        for (int j = 0; j < p->nFace; j++) {
            const MeshFace& f = p->face[j];
            const int ix[3] = {f.p, f.q, f.r};
            for (int k = 0; k < 3; k++) {
                ASSERT_GE(ix[k], 0) << "face " << j;
                ASSERT_LT(ix[k], p->nVert) << "face " << j;
                directed[{ix[k], ix[(k + 1) % 3]}]++;
            }
            EXPECT_TRUE(f.p != f.q && f.q != f.r && f.r != f.p) << "face " << j;
            EXPECT_EQ(f.flags & ~7, 0) << "face " << j;
        }
        int twice = 0, boundary = 0;
        for (const auto& [e, n] : directed) {
            if (n > 1) twice++;
            // An edge whose reverse is absent has a face on one side only. count() looks without
            // inserting, whereas operator[] would add the reversed edge to the map being walked.
            if (!directed.count({e.second, e.first})) boundary++;
        }
        EXPECT_EQ(twice, 0);
        if (c.boundaryEdges >= 0) {
            EXPECT_EQ(boundary, c.boundaryEdges);
        }
    }
}

TEST(PrimitiveMeshes, NumbersOutsideTheTableFillNothing) {
    // 8 to 11 are the gap between the table's numbers 7 and 12; the others lie beyond its ends.
    for (int n : {-1, 8, 9, 10, 11, 13, 100}) EXPECT_EQ(FindPrimitive(n), nullptr) << n;
}

// The round primitives lie on their surfaces: the sphere's points 0.5 from
// its centre, the cylinder's rings at radius 0.5 every 0.2 up, the cone's
// rings narrowing by 0.1 per 0.2 of height.
TEST(PrimitiveMeshes, RoundPrimitivesFollowTheirRules) {
    for (const PrimPointF& v : Sphere_Vert)
        EXPECT_NEAR(std::sqrt(v.x * v.x + v.y * v.y + (v.z - 0.5) * (v.z - 0.5)), 0.5, 1e-6);
    EXPECT_NEAR(Sphere_Vert[1].x, 0, 1e-7);  // rings start at 90 degrees
    // The first ring is 22.5 degrees from the pole, giving y = 0.5 * 0.38268 = 0.19134.
    EXPECT_NEAR(Sphere_Vert[1].y, 0.5 * std::sin(M_PI / 8), 1e-6);
    for (int k = 0; k <= 5; k++)
        for (int j = 0; j < 18; j++) {
            // Vertex 0 precedes the rings. Six rings of 18 fill 1 to 108, which leaves 109 as the
            // last vertex.
            const PrimPointF& v = Cylinder_Vert[1 + 18 * k + j];
            EXPECT_NEAR(std::hypot(v.x, v.y), 0.5, 1e-6);
            // atan2 answers within -pi to pi, so the expected angle is folded likewise: j = 10 is
            // 200 degrees and becomes -160.
            EXPECT_NEAR(std::atan2(v.y, v.x), std::remainder(20.0 * j * M_PI / 180, 2 * M_PI), 1e-6);
            EXPECT_NEAR(v.z, 0.2 * k, 1e-6);
        }
    for (int k = 0; k <= 4; k++)
        for (int j = 0; j < 16; j++) {
            // Five rings of 16 fill 1 to 80, the last with radius 0.1 at height 0.8; vertex 81 is
            // the tip.
            const PrimPointF& v = Cone_Vert[1 + 16 * k + j];
            EXPECT_NEAR(std::hypot(v.x, v.y), 0.5 - 0.1 * k, 1e-6);
            EXPECT_NEAR(v.z, 0.2 * k, 1e-6);
        }
    EXPECT_EQ(Cone_Vert[81].z, 1.0f);
    EXPECT_EQ(Cylinder_Vert[109].z, 1.0f);
}

TEST(PrimitiveMeshes, FaceRowsAndIconTables) {
    // Corners must match in order, so the same triangle started from another corner counts as
    // different. In the expected rows the flags come first.
    auto same = [](const MeshFace& f, MeshFace want) {
        return f.flags == want.flags && f.p == want.p && f.q == want.q && f.r == want.r;
    };
    EXPECT_TRUE(same(Box_Face[0], {3, 0, 6, 7}));
    EXPECT_TRUE(same(Box_Face[1], {3, 7, 1, 0}));
    EXPECT_TRUE(same(Box_Face[2], {3, 1, 7, 8}));
    EXPECT_TRUE(same(Box_Face[40], {3, 5, 11, 30}));
    EXPECT_TRUE(same(Box_Face[67], {3, 12, 18, 35}));
    EXPECT_TRUE(same(Sphere_Face[15], {7, 0, 16, 1}));
    EXPECT_TRUE(same(Sphere_Face[223], {7, 113, 97, 112}));
    EXPECT_TRUE(same(Cylinder_Face[18], {6, 1, 20, 19}));
    EXPECT_TRUE(same(Cone_Face[159], {3, 80, 65, 81}));
    EXPECT_TRUE(same(Cam_Face[22], {2, 15, 17, 16}));
    EXPECT_TRUE(same(Cam_Face[25], {2, 15, 19, 18}));
    EXPECT_TRUE(same(Cam_Face[61], {2, 36, 34, 35}));
    EXPECT_TRUE(same(Obj_Face[15], {7, 3, 2, 5}));
    EXPECT_TRUE(same(Bone_Face[7], {7, 5, 1, 4}));

    EXPECT_EQ(nCam_Vert, 37);
    EXPECT_EQ(nCam_Face, 62);
    EXPECT_EQ(nObj_Vert, 7);
    EXPECT_EQ(nObj_Face, 16);
    EXPECT_EQ(nBone_Vert, 6);
    EXPECT_EQ(nBone_Face, 8);
    // Primitive 12 is the single-precision copy of the double camera table.
    const PrimitiveMesh* cam = FindPrimitive(12);
    ASSERT_NE(cam, nullptr);
    // Addresses are compared, not contents: an equal copy of the table would fail.
    EXPECT_EQ(cam->vert, FCam_Vert.data());
    EXPECT_EQ(cam->face, Cam_Face.data());
    for (int i = 0; i < kCamVerts; i++) {
        EXPECT_EQ(FCam_Vert[i].x, static_cast<float>(Cam_Vert[i].x));
        EXPECT_EQ(FCam_Vert[i].y, static_cast<float>(Cam_Vert[i].y));
        EXPECT_EQ(FCam_Vert[i].z, static_cast<float>(Cam_Vert[i].z));
    }
    // This allows only a few units in the last place of a double, so a value that had passed
    // through float would fail.
    EXPECT_DOUBLE_EQ(Cam_Vert[25].y, 0.262414);
    EXPECT_DOUBLE_EQ(Cam_Vert[36].x, -0.1);
    EXPECT_DOUBLE_EQ(Obj_Vert[5].z, -0.5);
    EXPECT_DOUBLE_EQ(Bone_Vert[5].z, 1.0);
    // The box's back middle row runs from x = 0.5 down to -0.5.
    EXPECT_FLOAT_EQ(Box_Vert[30].x, 0.5f);
    EXPECT_FLOAT_EQ(Box_Vert[35].x, -0.5f);
}

}  // namespace
