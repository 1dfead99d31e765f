// Hold-region preparation: the camera's transitions between free motion and
// hold, the treatment of each tracker by its life on both sides and the
// mode, the far twins (one per region, one in all with combining), the
// nearest-transition rule, scene ranges that cannot be walked, and the
// panel's handlers called directly.

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/scenedb/cvxi.h"
#include "engine/solver/driver/hold_prep_tool.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/synthetic_shot.h"
#include "testsupport/tracker_fixtures.h"

namespace corvex::test {
namespace {

constexpr int kHoldStored = TrackProcessed | TrackEnabled | TrackValid;

// A 100-frame camera with transition length 2 and the reset settings.
class HoldPrepTest : public FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        Scene();
    }

    // A fresh scene in the same engine.
    void Scene() {
        std::string err;
        ASSERT_EQ(shotkit::BuildSyntheticShot(*app, shotkit::OrbitShot(100, 0, 0), truth, &err), 1) << err;
        cam = truth.cameras[0].object;
        app->SetSolverTransition(cam, 2);
        app->ResetHoldTool();
    }

    // Hold over [first, last].
    void Hold(int first, int last) {
        app->SetSolverAxisLock(cam, first, kHoldAxisLock, kHoldAxisLock);
        if (last < 99) app->SetSolverAxisLock(cam, last + 1, 0, kHoldAxisLock);
    }

    // A locked forward tracker tracked over [first, last].
    TkInt Track(const char* name, int first, int last) {
        const TkInt t = app->NewTracker(cam);
        app->SetTrackerName(t, name);
        app->SetTrackerEnable(t, first, 1);
        if (last < 99) app->SetTrackerEnable(t, last + 1, 0);
        for (int f = first; f <= last; f++)
            app->SetTrackerHistory(t, f, kHoldStored, PoinT(f * 0.01, 0.1), 0.9, 1);
        app->SetTrackerDone(t, 1);
        return t;
    }

    // The valid frames of t as "a-b" runs.
    std::string Valid(TkInt t) {
        std::string out;
        for (int f = 0; f <= 99; f++) {
            if (!(app->GetTrackerOutcome(t, f) & TrackValid)) continue;
            int g = f;
            while (g < 99 && (app->GetTrackerOutcome(t, g + 1) & TrackValid)) g++;
            char run[32];
            std::snprintf(run, sizeof run, "%s%d-%d", out.empty() ? "" : ",", f, g);
            out += run;
            f = g;
        }
        return out;
    }

    std::vector<TkInt> Named(const std::string& name) {
        std::vector<TkInt> out;
        for (TkInt t = 0; t < app->TNTracker(); t++) {
            RString n;
            app->GetTrackerName(t, n);
            if (name == static_cast<const char*>(n)) out.push_back(t);
        }
        return out;
    }

    shotkit::ShotTruth truth;
};

// The tool copies the scene's seven settings, whose reset values are those
// of the table.
TEST_F(HoldPrepTest, SettingsAreFetched) {
    HoldPrepTool reset(app);
    EXPECT_EQ(reset.mode, 2);
    EXPECT_EQ(reset.allTrackers, 1);
    EXPECT_EQ(reset.allTransitions, 1);
    EXPECT_EQ(reset.minLength, 6);
    EXPECT_EQ(reset.farOverlap, 3);
    EXPECT_EQ(reset.combineFar, 0);
    EXPECT_EQ(reset.fraction, 0.3);
    EXPECT_EQ(reset.camera, -1);
    app->SetHoldToolMode(3);
    app->SetHoldToolAffectAll(0);
    app->SetHoldToolEveryEdge(0);
    app->SetHoldToolMinLength(9);
    app->SetHoldToolFarOverlap(4);
    app->SetHoldToolCombineFar(1);
    app->SetHoldToolFraction(0.75);
    reset.Fetch();
    EXPECT_EQ(reset.mode, 3);
    EXPECT_EQ(reset.allTrackers, 0);
    EXPECT_EQ(reset.allTransitions, 0);
    EXPECT_EQ(reset.minLength, 9);
    EXPECT_EQ(reset.farOverlap, 4);
    EXPECT_EQ(reset.combineFar, 1);
    EXPECT_EQ(reset.fraction, 0.75);
}

