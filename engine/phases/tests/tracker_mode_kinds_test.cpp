#include <gtest/gtest.h>

#include <memory>

#include "engine/phases/kinds/kind_phases.h"
#include "engine/phases/phase_access.h"
#include "engine/phases/tests/phase_test_scene.h"
#include "engine/prefs/gui_tx_record.h"

namespace corvex::test {
namespace {

constexpr int kModeSelectStored = 5, kTrkMode = 13, kTrkConstrain = 14, kTrkSolve = 15;

// Each kind under test is fed by a stored selection of t0 only (run first),
// so t1 shows what an unselected tracker sees.
class TrackerModeKindTest : public PhaseSceneTest {
protected:
    int Under(int kind) {
        sel = app->NewPhase(kModeSelectStored);
        Get(sel)->SetParSelected(t0, 1);
        EXPECT_EQ(Get(sel)->RunMyself(), 1);
        const int i = app->NewPhase(kind);
        app->SetPhaseInputID(i, 0, app->GetPhaseID(sel));
        return i;
    }
    int sel = -1;
};

TEST_F(TrackerModeKindTest, ThreeWayFlagsAndWeight) {
    auto p = Get(Under(kTrkMode));
    for (int i = 0; i < 6; i++) EXPECT_EQ(p->GetParI(i), -1);
    for (int f : {0, 5, 9}) EXPECT_EQ(p->GetParA(6, f), 1.0);
    // The scene: t0 a seed, pegged, golden; t1 far.
    app->SetTrackerIsSeed(t0, 1);
    app->SetTrackerIsPegged(t0, 1);
    app->SetTrackerWantFar(t1, 1);
    struct Flag {
        int param;
        int (Phase::*get)(TkInt);
    } flags[] = {{0, &Phase::GetTrackerIsSeed},
                 {1, &Phase::TrackerIsGolden},
                 {2, &Phase::IsZWT},
                 {3, &Phase::GetTrackerIsPegged},
                 {4, &Phase::GetTrackerWantFar}};
    for (const Flag& f : flags) {
        SCOPED_TRACE(f.param);
        Phase* ph = p.get();
        const int scene0 = (ph->*f.get)(t0), scene1 = (ph->*f.get)(t1);
        p->SetParI(f.param, 0);
        EXPECT_EQ((ph->*f.get)(t0), 0);
        EXPECT_EQ((ph->*f.get)(t1), scene1);  // not selected
        p->SetParI(f.param, 1);
        EXPECT_EQ((ph->*f.get)(t0), 1);
        p->SetParI(f.param, 2);
        EXPECT_EQ((ph->*f.get)(t0), scene0);
        p->SetParI(f.param, -1);
    }
    // Main undoes an upstream change of the same flag.
    const int down = app->NewPhase(kTrkMode);
    app->SetPhaseInputID(down, 0, app->GetPhaseID(p->GetIndex()));
    p->SetParI(0, 0);
    Get(down)->SetParI(0, 2);
    EXPECT_EQ(p->GetTrackerIsSeed(t0), 0);
    EXPECT_EQ(Get(down)->GetTrackerIsSeed(t0), 1);

    // Weight: Given follows the animated value, Main the scene, others 0.
    app->SetTrackerWeight(t0, 3, 0.25);
    p->SetParI(5, 0);
    EXPECT_EQ(p->GetTrackerWeight(t0, 4), 1.0);
    p->SetParA(6, 8, 3.0);
    EXPECT_EQ(p->GetTrackerWeight(t0, 8), 3.0);
    EXPECT_EQ(p->IsTrackerWeightAnimated(t0), 1);
    EXPECT_EQ(p->GetTrackerWeight(t1, 8), app->GetTrackerWeight(t1, 8));
    p->SetParI(5, 1);
    EXPECT_EQ(p->GetTrackerWeight(t0, 3), app->GetTrackerWeight(t0, 3));
    EXPECT_EQ(p->IsTrackerWeightAnimated(t0), app->IsTrackerWeightAnimated(t0));
    p->SetParI(5, 7);
    EXPECT_EQ(p->GetTrackerWeight(t0, 3), 0.0);
    EXPECT_EQ(p->IsTrackerWeightAnimated(t0), 0);

    // Upgrade turns a plain weight into an animated one.
    p->SetParD(6, 0.5);
    EXPECT_EQ(p->Upgrade(), 1);
    EXPECT_EQ(p->GetParA(6, 7), 0.5);
    EXPECT_EQ(p->Upgrade(), 0);
}

TEST_F(TrackerModeKindTest, ConstraintsSeedLinksLocksAndPolarity) {
    auto p = Get(Under(kTrkConstrain));
    app->SetTrackerSeedPos(t0, Vector(1, 2, 3));
    app->SetTrackerSeedPos(t1, Vector(4, 5, 6));
    app->SetTrackerLink(t0, t1);
    app->SetTrackerAxisLock(t0, 5);
    p->SetParD(4, -1);
    p->SetParD(5, -2);
    p->SetParD(6, -3);
    p->SetParI(3, 5);  // X,Z
    Vector s = p->GetTrackerSeedPos(t0);
    EXPECT_EQ(s.x, -1);
    EXPECT_EQ(s.y, 2);
    EXPECT_EQ(s.z, -3);
    EXPECT_EQ(p->GetTrackerSeedPos(t1).x, 4);
    p->SetParI(3, 8);
    EXPECT_EQ(p->GetTrackerSeedPos(t0).z, 3);
    // Links: Remove, then Main even past an upstream removal.
    p->SetParI(7, 1);
    EXPECT_EQ(p->GetTrackerLink(t0), -1);
    const int down = app->NewPhase(kTrkConstrain);
    app->SetPhaseInputID(down, 0, app->GetPhaseID(p->GetIndex()));
    Get(down)->SetParI(7, 2);
    EXPECT_EQ(Get(down)->GetTrackerLink(t0), t1);
    // Axis locks: a given word, Main the scene's.
    p->SetParI(2, 7);
    EXPECT_EQ(p->GetTrackerAxisLock(t0), 7);
    EXPECT_EQ(p->GetTrackerAxisLock(t1), app->GetTrackerAxisLock(t1));
    p->SetParI(2, 8);
    EXPECT_EQ(p->GetTrackerAxisLock(t0), 5);
    // Polarity applies to every tracker: X > 0, Y none, Z from the scene.
    app->SetTrackerAxisPolarity(t1, 0x02 | 0x40 | 0x10);
    p->SetParI(8, 1);
    p->SetParI(9, 0);
    p->SetParI(10, 3);
    EXPECT_EQ(p->GetTrackerAxisPolarity(t1), 0x01 | 0x40);
    p->SetParI(8, 2);
    EXPECT_EQ(p->GetTrackerAxisPolarity(t1), 0x10 | 0x40);
}

TEST_F(TrackerModeKindTest, ConstraintTablesFollowTheAxisSetting) {
    auto p = Get(Under(kTrkConstrain));
    GUITxSpec* t0tab = nullptr;
    GUITxSpec* t1tab = nullptr;
    GUITxSpec* t2tab = nullptr;
    ASSERT_EQ(p->GetUISpec(t0tab, 0), 11);
    ASSERT_EQ(p->GetUISpec(t1tab, 1), 11);
    ASSERT_EQ(p->GetUISpec(t2tab, 2), 11);
    EXPECT_STREQ(t0tab[4].attr, "ypos");
    EXPECT_EQ(t0tab[4].path[2], 256 + 5);
    EXPECT_STREQ(t1tab[4].attr, "zpos");
    EXPECT_EQ(t1tab[4].path[2], 256 + 6);
    EXPECT_STREQ(t1tab[5].name, "Z");
    EXPECT_EQ(t1tab[5].path[2], 256 + 5);
    EXPECT_STREQ(t1tab[5].config, "-1.0e10 1.0e10 0.1 -1.0");
    EXPECT_STREQ(t2tab[5].config, "-1.0e10 1.0e10 0.1 1.0");
    EXPECT_EQ(p->GetParSign(5, 1), -1.0);
    EXPECT_EQ(p->GetParSign(5, 0), 1.0);
    EXPECT_STREQ(t1tab[7].attr, "zpol");
    EXPECT_STREQ(t1tab[8].attr, "ypol");
    EXPECT_EQ(GUIChoiceIndex(t1tab[0].config, 4), 4);  // entry 4, labelled Y, stores 4
    // Asking for one setting leaves the others' tables as they were.
    EXPECT_STREQ(t0tab[4].attr, "ypos");
}

TEST_F(TrackerModeKindTest, SolveStatusActions) {
    auto p = Get(Under(kTrkSolve));
    EXPECT_EQ(p->GetParI(0), -1);
    app->SetTrackerSeedPos(t0, Vector(7, 8, 9));
    const Vector solved = app->GetTrackerSolvePos(t0);
    p->SetParI(0, 0);  // Un-solve
    EXPECT_EQ(p->GetTrackerIsSolved(t0), 0);
    EXPECT_EQ(p->GetTrackerSolvePos(t0).x, 0);
    EXPECT_EQ(p->GetTrackerIndividualPathLength(t0), 0);
    EXPECT_EQ(p->GetTrackerIsSeed(t0), app->GetTrackerIsSeed(t0));
    EXPECT_EQ(p->GetTrackerSeedPos(t0).x, 7);
    EXPECT_EQ(p->GetTrackerIsSolved(t1), 1);  // not selected
    p->SetParI(0, 2);                         // Solve@Seed
    EXPECT_EQ(p->GetTrackerIsSolved(t0), 1);
    EXPECT_EQ(p->GetTrackerSolvePos(t0).z, 9);
    p->SetParI(0, 3);  // Seed@Solve
    EXPECT_EQ(p->GetTrackerIsSeed(t0), 1);
    EXPECT_EQ(p->GetTrackerSeedPos(t0).x, solved.x);
    EXPECT_EQ(p->GetTrackerSeedPos(t1).x, app->GetTrackerSeedPos(t1).x);
    // On an unsolved tracker Seed@Solve keeps the seed flag.
    app->SetTrackerSolvePos(t0, Vector(1, 1, 1), 0);
    EXPECT_EQ(p->GetTrackerIsSeed(t0), app->GetTrackerIsSeed(t0));
    EXPECT_EQ(p->GetTrackerSeedPos(t0).x, 1);
}

}  // namespace
}  // namespace corvex::test
