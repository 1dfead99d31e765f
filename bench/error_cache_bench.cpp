// The tracker error cache (TkErrorCache) on a solved 2,000-frame shot-kit
// orbit of 2,000 trackers: every tracker's row of per-frame reprojection
// errors computed afresh each iteration, on 1 and 8 pool threads, beside a
// vectorised numpy reprojection of the same positions through the same
// cameras. numpy runs under Debian's /usr/bin/python3 and times its own
// arithmetic with time.perf_counter (the interpreter's start and the file
// reads are outside the clock); it also reports the largest difference from
// the engine's rows, which must stay under 1e-4 pixels.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/paired_ratios.h"
#include "engine/grapheditor/channel_data.h"
#include "engine/grapheditor/error_data.h"
#include "engine/platform/parallel_server.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/object_paths.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/synthetic_shot.h"

namespace {

// Sets up one solved shot whose cameras and points are the known truth, then has two programs
// compute its reprojection errors. Orbit's constructor loads the truth into the engine and writes
// the same numbers, with the tracked positions, to a data file beside a Python script. Rows() runs
// the engine's cache; the numpy row saves that result to a file, and the script reads both files,
// times its own arithmetic and prints the time and the disagreement. Both rows share the one
// Orbit, and ok stays false if the shot could not be built.
constexpr int kFrames = 2000;
constexpr int kTrackers = 2000;

struct Orbit {
    std::unique_ptr<CvxI> app;
    corvex::shotkit::ShotTruth truth;
    Pint cam = -1;
    std::string folder, data, rows, script;
    bool ok = false;

