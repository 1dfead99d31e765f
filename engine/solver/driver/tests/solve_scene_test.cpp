// Whole solves through the engine's scene solve, on shot-kit scenes whose
// truth is exact: the solution must land in the scene's paths, fields of view
// and tracker positions, and agree with the truth once the similarity that
// the coordinate system leaves free is taken out.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/lens/solver_lens_engine.h"
#include "engine/phases/phase.h"
#include "engine/phases/phase_access.h"
#include "engine/platform/parallel_server.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/object_solver.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/driver/tests/model_fixture.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/shot_kit_test.h"
#include "testsupport/solve_check.h"
#include "testsupport/synthetic_shot.h"
#include "testsupport/tracker_fixtures.h"

namespace corvex::shotkit {
namespace {

using corvex::test::Has;
using corvex::test::HasPrefix;
using corvex::test::Joined;

class SolveSceneTest : public corvex::test::ShotKitSceneTest {
protected:
    // The host's solve request on n workers (0: inline).
    int Solve(int threads = 0) {
        Pool(threads);
        return ShotKitSceneTest::Solve();
    }
    // Locks four long-lived world trackers at their true positions, taken
    // into a world scaled by scale and moved by offset.
    int LockFourTrackers(double scale = 1, const Vector& offset = Vector(0, 0, 0)) {
        int locked = 0;
        for (const TrackerTruth& tt : truth.trackers) {
            if (tt.owner >= 0 || tt.far || tt.outlier || tt.isShort) continue;
            int seen = 0;
            for (uint8_t s : tt.stored) seen += s;
            if (seen < 190) continue;
            app->SetTrackerSeedPos(tt.tracker, tt.pos * scale + offset);
            app->SetTrackerAxisLock(tt.tracker, 7);
            if (++locked == 4) break;
        }
        app->SetWantConstraints(1);
        return locked;
    }
    // The first n world trackers seen on at least 190 frames.
    std::vector<const TrackerTruth*> LongLived(size_t n) const {
        std::vector<const TrackerTruth*> out;
        for (const TrackerTruth& tt : truth.trackers) {
            if (out.size() == n) break;
            if (tt.owner >= 0 || tt.far || tt.outlier || tt.isShort) continue;
            int seen = 0;
            for (uint8_t s : tt.stored) seen += s;
            if (seen >= 190) out.push_back(&tt);
        }
        return out;
    }
    static void Print(const char* what, const SolveCheck& c) {
        std::printf(
            "%s: %d frames, %d points; centres rms %.3g max %.3g of %.4g; angle %.3g deg; fov %.3g deg; "
            "%.4f hpix\n",
            what, c.frames, c.points, c.rmsCentre / c.sceneSize, c.maxCentre / c.sceneSize, c.sceneSize,
            c.maxAngleDeg, c.maxFovDeg, c.rmsHpix);
    }
};

ShotKitOptions Orbit(double noise) { return OrbitShot(200, 80, noise); }

TEST_F(SolveSceneTest, OrbitWithoutNoiseLandsOnTheTruth) {
    Build(Orbit(0));
    ASSERT_EQ(Solve(), 1) << Joined(lines);
    EXPECT_TRUE(Has(lines, "Done solving.")) << Joined(lines);
    EXPECT_TRUE(HasPrefix(lines, "Finished solving, ")) << Joined(lines);
    EXPECT_TRUE(Has(lines, "Solved the scene.")) << Joined(lines);
    SolveCheck c;
    ASSERT_EQ(CheckCameraSolve(*app, truth, 0, c), 1);
    Print("orbit", c);
    EXPECT_EQ(c.missing, 0);
    EXPECT_LT(c.maxCentre, 1e-6 * c.sceneSize) << "scene size " << c.sceneSize;
    EXPECT_LT(c.maxAngleDeg, 1e-5);
    EXPECT_LT(c.maxFovDeg, 1e-5);
    EXPECT_EQ(c.points, 80);
    EXPECT_LT(c.maxPoint, 1e-6 * c.sceneSize);
    EXPECT_LT(c.rmsHpix, 1e-3);
}

// With 0.5 px of noise the solve ends at the least-squares optimum: no worse
// than the truth itself and not much better (what the fit can absorb).
TEST_F(SolveSceneTest, NoisyOrbitEndsAtTheNoiseFloor) {
    Build(Orbit(0.5));
    ASSERT_EQ(Solve(8), 1) << Joined(lines);
    SolveCheck c;
    ASSERT_EQ(CheckCameraSolve(*app, truth, 0, c), 1);
    Print("noisy orbit", c);
    const double floor = NoiseFloor(0);
    std::printf("noise floor %.4f px\n", floor);
    EXPECT_EQ(c.missing, 0);
    EXPECT_LE(c.rmsHpix, floor * 1.001);
    EXPECT_GE(c.rmsHpix, floor * 0.9);
    EXPECT_LT(c.maxCentre, 2e-3 * c.sceneSize);
    EXPECT_LT(c.maxFovDeg, 0.2);
}

// The whole solve is the same to the last bit on any number of threads.
TEST_F(SolveSceneTest, OneAndEightThreadsSolveAlike) {
    ShotKitOptions o = Orbit(0.5);
    o.cameras[0].last = 79;
    std::vector<Transform> first;
    std::vector<Vector> points;
    for (int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        Build(o);
        ASSERT_EQ(Solve(threads), 1) << Joined(lines);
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
            const Vector p = app->GetTrackerSolvePos(truth.trackers[i].tracker);
            if (threads == 1) {
                points.push_back(p);
                continue;
            }
            EXPECT_EQ(p.x, points[i].x);
            EXPECT_EQ(p.y, points[i].y);
            EXPECT_EQ(p.z, points[i].z);
        }
    }
}

// Solving through a root Solve phase lands the same path in the scene as the
// direct whole-scene solve (the phase's automatic coordinate system off, as
// the direct solve runs it only on a first solve).
TEST_F(SolveSceneTest, RootSolvePhaseLandsTheSamePathAsTheDirectSolve) {
    ShotKitOptions o = Orbit(0.5);
    o.cameras[0].last = 59;
    std::vector<Transform> direct;
    for (int throughPhase : {0, 1}) {
        SCOPED_TRACE(throughPhase);
        Build(o);
        if (throughPhase) {
            const int root = app->NewPhase(1);  // Solve
            ASSERT_GE(root, 0);
            std::unique_ptr<Phase> solve(app->GetPhase(root));
            solve->SetParI(0, 0);  // no automatic coordinate system
            app->SetRootPhase(root);
        }
        ASSERT_EQ(Solve(), 1) << Joined(lines);
        EXPECT_TRUE(Has(lines, throughPhase ? "Solved all phases from root." : "Solved the scene."))
            << Joined(lines);
        if (throughPhase) {
            EXPECT_TRUE(HasPrefix(lines, "Working on ")) << Joined(lines);
        }
        const CameraTruth& ct = truth.cameras[0];
        for (int f = ct.first; f <= ct.last; f++) {
            Transform xf;
            ASSERT_TRUE(app->GetObjSolveTrans(ct.object, f, xf));
            if (!throughPhase) {
                direct.push_back(xf);
                continue;
            }
            for (int r = 0; r < 3; r++) {
                EXPECT_EQ(xf.t[r], direct[f].t[r]) << f;
                for (int k = 0; k < 3; k++) EXPECT_EQ(xf.r[r][k], direct[f].r[r][k]) << f;
            }
        }
    }
}

// A camera that only turns, solved in tripod mode: orientations and field
// of view, with every tracker a direction.
TEST_F(SolveSceneTest, TripodPanSolvesItsRotationsAndFieldOfView) {
    ShotKitOptions o;
    o.seed = 5;
    ShotCamera& cam = o.cameras[0];
    cam.last = 199;
    cam.path.kind = PathKind::Pan;
    cam.path.sweepDeg = 60;
    cam.lens.fovDeg = 40;
    cam.lens.lensMode = 1;
    o.points.count = 0;
    o.points.farCount = 80;
    o.seedFov = false;
    Build(o);
    app->SetSolverMode(truth.cameras[0].object, kSolverTripod);
    ASSERT_EQ(Solve(), 1) << Joined(lines);
    SolveCheck c;
    ASSERT_EQ(CheckCameraSolve(*app, truth, 0, c), 1);
    Print("pan", c);
    EXPECT_EQ(c.missing, 0);
    EXPECT_LT(c.maxAngleDeg, 1e-5);
    EXPECT_LT(c.maxFovDeg, 1e-5);
    EXPECT_LT(c.rmsHpix, 1e-3);
}

// A camera that pans 20 degrees as it travels 30 units sideways, the lens
// unknown and no noise: its start pair tells the field of view, and the
// solve must land on the truth. Through a 20-degree lens the start took 40
// degrees, and the solve from there passed at 0.55 hpix, its field of view
// 31 degrees and its turns 9.5 degrees off.
TEST_F(SolveSceneTest, PanWithTravelWithoutNoiseLandsOnTheTruth) {
    for (double fovDeg : {20.0, 45.0, 75.0}) {
        SCOPED_TRACE(fovDeg);
        ShotKitOptions o = OrbitShot(40, 80, 0);
        o.cameras[0].path.kind = PathKind::Pan;
        o.cameras[0].path.sweepDeg = 20;
        o.cameras[0].path.panTravel = 30;
        o.cameras[0].lens.fovDeg = fovDeg;
        Build(o);
        ASSERT_EQ(Solve(4), 1) << Joined(lines);
        SolveCheck c;
        ASSERT_EQ(CheckCameraSolve(*app, truth, 0, c), 1);
        Print("pan with travel", c);
        EXPECT_EQ(c.missing, 0);
        EXPECT_LT(c.maxCentre, 1e-6 * c.sceneSize) << "scene size " << c.sceneSize;
        EXPECT_LT(c.maxAngleDeg, 1e-4);
        EXPECT_LT(c.maxFovDeg, 1e-4);
        EXPECT_LT(c.rmsHpix, 1e-3);
    }
}

// The same pan with travel through a little noise: the first solve settled
// in a false minimum of a lens about 1.8 times too wide and passed at 0.54
// to 0.71 hpix, 4-5 times above its trackers' jitter, its field of view 31
// to 34 degrees and its turns 9-10 degrees off, below a real tracker's error;
// the solve must land on the truth at the noise floor.
TEST_F(SolveSceneTest, PanWithTravelThroughNoiseLandsOnTheTruth) {
    const struct { double fovDeg, noise; } kCases[] = {{20, 0.1}, {45, 0.1}, {20, 0.2}, {30, 0.2}, {45, 0.2}};
    for (const auto& k : kCases) {
        SCOPED_TRACE(std::to_string(k.fovDeg) + " degrees, noise " + std::to_string(k.noise));
        ShotKitOptions o = OrbitShot(40, 80, k.noise);
        o.cameras[0].path.kind = PathKind::Pan;
        o.cameras[0].path.sweepDeg = 20;
        o.cameras[0].path.panTravel = 30;
        o.cameras[0].lens.fovDeg = k.fovDeg;
        Build(o);
        ASSERT_EQ(Solve(4), 1) << Joined(lines);
        SolveCheck c;
        ASSERT_EQ(CheckCameraSolve(*app, truth, 0, c), 1);
        Print("noisy pan with travel", c);
        const double floor = NoiseFloor(0);
        EXPECT_EQ(c.missing, 0);
        EXPECT_LE(c.rmsHpix, floor * 1.001);
        EXPECT_LT(c.maxCentre, 5e-3 * c.sceneSize);
        EXPECT_LT(c.maxAngleDeg, 0.2);
        EXPECT_LT(c.maxFovDeg, 1);
        // Handed back at its trackers' jitter, the solve is not marked as
        // above it: where the run again from half the field of view
        // replaced a kept run again, the marks the clean-up and the road
        // read stayed the replaced one's (above, 2.2 to 4.2 times the
        // jitter).
        EXPECT_EQ(app->solveAboveJitter, 0);
        EXPECT_EQ(app->solveMissOverJitter, 0);
    }
}

// A camera that only translates: every field of view fits it equally well,
// so with the lens unknown the solve fails and says why; given the lens, the
// same shot solves to its noise floor. On one worker and on eight alike.
TEST_F(SolveSceneTest, DollyTellsItsFieldOfViewOnlyWhenTheLensIsGiven) {
    const struct {
        const char* name;
        bool known;
        int threads;
    } kCases[] = {{"lens unknown", false, 1}, {"lens unknown", false, 8}, {"lens known", true, 1}};
    for (const auto& k : kCases) {
        SCOPED_TRACE(std::string(k.name) + ", threads " + std::to_string(k.threads));
        ShotKitOptions o = OrbitShot(60, 60, 0.5, 7);
        o.cameras[0].path.kind = PathKind::Dolly;
        o.cameras[0].path.travel = 60;
        o.cameras[0].lens.lensMode = k.known ? 0 : 1;
        o.seedFov = k.known;
        Build(o);
        const int r = Solve(k.threads);
        const bool said = std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
            return l.find("*** The camera does not turn") != std::string::npos &&
                   l.find("cannot tell its field of view") != std::string::npos;
        });
        if (!k.known) {
            EXPECT_EQ(r, 0) << Joined(lines);
            EXPECT_TRUE(said) << Joined(lines);
            EXPECT_TRUE(Has(lines, "Scene not solved.")) << Joined(lines);
            continue;
        }
        ASSERT_EQ(r, 1) << Joined(lines);
        EXPECT_FALSE(said) << Joined(lines);
        SolveCheck c;
        ASSERT_EQ(CheckCameraSolve(*app, truth, 0, c), 1);
        Print("dolly", c);
        const double floor = NoiseFloor(0);
        EXPECT_EQ(c.missing, 0);
        EXPECT_LE(c.rmsHpix, floor * 1.001);
        EXPECT_GE(c.rmsHpix, floor * 0.8);
        EXPECT_LT(c.maxCentre, 5e-3 * c.sceneSize);
        EXPECT_LT(c.maxAngleDeg, 0.2);
    }
}

