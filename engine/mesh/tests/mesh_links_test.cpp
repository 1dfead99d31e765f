/*
 * Checks the two link lists a mesh holds: single links tie one vertex to a tracker on a shot, and
 * triple links tie a tracker to a weighted blend of three vertices. The fixture builds small
 * meshes and fills the lists, then the tests call lookup, insertion, deletion and renumbering and
 * read the lists back. Later tests follow data through the links in both directions, from solved
 * trackers into vertices and from vertices into tracker seeds. The weights of a triple are tested
 * apart from the scene, through MixingCoefficients, against numpy and against known blends.
 */
#include "engine/mesh/mesh_links.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "engine/scenedb/cvxi.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

// The tolerance is absolute and applies to each coordinate by itself, so the default 1e-12 suits
// only values of modest size; callers with larger rounding pass their own.
void ExpectNearLink(const Vector& got, const Vector& want, double tol = 1e-12) {
    EXPECT_NEAR(got.x, want.x, tol);
    EXPECT_NEAR(got.y, want.y, tol);
    EXPECT_NEAR(got.z, want.z, tol);
}

// The scene comes from the base fixture, which supplies app and cam. The helpers below can store
// tracker numbers that no tracker in the scene has, which is enough for tests that only look at
// the lists.
class MeshLinksTest : public corvex::test::FreshSceneTest {
protected:
    // Vertex i goes to (i, i squared mod 7, i mod 3), so vertex 3 sits at (3, 2, 0). The differing
    // x keeps the vertices distinct, and writing the indices in rising order from 0 grows the mesh
    // one vertex at a time.
    Mint Grid(int n) {
        const Mint m = app->NewMesh();
        for (int i = 0; i < n; i++) app->SetMeshVertex(m, i, Vector(i, i * i % 7, i % 3));
        return m;
    }
    // Writes each link at its list index exactly as given, in the field order shot, vertex,
    // tracker. Callers must pass the links already sorted by shot and then vertex, the order the
    // lookup is tested on. The SetMeshLink overload that takes a tracker instead finds the place
    // itself.
    void Put(Mint m, std::vector<VertexTrackerLink> links) {
        for (size_t i = 0; i < links.size(); i++) app->SetMeshLink(m, int(i), links[i]);
    }
    // Copies the list out, so a test can go on comparing its snapshot after the mesh's own links
    // change.
    std::vector<VertexTrackerLink> Links(Mint m) {
        std::vector<VertexTrackerLink> out;
        for (int i = 0; i < app->NumMeshLink(m); i++) {
            VertexTrackerLink l;
            app->GetMeshLink(m, i, l);
            out.push_back(l);
        }
        return out;
    }
    // Appends a triple by writing at the current count. The tracker comes first in this struct,
    // before the shot, unlike in the single link. The weights add up to 1 and are stored as
    // floats, which matters where a test recomputes the blend in double.
    void Tri(Mint m, int tracker, ShInt shot, int a, int b, int c) {
        TripleLink t{tracker, shot, {a, b, c}, {0.2f, 0.3f, 0.5f}};
        app->SetMeshTriLink(m, app->NumMeshTriLink(m), t);
    }
};

