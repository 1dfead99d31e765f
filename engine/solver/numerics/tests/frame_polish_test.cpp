// A frame's pose for an object: closed-form start and polish, the polish's
// locks, its failure paths and the re-expression around a first frame.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "engine/solver/numerics/tests/numerics_fixtures.h"
#include "engine/solver/numerics/tests/pose_fixture.h"

namespace pose_test {
namespace {

using numerics_test::PoolScope;

class FramePolishTest : public PoseTest {
protected:
    // Turns the frame's pose by small angles and moves it by d.
    void Perturb(int f, const Vector& angles, const Vector& d) {
        Matrix a(3, 1), Q(3, 3), R(3, 3);
        a = angles;
        Q.FromXYZ(a);
        R.Mul(Q, Cam()->Rc[f]);
        Cam()->Rc[f] = R;
        SetV3(Cam()->Pc[f], V3(Cam()->Pc[f]) + d);
    }
};

TEST_F(FramePolishTest, EstimObjRecoversThePoseKnownOrSolvedFieldOfView) {
    Build(Orbit40());
    LensTrace* L = Cam()->lens;
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        L->lens_mode = mode;
        const double tol = mode == 0 ? 1e-6 : 1e-3;
        for (int f : {1, 16, 28}) {
            ASSERT_EQ(SetTruePoints(f), 40);
            Cam()->Rc[f].Zero();
            Cam()->Pc[f].Zero();
            Cam()->SetCamValid(f, 0);
            if (mode == 1) L->sclrat[f] = 3;
            ASSERT_EQ(crank->EstimObj(camObj, f, -1, 0), 1);
            EXPECT_EQ(Cam()->camValid[f], 1);
            EXPECT_EQ(L->lensValid[f], 1);
            EXPECT_LT(CentreError(f) / SceneDistance(f), tol);
            EXPECT_LT(RotationError(f), tol);
            if (mode == 0)
                EXPECT_EQ(L->sclrat[f], TrueFocal(f));
            else
                EXPECT_LT(std::fabs(L->sclrat[f] / TrueFocal(f) - 1), tol);
            L->sclrat[f] = TrueFocal(f);
        }
    }
}

TEST_F(FramePolishTest, EstimObjRecoversAMovingObjectsPose) {
    Build(WithObject());
    const int id = truth.objects[0].object;
    ObjTrace* o = crank->object[id];
    ASSERT_TRUE(o);
    Matrix R(3, 3), T(3, 1);
    for (int f : {2, 20}) {
        int n = 0;
        for (PtTrace* t : o->pt) {
            t->valid = t->samples[f].weight != 0;
            SetV3(t->pos, Truth(t).pos);
            n += t->valid;
        }
        ASSERT_GE(n, 20);
        o->Rc[f].Zero();
        o->Pc[f].Zero();
        ASSERT_EQ(crank->EstimObj(id, f, -1, 0), 1);
        EXPECT_EQ(o->camValid[f], 1);
        TrueObjectPose(f, R, T);
        double dr = 0;
        for (int k = 0; k < 9; k++) dr = std::max(dr, std::fabs(o->Rc[f].data[k] - R.data[k]));
        EXPECT_LT(dr, 1e-6);
        EXPECT_LT(Length(V3(o->Pc[f]) - V3(T)) / SceneDistance(f), 1e-6);
    }
}

TEST_F(FramePolishTest, EstimObjSerialAndEightThreadsAgree) {
    Build(Orbit40());
    Cam()->lens->lens_mode = 1;
    const int f = 13;
    SetTruePoints(f);
    Matrix R[2] = {Matrix(3, 3), Matrix(3, 3)}, P[2] = {Matrix(3, 1), Matrix(3, 1)};
    double focal[2];
    for (int run = 0; run < 2; run++) {
        PoolScope pool(run == 0 ? 0 : 8);
        Cam()->Rc[f].Zero();
        Cam()->Pc[f].Zero();
        Cam()->lens->sclrat[f] = 1;
        ASSERT_EQ(crank->EstimObj(camObj, f, -1, 0), 1);
        R[run] = Cam()->Rc[f];
        P[run] = Cam()->Pc[f];
        focal[run] = Cam()->lens->sclrat[f];
    }
    for (int k = 0; k < 9; k++) EXPECT_EQ(R[0].data[k], R[1].data[k]);
    for (int k = 0; k < 3; k++) EXPECT_EQ(P[0].data[k], P[1].data[k]);
    EXPECT_EQ(focal[0], focal[1]);
}

TEST_F(FramePolishTest, StartsFromASourceFrameAndKeepsALockedZoomValue) {
    Build(Orbit40());
    LensTrace* L = Cam()->lens;
    const int f = 10;
    SetTruePoints(f);
    SetTruePose(f - 1);
    Cam()->Rc[f].Zero();
    ASSERT_EQ(crank->EstimObj(camObj, f, f - 1, 0), 1);
    EXPECT_LT(CentreError(f) / SceneDistance(f), 1e-6);
    EXPECT_LT(RotationError(f), 1e-6);

    // Zooming with a locked value on the frame: that value, never solved.
    L->lens_mode = 2;
    L->lensLock.assign(L->nframe, 0.0);
    L->lensLock[f] = TrueFocal(f) * 1.01;
    Perturb(f, Vector(0.01, 0, 0), Vector(0, 0, 0));
    ASSERT_EQ(crank->EstimObj(camObj, f, f, 0), 1);
    EXPECT_EQ(L->sclrat[f], TrueFocal(f) * 1.01);
}

TEST_F(FramePolishTest, PolishAtTheOptimumAndWithTooFewTrackers) {
    Build(Orbit40());
    const int f = 6;
    SetTruePoints(f);
    SetTruePose(f);
    EXPECT_LT(crank->RMSErr(camObj, f, 0), 1e-6);
    // The optimum of the float-rounded tracks is a hair off the truth: one
    // polish reaches it, after which a step is below the limit at once.
    EXPECT_EQ(crank->Polish(camObj, f, 0), 1);
    EXPECT_EQ(crank->PolishStep(1.0, camObj, f, 0, &crank->polishCache, 0), 1);
    EXPECT_EQ(crank->Polish(camObj, f, 0), 1);

    // Three trackers: 6 rows for 6 unknowns; two: too few.
    int keep = 3;
    for (PtTrace* t : Cam()->pt)
        if (t->valid && keep-- <= 0) t->valid = 0;
    Perturb(f, Vector(0.002, -0.001, 0.001), Vector(0.1, 0, -0.1));
    EXPECT_EQ(crank->Polish(camObj, f, 0), 1);
    EXPECT_LT(crank->RMSErr(camObj, f, 0), 1e-7);
    for (PtTrace* t : Cam()->pt)
        if (t->valid) {
            t->valid = 0;
            break;
        }
    EXPECT_EQ(crank->PolishStep(1.0, camObj, f, 0, &crank->polishCache, 0), -1);
    EXPECT_EQ(crank->Polish(camObj, f, 0), 0);
    for (PtTrace* t : Cam()->pt) t->valid = 0;
    EXPECT_EQ(crank->RMSErr(camObj, f, 0), 0);
}

TEST_F(FramePolishTest, LockedAxesAndHoldsKeepTheirPositions) {
    Build(Orbit40());
    crank->want_constraints = 1;
    ObjTrace* o = Cam();
    const int f = 8;
    SetTruePoints(f);
    SetTruePose(f);
    const Vector truth = V3(o->Pc[f]);
    Perturb(f, Vector(0.01, 0.02, -0.01), Vector(1, 2, 3));
    const Vector start = V3(o->Pc[f]);

    o->pathIsLocked.assign(o->nframe, 0);
    o->pathIsLocked[f] = 1 | 4;
    Matrix lock(3, 1);
    SetV3(lock, start);
    o->pathLock.assign(o->nframe, lock);
    crank->Polish(camObj, f, 0);
    EXPECT_EQ(o->Pc[f].data[0], start.x);
    EXPECT_EQ(o->Pc[f].data[2], start.z);
    EXPECT_NE(o->Pc[f].data[1], start.y);

    o->pathIsLocked.clear();
    o->pathLock.clear();
    SetV3(o->Pc[f], start);
    o->at_hold.assign(o->nframe, 0);
    o->at_hold[f] = 1;
    crank->Polish(camObj, f, 0);
    EXPECT_EQ(V3(o->Pc[f]), start);

    o->at_hold.clear();
    EXPECT_EQ(crank->Polish(camObj, f, 0), 1);
    EXPECT_LT(Length(V3(o->Pc[f]) - truth) / SceneDistance(f), 1e-6);
}

// Angles that do not belong to the rotation: every step rebuilds the rotation
// from them, far from where it was, so every step is worse. The step shrinks
// ten times and the polish gives up, leaving the best pose it found (the
// start), not the last, worse step.
TEST_F(FramePolishTest, APolishThatGivesUpKeepsTheBestPose) {
    Build(Orbit40());
    ObjTrace* o = Cam();
    const int f = 3;
    SetTruePoints(f);
    SetTruePose(f);
    // Far enough off that the steps are large (a shrunken step never passes
    // for convergence before the tenth reduction).
    Perturb(f, Vector(0.02, -0.01, 0.01), Vector(30, -20, 40));
    Matrix stale(3, 1);
    SetV3(stale, Vector(0.4, -0.3, 0.2));
    o->Rca.assign(o->nframe, stale);
    o->savedRca.assign(o->nframe, stale);
    const Matrix R = o->Rc[f], P = o->Pc[f];
    const double e0 = crank->RMSErr(camObj, f, 0);
    ASSERT_EQ(crank->PolishStep(1.0, camObj, f, 0, &crank->polishCache, 0), 0);
    ASSERT_GT(crank->polishCache.step.MaxAbs(nullptr), 0.1);
    ASSERT_GT(crank->RMSErr(camObj, f, 0), e0);
    o->Rc[f] = R;
    o->Pc[f] = P;
    o->Rca[f] = stale;
    EXPECT_EQ(crank->Polish(camObj, f, 0), 0);
    for (int k = 0; k < 9; k++) EXPECT_EQ(o->Rc[f].data[k], R.data[k]);
    for (int k = 0; k < 3; k++) EXPECT_EQ(o->Pc[f].data[k], P.data[k]);
    for (int k = 0; k < 3; k++) EXPECT_EQ(o->Rca[f].data[k], stale.data[k]);
    EXPECT_EQ(crank->RMSErr(camObj, f, 0), e0);
}

TEST_F(FramePolishTest, AntiPolishPutsTheFrameAtTheOriginAxisAligned) {
    Build(Orbit40());
    const int f = 0;
    ObjTrace* o = Cam();
    SetTruePoints(f);
    SetTruePose(f);
    // Re-express the scene so that the frame is turned a few degrees off the
    // identity: points and frame by G = E' R.
    Matrix e(3, 1), E(3, 3), G(3, 3), p(3, 1), q(3, 1);
    SetV3(e, Vector(0.03, -0.02, 0.04));
    E.FromXYZ(e);
    G.TMul(E, o->Rc[f]);
    for (PtTrace* t : o->pt) {
        if (!t->valid) continue;
        p = t->pos;
        t->pos.Mul(G, p);
    }
    p = o->Pc[f];
    o->Pc[f].Mul(G, p);
    o->Rc[f] = E;
    const double before = crank->RMSErr(camObj, f, 0);
    ASSERT_EQ(crank->AntiPolish(camObj, f), 1);
    Matrix I(3, 3);
    I.Identity();
    for (int k = 0; k < 9; k++) EXPECT_EQ(o->Rc[f].data[k], I.data[k]);
    EXPECT_EQ(V3(o->Pc[f]), Vector(0, 0, 0));
    EXPECT_NEAR(crank->RMSErr(camObj, f, 0), before, 1e-7);
}

// A camera or a moving object that keeps angles (a roll lock) is adjusted
// through them: the rotation partials are the derivatives of the rotation its
// angles give (seen through its camera, for the object), by tilt, pan and
// roll, against central differences.
TEST_F(FramePolishTest, AnglePartialsAreTheDerivativesOfTheAnglesRotation) {
    for (int kind : {0, 2}) {
        SCOPED_TRACE(kind == 0 ? "camera" : "object");
        Build(kind == 0 ? Orbit40() : WithObject());
        ObjTrace* c = kind == 0 ? Cam() : crank->object[truth.objects[0].object];
        c->LockRoll();
        ASSERT_EQ(c->is_object, kind);
        ASSERT_FALSE(c->Rca.empty());
        ObjTrace* K = kind == 0 ? nullptr : c->lens->camera;
        ASSERT_TRUE(kind == 0 || K);
        if (K) {
            Matrix a(3, 1);
            SetV3(a, Vector(0.4, -0.3, 1.1));
            RfromTPR(K->Rc[0], a, 0);
        }
        for (const Vector& angles : {Vector(0.2, -0.5, 0.1), Vector(-1.1, 2.4, -0.7), Vector(0, 0, 0)}) {
            SCOPED_TRACE(testing::Message() << angles.x << " " << angles.y << " " << angles.z);
            SetV3(c->Rca[0], angles);
            RfromTPR(c->Rc[0], c->Rca[0], kind);
            Matrix v(3, 1), out(3, 3);
            SetV3(v, Vector(0.3, -1.2, 0.8));
            c->RotationPartials(0, v, out);
            for (int k = 0; k < 3; k++) {
                const double h = 1e-6;
                Matrix up = c->Rca[0], down = c->Rca[0], Rup(3, 3), Rdown(3, 3), D(3, 3);
                up.data[k] += h;
                down.data[k] -= h;
                RfromTPR(Rup, up, kind);
                RfromTPR(Rdown, down, kind);
                D.Sub(Rup, Rdown);
                if (K) {
                    Matrix seen(3, 3);
                    seen.Mul(K->Rc[0], D);
                    D = seen;
                }
                for (int i = 0; i < 3; i++) {
                    double d = 0;
                    for (int j = 0; j < 3; j++) d += D(i, j) / (2 * h) * v.data[j];
                    EXPECT_NEAR(out(i, k), d, 1e-8) << "angle " << k << " row " << i;
                }
            }
        }
    }
}

}  // namespace
}  // namespace pose_test
