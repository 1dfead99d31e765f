// The solver-setting kinds: solver mode, frame range, seeding, lens mode and
// rolling shutter.

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "engine/phases/kinds/kind_phases.h"
#include "engine/phases/tests/kind_test_scene.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/host_scene.h"

namespace corvex::test {
namespace {

// NewPhase takes one of these kind numbers and returns the index of a new record. The tests build
// short-lived phase objects from that index, and what SetParI stores stays with the record after
// the object is gone.
constexpr int kKindSolverMode = 3;
constexpr int kKindFrameRange = 4;
constexpr int kKindLensMode = 7;
constexpr int kKindSolverOpt = 12;
constexpr int kKindRollShut = 43;

// ---- Set Solver Mode ----

class SolverModeKindTest : public KindSceneTest {
protected:
    void SetUp() override {
        KindSceneTest::SetUp();
        // Regular scene ("main") modes, distinct from what the input shows.
        app->SetSolverMode(cam, 4);
        app->SetSolverMode(cam2, 5);
        app->SetSolverMode(cam3, 6);
        // Tests that need another active object or other scene values make a phase of their own,
        // since a new phase copies these at creation.
        record = app->NewPhase(kKindSolverMode);
    }
    int record = -1;
};

// Modes 1, 3, 8 and 9 reach the stereo partner cam2 as well, while 0, 2, 5 and the 4 that comes
// from the scene stay with cam. Choice -1 takes the input's mode and -2 the scene's. Isolate 1
// turns the remaining objects to mode 7, and isolate 2 answers with the scene's modes whatever the
// first parameter says.
TEST_F(SolverModeKindTest, ModesGoToTheCameraTheRefiningOnesAlsoToItsPartner) {
    struct Case {
        int mode, isolate, partnerIn;
        int cam, cam2, cam3;
    };
    // Input modes: cam 0, cam2 partnerIn, cam3 10.
    const Case cases[] = {
        {1, 0, 0, 1, 1, 10},   {2, 0, 0, 2, 0, 10},   {2, 1, 0, 2, 7, 7},    {3, 0, 0, 3, 3, 10},
        {8, 1, 0, 8, 8, 7},    {9, 0, 0, 9, 9, 10},   {0, 1, 0, 0, 7, 7},    {5, 0, 0, 5, 0, 10},
        {-1, 1, 0, 0, 7, 7},   {-1, 1, 3, 0, 3, 7},   {-1, 0, 5, 0, 5, 10},  {-2, 0, 0, 4, 0, 10},
        {-2, 1, 1, 4, 7, 7},   {1, 2, 0, 4, 5, 6},    {-1, 2, 3, 4, 5, 6},
    };
    // With mode -1, isolate 1 and partnerIn 3, cam shows its input mode 0, cam2 keeps its 3
    // because that is a refining mode, and cam3 drops from 10 to 7. With partnerIn 0 the partner
    // drops to 7 too.
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << k.mode << " isolate " << k.isolate << " partner "
                                        << k.partnerIn);
        KindInput* in = nullptr;
        auto p = WithInput<SolverModePhase>(record, in);
        // The lambda holds k by reference, so it may only be called while this case is current.
        // Objects outside the three cameras answer 2.
        in->solverMode = [&](Pint o) { return o == cam ? 0 : o == cam2 ? k.partnerIn : o == cam3 ? 10 : 2; };
        p->SetMainObj(cam);
        p->SetParI(0, k.mode);
        p->SetParI(1, k.isolate);
        EXPECT_EQ(p->GetSolverMode(cam), k.cam);
        EXPECT_EQ(p->GetSolverMode(cam2), k.cam2);
        EXPECT_EQ(p->GetSolverMode(cam3), k.cam3);
    }
    // The regular scene is never written.
    EXPECT_EQ(app->GetSolverMode(cam), 4);
}