    Orbit() {
        ResetPrefs(0);
        app = std::make_unique<CvxI>(1);
        app->NewScene();
        corvex::shotkit::ShotKitOptions o = corvex::shotkit::OrbitShot(kFrames, kTrackers, 0.5);
        if (!corvex::shotkit::BuildSyntheticShot(*app, o, truth)) return;
        const corvex::shotkit::CameraTruth& c = truth.cameras[0];
        cam = c.object;
        app->activeObj = cam;
        UndoSuspender quiet(app.get());
        for (int f = 0; f < kFrames; f++) {
            // The true pose and field of view are stored as the solve, and the true points below
            // likewise, so the engine and the script start from identical numbers.
            app->SetObjSolveTrans(cam, f, c.pose[f], kKeySet, kPathCornerAll);
            app->SetObjSolveFOV(cam, f, c.fov[f], kKeySet);
        }
        for (const corvex::shotkit::TrackerTruth& t : truth.trackers)
            app->SetTrackerSolvePos(t.tracker, t.pos, 1);

        char tmpl[] = "/tmp/corvex_error_bench_XXXXXX";
        folder = mkdtemp(tmpl) ? tmpl : "/tmp";
        data = folder + "/scene.f64";
        rows = folder + "/rows.f32";
        script = folder + "/reproject.py";
        // Per frame: pose (12) and field of view; per tracker: the point; then
        // every (tracker, frame) position with its validity.
        std::vector<double> head = {double(kTrackers), double(kFrames), double(c.width), c.aspect};
        // The script finds its arrays by offset, so order and counts here must match its slices: 4
        // header values, 13 for each frame (9 rotation, 3 position, 1 field of view), 3 for each
        // tracker, then 3 for each tracker and frame. With 2,000 of each, observations begin at 4
        // + 26,000 + 6,000 = 32,004.
        for (int f = 0; f < kFrames; f++) {
            for (int i = 0; i < 3; i++)
                for (int j = 0; j < 3; j++) head.push_back(c.pose[f].r[i][j]);
            for (int j = 0; j < 3; j++) head.push_back(c.pose[f].t[j]);
            head.push_back(c.fov[f]);
        }
        for (const corvex::shotkit::TrackerTruth& t : truth.trackers) {
            head.push_back(t.pos.x);
            head.push_back(t.pos.y);
            head.push_back(t.pos.z);
        }
        for (const corvex::shotkit::TrackerTruth& t : truth.trackers)
            for (int f = 0; f < kFrames; f++) {
                PoinT p;
                double fom;
                // Frames without a valid position are written as well, to keep every tracker's row
                // the same length; the script masks them by this flag.
                const int valid = (app->GetTrackerHistory(t.tracker, f, p, fom, 0) & TrackValid) ? 1 : 0;
                head.push_back(p.x);
                head.push_back(p.y);
                head.push_back(valid);
            }
        if (FILE* out = std::fopen(data.c_str(), "wb")) {
            std::fwrite(head.data(), sizeof(double), head.size(), out);
            std::fclose(out);
        }
        if (FILE* out = std::fopen(script.c_str(), "w")) {
            // The script takes the point relative to the camera, turns it by the rows of R and
            // looks down negative z, so only points with z > 0 after the sign change count.
            // Positions run from -1 to 1 across the width, hence the factor 0.5 * W: a difference
            // of 0.01 at 1920 pixels would be 9.6 pixels. Dividing the vertical difference by the
            // aspect brings it to the same scale. Its last number counts entries where just one
            // side has an error.
            std::fputs(
                "import sys, time, numpy as np\n"
                "d = np.fromfile(sys.argv[1], dtype=np.float64)\n"
                "T, F, W, a = int(d[0]), int(d[1]), d[2], d[3]\n"
                "cams = d[4:4 + 13 * F].reshape(F, 13)\n"
                "pts = d[4 + 13 * F:4 + 13 * F + 3 * T].reshape(T, 3)\n"
                "obs = d[4 + 13 * F + 3 * T:].reshape(T, F, 3)\n"
                "t0 = time.perf_counter()\n"
                "R = cams[:, :9].reshape(F, 3, 3)\n"
                "c = np.einsum('tfj,fij->tfi', pts[:, None, :] - cams[None, :, 9:12], R)\n"
                "k = 1 / np.tan(cams[:, 12] / 2)\n"
                "z = -c[..., 2]\n"
                "u = k * c[..., 0] / z\n"
                "v = -k * a * c[..., 1] / z\n"
                "e = np.hypot((obs[..., 0] - u) * 0.5 * W, (obs[..., 1] - v) / a * 0.5 * W)\n"
                "e = np.where((obs[..., 2] > 0) & (z > 0), e, -1.0)\n"
                "t = time.perf_counter() - t0\n"
                "ours = np.fromfile(sys.argv[2], dtype=np.float32).reshape(T, F)\n"
                "both = (e >= 0) & (ours >= 0)\n"
                "diff = np.abs(e[both] - ours[both]).max() if both.any() else 0.0\n"
                "print(t, diff, int(((e >= 0) != (ours >= 0)).sum()))\n",
                out);
            std::fclose(out);
        }
        ok = true;
    }
    ~Orbit() {
        const std::string rm = "rm -rf '" + folder + "'";
        if (!folder.empty() && std::system(rm.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", rm.c_str());
    }

    // Every tracker's row through one fresh cache; the rows into out when given.
    void Rows(std::vector<float>* out) {
        // A new cache for each call means no row is served from an earlier iteration.
        TkErrorCache cache(app.get());
        ChannelData d(0, 10, "trkerr");
        d.SetFrame(0, kFrames - 1);
        for (const corvex::shotkit::TrackerTruth& t : truth.trackers) {
            cache.SetData(t.tracker, 0, kFrames - 1, &d);
            // One ChannelData serves all trackers, so its values are copied out before the next
            // SetData. A frame with no key becomes -1, the script's own mark for no error; real
            // errors are distances and cannot be negative.
            if (out)
                for (int f = 0; f < kFrames; f++) out->push_back(d.keyTypes[f] ? d.values[f] : -1.0f);
        }
    }
};

Orbit& TheOrbit() {
    static Orbit o;
    return o;
}

void BM_TkErrorCache(benchmark::State& state) {
    Orbit& o = TheOrbit();
    if (!o.ok) {
        state.SkipWithError("the shot kit could not build the orbit");
        return;
    }
    ParallelServer* saved = task_server;
    std::unique_ptr<ParallelServer> pool(new ParallelServer(int(state.range(0))));
    task_server = pool.get();
    for (auto _ : state) o.Rows(nullptr);
    // Put back before the pool is destroyed at the end of the function, so the global never points
    // at a dead pool.
    task_server = saved;
    state.counters["errors"] = double(kTrackers) * kFrames;
}

void BM_NumpyReprojection(benchmark::State& state) {
    Orbit& o = TheOrbit();
    if (!o.ok) {
        state.SkipWithError("the shot kit could not build the orbit");
        return;
    }
    std::vector<float> rows;
    // Done before the loop, because the script reads this file on each run; the engine's work
    // stays out of numpy's time.
    o.Rows(&rows);
    if (FILE* out = std::fopen(o.rows.c_str(), "wb")) {
        std::fwrite(rows.data(), sizeof(float), rows.size(), out);
        std::fclose(out);
    }
    double diff = -1, mismatched = -1;
    for (auto _ : state) {
        const std::string cmd = "/usr/bin/python3 '" + o.script + "' '" + o.data + "' '" + o.rows + "'";
        FILE* p = popen(cmd.c_str(), "r");
        double seconds = -1;
        // A partial read may already have set seconds, so anything short of three numbers resets
        // it to -1 and counts as a failed run.
        if (!p || std::fscanf(p, "%lf %lf %lf", &seconds, &diff, &mismatched) != 3) seconds = -1;
        if (p) pclose(p);
        if (seconds < 0) {
            state.SkipWithError("numpy under /usr/bin/python3 did not run");
            return;
        }
        // Hands over the script's own clock reading, which UseManualTime() in the registration
        // requires.
        state.SetIterationTime(seconds);
    }
    state.counters["max_diff_px"] = diff;
    state.counters["mismatched"] = mismatched;
    // Written as a negated range so that a NaN difference fails too, as does the starting value of
    // -1.
    if (!(diff >= 0 && diff < 1e-4) || mismatched != 0)
        state.SkipWithError("the engine's errors differ from numpy's");
}

BENCHMARK(BM_TkErrorCache)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_NumpyReprojection)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    // These names must match what the library composes from the registrations above: name,
    // argument, iterations, then kind of time. Changing Iterations() or UseRealTime() there
    // changes the names needed here.
    const std::string peer = "BM_NumpyReprojection/iterations:1/manual_time";
    return RunWithPairedRatios(
        argc, argv,
        {{"TkErrorCache 1 thread / numpy", "BM_TkErrorCache/1/iterations:1/real_time", {peer}},
         {"TkErrorCache 8 threads / numpy", "BM_TkErrorCache/8/iterations:1/real_time", {peer}}});
}
