/*
 * Checks how a phase keeps its parameters and whether the parameter tables, the showroom list and
 * the factory agree about the kinds of phase. The fixture tests create phases in a scene, write
 * through typed setters, and read back through the getters or straight from the scene's records.
 * The remaining tests need no scene: they make phases with a null application or look at the
 * static tables. One rule joins both halves: parameter n lives at attribute 256 + n, so accessors
 * take the small number while table rows carry the attribute. Row order, texts and counts are
 * compared literally, so editing a parameter table means editing its expected rows here too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/phases/base_phase.h"
#include "engine/phases/phase_access.h"
#include "engine/phases/phase_factory.h"
#include "engine/phases/tests/phase_test_scene.h"
#include "engine/prefs/gui_tx_record.h"
#include "engine/prefs/phase_param_tables.h"
#include "engine/trackers/tracker_record.h"

namespace corvex::test {
namespace {

using PhaseParamTest = PhaseSceneTest;

// Runs one phase through the stored types in turn: integer, double, string, object reference and
// tracker reference. The steps build on each other, because later checks rely on slots filled,
// retyped or shifted by earlier ones, so moving a line can change what a later expectation means.
TEST_F(PhaseParamTest, StorageByType) {
    int i = NewPlainPhase();
    auto p = Get(i);
    // A fresh phase starts with no parameters. The count grows as slots are written, which is why
    // the four writes below use the numbers 0 to 3 without a gap and then expect exactly 4.
    EXPECT_EQ(p->NPar(), 0);
    p->SetParI(0, 5);
    p->SetParD(1, 2.5);
    p->SetParS(2, "text");
    p->SetParO(3, moving);
    EXPECT_EQ(p->NPar(), 4);  // a record of 260 children
    // The parameter count comes from the size of the record: the first 256 children are set aside,
    // and parameters follow them. Four parameters therefore give 256 + 4 = 260 children. Code that
    // adds a fixed child at or above 256 would collide with parameter 0.
    EXPECT_EQ(app->GetCount(kClassPhase, i), 260);
    EXPECT_EQ(p->GetParI(0), 5);
    EXPECT_EQ(p->GetParD(1), 2.5);
    RString s;
    p->GetParS(2, s);
    EXPECT_STREQ(s, "text");
    EXPECT_EQ(p->GetParO(3), moving);
    // Writing -1 means "no object". The slot is kept with an empty reference in it, so the getter
    // can still be asked about it and answers -1.
    p->SetParO(3, -1);
    // Looks beneath the getter at the raw reference in attribute 256 + 3 = 259. "None" is 0 at
    // this level but -1 at the level of GetParO, and the two must not be mixed up, since scene
    // index 0 can be a real object while reference 0 is the absence of one.
    EXPECT_EQ(app->GetRUID(kClassPhase, i, 256 + 3), 0);
    EXPECT_EQ(p->GetParO(3), -1);
    // Slot 0 held the integer 5 until here. Writing a tracker reference into it must replace the
    // stored type along with the value, so a slot is not bound to the type it was first given.
    p->SetParT(0, t1);
    EXPECT_EQ(p->GetParT(0), t1);
    // Deleting closes the gap instead of leaving an empty slot. Removing number 1, the double 2.5,
    // brings the count from 4 to 3 and moves the string from slot 2 down to slot 1. A caller
    // holding parameter numbers above the deleted one has to lower them by one.
    p->DelPar(1);
    EXPECT_EQ(p->NPar(), 3);
    p->GetParS(1, s);
    EXPECT_STREQ(s, "text");
    // The main object has accessors of its own, separate from the numbered parameters, but follows
    // the same convention as SetParO: an object index goes in and comes back unchanged, and -1
    // clears it.
    p->SetMainObj(moving);
    EXPECT_EQ(p->MainObj(), moving);
    p->SetMainObj(-1);
    EXPECT_EQ(p->MainObj(), -1);
}

// Follows one animated parameter from creation through keying, scaling and key deletion until a
// plain write turns it back into a constant. The expected numbers depend on this order, since
// RescaleAnimPar acts on the keys that exist when it is called.
TEST_F(PhaseParamTest, AnimatedParameters) {
    auto p = Get(NewPlainPhase());
    // Makes slot 2 animated with a starting value of 5.0, although slots 0 and 1 were not written
    // before. A parameter can therefore be animated without filling the lower numbers first.
    p->AnimPar(2, 5.0);
    EXPECT_EQ(p->IsAnimPar(2), 1);
    // Frame 100 has no key of its own, yet it reads 5.0: with a single key on frame 0, the curve
    // holds that value on later frames.
    EXPECT_EQ(p->GetParA(2, 100), 5.0);
    EXPECT_EQ(p->IsKeyParA(2, 0), 1);
    // Having a value on a frame is different from having a key there. Frame 1 can be evaluated,
    // but the key created by AnimPar sits on frame 0, so this must answer 0.
    EXPECT_EQ(p->IsKeyParA(2, 1), 0);
    // Adds a second key on frame 10 and leaves the one on frame 0 at 5.0. Two different values are
    // needed for the next step to show that scaling reaches the whole curve and not just its first
    // key.
    p->SetParA(2, 10, 7.0);
    // Multiplies the key values and leaves their frames alone: 5.0 * 2.0 = 10.0 on frame 0 and 7.0
    // * 2.0 = 14.0 on frame 10. These products are exact in binary floating point, so comparing
    // with EXPECT_EQ is sound.
    p->RescaleAnimPar(2, 2.0);
    EXPECT_EQ(p->GetParA(2, 0), 10.0);
    EXPECT_EQ(p->GetParA(2, 10), 14.0);
    // An animated parameter must not end up with an empty curve, because GetParA would have
    // nothing to evaluate. That is why a key is present on frame 0 again straight after the
    // deletion.
    p->DelKeyParA(2, 0, 8);  // all keys: one comes back on frame 0
    EXPECT_EQ(p->IsKeyParA(2, 0), 1);
    // The key that comes back has the value 5.0, equal to the one first passed to AnimPar, and not
    // the 10.0 that frame 0 showed after rescaling. Reading at frame 50, past both old keys, also
    // shows that the 14.0 from frame 10 no longer has any influence.
    EXPECT_EQ(p->GetParA(2, 50), 5.0);
    p->SetParD(2, 1.0);  // another store type ends the animation
    EXPECT_EQ(p->IsAnimPar(2), 0);
}

// Covers two promises of the stored tracker list: the reading order does not depend on the order
// of selection, and a call that would change nothing leaves no pending change behind. The second
// one matters to undo, which would otherwise collect steps that do nothing.
TEST_F(PhaseParamTest, StoredTrackerListIsSortedAndWritesOnlyChanges) {
    auto p = Get(NewPlainPhase());
    // Selects the later tracker before the earlier one on purpose. If the list merely kept
    // insertion order, index 0 would give t2 and the checks below would fail.
    p->SetParSelected(t2, 1);
    p->SetParSelected(t0, 1);
    // An assertion rather than an expectation, so the test stops here if the list is shorter than
    // two and does not go on to read entries 0 and 1.
    ASSERT_EQ(p->GetParNSelected(), 2);
    EXPECT_EQ(p->GetParSelected(0), t0);  // ascending ids
    EXPECT_EQ(p->GetParSelected(1), t2);
    EXPECT_EQ(p->GetParIsSelected(t1), 0);
    // Closes the change made by the two selections and empties the undo store. Without these two
    // calls the earlier writes could still be counted, and a pending count of 0 further down would
    // say nothing about the calls in between.
    app->Accept("x");
    app->FlushUndo();
    // Both calls ask for the state that already holds: t0 is in the list and t1 is not. The setter
    // has to compare before it writes, in the adding direction as well as in the removing one.
    p->SetParSelected(t0, 1);
    p->SetParSelected(t1, 0);
    EXPECT_EQ(app->PendingCount(), 0);
    // This clear does change something, since the list still holds t0 and t2. It has to be
    // accepted and flushed as well, so that the second clear is measured from an empty pending
    // count.
    p->SetParClearSelection();
    EXPECT_EQ(p->GetParNSelected(), 0);
    app->Accept("y");
    app->FlushUndo();
    // Clearing a list that is already empty is the third kind of call without effect, next to
    // adding a present tracker and removing an absent one. It must not register a change either.
    p->SetParClearSelection();
    EXPECT_EQ(app->PendingCount(), 0);
}

// Checks how a parameter number is turned into a table row. The number is matched by attribute and
// not by row position, and a display sign is then read from the range text of the row that was
// found.
TEST_F(PhaseParamTest, NamesAndSignsComeFromTheTable) {
    auto p = Get(app->NewPhase(24));  // Preserve Distance
    RString s;
    // Parameter 0 corresponds to attribute 256, which is the second row of this kind's table. The
    // first row is the object selector on attribute 9. Treating the number as a row index would
    // therefore answer "object" instead of "affect".
    p->GetParName(0, s, 0);
    EXPECT_STREQ(s, "affect");
    p->GetParName(1, s, 0);
    EXPECT_STREQ(s, "scaling");
    // No row of this table carries attribute 256 + 7 = 263, so the name is made from the number
    // itself. The caller gets usable text even for a slot the table does not describe.
    p->GetParName(7, s, 0);
    EXPECT_STREQ(s, "Param7");
    // The scaling row has the range "0.0 1.0e10 0.01", with no fourth number. A missing display
    // scale counts as positive, which gives a sign of 1.0.
    EXPECT_EQ(p->GetParSign(1, 0), 1.0);
    GUITxSpec row;
    // The return value tells whether a row was found, and only then does the row argument hold
    // anything worth reading. The assertion keeps the next line from judging a row that was not
    // filled in.
    ASSERT_EQ(p->GetParInfo(1, row, 0), 1);
    EXPECT_EQ(row.kind, kGUINumber);

    // A negative display scale turns the sign.
    class Negative : public BasePhase {
    public:
        using BasePhase::BasePhase;
        // Hands out a pointer to the object's own array, so the table is valid only as long as
        // this phase lives. The count returned must match the length of that array, because
        // callers have nothing else to tell them where the rows end.
        int GetUISpec(GUITxSpec*& table, int) override {
            table = rows;
            return 2;
        }
        // The two rows sit on attributes 256 and 257, making them parameters 0 and 1. The first
        // has a fourth range number, -1.0, which is the display scale. The second stops after
        // three, and its minimum of -85 is there to show that a negative limit alone must not turn
        // the sign.
        GUITxSpec rows[2] = {
            {0, kGUIDistance, {14, -2, 256, -1}, "z", "Z Position", "-1.0e10 1.0e10 0.1 -1.0", "0", "", "g"},
            {0, kGUIAngle, {14, -2, 257, -1}, "a", "Angle", "-85 85 0.01", "0", "", "g"},
        };
    } neg(app, -1);
    // Range "-1.0e10 1.0e10 0.1 -1.0": the fourth number is below zero, so the sign is -1.0. Only
    // the direction is reported here, and the row's limits and step play no part in it.
    EXPECT_EQ(neg.GetParSign(0, 0), -1.0);
    EXPECT_EQ(neg.GetParSign(1, 0), 1.0);
}

// The search returns a row index, so 0 is a valid hit and a miss has to be -1. Callers must
// compare with 0 or -1 explicitly, since using the result as a truth value would take the first
// row for a failure and a miss for a success.
TEST(PhaseFindInUISpec, AMissingKeyIsToldApartFromRowZero) {
    EXPECT_EQ(FindInUISpec("object", chg_pos_lock_phase_spec, kChgPosLockPhaseRows), 0);
    // Rows count from zero in table order: object, mode, affect, distance. Inserting a row ahead
    // of "distance" moves this index, so code should look rows up by key instead of remembering
    // their numbers.
    EXPECT_EQ(FindInUISpec("distance", chg_pos_lock_phase_spec, kChgPosLockPhaseRows), 3);
    EXPECT_EQ(FindInUISpec("Y Position", chg_pos_lock_phase_spec, kChgPosLockPhaseRows), -1);
}

// The showroom is one shared global list, so this test has to hold whether or not something filled
// it earlier. It checks the ends of the list, the order between neighbours, and that the kinds 1
// to 52 are represented.
TEST(PhaseShowroom, ListsEveryKindSortedAndRebuildsInPlace) {
    BuildPhaseShowroom();
    // The second call is the point of the test. A builder that appended without clearing first
    // would leave 104 entries, and the count of 52 below would fail.
    BuildPhaseShowroom();
    ASSERT_EQ(phaseShowroom.Count(), 52);
    EXPECT_STREQ(phaseShowroom[0]->name, "Camera Height");
    EXPECT_STREQ(phaseShowroom[0]->category, "Coordinates");
    EXPECT_STREQ(phaseShowroom[51]->name, "ViewShift");
    EXPECT_STREQ(phaseShowroom[51]->category, "ViewShift");
    int filter = -1, flatten = -1, firstSolver = -1;
    // One flag per kind, indexed by the kind number itself. Since kinds run from 1 to 52, the
    // array needs 53 places, and place 0 stays unused.
    bool kinds[53] = {};
    for (int i = 0; i < 52; i++) {
        const PhaseShowroomEntry* e = phaseShowroom[i];
        if (i > 0) {
            // Compares neighbours through the same function type a sort would use, which is why it
            // takes the addresses of the list's elements. Demanding a result strictly below zero
            // also rules out ties: two entries comparing as equal would make the sorted order
            // ambiguous. The index is added to the message so a failure shows where the order
            // breaks.
            EXPECT_LT(ShowroomCmp(&phaseShowroom[i - 1], &phaseShowroom[i]), 0) << i;
        }
        if (e->name == "Filter Path/Dist/FOV") filter = i;
        if (e->name == "Flatten FOV") flatten = i;
        // The check for a negative index keeps the first match. Without it, later entries of the
        // category would overwrite the value, and the name test after the loop would look at the
        // last solver entry.
        if (firstSolver < 0 && e->category == "Solver") firstSolver = i;
        kinds[e->kind] = true;
    }
    // A pair that agrees up to its second letter and differs at the third position, "Fil" against
    // "Fla" deciding on "i" before "l". It pins the alphabetical order at a spot that is easy to
    // recognise when it goes wrong.
    EXPECT_LT(filter, flatten);
    EXPECT_STREQ(phaseShowroom[firstSolver]->name, "Add/Clear Path Locks");
    // Together with the count of 52 this proves a one-to-one list: 52 entries that cover 52
    // different kinds leave no room for a duplicate. Either check alone would let a repeated kind
    // through.
    for (int k = 1; k <= 52; k++) EXPECT_TRUE(kinds[k]) << k;
}

// Tests the edges of the factory's range and then the kinds inside it. The phases are made with a
// null application and index -1, so constructing one and asking for its kind or description must
// not touch a scene.
TEST(PhaseFactory, KindsOutsideTheTableGiveNothing) {
    // Takes the values just below and just above the table, 0 and 53, and a negative one. The
    // value -1 is left out deliberately, because the factory does make a phase for it, as the last
    // test shows.
    for (int k : {0, 53, -2}) EXPECT_EQ(PhaseFactory(k, nullptr, -1), nullptr) << k;
    for (int k = 1; k <= 52; k++) {
        // The factory returns a raw pointer that the caller has to delete. Wrapping it at once
        // frees the phase at the end of each pass, including when the assertion below leaves the
        // function early.
        std::unique_ptr<Phase> p(PhaseFactory(k, nullptr, -1));
        ASSERT_NE(p, nullptr) << k;
        EXPECT_EQ(p->GetKind(), k);
        RString d;
        p->GetDescription(d);
        // The phase and the kind table must give the same text. Changing a description in one
        // place but not in the other is caught here, with the kind's own entry as the reference.
        EXPECT_STREQ(d, PhaseKindTable(k)->description);
    }
}

// One expected row of a kind's parameter table.
struct Row {
    int kind;
    // The attribute the row edits: 256 + n for parameter n, or 9 for the object row that many
    // tables begin with. A value of -1 marks a row that stores nothing, such as a button or a
    // header.
    int attribute;
    const char* key;
    const char* label;
    // How this text is read depends on the row's kind. Number rows hold minimum, maximum, step and
    // an optional scale, choice rows hold a list separated by bars, and object rows hold a word
    // such as "cam", "both" or "msh".
    const char* config;
    // The default is kept as text, just as in the table, so "1" and "1.0" count as different here
    // even though they mean the same number.
    const char* dflt;
    bool help = true;            // the row has a help text
    const char* group = nullptr;  // when the row's group title is not the table's
};

// Groups the expected rows of one kind with the title they share. Keeping the title here saves
// repeating it in each row, and a row that departs from it sets its own.
struct KindTable {
    int phaseKind;
    const char* group;
    std::vector<Row> rows;
};

// Compares the parameter table of each kind with a full written copy, row by row. The copy is
// deliberately independent of the engine's tables, because expectations derived from them would
// agree with any mistake they contained.
TEST(PhaseParameterTables, EveryKindHasItsRows) {
    // The entries are found by their kind number, so their order here is free, while the order of
    // rows inside an entry is not. In a radio group the rows repeat one attribute and key, and
    // each gives its own value as config and default: kind 3 has "Refine" with "1" on attribute
    // 256, the same attribute as "Disabled" with "7". Trailing fields left out of a row take the
    // defaults from Row, meaning a help text is expected and the title is the table's own.
    const std::vector<KindTable> expected = {
        {1,
         "Solver Phase",
         {{kGUICheck, 265, "sure", "Slow/Sure", "", "0"},
          {kGUICheck, 256, "autoplace", "Autoplace", "", "0"},
          {kGUICheck, 263, "wantcns", "Constrain", "", "0"},
          {kGUICheck, 264, "postalign", "Post-align", "", "0"},
          {kGUICheck, 257, "filter", "Filter", "", "0"},
          {kGUICheck, 258, "zwt", "Run ZWTs", "", "0"},
          {kGUICheck, 262, "texture", "Run textures", "", "0"},
          {kGUICheck, 259, "mo-cap", "Run motion-capture", "", "0"},
          {kGUICheck, 260, "light", "Run lights", "", "0"},
          {kGUICheck, 261, "flex", "Run flexes", "", "0"}}},
        {2, "Clean Start Phase", {{kGUICheck, 256, "unlock", "Unlock trackers", "", "0"}}},
        {3,
         "Solver Mode Phase",
         {{kGUIObject, 9, "object", "Object", "both", "0"},
          {kGUIRadio, 256, "mode", "Disabled", "7", "7"},
          {kGUIRadioJoin, 256, "mode", "Automatic (3-D)", "0", "0"},
          {kGUIRadioJoin, 256, "mode", "Refine", "1", "1"},
          {kGUIRadioJoin, 256, "mode", "Tripod", "2", "2"},
          {kGUIRadioJoin, 256, "mode", "Refine Tripod", "3", "3"},
          {kGUIRadioJoin, 256, "mode", "From Seed Points", "4", "4"},
          {kGUIRadioJoin, 256, "mode", "From Path", "5", "5"},
          {kGUIRadioJoin, 256, "mode", "Stereo", "8", "8"},
          {kGUIRadioJoin, 256, "mode", "Indirectly", "6", "6"},
          {kGUIRadioJoin, 256, "mode", "Individual Mocap", "9", "9"},
          {kGUIRadioJoin, 256, "mode", "ArboTrack", "10", "10"},
          {kGUIRadioJoin, 256, "mode", "Unchanged", "-1", "-1"},
          {kGUIRadioJoin, 256, "mode", "Restore to Main", "-2", "-2"},
          {kGUIHeader, -1, "", "Objects affected:", "", ""},
          {kGUIRadio, 257, "isolate", "Normal", "0", "0"},
          {kGUIRadioJoin, 257, "isolate", "Isolate", "1", "1"},
          {kGUIRadioJoin, 257, "isolate", "Restore all", "2", "2"}}},
        {4,
         "Frame Range Phase",
         {{kGUIObject, 9, "object", "Object", "cam", "0"},
          {kGUIAction, -1, "getf0", "Set 'in' frame", "0", ""},
          {kGUIFrame, 256, "start", "Start Frame", "0 2000000000", "0"},
          {kGUIFrame, 257, "stop", "End Frame", "0 2000000000", "0"},
          {kGUIAction, -1, "getf1", "Set 'out' frame", "1", ""}}},
        {7,
         "Lens Mode Phase",
         {{kGUIObject, 9, "camera", "Camera", "cam", "0"},
          {kGUIRadio, 256, "mode", "Known @ Seed input", "0", "0"},
          {kGUIRadioJoin, 256, "mode", "Known @ Solved input", "-1", "-1"},
          {kGUIRadioJoin, 256, "mode", "Known @ main seed", "-2", "-2"},
          {kGUIRadioJoin, 256, "mode", "Fixed, Unknown", "1", "1"},
          {kGUIRadioJoin, 256, "mode", "Guess", "3", "3"},
          {kGUIRadioJoin, 256, "mode", "Zoom Lens", "2", "2"},
          {kGUIRadioJoin, 256, "mode", "Restore to Main", "-3", "-3"}}},
        {9,
         "Change Path Lock Phase",
         {{kGUIObject, 9, "object", "Object", "both", "0"},
          {kGUIChoice, 256, "mode", "Mode", "0=Clear|Add|Restore", "1"},
          {kGUIAction, -1, "getf0", "Set 'in' frame", "0", ""},
          {kGUIFrame, 265, "start", "Start Frame", "0 2000000000", "0"},
          {kGUIFrame, 266, "stop", "End Frame", "0 2000000000", "0"},
          {kGUIAction, -1, "getf1", "Set 'out' frame", "1", ""},
          {kGUICheck, 267, "solve2seed", "Solve to Seed", "", "0"},
          {kGUICheck, 257, "xpos", "X Axis", "", "0"},
          {kGUICheck, 258, "ypos", "Y Axis", "", "0"},
          {kGUICheck, 259, "zpos", "Z Axis", "", "0"},
          {kGUICheck, 260, "tilt", "Tilt Axis", "", "0"},
          {kGUICheck, 261, "pan", "Pan Axis", "", "0"},
          {kGUICheck, 262, "roll", "Roll Axis", "", "0"},
          {kGUICheck, 263, "fov", "FOV", "", "0"},
          {kGUICheck, 264, "distance", "Object Distance", "", "0"}}},
        {11,
         "Autoplace Phase",
         {{kGUIObject, 9, "camera", "Camera", "cam", "0"},
          {kGUICheck, 256, "onlysel", "Only selected", "", "0"}}},
        {12,
         "SolverOpt Phase",
         {{kGUIObject, 9, "object", "Object", "both", "0"},
          {kGUIChoice, 256, "dirhint", "Direction",
           "-1=Unchanged|0=Auto|1=Left|2=Right|3=Upwards|4=Downwards|5=Push In|6=Pull Back", "0"},
          {kGUIChoice, 266, "sure", "Effort", "-1=Unchanged|0=Normal|1=Slow/Sure", "0"},
          {kGUIChoice, 257, "stauto", "Start Auto", "Unchanged|Automatic|Given|Main", "0"},
          {kGUIFrame, 259, "start", "Start Frame", "0 2000000000", "0"},
          {kGUIAction, -1, "getf0", "Set 'in' frame", "0", ""},
          {kGUIChoice, 258, "enauto", "Ending Auto", "Unchanged|Automatic|Given|Input|Main", "0"},
          {kGUIFrame, 260, "stop", "End Frame", "0 2000000000", "0"},
          {kGUIAction, -1, "getf1", "Set 'out' frame", "1", ""},
          {kGUIChoice, 261, "weimd", "Weight Mode", "-1=Unchanged|0=Given|1=Main", "0"},
          {kGUINumber, 262, "weight", "Weight", "0 10 0.01", "0"},
          {kGUIChoice, 263, "trmd", "Trans. Mode", "-1=Unchanged|0=Given|1=Main", "0"},
          {kGUIInt, 264, "transition", "Transition", "0 100", "0"},
          {kGUIChoice, 265, "nfc", "No Far Convrt",
           "-1=Unchanged|0=Allow|1=Prohibit|2=Make ZWT|3=Disable|-2=Main", "0"}}},
        {18,
         "Hold Adjustment Phase",
         {{kGUIObject, 9, "camera", "Camera", "cam", "0"},
          {kGUIChoice, 256, "mode", "Mode", "0=Clear|Add|Restore", "1"},
          {kGUIAction, -1, "getf0", "Set 'in' frame", "0", ""},
          {kGUIFrame, 257, "start", "Start Frame", "0 2000000000", "0"},
          {kGUIFrame, 258, "stop", "End Frame", "0 2000000000", "0"},
          {kGUIAction, -1, "getf1", "Set 'out' frame", "1", ""}}},
        {21,
         "Align Phase",
         {{kGUIObject, 9, "object", "Object", "both", "0"},
          {kGUICheck, 256, "enforce", "Enforce", "", "0"}}},
        {23,
         "RunZWT Phase",
         {{kGUICheck, 256, "allobj", "All objects", "", "0"},
          {kGUIObject, 9, "object", "Object", "both", "0"}}},
        {30,
         "Path Lock Type Phase",
         {{kGUIObject, 9, "object", "Object", "both", "0"},
          {kGUIChoice, 256, "mode", "Mode", "0=Make Hard Lock|Restore", "0"},
          {kGUIAction, -1, "getf0", "Set 'in' frame", "0", ""},
          {kGUIFrame, 265, "start", "Start Frame", "0 2000000000", "0"},
          {kGUIFrame, 266, "stop", "End Frame", "0 2000000000", "0"},
          {kGUIAction, -1, "getf1", "Set 'out' frame", "1", ""},
          {kGUICheck, 257, "xpos", "X Axis", "", "0"},
          {kGUICheck, 258, "ypos", "Y Axis", "", "0"},
          {kGUICheck, 259, "zpos", "Z Axis", "", "0"},
          {kGUICheck, 260, "tilt", "Tilt Axis", "", "0"},
          {kGUICheck, 261, "pan", "Pan Axis", "", "0"},
          {kGUICheck, 262, "roll", "Roll Axis", "", "0"},
          {kGUICheck, 263, "fov", "FOV", "", "0"},
          {kGUICheck, 264, "distance", "Object Distance", "", "0"}}},
        {43,
         "Rolling Shutter Phase",
         {{kGUIObject, 9, "object", "Object", "cam", "0"},
          {kGUIRadio, 256, "mode", "NO Rolling Shutter", "0", "0"},
          {kGUIRadioJoin, 256, "mode", "Rolling Shutter, this", "1", "1"},
          {kGUIRadioJoin, 256, "mode", "Rolling Shutter, main", "2", "2"},
          {kGUINumber, 257, "rollingShutter", "Shutter #", "-1.0 1.0 0.0005", "0.9"}}},
        {5,
         "Select Tracker Phase",
         {{kGUIAction, -1, "store", "Store trackers", "0", ""},
          {kGUIAction, -1, "flash", "Flash trackers", "1", ""},
          {kGUIAction, -1, "select", "Reselect trackers", "2", ""}}},
        {6,
         "Adjust Tracker Selection Phase",
         {{kGUIObject, 9, "object", "Object", "both", "0"},
          {kGUIChoice, 256, "mode", "Selection mode", "0=All|1=Invert", "0"}}},
        {8,
         "Change Position Lock Phase",
         {{kGUIObject, 9, "object", "Object", "both", "0"},
          {kGUIChoice, 256, "mode", "Mode", "0=Suppress|1=Reintroduce", "0"},
          {kGUIChoice, 257, "affect", "Affecting", "0=Selected|1=All", "0"},
          {kGUICheck, 258, "distance", "Distance also", "", "0"}}},
        {10,
         "Set Distortion Phase",
         {{kGUIObject, 9, "camera", "Camera", "cam", "0"},
          {kGUIChoice, 256, "quadmode", "Quadratic", "0=---|Set|Refine|Seeded|Lock", "0"},
          {kGUINumber, 257, "quadval", "**2 Value", "-1.0 1.0 0.001", "0"},
          {kGUIChoice, 258, "cubemode", "Cubic", "0=---|Set|Refine|Seeded|Lock", "0"},
          {kGUINumber, 259, "cubeval", "**3 Value", "-1.0 1.0 0.001", "0"},
          {kGUIChoice, 260, "quarmode", "Quartic", "0=---|Set|Refine|Seeded|Lock", "0"},
          {kGUINumber, 261, "quarval", "**4 Value", "-1.0 1.0 0.001", "0"},
          {kGUIChoice, 262, "centermode", "Center", "0=---|Set|Refine|Seeded|Lock", "0"},
          {kGUINumber, 263, "ctruval", "U Center", "-1.0 1.0 0.001", "0"},
          {kGUINumber, 264, "ctrvval", "V Center", "-1.0 1.0 0.001", "0", false}}},
        {44,
         "Tracker/Tracker Distance Phase",
         {{kGUIDistance, 256, "dist", "Distance", "0 1.0e10 0.1", "0"},
          {kGUIShow, 257, "", "", "", "", false},
          {kGUIAction, -1, "store", "Store trackers", "0", ""},
          {kGUIAction, -1, "flash", "Flash tracker", "1", ""},
          {kGUIAction, -1, "select", "Reselect tracker", "2", ""},
          {kGUICheck, 258, "doCam", "Do CAMERA?", "", "0"},
          {kGUICheck, 259, "genCns", "Constraint?", "", "0"}}},
        {52,
         "Set Anamorphic Phase",
         {{kGUIObject, 9, "camera", "Camera", "cam", "0"},
          {kGUIChoice, 256, "eccenmode", "Eccentric", "0=---|Set|Refine|Seeded|Lock", "0"},
          {kGUINumber, 257, "eccenval", "Ecc Value", "0.001 10.0 0.001", "0"},
          {kGUIChoice, 258, "sqslpmode", "SqshSlope", "0=---|Set|Refine|Seeded|Lock", "0"},
          {kGUINumber, 259, "sqslpval", "Slope", "-10.0 10.0 0.001", "1"},
          {kGUIChoice, 260, "sqfovmode", "SqshFOV", "0=---|Set|Refine|Seeded|Lock", "0"},
          {kGUIAngle, 261, "sqfovval", "FOV", "0 160.0 0.02", "60"},
          {kGUIChoice, 262, "zoomdis", "ZoomDisto", "0=---|Set|Clear", "0"}}},
        {13,
         "Tracker Mode Phase",
         {{kGUIChoice, 256, "isSeed", "Is Seed?", "-1=Unchanged|No|Yes|Main", "0"},
          {kGUIChoice, 257, "isGolden", "Is Golden?", "-1=Unchanged|No|Yes|Original", "0"},
          {kGUIChoice, 258, "isZWT", "Is ZWT?", "-1=Unchanged|No|Yes|Main", "0"},
          {kGUIChoice, 259, "isPegged", "Is Pegged?", "-1=Unchanged|No|Yes|Main", "0"},
          {kGUIChoice, 260, "wantFar", "Is Far?", "-1=Unchanged|No|Yes|Main", "0"},
          {kGUIChoice, 261, "weimd", "Weight Mode", "-1=Unchanged|0=Given|1=Main", "0"},
          {kGUINumber, 262, "weight", "Weight", "0 10 0.01", "0"}}},
        {14,
         "Tracker Constraints Phase",
         {{kGUIChoice, 258, "axismode", "Axis Locks", "-1=Unchanged|0=None|7=All|1=X|2=Y|4=Z|3=X,Y|5=X,Z|6=Y,Z|8=Main",
           "0"},
          {kGUIChoice, 263, "unlink", "Change links?", "0=Unchanged|1=Remove|2=Main", "0"},
          {kGUIChoice, 259, "posmode", "Replace Vals", "0=Unchanged|7=All|1=X|2=Y|4=Z|3=X,Y|5=X,Z|6=Y,Z|8=From Main",
           "0"},
          {kGUIDistance, 260, "xpos", "X", "-1.0e10 1.0e10 0.1", "0"},
          {kGUIDistance, 261, "ypos", "Y", "-1.0e10 1.0e10 0.1", "0"},
          {kGUIDistance, 262, "zpos", "Z", "-1.0e10 1.0e10 0.1 1.0", "0"},
          {kGUIChoice, 264, "xpol", "X Polarity", "-1=Unchanged|None|X>0|X<0|Main", "0"},
          {kGUIChoice, 265, "ypol", "Y Polarity", "-1=Unchanged|None|Y>0|Y<0|Main", "0"},
          {kGUIChoice, 266, "zpol", "Z Polarity", "-1=Unchanged|None|Z>0|Z<0|Main", "0"},
          {kGUIChoice, 256, "isSeed", "Is Seed?", "-1=Unchanged|No|Yes|Main", "0"},
          {kGUIChoice, 257, "isPegged", "Is Pegged?", "-1=Unchanged|No|Yes|Main", "0"}}},
        {15,
         "Tracker Solve Mode Phase",
         {{kGUIChoice, 256, "mode", "Action", "-1=Unchanged|Un-solve|Solve|Solve@Seed|Seed@Solve", "0"}}},
        {16,
         "Filter Phase",
         {{kGUIObject, 9, "object", "Object", "both", "0"},
          {kGUINumber, 267, "frequency", "Frequency", "0 50 0.1", "5"},
          {kGUICheck, 268, "setFrequency", "Use this frequency", "", "1"},
          {kGUINumber, 269, "strength", "Strength", "0 1.0 0.01", "1"},
          {kGUICheck, 270, "setStrength", "Use this strength", "", "1"},
          {kGUICheck, 256, "xpos", "X Axis", "", "0"},
          {kGUICheck, 257, "ypos", "Y Axis", "", "0"},
          {kGUICheck, 258, "zpos", "Z Axis", "", "0"},
          {kGUICheck, 260, "pan", "Pan Axis", "", "0"},
          {kGUICheck, 259, "tilt", "Tilt Axis", "", "0"},
          {kGUICheck, 261, "roll", "Roll Axis", "", "0"},
          {kGUICheck, 262, "dist", "Distance", "", "0"},
          {kGUICheck, 263, "fov", "FOV", "", "0"},
          {kGUICheck, 264, "this", "Use this frame range:", "", "0"},
          {kGUIAction, -1, "getf0", "Set 'in' frame", "0", ""},
          {kGUIFrame, 265, "start", "First Frame", "0 2000000000", "0"},
          {kGUIFrame, 266, "stop", "Last Frame", "0 2000000000", "0"},
          {kGUIAction, -1, "getf1", "Set 'out' frame", "1", ""}}},
        {19,
         "Flatten FOV Phase",
         {{kGUIObject, 9, "camera", "Camera", "cam", "0"},
          {kGUIAction, -1, "getf0", "Set 'in' frame", "0", ""},
          {kGUIFrame, 256, "start", "Start Frame", "0 2000000000", "0"},
          {kGUIFrame, 257, "stop", "End Frame", "0 2000000000", "0"},
          {kGUIAction, -1, "getf1", "Set 'out' frame", "1", ""},
          {kGUIInt, 258, "blendIn", "Blend at In", "0 100", "0"},
          {kGUIInt, 259, "blendOut", "Blend at Out", "0 100", "0"},
          {kGUICheck, 260, "auto", "Automatic", "", "1"},
          {kGUIAngle, 261, "fov", "Manual FOV", "0 200 0.05", "45"}}},
        {20,
         "Flatten Path Phase",
         {{kGUIObject, 9, "object", "Object", "both", "0"},
          {kGUIAction, -1, "getf0", "Set 'in' frame", "0", ""},
          {kGUIFrame, 256, "start", "Start Frame", "0 2000000000", "0"},
          {kGUIFrame, 257, "stop", "End Frame", "0 2000000000", "0"},
          {kGUIAction, -1, "getf1", "Set 'out' frame", "1", ""},
          {kGUIChoice, 264, "mode", "Solver Locks?", "-1=Unchanged|0=Add|1=Entire", "0"},
          {kGUIInt, 258, "blendIn", "Blend at In", "0 100", "0"},
          {kGUIInt, 259, "blendOut", "Blend at Out", "0 100", "0"},
          {kGUICheck, 260, "auto", "Automatic", "", "1"},
          {kGUIDistance, 261, "xpos", "Manual X", "-1.0e10 1.0e10 0.1", "0"},
          {kGUIDistance, 262, "ypos", "Manual Y", "-1.0e10 1.0e10 0.1", "0"},
          {kGUIDistance, 263, "zpos", "Manual Z", "-1.0e10 1.0e10 0.1 1.0", "0"}}},
        {17,
         "Splice Object Phase",
         {{kGUIObject, 9, "object", "Object", "both", "0"},
          {kGUIChoice, 256, "direction", "Direction", "0=At end|1=To front", "0"},
          {kGUICheck, 257, "fov", "FOV also?", "", "0", true, "Splice Obj Phase"},
          {kGUIAction, -1, "addinp", "Add Input", "1", ""},
          {kGUIAction, -1, "delinp", "Delete last input", "2", ""}}},
        {25,
         "Blend Path Phase",
         {{kGUIObject, 9, "object", "Object", "both", "0"},
          {kGUINumber, 256, "weight", "Factor", "0.0 1.0 0.01", "0"},
          {kGUICheck, 257, "fov", "FOV also?", "", "1"},
          {kGUICheck, 259, "trk", "Trackers also?", "", "1"},
          {kGUICheck, 258, "seed", "Solve to Seed?", "", "1"}}},
        {45,
         "Linear Path Phase",
         {{kGUIObject, 9, "object", "Object", "both", "0"},
          {kGUIAction, -1, "getf0", "Set 'in' frame", "0", ""},
          {kGUIFrame, 256, "start", "Start Frame", "0 2000000000", "0"},
          {kGUIFrame, 257, "stop", "End Frame", "0 2000000000", "0"},
          {kGUIAction, -1, "getf1", "Set 'out' frame", "1", ""},
          {kGUIInt, 258, "blendIn", "Blend at In", "0 100", "0"},
          {kGUIInt, 259, "blendOut", "Blend at Out", "0 100", "0"}}},
        {46,
         "Set Path 1f Phase",
         {{kGUIObject, 9, "object", "Object", "both", "0"},
          {kGUIAction, -1, "setf", "Set frame", "0", ""},
          {kGUIFrame, 256, "frame", "Frame#", "0 2000000000", "0"},
          {kGUIAction, -1, "setpos", "Set position", "1", ""},
          {kGUIDistance, 257, "xpos", "X Position", "-1.0e10 1.0e10 0.1", "0"},
          {kGUIDistance, 258, "ypos", "Y Position", "-1.0e10 1.0e10 0.1", "0"},
          {kGUIDistance, 259, "zpos", "Z Position", "-1.0e10 1.0e10 0.1 1.0", "0"},
          {kGUIAngle, 261, "pan", "Pan angle", "-1000000 1000000 1.0", "0"},
          {kGUIAngle, 260, "tilt", "Tilt angle", "-1000000 1000000 1.0", "0"},
          {kGUIAngle, 262, "roll", "Roll angle", "-1000000 1000000 1.0", "0"},
          {kGUICheck, 263, "doPX", "Do X position", "", "0"},
          {kGUICheck, 264, "doPY", "Do Y position", "", "0"},
          {kGUICheck, 265, "doPZ", "Do Z position", "", "0"},
          {kGUICheck, 267, "doPan", "Do Pan rotation", "", "0"},
          {kGUICheck, 266, "doTilt", "Do Tilt rotation", "", "0"},
          {kGUICheck, 268, "doRoll", "Do Roll rotation", "", "0"},
          {kGUIChoice, 270, "keyt", "Pos key type", "0=Spline|1=Linear", "0"},
          {kGUICheck, 269, "whole", "Carry entire scene", "", "0"}}},
        {47,
         "Animate Path Phase",
         {{kGUIObject, 9, "object", "Object", "both", "0"},
          {kGUIChoice, 270, "seed", "Change track", "0=Solve|1=Seed", "0"},
          {kGUINumber, 256, "weight", "Blending", "0.0 1.0 0.01", "0"},
          {kGUIAction, -1, "setposscn", "Key from scene", "0", ""},
          {kGUIAction, -1, "setposinc", "Key from incoming", "1", ""},
          {kGUIAction, -1, "setallinc", "Key entire shot", "3", ""},
          {kGUICheck, 271, "offset", "Treat as offsets", "", "0"},
          {kGUIDistance, 257, "xpos", "X Position", "-1.0e10 1.0e10 0.1", "0"},
          {kGUIDistance, 258, "ypos", "Y Position", "-1.0e10 1.0e10 0.1", "0"},
          {kGUIDistance, 259, "zpos", "Z Position", "-1.0e10 1.0e10 0.1 1.0", "0"},
          {kGUINumber, 260, "pan", "Pan angle", "-1000000 1000000 1.0", "0"},
          {kGUINumber, 261, "tilt", "Tilt angle", "-1000000 1000000 1.0", "0"},
          {kGUINumber, 262, "roll", "Roll angle", "-1000000 1000000 1.0", "0"},
          {kGUIChoice, 269, "keyt", "Key type", "0=Spline|1=Linear", "0"},
          {kGUICheck, 263, "doPX", "Enable X", "", "0"},
          {kGUICheck, 264, "doPY", "Enable Y", "", "0"},
          {kGUICheck, 265, "doPZ", "Enable Z", "", "0"},
          {kGUICheck, 266, "doPan", "Enable Pan", "", "0"},
          {kGUICheck, 267, "doTilt", "Enable Tilt", "", "0"},
          {kGUICheck, 268, "doRoll", "Enable Roll", "", "0"},
          {kGUIAction, -1, "toggle", "Toggle all enables", "2", ""}}},
        {26,
         "Multiplex Phase",
         {{kGUIObject, 256, "object1", "Object1", "both", "0"},
          {kGUIChoice, 257, "src1", "1's Input", "0=Main|1=In1|2=In2", "0"},
          {kGUIObject, 258, "object2", "Object2", "both", "0"},
          {kGUIChoice, 259, "src2", "2's Input", "0=Main|1=In1|2=In2", "0"}}},
        {35,
         "Grab FOV Phase",
         {{kGUIObject, 9, "object", "Object", "cam", "0"},
          {kGUICheck, 256, "grabfov", "Grab FOV?", "cam", "0"},
          {kGUICheck, 257, "grabdistort", "Grab distort?", "", "0"}}},
        {48,
         "Animate FOV Phase",
         {{kGUIObject, 9, "object", "Object", "cam", "0"},
          {kGUIChoice, 258, "seed", "Change track", "0=Solve|1=Seed", "0"},
          {kGUINumber, 256, "weight", "Blending", "0.0 1.0 0.01", "0"},
          {kGUINumber, 257, "fov", "Field of View", "0.1 160.0 0.1", "45"},
          {kGUIAction, -1, "setpos", "Set 1f FOV", "0", ""},
          {kGUIAction, -1, "setpos", "Set entire FOV", "1", ""}}},
        {49,
         "Animate Distance Phase",
         {{kGUIObject, 9, "object", "Object", "both", "0"},
          {kGUIChoice, 259, "seed", "Change track", "0=Solve|1=Seed", "0"},
          {kGUINumber, 256, "weight", "Blending", "0.0 1.0 0.01", "0"},
          {kGUIDistance, 257, "distance", "Distance", "0 1.0e10 0.1", "1"},
          {kGUIAction, -1, "setposscn", "Key from scene", "0", ""},
          {kGUIAction, -1, "setposinc", "Key from incoming", "1", ""},
          {kGUICheck, 260, "scale", "Treat as scale", "", "1"},
          {kGUIChoice, 258, "keyt", "Key type", "0=Spline|1=Linear", "0"}}},
        {22,
         "Select Trackers by Type Phase",
         {{kGUIObject, 9, "object", "Object", "both", "0"},
          {kGUIChoice, 256, "mode", "Operation", "0=Only:Set|1=Also:Or|2=Must be:And", "0"},
          {kGUICheck, 257, "invert", "Invert", "", "0"},
          {kGUIChoice, 258, "type", "Type",
           "0=All|1=Constrained|2=Distance|3=Exported|4=Got "
           "Far|5=Linked|6=Mo-cap|7=Pegged|8=Polarized|9=Seed|"
           "10=Solved|11=Stereo|12=Supervised|13=Want Far|14=ZWT",
           "0"}}},
        {24,
         "Preserve Distances Phase",
         {{kGUIObject, 9, "object", "Object", "both", "0"},
          {kGUIChoice, 256, "affect", "Affect", "1=All|0=Selected", "0"},
          {kGUINumber, 257, "scaling", "Scaling", "0.0 1.0e10 0.01", "1.0"}}},
        {29,
         "DropOnMesh Phase",
         {{kGUIObject, 256, "mesh", "Mesh", "msh", "0"}, {kGUICheck, 257, "fill", "Fill gaps", "", "0"}}},
        {31,
         "Stereo Mode Phase",
         {{kGUIObject, 9, "camera", "Camera", "cam", "0"},
          {kGUIChoice, 256, "iodmode", "IOD", "-1=Unchanged|As-Is|Known|Fixed|Varying|Main", "0"},
          {kGUIChoice, 257, "dirmode", "Direction", "-1=Unchanged|As-Is|Known|Fixed|Varying|Main", "0"},
          {kGUIChoice, 258, "elevmode", "Elevation", "-1=Unchanged|As-Is|Known|Fixed|Varying|Main", "0"},
          {kGUIChoice, 259, "vergmode", "Vergence", "-1=Unchanged|As-Is|Known|Fixed|Varying|Main", "0"},
          {kGUIChoice, 260, "tiltmode", "Tilt", "-1=Unchanged|As-Is|Known|Fixed|Varying|Main", "0"},
          {kGUIChoice, 261, "rollmode", "Roll", "-1=Unchanged|As-Is|Known|Fixed|Varying|Main", "0"}}},
        {32,
         "Stereo Lock Phase",
         {{kGUIObject, 9, "camera", "Camera", "cam", "0"},
          {kGUIChoice, 256, "mode", "Mode", "0=Add|1=Remove|2=Restore", "0"},
          {kGUIAction, -1, "getf0", "Set 'in' frame", "0", ""},
          {kGUIFrame, 265, "start", "Start Frame", "0 2000000000", "0"},
          {kGUIFrame, 266, "stop", "End Frame", "0 2000000000", "0"},
          {kGUIAction, -1, "getf1", "Set 'out' frame", "1", ""},
          {kGUICheck, 267, "vary", "Make 'Varying'", "", "0"},
          {kGUICheck, 257, "iodaxis", "IOD Axis", "", "0"},
          {kGUICheck, 258, "diraxis", "Direction Axis", "", "0"},
          {kGUICheck, 259, "elevaxis", "Elevation Axis", "", "0"},
          {kGUICheck, 260, "vergaxis", "Vergence Axis", "", "0"},
          {kGUICheck, 261, "tiltaxis", "Tilt Axis", "", "0"},
          {kGUICheck, 262, "rollaxis", "Roll Axis", "", "0"},
          {kGUICheck, 263, "iodhold", "IOD Hold", "", "0"},
          {kGUICheck, 264, "verghold", "Vergence Hold", "", "0"}}},
        {33,
         "Stereo Duplicate Phase",
         {{kGUIObject, 9, "camera", "Camera", "cam", "0"},
          {kGUIChoice, 256, "dir", "Direction", "1=L->R|-1=R->L|0=Average", "0"},
          {kGUIAction, -1, "getf0", "Set 'in' frame", "0", ""},
          {kGUIFrame, 257, "start", "Start Frame", "0 2000000000", "0"},
          {kGUIFrame, 258, "stop", "End Frame", "0 2000000000", "0"},
          {kGUIAction, -1, "getf1", "Set 'out' frame", "1", ""}}},
        {34,
         "Stereo Value Phase",
         {{kGUIObject, 9, "camera", "Camera", "cam", "0"},
          {kGUIChoice, 257, "iodmode", "IOD Mode", "-1=Unchanged|This|Main", "0"},
          {kGUIChoice, 259, "dirmode", "Direction Mode", "-1=Unchanged|This|Main", "0"},
          {kGUIChoice, 261, "elevmode", "Elevation", "-1=Unchanged|This|Main", "0"},
          {kGUIChoice, 263, "vergmode", "Vergence", "-1=Unchanged|This|Main", "0"},
          {kGUIChoice, 265, "tiltmode", "Tilt Mode", "-1=Unchanged|This|Main", "0"},
          {kGUIChoice, 267, "rollmode", "Roll Mode", "-1=Unchanged|This|Main", "0"},
          {kGUINumber, 268, "wei", "Blend", "0 1 0.01", "1"},
          {kGUIHeader, -1, "", "The following values used for the corresponding 'this' mode:", "", "", false},
          {kGUIDistance, 256, "iod", "IOD", "0 1000 0.02", "0.065"},
          {kGUINumber, 258, "dir", "Direction", "-270 270 0.05", "0"},
          {kGUINumber, 260, "elev", "Elevation", "-270 270 0.05", "0", false},
          {kGUINumber, 262, "verg", "Vergence", "-270 270 0.05", "0", false},
          {kGUINumber, 264, "tilt", "Tilt", "-270 270 0.05", "0", false},
          {kGUINumber, 266, "roll", "Roll", "-270 270 0.05", "0", false}}},
        {27,
         "Object Motion Analysis Phase",
         {{kGUIChoice, 256, "motion", "Motion", "0=Stationary|1=Linear", "0"},
          {kGUIAction, -1, "getf0", "Set 'in' frame", "3", ""},
          {kGUIFrame, 257, "start", "Start Frame", "0 2000000000", "0"},
          {kGUIFrame, 258, "stop", "End Frame", "0 2000000000", "0"},
          {kGUIAction, -1, "getf1", "Set 'out' frame", "4", ""},
          {kGUIAction, -1, "store", "Store trackers", "0", ""},
          {kGUIAction, -1, "flash", "Flash trackers", "1", ""},
          {kGUIAction, -1, "select", "Select trackers", "2", ""}}},
        {28,
         "Moving-Object Position Matching Phase",
         {{kGUIAction, -1, "getf0", "Set 'in' frame", "0", ""},
          {kGUIFrame, 256, "start", "Start Frame", "0 2000000000", "0"},
          {kGUIFrame, 257, "stop", "End Frame", "0 2000000000", "0"},
          {kGUIAction, -1, "getf1", "Set 'out' frame", "1", ""},
          {kGUIShow, 263, "", "", "", "", false},
          {kGUIAction, -1, "store", "Store trackers", "2", ""},
          {kGUIAction, -1, "flash", "Flash trackers", "3", ""},
          {kGUIAction, -1, "select", "Select trackers", "4", ""},
          {kGUIAction, -1, "clear", "Clear target", "5", ""},
          {kGUIChoice, 258, "axes", "Axes", "1=X|2=Y|4=Z|7=XYZ|3=XY|5=XZ|6=YZ", "0"},
          {kGUIDistance, 260, "xpos", "Target X", "-1.0e10 1.0e10 0.1", "0"},
          {kGUIDistance, 261, "ypos", "Target Y", "-1.0e10 1.0e10 0.1", "0"},
          {kGUIDistance, 262, "zpos", "Target Z", "-1.0e10 1.0e10 0.1 1.0", "0"}}},
        {36,
         "SeedFromMesh Phase",
         {{kGUIObject, 256, "mesh", "Mesh", "msh", "0"},
          {kGUIFrame, 257, "frame", "Drop-on Frame", "0 2000000000", "0"},
          {kGUIAction, -1, "getf", "Set frame", "0", ""},
          {kGUICheck, 258, "peg", "Make pegged", "", "0"},
          {kGUICheck, 259, "solved", "Make solved", "", "0"}}},
        {37,
         "Camera Travel Phase",
         {{kGUIObject, 9, "object", "Object", "both", "0"},
          {kGUIAction, -1, "setf0", "Set 'in' frame", "0", ""},
          {kGUIFrame, 256, "start", "Start Frame", "0 2000000000", "0"},
          {kGUIFrame, 257, "stop", "End Frame", "0 2000000000", "0"},
          {kGUIAction, -1, "setf1", "Set 'out' frame", "1", ""},
          {kGUIDistance, 258, "dist", "Distance", "0 1.0e10 0.1", "0"},
          {kGUICheck, 259, "doCam", "Do CAMERA?", "", "0"}}},
        {38,
         "Camera Height Phase",
         {{kGUIObject, 9, "camera", "Camera", "cam", "0"},
          {kGUIFrame, 256, "frame", "Frame", "0 2000000000", "0"},
          {kGUIAction, -1, "setf", "Set frame", "0", ""},
          {kGUIDistance, 257, "height", "Height", "-1.0e10 1.0e10 0.1", "0"}}},
        {39,
         "Distance to Tracker Phase",
         {{kGUIFrame, 256, "frame", "Frame", "0 2000000000", "0"},
          {kGUIAction, -1, "setf", "Set frame", "3", ""},
          {kGUIDistance, 257, "dist", "Distance", "0 1.0e10 0.1", "0"},
          {kGUIShow, 258, "", "", "", "", false},
          {kGUIAction, -1, "store", "Store tracker", "0", ""},
          {kGUIAction, -1, "flash", "Flash tracker", "1", ""},
          {kGUIAction, -1, "select", "Reselect tracker", "2", ""},
          {kGUICheck, 259, "doCam", "Do CAMERA?", "", "0"}}},
        {40,
         "Slide Into Position Phase",
         {{kGUIShow, 259, "", "", "", "", false},
          {kGUIAction, -1, "store", "Store trackers", "0", ""},
          {kGUIAction, -1, "flash", "Flash trackers", "1", ""},
          {kGUIAction, -1, "select", "Select trackers", "2", ""},
          {kGUIDistance, 256, "xpos", "Wanted X", "-1.0e10 1.0e10 0.1", "0"},
          {kGUIDistance, 257, "ypos", "Wanted Y", "-1.0e10 1.0e10 0.1", "0"},
          {kGUIDistance, 258, "zpos", "Wanted Z", "-1.0e10 1.0e10 0.1 1.0", "0"}}},
        {41,
         "Set Heading of Trackers Phase",
         {{kGUIShow, 258, "", "", "", "", false},
          {kGUIAction, -1, "store", "Store trackers", "0", ""},
          {kGUIAction, -1, "flash", "Flash trackers", "1", ""},
          {kGUIAction, -1, "select", "Select trackers", "2", ""},
          {kGUICheck, 257, "flip", "Reverse", "", "0"},
          {kGUIAngle, 256, "heading", "Heading", "-720 720 1.00", "0"}}},
        {42,
         "Set Horizon Phase",
         {{kGUIShow, 260, "", "", "", "", false},
          {kGUIFrame, 256, "frame", "Frame", "0 2000000000", "0"},
          {kGUIAction, -1, "setf", "Set frame", "3", ""},
          {kGUIAction, -1, "store", "Store trackers", "0", ""},
          {kGUIAction, -1, "flash", "Flash trackers", "1", ""},
          {kGUIAction, -1, "select", "Select trackers", "2", ""},
          {kGUINumber, 259, "pointAt", "Dir. Adjust", "-10 10 0.01", "0.5"},
          {kGUIAngle, 257, "rollAdj", "Roll Adjust", "-85 85 0.01", "0"},
          {kGUIAngle, 258, "pitchAdj", "Pitch Adjust", "-85 85 0.01", "0"}}},
        {50,
         "Transform Scene Phase",
         {{kGUIObject, 9, "object", "Object", "both", "0"},
          {kGUIDistance, 257, "xpos", "X Position", "-1.0e10 1.0e10 0.1", "0"},
          {kGUIDistance, 258, "ypos", "Y Position", "-1.0e10 1.0e10 0.1", "0"},
          {kGUIDistance, 259, "zpos", "Z Position", "-1.0e10 1.0e10 0.1 1.0", "0"},
          {kGUIAngle, 261, "pan", "Pan angle", "-1000000 1000000 1.0", "0"},
          {kGUIAngle, 260, "tilt", "Tilt angle", "-1000000 1000000 1.0", "0"},
          {kGUIAngle, 262, "roll", "Roll angle", "-1000000 1000000 1.0", "0"},
          {kGUINumber, 263, "scale", "Scaling", "1.0e-6 1000000 0.1", "1"},
          {kGUIRadio, 264, "around", "Rotate then offset", "0", "0"},
          {kGUIRadioJoin, 264, "around", "Rotate around position", "1", "1"}}},
        {51,
         "ViewShift",
         {{kGUIAction, -1, "openpan", "Details", "0", ""},
          {kGUIObject, 9, "viewcam", "View cam(obj)", "both", "0"},
          {kGUIChoice, 260, "outmode", "Type", "0=w/Alpha|1=w/Background|3=UVmap|2=Texture", "0"},
          {kGUIFileName, 256, "fnm", "Output to:  ", "", ""},
          {kGUIAction, -1, "setfnm", "Set output file", "7", ""},
          {kGUICheck, 257, "limitout", "Limited output frames?", "", "0"},
          {kGUINumber, 279, "pullin", "Pull in", "0 200 0.1", "0"},
          {kGUINumber, 280, "pushout", "Push out", "0 10 0.1", "0"},
          {kGUIObject, 265, "srccam", "Source cam(obj)", "both", "0"},
          {kGUIChoice, 266, "timemode", "Source mode",
           "-1=Same|0=1:1|1=Scaled|2=Absolute|3=Relative|4=Distance|5=Same direction|6=Disjoint leading|7=Disjoint "
           "following",
           "-1"},
          {kGUICheck, 267, "limitsrc", "Limited source frames?", "", "0", false},
          {kGUICheck, 272, "honorsrc", "Use Source Splines", "", "0"},
          {kGUICheck, 273, "honorview", "Use Viewing Splines", "", "0"},
          {kGUICheck, 274, "honorgarbage", "Use Garbage Splines", "", "0"},
          {kGUIText, 275, "remmesh", "Remove", "", ""},
          {kGUIText, 276, "ignmesh", "Ignore", "", ""},
          {kGUICheck, 282, "honorillum", "Compensate Illumination", "", "0"},
          {kGUICheck, 281, "playWhenDone", "Play when done", "", "1"},
          {kGUIAction, -1, "runnow", "Run Now!", "8", ""}}},
    };
    for (int k = 1; k <= 52; k++) {
        // Adds the kind to any failure reported inside this pass. The row number is added in the
        // same way further down, so a message names both even though the comparisons themselves
        // are identical for the whole set.
        SCOPED_TRACE(k);
        std::unique_ptr<Phase> p(PhaseFactory(k, nullptr, -1));
        // Passed by reference and filled in by GetUISpec, which returns the row count separately.
        // Starting from null makes a phase that forgets to set it fail at the assertion, before
        // the pointer is indexed.
        GUITxSpec* table = nullptr;
        int n = p->GetUISpec(table, 0);
        ASSERT_NE(table, nullptr);
        // Points into the expected list, which is constant and outlives the loop, so no copy of
        // the rows is made.
        const KindTable* want = nullptr;
        for (const KindTable& t : expected)
            if (t.phaseKind == k) want = &t;
        if (!want) {
            // Every other kind answers with the base table for now.
            ASSERT_EQ(n, 1);
            EXPECT_EQ(table[0].kind, kGUIHeader);
            EXPECT_STREQ(table[0].name, "(no parameters)");
            EXPECT_STREQ(table[0].group, "Base Phase");
            EXPECT_EQ(table[0].path[0], -1);
            EXPECT_EQ(table[0].path[2], -1);
            continue;
        }
        // Must stop the test on a mismatch, since the loop below uses one index for both lists and
        // would read past the end of the shorter one. The cast brings the unsigned size to the int
        // that GetUISpec returns.
        ASSERT_EQ(n, static_cast<int>(want->rows.size()));
        for (int r = 0; r < n; r++) {
            SCOPED_TRACE(r);
            const Row& w = want->rows[r];
            const GUITxSpec& g = table[r];
            EXPECT_EQ(g.reserved, 0);
            EXPECT_EQ(g.kind, w.kind);
            // Rows that store nothing have -1 in all four places of the path. The others follow
            // one pattern with only the third place varying: the scaling row of kind 24 gives 14,
            // -2, 257, -1. An action row that was given a real attribute by accident fails here.
            if (w.attribute < 0) {
                for (int c = 0; c < 4; c++) EXPECT_EQ(g.path[c], -1);
            } else {
                EXPECT_EQ(g.path[0], 14);
                EXPECT_EQ(g.path[1], -2);
                EXPECT_EQ(g.path[2], w.attribute);
                EXPECT_EQ(g.path[3], -1);
            }
            EXPECT_STREQ(g.attr, w.key);
            EXPECT_STREQ(g.name, w.label);
            EXPECT_STREQ(g.config, w.config);
            EXPECT_STREQ(g.dflt, w.dflt);
            // The row's own title wins when there is one. In the table for kind 17 the "fov" row
            // expects "Splice Obj Phase", while its neighbours expect "Splice Object Phase".
            EXPECT_STREQ(g.group, w.group ? w.group : want->group);
            // A row without help holds an empty string, not a null pointer, so code can measure or
            // show the text without testing the pointer first.
            EXPECT_NE(g.description, nullptr);
            // Section headers carry no help.
            if (g.kind != kGUIHeader) {
                // Checks presence and not wording, so help texts can be rewritten without touching
                // this test. Adding help to a row marked false does need a change in the expected
                // list, because both directions are compared.
                EXPECT_EQ(std::strlen(g.description) > 0, w.help);
            }
        }
    }
    // Choice values, ranges and defaults as the panel reads them.
    EXPECT_EQ(GUIChoiceIndex(tracker_keep_dist_phase_spec[1].config, 1), 0);  // All first, worth 1
    EXPECT_EQ(GUIChoiceIndex(tracker_keep_dist_phase_spec[1].config, 0), 1);
    Tab<GUIChoice> types;
    // The return value is the number of choices parsed. The config text is written in several
    // adjoining literals, which the compiler joins, so "4=Got " and "Far" form one choice and must
    // not be counted as two.
    ASSERT_EQ(ParseGUIChoices(sel_tk_by_type_phase_spec[3].config, types), 15);
    // In this list, unlike the previous one, value and index coincide from 0 to 14. Inserting a
    // type in its alphabetical place while renumbering the rest would give stored scenes a
    // different meaning.
    for (int i = 0; i < 15; i++) EXPECT_EQ(types[i].value, i);
    // Parses "0.0 1.0e10 0.01" into its three numbers, including the exponent form. The step 0.01
    // has no exact binary form, so the equality below asks the parser to reach the same nearest
    // double as the compiler does for the literal.
    GUIRange scaling = tracker_keep_dist_phase_spec[2].Range();
    EXPECT_EQ(scaling.min, 0.0);
    EXPECT_EQ(scaling.max, 1.0e10);
    EXPECT_EQ(scaling.step, 0.01);
    EXPECT_EQ(tracker_keep_dist_phase_spec[2].StoredType(), 4);
    Tab<GUIChoice> lock;
    // A choice without a number takes the value of the one before it plus one. Starting from
    // "0=Clear", "Add" becomes 1 and "Restore" becomes 2, so reordering such a list silently
    // changes the values of its unnumbered entries.
    ParseGUIChoices("0=Clear|Add|Restore", lock);
    EXPECT_EQ(lock[2].value, 2);
    // Parses into the same list again, which must replace the earlier content: had it been
    // appended, entry 0 would still be "Clear" with the value 0 instead of -1. The text also
    // contains a negative value and the label "1:1", whose digits must not be mistaken for the
    // choice's value.
    ParseGUIChoices("-1=Same|0=1:1|1=Scaled", lock);
    EXPECT_EQ(lock[0].value, -1);
    EXPECT_EQ(lock[2].value, 1);
}

}  // namespace
}  // namespace corvex::test

// The host interface's solver step is made for its kind, -1, though it is in no table.
TEST(PhaseFactory, HostSolverKindIsMade) {
    // Being made by the factory and having an entry in the kind table are two separate matters.
    // This phase reports kind -1, yet looking that kind up gives null, so code that goes from a
    // phase to its table entry has to be ready for no entry at all.
    std::unique_ptr<Phase> p(PhaseFactory(-1, nullptr, -1));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->GetKind(), -1);
    EXPECT_EQ(PhaseKindTable(-1), nullptr);
}
