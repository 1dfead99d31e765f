#include "engine/hierarchy/arb_visible.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <new>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/hierarchy/arb_frag_buffer.h"
#include "engine/mesh/mesh_access.h"
#include "engine/prefs/prefs.h"
#include "engine/roto/spliney.h"
#include "engine/scene/object_solver.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/jointed_box.h"
#include "testsupport/pool_scope.h"
#include "testsupport/refused_mallocs.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace arb_visible_test {

constexpr double kFov = 0.9;
constexpr int kEffort = 20;

// The scene's camera at the origin looking down -z (field of view 0.9), no
// garbage mattes; meshes are built on the plane z = -depth.
class ArbVisibleTest : public corvex::test::FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        shot = corvex::shotkit::StillCameraAtOrigin(*app, cam, kFov);
        W = app->GetWidth(shot);
        H = app->GetHeight(shot);
        A = app->GetShotAspect(shot);
        focal = 1 / std::tan(kFov / 2);
    }
    // A hierarchy object; its parent when given.
    Pint Arb(Pint parent = -1) {
        const Pint o = app->NewObj(1);
        app->SetSolverMode(o, kSolverArbo);
        if (parent >= 0) app->SetObjArbParent(o, parent);
        return o;
    }
    // A grid mesh of cols x rows vertices over [x0, x1] x [y0, y1] at depth d,
    // its quads split into two faces turning towards the camera.
    Mint Sheet(int cols, int rows, double x0, double x1, double y0, double y1, double d) {
        const Mint m = app->NewMesh();
        for (int r = 0; r < rows; r++)
            for (int c = 0; c < cols; c++)
                app->SetMeshVertex(
                    m, r * cols + c,
                    Vector(x0 + (x1 - x0) * c / (cols - 1), y0 + (y1 - y0) * r / (rows - 1), -d));
        int f = 0;
        for (int r = 0; r + 1 < rows; r++)
            for (int c = 0; c + 1 < cols; c++) {
                const int a = r * cols + c, b = a + 1, e = a + cols, g = e + 1;
                app->SetMeshFace(m, f++, Face{7, a, b, e});
                app->SetMeshFace(m, f++, Face{7, b, g, e});
            }
        return m;
    }
    // Gives o every vertex of m (weights 1 where given).
    void Own(Pint o, Mint m, const std::vector<int>& verts, const std::vector<float>* weights = nullptr) {
        const int n = app->NMeshVertex(m);
        std::vector<char> sel(size_t(n), 0);
        std::vector<float> w(size_t(n), 1.0f);
        for (size_t i = 0; i < verts.size(); i++) {
            sel[size_t(verts[i])] = 1;
            if (weights) w[size_t(verts[i])] = (*weights)[i];
        }
        app->UpdateObjArbVFData(o, m, sel.data(), weights ? w.data() : nullptr);
    }
    std::vector<int> All(Mint m) {
        std::vector<int> v(size_t(app->NMeshVertex(m)));
        for (size_t i = 0; i < v.size(); i++) v[i] = int(i);
        return v;
    }
    // Grid column and row of a camera-space point, by this Part's own mapping.
    std::pair<double, double> Cell(const ArbVisible& v, double x, double y, double d) const {
        const double u = focal * x / d, w = -focal * A * y / d;
        return {u * v.gridW / 2 + v.gridW / 2.0 - 0.5, w * v.gridH / 2 + v.gridH / 2.0 - 0.5};
    }
    // The cells of a rectangle [x0, x1] x [y0, y1] at depth d: top and left
    // edges in, bottom out (rows grow downward, so y1 maps to the top row).
    std::set<std::pair<int, int>> Covered(const ArbVisible& v, double x0, double x1, double y0, double y1,
                                          double d) const {
        const auto tl = Cell(v, x0, y1, d), br = Cell(v, x1, y0, d);
        std::set<std::pair<int, int>> s;
        for (int r = int(std::ceil(tl.second)); r < br.second; r++)
            for (int c = int(std::ceil(tl.first)); c <= std::floor(br.first); c++)
                if (c >= 0 && r >= 0 && c < v.gridW && r < v.gridH) s.insert({c, r});
        return s;
    }
    std::string Row(const ArbVisible& v, int r) const {
        std::string s;
        for (int c = 0; c < v.gridW; c++) {
            const int o = v.CellObject(c, r);
            s += o < 0 ? '.' : char('0' + o % 10);
        }
        return s;
    }

    ShInt shot = 0;
    int W = 0, H = 0;
    double A = 1, focal = 1;
};