// With exact 0 the result is the index of the link or, failing that, the place where it would be
// inserted; with exact 1 a missing link gives -1. An empty list therefore answers 0 and -1.
TEST_F(MeshLinksTest, HuntFindsOrInsertsByShotThenVertex) {
    const Mint m = Grid(10);
    EXPECT_EQ(app->HuntMeshLinkIndex(m, 0, 3, 0), 0);
    EXPECT_EQ(app->HuntMeshLinkIndex(m, 0, 3, 1), -1);
    // Shot 2 is left out on purpose: a search for shot 2, vertex 0 must land on index 4, where
    // shot 3 begins. Likewise shot 0, vertex 9 gives 2, after the last link of shot 0, and shot 9
    // gives 5, the list's length.
    Put(m, {{0, 2, 0}, {0, 5, 0}, {1, 1, 0}, {1, 7, 0}, {3, 0, 0}});
    struct Case {
        ShInt shot;
        int vertex, exact, want;
    } cases[] = {
        {0, 1, 0, 0}, {0, 1, 1, -1},  // below the first
        {0, 2, 0, 0}, {0, 2, 1, 0},   // the first
        {0, 5, 1, 1}, {1, 1, 1, 2},  {1, 7, 0, 3}, {3, 0, 1, 4}, {0, 9, 0, 2},
        {1, 3, 0, 3}, {1, 3, 1, -1}, {2, 0, 0, 4}, {9, 9, 0, 5}, {9, 9, 1, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(app->HuntMeshLinkIndex(m, c.shot, c.vertex, c.exact), c.want)
            << c.shot << "/" << c.vertex << "/" << c.exact;
}

// Linking keeps the list sorted and one link per (shot, vertex); relinking
// on the same shot replaces the tracker.
TEST_F(MeshLinksTest, LinkingInsertsInOrderAndRelinkingReplaces) {
    const Mint m = Grid(10);
    const TkInt a = corvex::test::AddTestTracker(*app, cam), b = corvex::test::AddTestTracker(*app, cam);
    // The vertices are linked out of order, 6, 2, 9, so the sorted result has to come from the
    // insertion. This form takes no shot; the links are found under shot 0 below.
    app->SetMeshLink(m, 6, a);
    app->SetMeshLink(m, 2, a);
    app->SetMeshLink(m, 9, b);
    // Vertex 6 changes from a to b, so the list stays at three links and b then counts two,
    // vertices 6 and 9.
    app->SetMeshLink(m, 6, b);
    const auto l = Links(m);
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[0].vertex, 2);
    EXPECT_EQ(l[1].vertex, 6);
    EXPECT_EQ(l[1].tracker, b);
    EXPECT_EQ(l[2].vertex, 9);
    EXPECT_EQ(app->GetMeshLink(m, 6, 0), b);
    EXPECT_EQ(app->GetMeshLink(m, 5, 0), -1);
    EXPECT_EQ(app->GetMeshLink(m, 6, 1), -1);
    EXPECT_EQ(app->CountMeshLinks(b, m), 2);
    app->DeleteMeshLink(m, 6, 0);
    // The second call finds no link at vertex 6 and must not take a neighbour instead, so two
    // links remain.
    app->DeleteMeshLink(m, 6, 0);
    EXPECT_EQ(app->NumMeshLink(m), 2);
    EXPECT_EQ(app->CountMeshLinks(b, m), 1);
}

// A deleted vertex (-1) takes its single links and every triple naming it,
// even when the two other corners survive; the others are renumbered.
TEST_F(MeshLinksTest, VertexMapRemovesAndRenumbers) {
    const Mint m = Grid(6);
    Put(m, {{0, 1, 4}, {0, 3, 5}, {0, 5, 6}, {1, 3, 7}});
    // Vertex 1 is the middle corner of the first triple and the last corner of the third, so a
    // check of the first corner alone would miss both. Only tracker 9's triple survives, its
    // corners 3, 4, 5 becoming 2, 3, 4.
    Tri(m, 8, 0, 0, 1, 2);
    Tri(m, 9, 0, 3, 4, 5);
    Tri(m, 10, 0, 4, 5, 1);
    Tab<int> map;
    for (int v : {0, -1, 1, 2, 3, 4}) map.Append(v);  // vertex 1 goes, later ones move down
    app->DeleteMeshLinksVtxMap(m, map);
    const auto l = Links(m);
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[0].vertex, 2);
    EXPECT_EQ(l[0].tracker, 5);
    EXPECT_EQ(l[1].vertex, 4);
    EXPECT_EQ(l[2].vertex, 2);
    EXPECT_EQ(l[2].shot, 1);
    ASSERT_EQ(app->NumMeshTriLink(m), 1);
    TripleLink t;
    app->GetMeshTriLink(m, 0, t);
    EXPECT_EQ(t.tracker, 9);
    EXPECT_EQ(t.v[0], 2);
    EXPECT_EQ(t.v[2], 4);
    // The weights belong to the corners' order, so renumbering must leave them as they were.
    EXPECT_FLOAT_EQ(t.w[2], 0.5f);
}

