// Individual trackers and shot time synchronisation: two solved shot-kit
// cameras watch the same moving points (the individual trackers of one
// Individual Mocap object each, linked across the cameras); the second
// camera runs late and slightly fast, and the run recovers both.

#include "engine/solver/driver/individualize.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/lens/solver_lens_engine.h"
#include "engine/phases/regular_phases.h"
#include "engine/scene/object_paths.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/synthetic_shot.h"
#include "testsupport/tracker_fixtures.h"

namespace corvex::test {
namespace {

constexpr int kIndyStored = TrackProcessed | TrackEnabled | TrackValid;
constexpr double kIndyRate = 24;

// The true timing of the second camera: frame i is at bias + i / rate.
struct IndyTiming {
    double bias = 0, rate = kIndyRate;
};

class IndividualizeTest : public FreshSceneTest {
protected:
    void TearDown() override {
        phase.reset();
        FreshSceneTest::TearDown();
    }

    // Point j at time t (seconds): a slow loop about its own centre.
    static Vector PointAt(int j, double t) {
        const double tau = t * kIndyRate;  // frames of the first camera
        const Vector c(-8 + 4.0 * (j % 5), -6 + 3.0 * (j / 5), 2.0 * (j % 3));
        const double w = 2 * M_PI / (45 + 7 * j), ph = 0.7 * j;
        return c + Vector(5 * std::sin(w * tau + ph), 4 * std::cos(0.8 * w * tau + ph),
                          3 * std::sin(1.3 * w * tau));
    }

    // Two orbiting cameras 90 degrees apart, solved (paths and field of view
    // as the truth), each with one Individual Mocap object of `points`
    // trackers; the second object's trackers link to the first's.
    void Build(int frames, int points, const IndyTiming& second, int sync0, int sync1) {
        BuildCameras(frames, points, {IndyTiming{}, second}, {sync0, sync1});
    }

    // As Build, with one camera per timing, each 90 degrees on from the one
    // before; the trackers of every camera but the first link to the first's.
    void BuildCameras(int frames, int points, const std::vector<IndyTiming>& timing,
                      const std::vector<int>& sync) {
        const int ncam = static_cast<int>(timing.size());
        shotkit::ShotKitOptions o;
        o.points.count = 0;
        o.cameras.assign(ncam, shotkit::ShotCamera{});
        for (int k = 0; k < ncam; k++) {
            shotkit::ShotCamera& c = o.cameras[k];
            c.last = frames - 1;
            c.path.distance = 60;
            c.path.height = 15;
            c.path.startDeg = -90 + 90 * k;
            c.path.sweepDeg = 10;
            c.lens.fovDeg = 50;
        }
        std::string err;
        ASSERT_EQ(shotkit::BuildSyntheticShot(*app, o, truth, &err), 1) << err;
        for (const shotkit::CameraTruth& c : truth.cameras)
            for (size_t f = 0; f < c.pose.size(); f++)
                app->SetObjSolveTrans(c.object, static_cast<int>(f), c.pose[f], kKeySet, kPathCornerAll);
        trackers.assign(ncam, {});
        objects.assign(ncam, -1);
        for (int k = 0; k < ncam; k++) {
            const shotkit::CameraTruth& c = truth.cameras[k];
            app->SetShotRate(c.shot, kIndyRate);
            app->SetShotBiasTime(c.shot, 0);
            app->SetShotSync(c.shot, sync[k]);
            const Pint obj = app->NewObj(0);
            app->SetObjShot(obj, c.shot);
            app->SetObjParent(obj, c.object);
            app->SetSolverMode(obj, 9);
            objects[k] = obj;
            SolverLensEngine lens(c.lens, c.aspect);
            for (int j = 0; j < points; j++) {
                const TkInt t = app->NewTracker(obj);
                app->SetTrackerEnable(t, 0, 1);
                for (int f = c.first; f <= c.last; f++) {
                    const double time = timing[k].bias + f / timing[k].rate;
                    PoinT d;
                    const Vector x = shotkit::WorldToCamera(c.pose[f], PointAt(j, time), false);
                    if (shotkit::ProjectCameraSpace(x, c.fov[f], c.aspect, lens, d))
                        app->SetTrackerHistory(t, f, kIndyStored, d, 1.0, 1);
                }
                trackers[k].push_back(t);
            }
        }
        for (int k = 1; k < ncam; k++)
            for (int j = 0; j < points; j++) app->SetTrackerLink(trackers[k][j], trackers[0][j]);
        app->ChangedTrackerList();
        app->ReloadTrackers();
        phase.reset(NewPassThru(app));
    }

