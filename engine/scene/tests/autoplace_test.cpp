#include "engine/scene/autoplace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/phases/regular_phases.h"
#include "engine/platform/parallel_server.h"
#include "engine/platform/rrand48.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/number_exchange.h"
#include "testsupport/pool_scope.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using corvex::test::AddSolvedTracker;

constexpr int kSeed = 1234;
constexpr double kHeightTol = 1e-6;  // scene units after placement

using corvex::test::PoolScope;

class AutoplaceTest : public corvex::test::FreshSceneTest {
protected:
    // A solved camera high above a tilted plane of solved trackers, plus
    // outliers off the plane (inliers first, then outliers).
    // jitter: the inliers' spread off their plane, to either side.
    // up: the plane's normal.
    void Build(int inliers, int outliers, const Vector& shift = Vector(), double jitter = 0,
               const Vector& up = Vector(0.3, -0.2, 1)) {
        UndoSuspender quiet(app);
        Transform pose(1.0);
        pose.SetOffset(Vector(0, 0, 60) + shift);
        for (int f = 0; f < 10; ++f) app->SetObjSolveTrans(cam, f, pose, 1, 0);
        std::mt19937_64& rng = corvex::test::Rng();
        std::uniform_real_distribution<double> span(-20, 20), off(5, 15), sign(-1, 1);
        Vector n = Normalized(up);
        Vector a = Normalized(Cross(n, Vector(1, 0, 0)));
        Vector b = Cross(n, a);
        Vector origin = Vector(5, -3, 2) + shift;
        for (int k = 0; k < inliers + outliers; ++k) {
            Vector p = origin + a * span(rng) + b * span(rng);
            if (k >= inliers) p += n * (off(rng) * (sign(rng) < 0 ? -1 : 1));
            else if (jitter)
                p += n * (jitter * sign(rng));
            AddSolvedTracker(*app, cam, p);
        }
        nInliers = inliers;
    }
    int Place(int selectedOnly = 0) {
        std::unique_ptr<PassThruPhase> phase(NewPassThru(app));
        Autoplace ap(phase.get());
        ransed.Seed(kSeed);
        Pint o = cam;
        int ok = ap.Place(o, nullptr, selectedOnly);
        members = ap.members.Count();
        trials = ap.trials.Count();
        normal = ap.normal;
        offset = ap.offset;
        threshold = ap.threshold;
        used.clear();
        for (int p = 0; p < ap.M; ++p) used.push_back(Vector(ap.points[p].x, ap.points[p].y, ap.points[p].z));
        for (const APlaceTrial& t : ap.trials)
            if (t.plane[0] != 0 || t.plane[1] != 0 || t.plane[2] != 0) {
                chosen = t;
                break;
            }
        return ok;
    }
    std::vector<Vector> Positions() {
        std::vector<Vector> out;
        for (TkInt t = 0; t < app->TNTracker(); ++t) out.push_back(app->GetTrackerSolvePos(t));
        return out;
    }

    int nInliers = 0;
    int members = 0;
    int trials = 0;
    Vector normal;  // the chosen plane: n.p = offset
    double offset = 0;
    double threshold = 0;
    std::vector<Vector> used;  // the points of the trials
    APlaceTrial chosen{};      // the trial whose plane was taken
};

TEST_F(AutoplaceTest, TiltedPlaneWithOutliersLandsOnTheGround) {
    Build(200, 40);
    ASSERT_EQ(Place(), 1);
    EXPECT_EQ(members, nInliers);
    EXPECT_EQ(trials, 240 * 238);
    std::vector<double> radii;
    for (TkInt t = 0; t < nInliers; ++t) {
        Vector p = app->GetTrackerSolvePos(t);
        EXPECT_NEAR(p.z, 0, kHeightTol) << t;
        EXPECT_EQ(app->GetTrackerAxisLock(t), 7);
        EXPECT_EQ(app->GetTrackerSeedPos(t), p);
        EXPECT_EQ(app->IsSelected(t), 1);
        radii.push_back(std::hypot(p.x, p.y));
    }
    // Without distance constraints the 85th-percentile member ends 40 units out.
    std::sort(radii.begin(), radii.end());
    EXPECT_NEAR(radii[size_t(0.85 * radii.size())], 40, 1e-9);
    for (TkInt t = nInliers; t < app->TNTracker(); ++t) {
        EXPECT_GT(std::fabs(app->GetTrackerSolvePos(t).z), 1.0) << t;
        EXPECT_EQ(app->GetTrackerAxisLock(t), 0);
    }
    // The camera stays on the side the plane's normal points to.
    Transform pose;
    app->GetObjTrans(cam, 0, pose);
    EXPECT_GT(pose.Offset().z, 0);
}

