// Hierarchy tracking: the jointed box of the shot kit (a textured box on a
// hierarchy root whose upper part a mesh-less bone turns) tracked by
// JogArbTrack over 20 frames of 640x360 from its key at frame 0, on pools of
// 1 and 8 workers (time per frame, and how far the root and the bone land
// from the truth); and the visibility raster of a 200,000-face sheet filling
// a 1920x1080 view at effort 4 (a 480x270 grid) beside Mesa's software GL
// drawing the same view into a 480x270 pbuffer with its depth test, in a
// child process per thread count on its own X server, started once and
// drawing one timed frame an iteration in every repetition.
//
// Run with --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
// for the paired ratio table.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bumpy_sheet.h"
#include "bench/mesa_child.h"
#include "bench/paired_ratios.h"
#include "engine/hierarchy/arb_visible.h"
#include "engine/mesh/gl_mesh_cache.h"
#include "engine/mesh/mesh_access.h"
#include "engine/mesh/vbo_cache.h"
#include "engine/platform/parallel_server.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/object_solver.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/scene.h"
#include "engine/ui/view_vbos.h"
#include "testsupport/jointed_box.h"

namespace {

constexpr int kTrackFrames = 21;  // the key and 20 tracked frames
constexpr int kEffort = 4;
constexpr int kCellsU = 317, kCellsV = 316;  // 2 x 317 x 316 = 200,344 faces

ParallelServer* Pool(int threads) {
    static std::unique_ptr<ParallelServer> pools[17];
    auto& p = pools[threads];
    if (!p) p = std::make_unique<ParallelServer>(threads);
    return p.get();
}

struct Box {
    std::unique_ptr<CvxI> app;
    corvex::shotkit::JointedBox box;
    std::string error;
    Box() {
        ResetPrefs(0);
        app = std::make_unique<CvxI>(1);
        const Pint cam = app->NewScene();
        char folder[] = "/tmp/arb_track_bench.XXXXXX";
        if (!mkdtemp(folder)) {
            error = "no temporary folder";
            return;
        }
        error = box.Build(*app, cam, folder, kTrackFrames, 640, 360);
    }
};

Box& TheBox() {
    static Box b;
    return b;
}

void BM_ArbTrack(benchmark::State& state) {
    Box& b = TheBox();
    if (!b.error.empty()) {
        state.SkipWithError(b.error.c_str());
        return;
    }
    task_server = Pool(int(state.range(0)));
    double root = 0, bend = 0, seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        b.box.Forget();
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        b.box.Track();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.PauseTiming();
        root = bend = 0;
        for (int f = 1; f < kTrackFrames; f++) {
            root = std::max(root, b.box.RootError(f));
            bend = std::max(bend, b.box.BendError(f));
            if (getenv("ARB_BENCH_LOG"))
                std::fprintf(stderr, "frame %d root %g bend %g error %g\n", f, b.box.RootError(f),
                             b.box.BendError(f), b.app->GetObjArbFrameError(b.box.root, f));
        }
        state.ResumeTiming();
    }
    state.counters["ms_per_frame"] = 1000 * seconds / (double(state.iterations()) * (kTrackFrames - 1));
    state.counters["root_err_of_world"] = root / b.app->GetObjWorldSize(b.box.cam);
    state.counters["bend_err_deg"] = bend;
    task_server = nullptr;
}

// A bumpy sheet at depth 10 filling the 1920x1080 view of a camera at the
// origin looking down -z, carried by a hierarchy object that owns it all.
struct Sheet {
    std::unique_ptr<CvxI> app;
    Pint cam = -1, obj = -1;
    Mint mesh = -1;
    GMCache* cache = nullptr;
    int gridW = 0, gridH = 0;
    Sheet() {
        ResetPrefs(0);
        app = std::make_unique<CvxI>(1);
        cam = app->NewScene();
        UndoSuspender quiet(app.get());
        app->SetObjSeedTrans(cam, 0, Transform(1.0), kKeySet, kPathCornerAll);
        app->CalcPathSpline(cam, 1, 0);
        app->SetObjSeedFOV(cam, 0, 1.0, kKeySet);
        app->CalcFOVSpline(cam, 1, 0);
        const ShInt shot = app->GetObjShot(cam);
        while (app->NSpline(shot) > 0) app->KillSpline(app->SplRef(shot, 0));
        const double aspect = app->GetShotAspect(shot);
        mesh = BumpySheet(*app, kCellsU, kCellsV, aspect);
        obj = app->NewObj(1);
        app->SetSolverMode(obj, kSolverArbo);
        app->SetMeshObject(mesh, obj);
        std::vector<char> all(size_t(app->NMeshVertex(mesh)), 1);
        app->UpdateObjArbVFData(obj, mesh, all.data(), nullptr);
        gridW = app->GetWidth(shot) / kEffort;
        gridH = app->GetHeight(shot) / kEffort;
        cache = app->GetGMCache(mesh, 0);
        cache->LoadVertices(0);
        cache->LoadFIndices();
    }
};

Sheet& TheSheet() {
    static Sheet s;
    return s;
}

void BM_ArbVisible(benchmark::State& state) {
    Sheet& s = TheSheet();
    task_server = Pool(int(state.range(0)));
    int covered = 0;
    for (auto _ : state) {
        ArbVisible v(s.app.get(), kEffort, s.cam, 0);
        state.PauseTiming();
        covered = 0;
        for (int r = 0; r < v.gridH; r++)
            for (int c = 0; c < v.gridW; c++) covered += v.CellObject(c, r) == s.obj;
        state.ResumeTiming();
    }
    state.counters["faces"] = s.cache->nFaces;
    state.counters["covered"] = covered;
    task_server = nullptr;
}

std::unique_ptr<MesaChild> RunMesaDepth(int threads) {
    Sheet& s = TheSheet();
    Perspect* perspect = nullptr;
    const double focal = 1 / std::tan(0.5), aspect = double(s.gridW) / s.gridH;
    auto setup = [&] {
        corvex::test::LoadPinholeProjection(focal, aspect);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glEnable(GL_DEPTH_TEST);
        glColor3f(1, 1, 1);
        perspect = new Perspect(s.app.get());  // lives until the child exits
        enable_vertex_buffer_objects = 1;
    };
    auto draw = [&] {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        perspect->BindVBOFor(s.cache);
        s.cache->Bind(GMCache::kVertexArray);
        s.cache->DrAllFaces();
        s.cache->Unbind(GMCache::kVertexArray | GMCache::kBufferBound);
    };
    auto count = [](corvex::test::HeadlessGL& gl) {
        int covered = 0;
        for (uint32_t px : gl.Read()) covered += px != 0;
        return covered;
    };
    return std::make_unique<MesaChild>(threads, s.gridW, s.gridH, setup, draw, count);
}

void BM_MesaDepth(benchmark::State& state) {
    static std::map<int, std::unique_ptr<MesaChild>> children;
    TimeMesaChild(state, children, RunMesaDepth, TheSheet().cache->nFaces);
}

BENCHMARK(BM_ArbTrack)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ArbVisible)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MesaDepth)->Arg(1)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    std::vector<RatioPair> pairs;
    for (const char* t : {"1", "8"})
        pairs.push_back({std::string("visibility of 200k faces at 480x270, ") + t + " thread(s)",
                         std::string("BM_ArbVisible/") + t + "/real_time",
                         {std::string("BM_MesaDepth/") + t + "/manual_time"}});
    return RunWithPairedRatios(argc, argv, pairs);
}