    shotkit::ShotTruth truth;
    std::unique_ptr<PassThruPhase> phase;
    std::vector<Pint> objects;
    std::vector<std::vector<TkInt>> trackers;
};

// In step and with fixed timing, every frame's point is the true one and the
// error is the float rounding of the tracks; paths, errors and the solve
// state reach the trackers.
TEST_F(IndividualizeTest, InStepTriangulatesEveryFrame) {
    Build(30, 6, IndyTiming{}, 0, 0);
    Individualize indy(phase.get());
    ASSERT_EQ(indy.cams.size(), 2u);
    const double err = indy.Run(nullptr);
    EXPECT_GE(err, 0);
    EXPECT_LT(err, 1e-3);
    ASSERT_EQ(indy.groups.size(), 6u);
    for (int j = 0; j < 6; j++)
        for (int k = 0; k < 2; k++) {
            const TkInt t = trackers[k][j];
            EXPECT_EQ(app->GetTrackerIsSolved(t), 2);
            EXPECT_LT(app->GetTrackerError(t), 1e-6);
            for (int f : {0, 13, 29}) {
                Vector p;
                ASSERT_TRUE(phase->GetTrackerIndividualPath(t, f, &p)) << "tracker " << j << " frame " << f;
                EXPECT_LT(Length(p - PointAt(j, f / kIndyRate)), 1e-4) << "tracker " << j << " frame " << f;
            }
        }
}

// The second camera starts 1.3 frames late and runs 0.2 % fast; solving its
// rate and bias puts its every frame within 0.01 frame of the truth.
TEST_F(IndividualizeTest, RecoversOffsetAndRateDrift) {
    const int frames = 70;
    IndyTiming late;
    late.bias = 1.3 / kIndyRate;
    late.rate = kIndyRate * 1.002;
    Build(frames, 5, late, 0, 2);
    const ShInt shot1 = truth.cameras[1].shot;
    const double before = [&] {
        Individualize fixed(phase.get());
        fixed.CheckSync();
        fixed.Regroup();
        double w = 0;
        const double s = fixed.Eval(0, &w);
        return std::sqrt(s / w) * 0.5 * truth.cameras[0].width;
    }();

    Individualize indy(phase.get());
    const double err = indy.Run(nullptr);
    const double bias = app->GetShotBiasTime(shot1), rate = app->GetShotRate(shot1);
    // Where the solved and true timings put the first and last frames, in frames.
    for (int f : {0, frames - 1}) {
        const double solved = bias + f / rate, actual = late.bias + f / late.rate;
        EXPECT_LT(std::fabs(solved - actual) * kIndyRate, 0.01) << "frame " << f;
    }
    EXPECT_LT(err, 0.05 * before);
    EXPECT_EQ(app->GetShotBiasTime(truth.cameras[0].shot), 0);
    EXPECT_EQ(app->GetShotRate(truth.cameras[0].shot), kIndyRate);
}

// Only the bias is solved in sync mode 1: the offset comes back and the rate
// stays as stored. The search spans 2.25 frames each way of the stored bias
// (time 0 here; and of the stored rate over the shot in mode 2), and no
// further.
TEST_F(IndividualizeTest, BiasOnlyAndTheSearchRange) {
    IndyTiming late;
    late.bias = -1.7 / kIndyRate;
    Build(30, 4, late, 0, 1);
    Individualize indy(phase.get());
    indy.Run(nullptr);
    const ShInt shot1 = truth.cameras[1].shot;
    EXPECT_NEAR(app->GetShotBiasTime(shot1) * kIndyRate, -1.7, 0.01);
    EXPECT_EQ(app->GetShotRate(shot1), kIndyRate);

    indy.cams[1]->syncMode = 2;
    indy.cams[1]->bias = 0;
    IndyVarMet search(&indy);
    search.Optim();
    ASSERT_EQ(search.minList.size(), 2u);
    EXPECT_DOUBLE_EQ(search.minList[0], (30 - 2.25) * kIndyRate / 30);
    EXPECT_DOUBLE_EQ(search.maxList[0], (30 + 2.25) * kIndyRate / 30);
    EXPECT_DOUBLE_EQ(search.minList[1], -2.25 / kIndyRate);
    EXPECT_DOUBLE_EQ(search.maxList[1], 2.25 / kIndyRate);

    // Three frames late is out of reach: the search stops at the bound.
    IndyTiming later;
    later.bias = 3.0 / kIndyRate;
    Build(30, 4, later, 0, 1);
    Individualize far(phase.get());
    far.Run(nullptr);
    EXPECT_NEAR(app->GetShotBiasTime(truth.cameras[1].shot) * kIndyRate, 2.25, 1e-9);
}

// The bias search spans the margin about the shot's stored bias. Centred on
// time 0 it could not reach a stored timing more than 2.25 frames away (set
// by hand, or kept through a time shift) and wrote the bound over it, the
// right timing lost for a wrong one. A bias that is no number searches
// about 0.
TEST_F(IndividualizeTest, SearchesAboutTheStoredBias) {
    const struct {
        double stored, actual;  // frames
        int sync;
        double rate;
    } cases[] = {{5, 5, 1, 1},         {5, 6.3, 1, 1},     {-4, -5.5, 1, 1},
                 {4.5, 5.4, 2, 1.002}, {-6, -7, 2, 1.002}, {std::nan(""), 1.3, 1, 1}};
    const int frames = 30;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "stored " << c.stored << ", actual " << c.actual << ", mode " << c.sync);
        IndyTiming late;
        late.bias = c.actual / kIndyRate;
        late.rate = kIndyRate * c.rate;
        Build(frames, 4, late, 0, c.sync);
        const ShInt shot1 = truth.cameras[1].shot;
        app->SetShotBiasTime(shot1, c.stored / kIndyRate);
        phase.reset(NewPassThru(app));
        Individualize indy(phase.get());
        const double err = indy.Run(nullptr);
        EXPECT_GE(err, 0);
        // A frame of the reference before the other's first takes that
        // first sample: an hpix or so at these offsets.
        EXPECT_LT(err, 1.5);
        const double bias = app->GetShotBiasTime(shot1), rate = app->GetShotRate(shot1);
        for (int f : {0, frames - 1}) {
            const double solved = bias + f / rate, actual = late.bias + f / late.rate;
            EXPECT_LT(std::fabs(solved - actual) * kIndyRate, 0.02) << "frame " << f;
        }
    }
}

