/*
 * Checks ApplyTransform and ReScale by recording poses, points and meshes, changing the whole
 * scene, and comparing what the getters return with PoseRule, PointRule and DirRule. Those rules
 * use row vectors: a position p becomes p * s * R + t, a rotation is multiplied by R, and a
 * direction only turns. Old poses have to be read before the call, because it changes them in
 * place and the expected values are built from them. Later tests link cameras to each other, where
 * each must move once however it is reached.
 */
#include "engine/scene/scene_transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/mesh/mesh_placement.h"
#include "engine/mesh/mesh_records.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using corvex::test::AddSolvedTracker;
using corvex::test::AddTestTracker;

constexpr double kTol = 1e-9;

void ExpectVec(const Vector& got, const Vector& want, const std::string& what, double tol = kTol) {
    EXPECT_NEAR(got.x, want.x, tol) << what;
    EXPECT_NEAR(got.y, want.y, tol) << what;
    EXPECT_NEAR(got.z, want.z, tol) << what;
}

void ExpectPose(const Transform& got, const Transform& want, const std::string& what) {
    for (int i = 0; i < 3; i++) ExpectVec(got.Row(i), want.Row(i), what + " row");
    ExpectVec(got.Offset(), want.Offset(), what + " offset");
}

Transform Rot(const Transform& t) {
    Transform r = t;
    r.NoTrans();
    return r;
}

// The whole-scene rules, written out independently of the code under test.
Transform PoseRule(const Transform& X, double s, const Transform& M) {
    // The scale touches the offset alone; scaling the rotation rows too would leave a pose that is
    // no longer rigid. With s = 2 and M a plain shift by (1, 0, 0), a pose at (1, 1, 1) ends at
    // (3, 2, 2) with its rotation unchanged.
    Transform out = Rot(X) * Rot(M);
    Vector p = X.Offset() * s;
    out.SetOffset(Vector(p.x * M.r[0][0] + p.y * M.r[1][0] + p.z * M.r[2][0] + M.t[0],
                         p.x * M.r[0][1] + p.y * M.r[1][1] + p.z * M.r[2][1] + M.t[1],
                         p.x * M.r[0][2] + p.y * M.r[1][2] + p.z * M.r[2][2] + M.t[2]));
    return out;
}
// The point is carried as the offset of a pose without rotation, so it goes through the same
// arithmetic as a camera position.
Vector PointRule(const Vector& p, double s, const Transform& M) {
    return PoseRule(
               [&] {
                   Transform t(1.0);
                   t.SetOffset(p);
                   return t;
               }(),
               s, M)
        .Offset();
}
Vector DirRule(const Vector& d, const Transform& M) { return MapNoTrans(d, M); }

class SceneTransformTest : public corvex::test::FreshSceneTest {
protected:
    Transform Pose(int kind, const Vector& pos, const Vector& angles) {
        Transform t(1.0);
        app->FromUIForm(t, kind, pos, angles, 0);
        return t;
    }
    // An owner of -1 puts the mesh in the world, while a moving object as owner holds it in that
    // object's space. The record is sprouted before its attributes are set, and undo is suspended
    // so that the setup does not count as edits.
    Mint AddMesh(Pint owner, const Transform& placement, const Vector& scale, int far = 0) {
        UndoSuspender quiet(app);
        Mint m = app->NMesh();
        app->Sprout(kClassMesh, m);
        app->SetI(owner, kClassMesh, m, kMeshObject);
        app->SetMeshScale(m, scale);
        app->SetMeshTrans(m, placement);
        app->SetI(-1, kClassMesh, m, 48);
        app->SetI(far, kClassMesh, m, 50);
        return m;
    }
    Transform Solved(Pint o, int f) {
        Transform t;
        app->GetObjSolveTrans(o, f, t);
        return t;
    }
    Transform Seed(Pint o, int f) {
        Transform t;
        app->GetObjSeedTrans(o, f, t);
        return t;
    }
};

