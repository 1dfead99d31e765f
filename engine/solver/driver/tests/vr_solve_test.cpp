// Whole solves of the shot kit's 360-degree camera through the engine's scene
// solve: the walk must land on the truth once the free similarity is taken
// out, end at the noise floor in the 360-degree error units, and be the same
// to the last bit on one and eight threads.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/scene/object_solver.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/driver/tests/model_fixture.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/sanitizer.h"
#include "testsupport/shot_kit_test.h"
#include "testsupport/solve_check.h"
#include "testsupport/vr_shot.h"

namespace corvex::shotkit {
namespace {

// The whole 200-frame walk in the optimised build; a shorter one under the
// sanitizers keeps the run to a few seconds.
#if CORVEX_UNDER_ASAN
constexpr int kWalkFrames = 60;
#else
constexpr int kWalkFrames = 200;
#endif

class VRSolveTest : public corvex::test::ShotKitSceneTest {
protected:
    void BuildVR(const VRShotOptions& o) {
        std::string err;
        ASSERT_EQ(BuildVRShot(*app, o, truth, &err), 1) << err;
    }
    int SolveOn(int threads) {
        Pool(threads);
        return Solve();
    }
    // The shot kit's flat orbit (camera 0) beside a second camera walking
    // among the same points, its shot made 360-degree and its own trackers
    // tracked again on the sphere (camera 1).
    void BuildFlatBeside360(double noise) {
        ShotKitOptions o;
        o.seed = 3;
        ShotCamera walk;
        walk.path.kind = PathKind::Dolly;
        walk.path.distance = 10;
        walk.path.height = 0;
        walk.path.travel = 30;
        walk.path.direction = Vector(1, 0.3, 0);
        o.cameras = {ShotCamera{}, walk};
        o.points.count = 70;
        o.noisePixels = noise;
        Build(o);
        CameraTruth& ct = truth.cameras[1];
        app->SetShotRefAspect(ct.shot, 2);
        app->SetShotSrcAspect(ct.shot, 2);
        app->SetShotAspect(ct.shot, 2);
        app->SetShotPreVRMode(ct.shot, 1);
        ct.aspect = 2;
        std::fill(ct.fov.begin(), ct.fov.end(), 0.0);
        std::mt19937_64 rng(103);
        std::normal_distribution<double> normal(0, 1);
        for (TrackerTruth& tt : truth.trackers) {
            if (tt.camera != 1) continue;
            for (int f = 0; f <= ct.last; f++) {
                tt.exact[f] = EquirectSample(WorldToCamera(ct.pose[f], tt.pos, false));
                PoinT p = tt.exact[f] +
                          PoinT(normal(rng) * noise * 2 / ct.width, normal(rng) * noise * 4 / ct.width);
                p.x -= p.x > 1 ? 2 : p.x < -1 ? -2 : 0;
                p.y = std::clamp(p.y, -1.0, 1.0);
                tt.observed[f] = p;
                tt.stored[f] = tt.visible[f] = 1;
                app->SetTrackerHistory(tt.tracker, f, TrackProcessed | TrackEnabled | TrackValid, p, 1.0, 1);
            }
        }
        app->ReloadShots();
    }
    // Trackers 0, 7, 14, ... (count of them) follow no feature: on every
    // frame f each stored position becomes moved(observed, f), taken back
    // into the panorama across its seam.
    template <typename Moved>
    void SpoilTrackers(int count, Moved moved) {
        constexpr int kStored = TrackProcessed | TrackEnabled | TrackValid;
        for (int k = 0; k < count; k++) {
            TrackerTruth& tt = truth.trackers[static_cast<size_t>(k * 7)];
            for (int f = 0; f < int(tt.observed.size()); f++) {
                PoinT p = moved(tt.observed[f], f);
                p.x -= p.x > 1 ? 2 : p.x < -1 ? -2 : 0;
                app->SetTrackerHistory(tt.tracker, f, kStored, p, 1.0, 1);
            }
        }
        app->ReloadShots();
    }
    // The kept run again set aside none but the first count trackers spoilt
    // by the walks below (every seventh from the first, Pt001, Pt008, ...):
    // a sound one set aside is left unsolved.
    void ExpectOnlySetAside(int count) const {
        const std::string mark = "Set aside, left unsolved: ";
        for (const std::string& line : lines) {
            const size_t at = line.find(mark);
            if (at == std::string::npos) continue;
            std::string names = line.substr(at + mark.size());
            if (!names.empty() && names.back() == '.') names.pop_back();
            for (size_t from = 0; from < names.size();) {
                const size_t end = std::min(names.find(", ", from), names.size());
                const std::string name = names.substr(from, end - from);
                const int k = std::atoi(name.c_str() + 2) - 1;
                EXPECT_TRUE(name.rfind("Pt", 0) == 0 && k % 7 == 0 && k / 7 < count) << name << "\n" << Log();
                from = end + 2;
            }
        }
    }
    // Each noise the judgement told in the log is below most (hpix).
    void ExpectNoiseToldBelow(double most) const {
        int told = 0;
        for (const std::string& line : lines) {
            size_t at = line.find("own noise ");
            if (at == std::string::npos) continue;
            at += 10;
            if (line.compare(at, 3, "of ") == 0) at += 3;
            told++;
            EXPECT_LT(std::atof(line.c_str() + at), most) << line;
        }
        EXPECT_GT(told, 0) << Log();
    }
    static void Print(const char* what, const SolveCheck& c) {
        std::printf(
            "%s: %d frames, %d points; centres rms %.3g max %.3g of %.4g; angle %.3g deg; %.4f hpix\n", what,
            c.frames, c.points, c.rmsCentre / c.sceneSize, c.maxCentre / c.sceneSize, c.sceneSize,
            c.maxAngleDeg, c.rmsHpix);
    }
};

TEST_F(VRSolveTest, WalkWithoutNoiseLandsOnTheTruth) {
    BuildVR(VRWalkShot(60, 60, 0));
    ASSERT_EQ(SolveOn(0), 1) << Log();
    EXPECT_TRUE(corvex::test::Has(lines, "Done solving.")) << Log();
    SolveCheck c;
    ASSERT_EQ(CheckCameraSolve(*app, truth, 0, c), 1) << Log();
    Print("360 walk", c);
    EXPECT_EQ(c.missing, 0);
    EXPECT_LT(c.maxCentre, 1e-5 * c.sceneSize);
    EXPECT_LT(c.maxAngleDeg, 1e-4);
    EXPECT_EQ(c.points, 60);
    EXPECT_LT(c.maxPoint, 1e-5 * c.sceneSize);
    EXPECT_LT(c.rmsHpix, 1e-3);
}

// With noise the solve ends at the least-squares optimum: no worse than the
// truth itself and not much better. The reported error is the RMS angle
// between each measured ray and the solved direction, in pixels along the
// equator (width / 2 pi per radian); each tracker's is in sample units.
TEST_F(VRSolveTest, NoisyWalkEndsAtTheNoiseFloorInHorizontalPixels) {
    BuildVR(VRWalkShot(kWalkFrames, 80, 0.5));
    ASSERT_EQ(SolveOn(8), 1) << Log();
    SolveCheck c;
    ASSERT_EQ(CheckCameraSolve(*app, truth, 0, c), 1) << Log();
    Print("noisy 360 walk", c);
    const CameraTruth& ct = truth.cameras[0];
    const double floor = VRNoiseFloor(truth, 0);
    std::printf("noise floor %.4f hpix\n", floor);
    EXPECT_EQ(c.missing, 0);
    EXPECT_LE(c.rmsHpix, floor * 1.001);
    EXPECT_GE(c.rmsHpix, floor * 0.9);
    EXPECT_LT(c.maxCentre, 2e-3 * c.sceneSize);
    EXPECT_LT(c.maxAngleDeg, 0.1);

    // The figures again from the solved scene alone.
    std::vector<Transform> pose(ct.pose.size());
    for (int f = ct.first; f <= ct.last; f++) ASSERT_TRUE(app->GetObjSolveTrans(ct.object, f, pose[f]));
    double E = 0;
    long n = 0;
    int setAside = 0;
    for (const TrackerTruth& tt : truth.trackers) {
        // A point near the path may land behind the camera on a frame while
        // the solve is under way, and is then set aside: at most one here
        // (one in the sanitizer build, whose arithmetic differs, none in the
        // optimised one).
        if (!app->GetTrackerIsSolved(tt.tracker)) {
            setAside++;
            continue;
        }
        const Vector X = app->GetTrackerSolvePos(tt.tracker);
        double e = 0;
        long k = 0;
        for (int f = ct.first; f <= ct.last; f++) {
            if (!tt.stored[f]) continue;
            const PoinT s(static_cast<float>(tt.observed[f].x), static_cast<float>(tt.observed[f].y));
            const double sn = Length(Cross(Normalized(WorldToCamera(pose[f], X, false)), EquirectRay(s)));
            e += sn * sn;
            k++;
        }
        EXPECT_NEAR(app->GetTrackerError(tt.tracker), std::sqrt(e / k) / M_PI, 1e-6 * std::sqrt(e / k));
        E += e;
        n += k;
    }
    EXPECT_LE(setAside, 1);
    EXPECT_NEAR(c.rmsHpix, ct.width * std::sqrt(E / n) / (2 * M_PI), 1e-6 * c.rmsHpix);
}

// A walk through a wide, low hall: the far walls lie near the line of the
// walk, where a point's depth along its rays is weak, and the adjustment
// slid two of them through the path, onto the far side of the camera for
// 24 and 25 of their 60 frames. The solve answered success 4.5 times its
// noise off (3.15 hpix, 0.64 degrees, those points 35 % of the hall away);
// counting those misses whole it failed. Caught as behind the camera on the
// frames that see them, they drop out and the walk lands on the truth.
TEST_F(VRSolveTest, WalkThroughALowHallLandsOnTheTruth) {
    VRShotOptions o = VRWalkShot(60, 60, 0.5);
    o.roomHalf = Vector{60, 60, 2};
    o.roomCenter = Vector{0, 0, 0};
    BuildVR(o);
    ASSERT_EQ(SolveOn(8), 1) << Log();
    SolveCheck c;
    ASSERT_EQ(CheckCameraSolve(*app, truth, 0, c), 1) << Log();
    Print("360 walk through a low hall", c);
    EXPECT_EQ(c.missing, 0);
    EXPECT_LT(c.maxCentre, 2e-3 * c.sceneSize);
    EXPECT_LT(c.maxAngleDeg, 0.1);
    EXPECT_LT(c.maxPoint, 0.02 * c.sceneSize);
    EXPECT_GE(c.points, 55);
    EXPECT_LE(c.rmsHpix, VRNoiseFloor(truth, 0) * 1.001);
}

// A walk that turns through a whole turn. While a tracker the solution
// put behind the camera fitted its ray's sine as well as one in front, this
// solve ended a half turn off (11 hpix) and failed; with such misses
// counted whole it lands on the truth at its noise floor.
TEST_F(VRSolveTest, WalkTurningAWholeTurnLandsOnTheTruth) {
    VRShotOptions o = VRWalkShot(60, 60, 0.5);
    o.turnDeg = 360;
    BuildVR(o);
    ASSERT_EQ(SolveOn(8), 1) << Log();
    SolveCheck c;
    ASSERT_EQ(CheckCameraSolve(*app, truth, 0, c), 1) << Log();
    Print("360 walk through a whole turn", c);
    EXPECT_EQ(c.missing, 0);
    EXPECT_LT(c.maxCentre, 2e-3 * c.sceneSize);
    EXPECT_LT(c.maxAngleDeg, 0.1);
    EXPECT_GE(c.points, 55);
    EXPECT_LE(c.rmsHpix, VRNoiseFloor(truth, 0) * 1.001);
}

// A nodal 360-degree camera solved in tripod mode: its rotations from the
// trackers as directions.
TEST_F(VRSolveTest, NodalCameraInTripodModeSolvesItsRotations) {
    VRShotOptions o = VRWalkShot(60, 50, 0.3);
    o.end = o.start;
    o.bob = 0;
    o.turnDeg = 90;
    BuildVR(o);
    const CameraTruth& ct = truth.cameras[0];
    app->SetSolverMode(ct.object, kSolverTripod);
    ASSERT_EQ(SolveOn(0), 1) << Log();
    // The trackers are solved as directions, so only the turns from frame 0
    // are compared: R_f R_0' solved against true.
    std::vector<Transform> pose(ct.pose.size());
    for (int f = ct.first; f <= ct.last; f++)
        ASSERT_EQ(app->GetObjSolveTrans(ct.object, f, pose[f]), kKeySet) << f;
    double worst = 0;
    for (int f = ct.first; f <= ct.last; f++) {
        double tr = 0;
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) {
                double a = 0, b = 0;
                for (int k = 0; k < 3; k++) {
                    a += pose[f].r[i][k] * pose[0].r[j][k];
                    b += ct.pose[f].r[i][k] * ct.pose[0].r[j][k];
                }
                tr += a * b;
            }
        worst = std::max(worst, std::acos(std::clamp((tr - 1) / 2, -1.0, 1.0)) * 180 / M_PI);
    }
    std::printf("nodal 360: turns within %.4f deg, %.4f hpix\n", worst, app->GetSolverSceneError(ct.object));
    EXPECT_LT(worst, 0.05);
    EXPECT_LE(app->GetSolverSceneError(ct.object), VRNoiseFloor(truth, 0) * 1.001);
}

// A camera that walks a few units through the room, solved as one that only
// turns: no turn carries its trackers where they are tracked, and the solve
// ends at many times their noise (12 hpix for 0.5 of noise, 6 degrees off).
// That answered success; it fails now as a flat solve that misses its
// trackers does. The whole turn takes most trackers across the image's
// seam, where their x jumps by the width, which is no motion of theirs.
TEST_F(VRSolveTest, WalkSolvedAsNodalFailsMissingItsTrackers) {
    struct Case {
        double turnDeg;
        const char* what;
    };
    for (const Case& k : {Case{40, "a 40-degree turn"}, Case{360, "a whole turn"}}) {
        SCOPED_TRACE(k.what);
        VRShotOptions o = VRWalkShot(60, 60, 0.5);
        o.start = o.start * 0.2;
        o.end = o.end * 0.2;
        o.bob *= 0.2;
        o.turnDeg = k.turnDeg;
        BuildVR(o);
        app->SetSolverMode(truth.cameras[0].object, kSolverTripod);
        EXPECT_NE(SolveOn(8), 1) << Log();
        EXPECT_TRUE(corvex::test::HasPrefix(lines, "Camera01: *** The solve misses its trackers by"))
            << Log();
        EXPECT_TRUE(corvex::test::HasPrefix(lines, "*** The solve failed")) << Log();
        EXPECT_FALSE(corvex::test::Has(lines, "Done solving.")) << Log();
    }
}

// A 360-degree camera that only turns, solved as one that travels: its
// trackers tell no travel, and the solve made one up (centres a tenth of the
// room apart, turns 8.5 degrees off) at its trackers' noise and answered
// success. Nothing tells where it went, as for a flat camera; the same
// camera walking a few units is told.
TEST_F(VRSolveTest, NodalCameraSolvedAsTravellingFailsUntold) {
    const auto untold = [this] {
        for (const std::string& l : lines)
            if (l.rfind("Camera01: *** ", 0) == 0 && l.find("nothing tells where the camera went") != l.npos)
                return true;
        return false;
    };
    VRShotOptions o = VRWalkShot(60, 60, 0.5);
    o.end = o.start;
    o.bob = 0;
    o.turnDeg = 90;
    BuildVR(o);
    EXPECT_NE(SolveOn(8), 1) << Log();
    EXPECT_TRUE(untold()) << Log();
    EXPECT_FALSE(corvex::test::Has(lines, "Done solving.")) << Log();

    o.end = o.start + Vector(3, 1, 0);
    BuildVR(o);
    ASSERT_EQ(SolveOn(8), 1) << Log();
    EXPECT_FALSE(untold()) << Log();
    SolveCheck c;
    ASSERT_EQ(CheckCameraSolve(*app, truth, 0, c), 1) << Log();
    Print("360 short walk", c);
    EXPECT_EQ(c.missing, 0);
    EXPECT_LT(c.maxAngleDeg, 0.2);
}

// A few trackers of a walk that slide off their features, by a tenth of the
// image's width over the shot (a tracker on something that moves): the solve
// bends to them and misses them by 4.5 to 6 hpix, 0.5 and 4.4 degrees off
// with two and four of them, and answered success. Trackers that miss the
// solve far beyond the typical one are set aside and the solve again lands
// on the truth. With two of them the run again without the first still
// passed at 1.7 hpix, 0.37 degrees off, held by the second; on other walks
// the first solve itself passed so, 0.6 and 0.8 degrees off at 1.7 hpix: a
// solve held so far off its noise by trackers that miss it runs again
// without them. A sound tracker passing within 4 degrees of the zenith
// (Pt041 of the first walk) sweeps through longitude, which was taken for
// jitter of 8.6 hpix (its noise is 0.74): it was set aside and lost, and the
// noise the solve was judged against was told as 1.34 hpix.
TEST_F(VRSolveTest, WalkWithTrackersSlidingOffLandsOnTheTruth) {
    struct Case {
        uint64_t seed;
        int sliding;
        bool firstFails;
    };
    for (const Case& k : {Case{41, 2, true}, Case{41, 4, true}, Case{4, 4, false}, Case{7, 2, false}}) {
        SCOPED_TRACE(testing::Message() << "seed " << k.seed << ", " << k.sliding << " sliding");
        BuildVR(VRWalkShot(60, 60, 0.5, k.seed));
        SpoilTrackers(k.sliding, [](PoinT p, int f) {
            p.x += 0.1 * f / 59.0;
            return p;
        });
        ASSERT_EQ(SolveOn(8), 1) << Log();
        EXPECT_TRUE(corvex::test::HasPrefix(lines, "Camera01: the solve again without")) << Log();
        SolveCheck c;
        ASSERT_EQ(CheckCameraSolve(*app, truth, 0, c), 1) << Log();
        Print("360 walk with trackers sliding off", c);
        EXPECT_EQ(c.missing, 0);
        ExpectOnlySetAside(k.sliding);
        // 0.5 px on each axis, 0.71 in all; the first solve failed, and
        // told it against that.
        if (k.firstFails) ExpectNoiseToldBelow(0.85);
        EXPECT_LT(c.maxCentre, 2e-3 * c.sceneSize);
        EXPECT_LT(c.maxAngleDeg, 0.2);
    }
}

// A few trackers of a walk that follow no feature, jumping 20 to 40 px
// about it on every frame: the solve passed at their jitter, bent 0.5 and
// 0.9 degrees off by four and eight of them. A solve tracks that jump about
// hold off its typical tracker's jitter runs again without them, and the
// walk lands on the truth.
TEST_F(VRSolveTest, WalkPulledByJumpyTrackersLandsOnTheTruth) {
    for (int jumpy : {4, 8}) {
        SCOPED_TRACE(jumpy);
        BuildVR(VRWalkShot(60, 60, 0.5));
        std::mt19937_64 rng(7);
        std::uniform_real_distribution<double> u(0, 1);
        SpoilTrackers(jumpy, [&](PoinT p, int) {
            const double a = 2 * M_PI * u(rng), px = 20 + 20 * u(rng);
            p.x += px * std::cos(a) * 2 / 1920;
            p.y = std::clamp(p.y + px * std::sin(a) * 4 / 1920, -1.0, 1.0);
            return p;
        });
        ASSERT_EQ(SolveOn(8), 1) << Log();
        EXPECT_TRUE(corvex::test::HasPrefix(lines, "Camera01: the solve again without")) << Log();
        SolveCheck c;
        ASSERT_EQ(CheckCameraSolve(*app, truth, 0, c), 1) << Log();
        Print("360 walk with jumpy trackers", c);
        EXPECT_EQ(c.missing, 0);
        ExpectOnlySetAside(jumpy);
        EXPECT_LT(c.maxCentre, 2e-3 * c.sceneSize);
        EXPECT_LT(c.maxAngleDeg, 0.2);
        EXPECT_LT(c.rmsHpix, 1.0);
    }
}

// Frames of a walk on which only the few trackers nearest one of them are
// left (within 25 to 35 degrees): four or five of them fix no pose, and the
// solve put those frames 2 to 9 degrees off (1 to 3 % of the room) at the
// trackers' noise and answered success. They fail as a flat camera's thin
// frames do. Where nothing is tracked beyond such frames at an end of the
// shot (the picture going), they are left unsolved and the rest stands.
TEST_F(VRSolveTest, FramesWithTooFewTrackersFailTheSolve) {
    struct Case {
        int keep;
        double noise;
        int first, last;  // the thin frames
        bool toTheEnd;    // nothing tracked after them
    };
    const Case cases[] = {{4, 2.0, 28, 31, false}, {5, 0.5, 28, 31, false}, {4, 0.5, 56, 58, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.keep << " trackers on frames " << k.first << "-" << k.last);
        BuildVR(VRWalkShot(60, 60, k.noise));
        // The trackers nearest the first one on the thin frames stay.
        const int mid = (k.first + k.last) / 2;
        const Vector r0 = EquirectRay(truth.trackers[0].exact[mid]);
        std::vector<std::pair<double, size_t>> near;
        for (size_t i = 0; i < truth.trackers.size(); i++)
            near.emplace_back(-Dot(r0, EquirectRay(truth.trackers[i].exact[mid])), i);
        std::sort(near.begin(), near.end());
        for (size_t n = 0; n < near.size(); n++) {
            TrackerTruth& tt = truth.trackers[near[n].second];
            for (int f = k.first; f < 60; f++) {
                if ((f > k.last && !k.toTheEnd) || (f <= k.last && n < static_cast<size_t>(k.keep))) continue;
                app->SetTrackerHistory(tt.tracker, f, 0, tt.observed[f], 1.0, 1);
                tt.stored[f] = 0;
            }
        }
        app->ReloadShots();
        const int r = SolveOn(8);
        if (!k.toTheEnd) {
            EXPECT_NE(r, 1) << Log();
            EXPECT_TRUE(corvex::test::HasPrefix(lines,
                                                "Camera01: *** 4 solved frames have fewer than 6 solved "
                                                "trackers"))
                << Log();
            EXPECT_FALSE(corvex::test::Has(lines, "Done solving.")) << Log();
            continue;
        }
        EXPECT_EQ(r, kRunPartial) << Log();
        SolveCheck c;
        ASSERT_EQ(CheckCameraSolve(*app, truth, 0, c), 1) << Log();
        EXPECT_EQ(c.missing, k.last - k.first + 2) << Log();
        EXPECT_LT(c.maxAngleDeg, 0.2);
    }
}

// A flat camera and a 360-degree one in one solve, each with trackers of
// its own on the same points: both land on the truth. A fault of the
// 360-degree camera fails the solve beside the sound flat one as it does
// alone: its frames 18-21 down to the four trackers nearest one of them
// answered success 3 degrees off.
TEST_F(VRSolveTest, FlatAnd360CamerasInOneSolve) {
    for (bool thin : {false, true}) {
        SCOPED_TRACE(thin ? "thin 360-degree frames" : "both sound");
        BuildFlatBeside360(thin ? 2.0 : 0.5);
        if (thin) {
            std::vector<std::pair<double, size_t>> near;
            size_t first = truth.trackers.size();
            for (size_t i = 0; i < truth.trackers.size(); i++) {
                if (truth.trackers[i].camera != 1) continue;
                first = std::min(first, i);
                near.emplace_back(-Dot(EquirectRay(truth.trackers[first].exact[20]),
                                       EquirectRay(truth.trackers[i].exact[20])),
                                  i);
            }
            std::sort(near.begin(), near.end());
            for (size_t n = 4; n < near.size(); n++)
                for (int f = 18; f <= 21; f++)
                    app->SetTrackerHistory(truth.trackers[near[n].second].tracker, f, 0, PoinT(), 1.0, 1);
            app->ReloadShots();
        }
        const int r = SolveOn(8);
        if (thin) {
            EXPECT_NE(r, 1) << Log();
            EXPECT_TRUE(corvex::test::HasPrefix(lines,
                                                "Camera02: *** 4 solved frames have fewer than 6 solved "
                                                "trackers"))
                << Log();
            EXPECT_FALSE(corvex::test::HasPrefix(lines, "Camera01: ***")) << Log();
            continue;
        }
        ASSERT_EQ(r, 1) << Log();
        for (int k = 0; k < 2; k++) {
            SolveCheck c;
            ASSERT_EQ(CheckCameraSolve(*app, truth, k, c), 1) << Log();
            Print(k ? "360 walk beside a flat orbit" : "flat orbit beside a 360 walk", c);
            EXPECT_EQ(c.missing, 0);
            EXPECT_EQ(c.points, 70);
            EXPECT_LT(c.maxCentre, 2e-3 * c.sceneSize);
            EXPECT_LT(c.maxAngleDeg, 0.1);
        }
    }
}

// The whole solve is the same to the last bit on one and on eight threads.
TEST_F(VRSolveTest, OneAndEightThreadsSolveAlike) {
    const VRShotOptions o = VRWalkShot(40, 50, 0.5);
    std::vector<Transform> first;
    std::vector<Vector> points;
    for (int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        BuildVR(o);
        ASSERT_EQ(SolveOn(threads), 1) << Log();
        const CameraTruth& ct = truth.cameras[0];
        for (int f = ct.first; f <= ct.last; f++) {
            Transform xf;
            ASSERT_TRUE(app->GetObjSolveTrans(ct.object, f, xf));
            if (threads == 1) {
                first.push_back(xf);
                continue;
            }
            for (int r = 0; r < 3; r++) {
                EXPECT_EQ(xf.t[r], first[f].t[r]) << f;
                for (int k = 0; k < 3; k++) EXPECT_EQ(xf.r[r][k], first[f].r[r][k]) << f;
            }
        }
        for (size_t i = 0; i < truth.trackers.size(); i++) {
            const Vector X = app->GetTrackerSolvePos(truth.trackers[i].tracker);
            if (threads == 1)
                points.push_back(X);
            else
                EXPECT_EQ(Length(X - points[i]), 0) << i;
        }
    }
}

}  // namespace
}  // namespace corvex::shotkit