// Without a camera of fixed timing the first becomes the reference at bias
// 0 and that bias is written back; nothing to group gives -1 and no change.
TEST_F(IndividualizeTest, ReferenceAndNothingToDo) {
    Build(20, 4, IndyTiming{}, 1, 1);
    app->SetShotBiasTime(truth.cameras[0].shot, 0.5);
    phase.reset(NewPassThru(app));
    {
        Individualize indy(phase.get());
        indy.Run(nullptr);
        EXPECT_EQ(indy.cams[0]->cam, truth.cameras[0].object);
    }
    EXPECT_EQ(app->GetShotBiasTime(truth.cameras[0].shot), 0);

    // Links to a tracker of the tracker's own object form no group.
    for (size_t j = 0; j < trackers[1].size(); j++) app->SetTrackerLink(trackers[1][j], trackers[1][0]);
    app->SetShotBiasTime(truth.cameras[1].shot, 0.25);
    Individualize lone(phase.get());
    EXPECT_EQ(lone.Run(nullptr), -1);
    EXPECT_EQ(app->GetShotBiasTime(truth.cameras[1].shot), 0.25);
}

// Three cameras whose trackers link from camera to camera rather than all to
// one: a group was keyed by each tracker's own link only, so a chain C to B
// to A split into groups of its links, the camera at a chain's far end
// joined none (or the reference none) and its timing stayed unsolved or
// slid with its neighbour's, with its trackers left without paths; a loop
// of links formed no group at all and the run had nothing to do. Every
// camera of a chain or loop now sees the one point, and both late cameras'
// offsets come back.
TEST_F(IndividualizeTest, ChainedLinksFormOneGroup) {
    const struct {
        const char* what;
        int to[3];  // the camera each camera's trackers link to, -1 none
    } cases[] = {{"each to the one before", {-1, 0, 1}},
                 {"each to the one after", {1, 2, -1}},
                 {"a loop", {1, 2, 0}},
                 {"all to the middle one", {1, -1, 1}}};
    const double late[3] = {0, 1.3, -1.6};  // frames
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<IndyTiming> timing(3);
        for (int k = 0; k < 3; k++) timing[k].bias = late[k] / kIndyRate;
        BuildCameras(30, 4, timing, {0, 1, 1});
        for (int k = 0; k < 3; k++)
            for (size_t j = 0; j < trackers[k].size(); j++)
                app->SetTrackerLink(trackers[k][j], c.to[k] < 0 ? -1 : trackers[c.to[k]][j]);
        app->ReloadTrackers();
        phase.reset(NewPassThru(app));
        Individualize indy(phase.get());
        const double err = indy.Run(nullptr);
        EXPECT_GE(err, 0);
        EXPECT_LT(err, 1.0);
        EXPECT_EQ(indy.groups.size(), 4u);
        for (int k = 1; k < 3; k++)
            EXPECT_NEAR(app->GetShotBiasTime(truth.cameras[k].shot) * kIndyRate, late[k], 0.02)
                << "camera " << k;
        for (int k = 0; k < 3; k++)
            for (TkInt t : trackers[k]) EXPECT_EQ(app->GetTrackerIsSolved(t), 2) << "camera " << k;
    }
}

