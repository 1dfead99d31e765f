// The straight-line tool: straight world lines seen through a known lens
// measure 0 under that lens and recover its distortion from an undistorted
// start; the script calls and their refusals.
#include "engine/lens/strait.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/pool_scope.h"
#include "testsupport/refused_reallocs.h"
#include "testsupport/tracker_fixtures.h"

namespace {

constexpr double kStDeg = 0.017453292519943295;

class StraitTest : public corvex::test::FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        tool = std::make_unique<Strait>(app, cam);
        tool->lensFov = 60 * kStDeg;
    }
    // Lines of world points in front of the camera, imaged through lens
    // (a tool holding the true model), as the script would mark them.
    void MarkLines(KvLensSolver& lens, int nLines, int perLine) {
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> u(-1, 1);
        for (int l = 0; l < nLines; ++l) {
            const Vector a{u(rng) * 4, u(rng) * 2.5, -5 + u(rng)}, b{u(rng) * 4, u(rng) * 2.5, -5 + u(rng)};
            tool->AddLine();
            for (int i = 0; i < perLine; ++i) {
                const Vector p = a + (b - a) * (double(i) / (perLine - 1));
                PoinT q;
                lens.OutNormalVecToSourceUV(Normalized(p), q);
                if (std::fabs(q.x) <= 1 && std::fabs(q.y) <= 1) tool->AddPoint(q);
            }
            tool->CullLine();
        }
    }
    std::unique_ptr<Strait> tool;
};

TEST_F(StraitTest, NothingToMeasureGivesZero) {
    tool->SetLensType(1, 0);
    EXPECT_EQ(tool->RMSErr(), 0);
    tool->AddLine();
    tool->AddPoint({0, 0});
    tool->AddPoint({0.5, 0.1});
    EXPECT_EQ(tool->RMSErr(), 0);
}

TEST_F(StraitTest, CollinearPointsUnderAnIdentityLensMeasureZero) {
    tool->SetLensType(1, 0);
    tool->AddLine();
    for (double t = -0.8; t <= 0.8; t += 0.2) tool->AddPoint({t, 0.3 * t - 0.1});
    EXPECT_NEAR(tool->RMSErr(), 0, 1e-3);
    double e = -1;
    ASSERT_EQ(tool->LineErr(0, e), 1);
    EXPECT_NEAR(e, 0, 1e-6);
    // A bent line does not.
    tool->AddLine();
    for (double t = -0.8; t <= 0.8; t += 0.2) tool->AddPoint({t, 0.3 * t * t});
    EXPECT_GT(tool->RMSErr(), 1);
    // Lines added after a first measurement are measured too.
    double e1 = 0;
    ASSERT_EQ(tool->LineErr(0.6, e1), 1);
    EXPECT_GT(e1, 1e-3);
}

TEST_F(StraitTest, ScriptCallsCullAndRefuseMissingLines) {
    tool->SetLensType(1, 0);
    KvValue r;
    EXPECT_EQ(tool->FunEval("AddPoint", {KvValue::Point({0, 0})}, r), kKvDone);
    EXPECT_TRUE(tool->lines.empty());
    EXPECT_EQ(tool->FunEval("AddLine", {}, r), kKvDone);
    for (int i = 0; i < 2; ++i) tool->FunEval("AddPoint", {KvValue::Point({0.1 * i, 0})}, r);
    EXPECT_EQ(tool->FunEval("CullLine", {}, r), kKvDone);
    EXPECT_TRUE(tool->lines.empty());
    tool->FunEval("AddLine", {}, r);
    for (int i = 0; i < 3; ++i) tool->FunEval("AddPoint", {KvValue::Point({0.1 * i, 0})}, r);
    tool->FunEval("CullLine", {}, r);
    EXPECT_EQ(tool->lines.size(), 1u);
    for (double bad : {-1.0, 1.0, 7.0, std::nan("")}) {
        EXPECT_EQ(tool->FunEval("LineErr", {KvValue::Number(bad)}, r), kKvRefused) << bad;
        EXPECT_NE(std::string(tool->LastMessage()).find("no line"), std::string::npos);
    }
    EXPECT_EQ(tool->FunEval("LineErr", {KvValue::Number(0.4)}, r), kKvDone);
    // Other names reach the calibration tool.
    EXPECT_EQ(tool->FunEval("Preserve", {}, r), kKvDone);
    EXPECT_EQ(tool->FunEval("NoSuch", {}, r), kKvUnknown);
}

