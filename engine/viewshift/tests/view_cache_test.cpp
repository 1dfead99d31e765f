#include "engine/viewshift/view_cache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/mesh/gl_mesh_cache.h"
#include "engine/platform/parallel_server.h"
#include "engine/scenedb/cvxi.h"
#include "engine/viewshift/tests/vs_test_meshes.h"
#include "testsupport/pool_scope.h"
#include "testsupport/refused_mallocs.h"
#include "testsupport/refused_reallocs.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using corvex::test::PoolScope;

struct Hit {
    int hit = 0;
    Vector p;
    Mint mesh = -1;
    int behind = 0;  // the facet hit has a corner at or behind the camera
};

// The facets of the shown meshes in camera space, as the brute-force cast
// sees them: the display cache's vertices through the mesh's world
// transform and the inverse camera.
struct Tri {
    Vector a, b, c, n;
    Mint mesh;
    int cull;  // 1: facing away, never hit
    int inFront;
    double x0, y0, x1, y1;
};

std::vector<Tri> CameraTris(CvxI& app, const std::vector<Mint>& meshes, int frame, const Transform& cam) {
    std::vector<Tri> out;
    const Transform inv = cam.Inv();
    for (Mint m : meshes) {
        if (!app.GetMeshShow(m)) continue;
        GMCache* c = app.GetGMCache(m, frame);
        c->LoadVertices(0);
        Transform net;
        app.GetMeshNetTrans(m, frame, net);
        const Transform M = net * inv;
        const double sign = app.GetMeshNormalInvert(m) ? -1 : 1;
        for (int i = 0; i < app.NMeshFace(m); i++) {
            Face f;
            app.GetMeshFace(m, i, f);
            Tri t;
            t.a = c->Vtx(f.p) * M;
            t.b = c->Vtx(f.q) * M;
            t.c = c->Vtx(f.r) * M;
            t.n = Normalized(Cross(t.b - t.a, t.c - t.a));
            t.mesh = m;
            t.cull = !app.GetMeshBackFace(m) && Dot(t.n, t.a) * sign > 0;
            t.inFront = t.a.z < 0 && t.b.z < 0 && t.c.z < 0;
            t.x0 = std::min({t.a.x / t.a.z, t.b.x / t.b.z, t.c.x / t.c.z});
            t.x1 = std::max({t.a.x / t.a.z, t.b.x / t.b.z, t.c.x / t.c.z});
            t.y0 = std::min({t.a.y / t.a.z, t.b.y / t.b.z, t.c.y / t.c.z});
            t.y1 = std::max({t.a.y / t.a.z, t.b.y / t.b.z, t.c.y / t.c.z});
            out.push_back(t);
        }
    }
    return out;
}

// Every facet tested: the ray meets a facet when it lies strictly inside the
// cone from the camera through the three corners (which holds for a facet
// reaching behind the camera too) at a positive distance.
Hit BruteCast(const std::vector<Tri>& tris, const Vector& r) {
    Hit h;
    double best = 1e300;
    const double u = r.x / r.z, v = r.y / r.z;
    for (const Tri& t : tris) {
        if (t.cull) continue;
        if (t.inFront && (u < t.x0 || u > t.x1 || v < t.y0 || v > t.y1)) continue;
        const Vector e1 = Cross(t.a, t.b), e2 = Cross(t.b, t.c), e3 = Cross(t.c, t.a);
        const double s = Dot(t.c, e1) > 0 ? 1 : -1;
        if (!(Dot(r, e1) * s > 0 && Dot(r, e2) * s > 0 && Dot(r, e3) * s > 0)) continue;
        const double d = Dot(t.n, r);
        if (d == 0) continue;
        const double k = Dot(t.n, t.a) / d;
        if (k > 0 && k < best) {
            best = k;
            h.hit = 1;
            h.p = r * k;
            h.mesh = t.mesh;
            h.behind = !t.inFront;
        }
    }
    return h;
}

template <class F>
void InThreads(int n, int parts, F f) {
    std::vector<std::thread> ts;
    for (int p = 0; p < parts; p++)
        ts.emplace_back([=] {
            for (int i = p; i < n; i += parts) f(i);
        });
    for (auto& t : ts) t.join();
}

class ViewCacheTest : public corvex::test::FreshSceneTest {};

