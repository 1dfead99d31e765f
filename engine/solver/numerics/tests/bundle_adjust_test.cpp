// The damped bundle step and the adjustment driver on a shot-kit orbit: from
// disturbed poses and points back to the noise floor, on the calling thread
// and on a pool; the failure messages and why an adjustment ended.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/scenedb/cvxi.h"
#include "engine/solver/driver/lens_trace.h"
#include "engine/solver/driver/obj_trace.h"
#include "engine/solver/numerics/tests/bundle_fixture.h"
#include "engine/solver/numerics/tests/numerics_fixtures.h"
#include "testsupport/number_exchange.h"
#include "testsupport/testsupport.h"

using namespace corvex::shotkit;
using numerics_test::PoolScope;

namespace {

ShotKitOptions Orbit(int last, int points, double noise) {
    ShotKitOptions o;
    o.seed = 21;
    o.cameras[0].last = last;
    o.cameras[0].path.sweepDeg = 120;
    o.points.count = points;
    o.noisePixels = noise;
    return o;
}

class BundleAdjustTest : public bundle_test::BundleTest {
protected:
    void TearDown() override {
        if (app) app->messageCallback = nullptr;
        BundleTest::TearDown();
    }

    // The orbit's model at the true solution (disturbed by `disturb`), the
    // messages of the solve collected.
    Crank& Setup(const ShotKitOptions& o, double disturb) {
        Crank& c = Make(o);
        messages.clear();
        app->messageCallback = [this](const char* t) { messages.emplace_back(t); };
        std::mt19937_64 rng(3);
        std::uniform_real_distribution<double> u(-1, 1);
        Matrix w(3, 1), dR(3, 3), R(3, 3);
        for (const CameraTruth& ct : truth.cameras) {
            ObjTrace* cam = c.object[ct.object];
            for (int f = 0; f < cam->nframe; f++) {
                cam->SetPathFromTransform(f, ct.pose[cam->realFrame[f]]);
                for (int k = 0; k < 3; k++) w.data[k] = disturb * 0.02 * u(rng);
                dR.FromXYZ(w);
                R.Mul(dR, cam->Rc[f]);
                cam->Rc[f] = R;
                for (int a = 0; a < 3; a++) cam->Pc[f].data[a] += disturb * 0.5 * u(rng);
            }
            for (PtTrace* t : cam->pt) {
                for (const TrackerTruth& tt : truth.trackers)
                    if (tt.tracker == t->tk) SetV3(t->pos, tt.pos);
                for (int a = 0; a < 3; a++) t->pos.data[a] += disturb * 1.0 * u(rng);
            }
        }
        c.maxIterations = 60;
        c.timer.Start();
        return c;
    }

    bool Said(const std::string& text) const {
        for (const std::string& m : messages)
            if (m == text) return true;
        return false;
    }

