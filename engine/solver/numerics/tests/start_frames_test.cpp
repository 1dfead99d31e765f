// Start-frame selection on shot-kit scenes: the affine cross prediction,
// the partner-frame search, the pair search over the shot and the fallback
// for shots with little perspective.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/prefs/config_db.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/numerics/cross_predict.h"
#include "engine/solver/numerics/tests/pose_fixture.h"

using corvex::shotkit::PathKind;
using pose_test::PoseTest;
using pose_test::ShotKitOptions;

namespace {

// Depth variation the affine fit cannot absorb once the camera moves.
ShotKitOptions Scene(PathKind kind, int last, int points = 40) {
    ShotKitOptions o;
    o.seed = 11;
    auto& cam = o.cameras[0];
    cam.last = last;
    cam.path.kind = kind;
    cam.path.distance = 90;
    cam.path.height = 20;
    cam.path.sweepDeg = kind == PathKind::Pan ? 6 : 50;
    cam.path.travel = 60;
    o.points.count = points;
    o.points.halfSize = Vector(25, 25, 25);
    return o;
}

class StartFramesTest : public PoseTest {
protected:
    void Build(const ShotKitOptions& o) {
        PoseTest::Build(o);
        messages.clear();
        app->messageCallback = [this](const char* t) { messages.push_back(t); };
    }
    void TearDown() override {
        if (app) app->messageCallback = nullptr;
        PoseTest::TearDown();
    }
    void Auto(int startAuto, int endAuto, int startFrame, int endFrame) {
        app->SetSolverStartAuto(camObj, startAuto);
        app->SetSolverEndAuto(camObj, endAuto);
        app->SetSolverStartFrame(camObj, startFrame);
        app->SetSolverEndFrame(camObj, endFrame);
    }
    double Threshold(int attr) { return app->GetD(kClassObject, camObj, attr); }
    double Predict(int from, int to, int& count) { return crank->CrossPredict(0, from, to, &cache, count); }
    // Drops tracker k's observations from frame f on in the solve model.
    void CutFrom(int k, int f) {
        PtTrace* t = Cam()->pt[k];
        for (int i = f; i < t->nframe; i++) t->samples[i].weight = 0;
    }

    // The fallback's messages for this object.
    std::vector<std::string> LittlePerspective() {
        RString n;
        phase->GetObjName(camObj, n);
        const std::string name(static_cast<const char*>(n));
        std::vector<std::string> out = {name + ": Little perspective in shot but proceeding anyway. See FAQs",
                                        name + ": Consider setting start/end frames directly."};
        if (phase->GetWantConstraints())
            out.push_back(name + ": Or, turn off Constrain and solve that way first.");
        return out;
    }

