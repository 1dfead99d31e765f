#include "engine/mesh/mesh_queries.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/mesh/mesh_links.h"
#include "engine/platform/loggia.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/pool_scope.h"
#include "testsupport/recording_log.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using corvex::test::PoolScope;

void ExpectNear3(const Vector& got, const Vector& want, double tol = 1e-12) {
    EXPECT_NEAR(got.x, want.x, tol);
    EXPECT_NEAR(got.y, want.y, tol);
    EXPECT_NEAR(got.z, want.z, tol);
}

class MeshQueriesTest : public corvex::test::FreshSceneTest {
protected:
    Mint MeshOf(const std::vector<Vector>& v, const std::vector<Face>& f) {
        const Mint m = app->NewMesh();
        for (size_t i = 0; i < v.size(); i++) app->SetMeshVertex(m, int(i), v[i]);
        for (size_t i = 0; i < f.size(); i++) app->SetMeshFace(m, int(i), f[i]);
        return m;
    }
    // Two triangles of the unit square at z = 0 sharing the edge x + y = 1.
    Mint Square() {
        return MeshOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{7, 0, 1, 2}, {7, 1, 3, 2}});
    }
    Mint RandomMesh(int nv, int nf, std::mt19937_64& rng) {
        std::uniform_real_distribution<double> u(-1, 1);
        std::uniform_int_distribution<int> pick(0, nv - 1);
        std::vector<Vector> v;
        for (int i = 0; i < nv; i++) v.push_back(Vector(u(rng), u(rng), u(rng)));
        std::vector<Face> f;
        while (int(f.size()) < nf) {
            const int a = pick(rng), b = pick(rng), c = pick(rng);
            if (a != b && b != c && a != c) f.push_back(Face{7, a, b, c});
        }
        return MeshOf(v, f);
    }
    std::string Dump(Mint m, int frame) {
        std::ostringstream s;
        s.precision(17);
        s << app->NMeshVertex(m) << " " << app->NMeshFace(m) << "\n";
        for (int i = 0; i < app->NMeshVertex(m); i++) {
            Vector w;
            app->GetMeshVertexWorld(m, i, w, frame);
            s << w.x << " " << w.y << " " << w.z << "\n";
        }
        for (int i = 0; i < app->NMeshFace(m); i++) {
            Face f;
            app->GetMeshFace(m, i, f);
            s << f.p << " " << f.q << " " << f.r << "\n";
        }
        return s.str();
    }
};

TEST(SameSide, StrictlyOnTheReferenceSide) {
    const Vector a(1, 0, 0), b(0, 0, 0), n(0, 0, 1);
    EXPECT_EQ(SameSide(a, b, n, Vector(0, 1, 0), Vector(0.3, 0.2, 5)), 1);
    EXPECT_EQ(SameSide(a, b, n, Vector(0, 1, 0), Vector(0.3, -0.2, 0)), 0);
    EXPECT_EQ(SameSide(a, b, n, Vector(0, -1, 0), Vector(0.3, -0.2, 0)), 1);
    EXPECT_EQ(SameSide(a, b, n, Vector(0, 1, 0), Vector(0.7, 0, 0)), 0);  // on the line
}