TEST_F(ViewCacheTest, LinearCacheAgreesWithBruteForceOnAnyThreadCount) {
    std::mt19937_64& rng = corvex::test::Rng();
    // Three meshes: single-sided, double-sided, and with inverted normals;
    // facets spread from far in front to behind the camera.
    const Vector lo(-3, -2, -7), hi(3, 2, 1);
    std::vector<Mint> list = {vstest::Scatter(*app, 6000, lo, hi, 0.35, rng),
                              vstest::Scatter(*app, 2500, lo, hi, 0.35, rng),
                              vstest::Scatter(*app, 1500, lo, hi, 0.35, rng)};
    app->SetMeshBackFace(list[1], 1);
    app->SetMeshNormalInvert(list[2], 1);
    const Mint hidden = vstest::Scatter(*app, 50, lo, hi, 0.35, rng);
    app->SetMeshShow(hidden, 0);
    list.push_back(hidden);

    Transform cam;
    cam.FromXYZ(Vector(0.1, -0.2, 0.05));
    cam.SetOffset(Vector(0.2, -0.1, 0.3));
    const double fov = 1.2, aspect = 1.5;
    const double t = std::tan(fov / 2), ty = t / aspect;

    constexpr int kRays = 100000;
    std::uniform_real_distribution<double> ux(-t, t), uy(-ty, ty), len(0.5, 3);
    std::vector<Vector> rays(kRays);
    for (Vector& r : rays) {
        const double l = len(rng);
        r = Vector(ux(rng) * l, uy(rng) * l, -l);
    }
    const std::vector<Tri> tris = CameraTris(*app, list, 0, cam);
    std::vector<Hit> want(kRays);
    InThreads(kRays, 8, [&](int i) { want[size_t(i)] = BruteCast(tris, rays[size_t(i)]); });
    int hits = 0, behind = 0;
    for (const Hit& h : want) {
        hits += h.hit;
        behind += h.behind;
    }
    EXPECT_GT(hits, kRays / 2);
    EXPECT_GT(behind, 100);  // facets crossing behind the camera are seen

    Tab<Mint> meshes;
    for (Mint m : list) meshes.Append(1, &m);
    for (int threads : {0, 1, 8}) {
        PoolScope pool(threads);
        LinearViewShiftCache cache(app, 0, cam, fov, aspect);
        cache.Build(meshes);
        EXPECT_EQ(cache.RunSerial(), 0);
        EXPECT_GT(cache.needClip, 0);
        std::vector<Hit> got(kRays);
        InThreads(kRays, 4, [&](int i) {
            Hit& g = got[size_t(i)];
            g.hit = cache.Intersect(rays[size_t(i)], g.p, &g.mesh);
        });
        int wrong = 0;
        for (int i = 0; i < kRays; i++) {
            const Hit &g = got[size_t(i)], &w = want[size_t(i)];
            const bool same = g.hit == w.hit && g.mesh == w.mesh &&
                              (!g.hit || Length(g.p - w.p) <= 1e-9 * std::max(1.0, Length(w.p)));
            if (!same && wrong++ < 5)
                ADD_FAILURE() << "threads " << threads << " ray " << i << ": got " << g.hit << " mesh "
                              << g.mesh << " want " << w.hit << " mesh " << w.mesh << " behind " << w.behind;
        }
        EXPECT_EQ(wrong, 0) << threads;
    }
}

// The same tree node for node: bounds to the bit, the split flag, each
// block's slots in list order, the same children.
void ExpectSameTree(const QuadNode* a, const QuadNode* b, int& nodes) {
    ASSERT_TRUE(a && b);
    nodes++;
    EXPECT_EQ(std::memcmp(&a->x0, &b->x0, 4 * sizeof(double)), 0);
    EXPECT_EQ(a->split, b->split);
    const QuadBlock *p = a->items, *q = b->items;
    for (; p && q; p = p->next, q = q->next)
        for (int k = 0; k < QuadBlock::kSlots; k++) EXPECT_EQ(p->slot[k], q->slot[k]);
    EXPECT_EQ(p == nullptr, q == nullptr);
    for (int c = 0; c < 4; c++) {
        ASSERT_EQ(a->child[c] == nullptr, b->child[c] == nullptr);
        if (a->child[c]) ExpectSameTree(a->child[c], b->child[c], nodes);
    }
}

