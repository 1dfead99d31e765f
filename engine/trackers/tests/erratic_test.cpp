// The erratic-tracker finder: its counting functions against Python, the
// settings text and the derived values, refused settings, sampling of one
// track, the kernel jobs of a group, the epipolar fit against OpenCV, and
// whole runs on a synthetic orbit (three drifting trackers flagged, the same
// on any worker count and batch size) and on a 360-degree shot (six views).

#include "engine/trackers/erratic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/platform/transform.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/number_exchange.h"
#include "testsupport/pool_scope.h"
#include "testsupport/synthetic_shot.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace corvex::test {
namespace {

std::string ErrStr(const RString& s) { return static_cast<const char*>(s); }

// ---- Counting functions ----

TEST(ErraticCounting, CombinationsMatchMathComb) {
    std::string out = RunPython(R"(
import math
for n in range(0, 41):
    for k in range(0, n + 2):
        print(math.comb(n, k) if k <= n else 0)
)");
    std::istringstream in(out);
    for (int n = 0; n <= 40; n++)
        for (int k = 0; k <= n + 1; k++) {
            long long want = -1;
            ASSERT_TRUE(in >> want);
            if (want > 2147483647LL) want = 2147483647LL;
            EXPECT_EQ(Combinations(n, k), want) << n << " over " << k;
        }
    EXPECT_EQ(Combinations(5, -1), 0);
    EXPECT_EQ(Combinations(100, 50), 2147483647);  // saturates, never wraps
}

TEST(ErraticCounting, NonRepeatOddsMatchesExactProduct) {
    const std::vector<std::pair<int, int>> cases = {{91, 20}, {455, 20}, {1820, 20}, {6188, 20},
                                                    {18564, 20}, {10, 10}, {10, 11}, {5, 0}, {1, 1}};
    std::ostringstream script;
    script << "from fractions import Fraction\nfor a, b in [";
    for (auto [a, b] : cases) script << "(" << a << ", " << b << "), ";
    script << "]:\n    p = Fraction(1)\n    for j in range(b):\n        p *= Fraction(a - j, a)\n"
              "    print(repr(float(p)))\n";
    std::vector<double> want = ParseNumbers(RunPython(script.str()));
    ASSERT_EQ(want.size(), cases.size());
    for (size_t i = 0; i < cases.size(); i++)
        EXPECT_NEAR(NonRepeatOdds(cases[i].first, cases[i].second), want[i], 1e-14)
            << cases[i].first << " " << cases[i].second;
}

// Index i names the i-th k-subset of 0 .. n-1 in colexicographic order (the
// largest member most significant), every subset exactly once.
TEST(ErraticCounting, NtoKCombinationEnumeratesColexOrder) {
    const std::vector<std::pair<int, int>> cases = {{14, 12}, {17, 12}, {9, 4}, {6, 1}, {7, 7}};
    std::string script = "import itertools\n";
    for (auto [n, k] : cases)
        script += "for c in sorted(itertools.combinations(range(" + std::to_string(n) + "), " +
                  std::to_string(k) + "), key=lambda c: c[::-1]):\n    print(*c)\n";
    std::istringstream in(RunPython(script));
    for (auto [n, k] : cases) {
        const int all = Combinations(n, k);
        for (int index = 0; index < all; index++) {
            std::vector<int> got(k), want(k);
            NtoKCombination(index, k, got.data());
            for (int& w : want) ASSERT_TRUE(in >> w);
            ASSERT_EQ(got, want) << n << " over " << k << " index " << index;
        }
    }
}

// ---- Settings and derived values ----

struct ErrParamsCase {
    const char* text;
    int first, last, step, trim, k, K;
    double b, r, h, o, v, S;
    int D;
};

class ErraticParamsTest : public FreshSceneTest {};

TEST_F(ErraticParamsTest, SettingsTextAssignsTheValueCollectedLast) {
    // The fresh scene's shot runs frames 0 to 9.
    const ErrParamsCase cases[] = {
        {"", 0, 9, 5, 3, 12, 20, 0.5, 1, 8, 0.02, 100, 24, 0},
        {"$10;k$40;K", 0, 9, 5, 3, 10, 40, 0.5, 1, 8, 0.02, 100, 24, 0},
        {"$30;0$130;1$10;s", 30, 130, 10, 3, 12, 20, 0.5, 1, 8, 0.02, 100, 24, 0},
        // A value that no letter follows is dropped; other characters are ignored.
        {"$7;", 0, 9, 5, 3, 12, 20, 0.5, 1, 8, 0.02, 100, 24, 0},
        {"x$15;k?# $9", 0, 9, 5, 3, 15, 20, 0.5, 1, 8, 0.02, 100, 24, 0},
        // One value taken by two letters; b is given in percent.
        {"$2;dD$25;b$1.5;r$4.5;h$0.1;o$90;v$0.5;S", 0, 9, 5, 2, 12, 20, 0.25, 1.5, 4.5, 0.1, 90, 0.5, 2},
    };
    for (const ErrParamsCase& c : cases) {
        Erratic e(app, cam);
        e.SetParams(c.text);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(e.first, c.first);
        EXPECT_EQ(e.last, c.last);
        EXPECT_EQ(e.step, c.step);
        EXPECT_EQ(e.trim, c.trim);
        EXPECT_EQ(e.kernelSize, c.k);
        EXPECT_EQ(e.kernels, c.K);
        EXPECT_DOUBLE_EQ(e.badShare, c.b);
        EXPECT_DOUBLE_EQ(e.accuracy, c.r);
        EXPECT_DOUBLE_EQ(e.hitPixels, c.h);
        EXPECT_DOUBLE_EQ(e.repeatOdds, c.o);
        EXPECT_DOUBLE_EQ(e.vrFovDeg, c.v);
        EXPECT_DOUBLE_EQ(e.queuePerThread, c.S);
        EXPECT_EQ(e.showRandom, c.D);
    }
}

// P, R, Q and T against a direct Python reading of their definitions.
TEST_F(ErraticParamsTest, DerivedValuesFollowTheirDefinitions) {
    const char* texts[] = {"", "$10;k$40;K", "$9;k$5;K", "$20;k$200;K$0.001;o", "$12;k$1;K$0;b"};
    std::string script = R"(
import math
def derived(k, K, b, o):
    P = k + 1
    while math.comb(P, k) < K: P += 1
    n = k
    while math.comb(n, k) < K: n += 1
    Q = None
    while n <= k + 9:
        c = math.comb(n, k)
        p = 1.0
        for j in range(K): p *= (c - j) / c
        if 1 - p < o:
            Q = n
            break
        n += 1
    if Q is None: Q = n
    print(P, P + 1, Q, max(1, int(math.floor(K * b + 0.5))))
)";
    for (const char* t : texts) {
        Erratic e(app, cam);
        e.SetParams(t);
        script += "derived(" + std::to_string(e.kernelSize) + ", " + std::to_string(e.kernels) + ", " +
                  std::to_string(e.badShare) + ", " + std::to_string(e.repeatOdds) + ")\n";
    }
    std::vector<double> want = ParseNumbers(RunPython(script));
    ASSERT_EQ(want.size(), 4 * std::size(texts));
    for (size_t i = 0; i < std::size(texts); i++) {
        Erratic e(app, cam);
        e.SetParams(texts[i]);
        RString report;
        ASSERT_EQ(e.Setup(report), 1) << texts[i];
        EXPECT_EQ(e.poolMin, want[4 * i]) << texts[i];
        EXPECT_EQ(e.required, want[4 * i + 1]) << texts[i];
        EXPECT_EQ(e.safeCount, want[4 * i + 2]) << texts[i];
        EXPECT_EQ(e.threshold, want[4 * i + 3]) << texts[i];
    }
    // The defaults, spelled out.
    PoolScope pool(8);
    Erratic e(app, cam);
    RString report;
    ASSERT_EQ(e.Setup(report), 1);
    EXPECT_EQ(e.poolMin, 14);
    EXPECT_EQ(e.required, 15);
    EXPECT_EQ(e.safeCount, 18);
    EXPECT_EQ(e.threshold, 10);
    EXPECT_EQ(e.batchSize, 8 * 24);
    EXPECT_EQ(e.nSample, 2);  // frames 0 and 5 of 0 .. 9
    EXPECT_DOUBLE_EQ(e.viewTan, std::tan(50 * M_PI / 180));
}