// Edges and vertices miss exactly, a ray starting on a face hits at t = 0,
// a face seen from behind is hit, a ray along the plane misses.
TEST_F(MeshQueriesTest, RayHitsInsideOnlyFromEitherSide) {
    const Mint m = Square();
    struct Case {
        Vector o, d;
        double t;
        int face;
    } cases[] = {
        {{0.25, 0.25, 2}, {0, 0, -1}, 2, 0},  {{0.75, 0.75, 2}, {0, 0, -2}, 1, 1},
        {{0.5, 0.5, 2}, {0, 0, -1}, -1, -1},   // shared edge
        {{1, 0, 2}, {0, 0, -1}, -1, -1},       // shared vertex
        {{0, 0, 2}, {0, 0, -1}, -1, -1},       // corner vertex
        {{0.25, 0.25, 0}, {0, 0, -1}, 0, 0},   // starts on the face
        {{0.25, 0.25, -3}, {0, 0, 1}, 3, 0},   // from behind
        {{0.25, 0.25, 2}, {0, 0, 1}, -1, -1},  // pointing away
        {{-1, 0.25, 0}, {1, 0, 0}, -1, -1},    // along the plane
    };
    for (const Case& c : cases) {
        Vector n(9, 9, 9);
        int face = 99;
        const double t = app->MeshIntersect(m, 0, -1, c.o, c.d, &n, &face);
        EXPECT_EQ(t, c.t) << c.o.x << "," << c.o.y << "," << c.o.z;
        EXPECT_EQ(face, c.face < 0 ? 99 : c.face);
        if (c.face >= 0) ExpectNear3(n, Vector(0, 0, 1));
    }
}

// Placement and scale: the world ray is taken into the mesh's coordinates;
// t is in units of the given direction and the normal comes back to world.
TEST_F(MeshQueriesTest, RayUsesTheNetTransformAndScale) {
    const Mint m = Square();
    app->SetMeshScale(m, Vector(2, 2, 2));
    Transform T(1.0);
    T.XRot(M_PI / 2);  // the plane z = 0 becomes y = 0 (normal +z to +y or -y)
    T.SetOffset(Vector(0, 5, 0));
    app->SetMeshTrans(m, T);
    const Vector w = Vector(0.5, 0.5, 0) * T;  // inside face 0 once scaled by 2
    const Vector nw = MapNoTrans(Vector(0, 0, 1), T);
    Vector n;
    int face = -1;
    const double t = app->MeshIntersect(m, 0, -1, w + 4 * nw, -2 * nw, &n, &face);
    EXPECT_NEAR(t, 2, 1e-12);
    EXPECT_EQ(face, 0);
    ExpectNear3(n, nw);
}

// Two identical faces at the lowest and highest index: the lower face wins
// whatever the split.
TEST_F(MeshQueriesTest, ExactTiesGoToTheLowerFaceOnAnyThreadCount) {
    std::mt19937_64& rng = corvex::test::Rng();
    const Mint m = RandomMesh(300, 5000, rng);
    const int nv = app->NMeshVertex(m);
    for (int i = 0; i < 3; i++) app->SetMeshVertex(m, nv + i, Vector(i == 1 ? 1 : 0, i == 2 ? 1 : 0, 5));
    app->SetMeshFace(m, 0, Face{7, nv, nv + 1, nv + 2});
    app->SetMeshFace(m, 4999, Face{7, nv + 2, nv + 1, nv});
    for (int threads : {0, 1, 8}) {
        PoolScope pool(threads);
        int face = -1;
        EXPECT_EQ(app->MeshIntersect(m, 0, -1, Vector(0.2, 0.2, 9), Vector(0, 0, -1), nullptr, &face), 4);
        EXPECT_EQ(face, 0) << threads;
    }
}

