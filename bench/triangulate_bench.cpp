// Triangulating 20,000 random points in the unit square with
// MeshAccess::Triangulate (all vertices, no selection: the mesh's faces are
// replaced each iteration), beside scipy.spatial.Delaunay on the same points.
// scipy runs under Debian's /usr/bin/python3 and times its own call with
// time.perf_counter (the interpreter's start and the file read are outside
// the clock); its default Qhull options are the recommended ones for 2-D.
// Each insertion looks only at the triangles a grid of their circles lists
// for the point, the same triangles in the same order as a pass over the
// whole table. Face counts are checked against scipy's triangle count (the
// engine may drop a few hull slivers).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/paired_ratios.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr int kPoints = 20000;

struct Cloud {
    std::unique_ptr<CvxI> app;
    Mint mesh = -1;
    std::string folder, positions, script;
    int scipyTriangles = -1;

    Cloud() {
        ResetPrefs(0);
        app = std::make_unique<CvxI>(1);
        app->NewScene();
        UndoSuspender quiet(app.get());
        std::mt19937_64 rng(20000);
        std::uniform_real_distribution<double> u(0, 1);
        std::vector<double> xy;
        mesh = app->NewMesh();
        for (int i = 0; i < kPoints; i++) {
            const double x = u(rng), y = u(rng);
            xy.push_back(x);
            xy.push_back(y);
            app->SetMeshVertex(mesh, i, Vector(x, y, 0));
        }
        char tmpl[] = "/tmp/corvex_tri_bench_XXXXXX";
        folder = mkdtemp(tmpl) ? tmpl : "/tmp";
        positions = folder + "/points.f64";
        script = folder + "/delaunay.py";
        if (FILE* out = std::fopen(positions.c_str(), "wb")) {
            std::fwrite(xy.data(), sizeof(double), xy.size(), out);
            std::fclose(out);
        }
        if (FILE* out = std::fopen(script.c_str(), "w")) {
            std::fputs(
                "import sys, time, numpy\n"
                "from scipy.spatial import Delaunay\n"
                "p = numpy.fromfile(sys.argv[1], dtype=numpy.float64).reshape(-1, 2)\n"
                "t = time.perf_counter()\n"
                "d = Delaunay(p)\n"
                "t = time.perf_counter() - t\n"
                "print(t, len(d.simplices))\n",
                out);
            std::fclose(out);
        }
    }
    ~Cloud() {
        const std::string rm = "rm -rf '" + folder + "'";
        if (std::system(rm.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", rm.c_str());
    }

    double RunScipy() {
        const std::string cmd = "/usr/bin/python3 '" + script + "' '" + positions + "'";
        FILE* p = popen(cmd.c_str(), "r");
        if (!p) return -1;
        double seconds = -1;
        int n = -1;
        if (std::fscanf(p, "%lf %d", &seconds, &n) != 2) seconds = -1;
        pclose(p);
        scipyTriangles = n;
        return seconds;
    }
};

Cloud& TheCloud() {
    static Cloud c;
    return c;
}

void BM_Triangulate(benchmark::State& state) {
    Cloud& c = TheCloud();
    UndoSuspender quiet(c.app.get());
    for (auto _ : state) c.app->Triangulate(c.mesh, 0, Transform(1.0));
    state.counters["points"] = kPoints;
    state.counters["faces"] = c.app->NMeshFace(c.mesh);
}

void BM_ScipyDelaunay(benchmark::State& state) {
    Cloud& c = TheCloud();
    for (auto _ : state) {
        const double t = c.RunScipy();
        if (t < 0) {
            state.SkipWithError("scipy under /usr/bin/python3 did not run");
            return;
        }
        state.SetIterationTime(t);
    }
    state.counters["triangles"] = c.scipyTriangles;
    const int faces = c.app->NMeshFace(c.mesh);
    if (faces > 0 && (faces > c.scipyTriangles || faces < c.scipyTriangles - 50))
        state.SkipWithError("the engine's face count is far from scipy's triangle count");
}

BENCHMARK(BM_Triangulate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ScipyDelaunay)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    return RunWithPairedRatios(argc, argv,
                               {{"triangulate / scipy Delaunay",
                                 "BM_Triangulate/iterations:1/real_time",
                                 {"BM_ScipyDelaunay/iterations:3/manual_time"}}});
}