// A camera frame the solve left without a key of its own (none at all, one
// the path spline computed across the gap, or one that is not a finite
// number) is no solved camera: it gave rays from wherever the seed path or
// the spline put it, so points came out tens of units off, marked solved,
// and their error swamped the run's. Now such a frame gives no ray: the
// points there are left to the path's fill and the rest stay exact.
TEST_F(IndividualizeTest, CameraFramesWithoutASolvedKeyGiveNoRays) {
    const double nan = std::nan("");
    const struct {
        const char* what;
        int flag;
        double offset;
    } kinds[] = {{"no key", kKeyNoValue, 0}, {"computed", kKeyComputed, 40}, {"not finite", kKeySet, nan}};
    for (const auto& kind : kinds)
        for (int sync : {0, 1}) {
            SCOPED_TRACE(testing::Message() << kind.what << ", sync " << sync);
            IndyTiming late;
            late.bias = sync ? 1.0 / kIndyRate : 0;
            Build(30, 4, late, 0, sync);
            const Pint cam1 = truth.cameras[1].object;
            for (int f = 10; f < 15; f++) {
                HexKey k{};
                phase->GetObjHex(cam1, f, k, kPathSolved);
                k.flag = kind.flag;
                k.v[0] += kind.offset;
                app->SetObjHex(cam1, f, k, kPathSolved);
            }
            phase.reset(NewPassThru(app));
            Individualize indy(phase.get());
            const double err = indy.Run(nullptr);
            EXPECT_GE(err, 0);
            // In mode 1 the search ends within a hundredth of a frame of the
            // truth (the shots' ends make its figure jump at whole frames).
            EXPECT_LT(err, sync ? 0.1 : 1e-3);
            if (sync) {
                EXPECT_NEAR(app->GetShotBiasTime(truth.cameras[1].shot) * kIndyRate, 1.0, 0.02);
            }
            // In mode 1, camera 1's frame f - 1 is the reference's frame f.
            const int lo = sync ? 11 : 10, hi = sync ? 15 : 14;
            for (int j = 0; j < 4; j++)
                for (int f = 0; f < 30; f++) {
                    Vector p;
                    const int flag = phase->GetTrackerIndividualPath(trackers[0][j], f, &p);
                    if (f >= lo && f <= hi) {
                        EXPECT_NE(flag, kKeySet) << "tracker " << j << " frame " << f;
                    } else if (!sync) {
                        ASSERT_EQ(flag, kKeySet) << "tracker " << j << " frame " << f;
                        EXPECT_LT(Length(p - PointAt(j, f / kIndyRate)), 1e-3)
                            << "tracker " << j << " frame " << f;
                    }
                }
        }
}

