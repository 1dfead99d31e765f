// Texture extraction (MeshAccess::ComputeTextures) of a 10-frame shot: a
// textured 100 x 100 ground plane with a box standing on it, ray-cast into
// 960 x 540 frames from a camera orbiting 40 degrees at 45 degrees of
// elevation, extracted onto the plane's 512 x 512 texture with the box as an
// occluder, on 1 and 8 threads. Each iteration runs the whole extraction:
// frame reads (from the shot's cache after the first), both passes for every
// frame, hole fill, read-out and the store. The counter "texel-frames/s" is
// the texture's texel count times the frame count, per second.

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/mesh/mesh_access.h"
#include "engine/platform/parallel_server.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/object_paths.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/mesh_footage.h"

namespace {

using namespace corvex::shotkit;

// Renders synthetic footage, hands it to the engine as a shot with known camera poses, and times
// texture extraction from it. Scene does the set-up once, in its constructor, and sets ok as its
// last step, so an early return leaves a flag that the benchmark tests before timing. The
// benchmark then works on that one scene for each thread count, putting its own pool in the global
// task_server during the loop and restoring the old one afterwards.
constexpr int kW = 960, kH = 540, kFrames = 10, kTex = 512;
constexpr double kHalf = 50;

std::array<double, 3> Shade(int surface, PoinT uv) {
    if (surface) return {0.9, 0.15, 0.8};
    return {0.5 + 0.25 * std::sin(2 * M_PI * (5 * uv.x)) * std::cos(2 * M_PI * 4 * uv.y),
            0.45 + 0.2 * std::cos(2 * M_PI * (3 * uv.x - 4 * uv.y)), 0.3 + 0.4 * uv.x * uv.y};
}

// Camera at p looking at the origin, world z up: rows right, up, back.
Transform LookAt(const Vector& p) {
    // p must lie off the world z axis: on it the cross product below vanishes and right has no
    // direction.
    const Vector back = Normalized(p);
    const Vector right = Normalized(Cross(Vector(0, 0, 1), back));
    const Vector up = Cross(back, right);
    Transform t(1.0);
    t.SetRow(0, right), t.SetRow(1, up), t.SetRow(2, back);
    t.SetOffset(p);
    return t;
}

struct Scene {
    CvxI* app = nullptr;
    Mint plane = -1;
    std::string folder;
    int ok = 0;