// A zoom while the camera orbits: the field of view changes on every frame.
TEST_F(SolveSceneTest, ZoomingOrbitSolvesTheFieldOfViewOfEveryFrame) {
    ShotKitOptions o = Orbit(0);
    o.cameras[0].lens.fovDeg = 50;
    o.cameras[0].lens.endFovDeg = 30;
    o.cameras[0].lens.lensMode = 2;
    Build(o);
    ASSERT_EQ(Solve(), 1) << Joined(lines);
    SolveCheck c;
    ASSERT_EQ(CheckCameraSolve(*app, truth, 0, c), 1);
    Print("zoom", c);
    EXPECT_EQ(c.missing, 0);
    EXPECT_LT(c.maxCentre, 1e-6 * c.sceneSize);
    EXPECT_LT(c.maxFovDeg, 1e-5);
    EXPECT_LT(c.rmsHpix, 1e-3);
}

// A moving object seen by the orbiting camera: both solved, the object up to
// its free depth.
TEST_F(SolveSceneTest, MovingObjectSolvesBesideItsCamera) {
    ShotKitOptions o = Orbit(0);
    MovingObject m;
    m.points = 24;
    m.halfSize = Vector{10, 10, 10};
    m.start = Vector{-20, 0, 10};
    m.end = Vector{20, 10, 10};
    m.spinDeg = Vector{0, 0, 60};
    o.objects.push_back(m);
    Build(o);
    ASSERT_EQ(Solve(), 1) << Joined(lines);
    SolveCheck c;
    ASSERT_EQ(CheckCameraSolve(*app, truth, 0, c), 1);
    Print("camera with object", c);
    EXPECT_LT(c.maxCentre, 1e-6 * c.sceneSize);
    ObjectCheck k;
    ASSERT_EQ(CheckObjectSolve(*app, truth, 0, k), 1);
    std::printf("object: %d points, depth scale %.6g, max %.3g, %.4f hpix\n", k.points, k.depthScale,
                k.maxRelative, k.rmsHpix);
    EXPECT_LT(k.maxRelative, 1e-6);
    EXPECT_LT(k.rmsHpix, 1e-3);
}