TEST_F(MeshLinksTest, TrackerMapMovesFiveToThree) {
    const Mint m = Grid(6);
    Put(m, {{0, 0, 5}, {0, 1, 2}, {0, 2, 5}, {0, 3, 1}});
    Tri(m, 5, 0, 0, 1, 2);
    Tri(m, 2, 0, 0, 1, 2);
    Tab<int> map;
    // The index is the old tracker and the value the new one: 5 becomes 3, 2 is deleted and 1
    // stays. Vertices are untouched, so the surviving links keep their order.
    for (int v : {0, 1, -1, 3, 4, 3}) map.Append(v);
    app->DeleteMeshLinksTrkMap(map);
    const auto l = Links(m);
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[0].tracker, 3);
    EXPECT_EQ(l[1].tracker, 3);
    EXPECT_EQ(l[1].vertex, 2);
    EXPECT_EQ(l[2].tracker, 1);
    ASSERT_EQ(app->NumMeshTriLink(m), 1);
    TripleLink t;
    app->GetMeshTriLink(m, 0, t);
    EXPECT_EQ(t.tracker, 3);
}

TEST_F(MeshLinksTest, DeletingByTrackerMeshAndOffsetting) {
    const Mint m = Grid(6), other = Grid(4);
    const TkInt a = corvex::test::AddTestTracker(*app, cam), b = corvex::test::AddTestTracker(*app, cam);
    for (Mint k : {m, other}) {
        app->SetMeshLink(k, 0, a);
        app->SetMeshLink(k, 1, b);
        Tri(k, a, 0, 0, 1, 2);
        Tri(k, b, 0, 1, 2, 3);
    }
    // The call names no mesh, so a's single and triple links have to go from both meshes while b's
    // stay.
    app->DeleteTrackerMeshLinks(a);
    for (Mint k : {m, other}) {
        ASSERT_EQ(app->NumMeshLink(k), 1);
        EXPECT_EQ(app->CountMeshLinks(b, k), 1);
        ASSERT_EQ(app->NumMeshTriLink(k), 1);
    }
    // Shot 0 becomes 2 and b becomes b + 10 in both lists; the vertex numbers do not move.
    app->OffsetMeshToTrackerLinks(m, 2, 10);
    VertexTrackerLink l;
    app->GetMeshLink(m, 0, l);
    EXPECT_EQ(l.shot, 2);
    EXPECT_EQ(l.tracker, b + 10);
    TripleLink t;
    app->GetMeshTriLink(m, 0, t);
    EXPECT_EQ(t.shot, 2);
    EXPECT_EQ(t.tracker, b + 10);
    EXPECT_EQ(t.v[0], 1);
    // The single link left on this mesh is at vertex 1 and stays. The triple 1, 2, 3 names vertex
    // 2 as a corner and goes.
    app->DeleteVertexMeshLinks(other, 2);
    EXPECT_EQ(app->NumMeshLink(other), 1);
    EXPECT_EQ(app->NumMeshTriLink(other), 0);
    app->DeleteMeshLinks(m);
    EXPECT_EQ(app->NumMeshLink(m), 0);
    EXPECT_EQ(app->NumMeshTriLink(m), 0);
}