    std::vector<std::string> messages;
};

TEST_F(BundleAdjustTest, ConvergesFromDisturbedPosesAndPointsWithoutNoise) {
    PoolScope serial(0);
    Crank& c = Setup(Orbit(39, 60, 0), 1);
    ASSERT_EQ(c.Bundle(), 1);
    EXPECT_LT(c.NetRMS(0), 0.01 / 960.0);  // 0.01 hpix on a 1920-pixel image
    EXPECT_LT(c.object[truth.cameras[0].object]->neterr, 0.01);
    EXPECT_GT(c.bundle_iterations, 0);
    EXPECT_TRUE(c.bundleEnd == Crank::kBundleConverged || c.bundleEnd == Crank::kBundleStalled)
        << c.bundleEnd;
    EXPECT_TRUE(Said("Beginning optimization: 1/0 objs, 40/0 frms, " + std::to_string(c.object[0]->apoint) +
                     "/0 pts active/remaining."));
    EXPECT_EQ(app->solveCancel.load(), 0);
}

// The whole adjustment ends at the noise floor, and on no pool, on 1, 3 and
// 8 workers and in repeated 8-worker runs with the same bits: error, step
// count, every pose and every point.
TEST_F(BundleAdjustTest, ReachesTheNoiseFloorBitForBitOnEveryPool) {
    double floorHpix = 0;
    struct Run {
        double hpix = 0, rms = 0;
        int iterations = 0;
        std::vector<double> values;
    };
    std::vector<Run> runs;
    for (int threads : {0, 1, 3, 8, 8, 8}) {
        SCOPED_TRACE(threads);
        PoolScope pool(threads);
        Crank& c = Setup(Orbit(39, 60, 0.5), 0);
        c.NetRMS(0);
        floorHpix = c.object[truth.cameras[0].object]->neterr;
        Setup(Orbit(39, 60, 0.5), 1);
        ASSERT_EQ(crank->Bundle(), 1);
        Run r;
        r.rms = crank->NetRMS(1);
        ObjTrace* cam = crank->object[truth.cameras[0].object];
        r.hpix = cam->neterr;
        r.iterations = crank->bundle_iterations;
        for (int f = 0; f < cam->nframe; f++) {
            r.values.insert(r.values.end(), cam->Pc[f].data, cam->Pc[f].data + 3);
            r.values.insert(r.values.end(), cam->Rc[f].data, cam->Rc[f].data + 9);
        }
        for (PtTrace* t : cam->pt) r.values.insert(r.values.end(), t->pos.data, t->pos.data + 3);
        runs.push_back(r);
    }
    EXPECT_GT(floorHpix, 0.3);
    EXPECT_LT(runs[0].hpix, 1.05 * floorHpix);
    EXPECT_GT(runs[0].hpix, 0.8 * floorHpix);
    for (size_t i = 1; i < runs.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(runs[i].hpix, runs[0].hpix);
        EXPECT_EQ(runs[i].rms, runs[0].rms);
        EXPECT_EQ(runs[i].iterations, runs[0].iterations);
        ASSERT_EQ(runs[i].values.size(), runs[0].values.size());
        size_t differ = 0;
        for (size_t k = 0; k < runs[0].values.size(); k++) differ += runs[i].values[k] != runs[0].values[k];
        EXPECT_EQ(differ, 0u);
    }
}

// "Always slow" takes the singular-value solve from the first step on, and
// says nothing about a solution that is not crisp.
TEST_F(BundleAdjustTest, AlwaysSlowSolvesWithoutCrispnessWarnings) {
    PoolScope serial(0);
    Crank& c = Setup(Orbit(19, 30, 0), 1);
    c.troubleMode = 3;
    ASSERT_EQ(c.Bundle(), 1);
    EXPECT_EQ(c.latch_SVD, 1);
    EXPECT_LT(c.object[0]->neterr, 0.01);
    for (const std::string& m : messages) EXPECT_EQ(m.find("crisp"), std::string::npos) << m;
}

// A NaN observation gives a non-finite point increment: the step fails, the
// driver ends with its end message and stops the solve.
TEST_F(BundleAdjustTest, NaNStopsTheSolveWithItsMessage) {
    PoolScope serial(0);
    Crank& c = Setup(Orbit(19, 30, 0), 1);
    c.object[0]->pt[3]->samples[5].x = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(c.Bundle(), 0);
    EXPECT_TRUE(Said("\rInfinity/NaN encountered(Y), stopping"));
    EXPECT_EQ(c.bundleEnd, Crank::kBundleFailed);
    EXPECT_EQ(app->solveCancel.load(), 1);
}

// Half the frames and a third of the trackers not solved yet: the start
// message counts them as remaining, and the progress weighs frames 66 and
// trackers 34.
TEST_F(BundleAdjustTest, StartMessageCountsTheRemainingWork) {
    Crank& c = Setup(Orbit(39, 60, 0), 0);
    ObjTrace* o = c.object[0];
    ASSERT_EQ(o->nframe, 40);
    ASSERT_EQ(o->np, 60);
    for (int f = 20; f < 40; f++) o->SetCamValid(f, 0);
    for (int i = 40; i < 60; i++) o->pt[i]->valid = 0;
    c.SetupBundle();
    messages.clear();
    c.BundleStartMessage();
    EXPECT_EQ(messages, std::vector<std::string>{"Beginning optimization: 1/0 objs, 20/20 frms, 40/20 pts "
                                                 "active/remaining."});
    EXPECT_NEAR(c.solveProgress, (66.0 * 20 / 40 + 34.0 * 40 / 60) / 100, 1e-15);
}

TEST_F(BundleAdjustTest, FrameWithoutTrackersAbortsBeforeAnyStep) {
    PoolScope serial(0);
    Crank& c = Setup(Orbit(19, 30, 0), 1);
    for (PtTrace* t : c.object[0]->pt) t->samples[7].weight = 0;
    EXPECT_EQ(c.Bundle(), 0);
    EXPECT_TRUE(Said("*** CRUCIAL: Some active frames no longer have any trackers, abort. ****"));
    EXPECT_TRUE(Said("Use 'Unsolve frames' on Advanced Solver Settings to fix this."));
    EXPECT_EQ(c.bundleEnd, Crank::kBundleNoTrackers);
    EXPECT_EQ(app->solveCancel.load(), 1);
}

TEST_F(BundleAdjustTest, IterationCapStopsOnlyWhenAsked) {
    PoolScope serial(0);
    for (int stop : {0, 1}) {
        Crank& c = Setup(Orbit(19, 30, 0), 1);
        app->solveCancel = 0;
        c.maxIterations = 2;
        c.stopOnIterations = stop;
        c.stopOnHPix = 0;
        EXPECT_EQ(c.Bundle(), stop ? 0 : 1);
        EXPECT_EQ(c.bundle_iterations, 2);
        EXPECT_EQ(Said("Reached the maximum iteration count, stopping for artist intervention."), stop != 0);
        EXPECT_EQ(c.bundleEnd, stop ? Crank::kBundleFailed : Crank::kBundleIterationCap);
    }
    // No step at all: the end message still comes; an object over the error
    // limit speaks instead of the cap.
    for (double limit : {15.0, 0.0}) {
        Crank& c = Setup(Orbit(19, 30, 0), 1);
        c.maxIterations = 0;
        c.stopOnIterations = 1;
        c.stopOnHPix = limit;
        EXPECT_EQ(c.Bundle(), 0);
        EXPECT_EQ(c.bundle_iterations, 0);
        EXPECT_TRUE(Said("\rOptimization complete, 0 iterations, RMS error 37.96 hpix (FOV 50.0 deg)"));
        EXPECT_EQ(Said("Camera01: Error of 38.0 exceeds 15.0 hpix error limit, stopping solve for artist "
                       "intervention."),
                  limit != 0);
        EXPECT_EQ(Said("Reached the maximum iteration count, stopping for artist intervention."), limit == 0);
    }
}

// The step returns 1 for a converged, a cancelled and a skipped step alike;
// which it was is kept for the driver.
TEST_F(BundleAdjustTest, StepRecordsWhyItReturnedOne) {
    PoolScope serial(0);
    {
        Crank& c = Setup(Orbit(19, 30, 0), 0);
        c.SetupBundle();
        double s = 1;
        int r = 0;
        for (int i = 0; i < 20 && r == 0; i++) r = c.BundleStep(s);
        EXPECT_EQ(r, 1);
        EXPECT_EQ(c.stepEnd, Crank::kStepConverged);
    }
    {
        // A frame block that cannot be decomposed, after the grace period,
        // with "Advance and hope": 1, nothing applied.
        Crank& c = Setup(Orbit(19, 30, 0), 1);
        c.SetupBundle();
        c.troubleMode = 1;
        c.timer = uTimer();  // never started: reads as long ago
        c.object[0]->Pc[4].data[0] = std::numeric_limits<double>::quiet_NaN();
        const double before = c.object[0]->pt[0]->pos.data[0];
        double s = 1;
        EXPECT_EQ(c.BundleStep(s), 1);
        EXPECT_EQ(c.stepEnd, Crank::kStepAdvanceAndHope);
        EXPECT_TRUE(Said("\rWarning: not a crisp solution, advancing to next step and hoping for the best."));
        EXPECT_EQ(c.object[0]->pt[0]->pos.data[0], before);
        // Stop mode: -1.
        c.troubleMode = 0;
        EXPECT_EQ(c.BundleStep(s), -1);
        EXPECT_TRUE(Said("\rNot a crisp solution, stopping the solve for examination and repair."));
        // Within the grace period the safer solve cannot mend a broken block.
        c.timer.Start();
        EXPECT_EQ(c.BundleStep(s), 1);
        EXPECT_EQ(c.stepEnd, Crank::kStepGaveUp);
        EXPECT_TRUE(Said("\r*** Solution has deteriorated, impossible to continue"));
        EXPECT_EQ(app->solveCancel.load(), 1);
        app->solveCancel = 0;
    }
}

// scipy's least-squares solver from the same start on the same residuals
// (each observation's weighted image error through the plain quadratic
// lens, the vertical one over the aspect; the field of view's scale solved
// too when the lens is of unknown fixed field of view, the quadratic
// coefficient when it is solved, each frame's field of view of a zooming
// lens). Input: frames, points, observations, image width, whether the
// scale, the distortion and the per-frame fields of view are solved; the
// start and the end (per frame the rotation rows, the position and the
// field-of-view ratio; the points; the scale; the quadratic coefficient);
// each observation's frame, point, x, y, weight, per-frame scale ratio and
// aspect. Output: the peer's final cost, the cost of the end given, and that
// end's error in hpix.
const char* const kScipyBundle = R"(
import sys, numpy as np
from scipy.optimize import least_squares
from scipy.sparse import lil_matrix
from scipy.spatial.transform import Rotation
v = np.array([float(x) for x in sys.stdin.read().split()])
nf, npt, no, width, fov, dist, zoom = (int(x) for x in v[:7])
k = 7
def state(k):
    cams = v[k:k + 13 * nf].reshape(nf, 13)
    k += 13 * nf
    pts = v[k:k + 3 * npt].reshape(npt, 3)
    return cams, pts, v[k + 3 * npt], v[k + 3 * npt + 1], k + 3 * npt + 2
c0, p0, g0, d0, k = state(k)
c1, p1, g1, d1, k = state(k)
ob = v[k:k + 7 * no].reshape(no, 7)
f, j = ob[:, 0].astype(int), ob[:, 1].astype(int)
def pack(cams, pts, g, d):
    rv = Rotation.from_matrix(cams[:, :9].reshape(-1, 3, 3)).as_rotvec()
    x = np.concatenate([np.hstack([rv, cams[:, 9:12 + zoom]]).ravel(), pts.ravel()])
    if fov: x = np.append(x, g)
    if dist: x = np.append(x, d)
    return x
def resid(x):
    m = 6 + zoom
    cams = x[:m * nf].reshape(nf, m)
    pts = x[m * nf:m * nf + 3 * npt].reshape(npt, 3)
    g = x[m * nf + 3 * npt] if fov else g0
    d = x[-1] if dist else d0
    p = Rotation.from_rotvec(cams[f, :3]).apply(pts[j] - cams[f, 3:6])
    s, w, a = (cams[f, 6] if zoom else ob[:, 5]) * g, ob[:, 4], ob[:, 6]
    u, t = s * p[:, 0] / -p[:, 2], -s * a * p[:, 1] / -p[:, 2]
    q = 1 + d * ((a * u) ** 2 + t ** 2)
    return np.concatenate([w * (ob[:, 2] - u * q), w * (ob[:, 3] - t * q) / a])
m = 6 + zoom
n = m * nf + 3 * npt + fov + dist
S = lil_matrix((2 * no, n), dtype=int)
for r in (np.arange(no), no + np.arange(no)):
    for q in range(m):
        S[r, m * f + q] = 1
    for q in range(3):
        S[r, m * nf + 3 * j + q] = 1
    for q in range(fov + dist):
        S[r, n - 1 - q] = 1
peer = least_squares(resid, pack(c0, p0, g0, d0), jac_sparsity=S, x_scale='jac', ftol=1e-12, xtol=1e-12,
                     gtol=1e-12, max_nfev=200)
e = resid(pack(c1, p1, g1, d1))
print(0.5 * np.sum(peer.fun ** 2), 0.5 * np.sum(e ** 2), width * np.sqrt(np.sum(e ** 2) / np.sum(ob[:, 4] ** 2)) / 2)
)";

