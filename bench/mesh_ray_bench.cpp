// Rays against a mesh: 1,000,000 rays cast at a 200,000-face height field,
// the engine's whole-mesh MeshIntersect on pools of 1 and 8 workers beside
// Embree (rtcIntersect1 over the same thread count, its scene built at
// medium quality; the build is timed on its own and with the tracing).
//
// The engine tests every face for every ray (no acceleration structure), so
// it casts a uniform sample of the same rays (every k-th; 1,000 unless
// CORVEX_RAY_BENCH_SAMPLE says otherwise, 1000000 casting them all) and its
// time is scaled to the full million: every benchmark's reported time is
// seconds per 1,000,000 rays. The sampled rays' answers are compared with
// Embree's (hit or miss, face, t within 1e-4 relative): "disagree" counts
// the rays that differ, which only rays grazing an edge should.
//
// Run with --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
// for the paired ratio table.

#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "bench/paired_ratios.h"
#include "engine/mesh/mesh_access.h"
#include "engine/platform/parallel_server.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/scene.h"

namespace {

constexpr int kRays = 1000000;
constexpr int kGridU = 400, kGridV = 250;  // 2 x 400 x 250 = 200,000 faces

ParallelServer* Pool(int threads) {
    static std::unique_ptr<ParallelServer> pools[17];
    auto& p = pools[threads];
    if (!p) p = std::make_unique<ParallelServer>(threads);
    return p.get();
}

struct RayHit {
    double t = -1;
    int face = -1;
};

// The height field, the rays and the engine's mesh holding the same faces.
struct RayScene {
    std::vector<Vector> vertices;
    std::vector<Face> faces;
    std::vector<Vector> origins, dirs;
    std::unique_ptr<CvxI> app;
    Mint mesh = -1;
    int sampleStep = 1;

    RayScene() {
        // A bumpy 40 x 25 sheet, z = sums of waves, two faces a grid cell.
        for (int j = 0; j <= kGridV; j++)
            for (int i = 0; i <= kGridU; i++) {
                const double x = 40.0 * i / kGridU - 20, y = 25.0 * j / kGridV - 12.5;
                vertices.push_back(Vector(
                    x, y, 1.5 * std::sin(0.7 * x) * std::cos(0.9 * y) + 0.4 * std::sin(3.1 * x + 2 * y)));
            }
        for (int j = 0; j < kGridV; j++)
            for (int i = 0; i < kGridU; i++) {
                const int a = j * (kGridU + 1) + i, b = a + 1, c = a + kGridU + 1, d = c + 1;
                faces.push_back(Face{7, a, b, d});
                faces.push_back(Face{7, a, d, c});
            }
        // Rays from above the sheet, tilted up to 60 degrees off straight
        // down; the steep ones leave the sheet's edges and miss.
        std::mt19937_64 rng(17);
        std::uniform_real_distribution<double> ux(-22, 22), uy(-14, 14), uh(4, 10), ua(0, 2 * M_PI), ut(0, 1);
        for (int r = 0; r < kRays; r++) {
            origins.push_back(Vector(ux(rng), uy(rng), uh(rng)));
            const double tilt = std::acos(1 - ut(rng) * 0.5), az = ua(rng);
            dirs.push_back(
                Vector(std::sin(tilt) * std::cos(az), std::sin(tilt) * std::sin(az), -std::cos(tilt)));
        }
        const char* env = std::getenv("CORVEX_RAY_BENCH_SAMPLE");
        const int sample = std::clamp(env ? std::atoi(env) : 1000, 1, kRays);
        sampleStep = kRays / sample;

        ResetPrefs(0);
        app = std::make_unique<CvxI>(1);
        app->NewScene();
        UndoSuspender quiet(app.get());
        mesh = app->NewMesh();
        for (size_t i = 0; i < vertices.size(); i++) app->SetMeshVertex(mesh, int(i), vertices[i]);
        for (size_t i = 0; i < faces.size(); i++) app->SetMeshFace(mesh, int(i), faces[i]);
    }
    int SampleCount() const { return (kRays + sampleStep - 1) / sampleStep; }
};

RayScene& Scene() {
    static RayScene s;
    return s;
}

// ---- Embree ----

struct EmbreeScene {
    RTCDevice device = nullptr;
    RTCScene scene = nullptr;
    explicit EmbreeScene(int threads) {
        char config[32];
        std::snprintf(config, sizeof config, "threads=%d", threads);
        device = rtcNewDevice(config);
    }
    ~EmbreeScene() {
        if (scene) rtcReleaseScene(scene);
        if (device) rtcReleaseDevice(device);
    }
    void Build(const RayScene& s) {
        if (scene) rtcReleaseScene(scene);
        scene = rtcNewScene(device);
        rtcSetSceneBuildQuality(scene, RTC_BUILD_QUALITY_MEDIUM);
        RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
        auto* v = static_cast<float*>(rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                              3 * sizeof(float), s.vertices.size()));
        for (size_t i = 0; i < s.vertices.size(); i++) {
            v[3 * i] = float(s.vertices[i].x);
            v[3 * i + 1] = float(s.vertices[i].y);
            v[3 * i + 2] = float(s.vertices[i].z);
        }
        auto* f = static_cast<unsigned*>(rtcSetNewGeometryBuffer(
            g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), s.faces.size()));
        for (size_t i = 0; i < s.faces.size(); i++) {
            f[3 * i] = unsigned(s.faces[i].p);
            f[3 * i + 1] = unsigned(s.faces[i].q);
            f[3 * i + 2] = unsigned(s.faces[i].r);
        }
        rtcCommitGeometry(g);
        rtcAttachGeometry(scene, g);
        rtcReleaseGeometry(g);
        rtcCommitScene(scene);
    }
    RayHit Cast(const Vector& o, const Vector& d) const {
        RTCIntersectContext ctx;
        rtcInitIntersectContext(&ctx);
        RTCRayHit rh;
        rh.ray.org_x = float(o.x), rh.ray.org_y = float(o.y), rh.ray.org_z = float(o.z);
        rh.ray.dir_x = float(d.x), rh.ray.dir_y = float(d.y), rh.ray.dir_z = float(d.z);
        rh.ray.tnear = 0;
        rh.ray.tfar = 1e10f;
        rh.ray.mask = ~0u;
        rh.ray.flags = 0;
        rh.ray.time = 0;
        rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        rtcIntersect1(scene, &ctx, &rh);
        RayHit h;
        if (rh.hit.geomID != RTC_INVALID_GEOMETRY_ID) h.t = rh.ray.tfar, h.face = int(rh.hit.primID);
        return h;
    }
};

