// View caches: a 1,000,000-face bumpy sheet seen by a camera at the origin
// (one-radian field of view, 16:9), one ray per pixel of 1920 x 1080. The
// engine builds its LinearViewShiftCache (project, cull, clip, quadtree) on
// pools of 1 and 8 workers and casts the rays on the same count of threads;
// beside it Embree (rtcIntersect1, its scene built at medium quality) traces
// the same rays from the same mesh. Build, cast and both together are timed
// apart. "disagree" counts the pixels whose hit differs (hit or miss, or
// depth beyond 1e-4 relative), which only rays grazing an edge should.
//
// Run with --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
// for the paired ratio table.

#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "bench/bumpy_sheet.h"
#include "bench/paired_ratios.h"
#include "engine/mesh/gl_mesh_cache.h"
#include "engine/platform/parallel_server.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/scene.h"
#include "engine/viewshift/view_cache.h"

namespace {

// Casts one fixed set of camera rays at one mesh through two ray casters, the engine's view cache
// and Embree, and times building, casting and both in sequence. SheetScene holds the mesh and the
// rays and is built once for all benchmarks; BuildCache and EmbreeScene each make their structure
// from that mesh, and both casts fill a Depths through ParallelRows, so threads are split the same
// way on either side. Times are taken by hand around the measured calls, which leaves set-up and
// the comparison of answers outside the clock. Finally main pairs the rows by name for the ratio
// table.
constexpr int kWidth = 1920, kHeight = 1080;
// The field of view is horizontal: the ray set-up applies its tangent to u and divides by the
// aspect for v.
constexpr double kFov = 1.0, kAspect = double(kWidth) / kHeight;
constexpr int kCellsU = 1000, kCellsV = 500;  // 2 x 1000 x 500 = 1,000,000 faces

// Returns the pool for a thread count, made on first request and kept until exit, so later builds
// don't pay for starting workers. The array takes counts up to 16, and its slots have no lock, so
// call this from one thread at a time.
ParallelServer* Pool(int threads) {
    static std::unique_ptr<ParallelServer> pools[17];
    auto& p = pools[threads];
    if (!p) p = std::make_unique<ParallelServer>(threads);
    return p.get();
}

struct SheetScene {
    std::unique_ptr<CvxI> app;
    Mint mesh = -1;
    std::vector<Vector> rays;
    SheetScene() {
        ResetPrefs(0);
        app = std::make_unique<CvxI>(1);
        app->NewScene();
        {
            UndoSuspender quiet(app.get());
            mesh = BumpySheet(*app, kCellsU, kCellsV, kAspect);
        }
        const double t = std::tan(kFov / 2);
        rays.reserve(size_t(kWidth) * kHeight);
        for (int y = 0; y < kHeight; y++)
            for (int x = 0; x < kWidth; x++) {
                // Rays go through pixel centres, with v pointing up: x = 0 gives u = 1/1920 - 1 =
                // -0.9995, x = 1919 gives +0.9995, and the top row has v = +0.9991.
                const double u = (2.0 * x + 1) / kWidth - 1, v = 1 - (2.0 * y + 1) / kHeight;
                // Directions are left unnormalised with z = -1, so the ray parameter at a hit
                // equals the depth along the view axis.
                rays.push_back(Vector(u * t, v * t / kAspect, -1));
            }
    }
};

SheetScene& Scene() {
    static SheetScene s;
    return s;
}

// Rows of pixels split in contiguous blocks over threads.
template <class Fn>
void ParallelRows(int threads, Fn&& fn) {
    // Threads are started and joined on every call, so both casts carry that same cost in their
    // times.
    std::vector<std::thread> pool;
    for (int k = 0; k < threads; k++)
        pool.emplace_back([&, k] {
            // Block ends are computed from k, so neighbours meet without gap or overlap even when
            // the division is uneven; 8 threads get 135 rows each. k is captured by value because
            // the loop goes on changing it while threads start.
            for (int y = kHeight * k / threads; y < kHeight * (k + 1) / threads; y++) fn(y);
        });
    // Joining here also keeps the captured references valid for as long as a thread uses them.
    for (std::thread& t : pool) t.join();
}

struct Depths {
    std::vector<float> z;  // -1 for a miss
    // Zero counts as a hit; only the negative miss mark is left out.
    int Hits() const {
        int n = 0;
        for (float d : z) n += d >= 0;
        return n;
    }
};

// ---- The engine ----

std::unique_ptr<LinearViewShiftCache> BuildCache(SheetScene& s, int threads) {
    // The build finds its workers through the global task_server, so the pool is swapped in just
    // for this call and the former one put back before returning.
    ParallelServer* saved = task_server;
    task_server = Pool(threads);
    // The identity transform puts the camera at the origin, where the rays start, with the same
    // field of view and aspect they were made with.
    auto cache = std::make_unique<LinearViewShiftCache>(s.app.get(), 0, Transform(1.0), kFov, kAspect);
    Tab<Mint> meshes;
    meshes.Append(1, &s.mesh);
    cache->Build(meshes);
    task_server = saved;
    return cache;
}

void Cast(LinearViewShiftCache& c, const SheetScene& s, int threads, Depths& out) {
    // Sizing comes before the threads start; after that each pixel has its own element, so the
    // writes need no lock.
    out.z.resize(s.rays.size());
    ParallelRows(threads, [&](int y) {
        for (int x = 0; x < kWidth; x++) {
            const size_t i = size_t(y) * kWidth + x;
            Vector h;
            // The camera looks down -z, so the hit point's z is negated to give a positive depth.
            out.z[i] = c.Intersect(s.rays[i], h, nullptr) ? float(-h.z) : -1.0f;
        }
    });
}

void BM_ViewCacheBuild(benchmark::State& state) {
    SheetScene& s = Scene();
    s.app->GetGMCache(s.mesh, 0)->LoadVertices(0);  // the display cache is the scene's, not the build's
    size_t facets = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto c = BuildCache(s, int(state.range(0)));
        // The clock is read before the cache goes out of scope, so freeing it is not counted.
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        facets = size_t(c->FacetCount());
    }
    state.counters["facets"] = double(facets);
}

