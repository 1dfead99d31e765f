#include "engine/viewshift/facet_clip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <vector>

#include "engine/scenedb/cvxi.h"
#include "engine/viewshift/tests/vs_test_meshes.h"
#include "testsupport/pool_scope.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using corvex::test::PoolScope;

class FacetClipTest : public corvex::test::FreshSceneTest {};

// One plane (x > 0 inside) and each set of inside corners: the pieces, their
// corners (new vertices by handle, in order of creation) and the cut points.
TEST_F(FacetClipTest, DriverTable) {
    LinearViewShiftCache owner(app, 0, Transform(1.0), 1.0, 1.0);
    owner.planes[3] = Vector(1, 0, 0);
    struct Case {
        int inside;  // bit 0 a, bit 1 b, bit 2 c
        std::vector<std::vector<int>> pieces;
        std::vector<std::pair<int, int>> cuts;  // edges of the new vertices, in order
    } cases[] = {
        {0, {}, {}},
        {7, {{0, 1, 2}}, {}},
        {1, {{0, ~0, ~1}}, {{0, 1}, {2, 0}}},
        {2, {{~1, 1, ~0}}, {{1, 2}, {0, 1}}},
        {4, {{~0, ~1, 2}}, {{2, 0}, {1, 2}}},
        {3, {{0, ~1, ~0}, {0, 1, ~1}}, {{2, 0}, {1, 2}}},
        {5, {{~1, ~0, 2}, {0, ~1, 2}}, {{1, 2}, {0, 1}}},
        {6, {{~0, 1, ~1}, {~1, 1, 2}}, {{0, 1}, {2, 0}}},
    };
    for (const Case& c : cases) {
        owner.verts.ZeroCount();
        const Vector base[3] = {{0.1, 0.3, -1}, {0.2, -0.4, -2}, {0.3, 0.5, -1.5}};
        for (int k = 0; k < 3; k++) {
            Vector v = base[k];
            v.x = (c.inside >> k) & 1 ? v.x : -v.x * 2;
            owner.verts.Append(1, &v);
        }
        LinearViewClipCache cc(&owner);
        cc.ClipDriver(Face{5, 0, 1, 2}, 9, 3);
        ASSERT_EQ(cc.faces.Count(), int(c.pieces.size())) << c.inside;
        for (int i = 0; i < cc.faces.Count(); i++) {
            const Face& f = cc.faces[i];
            EXPECT_EQ(f.flags, 5);
            EXPECT_EQ(cc.meshes[i], 9);
            EXPECT_EQ(std::vector<int>({f.p, f.q, f.r}), c.pieces[size_t(i)]) << c.inside << " piece " << i;
        }
        ASSERT_EQ(cc.verts.Count(), int(c.cuts.size()));
        for (int i = 0; i < cc.verts.Count(); i++) {
            const Vector &x = owner.verts[c.cuts[size_t(i)].first],
                         &y = owner.verts[c.cuts[size_t(i)].second];
            const Vector want = x + (y - x) * (-x.x / (y.x - x.x));
            EXPECT_EQ(cc.verts[i].x, want.x);
            EXPECT_EQ(cc.verts[i].y, want.y);
            EXPECT_EQ(cc.pts[i].x, want.x / want.z);
        }
    }
}

