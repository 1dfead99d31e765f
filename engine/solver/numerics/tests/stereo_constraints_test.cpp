// Stereo terms of the bundle: the Jacobians of the six values against finite
// differences, the channel rows and their global unknowns, the identical
// field-of-view rows, the pose-agreement blocks of tripod traces, the same
// equations on any pool, and the stereo point estimate.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "engine/solver/driver/crank.h"
#include "engine/solver/driver/lens_trace.h"
#include "engine/solver/driver/obj_trace.h"
#include "testsupport/pool_scope.h"
#include "testsupport/shot_model.h"
#include "testsupport/stereo_rig.h"

namespace {

// Puts the solver's model exactly at a rig's known truth and checks the stereo equations against
// hand-computed products or central differences. Make builds the scene and hands back the Crank,
// with left and right set to the two eyes' traces. Equations then lays out the bundle, clears it
// and inserts the stereo terms, so what the blocks hold comes from those terms alone. Block and
// column indices are read after SetupBundle, which assigns them. The second fixture pairs a moving
// object seen by both eyes, and its test assigns the frame blocks and columns by hand instead.
constexpr double kRigDeg = M_PI / 180;

// left and right are null until Make runs and are assigned again by each call, so a test that
// calls Make in a loop must not carry copies of them from one pass to the next.
class StereoBundleTest : public corvex::test::ShotModelTest {
protected:
    // The rig's model with every frame posed at the truth and every tracker
    // placed at its true position; left and right are the eyes' traces.
    Crank& Make(double vergenceDeg, int distanceMode = 1) {
        corvex::shotkit::StereoRigOptions rig = corvex::shotkit::StereoRigShot(12, 24, 0);
        // Direction and elevation are kept off zero so that the offset between the eyes has a part
        // along each axis and no derivative vanishes by symmetry.
        rig.stereo[1] = 3 * kRigDeg;
        rig.stereo[2] = -2 * kRigDeg;
        rig.stereo[3] = vergenceDeg * kRigDeg;
        std::string error;
        // EXPECT rather than ASSERT, because a fatal assertion returns void and cannot stand in a
        // function that returns a reference.
        EXPECT_TRUE(corvex::shotkit::BuildStereoRig(*app, rig, truth, &error)) << error;
        // Channel 0 is the distance. The mode goes into the scene ahead of Remodel, and the tests
        // then read it from the left lens trace: 0 leaves the distance as it is, 1 holds it to a
        // known value, 2 ties it to one global unknown.
        app->SetShotStereoChanMode(0, truth.cameras[0].shot, distanceMode);
        Crank& c = Remodel();
        left = c.object[truth.cameras[0].object];
        right = c.object[truth.cameras[1].object];
        for (int e = 0; e < 2; e++) {
            ObjTrace* o = e ? right : left;
            for (int i = 0; i < o->nframe; i++) {
                // The truth is indexed by shot frame and the trace by its own frame, so realFrame
                // translates between them.
                const Transform& T = truth.cameras[e].pose[o->realFrame[i]];
                for (int r = 0; r < 3; r++) {
                    o->Pc[i].data[r] = T.t[r];
                    for (int k = 0; k < 3; k++) o->Rc[i](r, k) = T.r[r][k];
                }
                // Writing Rc and Pc does not mark a frame as posed. The error sums skip a frame on
                // which an eye is not valid, so without the flags the tests would see too few
                // rows.
                o->SetCamValid(i, 1);
                o->lens->SetLensValid(i, 1);
                o->lens->sclrat[i] = 1;
            }
            // The scale is the cotangent of half the field of view: 90 degrees gives 1, and a
            // narrower lens gives more. With sclrat at 1 it holds for every frame.
            o->lens->gscl = 1 / std::tan(truth.cameras[e].fov[0] / 2);
        }
        // The truth names a tracker but not the trace that holds it, so every object's trackers
        // are searched by id. A tracker with no live frames gets its position but stays invalid.
        for (const corvex::shotkit::TrackerTruth& tt : truth.trackers)
            for (int k = 0; k < c.nobject; k++)
                for (PtTrace* t : c.object[k]->pt)
                    if (t->tk == tt.tracker) {
                        SetV3(t->pos, tt.pos);
                        t->valid = t->live_cnt > 0 ? 1 : 0;
                    }
        return c;
    }
    // Bundle layout and the stereo terms alone. The pooled ZeroBundle
    // leaves the blocks to the partials stage, so they are cleared here.
    void Equations(Crank& c) {
        // SetupBundle must come first, since it fixes the number of blocks that Clear walks and
        // the columns that InsertStereo writes to.
        c.SetupBundle();
        Clear(c);
        c.InsertStereo();
    }
    void Clear(Crank& c) {
        c.ZeroBundle();
        for (int b = 0; b < c.nblk; b++) {
            c.blockDiag[b].Zero();
            c.blockLCoupling[b].Zero();
            c.blockRhs[b].Zero();
        }
    }
    ObjTrace* left = nullptr;
    ObjTrace* right = nullptr;
};

// The six values after the bundle's update of one pose unknown by h.
void Perturbed(ObjTrace* o, ObjTrace* other, ObjTrace* moved, int i, int k, double h, double out[6]) {
    // Copies, not references: they are put back at the end, so every difference starts from the
    // same pose and no rounding builds up over the calls.
    Matrix R0 = moved->Rc[i], P0 = moved->Pc[i];
    // Unknowns 0 to 2 are small turns about the three axes, multiplied onto the left of the
    // current rotation. Unknowns 3 to 5 are the position.
    if (k < 3) {
        Matrix w(3, 1), dR(3, 3), r(3, 3);
        w.Zero();
        w.data[k] = h;
        dR.FromXYZ(w);
        r.Mul(dR, moved->Rc[i]);
        moved->Rc[i] = r;
    } else {
        // The position unknown is measured in units of wld_scale, so with a scale of 2 a step of
        // 1e-6 moves the camera by 2e-6. The Jacobian has to carry the same factor.
        moved->Pc[i].data[k - 3] += moved->wld_scale * h;
    }
    // The values are always asked of o about other, whichever of the two was moved, so both sides'
    // derivatives belong to the same six values.
    o->GetStereoActuals(other, i, out);
    moved->Rc[i] = R0;
    moved->Pc[i] = P0;
}

TEST_F(StereoBundleTest, JacobiansMatchFiniteDifferences) {
    // With and without a relative rotation (the angles' derivatives then
    // depend on every element of it).
    struct Case {
        double vergence, tol;
    } cases[] = {{0, 1e-6}, {1, 1e-6}, {8, 1e-6}};
    for (const Case& cs : cases) {
        Crank& c = Make(cs.vergence);
        // Perturbed turns the rotation matrix directly. A trace parameterised by angles would have
        // other rotation unknowns, and the differences would not match its Jacobian.
        ASSERT_TRUE(left->Rca.empty() && right->Rca.empty());
        // Unequal scales, so that a scale left out or taken from the wrong eye shows up in the
        // position columns.
        left->wld_scale = 2;
        right->wld_scale = 0.5;
        for (int i : {0, 7}) {
            // Both Jacobians are 6 by 6 in row order: the row is the stereo value, the column the
            // pose unknown. Jd belongs to the dominant eye and Js to the other.
            double Jd[36], Js[36], a[6];
            left->GetStereoJacobians(right, i, Jd, Js, a);
            double b[6];
            left->GetStereoActuals(right, i, b);
            for (int k = 0; k < 6; k++) EXPECT_NEAR(a[k], b[k], 1e-14);
            // The central difference errs by about h squared, 1e-12, plus rounding of about 1e-16
            // / h, 1e-10. Both lie well below the tolerance of 1e-6.
            const double h = 1e-6;
            for (int side = 0; side < 2; side++)
                for (int k = 0; k < 6; k++) {
                    double up[6], down[6];
                    ObjTrace* moved = side ? right : left;  // left dominates
                    Perturbed(left, right, moved, i, k, h, up);
                    Perturbed(left, right, moved, i, k, -h, down);
                    const double* J = side ? Js : Jd;
                    for (int r = 0; r < 6; r++) {
                        const double fd = (up[r] - down[r]) / (2 * h);
                        // Relative for derivatives above 1 and absolute below, so that entries
                        // near zero are not held to an impossible relative error.
                        EXPECT_NEAR(J[6 * r + k], fd, cs.tol * std::max(1.0, std::fabs(fd)))
                            << "vergence " << cs.vergence << " frame " << i << " side " << side << " unknown "
                            << k << " value " << r;
                    }
                }
        }
        (void)c;
    }
}

// Mode 0 for the distance, with the other channels as the rig leaves them. Exact zeros can be
// demanded because Equations clears the blocks just before the insertion.
TEST_F(StereoBundleTest, AsIsChannelsAddNothing) {
    Crank& c = Make(1, 0);
    Equations(c);
    for (int b = 0; b < c.nblk; b++) {
        for (int64_t k = 0; k < c.blockDiag[b].count; k++) ASSERT_EQ(c.blockDiag[b].data[k], 0) << b;
        for (int64_t k = 0; k < c.blockRhs[b].count; k++) ASSERT_EQ(c.blockRhs[b].data[k], 0) << b;
    }
}

TEST_F(StereoBundleTest, KnownDistanceRowsAndTheirError) {
    Crank& c = Make(1, 1);
    LensTrace* L = left->lens;
    ASSERT_EQ(L->chanMode[0], 1);
    // The rig's true distance is 0.065, so a known value of 0.07 leaves a residual of 0.005. At
    // the true value the right-hand side would be zero and its check would prove nothing.
    for (double& v : L->chanValue[0]) v = 0.07;
    Equations(c);
    // One row per frame: the distance's gradient by the right eye's
    // position is the unit offset times the weight 1 / norm.
    const double w = 1 / L->sterIODnorm;
    // The right eye's columns are looked up inside the left eye's block, since both poses of one
    // frame share a block.
    const int i = 5, blk = left->frameBlk[i], cs = right->frameCol[i];
    double Jd[36], Js[36], a[6];
    left->GetStereoJacobians(right, i, Jd, Js, a);
    for (int p = 0; p < 6; p++) {
        // Coefficient times weighted residual, the residual being target minus actual. The first
        // six entries of Js are the distance's row, the one channel imposed here, so no other row
        // adds to these cells.
        const double want = w * Js[p] * w * (0.07 - a[0]);
        EXPECT_NEAR(c.blockRhs[blk].data[cs + p], want, 1e-12 * std::max(1.0, std::fabs(want)));
        for (int q = 0; q < 6; q++) {
            const double want = w * w * Js[p] * Js[q];
            EXPECT_NEAR(c.blockDiag[blk](cs + p, cs + q), want, 1e-12 * std::max(1.0, std::fabs(want)));
        }
    }
    double sq = 0, sw = 0;
    c.ComputeStereoError(&sq, &sw);
    // One row of weight w per frame gives w squared per frame in the weight sum. The error sum
    // gets (0.005 w) squared per frame.
    EXPECT_NEAR(sw, left->nframe * w * w, 1e-9);
    EXPECT_NEAR(sq, left->nframe * std::pow((0.065 - 0.07) * w, 2), 1e-12);
    // A frame on which one eye has no pose adds no error.
    right->SetCamValid(3, 0);
    double sq2 = 0, sw2 = 0;
    c.ComputeStereoError(&sq2, &sw2);
    EXPECT_NEAR(sw2, (left->nframe - 1) * w * w, 1e-9);
}

TEST_F(StereoBundleTest, FixedDistanceCouplesToItsGlobalUnknown) {
    Crank& c = Make(1, 2);
    Equations(c);
    LensTrace* L = left->lens;
    const int col = L->chanCol[0];
    // Global unknowns are numbered after the pose columns, from colL on. The reduced matrix takes
    // the full column number, while the coupling block counts from colL and needs it subtracted.
    ASSERT_GE(col, c.colL);
    // Coefficient -w norm with w the keyed weight over norm: the diagonal
    // gets the keyed weight (1) squared per frame.
    EXPECT_NEAR(c.reducedMatrix(col, col), left->nframe * 1.0, 1e-9);
    const int i = 2, blk = left->frameBlk[i], cs = right->frameCol[i];
    double Jd[36], Js[36], a[6];
    left->GetStereoJacobians(right, i, Jd, Js, a);
    const double w = 1 / L->sterIODnorm;
    // The row has w * Js[p] for the pose and -(w * norm) = -1 for the global unknown, so each
    // coupling entry comes to -w * Js[p].
    for (int p = 0; p < 6; p++)
        EXPECT_NEAR(c.blockLCoupling[blk](cs + p, col - c.colL), w * Js[p] * -(w * L->sterIODnorm),
                    1e-12 * std::max(1.0, std::fabs(w * Js[p])));
}

// Floating-point sums depend on the order of their terms, so equality to the last bit shows that
// the pool's size does not change the order in which rows are added up.
TEST_F(StereoBundleTest, SameEquationsOnAnyPool) {
    auto snapshot = [&](int threads) {
        // The scope spans the whole snapshot, so the model is built as well as assembled under the
        // pool being tested.
        corvex::test::PoolScope scope(threads);
        Crank& c = Make(1, 2);
        // Set after Make and before Equations, so that SetupBundle already lays the bundle out
        // with this channel. It adds a second row per frame to the same blocks.
        left->lens->chanMode[3] = 1;  // and a Known vergence
        Equations(c);
        std::vector<double> all;
        for (int b = 0; b < c.nblk; b++)
            for (const Matrix* m :
                 {static_cast<const Matrix*>(&c.blockDiag[b]), static_cast<const Matrix*>(&c.blockRhs[b]),
                  static_cast<const Matrix*>(&c.blockLCoupling[b])})
                all.insert(all.end(), m->data, m->data + m->count);
        all.insert(all.end(), c.reducedMatrix.data, c.reducedMatrix.data + c.reducedMatrix.count);
        all.insert(all.end(), c.reducedRhs.data, c.reducedRhs.data + c.reducedRhs.count);
        // The numbers are copied out because the next snapshot builds the model again.
        return all;
    };
    const std::vector<double> one = snapshot(0), eight = snapshot(8);
    ASSERT_EQ(one.size(), eight.size());
    size_t firstDiff = one.size();
    // Comparing bytes is stricter than ==: zeros of opposite sign count as different, and a NaN
    // equals one with the same bits.
    for (size_t k = 0; k < one.size() && firstDiff == one.size(); k++)
        if (std::memcmp(&one[k], &eight[k], sizeof(double)) != 0) firstDiff = k;
    size_t diffs = 0, big = 0;
    for (size_t k = 0; k < one.size(); k++)
        if (one[k] != eight[k]) {
            diffs++;
            // Serves the failure message alone: big ends at the largest value that differs. The
            // second condition moves it off index 0, where it starts, when that entry is equal in
            // both.
            if (std::fabs(one[k]) > std::fabs(one[big]) || one[big] == eight[big]) big = k;
        }
    EXPECT_EQ(firstDiff, one.size()) << diffs << " differ; at " << big << ": " << one[big] << " "
                                     << eight[big];
}

TEST_F(StereoBundleTest, IdenticalFieldOfViewOfTwoFixedLenses) {
    Crank& c = Make(1, 0);
    c.SetupBundle();
    LensTrace* L = left->lens;
    LensTrace* R = right->lens;
    // A negative column would mean that the lens has no scale unknown, and the indices built below
    // would point at the wrong cells.
    ASSERT_GE(L->gsCol, 0);
    ASSERT_GE(R->gsCol, 0);
    L->identiFOVActive = 1;
    L->identiWeight = 2;
    L->gscl = 1.0;
    R->gscl = 1.1;
    Clear(c);
    c.InsertIdenticalFOV();
    const int cl = L->gdCol + L->gsCol, cr = R->gdCol + R->gsCol;
    // The weighted difference is 2 * (1.1 - 1.0) = 0.2 and the coefficients are +2 and -2, which
    // gives 2 * 0.2 = 0.4 here and 2 * 2 = 4 in the matrix.
    EXPECT_NEAR(c.reducedRhs.data[cl], 0.4, 1e-12);
    EXPECT_NEAR(c.reducedRhs.data[cr], -0.4, 1e-12);
    EXPECT_EQ(c.reducedMatrix(cl, cl), 4);
    EXPECT_EQ(c.reducedMatrix(cl, cr), -4);
    double sq = 0, sw = 0;
    c.IdenticalFOVError(&sq, &sw);
    // The same 0.2 squared. The weight sum of 4 shows one row for the whole shot, not one per
    // frame, as each lens has a single scale unknown.
    EXPECT_NEAR(sq, 0.04, 1e-12);
    EXPECT_EQ(sw, 4);
}

TEST_F(StereoBundleTest, PoseAgreementStaysInsideATripodsColumns) {
    Crank& c = Make(1, 0);
    c.SetupBundle();
    Clear(c);
    const int blk = left->frameBlk[0];
    // One 3 by 6 Jacobian per trace. All ones, so each product cell simply counts the rows that
    // reached it.
    double J[4][18];
    for (auto& row : J)
        for (double& v : row) v = 1;
    const double* Jp[4] = {J[0], J[1], J[2], J[3]};
    // A tripod camera at column 0 (three columns), the other at 6.
    const int cols[4] = {0, 6, -1, -1}, widths[4] = {3, 6, 6, 6};
    const double r[3] = {1, 1, 1};
    c.InsertStereoObjCns(blk, cols, widths, Jp, r);
    const Matrix& D = c.blockDiag[blk];
    for (int p = 0; p < D.rows; p++)
        for (int q = 3; q < 6; q++) {
            EXPECT_EQ(D(p, q), 0) << p << " " << q;
            EXPECT_EQ(D(q, p), 0) << q << " " << p;
        }
    // Three rows of 1 * 1 each, both within the tripod's columns and between the two cameras.
    EXPECT_EQ(D(0, 0), 3);
    EXPECT_EQ(D(0, 6), 3);
    EXPECT_EQ(c.blockRhs[blk].data[3], 0);
}

TEST_F(StereoBundleTest, StereoPointFromBothEyes) {
    Crank& c = Make(1, 0);
    int placed = 0;
    for (PtTrace* t : right->pt) {
        if (!t->link) continue;
        const Matrix want = t->pos;
        // Validity and position are wiped first, so a pass cannot come from the truth that Make
        // put there.
        t->valid = t->link->valid = 0;
        t->pos.Zero();
        ASSERT_EQ(c.EstimStereoPnt(right->obj, t, left->obj, t->link, nullptr), 1) << t->name;
        for (int k = 0; k < 3; k++) {
            EXPECT_NEAR(t->pos.data[k], want.data[k], 1e-6);
            // Compared exactly: both trackers receive the same estimate, not one each.
            EXPECT_EQ(t->link->pos.data[k], t->pos.data[k]);
        }
        EXPECT_TRUE(t->valid && t->link->valid);
        placed++;
    }
    // Guards against a loop that skipped every tracker for want of a link and so tested nothing.
    EXPECT_GT(placed, 10);

    // A disabled tracker is refused and untouched; a fully pegged link
    // gives its constraint to both.
    PtTrace* t = right->pt[0];
    ASSERT_TRUE(t->link);
    t->disable = 1;
    const Matrix before = t->pos;
    EXPECT_EQ(c.EstimStereoPnt(right->obj, t, left->obj, t->link, nullptr), 0);
    EXPECT_EQ(t->pos.data[0], before.data[0]);
    t->disable = 0;
    // The mask has the three low bits set, one per axis. The position must then equal the
    // constraint (1, 2, 3) exactly, which an estimate from the two views would not give.
    t->link->pegMask = 7;
    for (int k = 0; k < 3; k++) t->link->cons.data[k] = k + 1;
    ASSERT_EQ(c.EstimStereoPnt(right->obj, t, left->obj, t->link, nullptr), 1);
    for (int k = 0; k < 3; k++) EXPECT_EQ(t->pos.data[k], k + 1);
    EXPECT_EQ(t->sampleFrame, 0);
}

}  // namespace