// The individual paths belong to the timing that the search ends at. The
// search starts at bias 0, where the second camera is in step with the
// reference and its trackers get paths; at the solved bias it is not, and
// the reference's last frame has only one ray. Those paths of the start
// stayed, marked solved, and were written back with the wrong timing.
TEST_F(IndividualizeTest, PathsBelongToTheSolvedTiming) {
    IndyTiming late;
    late.bias = -1.7 / kIndyRate;
    Build(30, 4, late, 0, 1);
    Individualize indy(phase.get());
    indy.Run(nullptr);
    ASSERT_NEAR(app->GetShotBiasTime(truth.cameras[1].shot) * kIndyRate, -1.7, 0.01);
    for (int j = 0; j < 4; j++)
        for (int f = 0; f < 30; f++) {
            Vector p;
            EXPECT_NE(phase->GetTrackerIndividualPath(trackers[1][j], f, &p), kKeySet)
                << "tracker " << j << " frame " << f;
            const int flag = phase->GetTrackerIndividualPath(trackers[0][j], f, &p);
            if (f == 29) {
                EXPECT_NE(flag, kKeySet) << "tracker " << j;
            } else {
                EXPECT_EQ(flag, kKeySet) << "tracker " << j << " frame " << f;
            }
        }
}

// Shots whose fixed timings never overlap see no point from two cameras at
// once: the run reported an error of 0 and marked every tracker solved, at
// the origin with error 0. It now has nothing to do: -1, nothing changed.
TEST_F(IndividualizeTest, TimingsThatNeverOverlapGiveNothingToDo) {
    Build(20, 2, IndyTiming{}, 0, 0);
    const ShInt shot1 = truth.cameras[1].shot;
    app->SetShotBiasTime(shot1, 100.0 / kIndyRate);
    app->SetSolverSceneError(truth.cameras[0].object, 0.75);
    phase.reset(NewPassThru(app));
    Individualize indy(phase.get());
    EXPECT_EQ(indy.Run(nullptr), -1);
    EXPECT_EQ(app->GetShotBiasTime(shot1), 100.0 / kIndyRate);
    EXPECT_EQ(app->GetSolverSceneError(truth.cameras[0].object), 0.75);
    for (const auto& side : trackers)
        for (TkInt t : side) {
            EXPECT_EQ(app->GetTrackerIsSolved(t), 0);
            EXPECT_EQ(app->GetTrackerIndividualPathLength(t), 0);
        }
}