TEST_F(ViewCacheTest, FilingOnThePoolMakesTheTreeFilingInTurnMakes) {
    std::mt19937_64& rng = corvex::test::Rng();
    // Facets of every size, spread through the view and behind the camera
    // (those clipped), one mesh crowded into a corner; a camera with a
    // small field as well, where most facets straddle the screen's middles.
    // Each pooled tree is held to its own facets filed in turn.
    std::vector<Mint> list = {
        vstest::Scatter(*app, 20000, Vector(-3, -2, -7), Vector(3, 2, 1), 0.05, rng),
        vstest::Scatter(*app, 3000, Vector(-3, -2, -7), Vector(3, 2, 1), 1.5, rng),
        vstest::Scatter(*app, 8000, Vector(0.2, 0.1, -4), Vector(0.4, 0.2, -3.9), 0.01, rng)};
    Tab<Mint> meshes;
    for (Mint m : list) meshes.Append(1, &m);
    for (const double fov : {1.2, 0.3})
        for (const int threads : {1, 8}) {
            SCOPED_TRACE(std::to_string(fov) + " " + std::to_string(threads));
            PoolScope pool(threads);
            LinearViewShiftCache pooled(app, 0, Transform(1.0), fov, 1.5);
            pooled.Build(meshes);
            ASSERT_GE(pooled.FacetCount(), 4096);
            QuadStore store;
            auto filer = QuadFiler(store, [&pooled](int f) { return pooled.boxes[f]; });
            QuadNode* root =
                filer.Root(QuadBox{pooled.root->x0, pooled.root->y0, pooled.root->x1, pooled.root->y1});
            for (int f = 0; f < pooled.FacetCount(); f++) filer.Insert(f, root);
            int nodes = 0;
            ExpectSameTree(root, pooled.root, nodes);
            EXPECT_EQ(nodes, store.nodeCount);
            EXPECT_EQ(pooled.store.nodeCount, store.nodeCount);
            EXPECT_EQ(pooled.store.blocksInUse, store.blocksInUse);
            EXPECT_GT(nodes, 64);
        }
}

// The clipped pieces are numbered as one thread numbers them, whatever the
// pool: the tables come out the same entry for entry, and of two coincident
// meshes the same one is seen first along every ray (the points a fill takes
// from it are held in that mesh's own space).
TEST_F(ViewCacheTest, ClippedPiecesComeOutAsOnOneThread) {
    const std::mt19937_64 seed = corvex::test::Rng();
    std::mt19937_64 a = seed, b = seed;
    const Vector lo(-3, -2, -7), hi(3, 2, 1);
    std::vector<Mint> list = {vstest::Scatter(*app, 12000, lo, hi, 0.6, a),
                              vstest::Scatter(*app, 12000, lo, hi, 0.6, b)};
    app->SetMeshBackFace(list[0], 1);
    app->SetMeshBackFace(list[1], 1);
    Tab<Mint> meshes;
    for (Mint m : list) meshes.Append(1, &m);
    Transform cam;
    cam.FromXYZ(Vector(0.05, 0.1, 0));
    std::unique_ptr<LinearViewShiftCache> one;
    for (const int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        PoolScope pool(threads);
        auto cache = std::make_unique<LinearViewShiftCache>(app, 0, cam, 1.0, 1.5);
        cache->Build(meshes);
        ASSERT_GT(cache->needClip, 1000);
        if (!one) {
            one = std::move(cache);
            continue;
        }
        ASSERT_EQ(cache->verts.Count(), one->verts.Count());
        ASSERT_EQ(cache->FacetCount(), one->FacetCount());
        EXPECT_EQ(std::memcmp(&cache->verts[0], &one->verts[0], sizeof(Vector) * size_t(one->verts.Count())),
                  0);
        EXPECT_EQ(std::memcmp(&cache->pts[0], &one->pts[0], sizeof(PoinT) * size_t(one->pts.Count())), 0);
        int differ = 0;
        for (int f = 0; f < one->FacetCount(); f++) {
            const Face &p = cache->faces[f], &q = one->faces[f];
            differ += p.p != q.p || p.q != q.q || p.r != q.r || p.flags != q.flags ||
                      cache->meshes[f] != one->meshes[f] ||
                      std::memcmp(&cache->normals[f], &one->normals[f], sizeof(Vector)) != 0 ||
                      std::memcmp(&cache->boxes[f], &one->boxes[f], sizeof(QuadBox)) != 0;
        }
        EXPECT_EQ(differ, 0);
        int seen[2] = {0, 0}, other = 0;
        for (int i = 0; i < 200; i++)
            for (int j = 0; j < 200; j++) {
                const Vector r(-0.5 + i / 200.0, -0.33 + j / 300.0, -1);
                Vector h1, h8;
                Mint m1 = -1, m8 = -1;
                const int hit = one->Intersect(r, h1, &m1);
                ASSERT_EQ(cache->Intersect(r, h8, &m8), hit);
                if (!hit) continue;
                seen[m1 == list[0] ? 0 : 1]++;
                other += m8 != m1;
            }
        EXPECT_EQ(other, 0);
        EXPECT_GT(seen[0] + seen[1], 10000);
    }
}

