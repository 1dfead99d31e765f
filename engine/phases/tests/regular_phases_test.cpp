/*
 * Tests the two views that show the scene as a phase without a stored record: the read-only leaf
 * and the pass-through. A table pairs each setter with the getter that shows its effect, and the
 * same table is run through both views. The leaf must drop every write, while the pass-through
 * must put it into the scene, where a new leaf can read it. The remaining tests cover the fixed
 * answers of both views, their solve flags, a pass-through run and the summary of axis locks.
 */
#include "engine/phases/regular_phases.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/phases/tests/phase_test_scene.h"
#include "engine/prefs/gui_tx_record.h"
#include "engine/trackers/tracker_record.h"

namespace corvex::test {
namespace {

using RegularPhaseTest = PhaseSceneTest;

// One write through a view and the read that shows it.
struct WriteCase {
    const char* name;
    std::function<void(Phase&, CvxI&)> write;
    std::function<double(Phase&)> read;
    // Compared for exact equality after conversion to double. It should differ from what the
    // fixture's scene already holds, or a write that is lost and one that arrives would read the
    // same.
    double written;
};

// The lambdas capture cam and t0 by value, so the table stays valid after this function returns.
std::vector<WriteCase> Writes(Pint cam, TkInt t0) {
    return {
        {"shot rate", [](Phase& p, CvxI&) { p.SetShotRate(0, 30); },
         [](Phase& p) { return p.GetShotRate(0); }, 30},
        {"bias time", [](Phase& p, CvxI&) { p.SetShotBiasTime(0, 2.5); },
         [](Phase& p) { return p.GetShotBiasTime(0); }, 2.5},
        {"start frame", [cam](Phase& p, CvxI&) { p.SetSolverStartFrame(cam, 4); },
         [cam](Phase& p) { return p.GetSolverStartFrame(cam); }, 4},
        {"distortion", [cam](Phase& p, CvxI&) { p.SetObjDistort(cam, 0.125); },
         [cam](Phase& p) { return p.GetObjDistort(cam); }, 0.125},
        {"solved fov", [cam](Phase& p, CvxI&) { p.SetObjSolveFOV(cam, 3, 0.75, 2); },
         [cam](Phase& p) {
             // The getter answers through its argument, so f starts at 0 and a read that sets
             // nothing shows up as 0 instead of 0.75.
             double f = 0;
             p.GetObjSolveFOV(cam, 3, f);
             return f;
         },
         0.75},
        {"tracker error", [t0](Phase& p, CvxI&) { p.SetTrackerError(t0, 1.5); },
         [t0](Phase& p) { return p.GetTrackerError(t0); }, 1.5},
        {"tracker solve x", [t0](Phase& p, CvxI&) { p.SetTrackerSolvePos(t0, Vector(9, 8, 7), 1); },
         [t0](Phase& p) { return p.GetTrackerSolvePos(t0).x; }, 9},
        {"axis lock", [t0](Phase& p, CvxI&) { p.SetTrackerAxisLock(t0, 5); },
         [t0](Phase& p) { return p.GetTrackerAxisLock(t0); }, 5},
        {"zwt", [t0](Phase& p, CvxI&) { p.SetIsZWT(t0, 1); }, [t0](Phase& p) { return p.IsZWT(t0); }, 1},
        {"selection", [t0](Phase& p, CvxI&) { p.SetSelected(t0, 1); },
         [t0](Phase& p) { return p.IsSelected(t0); }, 1},
        {"stereo fixed value", [](Phase& p, CvxI&) { p.SetShotStereoChanFixedValue(2, 0, 0.3); },
         [](Phase& p) { return p.GetShotStereoChanValue(2, 0, 5); }, 0.3},
        {"path key x",
         [cam](Phase& p, CvxI&) {
             HexKey k{};
             // Only the first component gets a value; the flag marks the key as set, and the read
             // below asks for the same frame and the same solved path.
             k.v[0] = 42;
             k.flag = kKeySet;
             p.SetObjHex(cam, 2, k, kPathSolved);
         },
         [cam](Phase& p) {
             HexKey k{};
             p.GetObjHex(cam, 2, k, kPathSolved);
             return k.v[0];
         },
         42},
    };
}

// Each write is checked twice: the leaf must still read the old value, and at the end the scene's
// dump must be unchanged.
TEST_F(RegularPhaseTest, LeafWritesLeaveTheSceneUnchanged) {
    const std::string before = Dump();
    for (const WriteCase& c : Writes(cam, t0)) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Phase> leaf(NewLeafPhase(app));
        // Read before the write, because the expected value is whatever the scene holds and not a
        // constant.
        double old = c.read(*leaf);
        c.write(*leaf, *app);
        EXPECT_EQ(c.read(*leaf), old);
    }
    // The other writes: nothing may reach the store either.
    std::unique_ptr<Phase> leaf(NewLeafPhase(app));
    // These calls have no matching read in the table, so only the dump and the pending count can
    // show that they did nothing. The transform has a scale of 2, which would visibly move the
    // solved positions if it got through.
    leaf->ClearAllSolved(0, {});
    leaf->DeleteObjHistory(cam);
    leaf->ResetObjAnamorphDistance(cam);
    leaf->ChopTrackerWeight(t0, 0.5);
    leaf->ClearTrackerIndividualPath(t0);
    leaf->ClearSelection();
    leaf->ApplyTransform(cam, 0, 2.0, Transform(1.0), 0);
    EXPECT_EQ(Dump(), before);
    // The fixture committed its setup, so the count starts at zero, and a write that was queued
    // would be caught here even if it left the text as it was.
    EXPECT_EQ(app->PendingCount(), 0);
}

// The leaf is made after the write and reads the scene itself, so it shows that the value reached
// the scene and is not just held by the pass-through view. The writes of earlier cases stay in
// place while later ones run.
TEST_F(RegularPhaseTest, PassThruWritesAreSeenByALeafMadeAfterwards) {
    for (const WriteCase& c : Writes(cam, t0)) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Phase> pass(NewPassThru(app));
        c.write(*pass, *app);
        EXPECT_EQ(c.read(*pass), c.written);
        std::unique_ptr<Phase> leaf(NewLeafPhase(app));
        EXPECT_EQ(c.read(*leaf), c.written);
    }
}