// The adjustment ends at the minimum scipy finds from the same start (no
// worse than one part in a million), and the error it reports is that of the
// solution it leaves.
TEST_F(BundleAdjustTest, EndsAtTheMinimumScipyFindsFromTheSameStart) {
    if (!corvex::test::PythonHas({"numpy", "scipy"})) GTEST_SKIP() << "no scipy";
    struct Case {
        int last, points;
        double noise, disturb;
        int lensMode;       // 0 known, 1 fixed unknown field of view, 2 zooming
        double scaleStart;  // the field of view's scale at the start, times the true one
        int threads;
        double distort = 0;  // the lens's quadratic coefficient
        bool findDistort = false;
        double shortFraction = 0, dropRate = 0;
    } const cases[] = {{19, 30, 0.5, 1, 0, 1, 0},
                       {29, 40, 2.0, 4, 0, 1, 0},
                       {39, 60, 0.5, 6, 0, 1, 0},
                       {19, 30, 0.5, 1, 1, 1.03, 0},
                       // On a pool, with enough frames and points for the tiled reduction.
                       {59, 100, 0.5, 2, 1, 1.03, 4},
                       // The quadratic distortion solved from half its value.
                       {19, 30, 0.5, 1, 0, 1, 0, 0.05, true},
                       {59, 100, 0.5, 2, 1, 1.02, 4, -0.04, true},
                       // A zooming lens: a field of view per frame, in the frame blocks.
                       {19, 30, 0.5, 1, 2, 1, 0},
                       {59, 100, 0.5, 2, 2, 1, 4, 0.05, true},
                       // Short tracks with gaps over a wide sweep: tiles that no frame
                       // reaches are skipped by the factorisation.
                       {79, 160, 0.5, 2, 1, 1.02, 4, 0, false, 0.6, 0.1}};
    for (const Case& k : cases) {
        PoolScope serial(k.threads);
        SCOPED_TRACE(std::to_string(k.last + 1) + " frames, lens mode " + std::to_string(k.lensMode));
        ShotKitOptions o = Orbit(k.last, k.points, k.noise);
        o.cameras[0].lens.lensMode = k.lensMode;
        o.cameras[0].lens.distort = k.distort;
        o.shortFraction = k.shortFraction;
        o.dropRate = k.dropRate;
        o.cameras[0].path.sweepDeg = k.shortFraction > 0 ? 240 : 120;
        Crank& c = Setup(o, k.disturb);
        ObjTrace* cam = c.object[truth.cameras[0].object];
        LensTrace* L = cam->lens;
        if (k.lensMode == 2)
            for (int f = 0; f < L->nframe; f++) L->sclrat[f] *= 1 + 0.02 * std::sin(f);
        if (k.findDistort) {
            L->find_quadratic = 1;
            L->model.distort *= 0.5;
        }
        L->gscl *= k.scaleStart;
        auto state = [&] {
            std::vector<double> v;
            for (int f = 0; f < cam->nframe; f++) {
                v.insert(v.end(), cam->Rc[f].data, cam->Rc[f].data + 9);
                v.insert(v.end(), cam->Pc[f].data, cam->Pc[f].data + 3);
                v.push_back(L->sclrat[f]);
            }
            for (PtTrace* t : cam->pt) v.insert(v.end(), t->pos.data, t->pos.data + 3);
            v.push_back(L->gscl);
            v.push_back(L->model.distort);
            return v;
        };
        const std::vector<double> start = state();
        const double startScale = L->gscl, startDistort = L->model.distort;
        ASSERT_EQ(c.Bundle(), 1);
        if (k.threads > 0) EXPECT_GT(c.reduce_block, 0);
        if (k.shortFraction > 0) EXPECT_NE(std::count(c.tileState.begin(), c.tileState.end(), 0), 0);
        c.NetRMS(0);
        std::vector<double> obs;
        int count = 0;
        for (int j = 0; j < cam->np; j++) {
            const PtTrace* t = cam->pt[j];
            ASSERT_TRUE(t->valid) << "tracker " << j << " dropped";
            for (int f = 0; f < cam->nframe && f < t->nframe; f++) {
                const PtSample& sm = t->samples[f];
                if (sm.weight == 0) continue;
                obs.insert(obs.end(), {double(f), double(j), sm.x, sm.y, sm.weight, L->sclrat[f], L->aspect});
                count++;
            }
        }
        // The peer scales the frame ratios by its own scale; a known lens
        // keeps the start's.
        std::vector<double> in = {double(cam->nframe),    double(cam->np),         double(count),
                                  double(L->img_width),   double(k.lensMode == 1), double(k.findDistort),
                                  double(k.lensMode == 2)};
        in.insert(in.end(), start.begin(), start.end());
        const std::vector<double> end = state();
        in.insert(in.end(), end.begin(), end.end());
        in.insert(in.end(), obs.begin(), obs.end());
        const std::vector<double> got = corvex::test::ParseNumbers(
            corvex::test::RunPython(kScipyBundle, {}, corvex::test::NumbersLine(in)));
        ASSERT_EQ(got.size(), 3u);
        const double peerCost = got[0], ourCost = got[1], ourHpix = got[2];
        EXPECT_LE(ourCost, peerCost * (1 + 1e-6)) << "peer " << peerCost << " ours " << ourCost;
        EXPECT_NEAR(cam->neterr, ourHpix, 1e-9 * ourHpix);
        if (k.lensMode == 1) {
            EXPECT_NE(L->gscl, startScale);
        }
        if (k.findDistort) {
            EXPECT_NE(L->model.distort, startDistort);
        }
    }
}