TEST_F(ArbVisibleTest, GridGeometryAndSamplesOnAFrontalSheet) {
    const Pint o = Arb();
    const Mint m = Sheet(3, 3, -3, 3, -2, 2, 10);
    app->SetMeshObject(m, o);
    Own(o, m, All(m));
    ArbVisible v(app, kEffort, cam, 0);
    EXPECT_EQ(v.gridW, W / kEffort);
    EXPECT_EQ(v.gridH, H / kEffort);
    EXPECT_EQ(v.border, std::max(1, int(std::lround(H * 0.0375 / kEffort))));
    EXPECT_DOUBLE_EQ(v.focal, focal);

    // Every cell centre inside the projected sheet, and no other, carries it,
    // at depth 10.
    const auto covered = Covered(v, -3, 3, -2, 2, 10);
    ASSERT_GT(covered.size(), 100u);
    int wrong = 0;
    for (int r = 0; r < v.gridH; r++)
        for (int c = 0; c < v.gridW; c++) {
            const bool in = covered.count({c, r}) > 0;
            wrong += (v.CellObject(c, r) == o) != in;
            if (in) {
                EXPECT_FLOAT_EQ(v.CellDepth(c, r), 10.0f);
            }
        }
    EXPECT_EQ(wrong, 0);

    // Samples: cells inside the border whose eight neighbours carry it too;
    // each lies on the sheet where its cell's ray meets it. Flat depth, so
    // slope 0 takes them all as well.
    std::set<std::pair<int, int>> want;
    for (const auto& cr : covered) {
        const int c = cr.first, r = cr.second;
        if (c < v.border || r < v.border || c > v.gridW - v.border - 1 || r > v.gridH - v.border - 1)
            continue;
        bool all = true;
        for (int dy = -1; dy <= 1; dy++)
            for (int dx = -1; dx <= 1; dx++) all = all && covered.count({c + dx, r + dy});
        if (all) want.insert(cr);
    }
    for (double slope : {app->GetSceneArbSlope(), 0.0}) {
        app->SetSceneArbSlope(slope);
        ArbVisible s(app, kEffort, cam, 0);
        Tab<Vector> samples;
        samples.Append(Vector(9, 9, 9));
        s.FindSamples(o, samples);
        ASSERT_EQ(samples.Count(), int(want.size())) << "slope " << slope;
        for (int i = 0; i < samples.Count(); i++) {
            const Vector p = samples[i];
            EXPECT_NEAR(p.z, -10, 1e-5);
            const auto at = Cell(s, p.x, p.y, 10);
            EXPECT_NEAR(at.first, std::round(at.first), 1e-4);
            EXPECT_NEAR(at.second, std::round(at.second), 1e-4);
            EXPECT_TRUE(want.count({int(std::lround(at.first)), int(std::lround(at.second))}));
        }
    }
    // Nothing of another object, and a mesh-less scene point verifies nowhere.
    Tab<Vector> none;
    v.FindSamples(cam, none);
    EXPECT_EQ(none.Count(), 0);

    // Verification in image pixels: inside, on the outermost ring, beside the edge.
    const auto mid = *want.begin();
    const PoinT px = v.GridToImage(mid.first, mid.second);
    EXPECT_EQ(v.VerifySample(o, px.x, px.y), 1);
    EXPECT_EQ(v.VerifySample(cam, px.x, px.y), 0);
    EXPECT_EQ(v.VerifySample(o, 0, px.y), 0);
    EXPECT_EQ(v.VerifySample(o, W - 1, H - 1), 0);
    const auto edge = Cell(v, -3, 0, 10);
    const PoinT out = v.GridToImage(int(std::ceil(edge.first)), int(std::lround(edge.second)));
    EXPECT_EQ(v.VerifySample(o, out.x, out.y), 0);  // its left neighbour is off the sheet

    // An effort larger than the image: an empty grid.
    ArbVisible empty(app, W + 1, cam, 0);
    EXPECT_EQ(empty.gridW, 0);
    Tab<Vector> got;
    empty.FindSamples(o, got);
    EXPECT_EQ(got.Count(), 0);
    EXPECT_EQ(empty.VerifySample(o, W / 2.0, H / 2.0), 0);
}

