/*
 * Checks the Delaunay triangulation of mesh vertices in a view's plane, the circle test it rests
 * on, and the refilling of the hole left when selected vertices lose their faces. Small meshes are
 * compared with hand-worked results, and a random one with scipy. Another test skips the mesh: it
 * lays points out with Laid and runs TriangulatePoints in both its modes, which must agree bit for
 * bit. Triangles are mostly compared as sorted index triples, so winding is checked separately
 * through the sign of Cross.
 */
#include "engine/mesh/mesh_triangulate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <vector>

#include "engine/mesh/mesh_access.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using corvex::test::PythonHas;
using corvex::test::RunPython;
using corvex::test::TempDir;
using Tri = std::array<int, 3>;

// Gives one key for all rotations and both windings of a triangle: (2, 0, 1) and (1, 0, 2) both
// become {0, 1, 2}.
Tri Sorted(int a, int b, int c) {
    Tri t{a, b, c};
    std::sort(t.begin(), t.end());
    return t;
}

// Twice the signed area of a, b, c, positive when they run counter-clockwise: (0,0), (1,0), (0,1)
// gives 1 * 1 - 0 * 0 = 1.
double Cross(const PoinT& a, const PoinT& b, const PoinT& c) {
    return (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
}

class TriangulateTest : public corvex::test::FreshSceneTest {
protected:
    Mint Points(const std::vector<Vector>& v) {
        const Mint m = app->NewMesh();
        for (size_t i = 0; i < v.size(); i++) app->SetMeshVertex(m, int(i), v[i]);
        return m;
    }
    // Copies the faces out, so a list taken before an operation can still be compared with the
    // mesh afterwards.
    std::vector<Face> Faces(Mint m) {
        std::vector<Face> out(size_t(app->NMeshFace(m)));
        for (int j = 0; j < app->NMeshFace(m); j++) app->GetMeshFace(m, j, out[size_t(j)]);
        return out;
    }
    // Drops z, so a winding taken from these points is the one seen along the z axis, as under the
    // identity view.
    PoinT XY(Mint m, int i) {
        Vector v;
        app->GetMeshVertex(m, i, v);
        return PoinT(v.x, v.y);
    }
};

TEST_F(TriangulateTest, CollinearCornersHaveNoCircle) {
    Tab<PoinT> pts;
    pts.Append(PoinT(0, 0));
    pts.Append(PoinT(1, 1));
    pts.Append(PoinT(3, 3));
    pts.Append(PoinT(0, 1));
    // The indices pick (0,0), (1,1) and (3,3). A link of -2 marks a live triangle, and the last
    // three fields are placeholders until Circumscribe fills them.
    MTFace flat{0, 1, 2, -2, 0, 0, 0};
    flat.Circumscribe(pts);
    // Even the triangle's own corners must be rejected, along with a point between them and one
    // far off the line.
    for (const PoinT& p : {pts[0], pts[1], PoinT(1.5, 1.5), PoinT(1e6, -1e6)})
        EXPECT_FALSE(flat.CircleHolds(p));
    // The corners (0,0), (0,1), (1,1) have their right angle at (0,1), so the side from (0,0) to
    // (1,1) is the diameter: centre (0.5, 0.5) and r2 = 0.25 + 0.25 = 0.5. The point (1.01, 0)
    // gives 0.2601 + 0.25 = 0.5101 and falls outside.
    MTFace right{0, 3, 1, -2, 0, 0, 0};
    right.Circumscribe(pts);
    EXPECT_DOUBLE_EQ(right.cx, 0.5);
    EXPECT_DOUBLE_EQ(right.cy, 0.5);
    EXPECT_DOUBLE_EQ(right.r2, 0.5);
    EXPECT_TRUE(right.CircleHolds(PoinT(1, 0)));  // on the circle counts
    EXPECT_FALSE(right.CircleHolds(PoinT(1.01, 0)));
}

TEST_F(TriangulateTest, TheSquaresDiagonalRunsFromItsSmallestCorner) {
    // Four co-circular points: the tie is settled by the insertion order.
    const Mint m = Points({{1, 1, 0}, {0, 1, 0}, {0, 0, 0}, {1, 0, 0}, {5, 5, 5}});
    // This face touches only the unselected vertex 4, which shows that a triangulation of selected
    // vertices keeps existing faces.
    app->SetMeshFace(m, 0, Face{7, 4, 4, 4});
    for (int v : {0, 1, 2, 3}) app->SetSelMeshVtx(m, v, 1);
    app->Triangulate(m, 0, Transform(1.0));
    const std::vector<Face> f = Faces(m);
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[0].p, 4);  // appended after the faces already there
    std::set<Tri> got;
    for (size_t j = 1; j < 3; j++) {
        EXPECT_EQ(f[j].flags, 7);
        EXPECT_GT(Cross(XY(m, f[j].p), XY(m, f[j].q), XY(m, f[j].r)), 0);  // counter-clockwise
        got.insert(Sorted(f[j].p, f[j].q, f[j].r));
    }
    // Vertex 2 at (0,0) comes first in x, y order and vertex 0 lies opposite it, so both triangles
    // contain 0 and 2.
    EXPECT_EQ(got, (std::set<Tri>{{0, 1, 2}, {0, 2, 3}}));
}

