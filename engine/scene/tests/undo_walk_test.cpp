// Random edits through the accessors, then undo of all of them and redo of
// all of them: each step must bring back exactly the scene it left.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_cache.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using corvex::test::FreshSceneTest;
using corvex::test::Rng;
using corvex::test::TempDir;

// SeveralUndoRedo takes these two codes, and the walk counts on one call moving the scene by
// exactly one recorded step.
constexpr int kUndoOne = 51401;
constexpr int kRedoOne = 51451;

// The fixture keeps its own model of the history next to the application's. `done` holds a
// snapshot for the starting state and one per undoable step, and `undone` those that can be
// redone. Step makes one random move, updates the model in the way the undo system should have
// behaved, and compares the scene with it.
class UndoWalk : public FreshSceneTest {
protected:
    void SetUp() override {
        // The base set-up has to come first, because the lines below already use `app`.
        FreshSceneTest::SetUp();
        SetPrefI(24, 100000);  // no step limit
        SetPrefI(386, 0);      // no branching: a new edit after undos drops them
        SetPrefI(387, 1);
        // The history starts empty, so that UndoCount() can later be compared directly with the
        // number of snapshots.
        app->FlushUndo();
    }

    // Everything stored, and the derived state that undo must bring along.
    std::string Snap() {
        // The dump is copied into a string of its own, so a snapshot stays as it was while the
        // scene goes on changing.
        std::string s(app->DumpText());
        char line[160];
        // One cache per tracker, each paired with its tracker.
        int paired = 0;
        // A cache that is absent, or that carries another tracker's number or id, lowers the
        // count. A mismatch brought about by undo therefore shows up as a different snapshot line.
        for (TkInt t = 0, n = app->TNTracker(); t < n; t++) {
            const TrackerCache* c = app->GetTrackerCache(t);
            paired += c && c->tracker == t && c->runId == app->GetTrackerID(t) ? 1 : 0;
        }
        // The fixed text takes 55 characters and six 32-bit numbers at most 66 more, so the line
        // fits its 160 bytes with the final zero.
        std::snprintf(line, sizeof line,
                      "active %d shot %d trackers %d paired %d selected %d shot caches %d\n", app->activeObj,
                      app->activeShot, app->TNTracker(), paired, app->NSelected(), app->NShotCache());
        s += line;
        return s;
    }

    // The lines where two snapshots differ, for a readable failure.
    static std::string Diff(const std::string& a, const std::string& b) {
        // An empty result means that the split lines agree, which is what the assertions test for.
        // A closing newline adds no line of its own, so "a\n" and "a" split alike.
        std::vector<std::string> la, lb;
        for (auto* p : {&a, &b}) {
            auto& out = p == &a ? la : lb;
            size_t at = 0;
            while (at < p->size()) {
                size_t nl = p->find('\n', at);
                // A last line without a newline runs to the end of the text; `at` then becomes
                // size() + 1, which ends the loop.
                if (nl == std::string::npos) nl = p->size();
                out.push_back(p->substr(at, nl - at));
                at = nl + 1;
            }
        }
        std::string d;
        int shown = 0;
        // Lines are paired by position, so one inserted line makes the lines after it differ as
        // well. The shorter side is filled up with "(none)".
        for (size_t i = 0; i < la.size() || i < lb.size(); i++) {
            const std::string x = i < la.size() ? la[i] : "(none)", y = i < lb.size() ? lb[i] : "(none)";
            if (x == y) continue;
            d += "now: " + x + "\nwas: " + y + "\n";
            // Six differing pairs are enough for a message; a shifted dump could otherwise print
            // the whole scene.
            if (++shown == 6) break;
        }
        return d;
    }

    // Gives 0 to n - 1, and 0 without drawing a number when n is 0 or less. Callers with a
    // possibly empty list must test for that first, since 0 would then name an element that does
    // not exist.
    int Pick(int n) { return n > 0 ? int(Rng()() % uint64_t(n)) : 0; }

    const char* Name() {
        // Static, because the pointer handed out must outlive the call. The 300 characters
        // exercise long names, beside an empty one, a very short one and one that keeps coming
        // back.
        static const std::string kLong(300, 'n');
        switch (Pick(4)) {
            case 0:
                return "";
            case 1:
                return "x";
            case 2:
                return "Tracker named again";
            default:
                return kLong.c_str();
        }
    }