// The margin preference is stored as given (a script or a host may set any
// number): beyond its range it is held to the range's end, and one of no
// number is the factory margin. Unheld, 1e30 and infinity rounded past the
// int range to the thinnest border, and no number gave that border too.
TEST_F(ArbVisibleTest, MarginOutsideItsRangeIsHeldToIt) {
    const Pint o = Arb();
    // Past the frame on every side, square to the view: every cell inside
    // the border is a sample.
    const Mint m = Sheet(3, 3, -20, 20, -20, 20, 10);
    app->SetMeshObject(m, o);
    Own(o, m, All(m));
    const struct {
        double set, held;
    } cases[] = {{0.05, 0.05},   {1e30, 0.1}, {INFINITY, 0.1}, {0.5, 0.1},
                 {-1e30, 0.001}, {0, 0.001},  {NAN, 0.075}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.set);
        SetPrefD(290, k.set);
        ArbVisible v(app, kEffort, cam, 0);
        const int border = std::max(1, int(std::lround(H * (k.held / 2) / kEffort)));
        EXPECT_EQ(v.border, border);
        Tab<Vector> samples;
        v.FindSamples(o, samples);
        EXPECT_EQ(samples.Count(), (v.gridW - 2 * border) * (v.gridH - 2 * border));
    }
}

// The near distance comes from the relative near-clip preference, stored as
// given and held to its range of 0 to 100 world sizes (no number: the factory
// 0.002). Unheld, a negative one made a sheet behind the camera visible and
// one of no number made nothing visible at all.
TEST_F(ArbVisibleTest, NearClipPreferenceOutsideItsRangeIsHeldToIt) {
    const Pint front = Arb(), back = Arb();
    const Mint f = Sheet(3, 3, -3, 3, -2, 2, 10), b = Sheet(3, 3, -3, 3, -2, 2, -10);
    app->SetMeshObject(f, front);
    Own(front, f, All(f));
    app->SetMeshObject(b, back);
    Own(back, b, All(b));
    app->SetMeshBackFace(b, 1);
    const double world = app->GetObjWorldSize(cam);
    const struct {
        double set, held;
    } cases[] = {{0.002, 0.002}, {-0.5, 0}, {-1e30, 0}, {NAN, 0.002}, {1e300, 100}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.set);
        SetPrefD(397, k.set);
        ArbVisible v(app, kEffort, cam, 0);
        EXPECT_EQ(v.nearDist, k.held * world);
        int seen[2] = {0, 0};
        for (int i = 0; i < v.gridW * v.gridH; i++) {
            seen[0] += v.frags->Cells()[i].object == front;
            seen[1] += v.frags->Cells()[i].object == back;
        }
        EXPECT_EQ(seen[0] > 0, k.held * world < 10);
        EXPECT_EQ(seen[1], 0);
    }
}

