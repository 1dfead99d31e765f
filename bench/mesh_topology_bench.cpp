// The mesh topology maps on a 1,000,000-vertex subdivided sphere: each of the
// 20 faces of an icosahedron cut into a triangular grid of its own vertices,
// so every position on a face edge repeats (twice, five times at the
// corners). Timed: the repeat map (MeshAccess::GetMeshRepeatMap) and the
// edge data (GetMeshEdgeData with its unique maps), each rebuilt every
// iteration, beside numpy.unique(axis=0, return_inverse=True) on the same
// positions. numpy runs under Debian's /usr/bin/python3; the script times its
// own call with time.perf_counter (the interpreter's start and the file read
// are outside the clock) and the benchmark reports that time. Group counts
// are checked against numpy's unique count.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/paired_ratios.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr int kCuts = 315;  // 20 * 316 * 317 / 2 = 1,001,660 vertices

struct Sphere {
    std::unique_ptr<CvxI> app;
    Mint mesh = -1;
    int vertices = 0, faces = 0;
    std::string folder, positions, script;
    int numpyUnique = -1;

    Sphere() {
        ResetPrefs(0);
        app = std::make_unique<CvxI>(1);
        app->NewScene();
        UndoSuspender quiet(app.get());
        const double t = (1 + std::sqrt(5.0)) / 2;
        const Vector ico[12] = {{-1, t, 0},  {1, t, 0},  {-1, -t, 0}, {1, -t, 0}, {0, -1, t},  {0, 1, t},
                                {0, -1, -t}, {0, 1, -t}, {t, 0, -1},  {t, 0, 1},  {-t, 0, -1}, {-t, 0, 1}};
        const int tri[20][3] = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                                {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                                {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                                {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
        std::vector<Vector> v;
        std::vector<Face> f;
        const int n = kCuts;
        for (const auto& t3 : tri) {
            const Vector A = ico[t3[0]], B = ico[t3[1]], C = ico[t3[2]];
            const int base = int(v.size());
            auto index = [&](int i, int j) { return base + i * (n + 1) - i * (i - 1) / 2 + j; };
            for (int i = 0; i <= n; i++)
                for (int j = 0; j <= n - i; j++) {
                    // Exact lattice points, so points on a shared edge come out identical
                    // from both faces: the edge's own end points weighted alone.
                    const int k = n - i - j;
                    Vector p = (A * double(k) + B * double(i) + C * double(j)) / double(n);
                    if (i == 0 && j == 0)
                        p = A;
                    else if (k == 0 && j == 0)
                        p = B;
                    else if (k == 0 && i == 0)
                        p = C;
                    else if (j == 0)
                        p = EdgePoint(A, B, i, n);
                    else if (i == 0)
                        p = EdgePoint(A, C, j, n);
                    else if (k == 0)
                        p = EdgePoint(B, C, j, n);
                    v.push_back(p / Length(p));
                }
            for (int i = 0; i < n; i++)
                for (int j = 0; j < n - i; j++) {
                    f.push_back(Face{7, index(i, j), index(i + 1, j), index(i, j + 1)});
                    if (j + 1 < n - i)
                        f.push_back(Face{7, index(i + 1, j), index(i + 1, j + 1), index(i, j + 1)});
                }
        }
        vertices = int(v.size());
        faces = int(f.size());
        mesh = app->NewMesh();
        const Vector zero(0, 0, 0);
        const Face noFace{0, -1, -1, -1};
        auto* vl = new ListHdr(kTypeVector, &zero, sizeof zero);
        auto* fl = new ListHdr(kTypeFace, &noFace, sizeof noFace);
        vl->Accommodate(vertices);
        fl->Accommodate(faces);
        std::copy(v.begin(), v.end(), reinterpret_cast<Vector*>(vl->items));
        std::copy(f.begin(), f.end(), reinterpret_cast<Face*>(fl->items));
        app->SetTree(vl, kClassMesh, mesh, kMeshAttrVertices);
        app->SetTree(fl, kClassMesh, mesh, kMeshAttrFaces);

        char tmpl[] = "/tmp/corvex_mesh_bench_XXXXXX";
        folder = mkdtemp(tmpl) ? tmpl : "/tmp";
        positions = folder + "/positions.f64";
        script = folder + "/unique.py";
        if (FILE* out = std::fopen(positions.c_str(), "wb")) {
            std::fwrite(v.data(), sizeof(Vector), v.size(), out);
            std::fclose(out);
        }
        if (FILE* out = std::fopen(script.c_str(), "w")) {
            std::fputs(
                "import sys, time, numpy\n"
                "p = numpy.fromfile(sys.argv[1], dtype=numpy.float64).reshape(-1, 3)\n"
                "t = time.perf_counter()\n"
                "u, inv = numpy.unique(p, axis=0, return_inverse=True)\n"
                "t = time.perf_counter() - t\n"
                "print(t, len(u))\n",
                out);
            std::fclose(out);
        }
    }
    ~Sphere() {
        const std::string rm = "rm -rf '" + folder + "'";
        if (std::system(rm.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", rm.c_str());
    }

    // The point i/n of the way from P to Q, the same whichever face asks.
    static Vector EdgePoint(const Vector& P, const Vector& Q, int i, int n) {
        const bool flip = P.x > Q.x || (P.x == Q.x && (P.y > Q.y || (P.y == Q.y && P.z > Q.z)));
        const Vector& a = flip ? Q : P;
        const Vector& b = flip ? P : Q;
        const int k = flip ? n - i : i;
        return (a * double(n - k) + b * double(k)) / double(n);
    }

    // numpy's own time in seconds; its unique count into numpyUnique.
    double RunNumpy() {
        const std::string cmd = "/usr/bin/python3 '" + script + "' '" + positions + "'";
        FILE* p = popen(cmd.c_str(), "r");
        if (!p) return -1;
        double seconds = -1;
        int unique = -1;
        if (std::fscanf(p, "%lf %d", &seconds, &unique) != 2) seconds = -1;
        pclose(p);
        numpyUnique = unique;
        return seconds;
    }
};

Sphere& TheSphere() {
    static Sphere s;
    return s;
}

void BM_RepeatMap(benchmark::State& state) {
    Sphere& s = TheSphere();
    int groups = 0;
    for (auto _ : state) groups = s.app->GetMeshRepeatMap(s.mesh, 1, nullptr, nullptr, nullptr);
    state.counters["vertices"] = s.vertices;
    state.counters["groups"] = groups;
}

void BM_EdgeData(benchmark::State& state) {
    Sphere& s = TheSphere();
    int edges = 0;
    for (auto _ : state) {
        // Both maps the edges rest on are rebuilt: the unique numbering first.
        MeshOriginalDesc d;
        s.app->GetMeshUniqueMaps(s.mesh, d, 1);
        const MeshEdgeElem* e = nullptr;
        edges = s.app->GetMeshEdgeData(s.mesh, e, 1);
        benchmark::DoNotOptimize(e);
    }
    MeshOriginalDesc d;
    s.app->GetMeshUniqueMaps(s.mesh, d, 0);
    state.counters["faces"] = s.faces;
    state.counters["edges"] = edges;
    state.counters["unique"] = d.nOrig;
    // Euler: a closed sphere has V - E + F = 2 over its unique positions.
    state.counters["euler"] = d.nOrig - edges + s.faces;
}

void BM_NumpyUnique(benchmark::State& state) {
    Sphere& s = TheSphere();
    for (auto _ : state) {
        const double t = s.RunNumpy();
        if (t < 0) {
            state.SkipWithError("numpy under /usr/bin/python3 did not run");
            return;
        }
        state.SetIterationTime(t);
    }
    state.counters["unique"] = s.numpyUnique;
    const int groups = s.app->GetMeshRepeatMap(s.mesh, 0, nullptr, nullptr, nullptr);
    if (groups != s.numpyUnique) state.SkipWithError("the repeat map's group count differs from numpy's");
}

BENCHMARK(BM_RepeatMap)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EdgeData)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NumpyUnique)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    const std::string peer = "BM_NumpyUnique/iterations:3/manual_time";
    return RunWithPairedRatios(argc, argv,
                               {{"repeat map / numpy.unique", "BM_RepeatMap/real_time", {peer}},
                                {"edge data / numpy.unique", "BM_EdgeData/real_time", {peer}}});
}
