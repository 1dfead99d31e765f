// The single-frame pose search: gathering, sweep, anchors, seeds, three-point
// solves, polish and selection, against the synthetic shot's truth.

#include "engine/solver/numerics/church.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>

#include "engine/solver/numerics/polish_cache.h"
#include "engine/solver/numerics/tests/numerics_fixtures.h"
#include "engine/solver/numerics/tests/pose_fixture.h"
#include "testsupport/testsupport.h"

namespace pose_test {
namespace {

using numerics_test::PoolScope;

constexpr double kKnownFovTol = 1e-6;
constexpr double kSolvedFovTol = 1e-3;

class ChurchTest : public PoseTest {
protected:
    // Forgets the frame's pose so that nothing of the truth is left in it.
    void Forget(int f) {
        Cam()->Rc[f].Zero();
        Cam()->Pc[f].Zero();
    }
    // Frame f's pose, forgotten, is found again from 20 or more true points.
    void ExpectThePoseFoundAgain(int f) {
        SCOPED_TRACE(f);
        ASSERT_GE(SetTruePoints(f), 20);
        Forget(f);
        ASSERT_EQ(crank->EstimChurch(camObj, f, 0), 1);
        EXPECT_LT(CentreError(f) / SceneDistance(f), kKnownFovTol);
        EXPECT_LT(RotationError(f), kKnownFovTol);
    }
    // A search brought up to its seeds, as Run does it.
    void Prepare(Church& c) {
        ASSERT_EQ(c.Centroid(), 1);
        const int a = c.Sharpest();
        ASSERT_GE(a, 0);
        c.BringTo(a, 0);
        c.CurveLeft();
        c.CurveRight();
        const int turn = TurningLeft(c.image[0], c.image[1], c.image[2]);
        ASSERT_NE(turn, 0);
        if (turn < 0) c.BringTo(2, 1);
        c.CheckPlanarity();
    }
    // The true pose of frame f as a candidate in the search's normalised frame.
    Pew TruePew(const Church& c, int f) {
        const Transform& C = truth.cameras[0].pose[Cam()->realFrame[f]];
        Pew p;
        p.focal = TrueFocal(f);
        for (int k = 0; k < 3; k++) p.position[k] = (C.t[k] - c.worldCentroid[k]) / c.radius;
        for (int r = 0; r < 3; r++)
            for (int k = 0; k < 3; k++) p.rotation[3 * r + k] = C.r[r][k];
        return p;
    }
};

TEST_F(ChurchTest, FortyKnownPointsGiveThePoseWithTheFieldOfViewGivenOrSolved) {
    Build(Orbit40());
    for (int f : {0, 11, 29}) {
        SCOPED_TRACE(f);
        ASSERT_EQ(SetTruePoints(f), 40);
        Forget(f);
        ASSERT_EQ(crank->EstimChurch(camObj, f, 0), 1);
        EXPECT_LT(CentreError(f) / SceneDistance(f), kKnownFovTol);
        EXPECT_LT(RotationError(f), kKnownFovTol);
        EXPECT_EQ(Cam()->lens->sclrat[f], TrueFocal(f));

        Forget(f);
        Cam()->lens->gscl = 2;  // the stored value is the focal over the scale
        Cam()->lens->sclrat[f] = 0.3;
        ASSERT_EQ(crank->EstimChurch(camObj, f, 1), 1);
        EXPECT_LT(std::fabs(Cam()->lens->sclrat[f] * 2 / TrueFocal(f) - 1), kSolvedFovTol);
        EXPECT_LT(CentreError(f) / SceneDistance(f), kSolvedFovTol);
        EXPECT_LT(RotationError(f), kSolvedFovTol);
        Cam()->lens->gscl = 1;
        Cam()->lens->sclrat[f] = TrueFocal(f);
    }
}

TEST_F(ChurchTest, SerialAndEightThreadsAgreeExactly) {
    Build(Orbit40());
    const int f = 7;
    SetTruePoints(f);
    Matrix R[2] = {Matrix(3, 3), Matrix(3, 3)}, P[2] = {Matrix(3, 1), Matrix(3, 1)};
    double focal[2];
    for (int run = 0; run < 2; run++) {
        PoolScope pool(run == 0 ? 0 : 8);
        Forget(f);
        Cam()->lens->sclrat[f] = 1;
        ASSERT_EQ(crank->EstimChurch(camObj, f, 1), 1);
        R[run] = Cam()->Rc[f];
        P[run] = Cam()->Pc[f];
        focal[run] = Cam()->lens->sclrat[f];
    }
    for (int k = 0; k < 9; k++) EXPECT_EQ(R[0].data[k], R[1].data[k]);
    for (int k = 0; k < 3; k++) EXPECT_EQ(P[0].data[k], P[1].data[k]);
    EXPECT_EQ(focal[0], focal[1]);
}

TEST_F(ChurchTest, GatheringAndTheFocalSweep) {
    Build(Orbit40());
    const int f = 5;
    const int n = SetTruePoints(f);
    {
        Church known(crank.get(), camObj, f, 0);
        EXPECT_EQ(static_cast<int>(known.image.size()), n);
        ASSERT_EQ(known.focals.size(), 1u);
        EXPECT_EQ(known.focals[0], TrueFocal(f));
        EXPECT_EQ(known.edges[0], 0);
    }
    // A far tracker, an unestimated one and one without weight on the frame
    // give nothing.
    int changed = 0;
    for (PtTrace* t : Cam()->pt) {
        if (!t->valid) continue;
        if (changed == 0) t->isFar = 1;
        if (changed == 1) t->valid = 0;
        if (changed == 2) t->samples[f].weight = 0;
        if (++changed == 3) break;
    }
    Church c(crank.get(), camObj, f, 1);
    EXPECT_EQ(static_cast<int>(c.image.size()), n - 3);
    EXPECT_TRUE(c.focals.empty());
    c.LenSweep();
    ASSERT_EQ(c.focals.size(), 32u);
    EXPECT_DOUBLE_EQ(c.focals[0], 11.430052302761343);
    EXPECT_NEAR(c.focals[31], 1, 1e-15);
    for (int i = 0; i < 32; i++) EXPECT_EQ(c.edges[i], i == 0 || i == 31 ? 1 : 0);
}

// Seeds lie all round the cloud, for a plane of points too (its plane is
// still detected), on spheres from six radii out to within the cloud.
TEST_F(ChurchTest, SeedsCoverBothHemispheresOfAnyPointSet) {
    for (bool flat : {false, true}) {
        ShotKitOptions o = Orbit40();
        if (flat) o.points.halfSize.z = 0;
        Build(o);
        SetTruePoints(3);
        Church c(crank.get(), camObj, 3, 0);
        Prepare(c);
        c.MakePews();
        EXPECT_EQ(c.offPlane == 0, flat);
        // 188 on each of the spheres of radius 6, 3, 1.5 and 0.75, in that order.
        ASSERT_EQ(c.seeds.size(), 4 * 188u);
        for (size_t k = 0; k < c.seeds.size(); k++) {
            const Pew& p = c.seeds[k];
            EXPECT_NEAR(std::sqrt(p.position[0] * p.position[0] + p.position[1] * p.position[1] +
                                  p.position[2] * p.position[2]),
                        6 / double(1 << (k / 188)), 1e-12);
        }
        // A plane of points still gives the pose.
        if (flat) {
            Cam()->Rc[3].Zero();
            ASSERT_EQ(crank->EstimChurch(camObj, 3, 0), 1);
            EXPECT_LT(RotationError(3), kKnownFovTol);
        }
    }
}

// A plane of points seen from below (a ceiling, a board whose axes put the
// camera on its negative side): a seed above it reaches only the plane's
// mirror image of the camera, which is refused, or another three-point
// root that fits the anchors and no other point. The search seeds both
// sides, so the pose found is the camera's and no other.
TEST_F(ChurchTest, APlaneSeenFromBelowGivesThePose) {
    ShotKitOptions o = Orbit40();
    o.points.halfSize.z = 0;
    o.cameras[0].path.height = -40;
    Build(o);
    for (int f : {0, 7, 15, 22, 29}) ExpectThePoseFoundAgain(f);
}

// The third anchor is the point farthest from the line of the first two, so
// the three span the widest triangle the frame offers: taken off the line
// from the first to the centroid, it could lie beside the second, the three
// on one row of a floor or one edge of a board, and the three-point solve
// then has no well-defined answer.
TEST_F(ChurchTest, AnchorsSpanTheWidestTriangleOnTheirBase) {
    ShotKitOptions o = Orbit40();
    o.points.halfSize = Vector(30, 30, 0);
    o.cameras[0].path.distance = 60;
    o.cameras[0].lens.fovDeg = 80;
    Build(o);
    for (int f : {0, 15, 29}) {
        SCOPED_TRACE(f);
        SetTruePoints(f);
        Church c(crank.get(), camObj, f, 0);
        Prepare(c);
        auto area = [&](const PoinT& p) {
            return std::fabs((c.image[1].x - c.image[0].x) * (p.y - c.image[0].y) -
                             (c.image[1].y - c.image[0].y) * (p.x - c.image[0].x));
        };
        for (size_t k = 3; k < c.image.size(); k++) EXPECT_GE(area(c.image[2]), area(c.image[k])) << k;
        Forget(f);
        ASSERT_EQ(crank->EstimChurch(camObj, f, 0), 1);
        EXPECT_LT(RotationError(f), kKnownFovTol);
    }
}

// A camera near its points (a board filling the view, a room around the
// camera, a floor looked down on): Newton's steps from the seeds six radii
// out overshoot it and every three-point solve runs off, or the one root
// they do reach is not the camera's and is chosen all the same. Seeds on
// spheres down to three quarters of a radius reach it. A ground plane and a
// box of points, orbited from above and from below at 1.5 to 5 radii.
TEST_F(ChurchTest, ACameraNearItsPointsIsFound) {
    for (double depth : {0.0, 15.0}) {
        for (double distance : {200.0, 120.0, 80.0, 60.0}) {
            for (double height : {40.0, -40.0}) {
                SCOPED_TRACE(testing::Message()
                             << "depth " << depth << " distance " << distance << " height " << height);
                ShotKitOptions o = Orbit40();
                o.points.halfSize = Vector(30, 30, depth);
                o.cameras[0].path.distance = distance;
                o.cameras[0].path.height = height;
                o.cameras[0].lens.fovDeg = 80;
                Build(o);
                for (int f : {0, 15, 29}) ExpectThePoseFoundAgain(f);
            }
        }
    }
}

// The chessboard views of opencv-doc, their corners found and the lens
// calibrated by OpenCV (principal point held at the centre, square pixels),
// undistorted, then each view's pose from the board: with the calibrated
// field of view against solvePnP, with the field of view solved against a
// calibration of that view alone. The board's z axis points away from the
// camera, so the camera is on the negative side of its plane, 2 to 3 board
// radii away.
TEST_F(ChurchTest, ChessboardViewsAgreeWithOpenCV) {
    const std::string data = "/usr/share/doc/opencv-doc/examples/data";
    struct stat st;
    if (stat((data + "/left01.jpg").c_str(), &st) != 0) GTEST_SKIP() << "no opencv-doc chessboard views";
    if (!corvex::test::PythonHas({"cv2", "numpy"})) GTEST_SKIP() << "no cv2";
    const std::string out = corvex::test::RunPython(R"(
import sys, glob, cv2, numpy as np
crit = (cv2.TERM_CRITERIA_EPS + cv2.TERM_CRITERIA_MAX_ITER, 30, 1e-3)
board = np.zeros((54, 3), np.float32)
board[:, :2] = np.mgrid[0:9, 0:6].T.reshape(-1, 2)
names, corners = [], []
for f in sorted(glob.glob(sys.argv[1] + '/left[01][0-9].jpg')):
    im = cv2.imread(f, cv2.IMREAD_GRAYSCALE)
    ok, c = cv2.findChessboardCorners(im, (9, 6))
    if ok:
        names.append(f.split('/')[-1])
        corners.append(cv2.cornerSubPix(im, c, (11, 11), (-1, -1), crit))
H, W = im.shape
fixed = cv2.CALIB_USE_INTRINSIC_GUESS | cv2.CALIB_FIX_PRINCIPAL_POINT | cv2.CALIB_FIX_ASPECT_RATIO | cv2.CALIB_ZERO_TANGENT_DIST
K0 = np.array([[500, 0, W / 2], [0, 500, H / 2], [0, 0, 1.]])
rms, K, dist, _, _ = cv2.calibrateCamera([board] * len(names), corners, (W, H), K0, None, flags=fixed)
print(W, H, 2 * K[0, 0] / W)
lone = fixed | cv2.CALIB_FIX_K1 | cv2.CALIB_FIX_K2 | cv2.CALIB_FIX_K3
def pose(r, t):
    R = cv2.Rodrigues(r)[0]
    return list(R.ravel()) + list((-R.T @ t).ravel())
for n, c in zip(names, corners):
    u = cv2.undistortPoints(c, K, dist, P=K).reshape(-1, 2)
    ok, r, t = cv2.solvePnP(board, u, K, None)
    _, Kv, _, rv, tv = cv2.calibrateCamera([board], [u], (W, H), K.copy(), np.zeros(5), flags=lone)
    xy = np.column_stack(((u[:, 0] - W / 2) / (W / 2), (u[:, 1] - H / 2) / (H / 2))).ravel()
    print(n, ' '.join(repr(float(v)) for v in pose(r, t) + [2 * Kv[0, 0] / W] + pose(rv[0], tv[0]) + list(xy)))
)",
                                                    {data});
    std::istringstream in(out);
    int W = 0, H = 0;
    double focal = 0;
    in >> W >> H >> focal;
    ASSERT_GT(W, 0);
    ShotKitOptions o = Orbit40();
    o.points.count = 54;
    o.cameras[0].aspect = double(W) / H;
    Build(o);
    ASSERT_EQ(Cam()->pt.Count(), 54);
    // The views become frames 0, 1, ... of the shot's camera; the kit's
    // trackers take the board's corners.
    std::string name;
    int f = 0, solved = 0;
    for (; in >> name; f++) {
        SCOPED_TRACE(name);
        // Each pose: rotation row by row (world to camera), then the centre.
        double known[12], alone = 0, view[12], xy[108];
        for (double& v : known) in >> v;
        in >> alone;
        for (double& v : view) in >> v;
        for (double& v : xy) in >> v;
        ASSERT_TRUE(in);
        ASSERT_LT(f, Cam()->nframe);
        for (int k = 0; k < 54; k++) {
            PtTrace* t = Cam()->pt[k];
            for (PtSample& s : t->samples) s.weight = 0;
            t->samples[f] = PtSample{float(xy[2 * k]), float(xy[2 * k + 1]), 1};
            SetV3(t->pos, Vector(k % 9, k / 9, 0));
            t->valid = 1;
            t->isFar = 0;
        }
        // OpenCV's camera looks down +z with y down; this one down -z with
        // y up: rows 1 and 2 of the rotation change sign.
        auto agrees = [&](const double* pose, double tol) {
            double dc = 0, dr = 0, d = 0;
            for (int k = 0; k < 3; k++) {
                dc += std::pow(Cam()->Pc[f].data[k] - pose[9 + k], 2);
                d += pose[9 + k] * pose[9 + k];
            }
            for (int k = 0; k < 9; k++)
                dr = std::max(dr, std::fabs(Cam()->Rc[f].data[k] - (k < 3 ? 1 : -1) * pose[k]));
            EXPECT_LT(std::sqrt(dc / d), tol);
            EXPECT_LT(dr, tol);
        };
        Forget(f);
        Cam()->lens->sclrat[f] = focal;
        const int known_ok = crank->EstimChurch(camObj, f, 0);
        if (known_ok) agrees(known, 1e-4);
        Forget(f);
        Cam()->lens->sclrat[f] = 1;
        const int solved_ok = crank->EstimChurch(camObj, f, 1);
        if (solved_ok) {
            EXPECT_NEAR(Cam()->lens->sclrat[f] / alone, 1, 1e-4);
            agrees(view, 1e-4);
        }
        solved += known_ok + solved_ok;
    }
    EXPECT_EQ(f, 13);
    EXPECT_EQ(solved, 2 * f);
}

TEST_F(ChurchTest, ACandidateStartingAtTheSolutionIsKept) {
    Build(Orbit40());
    const int f = 9;
    SetTruePoints(f);
    Church c(crank.get(), camObj, f, 0);
    Prepare(c);
    // The anchors' images exactly as the true pose sees them (the stored
    // tracks are float-rounded).
    const Pew truth = TruePew(c, f);
    for (int k = 0; k < 3; k++) {
        const Vector& P = c.world[k];
        const double d[3] = {P.x - truth.position[0], P.y - truth.position[1], P.z - truth.position[2]};
        double a[3];
        for (int r = 0; r < 3; r++)
            a[r] = truth.rotation[3 * r] * d[0] + truth.rotation[3 * r + 1] * d[1] +
                   truth.rotation[3 * r + 2] * d[2];
        c.image[k] = PoinT(truth.focal * a[0] / -a[2], truth.focal * a[1] / a[2]);
    }
    c.seeds.push_back(truth);
    c.EvalPews();
    // It converges at iteration 0; a converged candidate is a candidate.
    ASSERT_EQ(c.sanctuary.size(), 1u);
    EXPECT_EQ(c.sanctuary[0].steps, 0);
    EXPECT_EQ(c.sanctuary[0].solved, 1);
}

TEST_F(ChurchTest, CoincidentPointsFailWithoutTouchingThePose) {
    Build(Orbit40());
    const int f = 4;
    SetTruePoints(f);
    for (PtTrace* t : Cam()->pt)
        if (t->valid) SetV3(t->pos, Vector(3, -2, 1));
    SetTruePose(f);
    Church c(crank.get(), camObj, f, 0);
    EXPECT_EQ(c.Centroid(), 0);
    EXPECT_EQ(crank->EstimChurch(camObj, f, 0), 0);
    EXPECT_EQ(RotationError(f), 0);
    EXPECT_EQ(CentreError(f), 0);
}

TEST_F(ChurchTest, TooFewOrCollinearPointsFail) {
    Build(Orbit40());
    const int f = 4;
    SetTruePoints(f);
    SetTruePose(f);
    // Points on one world line through the frame: their images are collinear.
    int k = 0;
    for (PtTrace* t : Cam()->pt)
        if (t->valid) SetV3(t->pos, Vector(k++ * 2.0, 0, 0));
    Church line(crank.get(), camObj, f, 0);
    EXPECT_EQ(line.Run(), 0);
    // Two points: no search at all.
    k = 0;
    for (PtTrace* t : Cam()->pt)
        if (t->valid && ++k > 2) t->valid = 0;
    Church two(crank.get(), camObj, f, 0);
    EXPECT_EQ(two.Run(), 0);
    EXPECT_TRUE(two.seeds.empty());
    EXPECT_EQ(crank->EstimChurch(camObj, f, 0), 0);
}

TEST(ChurchSanctuary, DuplicatesMergeIntoTheFirst) {
    std::vector<Pew> list;
    Pew a;
    a.focal = 2;
    a.position[0] = 1;
    a.steps = 3;
    Pew b = a;
    b.position[1] = 0.9e-7;  // squared distance below 1e-14
    b.focal = 2.0009;
    b.seed = 5;
    EXPECT_EQ(Church::AddSacred(list, a), 0);
    EXPECT_EQ(Church::AddSacred(list, b), 1);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].steps, 4);
    EXPECT_EQ(list[0].seed, 0);
    Pew c = a;
    c.focal = 2.002;
    Pew d = a;
    d.position[2] = 1.1e-7;
    EXPECT_EQ(Church::AddSacred(list, c), 0);
    EXPECT_EQ(Church::AddSacred(list, d), 0);
    EXPECT_EQ(list.size(), 3u);
}