// Edges of a hold in the middle and of one reaching the last frame.
TEST_F(HoldPrepTest, EdgesOfTheHoldRegions) {
    Hold(40, 59);
    Hold(80, 99);
    HoldPrepTool tool(app);
    ASSERT_EQ(tool.Prepare(nullptr, cam, 0), 1);
    ASSERT_EQ(tool.edges.size(), 3u);
    const int want[3][3] = {{39, 1, 60}, {60, -1, 39}, {79, 1, 100}};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(tool.edges[i].frame, want[i][0]) << i;
        EXPECT_EQ(tool.edges[i].dir, want[i][1]) << i;
        EXPECT_EQ(tool.edges[i].beyond, want[i][2]) << i;
    }
}

// One hold over 40-59, transition 2, minimum length 6, overlap 3: what
// each tracker becomes under each mode.
TEST_F(HoldPrepTest, TreatmentByLifeAndMode) {
    struct Case {
        int mode;
        double fraction;
        const char* both;  // the tracker that lives on both sides
        int bothFar;
        const char* twin;  // its far twin, "" none
    };
    const Case cases[] = {
        {0, 0.3, "0-41,58-99", 0, ""},   // cut off past the transition zones
        {1, 0.3, "37-62", 1, ""},        // converted, trimmed to the hold and the overlap
        {2, 0.3, "0-99", 0, "37-62"},    // untouched, with one far twin for the region
        {3, 1.0, "37-62", 1, ""},        // always converted
        {3, 0.0, "0-99", 0, ""},         // never converted
        {4, 0.3, "0-99", 0, ""},         // no such mode: left
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " fraction " << c.fraction);
        Scene();
        Hold(40, 59);
        app->SetHoldToolMode(c.mode);
        app->SetHoldToolFraction(c.fraction);
        const TkInt both = Track("Both", 0, 99);
        const TkInt shortAfter = Track("ShortAfter", 0, 45);  // short inside, nothing after: cut off
        const TkInt shortBefore = Track("ShortBefore", 36, 99);  // short before: converted whatever the mode
        const TkInt after = Track("After", 62, 99);           // nothing before the hold: left
        const TkInt wantsFar = Track("WantsFar", 0, 99);
        app->SetTrackerWantFar(wantsFar, 1);
        HoldPrepTool tool(app);
        ASSERT_EQ(tool.Prepare(nullptr, cam, 0), 1);
        EXPECT_EQ(Valid(both), c.both);
        EXPECT_EQ(app->GetTrackerWantFar(both), c.bothFar);
        const std::vector<TkInt> twins = Named("Both Far");
        if (*c.twin) {
            ASSERT_EQ(twins.size(), 1u);
            EXPECT_EQ(Valid(twins[0]), c.twin);
            EXPECT_EQ(app->GetTrackerWantFar(twins[0]), 1);
            EXPECT_EQ(app->GetTrackerIsSolved(twins[0]), 0);
            EXPECT_EQ(app->GetTrackerObject(twins[0]), cam);
        } else {
            EXPECT_TRUE(twins.empty());
        }
        EXPECT_EQ(Valid(shortAfter), "0-41");
        EXPECT_EQ(app->GetTrackerWantFar(shortAfter), 0);
        EXPECT_EQ(Valid(shortBefore), "37-62");
        EXPECT_EQ(app->GetTrackerWantFar(shortBefore), 1);
        EXPECT_EQ(Valid(after), "62-99");
        EXPECT_EQ(app->GetTrackerWantFar(after), 0);
        EXPECT_EQ(Valid(wantsFar), "0-99");
    }
}