TEST_F(StraitTest, RecoversAKnownDistortionFromStraightLines) {
    struct LsTruth : KvLensSolver {
        using KvLensSolver::KvLensSolver;
        double RMSErr() override { return 0; }
    } truth(app, cam);
    truth.lensFov = tool->lensFov;
    truth.quadratic = -0.12;
    truth.SetLensType(1, 0x10);
    MarkLines(truth, 12, 9);
    ASSERT_GE(tool->lines.size(), 8u);

    tool->quadratic = -0.12;
    tool->SetLensType(1, 0x10);
    EXPECT_LT(tool->RMSErr(), 1e-3);

    tool->quadratic = 0;
    tool->doLens = 0;
    tool->SetLensType(1, 0x30);
    const double before = tool->RMSErr();
    EXPECT_GT(before, 1);
    tool->UpdateLens();
    EXPECT_LT(tool->RMSErr(), 0.01);
    EXPECT_NEAR(tool->quadratic, -0.12, 0.0012);
}

TEST_F(StraitTest, TheMeasureDoesNotDependOnTheThreadCount) {
    struct LsTruth : KvLensSolver {
        using KvLensSolver::KvLensSolver;
        double RMSErr() override { return 0; }
    } truth(app, cam);
    truth.lensFov = tool->lensFov;
    truth.quadratic = -0.1;
    truth.SetLensType(1, 0x10);
    double results[2] = {0, 0};
    const int threads[2] = {1, 8};
    for (int i = 0; i < 2; ++i) {
        corvex::test::PoolScope pool(threads[i]);
        tool = std::make_unique<Strait>(app, cam);
        tool->lensFov = 60 * kStDeg;
        MarkLines(truth, 20, 7);
        tool->SetLensType(1, 0x10);
        results[i] = tool->RMSErr();
    }
    EXPECT_GT(results[0], 1);
    EXPECT_EQ(results[0], results[1]);
}

// The trackers go into the open transaction whole (a clone put in each one's
// place) before the unrecorded conversion. When the store could not keep one
// (no memory for the clone or for its undo record), the tracker was emptied
// or converted with nothing to take the change back, so cancelling left it
// converted while the others came back. Memory runs out at every point of
// that phase, behind pending records of every count (the conversion itself
// runs on the pool's threads, which are never refused); cancelling then
// brings every tracker back.
TEST_F(StraitTest, ATrackerTheStoreCannotRecordIsLeftAsItWas) {
    tool->lensFov = 60 * kStDeg;
    tool->outFov = 40 * kStDeg;
    tool->outFocal = 1 / std::tan(tool->outFov / 2);
    tool->SetLensType(1, 0);
    std::vector<TkInt> trackers;
    for (int i = 0; i < 8; i++) {
        const TkInt t = corvex::test::AddTestTracker(*app, cam);
        app->SetTrackerEnable(t, 0, 1);
        app->SetTrackerHistory(t, 2, TrackValid, PoinT(0.1 * i - 0.3, 0.2), 0.5, 0);
        trackers.push_back(t);
    }
    app->Accept("Trackers");
    auto positions = [&] {
        std::vector<double> out;
        for (TkInt t : trackers) {
            PoinT uv;
            double fom = 0;
            out.push_back(app->GetTrackerHistory(t, 2, uv, fom, 0));
            out.push_back(uv.x);
            out.push_back(uv.y);
        }
        return out;
    };
    const std::vector<double> before = positions();
    corvex::test::PoolScope pool(4);
    int refusedAny = 0;
    for (int filler = 0; filler < 24; filler++) {
        for (int pass = 0; pass < 24; pass += 2) {
            SCOPED_TRACE(testing::Message() << filler << " records pending, " << pass << " reallocs granted");
            app->Begin();
            for (int k = 0; k < filler; k++) app->SetTrackerDone(trackers[0], 0);
            {
                corvex::test::RefusedReallocs shortOfMemory(1, pass);
                tool->ApplyLensToTrackers();
                refusedAny += shortOfMemory.Refused() > 0;
            }
            app->Cancel();
            ASSERT_EQ(positions(), before);
        }
    }
    EXPECT_GT(refusedAny, 0);
}