TEST_F(SceneTransformTest, ScaleTwoMovesEveryKindOfStoredPosition) {
    const int frames = app->GetShotLength(0);
    // Camera: a solved key at every frame (one marked as not constraining an
    // axis) and two seed keys.
    for (int f = 0; f < frames; f++)
        app->SetObjSolveTrans(cam, f, Pose(1, Vector(f, -30 + f, 5), Vector(0.1 * f, 0.2, -0.3)), kKeySet,
                              f == 3 ? 0x13F : kPathCornerAll);
    // Two seed keys leave the frames between them to the spline, so after the change only the two
    // key frames are compared with the rule.
    app->SetObjSeedTrans(cam, 0, Pose(1, Vector(1, -20, 4), Vector(0.3, 0, 0)), kKeySet, kPathCornerAll);
    app->SetObjSeedTrans(cam, frames - 1, Pose(1, Vector(3, -20, 4), Vector(0.5, 0, 0)), kKeySet,
                         kPathCornerAll);
    app->CalcPathSpline(cam, 1, 0);
    app->SetObjAnamorphDistance(cam, 0, 1.5);

    TkInt point = AddSolvedTracker(*app, cam, Vector(1, 2, 3));
    TkInt far = AddSolvedTracker(*app, cam, Normalized(Vector(0, 1, 1)));
    app->SetI(1, kClassTracker, far, kTkGotFar);
    TkInt zwt = AddSolvedTracker(*app, cam, Vector(4, 4, 4));
    app->SetI(1, kClassTracker, zwt, kTkZWT);
    TkInt path = AddTestTracker(*app, cam);
    app->SetI(2, kClassTracker, path, kTkSolved);
    // Frame 5 gets no point and must still read back as zero afterwards. Transformed like a real
    // point, the zero would turn into T's offset, (1, 2, 3).
    for (int f = 0; f < frames; f++)
        if (f != 5) app->SetTrackerIndividualPath(path, f, Vector(f, 1, 0.5), 2);
    TkInt seed = AddTestTracker(*app, cam);
    // The next seed positions count through the seed flag or an axis lock and are expected to
    // move. The last tracker, plain, has neither, so its (9, 9, 9) must stay.
    app->SetI(1, kClassTracker, seed, kTkIsSeed);
    app->SetTrackerSeedPos(seed, Vector(-1, 5, 2));
    TkInt farSeed = AddTestTracker(*app, cam);
    app->SetI(1, kClassTracker, farSeed, kTkIsSeed);
    app->SetI(1, kClassTracker, farSeed, kTkWantFar);
    app->SetTrackerSeedPos(farSeed, Normalized(Vector(1, 0, 1)));
    TkInt locked = AddTestTracker(*app, cam);
    app->SetI(7, kClassTracker, locked, kTkAxisLock);
    app->SetTrackerSeedPos(locked, Vector(2, 2, 0));
    TkInt plain = AddTestTracker(*app, cam);
    app->SetTrackerSeedPos(plain, Vector(9, 9, 9));

    Transform meshPlace = Pose(0, Vector(2, 3, 1), Vector(0.2, 0.1, 0));
    Mint worldMesh = AddMesh(-1, meshPlace, Vector(1, 2, 3));

    Pint obj = app->NewObj(1);
    app->SetObjSeedTrans(obj, 0, Pose(0, Vector(1, 1, 1), Vector(0, 0.4, 0)), kKeySet, kPathCornerAll);
    app->CalcPathSpline(obj, 1, 0);
    TkInt objPoint = AddSolvedTracker(*app, obj, Vector(0.5, 0.25, 0));
    Mint objMesh = AddMesh(obj, meshPlace, Vector(1, 1, 1));

    // Everything before.
    Tab<Transform> solved, seeds;
    for (int f = 0; f < frames; f++) {
        solved.Append(Solved(cam, f));
        seeds.Append(Seed(cam, f));
    }
    Transform objSeed0 = Seed(obj, 0);

    Transform T;
    T.ZRot(0.3);
    T.SetOffset(Vector(1, 2, 3));
    const double s = 2;
    // The arguments after the camera are frame 4, the scale, the transform, mode 0, in which the
    // paths change as well as the points, and 1 to make the meshes follow.
    EXPECT_EQ(app->ApplyTransform(cam, 4, s, T, 0, 1), 0);

    for (int f = 0; f < frames; f++) {
        ExpectPose(Solved(cam, f), PoseRule(solved[f], s, T), "solved pose " + std::to_string(f));
        // The raw key is read as well because a correct pose alone would not show a lost key flag.
        // Frame 3 began with type 0x13F and must now match the others.
        HexKey k;
        app->GetObjHex(cam, f, k, kPathSolved);
        EXPECT_EQ(k.flag, kKeySet) << f;
        // The rotation clears the does-not-constrain bits.
        EXPECT_EQ(k.type, kPathCornerAll) << f;
    }
    ExpectPose(Seed(cam, 0), PoseRule(seeds[0], s, T), "seed key 0");
    ExpectPose(Seed(cam, frames - 1), PoseRule(seeds[frames - 1], s, T), "seed key last");

    struct Case {
        const char* what;
        Vector got, want;
    };
    Vector p5;
    app->GetTrackerIndividualPath(path, 5, &p5);
    Vector p7;
    app->GetTrackerIndividualPath(path, 7, &p7);
    // The wanted values come from the positions given at setup. The solved point (1, 2, 3) is
    // doubled to (2, 4, 6), turned by 0.3 about z and shifted by (1, 2, 3), so its z becomes 6 + 3
    // = 9.
    for (const Case& c : {
             Case{"solved point", app->GetTrackerSolvePos(point), PointRule(Vector(1, 2, 3), s, T)},
             Case{"far direction", app->GetTrackerSolvePos(far), DirRule(Normalized(Vector(0, 1, 1)), T)},
             Case{"path point", p7, PointRule(Vector(7, 1, 0.5), s, T)},
             Case{"empty path point", p5, Vector()},
             Case{"seed point", app->GetTrackerSeedPos(seed), PointRule(Vector(-1, 5, 2), s, T)},
             Case{"far seed", app->GetTrackerSeedPos(farSeed), DirRule(Normalized(Vector(1, 0, 1)), T)},
             Case{"locked seed", app->GetTrackerSeedPos(locked), PointRule(Vector(2, 2, 0), s, T)},
             Case{"free seed", app->GetTrackerSeedPos(plain), Vector(9, 9, 9)},
             Case{"world mesh scale", app->GetMeshScale(worldMesh), Vector(2, 4, 6)},
             Case{"object mesh offset", app->GetMeshTrans(objMesh).Offset(), meshPlace.Offset() * 2},
             Case{"object mesh scale", app->GetMeshScale(objMesh), Vector(2, 2, 2)},
             // The moving object's trackers are in its own space: only scaled.
             Case{"object tracker", app->GetTrackerSolvePos(objPoint), Vector(1, 0.5, 0)},
         })
        ExpectVec(c.got, c.want, c.what,
                  std::string(c.what).find("path") == 0 ? 1e-5 : kTol);  // path points are floats

    // A zero-weighted point is not moved but triangulated again from its
    // track through the new path; this one has no tracked frame, so it ends
    // unsolved.
    EXPECT_EQ(app->GetTrackerIsSolved(zwt), 0);
    ExpectPose(app->GetMeshTrans(worldMesh), PoseRule(meshPlace, s, T), "world mesh");
    Transform objMeshNow = app->GetMeshTrans(objMesh);
    // The object's own path takes the turn, so a mesh in its space keeps its rotation and has only
    // its offset and size doubled. Turning it here too would apply T's rotation twice.
    for (int i = 0; i < 3; i++) ExpectVec(objMeshNow.Row(i), meshPlace.Row(i), "object mesh rotation");
    EXPECT_DOUBLE_EQ(app->GetObjAnamorphDistance(cam, 0), 3);
    // The moving object's own path follows the camera's change directly.
    ExpectPose(Seed(obj, 0), PoseRule(objSeed0, s, T), "moving object seed");
}

