// Shaded faces into a picture: a 1,000,000-face bumpy sheet filling a
// 1920 x 1080 frame, drawn by the engine's span rasterizer on pools of 1 and
// 8 workers (vertices projected with depth, one grey a face from its normal
// against a distant light, triangles queued from every worker's slot, then
// rendered by row buckets; depth test LT) beside Mesa's software GL
// (llvmpipe) drawing the same mesh offscreen on its own X server: the
// engine's buffer object of the mesh (vertices and smooth normals), one
// directional light, flat shading, depth test, glFinish.
//
// Mesa's rasterizer threads are fixed when its first context is made, so
// each Mesa row has a child process of its own (LP_NUM_THREADS 1 or 8),
// started once and warmed by one untimed frame, that draws the same view
// again on every iteration of every repetition and hands back that frame's
// time, so both sides are timed in the same interleaved rounds; the engine's
// rows run in the benchmark process. "covered" counts the pixels each drew, the same
// sheet within its edges.
//
// Run with --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
// for the paired ratio table.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bumpy_sheet.h"
#include "bench/mesa_child.h"
#include "bench/paired_ratios.h"
#include "engine/mesh/fraggle_buffer.h"
#include "engine/mesh/gl_mesh_cache.h"
#include "engine/mesh/mesh_access.h"
#include "engine/mesh/mesh_projection.h"
#include "engine/mesh/vbo_cache.h"
#include "engine/platform/parallel_server.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/scene.h"
#include "engine/ui/view_vbos.h"
#include "testsupport/gl_headless.h"

namespace {

constexpr int W = 1920, H = 1080;
constexpr int kCellsU = 1000, kCellsV = 500;  // 2 x 1000 x 500 = 1,000,000 faces
constexpr double kAspect = double(W) / H;
const double kFocal = 1 / std::tan(0.5);

ParallelServer* Pool(int threads) {
    static std::unique_ptr<ParallelServer> pools[17];
    auto& p = pools[threads];
    if (!p) p = std::make_unique<ParallelServer>(threads);
    return p.get();
}

// The light's direction, towards the light, in the sheet's frame.
const float kLight[3] = {0.3f, 0.5f, 0.81f};

struct Sheet {
    std::unique_ptr<CvxI> app;
    Mint mesh = -1;
    GMCache* cache = nullptr;

