// Reading a 2,000,000-face OBJ (a 1001 x 1001 vertex height field, written
// at run time into a temporary folder) into a mesh, beside `assimp info` on
// the same file (Debian's assimp-utils; the rows are skipped without it):
// with its default post-processing, and with `-r`, the raw import alone,
// which is the fair peer of a reader. Both must report the same face count.
// The ratios are the figures to read.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/paired_ratios.h"
#include "engine/mesh/mesh_access.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr int kCells = 1000;  // 2 * 1000 * 1000 triangles

struct ObjFile {
    std::string folder, path;
    std::unique_ptr<CvxI> app;

    ObjFile() {
        char tmpl[] = "/tmp/corvex_obj_bench_XXXXXX";
        folder = mkdtemp(tmpl) ? tmpl : "/tmp";
        path = folder + "/field.obj";
        FILE* f = std::fopen(path.c_str(), "w");
        if (!f) std::abort();
        for (int j = 0; j <= kCells; j++)
            for (int i = 0; i <= kCells; i++)
                std::fprintf(f, "v %.6f %.6f %.6f\n", i * 0.01, j * 0.01,
                             0.25 * std::sin(i * 0.05) * std::cos(j * 0.03));
        for (int j = 0; j < kCells; j++)
            for (int i = 0; i < kCells; i++) {
                const int a = j * (kCells + 1) + i + 1, b = a + 1, c = a + kCells + 1, d = c + 1;
                std::fprintf(f, "f %d %d %d\nf %d %d %d\n", a, b, d, a, d, c);
            }
        std::fclose(f);
        ResetPrefs(0);
        app = std::make_unique<CvxI>(1);
        app->NewScene();
    }
    ~ObjFile() {
        app.reset();
        std::system(("rm -rf '" + folder + "'").c_str());
    }
};

ObjFile& TheFile() {
    static ObjFile f;
    return f;
}

void BM_ReadOBJ(benchmark::State& state) {
    ObjFile& f = TheFile();
    int faces = 0;
    for (auto _ : state) {
        UndoSuspender quiet(f.app.get());
        Mint m = -1;
        if (!f.app->ReadOBJ(f.path.c_str(), &m)) {
            state.SkipWithError("the OBJ was not read");
            return;
        }
        faces = f.app->NMeshFace(m);
        f.app->KillMesh(m);
    }
    state.counters["faces"] = faces;
    if (faces != 2 * kCells * kCells) state.SkipWithError("the face count is wrong");
}

// raw 1: `assimp info -r`, no post-processing.
void BM_AssimpInfo(benchmark::State& state) {
    ObjFile& f = TheFile();
    const bool raw = state.range(0) != 0;
    long faces = -1;
    for (auto _ : state) {
        FILE* p = popen(("assimp info '" + f.path + "'" + (raw ? " -r" : "") + " 2>/dev/null").c_str(), "r");
        if (!p) break;
        char line[512];
        while (std::fgets(line, sizeof line, p))
            if (std::sscanf(line, "Faces: %ld", &faces) == 1) continue;
        if (pclose(p) != 0) faces = -1;
    }
    if (faces < 0) {
        state.SkipWithError("assimp info did not run (Debian's assimp-utils)");
        return;
    }
    state.counters["faces"] = double(faces);
    if (faces != 2 * kCells * kCells) state.SkipWithError("assimp read another face count");
}

BENCHMARK(BM_ReadOBJ)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_AssimpInfo)->ArgName("raw")->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return RunWithPairedRatios(argc, argv,
                               {{"ReadOBJ / assimp info",
                                 "BM_ReadOBJ/iterations:1/real_time",
                                 {"BM_AssimpInfo/raw:0/iterations:1/real_time"}},
                                {"ReadOBJ / assimp info -r (raw import)",
                                 "BM_ReadOBJ/iterations:1/real_time",
                                 {"BM_AssimpInfo/raw:1/iterations:1/real_time"}}});
}