// Refusing large requests from each point of the build on: the cache is the
// one built with memory to spare, or says it lost its memory and hits
// nothing. Before, the clipping pass read past tables an append had failed to
// grow and crashed.
TEST_F(ViewCacheTest, ACacheWithoutMemoryIsWholeOrLost) {
    PoolScope inline_(0);
    std::mt19937_64 rng = corvex::test::Rng();
    const Mint m = vstest::Scatter(*app, 3000, Vector(-3, -2, -7), Vector(3, 2, 1), 0.6, rng);
    app->SetMeshBackFace(m, 1);
    Tab<Mint> meshes;
    meshes.Append(1, &m);
    Transform cam;
    cam.FromXYZ(Vector(0.05, 0.1, 0));
    LinearViewShiftCache whole(app, 0, cam, 1.0, 1.5);
    whole.Build(meshes);
    ASSERT_EQ(whole.memoryLost, 0);
    ASSERT_GT(whole.needClip, 100);
    auto sameHits = [&](LinearViewShiftCache& c) {
        int differ = 0, hits = 0;
        for (int i = 0; i < 60; i++)
            for (int j = 0; j < 60; j++) {
                const Vector r(-0.5 + i / 60.0, -0.33 + j / 90.0, -1);
                Vector h1, h2;
                Mint m1 = -1, m2 = -1;
                const int a = whole.Intersect(r, h1, &m1), b = c.Intersect(r, h2, &m2);
                hits += a;
                differ += a != b || (a && (h1.x != h2.x || h1.y != h2.y || h1.z != h2.z || m1 != m2));
            }
        EXPECT_GT(hits, 1000);
        return differ;
    };
    int lost = 0, kept = 0, refused = 1, pass = 0;
    for (; refused > 0 && pass < 2000; pass++) {
        SCOPED_TRACE(testing::Message() << pass << " large requests let through");
        LinearViewShiftCache cache(app, 0, cam, 1.0, 1.5);
        {
            corvex::test::RefusedReallocs shortOfMemory(2048, pass);
            cache.Build(meshes);
            refused = shortOfMemory.Refused();
        }
        if (cache.memoryLost) {
            lost++;
            EXPECT_EQ(cache.FacetCount(), 0);
            Vector h;
            Mint hit = 7;
            EXPECT_EQ(cache.Intersect(Vector(0, 0, -1), h, &hit), 0);
            EXPECT_EQ(hit, -1);
        } else {
            kept++;
            EXPECT_EQ(cache.FacetCount(), whole.FacetCount());
            EXPECT_EQ(sameHits(cache), 0);
        }
    }
    EXPECT_EQ(refused, 0);
    EXPECT_GT(lost, 0);
    EXPECT_GT(kept, 0);
}

