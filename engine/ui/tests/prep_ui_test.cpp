// The image-preprocessor dialog: the working checklines and their write-back,
// the checkline and revalidation undo records, the overlay camera views read,
// and the dialog's run under the test window layer (OK keeps, Cancel drops).

#include "engine/ui/prep_ui.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/still_images.h"
#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/prefs/prefs.h"
#include "engine/prep/roi_alyzer.h"
#include "engine/scene/thing.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/undo_records.h"
#include "engine/ui/spinner.h"
#include "engine/ui/view_layout.h"
#include "testsupport/test_windows.h"
#include "testsupport/testsupport.h"

namespace prep_ui_test {
namespace {

using corvex::test::ScriptedMessage;
using corvex::test::TempDir;
using corvex::test::TestWindows;

constexpr int kW = 64, kH = 48;

// A numbered BMP sequence name.%04d.bmp of grey frames; the first file's path.
std::string WriteFrames(const std::string& dir, const char* stem, int first, int count) {
    std::string firstPath;
    for (int i = 0; i < count; i++) {
        ImgBuffer* img = MakeGenericImgBuffer(kW, kH, nullptr, 1);
        // One row of three bytes per pixel, reused for the whole frame. Grey is 20 for the first
        // frame and 9 more for each next one, so ten frames end at 101, well inside a byte.
        std::vector<unsigned char> row(kW * 3, static_cast<unsigned char>(20 + 9 * i));
        for (int y = 0; y < kH; y++) img->SetPix(0, y, kW, row.data());
        char name[64];
        std::snprintf(name, sizeof name, "/%s.%04d.bmp", stem, first + i);
        EXPECT_EQ(WriteStillImage((dir + name).c_str(), img, nullptr, 1.0), 1);
        img->OptRelease();
        // The first file's path names the whole sequence when it is handed to SetShotName. With a
        // count of zero the result is empty.
        if (i == 0) firstPath = dir + name;
    }
    return firstPath;
}

struct Line {
    PoinT a, b;
    int type;
};
// The three types differ and so do the ends, so a line that lands in the wrong slot is noticed.
const Line kLines[3] = {
    {PoinT(-0.5, -0.25), PoinT(0.4, -0.3), 0},
    {PoinT(-0.1, 0.6), PoinT(0.7, 0.55), 1},
    {PoinT(0.3, -0.8), PoinT(-0.6, 0.2), 2},
};

// Exact on purpose: values that must not be rewritten have to match bit for bit. Values that went
// through a coordinate mapping are mostly compared with EXPECT_NEAR instead.
bool Same(const PoinT& a, const PoinT& b) { return a.x == b.x && a.y == b.y; }

// Builds a scene with one camera, a ten-frame shot and three stored checklines. PrepUI loads these
// into the global prepCheckList in raw-image coordinates, and SaveCheck maps them back and stores
// what changed.
class PrepDialog : public ::testing::Test {
protected:
    void SetUp() override {
        ResetPrefs(0);
        app = new CvxI(1);
        camera = app->NewScene();
        shot = app->GetObjShot(camera);
        const std::string first = WriteFrames(dir.path(), "plate", 0, 10);
        // Keeps the setup out of the undo history, so tests can count undo steps from zero.
        UndoSuspender quiet(app);
        app->SetShotName(shot, first.c_str());
        app->SetShotFrameCount(shot, 10);
        app->SetShotEnd(shot, 9);
        // Padding and lens distortion, so that raw and prepared coordinates differ.
        DRect pad;
        pad.left = 0.1;
        pad.right = 0.1;
        app->SetShotPrePad(shot, pad);
        app->SetShotPreDistort(shot, 0, 0.08);
        app->ReloadShots();
        for (const Line& l : kLines) {
            const int i = app->NewCheck(camera);
            app->SetCheckEnd(camera, i, 0, l.a);
            app->SetCheckEnd(camera, i, 1, l.b);
            app->SetCheckType(camera, i, l.type);
        }
        // The selection is a global and would carry over from an earlier test.
        prepCheckSelection = -1;
    }
    void TearDown() override {
        // A test that stops at a failed ASSERT may leave this global pointing at its own PrepUI,
        // which is gone by now.
        openPrepUI = nullptr;
        delete app;
        FreeLayouts();
    }
    // Reads the lines from the scene database, not from the working set, so it shows only what was
    // really written back.
    std::vector<Line> Stored() {
        std::vector<Line> out;
        for (int i = 0; i < app->NCheck(camera); i++) {
            Line l;
            app->GetCheckEnd(camera, i, 0, l.a);
            app->GetCheckEnd(camera, i, 1, l.b);
            l.type = app->GetCheckType(camera, i);
            out.push_back(l);
        }
        return out;
    }
    // The stored form of a raw-image point, through a fresh analyzer.
    PoinT ToFinal(const PoinT& src) {
        FrameDesc fd(*app, shot, app->curFrame, kFrameDescFull);
        // Built from the shot itself and independent of any PrepUI, so it serves as a second
        // opinion on the mapping that SaveCheck applies.
        ROIalyzer g(fd, 0, app->GetRawWidth(shot), app->GetRawHeight(shot), 0);
        PoinT out;
        EXPECT_EQ(g.WarpDynamic(kWarpStab | kWarpLens | kWarpPad, src, &out), 1);
        return out;
    }