// The 200-frame orbit with four trackers locked to their true positions:
// the solve lands in the true coordinate system itself.
TEST_F(SolveSceneTest, LockedTrackersPutTheOrbitInTheTrueCoordinates) {
    ShotKitOptions o = OrbitShot(200, 80, 0);
    Build(o);
    ASSERT_EQ(LockFourTrackers(), 4);

    ASSERT_EQ(Solve(), 1) << Joined(lines);

    bool aligned = false;
    for (const std::string& l : lines)
        aligned = aligned || l.find("Pre-alignment error") != std::string::npos;
    EXPECT_TRUE(aligned) << Joined(lines);

    SolveCheck c;
    ASSERT_EQ(CheckCameraSolve(*app, truth, 0, c), 1);
    EXPECT_EQ(c.missing, 0);
    const CameraTruth& ct = truth.cameras[0];
    double worst = 0;
    for (int f = ct.first; f <= ct.last; f += ct.step) {
        Transform solved;
        ASSERT_TRUE(app->GetObjSolveTrans(ct.object, f, solved)) << f;
        worst = std::max(worst, Length(solved.Offset() - ct.pose[f].Offset()));
    }
    std::printf("constrained orbit: centres max %.3g of %.4g\n", worst / c.sceneSize, c.sceneSize);
    EXPECT_LT(worst, 1e-6 * c.sceneSize);
    double worstPoint = 0;
    for (const TrackerTruth& tt : truth.trackers) {
        if (tt.owner >= 0 || tt.far || tt.camera != 0 || !app->GetTrackerIsSolved(tt.tracker)) continue;
        worstPoint = std::max(worstPoint, Length(app->GetTrackerSolvePos(tt.tracker) - tt.pos));
    }
    EXPECT_LT(worstPoint, 1e-6 * c.sceneSize);
}