// A tracker seen only inside a hold becomes far in place; the message comes
// only when an axis lock or a distance constraint had to go.
TEST_F(HoldPrepTest, InsideOnlyBecomesFarInPlace) {
    Hold(40, 59);
    const TkInt plain = Track("Plain", 45, 55);
    HoldPrepTool tool(app);
    ASSERT_EQ(tool.Prepare(nullptr, cam, 0), 1);
    EXPECT_EQ(app->GetTrackerWantFar(plain), 1);
    EXPECT_EQ(Valid(plain), "45-55");
    EXPECT_EQ(std::string(tool.lastMessage), "");

    const TkInt locked = Track("Locked", 45, 55);
    app->SetTrackerAxisLock(locked, 3);
    app->SetTrackerDist(locked, 12.5);
    ASSERT_EQ(tool.Prepare(nullptr, cam, 0), 1);
    EXPECT_EQ(app->GetTrackerWantFar(locked), 1);
    EXPECT_EQ(app->GetTrackerAxisLock(locked), 0);
    EXPECT_EQ(app->GetTrackerDist(locked), 0);
    EXPECT_EQ(std::string(tool.lastMessage),
              "Converting tracker Locked to far, removing axis locks\r or distance constraint. Check and "
              "undo if needed.");
}

// Three holds crossed by one tracker: three twins, or one with combining.
TEST_F(HoldPrepTest, CombineFarAcrossThreeRegions) {
    for (int combine : {0, 1}) {
        SCOPED_TRACE(combine);
        Scene();
        Hold(20, 29);
        Hold(45, 54);
        Hold(70, 79);
        app->SetHoldToolCombineFar(combine);
        const TkInt t = Track("Long", 0, 99);
        const int before = app->TNTracker();
        HoldPrepTool tool(app);
        ASSERT_EQ(tool.Prepare(nullptr, cam, 0), 1);
        EXPECT_EQ(tool.edges.size(), 6u);
        EXPECT_EQ(Valid(t), "0-99");
        const std::vector<TkInt> twins = Named("Long Far");
        EXPECT_EQ(app->TNTracker(), before + (combine ? 1 : 3));
        if (combine) {
            ASSERT_EQ(twins.size(), 1u);
            EXPECT_EQ(Valid(twins[0]), "17-32,42-57,67-82");
        } else {
            int far = 0;
            for (TkInt k = 0; k < app->TNTracker(); k++) {
                RString n;
                app->GetTrackerName(k, n);
                far += std::string(n).rfind("Long Far", 0) == 0;
            }
            EXPECT_EQ(far, 3);
        }
    }
}

// With only the nearest transition, an edge 10 frames away is taken and one
// 11 away is not; on a tie the earlier edge wins.
TEST_F(HoldPrepTest, NearestTransitionWithinTenFrames) {
    Hold(40, 59);
    app->SetHoldToolEveryEdge(0);
    struct Case {
        int frame, result, edge;
    };
    for (const Case& c : {Case{28, 0, -1}, Case{29, 1, 39}, Case{50, 1, 60}, Case{49, 1, 39}, Case{71, 0, -1},
                          Case{70, 1, 60}}) {
        SCOPED_TRACE(c.frame);
        HoldPrepTool tool(app);
        EXPECT_EQ(tool.Prepare(nullptr, cam, c.frame), c.result);
        if (c.result) {
            ASSERT_EQ(tool.edges.size(), 1u);
            EXPECT_EQ(tool.edges[0].frame, c.edge);
            EXPECT_EQ(std::string(tool.lastMessage), "");
        } else {
            EXPECT_EQ(std::string(tool.lastMessage), "No nearby transition to consider");
        }
    }
    // A tie goes to the earlier edge: holds 40-48 has edges 39 and 49.
    Scene();
    Hold(40, 48);
    app->SetHoldToolEveryEdge(0);
    HoldPrepTool tie(app);
    ASSERT_EQ(tie.Prepare(nullptr, cam, 44), 1);
    ASSERT_EQ(tie.edges.size(), 1u);
    EXPECT_EQ(tie.edges[0].frame, 39);
    // Every transition, and none in the shot: nothing to treat, and done.
    Scene();
    HoldPrepTool none(app);
    EXPECT_EQ(none.Prepare(nullptr, cam, 0), 1);
    EXPECT_TRUE(none.edges.empty());
}