void BM_ViewCacheCast(benchmark::State& state) {
    SheetScene& s = Scene();
    const int threads = int(state.range(0));
    // One cache, built before the loop, serves all iterations, so only the rays are timed.
    auto c = BuildCache(s, threads);
    Depths d;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        Cast(*c, s, threads, d);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    state.counters["hits"] = d.Hits();
}

void BM_ViewCacheBuildAndCast(benchmark::State& state) {
    SheetScene& s = Scene();
    const int threads = int(state.range(0));
    Depths d;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        // The cache is built afresh in each iteration, so the total holds one full build and one
        // full cast.
        auto c = BuildCache(s, threads);
        Cast(*c, s, threads, d);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
}

// ---- Embree ----

struct EmbreeScene {
    RTCDevice device = nullptr;
    RTCScene scene = nullptr;
    explicit EmbreeScene(int threads) {
        char config[32];
        // Embree is limited to the same number of build threads as the engine's pool.
        std::snprintf(config, sizeof config, "threads=%d", threads);
        device = rtcNewDevice(config);
    }
    ~EmbreeScene() {
        // Released in reverse order of creation; the scene is still null if Build never ran.
        if (scene) rtcReleaseScene(scene);
        if (device) rtcReleaseDevice(device);
    }
    // From the mesh's display cache, as the view cache reads it.
    void Build(SheetScene& s) {
        // Build may be called repeatedly: the previous scene is dropped first, so iterations don't
        // accumulate memory.
        if (scene) rtcReleaseScene(scene);
        GMCache* gm = s.app->GetGMCache(s.mesh, 0);
        // Loading must come before nVerts and Vtx are read.
        gm->LoadVertices(0);
        const int nv = gm->nVerts, nf = s.app->NMeshFace(s.mesh);
        scene = rtcNewScene(device);
        rtcSetSceneBuildQuality(scene, RTC_BUILD_QUALITY_MEDIUM);
        RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
        // Embree allocates and owns this buffer, and the loop fills it with tightly packed floats.
        auto* v = static_cast<float*>(
            rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), nv));
        for (int i = 0; i < nv; i++) {
            const Vector p = gm->Vtx(i);
            v[3 * i] = float(p.x), v[3 * i + 1] = float(p.y), v[3 * i + 2] = float(p.z);
        }
        const auto* faces = static_cast<const Face*>(
            s.app->GetQuickListPtr(kTypeFace, sizeof(Face), kClassMesh, s.mesh, kMeshAttrFaces, 0));
        auto* f = static_cast<unsigned*>(
            rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), nf));
        for (int i = 0; i < nf; i++)
            f[3 * i] = unsigned(faces[i].p), f[3 * i + 1] = unsigned(faces[i].q),
                  f[3 * i + 2] = unsigned(faces[i].r);
        // The geometry is committed once its buffers are filled. The scene then keeps its own
        // reference, so the local one can be released, and rtcCommitScene does the actual build.
        rtcCommitGeometry(g);
        rtcAttachGeometry(scene, g);
        rtcReleaseGeometry(g);
        rtcCommitScene(scene);
    }
    float Depth(const Vector& d) const {
        RTCIntersectContext ctx;
        rtcInitIntersectContext(&ctx);
        RTCRayHit rh;
        rh.ray.org_x = rh.ray.org_y = rh.ray.org_z = 0;
        rh.ray.dir_x = float(d.x), rh.ray.dir_y = float(d.y), rh.ray.dir_z = float(d.z);
        rh.ray.tnear = 0;
        // tfar starts as a far limit, and Embree overwrites it with the hit's ray parameter.
        rh.ray.tfar = 1e10f;
        rh.ray.mask = ~0u;
        rh.ray.flags = 0;
        rh.ray.time = 0;
        // Embree leaves geomID alone on a miss, so it must start out invalid for the test below to
        // work.
        rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        rtcIntersect1(scene, &ctx, &rh);
        // tfar is measured in lengths of d, so multiplying by -d.z turns it into depth: with d.z =
        // -1, a tfar of 5 is a depth of 5. This matches what Cast stores.
        return rh.hit.geomID != RTC_INVALID_GEOMETRY_ID ? rh.ray.tfar * float(-d.z) : -1.0f;
    }
    void Trace(const SheetScene& s, int threads, Depths& out) const {
        out.z.resize(s.rays.size());
        ParallelRows(threads, [&](int y) {
            for (int x = 0; x < kWidth; x++) {
                const size_t i = size_t(y) * kWidth + x;
                out.z[i] = Depth(s.rays[i]);
            }
        });
    }
};