// Settings that leave nothing to examine, or a fit without degrees of
// freedom, are refused before anything is sampled.
TEST_F(ErraticParamsTest, SettingsLeavingNothingToExamineAreRefused) {
    TkInt t = AddTestTracker(*app, cam);
    const std::pair<const char*, const char*> cases[] = {
        {"$0;s", "No trackers examined: the sampling step 0 is below 1.\n"},
        {"$-3;s", "No trackers examined: the sampling step -3 is below 1.\n"},
        {"$5;0$4;1", "No trackers examined: the last frame 4 is before the first frame 5.\n"},
        {"$8;k", "No trackers examined: a kernel of 8 trackers is not above the 8 a fit needs.\n"},
        {"$0;K", "No trackers examined: 0 kernels per group leave nothing to vote.\n"},
        {"$nan;b", "No trackers examined: the share of bad kernels is not a number.\n"},
    };
    for (auto [text, message] : cases) {
        app->SetSelected(t, 1);
        RString report;
        EXPECT_EQ(app->FindErratic(cam, text, report), 0) << text;
        EXPECT_EQ(ErrStr(report), message);
        EXPECT_EQ(app->IsSelected(t), 0) << text;
        Erratic e(app, cam);
        e.SetParams(text);
        Tab<TkInt> out;
        out.Append(t);
        EXPECT_EQ(e.Driver(out, report), 0) << text;
        EXPECT_EQ(out.Count(), 1) << text;  // nothing appended
    }
}