    CrossPredictCache cache;
    std::vector<std::string> messages;
};

TEST_F(StartFramesTest, CrossPredictCodesAndExactAffineMotion) {
    Build(Scene(PathKind::Pan, 11, 6));
    ObjTrace* o = Cam();
    ASSERT_EQ(o->pt.Count(), 6);
    // Frame 1 an exact affine image of frame 0: nothing left to predict.
    for (PtTrace* t : o->pt) {
        PtSample& a = t->samples[0];
        PtSample& b = t->samples[1];
        a.weight = b.weight = 1;
        b.x = static_cast<float>(0.5 * a.x - 0.25 * a.y + 0.125);
        b.y = static_cast<float>(0.25 * a.x + 0.75 * a.y - 0.0625);
    }
    int count = -1;
    EXPECT_NEAR(Predict(0, 1, count), 0, 1e-6);
    EXPECT_EQ(count, 6);
    EXPECT_EQ(crank->CommonTrackers(0, 0, 1), 6);

    // One tracker off the affine map by 0.01: four degrees of freedom of
    // residual over 12 rows, so the error is positive and of that order.
    o->pt[2]->samples[1].x += 0.01f;
    double e = Predict(0, 1, count);
    EXPECT_GT(e, 1e-3);
    EXPECT_LT(e, 0.02);

    // Three common trackers: six rows, -(3 + 1).
    for (int k = 3; k < 6; k++) o->pt[k]->samples[1].weight = 0;
    EXPECT_EQ(Predict(0, 1, count), -4);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(crank->ActiveTrackers(0, 1), 3);

    // Every tracker on one line: the fit drops a singular value.
    for (int k = 0; k < 6; k++) {
        PtTrace* t = o->pt[k];
        t->samples[1].weight = 1;
        t->samples[0].x = static_cast<float>(0.1 * k);
        t->samples[0].y = static_cast<float>(0.05 * k);
    }
    EXPECT_EQ(Predict(0, 1, count), -5);
    EXPECT_EQ(count, 6);

    for (PtTrace* t : o->pt) t->samples[1].weight = 0;
    EXPECT_EQ(Predict(0, 1, count), -1);
    EXPECT_EQ(count, 0);
}

TEST_F(StartFramesTest, NeitherEndAutomaticKeepsTheFramesClamped) {
    Build(Scene(PathKind::Dolly, 29));
    Auto(0, 0, -5, 500);
    int s = -1, e = -1;
    EXPECT_EQ(crank->AutoFrameSelect(0, s, e), 1);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(e, 29);
    EXPECT_EQ(app->GetSolverStartFrame(camObj), -5);
    EXPECT_EQ(app->GetSolverEndFrame(camObj), 500);
    EXPECT_TRUE(messages.empty());
}

// Both ends automatic: the pair searched from starts 0, step, 2 step, ...
// each reaching the first partner beyond the threshold.
TEST_F(StartFramesTest, BothEndsAutomaticTable) {
    struct Case {
        const char* name;
        PathKind kind;
        int last;
        int points;
        bool tripod;
        int result;
        bool fallback;
    };
    const Case cases[] = {
        {"dolly", PathKind::Dolly, 59, 40, false, 1, false},
        {"orbit", PathKind::Orbit, 59, 40, false, 1, false},
        {"pan, normal solve: falls back", PathKind::Pan, 59, 40, false, 1, true},
        {"pan, tripod solve: past its own threshold", PathKind::Pan, 59, 40, true, 1, false},
        {"too few trackers", PathKind::Dolly, 59, 3, false, 0, false},
        {"too few trackers, tripod solve", PathKind::Pan, 59, 3, true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Build(Scene(c.kind, c.last, c.points));
        Cam()->tripod = c.tripod ? 1 : 0;
        const double thres = Threshold(c.tripod ? 126 : 125);
        Auto(1, 1, 0, c.last);
        int s = -1, e = -1;
        ASSERT_EQ(crank->AutoFrameSelect(0, s, e), c.result);
        if (!c.result) {
            EXPECT_EQ(app->GetSolverStartFrame(camObj), 0);
            EXPECT_EQ(app->GetSolverEndFrame(camObj), c.last);
            EXPECT_TRUE(messages.empty());
            continue;
        }
        EXPECT_EQ(app->GetSolverStartFrame(camObj), Cam()->realFrame[s]);
        EXPECT_EQ(app->GetSolverEndFrame(camObj), Cam()->realFrame[e]);
        if (c.fallback) {
            EXPECT_EQ(s, 0);
            EXPECT_GE(e, 10);
            EXPECT_EQ(messages, LittlePerspective());
            continue;
        }
        EXPECT_TRUE(messages.empty());
        const int step = (c.last + 1) / 12;
        EXPECT_EQ(s % step, 0);
        ASSERT_GT(e, s);
        int count = 0;
        EXPECT_GT(Predict(s, e, count), thres);
        for (int f = s + 1; f < e; f++) EXPECT_LE(Predict(s, f, count), thres) << f;
        // No other start reaches a partner sharing more trackers.
        const int won = crank->CommonTrackers(0, s, e);
        for (int s2 = 0; s2 <= c.last; s2 += step) {
            int other = -1, n2 = 0;
            if (crank->DetermineOtherFrame(0, 1, 7, thres, nullptr, cache, s2, other, n2)) {
                EXPECT_TRUE(n2 < won || (n2 == won && s2 >= s)) << s2;
            }
        }
    }
}

TEST_F(StartFramesTest, OneEndAutomatic) {
    Build(Scene(PathKind::Dolly, 39));
    const double thres = Threshold(125);
    // Only the end automatic: searched forwards from the start.
    Auto(0, 1, 5, 39);
    int s = -1, e = -1;
    ASSERT_EQ(crank->AutoFrameSelect(0, s, e), 1);
    EXPECT_EQ(s, 5);
    ASSERT_GT(e, 5);
    int count = 0;
    EXPECT_GT(Predict(5, e, count), thres);
    EXPECT_LE(Predict(5, e - 1, count), thres);
    EXPECT_EQ(app->GetSolverStartFrame(camObj), 5);
    EXPECT_EQ(app->GetSolverEndFrame(camObj), e);

    // Only the start automatic: searched backwards from the end.
    Auto(1, 0, 0, 35);
    ASSERT_EQ(crank->AutoFrameSelect(0, s, e), 1);
    EXPECT_EQ(e, 35);
    ASSERT_LT(s, 35);
    EXPECT_GT(Predict(35, s, count), thres);
    EXPECT_LE(Predict(35, s + 1, count), thres);
    EXPECT_EQ(app->GetSolverStartFrame(camObj), s);
}

// A tripod below its threshold everywhere still gets the frame of largest
// error as its partner when only one end is automatic.
TEST_F(StartFramesTest, TripodTakesItsLargestErrorBelowTheThreshold) {
    Build(Scene(PathKind::Pan, 29));
    Cam()->tripod = 1;
    int other = -1, count = -1;
    ASSERT_EQ(crank->DetermineOtherFrame(0, 1, 7, 1e9, nullptr, cache, 0, other, count), 1);
    double best = -1;
    int want = -1, c = 0;
    for (int f = 1; f < 30; f++) {
        const double e = Predict(0, f, c);
        if (e > best) best = e, want = f;
    }
    EXPECT_EQ(other, want);

    Cam()->tripod = 0;
    EXPECT_EQ(crank->DetermineOtherFrame(0, 1, 7, 1e9, nullptr, cache, 0, other, count), 0);
    EXPECT_EQ(count, 0);
}

// Fallback with the built-in values: 40 trackers common to frames 0 and 10
// need 26 to stay common; the end grows until fewer remain, never past 119.
TEST_F(StartFramesTest, FallbackGrowsTheEndWhileEnoughTrackersStay) {
    struct Case {
        const char* name;
        int cut;  // trackers lost
        int at;   // from this frame
        int result;
        int end;
    };
    const Case cases[] = {
        {"all stay: capped at 119", 0, 0, 1, 119},
        {"14 lost at 50: 26 stay", 14, 50, 1, 119},
        {"15 lost at 50: 25 stay", 15, 50, 1, 49},
        {"15 lost at 5: 25 common, 16 needed", 15, 5, 1, 119},
        {"29 lost at 5: below the minimum of 12", 29, 5, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Build(Scene(PathKind::Pan, 139));
        ASSERT_EQ(Cam()->pt.Count(), 40);
        for (int k = 0; k < 40; k++)
            for (int i = 0; i < Cam()->nframe; i++) Cam()->pt[k]->samples[i].weight = 1;
        for (int k = 0; k < c.cut; k++) CutFrom(k, c.at);
        Auto(1, 1, 0, 139);
        int s = -1, e = -1;
        ASSERT_EQ(crank->PickSomething(0, s, e), c.result);
        if (!c.result) {
            EXPECT_TRUE(messages.empty());
            continue;
        }
        EXPECT_EQ(s, 0);
        EXPECT_EQ(e, c.end);
        EXPECT_EQ(app->GetSolverStartFrame(camObj), 0);
        EXPECT_EQ(app->GetSolverEndFrame(camObj), c.end);
        EXPECT_EQ(messages, LittlePerspective());
    }
}

// The fallback's share of common trackers comes from the configuration file:
// one so large that its need passes the int range, or no number, is a need
// no count meets; a hugely negative one leaves the minimum count in charge.
TEST_F(StartFramesTest, FallbackShareFromTheConfigurationBeyondTheIntRange) {
    const int conf = ConfigDB::MultiFix("afsl"), param = ConfigDB::MultiFix("mntf");
    const bool had = config.Contains(conf, param) != 0;
    const double kept = config.GetD(conf, param);
    struct Case {
        double share;
        int result;
    };
    const Case cases[] = {{1e30, 0}, {HUGE_VAL, 0}, {std::nan(""), 0}, {-1e30, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.share);
        Build(Scene(PathKind::Pan, 139));
        for (int k = 0; k < 40; k++)
            for (int i = 0; i < Cam()->nframe; i++) Cam()->pt[k]->samples[i].weight = 1;
        // From frame 50 on only 12 trackers stay: the minimum count.
        for (int k = 0; k < 28; k++) CutFrom(k, 50);
        Auto(1, 1, 0, 139);
        config.SetD(conf, param, c.share);
        int s = -1, e = -1;
        EXPECT_EQ(crank->PickSomething(0, s, e), c.result);
        if (c.result) {
            EXPECT_EQ(e, 119);
        }
    }
    if (had)
        config.SetD(conf, param, kept);
    else
        config.Chuck(conf, param);
}

}  // namespace
