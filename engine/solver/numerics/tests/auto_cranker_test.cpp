// The automatic start search on two frames of shot-kit scenes: the travel
// direction and field of view found from the trackers alone, the same on
// any thread count, and the withdrawal of unreliable points.

#include "engine/solver/numerics/auto_cranker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/scenedb/cvxi.h"
#include "engine/solver/numerics/tests/numerics_fixtures.h"
#include "engine/solver/numerics/tests/pose_fixture.h"

using corvex::shotkit::PathKind;
using pose_test::PoseTest;
using pose_test::ShotKitOptions;

namespace {

class AutoCrankerTest : public PoseTest {
protected:
    // Two frames of a dolly sideways past 40 points, the lens undistorted.
    void Make(int a, int b) {
        ShotKitOptions o;
        o.seed = 21;
        o.cameras[0].last = 19;
        o.cameras[0].path.kind = PathKind::Dolly;
        o.cameras[0].path.distance = 100;
        o.cameras[0].path.height = 10;
        o.cameras[0].path.travel = 30;
        o.points.count = 40;
        o.points.halfSize = Vector(25, 25, 25);
        Build(o);
        ac = std::make_unique<AutoCranker>(phase.get(), crank.get(), 0, a, b, truth.cameras[0].lens,
                                           Cam()->lens->aspect);
        for (int k = 0; k < Cam()->pt.Count(); k++) {
            const PtTrace* t = Cam()->pt[k];
            if (t->samples[a].weight == 0 || t->samples[b].weight == 0) continue;
            ac->ptA.emplace_back(t->samples[a].x, t->samples[a].y);
            ac->ptB.emplace_back(t->samples[b].x, t->samples[b].y);
            ac->isFar.push_back(0);
            ac->tracker.push_back(k);
        }
        ac->azMin = 0, ac->azMax = 330, ac->azStep = 30;
        ac->elMin = 0, ac->elMax = 0, ac->elStep = 30;
        ac->fovs = fovs;
        ac->nfov = 2;
        ac->farDist = 1000;
    }
    // The true travel from frame a to b in camera A's frame, unit length.
    Vector TrueTravel(int a, int b) const {
        const Transform& A = truth.cameras[0].pose[Cam()->realFrame[a]];
        const Transform& B = truth.cameras[0].pose[Cam()->realFrame[b]];
        Vector d = MapNoTrans(B.Offset() - A.Offset(), A.Flip());
        return d * (1 / std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z));
    }

    const double fovs[2] = {35, 50};
    std::unique_ptr<AutoCranker> ac;
};

TEST_F(AutoCrankerTest, FindsTheTravelAndFieldOfViewOnAnyThreadCount) {
    Make(0, 15);
    ASSERT_GE(ac->ptA.size(), 20u);
    std::vector<AutoConfig> got;
    for (int threads : {0, 1, 8}) {
        SCOPED_TRACE(threads);
        numerics_test::PoolScope pool(threads);
        ac->cands.clear();
        AutoConfig c;
        const double fom = ac->AutoSearch(c);
        EXPECT_EQ(fom, c.fom);
        EXPECT_LT(fom, 1e-3);
        const Vector T = ac->Travel(c.az, c.el);
        const Vector want = TrueTravel(0, 15);
        const double cosAngle = T.x * want.x + T.y * want.y + T.z * want.z;
        EXPECT_GT(cosAngle, std::cos(30 * M_PI / 180));
        EXPECT_NEAR(2 * std::atan(1 / c.f) * 180 / M_PI, truth.cameras[0].fov[0] * 180 / M_PI, 5);
        got.push_back(c);
    }
    for (size_t k = 1; k < got.size(); k++) {
        EXPECT_EQ(got[k].fom, got[0].fom);
        EXPECT_EQ(got[k].az, got[0].az);
        EXPECT_EQ(got[k].f, got[0].f);
        for (int i = 0; i < 3; i++) EXPECT_EQ(got[k].ang[i], got[0].ang[i]);
    }
}