// Only the selected trackers when asked.
TEST_F(HoldPrepTest, SelectedTrackersOnly) {
    Hold(40, 59);
    app->SetHoldToolMode(1);
    app->SetHoldToolAffectAll(0);
    const TkInt picked = Track("Picked", 0, 99), other = Track("Other", 0, 99);
    app->SetActiveObject(cam);
    app->SetSelected(picked, 1);
    HoldPrepTool tool(app);
    ASSERT_EQ(tool.Prepare(nullptr, cam, 0), 1);
    EXPECT_EQ(app->GetTrackerWantFar(picked), 1);
    EXPECT_EQ(app->GetTrackerWantFar(other), 0);
}

// The shot's range and the tool's lengths are scene values: a range that
// starts below frame 0 is walked by offset, one out beyond what can be
// walked is refused with a message, and a huge overlap or transition stays
// within the shot.
TEST_F(HoldPrepTest, HostileRanges) {
    const ShInt shot = truth.cameras[0].shot;
    Hold(40, 59);
    app->SetHoldToolMode(0);
    app->SetShotStart(shot, -20);
    const TkInt t = Track("Both", 0, 99);
    {
        HoldPrepTool tool(app);
        ASSERT_EQ(tool.Prepare(nullptr, cam, 0), 1);
        EXPECT_EQ(tool.holdFlags.size(), 120u);
        ASSERT_EQ(tool.edges.size(), 2u);
        EXPECT_EQ(tool.edges[0].frame, 39);
        EXPECT_EQ(Valid(t), "0-41,58-99");
    }
    for (int end : {INT_MAX, 1 << 30}) {
        app->SetShotEnd(shot, end);
        HoldPrepTool tool(app);
        EXPECT_EQ(tool.Prepare(nullptr, cam, 0), 0);
        EXPECT_TRUE(tool.holdFlags.empty());
    }
    app->SetShotStart(shot, 0);
    app->SetShotEnd(shot, 99);
    Scene();
    Hold(40, 59);
    app->SetHoldToolMode(2);
    app->SetHoldToolFarOverlap(INT_MAX);
    app->SetSolverTransition(cam, INT_MAX);
    const TkInt u = Track("Huge", 0, 99);
    HoldPrepTool tool(app);
    ASSERT_EQ(tool.Prepare(nullptr, cam, 0), 1);
    EXPECT_EQ(Valid(u), "0-99");
}

// The transition is a number of frames a script may set below zero: the cut
// then reached out of the hold region and switched a tracker off over frames
// of free motion. Below zero it is no transition, as in the solve.
TEST_F(HoldPrepTest, NegativeTransitionCutsNothingOutsideTheHold) {
    std::string cut[2];
    for (const int transition : {0, -5}) {
        Scene();
        Hold(40, 59);
        app->SetHoldToolMode(0);
        app->SetSolverTransition(cam, transition);
        const TkInt t = Track("Both", 0, 99);
        HoldPrepTool tool(app);
        ASSERT_EQ(tool.Prepare(nullptr, cam, 0), 1);
        cut[transition == 0 ? 0 : 1] = Valid(t);
    }
    EXPECT_EQ(cut[1], cut[0]);
    EXPECT_EQ(cut[0], "0-39,60-99");
}

// ---- The panel, its handlers called as a window layer would ----