TEST(ChurchSelect, GroupBestsEdgesAndTies) {
    struct Case {
        const char* name;
        std::vector<Pew> entries;  // seed, focal, error, edge set below
        int expectSeed;            // -1: none chosen
        double expectFocal;
    };
    auto P = [](int seed, double focal, double error, int edge) {
        Pew p;
        p.seed = seed;
        p.focal = focal;
        p.error = error;
        p.edge = edge;
        return p;
    };
    auto Off = [](Pew p, double distance) {
        p.position[0] = 0.6 * distance;
        p.position[2] = 0.8 * distance;
        return p;
    };
    const std::vector<Case> cases = {
        {"lowest group best wins", {P(3, 2, 0.5, 0), P(1, 2, 0.2, 0), P(1, 3, 0.3, 0)}, 1, 2},
        {"a group whose best is an edge is skipped whole",
         {P(1, 11.43, 0.1, 1), P(1, 2, 0.15, 0), P(2, 2, 0.4, 0)},
         2,
         2},
        {"only edges: none", {P(0, 11.43, 0.1, 1), P(4, 1, 0.2, 1)}, -1, 0},
        {"equal errors: the lower seed", {P(7, 2, 0.25, 0), P(2, 3, 0.25, 0)}, 2, 3},
        {"within a group the earlier in focal order wins a tie", {P(1, 2, 0.3, 0), P(1, 5, 0.3, 0)}, 1, 5},
        {"empty", {}, -1, 0},
        // A camera beyond a million radii of the cloud, or not finite, is no
        // pose however low its error: it takes no part in its group.
        {"a run-off camera is passed over in its group",
         {Off(P(1, 2, 0.1, 0), 2e6), P(1, 3, 0.3, 0), P(2, 2, 0.4, 0)},
         1,
         3},
        {"run-off cameras only: none", {Off(P(1, 2, 0.1, 0), 1e17), Off(P(2, 2, 0.2, 0), NAN)}, -1, 0},
        {"a far camera within the bound is a pose", {Off(P(1, 2, 0.1, 0), 9e5), P(2, 2, 0.3, 0)}, 1, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Church c(nullptr, -1, 0, 0);
        c.sanctuary = k.entries;
        const int i = c.Select();
        if (k.expectSeed < 0) {
            EXPECT_EQ(i, -1);
            continue;
        }
        ASSERT_GE(i, 0);
        EXPECT_EQ(c.sanctuary[i].seed, k.expectSeed);
        EXPECT_EQ(c.sanctuary[i].focal, k.expectFocal);
    }
}

TEST_F(ChurchTest, PolishOfAnExactPoseConvergesAtOnce) {
    Build(Orbit40());
    const int f = 2;
    SetTruePoints(f);
    Church c(crank.get(), camObj, f, 0);
    ASSERT_EQ(c.Centroid(), 1);
    Pew p = TruePew(c, f);
    PolishCache cache;
    Pew q = p;
    EXPECT_EQ(c.PolishStep(1.0, q, 0, &cache), 1);
    EXPECT_EQ(c.Polish(p, 0), 1);
    EXPECT_LT(p.error, 1e-6);
}

// A candidate turned half a turn about its axis fits best with a negative
// focal value; the refinement must not go there.
TEST_F(ChurchTest, FocalValueNeverDrivenToZeroOrBelow) {
    Build(Orbit40());
    const int f = 2;
    SetTruePoints(f);
    Church c(crank.get(), camObj, f, 1);
    ASSERT_EQ(c.Centroid(), 1);
    Pew p = TruePew(c, f);
    for (int k = 0; k < 6; k++) p.rotation[k] = -p.rotation[k];  // rows x and y negated
    p.focal = 0.5;
    Pew q = p;
    PolishCache cache;
    c.PolishStep(1.0, q, 1, &cache);
    ASSERT_LT(cache.step.data[6], -0.5) << "the unguarded step would cross zero";
    c.Polish(p, 1);
    EXPECT_GT(p.focal, 0);
    EXPECT_TRUE(std::isfinite(p.error));
}

// Three nearly collinear points with inconsistent images: the pose is barely
// determined, steps are huge and many polishes give up after shrinking the
// step ten times. Whatever happens, a polish never leaves a candidate worse
// than it found it.
TEST(ChurchPolish, NeverEndsWorseThanItStarted) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-1, 1);
    int failed = 0;
    for (int trial = 0; trial < 400; trial++) {
        Church c(nullptr, -1, 0, 0);
        const double eps = std::pow(10, -1 - 2 * (u(rng) + 1));
        c.world = {Vector(0, 0, 0), Vector(1, 0, 0), Vector(2, eps * u(rng), eps * u(rng))};
        Pew p;
        p.focal = 2;
        p.position[0] = 1 + u(rng);
        p.position[1] = u(rng);
        p.position[2] = 5;
        for (int k = 0; k < 9; k++) p.rotation[k] = k % 4 == 0 ? 1 : 0;
        for (const Vector& P : c.world) {
            const double d[3] = {P.x - p.position[0], P.y - p.position[1], P.z - p.position[2]};
            c.image.push_back(PoinT(2 * d[0] / -d[2] + 0.01 * u(rng), 2 * d[1] / d[2] + 0.01 * u(rng)));
            c.weights.push_back(1);
        }
        const double e0 = c.RMSErr(p, 0);
        if (!c.Polish(p, 0)) failed++;
        EXPECT_LE(p.error, e0) << "trial " << trial;
        EXPECT_EQ(p.error, c.RMSErr(p, 0));
    }
    EXPECT_GT(failed, 100);
}