// Random meshes against a brute-force numpy ray/triangle test (barycentric
// coordinates by Cramer's rule), on 0, 1 and 8 threads. Rays whose best hit
// lies within 1e-9 of an edge, or whose two nearest hits tie within 1e-12,
// are left out: there rounding, not the rule, decides.
TEST_F(MeshQueriesTest, RandomRaysMatchBruteForceOnAnyThreadCount) {
    if (!corvex::test::PythonHas({"numpy"})) GTEST_SKIP() << "no numpy";
    std::mt19937_64& rng = corvex::test::Rng();
    const Mint m = RandomMesh(400, 6000, rng);
    app->SetMeshScale(m, Vector(1.5, 0.5, 2));
    Transform T(1.0);
    T.FromXYZ(Vector(0.3, -0.7, 1.1));
    T.SetOffset(Vector(0.4, -2, 3));
    app->SetMeshTrans(m, T);
    std::uniform_real_distribution<double> u(-1, 1);
    std::ostringstream rays;
    rays.precision(17);
    const int nRay = 300;
    std::vector<Vector> o, d;
    for (int i = 0; i < nRay; i++) {
        o.push_back(Vector(1.5 * u(rng), 1.5 * u(rng), 1.5 * u(rng)) + T.Offset());
        d.push_back(Vector(u(rng), u(rng), u(rng)));
        rays << o.back().x << " " << o.back().y << " " << o.back().z << " " << d.back().x << " " << d.back().y
             << " " << d.back().z << "\n";
    }
    const std::string out = corvex::test::RunPython(R"(
import sys, numpy as np
lines = sys.stdin.read().split("\n")
nv, nf = map(int, lines[0].split())
V = np.array([list(map(float, l.split())) for l in lines[1:1 + nv]])
F = np.array([list(map(int, l.split())) for l in lines[1 + nv:1 + nv + nf]])
R = np.array([list(map(float, l.split())) for l in lines[1 + nv + nf:] if l.strip()])
A, B, C = V[F[:, 0]], V[F[:, 1]], V[F[:, 2]]
e1, e2 = B - A, C - A
for o, d in zip(R[:, :3], R[:, 3:]):
    # Solve o + t d = A + u e1 + v e2 per face.
    M = np.stack([-d.repeat(nf).reshape(3, nf).T, e1, e2], axis=2)
    det = np.linalg.det(M)
    ok = np.abs(det) > 1e-14
    sol = np.zeros((nf, 3))
    sol[ok] = np.linalg.solve(M[ok], (o - A)[ok][..., None])[..., 0]
    t, uu, vv = sol[:, 0], sol[:, 1], sol[:, 2]
    margin = np.minimum(np.minimum(uu, vv), 1 - uu - vv)
    hit = ok & (t >= 0) & (margin > 0)
    if not hit.any():
        print(-1, -1, 1, 1)
        continue
    idx = np.where(hit)[0]
    order = idx[np.argsort(t[idx], kind="stable")]
    best = order[0]
    gap = t[order[1]] - t[best] if len(order) > 1 else 1
    # Near misses count too: a face whose edge the ray grazes within 1e-9.
    near = ok & (t >= -1e-9) & (np.abs(margin) <= 1e-9) & (t <= t[best] + 1e-9)
    print(best, repr(t[best]), margin[best] if not near.any() else 0, gap)
)",
                                                    {}, Dump(m, 0) + rays.str());
    std::istringstream in(out);
    std::vector<int> wantFace(nRay);
    std::vector<double> wantT(nRay), margin(nRay), gap(nRay);
    for (int i = 0; i < nRay; i++)
        in >> wantFace[size_t(i)] >> wantT[size_t(i)] >> margin[size_t(i)] >> gap[size_t(i)];
    ASSERT_TRUE(in) << out.substr(0, 400);
    int compared = 0, hits = 0;
    for (int threads : {0, 1, 8}) {
        PoolScope pool(threads);
        for (int i = 0; i < nRay; i++) {
            if (margin[size_t(i)] < 1e-9 || gap[size_t(i)] < 1e-12) continue;
            int face = -1;
            Vector n;
            const double t = app->MeshIntersect(m, 0, -1, o[size_t(i)], d[size_t(i)], &n, &face);
            compared++;
            if (wantFace[size_t(i)] < 0) {
                EXPECT_EQ(t, -1) << "ray " << i;
                continue;
            }
            hits++;
            EXPECT_EQ(face, wantFace[size_t(i)]) << "ray " << i << " threads " << threads;
            EXPECT_NEAR(t, wantT[size_t(i)], 1e-9 * (1 + wantT[size_t(i)])) << "ray " << i;
            EXPECT_NEAR(Length(n), 1, 1e-12);
        }
    }
    EXPECT_GT(compared, 3 * nRay * 9 / 10);
    EXPECT_GT(hits, 3 * 100);
}