    TempDir dir;
    CvxI* app = nullptr;
    Pint camera = -1;
    ShInt shot = -1;
};

TEST_F(PrepDialog, LoadingMapsToRawCoordinatesAndAnUneditedSaveWritesNothing) {
    PrepUI ui(app, shot);
    ASSERT_EQ(prepCheckList.Count(), 3);
    EXPECT_EQ(prepCheckEdit[0], 0);
    EXPECT_EQ(prepCheckEdit[1], -1);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(prepCheckList[i].type, kLines[i].type);
        // The padding moves every end: the working set is not the stored form.
        EXPECT_GT(std::fabs(prepCheckList[i].end0.x - kLines[i].a.x), 1e-3) << i;
        // Raw to final undoes the load only to within rounding. That is why saving needs a
        // tolerance: an exact comparison could take rounding for an edit.
        const PoinT back = ToFinal(prepCheckList[i].end1);
        EXPECT_NEAR(back.x, kLines[i].b.x, 1e-9);
        EXPECT_NEAR(back.y, kLines[i].b.y, 1e-9);
    }
    // Writes made inside an open step are counted as pending, so zero means SaveCheck stored
    // nothing. Cancel then closes the step without a trace.
    app->Begin();
    ui.SaveCheck();
    EXPECT_EQ(app->PendingCount(), 0) << "an unedited set is written back";
    app->Cancel();
}

// Each line tests one case: a move too small to count, a real move of one end, and a change of
// type alone. Ends that did not move must keep their stored bits.
TEST_F(PrepDialog, OnlyEndsMovedByMoreThanTheToleranceAreWritten) {
    PrepUI ui(app, shot);
    const std::vector<Line> before = Stored();
    prepCheckList[0].end0.x += 3e-6;  // below 5e-6 in raw UV, and so in final UV here
    prepCheckList[1].end1.y += 2e-3;
    prepCheckList[2].type = 7;
    app->Begin();
    ui.SaveCheck();
    app->Accept("edit");
    const std::vector<Line> after = Stored();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_TRUE(Same(after[0].a, before[0].a)) << "a move under the tolerance was written";
    EXPECT_TRUE(Same(after[0].b, before[0].b));
    EXPECT_TRUE(Same(after[1].a, before[1].a));
    // The moved end is stored as exactly the mapped raw point, which is why Same is used here and
    // not a tolerance.
    const PoinT moved = ToFinal(prepCheckList[1].end1);
    EXPECT_TRUE(Same(after[1].b, moved));
    EXPECT_GT(std::fabs(after[1].b.y - before[1].b.y), 1e-3);
    EXPECT_EQ(after[2].type, 7);
    EXPECT_TRUE(Same(after[2].a, before[2].a));
    app->UndoScene(0);
    const std::vector<Line> undone = Stored();
    EXPECT_TRUE(Same(undone[1].b, before[1].b));
    EXPECT_EQ(undone[2].type, 2);
}

TEST_F(PrepDialog, DeletingOneOfThreeRewritesEveryStoredLine) {
    PrepUI ui(app, shot);
    // Copies are taken first, because deleting entry 1 moves entry 2 into its place.
    const PrepCheck keep0 = prepCheckList[0], keep2 = prepCheckList[2];
    prepCheckList.Delete(1, 1);
    ASSERT_EQ(prepCheckList.Count(), 2);
    app->Begin();
    ui.SaveCheck();
    app->Accept("delete");
    const std::vector<Line> after = Stored();
    ASSERT_EQ(after.size(), 2u);
    const PrepCheck* kept[2] = {&keep0, &keep2};
    // After a deletion the kept lines are stored from the mapped working set, so they match the
    // mapping closely but the original numbers only to about 1e-9. The undo below must still bring
    // back the exact originals.
    for (int i = 0; i < 2; i++) {
        EXPECT_NEAR(after[i].a.x, ToFinal(kept[i]->end0).x, 1e-12) << i;
        EXPECT_NEAR(after[i].a.y, ToFinal(kept[i]->end0).y, 1e-12) << i;
        EXPECT_NEAR(after[i].b.x, ToFinal(kept[i]->end1).x, 1e-12) << i;
        EXPECT_EQ(after[i].type, kept[i]->type) << i;
    }
    EXPECT_NEAR(after[1].a.x, kLines[2].a.x, 1e-9);
    // One undo step puts all three lines back as they were.
    app->UndoScene(0);
    const std::vector<Line> undone = Stored();
    ASSERT_EQ(undone.size(), 3u);
    for (int i = 0; i < 3; i++) {
        EXPECT_TRUE(Same(undone[i].a, kLines[i].a)) << i;
        EXPECT_TRUE(Same(undone[i].b, kLines[i].b)) << i;
        EXPECT_EQ(undone[i].type, kLines[i].type) << i;
    }
}

TEST_F(PrepDialog, ShotWithoutCameraHasNoChecklines) {
    UndoSuspender quiet(app);
    const ShInt loose = app->NewShot();
    ASSERT_LT(app->GetShotCamera(loose), 0);
    // The constructor must also empty the global list; otherwise lines loaded for another shot
    // would show up here.
    PrepUI ui(app, loose);
    EXPECT_EQ(prepCheckList.Count(), 0);
    app->Begin();
    ui.SaveCheck();
    EXPECT_EQ(app->PendingCount(), 0);
    app->Cancel();
}

// The record copies the working state when it is constructed, so it has to be created before the
// edit. The state after the edit is picked up during the first undo, which makes redo possible.
TEST(PrepCheckUndoRecord, UndoCapturesTheAfterStateAndRedoRestoresIt) {
    prepCheckList.SetCount(2);
    prepCheckList[0] = PrepCheck{PoinT(0.1, 0.2), PoinT(0.3, 0.4), 1};
    prepCheckList[1] = PrepCheck{PoinT(-0.1, -0.2), PoinT(-0.3, -0.4), 2};
    prepCheckEdit[0] = 3;
    prepCheckEdit[1] = 4;
    prepCheckSelection = 5;
    auto* u = new PrepCheckUndo;
    EXPECT_EQ(u->after.edit0, PrepCheckUndo::kAfterNotCaptured);
    // The size is 56 plus 40 for each held line: 136 with the two lines from before the edit, then
    // 256 once undo has added the three lines from after it.
    EXPECT_EQ(u->Size(), 56 + 40 * 2);
    RString name;
    u->Name(name);
    EXPECT_STREQ(name, "Prep Checkline");
    // The edit: a third line, a moved end, another selection and state.
    prepCheckList.Append(PrepCheck{PoinT(0.9, 0.9), PoinT(0.8, 0.8), 0});
    prepCheckList[0].end1 = PoinT(0.35, 0.45);
    prepCheckEdit[0] = 1;
    prepCheckEdit[1] = 9;
    prepCheckSelection = 10;

    // A bare Scene is enough, since the record works on the global checkline state and needs no
    // shot or camera.
    Scene store;
    store.Begin();
    store.Put(u);
    store.Accept("checkline");
    store.UndoScene(0);
    // The growth from two to five lines shows that undo stored the edited state before overwriting
    // it.
    EXPECT_EQ(u->Size(), 56 + 40 * 5);
    ASSERT_EQ(prepCheckList.Count(), 2);
    EXPECT_TRUE(Same(prepCheckList[0].end1, PoinT(0.3, 0.4)));
    EXPECT_EQ(prepCheckEdit[0], 3);
    EXPECT_EQ(prepCheckEdit[1], 4);
    EXPECT_EQ(prepCheckSelection, 5);
    store.RedoScene();
    ASSERT_EQ(prepCheckList.Count(), 3);
    EXPECT_TRUE(Same(prepCheckList[0].end1, PoinT(0.35, 0.45)));
    EXPECT_TRUE(Same(prepCheckList[2].end0, PoinT(0.9, 0.9)));
    EXPECT_EQ(prepCheckEdit[0], 1);
    EXPECT_EQ(prepCheckEdit[1], 9);
    EXPECT_EQ(prepCheckSelection, 10);
    // A second round trip gives the same two states.
    store.UndoScene(0);
    EXPECT_EQ(prepCheckList.Count(), 2);
    EXPECT_EQ(prepCheckSelection, 5);
    store.RedoScene();
    EXPECT_EQ(prepCheckList.Count(), 3);
    // This test has no fixture, so it clears the globals itself.
    prepCheckList.ZeroCount();
    prepCheckSelection = -1;
}

TEST_F(PrepDialog, ValidateRecordsActOnTheirSideOnly) {
    // A flush reopens the shot's frames on its stored name: a record that
    // acts makes the cache see the five-frame sequence stored meanwhile.
    RString plate;
    app->GetShotName(shot, plate);
    const std::string shorter = WriteFrames(dir.path(), "short", 0, 5);
    // Loads the ten-frame sequence, then stores the short name without a flush, so the cache still
    // reports 10. A length of 5 afterwards proves that the record flushed the shot; 10 proves that
    // it did nothing.
    auto storeShorter = [&] {
        UndoSuspender quiet(app);
        app->SetShotName(shot, plate);
        app->FlushShot(shot);
        ASSERT_EQ(app->GetShotActualLength(shot), 10);
        app->SetShotName(shot, shorter.c_str());
    };
    struct Case {
        int when, needed;
        bool onUndo, onRedo;
    };
    // A record with when 0 acts on undo, and only while needed is set. A record with when 1 acts
    // on redo whatever needed says.
    for (const Case& c : {Case{0, 1, true, false}, Case{0, 0, false, false}, Case{1, 1, false, true},
                          Case{1, 0, false, true}}) {
        SCOPED_TRACE(testing::Message() << "when " << c.when << " needed " << c.needed);
        UndoValidateShot r(app, shot, c.when, 1);
        EXPECT_EQ(r.needed, 1);
        r.SetNeeded(c.needed);
        storeShorter();
        r.Undo();
        EXPECT_EQ(app->GetShotActualLength(shot) == 5, c.onUndo);
        storeShorter();
        r.Redo();
        EXPECT_EQ(app->GetShotActualLength(shot) == 5, c.onRedo);
    }
    RString name;
    // The last constructor argument chooses between the two names.
    UndoValidateShot(app, shot, 0, 1).Name(name);
    EXPECT_STREQ(name, "Flush Shot");
    UndoValidateShot(app, shot, 0, 0).Name(name);
    EXPECT_STREQ(name, "Validate Shot");
    EXPECT_EQ(UndoValidateShot(app, shot, 0, 0).Size(), 32);
}

TEST_F(PrepDialog, OverlayShowsTheWorkingSetOnlyWhileTheDialogIsOpen) {
    {
        // No dialog is open, so the overlay reads the database directly and needs no analyzer for
        // mapping.
        PrepCheckOverlay stored(app, camera);
        EXPECT_EQ(stored.analyzer, nullptr);
        EXPECT_EQ(stored.NCheck(camera), 3);
        PoinT p;
        stored.GetCheckEnd(camera, 2, 1, p);
        EXPECT_TRUE(Same(p, kLines[2].b));
        EXPECT_EQ(stored.GetCheckType(camera, 1), 1);
        int line, part;
        stored.GetSelection(line, part);
        EXPECT_EQ(line, -1);
        EXPECT_EQ(part, -1);
        ChecklineThing end0(app, camera, 1, 0);
        app->SelectThing(&end0);
        stored.GetSelection(line, part);
        EXPECT_EQ(line, 1);
        EXPECT_EQ(part, 0);
    }
    PrepUI ui(app, shot);
    // Set before the second overlay is constructed; this is what gives it an analyzer and the
    // working lines.
    openPrepUI = &ui;
    prepCheckList[0].end0 = PoinT(0.05, -0.05);
    prepCheckList.Delete(2, 1);
    prepCheckSelection = 1 * 4 + 2;
    PrepCheckOverlay working(app, camera);
    ASSERT_NE(working.analyzer, nullptr);
    EXPECT_EQ(working.NCheck(camera), 2);
    PoinT p;
    // Working ends are in raw coordinates and the overlay hands them out in final ones, so a view
    // can draw them like stored lines.
    working.GetCheckEnd(camera, 0, 0, p);
    EXPECT_TRUE(Same(p, ToFinal(PoinT(0.05, -0.05))));
    working.GetCheckEnd(camera, 1, 1, p);
    EXPECT_NEAR(p.x, kLines[1].b.x, 1e-9);
    int line, part;
    working.GetSelection(line, part);
    EXPECT_EQ(line, 1);
    EXPECT_EQ(part, 1);
    prepCheckSelection = 4;
    working.GetSelection(line, part);
    EXPECT_EQ(line, 1);
    EXPECT_EQ(part, -1);
    openPrepUI = nullptr;
    prepCheckSelection = -1;
}

// The validation records inside a step, its inner steps included.
void Collect(IUndo* r, std::vector<UndoValidateShot*>& out) {
    if (auto* v = dynamic_cast<UndoValidateShot*>(r)) out.push_back(v);
    // A step accepted while another is open ends up nested in the outer one, so the search has to
    // descend into each unit's list.
    if (auto* step = dynamic_cast<AcceptUnit*>(r))
        for (int i = 0; i < step->list.Count(); i++) Collect(step->list.At(i), out);
}

// Adds a window layer and a template with the frame spinner and the prep-set combo, so that
// OpenPrepareUI can really run its dialog.
class PrepDialogRun : public PrepDialog {
protected:
    void SetUp() override {
        PrepDialog::SetUp();
        windows.templates[kPrepDialogTemplate].controls = {{kPrepFrameSpinner, "Spinner"},
                                                           {kPrepSetCombo, "ComboBox"}};
    }
    TestWindows windows;
};

TEST_F(PrepDialogRun, OkKeepsTheEditsAsOneStepAndCancelDropsThem) {
    // The OK pass ends by undoing its step, so the Cancel pass starts from the same shot and
    // checklines.
    for (const int ok : {1, 0}) {
        SCOPED_TRACE(ok);
        const int undos = app->UndoCount();
        windows.afterInit = [&](HWND) {
            ASSERT_NE(openPrepUI, nullptr);
            // A preprocessing change and a checkline edit, as the dialog makes them.
            app->Begin();
            app->SetShotPreColor(shot, 0, 0.5);
            app->Accept("saturation");
            app->Begin();
            // Put comes before the change, because the record takes its copy of the old state on
            // construction.
            app->Put(new PrepCheckUndo);
            prepCheckList[1].end0.x += 0.01;
            app->Accept("move");
        };
        windows.script = {ScriptedMessage{WM_COMMAND, WPARAM(ok ? 1 : IDCANCEL), 0}};
        EXPECT_EQ(app->OpenPrepareUI(nullptr, shot, 0), ok);
        EXPECT_EQ(openPrepUI, nullptr);
        // The two steps accepted inside the dialog count as one after OK and as none after Cancel.
        EXPECT_EQ(app->UndoCount(), undos + ok);
        const std::vector<Line> after = Stored();
        if (ok) {
            RString text;
            ASSERT_EQ(app->UndoType(text, 0), 1);
            EXPECT_STREQ(text, kPrepDialogUndo);
            // The validation put at the start does nothing when the step is undone.
            std::vector<UndoValidateShot*> validations;
            // The newest step is the dialog's own. A validation record with when 0 and needed 0
            // acts on neither undo nor redo, as the table in the validation test shows.
            Collect(app->undos.Newest(), validations);
            ASSERT_EQ(validations.size(), 1u);
            EXPECT_EQ(validations[0]->when, 0);
            EXPECT_EQ(validations[0]->needed, 0);
            EXPECT_DOUBLE_EQ(app->GetShotPreColor(shot, 0), 0.5);
            // The working move of 0.01 reached the database, so closing with OK saved the
            // checklines within the same step.
            EXPECT_FALSE(Same(after[1].a, kLines[1].a));
            // One undo takes the whole dialog back.
            app->UndoScene(0);
            EXPECT_NE(app->GetShotPreColor(shot, 0), 0.5);
            EXPECT_TRUE(Same(Stored()[1].a, kLines[1].a));
            app->RedoScene();
            EXPECT_DOUBLE_EQ(app->GetShotPreColor(shot, 0), 0.5);
            EXPECT_TRUE(Same(Stored()[1].a, after[1].a));
            app->UndoScene(0);
        } else {
            EXPECT_NE(app->GetShotPreColor(shot, 0), 0.5);
            EXPECT_TRUE(Same(after[1].a, kLines[1].a));
        }
    }
}

TEST_F(PrepDialogRun, OkWithoutEditsAndNoDialogLeaveNoStep) {
    windows.script = {ScriptedMessage{WM_COMMAND, 1, 0}};
    const int undos = app->UndoCount();
    // OK with nothing changed returns 0, just as Cancel does, and leaves neither an undo nor a
    // redo entry behind.
    EXPECT_EQ(app->OpenPrepareUI(nullptr, shot, 0), 0);
    EXPECT_EQ(app->UndoCount(), undos);
    EXPECT_EQ(app->RedoCount(), 0);
}

TEST_F(PrepDialog, NoDialogTakesTheCancelPath) {
    // This fixture has no window layer, so no dialog comes up. The result is 0, the history stays
    // empty and the stored lines are untouched.
    EXPECT_EQ(app->OpenPrepareUI(nullptr, shot, 0), 0);
    EXPECT_EQ(app->UndoCount(), 0);
    EXPECT_EQ(openPrepUI, nullptr);
    EXPECT_EQ(Stored().size(), 3u);
}

TEST_F(PrepDialogRun, PrepSetRowsAndTheFrameSpinner) {
    {
        UndoSuspender quiet(app);
        const ShInt other = app->NewShot();
        app->NewPrepSet(shot, "warm");
        // Another shot's set is created between the two, so set numbers and combo rows do not run
        // in step: "cool" is set 2 but only the second one listed.
        app->NewPrepSet(other, "elsewhere");
        app->NewPrepSet(shot, "cool");
        app->SetShotIntlc(shot, 1);
    }
    std::vector<std::string> items;
    // Start values that differ from the expected ones, so the checks at the end fail if the
    // callback never runs.
    int selection = -2, frameNow = -1, framePerImage = -1;
    windows.afterInit = [&](HWND dialog) {
        HWND combo = GetDlgItem(dialog, kPrepSetCombo);
        items = windows.Items(combo);
        selection = windows.controls[combo].selection;
        Spinner* s = GetSpinner(dialog, kPrepFrameSpinner);
        ASSERT_NE(s, nullptr);
        s->Set(7);
        // Argument 0 gives the spinner's frame, 7. Argument 1 gives 3 with the shot set up as
        // above, which is 7 / 2 rounded down.
        frameNow = openPrepUI->PrepUICurFrame(0);
        framePerImage = openPrepUI->PrepUICurFrame(1);
        // The second of the shot's sets made active.
        app->SetCurrentPrepSet(shot, 2);
        openPrepUI->PrepUIUpdate();
        // Rows 0 to 3 are commands, row 4 is "No prepset", and the shot's own sets follow: "warm"
        // in row 5 and "cool" in row 6.
        EXPECT_EQ(windows.controls[combo].selection, 6);
    };
    windows.script = {ScriptedMessage{WM_COMMAND, IDCANCEL, 0}};
    app->OpenPrepareUI(nullptr, shot, 0);
    EXPECT_EQ(items, (std::vector<std::string>{"Delete", "Rename/Alter", "Reset", "New Prepset", "No prepset",
                                               "warm", "cool"}));
    // No set is active when the dialog opens, so "No prepset" in row 4 is selected.
    EXPECT_EQ(selection, 4);
    EXPECT_EQ(frameNow, 7);
    EXPECT_EQ(framePerImage, 3);
}

}  // namespace
}  // namespace prep_ui_test