// Non-finite input fails the adjustment with the reason, on the calling thread
// and on a pool, and the error it measures and shows is not finite either: an
// error shown as 0 would read as a perfect solve and pass any error limit.
TEST_F(BundleAdjustTest, NonFiniteInputFailsTheAdjustmentAndShowsItsError) {
    const float nanF = std::numeric_limits<float>::quiet_NaN(), infF = std::numeric_limits<float>::infinity();
    const double nanD = std::numeric_limits<double>::quiet_NaN();
    const std::string nanStep = "\rInfinity/NaN encountered(Y), stopping",
                      broken = "\r*** Solution has deteriorated, impossible to continue";
    struct Case {
        const char* name;
        std::function<void(ObjTrace*)> spoil;
        const std::string& message;
    } const cases[] = {
        {"NaN y", [&](ObjTrace* o) { o->pt[3]->samples[5].y = nanF; }, nanStep},
        {"infinite x", [&](ObjTrace* o) { o->pt[3]->samples[5].x = infF; }, nanStep},
        {"NaN weight", [&](ObjTrace* o) { o->pt[3]->samples[5].weight = nanF; }, broken},
        {"infinite weight", [&](ObjTrace* o) { o->pt[3]->samples[5].weight = infF; }, broken},
        {"NaN start point", [&](ObjTrace* o) { o->pt[3]->pos.data[1] = nanD; }, broken},
        {"NaN start position", [&](ObjTrace* o) { o->Pc[4].data[2] = nanD; }, broken},
        {"NaN start rotation", [&](ObjTrace* o) { o->Rc[4].data[4] = nanD; }, broken},
    };
    for (int threads : {0, 4})
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.name) + ", " + std::to_string(threads) + " workers");
            PoolScope pool(threads);
            Crank& c = Setup(Orbit(19, 30, 0), 1);
            c.stopOnHPix = 0;
            app->solveCancel = 0;
            ObjTrace* cam = c.object[0];
            k.spoil(cam);
            EXPECT_EQ(c.Bundle(), 0);
            EXPECT_EQ(app->solveCancel.load(), 1);
            EXPECT_TRUE(c.bundleEnd == Crank::kBundleFailed || c.bundleEnd == Crank::kBundleCancelled)
                << c.bundleEnd;
            EXPECT_TRUE(Said(k.message));
            c.NetRMS(0);
            EXPECT_FALSE(std::isfinite(cam->neterr)) << cam->neterr;
            EXPECT_FALSE(std::isfinite(cam->pt[3]->err)) << cam->pt[3]->err;
            std::string end;
            for (const std::string& m : messages)
                if (m.rfind("\rOptimization complete", 0) == 0) end = m;
            EXPECT_EQ(end.find("RMS error 0.00 hpix"), std::string::npos) << end;
            EXPECT_TRUE(end.find("nan") != std::string::npos || end.find("inf") != std::string::npos) << end;
        }
}