TEST_F(SceneTransformTest, IdentityChangesNothing) {
    for (int f = 0; f < 10; f++)
        app->SetObjSolveTrans(cam, f, Pose(1, Vector(f, 2, 3), Vector(0.1, 0.2 * f, 0.3)), kKeySet,
                              f == 6 ? 0x13F : kPathCornerAll);
    TkInt t = AddSolvedTracker(*app, cam, Vector(1, 2, 3));
    Transform place = Pose(0, Vector(1, 1, 1), Vector(0.5, 0, 0));
    Mint m = AddMesh(-1, place, Vector(1, 1, 1));
    Pint obj = app->NewObj(1);
    Mint om = AddMesh(obj, place, Vector(1, 1, 1));
    Transform before = Solved(cam, 6), objBefore = Seed(obj, 3);
    Transform omNet;
    app->GetMeshNetTrans(om, 2, omNet);
    app->ApplyTransform(cam, 2, 1, Transform(1.0), 0, 0);
    ExpectPose(Solved(cam, 6), before, "camera");
    ExpectPose(Seed(obj, 3), objBefore, "object");
    ExpectVec(app->GetTrackerSolvePos(t), Vector(1, 2, 3), "tracker");
    EXPECT_EQ(app->GetMeshTrans(m), place);
    EXPECT_EQ(app->GetMeshTrans(om), place);
    HexKey k;
    app->GetObjHex(cam, 6, k, kPathSolved);
    EXPECT_EQ(k.type, 0x13F);  // no rotation: the key keeps its bits
    // A moving object with s = 1 and the identity keeps its path too.
    app->ApplyTransform(obj, 2, 1, Transform(1.0), 0, 1);
    ExpectPose(Seed(obj, 3), objBefore, "object alone");
}

