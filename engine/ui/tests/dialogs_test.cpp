// File dialogs and name templates, the message box and the name prompt,
// under the test window layer and in the library (no dialogs).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/images/image_lists.h"
#include "engine/images/survey_editor.h"
#include "engine/platform/fatal_assert.h"
#include "engine/platform/files.h"
#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/platform/window_geometry.h"
#include "engine/prefs/prefs.h"
#include "engine/ui/message_box.h"
#include "engine/ui/name_templates.h"
#include "engine/ui/open_file_dialog.h"
#include "testsupport/test_windows.h"
#include "testsupport/testsupport.h"

namespace {

using corvex::test::ScriptedMessage;
using corvex::test::TestWindows;

// ---------------------------------------------------------------- templates

TEST(NameTemplates, MatchAndRebuild) {
    // `output` is the text handed in and `after` what it must hold on return. On failure the two
    // are the same, since a failed call leaves the caller's text alone.
    struct Case {
        const char* name;
        const char* pattern;
        const char* output;
        int want;
        const char* after;
    };
    // In the first case $A captures "shot" and $B "0012", and the output is rebuilt as
    // "shot.0012.exr". Repeating $A in a pattern fails, since one name would need two different
    // values here. "abc.def" fails against "$A" because a capture stops at the dot and the rest
    // has no match.
    for (const Case& c : {
             Case{"shot_0012.png", "$A_$B.png", "$A.$B.exr", 1, "shot.0012.exr"},
             // The delimiters after a capture need not be the same character.
             Case{"shot_0012.png", "$A-$B.png", "$B/$A", 1, "0012/shot"},
             Case{"shot_0012.png", "$A_$A.png", "$A.exr", 0, "$A.exr"},
             Case{"abc", "$A.$B", "$A", 0, "$A"},
             Case{"abc.def", "$A", "$A", 0, "$A"},
             Case{"abc", "$A", "x$A", 1, "xabc"},
             Case{"abc", "abd", "$A", 0, "$A"},
             // An output variable without a capture fails the whole call.
             Case{"abc", "$A", "$A.$B", 0, "$A.$B"},
             // "$a" and "$AB" are no variables: copied as they stand.
             Case{"abc", "$A", "$a.$AB.$A", 1, "$a.$AB.abc"},
             // Without "$" the output stands even for a name that does not match.
             Case{"zzz", "$A_$B.png", "plain.exr", 1, "plain.exr"},
         }) {
        // A fresh copy for each case, because the call rewrites this string in place.
        RString out = c.output;
        EXPECT_EQ(MatchTemplateWithVars(c.name, c.pattern, out, nullptr), c.want)
            << c.name << " " << c.pattern;
        EXPECT_STREQ(out, c.after) << c.name << " " << c.pattern;
    }
    RString out = "$A";
    EXPECT_EQ(MatchTemplateWithVars(nullptr, "$A", out, nullptr), 0);
    EXPECT_EQ(MatchTemplateWithVars("a", nullptr, out, nullptr), 0);
    // A caller's own delimiters.
    EXPECT_EQ(MatchTemplateWithVars("a+b", "$A+$B", out, "+"), 1);
    EXPECT_STREQ(out, "a");
    out = "$B$A";
    EXPECT_EQ(MatchTemplateWithVars("a+b", "$A+$B", out, "+"), 1);
    // A variable in the output must be followed by a delimiter or the end of the text. "$B" is
    // followed by "$" and is copied as it stands, while "$A" ends the text and becomes "a".
    EXPECT_STREQ(out, "$Ba") << "$B is followed by no delimiter";
}

// ---------------------------------------------------------------- file dialogs

const char kFilter[] = "Image Files\0*.ifl;*.mxf\0Targa Files\0*.tga\0PNG\0*.png;*.PNG\0";

TEST(FileDialogs, DefaultExtension) {
    // A filter is a run of label and pattern pairs, each string closed by a zero byte, with the
    // literal's own final zero ending the list. The first pattern of the first pair decides.
    EXPECT_STREQ(FilterDefaultExtension(kFilter), "ifl");
    EXPECT_STREQ(FilterDefaultExtension(nullptr), "");
    // A bare "*" names no extension, so the answer is empty. The case below has no "*." at all and
    // is taken up to its semicolon.
    EXPECT_STREQ(FilterDefaultExtension("All\0*\0"), "");
    EXPECT_STREQ(FilterDefaultExtension("Raw\0raw;x\0"), "raw");
}

TEST(FileDialogs, NothingIsChosenWithoutDialogs) {
    char name[260] = "shot.tga";
    // No window layer is created in this test, so the calls take the path without dialogs: null
    // for a single file, -1 for several, and the caller's name or list stays as it was.
    EXPECT_EQ(MyOpenFile(0, name, 260, kFilter, "Open", nullptr, -1), nullptr);
    EXPECT_STREQ(name, "shot.tga");
    RString r = "/a/b.tga";
    EXPECT_EQ(MyOpenFile(1, r, 260, kFilter, "Save", nullptr, -1), nullptr);
    EXPECT_STREQ(r, "/a/b.tga");
    Tab<char*> names;
    EXPECT_EQ(MyOpenMultiple(names, kFilter, "Several", nullptr, -1), -1);
    EXPECT_EQ(names.Count(), 0);
}

TEST(FileDialogs, SavingSelectsTheInitialNamesFilterPair) {
    TestWindows windows;
    // Scripted answers are taken one for each dialog, in order, while fileRequests keeps what each
    // dialog was asked for.
    windows.chosenFiles = {"/out/render.TGA"};
    char name[260] = "shot.TGA";
    const char* ext = MyOpenFile(1, name, 260, kFilter, "Save Image", nullptr, -1);
    ASSERT_NE(ext, nullptr);
    EXPECT_STREQ(name, "/out/render.TGA");
    // The result points into the caller's own buffer, just after the last dot, so it lasts no
    // longer than `name` and must not be freed.
    EXPECT_EQ(ext, name + std::strlen("/out/render."));
    ASSERT_EQ(windows.fileRequests.size(), 1u);
    const auto& q = windows.fileRequests[0];
    EXPECT_TRUE(q.save);
    // Pairs are counted from 1. "shot.TGA" matches "*.tga" whatever the case, and the default
    // extension keeps the name's own spelling.
    EXPECT_EQ(q.filterIndex, 2u);
    EXPECT_EQ(q.defExt, "TGA");
    EXPECT_EQ(q.flags, 2u);
    EXPECT_EQ(q.file, "shot.TGA");
    EXPECT_EQ(q.title, "Save Image");
    EXPECT_EQ(q.initialDir, "");

    // Opening: the first pair and its first pattern; "*.png;*.PNG" is not
    // exactly one pattern, so a .png name keeps the first pair.
    windows.chosenFiles = {"/in/plate.png", "/in/plate.png"};
    char open[260] = "plate.png";
    // When opening, the result is the start of the name, not its extension as in the saving form.
    EXPECT_EQ(MyOpenFile(0, open, 260, kFilter, "Open", nullptr, -1), open);
    EXPECT_EQ(windows.fileRequests[1].filterIndex, 1u);
    EXPECT_EQ(windows.fileRequests[1].defExt, "ifl");
    EXPECT_EQ(windows.fileRequests[1].flags, 4096u);
    char saved[260] = "plate.png";
    ASSERT_NE(MyOpenFile(1, saved, 260, kFilter, "Save", nullptr, -1), nullptr);
    EXPECT_EQ(windows.fileRequests[2].filterIndex, 1u);
    EXPECT_EQ(windows.fileRequests[2].defExt, "ifl");
}

TEST(FileDialogs, BufferFormTruncatesAndDropsATrailingBackslash) {
    TestWindows windows;
    windows.chosenFiles = {"/x/noext"};
    char name[300];
    std::memset(name, 'a', sizeof name);
    // The name has 299 characters with the backslash as the last one. The cut to 259 removes it,
    // so dropping a trailing backslash needs the separate short name further down.
    name[298] = '\\';
    name[299] = 0;
    // The stated size of 400 is held to 260, which leaves 259 characters and the closing zero for
    // the dialog.
    const char* ext = MyOpenFile(1, name, 400, nullptr, "T", nullptr, -1);
    ASSERT_EQ(windows.fileRequests.size(), 1u);
    EXPECT_EQ(windows.fileRequests[0].maxFile, 260u) << "the buffer size is at most 260";
    EXPECT_EQ(windows.fileRequests[0].file.size(), 259u);
    EXPECT_EQ(windows.fileRequests[0].defExt, "") << "*.* gives no default extension";
    ASSERT_NE(ext, nullptr);
    EXPECT_STREQ(name, "/x/noext");
    // An empty extension is still a non-null pointer, so callers can tell it from a cancelled
    // dialog, which gives null.
    EXPECT_STREQ(ext, "") << "a name without extension: the extension is empty";

    windows.chosenFiles = {"C:/dir/"};
    char folder[260] = "C:\\dir\\";
    MyOpenFile(0, folder, 260, nullptr, "T", nullptr, -1);
    EXPECT_EQ(windows.fileRequests[1].file, "C:\\dir");
}

TEST(FileDialogs, StartFolders) {
    TestWindows windows;
    // The scripts folder in the user folder is made when missing.
    corvex::test::TempDir user;
    const std::string home = user.path() + "/";
    const char* savedHome = home_app_dir;
    // The global keeps a bare pointer into `home`, so that string must live until the old value is
    // put back at the end; later tests would otherwise read freed memory.
    home_app_dir = home.c_str();
    const std::string scripts = user.path() + "/scripts";
    windows.chosenFiles = {""};
    char name[260] = "";
    // The empty scripted answer stands for a cancelled dialog. The folder is made all the same,
    // because it has to exist before the dialog can start in it.
    EXPECT_EQ(MyOpenFile(0, name, 260, nullptr, "T", nullptr, kFolderScripts), nullptr);
    ASSERT_EQ(windows.fileRequests.size(), 1u);
    EXPECT_EQ(windows.fileRequests[0].initialDir, scripts);
    struct stat st {};
    EXPECT_EQ(stat(scripts.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    // A folder preference that does not exist yet is made.
    ResetPrefs(0);
    const std::string images = user.path() + "/plates";
    prefs->SetS(images.c_str(), kPrefFolders, 2);
    // Asks for kind 2, the same index under which the folder preference was just stored.
    MyOpenFile(0, name, 260, nullptr, "T", nullptr, 2);
    EXPECT_EQ(windows.fileRequests[1].initialDir, images);
    EXPECT_EQ(stat(images.c_str(), &st), 0);

    // The string form starts in the initial name's folder, with its whole name.
    RString r = "/some/where/shot.tga";
    MyOpenFile(0, r, 260, nullptr, "T", nullptr, 2);
    // The initial name's folder goes before the kind's folder, which is still `images` at this
    // point.
    EXPECT_EQ(windows.fileRequests[2].initialDir, "/some/where/");
    EXPECT_EQ(windows.fileRequests[2].file, "/some/where/shot.tga");
    // A folder alone: an empty name in that folder.
    r = "/some/where/";
    MyOpenFile(0, r, 260, nullptr, "T", nullptr, 2);
    EXPECT_EQ(windows.fileRequests[3].initialDir, "/some/where/");
    EXPECT_EQ(windows.fileRequests[3].file, "");
    // A name alone: the kind's folder.
    r = "shot.tga";
    windows.chosenFiles = {"/picked/shot.tga"};
    const char* ext = MyOpenFile(1, r, 260, "Targa\0*.tga\0", "T", nullptr, 2);
    // Without a folder in the name the kind's folder is used again, as the name alone says nothing
    // about where to start.
    EXPECT_EQ(windows.fileRequests[4].initialDir, images);
    ASSERT_NE(ext, nullptr);
    EXPECT_STREQ(r, "/picked/shot.tga");
    EXPECT_STREQ(ext, "tga");
    ResetPrefs(0);
    home_app_dir = savedHome;
}

TEST(FileDialogs, MultipleChoices) {
    TestWindows windows;
    using namespace std::string_literals;
    // Several choices come as the folder, a zero byte and then each name with its own zero. The
    // `s` suffix is essential: it keeps the embedded zeros, where a plain literal would end after
    // the folder. A lone path means one file, and an empty answer means cancelled.
    windows.chosenFiles = {"/plates\0a.exr\0b.exr\0"s, "/plates/only.exr"s, "/plates\0one.exr\0"s, ""s};
    Tab<char*> names;
    EXPECT_EQ(MyOpenMultiple(names, nullptr, "Pick", nullptr, -1), 2);
    ASSERT_EQ(names.Count(), 2);
    EXPECT_STREQ(names[0], "/plates/a.exr");
    EXPECT_STREQ(names[1], "/plates/b.exr");
    EXPECT_EQ(windows.fileRequests[0].flags, 0x81200u);
    EXPECT_EQ(windows.fileRequests[0].maxFile, 65000u);
    // The strings belong to the caller and are released with free. ZeroCount then empties the
    // list, so names[0] is the new choice after the next call and not a freed pointer.
    for (char* n : names) std::free(n);
    names.ZeroCount();
    EXPECT_EQ(MyOpenMultiple(names, nullptr, "Pick", nullptr, -1), 1);
    EXPECT_STREQ(names[0], "/plates/only.exr");
    std::free(names[0]);
    names.ZeroCount();
    EXPECT_EQ(MyOpenMultiple(names, nullptr, "Pick", nullptr, -1), 1);
    // A folder followed by a single name is joined in the same way as a longer choice.
    EXPECT_STREQ(names[0], "/plates/one.exr");
    std::free(names[0]);
    names.ZeroCount();
    // Cancelling gives -1 and not a count of 0.
    EXPECT_EQ(MyOpenMultiple(names, nullptr, "Pick", nullptr, -1), -1);
    EXPECT_EQ(names.Count(), 0);
    names.Free();
}

// ---------------------------------------------------------------- message box

TEST(MessageBoxLibrary, NoDialogAnswersMinusOne) {
    // Without a window layer nobody can answer; -1 matches no button id, so callers can tell it
    // apart from an answer.
    EXPECT_EQ(MyMessageBox(nullptr, "text", "caption", 0x30), -1);
    RString name = "kept";
    EXPECT_EQ(GetSimpleName(nullptr, name), -1);
    EXPECT_STREQ(name, "kept");
}

// Runs the message box against a template of three buttons and a text, scripted through the window
// layer. The box remembers its last position in state that outlives a test, so it is reset before
// and after each one; otherwise a box would open where an earlier test left it.
class MessageBoxTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetMessageBoxPosition(0, 0);
        windows.templates[kMessageBoxTemplate].controls = {
            {2, "Button"}, {7, "Button"}, {6, "Button"}, {kMessageBoxText, "Static"}};
        owner = windows.MakeWindow("Owner", nullptr, 0, RECT{100, 100, 901, 701});
    }
    void TearDown() override { SetMessageBoxPosition(0, 0); }
    // The box's buttons after its init: label, id and visibility by slot.
    struct Slot {
        std::string label;
        int id;
        bool visible;
    };
    std::vector<Slot> slots;
    // Takes the snapshot in a hook after the box's init, because the box runs and ends inside the
    // call under test. The list is cleared each time, so it describes the latest box alone.
    void WatchSlots() {
        windows.afterInit = [this](HWND d) {
            slots.clear();
            // Walks the child windows in template order; the text control is left out by its class
            // name.
            for (HWND c = d->child; c; c = c->sibling)
                if (c->className.Cmp("Button") == 0)
                    slots.push_back(Slot{static_cast<const char*>(c->text), static_cast<int>(c->controlId),
                                         windows.hidden.count(c) == 0});
        };
    }
    TestWindows windows;
    HWND owner = nullptr;
};

TEST_F(MessageBoxTest, ButtonSetsAndAnswers) {
    struct Case {
        int type;
        std::vector<Slot> want;
        int press, answer, beeps;
    };
    // The low four bits pick the buttons: 0x23 gives set 3 and 0x24 set 4. The beep depends on the
    // upper digit: 0x30 and 0x11 beep once, 0x23, 0x24 and 0x4F do not.
    const std::vector<Case> cases = {
        {0x23, {{"Yes", 6, true}, {"No", 7, true}, {"Cancel", 2, true}}, 6, 6, 0},
        {0x23, {{"Yes", 6, true}, {"No", 7, true}, {"Cancel", 2, true}}, 7, 7, 0},
        {0x23, {{"Yes", 6, true}, {"No", 7, true}, {"Cancel", 2, true}}, 2, 2, 0},
        {0x30, {{"OK", 1, true}, {"", 7, false}, {"", 6, false}}, 1, 1, 1},
        {0x11, {{"OK", 1, true}, {"Cancel", 2, true}, {"", 6, false}}, 2, 2, 1},
        {0x24, {{"Yes", 6, true}, {"No", 7, true}, {"", 6, false}}, 7, 7, 0},
        // Sets without their own buttons show OK alone, which ends the box.
        {0x02, {{"OK", 1, true}, {"", 7, false}, {"", 6, false}}, 1, 1, 0},
        {0x4F, {{"OK", 1, true}, {"", 7, false}, {"", 6, false}}, 1, 1, 0},
    };
    WatchSlots();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        windows.beeps = 0;
        // A command that is no button of the set first: it does not end the box.
        windows.script = {ScriptedMessage{WM_COMMAND, 1234, 0},
                          ScriptedMessage{WM_COMMAND, WPARAM(c.press), 0}};
        // The answer when the script runs out with the box still open. -5 is no button id, so a
        // box that failed to end cannot pass for an answered one.
        windows.unended = -5;
        EXPECT_EQ(MyMessageBox(owner, "Go on?", "Question", c.type), c.answer);
        EXPECT_EQ(windows.beeps, c.beeps);
        ASSERT_EQ(slots.size(), 3u);
        for (size_t i = 0; i < 3; i++) {
            // Ids are handed out again by slot: the first slot has id 2 in the template and
            // becomes Yes with 6, the third has 6 and becomes Cancel with 2. A hidden slot keeps
            // its template id, so with type 0x24 the id 6 occurs twice, once visible and once
            // hidden.
            EXPECT_EQ(slots[i].id, c.want[i].id) << i;
            EXPECT_EQ(slots[i].visible, c.want[i].visible) << i;
            // The label of a hidden button is not part of the contract, so the empty strings in
            // the table are never compared.
            if (c.want[i].visible) {
                EXPECT_EQ(slots[i].label, c.want[i].label) << i;
            }
        }
    }
}