    // One edit of the open transaction; 0 when it had nothing to act on.
    int Edit() {
        // The counts are read before the edit, so the indices picked from them are valid at that
        // moment. Step does not use the result; it tells from UndoCount() whether something was
        // recorded.
        CvxI& a = *app;
        const int nt = a.TNTracker(), no = a.NObj(), nm = a.NMesh(), ns = a.NShot();
        // Draws 0 to 20. There is no case 12, so that number ends in the default branch with the
        // field of view and the object name.
        const int op = Pick(21);
        // Logged before the edit runs, so that an edit that fails is already in the trace.
        trace += std::to_string(op) + " ";
        switch (op) {
            case 0:
                a.NewTracker(Pick(no));
                return 1;
            case 1: {
                if (!nt) return 0;
                Tab<int> list;
                list.Append(Pick(nt));
                a.DeleteSelectedTrackers(&list);
                return 1;
            }
            case 2:
                if (!nt) return 0;
                a.SetTrackerName(Pick(nt), Name());
                return 1;
            case 3:
                if (!nt) return 0;
                // Both coordinates run from -1 to 0.98 in steps of 0.02: a draw of 0 gives 0 / 50
                // - 1 = -1, and 99 gives 1.98 - 1 = 0.98. The keys fall on frames 0 to 39.
                a.SetTrackerKey(Pick(nt), Pick(40), PoinT(Pick(100) / 50.0 - 1, Pick(100) / 50.0 - 1), 0);
                return 1;
            case 4:
                if (!nt) return 0;
                a.SetSelected(Pick(nt), Pick(2));
                return 1;
            case 5:
                a.NewObj(1);
                return 1;
            case 6: {
                Pint o = Pick(no);
                // The call reports for itself whether the object was deleted, so a refusal counts
                // as nothing done.
                return a.DeleteObj(o);
            }
            case 7: {
                Mint m = a.NewMesh();
                a.SetMeshName(m, Name());
                return 1;
            }
            case 8:
                if (!nm) return 0;
                a.KillMesh(Pick(nm));
                return 1;
            case 9:
                a.SetShotName(Pick(ns), Name());
                return 1;
            case 10: {
                ShInt s = Pick(ns);
                // Starts are drawn from 0 to 19 and ends from 20 to 99, so a start set here stays
                // below an end set here, whichever comes first.
                if (Pick(2))
                    a.SetShotStart(s, Pick(20));
                else
                    a.SetShotEnd(s, 20 + Pick(80));
                return 1;
            }
            case 11:
                a.SetActiveObject(Pick(no));
                return 1;
            case 13: {
                int p = a.AddExtra();
                a.SetExtraName(p, Name());
                a.SetExtraPos(p, 0, Vector(Pick(10), Pick(10), Pick(10)));
                return 1;
            }
            case 14:
                if (!a.NExtra()) return 0;
                a.KillExtra(Pick(a.NExtra()));
                return 1;
            case 15: {
                int l = a.NewLight();
                a.SetLightName(l, Name());
                return 1;
            }
            case 16:
                if (!a.NLight()) return 0;
                a.KillLight(Pick(a.NLight()));
                return 1;
            case 17: {
                int f = a.NewFlex();
                a.SetFlexName(f, Name());
                return 1;
            }
            case 18:
                if (!a.NFlex()) return 0;
                a.DeleteFlex(Pick(a.NFlex()));
                return 1;
            case 19: {
                const int sets = a.NPrepSet(), how = Pick(4);
                // Without a set to work on, a new one is saved whatever was drawn. Otherwise a
                // draw of 0 saves, 1 and 2 make a set current and rename it, and 3 deletes one.
                if (how == 0 || !sets) {
                    const ShInt s = Pick(ns);
                    a.SaveAsPrepSet(s, a.NewPrepSet(s, Name()));
                } else if (how < 3) {
                    const int set = Pick(sets);
                    // A set belongs to a shot, so the shot is looked up from the set instead of
                    // being picked on its own.
                    a.SetCurrentPrepSet(a.GetPrepSetShot(set), set);
                    a.SetPrepSetName(set, Name());
                } else {
                    a.DeletePrepSet(Pick(sets));
                }
                return 1;
            }
            case 20:
                // Three draws in four do nothing, which keeps the number of cameras, and with it
                // the size of the snapshots, low.
                if (Pick(4)) return 0;
                a.NewCamera();
                return 1;
            default:
                // The value lies between 0.5 and 1.49, so it stays above zero.
                a.SetObjFOV(Pick(no), Pick(40), 0.5 + Pick(100) / 100.0, 2);
                a.SetObjName(Pick(no), Name());
                return 1;
        }
    }