TEST_F(RegularPhaseTest, IdentityOfTheTwoViews) {
    std::unique_ptr<Phase> leaf(NewLeafPhase(app)), pass(NewPassThru(app));
    RString s;
    leaf->GetKindName(s);
    EXPECT_STREQ(s, "LeafKind");
    leaf->GetName(s);
    EXPECT_STREQ(s, "LeafPhase");
    leaf->GetDescription(s);
    EXPECT_STREQ(s, "Read-only Access to 'Regular' Scene");
    pass->GetKindName(s);
    EXPECT_STREQ(s, "PassThruKind");
    pass->GetName(s);
    EXPECT_STREQ(s, "Overall Scene");
    pass->GetDescription(s);
    EXPECT_STREQ(s, "Access to 'Regular' Scene");
    for (Phase* p : {leaf.get(), pass.get()}) {
        // Starts as a non-null dummy that must not be followed, so the null found afterwards
        // proves that GetUISpec set the pointer itself.
        GUITxSpec* table = reinterpret_cast<GUITxSpec*>(1);
        EXPECT_EQ(p->GetUISpec(table, 0), 0);
        EXPECT_EQ(table, nullptr);
        GUITxSpec row;
        EXPECT_EQ(p->GetParInfo(3, row, 0), 0);
        // Without a parameter table the name is made from the index, so 7 gives "Param7". Input
        // names work alike, except that input 0 is called "Source".
        p->GetParName(7, s, 0);
        EXPECT_STREQ(s, "Param7");
        EXPECT_EQ(p->GetKind(), -1);
        EXPECT_EQ(p->GetIndex(), -1);
        EXPECT_EQ(p->GetID(), 0);
        EXPECT_EQ(p->NInput(), 0);
        EXPECT_EQ(p->GetInput(0), nullptr);
        EXPECT_EQ(p->HasBeenRun(), 1);
        p->GetInputName(0, s);
        EXPECT_STREQ(s, "Source");
        p->GetInputName(3, s);
        EXPECT_STREQ(s, "In3");
        // The parameter operations touch no record.
        p->SetParI(0, 5);
        // The 5 written just before is dropped, as there is no record to keep it, and the read
        // gives 0.
        EXPECT_EQ(p->GetParI(0), 0);
        EXPECT_EQ(p->MainObj(), -1);
    }
    // A leaf has nothing to compute, so its run simply succeeds. The pass-through is not run here
    // because its run is a solve, tested on its own below.
    EXPECT_EQ(leaf->Run(), 1);
}