// Worlds a user may give the constraints in: the orbit's own scaled by
// scale and moved by offset.
struct World {
    const char* name;
    double scale;
    Vector offset;
};
const World kWorlds[] = {
    {"map coordinates", 1, {500000, 4000000, 100}},
    {"millimetres", 1000, {0, 0, 0}},
    {"kilometres", 0.001, {0, 0, 0}},
    {"map coordinates in millimetres", 1000, {500000, 4000000, 100}},
    {"map coordinates in kilometres", 0.001, {500000, 4000000, 100}},
};

// The path and the points of the solve in the world w, within 1e-6 of the
// scene's size there.
void ExpectSolvedInWorld(CvxI& app, const ShotTruth& truth, const World& w) {
    SolveCheck c;
    ASSERT_EQ(CheckCameraSolve(app, truth, 0, c), 1);
    EXPECT_EQ(c.missing, 0);
    EXPECT_LT(c.maxAngleDeg, 1e-5);
    const CameraTruth& ct = truth.cameras[0];
    const double size = w.scale * c.sceneSize;
    double worst = 0;
    for (int f = ct.first; f <= ct.last; f += ct.step) {
        Transform solved;
        ASSERT_TRUE(app.GetObjSolveTrans(ct.object, f, solved)) << f;
        worst = std::max(worst, Length(solved.Offset() - (ct.pose[f].Offset() * w.scale + w.offset)));
    }
    EXPECT_LT(worst, 1e-6 * size);
    double worstPoint = 0;
    for (const TrackerTruth& tt : truth.trackers) {
        if (tt.owner >= 0 || tt.far || tt.camera != 0 || !app.GetTrackerIsSolved(tt.tracker)) continue;
        worstPoint =
            std::max(worstPoint, Length(app.GetTrackerSolvePos(tt.tracker) - (tt.pos * w.scale + w.offset)));
    }
    EXPECT_LT(worstPoint, 1e-6 * size);
}

// The same locked orbit with its constraints in other units and at map
// coordinates, the world size left at its factory value: the path and the
// points come back in the constraints' world to the same relative accuracy.
// The world size was measured only after the first bundle, so that bundle
// ran a thousand times off (millimetres: "Large update" until it gave up;
// kilometres: the start's jiggle threw the points about).
TEST_F(SolveSceneTest, LockedTrackersInOtherUnitsAndAtMapCoordinates) {
    for (const World& w : kWorlds) {
        SCOPED_TRACE(w.name);
        Build(OrbitShot(200, 80, 0));
        ASSERT_EQ(LockFourTrackers(w.scale, w.offset), 4);
        lines.clear();
        if (Solve() != 1) {
            ADD_FAILURE() << Joined(lines);
            continue;
        }
        ExpectSolvedInWorld(*app, truth, w);
    }
}