// A 110 degree lens over a flat field of points lies beyond the focal sweep:
// on some frames every candidate the polish keeps has run its camera off
// towards infinity, where all points collapse onto one image point and the
// polish "converges". Such a pose is no pose: the search must refuse the
// frame (the frame estimate may then try its fallback) rather than report
// it, and so must the frame estimate.
TEST_F(ChurchTest, ACameraRunOffToInfinityIsNotAPose) {
    ShotKitOptions o = Orbit40();
    o.cameras[0].lens.fovDeg = 110;
    o.cameras[0].path.distance = 80;
    o.points.count = 60;
    o.points.halfSize = Vector(30, 30, 0);
    Build(o);
    LensTrace* L = Cam()->lens;
    L->lens_mode = 1;
    for (int f = 0; f < 30; f += 3) {
        SCOPED_TRACE(f);
        ASSERT_EQ(SetTruePoints(f), 60);
        for (int estimObj : {0, 1}) {
            Forget(f);
            Cam()->SetCamValid(f, 0);
            L->sclrat[f] = 3;
            const int ok = estimObj ? crank->EstimObj(camObj, f, -1, 0) : crank->EstimChurch(camObj, f, 1);
            if (ok) {
                EXPECT_LT(CentreError(f) / SceneDistance(f), kSolvedFovTol) << estimObj;
                EXPECT_LT(RotationError(f), kSolvedFovTol) << estimObj;
                EXPECT_LT(std::fabs(L->sclrat[f] / TrueFocal(f) - 1), kSolvedFovTol) << estimObj;
            }
        }
        L->sclrat[f] = TrueFocal(f);
    }
}