// Corners, the centroid, points off the plane and collinear corners against
// numpy's minimum-norm least squares.
TEST(MixingCoefficients, MatchNumpyMinimumNormLeastSquares) {
    const Vector a(1, 2, 3), b(4, -1, 0.5), c(-2, 0, 1);
    Vector w;
    ASSERT_EQ(MixingCoefficients(a, b, c, b, &w), 1);
    ExpectNearLink(w, Vector(0, 1, 0), 1e-12);
    ASSERT_EQ(MixingCoefficients(a, b, c, (a + b + c) / 3, &w), 1);
    ExpectNearLink(w, Vector(1.0 / 3, 1.0 / 3, 1.0 / 3), 1e-12);
    // The two checks above need no numpy, so they run before the skip.
    if (!corvex::test::PythonHas({"numpy"})) GTEST_SKIP() << "no numpy";
    struct Case {
        Vector a, b, c, p;
    } cases[] = {
        {a, b, c, Vector(0.3, 0.4, 5)},                                            // off the plane
        {Vector(0, 0, 0), Vector(1, 1, 1), Vector(3, 3, 3), Vector(2, 2, 2)},      // collinear
        {Vector(0, 0, 0), Vector(1, 1, 1), Vector(3, 3, 3), Vector(1, 0, 2)},      // collinear, off the line
        {Vector(1, 1, 1), Vector(1, 1, 1), Vector(2, 0, 1), Vector(1.5, 0.5, 1)},  // two corners at one place
        {Vector(2, 2, 2), Vector(2, 2, 2), Vector(2, 2, 2), Vector(2, 2, 2.5)},    // all at one place
    };
    // Seventeen significant digits carry a double through text unchanged, so numpy solves for the
    // same corners and points.
    std::ostringstream in;
    in.precision(17);
    for (const Case& k : cases)
        for (const Vector& v : {k.a, k.b, k.c, k.p}) in << v.x << " " << v.y << " " << v.z << " ";
    // Three coordinate rows and a row of ones give four equations for three weights. The sum of 1
    // is thus fitted along with the rest, not forced: with all corners at (2, 2, 2) and the point
    // at (2, 2, 2.5), each weight is 14/39 and the sum is 14/13.
    const std::string out = corvex::test::RunPython(R"(
import sys, numpy as np
v = np.array(sys.stdin.read().split(), float).reshape(-1, 4, 3)
for a, b, c, p in v:
    A = np.vstack([np.column_stack([a, b, c]), np.ones(3)])
    w = np.linalg.lstsq(A, np.append(p, 1), rcond=1e-6)[0]
    print(*map(repr, w))
)",
                                                    {}, in.str());
    std::istringstream res(out);
    for (const Case& k : cases) {
        Vector want;
        res >> want.x >> want.y >> want.z;
        ASSERT_TRUE(res);
        ASSERT_EQ(MixingCoefficients(k.a, k.b, k.c, k.p, &w), 1);
        ExpectNearLink(w, want, 1e-9);
    }
}

// Weights of points on a triangle far from the origin (world coordinates of
// a surveyed scene): the corners' columns differ only by the triangle's size,
// so its singular values are that size over the distance; under 1e-6 of the
// largest they had been dropped and every point came out at the centroid,
// (1/3, 1/3, 1/3), answered as a success.
TEST(MixingCoefficients, TrianglesFarFromTheOriginKeepTheirWeights) {
    struct Case {
        double offset, size;
    } cases[] = {{0, 1}, {1e3, 1}, {1e5, 0.1}, {5e5, 0.5}, {1e7, 1}};
    // Each set adds up to 1, so the point lies in the triangle's plane and has just one answer;
    // the last set puts it outside the triangle.
    const Vector weights[] = {{0, 1, 0}, {0.2, 0.3, 0.5}, {1.5, -0.25, -0.25}};
    for (const Case& k : cases) {
        const Vector o(k.offset, -0.7 * k.offset, 0.3 * k.offset);
        const Vector a = o, b = o + Vector(k.size, 0, 0.2 * k.size), c = o + Vector(0.3 * k.size, k.size, 0);
        for (const Vector& want : weights) {
            SCOPED_TRACE(testing::Message() << k.offset << " " << k.size << " " << want.x << "," << want.y);
            Vector w;
            ASSERT_EQ(MixingCoefficients(a, b, c, want.x * a + want.y * b + want.z * c, &w), 1);
            // Doubles near 1e7 are about 2e-9 apart, which on a triangle of size 1 shifts the
            // weights by a similar amount, so a tolerance of 1e-12 could not hold here.
            ExpectNearLink(w, want, 1e-6);
        }
    }
}