// The search's figure is a mean over the frames where a point has two rays,
// and it jumps wherever a bias carries a tracker's first or last sample
// across a whole frame. Trackers that start a few frames into the shot (as
// most do) put such a jump at bias 0, where the search started and stopped:
// offsets well inside the 2.25-frame range stayed at 0 with errors of
// several hpix. Where the solved and true timings put the first and last
// frames now agree within 0.02 frame.
TEST_F(IndividualizeTest, FindsOffsetsWhenTrackersStartLate) {
    const struct {
        int sync;
        double frames, rate;
    } cases[] = {{1, -2.0, 1}, {1, -1.7, 1}, {1, 1.3, 1}, {2, -1.4, 1.002}, {2, 1.8, 1.002}};
    const int frames = 30;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.sync << ", " << c.frames << " frames");
        IndyTiming late;
        late.bias = c.frames / kIndyRate;
        late.rate = kIndyRate * c.rate;
        Build(frames, 4, late, 0, c.sync);
        for (TkInt t : trackers[1])
            for (int f = 0; f < 3; f++) app->SetTrackerHistory(t, f, 0, PoinT(), 0, 1);
        app->ReloadTrackers();
        phase.reset(NewPassThru(app));
        Individualize indy(phase.get());
        EXPECT_LT(indy.Run(nullptr), 1.0);
        const ShInt shot1 = truth.cameras[1].shot;
        const double bias = app->GetShotBiasTime(shot1), rate = app->GetShotRate(shot1);
        for (int f : {0, frames - 1}) {
            const double solved = bias + f / rate, actual = late.bias + f / late.rate;
            EXPECT_LT(std::fabs(solved - actual) * kIndyRate, 0.02) << "frame " << f;
        }
    }

    // The reference's tracks end where the second camera's begin: at bias 0
    // no frame sees a point twice and the figure is no number, but at a bias
    // of -2 frames the reference's last two frames meet the other's first
    // two.
    IndyTiming late;
    late.bias = -2.0 / kIndyRate;
    Build(frames, 4, late, 0, 1);
    for (int k = 0; k < 2; k++)
        for (TkInt t : trackers[k])
            for (int f = k ? 0 : 12; f < (k ? 12 : frames); f++)
                app->SetTrackerHistory(t, f, 0, PoinT(), 0, 1);
    app->ReloadTrackers();
    phase.reset(NewPassThru(app));
    Individualize indy(phase.get());
    const double err = indy.Run(nullptr);
    EXPECT_GE(err, 0);
    EXPECT_LT(err, 1.0);
    EXPECT_NEAR(app->GetShotBiasTime(truth.cameras[1].shot) * kIndyRate, -2.0, 0.02);
}

// Frames put in front of one camera's sequence (or cut from it) by a time
// shift of its shot move its tracks and solved path with the images, and its
// bias with them: a fixed timing stays right, and sync mode 1 finds the
// shift again, to a thousandth of a frame, however far it is. The bias stayed
// behind: fixed timings paired every frame n frames off, and a shift beyond
// the search's margin could not be found.
TEST_F(IndividualizeTest, SyncRecoversATimeShiftOfTheShot) {
    for (int sync : {0, 1})
        for (int n : {2, 1, -1, -2, 4, -5}) {
            SCOPED_TRACE(testing::Message() << "mode " << sync << ", shift " << n);
            Build(30, 4, IndyTiming{}, 0, sync);
            const ShInt shot1 = truth.cameras[1].shot;
            app->Begin();
            app->SetShotFrameCount(shot1, app->GetShotFrameCount(shot1) + n);
            app->TimeShift(shot1, n);
            app->Accept("Time shift");
            app->ReloadTrackers();
            ASSERT_EQ(app->GetShotEnd(shot1), 29 + n);
            phase.reset(NewPassThru(app));
            Individualize indy(phase.get());
            const double err = indy.Run(nullptr);
            EXPECT_GE(err, 0);
            // After a cut the reference's frame before the other's first
            // takes that first sample, a frame late: an hpix or so.
            EXPECT_LT(err, n < 0 ? 1.5 : 0.01);
            EXPECT_NEAR(app->GetShotBiasTime(shot1) * kIndyRate, -n, 1e-3);
            for (int j = 0; j < 4; j++)
                for (int f = 6; f < 24; f++) {
                    Vector p;
                    ASSERT_EQ(phase->GetTrackerIndividualPath(trackers[0][j], f, &p), kKeySet)
                        << "tracker " << j << " frame " << f;
                    EXPECT_LT(Length(p - PointAt(j, f / kIndyRate)), 1e-3)
                        << "tracker " << j << " frame " << f;
                }
        }
}