// Rays first, first + step, ... split in contiguous blocks over threads.
template <class Fn>
void ParallelRays(int threads, int first, int step, int count, Fn&& fn) {
    std::vector<std::thread> pool;
    for (int k = 0; k < threads; k++)
        pool.emplace_back([&, k] {
            const int lo = int(int64_t(count) * k / threads), hi = int(int64_t(count) * (k + 1) / threads);
            for (int i = lo; i < hi; i++) fn(first + i * step, i);
        });
    for (std::thread& t : pool) t.join();
}

void TraceEmbree(const EmbreeScene& e, const RayScene& s, int threads, std::vector<RayHit>& out) {
    out.resize(kRays);
    ParallelRays(threads, 0, 1, kRays,
                 [&](int r, int) { out[size_t(r)] = e.Cast(s.origins[size_t(r)], s.dirs[size_t(r)]); });
}

void BM_EmbreeBuild(benchmark::State& state) {
    const RayScene& s = Scene();
    EmbreeScene e(int(state.range(0)));
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        e.Build(s);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    state.counters["faces"] = double(s.faces.size());
}

void BM_EmbreeTrace(benchmark::State& state) {
    const RayScene& s = Scene();
    const int threads = int(state.range(0));
    EmbreeScene e(threads);
    e.Build(s);
    std::vector<RayHit> hits;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        TraceEmbree(e, s, threads, hits);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    state.counters["rays_cast"] = kRays;
    state.counters["hits"] =
        double(std::count_if(hits.begin(), hits.end(), [](const RayHit& h) { return h.face >= 0; }));
}

void BM_EmbreeBuildAndTrace(benchmark::State& state) {
    const RayScene& s = Scene();
    const int threads = int(state.range(0));
    EmbreeScene e(threads);
    std::vector<RayHit> hits;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        e.Build(s);
        TraceEmbree(e, s, threads, hits);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    state.counters["rays_cast"] = kRays;
}

// ---- The engine ----

void BM_MeshIntersect(benchmark::State& state) {
    RayScene& s = Scene();
    const int threads = int(state.range(0));
    const int n = s.SampleCount();
    std::vector<RayHit> hits(static_cast<size_t>(n));
    ParallelServer* saved = task_server;
    task_server = Pool(threads);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < n; i++) {
            const int r = i * s.sampleStep;
            RayHit& h = hits[size_t(i)];
            h.face = -1;
            h.t = s.app->MeshIntersect(s.mesh, 0, -1, s.origins[size_t(r)], s.dirs[size_t(r)], nullptr,
                                       &h.face);
        }
        const double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(sec * kRays / n);
    }
    task_server = saved;

    // The same rays through Embree: how many answers differ.
    EmbreeScene e(threads);
    e.Build(s);
    int disagree = 0;
    for (int i = 0; i < n; i++) {
        const int r = i * s.sampleStep;
        const RayHit peer = e.Cast(s.origins[size_t(r)], s.dirs[size_t(r)]);
        const RayHit& ours = hits[size_t(i)];
        const bool same =
            (ours.face < 0 && peer.face < 0) ||
            (ours.face == peer.face && std::fabs(ours.t - peer.t) <= 1e-4 * std::fmax(1.0, peer.t));
        disagree += same ? 0 : 1;
    }
    state.counters["rays_cast"] = n;
    state.counters["disagree"] = disagree;
}

BENCHMARK(BM_MeshIntersect)->Arg(1)->Arg(8)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_EmbreeTrace)->Arg(1)->Arg(8)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_EmbreeBuildAndTrace)->Arg(1)->Arg(8)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_EmbreeBuild)->Arg(1)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    std::vector<RatioPair> pairs;
    for (const char* t : {"1", "8"}) {
        const std::string ours = std::string("BM_MeshIntersect/") + t + "/manual_time";
        pairs.push_back({std::string("1M rays, ") + t + " thread(s), vs trace",
                         ours,
                         {std::string("BM_EmbreeTrace/") + t + "/manual_time"}});
        pairs.push_back({std::string("1M rays, ") + t + " thread(s), vs build+trace",
                         ours,
                         {std::string("BM_EmbreeBuildAndTrace/") + t + "/manual_time"}});
    }
    return RunWithPairedRatios(argc, argv, pairs);
}
