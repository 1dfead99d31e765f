// Pose forms, angle triples and world transforms of the three trace kinds.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "engine/scenedb/cvxi.h"
#include "engine/solver/driver/tests/model_fixture.h"
#include "testsupport/testsupport.h"

using namespace corvex::test;

namespace {

// Checks that rotations and poses survive conversion to another form and back: to angle triples,
// to the solving form, and to world transforms. The AngleTriples tests work on bare matrices,
// while the PoseFormsTest cases share a fixture whose three objects cover is_object 0, 1 and 2
// with random poses. The conversions on the model overwrite Rc and Pc in place, so each round trip
// copies the values it needs beforehand. Results are compared by their largest element difference,
// not by angles, wherever several triples can describe one rotation.
constexpr double kTol = 1e-12;

Matrix Rotation(const Vector& angles) {
    Transform t;
    t.FromXYZ(angles);
    Matrix R(3, 3);
    R.TRotationOf(t);
    return R;
}

// Halving the middle angle keeps it within a quarter turn either way, while the outer two cover
// the full circle.
Matrix RandomRotation() {
    std::uniform_real_distribution<double> u(-M_PI, M_PI);
    return Rotation(Vector(u(Rng()), u(Rng()) * 0.5, u(Rng())));
}

double MaxDiff(const Matrix& a, const Matrix& b) {
    double d = 0;
    for (int64_t i = 0; i < a.count; i++) d = std::max(d, std::fabs(a.data[i] - b.data[i]));
    return d;
}

double MaxDiff(const Transform& a, const Transform& b) {
    double d = 0;
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) d = std::max(d, std::fabs(a.r[i][j] - b.r[i][j]));
        d = std::max(d, std::fabs(a.t[i] - b.t[i]));
    }
    return d;
}

// The order is tilt, pan, roll, in radians.
Matrix Angles(double a, double b, double c) {
    Matrix m(3, 1);
    m.data[0] = a, m.data[1] = b, m.data[2] = c;
    return m;
}

TEST(AngleTriples, RoundTripForCamerasAndObjectsWithGimbalCases) {
    // The list holds 200 random rotations, the identity and 2 * 2 * 3 = 12 gimbal cases. All 213
    // go through both conventions, including the gimbal cases built for the other one.
    std::vector<Matrix> rotations;
    for (int i = 0; i < 200; i++) rotations.push_back(RandomRotation());
    Matrix I(3, 3);
    I.Identity();
    rotations.push_back(I);
    // Gimbal-locked rotations of both conventions, built from their triples.
    for (int object : {0, 1})
        for (double tilt : {M_PI / 2, -M_PI / 2})
            for (double other : {0.0, 0.3, -2.1}) {
                Matrix R(3, 3);
                RfromTPR(R, Angles(tilt, other, 0.7 * other + 0.2), object);
                rotations.push_back(R);
            }
    for (int object : {0, 1}) {
        for (const Matrix& R : rotations) {
            Matrix a(3, 1), back(3, 3);
            TPRfromR(a, R, object);
            RfromTPR(back, a, object);
            // With the tilt at a quarter turn, pan and roll turn about the same axis, so the
            // triple that comes back may differ from the one R was built from. Only the rebuilt
            // matrix has to match.
            EXPECT_LT(MaxDiff(back, R), kTol)
                << "object " << object << " angles " << a.data[0] << " " << a.data[1] << " " << a.data[2];
        }
    }
}

TEST(AngleTriples, IdentityCameraLooksAlongTheGimbalBranch) {
    Matrix I(3, 3), a(3, 1), back(3, 3);
    I.Identity();
    TPRfromR(a, I, 0);
    EXPECT_NEAR(a.data[0], -M_PI / 2, kTol);
    EXPECT_EQ(a.data[1], 0);
    EXPECT_EQ(a.data[2], 0);
    RfromTPR(back, a, 0);
    EXPECT_LT(MaxDiff(back, I), kTol);
}

class PoseFormsTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        UndoSuspender quiet(app);
        int shot = AddTestShot(*app, 12);
        cam = AddTestObject(*app, shot, true, "Cam");
        mover = AddTestObject(*app, shot, false, "Mover");
        locked = AddTestObject(*app, shot, false, "Locked");
        for (Pint o : {cam, mover, locked}) AddTrack(*app, o, Span(0, 11));
        Crank& c = Build();
        // The lock is set on the built trace, so it has to follow Build().
        c.object[locked]->LockRoll();  // a moving object with a lock: kind 2
        ASSERT_EQ(c.object[cam]->is_object, 0);
        ASSERT_EQ(c.object[mover]->is_object, 1);
        ASSERT_EQ(c.object[locked]->is_object, 2);
        std::uniform_real_distribution<double> u(-5, 5);
        for (Pint o : {cam, mover, locked}) {
            ObjTrace* t = c.object[o];
            for (int f = 0; f < t->nframe; f++) {
                t->Rc[f] = RandomRotation();
                for (int a = 0; a < 3; a++) t->Pc[f].data[a] = u(Rng());
                // Frames 4 and 5 are invalid but still get a pose, which lets a test see whether a
                // conversion touched them.
                t->SetCamValid(f, f != 4 && f != 5);
            }
        }
    }

    Pint cam = 0, mover = 0, locked = 0;
};

// The angle triple of a camera or a locked moving object is the tilt, pan
// and roll its path keys show for its world transform: rotation locks hold
// the scene's own angles, and a roll lock holds the roll. Either, upright
// and turned about world up, changes its pan alone.
TEST_F(PoseFormsTest, TriplesAreThePathKeyAnglesForCamerasAndObjects) {
    // The remainder wraps the difference into half a turn either way, so 179 and -179 degrees are
    // 2 apart, not 358.
    auto diff = [](double a, double b) { return std::fabs(std::remainder(a - b, 2 * M_PI)); };
    Transform turn;
    turn.ZRot(30 * M_PI / 180);
    // A camera upright looks along +y; an object upright has the world's axes.
    Transform level(1.0);
    // Rows are the images of the local axes: local y goes to world z (up) and local z to -y, so
    // the view along local -z points to +y.
    level.SetRow(1, Vector(0, 0, 1));
    level.SetRow(2, Vector(0, -1, 0));
    for (Pint id : {cam, locked}) {
        ObjTrace* o = crank->object[id];
        const int kind = o->is_object, isCamera = kind == 0;
        SCOPED_TRACE(isCamera ? "camera" : "object");
        std::vector<Matrix> rotations;
        for (int i = 0; i < 50; i++) rotations.push_back(RandomRotation());
        // The turn comes second so that it is about world up. The other order would spin the
        // camera about its own view axis, which is a roll and not a pan.
        o->SetPathFromTransform(0, isCamera ? level * turn : turn);
        // A copy is needed because the loop below uses Rc[0] as its scratch slot.
        const Matrix turned = o->Rc[0];
        rotations.push_back(turned);
        for (const Matrix& R : rotations) {
            o->Rc[0] = R;
            Vector pos, want;
            app->ToUIForm(o->PathTransform(0), isCamera, pos, want, 0);
            Matrix a(3, 1);
            TPRfromR(a, R, kind);
            EXPECT_LT(diff(a.data[0], want.x) + diff(a.data[1], want.y) + diff(a.data[2], want.z), 1e-9)
                << "tilt, pan, roll " << a.data[0] << " " << a.data[1] << " " << a.data[2] << ", keys show "
                << want.x << " " << want.y << " " << want.z;
        }
        Matrix a(3, 1);
        TPRfromR(a, turned, kind);
        EXPECT_NEAR(a.data[0], 0, 1e-12);
        EXPECT_NEAR(a.data[1], 30 * M_PI / 180, 1e-12);
        EXPECT_NEAR(a.data[2], 0, 1e-12);
    }
}