// Random facets, one mesh each so that the pieces of each can be found:
// every piece lies in front of the camera and inside the widened view, and
// for a facet wholly in front the pieces tile exactly the part of its
// projection inside the screen rectangle (Shapely's intersection).
TEST_F(FacetClipTest, PiecesCoverTheVisiblePart) {
    if (!corvex::test::PythonHas({"shapely"})) GTEST_SKIP() << "shapely missing";
    std::mt19937_64& rng = corvex::test::Rng();
    const double fov = 1.0, aspect = 1.3;
    const double t = std::tan(0.5 * fov * 1.02), ty = t / aspect;
    std::uniform_real_distribution<double> su(-1.6 * t, 1.6 * t), sv(-1.6 * ty, 1.6 * ty), depth(1, 4),
        behind(-2, 2);
    std::vector<Mint> list;
    std::vector<std::vector<Vector>> tri;
    for (int i = 0; i < 160; i++) {
        std::vector<Vector> v;
        for (int k = 0; k < 3; k++) {
            // every fourth facet has corners anywhere in depth, behind too
            const double z = i % 4 == 3 ? behind(rng) : -depth(rng);
            // as floats: the display cache holds the positions so
            const Vector p(float(-su(rng) * z), float(-sv(rng) * z), float(z));
            v.push_back(p);
        }
        const Mint m = vstest::MeshOf(*app, v, {{7, 0, 1, 2}});
        app->SetMeshBackFace(m, 1);
        list.push_back(m);
        tri.push_back(v);
    }
    // A facet wholly inside stays unchanged; one whose box misses the screen
    // is dropped.
    const Mint inside = vstest::MeshOf(*app, {{0, 0, -2}, {0.1, 0, -2}, {0, 0.1, -2}}, {{7, 0, 1, 2}});
    const Mint off = vstest::MeshOf(*app, {{-9, 0, -2}, {-9.5, 0, -2}, {-9, 1, -2}}, {{7, 0, 1, 2}});
    app->SetMeshBackFace(off, 1);
    Tab<Mint> meshes;
    meshes.Append(1, &inside);
    for (Mint m : list) meshes.Append(1, &m);
    meshes.Append(1, &off);

    std::string first;
    for (int threads : {0, 8}) {
        PoolScope pool(threads);
        LinearViewShiftCache c(app, 0, Transform(1.0), fov, aspect);
        c.Build(meshes);
        ASSERT_GT(c.FacetCount(), 0);
        EXPECT_EQ(c.meshes[0], inside);  // kept facets first, in order
        EXPECT_EQ(c.faces[0].p, 0);
        std::map<Mint, std::vector<int>> pieces;
        for (int f = 0; f < c.FacetCount(); f++) {
            EXPECT_NE(c.meshes[f], off);
            pieces[c.meshes[f]].push_back(f);
            const Face& fc = c.faces[f];
            for (int k : {fc.p, fc.q, fc.r}) {
                const Vector& p = c.verts[k];
                EXPECT_LT(p.z, 0);
                for (const Vector& n : c.planes) EXPECT_GT(Dot(n, p), -1e-12);
                EXPECT_LE(std::fabs(c.pts[k].x), t * (1 + 1e-12));
                EXPECT_LE(std::fabs(c.pts[k].y), ty * (1 + 1e-12));
            }
        }
        std::ostringstream s;
        s.precision(17);
        s << t << " " << ty << "\n";
        int compared = 0;
        for (size_t i = 0; i < list.size(); i++) {
            if (i % 4 == 3) continue;
            const auto& v = tri[i];
            s << "T";
            for (const Vector& p : v) s << " " << p.x / p.z << " " << p.y / p.z;
            s << "\n";
            for (int f : pieces[list[i]]) {
                const Face& fc = c.faces[f];
                s << "P";
                for (int k : {fc.p, fc.q, fc.r}) s << " " << c.pts[k].x << " " << c.pts[k].y;
                s << "\n";
            }
            compared++;
        }
        EXPECT_GT(compared, 100);
        const std::string out = corvex::test::RunPython(R"(
import sys
from shapely.geometry import Polygon, box
from shapely.ops import unary_union
lines = sys.stdin.read().split("\n")
t, ty = map(float, lines[0].split())
view = box(-t, -ty, t, ty)
worst = 0.0
count = 0
def flush(tri, pieces):
    global worst, count
    if tri is None:
        return
    want = Polygon(tri).intersection(view)
    polys = [Polygon(p) for p in pieces]
    got = unary_union(polys) if polys else Polygon()
    worst = max(worst, got.symmetric_difference(want).area, abs(sum(p.area for p in polys) - got.area))
    count += 1
tri, pieces = None, []
for line in lines[1:]:
    if not line:
        continue
    w = line.split()
    pts = [(float(w[k]), float(w[k + 1])) for k in range(1, 7, 2)]
    if w[0] == "T":
        flush(tri, pieces)
        tri, pieces = pts, []
    else:
        pieces.append(pts)
flush(tri, pieces)
print(count, worst)
)",
                                                        {}, s.str());
        std::istringstream r(out);
        int count = 0;
        double worst = 1;
        r >> count >> worst;
        EXPECT_EQ(count, compared) << out;
        EXPECT_LT(worst, 1e-12) << out;
    }
}

TEST_F(FacetClipTest, CornersOnAPlaneAndUnsharedCuts) {
    const double fov = 1.0;
    const double t = std::tan(0.5 * fov * 1.02);
    // All three corners on the right-hand plane (x = t z), one behind the
    // camera: nothing is left.
    const Mint flat = vstest::MeshOf(*app, {{-t, 0, -1}, {-2 * t, 0.5, -2}, {t, 0.2, 1}}, {{7, 0, 1, 2}});
    app->SetMeshBackFace(flat, 1);
    Tab<Mint> meshes;
    meshes.Append(1, &flat);
    LinearViewShiftCache c(app, 0, Transform(1.0), fov, 1.0);
    c.Build(meshes);
    EXPECT_GT(c.needClip, 0);
    EXPECT_EQ(c.FacetCount(), 0);

    // Two facets sharing an edge that crosses the left side of the view:
    // each gets its own copy of the cut point.
    const Mint pair = vstest::MeshOf(*app, {{-3, -0.2, -2}, {0, -0.2, -2}, {0, 0.2, -2}, {-3, 0.2, -2}},
                                     {{7, 0, 1, 2}, {7, 0, 2, 3}});
    Tab<Mint> two;
    two.Append(1, &pair);
    LinearViewShiftCache d(app, 0, Transform(1.0), fov, 1.0);
    d.Build(two);
    ASSERT_GT(d.FacetCount(), 2);
    const int original = 4;
    std::set<int> used;
    for (int f = 0; f < d.FacetCount(); f++) {
        const Face& fc = d.faces[f];
        for (int k : {fc.p, fc.q, fc.r})
            if (k >= original) used.insert(k);
    }
    EXPECT_EQ(d.verts.Count() - original, int(used.size()));
    // The cut points on the shared diagonal are equal in place, distinct in number.
    int onDiagonal = 0;
    for (int k = original; k < d.verts.Count(); k++)
        for (int j = k + 1; j < d.verts.Count(); j++)
            if (Length(d.verts[k] - d.verts[j]) < 1e-12) onDiagonal++;
    EXPECT_GE(onDiagonal, 1);
}

}  // namespace
