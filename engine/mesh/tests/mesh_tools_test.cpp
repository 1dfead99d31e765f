// The small mesh tools: list remapping, shaded unwrap lines and the vertex finder.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "engine/images/easy_dib.h"
#include "engine/mesh/mesh_access.h"
#include "engine/mesh/mesh_remap.h"
#include "engine/mesh/vtx_finder.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/tracker_fixtures.h"

namespace {

class MeshRemapTest : public corvex::test::FreshSceneTest {};

TEST_F(MeshRemapTest, RemapsThroughTheMap) {
    const Mint m = app->NewMesh();
    for (int i = 0; i < 4; i++) app->SetMeshVertex(m, i, Vector(i, 0, 0));
    app->GetMeshRepeatMap(m, 0, nullptr, nullptr, nullptr);
    Tab<int> map;
    for (int i : {0, 1, 2, 3}) map.Append(i);
    ASSERT_EQ(RemapMeshList(*app, map, m, kMeshAttrVertices, 4), 1);
    ASSERT_EQ(app->NMeshVertex(m), 4);
    Vector v;
    app->GetMeshVertex(m, 3, v);
    EXPECT_EQ(v, Vector(3, 0, 0));
    // The old node went with its cached map.
    EXPECT_EQ(app->GetScratch(0x4D655270, kClassMesh, m, kMeshAttrVertices), nullptr);

    map[3] = -1;
    ASSERT_EQ(RemapMeshList(*app, map, m, kMeshAttrVertices, 3), 1);
    EXPECT_EQ(app->NMeshVertex(m), 3);
    // 0 -> 2, 2 -> 0, 1 dropped, and slot 1 left to the default.
    map.SetCount(3);
    map[0] = 2, map[1] = -1, map[2] = 0;
    ASSERT_EQ(RemapMeshList(*app, map, m, kMeshAttrVertices, 3), 1);
    app->GetMeshVertex(m, 0, v);
    EXPECT_EQ(v, Vector(2, 0, 0));
    app->GetMeshVertex(m, 1, v);
    EXPECT_EQ(v, Vector(0, 0, 0));
    app->GetMeshVertex(m, 2, v);
    EXPECT_EQ(v, Vector(0, 0, 0));
    // Colours keep their list default; an entry past the new count is skipped.
    app->SetMeshVertexColor(m, 0, 5);
    map.SetCount(1);
    map[0] = 7;
    ASSERT_EQ(RemapMeshList(*app, map, m, kMeshAttrVertexColors, 2), 1);
    EXPECT_EQ(app->GetMeshVertexColor(m, 1), int(0xff000000u));
    EXPECT_EQ(RemapMeshList(*app, map, 9, kMeshAttrVertices, 1), 0);
}

struct Pix {
    int r, g, b;
};

Pix At(const EasyDIB& d, int x, int y) {
    const int c = d.GetPix(x, y);
    return {c & 0xff, (c >> 8) & 0xff, (c >> 16) & 0xff};
}

int CountSet(const EasyDIB& d) {
    int n = 0;
    for (int y = 0; y < d.height; y++)
        for (int x = 0; x < d.width; x++) n += d.GetPix(x, y) != 0;
    return n;
}

TEST(ShadedLineTest, ColumnsRowsClippingAndEnds) {
    {
        EasyDIB d(16, 8, nullptr);
        std::memset(d.bits, 0, size_t(d.rowBytes) * 8);
        d.DrawShadedLine(10, 5, 1, 0, 0, 2, 5, 0, 0, 1);
        EXPECT_EQ(CountSet(d), 9);
        for (int x = 2; x <= 10; x++) EXPECT_NE(d.GetPix(x, 5), 0) << x;
        EXPECT_EQ(At(d, 10, 5).r, 255);
        EXPECT_EQ(At(d, 10, 5).b, 0);
        EXPECT_EQ(At(d, 2, 5).b, 255);
        EXPECT_EQ(At(d, 2, 5).r, 0);
        // Halfway the channels are 127.5 / 255 and round to even.
        EXPECT_EQ(At(d, 6, 5).r, 128);
        EXPECT_EQ(At(d, 6, 5).b, 128);
    }
    {
        // |dx| = |dy| walks columns: one pixel per column on the diagonal.
        EasyDIB d(8, 8, nullptr);
        std::memset(d.bits, 0, size_t(d.rowBytes) * 8);
        d.DrawShadedLine(1, 1, 0, 1, 0, 5, 5, 0, 1, 0);
        EXPECT_EQ(CountSet(d), 5);
        for (int i = 1; i <= 5; i++) EXPECT_EQ(At(d, i, i).g, 255);
        // Steep: walked by rows.
        std::memset(d.bits, 0, size_t(d.rowBytes) * 8);
        d.DrawShadedLine(2, 0, 1, 1, 1, 3, 7, 1, 1, 1);
        EXPECT_EQ(CountSet(d), 8);
        EXPECT_NE(d.GetPix(2, 0), 0);
        EXPECT_NE(d.GetPix(3, 7), 0);
    }
    {
        EasyDIB d(8, 8, nullptr);
        std::memset(d.bits, 0, size_t(d.rowBytes) * 8);
        d.DrawShadedLine(-20, 3, 1, 1, 1, 3, 3, 1, 1, 1);
        EXPECT_EQ(CountSet(d), 4);
        d.DrawShadedLine(-20, -5, 1, 1, 1, -3, -30, 1, 1, 1);
        d.DrawShadedLine(1e300, 2, 1, 1, 1, -1e300, 2, 1, 1, 1);
        EXPECT_EQ(CountSet(d), 4 + 8);  // only the far line's part inside: all of row 2
        std::memset(d.bits, 0, size_t(d.rowBytes) * 8);
        d.DrawShadedLine(4, 4, 0, 0, 1, 4, 4, 0, 0, 1);
        EXPECT_EQ(CountSet(d), 1);
        EXPECT_EQ(At(d, 4, 4).b, 255);
        d.DrawShadedLine(NAN, 4, 1, 1, 1, 2, 2, 1, 1, 1);
        EXPECT_EQ(CountSet(d), 1);
    }
}

TEST(VtxFinderTest, ExactWeldingInOrderOfAppearance) {
    VtxFinder f;
    const Vector a(1, 2, 3), b(1, 2, 4), c(1, 2, 2);
    EXPECT_EQ(f.Locate(&a, nullptr, nullptr), 0);
    EXPECT_EQ(f.Locate(&a, nullptr, nullptr), 0);
    EXPECT_EQ(f.Locate(&b, nullptr, nullptr), 1);
    EXPECT_EQ(f.Locate(&c, nullptr, nullptr), 2);
    EXPECT_EQ(f.GetVtx(2), c);
    const Vector next(std::nextafter(1.0, 2.0), 2, 3);
    EXPECT_EQ(f.Locate(&next, nullptr, nullptr), 3);

    VtxFinder g;
    const Vector p(0, 0, 0), n1(0, 0, 1), n2(0, 1, 0);
    const PoinT uv(0.5, 0.25);
    EXPECT_EQ(g.Locate(&p, &n1, nullptr), 0);
    EXPECT_EQ(g.Locate(&p, &n2, nullptr), 1);
    EXPECT_EQ(g.Locate(&p, &n1, nullptr), 0);
    // No coordinate was ever stored, so the probe's is not compared yet.
    EXPECT_EQ(g.Locate(&p, &n1, &uv), 0);
    const Vector q(1, 1, 1);
    EXPECT_EQ(g.Locate(&q, nullptr, &uv), 2);
    EXPECT_EQ(g.GetNorm(1), n2);
    EXPECT_EQ(g.GetNorm(2), Vector(0, 0, 0));
    EXPECT_EQ(g.GetUV(2), uv);
    EXPECT_EQ(g.GetUV(0), PoinT(0, 0));
    // Now it is: entry 0 reads (0, 0) there and no longer matches.
    EXPECT_EQ(g.Locate(&p, &n1, &uv), 3);
}

// A coordinate of no number (a vertex cache frame or script that wrote
// one) is equal to no number: it neither welds onto a vertex it is compared
// with nor sends later lookups down the wrong side of the tree.
TEST(VtxFinderTest, NoNumberWeldsOnlyWithNoNumber) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    VtxFinder f;
    const Vector a(1, 2, 3), x(nan, 2, 3), y(1, nan, 3);
    EXPECT_EQ(f.Locate(&a, nullptr, nullptr), 0);
    EXPECT_EQ(f.Locate(&x, nullptr, nullptr), 1);
    EXPECT_EQ(f.Locate(&y, nullptr, nullptr), 2);
    EXPECT_EQ(f.Locate(&x, nullptr, nullptr), 1);
    EXPECT_EQ(f.Locate(&a, nullptr, nullptr), 0);