// A solve from seed points, every world tracker seeded at its true position
// in the world and four of them locked there: the seeds are in the user's
// units, so the world size is taken from them before the path grows.
TEST_F(SolveSceneTest, SeedPointsInOtherUnitsAndAtMapCoordinates) {
    for (const World& w : kWorlds) {
        SCOPED_TRACE(w.name);
        Build(OrbitShot(200, 80, 0));
        for (const TrackerTruth& tt : truth.trackers) {
            if (tt.owner >= 0 || tt.far || tt.outlier) continue;
            app->SetTrackerSeedPos(tt.tracker, tt.pos * w.scale + w.offset);
            app->SetTrackerIsSeed(tt.tracker, 1);
        }
        ASSERT_EQ(LockFourTrackers(w.scale, w.offset), 4);
        app->SetSolverMode(truth.cameras[0].object, 4);  // From Seed Points
        lines.clear();
        if (Solve() != 1) {
            ADD_FAILURE() << Joined(lines);
            continue;
        }
        ExpectSolvedInWorld(*app, truth, w);
    }
}

// Three trackers at different places locked to one: the locks hold where
// the world is but not its size, and a solve that took them for a size shrank
// the whole scene onto that place (every lock met, every image fitted) and
// reported it solved. The size is now the solve's own to hold, the locks
// cannot be met, and the solve fails saying so.
TEST_F(SolveSceneTest, TrackersApartLockedToOnePlaceAreNotSolvedOntoIt) {
    Build(OrbitShot(200, 80, 0));
    const std::vector<const TrackerTruth*> t = LongLived(3);
    ASSERT_EQ(t.size(), 3u);
    for (const TrackerTruth* tt : t) {
        app->SetTrackerSeedPos(tt->tracker, t[0]->pos);
        app->SetTrackerAxisLock(tt->tracker, 7);
    }
    app->SetWantConstraints(1);
    EXPECT_EQ(Solve(), 0) << Joined(lines);
    RString name;
    app->GetObjName(truth.cameras[0].object, name);
    EXPECT_TRUE(Has(
        lines, std::string(static_cast<const char*>(name)) + ": Please set up a size (scale) constraint. "))
        << Joined(lines);
    EXPECT_TRUE(Has(lines, "Scene not solved.")) << Joined(lines);
}

// The same feature tracked twice and both trackers locked at its true place:
// the locks agree with the images, the size is left to the solve, and the
// orbit lands on the truth with the locked place where the locks put it.
TEST_F(SolveSceneTest, OneFeatureTrackedTwiceAndLockedTwiceSolves) {
    Build(OrbitShot(200, 80, 0));
    const std::vector<const TrackerTruth*> t = LongLived(1);
    ASSERT_EQ(t.size(), 1u);
    const TrackerTruth& tt = *t[0];
    const TkInt twin = app->NewTracker(tt.object);
    ASSERT_GE(twin, 0);
    app->SetTrackerName(twin, "Twin");
    app->SetTrackerEnable(twin, 0, 1);
    for (size_t f = 0; f < tt.stored.size(); f++)
        if (tt.stored[f])
            app->SetTrackerHistory(twin, static_cast<int>(f), TrackProcessed | TrackEnabled | TrackValid,
                                   tt.observed[f], 1.0, 1);
    app->ReloadShots();
    for (TkInt k : {tt.tracker, twin}) {
        app->SetTrackerSeedPos(k, tt.pos);
        app->SetTrackerAxisLock(k, 7);
    }
    app->SetWantConstraints(1);
    ASSERT_EQ(Solve(), 1) << Joined(lines);
    EXPECT_TRUE(Has(lines, "Solved the scene.")) << Joined(lines);
    SolveCheck c;
    ASSERT_EQ(CheckCameraSolve(*app, truth, 0, c), 1);
    EXPECT_EQ(c.missing, 0);
    EXPECT_LT(c.maxCentre, 1e-6 * c.sceneSize);
    EXPECT_LT(c.maxAngleDeg, 1e-5);
    for (TkInt k : {tt.tracker, twin}) {
        ASSERT_TRUE(app->GetTrackerIsSolved(k));
        EXPECT_LT(Length(app->GetTrackerSolvePos(k) - tt.pos), 1e-6 * c.sceneSize);
    }
}

// The 200-frame orbit cut in two: no tracker is seen on both frames 99 and
// 100, so one half cannot be reached from the other. Whichever half the
// solve starts in is solved exactly; the other half gets no key, the log
// names it, and the solve says it is partial, directly and through a root
// Solve phase.
TEST_F(SolveSceneTest, OrbitCutInTwoIsSolvedInPart) {
    for (int throughPhase : {0, 1}) {
        SCOPED_TRACE(throughPhase);
        Build(Orbit(0));
        int k = 0;
        for (const TrackerTruth& tt : truth.trackers) {
            const bool early = k++ % 2 == 0;
            for (int f = 0; f < int(tt.stored.size()); f++)
                if (tt.stored[f] && (early ? f >= 100 : f < 100))
                    app->SetTrackerHistory(tt.tracker, f, 0, PoinT(0, 0), 0, 1);
        }
        if (throughPhase) {
            const int root = app->NewPhase(1);  // Solve
            ASSERT_GE(root, 0);
            app->SetRootPhase(root);
        }
        ASSERT_EQ(Solve(), kRunPartial) << Joined(lines);
        EXPECT_TRUE(Has(lines, throughPhase
                                   ? "*** Solved all phases from root in part: some frames are not solved."
                                   : "*** Solved the scene in part: some frames are not solved."))
            << Joined(lines);
        EXPECT_FALSE(Has(lines, "Solved the scene.") || Has(lines, "Solved all phases from root."));

        const CameraTruth& ct = truth.cameras[0];
        RString name;
        app->GetObjName(ct.object, name);
        const std::string prefix =
            std::string(static_cast<const char*>(name)) + ": *** 100 of 200 frames not solved: ";
        const bool firstHalf = Has(lines, prefix + "100-199");
        EXPECT_TRUE(firstHalf || Has(lines, prefix + "0-99")) << Joined(lines);

        SolveCheck c;
        ASSERT_EQ(CheckCameraSolve(*app, truth, 0, c), 1);
        EXPECT_EQ(c.frames, 100);
        EXPECT_EQ(c.missing, 100);
        EXPECT_LT(c.maxCentre, 1e-6 * c.sceneSize);
        EXPECT_LT(c.maxAngleDeg, 1e-5);
        for (int f = 0; f <= ct.last; f++) {
            Transform xf;
            const bool solvedHalf = firstHalf ? f < 100 : f >= 100;
            EXPECT_EQ(app->GetObjSolveTrans(ct.object, f, xf) == kKeySet, solvedHalf) << f;
        }
    }
}