TEST_F(ArbVisibleTest, SlopeLimitOnATiltedSheet) {
    const Pint o = Arb();
    // Leaning back: depth 8 at the bottom edge, 14 at the top.
    const Mint m = app->NewMesh();
    const Vector p[4] = {{-3, -2, -8}, {3, -2, -8}, {-3, 2, -14}, {3, 2, -14}};
    for (int i = 0; i < 4; i++) app->SetMeshVertex(m, i, p[i]);
    app->SetMeshFace(m, 0, Face{7, 0, 1, 2});
    app->SetMeshFace(m, 1, Face{7, 1, 3, 2});
    app->SetMeshObject(m, o);
    Own(o, m, All(m));
    app->SetSceneArbSlope(0);
    ArbVisible flat(app, kEffort, cam, 0);
    Tab<Vector> samples;
    flat.FindSamples(o, samples);
    EXPECT_EQ(samples.Count(), 0);
    app->SetSceneArbSlope(50);
    ArbVisible steep(app, kEffort, cam, 0);
    steep.FindSamples(o, samples);
    ASSERT_GT(samples.Count(), 50);
    // Depth is interpolated linearly over the grid (not in 1/z): each sample
    // lies on its cell's ray at the depth its triangle's corners give there.
    auto grid = [&](const Vector& q) {
        const auto c = Cell(steep, q.x, q.y, -q.z);
        return Vector(c.first, c.second, -q.z);
    };
    int off = 0;
    for (int i = 0; i < samples.Count(); i++) {
        const Vector g = grid(samples[i]);
        EXPECT_NEAR(g.x, std::round(g.x), 1e-3);
        EXPECT_NEAR(g.y, std::round(g.y), 1e-3);
        bool found = false;
        for (int tri = 0; tri < 2 && !found; tri++) {
            const Vector a = grid(p[tri ? 1 : 0]), b = grid(p[tri ? 3 : 1]), c = grid(p[2]);
            const double det = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
            const double l1 = ((g.x - a.x) * (c.y - a.y) - (c.x - a.x) * (g.y - a.y)) / det;
            const double l2 = ((b.x - a.x) * (g.y - a.y) - (g.x - a.x) * (b.y - a.y)) / det;
            if (l1 < -1e-9 || l2 < -1e-9 || l1 + l2 > 1 + 1e-9) continue;
            found = true;
            const double want = a.z + l1 * (b.z - a.z) + l2 * (c.z - a.z);
            off += std::fabs(g.z - want) > 1e-4 * want;
        }
        EXPECT_TRUE(found) << i;
    }
    EXPECT_EQ(off, 0);
}

// A strip of four columns: the root owns all, a child without a mesh takes the
// right two columns; the quad between is shared and drawn for neither.
TEST_F(ArbVisibleTest, OwnershipWalkGapsAndDontTrack) {
    const Pint root = Arb(), child = Arb(root);
    const Mint m = Sheet(4, 2, -3, 3, -2, 2, 10);  // vertices 0-3 bottom, 4-7 top; 6 faces
    app->SetMeshObject(m, root);
    Own(root, m, All(m));
    Own(child, m, {2, 3, 6, 7});
    ArbVisible v(app, kEffort, cam, 0);
    const int r = int(std::lround(Cell(v, 0, 0, 10).second));
    auto colOf = [&](double x) { return int(std::lround(Cell(v, x, 0, 10).first)); };
    EXPECT_EQ(v.CellObject(colOf(-2), r), root);
    EXPECT_EQ(v.CellObject(colOf(0), r), -1);
    EXPECT_EQ(v.CellObject(colOf(2), r), child);
    Tab<Vector> samples;
    v.FindSamples(child, samples);
    EXPECT_GT(samples.Count(), 10);
    for (int i = 0; i < samples.Count(); i++) EXPECT_GT(samples[i].x, 1 - 0.2);

    // A weight of exactly 254.5 / 255 does not make the vertex the child's:
    // the root keeps vertex 2, so the right quad's face through it is mixed
    // and only its other face stays the child's.
    const std::vector<float> w = {float(254.5 / 255.0), 1, 1, 1};
    Own(child, m, {2, 3, 6, 7}, &w);
    ArbVisible weighed(app, kEffort, cam, 0);
    const auto lower = Cell(weighed, 1.3, -1.7, 10), upper = Cell(weighed, 2.7, 1.7, 10);
    auto at = [](const ArbVisible& g, std::pair<double, double> c) {
        return g.CellObject(int(std::lround(c.first)), int(std::lround(c.second)));
    };
    EXPECT_EQ(at(weighed, lower), -1);
    EXPECT_EQ(at(weighed, upper), child);
    // With weight 1 the vertex is the child's again.
    const std::vector<float> w2 = {1, 1, 1, 1};
    Own(child, m, {2, 3, 6, 7}, &w2);
    ArbVisible again(app, kEffort, cam, 0);
    EXPECT_EQ(at(again, lower), child);

    // A don't-track vertex of the root owns nothing: faces through it drop
    // out of the root (the left quad's bottom-left face).
    app->SetObjArbDontTrack(root, 0, 0);
    ArbVisible dont(app, kEffort, cam, 0);
    const auto lowLeft = Cell(dont, -2.8, -1.8, 10);
    EXPECT_NE(dont.CellObject(int(std::ceil(lowLeft.first)), int(lowLeft.second)), root);
    EXPECT_EQ(dont.CellObject(colOf(-2), int(std::lround(Cell(dont, 0, 1.5, 10).second))), root);

    // A mesh with no object hides what lies behind without matching anything.
    const Mint wall = Sheet(2, 2, -4, 0, -3, 3, 5);
    ArbVisible hidden(app, kEffort, cam, 0);
    EXPECT_EQ(hidden.CellObject(colOf(-2), r), hidden.objCount + wall);
    EXPECT_EQ(hidden.CellObject(colOf(2), r), child);
}