// No trackers and no kernels: every percentage reads 0.
TEST_F(ErraticParamsTest, ReportOfAnEmptyObjectHasNoDivisionByZero) {
    Erratic e(app, cam);
    e.SetParams("$1;D");
    Tab<TkInt> out;
    RString report;
    EXPECT_EQ(e.Driver(out, report), 0);
    EXPECT_EQ(ErrStr(report),
              "0 bad trackers out of 0:  0.0%\n"
              "Required 15 trackers in common between frames.\n"
              "Average travel 5.0 frames.\n"
              "Random selections over 18 trackers in common\n"
              "0/0 bad kernels: 0.0% (to adjust 'Accuracy')\n"
              "Histogram for adjusting 'Bad kernels %' (50% => 10):\n");
}

// ---- Sampling one track ----

class ErraticSamplingTest : public FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        app->SetShotEnd(0, 99);
        app->SetShotFrameCount(0, 100);
    }
    TkInt Track(const std::vector<int>& frames) {
        TkInt t = app->NewTracker(cam);
        app->SetTrackerEnable(t, 0, 1);
        for (int f : frames)
            app->SetTrackerHistory(t, f, TrackProcessed | TrackEnabled | TrackValid,
                                   PoinT(f * 0.01, -f * 0.005), 0.9, 1);
        return t;
    }
    static std::vector<int> Span(int a, int b, int every = 1) {
        std::vector<int> v;
        for (int f = a; f <= b; f += every) v.push_back(f);
        return v;
    }
};

TEST_F(ErraticSamplingTest, TrimmedTracksAreSampledOnTheGrid) {
    struct Case {
        std::vector<int> frames;
        std::vector<int> sampled;  // frames with a sample (grid 0, 5, 10, ...)
    };
    std::vector<int> odd = Span(1, 99, 2), even = Span(0, 98, 2);
    const Case cases[] = {
        {Span(0, 99), Span(5, 95, 5)},  // 3 trimmed at each end, then the grid
        {Span(12, 40), {15, 20, 25, 30, 35}},
        {odd, {15, 25, 35, 45, 55, 65, 75, 85}},  // grid frames without a position are left out
        {even, {10, 20, 30, 40, 50, 60, 70, 80, 90}},
        {Span(10, 15), {}},                  // 2d valid frames: nothing left
        {Span(10, 16), {}},                  // 2d + 1: the middle frame 13 is no grid frame
        {Span(8, 20), {15}},                 // 2d + 1 .. : frames 11 to 17 hold grid frame 15
        {{11, 12, 13, 14, 16, 17, 18, 19}, {}},  // after trimming, every grid frame is missing
    };
    for (const Case& c : cases) Track(c.frames);
    Erratic e(app, cam);
    RString report;
    ASSERT_EQ(e.Setup(report), 1);
    ASSERT_EQ(e.nSample, 20);
    const double aspect = app->GetShotAspect(0);
    for (int i = 0; i < static_cast<int>(std::size(cases)); i++) {
        std::vector<int> got;
        for (int s = 0; s < e.nSample; s++)
            if (e.Present(s, i)) {
                got.push_back(5 * s);
                EXPECT_DOUBLE_EQ(e.Pos(s, i).x, static_cast<float>(5 * s * 0.01)) << i;
                EXPECT_DOUBLE_EQ(e.Pos(s, i).y, static_cast<float>(-5 * s * 0.005) / aspect) << i;
            }
        EXPECT_EQ(got, cases[i].sampled) << "track " << i;
    }
    // No trim, a range of frames and step of its own.
    Erratic f(app, cam);
    f.SetParams("$0;d$12;0$40;1$7;s");
    ASSERT_EQ(f.Setup(report), 1);
    ASSERT_EQ(f.nSample, 5);  // 12, 19, 26, 33, 40
    std::vector<int> got;
    for (int s = 0; s < f.nSample; s++)
        if (f.Present(s, 1)) got.push_back(12 + 7 * s);
    EXPECT_EQ(got, (std::vector<int>{12, 19, 26, 33, 40}));
}