// Host tracks holding NaN and infinity: those samples are left out with a
// line naming the tracker and frame, and the solve of everything else lands
// on the truth with nothing that is not a number in the scene.
TEST_F(SolveSceneTest, NonFiniteTrackerPositionsAreLeftOut) {
    const double nan = std::nan(""), inf = HUGE_VAL;
    Build(OrbitShot(60, 40, 0));
    struct Bad {
        size_t tracker;
        int frame;
        PoinT p;
    };
    std::vector<Bad> bad;
    for (size_t i = 0; i < truth.trackers.size() && bad.size() < 3; i++) {
        const TrackerTruth& tt = truth.trackers[i];
        if (!tt.stored[30] || !tt.stored[31]) continue;
        const PoinT values[3] = {PoinT(nan, 0.1), PoinT(0.1, -inf), PoinT(nan, nan)};
        bad.push_back({i, bad.size() == 2 ? 31 : 30, values[bad.size()]});
    }
    ASSERT_EQ(bad.size(), 3u);
    constexpr int kTracked = TrackProcessed | TrackEnabled | TrackValid;
    for (const Bad& b : bad)
        app->SetTrackerHistory(truth.trackers[b.tracker].tracker, b.frame, kTracked, b.p, 1, 1);
    // One tracker is refused twice: one line says how often and where first.
    app->SetTrackerHistory(truth.trackers[bad[2].tracker].tracker, 35, kTracked, PoinT(inf, inf), 1, 1);

    ASSERT_EQ(Solve(), 1) << Joined(lines);
    for (size_t k = 0; k < bad.size(); k++) {
        RString name;
        app->GetTrackerName(truth.trackers[bad[k].tracker].tracker, name);
        const std::string n = static_cast<const char*>(name);
        const std::string expected = k < 2 ? n + ": *** Position or weight on frame " +
                                                 std::to_string(bad[k].frame) +
                                                 " is not a finite number, left out of the solve."
                                           : n + ": *** Positions or weights on 2 frames, first frame 31, "
                                                 "are not finite numbers, left out of "
                                                 "the solve.";
        EXPECT_TRUE(Has(lines, expected)) << expected << "\n" << Joined(lines);
    }

    const CameraTruth& ct = truth.cameras[0];
    for (int f = 0; f <= ct.last; f++) {
        Transform xf;
        ASSERT_EQ(app->GetObjSolveTrans(ct.object, f, xf), kKeySet) << f;
        for (int r = 0; r < 3; r++) {
            ASSERT_TRUE(std::isfinite(xf.t[r])) << f;
            for (int c = 0; c < 3; c++) ASSERT_TRUE(std::isfinite(xf.r[r][c])) << f;
        }
        double fov = 0;
        app->GetObjSolveFOV(ct.object, f, fov);
        ASSERT_TRUE(std::isfinite(fov)) << f;
    }
    EXPECT_TRUE(std::isfinite(app->GetSolverSceneError(ct.object)));
    for (const TrackerTruth& tt : truth.trackers) {
        const Vector p = app->GetTrackerSolvePos(tt.tracker);
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << tt.tracker;
        EXPECT_TRUE(std::isfinite(app->GetTrackerError(tt.tracker))) << tt.tracker;
    }
    SolveCheck c;
    ASSERT_EQ(CheckCameraSolve(*app, truth, 0, c), 1);
    EXPECT_EQ(c.missing, 0);
    EXPECT_LT(c.maxCentre, 1e-6 * c.sceneSize);
    EXPECT_LT(c.rmsHpix, 1e-3);
}