// The conversion of the affected trackers (all of the object's here) into
// the output camera, with their keys, locks and the 360-degree form.
TEST_F(StraitTest, TrackersConvertIntoTheOutputCamera) {
    tool->lensFov = 60 * kStDeg;
    tool->outFov = 40 * kStDeg;
    tool->outFocal = 1 / std::tan(tool->outFov / 2);
    tool->SetLensType(1, 0);
    const TkInt onKey = corvex::test::AddTestTracker(*app, cam);
    const TkInt offKey = corvex::test::AddTestTracker(*app, cam);
    const PoinT p{0.3, -0.2}, k{-0.1, 0.4};
    for (TkInt t : {onKey, offKey}) {
        app->SetTrackerEnable(t, 0, 1);
        app->SetTrackerHistory(t, 2, TrackValid, p, 0.5, 0);
    }
    app->SetTrackerKey(onKey, 2, p, 0);
    app->SetTrackerKey(offKey, 2, k, 0);
    app->SetTrackerDone(offKey, 1);
    const int suspendBefore = app->undoSuspend;
    tool->ApplyLensToTrackers();
    EXPECT_EQ(app->undoSuspend, suspendBefore);
    auto expected = [&](PoinT q) {
        Vector d;
        tool->SourceUVToOutNormalVec(q, d);
        return tool->LinPointingToUV(d);
    };
    PoinT uv;
    double fom = 0;
    for (TkInt t : {onKey, offKey}) {
        EXPECT_TRUE(app->GetTrackerHistory(t, 2, uv, fom, 0) & TrackValid);
        EXPECT_NEAR(uv.x, expected(p).x, 1e-6);
        EXPECT_NEAR(uv.y, expected(p).y, 1e-6);
        EXPECT_DOUBLE_EQ(fom, 0.5);
    }
    const PoinT k1 = app->GetTrackerKeyFromIdx(onKey, app->TrackerKeyIdx(onKey, 2, nullptr), 0);
    EXPECT_NEAR(k1.x, expected(p).x, 1e-6);
    const PoinT k2 = app->GetTrackerKeyFromIdx(offKey, app->TrackerKeyIdx(offKey, 2, nullptr), 0);
    EXPECT_NEAR(k2.x, expected(k).x, 1e-6);
    EXPECT_NEAR(k2.y, expected(k).y, 1e-6);
    EXPECT_EQ(app->GetTrackerDone(offKey), 1);
    EXPECT_EQ(app->GetTrackerDone(onKey), 0);

    // 360-degree form: straight ahead to the centre, 45 degrees up to (0, -0.5).
    const TkInt vr = corvex::test::AddTestTracker(*app, cam);
    app->SetTrackerEnable(vr, 0, 1);
    app->SetTrackerHistory(vr, 1, TrackValid, PoinT(0, 0), 1, 0);
    PoinT up;
    tool->OutNormalVecToSourceUV(Normalized(Vector{0, 1, -1}), up);
    app->SetTrackerHistory(vr, 3, TrackValid, up, 1, 0);
    app->SetShotPreVRMode(tool->shot, 1);
    Strait vrTool(app, cam);
    vrTool.lensFov = 60 * kStDeg;
    vrTool.SetLensType(1, 0);
    vrTool.ApplyLensToTrackers();
    app->GetTrackerHistory(vr, 1, uv, fom, 0);
    EXPECT_NEAR(uv.x, 0, 1e-7);
    EXPECT_NEAR(uv.y, 0, 1e-7);
    app->GetTrackerHistory(vr, 3, uv, fom, 0);
    EXPECT_NEAR(uv.x, 0, 1e-6);
    EXPECT_NEAR(uv.y, -0.5, 1e-6);
}

}  // namespace