// Plane meeting with the snap rule: equal distances go to the later vertex.
TEST_F(MeshQueriesTest, SingleFaceMeetsThePlaneAndSnaps) {
    const Mint m = MeshOf({{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}, {{7, 0, 1, 2}});
    Vector n;
    // Outside the triangle: no inside test.
    ExpectNear3(app->MeshIntersect(m, 0, 0, -1, Vector(5, 5, 3), Vector(0, 0, -1), &n, 0), Vector(5, 5, 0));
    ExpectNear3(n, Vector(0, 0, 1));
    // Equally far from P0 and P1 -> P1; P2 as close as well -> P2.
    ExpectNear3(app->MeshIntersect(m, 0, 0, -1, Vector(1, -3, 1), Vector(0, 0, -1), nullptr, 1),
                Vector(2, 0, 0));
    ExpectNear3(app->MeshIntersect(m, 0, 0, -1, Vector(1, 1, 1), Vector(0, 0, -1), nullptr, 1),
                Vector(0, 2, 0));
    ExpectNear3(app->MeshIntersect(m, 0, 0, -1, Vector(0.1, 0.2, 1), Vector(0, 0, -1), nullptr, 1),
                Vector(0, 0, 0));
    // A ray along the plane, and a degenerate face: no meeting point, the
    // origin comes back finite with a zero normal.
    const Vector o(1, 1, 0);
    ExpectNear3(app->MeshIntersect(m, 0, 0, -1, o, Vector(1, 0, 0), &n, 0), o);
    const Mint flat = MeshOf({{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}, {{7, 0, 1, 2}});
    ExpectNear3(app->MeshIntersect(flat, 0, 0, -1, Vector(0, 0, 5), Vector(0, 0, -1), &n, 1),
                Vector(0, 0, 5));
    ExpectNear3(n, Vector(0, 0, 0));
}

TEST_F(MeshQueriesTest, NormalsFromFacesAndVertexNormals) {
    const Mint m = MeshOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{7, 0, 1, 2}});
    app->SetMeshScale(m, Vector(1, 1, 1));
    // No vertex normals: the face normal, the weights untouched.
    Vector mix(7, 7, 7);
    ExpectNear3(app->MeshNormal(m, 0, 0, Vector(0.2, 0.2, 0), &mix), Vector(0, 0, 1));
    ExpectNear3(mix, Vector(7, 7, 7));
    // Vertex normals blended by the weights of the point's foot.
    app->SetMeshVertexNormal(m, 0, Vector(0, 0, 1));
    app->SetMeshVertexNormal(m, 1, Vector(1, 0, 0));
    app->SetMeshVertexNormal(m, 2, Vector(0, 1, 0));
    const Vector got = app->MeshNormal(m, 0, 0, Vector(1.0 / 3, 1.0 / 3, 4), &mix);
    ExpectNear3(mix, Vector(1.0 / 3, 1.0 / 3, 1.0 / 3), 1e-12);
    ExpectNear3(got, Normalized(Vector(1, 1, 1)), 1e-12);

    Vector n;
    EXPECT_EQ(app->OneDecentNormal(m, 1, n), 1);
    ExpectNear3(n, Vector(1, 0, 0));
    // Without vertex normals a vertex used by no face falls back to +z.
    const Mint bare = MeshOf({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {5, 5, 5}}, {{7, 0, 1, 2}});
    EXPECT_EQ(app->OneDecentNormal(bare, 3, n), 0);
    ExpectNear3(n, Vector(0, 0, 1));
    EXPECT_EQ(app->OneDecentNormal(bare, 0, n), 1);
    ExpectNear3(n, Vector(0, -1, 0));
}