namespace {

// A moving object tracked in both eyes of the rig, posed at random on one
// frame, for the derivatives of its pose-agreement rows.
class StereoObjectPairTest : public corvex::test::ShotModelTest {
protected:
    Crank& Make() {
        corvex::shotkit::StereoRigOptions rig = corvex::shotkit::StereoRigShot(6, 12, 0);
        corvex::shotkit::MovingObject m;
        m.points = 8;
        m.camera = 0;
        // The list keeps a copy, so the same description is added again with the other camera: two
        // objects alike, one per eye.
        rig.shot.objects.push_back(m);
        m.camera = 1;
        rig.shot.objects.push_back(m);
        std::string error;
        EXPECT_TRUE(corvex::shotkit::BuildStereoRig(*app, rig, truth, &error)) << error;
        const Pint a = truth.objects[0].object, b = truth.objects[1].object;
        // Linked in both directions and ahead of Remodel, so that the traces come out marked as a
        // stereo pair, which the test asserts.
        app->SetObjOther(a, b);
        app->SetObjOther(b, a);
        Crank& c = Remodel();
        A = c.object[a];
        B = c.object[b];
        return c;
    }
    ObjTrace* A = nullptr;
    ObjTrace* B = nullptr;
};

// Steps one unknown and leaves it there; the caller undoes it with an opposite step. Steps about
// one axis add up, so h, -2h and h end at the starting pose up to rounding.
void StereoObjNudge(ObjTrace* t, int i, int k, double h) {
    if (k >= 3) {
        t->Pc[i].data[k - 3] += t->wld_scale * h;
        return;
    }
    // With angles as the unknowns, the angle is stepped and the matrix rebuilt from it. Turning
    // the matrix alone would leave the two out of step.
    if (!t->Rca.empty()) {
        t->Rca[i].data[k] += h;
        RfromTPR(t->Rc[i], t->Rca[i], t->is_object);
        return;
    }
    Matrix w(3, 1), dR(3, 3), r(3, 3);
    w.Zero();
    w.data[k] = h;
    dR.FromXYZ(w);
    r.Mul(dR, t->Rc[i]);
    t->Rc[i] = r;
}

// Kind 1: camera-relative objects; 2: posed in the world (the form of an
// object with path or roll locks), whose rotation partials carry the
// camera's turn that the world rotation has not; 3: the same by angles.
TEST_F(StereoObjectPairTest, PoseAgreementRowsMatchFiniteDifferences) {
    for (int kind = 1; kind <= 3; kind++) {
        SCOPED_TRACE(::testing::Message() << "kind " << kind);
        Crank& c = Make();
        ASSERT_EQ(A->stereo, 1);
        ASSERT_EQ(A->is_object, 1);
        // Changed on the finished traces, after Remodel, so the same scene serves all three kinds.
        if (kind >= 2) A->is_object = B->is_object = 2;
        if (kind == 3) {
            Matrix zero(3, 1);
            zero.Zero();
            for (ObjTrace* t : {A, B}) {
                // A non-empty Rca is what switches a trace to angles, here and in StereoObjNudge.
                // Both lists need one entry per frame.
                t->Rca.assign(t->nframe, zero);
                t->savedRca.assign(t->nframe, zero);
            }
        }
        const int i = 2;
        // The order must match the first index of J: both cameras, then both objects.
        ObjTrace* traces[4] = {A->lens->camera, B->lens->camera, A, B};
        // Seeded anew for each kind, and each branch below draws equally many numbers, so all
        // kinds are tested on the same values.
        std::mt19937_64 rng(9);
        std::uniform_real_distribution<double> u(-1, 1);
        for (int k = 0; k < 4; k++) {
            ObjTrace* t = traces[k];
            t->SetCamValid(i, 1);
            // The bundle is never laid out here, so the four traces get columns 0, 6, 12 and 18 of
            // block 0 by hand. The scales 1, 1.5, 2 and 2.5 differ so that a mixed-up trace shows.
            t->frameBlk[i] = 0;
            t->frameCol[i] = 6 * k;
            t->wld_scale = 1 + 0.5 * k;
            Matrix w(3, 1);
            for (int a = 0; a < 3; a++) w.data[a] = u(rng);
            if (!t->Rca.empty()) {
                for (int a = 0; a < 3; a++) t->Rca[i].data[a] = w.data[a];
                RfromTPR(t->Rc[i], t->Rca[i], t->is_object);
            } else {
                t->Rc[i].FromXYZ(w);
            }
            for (int a = 0; a < 3; a++) t->Pc[i].data[a] = 3 * u(rng);
        }
        A->stereoActive = 1;
        const double h = 1e-6;
        for (int group = 0; group < 4; group++) {
            double J[4][18], r[3];
            int cols[4], widths[4];
            ASSERT_EQ(c.StereoObjRows(A->obj, i, group, J, r, cols, widths), 0);
            for (int k = 0; k < 4; k++)
                for (int q = 0; q < 6; q++) {
                    double up[4][18], down[4][18], ru[3], rd[3];
                    StereoObjNudge(traces[k], i, q, h);
                    c.StereoObjRows(A->obj, i, group, up, ru, cols, widths);
                    // From +h straight to -h; the last nudge by h returns to the start before the
                    // next unknown is tried.
                    StereoObjNudge(traces[k], i, q, -2 * h);
                    c.StereoObjRows(A->obj, i, group, down, rd, cols, widths);
                    StereoObjNudge(traces[k], i, q, h);
                    for (int row = 0; row < 3; row++) {
                        // The residual is target (0) minus the mismatch.
                        const double fd = -(ru[row] - rd[row]) / (2 * h);
                        EXPECT_NEAR(J[k][6 * row + q], fd, 1e-6 * std::max(1.0, std::fabs(fd)))
                            << "group " << group << " trace " << k << " unknown " << q << " row " << row;
                    }
                }
        }
    }
}

}  // namespace