// Main object -1 stands for the deleted object. Mode 2 in parameter 0 then has nobody to go to, so
// it must not appear in an answer. Isolate still applies, and it reaches the moving object as well
// as the cameras.
TEST_F(SolverModeKindTest, ADeletedObjectDisablesAllUnderIsolateAndOtherwiseChangesNothing) {
    KindInput* in = nullptr;
    auto p = WithInput<SolverModePhase>(record, in);
    in->solverMode = [](Pint) { return 1; };
    p->SetMainObj(-1);
    p->SetParI(0, 2);
    for (int isolate : {0, 1})
        for (Pint o : {cam, cam2, cam3, moving}) {
            p->SetParI(1, isolate);
            EXPECT_EQ(p->GetSolverMode(o), isolate ? 7 : 1) << o;
        }
}

// The active object has to be set before NewPhase, which copies it together with its mode, here
// the 6 that SetUp gave cam3. In the last loop cam3 answers from that stored parameter, while cam
// and cam2 answer through the input.
TEST_F(SolverModeKindTest, ANewPhaseTakesTheActiveObjectAndItsMode) {
    app->activeObj = cam3;
    auto p = Get(app->NewPhase(kKindSolverMode));
    EXPECT_EQ(p->MainObj(), cam3);
    EXPECT_EQ(p->GetParI(0), 6);
    EXPECT_EQ(p->GetParI(1), 0);
    EXPECT_EQ(app->NPhaseInput(p->GetIndex()), 1);
    EXPECT_EQ(app->GetPhaseInputID(p->GetIndex(), 0), 0);
    // Left as made, it shows the scene's modes.
    for (Pint o : {cam, cam2, cam3}) EXPECT_EQ(p->GetSolverMode(o), app->GetSolverMode(o)) << o;
}

// ---- Set Frame Range ----

class FrameRangeKindTest : public KindSceneTest {
protected:
    void SetUp() override {
        KindSceneTest::SetUp();
        record = app->NewPhase(kKindFrameRange);
    }
    int record = -1;
};

// Either camera of the stereo pair as main object gives the range to both shots, so cam and cam2
// expect the same result. cam3 has no partner and changes only shot3, and with -1 the input's
// range 1 to 8 stays on all three shots.
TEST_F(FrameRangeKindTest, TheRangeGoesToTheShotsOfThePairOnly) {
    const ShInt s0 = app->GetObjShot(cam), s1 = app->GetObjShot(cam2);
    struct Case {
        Pint main;
        bool s0, s1, s3;  // shots that take the range
    };
    for (const Case& k : {Case{cam, true, true, false}, Case{cam2, true, true, false},
                          Case{cam3, false, false, true}, Case{-1, false, false, false}}) {
        SCOPED_TRACE(k.main);
        KindInput* in = nullptr;
        auto p = WithInput<FrameRangePhase>(record, in);
        in->shotStart = [](ShInt) { return 1; };
        in->shotEnd = [](ShInt) { return 8; };
        p->SetMainObj(k.main);
        // The given range 2 to 7 lies inside the input's 1 to 8, so each end shows by itself
        // whether it was replaced.
        p->SetParI(0, 2);
        p->SetParI(1, 7);
        EXPECT_EQ(p->GetShotStart(s0), k.s0 ? 2 : 1);
        EXPECT_EQ(p->GetShotEnd(s0), k.s0 ? 7 : 8);
        EXPECT_EQ(p->GetShotStart(s1), k.s1 ? 2 : 1);
        EXPECT_EQ(p->GetShotEnd(s1), k.s1 ? 7 : 8);
        EXPECT_EQ(p->GetShotStart(shot3), k.s3 ? 2 : 1);
        EXPECT_EQ(p->GetShotEnd(shot3), k.s3 ? 7 : 8);
    }
}