// Static mode moves vertices onto state-1 trackers through the inverse own
// transform and scale; state 2 stays. Frame mode uses world positions.
TEST_F(MeshLinksTest, UpdateVerticesFromLinks) {
    const Mint m = Grid(4);
    app->SetMeshScale(m, Vector(2, 0, 4));
    Transform T(1.0);
    T.FromXYZ(Vector(0.1, 0.2, 0.3));
    T.SetOffset(Vector(1, 2, 3));
    app->SetMeshTrans(m, T);
    const TkInt s1 = corvex::test::AddSolvedTracker(*app, cam, Vector(5, 6, 7));
    const TkInt s2 = corvex::test::AddSolvedTracker(*app, cam, Vector(-1, -2, -3));
    app->SetTrackerSolvePos(s2, Vector(-1, -2, -3), 2);
    const TkInt un = corvex::test::AddTestTracker(*app, cam);
    app->SetMeshLink(m, 0, s1);
    app->SetMeshLink(m, 1, s2);
    app->SetMeshLink(m, 2, un);
    Vector before1, before2;
    app->GetMeshVertex(m, 1, before1);
    app->GetMeshVertex(m, 2, before2);
    app->UpdateVerticesFromLinks(m, -1, -1);
    Vector v;
    app->GetMeshVertex(m, 0, v);
    // Points multiply the transform from the left, so the inverse brings the world position back
    // to mesh space; the scale is divided out after that.
    const Vector local = Vector(5, 6, 7) * T.Inv();
    ExpectNearLink(v, Vector(local.x / 2, local.y, local.z / 4), 1e-12);  // zero scale: factor 1
    app->GetMeshVertex(m, 1, v);
    EXPECT_EQ(v, before1);
    app->GetMeshVertex(m, 2, v);
    EXPECT_EQ(v, before2);
    BBox box;
    app->GetMeshBoundBox(m, box);
    EXPECT_LE(box.lo.x, local.x / 2);

    app->SetMeshScale(m, Vector(2, 3, 4));
    // Gives s2 a position of state 1 on frame 4, so the frame update must move vertex 1 although
    // the static update left it alone.
    app->SetTrackerIndividualPath(s2, 4, Vector(8, 9, 10), 1);
    app->UpdateVerticesFromLinks(m, 4, 0);
    for (TkInt t : {s1, s2}) {
        Vector w, want;
        app->GetMeshVertexWorld(m, t == s1 ? 0 : 1, w, 4);
        ASSERT_EQ(app->GetPointWorldPos(t, 4, want), 1);
        ExpectNearLink(w, want, 1e-9);
    }
}