// Frames outside the shot hold no positions: a range typed past the shot's
// ends examines the grid's frames within it, as the range of the shot itself
// does, instead of walking every track over the frames outside (twenty
// million of them here; billions, and sample tables to match, for a start
// typed as -2000000000). A range wholly outside is refused.
TEST_F(ErraticSamplingTest, RangesPastTheShotExamineOnlyItsFrames) {
    for (int i = 0; i < 3; i++) Track(Span(5 + i, 99 - i));
    struct Case {
        const char* text;
        const char* inShot;  // the same grid over the shot's frames
        int first, last;
    };
    const Case cases[] = {
        {"$-20000000;0$20000099;1", "", 0, 99},
        {"$-19999998;0$7;s", "$3;0$7;s", 3, 99},  // the grid's first frame in the shot
        {"$-20000001;0$60;1$20000001;s", "$60;1$20000001;s", 0, 60},
        {"$2147483647;s", "$0;0$99;1$2147483647;s", 0,
         99},  // a step past the int range from a track's frames
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Erratic wide(app, cam), shot(app, cam);
        wide.SetParams(c.text);
        shot.SetParams(c.inShot);
        RString report;
        ASSERT_EQ(wide.Setup(report), 1);
        ASSERT_EQ(shot.Setup(report), 1);
        EXPECT_EQ(wide.first, c.first);
        EXPECT_EQ(wide.last, c.last);
        ASSERT_EQ(wide.nSample, shot.nSample);
        for (int s = 0; s < wide.nSample; s++)
            for (int t = 0; t < 3; t++) {
                ASSERT_EQ(wide.Present(s, t), shot.Present(s, t)) << s << " " << t;
                if (wide.Present(s, t)) EXPECT_EQ(wide.Pos(s, t), shot.Pos(s, t)) << s << " " << t;
            }
    }
    Erratic outside(app, cam);
    outside.SetParams("$200;0$300;1");
    RString report;
    EXPECT_EQ(outside.Setup(report), 0);
    EXPECT_EQ(ErrStr(report),
              "No trackers examined: no frame of 200 to 300 lies in the shot's frames 0 to 99.\n");
}

// ---- Kernel jobs of one group ----

// Pools of P .. Q - 1 trackers get K distinct enumerated kernels in
// increasing combination order; larger pools K random ones. Every job of
// the group carries the same test records.
TEST_F(ErraticParamsTest, GroupKernelsAreDistinctSubsetsOfThePool) {
    for (int n = 0; n < 30; n++) AddTestTracker(*app, cam);
    for (int size : {14, 15, 16, 17, 18, 25}) {
        Erratic e(app, cam);
        RString report;
        ASSERT_EQ(e.Setup(report), 1);
        Tab<int> pool, tests, scratch;
        for (int i = 0; i < size; i++) pool.Append(29 - i);
        tests.Append(0);
        tests.Append(1);
        e.MakeJobs(0, 1, pool, tests, scratch);
        const Tab<ErraJob*>& jobs = e.Pending();
        ASSERT_EQ(jobs.Count(), 20) << size;
        std::set<std::vector<int>> kernels;
        std::vector<int> previous;
        for (const ErraJob* j : jobs) {
            ASSERT_EQ(j->kernel.Count(), 12);
            std::vector<int> k(j->kernel.begin(), j->kernel.end());
            std::vector<int> sorted = k;
            std::sort(sorted.begin(), sorted.end());
            EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << size;
            for (int t : k) EXPECT_TRUE(t >= 30 - size && t <= 29) << size << " " << t;
            if (size < 18) {
                // Enumerated: pool positions rise through the kernel, and the
                // kernels follow the combination order (colex on positions).
                std::vector<int> pos;
                for (int t : k) pos.push_back(29 - t);
                EXPECT_TRUE(std::is_sorted(pos.begin(), pos.end())) << size;
                std::vector<int> rev(pos.rbegin(), pos.rend());
                if (!previous.empty()) {
                    EXPECT_LT(previous, rev) << size;
                }
                previous = rev;
                EXPECT_TRUE(kernels.insert(sorted).second) << "repeated kernel, pool " << size;
            }
            kernels.insert(sorted);
            ASSERT_EQ(j->tests.Count(), 2);
            EXPECT_EQ(j->tests[0], jobs[0]->tests[0]);
            EXPECT_EQ(j->tests[1], jobs[0]->tests[1]);
            EXPECT_EQ(j->tests[0]->tracker, 0);
            EXPECT_EQ(j->tests[1]->tracker, 1);
        }
        if (size >= 18) {
            EXPECT_GT(kernels.size(), 15u) << size;  // random draws, hardly ever repeated
        }
        e.DoJobs();
    }
}

