// Zero-weighted tracker triangulation through a phase: exact synthetic tracks
// on solved cameras give the known points back, for perspective shots, stereo
// pairs and 360-degree shots; the failure, lock and link rules; and the same
// results whether the trackers run one at a time or on a pool.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/lens/solver_lens_engine.h"
#include "engine/phases/regular_phases.h"
#include "engine/platform/parallel_server.h"
#include "engine/scene/object_paths.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/synthetic_shot.h"
#include "testsupport/tracker_fixtures.h"

namespace corvex::test {
namespace {

using shotkit::ShotKitOptions;
using shotkit::ShotTruth;
using shotkit::TrackerTruth;

constexpr int kStored = TrackProcessed | TrackEnabled | TrackValid;
// Tracks are stored as 32-bit floats, so "exact" tracks carry a rounding of
// a few 1e-8 half widths; errors are measured against that.
constexpr double kRelative = 1e-6;
constexpr double kExactError = 1e-6;  // half widths

class ZwtTest : public FreshSceneTest {
protected:
    void TearDown() override {
        phase.reset();
        FreshSceneTest::TearDown();
    }

    // Builds the shot and writes the true paths as solved paths (the seed
    // paths stay empty), so the triangulation reads a solved camera.
    void Build(const ShotKitOptions& o) {
        std::string err;
        ASSERT_EQ(shotkit::BuildSyntheticShot(*app, o, truth, &err), 1) << err;
        for (const shotkit::CameraTruth& c : truth.cameras)
            for (size_t f = 0; f < c.pose.size(); f++)
                app->SetObjSolveTrans(c.object, static_cast<int>(f), c.pose[f], kKeySet, kPathCornerAll);
        for (const shotkit::ObjectTruth& m : truth.objects)
            for (size_t f = 0; f < m.pose.size(); f++)
                app->SetObjSolveTrans(m.object, static_cast<int>(f), m.pose[f], kKeySet, kPathCornerAll);
        phase.reset(NewPassThru(app));
    }

    // Leaves o with neither a solved nor a seed path.
    void DropPaths(Pint o) {
        app->DeleteObjHistory(o);
        const int n = app->GetCount(kClassObject, o, kObjSeedPath);
        if (n > 0) app->Delete(n, kClassObject, o, kObjSeedPath, 0);
    }

    // A tracker on o with the given positions (frame, position) and weight 1.
    TkInt AddTracker(Pint o, const std::vector<std::pair<int, PoinT>>& track) {
        const TkInt t = app->NewTracker(o);
        app->SetTrackerEnable(t, 0, 1);
        for (const auto& [f, p] : track) app->SetTrackerHistory(t, f, kStored, p, 1.0, 1);
        return t;
    }

    // The exact perspective track of a point (object space of o's pose when
    // owner >= 0) through a camera of the truth.
    std::vector<std::pair<int, PoinT>> Track(const Vector& x, int owner = -1, int first = 0,
                                             int last = 1 << 30, int camera = 0) {
        const shotkit::CameraTruth& c = truth.cameras[camera];
        SolverLensEngine lens(c.lens, c.aspect);
        std::vector<std::pair<int, PoinT>> out;
        for (int f = std::max(first, c.first); f <= std::min(last, c.last); f++) {
            const Vector w = owner < 0 ? x : x * truth.objects[owner].pose[f];
            PoinT d;
            if (shotkit::ProjectCameraSpace(shotkit::WorldToCamera(c.pose[f], w, false), c.fov[f], c.aspect,
                                            lens, d))
                out.emplace_back(f, d);
        }
        return out;
    }

    // The gradient of the refinement's weighted image residuals (horizontal
    // ones times aspect over depth, vertical ones over depth, each squared)
    // at X for a track through camera 0, worked out from the kit's cameras and
    // the lens's undistortion of the stored (float) positions.
    Vector RefineGradient(const std::vector<std::pair<int, PoinT>>& track, const Vector& X) {
        const shotkit::CameraTruth& c = truth.cameras[0];
        SolverLensEngine lens(c.lens, c.aspect);
        Vector g(0, 0, 0);
        for (const auto& [f, p] : track) {
            const double k = 1 / std::tan(c.fov[f] / 2);
            const PoinT u =
                lens.LensRemove(PoinT(static_cast<float>(p.x), static_cast<float>(p.y)), k, nullptr);
            const Transform& C = c.pose[f];
            const Vector q = shotkit::WorldToCamera(C, X, false);
            const double z = -q.z;
            const double xp = k * q.x / z, yp = -k * c.aspect * q.y / z;
            // Image-coordinate gradients by X: rows of the pose are the camera axes.
            const Vector a0 = C.Row(0) * k, a1 = C.Row(1) * (-k * c.aspect), a2 = C.Row(2) * -1.0;
            const double sx = c.aspect / z, sy = 1 / z;
            g += (a0 - a2 * xp) * (sx * sx * (u.x - xp) / z);
            g += (a1 - a2 * yp) * (sy * sy * (u.y - yp) / z);
        }
        return g;
    }

    // Distance from the truth relative to the point's own distance from the
    // origin of the coordinates it is solved in.
    static double RelativeMiss(const TrackerTruth& tt, const Vector& got) {
        return Length(got - tt.pos) / Length(tt.pos);
    }