TEST_F(PoseFormsTest, SolvingAndEstimationFormsRoundTrip) {
    Crank& c = *crank;
    // Both lists run object by object, 12 frames each: the camera has 0 to 11, the mover 12 to 23
    // and the locked object 24 to 35. The mover's frame 4 is therefore p0[12 + 4].
    std::vector<Matrix> r0, p0;
    for (Pint o : {cam, mover, locked})
        for (int f = 0; f < 12; f++) r0.push_back(c.object[o]->Rc[f]), p0.push_back(c.object[o]->Pc[f]);

    Matrix expect(3, 1);
    // The solving form of a moving object's position is -(Rc * Pc). The product is taken before
    // the call, which overwrites Pc.
    expect.Mul(c.object[mover]->Rc[2], c.object[mover]->Pc[2]);
    c.ToSolvingFormat(-1, -1);
    EXPECT_NEAR(c.object[mover]->Pc[2].data[0], -expect.data[0], kTol);
    // Invalid frames are left alone; the camera never changes.
    EXPECT_EQ(MaxDiff(c.object[mover]->Pc[4], p0[12 + 4]), 0);
    EXPECT_EQ(MaxDiff(c.object[cam]->Pc[2], p0[2]), 0);
    // The lock's angle triple follows the new rotation.
    Matrix a(3, 1);
    TPRfromR(a, c.object[locked]->Rc[3], 2);
    EXPECT_LT(MaxDiff(a, c.object[locked]->Rca[3]), kTol);

    c.ToEstimateFormat(-1, -1);
    int k = 0;
    for (Pint o : {cam, mover, locked})
        for (int f = 0; f < 12; f++, k++) {
            EXPECT_LT(MaxDiff(c.object[o]->Rc[f], r0[k]), kTol) << o << " " << f;
            // Positions get a looser bound than rotations, as each one has been multiplied by a
            // rotation on the way out and again on the way back.
            EXPECT_LT(MaxDiff(c.object[o]->Pc[f], p0[k]), 1e-11) << o << " " << f;
        }

    // A named frame converts whether valid or not.
    c.ToSolvingFormat(mover, 5);
    EXPECT_GT(MaxDiff(c.object[mover]->Pc[5], p0[12 + 5]), 1e-6);
    c.ToEstimateFormat(mover, 5);
    EXPECT_LT(MaxDiff(c.object[mover]->Pc[5], p0[12 + 5]), 1e-11);
}

TEST_F(PoseFormsTest, WorldTransformsRoundTripForEveryKind) {
    Crank& c = *crank;
    for (Pint o : {cam, mover, locked}) {
        ObjTrace* t = c.object[o];
        for (int f = 0; f < 12; f++) {
            Matrix R = t->Rc[f], P = t->Pc[f];
            Transform T = t->PathTransform(f);
            // For a moving object T includes its camera's pose at the same frame, so storing T has
            // to take that pose out again to arrive at the old Rc and Pc.
            t->SetPathFromTransform(f, T);
            EXPECT_LT(MaxDiff(t->Rc[f], R), kTol);
            EXPECT_LT(MaxDiff(t->Pc[f], P), 1e-11);
            EXPECT_LT(MaxDiff(t->PathTransform(f), T), 1e-11);
        }
    }
    // A camera's world offset is its position; a moving object's world
    // transform is its own followed by its camera's.
    ObjTrace* k = c.object[cam];
    ObjTrace* m = c.object[mover];
    EXPECT_EQ(k->PathTransform(3).Offset(), V3(k->Pc[3]));
    // Rotation in the first three columns and position in the fourth make up the object's own
    // transform, relative to its camera.
    Matrix mat(3, 4);
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) mat(i, j) = m->Rc[3](i, j);
        mat(i, 3) = m->Pc[3].data[i];
    }
    EXPECT_LT(MaxDiff(m->PathTransform(3), Transform(mat) * k->PathTransform(3)), kTol);
}

}  // namespace