// ---- Whole runs on a synthetic orbit ----

class ErraticOrbitTest : public FreshSceneTest {
protected:
    static constexpr int kErrDrifting[3] = {3, 12, 21};

    void SetUp() override {
        FreshSceneTest::SetUp();
        shotkit::ShotKitOptions o;
        o.points.count = 40;
        std::string err;
        ASSERT_EQ(shotkit::BuildSyntheticShot(*app, o, truth, &err), 1) << err;
        object = truth.cameras[0].object;
        ASSERT_EQ(app->NTracker(object), 40);
    }
    // The tracker drifts down the image, pixels by the last frame; a camera
    // that orbits sideways keeps its epipolar lines near horizontal.
    void Drift(TkInt t, double pixels) {
        const shotkit::CameraTruth& c = truth.cameras[0];
        const int done = app->GetTrackerDone(t);
        app->SetTrackerDone(t, 0);
        for (int f = c.first; f <= c.last; f++) {
            PoinT uv;
            double fom = 0;
            const int status = app->GetTrackerHistory(t, f, uv, fom, 1);
            if (!(status & TrackValid)) continue;
            uv.y += pixels * (f - c.first) / (c.last - c.first) * 2 * c.aspect / c.width;
            app->SetTrackerHistory(t, f, status, uv, fom, 1);
        }
        app->SetTrackerDone(t, done);
    }
    void DriftThree() {
        for (int i : kErrDrifting) Drift(truth.trackers[i].tracker, 40);
    }
    std::vector<TkInt> Expected() const {
        std::vector<TkInt> v;
        for (int i : kErrDrifting) v.push_back(truth.trackers[i].tracker);
        return v;
    }
    std::vector<TkInt> Run(const char* text, RString& report) {
        Erratic e(app, object);
        e.SetParams(text);
        Tab<TkInt> out;
        const int n = e.Driver(out, report);
        EXPECT_EQ(n, out.Count());
        return std::vector<TkInt>(out.begin(), out.end());
    }

    shotkit::ShotTruth truth;
    Pint object = -1;
};

// A share of bad kernels too large for any tracker to reach flags none; one
// past the int range (1e20 percent) overflowed into a threshold of 1, which
// flagged every tracker that one kernel rejected.
TEST_F(ErraticOrbitTest, AShareNoTrackerCanReachFlagsNone) {
    DriftThree();
    for (const char* text : {"$110;b", "$1e20;b"}) {
        SCOPED_TRACE(text);
        Erratic e(app, object);
        e.SetParams(text);
        RString report;
        ASSERT_EQ(e.Setup(report), 1);
        EXPECT_GT(e.threshold, e.kernels);
        EXPECT_TRUE(Run(text, report).empty()) << ErrStr(report);
    }
}