TEST_F(MessageBoxTest, CloseEndsOnlyWithACancelButton) {
    windows.unended = -5;
    windows.script = {ScriptedMessage{16, 0, 0}};
    // Set 3 has a Cancel button, and closing answers with its id 2.
    EXPECT_EQ(MyMessageBox(owner, "t", "c", 3), 2);
    windows.script = {ScriptedMessage{16, 0, 0}};
    // Set 4 has no Cancel, so the close request is ignored, the script runs out and the layer's -5
    // comes back.
    EXPECT_EQ(MyMessageBox(owner, "t", "c", 4), -5);
}

TEST_F(MessageBoxTest, SecondBoxOpensWhereTheFirstClosed) {
    // The handle is kept from the hook, so the box's placement can be read after the call has
    // returned.
    HWND first = nullptr;
    windows.afterInit = [&](HWND d) {
        first = d;
        EXPECT_STREQ(d->text, "Caption");
    };
    windows.script = {ScriptedMessage{WM_COMMAND, 1, 0}};
    EXPECT_EQ(MyMessageBox(owner, "t", "Caption", 0), 1);
    ASSERT_NE(first, nullptr);
    // Centred on the owner: (100 + 901) / 2 - 400 / 2 = 300, (100 + 701) / 2 - 300 / 2 = 250.
    RECT r;
    GetWindowRect(first, &r);
    EXPECT_EQ(r.left, 300);
    EXPECT_EQ(r.top, 250);
    EXPECT_EQ(r.right - r.left, 400);
    // The user moves the box before answering.
    windows.afterInit = [](HWND d) { MoveWindow(d, 40, 60, 400, 300, 1); };
    windows.script = {ScriptedMessage{WM_COMMAND, 1, 0}};
    MyMessageBox(owner, "t", "c", 0);
    int left = 0, top = 0;
    // The place is stored when the box ends, so it is the moved one and not the centred one from
    // the start.
    MessageBoxPosition(&left, &top);
    EXPECT_EQ(left, 40);
    EXPECT_EQ(top, 60);
    HWND second = nullptr;
    windows.afterInit = [&](HWND d) { second = d; };
    windows.script = {ScriptedMessage{WM_COMMAND, 1, 0}};
    MyMessageBox(owner, "t", "c", 0);
    GetWindowRect(second, &r);
    // The owner is the same as before, so centring would give 300 and 250 again; the stored
    // position takes its place.
    EXPECT_EQ(r.left, 40);
    EXPECT_EQ(r.top, 60);
}