void BM_EmbreeBuild(benchmark::State& state) {
    SheetScene& s = Scene();
    EmbreeScene e(int(state.range(0)));
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        // The measured build includes copying vertices and faces into Embree's buffers.
        e.Build(s);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
}

void BM_EmbreeTrace(benchmark::State& state) {
    SheetScene& s = Scene();
    const int threads = int(state.range(0));
    EmbreeScene e(threads);
    e.Build(s);
    Depths peer;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        e.Trace(s, threads, peer);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    // The engine's answers on the same rays.
    auto c = BuildCache(s, threads);
    // The engine's cast runs after the loop and serves only the comparison, so it adds nothing to
    // Embree's time.
    Depths ours;
    Cast(*c, s, threads, ours);
    int disagree = 0;
    for (size_t i = 0; i < ours.z.size(); i++) {
        const float a = ours.z[i], b = peer.z[i];
        // Two misses agree, and a hit against a miss does not. The tolerance scales with Embree's
        // depth but never falls below 1e-4: at depth 20 it is 0.002, at 0.5 still 0.0001.
        const bool same =
            (a < 0 && b < 0) || (a >= 0 && b >= 0 && std::fabs(a - b) <= 1e-4f * std::fmax(1.0f, b));
        disagree += same ? 0 : 1;
    }
    state.counters["hits"] = peer.Hits();
    state.counters["disagree"] = disagree;
}

void BM_EmbreeBuildAndTrace(benchmark::State& state) {
    SheetScene& s = Scene();
    const int threads = int(state.range(0));
    // The device is created once outside the clock; each iteration replaces only its scene.
    EmbreeScene e(threads);
    Depths peer;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        e.Build(s);
        e.Trace(s, threads, peer);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
}

// UseManualTime reports what SetIterationTime was given and ends the row's name in /manual_time.
BENCHMARK(BM_ViewCacheBuild)->Arg(1)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewCacheCast)->Arg(1)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewCacheBuildAndCast)->Arg(1)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmbreeBuild)->Arg(1)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmbreeTrace)->Arg(1)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmbreeBuildAndTrace)->Arg(1)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    std::vector<RatioPair> pairs;
    for (const char* t : {"1", "8"}) {
        // Must match the registered arguments and timing mode: thread count 8 gives
        // BM_ViewCacheBuild/8/manual_time.
        const std::string n = std::string("/") + t + "/manual_time";
        pairs.push_back({std::string("view cache build, ") + t + " thread(s)",
                         "BM_ViewCacheBuild" + n,
                         {"BM_EmbreeBuild" + n}});
        pairs.push_back({std::string("1920x1080 rays, ") + t + " thread(s)",
                         "BM_ViewCacheCast" + n,
                         {"BM_EmbreeTrace" + n}});
        pairs.push_back({std::string("build + rays, ") + t + " thread(s)",
                         "BM_ViewCacheBuildAndCast" + n,
                         {"BM_EmbreeBuildAndTrace" + n}});
    }
    return RunWithPairedRatios(argc, argv, pairs);
}