// Orbits through a 960-pixel, 3 % distorted lens whose trackers are mostly
// points at infinity that nothing marks as far, and a few near points.
// Solved without the distortion, the lens makes up for it with a wrong field
// of view (about 60 degrees for 45) and misses the trackers far beyond
// their noise: the solve runs again finding the distortion, and keeps that
// run only when it passes every check. A solve that makes the far field its
// points (none of the near ones solved) shows a camera path nothing tells:
// it fails saying so, where it was reported a success with its centres a
// quarter of the scene off. Run again with the distortion found, the rays of
// the far field are parallel and its trackers are left unplaced rather than
// put beside the cameras (which wrecked that run, 30 near points and 50 far):
// the near points alone solve the shot. The same bits on 1 and 8 workers.
TEST_F(SolveSceneTest, AFarFieldThroughAnUnknownDistortion) {
    const char* kAgain = "Camera01: solving again, its distortion found as well.";
    const char* kUntold = "nothing tells where the camera went, and the solve has failed.";
    const struct {
        const char* what;
        int frames, nearPoints, farPoints;
        double sweepDeg;
        bool distortionKnown;
        int result;
    } kCases[] = {
        {"distortion unknown: found by solving again", 50, 16, 40, 36, false, 1},
        {"distortion known, the far field taken for the points", 60, 6, 60, 40, true, 0},
        {"distortion unknown, solved again with the far field unplaced", 80, 30, 50, 45, false, 1},
    };
    for (const auto& k : kCases) {
        double firstFov = 0;
        for (int threads : {8, 1}) {
            if (threads == 1 && k.result == 0) continue;
            SCOPED_TRACE(std::string(k.what) + ", threads " + std::to_string(threads));
            ShotKitOptions o = OrbitShot(k.frames, k.nearPoints, 0.15);
            o.cameras[0].width = 960;
            o.cameras[0].path.sweepDeg = k.sweepDeg;
            o.cameras[0].lens.distort = 0.03;
            o.points.farCount = k.farPoints;
            o.points.markFar = false;
            Build(o);
            const Pint cam = truth.cameras[0].object;
            if (!k.distortionKnown) app->SetObjDistort(cam, 0);
            ASSERT_EQ(Solve(threads), k.result) << Joined(lines);
            EXPECT_EQ(Has(lines, kAgain), !k.distortionKnown) << Joined(lines);
            if (k.result == 0) {
                bool untold = false;
                for (const std::string& l : lines) untold |= l.find(kUntold) != std::string::npos;
                EXPECT_TRUE(untold) << Joined(lines);
                if (!k.distortionKnown) {
                    EXPECT_TRUE(
                        Has(lines,
                            "Camera01: the solve again with its distortion found is not kept: the first "
                            "solve stands."))
                        << Joined(lines);
                }
                continue;
            }
            SolveCheck c;
            ASSERT_EQ(CheckCameraSolve(*app, truth, 0, c), 1);
            Print(k.what, c);
            EXPECT_EQ(c.missing, 0);
            EXPECT_EQ(c.points, k.nearPoints);
            EXPECT_LT(c.maxCentre, 1e-3 * c.sceneSize);
            EXPECT_LT(c.maxAngleDeg, 0.1);
            EXPECT_LT(c.maxFovDeg, 0.1);
            EXPECT_NEAR(app->GetObjDistort(cam), 0.03, 0.003);
            // The scene is not told to find distortion from now on.
            EXPECT_EQ(app->GetObjCalcDistort(cam) & 1, 0);
            double fov = 0;
            ASSERT_TRUE(app->GetObjFOV(cam, 0, fov));
            if (threads == 8)
                firstFov = fov;
            else
                EXPECT_EQ(fov, firstFov);
        }
    }
}

// The first orbit above with one near tracker that changes feature half
// way (it goes on with another near point's positions, as a trail that
// jumps through an occlusion does): solved without the distortion the lens
// is wrong and the solve does not hold; run again finding the distortion it
// holds, on the true lens, but the changed tracker keeps it off the
// trackers' noise. That run, not the first solve's wrong lens, is what the
// scene keeps: a failure that held, which the clean-up can build on.
TEST_F(SolveSceneTest, ARunAgainThatHoldsReplacesAFirstSolveThatDidNot) {
    ShotKitOptions o = OrbitShot(50, 16, 0.15);
    o.cameras[0].width = 960;
    o.cameras[0].path.sweepDeg = 36;
    o.cameras[0].lens.distort = 0.03;
    o.points.farCount = 40;
    o.points.markFar = false;
    Build(o);
    const Pint cam = truth.cameras[0].object;
    std::vector<const TrackerTruth*> near;
    for (const TrackerTruth& t : truth.trackers) {
        bool everywhere = !t.far;
        for (int f = 0; f < 50 && everywhere; f++) everywhere = t.stored[size_t(f)] != 0;
        if (everywhere) near.push_back(&t);
    }
    ASSERT_GE(near.size(), 2u);
    for (int f = 25; f < 50; f++)
        app->SetTrackerHistory(near[0]->tracker, f, TrackProcessed | TrackEnabled | TrackValid,
                               near[1]->observed[size_t(f)], 1.0, 1);
    app->SetObjDistort(cam, 0);
    EXPECT_EQ(Solve(8), 0) << Joined(lines);
    // The first solve holds at a real tracker's error but through a wrong
    // lens; the run again meets the trackers better.
    EXPECT_TRUE(Has(
        lines,
        "Camera01: the solve again with its distortion found holds and meets its trackers better than the "
        "first solve, though it misses them: it replaces the first solve."))
        << Joined(lines);
    EXPECT_EQ(app->solveHeld, 1);
    SolveCheck c;
    ASSERT_EQ(CheckCameraSolve(*app, truth, 0, c), 1);
    Print("held again", c);
    EXPECT_EQ(c.missing, 0);
    // Measured 0.17 degrees, centres within 1.6e-3 of the scene.
    EXPECT_LT(c.maxFovDeg, 0.3);
    EXPECT_LT(c.maxCentre, 5e-3 * c.sceneSize);
    EXPECT_NEAR(app->GetObjDistort(cam), 0.03, 0.003);
}