TEST_F(MessageBoxTest, SimpleNamePrompt) {
    windows.templates[kSimpleNameTemplate].controls = {
        {kSimpleNameEdit, "Edit"}, {1, "Button"}, {2, "Button"}};
    // The prompt is placed by this global, so it is set to the fixture's owner here and put back
    // afterwards.
    HWND savedMain = hMainWindow;
    hMainWindow = owner;
    // Both an empty and a filled start are needed: with the filled one an empty result proves that
    // the edit's text replaced the name.
    for (const char* start : {"", "Tracker12"}) {
        SCOPED_TRACE(start);
        RString name = start;
        std::string shown;
        windows.afterInit = [&](HWND d) {
            EXPECT_STREQ(d->text, "Set Name");
            // Centred on the main window: 100 + (801 - 400) / 2, 100 + (601 - 300) / 2.
            RECT r;
            GetWindowRect(d, &r);
            EXPECT_EQ(r.left, 300);
            EXPECT_EQ(r.top, 250);
            // Copied into a string at once, since the next statement empties the same control.
            shown = static_cast<const char*>(GetDlgItem(d, kSimpleNameEdit)->text);
            SetDlgItemText(d, kSimpleNameEdit, "");
        };
        windows.script = {ScriptedMessage{WM_COMMAND, 1, 0}};
        EXPECT_EQ(GetSimpleName(owner, name), 1);
        EXPECT_EQ(shown, start);
        EXPECT_STREQ(name, "") << "OK with an empty edit gives an empty name";

        // The accepted empty text has overwritten the name, so the cancel half has to set it
        // again.
        name = start;
        windows.afterInit = [](HWND d) { SetDlgItemText(d, kSimpleNameEdit, "Other"); };
        windows.script = {ScriptedMessage{WM_COMMAND, 2, 0}};
        // "Other" was in the edit when the prompt was cancelled, so the unchanged name shows that
        // the edit is read back on OK alone.
        EXPECT_EQ(GetSimpleName(owner, name), 2);
        EXPECT_STREQ(name, start);
    }
    hMainWindow = savedMain;
}