    Scene() {
        char tmpl[] = "/tmp/corvex-texbench-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        folder = tmpl;
        ResetPrefs(0);
        app = new CvxI(1);
        const Pint cam = app->NewScene();
        const double fov = 60 * M_PI / 180;
        // The plane's two triangles must go in first, as the box mesh further down is made from
        // index 2 onwards.
        std::vector<MeshFootageTri> tris;
        {
            const Vector p[4] = {
                {-kHalf, -kHalf, 0}, {kHalf, -kHalf, 0}, {-kHalf, kHalf, 0}, {kHalf, kHalf, 0}};
            const PoinT uv[4] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
            const int f[2][3] = {{0, 1, 2}, {1, 3, 2}};
            for (auto& ff : f) {
                MeshFootageTri t;
                for (int k = 0; k < 3; k++) t.p[k] = p[ff[k]], t.uv[k] = uv[ff[k]];
                tris.push_back(t);
            }
        }
        const Vector lo(-2, -14, 0), hi(18, 6, 22);
        const Vector c[8] = {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {lo.x, hi.y, lo.z}, {hi.x, hi.y, lo.z},
                             {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {lo.x, hi.y, hi.z}, {hi.x, hi.y, hi.z}};
        const int q[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1},
                             {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
        for (const auto& f : q)
            for (int half = 0; half < 2; half++) {
                MeshFootageTri t;
                // A quad lists its corners in order around the rim and is cut as a fan: {0, 1, 3,
                // 2} gives 0 1 3, then 0 3 2.
                t.p[0] = c[f[0]], t.p[1] = c[f[1 + half]], t.p[2] = c[f[2 + half]];
                t.surface = 1;
                tris.push_back(t);
            }
        std::string first;
        {
            UndoSuspender quiet(app);
            for (int f = 0; f < kFrames; f++) {
                // Dividing by kFrames - 1 puts a frame on both ends of the arc: frame 0 at -100
                // degrees, frame 9 at -60.
                const double a = (-100 + 40.0 * f / (kFrames - 1)) * M_PI / 180;
                const Transform pose = LookAt(Vector(100 * std::cos(a), 100 * std::sin(a), 100));
                // The camera is keyed with the same pose and field of view that the frame is
                // rendered with below, so the poses are exact and need no solve.
                app->SetObjSeedTrans(cam, f, pose, kKeySet, kPathCornerAll);
                app->SetObjSeedFOV(cam, f, fov, kKeySet);
                char name[64];
                std::snprintf(name, sizeof name, "/frame.%04d.bmp", f + 1);
                const std::string path = folder + name;
                if (!WriteMeshFrame(RenderMeshFrame(tris, Shade, pose, fov, kW, kH, {0.2, 0.2, 0.2}), path))
                    return;
                if (f == 0) first = path;
            }
            app->SetShotName(0, first.c_str());
            app->SetShotFrameCount(0, kFrames);
            app->SetShotStart(0, 0);
            app->SetShotEnd(0, kFrames - 1);
        }
        app->FlushShot(0);
        {
            UndoSuspender quiet(app);
            app->SetShotAspect(0, double(kW) / kH);
            app->RegenAspect(0, 1);
        }
        // A shot whose size differs from the rendered frames leaves ok at 0, and the benchmark
        // reports an error instead of a time.
        if (app->GetWidth(0) != kW || app->GetHeight(0) != kH) return;

        plane = app->NewMesh();
        // Corners and texture coordinates repeat those of the rendered ground, so the extracted
        // texture should show Shade's pattern in the same place.
        const Vector pv[4] = {{-kHalf, -kHalf, 0}, {kHalf, -kHalf, 0}, {-kHalf, kHalf, 0}, {kHalf, kHalf, 0}};
        const PoinT uv[4] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
        for (int i = 0; i < 4; i++)
            app->SetMeshVertex(plane, i, pv[i]), app->SetMeshTextureCoord(plane, i, uv[i]);
        app->SetMeshFace(plane, 0, Face{7, 0, 1, 2});
        app->SetMeshFace(plane, 1, Face{7, 1, 3, 2});
        app->SetMeshTextureCreate(plane, 1);
        app->SetMeshTextureShot(plane, 0);
        app->SetMeshTextureXRes(plane, kTex);
        app->SetMeshTextureYRes(plane, kTex);
        app->SetMeshTextureBlockingMode(plane, 1);
        const Mint box = app->NewMesh();
        for (size_t i = 2; i < tris.size(); i++) {
            // Box triangles share no vertices: 12 triangles make 36, and the last one, i = 13,
            // starts at vertex 33.
            const int b = int(3 * (i - 2));
            for (int k = 0; k < 3; k++) app->SetMeshVertex(box, b + k, tris[i].p[k]);
            app->SetMeshFace(box, int(i - 2), Face{7, b, b + 1, b + 2});
        }
        app->SetMeshTextureBlockingMode(box, 1);
        ok = 1;
    }
    ~Scene() {
        // The engine goes before the folder that holds its shot's frames.
        delete app;
        if (!folder.empty()) std::system(("rm -rf '" + folder + "'").c_str());
    }
};

Scene& TheScene() {
    static Scene scene;
    return scene;
}

void BM_TextureExtract(benchmark::State& state) {
    Scene& s = TheScene();
    if (!s.ok) {
        state.SkipWithError("the footage could not be made");
        return;
    }
    const int threads = int(state.range(0));
    // Fetching the scene above and making the pool here both happen before the timed loop.
    ParallelServer* saved = task_server;
    std::unique_ptr<ParallelServer> pool;
    if (threads > 0) pool = std::make_unique<ParallelServer>(threads);
    task_server = pool.get();
    std::atomic<int> cancel{0};
    std::atomic<double> percent{0};
    for (auto _ : state) {
        const int done = s.app->ComputeTextures(s.plane, &cancel, &percent);
        if (!done) {
            state.SkipWithError("the extraction failed");
            // Leaving by break rather than return lets task_server be restored before the local
            // pool is destroyed.
            break;
        }
    }
    task_server = saved;
    // One iteration counts 512 x 512 x 10 = 2,621,440 texel-frames.
    state.counters["texel-frames/s"] = benchmark::Counter(
        double(kTex) * kTex * kFrames * double(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

// Wall time is used because the calling thread's CPU time would miss the work done by pool
// threads.
BENCHMARK(BM_TextureExtract)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