// A camera one frame out of its shot still gives a sample: the first or the
// last one; two frames out give none.
TEST_F(IndividualizeTest, SamplesJustOutsideTheShot) {
    Build(10, 1, IndyTiming{}, 0, 1);
    Individualize indy(phase.get());
    IndyCam* ref = indy.cams[0].get();
    IndyCam* other = indy.cams[1].get();
    other->bias = 1e-3;  // not in step: interpolated
    IndyObs& obs = *other->observations[0];
    PoinT s;
    ASSERT_EQ(obs.InterFetch(other->bias - 0.5 / kIndyRate, ref, s), 1);
    EXPECT_EQ(s, obs.samples[0]);
    ASSERT_EQ(obs.InterFetch(other->bias + 9.5 / kIndyRate, ref, s), 1);
    EXPECT_EQ(s, obs.samples[9]);
    EXPECT_EQ(obs.InterFetch(other->bias - 1.5 / kIndyRate, ref, s), 0);
    EXPECT_EQ(obs.InterFetch(other->bias + 10.5 / kIndyRate, ref, s), 0);
    ASSERT_EQ(obs.InterFetch(other->bias + 2.25 / kIndyRate, ref, s), 1);
    EXPECT_NEAR(s.x, obs.samples[2].x * 0.75 + obs.samples[3].x * 0.25, 1e-12);
}

// A shot of 2^31 frames or more (a script sets any start and stop) has no int
// count: its camera joins no group, so the other finds no partner, the run
// has nothing to do and no timing changes.
TEST_F(IndividualizeTest, ShotTooLongToCountIsLeftOut) {
    const int ranges[][2] = {{-1, INT_MAX - 1}, {INT_MIN + 1, INT_MAX - 1}, {INT_MIN, INT_MAX}};
    for (const auto& r : ranges) {
        SCOPED_TRACE(r[0]);
        Build(10, 2, IndyTiming{}, 0, 1);
        const ShInt shot1 = truth.cameras[1].shot;
        app->SetShotBiasTime(shot1, 0.25);
        app->SetShotStart(shot1, r[0]);
        app->SetShotEnd(shot1, r[1]);
        Individualize indy(phase.get());
        ASSERT_EQ(indy.cams.size(), 1u);
        EXPECT_EQ(indy.cams[0]->cam, truth.cameras[0].object);
        EXPECT_EQ(indy.Run(nullptr), -1);
        EXPECT_EQ(app->GetShotBiasTime(shot1), 0.25);
    }
}

// A shot rate that is not a positive number (a script may store any) puts
// no frame at any time: the timing search's bounds were infinite and the
// run wrote a NaN bias (and in mode 2 a NaN rate) into the shot, reporting
// an error of 0. Such a camera now stays out of the run like a shot too long
// to count, and whichever camera it is, nothing of any shot's timing changes.
TEST_F(IndividualizeTest, ShotWithoutAPositiveRateIsLeftOut) {
    for (double r : {0.0, -24.0, std::nan("")})
        for (int mode : {1, 2})
            for (int k : {0, 1}) {
                SCOPED_TRACE(testing::Message() << "rate " << r << ", mode " << mode << ", camera " << k);
                Build(20, 3, IndyTiming{}, 0, mode);
                const ShInt shot = truth.cameras[k].shot, other = truth.cameras[1 - k].shot;
                app->SetShotRate(shot, r);
                app->SetShotBiasTime(shot, 0.25);
                app->SetShotBiasTime(other, 0.5);
                phase.reset(NewPassThru(app));
                Individualize indy(phase.get());
                ASSERT_EQ(indy.cams.size(), 1u);
                EXPECT_EQ(indy.cams[0]->cam, truth.cameras[1 - k].object);
                EXPECT_EQ(indy.Run(nullptr), -1);
                EXPECT_EQ(app->GetShotBiasTime(shot), 0.25);
                EXPECT_EQ(app->GetShotBiasTime(other), 0.5);
                EXPECT_EQ(app->GetShotRate(other), kIndyRate);
                if (r == r) EXPECT_EQ(app->GetShotRate(shot), r);
            }
}

}  // namespace
}  // namespace corvex::test