TEST_F(AutoCrankerTest, TriangulatesBehindTheCameraFarAway) {
    Make(0, 15);
    ac->ptA.resize(1);
    ac->ptB.resize(1);
    ac->isFar.resize(1);
    // Rays that meet behind camera A: A sees the point right, B left of
    // where travel to +x would put it.
    ac->ptA[0] = PoinT(-0.2, 0);
    ac->ptB[0] = PoinT(0.2, 0);
    AutoConfig c;
    c.f = 1, c.r = 1;
    ac->Eval(&c, 0);
    const Vector a(-0.2, 0, -1), w(0.2, 0, -1);
    const double la = std::sqrt(1.04);
    EXPECT_NEAR(ac->work[0].x, 100 * (a.x + w.x) / la, 1e-9);
    EXPECT_NEAR(ac->work[0].z, 100 * (a.z + w.z) / la, 1e-9);
}

// Eval four points at a time has the bits of the point-by-point loop: the
// figure and every point placed, with far points among near ones in one
// group of four, rays that meet behind camera A, parallel rays (no
// determinant), a ray through A's centre plane and a count that leaves a
// tail; then with a NaN key and one far beyond the frame, whose figure and
// points are NaN either way (the sign of a NaN differs between builds).
TEST_F(AutoCrankerTest, FourPointsAtATimeKeepThePointByPointBits) {
    Make(0, 15);
    ASSERT_GE(ac->ptA.size(), 20u);
    ac->ptA.resize(19), ac->ptB.resize(19), ac->isFar.assign(19, 0);
    ac->isFar[1] = ac->isFar[2] = ac->isFar[9] = 1;
    ac->ptA[4] = PoinT(-0.2, 0), ac->ptB[4] = PoinT(0.2, 0);  // behind A
    ac->ptA[5] = ac->ptB[5] = PoinT(0.1, -0.05);              // parallel when not turned
    const PoinT finiteA = ac->ptA[6], finiteB = ac->ptB[13];
    auto same = [](double a, double b) {
        return (std::isnan(a) && std::isnan(b)) || !std::memcmp(&a, &b, sizeof a);
    };
    struct Case {
        double az, el, f, r, ang0, ang1, ang2;
        int allFar;
    };
    for (const bool nanKey : {false, true}) {
        ac->ptA[6] = nanKey ? PoinT(std::nan(""), 0.1) : finiteA;
        ac->ptB[13] = nanKey ? PoinT(1e300, -1e300) : finiteB;
        for (const Case& k :
             {Case{0, 0, 1, 1, 0, 0, 0, 0}, Case{0.3, -0.1, 1.7, 1.02, 0.01, -0.02, 0.005, 0},
              Case{2.5, 0.4, 0.6, 0.97, -0.1, 0.2, 0.3, 0}, Case{1, 0.2, 1.3, 1, 0.02, 0, 0, 1}}) {
            SCOPED_TRACE(testing::Message() << "az " << k.az << " f " << k.f << " allFar " << k.allFar
                                            << (nanKey ? " NaN key" : ""));
            AutoConfig c;
            c.az = k.az, c.el = k.el, c.f = k.f, c.r = k.r, c.ang[0] = k.ang0, c.ang[1] = k.ang1,
            c.ang[2] = k.ang2;
            ac->vectorEval = false;
            const double plain = ac->Eval(&c, k.allFar);
            const std::vector<Vector> plainWork = ac->work;
            ac->vectorEval = true;
            const double lanes = ac->Eval(&c, k.allFar);
            EXPECT_EQ(std::isnan(plain), nanKey) << plain;
            EXPECT_TRUE(same(plain, lanes)) << plain << " " << lanes;
            ASSERT_EQ(ac->work.size(), plainWork.size());
            for (size_t i = 0; i < plainWork.size(); i++)
                EXPECT_TRUE(same(ac->work[i].x, plainWork[i].x) && same(ac->work[i].y, plainWork[i].y) &&
                            same(ac->work[i].z, plainWork[i].z))
                    << "point " << i << ": " << ac->work[i].x << " " << ac->work[i].z << " for "
                    << plainWork[i].x << " " << plainWork[i].z;
        }
    }
}