// Unweighted means of unit face normals: 1/sqrt(3) where three perpendicular
// faces meet; the storing form writes attribute 13.
TEST_F(MeshQueriesTest, SmoothNormalsAreMeansOfFaceNormals) {
    const Mint m = MeshOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {9, 9, 9}},
                          {{7, 0, 1, 2}, {7, 0, 2, 3}, {7, 0, 3, 1}});
    Tab<Vector> vn, fn;
    Tab<int> counts;
    app->CreateSmoothNormals(m, &vn, &counts, &fn);
    ASSERT_EQ(vn.Count(), 5);
    EXPECT_NEAR(Length(vn[0]), 1 / std::sqrt(3.0), 1e-12);
    EXPECT_EQ(counts[0], 3);
    EXPECT_EQ(counts[4], 0);
    ExpectNear3(vn[4], Vector(0, 0, 0));
    ASSERT_EQ(fn.Count(), 3);
    ExpectNear3(fn[0], Vector(0, 0, 1));
    EXPECT_EQ(app->MeshHasVertexNormals(m), 0);
    app->CreateSmoothNormals(m, nullptr, nullptr, nullptr);
    Vector n;
    app->GetMeshVertexNormal(m, 0, n);
    ExpectNear3(n, vn[0]);
}

// The closest point against a vectorised brute force over every face
// (inside foot, or the nearest point of the three edges), 0, 1 and 8 threads.
TEST_F(MeshQueriesTest, ClosestOnMeshMatchesBruteForce) {
    if (!corvex::test::PythonHas({"numpy"})) GTEST_SKIP() << "no numpy";
    std::mt19937_64& rng = corvex::test::Rng();
    const Mint m = RandomMesh(200, 1500, rng);
    std::uniform_real_distribution<double> u(-1.5, 1.5);
    std::ostringstream pts;
    pts.precision(17);
    std::vector<Vector> q;
    for (int i = 0; i < 200; i++) {
        q.push_back(Vector(u(rng), u(rng), u(rng)));
        pts << q.back().x << " " << q.back().y << " " << q.back().z << "\n";
    }
    const std::string out = corvex::test::RunPython(R"(
import sys, numpy as np
lines = sys.stdin.read().split("\n")
nv, nf = map(int, lines[0].split())
V = np.array([list(map(float, l.split())) for l in lines[1:1 + nv]])
F = np.array([list(map(int, l.split())) for l in lines[1 + nv:1 + nv + nf]])
Q = np.array([list(map(float, l.split())) for l in lines[1 + nv + nf:] if l.strip()])
A, B, C = V[F[:, 0]], V[F[:, 1]], V[F[:, 2]]
def seg(p, a, b):
    e = b - a
    u = np.clip(np.einsum("ij,ij->i", p - a, e) / np.einsum("ij,ij->i", e, e), 0, 1)
    return np.linalg.norm(p - (a + u[:, None] * e), axis=1)
n = np.cross(B - A, C - A)
n /= np.linalg.norm(n, axis=1)[:, None]
for p in Q:
    P = np.broadcast_to(p, A.shape)
    s = np.einsum("ij,ij->i", P - A, n)
    X = P - s[:, None] * n
    def side(a, b, c):
        return np.einsum("ij,ij->i", np.cross(b - a, X - a), n) >= 0
    inside = side(A, B, C) & side(B, C, A) & side(C, A, B)
    d = np.minimum(np.minimum(seg(P, A, B), seg(P, B, C)), seg(P, C, A))
    d = np.where(inside, np.abs(s), d)
    print(repr(d.min()))
)",
                                                    {}, Dump(m, 0) + pts.str());
    std::istringstream in(out);
    std::vector<double> want(q.size());
    for (double& w : want) in >> w;
    ASSERT_TRUE(in);
    for (int threads : {0, 1, 8}) {
        PoolScope pool(threads);
        for (size_t i = 0; i < q.size(); i++) {
            ClosestInfo info;
            const double dist = app->ClosestOnMesh(m, q[i], 1e9, &info);
            EXPECT_NEAR(dist, want[i], 1e-9) << "point " << i;
            ASSERT_GE(info.face, 0);
            EXPECT_NEAR(Length(info.point - q[i]), dist, 1e-9);
            EXPECT_NEAR(info.mix.x + info.mix.y + info.mix.z, 1, 1e-9);
        }
    }
}