// The end is limited to the shot first in effect, and the start may then not pass it: 50 to 10
// becomes 10 to 10, because the start moves down and the end does not move up. A range wholly past
// the shot, 120 to 150, collapses onto the last frame, 99.
TEST_F(FrameRangeKindTest, VerifyClampsTheRangeToTheShot) {
    app->SetShotFrameCount(shot3, 100);
    app->SetShotEnd(shot3, 99);
    struct Case {
        int start, end, wantStart, wantEnd;
    };
    const Case cases[] = {{50, 10, 10, 10}, {120, 150, 99, 99}, {-5, 40, 0, 40},
                          {30, 20, 20, 20}, {0, 99, 0, 99}};
    // Both kinds hold a start and an end frame and follow the same rule, so one table serves them.
    for (int kind : {kKindFrameRange, kKindSolverOpt}) {
        auto p = Get(app->NewPhase(kind));
        // The frame pair sits in parameters 0 and 1 of the frame range kind, but in 3 and 4 of the
        // seeding kind.
        const int sp = kind == kKindFrameRange ? 0 : 3;
        p->SetMainObj(cam3);
        for (const Case& k : cases) {
            p->SetParI(sp, k.start);
            p->SetParI(sp + 1, k.end);
            p->VerifyParams();
            EXPECT_EQ(p->GetParI(sp), k.wantStart) << kind << " " << k.start << " " << k.end;
            EXPECT_EQ(p->GetParI(sp + 1), k.wantEnd) << kind << " " << k.start << " " << k.end;
        }
        // Without an object there is no shot to clamp to.
        p->SetMainObj(-1);
        p->SetParI(sp, 120);
        p->VerifyParams();
        EXPECT_EQ(p->GetParI(sp), 120);
    }
}

// Button 0 stores the current frame as the start and button 1 as the end. The frame changes
// between the clicks, from 6 to 8, so that a swapped button would show.
TEST_F(FrameRangeKindTest, ButtonsStoreTheCurrentFrameAsOneUndoStep) {
    for (int kind : {kKindFrameRange, kKindSolverOpt}) {
        auto p = Get(app->NewPhase(kind));
        // Accepting here closes the creation as an undo step, which keeps the two clicks from
        // being counted with it.
        app->Accept("Made");
        const int sp = kind == kKindFrameRange ? 0 : 3;
        app->curFrame = 6;
        p->Clicked(0);
        app->curFrame = 8;
        p->Clicked(1);
        EXPECT_EQ(p->GetParI(sp), 6) << kind;
        EXPECT_EQ(p->GetParI(sp + 1), 8) << kind;
        const std::vector<std::string> names = UndoNames(*app);
        // The size is asserted because the next lines index the list. Each click must leave an
        // entry of its own, and both stand at the front.
        ASSERT_GE(names.size(), 2u);
        EXPECT_EQ(names[0], "Set frame from current");
        EXPECT_EQ(names[1], "Set frame from current");
    }
}

// A moving object has no range of its own here, so the phase turns to its camera. The values 2 and
// 8 are set before NewPhase because they are copied then.
TEST_F(FrameRangeKindTest, ANewPhaseTakesTheCameraOfTheActiveObjectAndTheActiveShot) {
    app->activeObj = moving;
    app->SetShotStart(0, 2);
    app->SetShotEnd(0, 8);
    auto p = Get(app->NewPhase(kKindFrameRange));
    EXPECT_EQ(p->MainObj(), cam);
    EXPECT_EQ(p->GetParI(0), 2);
    EXPECT_EQ(p->GetParI(1), 8);
}

// ---- Solver Seeding ----

class SolverOptKindTest : public KindSceneTest {
protected:
    // These scene values differ from the upstream and given values used below, so a number in a
    // result tells which source it came from.
    void SetUp() override {
        KindSceneTest::SetUp();
        // Main values of the camera.
        app->SetSolverStartFrame(cam, 1);
        app->SetSolverEndFrame(cam, 9);
        app->SetObjWeight(cam, 0.25);
        app->SetSolverTransition(cam, 30);
        app->SetSolverNoFarConvert(cam, 3);
        // With cam active, the new phase takes cam as its main object and copies the frames,
        // weight and transition set above.
        app->activeObj = cam;
        record = app->NewPhase(kKindSolverOpt);
    }
    int record = -1;
};