// Lenses wider than the sweep's 90-degree end, which it refuses as an end,
// the field of view to be found: over a flat field of points the search
// found no pose (95, 110 degrees) or on some frames a narrow lens far off
// that fits poorly (125, 140), over a box only the general projection found
// one. Every frame's pose and lens are found.
TEST_F(ChurchTest, LensesWiderThanTheSweepAreFound) {
    for (double depth : {0.0, 15.0}) {
        for (double fov : {95.0, 110.0, 125.0, 140.0}) {
            SCOPED_TRACE(testing::Message() << "depth " << depth << ", " << fov << " deg");
            ShotKitOptions o = Orbit40();
            o.cameras[0].lens.fovDeg = fov;
            o.cameras[0].path.distance = 80;
            o.points.count = 60;
            o.points.halfSize = Vector(30, 30, depth);
            Build(o);
            LensTrace* L = Cam()->lens;
            for (int f = 3; f < 30; f += 3) {
                SCOPED_TRACE(f);
                ASSERT_GE(SetTruePoints(f), 20);
                Forget(f);
                L->sclrat[f] = 3;
                ASSERT_EQ(crank->EstimChurch(camObj, f, 1), 1);
                EXPECT_LT(CentreError(f) / SceneDistance(f), kSolvedFovTol);
                EXPECT_LT(RotationError(f), kSolvedFovTol);
                EXPECT_LT(std::fabs(L->sclrat[f] / TrueFocal(f) - 1), kSolvedFovTol);
                L->sclrat[f] = TrueFocal(f);
            }
        }
    }
}

}  // namespace
}  // namespace pose_test