// Three trackers locked on a line along x, one more locked in z and another
// in y: together they fix the turn about the line. The pre-alignment's
// closed form fixed none and kept the turn it happened on, and the solve
// settled there, every image met to 0.9 hpix and the camera 125 degrees off,
// reported solved. The solve lands on the truth.
TEST_F(SolveSceneTest, TrackersLockedOnOneLineAndTwoSingleAxesSolveOntoTheTruth) {
    Build(OrbitShot(200, 80, 0));
    const CameraTruth& ct = truth.cameras[0];
    const SolverLensEngine lens(ct.lens, ct.aspect);
    for (double along : {-30.0, 5.0, 35.0}) {
        const Vector X(along + 2, 3, 1);
        const TkInt t = app->NewTracker(ct.object);
        ASSERT_GE(t, 0);
        app->SetTrackerEnable(t, 0, 1);
        for (int f = 0; f <= ct.last; f++) {
            PoinT d;
            if (ProjectCameraSpace(WorldToCamera(ct.pose[f], X, false), ct.fov[f], ct.aspect, lens, d))
                app->SetTrackerHistory(t, f, TrackProcessed | TrackEnabled | TrackValid, d, 1.0, 1);
        }
        app->SetTrackerSeedPos(t, X);
        app->SetTrackerAxisLock(t, 7);
    }
    const std::vector<const TrackerTruth*> single = LongLived(2);
    ASSERT_EQ(single.size(), 2u);
    const int axes[2] = {4, 2};
    for (int k = 0; k < 2; k++) {
        app->SetTrackerSeedPos(single[k]->tracker, single[k]->pos);
        app->SetTrackerAxisLock(single[k]->tracker, axes[k]);
    }
    app->ReloadShots();
    app->SetWantConstraints(1);
    ASSERT_EQ(Solve(), 1) << Joined(lines);
    SolveCheck c;
    ASSERT_EQ(CheckCameraSolve(*app, truth, 0, c), 1);
    EXPECT_EQ(c.missing, 0);
    // The user's coordinate system itself, not one a similarity away.
    for (int f : {0, 100, 199}) {
        const Transform got = app->GetObjTrans(ct.object, f);
        EXPECT_LT(Length(got.Offset() - ct.pose[f].Offset()), 1e-4 * c.sceneSize) << f;
        for (int i = 0; i < 3; i++) EXPECT_LT(Length(got.Row(i) - ct.pose[f].Row(i)), 1e-5) << f;
    }
    EXPECT_LT(c.rmsHpix, 1e-3);
}

// Locks that fix the user's coordinate system more than once over (one
// tracker on all three axes, others on one or two): the solve lands in it,
// exactly. The pre-alignment kept a candidate only when it left the started
// solution's z axis up, but the start alignment leaves the camera's up along
// -z, so the turn the locks asked for was the one it refused: seed 21 with
// locks 7 5 2 1 4 was reported solved at 2.6 hpix with the locked trackers
// 1e5 units off their locks, seed 5 likewise 120 degrees off, the others
// failed. The start pair (frames 0 and 11, 5 degrees of turn) barely tells
// the field of view and took 80 degrees for 45; pre-aligned from that
// distorted start, locks 7 7 4 2 and 7 6 4 4 2 on seed 21 settled 70 and
// 100 degrees off, the locked trackers pulled 2 to 7 hpix off their images,
// and were reported solved at 1.1 and 1.6 hpix: they solve again free of
// the locks and are moved onto them.
TEST_F(SolveSceneTest, OverdeterminedLocksSolveIntoTheUsersCoordinateSystem) {
    struct Case {
        uint64_t seed;
        std::vector<int> locks;  // axis bits of the first long-lived trackers
    };
    const Case cases[] = {
        {21, {7, 5, 2, 1, 4}},    {5, {7, 5, 2, 1, 4}}, {9, {7, 6, 4, 4, 2}},
        {21, {4, 4, 4, 7, 6, 1}}, {21, {7, 7, 4, 2}},   {21, {7, 6, 4, 4, 2}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "seed " << k.seed << ", " << k.locks.size() << " locks");
        Build(OrbitShot(200, 80, 0, k.seed));
        const CameraTruth& ct = truth.cameras[0];
        const std::vector<const TrackerTruth*> t = LongLived(k.locks.size());
        ASSERT_EQ(t.size(), k.locks.size());
        for (size_t i = 0; i < t.size(); i++) {
            app->SetTrackerSeedPos(t[i]->tracker, t[i]->pos);
            app->SetTrackerAxisLock(t[i]->tracker, k.locks[i]);
        }
        app->SetWantConstraints(1);
        ASSERT_EQ(Solve(), 1) << Joined(lines);
        SolveCheck c;
        ASSERT_EQ(CheckCameraSolve(*app, truth, 0, c), 1);
        EXPECT_LT(c.rmsHpix, 1e-3);
        for (int f : {0, 100, 199}) {
            const Transform got = app->GetObjTrans(ct.object, f);
            EXPECT_LT(Length(got.Offset() - ct.pose[f].Offset()), 1e-4 * c.sceneSize) << f;
            for (int i = 0; i < 3; i++) EXPECT_LT(Length(got.Row(i) - ct.pose[f].Row(i)), 1e-5) << f;
        }
    }
}

}  // namespace
}  // namespace corvex::shotkit