TEST_F(AutoCrankerTest, StorePointsWithdrawsAtMostTheAllowedCount) {
    struct Case {
        int points;
        int locked;
        int withdrawn;
    };
    // Every point lies along the travel: all candidates; at most
    // min(n - 12, n / 2) go, never a locked one.
    const Case cases[] = {{20, 0, 8}, {12, 0, 0}, {20, 15, 5}};
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.points);
        Make(0, 15);
        ASSERT_GE(static_cast<int>(ac->tracker.size()), cs.points);
        ac->tracker.resize(static_cast<size_t>(cs.points));
        ac->isFar.assign(static_cast<size_t>(cs.points), 0);
        ac->work.clear();
        for (int i = 0; i < cs.points; i++) {
            ac->work.push_back(Vector(0, 0, -10 - i));
            Cam()->pt[ac->tracker[static_cast<size_t>(i)]]->consMask = i < cs.locked ? 1 : 0;
        }
        ac->StorePoints(Cam(), 3, Vector(1, 0, 0));
        int withdrawn = 0;
        for (int i = 0; i < cs.points; i++) {
            const PtTrace* t = Cam()->pt[ac->tracker[static_cast<size_t>(i)]];
            if (!t->valid) {
                withdrawn++;
                EXPECT_EQ(t->sampleFrame, -1);
                EXPECT_GE(i, cs.locked);
            } else {
                EXPECT_EQ(t->sampleFrame, 3);
                EXPECT_EQ(t->pos.data[2], -10 - i);
            }
        }
        EXPECT_EQ(withdrawn, cs.withdrawn);
    }
}

}  // namespace

namespace {

TEST_F(AutoCrankerTest, CancelledSearchReturnsMinusOne) {
    Make(0, 15);
    for (int threads : {0, 8}) {
        SCOPED_TRACE(threads);
        numerics_test::PoolScope pool(threads);
        ac->cands.clear();
        app->solveCancel = 1;
        AutoConfig c;
        EXPECT_EQ(ac->AutoSearch(c), -1);
        app->solveCancel = 0;
    }
}

}  // namespace

namespace {

// A pure pan leaves every tracker effectively far: the closed-form rotation
// from the two outermost trackers already fits all of them.
TEST_F(AutoCrankerTest, FarSeedFitsAPan) {
    ShotKitOptions o;
    o.seed = 22;
    o.cameras[0].last = 19;
    o.cameras[0].path.kind = PathKind::Pan;
    o.cameras[0].path.sweepDeg = 10;
    o.points.count = 30;
    Build(o);
    AutoCranker a(phase.get(), crank.get(), 0, 0, 12, truth.cameras[0].lens, Cam()->lens->aspect);
    for (const PtTrace* t : Cam()->pt) {
        if (t->samples[0].weight == 0 || t->samples[12].weight == 0) continue;
        a.ptA.emplace_back(t->samples[0].x, t->samples[0].y);
        a.ptB.emplace_back(t->samples[12].x, t->samples[12].y);
        a.isFar.push_back(1);
    }
    ASSERT_GE(a.ptA.size(), 10u);
    AutoConfig c;
    c.f = TrueFocal(0);
    a.FarSeed(&c);
    EXPECT_LT(c.fom, 1e-5);
    // The wrong field of view cannot fit every tracker.
    AutoConfig w;
    w.f = 1 / std::tan(15 * M_PI / 180);  // 30 degrees, not the true 50
    a.FarSeed(&w);
    EXPECT_GT(w.fom, 10 * c.fom);
}

}  // namespace