TEST_F(SceneTransformTest, FarTrackersTurnButNeverMoveOrScale) {
    Vector dir = Normalized(Vector(1, 2, 2));
    TkInt far = AddSolvedTracker(*app, cam, dir);
    app->SetI(1, kClassTracker, far, kTkGotFar);
    Transform shift(1.0);
    shift.SetOffset(Vector(10, 20, 30));
    // A direction has neither place nor length to change. Scaled by 3, the stored (1/3, 2/3, 2/3)
    // would become (1, 2, 2) and no longer be a unit vector.
    app->ApplyTransform(cam, 0, 3, shift, 0, 1);
    ExpectVec(app->GetTrackerSolvePos(far), dir, "translated and scaled");
    Transform turn;
    turn.XRot(0.5);
    app->ApplyTransform(cam, 0, 1, turn, 0, 1);
    ExpectVec(app->GetTrackerSolvePos(far), MapNoTrans(dir, turn), "turned");
}

TEST_F(SceneTransformTest, MeshesStayUnlessTheyFollow) {
    Transform place = Pose(0, Vector(1, 2, 3), Vector(0, 0, 0.2));
    Mint m = AddMesh(-1, place, Vector(1, 1, 1));
    Transform T(1.0);
    T.SetOffset(Vector(5, 0, 0));
    app->ApplyTransform(cam, 0, 2, T, 0, 0);
    EXPECT_EQ(app->GetMeshTrans(m), place);
    EXPECT_EQ(app->GetMeshScale(m), Vector(1, 1, 1));
    // Without a frame the meshes move even when they do not follow.
    app->ApplyTransform(cam, -1, 2, T, 0, 0);
    // The offset is doubled first and shifted afterwards; the other order would add 10 along x
    // instead of 5.
    ExpectVec(app->GetMeshTrans(m).Offset(), place.Offset() * 2 + Vector(5, 0, 0), "moved");
}

TEST_F(SceneTransformTest, ModeTwoLeavesPathsAlone) {
    app->SetObjSolveTrans(cam, 0, Pose(1, Vector(1, 2, 3), Vector()), kKeySet, kPathCornerAll);
    TkInt t = AddSolvedTracker(*app, cam, Vector(1, 1, 1));
    Transform before = Solved(cam, 0);
    Transform T(1.0);
    T.SetOffset(Vector(1, 0, 0));
    // Mode 2 carries the points but not the camera: the solved pose must compare equal, while the
    // tracker goes from (1, 1, 1) to (2, 2, 2) and on to (3, 2, 2).
    app->ApplyTransform(cam, 0, 2, T, 2, 1);
    EXPECT_EQ(Solved(cam, 0), before);
    ExpectVec(app->GetTrackerSolvePos(t), Vector(3, 2, 2), "tracker");
}

TEST_F(SceneTransformTest, StereoPartnerMovesExactlyOnce) {
    Pint right = app->NewCamera();
    app->SetShotStereo(0, 1);
    app->SetShotStereo(app->GetObjShot(right), 2);
    ASSERT_EQ(app->OtherStereo(cam), right);
    ASSERT_EQ(app->OtherStereo(right), cam);
    Transform leftBefore = Seed(cam, 0), rightBefore = Seed(right, 0);
    Transform T(1.0);
    T.SetOffset(Vector(1, 0, 0));
    // Only the left camera is named, and the right one has to come along. A walk that returned to
    // the left camera through its partner would leave it 2 further along x instead of 1.
    app->ApplyTransform(cam, 0, 1, T, 0, 1);
    ExpectVec(Seed(cam, 0).Offset(), leftBefore.Offset() + Vector(1, 0, 0), "left");
    ExpectVec(Seed(right, 0).Offset(), rightBefore.Offset() + Vector(1, 0, 0), "right");
}