// Positions that are not numbers (a damaged scene) are no samples: as
// samples they failed every kernel fit they were drawn into and drew no vote
// as tests, so three such trackers among forty left too few good kernels to
// reach the vote threshold and the drifting trackers went unflagged.
TEST_F(ErraticOrbitTest, PositionsOfNoNumberAreNoSamples) {
    DriftThree();
    for (int i : {28, 30, 33}) {
        const TkInt t = truth.trackers[i].tracker;
        const int done = app->GetTrackerDone(t);
        app->SetTrackerDone(t, 0);
        const shotkit::CameraTruth& c = truth.cameras[0];
        for (int f = c.first; f <= c.last; f++) {
            PoinT uv;
            double fom = 0;
            const int status = app->GetTrackerHistory(t, f, uv, fom, 1);
            if (status & TrackValid)
                app->SetTrackerHistory(t, f, status, PoinT(std::numeric_limits<double>::quiet_NaN(), uv.y),
                                       fom, 1);
        }
        app->SetTrackerDone(t, done);
    }
    RString report;
    EXPECT_EQ(Run("", report), Expected()) << ErrStr(report);
}

TEST_F(ErraticOrbitTest, ExactTracksFlagNothing) {
    RString report;
    EXPECT_TRUE(Run("", report).empty()) << ErrStr(report);
    EXPECT_EQ(ErrStr(report).substr(0, 30), "0 bad trackers out of 40:  0.0");
}

// Every tracker spans the whole shot, so the one group (samples 1 and 7,
// frames 5 and 35) is judged in two chunks: trackers 0-25 by kernels from
// the clean 26-39 (enumerated: 14 < Q), 26-39 by random kernels from 0-25,
// which the drifting ones spoil.
TEST_F(ErraticOrbitTest, DriftingTrackersAreFlaggedOnEveryWorkerCount) {
    DriftThree();
    const std::string want =
        "3 bad trackers out of 40:  7.5%\n"
        "Required 15 trackers in common between frames.\n"
        "Average travel 18.1 frames.\n";
    std::string first;
    for (int workers : {0, 1, 8}) {
        PoolScope pool(workers);
        for (const char* text : {"", "$0.01;S", "$1000;S"}) {
            RString report;
            EXPECT_EQ(Run(text, report), Expected()) << workers << " workers, " << text;
            const std::string r = ErrStr(report);
            EXPECT_EQ(r.substr(0, want.size()), want) << r;
            EXPECT_NE(r.find("Bad Histogram[20*]: 3\n"), std::string::npos) << r;
            if (first.empty()) first = r;
            EXPECT_EQ(r, first) << workers << " workers, " << text;
        }
    }
}

TEST_F(ErraticOrbitTest, FacadeSelectsTheErraticTrackersOnly) {
    DriftThree();
    app->activeObj = object;
    for (int i : {0, 5, 39}) app->SetSelected(truth.trackers[i].tracker, 1);
    RString report;
    EXPECT_EQ(app->FindErratic(object, "", report), 3);
    std::vector<TkInt> selected;
    for (int i = 0; i < app->NTracker(object); i++)
        if (app->IsSelected(app->Tracker(object, i))) selected.push_back(app->Tracker(object, i));
    EXPECT_EQ(selected, Expected());
    EXPECT_EQ(ErrStr(report).substr(0, 30), "3 bad trackers out of 40:  7.5");
}