TEST_F(HoldPrepTest, PanelShowsAndStoresTheSettings) {
    HoldPrepTool tool(app);
    tool.InitHoldPanel(nullptr);
    EXPECT_EQ(tool.controls.shown, 1);
    EXPECT_EQ(tool.controls.modeRadio, kHoldModeCutOff + 2);
    EXPECT_EQ(tool.controls.affectRadio, kHoldAll);
    EXPECT_EQ(tool.controls.transitionRadio, kHoldEvery);
    EXPECT_EQ(tool.controls.combineEnabled, 1);
    EXPECT_EQ(tool.controls.fractionEnabled, 0);
    EXPECT_DOUBLE_EQ(tool.controls.fraction, 30);
    EXPECT_EQ(tool.controls.minLength, 6);
    EXPECT_EQ(tool.controls.overlap, 3);

    tool.HoldPanelCommand(nullptr, kHoldModeRandom, 0);
    EXPECT_EQ(app->GetHoldToolMode(), 3);
    tool.HoldPanelCommand(nullptr, kHoldSelected, 0);
    EXPECT_EQ(app->GetHoldToolAffectAll(), 0);
    tool.HoldPanelCommand(nullptr, kHoldNearest, 0);
    EXPECT_EQ(app->GetHoldToolEveryEdge(), 0);
    tool.controls.combineChecked = 1;
    tool.HoldPanelCommand(nullptr, kHoldCombineFar, 0);
    EXPECT_EQ(app->GetHoldToolCombineFar(), 1);
    tool.HoldChanged(nullptr, 0);
    EXPECT_EQ(tool.controls.modeRadio, kHoldModeRandom);
    EXPECT_EQ(tool.controls.combineEnabled, 0);
    EXPECT_EQ(tool.controls.fractionEnabled, 1);

    // A spinner drag: begin, two values, accept; the minimum length rounds.
    tool.HoldSpinner(nullptr, 0x10000 | kHoldMinLengthSpin, 0);
    EXPECT_EQ(app->holdActiveSpinner, kHoldMinLengthSpin);
    tool.controls.minLength = 8.4;
    tool.HoldSpinner(nullptr, 0x20000 | kHoldMinLengthSpin, 0);
    tool.controls.minLength = 10.6;
    tool.HoldSpinner(nullptr, 0x20000 | kHoldMinLengthSpin, 0);
    tool.HoldSpinner(nullptr, 0x40000 | kHoldMinLengthSpin, 0);
    EXPECT_EQ(app->GetHoldToolMinLength(), 11);
    EXPECT_EQ(app->holdActiveSpinner, 0);
    // The fraction is in percent; a cancelled drag puts the value back.
    tool.HoldSpinner(nullptr, 0x10000 | kHoldFractionSpin, 0);
    tool.controls.fraction = 55;
    tool.HoldSpinner(nullptr, 0x20000 | kHoldFractionSpin, 0);
    EXPECT_DOUBLE_EQ(app->GetHoldToolFraction(), 0.55);
    tool.HoldSpinner(nullptr, 0x80000 | kHoldFractionSpin, 0);
    EXPECT_DOUBLE_EQ(app->GetHoldToolFraction(), 0.3);
    EXPECT_DOUBLE_EQ(tool.controls.fraction, 30);
    EXPECT_EQ(app->holdActiveSpinner, 0);
}

TEST_F(HoldPrepTest, PanelRunsTheToolOnCamerasOnly) {
    app->Begin();
    Hold(40, 59);
    app->SetHoldToolMode(1);
    const TkInt t = Track("Both", 0, 99);
    const Pint object = app->NewObj(0);
    app->SetObjShot(object, truth.cameras[0].shot);
    app->SetObjParent(object, cam);
    app->Accept("Set up");
    HoldPrepTool tool(app);
    app->SetActiveObject(object);
    tool.HoldPanelCommand(nullptr, 6, 0);
    EXPECT_EQ(std::string(tool.lastMessage), "Hold regions apply only to cameras");
    EXPECT_EQ(app->GetTrackerWantFar(t), 0);

    app->SetActiveObject(cam);
    tool.HoldPanelCommand(nullptr, 6, 0);
    EXPECT_EQ(app->GetTrackerWantFar(t), 1);
    EXPECT_EQ(Valid(t), "37-62");
    // Undo from the panel takes the whole preparation back.
    tool.HoldPanelCommand(nullptr, 1074, 0);
    EXPECT_EQ(app->GetTrackerWantFar(t), 0);
    EXPECT_EQ(Valid(t), "0-99");

    // No nearby transition: nothing changes.
    app->SetHoldToolEveryEdge(0);
    app->curFrame = 0;
    tool.HoldPanelCommand(nullptr, 6, 0);
    EXPECT_EQ(std::string(tool.lastMessage), "No nearby transition to consider");
    EXPECT_EQ(app->GetTrackerWantFar(t), 0);
}

}  // namespace
}  // namespace corvex::test