// The stored copies are only starting values. The choice parameters of a new phase let the input
// through, so its own start frame 1 gives way to the upstream 4.
TEST_F(SolverOptKindTest, ANewPhaseLeavesEverySettingAsItComes) {
    auto p = Get(record);
    EXPECT_EQ(p->NPar(), 11);
    EXPECT_EQ(p->MainObj(), cam);
    EXPECT_EQ(p->GetParI(3), 1);
    EXPECT_EQ(p->GetParI(4), 9);
    EXPECT_EQ(p->GetParD(6), 0.25);
    EXPECT_EQ(p->GetParI(8), 30);
    // Upstream values differ from the scene's, so the input shows through.
    auto up = Get(app->NewPhase(kKindSolverOpt));
    up->SetParI(1, 2);
    up->SetParI(3, 4);
    up->SetParI(9, 1);
    up->SetParI(10, 1);
    // The link is made by the ID of the upstream phase, not by its index, and the object is
    // fetched again afterwards.
    app->SetPhaseInputID(record, 0, up->GetID());
    auto q = Get(record);
    EXPECT_EQ(q->GetSolverStartFrame(cam), 4);
    EXPECT_EQ(q->GetSolverStartAuto(cam), 0);
    EXPECT_EQ(q->GetSolverNoFarConvert(cam), 1);
    EXPECT_EQ(q->GetSolverEffort(cam), 1);
    EXPECT_EQ(q->GetObjWeight(cam), 0.25);
}

TEST_F(SolverOptKindTest, EachModeAnswersFromTheParameterTheMainSceneOrTheInput) {
    // The upstream view: an earlier seeding phase with values of its own.
    auto up = Get(app->NewPhase(kKindSolverOpt));
    // The choices matter as much as the values: 2 in parameters 1 and 2, and 0 in 5 and 7, make
    // the upstream phase answer from its own stored frames, weight and transition. With 2 in
    // parameter 1, its start frame is the 3 held in parameter 3.
    const struct {
        int par, value;
    } upstream[] = {{0, 2}, {1, 2}, {3, 3}, {2, 2}, {4, 7}, {5, 0}, {7, 0}, {8, 11}, {9, 1}, {10, 0}};
    for (auto u : upstream) up->SetParI(u.par, u.value);
    up->SetParD(6, 0.75);
    app->SetPhaseInputID(record, 0, up->GetID());
    // This object for the upstream phase supplies the expected answers for the moving object.
    auto in = Get(up->GetIndex());
    auto p = Get(record);
    // The moving object is never the phase's: it always sees the input.
    struct Case {
        // For the start, choice 1 turns auto on and still shows the input's frame, 2 gives
        // parameter 3 and 3 gives the scene's frame. The end is numbered differently: 2 gives
        // parameter 4, 3 turns auto off but passes the input's 7, and 4 gives the scene's 9.
        // Transition uses -1 for the input, 0 for parameter 8 and 1 for the scene, while parameter
        // 9 reaches the scene with -2.
        int par, value;
        // A pointer to the getter lets one table cover all the integer settings.
        int (Phase::*get)(Pint);
        int want;
    };
    const Case cases[] = {
        {0, -1, &Phase::GetSolverAutoMode, 2},   {0, 5, &Phase::GetSolverAutoMode, 5},
        {10, -1, &Phase::GetSolverEffort, 0},    {10, 1, &Phase::GetSolverEffort, 1},
        {1, 0, &Phase::GetSolverStartAuto, 0},   {1, 1, &Phase::GetSolverStartAuto, 1},
        {1, 3, &Phase::GetSolverStartAuto, 0},   {1, 0, &Phase::GetSolverStartFrame, 3},
        {1, 1, &Phase::GetSolverStartFrame, 3},  {1, 2, &Phase::GetSolverStartFrame, 5},
        {1, 3, &Phase::GetSolverStartFrame, 1},  {2, 1, &Phase::GetSolverEndAuto, 1},
        {2, 3, &Phase::GetSolverEndAuto, 0},     {2, 3, &Phase::GetSolverEndFrame, 7},
        {2, 2, &Phase::GetSolverEndFrame, 6},    {2, 4, &Phase::GetSolverEndFrame, 9},
        {7, -1, &Phase::GetSolverTransition, 11}, {7, 0, &Phase::GetSolverTransition, 40},
        {7, 1, &Phase::GetSolverTransition, 30}, {9, -1, &Phase::GetSolverNoFarConvert, 1},
        {9, 2, &Phase::GetSolverNoFarConvert, 2}, {9, -2, &Phase::GetSolverNoFarConvert, 3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "parameter " << k.par << " = " << k.value);
        auto q = Get(record);
        // Given values for the frame, transition and weight parameters.
        q->SetParI(3, 5);
        q->SetParI(4, 6);
        q->SetParI(8, 40);
        q->SetParI(k.par, k.value);
        EXPECT_EQ(((*q).*k.get)(cam), k.want);
        EXPECT_EQ(((*q).*k.get)(moving), ((*in).*k.get)(moving));
        // The record outlives q, so the choice is put back to the one that passes the input: 0 for
        // the start and end choices, -1 for the others. Otherwise it would carry over into later
        // cases.
        q->SetParI(k.par, k.par == 1 || k.par == 2 ? 0 : -1);
    }
    // The weight, a real number.
    const double weights[][2] = {{-1, 0.75}, {0, 1.5}, {1, 0.25}};
    // The first number is the choice in parameter 5: -1 shows the input's 0.75, 0 the 1.5 given in
    // parameter 6, and 1 the scene's 0.25.
    for (auto& w : weights) {
        p->SetParI(5, static_cast<int>(w[0]));
        p->SetParD(6, 1.5);
        EXPECT_EQ(p->GetObjWeight(cam), w[1]) << w[0];
        EXPECT_EQ(p->GetObjWeight(moving), in->GetObjWeight(moving));
    }
}