    std::string trace;  // the edits of the steps so far, for a failure's message
    // The last 200 characters of the trace. The size is tested first because the subtraction is
    // unsigned and would wrap on a short trace, and substr throws for a start past the end.
    std::string Recent() const { return trace.substr(trace.size() > 200 ? trace.size() - 200 : 0); }
    // The state after every accepted step, the first the state before any.
    std::vector<std::string> done;
    std::vector<std::string> undone;  // the next to redo last

    // Counts the selected trackers of the active object one by one, as an independent figure to
    // hold against NSelected().
    int FreshSelected() {
        int n = 0;
        for (int i = 0, c = app->NTracker(app->activeObj); i < c; i++)
            n += app->IsSelected(app->Tracker(app->activeObj, i)) ? 1 : 0;
        return n;
    }

    // Brings the model up to date after a new step. The redo list must be empty by then, and the
    // snapshots must outnumber the undo steps by one, for the state before the first step.
    void Accepted() {
        ASSERT_EQ(app->NSelected(), FreshSelected()) << Recent();
        ASSERT_EQ(app->RedoCount(), 0) << "a new step keeps the redo list";
        undone.clear();
        done.push_back(Snap());
        ASSERT_EQ(size_t(app->UndoCount()) + 1, done.size());
    }

    // Branches that settle the model themselves return. Those that may have added a step break out
    // of the switch and share the check at the end. The function returns void because the ASSERT
    // macros leave it with a plain return.
    void Step(const TempDir& dir, int n) {
        CvxI& a = *app;
        const int before = a.UndoCount();
        // Draws 7, 8 and 9 have no case, so three moves in ten are plain edits.
        const int kind = Pick(10);
        trace += "| " + std::to_string(kind) + ": ";
        switch (kind) {
            case 0: {  // an edit taken back
                a.Begin();
                Edit();
                a.Cancel();
                // The count is checked as well as the scene: a cancelled edit that left an empty
                // step behind would pass the comparison alone.
                ASSERT_EQ(a.UndoCount(), before);
                ASSERT_EQ(Diff(Snap(), done.back()), "") << "cancel at step " << n << "\n" << Recent();
                return;
            }
            case 1: {  // part of a transaction taken back
                a.Begin();
                Edit();
                // SubCancel should take back just what follows this mark. The first edit stays in
                // the transaction and is what Accept records.
                a.SubStart();
                Edit();
                a.SubCancel();
                a.Accept("Partly");
                break;
            }
            case 2: {  // merged repeats
                const int serial = a.editSerial;
                a.Continue("Repeat");
                Edit();
                a.Accept("Repeat");
                // A changed serial with an unchanged count means that the edit went into the step
                // before. That step now ends in a new state, so its snapshot is replaced instead
                // of a new one being added.
                if (a.editSerial != serial && a.UndoCount() == before) {
                    ASSERT_EQ(a.RedoCount(), 0) << "a merged step keeps the redo list";
                    undone.clear();
                    done.back() = Snap();
                    return;
                }
                break;
            }
            case 3: {  // a dialog gathering two steps, or dropping them
                a.DlgStart();
                // The redo list is expected to be gone as soon as the dialog opens. The model
                // drops it here too, and a later DlgCancel does not bring it back.
                ASSERT_EQ(a.RedoCount(), 0) << "a dialog keeps the redo list";
                undone.clear();
                for (int k = 0; k < 2; k++) {
                    a.Begin();
                    Edit();
                    a.Accept("Inside");
                }
                // One dialog in three is cancelled, and both inner steps must then vanish. An
                // accepted one must count as a single step, which Accepted checks through the
                // number of snapshots.
                if (Pick(3) == 0) {
                    a.DlgCancel();
                    ASSERT_EQ(a.UndoCount(), before);
                    ASSERT_EQ(Diff(Snap(), done.back()), "") << "dialog cancel at step " << n << "\n"
                                                             << Recent();
                    return;
                }
                a.DlgAccept("Dialog");
                break;
            }
            case 4: {  // undo part way (the next new step must drop what was undone)
                if (a.UndoCount() == 0) return;
                // Takes one to three steps, but no more than there are: with two recorded, 1 +
                // Pick(2) gives 1 or 2.
                int k = 1 + Pick(a.UndoCount() < 3 ? a.UndoCount() : 3);
                // Tools take back their own step without the reload of the undo command.
                const bool raw = Pick(2);
                for (int i = 0; i < k; i++) {
                    if (raw)
                        a.UndoScene(0);
                    else
                        a.SeveralUndoRedo(kUndoOne);
                    // The snapshot moves over before the comparison, so that done.back() is the
                    // state the undo has to reach.
                    undone.push_back(done.back());
                    done.pop_back();
                    ASSERT_EQ(Diff(Snap(), done.back()), "") << "undo at step " << n << "\n" << Recent();
                }
                return;
            }
            case 5: {  // redo some of what was undone
                if (undone.empty()) return;
                a.SeveralUndoRedo(kRedoOne);
                // The reverse of the move made for an undo: the snapshot undone last is the first
                // to return.
                done.push_back(undone.back());
                undone.pop_back();
                ASSERT_EQ(Diff(Snap(), done.back()), "") << "redo at step " << n << "\n" << Recent();
                return;
            }
            case 6: {  // a save, a save that fails, or a prep-set file: nothing changes
                const int redo = a.RedoCount(), how = Pick(4);
                // Draws 2 and 3 write a prep-set file, 1 saves the scene, and 0 saves to a path
                // below walk.cxi, which cannot be opened because walk.cxi is no directory.
                if (how >= 2) {
                    a.SavePrepSetsToFile(Pick(a.NShot()), -2, dir.file("walk.prep").c_str());
                } else {
                    a.fileName = how == 1 ? dir.file("walk.cxi").c_str() : dir.file("walk.cxi/under").c_str();
                    a.PerformSave(2);
                }
                ASSERT_EQ(a.UndoCount(), before);
                // The redo list has to survive a save too, so `undone` is left alone here.
                ASSERT_EQ(a.RedoCount(), redo);
                ASSERT_EQ(Diff(Snap(), done.back()), "") << "save at step " << n << "\n" << Recent();
                return;
            }
            default:
                a.Begin();
                Edit();
                a.Accept("Edit");
                break;
        }
        // Reached by the branches that broke out of the switch. An edit with nothing to act on, or
        // one that set a value already there, may leave no step.
        if (a.UndoCount() == before) {
            // Nothing was recorded: nothing may have changed.
            ASSERT_EQ(Diff(Snap(), done.back()), "") << "unrecorded edit at step " << n << "\n" << Recent();
            return;
        }
        Accepted();
    }
};