// IndirectFrom gives the one other object that b's trackers are linked to, or -1 when there is
// none or more than one. At first b reaches cam alone; pointing tb2 at tc adds c as a second
// source, so there is no single answer.
TEST_F(SceneTransformTest, IndirectFromFollowsTrackerLinks) {
    Pint b = app->NewCamera();
    Pint c = app->NewCamera();
    TkInt ta = AddTestTracker(*app, cam);
    TkInt tb = AddTestTracker(*app, b);
    TkInt tc = AddTestTracker(*app, c);
    TkInt tb2 = AddTestTracker(*app, b);
    EXPECT_EQ(app->IndirectFrom(b), -1);
    app->SetTrackerLink(tb, ta);
    app->SetTrackerLink(tb2, tb);  // a link within the object is passed over
    EXPECT_EQ(app->IndirectFrom(b), cam);
    app->SetTrackerLink(tb2, tc);
    EXPECT_EQ(app->IndirectFrom(b), -1);
}

TEST_F(SceneTransformTest, DependentCamerasMoveWithTheirSourceEvenWhenLinkedBothWays) {
    Pint b = app->NewCamera();
    TkInt ta = AddTestTracker(*app, cam);
    TkInt tb = AddTestTracker(*app, b);
    app->SetTrackerLink(tb, ta);
    Transform bBefore = Seed(b, 0);
    Transform T(1.0);
    T.SetOffset(Vector(0, 0, 4));
    app->ApplyTransform(cam, 0, 1, T, 0, 1);
    ExpectVec(Seed(b, 0).Offset(), bBefore.Offset() + Vector(0, 0, 4), "dependent");
    // Each camera solved from the other: still one move each, no endless walk.
    app->SetTrackerLink(ta, tb);
    // Both poses are read again because the first call has already moved them by 4 in z. A camera
    // visited twice in the next call would show 8 instead of 4.
    Transform aBefore = Seed(cam, 0);
    bBefore = Seed(b, 0);
    app->ApplyTransform(cam, 0, 1, T, 0, 1);
    ExpectVec(Seed(cam, 0).Offset(), aBefore.Offset() + Vector(0, 0, 4), "source");
    ExpectVec(Seed(b, 0).Offset(), bBefore.Offset() + Vector(0, 0, 4), "mutual");
}

TEST_F(SceneTransformTest, ReScaleAboutTheLockedSeedTracker) {
    TkInt pivot = AddTestTracker(*app, cam);
    app->SetI(7, kClassTracker, pivot, kTkAxisLock);
    app->SetTrackerSeedPos(pivot, Vector(1, 1, 0));
    TkInt other = AddSolvedTracker(*app, cam, Vector(3, 2, 1));
    Transform camBefore = Seed(cam, 0);
    // The factor is 4 / 2 = 2 and the fixed point is the locked seed at (1, 1, 0). The other point
    // lies (2, 1, 1) from it, is moved to (4, 2, 2) from it, and so lands on (5, 3, 2).
    app->ReScale(2, 4);
    ExpectVec(app->GetTrackerSeedPos(pivot), Vector(1, 1, 0), "pivot");
    ExpectVec(app->GetTrackerSolvePos(other), Vector(5, 3, 2), "other");
    ExpectVec(Seed(cam, 0).Offset(), Vector(1, 1, 0) + (camBefore.Offset() - Vector(1, 1, 0)) * 2, "camera");
    // A zero on either side does nothing.
    app->ReScale(0, 4);
    // A factor of 0 / 4 would collapse the scene onto the fixed point, and the call above has no
    // usable ratio at all.
    app->ReScale(4, 0);
    ExpectVec(app->GetTrackerSolvePos(other), Vector(5, 3, 2), "unchanged");
}

TEST_F(SceneTransformTest, ReScaleWithoutLockedTrackersUsesTheCameraPosition) {
    TkInt t = AddSolvedTracker(*app, cam, Vector(3, 2, 1));
    Vector c = Seed(cam, 0).Offset();
    // With no locked tracker the camera's own position is the fixed point, so the factor 3 / 1 = 3
    // leaves the camera in place and puts the point three times as far from it.
    app->ReScale(1, 3);
    ExpectVec(app->GetTrackerSolvePos(t), c + (Vector(3, 2, 1) - c) * 3, "tracker");
    ExpectVec(Seed(cam, 0).Offset(), c, "camera");
}

}  // namespace
