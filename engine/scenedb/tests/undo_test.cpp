// Undo records and transactions: accept, cancel, merge, dialogs, whole-tree
// transactions, branching redo, the limits and the menu texts.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "engine/prefs/prefs.h"
#include "engine/scenedb/scene.h"
#include "engine/scenedb/undo_records.h"
#include "testsupport/testsupport.h"

namespace {

using corvex::test::Rng;

constexpr int64_t kMiB = 1024 * 1024;

// A record of a given size whose undo and redo only count.
class SizedUndo : public IUndo {
public:
    SizedUndo(int64_t size, int* alive = nullptr) : size_(size), alive_(alive) {
        if (alive_) ++*alive_;
    }
    ~SizedUndo() override {
        if (alive_) --*alive_;
    }
    void Undo() override { undone++; }
    void Redo() override { undone--; }
    void Name(RString& out) override { out = "Sized"; }
    int64_t Size() override { return size_; }
    int undone = 0;

private:
    int64_t size_;
    int* alive_;
};

class Undo : public ::testing::Test {
protected:
    void SetUp() override {
        ResetPrefs(1);
        SetPrefI(387, 1);  // the branching question counts as answered
        UndoSuspender q(&s);
        s.Sprout(0);
        for (int i = 0; i < 4; i++) s.Sprout(0, i);
    }
    void TearDown() override {
        delete prefs;
        prefs = nullptr;
    }
    void Step(const char* text, int value, int attr = 0) {
        s.Begin();
        s.SetI(value, 0, 0, attr);
        s.Accept(text);
    }
    void SizedStep(int64_t size) {
        s.Begin();
        s.Put(new SizedUndo(size));
        s.Accept("Sized");
    }
    std::string Dump() { return std::string(s.DumpText()); }
    Scene s;
};

TEST_F(Undo, AcceptCancelAndCounts) {
    s.Begin();
    s.SetI(1, 0, 0, 0);
    s.Cancel();
    EXPECT_EQ(s.GetType(0, 0, 0), 0);
    EXPECT_EQ(s.UndoCount(), 0);
    s.Accept("nothing");  // empty: no step, no count
    EXPECT_EQ(s.UndoCount(), 0);
    EXPECT_EQ(s.changeCount, 0);
    Step("one", 1);
    EXPECT_EQ(s.UndoCount(), 1);
    EXPECT_EQ(s.changeCount, 1);
    EXPECT_EQ(s.editSerial, 1);
    EXPECT_EQ(s.transState, 0);
    s.UndoScene(0);
    EXPECT_EQ(s.changeCount, 2);
    EXPECT_EQ(s.editSerial, 2);
    EXPECT_EQ(s.RedoCount(), 1);
    s.RedoScene();
    EXPECT_EQ(s.GetI(0, 0, 0), 1);
    EXPECT_EQ(s.changeCount, 3);
    s.RedoScene();  // nothing left to redo
    EXPECT_EQ(s.changeCount, 3);
}

TEST_F(Undo, RetractTakesBackTheCount) {
    int before = s.changeCount;
    Step("preview", 5);
    s.UndoScene(1);
    EXPECT_EQ(s.changeCount, before);
    EXPECT_EQ(s.GetType(0, 0, 0), 0);
}

TEST_F(Undo, ContinueMergesEditsOfTheSameName) {
    for (int v = 1; v <= 3; v++) {
        s.Continue("Move");
        s.SetI(v, 0, 0, 0);
        s.Accept("Move");
    }
    EXPECT_EQ(s.UndoCount(), 1);
    EXPECT_EQ(s.changeCount, 1);
    RString text;
    EXPECT_EQ(s.UndoType(text, 0), 1);
    EXPECT_STREQ(text, "Move");
    s.UndoScene(0);
    EXPECT_EQ(s.GetType(0, 0, 0), 0);
    // Another name opens a new step.
    Step("Move", 1);
    int steps = s.UndoCount();
    s.Continue("Rotate");
    s.SetI(2, 0, 0, 1);
    s.Accept("Rotate");
    EXPECT_EQ(s.UndoCount(), steps + 1);
}

TEST_F(Undo, ContinueRightAfterDlgStartActsAsBegin) {
    Step("Move", 1);
    s.DlgStart();
    s.Continue("Move");
    s.SetI(2, 0, 0, 0);
    s.Accept("Move");
    EXPECT_EQ(s.UndoCount(), 2);
    s.DlgCancel();
    EXPECT_EQ(s.GetI(0, 0, 0), 1);
}

TEST_F(Undo, SubCancelKeepsRecordsBelowTheMark) {
    s.Begin();
    s.SetI(1, 0, 0, 0);
    s.SubStart();
    s.SetI(2, 0, 0, 1);
    s.SetI(3, 0, 0, 0);
    s.SubCancel();
    EXPECT_EQ(s.PendingCount(), 1);
    EXPECT_EQ(s.GetI(0, 0, 0), 1);
    EXPECT_EQ(s.GetType(0, 0, 1), 0);
    s.Accept("x");
}

TEST_F(Undo, StepLimit) {
    SetPrefI(24, 3);
    for (int k = 1; k <= 5; k++) Step("s", k, k);
    EXPECT_EQ(s.UndoCount(), 3);
    while (s.UndoCount()) s.UndoScene(0);
    // Steps 1 and 2 were dropped: their values stay.
    EXPECT_EQ(s.GetI(0, 0, 1), 1);
    EXPECT_EQ(s.GetI(0, 0, 2), 2);
    EXPECT_EQ(s.GetType(0, 0, 3), 0);
}

TEST_F(Undo, MemoryLimitKeepsOverageThenDropsDownToTheMinimum) {
    SetPrefI(348, 1);  // MiB kept whole
    SetPrefI(349, 1);  // MiB of older steps allowed
    SetPrefI(347, 2);
    // Half-MiB steps: the newest three cross 1 MiB; older ones stay while
    // they total less than 1 MiB.
    const int expected[] = {1, 2, 3, 4, 4, 4};
    for (int k = 0; k < 6; k++) {
        SizedStep(kMiB / 2);
        EXPECT_EQ(s.UndoCount(), expected[k]) << "after step " << k + 1;
    }
    // The minimum wins over the overage rule.
    SetPrefI(347, 6);
    for (int k = 0; k < 3; k++) SizedStep(kMiB / 2);
    EXPECT_EQ(s.UndoCount(), 6);
    // One huge step: everything older reaches the overage at once, and goes
    // down to the minimum.
    SetPrefI(347, 2);
    SizedStep(3 * kMiB);
    EXPECT_EQ(s.UndoCount(), 2);
}

TEST_F(Undo, SizeSuffixInMenuTexts) {
    const struct {
        int64_t size;
        const char* text;
    } cases[] = {{kMiB, "Sized"},
                 {kMiB + kMiB / 2, "Sized (1.5mb)"},
                 {10 * kMiB, "Sized (10.0mb)"},
                 {25 * kMiB, "Sized (25mb)"}};
    for (const auto& c : cases) {
        SizedStep(c.size);
        RString text("> ");
        EXPECT_EQ(s.UndoType(text, 0), 1);
        EXPECT_STREQ(text, (std::string("> ") + c.text).c_str());
    }
    RString none;
    EXPECT_EQ(s.UndoType(none, 4), 0);
    s.UndoScene(0);
    RString redo;
    EXPECT_EQ(s.RedoType(redo, 0), 1);
    EXPECT_STREQ(redo, "Sized (25mb)");
    EXPECT_EQ(s.RedoType(redo, 1), 0);
}

TEST_F(Undo, SuspendedPutDestroysTheRecord) {
    int alive = 0;
    s.undoSuspend++;
    EXPECT_EQ(s.Put(new SizedUndo(1, &alive)), 1);
    s.undoSuspend--;
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(s.PendingCount(), 0);
}

TEST_F(Undo, BranchingKeepsUndoneStepsAsABranch) {
    Step("A", 1, 0);
    Step("B", 2, 1);
    Step("C", 3, 2);
    s.UndoScene(0);
    s.UndoScene(0);
    s.SetBranchName("main");
    Step("D", 4, 3);
    ASSERT_EQ(s.UndoCount(), 3);
    auto* bp = dynamic_cast<BranchPoint*>(s.undos.At(1));
    ASSERT_NE(bp, nullptr);
    RString name;
    bp->Name(name);
    EXPECT_STREQ(name, "(2-way branch)");
    ASSERT_EQ(bp->BranchCount(), 1);
    EXPECT_EQ(bp->Branch(0)->Count(), 2);
    RString first;
    bp->Branch(0)->At(0)->Name(first);
    EXPECT_STREQ(first, "B");
    EXPECT_STREQ(s.BranchName(), "");
    EXPECT_EQ(s.RedoCount(), 0);
    s.UndoScene(0);  // D
    s.UndoScene(0);  // the branch point
    EXPECT_STREQ(s.BranchName(), "main");
    EXPECT_EQ(s.FirstRedoableIsBranch(), 1);
    EXPECT_EQ(s.GetI(0, 0, 0), 1);
    EXPECT_EQ(s.GetType(0, 0, 1), 0);
    // A second change here reuses the point from the redo list.
    Step("E", 5, 4);
    bp = dynamic_cast<BranchPoint*>(s.undos.At(1));
    ASSERT_NE(bp, nullptr);
    EXPECT_EQ(bp->BranchCount(), 2);
    bp->Name(name);
    EXPECT_STREQ(name, "(3-way branch)");
}

// Undoing one step and making another, again and again, adds a branch to the
// same branch point each time: the memory limit holds that point too, losing
// its oldest branches and keeping the newest.
TEST_F(Undo, ABranchPointThatKeepsGrowingIsHeldToTheMemoryLimit) {
    SetPrefI(348, 1);  // MiB
    SetPrefI(349, 1);  // MiB of overage
    constexpr int kRounds = 200;
    // Whether the record of each step still exists.
    std::vector<int> alive(kRounds + 1, 0);
    auto step = [&](int k) {
        s.Begin();
        s.Put(new SizedUndo(kMiB / 8, &alive[size_t(k)]));
        s.Accept("Sized");
    };
    step(0);
    for (int k = 1; k <= kRounds; k++) {
        s.UndoScene(0);
        step(k);
    }
    ASSERT_EQ(s.UndoCount(), 2);
    auto* bp = dynamic_cast<BranchPoint*>(s.undos.At(0));
    ASSERT_NE(bp, nullptr);
    // Two MiB of eighth-MiB records: the newest step and at most 15 branches.
    EXPECT_LE(s.undos.Size(), 2 * kMiB);
    EXPECT_LE(std::count(alive.begin(), alive.end(), 1), 16);
    EXPECT_EQ(alive[kRounds], 1);      // the newest step
    EXPECT_EQ(alive[kRounds - 1], 1);  // the newest branch
    EXPECT_EQ(alive[0], 0);            // the oldest branch
    s.FlushUndo();                     // before the counts go
}

TEST_F(Undo, WithoutBranchingUndoneStepsAreLost) {
    SetPrefI(386, 0);
    Step("A", 1, 0);
    Step("B", 2, 1);
    s.UndoScene(0);
    Step("C", 3, 2);
    EXPECT_EQ(s.UndoCount(), 2);
    EXPECT_EQ(s.RedoCount(), 0);
}

TEST_F(Undo, TheBranchingQuestionIsAskedOnceAndAnsweredNoInTheLibrary) {
    SetPrefI(387, 0);
    Step("A", 1, 0);
    s.UndoScene(0);
    Step("B", 2, 1);
    EXPECT_EQ(PrefI(387), 1);
    EXPECT_EQ(PrefI(386), 0);
    EXPECT_EQ(s.UndoCount(), 1);
    EXPECT_EQ(prefs->UndoCount() + prefs->PendingCount(), 0);  // written without records
}

// Changes recorded outside any step when an undo or redo comes (written
// with no transaction, or in one left open) were made on top of the newest
// step: they are taken back first, as a dialog's cancel does, so no record
// is left pointing into the nodes that the undone step takes away (and a
// later step drops with it).
TEST_F(Undo, UndoAndRedoTakeBackChangesNotYetAccepted) {
    SetPrefI(386, 0);  // no branching: a new step drops the undone ones
    s.Begin();
    s.Sprout(0, 1, 5);
    s.SetI(1, 0, 1, 5, 0);
    s.Accept("Table");
    s.SetI(7, 0, 1, 5, 1);  // no transaction
    s.UndoScene(0);
    EXPECT_EQ(s.PendingCount(), 0);
    EXPECT_EQ(s.GetType(0, 1, 5), kNodeNull);
    Step("Other", 3);  // drops the undone step and the table it holds
    s.UndoScene(0);
    EXPECT_EQ(s.GetType(0, 0, 0), kNodeNull);
    EXPECT_EQ(s.UndoCount(), 0);

    s.RedoScene();
    EXPECT_EQ(s.GetI(0, 0, 0), 3);
    s.UndoScene(0);
    s.Begin();
    s.SetI(9, 0, 2, 0);  // a transaction left open
    s.RedoScene();
    EXPECT_EQ(s.PendingCount(), 0);
    EXPECT_EQ(s.GetType(0, 2, 0), kNodeNull);
    EXPECT_EQ(s.GetI(0, 0, 0), 3);
    s.UndoScene(0);
    EXPECT_EQ(s.GetType(0, 0, 0), kNodeNull);

    // Nothing to undo: what is pending stays.
    s.SetI(4, 0, 3, 0);
    s.UndoScene(0);
    EXPECT_EQ(s.PendingCount(), 1);
    EXPECT_EQ(s.GetI(0, 3, 0), 4);
}

TEST_F(Undo, DialogTransactions) {
    Step("before", 9, 3);
    std::string atStart = Dump();
    s.DlgStart();
    for (int k = 0; k < 3; k++) Step("inner", k + 1, k);
    EXPECT_EQ(s.UndoCount(), 4);
    // Undo cannot reach below the floor.
    s.UndoScene(0);
    s.UndoScene(0);
    s.UndoScene(0);
    s.UndoScene(0);
    EXPECT_EQ(s.UndoCount(), 1);
    s.RedoScene();
    s.RedoScene();
    s.RedoScene();
    s.DlgCancel();
    EXPECT_EQ(Dump(), atStart);
    EXPECT_EQ(s.UndoCount(), 1);
    EXPECT_EQ(s.dialogFloor, -1);

    s.DlgStart();
    for (int k = 0; k < 3; k++) Step("inner", k + 1, k);
    std::string atEnd = Dump();
    s.DlgAccept("Dialog");
    ASSERT_EQ(s.UndoCount(), 2);
    RString text;
    s.UndoType(text, 0);
    EXPECT_STREQ(text, "Dialog");
    s.UndoScene(0);
    EXPECT_EQ(Dump(), atStart);
    s.RedoScene();
    EXPECT_EQ(Dump(), atEnd);
}

TEST_F(Undo, DialogOpenedWhileSuspendedRecordsInsideButKeepsNothing) {
    s.undoSuspend = 1;
    s.DlgStart();
    EXPECT_EQ(s.undoSuspend, 0);
    Step("inner", 1, 0);
    EXPECT_EQ(s.UndoCount(), 1);
    s.DlgAccept("Dialog");
    EXPECT_EQ(s.undoSuspend, 1);
    EXPECT_EQ(s.UndoCount(), 0);
    EXPECT_EQ(s.GetI(0, 0, 0), 1);
    s.undoSuspend = 0;
}

TEST_F(Undo, WholeTreeTransactions) {
    Step("A", 1, 0);
    NodeTab* original = s.Root();
    ASSERT_EQ(s.MondoBegin(), 1);
    EXPECT_NE(s.Root(), original);
    s.SetI(2, 0, 0, 0);
    s.SetI(3, 0, 1, 0);
    EXPECT_EQ(s.PendingCount(), 1);  // only the whole-tree record
    s.MondoCancel();
    EXPECT_EQ(s.Root(), original);
    EXPECT_EQ(s.GetI(0, 0, 0), 1);
    EXPECT_EQ(s.undoSuspend, 0);

    ASSERT_EQ(s.MondoBegin(), 1);
    NodeTab* changed = s.Root();
    s.SetI(2, 0, 0, 0);
    s.MondoAccept("Auto-track");
    EXPECT_EQ(s.UndoCount(), 2);
    EXPECT_EQ(s.undoSuspend, 0);
    s.UndoScene(0);
    EXPECT_EQ(s.Root(), original);  // trees swap without copying
    EXPECT_EQ(s.GetI(0, 0, 0), 1);
    s.RedoScene();
    EXPECT_EQ(s.Root(), changed);
    EXPECT_EQ(s.GetI(0, 0, 0), 2);
    s.UndoScene(0);
    s.UndoScene(0);
    EXPECT_EQ(s.GetType(0, 0, 0), 0);
}

// An ordinary transaction opened inside a whole-tree one changes the state;
// accepting or cancelling the whole-tree transaction must still turn
// recording back on.
TEST_F(Undo, WholeTreeTransactionEndsRecordingSuspensionWhateverTheState) {
    struct Case {
        const char* name;
        void (*inner)(Scene&);
        bool cancel;
    } cases[] = {
        {"Begin then accept", [](Scene& sc) { sc.Begin(); }, false},
        {"Continue then accept", [](Scene& sc) { sc.Continue("A"); }, false},
        {"Accept then accept", [](Scene& sc) { sc.Accept("inner"); }, false},
        {"Begin then cancel", [](Scene& sc) { sc.Begin(); }, true},
        {"Continue then cancel", [](Scene& sc) { sc.Continue("A"); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene sc;
        {
            UndoSuspender q(&sc);
            sc.Sprout(0);
            sc.Sprout(0, 0);
        }
        sc.Begin();
        sc.SetI(1, 0, 0, 0);
        sc.Accept("A");
        ASSERT_EQ(sc.MondoBegin(), 1);
        sc.SetI(2, 0, 0, 0);
        c.inner(sc);
        if (c.cancel)
            sc.MondoCancel();
        else
            sc.MondoAccept("Whole");
        EXPECT_EQ(sc.undoSuspend, 0);
        // Later changes are recorded again.
        int before = sc.UndoCount();
        sc.Begin();
        sc.SetI(5, 0, 0, 1);
        sc.Accept("After");
        EXPECT_EQ(sc.UndoCount(), before + 1);
        sc.UndoScene(0);
        EXPECT_EQ(sc.GetSafeType(0, 0, 1), 0);
    }
}

// Ending a whole-tree transaction that never began (no MondoBegin, or one
// that failed) leaves the suspension depth as it was, so recording comes
// back when the suspender that was open around it ends.
TEST_F(Undo, WholeTreeEndWithoutABeginLeavesTheDepthAlone) {
    for (bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancel" : "accept");
        {
            UndoSuspender q(&s);
            if (cancel)
                s.MondoCancel();
            else
                s.MondoAccept("Whole");
            EXPECT_EQ(s.undoSuspend, 1);
        }
        EXPECT_EQ(s.undoSuspend, 0);
        const int before = s.UndoCount();
        Step("After", 9, 2);
        EXPECT_EQ(s.UndoCount(), before + 1);
        // A begun one nested in the suspender still ends its own suspension.
        {
            UndoSuspender q(&s);
            ASSERT_EQ(s.MondoBegin(), 1);
            EXPECT_EQ(s.undoSuspend, 2);
            if (cancel)
                s.MondoCancel();
            else
                s.MondoAccept("Whole");
            EXPECT_EQ(s.undoSuspend, 1);
        }
        EXPECT_EQ(s.undoSuspend, 0);
    }
}

TEST_F(Undo, ReduceUndoMemoryDropsTheOldestStep) {
    EXPECT_EQ(s.ReduceUndoMemory(), 0);
    Step("A", 1, 0);
    Step("B", 2, 1);
    EXPECT_EQ(s.ReduceUndoMemory(), 1);
    EXPECT_EQ(s.UndoCount(), 1);
    s.DlgStart();
    EXPECT_EQ(s.ReduceUndoMemory(), 0);
    s.DlgCancel();
    Scene::SetCurrent(&s);
    EXPECT_EQ(Scene::Current(), &s);
    Scene::SetCurrent(nullptr);
}

TEST_F(Undo, ListTexts) {
    UndoList empty;
    RString out;
    empty.Summary(out);
    EXPECT_STREQ(out, "(no undo items?)");
    UndoList l;
    l.Append(new SizedUndo(10));
    l.Summary(out);
    EXPECT_STREQ(out, "Sized");
    l.Append(new SizedUndo(2 * kMiB));
    l.Append(new SizedUndo(20));
    l.Summary(out);
    EXPECT_STREQ(out, "Sized + 2 more");
    l.Describe(out);
    EXPECT_STREQ(out, "Sized\r\nSized (2.0mb)\r\nSized\r");
    l.name = "named";
    l.Summary(out);
    EXPECT_STREQ(out, "named");
    // A long list keeps its first head and last tail lines.
    SetPrefI(389, 2);
    SetPrefI(390, 1);
    for (int i = 0; i < 3; i++) l.Append(new SizedUndo(1));
    l.Describe(out);
    EXPECT_STREQ(out, "Sized\r\nSized (2.0mb)\r\n...\r\nSized\r");

    // Head and tail are stored as given and held to 100 lines each; the largest
    // ints made their sum overflow.
    SetPrefI(389, INT_MAX);
    SetPrefI(390, INT_MAX);
    UndoList big;
    for (int i = 0; i < 202; i++) big.Append(new SizedUndo(1));
    big.Describe(out);
    std::string text(out);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 200);
    EXPECT_EQ(text.substr(100 * 7, 6), "...\r\nS");
    SetPrefI(389, 7);
    SetPrefI(390, 4);

    corvex::test::TempDir dir;
    Step("A", 1);
    s.Begin();
    s.Put(new SizedUndo(3 * kMiB));
    ASSERT_EQ(s.DumpUndo(dir.file("undo.txt").c_str()), 1);
    s.Cancel();
    EXPECT_EQ(corvex::test::ReadFile(dir.file("undo.txt")),
              "List Undoable (1 items):\n   0: A (40 by)\n"
              "List Pending (1 items):\n   0: Sized (3.00 MB)\n"
              "List Redoable (0 items):\n");
}

// ---- Random edits ----

// Applies one random edit to a store laid out as classes 0-2 of item tables,
// each item with int, double and string attributes and a list at attribute 5.
class Editor {
public:
    Editor(Scene& s, Scene& other) : s_(s), other_(other) {}

    void Build(Scene& t) {
        UndoSuspender q(&t);
        for (int c = 0; c < 3; c++) {
            t.Sprout(c);
            for (int i = 0; i < 4; i++) NewItem(t, c, i);
        }
    }

    void Edit(int n) {
        std::mt19937_64& r = Rng();
        int c = int(r() % 3);
        int items = s_.GetCount(c);
        int i = items ? int(r() % items) : 0;
        int a = int(r() % 6);
        int op = int(r() % 15);
        if (op == 14) {
            s_.MondoBegin();
            s_.SetI(int(r()), c, i, 0);
            s_.Delete(1, c, i, 5, 0);
            s_.MondoAccept("mondo");
            return;
        }
        s_.Begin();
        switch (op) {
            case 0:
                s_.SetI(int(r() % 1000), c, i, a);
                break;
            case 1:
                s_.SetD(double(r() % 1000) / 8, c, i, a);
                break;
            case 2:
                s_.SetS(n % 2 ? "x" : "a longer text that lives on the heap", c, i, a);
                break;
            case 3:
                s_.SetI(int(r() % 1000), c, i, 5, int(r() % 12));
                break;
            case 4:
                s_.Insert(1 + int(r() % 3), c, i, 5, int(r() % 8));
                break;
            case 5:
                s_.Delete(1 + int(r() % 3), c, i, 5, int(r() % 8));
                break;
            case 6:
                s_.Insert(1 + int(r() % 2), c, i, a);
                break;
            case 7:
                s_.Delete(1 + int(r() % 2), c, i, a);
                break;
            case 8:
                s_.SwapWithNext(c, i, 5, int(r() % 4));
                break;
            case 9:
                s_.SwapWithNext(c, i);
                break;
            case 10: {
                NodeHdr* src = s_.GetTree(c, (i + 1) % (items ? items : 1));
                s_.SetTree(src ? src->Clone() : nullptr, c, i);
                break;
            }
            case 11: {
                int d = int(r() % 100);
                s_.SetList(kTypeInt, &d, 4, c, i, 5);
                break;
            }
            case 12: {
                int d = int(r() % 100);
                s_.SetDefault(kTypeInt, &d, 4, c, i, 5);
                break;
            }
            case 13:
                s_.Graft(2, &other_, c, items, -1, c, 0, -1);
                break;
        }
        s_.Accept("edit");
    }

private:
    void NewItem(Scene& t, int c, int i) {
        t.Sprout(c, i);
        t.SetI(i, c, i, 0);
        t.SetD(i * 0.5, c, i, 1);
        t.SetS("item", c, i, 2);
        int d = -1;
        t.SetList(kTypeInt, &d, 4, c, i, 5);
        for (int e = 0; e < 4; e++) t.SetI(e, c, i, 5, e);
    }
    Scene& s_;
    Scene& other_;
};

TEST_F(Undo, FiftyRandomEditsUndoAndRedoExactly) {
    Scene base, other;
    Editor ed(base, other);
    ed.Build(base);
    ed.Build(other);
    std::vector<std::string> dumps{std::string(base.DumpText())};
    for (int n = 0; n < 50; n++) {
        int before = base.UndoCount();
        ed.Edit(n);
        if (base.UndoCount() == before) continue;  // an edit that changed nothing
        dumps.push_back(std::string(base.DumpText()));
    }
    ASSERT_GE(base.UndoCount(), 40);
    ASSERT_EQ(size_t(base.UndoCount()) + 1, dumps.size());
    for (size_t k = dumps.size() - 1; k > 0; k--) {
        base.UndoScene(0);
        ASSERT_EQ(std::string(base.DumpText()), dumps[k - 1]) << "undo back to step " << k - 1;
    }
    for (size_t k = 1; k < dumps.size(); k++) {
        base.RedoScene();
        ASSERT_EQ(std::string(base.DumpText()), dumps[k]) << "redo of step " << k;
    }
}

TEST_F(Undo, LimitedHistoryStillUndoesToTheOldestKeptStep) {
    SetPrefI(24, 10);
    Scene base, other;
    Editor ed(base, other);
    ed.Build(base);
    ed.Build(other);
    std::vector<std::string> dumps{std::string(base.DumpText())};
    for (int n = 0; n < 40; n++) {
        int serial = base.editSerial;
        ed.Edit(n);
        if (base.editSerial != serial) dumps.push_back(std::string(base.DumpText()));
    }
    ASSERT_EQ(base.UndoCount(), 10);
    for (int k = 0; k < 10; k++) base.UndoScene(0);
    EXPECT_EQ(std::string(base.DumpText()), dumps[dumps.size() - 11]);
    base.UndoScene(0);  // nothing older is kept
    EXPECT_EQ(std::string(base.DumpText()), dumps[dumps.size() - 11]);
}

}  // namespace
