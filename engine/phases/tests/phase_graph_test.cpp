#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/phases/base_phase.h"
#include "engine/phases/phase_access.h"
#include "engine/phases/phase_factory.h"
#include "engine/phases/regular_phases.h"
#include "engine/phases/tests/phase_test_scene.h"
#include "engine/platform/loggia.h"
#include "engine/scene/scene_schema.h"
#include "engine/scenedb/node.h"
#include "engine/scenedb/scene.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/store_fixtures.h"
#include "testsupport/testsupport.h"

namespace corvex::test {
namespace {

using PhaseGraphTest = PhaseSceneTest;

TEST_F(PhaseGraphTest, NewRecordDefaults) {
    int p = NewPlainPhase();
    ASSERT_EQ(p, 0);
    RString s;
    app->GetPhaseName(p, s);
    EXPECT_STREQ(s, "Phase1");
    EXPECT_EQ(app->GetPhaseKind(p), kKindPlain);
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
    for (int kind : {0, 53, -2}) EXPECT_EQ(app->NewPhase(kind), -1) << kind;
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

// ---- Loops from outside and the cost of the walks ----

class PhaseGraphWalkTest : public PhaseSceneTest {
protected:
    void SetUp() override {
        PhaseSceneTest::SetUp();
        OpenLoggia();
        app->messageCallback = [this](const char* text) { lines.emplace_back(text); };
    }
    void TearDown() override {
        app->messageCallback = nullptr;
        PhaseSceneTest::TearDown();
    }
    std::string LogText() {
        loggia->Flush();
        return ReadFile(loggia->Path());
    }
    int Count(const std::string& line) const { return int(std::count(lines.begin(), lines.end(), line)); }
    // Records fed around a circle in the store itself, past the check of
    // SetPhaseInputID, as a hostile file holds them: "Phase1" <- "Phase3" <-
    // "Phase2" <- "Phase1", with Phase3 the root.
    static void WriteCircle(CvxI& scene) {
        int a = scene.NewPhase(kKindCleanStart), b = scene.NewPhase(kKindCleanStart),
            c = scene.NewPhase(kKindCleanStart);
        scene.SetRUID(scene.GetPhaseID(a), kClassPhase, b, kPhInputs, 0);
        scene.SetRUID(scene.GetPhaseID(b), kClassPhase, c, kPhInputs, 0);
        scene.SetRUID(scene.GetPhaseID(c), kClassPhase, a, kPhInputs, 0);
        for (int p : {a, b, c}) scene.SetPhaseHasBeenRun(p, 1);
        scene.SetRootPhase(c);
    }
    // The graph found after the loop was cut: Phase1's input alone went.
    void ExpectCircleCut(CvxI& scene, int first) {
        int a = first, b = first + 1, c = first + 2;
        EXPECT_EQ(scene.LoopCheck(), 0);
        EXPECT_EQ(scene.GetPhaseInputID(a, 0), 0);
        EXPECT_EQ(scene.GetPhaseInputID(b, 0), scene.GetPhaseID(a));
        EXPECT_EQ(scene.GetPhaseInputID(c, 0), scene.GetPhaseID(b));
        RString name;
        scene.GetPhaseName(a, name);
        std::string line = "Phase " + std::string(name) + ": input 0 closed a loop and was disconnected.";
        EXPECT_NE(LogText().find(line), std::string::npos) << line;
        EXPECT_EQ(scene.HasPhaseBeenRun(c), 0);
    }

    std::vector<std::string> lines;
};

// However a looped graph comes in, the closing connection is cut and logged
// before anything walks it, and the scene then solves through its root.
TEST_F(PhaseGraphWalkTest, LoopsAreCutOnEveryWayIn) {
    TempDir dir;
    std::string path = dir.file("loop.cxi");
    {
        CvxI source(1);
        source.NewScene();
        WriteCircle(source);
        ASSERT_EQ(source.LoopCheck(), 1);
        ASSERT_EQ(source.SaveLevel(path.c_str(), 6), 1);
    }
    for (const char* way : {"Load", "PerformOpen"}) {
        SCOPED_TRACE(way);
        OpenLoggia();
        CvxI* other = new CvxI(1);
        if (std::string(way) == "Load")
            ASSERT_EQ(other->Load(path.c_str()), 1);
        else
            ASSERT_EQ(other->PerformOpen(path.c_str(), 0), 1);
        ExpectCircleCut(*other, 0);
        EXPECT_EQ(other->UndoCount() + other->PendingCount(), 0);  // part of the load, not an edit
        other->messageCallback = [this](const char* text) { lines.emplace_back(text); };
        lines.clear();
        EXPECT_EQ(other->SolveScene(), 1);
        EXPECT_EQ(Count("Working on Phase1") + Count("Working on Phase2") + Count("Working on Phase3"), 3);
        delete other;
    }

    // Merged: the other scene's graph was never loaded from a file.
    OpenLoggia();
    CvxI* other = new CvxI(1);
    other->NewScene();
    WriteCircle(*other);
    const int first = app->NPhase();
    app->Begin();
    ASSERT_EQ(app->Merge(other, 1), 1);
    app->Accept("Merge");
    delete other;
    ASSERT_EQ(app->NPhase(), first + 3);
    ExpectCircleCut(*app, first);
    app->SetRootPhase(first + 2);
    lines.clear();
    EXPECT_EQ(app->SolveScene(), 1);
    EXPECT_EQ(lines.size(), 4u);  // three phases and the closing line
}

// A loop written after every check still ends every walk, and a solve
// through it fails with a line that says why.
TEST_F(PhaseGraphWalkTest, AnUncheckedLoopEndsEveryWalk) {
    WriteCircle(*app);
    const int a = 0, c = 2;
    EXPECT_EQ(app->LoopCheck(), 1);
    EXPECT_EQ(app->HasPhaseBeenRun(c), 0);
    EXPECT_EQ(app->PhaseUsedByRoot(a), 1);
    {
        // The chain ends where it would come back to its own top.
        std::unique_ptr<Phase> p(app->GetPhase(c));
        int depth = 0;
        for (Phase* q = p.get(); auto* b = dynamic_cast<BasePhase*>(q); q = b->input0) depth++;
        EXPECT_EQ(depth, 3);
    }
    EXPECT_EQ(app->SolveScene(), 0);
    EXPECT_EQ(Count("Phase Phase1: input 0 closes a loop; not run."), 1);
    EXPECT_EQ(Count("Working on Phase1"), 0);
    EXPECT_EQ(app->BreakPhaseLoops(), 1);
    lines.clear();
    EXPECT_EQ(app->SolveScene(), 1);
    EXPECT_EQ(lines.front(), "Working on Phase1");
}

// Cutting keeps the graph's shape where it can: a ring with a self-fed
// phase and a diamond beside it loses exactly the closing slots.
TEST_F(PhaseGraphWalkTest, CuttingTakesOnlyTheSlotsThatCloseLoops) {
    int p[6];
    for (int& r : p) r = app->NewPhase(kKindCleanStart);
    auto feed = [&](int to, int slot, int from) {
        app->SetRUID(app->GetPhaseID(from), kClassPhase, to, kPhInputs, slot);
    };
    feed(p[1], 0, p[0]);  // diamond 0 -> 1, 2 -> 3
    feed(p[2], 0, p[0]);
    feed(p[3], 0, p[1]);
    feed(p[3], 1, p[2]);
    feed(p[4], 0, p[5]);  // ring 4 <-> 5, and 5 feeding itself on slot 1
    feed(p[5], 0, p[4]);
    feed(p[5], 1, p[5]);
    EXPECT_EQ(app->BreakPhaseLoops(), 2);
    EXPECT_EQ(app->LoopCheck(), 0);
    EXPECT_EQ(app->GetPhaseInputID(p[3], 0), app->GetPhaseID(p[1]));
    EXPECT_EQ(app->GetPhaseInputID(p[3], 1), app->GetPhaseID(p[2]));
    EXPECT_EQ(app->GetPhaseInputID(p[4], 0), 0);
    EXPECT_EQ(app->GetPhaseInputID(p[5], 0), app->GetPhaseID(p[4]));
    EXPECT_EQ(app->GetPhaseInputID(p[5], 1), 0);
    EXPECT_EQ(app->BreakPhaseLoops(), 0);
}

// A file may put a list where the records or a record's input slots belong,
// claiming 2^31 - 1 elements of no bytes each: such a list is refused as the
// file is read, so loading and opening it end at once with the reason, and
// a refused open leaves no phase.
TEST_F(PhaseGraphWalkTest, ListsPosingAsRecordsOrSlotsAreRefused) {
    auto i32 = [](std::initializer_list<int32_t> values) {
        std::string out;
        for (int32_t v : values) out.append(reinterpret_cast<const char*>(&v), 4);
        return out;
    };
    const std::string emptyTables = [&] {
        std::string out;
        for (int c = 0; c < kClassPhase; c++) out += i32({1, 0});
        return out;
    }();
    const std::string endless = i32({2, 32, 0, 0x7FFFFFFF});  // list of ids, no bytes each
    TempDir dir;
    const std::string records = dir.file("records.cxi"), slots = dir.file("slots.cxi");
    ASSERT_TRUE(WriteGzip(records, i32({kClassPhase + 1}) + emptyTables + endless));
    ASSERT_TRUE(WriteGzip(slots, i32({kClassPhase + 1}) + emptyTables + i32({1, 1, 1, kPhInputs + 1}) +
                                     i32({1, 0, 1, 0, 1, 0, 1, 0}) + endless));
    for (const std::string& file : {records, slots})
        for (bool open : {false, true}) {
            SCOPED_TRACE(file + (open ? " PerformOpen" : " Load"));
            CvxI scene(1);
            EXPECT_EQ(open ? scene.PerformOpen(file.c_str(), 0) : scene.Load(file.c_str()), 0);
            EXPECT_NE(std::string(load_error_message).find("bad element length 0"), std::string::npos)
                << load_error_message;
            if (open) {
                EXPECT_EQ(scene.NPhase(), 0);
            }
        }
}

// A ladder of diamonds has 2^25 paths from its root to its top; every walk
// still looks at each phase a few times, and each phase runs once.
TEST_F(PhaseGraphWalkTest, ALadderOfDiamondsIsWalkedOncePerPhase) {
    const int top = app->NewPhase(kKindCleanStart);
    int left = top, right = top;
    for (int rung = 0; rung < 25; rung++) {
        int l = app->NewPhase(kKindCleanStart), r = app->NewPhase(kKindCleanStart);
        for (int to : {l, r}) {
            ASSERT_EQ(app->SetPhaseInputID(to, 0, app->GetPhaseID(left)), 1);
            ASSERT_EQ(app->SetPhaseInputID(to, 1, app->GetPhaseID(right)), 1);
        }
        left = l, right = r;
    }
    const int root = app->NewPhase(kKindCleanStart);
    ASSERT_EQ(app->SetPhaseInputID(root, 0, app->GetPhaseID(left)), 1);
    ASSERT_EQ(app->SetPhaseInputID(root, 1, app->GetPhaseID(right)), 1);
    app->SetRootPhase(root);
    const int n = app->NPhase();
    ASSERT_EQ(n, 52);
    const int64_t edges = 2 * (n - 1);

    auto cost = [&](auto&& walk) {
        const int64_t before = app->PhaseVisits();
        walk();
        return app->PhaseVisits() - before;
    };
    EXPECT_LE(cost([&] { EXPECT_EQ(app->LoopCheck(), 0); }), 2 * (n + edges));
    EXPECT_LE(cost([&] { EXPECT_EQ(app->BreakPhaseLoops(), 0); }), 2 * (n + edges));
    EXPECT_LE(cost([&] { EXPECT_EQ(app->PhaseUsedByRoot(top), 1); }), 2 * (n + edges));
    // Nothing feeds from the root: a walk down from anywhere finds no use.
    app->SetRootPhase(top);
    EXPECT_LE(cost([&] { EXPECT_EQ(app->PhaseUsedByRoot(root), 0); }), 2 * (n + edges));
    app->SetRootPhase(root);

    // Each phase that runs makes its own view, as long as its input-0
    // chain; the walk itself visits each phase once.
    EXPECT_LE(cost([&] { EXPECT_EQ(app->SolveScene(), 1); }), int64_t(n) * n);
    for (int p = 0; p < n; p++) {
        RString name;
        app->GetPhaseName(p, name);
        EXPECT_EQ(Count("Working on " + std::string(name)), 1) << name;
    }
    EXPECT_EQ(lines.front(), "Working on Phase1");
    EXPECT_LE(cost([&] { EXPECT_EQ(app->HasPhaseBeenRun(root), 1); }), 2 * (n + edges));

    // Clearing the top reruns it and the phases that reach it first on slot
    // 0. Each other phase finds its inputs' flags set again by the time it
    // is asked, and counts as run.
    app->SetPhaseHasBeenRun(top, 0);
    lines.clear();
    EXPECT_LE(cost([&] { EXPECT_EQ(app->SolveScene(), 1); }), int64_t(n) * n);
    std::vector<std::string> expected{"Working on Phase1"};
    for (int rung = 0; rung < 25; rung++)
        expected.push_back("Working on Phase" + std::to_string(2 * rung + 2));
    expected.push_back("Working on Phase52");
    expected.push_back("Solved all phases from root.");
    EXPECT_EQ(lines, expected);
}

// A chain of 8000 phases opens, builds its root's view and answers the
// graph questions in work proportional to its length, with no recursion
// that deep.
TEST_F(PhaseGraphWalkTest, ALongChainOpensInLinearWork) {
    const int n = 8000;
    {
        // Copies of one record, each fed by the one before.
        UndoSuspender quiet(app);
        ASSERT_EQ(app->NewPhase(kKindCleanStart), 0);
        for (int k = 1; k < n; k++) {
            ASSERT_TRUE(app->SetTree(app->GetTree(kClassPhase, 0)->Clone(), kClassPhase, k));
            app->SetRUID(CreateNewRUID(), kClassPhase, k, kPhID);
            app->SetRUID(app->GetPhaseID(k - 1), kClassPhase, k, kPhInputs, 0);
        }
        app->SetRootPhase(n - 1);
    }
    TempDir dir;
    std::string path = dir.file("chain.cxi");
    ASSERT_EQ(app->SaveLevel(path.c_str(), 1), 1);

    CvxI* other = new CvxI(1);
    int64_t before = other->PhaseVisits();
    ASSERT_EQ(other->PerformOpen(path.c_str(), 0), 1);
    EXPECT_LE(other->PhaseVisits() - before, 8 * n);
    ASSERT_EQ(other->NPhase(), n);
    EXPECT_EQ(other->GetPhaseInputID(n - 1, 0), other->GetPhaseID(n - 2));

    before = other->PhaseVisits();
    EXPECT_EQ(other->LoopCheck(), 0);
    EXPECT_EQ(other->PhaseUsedByRoot(0), 1);
    {
        UndoSuspender quiet(other);
        for (int k = 0; k < n; k++) other->SetPhaseHasBeenRun(k, 1);
        EXPECT_EQ(other->HasPhaseBeenRun(n - 1), 1);
        other->FlushAllPhases();
        EXPECT_EQ(other->HasPhaseBeenRun(n - 1), 0);
    }
    {
        std::unique_ptr<Phase> root(other->GetPhase(n - 1));
        int depth = 0;
        for (Phase* q = root.get(); auto* b = dynamic_cast<BasePhase*>(q); q = b->input0) depth++;
        EXPECT_EQ(depth, n);
        EXPECT_EQ(root->GetShotStart(0), app->GetShotStart(0));
    }
    EXPECT_LE(other->PhaseVisits() - before, 16 * n);
    delete other;
}

}  // namespace
}  // namespace corvex::test