TEST(CrashQuery, ShowsTheTextAndEndsWithItsButtons) {
    TestWindows windows;
    windows.templates[145].controls = {{1314, "Static"}};
    // Each of the four ids ends the dialog with itself as the result. Command 1 comes first and
    // must be ignored, or the result would be 1 in every round.
    for (int button : {2, 6, 7, 1316}) {
        std::string shown;
        windows.afterInit = [&](HWND d) { shown = static_cast<const char*>(GetDlgItem(d, 1314)->text); };
        // Other commands are ignored.
        windows.script = {ScriptedMessage{WM_COMMAND, 1, 0}, ScriptedMessage{WM_COMMAND, WPARAM(button), 0}};
        // The template number travels in the pointer argument, as is usual for Windows resources.
        // The message text is the init parameter, which the procedure shows in control 1314.
        EXPECT_EQ(DialogBoxParam(nullptr, reinterpret_cast<const char*>(uintptr_t(145)), nullptr,
                                 CrashQueryDlgProc, reinterpret_cast<LPARAM>("Assertion failed")),
                  button);
        EXPECT_EQ(shown, "Assertion failed");
    }
}

// ---------------------------------------------------------------- callers

TEST(FileDialogCallers, UnwritableListIsWrittenWhereTheUserChooses) {
    corvex::test::TempDir dir;
    TestWindows windows;
    // A regular file used as if it were a folder makes the write fail for any user, while removed
    // permissions would not stop an administrator.
    const std::string blocker = dir.file("file");
    FILE* f = std::fopen(blocker.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    IFLReader r;
    r.names = {RString("/plates/a.png"), RString("/plates/b.png")};
    r.repairState = 2;
    r.saveName = (blocker + "/list.ifl").c_str();  // under a regular file: cannot be written
    // OK, then a place that cannot be written either (asked again), then a good one.
    windows.boxAnswers = {1, 1};
    // One message box and one file dialog for each attempt: the first choice lies under the same
    // regular file and fails, the second can be written and ends the loop.
    windows.chosenFiles = {blocker + "/again.ifl", dir.file("new.ifl")};
    RString name = "old";
    EXPECT_EQ(r.Repair(nullptr, name), 1);
    EXPECT_STREQ(name, dir.file("new.ifl").c_str());
    ASSERT_EQ(windows.fileRequests.size(), 2u);
    EXPECT_EQ(windows.fileRequests[0].title, "Select IFL to create");
    EXPECT_TRUE(windows.fileRequests[0].save);
    // The dialog starts from the name that could not be written, so the user can correct it
    // instead of typing it anew.
    EXPECT_EQ(windows.fileRequests[0].file, blocker + "/list.ifl");
    EXPECT_EQ(windows.fileRequests[0].defExt, "ifl");
    IFLReader back;
    RString again = dir.file("new.ifl").c_str();
    // Read back by a second reader, so the check covers what is in the file and not what `r` still
    // holds in memory.
    EXPECT_EQ(back.Read(again), 1);
    ASSERT_EQ(back.names.size(), 2u);
    EXPECT_STREQ(back.names[1], "/plates/b.png");
    // A cancelled dialog gives 0.
    windows.boxAnswers = {1};
    // Both scripted files have been used by now, so this dialog gets no choice and counts as
    // cancelled.
    EXPECT_EQ(r.Repair(nullptr, name), 0);
}

TEST(FileDialogCallers, SurveyEditorAddsTheChosenImages) {
    corvex::test::TempDir dir;
    TestWindows windows;
    IFLReader list;
    list.names = {RString("/plates/a.png")};
    list.listPath = dir.file("survey.ifl").c_str();
    HWND d = windows.MakeWindow("Survey", nullptr);
    windows.MakeWindow("ListBox", d, 0, RECT{0, 0, 100, 100}, kSurveyList);
    // The procedure is called directly. This first message hands over the list, and it has to come
    // before the add command, whose parameters do not carry it.
    Survey_DlgProc(d, 0x0110, 0, reinterpret_cast<LPARAM>(&list));
    using namespace std::string_literals;
    // One answer for each of the two add commands below: a folder with two names, then a cancelled
    // dialog.
    windows.chosenFiles = {"/shots\0b.png\0c.png\0"s, ""s};
    Survey_DlgProc(d, WM_COMMAND, kSurveyAdd, 0);
    // The chosen files are joined to their folder and appended after the existing entry, in the
    // order of the choice.
    ASSERT_EQ(list.names.size(), 3u);
    EXPECT_STREQ(list.names[1], "/shots/b.png");
    EXPECT_STREQ(list.names[2], "/shots/c.png");
    ASSERT_EQ(windows.fileRequests.size(), 1u);
    EXPECT_EQ(windows.fileRequests[0].title, "Select Image File(s)");
    EXPECT_EQ(windows.fileRequests[0].defExt, "ari");
    // Cancelled: nothing changes.
    Survey_DlgProc(d, WM_COMMAND, kSurveyAdd, 0);
    EXPECT_EQ(list.names.size(), 3u);
}

}  // namespace