TEST_F(MeshLinksTest, BurnLinksSeedsAndLocksOwnersTrackers) {
    const Mint m = Grid(4);
    app->SetMeshScale(m, Vector(2, 3, 4));
    Transform T(1.0);
    T.FromXYZ(Vector(0.3, 0.2, 0.1));
    T.SetOffset(Vector(-1, 0, 2));
    app->SetMeshTrans(m, T);
    const TkInt a = corvex::test::AddSolvedTracker(*app, cam, Vector(0, 0, 0));
    const TkInt b = corvex::test::AddSolvedTracker(*app, cam, Vector(0, 0, 0));
    const TkInt un = corvex::test::AddTestTracker(*app, cam);
    app->SetMeshLink(m, 1, a);
    app->SetMeshLink(m, 2, un);
    Tri(m, b, 0, 0, 1, 2);
    // One for a through its single link and one for b through the triple. The unsolved tracker is
    // linked too, but it is not counted and its lock bits stay clear.
    EXPECT_EQ(app->BurnLinksToTrackers(m), 2);
    Vector v;
    app->GetMeshVertex(m, 1, v);
    ExpectNearLink(app->GetTrackerSeedPos(a), Vector(2 * v.x, 3 * v.y, 4 * v.z) * T, 1e-12);
    EXPECT_EQ(app->GetTrackerAxisLock(a) & 0xf, 7);
    EXPECT_EQ(app->GetTrackerAxisLock(un) & 0xf, 0);
    Vector p;
    for (int j = 0; j < 3; j++) {
        app->GetMeshVertex(m, j, v);
        // The weights pass through float because the link stores them so: 0.2f is about
        // 0.200000003, and a plain 0.2 would miss the 1e-12 tolerance.
        p += double(std::vector<float>{0.2f, 0.3f, 0.5f}[size_t(j)]) * v;
    }
    ExpectNearLink(app->GetTrackerSeedPos(b), Vector(2 * p.x, 3 * p.y, 4 * p.z) * T, 1e-12);
    // A mesh parented to the camera takes none of the camera's trackers.
    app->SetMeshObject(m, cam);
    // The links are still in place, so the 0 comes from the change of parent alone.
    EXPECT_EQ(app->BurnLinksToTrackers(m), 0);
}

}  // namespace

namespace {

// Links whose vertex the mesh lacks, and trackers whose solved position is
// not a number, move no data: no tracker is seeded from the mesh origin,
// the vertex list does not grow, and no vertex becomes NaN.
TEST_F(MeshLinksTest, LinksToMissingVerticesOrNaNTrackersMoveNothing) {
    const Mint m = Grid(4);
    const TkInt good = corvex::test::AddSolvedTracker(*app, cam, Vector(5, 6, 7));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const TkInt notANumber = corvex::test::AddSolvedTracker(*app, cam, Vector(nan, 1, 2));
    std::vector<TkInt> strays;
    // The mesh has vertices 0 to 3, so 4 is the first index past the end and 9 lies well beyond
    // it.
    for (int v : {4, 9}) {
        strays.push_back(corvex::test::AddSolvedTracker(*app, cam, Vector(1, 1, 1)));
        app->SetMeshLink(m, v, strays.back());
    }
    strays.push_back(corvex::test::AddSolvedTracker(*app, cam, Vector(1, 1, 1)));
    // Two corners exist and one does not; a blend of the two alone would seed the tracker at a
    // wrong place.
    Tri(m, strays.back(), 0, 0, 1, 8);
    app->SetMeshLink(m, 1, good);
    app->SetMeshLink(m, 2, notANumber);
    std::vector<Vector> seeds;
    for (TkInt t : strays) seeds.push_back(app->GetTrackerSeedPos(t));

    // Burning reads the vertex and not the tracker's solved position, so a NaN there does not stop
    // it.
    EXPECT_EQ(app->BurnLinksToTrackers(m), 2);  // the good and the NaN tracker's links
    for (size_t i = 0; i < strays.size(); i++) {
        EXPECT_EQ(app->GetTrackerSeedPos(strays[i]), seeds[i]) << i;
        EXPECT_EQ(app->GetTrackerAxisLock(strays[i]) & 0xf, 0) << i;
    }

    Vector v2;
    app->GetMeshVertex(m, 2, v2);
    for (int frame : {-1, 3}) {
        SCOPED_TRACE(frame);
        app->UpdateVerticesFromLinks(m, frame, 0);
        EXPECT_EQ(app->NMeshVertex(m), 4);
        Vector v;
        app->GetMeshVertex(m, 1, v);
        // This mesh is given no scale or transform, so the vertex takes the tracker's world
        // position as it is.
        ExpectNearLink(v, Vector(5, 6, 7));
        app->GetMeshVertex(m, 2, v);
        EXPECT_EQ(v, v2);
    }
}

}  // namespace