    Sheet() {
        ResetPrefs(0);
        app = std::make_unique<CvxI>(1);
        app->NewScene();
        UndoSuspender quiet(app.get());
        mesh = BumpySheet(*app, kCellsU, kCellsV, kAspect);
        app->SetMeshBackFace(mesh, 1);
        cache = app->GetGMCache(mesh, 0);
        // Everything either route reads, built once on the pool: Mesa's
        // children inherit it and run no pool.
        task_server = Pool(8);
        cache->LoadVertices(1);
        cache->BuildFaceNorms();
        cache->LoadFIndices();
        task_server = nullptr;
    }
};

Sheet& TheSheet() {
    static Sheet s;
    return s;
}

class ShadedFaces : public ParallelTask {
public:
    ShadedFaces(FraggleBuffer* buf, const GMCache* c, const float* pts, const unsigned char* visible)
        : buf_(buf),
          faces_(const_cast<GMCache*>(c)->FaceList()),
          normals_(c->fNormals),
          pts_(pts),
          visible_(visible) {}
    void Run(int first, int count, int slot) override {
        for (int i = first; i < first + count; i++) {
            const MeshFace& f = faces_[i];
            if (!MeshVisible(visible_, f.p) || !MeshVisible(visible_, f.q) || !MeshVisible(visible_, f.r))
                continue;
            const FVectoR& n = normals_[i];
            const float d = std::max(0.0f, n.x * kLight[0] + n.y * kLight[1] + n.z * kLight[2]);
            const uint32_t g = static_cast<uint32_t>(40 + 215 * d);
            FragIIFVtx v[3];
            const int32_t ix[3] = {f.p, f.q, f.r};
            for (int k = 0; k < 3; k++) {
                const float* p = pts_ + 3 * ix[k];
                v[k] = FragIIFVtx{static_cast<int32_t>(std::lrint(p[0])),
                                  static_cast<int32_t>(std::lrint(p[1])), p[2]};
            }
            buf_->Triangle(v, static_cast<int>(0xFF000000u | g * 0x010101u), FraggleBuffer::kLT, slot);
        }
    }

private:
    FraggleBuffer* buf_;
    const MeshFace* faces_;
    const FVectoR* normals_;
    const float* pts_;
    const unsigned char* visible_;
};

void BM_FraggleShaded(benchmark::State& state) {
    Sheet& s = TheSheet();
    const int threads = int(state.range(0));
    task_server = Pool(threads);
    std::vector<uint32_t> bits(size_t(W) * H);
    FraggleBuffer buf(bits.data(), W, H, W);
    const int nv = s.cache->nVerts, nf = s.cache->nFaces, padded = (nv + 63) & ~63;
    std::vector<unsigned char> visible(padded / 8);
    std::vector<float> cam(4 * size_t(padded)), pts(3 * size_t(padded));
    Transform lens(1.0);
    lens.r[0][0] = kFocal;
    lens.r[1][1] = -kAspect * kFocal;
    lens.r[2][2] = -1;
    const FPoint scale(W / 2.0f, H / 2.0f), offset(W / 2.0f, H / 2.0f);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        buf.Clear();
        ParallelCMeshVertex(s.cache->dVerts, s.cache->fVerts, 0, float(kAspect), scale, offset,
                            Transform(1.0), lens, 0.1, 0, visible.data(), cam.data(), pts.data(),
                            kMeshPointsDepth)
            .Perform(nv);
        ShadedFaces task(&buf, s.cache, pts.data(), visible.data());
        task_server->Run(&task, 0, nf, std::max(1024, nf / (4 * threads)));
        buf.Render();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    int covered = 0;
    for (uint32_t p : bits) covered += p != 0;
    state.counters["faces"] = nf;
    state.counters["covered"] = covered;
    task_server = nullptr;
}

std::unique_ptr<MesaChild> RunMesaShaded(int threads) {
    Sheet& s = TheSheet();
    Perspect* perspect = nullptr;
    auto setup = [&] {
        corvex::test::LoadPinholeProjection(kFocal, kAspect, -1.0 / W, 1.0 / H);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        const float light[4] = {kLight[0], kLight[1], kLight[2], 0};
        glLightfv(GL_LIGHT0, GL_POSITION, light);
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT0);
        glShadeModel(GL_FLAT);
        glEnable(GL_DEPTH_TEST);
        perspect = new Perspect(s.app.get());  // lives until the child exits
        enable_vertex_buffer_objects = 1;
    };
    auto draw = [&] {
        const int arrays = GMCache::kVertexArray | GMCache::kNormalArray;
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        perspect->BindVBOFor(s.cache);
        s.cache->Bind(arrays);
        s.cache->DrAllFaces();
        s.cache->Unbind(arrays | GMCache::kBufferBound);
    };
    auto count = [](corvex::test::HeadlessGL& gl) {
        int covered = 0;
        for (uint32_t px : gl.Read()) covered += px != 0;
        return covered;
    };
    return std::make_unique<MesaChild>(threads, W, H, setup, draw, count);
}

void BM_MesaShaded(benchmark::State& state) {
    static std::map<int, std::unique_ptr<MesaChild>> children;
    TimeMesaChild(state, children, RunMesaShaded, TheSheet().cache->nFaces);
}

BENCHMARK(BM_FraggleShaded)->Arg(1)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MesaShaded)->Arg(1)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    std::vector<RatioPair> pairs;
    for (const char* t : {"1", "8"})
        pairs.push_back({std::string("1M shaded faces 1920x1080, ") + t + " thread(s)",
                         std::string("BM_FraggleShaded/") + t + "/manual_time",
                         {std::string("BM_MesaShaded/") + t + "/manual_time"}});
    return RunWithPairedRatios(argc, argv, pairs);
}