TEST_F(TriangulateTest, PointsWithinTheToleranceCountOnce) {
    // L = 1, so 1e-6 apart is one point: the later of two neighbours in the
    // x, y order goes.
    const Mint m = Points({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 1e-6, 0}, {1, 1, 0}});
    // Vertex 3 follows vertex 0 in that order and is the one dropped. The four corners of the unit
    // square remain, which make two triangles.
    app->Triangulate(m, 0, Transform(1.0));
    const std::vector<Face> f = Faces(m);
    ASSERT_EQ(f.size(), 2u);
    for (const Face& g : f) EXPECT_TRUE(g.p != 3 && g.q != 3 && g.r != 3);
}

TEST_F(TriangulateTest, NoSelectionReplacesEveryFaceAndTooFewPointsLeaveNone) {
    const Mint m = Points({{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {2, 2, 0}, {1, 1.2, 0}});
    app->SetMeshFace(m, 0, Face{7, 0, 1, 2});
    app->SetMeshFace(m, 1, Face{7, 0, 1, 3});
    app->Triangulate(m, 0, Transform(1.0));
    // Vertex 4 lies inside the square of the other four, giving one triangle per side. Had the two
    // old faces stayed, there would be six.
    EXPECT_EQ(Faces(m).size(), 4u);
    std::set<int> used;
    double area = 0;
    for (const Face& g : Faces(m)) {
        used.insert({g.p, g.q, g.r});
        area += Cross(XY(m, g.p), XY(m, g.q), XY(m, g.r)) / 2;
    }
    EXPECT_EQ(used.size(), 5u);
    // The signed areas must add up to the 2 by 2 square; a gap or a reversed triangle would change
    // the sum.
    EXPECT_DOUBLE_EQ(area, 4);

    // A singular view would flatten everything: refused, the faces kept.
    Transform flat(1.0);
    flat.ScaleCols(Vector(1, 0, 1));
    app->Triangulate(m, 0, flat);
    app->Triangulate(m, 0, Transform());
    app->SetSelMeshVtx(m, 4, 1);
    // Vertex 4 is a corner of all four faces, so a repair that went ahead would cut every one of
    // them. The refusal leaves the selection in place too.
    app->RemoveAndRepair(m, 0, flat);
    EXPECT_EQ(Faces(m).size(), 4u);
    EXPECT_EQ(app->NSelMeshVtx(m), 1);

    const Mint two = Points({{0, 0, 0}, {1, 0, 0}});
    // The face is there so that a count of 0 shows it was removed, rather than that nothing was
    // added.
    app->SetMeshFace(two, 0, Face{7, 0, 1, 1});
    app->Triangulate(two, 0, Transform(1.0));
    EXPECT_EQ(app->NMeshFace(two), 0);
    // Collinear points alone make no face; one off the line makes a fan.
    const Mint line = Points({{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {3, 3, 0}, {4, 4, 0}});
    app->Triangulate(line, 0, Transform(1.0));
    EXPECT_EQ(app->NMeshFace(line), 0);
    app->SetMeshVertex(line, 5, Vector(0, 4, 0));
    app->Triangulate(line, 0, Transform(1.0));
    // Five points on the line make four segments, and each forms one triangle with vertex 5.
    ASSERT_EQ(app->NMeshFace(line), 4);
    for (const Face& g : Faces(line)) EXPECT_GT(Cross(XY(line, g.p), XY(line, g.q), XY(line, g.r)), 0);
}

TEST_F(TriangulateTest, RandomPointsAgreeWithScipysDelaunay) {
    if (!PythonHas({"numpy", "scipy"})) GTEST_SKIP() << "scipy missing";
    // Vertices stored unscaled and turned: the mesh scale and the view bring
    // them into the plane where the Delaunay property is asked.
    const int n = 200;
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<PoinT> world(static_cast<size_t>(n));
    for (PoinT& p : world) p = PoinT(u(corvex::test::Rng()), u(corvex::test::Rng()));
    const Vector scale(2, 0.5, 1);
    Transform view;
    view.ZRot(0.7);
    view.SetOffset(Vector(3, -1, 4));
    // The test projects the points itself, so the triangles are judged in the same plane without
    // relying on Triangulate's own projection.
    const Transform toView = view.Inv();
    std::vector<Vector> v;
    // The mesh scale undoes this division: a world x of 0.5 is stored as 0.25, and 0.25 * 2 = 0.5
    // again.
    for (const PoinT& p : world) v.push_back(Vector(p.x / scale.x, p.y / scale.y, 0.25));
    const Mint m = Points(v);
    app->SetMeshScale(m, scale);
    app->Triangulate(m, 0, view);

    std::vector<PoinT> inView(static_cast<size_t>(n));
    double x0 = 1e10, y0 = 1e10, x1 = -1e10, y1 = -1e10;
    for (int i = 0; i < n; i++) {
        const Vector q = Vector(world[size_t(i)].x, world[size_t(i)].y, 0.25) * toView;
        inView[size_t(i)] = PoinT(q.x, q.y);
        x0 = std::min(x0, q.x), x1 = std::max(x1, q.x), y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
    }
    // These corners must match the ones Triangulate uses, or the last comparison of this test
    // loses its meaning. For a unit box centred on (0.5, 0.5), Q is 5 and the corners are (0.5,
    // 5.5), (-4.5, -2) and (5.5, -2).
    const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2, Q = 5 * std::max(x1 - x0, y1 - y0);
    const PoinT enclosing[3] = {{cx, cy + Q}, {cx - Q, cy - Q / 2}, {cx + Q, cy - Q / 2}};

    TempDir dir;
    const std::string file = dir.file("points.f64");
    FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    // The raw bytes are read back as pairs of 8-byte floats, so a PoinT must be exactly two
    // doubles. The enclosing corners go last because the script takes the final three points for
    // them.
    for (const PoinT& p : inView) std::fwrite(&p, sizeof p, 1, out);
    for (const PoinT& p : enclosing) std::fwrite(&p, sizeof p, 1, out);
    // Closing flushes the buffered points before the script opens the file.
    std::fclose(out);
    // scipy's triangulation of the points alone, then (after -1) of the
    // points with the enclosing corners, keeping the triangles that touch
    // no corner.
    std::istringstream peer(
        RunPython("import sys, numpy\nfrom scipy.spatial import Delaunay\n"
                  "p = numpy.fromfile(sys.argv[1], dtype='<f8').reshape(-1, 2)\n"
                  "n = len(p) - 3\n"
                  "for t in Delaunay(p[:n]).simplices: print(*sorted(int(i) for i in t))\n"
                  "print(-1, -1, -1)\n"
                  "for t in Delaunay(p).simplices:\n"
                  "    if max(t) < n: print(*sorted(int(i) for i in t))\n",
                  {file}));
    std::set<Tri> scipy, withCorners;
    std::set<Tri>* into = &scipy;
    for (int a, b, c; peer >> a >> b >> c;) {
        // No vertex has a negative index, so the -1 triple can only be the separator between the
        // two lists.
        if (a < 0) {
            into = &withCorners;
            continue;
        }
        into->insert(Tri{a, b, c});
    }
    // Stops the test if the script printed little or nothing, since the loops over an empty set
    // would pass without checking anything.
    ASSERT_GT(scipy.size(), size_t(n));

    std::set<Tri> ours;
    std::set<int> used;
    for (const Face& f : Faces(m)) {
        EXPECT_GT(Cross(inView[size_t(f.p)], inView[size_t(f.q)], inView[size_t(f.r)]), 0);
        ours.insert(Sorted(f.p, f.q, f.r));
        used.insert({f.p, f.q, f.r});
    }
    // A set drops repeats, so equal counts mean that no triangle was produced twice.
    EXPECT_EQ(int(ours.size()), app->NMeshFace(m));
    EXPECT_EQ(int(used.size()), n);
    std::map<std::pair<int, int>, int> edgeUses;
    // The triples are sorted, so each edge has one key whichever triangle it comes from. An edge
    // counted once lies on the hull, and an inner one is counted twice.
    for (const Tri& t : scipy)
        for (auto e : {std::pair{t[0], t[1]}, std::pair{t[1], t[2]}, std::pair{t[0], t[2]}}) edgeUses[e]++;
    for (const Tri& t : ours) EXPECT_TRUE(scipy.count(t)) << t[0] << " " << t[1] << " " << t[2];
    // A missing triangle has an edge on the hull or behind another missing
    // one: the lost region opens onto the hull.
    std::set<Tri> lost;
    for (const Tri& t : scipy)
        if (!ours.count(t)) lost.insert(t);
    auto sharesEdge = [](const Tri& a, const Tri& b) {
        int common = 0;
        for (int x : a) common += x == b[0] || x == b[1] || x == b[2];
        return common == 2;
    };
    // Walks from t across shared edges, through lost triangles only, until one has a hull edge. A
    // lost triangle enclosed by kept ones never gets there and fails the test.
    std::function<bool(const Tri&)> ReachesHull = [&](const Tri& t) {
        std::set<Tri> seen{t};
        std::vector<Tri> todo{t};
        while (!todo.empty()) {
            const Tri u = todo.back();
            todo.pop_back();
            if (edgeUses[std::pair{u[0], u[1]}] == 1 || edgeUses[std::pair{u[1], u[2]}] == 1 ||
                edgeUses[std::pair{u[0], u[2]}] == 1)
                return true;
            for (const Tri& w : lost)
                if (!seen.count(w) && sharesEdge(u, w)) seen.insert(w), todo.push_back(w);
        }
        return false;
    };
    int missing = 0;
    for (const Tri& t : scipy) {
        if (ours.count(t)) continue;
        missing++;
        // Only a hull sliver whose circle reaches a corner of the enclosing
        // triangle may be lost.
        EXPECT_TRUE(ReachesHull(t)) << t[0] << " " << t[1] << " " << t[2];
        // Holds just this triangle's corners, which is why the MTFace below uses indices 0, 1 and
        // 2 instead of mesh vertices.
        Tab<PoinT> pts;
        for (int k : t) pts.Append(inView[size_t(k)]);
        MTFace c{0, 1, 2, -2, 0, 0, 0};
        c.Circumscribe(pts);
        EXPECT_TRUE(c.CircleHolds(enclosing[0]) || c.CircleHolds(enclosing[1]) ||
                    c.CircleHolds(enclosing[2]));
    }
    EXPECT_LT(missing, 10);
    // Exactly what the enclosing triangle leaves: the insertion itself
    // loses nothing.
    EXPECT_EQ(ours, withCorners);
}

// The points and the enclosing triangle as Triangulate lays them out, and
// the insertion list in its x, y, index order (or as given).
struct Layout {
    // The three enclosing corners follow the given points, so a given point keeps its index. The
    // list names only the given points.
    Tab<PoinT> points;
    std::vector<int> list;
};

Layout Laid(const std::vector<PoinT>& p, bool sorted) {
    Layout out;
    double x0 = 1e10, y0 = 1e10, x1 = -1e10, y1 = -1e10;
    for (const PoinT& q : p) {
        out.points.Append(q);
        // The running bound is the first argument on purpose: std::min and std::max return it when
        // the comparison with a NaN is false. Swapped, one NaN coordinate would spoil the box and
        // the corners derived from it.
        x0 = std::min(x0, q.x), x1 = std::max(x1, q.x), y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
    }
    const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2, Q = 5 * std::max(x1 - x0, y1 - y0);
    out.points.Append(PoinT(cx, cy + Q));
    out.points.Append(PoinT(cx - Q, cy - Q / 2));
    out.points.Append(PoinT(cx + Q, cy - Q / 2));
    for (int i = 0; i < int(p.size()); i++) out.list.push_back(i);
    if (sorted)
        std::sort(out.list.begin(), out.list.end(), [&p](int a, int b) {
            const PoinT &u = p[size_t(a)], &v = p[size_t(b)];
            return u.x != v.x ? u.x < v.x : u.y != v.y ? u.y < v.y : a < b;
        });
    return out;
}

TEST_F(TriangulateTest, TheCircleGridFindsThePlainPassesTrianglesSlotForSlot) {
    // Every slot of the table the same bits, removed ones and the free list
    // included: the same triangles found in the same order at every step.
    std::mt19937_64 rng(151);
    std::uniform_real_distribution<double> u(0, 1);
    std::normal_distribution<double> g(0, 1);
    struct Case {
        const char* name;
        std::function<std::vector<PoinT>()> points;
    };
    const std::vector<Case> cases = {
        {"uniform",
         [&] {
             std::vector<PoinT> p(3000);
             for (PoinT& q : p) q = PoinT(u(rng), u(rng));
             return p;
         }},
        // A lattice: every cell's four corners on one circle, points on the
        // circles of others, the inclusive test deciding at every step.
        {"lattice",
         [&] {
             std::vector<PoinT> p;
             for (int y = 0; y < 40; y++)
                 for (int x = 0; x < 40; x++) p.push_back(PoinT(x, y));
             // Without the shuffle, the run in the given order would insert the lattice row by
             // row.
             std::shuffle(p.begin(), p.end(), rng);
             return p;
         }},
        {"lattice far from the origin, fine steps",
         [&] {
             // Near 1e6 and 2e6 neighbouring doubles are about 1e-10 and 2e-10 apart, so steps of
             // 1e-3 are not exact and the circle tests work with few spare digits.
             std::vector<PoinT> p;
             for (int y = 0; y < 30; y++)
                 for (int x = 0; x < 30; x++) p.push_back(PoinT(1e6 + x * 1e-3, -2e6 + y * 1e-3));
             return p;
         }},
        {"clusters and a far outlier",
         [&] {
             std::vector<PoinT> p;
             for (int c = 0; c < 5; c++) {
                 const PoinT at(u(rng) * 100, u(rng) * 100);
                 for (int i = 0; i < 300; i++) p.push_back(PoinT(at.x + 0.01 * g(rng), at.y + 0.01 * g(rng)));
             }
             // Stretches the box to about 1e4 a side while the clusters stay within roughly 100,
             // so almost all the points crowd into a small part of it.
             p.push_back(PoinT(1e4, -1e4));
             return p;
         }},
        {"a thin strip, near-collinear",
         [&] {
             std::vector<PoinT> p(1500);
             // The strip is a million times longer than it is high, so many triangles are nearly
             // flat and have very large circles.
             for (PoinT& q : p) q = PoinT(u(rng) * 1000, u(rng) * 1e-3);
             return p;
         }},
        {"a line with points off it",
         [&] {
             std::vector<PoinT> p;
             for (int i = 0; i < 400; i++) p.push_back(PoinT(i, 2 * i));
             for (int i = 0; i < 40; i++) p.push_back(PoinT(u(rng) * 400, u(rng) * 800));
             return p;
         }},
        {"a circle's points and its centre",
         [&] {
             std::vector<PoinT> p;
             // 720 steps of half a degree put the points on one circle up to rounding; the centre
             // then comes last in the given order.
             for (int i = 0; i < 720; i++)
                 p.push_back(PoinT(std::cos(i * M_PI / 360), std::sin(i * M_PI / 360)));
             p.push_back(PoinT(0, 0));
             return p;
         }},
        {"repeats and a point that is not a number",
         [&] {
             std::vector<PoinT> p;
             // Rounding down leaves 10 * 10 = 100 possible places for 500 points, so at least 400
             // are repeats.
             for (int i = 0; i < 500; i++)
                 p.push_back(PoinT(std::floor(u(rng) * 10), std::floor(u(rng) * 10)));
             p.push_back(PoinT(std::nan(""), 0.5));
             return p;
         }},
        {"three points",
         [&] {
             return std::vector<PoinT>{{0, 0}, {1, 0}, {0, 1}};
         }},
        // Squared distances below the normal range, rounded by up to the
        // smallest subnormal: far more than any relative widening.
        {"a spread of 1e-161",
         [&] {
             // A squared distance here is around 1e-322, while the smallest subnormal is about
             // 5e-324, so only a few dozen steps are left to express it.
             std::vector<PoinT> p(300);
             for (PoinT& q : p) q = PoinT(u(rng) * 1e-161, u(rng) * 1e-161);
             return p;
         }},
        // A box too small for the cells' scale: its side over the box's
        // overflows.
        {"a subnormal box",
         [&] {
             return std::vector<PoinT>{{0, 0}, {1e-310, 0}, {0, 1e-310}, {1e-310, 1e-310}};
         }},
    };
    for (const Case& c : cases) {
        const std::vector<PoinT> p = c.points();
        // The insertion order decides which triangles exist at each step, so the two modes are
        // compared in both orders.
        for (const bool sorted : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (sorted ? ", x then y" : ", as given"));
            const Layout l = Laid(p, sorted);
            const std::vector<MTFace> plain = TriangulatePoints(l.points, l.list, true);
            const std::vector<MTFace> grid = TriangulatePoints(l.points, l.list, false);
            // The loop below indexes both tables with the same slot number, so a difference in
            // size has to stop the test here.
            ASSERT_EQ(grid.size(), plain.size());
            int live = 0, differ = 0;
            for (size_t t = 0; t < plain.size(); t++) {
                const MTFace &a = plain[t], &b = grid[t];
                live += a.link == -2;
                // The circle fields are compared as bytes, because == would report a NaN as
                // different from itself and would miss a zero of the other sign.
                differ += a.v0 != b.v0 || a.v1 != b.v1 || a.v2 != b.v2 || a.link != b.link ||
                          std::memcmp(&a.cx, &b.cx, sizeof a.cx) || std::memcmp(&a.cy, &b.cy, sizeof a.cy) ||
                          std::memcmp(&a.r2, &b.r2, sizeof a.r2);
            }
            EXPECT_EQ(differ, 0);
            // Two tables without a live triangle would also agree, so at least one is required.
            EXPECT_GT(live, 0);
        }
    }
}

TEST_F(TriangulateTest, RepairFillsTheRimOfAVertexInsideAClosedSurfaceFlat) {
    // A unit cube whose top is a fan of four triangles round vertex 8.
    const Mint m = Points({{0, 0, 0},
                           {1, 0, 0},
                           {1, 1, 0},
                           {0, 1, 0},
                           {0, 0, 1},
                           {1, 0, 1},
                           {1, 1, 1},
                           {0, 1, 1},
                           {0.5, 0.5, 1},
                           {9, 9, 9}});
    // The bottom and the four sides, wound to face outwards. The top is left to the fan added
    // afterwards.
    const int quads[5][4] = {{0, 3, 2, 1}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
    int nf = 0;
    for (const auto& q : quads) {
        // Each quad is split along q[0]-q[2]. Flags 3 leave out the first triangle's last edge and
        // 6 the second's first edge, which hides that diagonal in both.
        app->SetMeshFace(m, nf++, Face{3, q[0], q[1], q[2]});
        app->SetMeshFace(m, nf++, Face{6, q[0], q[2], q[3]});
    }
    // These become faces 10 to 13, after the ten from the quads. The remainder closes the fan: k =
    // 3 gives corners 7, 4 and 8.
    for (int k = 0; k < 4; k++) app->SetMeshFace(m, nf++, Face{7, 4 + k, 4 + (k + 1) % 4, 8});
    const std::vector<Face> before = Faces(m);

    // A selected vertex that no face uses: nothing to cut, nothing changes.
    app->SetSelMeshVtx(m, 9, 1);
    app->RemoveAndRepair(m, 0, Transform(1.0));
    ASSERT_EQ(app->NMeshFace(m), 14);
    EXPECT_EQ(app->IsMeshVtxSelected(m, 9), 1);
    app->ClearSelMeshVtx(m);

    app->SetSelMeshVtx(m, 8, 1);
    app->RemoveAndRepair(m, 0, Transform(1.0));
    // The four fan faces go and the four-cornered rim takes two new ones: 14 - 4 + 2 = 12.
    ASSERT_EQ(app->NMeshFace(m), 12);
    // The repair removes faces, not vertices: vertex 8 stays in the mesh, still selected, with no
    // face using it.
    EXPECT_EQ(app->NSelMeshVtx(m), 1);
    EXPECT_EQ(app->GetSelMeshVtx(m, 0), 8);
    const std::vector<Face> after = Faces(m);
    // The cut faces stood at the end of the list, so the ten others keep their numbers and the new
    // ones follow as 10 and 11.
    for (int j = 0; j < 10; j++) EXPECT_EQ(after[size_t(j)].p, before[size_t(j)].p);
    for (int j = 10; j < 12; j++) {
        const Face& f = after[size_t(j)];
        for (int c : {f.p, f.q, f.r}) EXPECT_TRUE(c >= 4 && c < 8);
        EXPECT_GT(Cross(XY(m, f.p), XY(m, f.q), XY(m, f.r)), 0);
    }
    // The cube is closed again once the loose vertices go.
    app->DeleteSelectedVertices(m);
    // Deleting vertex 8 moved the loose vertex 9 down into its number, so selecting 8 again
    // removes that one.
    app->SetSelMeshVtx(m, 8, 1);
    app->DeleteSelectedVertices(m);
    ASSERT_EQ(app->NMeshVertex(m), 8);
    std::map<std::pair<int, int>, int> directed;
    for (const Face& f : Faces(m))
        for (auto e : {std::pair{f.p, f.q}, std::pair{f.q, f.r}, std::pair{f.r, f.p}}) directed[e]++;
    // Twelve triangles have 12 * 3 = 36 directed edges. If each occurs once and its reverse also
    // occurs, the surface has no hole and every pair of neighbours is wound alike.
    EXPECT_EQ(directed.size(), 36u);
    for (const auto& [e, uses] : directed) {
        EXPECT_EQ(uses, 1);
        EXPECT_EQ(directed.count({e.second, e.first}), 1u);
    }
}

TEST_F(TriangulateTest, RepairWithoutARimLeavesTheOtherFacesAlone) {
    // Every corner of the cut face selected: the hole has no rim, and the
    // rest of the mesh keeps its faces rather than being re-triangulated.
    const Mint m = Points({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}});
    app->SetMeshFace(m, 0, Face{7, 0, 1, 2});
    // Flags 3 differ from the 7 that new triangles get, so finding 3 afterwards shows this is the
    // old face and not a rebuilt one.
    app->SetMeshFace(m, 1, Face{3, 3, 4, 5});
    for (int v : {0, 1, 2}) app->SetSelMeshVtx(m, v, 1);
    app->RemoveAndRepair(m, 0, Transform(1.0));
    const std::vector<Face> f = Faces(m);
    // Face 0 is gone and the untouched face has moved into its number.
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].flags, 3);
    EXPECT_EQ(f[0].p, 3);
    EXPECT_EQ(app->NSelMeshVtx(m), 3);
}

}  // namespace
