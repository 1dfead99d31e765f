// Mesh vertex visibility: which of the 1,000,000 vertices of a bumpy sheet
// filling a 1920x1080 view the view sees (vertex pass, facing faces, depth
// raster and the depth test), on pools of 1 and 8 workers; beside Mesa's
// software GL drawing the same sheet from a vertex and an index buffer with
// back faces culled and only depth written, into a 1920x1080 pbuffer, in a
// child process per thread count (llvmpipe's LP_NUM_THREADS) on its own X
// server, started once and drawing one timed frame an iteration in every
// repetition.
//
// Run with --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
// for the paired ratio table.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/mesa_child.h"
#include "bench/paired_ratios.h"
#include "engine/mesh/fraggle_buffer.h"
#include "engine/platform/parallel_server.h"
#include "engine/ui/per_em_vtx_visib.h"

namespace {

constexpr int kW = 1920, kH = 1080;
constexpr int kSide = 1000;  // 1000 x 1000 vertices

ParallelServer* Pool(int threads) {
    static std::unique_ptr<ParallelServer> pools[17];
    auto& p = pools[threads];
    if (!p) p = std::make_unique<ParallelServer>(threads);
    return p.get();
}

// A camera at the origin looking down -z with a one-radian horizontal field
// of view; the sheet near depth 10 spans the frame, its hills hiding some of
// what lies behind them.
struct Sheet {
    std::vector<double> xyz;
    std::vector<float> fxyz;
    std::vector<int32_t> faces;     // 4 per face
    std::vector<uint32_t> indices;  // 3 per face, for GL
    double focal = 1 / std::tan(0.5);
    PEMVView view;
    Sheet() {
        const double hx = 10 * std::tan(0.5) * 0.98, hy = hx * kH / kW;
        for (int j = 0; j < kSide; j++)
            for (int i = 0; i < kSide; i++) {
                const double x = -hx + 2 * hx * i / (kSide - 1), y = -hy + 2 * hy * j / (kSide - 1);
                const double z = -10 + 1.5 * std::sin(1.7 * x) * std::cos(2.3 * y);
                xyz.insert(xyz.end(), {x, y, z});
            }
        fxyz.assign(xyz.begin(), xyz.end());
        for (int j = 0; j + 1 < kSide; j++)
            for (int i = 0; i + 1 < kSide; i++) {
                const int32_t a = j * kSide + i, b = a + 1, c = a + kSide, d = c + 1;
                // Counter-clockwise as the camera sees it (y up).
                faces.insert(faces.end(), {0, a, b, d, 0, a, d, c});
                indices.insert(indices.end(), {uint32_t(a), uint32_t(b), uint32_t(d), uint32_t(a),
                                               uint32_t(d), uint32_t(c)});
            }
        view.axis[0] = 1, view.axis[1] = -1, view.axis[2] = -1;
        view.nearLimit = 0.5f;
        view.xScale = view.yScale = float(focal * kW / 2);
        view.xOffset = kW / 2.0f, view.yOffset = kH / 2.0f;
        view.width = kW, view.height = kH;
    }
    int NV() const { return int(xyz.size() / 3); }
    int NF() const { return int(faces.size() / 4); }
};

Sheet& TheSheet() {
    static Sheet s;
    return s;
}

void BM_VtxVisib(benchmark::State& state) {
    Sheet& s = TheSheet();
    task_server = Pool(int(state.range(0)));
    int visible = 0, covered = 0;
    for (auto _ : state) {
        PerEMVtxVisib v(nullptr);
        if (!v.Build(s.view, s.xyz.data(), nullptr, s.NV(), s.faces.data(), s.NF(), 0)) {
            state.SkipWithError("build refused");
            break;
        }
        state.PauseTiming();
        visible = covered = 0;
        for (int i = 0; i < s.NV(); i++) visible += v.IsVisible(i);
        for (int y = 0; y < kH; y++)
            for (int x = 0; x < kW; x++) covered += *v.Depths()->Depth(x, y) < 1e19f;
        state.ResumeTiming();
    }
    state.counters["vertices"] = s.NV();
    state.counters["faces"] = s.NF();
    state.counters["visible"] = visible;
    state.counters["covered"] = covered;
    task_server = nullptr;
}

using GenBuffers = void (*)(GLsizei, GLuint*);
using BindBuffer = void (*)(GLenum, GLuint);
using BufferData = void (*)(GLenum, ptrdiff_t, const void*, GLenum);

template <class F>
F Lookup(const char* name) {
    return reinterpret_cast<F>(glXGetProcAddress(reinterpret_cast<const GLubyte*>(name)));
}

std::unique_ptr<MesaChild> RunMesaDepth(int threads) {
    Sheet& s = TheSheet();
    auto setup = [&] {
        corvex::test::LoadPinholeProjection(s.focal, double(kW) / kH);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glEnable(GL_DEPTH_TEST);
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        auto gen = Lookup<GenBuffers>("glGenBuffers");
        auto bind = Lookup<BindBuffer>("glBindBuffer");
        auto data = Lookup<BufferData>("glBufferData");
        GLuint buffers[2] = {0, 0};
        gen(2, buffers);
        bind(0x8892, buffers[0]);                                                       // GL_ARRAY_BUFFER
        data(0x8892, ptrdiff_t(s.fxyz.size() * sizeof(float)), s.fxyz.data(), 0x88E4);  // GL_STATIC_DRAW
        bind(0x8893, buffers[1]);  // GL_ELEMENT_ARRAY_BUFFER
        data(0x8893, ptrdiff_t(s.indices.size() * sizeof(uint32_t)), s.indices.data(), 0x88E4);
        glEnableClientState(GL_VERTEX_ARRAY);
        glVertexPointer(3, GL_FLOAT, 0, nullptr);
    };
    auto draw = [&] {
        glClear(GL_DEPTH_BUFFER_BIT);
        glDrawElements(GL_TRIANGLES, GLsizei(s.indices.size()), GL_UNSIGNED_INT, nullptr);
    };
    auto count = [](corvex::test::HeadlessGL&) {
        std::vector<float> depth(size_t(kW) * kH);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, kW, kH, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
        int covered = 0;
        for (float d : depth) covered += d < 1.0f;
        return covered;
    };
    return std::make_unique<MesaChild>(threads, kW, kH, setup, draw, count);
}

void BM_MesaDepth(benchmark::State& state) {
    static std::map<int, std::unique_ptr<MesaChild>> children;
    TimeMesaChild(state, children, RunMesaDepth, TheSheet().NF());
}

BENCHMARK(BM_VtxVisib)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MesaDepth)->Arg(1)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    std::vector<RatioPair> pairs;
    for (const char* t : {"1", "8"})
        pairs.push_back({std::string("vertex visibility of 1M vertices at 1920x1080, ") + t + " thread(s)",
                         std::string("BM_VtxVisib/") + t + "/real_time",
                         {std::string("BM_MesaDepth/") + t + "/manual_time"}});
    return RunWithPairedRatios(argc, argv, pairs);
}