// The same for blocks taken from malloc: the mesh's vertices ended the
// process, the quadtree's chunks and the clipping pass's spans and lists
// threw std::bad_alloc out of the build (the spans and the pooled filing
// from inside a pool task). With no pool, its clipping in one list or in
// one a thread of the last pool made (merged in facet order), and with a
// pool of one worker, whose ranges run on the caller as pool work; the
// scatter is large enough for its filing to go on the pool.
TEST_F(ViewCacheTest, ACacheWithoutMallocsIsWholeOrLost) {
    std::mt19937_64 rng = corvex::test::Rng();
    const Mint m = vstest::Scatter(*app, 8000, Vector(-3, -2, -7), Vector(3, 2, 1), 0.6, rng);
    app->SetMeshBackFace(m, 1);
    Tab<Mint> meshes;
    meshes.Append(1, &m);
    Transform cam;
    cam.FromXYZ(Vector(0.05, 0.1, 0));
    const int threadsBefore = ParallelServer::numThreads();
    struct Case {
        int threads, slots;
    };
    for (const Case c : {Case{0, 1}, Case{0, 4}, Case{1, 1}}) {
        SCOPED_TRACE(testing::Message() << c.threads << " pool threads, " << c.slots << " slots");
        // The clipping's lists are as many as the last pool made had threads.
        { const ParallelServer slots(c.slots); }
        PoolScope pool(c.threads);
        LinearViewShiftCache whole(app, 0, cam, 1.0, 1.5);
        whole.Build(meshes);
        ASSERT_EQ(whole.memoryLost, 0);
        ASSERT_GT(whole.needClip, 100);
        ASSERT_GT(whole.FacetCount(), 4096);
        int lost = 0, kept = 0, refused = 1, pass = 0;
        for (; refused > 0 && pass < 2000; pass++) {
            SCOPED_TRACE(testing::Message() << pass << " large requests let through");
            LinearViewShiftCache cache(app, 0, cam, 1.0, 1.5);
            bool threw = false;
            // The mesh's vertices loaded afresh by the build.
            app->FlushGMC(m);
            {
                corvex::test::RefusedMallocs shortOfMemory(2048, pass);
                try {
                    cache.Build(meshes);
                } catch (const std::bad_alloc&) {
                    threw = true;
                }
                refused = shortOfMemory.Refused();
            }
            if (threw) {
                ADD_FAILURE() << "the build threw std::bad_alloc";
                continue;
            }
            if (cache.memoryLost) {
                lost++;
                Vector h;
                Mint hit = 7;
                EXPECT_EQ(cache.Intersect(Vector(0, 0, -1), h, &hit), 0);
                EXPECT_EQ(hit, -1);
                continue;
            }
            kept++;
            ASSERT_EQ(cache.FacetCount(), whole.FacetCount());
            int differ = 0;
            for (int i = 0; i < 60; i++)
                for (int j = 0; j < 60; j++) {
                    const Vector r(-0.5 + i / 60.0, -0.33 + j / 90.0, -1);
                    Vector h1, h2;
                    Mint m1 = -1, m2 = -1;
                    const int a = whole.Intersect(r, h1, &m1), b = cache.Intersect(r, h2, &m2);
                    differ += a != b || (a && (h1.x != h2.x || h1.y != h2.y || h1.z != h2.z || m1 != m2));
                }
            EXPECT_EQ(differ, 0);
        }
        EXPECT_EQ(refused, 0);
        EXPECT_GT(lost, 0);
        EXPECT_GT(kept, 0);
    }
    { const ParallelServer restore(threadsBefore); }
}

TEST_F(ViewCacheTest, EdgesEmptyListsAndFacing) {
    // Two triangles of a square at z = -2 facing the camera, sharing the
    // diagonal x = y.
    const Mint sq = vstest::MeshOf(*app, {{-1, -1, -2}, {1, -1, -2}, {1, 1, -2}, {-1, 1, -2}},
                                   {{7, 0, 1, 2}, {7, 0, 2, 3}});
    Tab<Mint> meshes;
    meshes.Append(1, &sq);
    const Transform id(1.0);
    auto cast = [&](const Vector& r, Vector* p = nullptr) {
        LinearViewShiftCache c(app, 0, id, 1.5, 1.0);
        c.Build(meshes);
        Vector h;
        Mint m = 7;
        const int got = c.Intersect(r, h, &m);
        EXPECT_EQ(m, got ? sq : -1);
        if (p) *p = h;
        return got;
    };
    Vector p;
    EXPECT_EQ(cast(Vector(0.2, 0.1, -1), &p), 1);
    EXPECT_NEAR(p.z, -2, 1e-12);
    EXPECT_NEAR(p.x, 0.4, 1e-12);
    EXPECT_EQ(cast(Vector(0.25, 0.25, -1)), 0);  // the shared diagonal
    EXPECT_EQ(cast(Vector(0.5, 0.2, -1)), 0);    // the outer edge x = 1
    EXPECT_EQ(cast(Vector(0.5, 0.5, -1)), 0);    // a corner
    EXPECT_EQ(cast(Vector(0.2, 0.1, 0)), 0);     // z = 0
    EXPECT_EQ(cast(Vector(2, 0.1, -1)), 0);      // outside every box

    // Seen from behind: nothing, unless double-sided; inverted normals cull
    // the other side.
    app->SetMeshNormalInvert(sq, 1);
    EXPECT_EQ(cast(Vector(0.2, 0.1, -1)), 0);
    app->SetMeshBackFace(sq, 1);
    EXPECT_EQ(cast(Vector(0.2, 0.1, -1)), 1);

    Tab<Mint> none;
    LinearViewShiftCache empty(app, 0, id, 1.5, 1.0);
    empty.Build(none);
    ASSERT_NE(empty.root, nullptr);
    EXPECT_EQ(empty.root->x0, -1);
    EXPECT_EQ(empty.root->y1, 1);
    EXPECT_EQ(empty.FacetCount(), 0);
    Vector h;
    EXPECT_EQ(empty.Intersect(Vector(0, 0, -1), h, nullptr), 0);
}

