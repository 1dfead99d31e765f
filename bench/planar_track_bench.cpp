// Planar tracking over a 60-frame 960 x 540 8-bit BMP shot of a textured
// plane moving by known homographies over a textured background, rendered
// here with the plane-footage kit: an affine path for the 2D tracker (its
// bilinear plane is then exact) and a perspective pose path for the 3D
// tracker, each keyed once at frame 0 on the truth and tracked forward one
// frame at a time with RunPlanarTracker, on 1 and on 8 pool workers, every
// frame in the shot cache before the clock starts: at a new tracker's own
// detail 0 (the refinement at reduced resolution only) and at detail 1 (that
// pass, then one at full resolution). Beside it OpenCV's findTransformECC
// (MOTION_HOMOGRAPHY) on the same frames in memory, from the same start: the
// frame-0 plane (the largest upright box inside it) registered to each frame,
// starting from the previous frame's answer. Items per second are frames per
// second; the median and largest corner distance to the truth (pixels) are
// in the counters. With inset:1 ours is keyed on the plane's rectangle drawn
// 2 px in from its edges at frame 0, so that, as ECC's template, the area it
// compares lies wholly on the plane (keyed on the plane's own edges, the
// outer ring of the area it compares is half background).
//
// Run with --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
// for the paired table of ours / OpenCV.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/paired_ratios.h"
#include "bench/tracker_dump.h"
#include "engine/images/img_buffer.h"
#include "engine/planar/zplanar_pose.h"
#include "engine/platform/cpu_features.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/scene.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/pool_scope.h"
#include "testsupport/rendered_footage.h"

#if CORVEX_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
#endif

namespace {

using namespace corvex::shotkit;

constexpr int kFrames = 60, kWidth = 960, kHeight = 540;

// Corner distances in pixels of frames 1 on.
struct Errors {
    std::vector<double> px;
    void Add(const PoinT& got, const PoinT& want) {
        px.push_back(std::hypot((got.x - want.x) * kWidth / 2, (got.y - want.y) * kHeight / 2));
    }
    void Report(benchmark::State& state) {
        if (px.empty()) return;
        std::sort(px.begin(), px.end());
        state.counters["median_px"] = px[px.size() / 2];
        state.counters["max_px"] = px.back();
    }
};

std::vector<PlaneCorners> Path(int is3D) {
    std::vector<PlaneCorners> out;
    const double A = double(kWidth) / kHeight;
    for (int f = 0; f < kFrames; f++) {
        PlaneCorners c;
        if (is3D) {
            ZPlanarPose p;
            p.px = -0.15 + 0.005 * f;
            p.py = 0.03 - 0.0015 * f;
            p.pitch = 0.3 - 0.006 * f;
            p.yaw = -0.25 + 0.008 * f;
            p.roll = 0.004 * f;
            p.height = 0.5 * (1 + 0.003 * f);
            p.aspect = 1.3;
            p.rscale = 0.8;
            Vector v[4];
            PoinT uv[4];
            ZDecodePose(p, A, v, uv);
            for (int i = 0; i < 4; i++) c[i] = uv[i];
        } else {
            c = TurnedRectangle(160, 120, 0.004 * f, std::pow(1.002, f), -90 + 3.0 * f, 40 - 1.5 * f, kWidth,
                                kHeight);
        }
        out.push_back(c);
    }
    return out;
}

double PixelDistance(const PoinT& a, const PoinT& b) {
    return std::hypot((a.x - b.x) * kWidth / 2, (a.y - b.y) * kHeight / 2);
}

// Pixels from p to the segment a-b.
double ToSegment(const PoinT& p, const PoinT& a, const PoinT& b) {
    const double ax = a.x * kWidth / 2, ay = a.y * kHeight / 2, bx = b.x * kWidth / 2, by = b.y * kHeight / 2;
    const double px = p.x * kWidth / 2, py = p.y * kHeight / 2;
    const double dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
    const double t = len2 > 0 ? std::clamp(((px - ax) * dx + (py - ay) * dy) / len2, 0.0, 1.0) : 0;
    return std::hypot(px - ax - t * dx, py - ay - t * dy);
}

// The least m (in steps of 0.0005) for which the plane's rectangle from m to
// 1 - m of its own square has every corner 2 px from each edge of the
// frame-0 plane: the plane maps its square to the image by a homography.
double InsetMargin(const std::vector<PlaneCorners>& truth) {
    const PlaneCorners& c = truth[0];
    for (int i = 0; i < 4; i++)
        if (PixelDistance(PlanePoint(c, i & 1, i >> 1), c[size_t(i)]) > 1e-9) std::abort();
    const int edges[4][2] = {{0, 1}, {1, 3}, {3, 2}, {2, 0}};
    for (int k = 0; k < 1000; k++) {  // m below a half: the rectangle not turned inside out
        const double m = 0.0005 * k;
        bool inside = true;
        for (int i = 0; i < 4 && inside; i++) {
            const PoinT p = PlanePoint(c, i & 1 ? 1 - m : m, i >> 1 ? 1 - m : m);
            for (const auto& e : edges)
                inside = inside && ToSegment(p, c[size_t(e[0])], c[size_t(e[1])]) >= 2;
        }
        if (inside) return m;
    }
    std::fprintf(stderr, "planar_track_bench: the plane has no rectangle 2 px inside it\n");
    std::abort();
}

// That rectangle of the plane in every frame.
std::vector<PlaneCorners> Inset(const std::vector<PlaneCorners>& truth) {
    const double m = InsetMargin(truth);
    std::vector<PlaneCorners> out;
    for (const PlaneCorners& f : truth) {
        PlaneCorners q;
        for (int i = 0; i < 4; i++) q[size_t(i)] = PlanePoint(f, i & 1 ? 1 - m : m, i >> 1 ? 1 - m : m);
        out.push_back(q);
    }
    return out;
}

// The footage and one tracker keyed at frame 0, in a scene of its own (two
// planar trackers of one shot would see each other through the auto-mask).
struct Footage {
    std::string folder;
    std::unique_ptr<CvxI> app;
    std::vector<PlaneCorners> plane;  // the truth of the plane's corners
    std::vector<PlaneCorners> truth;  // of the tracker's: the plane's, or 2 px inside it
    std::vector<std::string> files;
    TkInt tracker = -1;

