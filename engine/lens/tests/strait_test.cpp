// The straight-line tool: straight world lines seen through a known lens
// measure 0 under that lens and recover its distortion from an undistorted
// start; the script calls and their refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "engine/lens/strait.h"
#include "engine/scenedb/cvxi.h"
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

}  // namespace