// Facets collapsed to a point (coincident corners or one corner named
// three times, as a welded or decimated mesh leaves them) all have the same
// point box: seven or more of them are filed by halving the node down to
// the resolution of doubles, where a quadrant is the node again. They are
// never hit, and the square behind them still is, filed in turn or on the
// pool.
TEST_F(ViewCacheTest, CollapsedFacetsAreFiledAndNeverHit) {
    std::vector<Vector> v = {{-1, -1, -2}, {1, -1, -2}, {1, 1, -2}, {-1, 1, -2}};
    std::vector<Face> f = {{7, 0, 1, 2}, {7, 0, 2, 3}};
    const Vector points[3] = {{0.3, 0.2, -1}, {0.7, -0.6, -1.5}, {0.123, 0.456, -1}};
    for (const Vector& p : points) {
        const int k = int(v.size());
        v.push_back(p);
        v.push_back(p);
        v.push_back(p);
        for (int i = 0; i < 4000; i++) f.push_back(i % 2 ? Face{7, k, k, k} : Face{7, k, k + 1, k + 2});
    }
    const Mint m = vstest::MeshOf(*app, v, f);
    app->SetMeshBackFace(m, 1);
    Tab<Mint> meshes;
    meshes.Append(1, &m);
    for (int threads : {0, 8}) {
        PoolScope pool(threads);
        LinearViewShiftCache c(app, 0, Transform(1.0), 1.5, 1.0);
        c.Build(meshes);
        for (const Vector& p : points) {
            Vector h;
            Mint hitMesh = -1;
            ASSERT_EQ(c.Intersect(p, h, &hitMesh), 1) << threads;
            EXPECT_EQ(hitMesh, m);
            EXPECT_NEAR(h.z, -2, 1e-12) << threads;
        }
        Vector h;
        EXPECT_EQ(c.Intersect(Vector(0.9, 0.9, -1), h, nullptr), 0);
    }
}

TEST_F(ViewCacheTest, TextureSpace) {
    const Mint sq = vstest::MeshOf(*app, {{-1, -1, -2}, {1, -1, -2}, {1, 1, -2}, {-1, 1, 3}},
                                   {{7, 0, 1, 2}, {7, 0, 2, 3}});
    const PoinT uv[4] = {{0, 0}, {0.5, 0}, {0.5, 0.5}, {0, 0.5}};
    for (int i = 0; i < 4; i++) app->SetMeshTextureCoord(sq, i, uv[i]);
    Tab<Mint> meshes;
    meshes.Append(1, &sq);
    LinearViewShiftCache c(app, 0, Transform(1.0), 0, 1.0);
    c.Build(meshes);
    EXPECT_EQ(c.uvMode, 1);
    Vector h;
    Mint m = -5;
    ASSERT_EQ(c.Intersect(Vector(0.25, 0.1, 99), h, &m), 1);  // ray.z is ignored
    EXPECT_EQ(m, sq);
    EXPECT_NEAR(h.x, 0.0, 1e-12);
    EXPECT_NEAR(h.y, -0.6, 1e-12);
    EXPECT_NEAR(h.z, -2, 1e-12);
    EXPECT_EQ(c.Intersect(Vector(0.7, 0.1, 0), h, &m), 0);  // outside every texture triangle
    EXPECT_EQ(m, -1);
    // In the second facet the point interpolates behind the camera.
    EXPECT_EQ(c.Intersect(Vector(0.02, 0.45, 0), h, &m), 0);
}