// The report's kernel and histogram lines. Half a pixel of noise spreads the
// kernels' fits, so a slight drift gets only some of their votes and clean
// trackers a few stray ones, listed without the mark below the threshold.
TEST_F(ErraticOrbitTest, ReportListsTheVoteHistogram) {
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> unit(-1, 1);
    const shotkit::CameraTruth& c = truth.cameras[0];
    for (const shotkit::TrackerTruth& tt : truth.trackers) {
        const int done = app->GetTrackerDone(tt.tracker);
        app->SetTrackerDone(tt.tracker, 0);
        for (int f = c.first; f <= c.last; f++) {
            PoinT uv;
            double fom = 0;
            const int status = app->GetTrackerHistory(tt.tracker, f, uv, fom, 1);
            uv.x += 0.5 * unit(rng) * 2 / c.width;
            uv.y += 0.5 * unit(rng) * 2 * c.aspect / c.width;
            app->SetTrackerHistory(tt.tracker, f, status, uv, fom, 1);
        }
        app->SetTrackerDone(tt.tracker, done);
    }
    Drift(truth.trackers[3].tracker, 40);
    Drift(truth.trackers[12].tracker, 40);
    Drift(truth.trackers[21].tracker, 14);
    RString report;
    std::vector<TkInt> flagged = Run("$1;D$3;r", report);
    EXPECT_EQ(flagged, Expected());
    const std::string r = ErrStr(report);
    std::istringstream lines(r);
    std::string line;
    std::vector<std::string> all;
    while (std::getline(lines, line)) all.push_back(line);
    ASSERT_GE(all.size(), 7u) << r;
    EXPECT_EQ(all[3], "Random selections over 18 trackers in common");
    EXPECT_EQ(all[5], "Histogram for adjusting 'Bad kernels %' (50% => 10):");
    int bad = 0, run = 0;
    double percent = 0;
    ASSERT_EQ(std::sscanf(all[4].c_str(), "%d/%d bad kernels: %lf%%", &bad, &run, &percent), 3) << all[4];
    EXPECT_EQ(run, 40);  // two chunks of 20 kernels
    EXPECT_NEAR(percent, 100.0 * bad / run, 0.05);
    // Each listed entry: "*" exactly from the threshold on, counts summing to
    // the tested trackers with votes.
    int starred = 0, plain = 0;
    for (size_t i = 6; i < all.size(); i++) {
        int j = 0, n = 0;
        char mark[4] = "";
        if (std::sscanf(all[i].c_str(), "Bad Histogram[%d*]: %d", &j, &n) == 2) {
            EXPECT_GE(j, 10) << all[i];
            starred += n;
        } else {
            ASSERT_EQ(std::sscanf(all[i].c_str(), "Bad Histogram[%d]: %d%1s", &j, &n, mark), 2) << all[i];
            EXPECT_LT(j, 10) << all[i];
            EXPECT_GT(j, 0) << all[i];
            plain += n;
        }
        EXPECT_GT(n, 0) << all[i];
    }
    EXPECT_EQ(static_cast<int>(flagged.size()), starred);
    EXPECT_GT(plain, 0) << r;
}

// The fitted coefficients are the fundamental matrix OpenCV's eight-point
// method finds for the same correspondences (as rows x1' G x2 = 0, G = F').
TEST_F(ErraticOrbitTest, SolveCoefRecoversTheFundamentalMatrix) {
    if (!PythonHas({"cv2", "numpy"})) GTEST_SKIP() << "python3-opencv missing";
    Erratic e(app, object);
    RString report;
    ASSERT_EQ(e.Setup(report), 1);
    const int a = 1, j = 7;  // frames 5 and 35
    Tab<int> kernel;
    std::vector<double> pts;
    for (int t = 0; t < 12; t++) {
        ASSERT_TRUE(e.Present(a, t) && e.Present(j, t));
        kernel.Append(t);
    }
    for (int t = 0; t < 40; t++) {
        pts.push_back(e.Pos(a, t).x);
        pts.push_back(e.Pos(a, t).y);
        pts.push_back(e.Pos(j, t).x);
        pts.push_back(e.Pos(j, t).y);
    }
    double coef[9];
    ASSERT_EQ(e.SolveCoef(a, j, kernel, coef, 0), 1);
    std::vector<double> want = ParseNumbers(RunPython(R"(
import sys, numpy as np, cv2
p = np.array(sys.stdin.read().split(), dtype=np.float64).reshape(-1, 4)
F, mask = cv2.findFundamentalMat(p[:12, :2], p[:12, 2:], cv2.FM_8POINT)
G = F.T / np.linalg.norm(F)
print(*G.ravel())
)",
                                                      {}, NumbersLine(pts)));
    ASSERT_EQ(want.size(), 9u);
    double dot = 0;
    for (int i = 0; i < 9; i++) dot += coef[i] * want[i];
    const double sign = dot < 0 ? -1 : 1;
    for (int i = 0; i < 9; i++) EXPECT_NEAR(coef[i], sign * want[i], 1e-5) << i;
    // It holds for the trackers outside the kernel too, far below a pixel.
    for (int t = 12; t < 40; t++) {
        const double x1 = e.Pos(a, t).x, y1 = e.Pos(a, t).y, x2 = e.Pos(j, t).x, y2 = e.Pos(j, t).y;
        const double r = x1 * x2 * coef[0] + x1 * y2 * coef[1] + x1 * coef[2] + y1 * x2 * coef[3] +
                         y1 * y2 * coef[4] + y1 * coef[5] + x2 * coef[6] + y2 * coef[7] + coef[8];
        EXPECT_LT(std::fabs(r) * e.width / 2, 0.01) << t;
    }
    // An accuracy below the kernel's own residual makes it a bad kernel.
    Erratic strict(app, object);
    strict.SetParams("$1e-9;r");
    ASSERT_EQ(strict.Setup(report), 1);
    EXPECT_EQ(strict.SolveCoef(a, j, kernel, coef, 0), 0);
}