TEST_F(AutoplaceTest, PlacementIsTheSimilarityNumpyFindsAndLevelsItsPlane) {
    if (!corvex::test::PythonHas({"numpy"})) GTEST_SKIP() << "python3-numpy missing";
    // A ground 0.05 thick with outliers.
    Build(200, 40, Vector(), 0.05);
    std::vector<Vector> before = Positions();
    Transform pose0;
    app->GetObjTrans(cam, 0, pose0);
    ASSERT_EQ(Place(), 1);
    ASSERT_EQ(members, nInliers);
    std::vector<Vector> after = Positions();
    Transform pose1;
    app->GetObjTrans(cam, 0, pose1);
    std::string data;
    char line[200];
    for (size_t t = 0; t < before.size(); ++t) {
        std::snprintf(line, sizeof line, "%d %.17g %.17g %.17g %.17g %.17g %.17g\n", int(t) < nInliers,
                      before[t].x, before[t].y, before[t].z, after[t].x, after[t].y, after[t].z);
        data += line;
    }
    std::snprintf(line, sizeof line, "2 %.17g %.17g %.17g %.17g %.17g %.17g\n", pose0.Offset().x,
                  pose0.Offset().y, pose0.Offset().z, pose1.Offset().x, pose1.Offset().y, pose1.Offset().z);
    data += line;
    // Umeyama's similarity from the points before to after, and the total
    // least-squares plane of the ground trackers before.
    const char* script = R"(
import sys, numpy as np
rows = np.array([[float(v) for v in l.split()] for l in sys.stdin if l.strip()])
pts, cam = rows[rows[:, 0] < 2], rows[rows[:, 0] == 2][0]
a, b = pts[:, 1:4], pts[:, 4:7]
ma, mb = a.mean(0), b.mean(0)
u, w, vt = np.linalg.svd((b - mb).T @ (a - ma) / len(a))
d = np.diag([1, 1, np.sign(np.linalg.det(u @ vt))])
R = u @ d @ vt
s = np.trace(np.diag(w) @ d) / ((a - ma) ** 2).sum(1).mean()
t = mb - s * R @ ma
res = np.abs((s * (R @ a.T)).T + t - b).max()
camres = np.abs(s * R @ cam[1:4] + t - cam[4:7]).max()
g = a[pts[:, 0] == 1]
n = np.linalg.svd(g - g.mean(0))[2][2]
print(np.linalg.det(R), s, res, camres, abs((R @ n)[2]))
)";
    std::vector<double> got = corvex::test::ParseNumbers(corvex::test::RunPython(script, {}, data));
    ASSERT_EQ(got.size(), 5u);
    EXPECT_NEAR(got[0], 1, 1e-9);  // a turn, no mirror
    EXPECT_GT(got[1], 0);
    EXPECT_LT(got[2] / got[1], 1e-9);    // every tracker moved by one similarity
    EXPECT_LT(got[3] / got[1], 1e-9);    // and the camera with them
    EXPECT_GT(got[4], std::cos(0.002));  // the ground's normal is the new up
}