TEST_F(MeshQueriesTest, ClosestOnMeshHonoursTheLimit) {
    const Mint m = MeshOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{7, 0, 1, 2}});
    ClosestInfo info;
    info.face = 5;
    EXPECT_EQ(app->ClosestOnMesh(m, Vector(0.25, 0.25, 2), 1.5, &info), -1);
    EXPECT_EQ(info.face, -1);
    EXPECT_EQ(app->ClosestOnMesh(m, Vector(0.25, 0.25, 2), 2, &info), -1);  // exactly at the limit
    EXPECT_EQ(app->ClosestOnMesh(m, Vector(0.25, 0.25, 2), 2.5, &info), 2);
    ExpectNear3(info.point, Vector(0.25, 0.25, 0));
    ExpectNear3(info.mix, Vector(0.5, 0.25, 0.25));
    // Beyond the long edge: the foot moves onto it.
    EXPECT_NEAR(app->ClosestOnMesh(m, Vector(1, 1, 0), 10, &info), std::sqrt(0.5), 1e-12);
    ExpectNear3(info.point, Vector(0.5, 0.5, 0));
    ExpectNear3(info.mix, Vector(0, 0.5, 0.5));
}

// Edge-path falloff: 0.75 one edge of r/4 away, coincident vertices share
// their weight, nothing flagged gives 0, a radius not above 0 is refused.
TEST_F(MeshQueriesTest, SoftSelectFallsOffAlongEdges) {
    const double r = 2;
    // A strip along x: vertex 0 at 0, 1 at r/4, 2 at r/2 ... plus a seam
    // twin of vertex 2 (vertex 5) used by a second triangle.
    const Mint m = MeshOf({{0, 0, 0},
                           {r / 4, 0, 0},
                           {r / 2, 0, 0},
                           {r / 8, 1e-3, 0},
                           {3 * r, 0, 0},
                           {r / 2, 0, 0},
                           {r / 2 + 0.1, 0.1, 0},
                           {r / 2 + 0.1, -0.1, 0}},
                          {{7, 0, 1, 3}, {7, 1, 2, 3}, {7, 5, 6, 7}, {7, 4, 6, 7}});
    std::vector<char> flags(8, 0);
    flags[0] = 1;
    std::vector<float> w(8, -5);
    app->SoftSelect(m, flags.data(), r, w.data());
    EXPECT_FLOAT_EQ(w[0], 1);
    EXPECT_FLOAT_EQ(w[1], 0.75f);
    EXPECT_FLOAT_EQ(w[2], 0.5f);
    EXPECT_FLOAT_EQ(w[5], w[2]);
    EXPECT_FLOAT_EQ(w[4], 0);
    EXPECT_GT(w[6], 0);

    std::fill(flags.begin(), flags.end(), 0);
    app->SoftSelect(m, flags.data(), r, w.data());
    for (float x : w) EXPECT_EQ(x, 0);

    corvex::test::RecordingLog log;
    Loggia* before = loggia;
    loggia = &log;
    std::fill(w.begin(), w.end(), -5.0f);
    flags[0] = 1;
    for (double bad : {0.0, -1.0, std::nan("")}) app->SoftSelect(m, flags.data(), bad, w.data());
    loggia = before;
    for (float x : w) EXPECT_EQ(x, -5.0f);
    EXPECT_TRUE(log.Shows("SoftSelect: the radius must be above 0"));
}