TEST_F(ArbVisibleTest, NearPlaneBackFacesAndThreads) {
    const Pint o = Arb();
    // One triangle with a corner behind the camera is dropped whole.
    Mint m = app->NewMesh();
    app->SetMeshVertex(m, 0, Vector(-2, -1, -10));
    app->SetMeshVertex(m, 1, Vector(2, -1, -10));
    app->SetMeshVertex(m, 2, Vector(0, 2, 1));
    app->SetMeshFace(m, 0, Face{7, 0, 1, 2});
    app->SetMeshObject(m, o);
    Own(o, m, All(m));
    {
        ArbVisible v(app, kEffort, cam, 0);
        RecT r;
        v.frags->GetFilled(r);
        EXPECT_GT(r.left, r.right);
    }
    app->KillMesh(m);

    // Facing away: culled unless the mesh shows back faces.
    m = app->NewMesh();
    app->SetMeshVertex(m, 0, Vector(-2, -1, -10));
    app->SetMeshVertex(m, 1, Vector(-2, 2, -10));
    app->SetMeshVertex(m, 2, Vector(2, -1, -10));
    app->SetMeshFace(m, 0, Face{7, 0, 1, 2});
    app->SetMeshObject(m, o);
    Own(o, m, All(m));
    app->SetMeshBackFace(m, 0);
    int culled = 0, shown = 0;
    {
        ArbVisible v(app, kEffort, cam, 0);
        for (int i = 0; i < v.gridW * v.gridH; i++) culled += v.frags->Cells()[i].object == o;
    }
    app->SetMeshNormalInvert(m, 1);  // or when its normals are inverted
    {
        ArbVisible v(app, kEffort, cam, 0);
        for (int i = 0; i < v.gridW * v.gridH; i++) shown += v.frags->Cells()[i].object == o;
    }
    EXPECT_EQ(culled, 0);
    EXPECT_GT(shown, 50);
    app->SetMeshNormalInvert(m, 0);
    app->SetMeshBackFace(m, 1);

    // A larger mesh gives the same grid on any thread count.
    const Mint big = Sheet(60, 40, -4, 4, -3, 3, 12);
    app->SetMeshObject(big, o);
    Own(o, big, All(big));
    std::vector<ArbCell> first;
    for (int threads : {0, 1, 8}) {
        corvex::test::PoolScope pool(threads);
        ArbVisible v(app, 4, cam, 0);
        std::vector<ArbCell> cells(v.frags->Cells(), v.frags->Cells() + v.gridW * v.gridH);
        if (first.empty()) {
            first = cells;
            continue;
        }
        ASSERT_EQ(cells.size(), first.size());
        int diff = 0;
        for (size_t i = 0; i < cells.size(); i++)
            diff += cells[i].object != first[i].object || cells[i].face != first[i].face ||
                    cells[i].depth != first[i].depth;
        EXPECT_EQ(diff, 0) << threads << " threads";
    }
}

TEST_F(ArbVisibleTest, GarbageMattesBlankCellsAndKeepDepth) {
    const Pint o = Arb();
    const Mint m = Sheet(2, 2, -6, 6, -4, 4, 10);
    app->SetMeshObject(m, o);
    Own(o, m, All(m));
    // A free matte over the left half of the image (roto coordinates: x within
    // +-aspect, y within +-1, y down).
    const Spline s = app->NewSpline(shot, 0, nullptr, nullptr);
    app->SetSplinePtPos(s, 1, 0, PoinT(1, 0), 1, 1);
    for (const PoinT& p : {PoinT(-2 * A, -2), PoinT(0, -2), PoinT(0, 2), PoinT(-2 * A, 2)}) {
        const int pt = app->AddSplinePt(s);
        app->SetSplinePtCorner(s, pt, 1);
        app->SetSplinePtPos(s, pt, 0, p, 1, 0);
    }
    app->SetSplineObj(s, -1);
    ArbVisible v(app, kEffort, cam, 0);
    const int r = v.gridH / 2;
    EXPECT_EQ(v.CellObject(2, r), -1);
    EXPECT_FLOAT_EQ(v.CellDepth(2, r), 10.0f);  // blanking keeps depth and face
    EXPECT_GE(v.CellFace(2, r), 0);
    EXPECT_EQ(v.CellObject(v.gridW - 3, r), o);
    // Attached to an object, the spline is no matte.
    app->SetSplineObj(s, cam);
    ArbVisible w(app, kEffort, cam, 0);
    EXPECT_EQ(w.CellObject(2, r), o);
}