TEST_F(UndoWalk, RandomEditsUndoAndRedoExactly) {
    TempDir dir;
    // This walk, among its other edits, takes back deletions of the active
    // object and of trackers and writes a prep-set file of an active set.
    Rng().seed(5);
    app->Begin();
    for (int i = 0; i < 3; i++) app->NewTracker(0);
    app->Accept("Start");
    // The three trackers belong to the starting state: the flush makes their creation impossible
    // to undo, and done[0] is taken right after it.
    app->FlushUndo();
    done.push_back(Snap());
    // An ASSERT that fails inside Step leaves only Step, so the loop has to ask for failures
    // itself.
    for (int n = 0; n < 200 && !HasFatalFailure(); n++) Step(dir, n);
    ASSERT_FALSE(HasFatalFailure());
    // Redo everything still redoable, then walk the whole history back and forth.
    while (!undone.empty()) {
        app->SeveralUndoRedo(kRedoOne);
        done.push_back(undone.back());
        undone.pop_back();
        ASSERT_EQ(Diff(Snap(), done.back()), "");
    }
    // With four snapshots there are three steps. The undo loop then compares with done[2], done[1]
    // and done[0], and the redo loop with done[1], done[2] and done[3].
    const size_t steps = done.size() - 1;
    ASSERT_EQ(size_t(app->UndoCount()), steps);
    for (size_t k = steps; k > 0; k--) {
        app->SeveralUndoRedo(kUndoOne);
        ASSERT_EQ(Diff(Snap(), done[k - 1]), "") << "undo back to step " << k - 1;
    }
    for (size_t k = 1; k <= steps; k++) {
        app->SeveralUndoRedo(kRedoOne);
        ASSERT_EQ(Diff(Snap(), done[k]), "") << "redo of step " << k;
    }
}

}  // namespace