    // Points on a small grid, one in five with a coordinate of no number:
    // every point is found again under its first number.
    VtxFinder g;
    std::mt19937 rng(11);
    std::vector<Vector> points;
    for (int i = 0; i < 3000; i++) {
        double c[3];
        for (double& v : c) v = rng() % 5 == 0 ? nan : double(rng() % 6);
        points.push_back(Vector(c[0], c[1], c[2]));
    }
    auto same = [](const Vector& p, const Vector& q) {
        auto eq = [](double u, double v) { return u == v || (std::isnan(u) && std::isnan(v)); };
        return eq(p.x, q.x) && eq(p.y, q.y) && eq(p.z, q.z);
    };
    std::vector<int> first;
    for (const Vector& p : points) first.push_back(g.Locate(&p, nullptr, nullptr));
    for (size_t i = 0; i < points.size(); i++) {
        ASSERT_EQ(g.Locate(&points[i], nullptr, nullptr), first[i]) << i;
        EXPECT_TRUE(same(g.GetVtx(first[i]), points[i])) << i;
    }
    EXPECT_EQ(g.Count(), 7 * 7 * 7);  // six numbers and no number on each axis
}

TEST(VtxFinderTest, BlocksAndBalance) {
    VtxFinder f;
    for (int i = 0; i < 16385; i++) {
        const Vector v(i, 0, 0);
        ASSERT_EQ(f.Locate(&v, nullptr, nullptr), i);
    }
    EXPECT_EQ(f.PositionBlocks(), 2);
    EXPECT_EQ(f.GetVtx(16384), Vector(16384, 0, 0));
    for (int i = 16385; i < 100000; i++) {
        const Vector v(i, 0, 0);
        f.Locate(&v, nullptr, nullptr);
    }
    EXPECT_LE(f.FNode(f.Root()).height, 23);
    EXPECT_EQ(f.FNode(f.Root()).size, 100000);
    // Random repeats find their first numbers again.
    std::mt19937 rng(7);
    for (int k = 0; k < 1000; k++) {
        const int i = int(rng() % 100000);
        const Vector v(i, 0, 0);
        EXPECT_EQ(f.Locate(&v, nullptr, nullptr), i);
    }
    EXPECT_EQ(f.Count(), 100000);
}

}  // namespace
