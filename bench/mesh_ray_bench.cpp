// Rays against a mesh: 1,000,000 rays cast at a 200,000-face height field,
// the engine's whole-mesh MeshIntersect on pools of 1 and 8 workers beside
// Embree (rtcIntersect1 over the same thread count, its scene built at
// medium quality; the build is timed on its own and with the tracing).
//
// The engine casts through the mesh's ray tree, kept with its display cache:
// BM_MeshIntersect with the tree already built, BM_MeshBuildAndIntersect
// with the cache dropped first, so the tree is built inside the timing as
// Embree's scene is. Each ray is one MeshIntersect call from the caller's
// thread, so the engine's 8-thread rows cast from one thread (the pool only
// serves the every-face reference); Embree's spread its rays over 8 threads.
// BM_MeshEveryFace times the reference that tests every face, on a uniform
// sample of the rays (200 unless CORVEX_RAY_BENCH_SAMPLE says otherwise),
// scaled to the full million. Every benchmark's reported time is seconds per
// 1,000,000 rays. The answers are compared with Embree's (hit or miss, face,
// t within 1e-4 relative): "disagree" counts the rays that differ, which only
// rays grazing an edge should (Embree works in single precision).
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
#include "engine/mesh/mesh_ray_tree.h"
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
        const int sample = std::clamp(env ? std::atoi(env) : 200, 1, kRays);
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

struct alignas(64) HitSlot {
    MeshRayHit hit;
};

class EveryFaceTask : public ParallelTask {
public:
    const RayScene* s;
    Vector o, d;
    HitSlot* slots;
    void Run(int first, int count, int slot) override {
        const MeshRayHit h =
            TraceEveryFace(s->vertices.data(), int(s->vertices.size()), s->faces.data(), first, count, o, d);
        MeshRayHit& r = slots[slot].hit;
        if (RayHitBeats(h.t, h.face, r.t, r.face)) r = h;
    }
};

// The reference cast: every face, split over the pool as MeshIntersect
// splits it when it cannot use its tree.
RayHit EveryFace(const RayScene& s, ParallelServer* pool, const Vector& o, const Vector& d,
                 std::vector<HitSlot>& slots) {
    for (HitSlot& h : slots) h.hit = MeshRayHit();
    EveryFaceTask task;
    task.s = &s;
    task.o = o;
    task.d = d;
    task.slots = slots.data();
    const int nf = int(s.faces.size());
    pool->Run(&task, 0, nf, std::max(1024, nf / (4 * std::max(1, pool->Threads()))));
    MeshRayHit best = slots[0].hit;
    for (size_t k = 1; k < slots.size(); k++)
        if (RayHitBeats(slots[k].hit.t, slots[k].hit.face, best.t, best.face)) best = slots[k].hit;
    RayHit h;
    if (best.face >= 0) h.t = best.t, h.face = best.face;
    return h;
}

// How many of the rays' answers differ from Embree's.
int Disagreements(const RayScene& s, int threads, const std::vector<RayHit>& hits, int step) {
    EmbreeScene e(threads);
    e.Build(s);
    int disagree = 0;
    for (size_t i = 0; i < hits.size(); i++) {
        const size_t r = i * size_t(step);
        const RayHit peer = e.Cast(s.origins[r], s.dirs[r]);
        const RayHit& ours = hits[i];
        const bool same =
            (ours.face < 0 && peer.face < 0) ||
            (ours.face == peer.face && std::fabs(ours.t - peer.t) <= 1e-4 * std::fmax(1.0, peer.t));
        disagree += same ? 0 : 1;
    }
    return disagree;
}

void CastAll(RayScene& s, std::vector<RayHit>& hits) {
    hits.resize(kRays);
    for (int r = 0; r < kRays; r++) {
        RayHit& h = hits[size_t(r)];
        h.face = -1;
        h.t = s.app->MeshIntersect(s.mesh, 0, -1, s.origins[size_t(r)], s.dirs[size_t(r)], nullptr, &h.face);
    }
}

void MeshRays(benchmark::State& state, bool build) {
    RayScene& s = Scene();
    const int threads = int(state.range(0));
    std::vector<RayHit> hits;
    ParallelServer* saved = task_server;
    task_server = Pool(threads);
    s.app->MeshIntersect(s.mesh, 0, -1, s.origins[0], s.dirs[0], nullptr, nullptr);
    for (auto _ : state) {
        if (build) s.app->FlushGMC(s.mesh);
        const auto t0 = std::chrono::steady_clock::now();
        CastAll(s, hits);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    task_server = saved;
    state.counters["rays_cast"] = kRays;
    state.counters["hits"] =
        double(std::count_if(hits.begin(), hits.end(), [](const RayHit& h) { return h.face >= 0; }));
    state.counters["disagree"] = Disagreements(s, threads, hits, 1);
}

void BM_MeshIntersect(benchmark::State& state) { MeshRays(state, false); }
void BM_MeshBuildAndIntersect(benchmark::State& state) { MeshRays(state, true); }

// The every-face reference through the engine's pool, on a sample of the rays.
void BM_MeshEveryFace(benchmark::State& state) {
    RayScene& s = Scene();
    const int threads = int(state.range(0));
    const int n = s.SampleCount();
    std::vector<RayHit> hits(static_cast<size_t>(n));
    std::vector<HitSlot> slots(static_cast<size_t>(std::max(1, threads)));
    ParallelServer* pool = Pool(threads);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < n; i++) {
            const int r = i * s.sampleStep;
            hits[size_t(i)] = EveryFace(s, pool, s.origins[size_t(r)], s.dirs[size_t(r)], slots);
        }
        const double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(sec * kRays / n);
    }
    state.counters["rays_cast"] = n;
    state.counters["disagree"] = Disagreements(s, threads, hits, s.sampleStep);
}

BENCHMARK(BM_MeshIntersect)->Arg(1)->Arg(8)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_MeshBuildAndIntersect)->Arg(1)->Arg(8)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_MeshEveryFace)->Arg(1)->Arg(8)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_EmbreeTrace)->Arg(1)->Arg(8)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_EmbreeBuildAndTrace)->Arg(1)->Arg(8)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_EmbreeBuild)->Arg(1)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    std::vector<RatioPair> pairs;
    for (const char* t : {"1", "8"}) {
        const std::string tail = std::string("/") + t + "/manual_time";
        pairs.push_back({std::string("1M rays, ") + t + " thread(s), trace vs trace",
                         "BM_MeshIntersect" + tail,
                         {"BM_EmbreeTrace" + tail}});
        pairs.push_back({std::string("1M rays, ") + t + " thread(s), build+trace vs build+trace",
                         "BM_MeshBuildAndIntersect" + tail,
                         {"BM_EmbreeBuildAndTrace" + tail}});
        pairs.push_back({std::string("1M rays, ") + t + " thread(s), every face vs build+trace",
                         "BM_MeshEveryFace" + tail,
                         {"BM_EmbreeBuildAndTrace" + tail}});
    }
    return RunWithPairedRatios(argc, argv, pairs);
}