// Ordinary codes below 100, negative ones included, answer 1, and 100 answers 0. On the
// pass-through view codes 5 and 6 are exceptions: they follow the scene's texture-after-solve
// setting and its initialSolve flag, so each is tried with the setting off and then on.
TEST_F(RegularPhaseTest, SolveFlags) {
    std::unique_ptr<Phase> leaf(NewLeafPhase(app)), pass(NewPassThru(app));
    for (int code : {99, -5, 1, 7}) {
        EXPECT_EQ(leaf->TestSF(code), 1) << code;
        EXPECT_EQ(pass->TestSF(code), 1) << code;
    }
    EXPECT_EQ(leaf->TestSF(100), 0);
    EXPECT_EQ(pass->TestSF(100), 0);
    app->SetRunTextureAfterSolve(0);
    EXPECT_EQ(pass->TestSF(5), 0);
    app->SetRunTextureAfterSolve(1);
    EXPECT_EQ(pass->TestSF(5), 1);
    app->initialSolve = 0;
    EXPECT_EQ(pass->TestSF(6), 0);
    app->initialSolve = 1;
    EXPECT_EQ(pass->TestSF(6), 1);
    EXPECT_EQ(leaf->TestSF(6), 1);
}

// The pass-through run is one solve of the whole scene: here every object is
// left without usable trackers, so nothing is solved and the run fails.
TEST_F(RegularPhaseTest, PassThruRunSolvesTheSceneThroughTheDriver) {
    std::vector<std::string> lines;
    // The callback holds a reference to the local lines, so it is cleared right after the run,
    // before lines goes out of scope.
    app->messageCallback = [&](const char* s) { lines.push_back(s); };
    // Cleared first, so the check at the end shows that a run which fails for lack of trackers
    // does not also count as cancelled.
    app->solveCancel = 0;
    std::unique_ptr<Phase> pass(NewPassThru(app));
    EXPECT_EQ(pass->Run(), 0);
    app->messageCallback = nullptr;
    // Matches a whole logged line, not a part of one, so the expected text has to be exact.
    auto logged = [&](const std::string& s) {
        return std::find(lines.begin(), lines.end(), s) != lines.end();
    };
    EXPECT_TRUE(logged("*** No camera or object has usable trackers: nothing was solved."));
    EXPECT_FALSE(logged("Done solving."));
    EXPECT_EQ(app->solveCancel.load(), 0);
}

// The low 12 bits of the status hold the locks found on any frame of the shot, and the next 12
// bits mark those that are not the same on every frame.
TEST_F(RegularPhaseTest, AxisLockStatusSummarisesTheShot) {
    // Frame 3 locks X and Z, every other frame X only.
    for (int f = 0; f < 10; f++) app->SetSolverAxisLock(cam, f, f == 3 ? 0x005 : 0x001, 0xFFF);
    std::unique_ptr<Phase> leaf(NewLeafPhase(app));
    // X is locked throughout and Z on frame 3 alone, so both appear in the low part (0x005) and
    // only Z in the upper part (0x004 << 12), together 0x4005.
    EXPECT_EQ(leaf->RegenerateSolverAxisLockStatus(cam), 0x005 | (0x004 << 12));
    // The 0xFFF mask replaces all 12 lock bits, which also removes the Z lock of frame 3. With
    // every frame alike the upper part is empty, and the leaf made earlier must see the new locks.
    for (int f = 0; f < 10; f++) app->SetSolverAxisLock(cam, f, 0x003, 0xFFF);
    EXPECT_EQ(leaf->RegenerateSolverAxisLockStatus(cam), 0x003);
}

}  // namespace
}  // namespace corvex::test