// Scenes that do not determine their solution: the adjustment may end
// anywhere along what is left free, but it ends with every pose and point
// finite and a finite error when it says it succeeded, or fails and stops the
// solve.
TEST_F(BundleAdjustTest, DegenerateScenesEndFiniteOrFailSayingSo) {
    struct Case {
        const char* name;
        std::function<void(ShotKitOptions&)> scene;
        bool freeGauge;
    } const cases[] = {
        {"points on a line",
         [](ShotKitOptions& o) {
             o.points.halfSize = {40, 0, 0};
         },
         false},
        {"all points at one place",
         [](ShotKitOptions& o) {
             o.points.halfSize = {0, 0, 0};
         },
         false},
        {"points on a plane",
         [](ShotKitOptions& o) {
             o.points.halfSize = {40, 40, 0};
         },
         false},
        {"a camera that only turns, its position solved",
         [](ShotKitOptions& o) {
             o.cameras[0].path.kind = PathKind::Pan;
             o.cameras[0].path.sweepDeg = 20;
         },
         false},
        {"a camera that moves 0.01",
         [](ShotKitOptions& o) {
             o.cameras[0].path.kind = PathKind::Dolly;
             o.cameras[0].path.travel = 0.01;
         },
         false},
        {"no gauge held", [](ShotKitOptions&) {}, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        PoolScope serial(0);
        ShotKitOptions o = Orbit(29, 40, 0.5);
        k.scene(o);
        Crank& c = Setup(o, 1);
        app->solveCancel = 0;
        c.maxIterations = 100;
        ObjTrace* cam = c.object[truth.cameras[0].object];
        if (k.freeGauge) {
            // No temporary constraints hold the scene's position, turn and size.
            cam->ResetAllHardwired();
            cam->seed_mode = 9;
        }
        const int r = c.Bundle();
        for (int f = 0; f < cam->nframe; f++) {
            for (int i = 0; i < 9; i++) ASSERT_TRUE(std::isfinite(cam->Rc[f].data[i])) << "frame " << f;
            for (int i = 0; i < 3; i++) ASSERT_TRUE(std::isfinite(cam->Pc[f].data[i])) << "frame " << f;
        }
        for (const PtTrace* t : cam->pt)
            for (int i = 0; i < 3; i++) ASSERT_TRUE(std::isfinite(t->pos.data[i])) << t->tk;
        c.NetRMS(0);
        if (r == 1) {
            EXPECT_EQ(app->solveCancel.load(), 0);
            EXPECT_TRUE(std::isfinite(cam->neterr));
        } else {
            EXPECT_EQ(app->solveCancel.load(), 1);
            EXPECT_FALSE(messages.empty());
        }
    }
}

// Trackers that the adjustment catches as runaways (here: behind the camera
// on their first frame), all of them or all those of some frames: what is
// left measures nothing there, and an adjustment that ended "converged" at
// 0 hpix would hand the solve poses that nothing holds. It stops the solve
// as a layout with such frames does, on the calling thread and on a pool.
TEST_F(BundleAdjustTest, CatchingEveryTrackerOfAFrameStopsTheSolve) {
    struct Case {
        const char* name;
        bool halfEndEarly;  // every other tracker sound but ends at frame 9, the rest caught
    } const cases[] = {{"every tracker caught", false}, {"frames 10-19 lose all theirs", true}};
    for (int threads : {0, 4})
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.name) + ", " + std::to_string(threads) + " workers");
            PoolScope pool(threads);
            Crank& c = Setup(Orbit(19, 30, 0), 0);
            c.stopOnHPix = 0;
            app->solveCancel = 0;
            ObjTrace* cam = c.object[0];
            for (int j = 0; j < cam->np; j++) {
                PtTrace* t = cam->pt[j];
                if (k.halfEndEarly && j % 2 == 0) {
                    for (int f = 10; f < t->nframe; f++) t->samples[f].weight = 0;
                    continue;
                }
                // Mirrored through the camera of its first frame.
                ASSERT_GE(t->fFirst, 0);
                const double* Q = cam->Pc[t->fFirst].data;
                for (int i = 0; i < 3; i++) t->pos.data[i] = 2 * Q[i] - t->pos.data[i];
            }
            EXPECT_EQ(c.Bundle(), 0);
            EXPECT_EQ(app->solveCancel.load(), 1);
            EXPECT_EQ(c.bundleEnd, Crank::kBundleNoTrackers);
            EXPECT_TRUE(Said("Caught " + std::to_string(k.halfEndEarly ? 15 : 30) + " runaway trackers"));
            EXPECT_TRUE(Said("*** CRUCIAL: Some active frames no longer have any trackers, abort. ****"));
            EXPECT_TRUE(Said("Use 'Unsolve frames' on Advanced Solver Settings to fix this."));
            for (const std::string& m : messages)
                EXPECT_EQ(m.find("RMS error 0.00 hpix"), std::string::npos) << m;
        }
}

}  // namespace
