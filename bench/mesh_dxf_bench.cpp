// Mesh files that once took quadratic time, beside `assimp info` on the same
// files (Debian's assimp-utils; those rows are skipped without it): "3DFACE"
// terrains of 300 x 300 and 600 x 600 cells written by python3-ezdxf (whole
// x and y, every corner shared by up to four faces), and an OBJ file of one
// position met with 100,000 texture coordinates. Each pair must report the
// same face count; the ratio is the figure to read.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "bench/paired_ratios.h"
#include "engine/mesh/mesh_access.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr int kTexCoords = 100000;

struct Files {
    std::string folder;
    std::map<int, std::string> terrain;  // by cells a side; empty when ezdxf is missing
    std::string obj;
    std::unique_ptr<CvxI> app;

    Files() {
        char tmpl[] = "/tmp/corvex_dxf_bench_XXXXXX";
        folder = mkdtemp(tmpl) ? tmpl : "/tmp";
        for (int n : {300, 600}) {
            const std::string path = folder + "/terrain" + std::to_string(n) + ".dxf";
            const std::string script =
                "import sys, math, ezdxf\n"
                "n = int(sys.argv[2])\n"
                "doc = ezdxf.new()\nmsp = doc.modelspace()\n"
                "z = lambda i, j: round(10 * math.sin(i * 0.05) * math.cos(j * 0.03), 3)\n"
                "for j in range(n):\n"
                " for i in range(n):\n"
                "  msp.add_3dface([(i, j, z(i, j)), (i + 1, j, z(i + 1, j)), (i + 1, j + 1, z(i + 1, j + 1)),"
                " (i, j + 1, z(i, j + 1))])\n"
                "doc.saveas(sys.argv[1])\n";
            const std::string py = folder + "/terrain.py";
            if (FILE* f = std::fopen(py.c_str(), "w")) {
                std::fputs(script.c_str(), f);
                std::fclose(f);
            }
            const std::string cmd = "/usr/bin/python3 '" + py + "' '" + path + "' " + std::to_string(n);
            if (std::system(cmd.c_str()) == 0) terrain[n] = path;
        }
        obj = folder + "/texcoords.obj";
        FILE* f = std::fopen(obj.c_str(), "w");
        if (!f) std::abort();
        std::fprintf(f, "v 0 0 0\nv 1 0 0\nv 0 1 0\n");
        for (int i = 0; i < kTexCoords; i++) std::fprintf(f, "vt %.6f %.6f\n", i * 1e-5, 1 - i * 1e-5);
        for (int i = 1; i <= kTexCoords; i++) std::fprintf(f, "f 1/%d 2/1 3/1\n", i);
        std::fclose(f);
        ResetPrefs(0);
        app = std::make_unique<CvxI>(1);
        app->NewScene();
    }
    ~Files() {
        app.reset();
        std::system(("rm -rf '" + folder + "'").c_str());
    }
};

Files& TheFiles() {
    static Files f;
    return f;
}

const std::string* PathOf(Files& f, int n) {
    if (n == 0) return &f.obj;
    auto it = f.terrain.find(n);
    return it == f.terrain.end() ? nullptr : &it->second;
}

// Faces the file holds: two a terrain cell, one a face record of the OBJ.
long WantFaces(int n) { return n == 0 ? kTexCoords : 2L * n * n; }

void BM_ReadMesh(benchmark::State& state) {
    Files& f = TheFiles();
    const int n = int(state.range(0));
    const std::string* path = PathOf(f, n);
    if (!path) {
        state.SkipWithError("no file (python3-ezdxf)");
        return;
    }
    int faces = 0, vertices = 0;
    for (auto _ : state) {
        UndoSuspender quiet(f.app.get());
        Mint m = -1;
        if (f.app->ReadMesh(path->c_str(), &m) != 1) {
            state.SkipWithError("the file was not read");
            return;
        }
        faces = f.app->NMeshFace(m);
        vertices = f.app->NMeshVertex(m);
        f.app->KillMesh(m);
    }
    state.counters["faces"] = faces;
    state.counters["vertices"] = vertices;
    if (faces != WantFaces(n)) state.SkipWithError("the face count is wrong");
    // Every terrain corner shared, as assimp shares them: (n + 1)^2.
    if (n > 0 && vertices != (n + 1) * (n + 1)) state.SkipWithError("the corners are not shared");
}

void BM_AssimpInfo(benchmark::State& state) {
    Files& f = TheFiles();
    const int n = int(state.range(0));
    const std::string* path = PathOf(f, n);
    long faces = -1;
    for (auto _ : state) {
        if (!path) break;
        FILE* p = popen(("assimp info '" + *path + "' 2>/dev/null").c_str(), "r");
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
    if (faces != WantFaces(n)) state.SkipWithError("assimp read another face count");
}

// 0: the OBJ; otherwise a terrain's cells a side.
BENCHMARK(BM_ReadMesh)->Arg(300)->Arg(600)->Arg(0)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_AssimpInfo)->Arg(300)->Arg(600)->Arg(0)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    std::vector<RatioPair> pairs;
    for (const char* arg : {"300", "600", "0"})
        pairs.push_back(RatioPair(std::string(arg) == "0"
                                      ? "OBJ, 100,000 texture coordinates / assimp info"
                                      : std::string("DXF terrain ") + arg + " / assimp info",
                                  std::string("BM_ReadMesh/") + arg + "/iterations:1/real_time",
                                  {std::string("BM_AssimpInfo/") + arg + "/iterations:1/real_time"}));
    return RunWithPairedRatios(argc, argv, pairs);
}
