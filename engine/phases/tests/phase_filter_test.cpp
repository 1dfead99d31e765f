// Path, distance and field-of-view filters of a phase view, and the spline
// fills of a phase's field of view, path and individual tracker paths.

#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/phases/base_phase.h"
#include "engine/phases/tests/phase_test_scene.h"
#include "engine/phases/track_filter.h"
#include "engine/scene/object_paths.h"
#include "testsupport/object_fixtures.h"
#include "testsupport/testsupport.h"

namespace corvex::test {
namespace {

std::string Join(const std::vector<double>& v) {
    std::ostringstream s;
    s.precision(17);
    for (double x : v) s << x << " ";
    return s.str();
}

std::vector<double> ReadDoubles(const std::string& text) {
    std::istringstream in(text);
    std::vector<double> out;
    double v;
    while (in >> v) out.push_back(v);
    return out;
}

// Natural cubic spline through (x, y), as scipy evaluates it at t.
std::vector<double> ScipyNatural(const std::vector<double>& x, const std::vector<double>& y,
                                 const std::vector<double>& t) {
    return ReadDoubles(
        RunPython("import sys\n"
                  "from scipy.interpolate import CubicSpline\n"
                  "x, y, t = (list(map(float, l.split())) for l in sys.stdin.read().split('\\n')[:3])\n"
                  "print(' '.join(repr(float(v)) for v in CubicSpline(x, y, bc_type='natural')(t)))\n",
                  {}, Join(x) + "\n" + Join(y) + "\n" + Join(t) + "\n"));
}

std::vector<double> Filtered(const std::vector<double>& v, const std::vector<double>& f,
                             const std::vector<double>& s, double rate) {
    std::vector<double> out(v.size());
    FilterTrackValues(v.data(), f.data(), s.data(), static_cast<int>(v.size()), rate, out.data());
    return out;
}

// ---- The smoothing kernel ----

// Against a Hamming window normalised and applied by numpy, with animated
// frequencies (zeros among them) and strengths.
TEST(TrackFilter, MatchesNumpyHammingConvolution) {
    if (!PythonHas({"numpy"})) GTEST_SKIP() << "numpy missing";
    const int n = 80;
    std::uniform_real_distribution<double> value(-5, 5), freq(0.5, 12), strength(0, 1);
    std::vector<double> v(n), f(n), s(n);
    for (int i = 0; i < n; i++) {
        v[i] = value(Rng());
        f[i] = i % 11 == 3 ? 0 : freq(Rng());
        s[i] = i % 7 == 2 ? 0 : (i % 5 == 0 ? 1 : strength(Rng()));
    }
    for (double rate : {24.0, 29.97}) {
        const std::vector<double> got = Filtered(v, f, s, rate);
        const std::vector<double> want = ReadDoubles(RunPython(
            "import sys, numpy as np\n"
            "rate = float(sys.argv[1])\n"
            "v, f, s = (np.array(list(map(float, l.split()))) for l in sys.stdin.read().split('\\n')[:3])\n"
            "n = len(v); out = v.copy()\n"
            "for i in range(n):\n"
            "    if f[i] == 0 or s[i] == 0: continue\n"
            "    b = int(min(np.rint(rate / f[i] + 0.4), i, n - 1 - i))\n"
            "    if b <= 0: continue\n"
            "    w = np.hamming(2 * b + 1)\n"
            "    out[i] = s[i] * np.dot(w, v[i - b:i + b + 1]) / w.sum() + (1 - s[i]) * v[i]\n"
            "print(' '.join(repr(float(x)) for x in out))\n",
            {std::to_string(rate)}, Join(v) + "\n" + Join(f) + "\n" + Join(s) + "\n"));
        ASSERT_EQ(want.size(), got.size());
        for (int i = 0; i < n; i++) EXPECT_NEAR(got[i], want[i], 1e-12) << "rate " << rate << " sample " << i;
        EXPECT_EQ(got[0], v[0]);
        EXPECT_EQ(got[n - 1], v[n - 1]);
    }
}

// The half-width is found from an impulse: sample c sees a unit at c + d
// exactly when d is inside its window.
TEST(TrackFilter, HalfWidthRoundsAndShrinksAtTheEnds) {
    struct Case {
        double rate, freq;
        int centre, halfWidth;
    } cases[] = {
        {24, 4, 20, 6},       // 6.4
        {30, 12, 20, 3},      // 2.9
        {25, 10, 20, 3},      // 2.9
        {10, 10, 20, 1},      // 1.4
        {24, 4, 2, 2},        // the window shrinks to fit before the start
        {24, 4, 38, 1},       // and before the end
        {24, 0.001, 20, 19},  // as wide as the range allows
    };
    const int n = 40;
    for (const Case& c : cases) {
        std::vector<double> f(n, c.freq), s(n, 1.0);
        int seen = 0;
        for (int d = 1; c.centre + d < n; d++) {
            std::vector<double> v(n, 0.0);
            v[c.centre + d] = 1;
            if (Filtered(v, f, s, c.rate)[c.centre] != 0) seen = d;
        }
        EXPECT_EQ(seen, c.halfWidth) << c.rate << "/" << c.freq << " at " << c.centre;
    }
}

TEST(TrackFilter, BlendsByStrengthAndKeepsAConstant) {
    const int n = 30;
    std::uniform_real_distribution<double> value(-1, 1);
    std::vector<double> v(n), f(n, 4), full(n, 1), half(n, 0.5), none(n, 0);
    for (double& x : v) x = value(Rng());
    const auto smooth = Filtered(v, f, full, 24), blended = Filtered(v, f, half, 24);
    for (int i = 0; i < n; i++) EXPECT_NEAR(blended[i], 0.5 * (v[i] + smooth[i]), 1e-14) << i;
    EXPECT_EQ(Filtered(v, f, none, 24), v);
    EXPECT_EQ(Filtered(v, std::vector<double>(n, 0.0), full, 24), v);
    const std::vector<double> flat(n, 2.75);
    for (double x : Filtered(flat, f, full, 24)) EXPECT_NEAR(x, 2.75, 1e-14);
}

// ---- Filters through a phase ----

// A 40-frame shot at 24 fps whose camera and moving object have noisy solved
// paths in the scene, and a plain phase over the scene.
class PhaseFilterTest : public PhaseSceneTest {
protected:
    static constexpr int kFrames = 40;
    void SetUp() override {
        PhaseSceneTest::SetUp();
        app->SetShotFrameCount(0, kFrames);
        app->SetShotEnd(0, kFrames - 1);
        app->SetShotRate(0, 24);
        std::normal_distribution<double> noise(0, 0.05);
        for (int f = 0; f < kFrames; f++) {
            // Key types vary so the filters' bit handling shows.
            const int type = (f % 3 == 0 ? 0x20 : 0) | (f % 4 == 1 ? 0x1000 : 0);
            app->SetObjHex(cam, f,
                           PathKey(0.1 * f + noise(Rng()), -10 + noise(Rng()), 3 + 0.02 * f + noise(Rng()),
                               0.3 + noise(Rng()), 0.01 * f, noise(Rng()), kKeySet, type),
                           kPathSolved);
            app->SetObjHex(moving, f,
                           PathKey(2 + noise(Rng()), -5 + 0.05 * f + noise(Rng()), 1 + noise(Rng()), 0, 0, 0),
                           kPathSolved);
        }
        app->SetObjFilterFrequency(cam, 0, 4);
        app->SetObjFilterStrength(cam, 0, 1);
        app->SetObjFilterFrequency(moving, 0, 4);
        app->SetObjFilterStrength(moving, 0, 1);
        p = NewPlainPhase();
    }
    std::vector<HexKey> Path(Phase& ph, Pint o, int mode = kPathSolved) {
        std::vector<HexKey> out(kFrames);
        for (int f = 0; f < kFrames; f++) ph.GetObjHex(o, f, out[f], mode);
        return out;
    }
    static std::vector<double> Channel(const std::vector<HexKey>& keys, int c, int from = 0,
                                       int to = kFrames - 1) {
        std::vector<double> out;
        for (int f = from; f <= to; f++) out.push_back(keys[f].v[c]);
        return out;
    }
    int p = -1;
};

TEST_F(PhaseFilterTest, PathFilterSmoothsOnlyTheChosenChannelIntoThePhase) {
    app->SetObjFilterMode(cam, 0x1);  // x only
    auto leaf = Path(*Get(p), cam);
    Get(p)->FilterPathTrack(cam, -1, -1);
    auto ph = Get(p);
    auto got = Path(*ph, cam);
    const auto want =
        Filtered(Channel(leaf, 0), std::vector<double>(kFrames, 4), std::vector<double>(kFrames, 1), 24);
    for (int f = 0; f < kFrames; f++) {
        EXPECT_NEAR(got[f].v[0], want[f], 1e-12) << f;
        // Channel 4 is not keyed on some frames, where the re-spline redraws
        // it (on a straight line here).
        for (int c = 1; c < 6; c++) EXPECT_NEAR(got[f].v[c], leaf[f].v[c], 1e-12) << f << " channel " << c;
        EXPECT_EQ(got[f].flag, kKeySet);
        EXPECT_EQ(got[f].type, (leaf[f].type | 0x1) & ~0x100) << f;
    }
    EXPECT_EQ(got[0].v[0], leaf[0].v[0]);
    EXPECT_EQ(got[kFrames - 1].v[0], leaf[kFrames - 1].v[0]);
    EXPECT_NE(got[20].v[0], leaf[20].v[0]);
    // The scene keeps its own path.
    HexKey scene;
    app->GetObjHex(cam, 20, scene, kPathSolved);
    EXPECT_EQ(scene.v[0], leaf[20].v[0]);
}

// Filtering part of the shot leaves the input's path around it as it was:
// the re-spline treats the input's keys as keys.
TEST_F(PhaseFilterTest, PathFilterOverARangeLeavesTheRestOfThePath) {
    app->SetObjFilterMode(cam, 0x3F);
    auto leaf = Path(*Get(p), cam);
    Get(p)->FilterPathTrack(cam, 10, 25);
    auto got = Path(*Get(p), cam);
    for (int c = 0; c < 6; c++) {
        const auto want =
            Filtered(Channel(leaf, c, 10, 25), std::vector<double>(16, 4), std::vector<double>(16, 1), 24);
        for (int f = 10; f <= 25; f++) EXPECT_NEAR(got[f].v[c], want[f - 10], 1e-12) << f << " channel " << c;
    }
    for (int f = 0; f < kFrames; f++) {
        if (f >= 10 && f <= 25) continue;
        for (int c = 0; c < 6; c++) EXPECT_NEAR(got[f].v[c], leaf[f].v[c], 1e-12) << f << " channel " << c;
        EXPECT_EQ(got[f].type, leaf[f].type) << f;
    }
}

// Distance filter: every position slides along the line from its camera
// (the origin for the camera itself) to the filtered distance.
TEST_F(PhaseFilterTest, DistanceFilterMovesAlongTheLineFromTheCamera) {
    for (Pint o : {cam, moving}) {
        app->SetObjFilterMode(o, 0x80);
        auto ph = Get(p);
        auto leaf = Path(*ph, o, kPathSolvedOrSeed);
        auto camPath = Path(*ph, cam, kPathSolvedOrSeed);
        auto base = [&](int f) {
            return o == cam ? Vector(0, 0, 0) : Vector(camPath[f].v[0], camPath[f].v[1], camPath[f].v[2]);
        };
        std::vector<double> d;
        for (int f = 0; f < kFrames; f++)
            d.push_back(Length(Vector(leaf[f].v[0], leaf[f].v[1], leaf[f].v[2]) - base(f)));
        const auto want = Filtered(d, std::vector<double>(kFrames, 4), std::vector<double>(kFrames, 1), 24);
        ph->FilterDistanceTrack(o, -1, -1);
        auto got = Path(*Get(p), o);
        for (int f = 0; f < kFrames; f++) {
            const Vector before = Vector(leaf[f].v[0], leaf[f].v[1], leaf[f].v[2]) - base(f);
            const Vector after = Vector(got[f].v[0], got[f].v[1], got[f].v[2]) - base(f);
            EXPECT_NEAR(Length(after), want[f], 1e-9) << o << " frame " << f;
            EXPECT_NEAR(Length(Cross(before, after)), 0, 1e-9) << o << " frame " << f;
            EXPECT_GT(Dot(before, after), 0);
            for (int c = 3; c < 6; c++) EXPECT_NEAR(got[f].v[c], leaf[f].v[c], 1e-12);
            EXPECT_EQ(got[f].flag, kKeySet);
            EXPECT_EQ(got[f].type, (leaf[f].type | 0x7) & ~0x700) << f;
        }
        app->SetObjFilterMode(o, 0);
    }
}

// The path filter runs the distance filter after itself when asked, and only
// the distance filter when no path channel is chosen.
TEST_F(PhaseFilterTest, PathFilterChainsTheDistanceFilter) {
    app->SetObjFilterMode(cam, 0x80);
    auto leaf = Path(*Get(p), cam);
    Get(p)->FilterPathTrack(cam, -1, -1);
    auto got = Path(*Get(p), cam);
    EXPECT_NE(Length(Vector(got[20].v[0], got[20].v[1], got[20].v[2])),
              Length(Vector(leaf[20].v[0], leaf[20].v[1], leaf[20].v[2])));
    EXPECT_EQ(got[20].type & 0x7, 0x7);
    // No distance bit: the distance filter alone does nothing.
    int q = NewPlainPhase();
    app->SetObjFilterMode(cam, 0x40);
    Get(q)->FilterDistanceTrack(cam, -1, -1);
    Get(q)->FilterPathTrack(cam, -1, -1);
    EXPECT_EQ(Get(q)->GetObjHasHistory(cam, 0), 1);  // the scene's
    EXPECT_EQ(app->GetSafeType(kClassPhase, q, kColPath, cam), 0);
}

// The field of view is timed by the scene's rate even when the phase
// overrides the shot's rate.
TEST_F(PhaseFilterTest, FOVFilterUsesTheScenesRate) {
    std::normal_distribution<double> noise(0, 0.01);
    for (int f = 0; f < kFrames; f++) app->SetObjSolveFOV(cam, f, 0.8 + noise(Rng()), kKeySet);
    app->SetObjFilterMode(cam, 0x40);
    Get(p)->SetShotRate(0, 10);
    std::vector<double> fov(kFrames);
    for (int f = 0; f < kFrames; f++) Get(p)->GetObjFOV(cam, f, fov[f]);
    const std::vector<double> four(kFrames, 4), one(kFrames, 1);
    const auto want = Filtered(fov, four, one, 24);
    ASSERT_NE(want, Filtered(fov, four, one, 10));
    Get(p)->FilterFOVTrack(cam, -1, -1);
    auto ph = Get(p);
    for (int f = 0; f < kFrames; f++) {
        double v = 0;
        EXPECT_EQ(ph->GetObjSolveFOV(cam, f, v), kKeySet);
        EXPECT_NEAR(v, want[f], 1e-12) << f;
    }
    double scene = 0;
    app->GetObjSolveFOV(cam, 20, scene);
    EXPECT_EQ(scene, fov[20]);
}

// Through a phase too, frames of a late solve that have no position or field
// of view neither drag the solved frames toward the origin and a zero field
// of view nor become keys there.
TEST_F(PhaseFilterTest, FramesWithoutAValueDoNotDragTheDistanceOrFOV) {
    for (int f = 0; f < kFrames; f++) {
        app->SetObjHex(cam, f, f < 10 ? PathKey(0, 0, 0, 0, 0, 0, kKeyNoValue) : PathKey(1, 2, 3, 0, 0, 0),
                       kPathSolved);
        app->SetObjHex(cam, f, PathKey(0, 0, 0, 0, 0, 0, kKeyNoValue), kPathSeed);
        app->SetObjSolveFOV(cam, f, f < 10 ? 0 : 0.9, f < 10 ? kKeyNoValue : kKeySet);
    }
    app->SetObjFilterMode(cam, 0xC0);
    Get(p)->FilterDistanceTrack(cam, -1, -1);
    Get(p)->FilterFOVTrack(cam, -1, -1);
    auto ph = Get(p);
    const auto got = Path(*ph, cam);
    for (int f = 0; f < kFrames; f++) {
        SCOPED_TRACE(f);
        double fov = 0;
        const int fovFlag = ph->GetObjSolveFOV(cam, f, fov);
        EXPECT_NEAR(Length(Vector(got[f].v[0], got[f].v[1], got[f].v[2]) - Vector(1, 2, 3)), 0, 1e-12);
        EXPECT_NEAR(fov, 0.9, 1e-12);
        EXPECT_EQ(got[f].flag == kKeySet, f >= 10);
        EXPECT_EQ(fovFlag == kKeySet, f >= 10);
    }
}

// A last frame past the shot filters through a phase as far as the shot's
// end, and stores nothing beyond it.
TEST_F(PhaseFilterTest, ALastFramePastTheShotFiltersToItsEnd) {
    app->SetObjFilterMode(cam, 0xFF);
    Get(p)->FilterPathTrack(cam, -1, -1);
    Get(p)->FilterFOVTrack(cam, -1, -1);
    const auto whole = Path(*Get(p), cam);
    for (int last : {kFrames + 960, INT_MAX}) {
        SCOPED_TRACE(last);
        const int q = NewPlainPhase();
        Get(q)->FilterPathTrack(cam, 0, last);
        Get(q)->FilterFOVTrack(cam, 0, last);
        auto ph = Get(q), ref = Get(p);
        const auto got = Path(*ph, cam);
        for (int f = 0; f < kFrames; f++) EXPECT_EQ(std::memcmp(&got[f], &whole[f], sizeof(HexKey)), 0) << f;
        for (int f : {kFrames / 2, kFrames + 500}) {
            double a = 0, b = 0;
            EXPECT_EQ(ph->GetObjSolveFOV(cam, f, a), ref->GetObjSolveFOV(cam, f, b)) << f;
            EXPECT_EQ(a, b) << f;
        }
        HexKey k{}, r{};
        EXPECT_EQ(ph->GetObjHex(cam, kFrames + 500, k, kPathSolved),
                  ref->GetObjHex(cam, kFrames + 500, r, kPathSolved));
    }
}

// An empty range filters nothing but still fills the phase's stored path.
TEST_F(PhaseFilterTest, AnEmptyRangeStillRefills) {
    app->SetObjFilterMode(cam, 0x1);
    auto ph = Get(p);
    ph->SetObjHex(cam, 5, PathKey(0, 0, 0, 0, 0, 0, kKeyNoValue), kPathSolved);
    ph->FilterPathTrack(cam, 12, 11);
    HexKey k;
    EXPECT_EQ(Get(p)->GetObjHex(cam, 5, k, kPathSolved), kKeyComputed);
    HexKey k20;
    EXPECT_EQ(Get(p)->GetObjHex(cam, 20, k20, kPathSolved), kKeySet);
}

// ---- Spline fills ----

class SplineFillTest : public PhaseSceneTest {
protected:
    static constexpr int kFrames = 40;
    void SetUp() override {
        PhaseSceneTest::SetUp();
        app->SetShotFrameCount(0, kFrames);
        app->SetShotEnd(0, kFrames - 1);
        p = NewPlainPhase();
    }
    int p = -1;
};

// FOV keys at 0, 10 and 20: one natural cubic through all three, or two
// straight lines when the middle key is linear; the end values hold beyond.
TEST_F(SplineFillTest, FOVFollowsTheSplineBetweenKeys) {
    if (!PythonHas({"scipy"})) GTEST_SKIP() << "scipy missing";
    const std::vector<double> kx = {0, 10, 20}, ky = {0.7, 0.95, 0.6};
    std::vector<double> frames;
    for (int f = 0; f <= 20; f++) frames.push_back(f);
    const auto cubic = ScipyNatural(kx, ky, frames);
    ASSERT_EQ(cubic.size(), frames.size());
    for (int linear : {0, 1}) {
        int q = NewPlainPhase();
        auto ph = Get(q);
        // Key types carry over from the input, so each is set.
        for (int i = 0; i < 3; i++) {
            const int f = static_cast<int>(kx[i]);
            ph->SetObjSolveFOV(cam, f, ky[i], kKeySet);
            ph->SetObjSolveFOVKeyType(cam, f, f == 10 && linear ? 1 : 0);
        }
        ph->CalcFOVSpline(cam);
        auto view = Get(q);
        for (int f = 0; f < kFrames; f++) {
            double v = 0;
            const int status = view->GetObjSolveFOV(cam, f, v);
            if (f % 10 == 0 && f <= 20) {
                EXPECT_EQ(status, kKeySet);
                EXPECT_EQ(v, ky[f / 10]);
                continue;
            }
            EXPECT_EQ(status, kKeyComputed) << f;
            double want = ky[2];
            if (f < 20)
                want = linear ? (f < 10 ? ky[0] + (ky[1] - ky[0]) * f / 10
                                        : ky[1] + (ky[2] - ky[1]) * (f - 10) / 10)
                              : cubic[f];
            EXPECT_NEAR(v, want, 1e-12) << "linear " << linear << " frame " << f;
        }
        EXPECT_EQ(view->GetObjSolveFOVKeyType(cam, 10), linear);
    }
}

TEST_F(SplineFillTest, FOVWithOneKeyOrNone) {
    auto ph = Get(p);
    ph->CalcFOVSpline(cam);
    EXPECT_EQ(Get(p)->GetObjHasFOVHistory(cam), 0);  // nothing written
    ph->SetObjSolveFOV(cam, 7, 0.9, kKeySet);
    ph->CalcFOVSpline(cam);
    for (int f = 0; f < kFrames; f++) {
        double v = 0;
        EXPECT_EQ(Get(p)->GetObjSolveFOV(cam, f, v), f == 7 ? kKeySet : kKeyComputed);
        EXPECT_EQ(v, 0.9);
    }
}

// A phase that stores keys on some frames fills the frames between them with
// the spline of its keys, channel by channel, instead of showing its input's
// path there; the keys stay exact.
TEST_F(SplineFillTest, StoredPathKeysAreJoinedBySplines) {
    if (!PythonHas({"scipy"})) GTEST_SKIP() << "scipy missing";
    const int kf[] = {0, 10, 20, 30};
    const HexKey keys[] = {
        PathKey(0, -10, 3, 0.1, 0.2, 0.0),
        PathKey(2, -9, 4, 0.3, 0.1, 0.05, kKeySet, 0x2),    // y ends a segment here
        PathKey(3, -11, 2, 0.2, 0.4, 0.1, kKeySet, 0x400),  // z not keyed here
        PathKey(1, -10, 5, 0.0, 0.3, 0.0),
    };
    auto ph = Get(p);
    for (int i = 0; i < 4; i++) ph->SetObjHex(cam, kf[i], keys[i], kPathSolved);
    HexKey seed;
    ph->GetObjHex(cam, 5, seed, kPathSeed);
    ph->CalcPathSpline(cam, 0, 1);

    auto view = Get(p);
    auto got = [&](int f) {
        HexKey k;
        view->GetObjHex(cam, f, k, kPathSolvedOrSeed);
        return k;
    };
    std::vector<double> frames;
    for (int f = 0; f < kFrames; f++) frames.push_back(f);
    for (int c = 0; c < 6; c++) {
        std::vector<double> want(kFrames);
        if (c == 1) {
            // Two pieces joined at the linear key at 10.
            auto a = ScipyNatural({0, 10}, {keys[0].v[1], keys[1].v[1]}, frames);
            auto b = ScipyNatural({10, 20, 30}, {keys[1].v[1], keys[2].v[1], keys[3].v[1]}, frames);
            for (int f = 0; f < kFrames; f++) want[f] = f <= 10 ? a[f] : b[f];
        } else if (c == 2) {
            want = ScipyNatural({0, 10, 30}, {keys[0].v[2], keys[1].v[2], keys[3].v[2]}, frames);
        } else {
            want = ScipyNatural({0, 10, 20, 30}, {keys[0].v[c], keys[1].v[c], keys[2].v[c], keys[3].v[c]},
                                frames);
        }
        for (int f = 31; f < kFrames; f++) want[f] = keys[3].v[c];
        for (int f = 0; f < kFrames; f++) {
            const HexKey k = got(f);
            if (f % 10 == 0 && !(f == 20 && c == 2))
                EXPECT_EQ(k.v[c], keys[f / 10].v[c]) << "key " << f << " channel " << c;
            else
                EXPECT_NEAR(k.v[c], want[f], 1e-12) << "frame " << f << " channel " << c;
        }
    }
    for (int f = 0; f < kFrames; f++)
        EXPECT_EQ(got(f).flag, f % 10 == 0 && f <= 30 ? kKeySet : kKeyComputed) << f;
    EXPECT_NE(got(5).v[0], seed.v[0]);
    EXPECT_EQ(got(20).type, 0x400);
}

TEST_F(SplineFillTest, PathFillLeavesAPhaseWithoutAStoredPathAlone) {
    app->SetObjHex(cam, 0, PathKey(1, 2, 3, 0, 0, 0), kPathSolved);
    app->SetObjHex(cam, 9, PathKey(4, 2, 3, 0, 0, 0), kPathSolved);
    Get(p)->CalcPathSpline(cam, 0, 1);
    EXPECT_EQ(app->GetSafeType(kClassPhase, p, kColPath, cam), 0);
    // A phase keeps no seed path to fill.
    Get(p)->SetObjHex(cam, 3, PathKey(0, 0, 0, 0, 0, 0, kKeyNoValue), kPathSolved);
    Get(p)->CalcPathSpline(cam, 1, 1);
    HexKey k;
    EXPECT_EQ(Get(p)->GetObjHex(cam, 3, k, kPathSolved), kKeyNoValue);
}

// Individual path knots at 5 and 15 of a 100-entry path on a 150-frame shot:
// a straight line between them, end values held, nothing past entry 99.
TEST_F(SplineFillTest, IndividualPathFillStopsAtThePathsEnd) {
    app->SetShotFrameCount(0, 150);
    app->SetShotEnd(0, 149);
    auto ph = Get(p);
    const Vector a(1, 2, 3), b(3, -2, 8);
    for (int f = 0; f < 100; f++) ph->SetTrackerIndividualPath(t0, f, Vector(0, 0, 0), kKeyNoValue);
    ph->SetTrackerIndividualPath(t0, 5, a, kKeySet);
    ph->SetTrackerIndividualPath(t0, 15, b, kKeySet);
    ph->CalcTrackerIndividualPath(t0);
    auto view = Get(p);
    EXPECT_EQ(view->GetTrackerIndividualPathLength(t0), 100);
    for (int f = 0; f < 100; f++) {
        Vector got;
        EXPECT_EQ(view->GetTrackerIndividualPath(t0, f, &got), f == 5 || f == 15 ? kKeySet : kKeyComputed);
        const Vector want = f <= 5 ? a : f >= 15 ? b : a + (b - a) * ((f - 5) / 10.0);
        EXPECT_NEAR(Length(got - want), 0, 1e-5) << f;  // stored as floats
    }
}

TEST_F(SplineFillTest, IndividualPathFollowsOneSplineThroughAllKnots) {
    if (!PythonHas({"scipy"})) GTEST_SKIP() << "scipy missing";
    auto ph = Get(p);
    const std::vector<double> kx = {2, 9, 20, 31};
    const std::vector<double> xs = {0.5, 1.25, -0.75, 2.0}, ys = {1, 3, 2, 0}, zs = {4, 4.5, 6, 5};
    for (int f = 0; f < kFrames; f++) ph->SetTrackerIndividualPath(t0, f, Vector(0, 0, 0), kKeyNoValue);
    for (int i = 0; i < 4; i++)
        ph->SetTrackerIndividualPath(t0, static_cast<int>(kx[i]), Vector(xs[i], ys[i], zs[i]), kKeySet);
    ph->CalcTrackerIndividualPath(t0);
    std::vector<double> frames;
    for (int f = 0; f < kFrames; f++) frames.push_back(f < 2 ? 2 : f > 31 ? 31 : f);
    const auto wx = ScipyNatural(kx, xs, frames), wy = ScipyNatural(kx, ys, frames),
               wz = ScipyNatural(kx, zs, frames);
    auto view = Get(p);
    for (int f = 0; f < kFrames; f++) {
        Vector got;
        view->GetTrackerIndividualPath(t0, f, &got);
        EXPECT_NEAR(got.x, wx[f], 1e-5) << f;
        EXPECT_NEAR(got.y, wy[f], 1e-5) << f;
        EXPECT_NEAR(got.z, wz[f], 1e-5) << f;
    }
}

}  // namespace
}  // namespace corvex::test