TEST_F(AutoplaceTest, AFarPlaneIsTheLeastSquaresPlaneNumpyFits) {
    if (!corvex::test::PythonHas({"numpy"})) GTEST_SKIP() << "python3-numpy missing";
    // Grounds and walls 0.05 thick with outliers, moved away from the origin.
    // From 1000 units out the trials fitted planes through the origin: 15 to
    // 19 of the 200 ground trackers were members and the ground was set
    // tilted, as a success.
    struct Case {
        const char* name;
        Vector up;
    };
    const Case planes[] = {
        {"tilted ground", Vector(0.3, -0.2, 1)},
        {"tilted wall", Vector(1, 0.4, -0.3)},
        {"steep slope", Vector(-0.4, 1, 0.6)},
    };
    // The chosen trial's fit again: the points within the threshold of its
    // three points' plane, and numpy's least-squares fit over them of the
    // coordinate along that plane's largest normal component on the other
    // two. Printed: the unit normal, then the offset.
    const char* script = R"(
import sys, numpy as np
rows = [[float(v) for v in l.split()] for l in sys.stdin if l.strip()]
(i, j, k, thr), p = rows[0], np.array(rows[1:])
a, b, c = p[int(i)], p[int(j)], p[int(k)]
n = np.cross(b - a, c - a)
n /= np.linalg.norm(n)
q = p[np.abs(p @ n - n @ a) <= thr]
big = int(np.argmax(np.abs(n)))
rest = [r for r in range(3) if r != big]
m = q.mean(0)
A = np.column_stack([q[:, rest] - m[rest], np.ones(len(q))])
f = np.linalg.lstsq(A, q[:, big] - m[big], rcond=None)[0]
n = np.zeros(3)
n[big], n[rest[0]], n[rest[1]] = 1, -f[0], -f[1]
n /= np.linalg.norm(n)
print(n[0], n[1], n[2], n @ m + f[2] * n[big])
)";
    const std::mt19937_64 saved = corvex::test::Rng();
    for (const Case& c : planes) {
        std::vector<Vector> atOrigin;
        for (double out : {0.0, 1e3, 1e4, 1e5}) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(out);
            delete app;
            app = new CvxI(1);
            cam = app->NewScene();
            corvex::test::Rng() = saved;
            Build(200, 40, Vector(out, -0.5 * out, 0.25 * out), 0.05, c.up);
            ASSERT_EQ(Place(), 1);
            EXPECT_EQ(members, nInliers);
            char line[120];
            std::snprintf(line, sizeof line, "%d %d %d %.17g\n", chosen.i, chosen.j, chosen.k, threshold);
            std::string data = line;
            for (const Vector& p : used) {
                std::snprintf(line, sizeof line, "%.17g %.17g %.17g\n", p.x, p.y, p.z);
                data += line;
            }
            std::vector<double> fit = corvex::test::ParseNumbers(corvex::test::RunPython(script, {}, data));
            ASSERT_EQ(fit.size(), 4u);
            Vector n(fit[0], fit[1], fit[2]);
            double d = fit[3];
            // The placement may have turned the normal toward the camera.
            if (Dot(n, normal) < 0) n = -n, d = -d;
            EXPECT_LT(Length(Cross(n, normal)), 1e-12);  // radians
            EXPECT_LT(std::fabs(offset - d), 1e-12 * (1 + out));
            // The placement is the one of the same scene at the origin.
            std::vector<Vector> placed = Positions();
            if (atOrigin.empty()) atOrigin = placed;
            for (TkInt t = 0; t < app->TNTracker(); ++t)
                EXPECT_LT(Length(placed[t] - atOrigin[t]), 1e-8) << t;
        }
    }
}

TEST_F(AutoplaceTest, TrackersSolvedToNoNumberAreNoPoints) {
    // One such tracker made the membership threshold no number, and the run
    // refused a plane that every other tracker lies on.
    Build(60, 10);
    const double bad[] = {NAN, INFINITY};
    for (double v : bad) AddSolvedTracker(*app, cam, Vector(1, v, 2));
    ASSERT_EQ(Place(), 1);
    EXPECT_EQ(members, nInliers);
    for (TkInt t = 0; t < nInliers; ++t) EXPECT_NEAR(app->GetTrackerSolvePos(t).z, 0, kHeightTol) << t;
    EXPECT_EQ(app->GetTrackerAxisLock(70), 0);
    EXPECT_EQ(app->GetTrackerAxisLock(71), 0);
}

TEST_F(AutoplaceTest, ResultDoesNotDependOnThreadCount) {
    std::mt19937_64 saved = corvex::test::Rng();
    Build(200, 40);
    std::vector<Vector> start = Positions();
    std::vector<Vector> one, eight;
    {
        PoolScope pool(1);
        ASSERT_EQ(Place(), 1);
        one = Positions();
    }
    delete app;
    app = new CvxI(1);
    cam = app->NewScene();
    corvex::test::Rng() = saved;
    Build(200, 40);
    ASSERT_EQ(Positions(), start);  // the same scene again
    {
        PoolScope pool(8);
        ASSERT_EQ(Place(), 1);
        eight = Positions();
    }
    ASSERT_EQ(one.size(), eight.size());
    for (size_t k = 0; k < one.size(); ++k) EXPECT_EQ(one[k], eight[k]) << k;
}

TEST_F(AutoplaceTest, DistanceConstraintsSetTheScale) {
    Build(30, 0);
    // Two unlocked trackers linked with twice their measured distance.
    for (int k = 0; k < 2; ++k) {
        TkInt t = AddSolvedTracker(*app, cam, Vector(k, 0, 0));
        TkInt u = AddSolvedTracker(*app, cam, Vector(k, 3, 0));
        app->SetTrackerLink(t, u);
        app->SetTrackerDist(t, 6);
    }
    ASSERT_EQ(Place(), 1);
    double d = Length(app->GetTrackerSolvePos(30) - app->GetTrackerSolvePos(31));
    EXPECT_NEAR(d, 6, 1e-9);
    // A linked tracker with a distance stays a constraint, not a point.
    EXPECT_EQ(app->GetTrackerLink(30), 31);
    EXPECT_EQ(app->GetTrackerAxisLock(30), 0);
}