    Footage(int is3D, int inset) : plane(Path(is3D)), truth(inset ? Inset(plane) : plane) {
        char tmpl[] = "/tmp/corvex_planar_track_bench_XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        folder = tmpl;
        app = std::make_unique<CvxI>(1);
        const Pint cam = app->NewScene();
        const ShInt shot = app->GetObjShot(cam);
        {
            UndoSuspender quiet(app.get());
            app->SetShotFrameCount(shot, kFrames);
            app->SetShotEnd(shot, kFrames - 1);
        }
        PlaneFootageOptions o;
        o.width = kWidth;
        o.height = kHeight;
        o.noiseSigma = 1;
        o.seed = 7 + is3D;
        o.folder = folder;
        std::string err;
        {
            corvex::test::PoolScope pool(8);
            if (!RenderPlaneFootage(o, plane, files, &err)) Fail(err);
        }
        if (!AttachSequence(*app, shot, files)) Fail("the sequence cannot be attached");
        // Every frame in the cache, as the peer's are in memory.
        for (int f = 0; f < kFrames; f++) {
            ImgBuffer* img = app->BorrowImage(shot, f, 0);
            if (!img) Fail("a frame cannot be read");
            img->OptRelease();
        }
        tracker = app->NewTracker(cam);
        app->SetTrackerType(tracker, kTrackerPlanar);
        app->SetPlanarMotionType(tracker, is3D ? 1 : 6);
        app->SetTrackerEnable(tracker, 0, 1);
        app->SetTrackerSearchDefault(tracker, PoinT(0.03, 0.03));
        for (int i = 0; i < 4; i++) app->SetPlanarKeyCorner(i, tracker, 0, truth[0][size_t(i)]);
    }
    ~Footage() {
        app->FlushShots();
        app.reset();
        std::filesystem::remove_all(folder);
    }
    [[noreturn]] void Fail(const std::string& why) {
        std::fprintf(stderr, "planar_track_bench: %s\n", why.c_str());
        std::filesystem::remove_all(folder);
        std::abort();
    }
};

Footage& Shot(int is3D, int inset = 0) {
    // Kept for the whole process, past the engine's globals its destructor
    // would use; only the frames' folders go when the process ends.
    static Footage* shots[4] = {nullptr, nullptr, nullptr, nullptr};
    static const bool removesFolders = (std::atexit([] {
                                            for (Footage* s : shots)
                                                if (s) std::filesystem::remove_all(s->folder);
                                        }),
                                        true);
    (void)removesFolders;
    Footage*& s = shots[2 * is3D + inset];
    if (!s) s = new Footage(is3D, inset);
    return *s;
}

bool masked = false;

// With CORVEX_BENCH_DUMP set: the history hash, and one of every frame's
// corners (vectors and image positions) to the bit.
void DumpPlanarRun(const char* run, Footage& s) {
    if (!std::getenv("CORVEX_BENCH_DUMP")) return;
    uint64_t hash = 1469598103934665603ull;
    for (int f = 0; f < kFrames; f++) {
        Vector c[4];
        PoinT uv[4];
        s.app->GetPlanarCorners(s.tracker, f, c, nullptr, uv);
        const unsigned char* p[2] = {reinterpret_cast<const unsigned char*>(c),
                                     reinterpret_cast<const unsigned char*>(uv)};
        const size_t n[2] = {sizeof c, sizeof uv};
        for (int k = 0; k < 2; k++)
            for (size_t i = 0; i < n[k]; i++) hash = (hash ^ p[k][i]) * 1099511628211ull;
    }
    char note[40];
    std::snprintf(note, sizeof note, "corners %016llx", static_cast<unsigned long long>(hash));
    DumpTrackerHistories(run, note, *s.app, std::vector<TkInt>{s.tracker}, kFrames);
}

void BM_RunPlanarTracker(benchmark::State& state) {
    const int is3D = int(state.range(0)), detail = int(state.range(2)), inset = int(state.range(3));
    Footage& s = Shot(is3D, inset);
    const TkInt tracker = s.tracker;
    corvex::test::PoolScope pool(int(state.range(1)));
    s.app->SetPlanarDetail(tracker, detail);
    Errors err;
    for (auto _ : state) {
        err.px.clear();
        if (s.app->RunPlanarTracker(tracker, 0, nullptr, nullptr, 0) != 15) state.SkipWithError("key");
        for (int f = 1; f < kFrames; f++) {
            const int status = s.app->RunPlanarTracker(tracker, f, nullptr, nullptr, 0);
            if (status != 7) {
                state.SkipWithError("a frame was lost");
                return;
            }
        }
        state.PauseTiming();
        for (int f = 1; f < kFrames; f++) {
            PoinT uv[4];
            s.app->GetPlanarCorners(tracker, f, nullptr, nullptr, uv);
            for (int i = 0; i < 4; i++) err.Add(uv[i], s.truth[size_t(f)][size_t(i)]);
        }
        state.ResumeTiming();
    }
    err.Report(state);
    state.SetItemsProcessed(state.iterations() * (kFrames - 1));
    char run[80];
    std::snprintf(run, sizeof run, "planar%s/is3D:%d/threads:%d/detail:%d%s", masked ? "_automask" : "", is3D,
                  int(state.range(1)), detail, inset ? "/inset" : "");
    DumpPlanarRun(run, s);
}
BENCHMARK(BM_RunPlanarTracker)
    ->ArgNames({"is3D", "threads", "detail", "inset"})
    ->ArgsProduct({{0, 1}, {1, 8}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// The same runs with the auto-mask on: the plane does not change, so this
// is the cost of comparing the main and last good interiors every frame.
void BM_RunPlanarTrackerAutoMask(benchmark::State& state) {
    Footage& s = Shot(int(state.range(0)), int(state.range(3)));
    s.app->SetEnableAutoMask(s.tracker, 1);
    masked = true;
    BM_RunPlanarTracker(state);
    masked = false;
    s.app->SetEnableAutoMask(s.tracker, 0);
}
BENCHMARK(BM_RunPlanarTrackerAutoMask)
    ->ArgNames({"is3D", "threads", "detail", "inset"})
    ->ArgsProduct({{0, 1}, {1, 8}, {0, 1}, {0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

#if CORVEX_BENCH_OPENCV
struct CvFrames {
    std::vector<cv::Mat> grey;  // CV_32F
    cv::Mat templ;
    cv::Point2f origin;  // of the template in frame 0
};

PoinT ToPixel(const PoinT& uv) {
    return PoinT((uv.x + 1) * kWidth / 2 - 0.5, (uv.y + 1) * kHeight / 2 - 0.5);
}
PoinT ToUV(double x, double y) { return PoinT((x + 0.5) * 2 / kWidth - 1, (y + 0.5) * 2 / kHeight - 1); }

CvFrames& Frames(int is3D) {
    static CvFrames* all[2] = {nullptr, nullptr};
    if (all[is3D]) return *all[is3D];
    Footage& s = Shot(is3D);
    auto* c = new CvFrames;
    for (const std::string& path : s.files) {
        cv::Mat g = cv::imread(path, cv::IMREAD_GRAYSCALE), f;
        if (g.empty()) s.Fail("OpenCV cannot read " + path);
        g.convertTo(f, CV_32F);
        c->grey.push_back(f);
    }
    // The template: the largest upright box inside the frame-0 plane, 2 px
    // in from its edges (the input mask of findTransformECC masks the frame,
    // not the template, so the template holds only the plane).
    PoinT q[4];
    for (int i = 0; i < 4; i++) q[i] = ToPixel(s.plane[0][i]);
    const int x0 = int(std::ceil(std::max(q[0].x, q[2].x))) + 2,
              x1 = int(std::floor(std::min(q[1].x, q[3].x))) - 2;
    const int y0 = int(std::ceil(std::max(q[0].y, q[1].y))) + 2,
              y1 = int(std::floor(std::min(q[2].y, q[3].y))) - 2;
    std::vector<cv::Point2f> poly;
    for (int i : {0, 1, 3, 2}) poly.emplace_back(float(q[i].x), float(q[i].y));
    cv::Rect box(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
    // Shrink until its corners lie inside the polygon by 2 px.
    auto inside = [&](const cv::Rect& b) {
        for (const cv::Point2f p :
             {cv::Point2f(b.x, b.y), cv::Point2f(b.x + b.width - 1, b.y),
              cv::Point2f(b.x, b.y + b.height - 1), cv::Point2f(b.x + b.width - 1, b.y + b.height - 1)})
            if (cv::pointPolygonTest(poly, p, true) < 2) return false;
        return true;
    };
    while (box.width > 20 && box.height > 20 && !inside(box))
        box = cv::Rect(box.x + 1, box.y + 1, box.width - 2, box.height - 2);
    c->origin = cv::Point2f(float(box.x), float(box.y));
    c->templ = c->grey[0](box).clone();
    all[is3D] = c;
    return *c;
}

void BM_CvFindTransformECC(benchmark::State& state) {
    const int is3D = int(state.range(0));
    Footage& s = Shot(is3D);
    CvFrames& c = Frames(is3D);
    cv::setNumThreads(int(state.range(1)));
    const cv::TermCriteria criteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 50, 0.001);
    Errors err;
    int lost = 0;
    for (auto _ : state) {
        err.px.clear();
        lost = 0;
        // Template pixels to frame pixels; starts as the template's place.
        cv::Mat H = (cv::Mat_<float>(3, 3) << 1, 0, c.origin.x, 0, 1, c.origin.y, 0, 0, 1);
        std::vector<cv::Mat> found(kFrames);
        for (int f = 1; f < kFrames; f++) {
            try {
                cv::findTransformECC(c.templ, c.grey[size_t(f)], H, cv::MOTION_HOMOGRAPHY, criteria,
                                     cv::noArray(), 5);
            } catch (const cv::Exception& e) {
                if (!lost) std::fprintf(stderr, "ECC: %s\n", e.what());
                lost++;
            }
            found[size_t(f)] = H.clone();
        }
        state.PauseTiming();
        for (int f = 1; f < kFrames; f++) {
            cv::Mat Hd;
            found[size_t(f)].convertTo(Hd, CV_64F);
            for (int i = 0; i < 4; i++) {
                const PoinT p = ToPixel(s.plane[0][i]);
                const double x = p.x - c.origin.x, y = p.y - c.origin.y;
                const double w = Hd.at<double>(2, 0) * x + Hd.at<double>(2, 1) * y + Hd.at<double>(2, 2);
                const double u =
                    (Hd.at<double>(0, 0) * x + Hd.at<double>(0, 1) * y + Hd.at<double>(0, 2)) / w;
                const double v =
                    (Hd.at<double>(1, 0) * x + Hd.at<double>(1, 1) * y + Hd.at<double>(1, 2)) / w;
                err.Add(ToUV(u, v), s.plane[f][i]);
            }
        }
        state.ResumeTiming();
    }
    err.Report(state);
    state.counters["lost"] = lost;
    state.SetItemsProcessed(state.iterations() * (kFrames - 1));
}
BENCHMARK(BM_CvFindTransformECC)
    ->ArgNames({"is3D", "threads"})
    ->ArgsProduct({{0, 1}, {1, 8}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
#endif

}  // namespace

int main(int argc, char** argv) {
    CheckCPUFeatures();
    ResetPrefs(0);
    benchmark::AddCustomContext("shot",
                                "60 rendered 960x540 8-bit grey BMP frames of a textured plane over a "
                                "textured background, noise 1 level; is3D:0 an affine path (3 px, 0.23 "
                                "degrees and 0.2 % a frame, plane 320x240 px), is3D:1 a perspective pose "
                                "path (plane about 310x240 px, pitch, yaw and roll changing)");
    benchmark::AddCustomContext("ours",
                                "RunPlanarTracker frame after frame from one key at frame 0 on the truth, "
                                "detail 0 (a new tracker's: the refinement at reduced resolution) or 1 "
                                "(then at full resolution), motionType 6 (2D: scale and rotation) or 1 "
                                "(3D), search extent 0.03, default preferences; frames in the shot cache");
    char inset[160];
    std::snprintf(inset, sizeof inset,
                  "inset:1 keys ours on the plane's rectangle from m to 1 - m of its own square, 2 px inside "
                  "its frame-0 edges: m %.4f (2D), %.4f (3D)",
                  InsetMargin(Path(0)), InsetMargin(Path(1)));
    benchmark::AddCustomContext("inset", inset);
    benchmark::AddCustomContext("threads",
                                "1: a 1-thread ParallelServer / cv::setNumThreads(1); 8: 8 threads each");
#if CORVEX_BENCH_OPENCV
    benchmark::AddCustomContext("peer", std::string("OpenCV ") + CV_VERSION +
                                            " findTransformECC, MOTION_HOMOGRAPHY, its default criteria "
                                            "(COUNT|EPS 50 / 0.001) and gaussFiltSize 5, CV_32F frames in "
                                            "memory; template: the largest upright box 2 px inside the "
                                            "frame-0 plane; each frame starts from the previous "
                                            "frame's homography");
#endif
    auto pair = [](const char* label, const std::string& args, int detail, int inset = 0) {
        return RatioPair{label,
                         "BM_RunPlanarTracker/" + args + "/detail:" + std::to_string(detail) +
                             "/inset:" + std::to_string(inset) + "/iterations:1/real_time",
                         {"BM_CvFindTransformECC/" + args + "/iterations:1/real_time"}};
    };
    return RunWithPairedRatios(argc, argv,
                               {pair("2D planar, 1 thread / ECC", "is3D:0/threads:1", 0),
                                pair("2D planar, 8 threads / ECC", "is3D:0/threads:8", 0),
                                pair("3D planar, 1 thread / ECC", "is3D:1/threads:1", 0),
                                pair("3D planar, 8 threads / ECC", "is3D:1/threads:8", 0),
                                pair("2D planar detail 1, 1 thread / ECC", "is3D:0/threads:1", 1),
                                pair("2D planar detail 1, 8 threads / ECC", "is3D:0/threads:8", 1),
                                pair("3D planar detail 1, 1 thread / ECC", "is3D:1/threads:1", 1),
                                pair("3D planar detail 1, 8 threads / ECC", "is3D:1/threads:8", 1),
                                pair("2D planar inset, 1 thread / ECC", "is3D:0/threads:1", 0, 1),
                                pair("2D planar inset, 8 threads / ECC", "is3D:0/threads:8", 0, 1),
                                pair("3D planar inset, 1 thread / ECC", "is3D:1/threads:1", 0, 1),
                                pair("3D planar inset, 8 threads / ECC", "is3D:1/threads:8", 0, 1)});
}