    ShotTruth truth;
    std::unique_ptr<Phase> phase;
};

ShotKitOptions Orbit() {
    ShotKitOptions o;
    o.seed = 5;
    o.cameras[0].last = 29;
    o.cameras[0].lens.distort = -0.03;
    o.cameras[0].lens.center = PoinT(0.01, -0.02);
    o.points.count = 30;
    o.points.farCount = 4;
    return o;
}

// Every kind of perspective tracker comes back where the kit put it: world
// points in world coordinates, a moving object's points in the object's own
// coordinates, far points along their direction at the world size; with
// exact tracks the error is the rounding of the stored positions.
TEST_F(ZwtTest, PerspectiveTrackersRecoverTheirPoints) {
    struct Case {
        const char* name;
        double aspect;
        bool object;
    };
    for (const Case& c : {Case{"16:9 with object", 16.0 / 9.0, true}, Case{"4:3", 4.0 / 3.0, false}}) {
        SCOPED_TRACE(c.name);
        ShotKitOptions o = Orbit();
        o.cameras[0].aspect = c.aspect;
        if (c.object) o.objects.push_back(shotkit::MovingObject());
        Build(o);
        int near = 0, far = 0;
        for (const TrackerTruth& tt : truth.trackers) {
            phase->SetTrackerError(tt.tracker, 99);
            phase->RunZWT(tt.tracker);
            ASSERT_EQ(phase->GetTrackerIsSolved(tt.tracker), 1) << tt.tracker;
            const Vector X = phase->GetTrackerSolvePos(tt.tracker);
            EXPECT_LT(phase->GetTrackerError(tt.tracker), kExactError);
            EXPECT_EQ(phase->GetTrackerGotFar(tt.tracker), tt.far ? 1 : 0);
            if (tt.far) {
                const double ws = phase->GetObjWorldSize(tt.object);
                EXPECT_NEAR(Length(X), ws, 1e-9 * ws);
                EXPECT_LT(Length(X / ws - tt.pos), kRelative);
                far++;
            } else {
                EXPECT_LT(RelativeMiss(tt, X), kRelative) << tt.tracker;
                near++;
            }
        }
        EXPECT_GT(near, 20);
        EXPECT_EQ(far, 4);
    }
}

// A constant weight changes neither position nor error; an animated weight
// weights each frame's residual by its own value.
TEST_F(ZwtTest, ConstantWeightScalesNothing) {
    Build(Orbit());
    const TkInt t = truth.trackers[0].tracker;
    phase->RunZWT(t);
    const Vector X1 = phase->GetTrackerSolvePos(t);
    const double e1 = phase->GetTrackerError(t);
    app->SetTrackerWeight(t, 0, 2.0);
    ASSERT_EQ(app->IsTrackerWeightAnimated(t), 0);
    phase->RunZWT(t);
    EXPECT_LT(Length(phase->GetTrackerSolvePos(t) - X1), 1e-9 * Length(X1));
    EXPECT_NEAR(phase->GetTrackerError(t), e1, 1e-12);
}

// With a noisy track the error is the plain weighted RMS of the residuals in
// half widths, the vertical ones divided by the aspect, computed here from
// the solved position through the kit's projection.
TEST_F(ZwtTest, ErrorIsTheRmsReprojectionInHalfWidths) {
    ShotKitOptions o = Orbit();
    o.noisePixels = 1.0;
    o.points.farCount = 0;
    Build(o);
    const shotkit::CameraTruth& c = truth.cameras[0];
    SolverLensEngine lens(c.lens, c.aspect);
    for (int i = 0; i < 3; i++) {
        const TrackerTruth& tt = truth.trackers[i];
        phase->RunZWT(tt.tracker);
        const Vector X = phase->GetTrackerSolvePos(tt.tracker);
        double E = 0;
        int n = 0;
        for (int f = c.first; f <= c.last; f++) {
            if (!tt.stored[f]) continue;
            PoinT d;
            ASSERT_TRUE(shotkit::ProjectCameraSpace(shotkit::WorldToCamera(c.pose[f], X, false), c.fov[f],
                                                    c.aspect, lens, d));
            const double ex = d.x - static_cast<float>(tt.observed[f].x);
            const double ey = (d.y - static_cast<float>(tt.observed[f].y)) / c.aspect;
            E += ex * ex + ey * ey;
            n++;
        }
        const double rms = std::sqrt(E / n);
        EXPECT_NEAR(phase->GetTrackerError(tt.tracker), rms, 1e-9);
        EXPECT_GT(rms, 1e-4);
    }
}

// With noisy tracks the linear step alone is off the answer: the refined
// position is where the refinement's weighted image residuals (horizontal
// ones times aspect over depth, vertical ones over depth) have no gradient,
// worked out here from the kit's cameras and the lens's undistortion.
TEST_F(ZwtTest, RefinementEndsWhereTheWeightedResidualsHaveNoGradient) {
    ShotKitOptions o = Orbit();
    o.noisePixels = 2.0;
    o.points.farCount = 0;
    Build(o);
    auto gradient = [&](const TrackerTruth& tt, const Vector& X) {
        std::vector<std::pair<int, PoinT>> track;
        for (int f = 0; f < static_cast<int>(tt.stored.size()); f++)
            if (tt.stored[f]) track.emplace_back(f, tt.observed[f]);
        return RefineGradient(track, X);
    };
    for (int i = 0; i < 5; i++) {
        const TrackerTruth& tt = truth.trackers[i];
        phase->RunZWT(tt.tracker);
        const Vector X = phase->GetTrackerSolvePos(tt.tracker);
        const double off = Length(gradient(tt, X + Vector(0.01, -0.01, 0.01)));
        EXPECT_GT(off, 0);
        EXPECT_LT(Length(gradient(tt, X)), 1e-4 * off) << i;
    }
}

// Failures: a near tracker seen once is written unsolved with its got-far
// flag untouched; an object without a path leaves the tracker alone.
TEST_F(ZwtTest, NearTrackerSeenOnceFailsAndObjectWithoutPathIsLeftAlone) {
    Build(Orbit());
    const Pint cam = truth.cameras[0].object;
    const TkInt once = AddTracker(cam, Track(Vector(3, 4, 5), -1, 10, 10));
    app->SetTrackerSolvePos(once, Vector(1, 2, 3), 1);
    app->SetTrackerError(once, 5);
    app->SetTrackerGotFar(once, 1);
    phase->RunZWT(once);
    EXPECT_EQ(phase->GetTrackerSolvePos(once), Vector(0, 0, 0));
    EXPECT_EQ(phase->GetTrackerIsSolved(once), 0);
    EXPECT_EQ(phase->GetTrackerError(once), 0);
    EXPECT_EQ(phase->GetTrackerGotFar(once), 1);

    const TkInt t = truth.trackers[0].tracker;
    app->SetTrackerSolvePos(t, Vector(1, 2, 3), 1);
    app->SetTrackerError(t, 5);
    DropPaths(cam);
    ASSERT_EQ(app->GetObjHasHistory(cam, 1), 0);
    phase->RunZWT(t);
    EXPECT_EQ(phase->GetTrackerSolvePos(t), Vector(1, 2, 3));
    EXPECT_EQ(phase->GetTrackerError(t), 5);
}

// A far tracker with nothing to go by stays unsolved instead of being
// written as solved at the origin (or at a made-up locked direction): no
// accepted frame, or locks that leave no direction.
TEST_F(ZwtTest, FarTrackerWithoutDirectionStaysUnsolved) {
    Build(Orbit());
    const Pint cam = truth.cameras[0].object;
    struct Case {
        const char* name;
        bool tracked;
        int lock;
    };
    for (const Case& c : {Case{"no frame", false, 0}, Case{"no frame, locked", false, 4},
                          Case{"locks zero the direction", true, 1 | 2 | 4 | 8}}) {
        SCOPED_TRACE(c.name);
        const TkInt t =
            AddTracker(cam, c.tracked ? Track(Vector(0, 0, 0)) : std::vector<std::pair<int, PoinT>>{});
        app->SetTrackerWantFar(t, 1);
        app->SetTrackerAxisLock(t, c.lock);
        app->SetTrackerSeedPos(t, Vector(0, 0, 1));
        app->SetTrackerSolvePos(t, Vector(1, 2, 3), 1);
        app->SetTrackerError(t, 5);
        phase->RunZWT(t);
        EXPECT_EQ(phase->GetTrackerIsSolved(t), 0);
        EXPECT_EQ(phase->GetTrackerSolvePos(t), Vector(0, 0, 0));
        EXPECT_EQ(phase->GetTrackerError(t), 0);
        EXPECT_EQ(phase->GetTrackerGotFar(t), 0);
    }
}

// Lines of sight that all meet behind the cameras: every camera's image of
// that point is the image of its mirror in front, so the reprojection error
// is nil, yet nothing behind a camera is seen. Such a track (a distant point
// whose noise turned its depth over) stays unsolved; a point the user locked
// on all three axes keeps the user's position.
TEST_F(ZwtTest, PointBehindTheCamerasStaysUnsolved) {
    ShotKitOptions o = Orbit();
    o.cameras[0].path.sweepDeg = 10;
    Build(o);
    const shotkit::CameraTruth& c = truth.cameras[0];
    const Pint cam = c.object;
    SolverLensEngine lens(c.lens, c.aspect);
    // Out past the first camera, on its line to the target: behind every
    // camera of the orbit, and in view of each one's mirror.
    const Vector B(0, -300, 60);
    std::vector<std::pair<int, PoinT>> track;
    for (int f = c.first; f <= c.last; f++) {
        const Vector q = shotkit::WorldToCamera(c.pose[f], B, false);
        ASSERT_GT(q.z, 0) << f;  // behind: the camera looks down -z
        PoinT d;
        ASSERT_TRUE(shotkit::ProjectCameraSpace(-q, c.fov[f], c.aspect, lens, d)) << f;
        track.emplace_back(f, d);
    }
    struct Case {
        const char* name;
        int lock;
        int solved;
    };
    for (const Case& k : {Case{"free", 0, 0}, Case{"Z locked", 4, 0}, Case{"all locked", 7, 1}}) {
        SCOPED_TRACE(k.name);
        const TkInt t = AddTracker(cam, track);
        app->SetTrackerAxisLock(t, k.lock);
        app->SetTrackerSeedPos(t, B);
        app->SetTrackerSolvePos(t, Vector(1, 2, 3), 1);
        app->SetTrackerError(t, 5);
        phase->RunZWT(t);
        EXPECT_EQ(phase->GetTrackerIsSolved(t), k.solved);
        if (k.solved) {
            EXPECT_LT(Length(phase->GetTrackerSolvePos(t) - B) / Length(B), kRelative);
        } else {
            EXPECT_EQ(phase->GetTrackerSolvePos(t), Vector(0, 0, 0));
            EXPECT_EQ(phase->GetTrackerError(t), 0);
        }
    }
}

// Lock bits 1 and 2 with 8 hold X and Y at zero while the refinement finds Z;
// a link to a tracker of another object pins all three axes at that
// tracker's solved position (its seed when unsolved) whatever the own bits.
TEST_F(ZwtTest, AxisLocksAndLinks) {
    ShotKitOptions o = Orbit();
    o.objects.push_back(shotkit::MovingObject());
    Build(o);
    const Pint cam = truth.cameras[0].object;

    // A noisy track of a point on the Z axis: the linear step's X and Y are
    // off zero and its Z is off the best one for X = Y = 0; the refinement
    // moves Z alone to where the residuals have no Z gradient.
    auto track = Track(Vector(0, 0, 7));
    for (size_t i = 0; i < track.size(); i++)
        track[i].second += PoinT(i % 2 ? 2e-3 : -1e-3, i % 3 ? 1e-3 : -2e-3);
    const TkInt axis = AddTracker(cam, track);
    app->SetTrackerAxisLock(axis, 11);
    app->SetTrackerSeedPos(axis, Vector(50, 50, 50));
    phase->RunZWT(axis);
    const Vector X = phase->GetTrackerSolvePos(axis);
    EXPECT_EQ(X.x, 0);
    EXPECT_EQ(X.y, 0);
    EXPECT_NEAR(X.z, 7, 0.5);
    const double off = std::fabs(RefineGradient(track, X + Vector(0, 0, 0.01)).z);
    EXPECT_LT(std::fabs(RefineGradient(track, X).z), 1e-4 * off);

    const TkInt other = truth.trackers.back().tracker;  // on the moving object
    ASSERT_NE(app->GetTrackerObject(other), cam);
    const TkInt linked = AddTracker(cam, Track(Vector(5, 6, 7)));
    app->SetTrackerLink(linked, other);
    app->SetTrackerAxisLock(linked, 8);
    app->SetTrackerSeedPos(other, Vector(-1, -2, -3));
    phase->RunZWT(linked);
    EXPECT_EQ(phase->GetTrackerSolvePos(linked), Vector(-1, -2, -3));
    app->SetTrackerSolvePos(other, Vector(4, 5, 6), 1);
    phase->RunZWT(linked);
    EXPECT_EQ(phase->GetTrackerSolvePos(linked), Vector(4, 5, 6));

    // Far and linked the same way: that position's direction at the world size.
    app->SetTrackerWantFar(linked, 1);
    phase->RunZWT(linked);
    const double ws = phase->GetObjWorldSize(cam);
    const Vector F = phase->GetTrackerSolvePos(linked);
    EXPECT_LT(Length(F - Vector(4, 5, 6) * (ws / Length(Vector(4, 5, 6)))), 1e-9 * ws);
}

// A camera with an anamorphic distance: the vertical axis projects from a
// centre shifted by it. Tracks made that way come back exactly, with one key
// (the start's value on every frame) and with a keyed ramp (each frame's own).
TEST_F(ZwtTest, AnamorphicDistanceShiftsTheVerticalCentre) {
    ShotKitOptions o = Orbit();
    o.cameras[0].lens.distort = 0;
    o.cameras[0].lens.center = PoinT();
    Build(o);
    const shotkit::CameraTruth& c = truth.cameras[0];
    const Pint cam = c.object;
    for (bool keyed : {false, true}) {
        SCOPED_TRACE(keyed ? "keyed" : "one key");
        app->ResetObjAnamorphDistance(cam);
        app->SetObjAnamorphDistance(cam, c.first, 2.0);
        if (keyed) app->SetObjAnamorphDistance(cam, c.last, 4.0);
        ASSERT_EQ(app->ObjAnamorphDistanceNumKey(cam), keyed ? 2 : 1);
        const Vector P(6, -4, 3);
        std::vector<std::pair<int, PoinT>> track;
        for (int f = c.first; f <= c.last; f++) {
            const double alpha = app->GetObjAnamorphDistance(cam, keyed ? f : c.first);
            const Vector q = shotkit::WorldToCamera(c.pose[f], P, false);
            const double k = 1 / std::tan(c.fov[f] / 2);
            track.emplace_back(f, PoinT(k * q.x / -q.z, -k * c.aspect * q.y / (-q.z + alpha)));
        }
        const TkInt t = AddTracker(cam, track);
        phase->RunZWT(t);
        ASSERT_EQ(phase->GetTrackerIsSolved(t), 1);
        EXPECT_LT(Length(phase->GetTrackerSolvePos(t) - P) / Length(P), kRelative);
        EXPECT_LT(phase->GetTrackerError(t), kExactError);
    }
}

// ---- Stereo pairs ----

class StereoZwtTest : public ZwtTest {
protected:
    // Two cameras side by side on the same orbit, of different aspects, as
    // a stereo pair; each world point's right tracker linked to its left one.
    void BuildPair(bool far = false, double noise = 0) {
        ShotKitOptions o = Orbit();
        o.noisePixels = noise;
        o.points.farCount = far ? 4 : 0;
        o.cameras.push_back(o.cameras[0]);
        o.cameras[1].path.startDeg = -86;
        o.cameras[1].aspect = 4.0 / 3.0;
        Build(o);
        app->SetShotStereo(truth.cameras[0].shot, 1);
        app->SetShotStereo(truth.cameras[1].shot, 2);
        ASSERT_EQ(app->InStereoShot(truth.cameras[0].shot), 1);
        const size_t half = truth.trackers.size() / 2;
        for (size_t i = 0; i < half; i++) {
            left.push_back(truth.trackers[i]);
            right.push_back(truth.trackers[half + i]);
            app->SetTrackerLink(right[i].tracker, left[i].tracker);
            app->SetTrackerAxisLock(right[i].tracker, 7);
        }
    }
    std::vector<TrackerTruth> left, right;
};

// Both members of a pair get one position from the observations of both
// cameras, whichever member is run; the cameras' aspects differ, and each
// observation's vertical residual is divided by its own camera's aspect.
TEST_F(StereoZwtTest, PairRecoversOnePointForBothTrackers) {
    BuildPair(true);
    for (size_t i = 0; i < left.size(); i++) {
        const TkInt a = left[i].tracker, b = right[i].tracker;
        ASSERT_EQ(app->OppiTracker(a), b);
        phase->RunZWT(i % 2 ? a : b);
        ASSERT_EQ(phase->GetTrackerIsSolved(a), 1);
        ASSERT_EQ(phase->GetTrackerIsSolved(b), 1);
        const Vector X = phase->GetTrackerSolvePos(a);
        EXPECT_EQ(phase->GetTrackerSolvePos(b), X);
        EXPECT_EQ(phase->GetTrackerError(b), phase->GetTrackerError(a));
        EXPECT_LT(phase->GetTrackerError(a), kExactError);
        EXPECT_EQ(phase->GetTrackerGotFar(b), left[i].far ? 1 : 0);
        if (left[i].far) {
            const double ws = phase->GetObjWorldSize(left[i].object);
            EXPECT_LT(Length(X / ws - left[i].pos), kRelative);
        } else {
            EXPECT_LT(RelativeMiss(left[i], X), kRelative) << i;
        }
    }
}

// Shots a script or a stored scene ends at INT_MAX: each kind walks the last
// frames and stops there; no track reaches them, so each tracker comes out
// unsolved.
TEST_F(StereoZwtTest, ShotsEndingAtIntMaxStopAtTheLastFrame) {
    BuildPair();
    const Pint cam = truth.cameras[0].object;
    const TkInt lone = AddTracker(cam, Track(Vector(3, 4, 5)));
    for (const shotkit::CameraTruth& c : truth.cameras) {
        app->SetShotStart(c.shot, INT_MAX - 9);
        app->SetShotEnd(c.shot, INT_MAX);
    }
    const struct {
        const char* name;
        TkInt tracker;
        int vr;
    } cases[] = {
        {"perspective", lone, 0},
        {"360-degree", lone, 1},
        {"stereo pair", left[0].tracker, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app->SetShotPreVRMode(truth.cameras[0].shot, c.vr);
        app->SetTrackerSolvePos(c.tracker, Vector(1, 2, 3), 1);
        ASSERT_EQ(phase->GetTrackerIsSolved(c.tracker), 1);
        phase->RunZWT(c.tracker);
        EXPECT_EQ(phase->GetTrackerIsSolved(c.tracker), 0);
    }
}

// With noisy tracks the pair's error is one RMS over the observations of
// both cameras, each through its own camera's lens and with its vertical
// residual divided by its own camera's aspect.
TEST_F(StereoZwtTest, PairErrorUsesEachCamerasOwnAspect) {
    BuildPair(false, 1.0);
    for (size_t i = 0; i < 3; i++) {
        phase->RunZWT(left[i].tracker);
        const Vector X = phase->GetTrackerSolvePos(left[i].tracker);
        double E = 0;
        int n = 0;
        for (const TrackerTruth* tt : {&left[i], &right[i]}) {
            const shotkit::CameraTruth& c = truth.cameras[tt->camera];
            SolverLensEngine lens(c.lens, c.aspect);
            for (int f = c.first; f <= c.last; f++) {
                if (!tt->stored[f]) continue;
                PoinT d;
                ASSERT_TRUE(shotkit::ProjectCameraSpace(shotkit::WorldToCamera(c.pose[f], X, false), c.fov[f],
                                                        c.aspect, lens, d));
                const double ex = d.x - static_cast<float>(tt->observed[f].x);
                const double ey = (d.y - static_cast<float>(tt->observed[f].y)) / c.aspect;
                E += ex * ex + ey * ey;
                n++;
            }
        }
        EXPECT_NEAR(phase->GetTrackerError(right[i].tracker), std::sqrt(E / n), 1e-9);
    }
}

// One frame in each camera is four rows: enough for a pair where a single
// tracker seen once fails. The lead's locks are the ones used.
TEST_F(StereoZwtTest, OneFrameInEachCameraIsEnoughAndTheLeadsLocksCount) {
    BuildPair();
    const Vector P = left[0].pos;
    const TkInt a = AddTracker(truth.cameras[0].object, Track(P, -1, 12, 12, 0));
    const TkInt b = AddTracker(truth.cameras[1].object, Track(P, -1, 12, 12, 1));
    app->SetTrackerLink(b, a);
    app->SetTrackerAxisLock(b, 7);
    ASSERT_EQ(app->OppiTracker(a), b);
    phase->RunZWT(b);
    ASSERT_EQ(phase->GetTrackerIsSolved(a), 1);
    EXPECT_LT(Length(phase->GetTrackerSolvePos(a) - P) / Length(P), 1e-5);
    EXPECT_EQ(phase->GetTrackerSolvePos(b), phase->GetTrackerSolvePos(a));

    // The right tracker's own lock (7, with its link) is not used; the
    // left's Z lock at zero is.
    app->SetTrackerAxisLock(a, 4 | 8);
    phase->RunZWT(b);
    EXPECT_EQ(phase->GetTrackerSolvePos(b).z, 0);
    EXPECT_EQ(phase->GetTrackerSolvePos(a).z, 0);
    EXPECT_NE(phase->GetTrackerSolvePos(a).x, 0);
}

// A pair whose lines of sight meet behind both cameras is left unsolved, as
// a single tracker is.
TEST_F(StereoZwtTest, PairMeetingBehindTheCamerasStaysUnsolved) {
    BuildPair();
    const Vector B(0, -300, 60);
    TkInt t[2];
    for (int k = 0; k < 2; k++) {
        const shotkit::CameraTruth& c = truth.cameras[k];
        SolverLensEngine lens(c.lens, c.aspect);
        std::vector<std::pair<int, PoinT>> track;
        for (int f = c.first; f <= c.last; f++) {
            const Vector q = shotkit::WorldToCamera(c.pose[f], B, false);
            PoinT d;
            if (q.z > 0 && shotkit::ProjectCameraSpace(-q, c.fov[f], c.aspect, lens, d))
                track.emplace_back(f, d);
        }
        ASSERT_GE(track.size(), 5u) << k;
        t[k] = AddTracker(c.object, track);
        app->SetTrackerSolvePos(t[k], Vector(1, 2, 3), 1);
    }
    app->SetTrackerLink(t[1], t[0]);
    app->SetTrackerAxisLock(t[1], 7);
    ASSERT_EQ(app->OppiTracker(t[0]), t[1]);
    phase->RunZWT(t[1]);
    for (int k = 0; k < 2; k++) {
        EXPECT_EQ(phase->GetTrackerIsSolved(t[k]), 0) << k;
        EXPECT_EQ(phase->GetTrackerSolvePos(t[k]), Vector(0, 0, 0)) << k;
    }
}

// Either object without a path leaves both trackers as they were; a far pair
// with no accepted frame on either side stays unsolved.
TEST_F(StereoZwtTest, MissingPathOrDirection) {
    BuildPair();
    const TkInt a = left[0].tracker, b = right[0].tracker;
    app->SetTrackerError(a, 5);
    app->SetTrackerError(b, 6);
    DropPaths(truth.cameras[1].object);
    phase->RunZWT(a);
    EXPECT_EQ(phase->GetTrackerError(a), 5);
    EXPECT_EQ(phase->GetTrackerError(b), 6);
    EXPECT_EQ(phase->GetTrackerIsSolved(a), 0);

    Build(Orbit());
    BuildPair();
    const TkInt c = left[1].tracker, d = right[1].tracker;
    app->SetTrackerWantFar(c, 1);
    for (TkInt t : {c, d}) {
        app->SetTrackerEnable(t, 0, 0);
        app->SetTrackerSolvePos(t, Vector(1, 1, 1), 1);
    }
    phase->RunZWT(c);
    EXPECT_EQ(phase->GetTrackerIsSolved(c), 0);
    EXPECT_EQ(phase->GetTrackerIsSolved(d), 0);
    EXPECT_EQ(phase->GetTrackerSolvePos(d), Vector(0, 0, 0));
}

// ---- 360-degree shots ----

// The equirectangular sample of a camera-space direction.
PoinT Sphere(const Vector& c) {
    const Vector d = c / Length(c);
    const double lon = std::atan2(d.x, -d.z);
    const double lat = std::asin(-d.y);
    return PoinT((lon + M_PI) / M_PI - 1, (lat + M_PI / 2) / (M_PI / 2) - 1);
}

class VrZwtTest : public ZwtTest {
protected:
    void BuildVr(bool object = false) {
        ShotKitOptions o = Orbit();
        o.points.count = 0;
        if (object) o.objects.push_back(shotkit::MovingObject());
        Build(o);
        app->SetShotPreVRMode(truth.cameras[0].shot, 1);
    }
    // The 360-degree track of a point (object space when owner >= 0), or of
    // a direction when far, through camera 0.
    std::vector<std::pair<int, PoinT>> VrTrack(const Vector& x, bool far, int owner = -1, int first = 0,
                                               int last = 1 << 30) {
        const shotkit::CameraTruth& c = truth.cameras[0];
        std::vector<std::pair<int, PoinT>> out;
        for (int f = std::max(first, c.first); f <= std::min(last, c.last); f++) {
            const Vector w = owner < 0 ? x : x * truth.objects[owner].pose[f];
            out.emplace_back(f, Sphere(shotkit::WorldToCamera(c.pose[f], w, far)));
        }
        return out;
    }
};

// Points all around the camera, behind it and overhead too, a moving
// object's point in its own coordinates, and a far point flagged want-far
// (which still goes the 360-degree way) come back from their rays.
TEST_F(VrZwtTest, RaysRecoverPointsAllAround) {
    BuildVr(true);
    const Pint cam = truth.cameras[0].object, obj = truth.objects[0].object;
    const std::vector<Vector> points = {Vector(10, -30, 5), Vector(-20, 40, -8), Vector(0, -165, 10),
                                        Vector(5, -100, 120), Vector(-30, -150, 60)};
    for (const Vector& P : points) {
        const TkInt t = AddTracker(cam, VrTrack(P, false));
        phase->RunZWT(t);
        ASSERT_EQ(phase->GetTrackerIsSolved(t), 1);
        EXPECT_LT(Length(phase->GetTrackerSolvePos(t) - P) / Length(P), kRelative);
        EXPECT_LT(phase->GetTrackerError(t), kExactError);
        EXPECT_EQ(phase->GetTrackerGotFar(t), 0);
    }
    const Vector Q(2, -3, 1);
    const TkInt onObj = AddTracker(obj, VrTrack(Q, false, 0));
    phase->RunZWT(onObj);
    EXPECT_LT(Length(phase->GetTrackerSolvePos(onObj) - Q) / Length(Q), kRelative);

    const Vector D = Vector(1, 2, 0.5) / Length(Vector(1, 2, 0.5));
    const TkInt far = AddTracker(cam, VrTrack(D, true));
    app->SetTrackerWantFar(far, 1);
    phase->RunZWT(far);
    const double ws = phase->GetObjWorldSize(cam);
    EXPECT_LT(Length(phase->GetTrackerSolvePos(far) / ws - D), kRelative);
    EXPECT_EQ(phase->GetTrackerGotFar(far), 1);
    EXPECT_LT(phase->GetTrackerError(far), kExactError);
}

// The error is the weighted RMS sine of the ray angles over pi: a track
// whose rays are all turned by a known angle about the line of sight of
// the point reports that angle.
TEST_F(VrZwtTest, ErrorIsTheRmsRayAngleOverPi) {
    BuildVr();
    const Pint cam = truth.cameras[0].object;
    const Vector D = Vector(0.3, 1, 0.1) / Length(Vector(0.3, 1, 0.1));
    const double angle = 0.01;
    auto track = VrTrack(D, true);
    // Far: every ray the same in the world; turn half of them one way and
    // half the other, so the average stays on D.
    const shotkit::CameraTruth& c = truth.cameras[0];
    for (auto& [f, p] : track) {
        Vector side = Cross(D, Vector(0, 0, 1));
        side = side / Length(side);
        const double s = (f % 2) ? angle : -angle;
        const Vector turned = D * std::cos(s) + side * std::sin(s);
        p = Sphere(shotkit::WorldToCamera(c.pose[f], turned, true));
    }
    const TkInt t = AddTracker(cam, track);
    app->SetTrackerWantFar(t, 1);
    phase->RunZWT(t);
    EXPECT_NEAR(phase->GetTrackerError(t), std::sin(angle) / M_PI, 1e-6 * angle);

    // Animated weights: each pair of frames turned by its own angle and
    // weighted by its own weight; the pairs keep the average on D, and the
    // error is the weighted RMS of the sines.
    auto pairAngle = [](int f) { return 0.01 * (1 + (f / 2) % 3); };
    auto pairWeight = [](int f) { return 1.0 + (f / 2) % 4; };
    auto track2 = VrTrack(D, true);
    double E = 0, W = 0;
    for (auto& [f, p] : track2) {
        Vector side = Cross(D, Vector(0, 0, 1));
        side = side / Length(side);
        const double s = (f % 2) ? pairAngle(f) : -pairAngle(f);
        p = Sphere(shotkit::WorldToCamera(c.pose[f], D * std::cos(s) + side * std::sin(s), true));
        const double w = pairWeight(f);
        E += w * w * std::sin(s) * std::sin(s);
        W += w * w;
    }
    const TkInt weighted = AddTracker(cam, track2);
    app->SetTrackerWantFar(weighted, 1);
    for (const auto& [f, p] : track2) app->SetTrackerWeight(weighted, f, pairWeight(f));
    ASSERT_EQ(app->IsTrackerWeightAnimated(weighted), 1);
    phase->RunZWT(weighted);
    EXPECT_NEAR(phase->GetTrackerError(weighted), std::sqrt(E / W) / M_PI, 1e-6 * angle);
}

// Rays that all point away from a point: their lines still meet there, and
// the sine of every ray's 180-degree miss is 0. A ray that sees the point
// at 90 degrees or more counts a whole 1 (the error of the automatic start
// too), so the track reports its miss in place of a perfect fit; with half
// its rays so turned, half of that.
TEST_F(VrZwtTest, RaysPointingAwayFromTheirMeetingPointReportTheirMiss) {
    BuildVr();
    const Pint cam = truth.cameras[0].object;
    const Vector P(10, -30, 5);
    const shotkit::CameraTruth& c = truth.cameras[0];
    auto track = VrTrack(P, false);
    auto half = track;
    int turned = 0;
    for (auto& [f, p] : track) p = Sphere(-shotkit::WorldToCamera(c.pose[f], P, false));
    for (auto& [f, p] : half)
        if (f % 2) {
            p = Sphere(-shotkit::WorldToCamera(c.pose[f], P, false));
            turned++;
        }
    const TkInt away = AddTracker(cam, track);
    phase->RunZWT(away);
    EXPECT_LT(Length(phase->GetTrackerSolvePos(away) - P) / Length(P), kRelative);
    EXPECT_NEAR(phase->GetTrackerError(away), 1 / M_PI, 1e-9);

    const TkInt mixed = AddTracker(cam, half);
    phase->RunZWT(mixed);
    EXPECT_LT(Length(phase->GetTrackerSolvePos(mixed) - P) / Length(P), kRelative);
    EXPECT_NEAR(phase->GetTrackerError(mixed), std::sqrt(double(turned) / half.size()) / M_PI, 1e-6);
}

// Locks are soft rows: one frame with all three axes locked is 5 rows and
// solves, pulled to the reference and onto the ray; one frame without locks
// fails; a far 360-degree tracker with no frame stays unsolved.
TEST_F(VrZwtTest, SingleFrameLocksAndFailures) {
    BuildVr();
    const Pint cam = truth.cameras[0].object;
    const Vector P(10, -30, 5);
    const TkInt lone = AddTracker(cam, VrTrack(P, false, -1, 5, 5));
    app->SetTrackerGotFar(lone, 1);
    phase->RunZWT(lone);
    EXPECT_EQ(phase->GetTrackerIsSolved(lone), 0);
    EXPECT_EQ(phase->GetTrackerSolvePos(lone), Vector(0, 0, 0));
    EXPECT_EQ(phase->GetTrackerGotFar(lone), 1);

    // The reference on the ray: both pulls agree, so the point is the reference.
    app->SetTrackerAxisLock(lone, 7);
    app->SetTrackerSeedPos(lone, P);
    phase->RunZWT(lone);
    ASSERT_EQ(phase->GetTrackerIsSolved(lone), 1);
    EXPECT_LT(Length(phase->GetTrackerSolvePos(lone) - P), 1e-4);

    // Off the ray: the answer minimises the two ray rows plus the lock rows
    // weighted 2, 3, 4, as a direct least-squares solve of those rows says.
    const Vector ref(0, 0, 0);
    app->SetTrackerSeedPos(lone, ref);
    phase->RunZWT(lone);
    const Vector X = phase->GetTrackerSolvePos(lone);
    const Vector O = truth.cameras[0].pose[5].Offset();
    const Vector dir = (P - O) / Length(P - O);
    // Distance of X from the ray, and the locks' pull: X sits between them.
    const Vector off = (X - O) - dir * Dot(X - O, dir);
    EXPECT_GT(Length(off), 0);
    EXPECT_GT(Length(X - ref), 0);
    // Stationarity: with rows weighted by w = (2, 3, 4) per axis and the ray
    // rows projecting across the ray, (I - d d') (X - O) + diag(w^2) (X - ref) = 0.
    const Vector w2(4, 9, 16);
    const Vector g = off + Vector(w2.x * X.x, w2.y * X.y, w2.z * X.z);
    EXPECT_LT(Length(g), 1e-6 * Length(O));

    const TkInt far = AddTracker(cam, {});
    app->SetTrackerWantFar(far, 1);
    app->SetTrackerSolvePos(far, Vector(1, 1, 1), 1);
    phase->RunZWT(far);
    EXPECT_EQ(phase->GetTrackerIsSolved(far), 0);
    EXPECT_EQ(phase->GetTrackerSolvePos(far), Vector(0, 0, 0));
}

// ---- Threads ----

class RunZwtTask : public ParallelTask {
public:
    RunZwtTask(Phase& phase, const std::vector<TkInt>& trackers) : phase_(phase), trackers_(trackers) {}
    void Run(int first, int count, int) override {
        for (int i = first; i < first + count; i++) phase_.RunZWT(trackers_[i]);
    }

private:
    Phase& phase_;
    const std::vector<TkInt>& trackers_;
};

// Trackers run several at a time on one phase give exactly what they give
// one by one, on 1 and on 8 threads.
TEST_F(ZwtTest, SameResultsOnOneAndEightThreads) {
    ShotKitOptions o = Orbit();
    o.noisePixels = 0.5;
    o.objects.push_back(shotkit::MovingObject());
    Build(o);
    std::vector<TkInt> trackers;
    for (const TrackerTruth& tt : truth.trackers) trackers.push_back(tt.tracker);
    struct Result {
        Vector pos;
        double error;
        int solved, far;
    };
    auto results = [&] {
        std::vector<Result> r;
        for (TkInt t : trackers)
            r.push_back({phase->GetTrackerSolvePos(t), phase->GetTrackerError(t),
                         phase->GetTrackerIsSolved(t), phase->GetTrackerGotFar(t)});
        return r;
    };
    for (TkInt t : trackers) phase->RunZWT(t);
    const std::vector<Result> serial = results();
    for (int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        for (TkInt t : trackers) phase->SetTrackerSolvePos(t, Vector(0, 0, 0), 0);
        ParallelServer pool(threads);
        RunZwtTask task(*phase, trackers);
        pool.Run(&task, 0, static_cast<int>(trackers.size()), 1);
        const std::vector<Result> got = results();
        for (size_t i = 0; i < trackers.size(); i++) {
            EXPECT_EQ(got[i].pos, serial[i].pos) << i;
            EXPECT_EQ(got[i].error, serial[i].error) << i;
            EXPECT_EQ(got[i].solved, serial[i].solved);
            EXPECT_EQ(got[i].far, serial[i].far);
        }
    }
}

}  // namespace
}  // namespace corvex::test