// Removing parameter 10 leaves a record of ten, as one stored before effort existed. The upgrade
// adds it as -1, which passes the input's effort, so results stay the same. The return value tells
// whether anything changed, hence 0 the second time.
TEST_F(SolverOptKindTest, AnOldRecordGetsEffortUnchanged) {
    auto p = Get(record);
    p->DelPar(10);
    ASSERT_EQ(p->NPar(), 10);
    EXPECT_EQ(p->Upgrade(), 1);
    EXPECT_EQ(p->NPar(), 11);
    EXPECT_EQ(p->GetParI(10), -1);
    EXPECT_EQ(p->Upgrade(), 0);
}

// ---- Set Lens Mode ----

class LensModeKindTest : public KindSceneTest {
protected:
    void SetUp() override {
        KindSceneTest::SetUp();
        for (Pint o : {cam, cam2, cam3}) {
            app->SetObjLensMode(o, 1);
            app->SetObjSeedFOV(o, 3, 0.9, 2);
        }
        record = app->NewPhase(kKindLensMode);
    }
    int record = -1;
};

// Choices 0, -1 and -2 all give lens mode 0 and differ in the field of view they show as seed: the
// input's seed, the input's solved value or the scene's seed. Choices 1 to 3 are the mode itself,
// -3 takes the scene's mode 1, and an unknown choice such as 7 leaves the input's mode 2.
TEST_F(LensModeKindTest, TheKnownChoicesPickTheSeedFieldOfView) {
    struct Case {
        int p, mode;
        double seed;
    };
    // Input: lens mode 2, seed 0.5, solved 0.7; the scene: mode 1, seed 0.9.
    const Case cases[] = {{0, 0, 0.5}, {-1, 0, 0.7}, {-2, 0, 0.9}, {1, 1, 0.5},
                          {2, 2, 0.5}, {3, 3, 0.5},  {-3, 1, 0.5}, {7, 2, 0.5}};
    // cam has a stereo partner and cam3 has none, so the two runs cover a shared and a single
    // change.
    for (Pint main : {cam, cam3}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(testing::Message() << "main " << main << " choice " << k.p);
            KindInput* in = nullptr;
            auto p = WithInput<LensModePhase>(record, in);
            in->lensMode = [](Pint) { return 2; };
            in->seedFov = [](Pint, int) { return 0.5; };
            in->solveFov = [](Pint, int) { return 0.7; };
            p->SetMainObj(main);
            p->SetParI(0, k.p);
            for (Pint o : {cam, cam2, cam3, moving}) {
                // A stereo camera's partner changes with it; a moving object never.
                const bool mine = o == main || (main == cam && o == cam2);
                // Starting from 0, which no case expects, shows whether the getter wrote a value.
                double fov = 0;
                EXPECT_EQ(p->GetObjLensMode(o), mine ? k.mode : 2) << o;
                EXPECT_EQ(p->GetObjSeedFOV(o, 3, fov), 2) << o;
                EXPECT_EQ(fov, mine ? k.seed : 0.5) << o;
            }
        }
    }
}

