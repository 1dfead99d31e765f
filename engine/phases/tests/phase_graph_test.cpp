#include <gtest/gtest.h>

#include "engine/phases/base_phase.h"
#include "engine/phases/phase_access.h"
#include "engine/phases/phase_factory.h"
#include "engine/phases/regular_phases.h"
#include "engine/phases/tests/phase_test_scene.h"
#include "engine/scene/scene_schema.h"
#include "engine/scenedb/scene.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/testsupport.h"

namespace corvex::test {
namespace {

using PhaseGraphTest = PhaseSceneTest;

TEST_F(PhaseGraphTest, NewRecordDefaults) {
    int p = app->NewPhase(4);
    ASSERT_EQ(p, 0);
    RString s;
    app->GetPhaseName(p, s);
    EXPECT_STREQ(s, "Phase1");
    EXPECT_EQ(app->GetPhaseKind(p), 4);
    EXPECT_NE(app->GetPhaseID(p), 0);
    EXPECT_EQ(app->NPhaseInput(p), 0);
    EXPECT_EQ(app->GetPhaseColor(p), 8487555);
    EXPECT_EQ(app->GetPhaseSize(p).x, 2);
    EXPECT_EQ(app->GetPhaseSize(p).y, 1);
    EXPECT_EQ(app->HasPhaseBeenRun(p), 0);
    for (int a : {12, 32, 47, 64, 78, 96, 107, 128, 255})
        EXPECT_EQ(app->GetSafeType(kClassPhase, p, a), kNodeTable) << a;
    EXPECT_EQ(app->GetSafeType(kClassPhase, p, 10), kNodeList);
    EXPECT_EQ(app->GetSafeType(kClassPhase, p, 11), kNodeList);
    EXPECT_EQ(app->NPhaseKind(), 53);
}

TEST_F(PhaseGraphTest, NamesCountOnFromTheLastMatchingRecord) {
    for (const char* n : {"Phase1", "Phase7", "Phase3"}) app->SetPhaseName(NewPlainPhase(), n);
    int p = NewPlainPhase();
    RString s;
    app->GetPhaseName(p, s);
    EXPECT_STREQ(s, "Phase4");
    EXPECT_EQ(app->GetPhaseByName("phase7"), 1);
    EXPECT_EQ(app->GetPhaseByName("Phase9"), -1);
}

TEST_F(PhaseGraphTest, UnknownKindsLeaveNoRecord) {
    NewPlainPhase();
    for (int kind : {0, 53, -1}) EXPECT_EQ(app->NewPhase(kind), -1) << kind;
    EXPECT_EQ(app->NPhase(), 1);
    EXPECT_EQ(app->GetPhase(-1), nullptr);
    RString s;
    app->GetKindName(53, s);
    EXPECT_STREQ(s, "");
    app->GetKindName(5, s);
    EXPECT_STREQ(s, "Select Trackers");
}

TEST_F(PhaseGraphTest, DeletingAFeederLeavesItsSlotsUnconnected) {
    int a = NewPlainPhase(), b = NewPlainPhase();
    ASSERT_EQ(app->SetPhaseInputID(b, 0, app->GetPhaseID(a)), 1);
    ASSERT_EQ(app->SetPhaseInputID(b, 1, app->GetPhaseID(a)), 1);
    app->SetPhaseHasBeenRun(a, 1);
    app->SetPhaseHasBeenRun(b, 1);
    app->SetRootPhase(a);
    app->SetPhaseSel(a, 1);
    EXPECT_EQ(app->HasPhaseBeenRun(b), 1);
    app->DeletePhase(a);
    b = 0;
    ASSERT_EQ(app->NPhaseInput(b), 2);
    EXPECT_EQ(app->GetPhaseInputID(b, 0), 0);
    EXPECT_EQ(app->GetPhaseInputID(b, 1), 0);
    EXPECT_EQ(app->HasPhaseBeenRun(b), 0);
    EXPECT_EQ(app->GetRootPhase(), -1);
    EXPECT_EQ(app->NSelPhase(), 0);
}

TEST_F(PhaseGraphTest, UnchangedSelectionAndRunFlagsWriteNothing) {
    int a = NewPlainPhase(), b = NewPlainPhase();
    app->SetPhaseSel(b, 1);
    app->SetPhaseSel(a, 1);
    EXPECT_EQ(app->SelPhase(0), a);  // ascending id order
    EXPECT_EQ(app->SelPhase(1), b);
    app->SetPhaseHasBeenRun(a, 1);
    app->Accept("Build");
    app->FlushUndo();
    app->SetPhaseSel(a, 1);
    app->SetPhaseHasBeenRun(a, 5);
    EXPECT_EQ(app->PendingCount(), 0);
    app->SetPhaseSel(a, 0);
    EXPECT_EQ(app->IsPhaseSel(a), 0);
    EXPECT_EQ(app->IsPhaseSel(b), 1);
    app->ClearPhaseSel();
    app->Accept("Clear");
    app->FlushUndo();
    app->ClearPhaseSel();
    EXPECT_EQ(app->PendingCount(), 0);
}

TEST_F(PhaseGraphTest, ClonesCopyEverythingButNameAndId) {
    int a = NewPlainPhase(), b = NewPlainPhase();
    app->SetPhaseInputID(b, 0, app->GetPhaseID(a));
    app->SetPhaseNote(b, "note");
    app->SetPhasePos(b, PoinT(3, 4));
    int c = app->ClonePhase(b);
    RString s;
    app->GetPhaseName(c, s);
    EXPECT_STREQ(s, "Phase3");
    EXPECT_NE(app->GetPhaseID(c), app->GetPhaseID(b));
    EXPECT_EQ(app->GetPhaseInputID(c, 0), app->GetPhaseID(a));
    app->GetPhaseNote(c, s);
    EXPECT_STREQ(s, "note");
    EXPECT_EQ(app->GetPhasePos(c).x, 3);
    EXPECT_EQ(app->FindPhase(app->GetPhaseID(c)), c);
}

TEST_F(PhaseGraphTest, LoopCheckTellsDiamondsFromLoops) {
    // P feeds Q and R, both feed S.
    int P = NewPlainPhase(), Q = NewPlainPhase(), R = NewPlainPhase(), S = NewPlainPhase();
    app->SetPhaseInputID(Q, 0, app->GetPhaseID(P));
    app->SetPhaseInputID(R, 0, app->GetPhaseID(P));
    app->SetPhaseInputID(S, 0, app->GetPhaseID(Q));
    app->SetPhaseInputID(S, 1, app->GetPhaseID(R));
    EXPECT_EQ(app->LoopCheck(), 0);
    // S feeding P would close a loop, and a phase feeding itself is one.
    EXPECT_EQ(app->SetPhaseInputID(P, 0, app->GetPhaseID(S)), 0);
    EXPECT_EQ(app->NPhaseInput(P), 0);
    EXPECT_EQ(app->SetPhaseInputID(Q, 1, app->GetPhaseID(Q)), 0);
    EXPECT_EQ(app->LoopCheck(), 0);
    // Written around the check, as a hostile file could hold it.
    app->SetRUID(app->GetPhaseID(S), kClassPhase, P, kPhInputs, 0);
    EXPECT_EQ(app->LoopCheck(), 1);
    app->SetRUID(0, kClassPhase, P, kPhInputs, 0);
    app->SetRUID(app->GetPhaseID(P), kClassPhase, P, kPhInputs, 0);
    EXPECT_EQ(app->LoopCheck(), 1);
}

TEST_F(PhaseGraphTest, RootUseAndRunFlagsFollowTheGraph) {
    int a = NewPlainPhase(), b = NewPlainPhase(), c = NewPlainPhase(), lone = NewPlainPhase();
    app->SetPhaseInputID(b, 0, app->GetPhaseID(a));
    app->SetPhaseInputID(c, 0, app->GetPhaseID(b));
    app->SetRootPhase(c);
    EXPECT_EQ(app->PhaseUsedByRoot(a), 1);
    EXPECT_EQ(app->PhaseUsedByRoot(lone), 0);
    for (int p : {a, b, c}) app->SetPhaseHasBeenRun(p, 1);
    EXPECT_EQ(app->HasPhaseBeenRun(c), 1);
    app->SetPhaseHasBeenRun(a, 0);
    EXPECT_EQ(app->HasPhaseBeenRun(c), 0);
    EXPECT_EQ(app->HasPhaseBeenRun(b), 0);
}

TEST_F(PhaseGraphTest, OverlapTakesBoxesAsClosedRectangles) {
    int a = NewPlainPhase(), b = NewPlainPhase();
    app->SetPhasePos(a, PoinT(0, 0));
    app->SetPhasePos(b, PoinT(10, 10));
    EXPECT_EQ(app->FindOverlappingPhase(PoinT(1, 0.5), PoinT(0, 0), -1), a);
    EXPECT_EQ(app->FindOverlappingPhase(PoinT(2, 1), PoinT(1, 1), -1), a);  // touching counts
    EXPECT_EQ(app->FindOverlappingPhase(PoinT(13, 12), PoinT(-2, -1), -1), b);
    EXPECT_EQ(app->FindOverlappingPhase(PoinT(11, 11), PoinT(2, 1), -1), b);
    EXPECT_EQ(app->FindOverlappingPhase(PoinT(1, 0.5), PoinT(0, 0), a), -1);
    EXPECT_EQ(app->FindOverlappingPhase(PoinT(5, 5), PoinT(1, 1), -1), -1);
}

TEST_F(PhaseGraphTest, InputsOfUnconnectedSlotsAreLeaves) {
    int a = NewPlainPhase(), b = NewPlainPhase();
    app->SetPhaseInputID(b, 1, app->GetPhaseID(a));
    std::unique_ptr<Phase> in0(app->GetPhaseInput(b, 0));
    EXPECT_NE(dynamic_cast<LeafPhase*>(in0.get()), nullptr);
    std::unique_ptr<Phase> in1(app->GetPhaseInput(b, 1));
    EXPECT_EQ(in1->GetIndex(), a);
    // A record without slots, and an object without a record.
    auto pa = Get(a);
    EXPECT_NE(dynamic_cast<LeafPhase*>(static_cast<BasePhase*>(pa.get())->input0), nullptr);
    std::unique_ptr<BasePhase> bare(static_cast<BasePhase*>(PhaseFactory(3, app, -1)));
    EXPECT_EQ(bare->input0, nullptr);
    RString s;
    app->GetPhaseInputName(b, 2, s);
    EXPECT_STREQ(s, "In2");
}

// A scene file whose records feed each other in a circle is mended when
// opened: the closing connections are cut and logged, and nothing recurses.
TEST_F(PhaseGraphTest, AHostileFileWithALoopIsCutWhenOpened) {
    int a = NewPlainPhase(), b = NewPlainPhase(), c = NewPlainPhase();
    app->SetPhaseInputID(b, 0, app->GetPhaseID(a));
    app->SetPhaseInputID(c, 0, app->GetPhaseID(b));
    app->SetRUID(app->GetPhaseID(c), kClassPhase, a, kPhInputs, 0);  // c feeds a
    for (int p : {a, b, c}) app->SetPhaseHasBeenRun(p, 1);
    app->SetRootPhase(c);
    TempDir dir;
    std::string path = dir.file("loop.cxi");
    ASSERT_EQ(app->SaveLevel(path.c_str(), 6), 1);

    CvxI* other = new CvxI(1);
    ASSERT_EQ(other->Load(path.c_str()), 1);
    EXPECT_EQ(other->LoopCheck(), 1);
    // Before the mend every walk still ends.
    EXPECT_EQ(other->HasPhaseBeenRun(c), 0);
    EXPECT_EQ(other->PhaseUsedByRoot(a), 1);
    delete other->GetPhase(c);
    EXPECT_GE(other->UpgradePhases(), 1);
    EXPECT_EQ(other->LoopCheck(), 0);
    EXPECT_EQ(other->GetPhaseInputID(a, 0), 0);
    EXPECT_EQ(other->GetPhaseInputID(b, 0), other->GetPhaseID(a));
    EXPECT_EQ(other->GetPhaseInputID(c, 0), other->GetPhaseID(b));
    delete other;
}

}  // namespace
}  // namespace corvex::test