// A mesh whose cache finds no memory fails the grid (the hierarchy solve
// then loses the frame, saying why) where std::bad_alloc ended the process.
TEST_F(ArbVisibleTest, AMeshWithoutMemoryFailsTheGrid) {
    const Pint o = Arb();
    const Mint m = Sheet(48, 48, -3, 3, -2, 2, 10);  // a vertex array of 36864 bytes
    app->SetMeshObject(m, o);
    Own(o, m, All(m));
    ArbVisible v(app, kEffort, cam, 0);
    ASSERT_EQ(v.failed, 0);
    const int r = v.gridH / 2, c = v.gridW / 2;
    ASSERT_EQ(v.CellObject(c, r), o);
    app->FlushGMC(m);
    bool threw = false;
    int refused = 0;
    {
        corvex::test::RefusedMallocs shortOfMemory(16384);
        try {
            v.BuildMesh(m, 0);
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        refused = shortOfMemory.Refused();
    }
    ASSERT_FALSE(threw) << "std::bad_alloc escaped";
    EXPECT_GT(refused, 0);
    EXPECT_EQ(v.failed, ArbVisible::kMeshLost);
    // With memory the cache loads again.
    ArbVisible w(app, kEffort, cam, 0);
    EXPECT_EQ(w.failed, 0);
    EXPECT_EQ(w.CellObject(c, r), o);
}

// A matte reaching far off the frame blanks up to the grid's edge, and one
// wholly off it blanks nothing (its crossings, 2.7e13 grid columns out, were
// cast to int unclamped: undefined).
TEST_F(ArbVisibleTest, GarbageMattesFarOffTheFrame) {
    const Pint o = Arb();
    const Mint m = Sheet(2, 2, -6, 6, -4, 4, 10);
    app->SetMeshObject(m, o);
    Own(o, m, All(m));
    struct Case {
        const char* name;
        double left, right;  // the matte's x span in roto coordinates, y over the whole frame
        bool leftBlank, rightBlank;
    } cases[] = {
        {"far right", 0, 1e12, false, true},
        {"far left", -1e12, 0, true, false},
        {"both far", -1e12, 1e12, true, true},
        {"wholly off to the right", 1e12, 2e12, false, false},
        {"wholly off to the left", -2e12, -1e12, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Spline s = app->NewSpline(shot, 0, nullptr, nullptr);
        app->SetSplinePtPos(s, 1, 0, PoinT(1, 0), 1, 1);
        for (const PoinT& p : {PoinT(c.left, -2), PoinT(c.right, -2), PoinT(c.right, 2), PoinT(c.left, 2)}) {
            const int pt = app->AddSplinePt(s);
            app->SetSplinePtCorner(s, pt, 1);
            app->SetSplinePtPos(s, pt, 0, p, 1, 0);
        }
        app->SetSplineObj(s, -1);
        ArbVisible v(app, kEffort, cam, 0);
        for (int r : {1, v.gridH / 2, v.gridH - 2}) {
            EXPECT_EQ(v.CellObject(2, r), c.leftBlank ? -1 : o) << r;
            EXPECT_EQ(v.CellObject(v.gridW - 3, r), c.rightBlank ? -1 : o) << r;
        }
        app->SetSplineIgnored(s, 1);
    }
}

TEST(ArbChainlink, MarksOnlyRingsThroughMarkedItems) {
    // 0 -> 1 -> 2 -> 0 is a ring; 3 -> 4 -> 3 another; 5 points at itself; 6 at nothing.
    const int next[7] = {1, 2, 0, 4, 3, 5, -1};
    signed char marks[7] = {5, 0, 0, 0, 0, 9, 9};
    Chainlink(next, 7, marks, 3, 7);
    const signed char want[7] = {5, 7, 7, 0, 0, 9, 9};
    for (int i = 0; i < 7; i++) EXPECT_EQ(marks[i], want[i]) << i;
    // A chain that never returns to its start is walked a bounded number of steps.
    const int open[3] = {1, 2, 1};
    signed char m2[3] = {4, 0, 0};
    Chainlink(open, 3, m2, 3, 1);
    EXPECT_EQ(m2[1], 1);
    EXPECT_EQ(m2[2], 1);
}

// A random mesh of separate triangles in front of the camera (some crossing
// the near distance or behind it) through the whole grid: projection, the
// near and range checks and the rasteriser against the numpy model.
TEST_F(ArbVisibleTest, RandomMeshEqualsTheNumpyModel) {
    if (!corvex::test::PythonHas({"numpy"})) GTEST_SKIP() << "no numpy";
    const Pint o = Arb();
    app->SetObjSolveTrans(o, 0, Transform(1.0), 2, 0);
    const Mint m = app->NewMesh();
    std::mt19937 rng(111);
    auto uni = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    std::vector<Vector> corners;
    for (int f = 0; f < 2000; f++) {
        const double z = -uni(2, 40), reach = f % 25 == 0 ? 6.0 : 0.8;
        const double cx = uni(-0.9, 0.9) * -z * 0.5, cy = uni(-0.6, 0.6) * -z * 0.3;
        for (int k = 0; k < 3; k++) {
            Vector p(cx + uni(-reach, reach), cy + uni(-reach, reach), z + uni(-1, 1));
            if (f % 97 == 0 && k == 2) p.z = uni(-0.05, 1);  // at or behind the near distance
            p = Vector(float(p.x), float(p.y), float(p.z));
            app->SetMeshVertex(m, 3 * f + k, p);
            corners.push_back(p);
        }
        app->SetMeshFace(m, f, Face{7, 3 * f, 3 * f + 1, 3 * f + 2});
    }
    app->SetMeshBackFace(m, 1);
    app->SetMeshObject(m, o);
    Own(o, m, All(m));
    ArbVisible v(app, 8, cam, 0);
    ASSERT_GT(v.gridW, 100);

    corvex::test::TempDir dir;
    const std::string src = dir.file("tris.bin"), cellsPath = dir.file("cells.bin");
    FILE* f = std::fopen(src.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    for (size_t t = 0; t < corners.size() / 3; t++) {
        for (int k = 0; k < 3; k++) {
            const float p[3] = {float(corners[3 * t + k].x), float(corners[3 * t + k].y),
                                float(corners[3 * t + k].z)};
            std::fwrite(p, 4, 3, f);
        }
        const int32_t ints[3] = {o, int32_t(t), 0};
        std::fwrite(ints, 4, 3, f);
    }
    std::fclose(f);
    char proj[128];
    std::snprintf(proj, sizeof proj, " --project %.17g %.17g %.17g", v.focal, v.aspect, v.nearDist);
    const std::string script =
        std::string(CORVEX_SOURCE_DIR) + "/engine/hierarchy/tests/data/arb_frag_model.py";
    std::string out;
    ASSERT_EQ(corvex::test::RunCommand("/usr/bin/python3 '" + script + "' '" + src + "' " +
                                           std::to_string(v.gridW) + " " + std::to_string(v.gridH) + " '" +
                                           cellsPath + "'" + proj + " 2>&1",
                                       &out),
              0)
        << out;
    std::vector<ArbCell> want(size_t(v.gridW) * v.gridH);
    f = std::fopen(cellsPath.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fread(want.data(), sizeof(ArbCell), want.size(), f), want.size());
    std::fclose(f);
    int covered = 0, bad = 0, first = -1;
    for (size_t i = 0; i < want.size(); i++) {
        const ArbCell &g = v.frags->Cells()[i], &w = want[i];
        covered += w.object >= 0;
        if (g.object != w.object || g.face != w.face || g.depth != w.depth) {
            if (first < 0) first = int(i);
            bad++;
        }
    }
    EXPECT_GT(covered, int(want.size()) / 4);
    EXPECT_EQ(bad, 0) << "first at (" << first % v.gridW << ", " << first / v.gridW << ")";
}

}  // namespace arb_visible_test