// Choice -3 reads the scene directly, so the upstream mode 2 does not reach the result. Only the
// mode is restored, and the seed field of view still passes unchanged from the input.
TEST_F(LensModeKindTest, RestoreToMainPassesAnUpstreamLensModeBy) {
    auto up = Get(app->NewPhase(kKindLensMode));
    up->SetMainObj(cam);
    up->SetParI(0, 2);
    auto p = Get(record);
    app->SetPhaseInputID(record, 0, up->GetID());
    // Fetched again after the link, so that the object tested has the upstream phase as its input.
    p = Get(record);
    p->SetMainObj(cam);
    p->SetParI(0, -3);
    EXPECT_EQ(up->GetObjLensMode(cam), 2);
    EXPECT_EQ(p->GetObjLensMode(cam), 1);
    double a = 0, b = 0;
    up->GetObjSeedFOV(cam, 3, a);
    p->GetObjSeedFOV(cam, 3, b);
    EXPECT_EQ(a, b);
}

TEST_F(LensModeKindTest, ANewPhaseTakesTheActiveCamerasLensMode) {
    app->activeObj = moving;
    app->SetObjLensMode(cam, 3);
    auto p = Get(app->NewPhase(kKindLensMode));
    EXPECT_EQ(p->MainObj(), cam);
    EXPECT_EQ(p->GetParI(0), 3);
}

// ---- Rolling Shutter ----

TEST_F(KindSceneTest, RollingShutterModesForTheCamerasShot) {
    const ShInt s0 = app->GetObjShot(cam);
    app->SetShotRollingShutter(s0, 0.6);
    app->activeShot = s0;
    // The shutter value and the active shot are set first because the new phase copies them. It
    // starts in mode 1, which uses its own stored value.
    const int record = app->NewPhase(kKindRollShut);
    {
        auto made = Get(record);
        EXPECT_EQ(made->GetParI(0), 1);
        EXPECT_EQ(made->GetParD(1), 0.6);
        EXPECT_EQ(made->MainObj(), cam);
    }
    // Mode 1 uses parameter 1, mode 2 the scene's value, and an unknown mode such as 5 turns
    // compensation on with the input's 0.3.
    struct Case {
        int mode, enable;
        double shutter;
    };
    // Input: compensation off at 0.3; the scene: 0.6; the phase's own 0.8.
    for (const Case& k : {Case{0, 0, 0.3}, Case{1, 1, 0.8}, Case{2, 1, 0.6}, Case{5, 1, 0.3}}) {
        SCOPED_TRACE(k.mode);
        KindInput* in = nullptr;
        auto p = WithInput<RollShutPhase>(record, in);
        in->enableRolling = [](ShInt) { return 0; };
        in->rollingShutter = [](ShInt) { return 0.3; };
        p->SetParI(0, k.mode);
        p->SetParD(1, 0.8);
        EXPECT_EQ(p->GetShotEnableRolling(s0), k.enable);
        EXPECT_EQ(p->GetShotRollingShutter(s0), k.shutter);
        // Another camera's shot, and the stereo partner's, pass through.
        for (ShInt s : {app->GetObjShot(cam2), shot3}) {
            // Unlike the frame range, this setting is not shared with the stereo partner's shot.
            EXPECT_EQ(p->GetShotEnableRolling(s), 0);
            EXPECT_EQ(p->GetShotRollingShutter(s), 0.3);
        }
    }
}

}  // namespace
}  // namespace corvex::test