// A selected vertex whose seam twin is not selected: the twin is reached
// through the twin of the selected vertex's neighbour, and taking that
// distance along the ring must not lift the selected vertex off full weight.
// Coincident vertices still share their weight.
TEST_F(MeshQueriesTest, SoftSelectKeepsSelectedVerticesWhole) {
    const double r = 2;
    const Mint m =
        MeshOf({{0, 0, 0}, {r / 4, 0, 0}, {r / 8, 0.3, 0}, {0, 0, 0}, {r / 4, 0, 0}, {r / 8, -0.3, 0}},
               {{7, 0, 1, 2}, {7, 3, 4, 5}});
    std::vector<char> flags(6, 0);
    flags[0] = 1;
    std::vector<float> w(6, -5);
    app->SoftSelect(m, flags.data(), r, w.data());
    EXPECT_FLOAT_EQ(w[0], 1);
    EXPECT_FLOAT_EQ(w[3], 1);
    EXPECT_FLOAT_EQ(w[1], 0.75f);
    EXPECT_FLOAT_EQ(w[4], 0.75f);
}

TEST_F(MeshQueriesTest, SelectedCentreOnAnyThreadCount) {
    std::mt19937_64& rng = corvex::test::Rng();
    const Mint m = RandomMesh(5000, 10, rng);
    EXPECT_EQ(app->GetMeshAvgSelected(m, 0), Vector(0, 0, 0));
    app->SetMeshScale(m, Vector(2, 3, 4));
    Vector sum;
    for (int i = 0; i < 5000; i += 2) {
        app->SetSelMeshVtx(m, i, 1);
        Vector v;
        app->GetMeshVertex(m, i, v);
        sum += Vector(2 * v.x, 3 * v.y, 4 * v.z);
    }
    for (int threads : {0, 1, 8}) {
        PoolScope pool(threads);
        ExpectNear3(app->GetMeshAvgSelected(m, 0), sum / 2500, 1e-12);
    }
}

// A vertex-animation file moves the square down by one unit from frame 0 to
// frame 1: the ray casts, the normal and the selection centre follow the
// posed vertices of each frame.
TEST_F(MeshQueriesTest, QueriesReadTheFramesPosedVertices) {
    const Mint m = Square();
    std::string pc2("POINTCACHE2\0", 12);
    auto put32 = [&](uint32_t v) { pc2.append(reinterpret_cast<const char*>(&v), 4); };
    auto putF = [&](float v) { pc2.append(reinterpret_cast<const char*>(&v), 4); };
    put32(1);
    put32(4);
    putF(0);
    putF(1);
    put32(2);
    const float corners[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (float z : {0.0f, -1.0f})
        for (const auto& c : corners) {
            putF(c[0]);
            putF(c[1]);
            putF(z);
        }
    corvex::test::TempDir dir;
    const std::string path = dir.file("down.pc2");
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(pc2.data(), 1, pc2.size(), f);
    std::fclose(f);
    app->SetMeshVtxCache(m, path.c_str());
    app->SetMeshVtxCacheAxisMode(m, 0);  // positions as stored
    app->SetSelMeshVtx(m, 3, 1);
    for (int threads : {0, 8}) {
        PoolScope pool(threads);
        for (int frame : {0, 1}) {
            Vector n;
            int face = -1;
            const double t =
                app->MeshIntersect(m, frame, -1, Vector(0.25, 0.25, 5), Vector(0, 0, -1), &n, &face);
            EXPECT_DOUBLE_EQ(t, 5.0 + frame) << frame;
            EXPECT_EQ(face, 0);
            const Vector h =
                app->MeshIntersect(m, 1, frame, -1, Vector(0.75, 0.75, 5), Vector(0, 0, -1), nullptr, 0);
            ExpectNear3(h, Vector(0.75, 0.75, -frame));
            EXPECT_EQ(app->GetMeshAvgSelected(m, frame), Vector(1, 1, -frame));
        }
    }
}

}  // namespace