// In texture space the build loads the mesh's texture coordinates as well,
// whose refusal ended the process: now the cache is whole or lost.
TEST_F(ViewCacheTest, ATextureSpaceCacheWithoutMallocsIsWholeOrLost) {
    constexpr int kSide = 40;
    std::vector<Vector> v;
    std::vector<Face> f;
    for (int y = 0; y < kSide; y++)
        for (int x = 0; x < kSide; x++) {
            v.push_back(Vector(x - kSide / 2, y - kSide / 2, -30 - 0.1 * x));
            if (x + 1 < kSide && y + 1 < kSide) {
                const int i = y * kSide + x;
                f.push_back(Face{7, i, i + 1, i + kSide + 1});
                f.push_back(Face{7, i, i + kSide + 1, i + kSide});
            }
        }
    const Mint m = vstest::MeshOf(*app, v, f);
    for (int i = 0; i < kSide * kSide; i++)
        app->SetMeshTextureCoord(m, i, PoinT((i % kSide) / (kSide - 1.0), (i / kSide) / (kSide - 1.0)));
    Tab<Mint> meshes;
    meshes.Append(1, &m);
    auto hits = [](LinearViewShiftCache& c) {
        std::vector<double> out;
        for (int i = 0; i < 30; i++)
            for (int j = 0; j < 30; j++) {
                Vector h;
                Mint hit = -1;
                const int got = c.Intersect(Vector((i + 0.37) / 30, (j + 0.61) / 30, 0), h, &hit);
                out.insert(out.end(), {double(got), h.x, h.y, h.z, double(hit)});
            }
        return out;
    };
    LinearViewShiftCache whole(app, 0, Transform(1.0), 0, 1.0);
    whole.Build(meshes);
    ASSERT_EQ(whole.memoryLost, 0);
    ASSERT_EQ(whole.uvMode, 1);
    const std::vector<double> want = hits(whole);
    int hitCount = 0;
    for (size_t k = 0; k < want.size(); k += 5) hitCount += want[k] == 1;
    ASSERT_GT(hitCount, 800);
    int lost = 0, kept = 0, refused = 1, pass = 0;
    for (; refused > 0 && pass < 200; pass++) {
        SCOPED_TRACE(testing::Message() << pass << " large requests let through");
        LinearViewShiftCache cache(app, 0, Transform(1.0), 0, 1.0);
        app->FlushGMC(m);
        bool threw = false;
        {
            corvex::test::RefusedMallocs shortOfMemory(2048, pass);
            try {
                cache.Build(meshes);
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            refused = shortOfMemory.Refused();
        }
        ASSERT_FALSE(threw) << "the build threw std::bad_alloc";
        if (cache.memoryLost) {
            lost++;
            Vector h;
            Mint hit = 7;
            EXPECT_EQ(cache.Intersect(Vector(0.5, 0.5, 0), h, &hit), 0);
            EXPECT_EQ(hit, -1);
        } else {
            kept++;
            EXPECT_EQ(hits(cache), want);
        }
    }
    EXPECT_EQ(refused, 0);
    EXPECT_GT(lost, 1);  // the vertices and the texture coordinates at least
    EXPECT_GT(kept, 0);
}

TEST_F(ViewCacheTest, VRFacesAndDiagonals) {
    VRViewShiftCache vr(app, 0, Transform(1.0));
    const Vector dirs[6] = {{0, 0, -1}, {-1, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
    for (int i = 0; i < 6; i++) EXPECT_EQ(vr.FaceFor(dirs[i]), i);
    EXPECT_EQ(vr.FaceFor(Vector(-1, 0, -1)), 0);
    EXPECT_EQ(vr.FaceFor(Vector(1, 0, 1)), 2);
    EXPECT_EQ(vr.FaceFor(Vector(0, 1, 1)), 2);
    EXPECT_EQ(vr.FaceFor(Vector(-1, -1, 0)), 1);

    // A wall behind the camera (at z = +3, facing it) is found through face 2.
    const Mint wall =
        vstest::MeshOf(*app, {{-5, -5, 3}, {5, -5, 3}, {5, 5, 3}, {-5, 5, 3}}, {{7, 0, 2, 1}, {7, 0, 3, 2}});
    Tab<Mint> meshes;
    meshes.Append(1, &wall);
    vr.Build(meshes);
    Vector h;
    Mint m = -1;
    ASSERT_EQ(vr.Intersect(Vector(0.2, -0.1, 1), h, &m), 1);
    EXPECT_EQ(m, wall);
    EXPECT_NEAR(h.x, 0.6, 1e-12);
    EXPECT_NEAR(h.y, -0.3, 1e-12);
    EXPECT_NEAR(h.z, 3, 1e-12);
    EXPECT_EQ(vr.Intersect(Vector(0, 0, -1), h, &m), 0);
    EXPECT_EQ(m, -1);
}

// A sheet of 200 facets facing the camera, moved by a vertex-animation
// file: the simple cache (ray casts through the mesh facade) and the linear
// cache see the same posed mesh at each frame.
TEST_F(ViewCacheTest, SimpleAndLinearSeeTheSamePosedMesh) {
    std::vector<Vector> v;
    std::vector<Face> f;
    const int n = 10;
    for (int j = 0; j <= n; j++)
        for (int i = 0; i <= n; i++) v.push_back(Vector(-2 + 0.4 * i, -2 + 0.4 * j, -4));
    for (int j = 0; j < n; j++)
        for (int i = 0; i < n; i++) {
            const int a = j * (n + 1) + i;
            f.push_back(Face{7, a, a + 1, a + n + 2});
            f.push_back(Face{7, a, a + n + 2, a + n + 1});
        }
    const Mint m = vstest::MeshOf(*app, v, f);
    std::vector<std::vector<Vector>> frames(2, v);
    for (size_t i = 0; i < v.size(); i++) {
        // frame 1: a ripple in depth and a shift sideways
        frames[1][i] = v[i] + Vector(0.3, 0, 0.5 * std::sin(v[i].x * 2) * std::cos(v[i].y));
    }
    corvex::test::TempDir dir;
    const std::string path = dir.file("ripple.pc2");
    ASSERT_TRUE(vstest::WriteFile(path, vstest::Pc2(frames)));
    app->SetMeshVtxCache(m, path.c_str());
    app->SetMeshVtxCacheAxisMode(m, 0);  // positions as stored
    app->SetMeshBackFace(m, 1);          // the facade's casts hit both sides

    Tab<Mint> meshes;
    meshes.Append(1, &m);
    Transform cam;
    cam.FromXYZ(Vector(0.05, 0.1, 0));
    std::mt19937_64& rng = corvex::test::Rng();
    std::uniform_real_distribution<double> u(-0.45, 0.45);
    std::vector<Vector> rays(300);
    for (Vector& r : rays) r = Vector(u(rng), u(rng), -1);
    std::vector<Vector> at[2] = {std::vector<Vector>(rays.size()), std::vector<Vector>(rays.size())};
    std::vector<int> both(rays.size(), 0);
    for (int frame : {0, 1}) {
        SimpleViewShiftCache simple(app, frame, cam);
        simple.Build(meshes);
        EXPECT_EQ(simple.RunSerial(), 1);
        LinearViewShiftCache linear(app, frame, cam, 1.4, 1.0);
        linear.Build(meshes);
        int hits = 0;
        for (size_t i = 0; i < rays.size(); i++) {
            const Vector& r = rays[i];
            Vector hs, hl;
            Mint ms = -2, ml = -2;
            const int gs = simple.Intersect(r, hs, &ms), gl = linear.Intersect(r, hl, &ml);
            ASSERT_EQ(gs, gl) << frame;
            ASSERT_EQ(ms, ml);
            if (!gs) continue;
            hits++;
            EXPECT_LT(Length(hs - hl), 1e-9) << frame;
            at[frame][i] = hl;
            both[i]++;
        }
        EXPECT_GT(hits, 200);
    }
    double moved = 0;
    for (size_t i = 0; i < rays.size(); i++)
        if (both[i] == 2) moved = std::max(moved, Length(at[0][i] - at[1][i]));
    EXPECT_GT(moved, 0.1);
}

}  // namespace