// ---- A 360-degree shot ----

// A camera moving through a shell of points, tracked in equirectangular
// coordinates. Each of the six views sees its own part of the shell; a
// drifting tracker seen only looking down (or up) is still caught.
class ErraticVRTest : public FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        app->SetShotEnd(0, 39);
        app->SetShotFrameCount(0, 40);
        app->SetShotPreVRMode(0, 1);
        std::mt19937_64 rng(7);
        std::normal_distribution<double> normal;
        std::uniform_real_distribution<double> dist(60, 100);
        for (int i = 0; i < 300; i++) {
            Vector d(normal(rng), normal(rng), normal(rng));
            points.push_back(Normalized(d) * dist(rng));
        }
        // Straight below the camera's path: outside every side view.
        points.push_back(Vector(10, -70, 5));
        for (const Vector& p : points) {
            TkInt t = app->NewTracker(cam);
            app->SetTrackerEnable(t, 0, 1);
            for (int f = 0; f < 40; f++) {
                const Vector c = p - Vector(0.5 * f, 0, 0.2 * f);
                app->SetTrackerHistory(t, f, TrackProcessed | TrackEnabled | TrackValid,
                                       Equirect(Normalized(c)), 0.9, 1);
            }
        }
    }
    // The inverse of the finder's direction of (u, v).
    static PoinT Equirect(const Vector& d) {
        const double phi = std::asin(-d.y), lambda = std::atan2(d.x, -d.z);
        return PoinT(lambda / M_PI, phi * 2 / M_PI);
    }
    // The views (of six) in which the direction is seen.
    static std::vector<int> ViewsOf(const Vector& d) {
        static const double kA[6][3] = {{0, 0, 0},   {0, 90, 0}, {0, 180, 0},
                                        {0, 270, 0}, {90, 0, 0}, {-90, 0, 0}};
        std::vector<int> v;
        for (int i = 0; i < 6; i++) {
            Transform r;
            r.FromXYZ(Vector(kA[i][0], kA[i][1], kA[i][2]) * (M_PI / 180));
            const Vector q = MapNoTrans(d, r);
            if (q.z < -0.1 && std::fabs(q.x / q.z) <= std::tan(50 * M_PI / 180) &&
                std::fabs(q.y / q.z) <= std::tan(50 * M_PI / 180))
                v.push_back(i);
        }
        return v;
    }

    std::vector<Vector> points;
};

TEST_F(ErraticVRTest, SixViewsAreExaminedAndADownwardDriftIsCaught) {
    const TkInt low = app->Tracker(cam, static_cast<int>(points.size()) - 1);
    // Seen in one view only, at both ends of the shot.
    const std::vector<int> views = ViewsOf(Normalized(points.back()));
    ASSERT_EQ(views.size(), 1u);
    ASSERT_EQ(ViewsOf(Normalized(points.back() - Vector(19.5, 0, 7.8))), views);
    ASSERT_GE(views[0], 4);

    Erratic clean(app, cam);
    Tab<TkInt> out;
    RString report;
    clean.Driver(out, report);
    EXPECT_EQ(clean.isVR, 1);
    EXPECT_EQ(clean.viewsRun, 6);
    EXPECT_EQ(out.Count(), 0) << ErrStr(report);
    const int64_t cleanKernels = clean.kernelsRun;
    EXPECT_GE(cleanKernels, 6 * 20);  // at least one group in every view

    for (int f = 0; f < 40; f++) {
        PoinT uv;
        double fom = 0;
        const int status = app->GetTrackerHistory(low, f, uv, fom, 1);
        uv.x += 0.1 * f / 39;
        app->SetTrackerHistory(low, f, status, uv, fom, 1);
    }
    std::vector<std::string> reports;
    for (int workers : {0, 8}) {
        PoolScope pool(workers);
        Erratic e(app, cam);
        Tab<TkInt> found;
        e.Driver(found, report);
        EXPECT_EQ(std::vector<TkInt>(found.begin(), found.end()), std::vector<TkInt>{low}) << ErrStr(report);
        EXPECT_EQ(e.kernelsRun, cleanKernels);
        reports.push_back(ErrStr(report));
    }
    EXPECT_EQ(reports[0], reports[1]);
}

}  // namespace
}  // namespace corvex::test