TEST_F(AutoplaceTest, RefusalsKeepExistingConstraints) {
    // Five usable trackers are too few; a locked one and a zero-distance link
    // are constraints that a refused run must leave alone.
    Build(5, 0);
    app->SetTrackerAxisLock(0, 7);
    app->SetTrackerLink(1, 2);
    EXPECT_EQ(Place(), 0);
    EXPECT_EQ(app->GetTrackerAxisLock(0), 7);
    EXPECT_EQ(app->GetTrackerLink(1), 2);

    // Six selected trackers with selectedOnly: 60 trials, and the run replaces
    // the constraints.
    app->SetTrackerAxisLock(0, 7);
    AddSolvedTracker(*app, cam, Vector(1, 1, 0));
    for (TkInt t = 0; t < 6; ++t) app->SetSelected(t, 1);
    ASSERT_EQ(Place(1), 1);
    EXPECT_EQ(trials, 60);
    EXPECT_EQ(app->GetTrackerLink(1), -1);

    // Fewer than three selected points for the trials: refused, constraints stay.
    app->ClearSelection();
    app->SetSelected(0, 1);
    app->SetTrackerLink(4, 5);
    EXPECT_EQ(Place(1), 0);
    EXPECT_EQ(app->GetTrackerLink(4), 5);
    EXPECT_EQ(app->GetTrackerAxisLock(0), 7);
}

TEST_F(AutoplaceTest, PointsSpanningNoPlaneAreRefused) {
    // Every three points of such a set are collinear or coincident, so no
    // trial finds a plane; placing on the zero plane scrambled the scene.
    // Steps that binary fractions do not hold leave the points off their line
    // (or spot) by rounding alone; such a triple's plane turns at random about
    // the line, and the run reported a placement (none of the spot's points
    // even a member of its plane).
    struct Case {
        const char* name;
        Vector base, step, bend;  // point k: base + step k + bend k^2
    };
    const Case cases[] = {
        {"collinear", Vector(4, -2, 3), Vector(1.5, -0.5, 0.25), Vector()},
        {"coincident", Vector(4, -2, 3), Vector(), Vector()},
        {"collinear, rounded", Vector(4.1, -2.3, 3.7), Vector(0.1, 0.7, -0.3), Vector()},
        {"coincident, rounded", Vector(4.1, -2.3, 3.7), Vector(1e-16, 0, -3e-16), Vector(0, 1e-17, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delete app;
        app = new CvxI(1);
        cam = app->NewScene();
        Build(0, 0);
        for (int k = 0; k < 12; ++k) AddSolvedTracker(*app, cam, c.base + c.step * k + c.bend * (k * k));
        app->SetTrackerAxisLock(0, 7);
        std::vector<Vector> before = Positions();
        Transform pose0;
        app->GetObjTrans(cam, 0, pose0);
        EXPECT_EQ(Place(), 0);
        EXPECT_EQ(Positions(), before);
        Transform pose1;
        app->GetObjTrans(cam, 0, pose1);
        EXPECT_EQ(pose1.Offset(), pose0.Offset());
        EXPECT_EQ(app->GetTrackerAxisLock(0), 7);
        EXPECT_EQ(app->GetTrackerAxisLock(1), 0);
    }
}

TEST_F(AutoplaceTest, OnlySolvedCamerasThatMove) {
    Build(10, 0);
    std::unique_ptr<PassThruPhase> phase(NewPassThru(app));
    Autoplace ap(phase.get());
    {
        UndoSuspender quiet(app);
        app->SetI(2, kClassObject, cam, 15);  // tripod
    }
    Pint o = cam;
    EXPECT_EQ(ap.Place(o, nullptr, 0), 0);
    {
        UndoSuspender quiet(app);
        app->SetI(7, kClassObject, cam, 15);  // disabled
    }
    EXPECT_EQ(ap.Place(o, nullptr, 0), 0);
    app->activeObj = cam;
    Pint moving = app->NewObj(1);
    EXPECT_EQ(ap.Place(moving, nullptr, 0), 0);
}

TEST(AutoplaceComparators, TrialsOrderByScoreThenRms) {
    APlaceTrial t[3] = {};
    t[0].score = 5, t[0].rms = 2;
    t[1].score = 7, t[1].rms = 9;
    t[2].score = 5, t[2].rms = 1;
    qsort(t, 3, sizeof(APlaceTrial), APlaceTrialCmp);
    EXPECT_EQ(t[0].score, 7);
    EXPECT_EQ(t[1].rms, 1);
    EXPECT_EQ(t[2].rms, 2);
}

}  // namespace
