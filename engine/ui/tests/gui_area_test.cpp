// The parameter panel over a scene store, driven through the test window
// layer: entry ids, the extra map, spinner drags as undo steps, scaled and
// keyed values, key deletion by modifier, choices, radios, buttons, groups,
// search and paging.

#include "engine/ui/gui_area.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/scene/key_accessor.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/node.h"
#include "engine/ui/spinner.h"
#include "testsupport/test_windows.h"
#include "testsupport/tracker_fixtures.h"

namespace gui_area_test {

using corvex::test::TestWindows;

// One message the panel sent to its parent, in order of arrival. Count tallies them by message and
// parameter, while some tests read them by position and so clear the list just before the step
// they look at.
struct Note {
    UINT message;
    WPARAM p1;
};
// Kept outside the fixture because ParentProc is a plain function with no fixture pointer. SetUp
// empties it, so nothing carries over from the test before.
std::vector<Note> notes;

LRESULT ParentProc(HWND w, UINT message, WPARAM p1, LPARAM p2) {
    // Relies on the panel's messages being numbered in one run from kGUIAreaChanged to
    // kGUIAreaAction1. Recording does not consume a message; it still goes on to DefWindowProc.
    if (message >= kGUIAreaChanged && message <= kGUIAreaAction1) notes.push_back(Note{message, p1});
    return DefWindowProc(w, message, p1, p2);
}

// SetUp calls this for every test. The result of RegisterClass is not looked at, so a class name
// that is already taken does not stop a test here.
void RegisterOnce(const char* cls, WNDPROC proc) {
    WNDCLASS wc{};
    wc.lpfnWndProc = proc;
    wc.lpszClassName = cls;
    RegisterClass(&wc);
}

// Row puts kNode into each path directly, but kRecord is reached through the extra map that Load
// sets by default.
constexpr int kNode = 14, kRecord = 5;

// Gives each test a fresh scene, a parent window that records messages and a panel whose area
// works on that scene. Load turns rows into entries with controls; Spinned and Cmd then play the
// user by changing a control and calling the area's handler directly, and the tests check the
// store, the undo list and the recorded messages.
class GUIAreaTest : public corvex::test::FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        notes.clear();
        RegisterOnce("GUIArea", GUIAreaWindowProc);
        RegisterOnce("PanelParent", ParentProc);
        parent = windows.MakeWindow("PanelParent", nullptr, 0, RECT{0, 0, 600, 800});
        panel = windows.MakeWindow("GUIArea", parent, 0, RECT{10, 10, 310, 710}, 77);
        SendMessage(panel, WM_CREATE, 0, 0);
        area = GetGUIArea(panel, 0);
        ASSERT_NE(area, nullptr);
        // The same area is found from the panel itself with id 0, or from the parent with 77, the
        // child id given to MakeWindow.
        EXPECT_EQ(GetGUIArea(parent, 77), area);
        EXPECT_FALSE(IsWindowEnabled(panel));
        area->SetTarget(app);
        // Phase records up to kRecord hold the values.
        while (app->GetCount(kNode) <= kRecord) app->NewPhase(24);
        Settle();
    }
    // Closes what the test wrote straight into the store: a panel's cancel
    // takes back everything pending.
    void Settle() {
        app->Accept("test");
        app->FlushUndo();
    }
    void TearDown() override {
        // The panel is taken down first, while its windows, spinners and scene still exist. The
        // spinners go before the windows they were made for, and the scene goes last. The
        // reference named windows must not be used once layer is reset.
        SendMessage(panel, WM_DESTROY, 0, 0);
        EXPECT_EQ(GetGUIArea(panel, 0), nullptr);
        for (Spinner* s : spinners) delete s;
        layer.reset();
        FreshSceneTest::TearDown();
    }
    // Entries from rows, each with a control of the class its kind needs.
    void Load(std::vector<GUITxSpec>& rows, const std::vector<int>& extra = {kRecord}) {
        // The entries keep pointers to their rows in source, and the caller's vector is a local of
        // the test, so the rows are copied into the fixture. A second Load overwrites table, so
        // the area's old entries have to be cleared before it.
        table = rows;
        area->AddParam(table.data(), static_cast<int>(table.size()));
        if (!extra.empty()) area->SetExtra(extra.data(), static_cast<int>(extra.size()));
        for (int i = 0; i < area->NParam(); i++) {
            GUISpec* s = area->entries[i];
            // The range test needs the numeric kinds to be numbered together from kGUIInt to
            // kGUIAngle. Kinds not named here, such as checks, radios and actions, become buttons.
            const char* cls = s->kind >= kGUIInt && s->kind <= kGUIAngle ? "Spinner"
                              : s->kind == kGUIChoice || s->kind == kGUIObject || s->kind == kGUIModel
                                  ? "ComboBox"
                              : s->kind == kGUIText ? "Edit"
                                                    : "Button";
            s->labelWindow = windows.MakeWindow("Static", parent, 0, RECT{0, 0, 50, 20});
            // The id is baseId plus the entry's index. Cmd and Spinned build the same sum, so both
            // must change if this numbering does.
            s->controlWindow = windows.MakeWindow(cls, parent, 0, RECT{60, 0, 200, 20}, area->baseId + i);
            if (std::string(cls) == "Spinner") {
                auto* sp = new Spinner(s->controlWindow);
                sp->Init(static_cast<int>(s->spinnerType), -1e9, 0, 1e9, s->step);
                // Ties the Spinner to its window. The list below owns the object, and TearDown
                // deletes it.
                s->controlWindow->userData = reinterpret_cast<LONG_PTR>(sp);
                spinners.push_back(sp);
            }
            // Object and model lists stay empty here; their tests fill them through Reload or by
            // adding items themselves.
            if (s->kind == kGUIChoice) area->LoadCombo(i);
        }
    }
    Spinner* Spin(int i) { return GetSpinner(area->entries[i]->controlWindow, -1); }
    // The shown value is set first because the event carries only the control id and the flags,
    // not a number. Flags can be joined: kGUISpinChange | kGUISpinEnd makes a complete edit in one
    // call.
    int Spinned(int i, uint32_t events, double shown) {
        Spin(i)->value = shown;
        return area->SpinnerChanged(static_cast<WPARAM>(area->baseId + i) | events, 0);
    }
    // Packs the word as WM_COMMAND does, with the id in the low 16 bits and the notification code
    // above them.
    int Cmd(int i, int code) {
        return area->Command(static_cast<WPARAM>(area->baseId + i) | (static_cast<WPARAM>(code) << 16), 0);
    }
    int Count(UINT message, WPARAM p1) const {
        int n = 0;
        for (const Note& m : notes) n += m.message == message && m.p1 == p1;
        return n;
    }
    std::string NewestUndo() {
        RString s;
        return app->UndoType(s, 0) ? std::string(s) : std::string("<none>");
    }
    // A keyed channel at (kNode, kRecord, a) with keys at the frames.
    void Keys(int a, std::vector<int> frames) {
        GenKey dflt = MakeGenKey(0, 0, 0, -1, kKeyCorner);
        // The attribute is made a list of GenKey, with a default element, before KeyAccessor opens
        // it. Each key's value is half its frame, so the key at 20 holds 10.
        app->SetList(kTypeGenKey, &dflt, sizeof dflt, kNode, kRecord, a);
        KeyAccessor k(1, app, kNode, kRecord, a);
        for (int f : frames) k.SetKeyDbl(f, f * 0.5);
        Settle();
    }
    std::vector<int> KeyFrames(int a) {
        KeyAccessor k(1, app, kNode, kRecord, a);
        std::vector<int> out;
        for (int n = 0; n < k.NKey(); n++) out.push_back(k.GetKeyTime(n));
        return out;
    }

    // Must stay declared before windows: members are initialized in order of declaration, and
    // windows is bound to the object that layer holds.
    std::unique_ptr<TestWindows> layer = std::make_unique<TestWindows>();
    TestWindows& windows = *layer;
    HWND parent = nullptr, panel = nullptr;
    GUIArea* area = nullptr;
    std::vector<GUITxSpec> table;
    std::vector<Spinner*> spinners;
};

// The -2 in the path is looked up in the extra map, so a row has no usable address until SetExtra
// has run. The parameters take group before help, the reverse of their order in GUITxSpec, because
// more tests give a group than a help text.
GUITxSpec Row(int kind, int attribute, const char* name, const char* range = "", const char* group = "g",
              const char* help = "") {
    return GUITxSpec{0, kind, {kNode, -2, attribute, -1}, "k", name, range, "0", help, group};
}

TEST_F(GUIAreaTest, ControlIdsMapToEntries) {
    std::vector<GUITxSpec> rows;
    for (int i = 0; i < 5; i++) rows.push_back(Row(kGUICheck, 256 + i, "Check"));
    Load(rows);
    ASSERT_EQ(area->NParam(), 5);
    EXPECT_EQ(area->entries[0]->source, table.data());
    SendMessage(area->entries[3]->controlWindow, BM_SETCHECK, 1, 0);
    EXPECT_EQ(Cmd(3, 0), 1);
    // Entry 3 was built with attribute 256 + 3 = 259. The unset type at 258 shows that its
    // neighbour was not written.
    EXPECT_EQ(app->GetI(kNode, kRecord, 259), 1);
    EXPECT_EQ(app->GetSafeType(kNode, kRecord, 258), 0);
    EXPECT_EQ(NewestUndo(), "Check");
    const int undos = app->UndoCount();
    // Five entries use the ids baseId to baseId + 4. The ids here lie outside that run, so the
    // handlers answer 0 and the undo count must not move.
    EXPECT_EQ(area->Command(9999, 0), 0);
    EXPECT_EQ(area->Command(10005, 0), 0);
    EXPECT_EQ(area->SpinnerChanged(9999 | kGUISpinChange, 0), 0);
    EXPECT_EQ(area->REditChange(10005, 0), 0);
    EXPECT_EQ(app->UndoCount(), undos);
    // The accept goes out before the tickle of the entry.
    ASSERT_GE(notes.size(), 2u);
    EXPECT_EQ(notes[0].message, kGUIAreaChanged);
    EXPECT_EQ(notes[0].p1, 0u);
    EXPECT_EQ(notes.back().message, kGUIAreaTickle);
    EXPECT_EQ(notes.back().p1, 3u);
}

TEST_F(GUIAreaTest, ExtraMapSlotsAndUnsetSlots) {
    std::vector<GUITxSpec> rows = {Row(kGUINumber, 260, "Value"), Row(kGUICheck, 261, "Check")};
    rows[1].path[1] = -3;  // slot 1, never set
    Load(rows);
    // A path element of -2 or below names a slot of the map: -2 is slot 0, -3 is slot 1. Values
    // from -1 up pass through unchanged, and a slot past the end of the map gives kGUINoSlot.
    EXPECT_EQ(area->XtraMap(-2), kRecord);
    EXPECT_EQ(area->XtraMap(-1), -1);
    EXPECT_EQ(area->XtraMap(7), 7);
    EXPECT_EQ(area->XtraMap(-3), kGUINoSlot);
    // The slot works out as -2 - INT32_MIN = 2147483646, far past a map of one element. Negating
    // INT32_MIN itself would overflow, so the order of this arithmetic matters.
    EXPECT_EQ(area->XtraMap(INT32_MIN), kGUINoSlot);
    area->SetDblValue(0, 2.5);
    EXPECT_EQ(app->GetD(kNode, kRecord, 260), 2.5);
    EXPECT_EQ(area->GetDblValue(0), 2.5);
    // An unset slot reads 0 and refuses writes.
    SendMessage(area->entries[1]->controlWindow, BM_SETCHECK, 1, 0);
    const int before = app->GetCount(kNode);
    // The answer is still 1 because the id belongs to an entry; only the write is refused. The
    // unchanged record count shows that no record was added for the missing slot.
    EXPECT_EQ(Cmd(1, 0), 1);
    EXPECT_EQ(app->GetCount(kNode), before);
    // Without the map the first entry has no address either.
    area->SetExtra(nullptr, 0);
    EXPECT_EQ(area->NExtra(), 0);
    EXPECT_EQ(area->GetDblValue(0), 0);
    area->SetDblValue(0, 9);
    EXPECT_EQ(app->GetD(kNode, kRecord, 260), 2.5);
    // The same count reuses the map, another replaces it.
    const int two[2] = {3, 4};
    area->SetExtra(two, 2);
    EXPECT_EQ(area->XtraMap(-3), 4);
    const int one[1] = {6};
    area->SetExtra(one, 1);
    EXPECT_EQ(area->NExtra(), 1);
    EXPECT_EQ(area->XtraMap(-2), 6);
}

TEST_F(GUIAreaTest, SpinnerDragIsOneUndoStepAndCancelRestores) {
    std::vector<GUITxSpec> rows = {Row(kGUINumber, 260, "Drag Me", "0 100 1")};
    Load(rows);
    // Settled before the drag, so that the drag's undo step starts from 1.0 and undoing it comes
    // back to exactly that.
    app->SetD(1.0, kNode, kRecord, 260);
    Settle();
    const int undos = app->UndoCount();
    EXPECT_EQ(Spinned(0, kGUISpinBegin, 1), 1);
    // Each change reaches the store at once but stays pending. Only the end event turns the three
    // into one undo step, named after the row's label.
    for (double v : {2.0, 3.0, 4.0}) EXPECT_EQ(Spinned(0, kGUISpinChange, v), 1);
    EXPECT_EQ(app->GetD(kNode, kRecord, 260), 4.0);
    EXPECT_EQ(Spinned(0, kGUISpinEnd, 4), 1);
    EXPECT_EQ(app->UndoCount(), undos + 1);
    EXPECT_EQ(NewestUndo(), "Drag Me");
    EXPECT_EQ(app->GetD(kNode, kRecord, 260), 4.0);
    // The three changes each send 1 as parameter and the accepted end sends 0. The begin event
    // adds to neither count.
    EXPECT_EQ(Count(kGUIAreaChanged, 1), 3);
    EXPECT_EQ(Count(kGUIAreaChanged, 0), 1);
    app->UndoScene(0);
    EXPECT_EQ(app->GetD(kNode, kRecord, 260), 1.0);

    // A drag that ends abandoned leaves the store and shows the old value.
    const int now = app->UndoCount();
    Spinned(0, kGUISpinBegin, 1);
    Spinned(0, kGUISpinChange, 7);
    EXPECT_EQ(app->GetD(kNode, kRecord, 260), 7.0);
    // Spinned has just put 7 into the spinner, so the 1.0 found there afterwards was written back
    // by the panel.
    Spinned(0, kGUISpinAbandon, 7);
    EXPECT_EQ(app->GetD(kNode, kRecord, 260), 1.0);
    EXPECT_EQ(Spin(0)->value, 1.0);
    EXPECT_EQ(app->UndoCount(), now);
}

TEST_F(GUIAreaTest, ScaledIntegerAndAngleValues) {
    // The fourth number of a range is the scale, the factor from stored to shown: 50 shown is
    // stored as 50 / 100 = 0.5, and 0.125 stored shows as 12.5. Rows without it store the number
    // as shown.
    std::vector<GUITxSpec> rows = {
        Row(kGUINumber, 260, "Percent", "0 100 1 100"), Row(kGUINumber, 261, "Plain", "0 100 0.1"),
        Row(kGUIInt, 262, "Count", "0 100 1"), Row(kGUIAngle, 263, "Angle", "0 360 1")};
    Load(rows);
    Spinned(0, kGUISpinChange | kGUISpinEnd, 50);
    EXPECT_DOUBLE_EQ(app->GetD(kNode, kRecord, 260), 0.5);
    Spinned(1, kGUISpinChange | kGUISpinEnd, 0.3);
    EXPECT_EQ(app->GetD(kNode, kRecord, 261), 0.3);
    // An integer entry drops the fraction, so 7.9 becomes 7 and not 8, and the stored type must be
    // an integer too.
    Spinned(2, kGUISpinChange | kGUISpinEnd, 7.9);
    EXPECT_EQ(app->GetSafeType(kNode, kRecord, 262), kTypeInt);
    EXPECT_EQ(app->GetI(kNode, kRecord, 262), 7);
    // The angle spinner works in radians, scale 1: stored as shown.
    Spinned(3, kGUISpinChange | kGUISpinEnd, 0.25);
    EXPECT_EQ(app->GetD(kNode, kRecord, 263), 0.25);
    // Reload shows stored times scale; integers unscaled.
    app->SetD(0.125, kNode, kRecord, 260);
    app->SetI(42, kNode, kRecord, 262);
    area->Reload(-1);
    EXPECT_DOUBLE_EQ(Spin(0)->value, 12.5);
    EXPECT_EQ(Spin(2)->value, 42);
    // A stored value of another type reads 0 and is not overwritten.
    app->SetS("text", kNode, kRecord, 261);
    EXPECT_EQ(area->GetDblValue(1), 0);
    area->SetDblValue(1, 5);
    RString s;
    app->GetRS(s, kNode, kRecord, 261);
    EXPECT_STREQ(s, "text");
}

TEST_F(GUIAreaTest, KeyedValuesAndKeyDeletionByModifier) {
    std::vector<GUITxSpec> rows = {Row(kGUINumber, 264, "Keyed", "0 100 0.1")};
    Load(rows);
    struct Case {
        std::vector<int> keys;
        std::vector<int> down;
        std::vector<int> left;
    };
    // Frame 20 is current. With nothing held only the key at 20 goes; with 16 held the later one
    // goes too; with 17 held a single key at 0 is left. The last row starts without a key at 0 and
    // still ends with one, and shows that 17 wins when both are held.
    const Case cases[] = {
        {{0, 10, 20, 30}, {}, {0, 10, 30}},
        {{0, 10, 20, 30}, {16}, {0, 10}},
        {{0, 10, 20, 30}, {17}, {0}},
        {{10, 20, 30}, {16, 17}, {0}},
    };
    app->curFrame = 20;
    for (const Case& c : cases) {
        app->Delete(1, kNode, kRecord, 264);
        Keys(264, c.keys);
        EXPECT_TRUE(area->IsAnimated(0));
        EXPECT_TRUE(area->IsKeyed(0));
        // The key at the current frame 20 was given 20 * 0.5 = 10.
        EXPECT_EQ(area->GetDblValue(0), 10.0);
        windows.keysDown = std::set<int>(c.down.begin(), c.down.end());
        const int undos = app->UndoCount();
        Spinned(0, kGUISpinDeleteKeys, 0);
        EXPECT_EQ(KeyFrames(264), c.left) << c.down.size();
        EXPECT_EQ(app->UndoCount(), undos + 1);
        EXPECT_EQ(NewestUndo(), "Keyed");
    }
    // Held keys live in the window layer and would otherwise still count for the events below.
    windows.keysDown.clear();
    // A change keys the current frame.
    app->Delete(1, kNode, kRecord, 264);
    Keys(264, {0, 30});
    // Frame 15 lies between the keys at 0 and 30, so the value is animated but has no key of its
    // own here. The change that follows has to add one and leave both neighbours alone.
    app->curFrame = 15;
    EXPECT_FALSE(area->IsKeyed(0));
    Spinned(0, kGUISpinChange | kGUISpinEnd, 3);
    EXPECT_EQ(KeyFrames(264), (std::vector<int>{0, 15, 30}));
    EXPECT_EQ(area->GetDblValue(0), 3);
    area->Reload(0);
    EXPECT_EQ(Spin(0)->key, 1);
    // Delete-key on a value that is not keyed does nothing.
    app->SetD(1, kNode, kRecord, 265);
    Settle();
    // The entry holds its own copy of the attribute, so the row and the entry are both pointed at
    // 265, which stores a plain number without keys.
    table[0].path[2] = 265;
    area->entries[0]->attribute = 265;
    const int undos = app->UndoCount();
    Spinned(0, kGUISpinDeleteKeys, 0);
    EXPECT_EQ(app->UndoCount(), undos);
}

TEST_F(GUIAreaTest, ChoicesRadiosTextsAndButtons) {
    std::vector<GUITxSpec> rows = {
        Row(kGUIChoice, 256, "Mode", "a|b|5=c|d"),
        Row(kGUIRadio, 257, "Disabled", "7"),
        Row(kGUIRadioJoin, 257, "First", "0"),
        Row(kGUIRadioJoin, 257, "Second", "1"),
        Row(kGUIText, 258, "Name"),
        Row(kGUIAction, -1, "Go", "123"),
        Row(kGUIFileName, 259, "File: "),
        Row(kGUICompression, 260, "Compress", "45"),
    };
    Load(rows);
    HWND combo = area->entries[0]->controlWindow;
    EXPECT_EQ(windows.Items(combo), (std::vector<std::string>{"a", "b", "c", "d"}));
    app->SetI(4, kNode, kRecord, 256);
    area->Reload(0);
    EXPECT_EQ(SendMessage(combo, 327, 0, 0), -1);
    app->SetI(5, kNode, kRecord, 256);
    area->Reload(0);
    EXPECT_EQ(SendMessage(combo, 327, 0, 0), 2);
    SendMessage(combo, 334, 3, 0);
    EXPECT_EQ(Cmd(0, 1), 1);
    EXPECT_EQ(app->GetI(kNode, kRecord, 256), 6);
    EXPECT_EQ(NewestUndo(), "Mode");
    const int undos = app->UndoCount();
    // Only code 1 counts as a new selection here. Another code is answered, since the id is known,
    // but stores nothing.
    EXPECT_EQ(Cmd(0, 7), 1);
    EXPECT_EQ(app->UndoCount(), undos);

    // A click on the second joined button stores its value and clears the rest.
    for (int i = 1; i <= 3; i++) SendMessage(area->entries[i]->controlWindow, BM_SETCHECK, 1, 0);
    int first = -1, last = -1;
    // From a joined button the range reaches back over the joined ones, 2 to 3; from the kGUIRadio
    // before them it covers 1 to 3. Even so, the click on entry 3 below has to leave button 1
    // unchecked as well.
    area->RadioRange(3, first, last);
    EXPECT_EQ(first, 2);
    EXPECT_EQ(last, 3);
    area->RadioRange(1, first, last);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(last, 3);
    EXPECT_EQ(Cmd(3, 0), 1);
    EXPECT_EQ(app->GetI(kNode, kRecord, 257), 1);
    for (int i = 1; i <= 3; i++)
        EXPECT_EQ(SendMessage(area->entries[i]->controlWindow, BM_GETCHECK, 0, 0), i == 3) << i;
    // 7 is the value in the range text of entry 1, so Reload must check that button and clear the
    // two joined ones.
    app->SetI(7, kNode, kRecord, 257);
    area->Reload(-1);
    for (int i = 1; i <= 3; i++)
        EXPECT_EQ(SendMessage(area->entries[i]->controlWindow, BM_GETCHECK, 0, 0), i == 1) << i;

    // Text edits store the text as one step.
    SetWindowText(area->entries[4]->controlWindow, "hello");
    EXPECT_EQ(area->REditChange(area->baseId + 4, 0), 1);
    RString s;
    app->GetRS(s, kNode, kRecord, 258);
    EXPECT_STREQ(s, "hello");
    EXPECT_EQ(NewestUndo(), "Name");

    // Action buttons report their command code and answer 0.
    notes.clear();
    // The number in the row's range text comes back as the message parameter, 123 for entry 5 and
    // 45 for entry 7. On entry 5, code 0 sends kGUIAreaAction and code 1 sends kGUIAreaAction1.
    EXPECT_EQ(Cmd(5, 0), 0);
    EXPECT_EQ(Cmd(5, 1), 0);
    EXPECT_EQ(Cmd(7, 1), 0);
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[0].message, kGUIAreaAction);
    EXPECT_EQ(notes[0].p1, 123u);
    EXPECT_EQ(notes[1].message, kGUIAreaAction1);
    EXPECT_EQ(notes[2].p1, 45u);

    // The file name shows after the label without its folder; the stored
    // text of a kind-17 button goes to its label window.
    app->SetS("/some/where/shot.0001.dpx", kNode, kRecord, 259);
    app->SetS("zip 9", kNode, kRecord, 260);
    area->Reload(-1);
    GetWindowRString(area->entries[6]->controlWindow, -1, s);
    EXPECT_STREQ(s, "File: shot.0001.dpx");
    GetWindowRString(area->entries[7]->labelWindow, -1, s);
    EXPECT_STREQ(s, "zip 9");
}

TEST_F(GUIAreaTest, SceneItemChooser) {
    std::vector<GUITxSpec> rows = {Row(kGUIObject, 256, "Object", "both"),
                                   Row(kGUIObject, 257, "Cams", "CAM"),
                                   Row(kGUIObject, 258, "Nothing", "other")};
    Load(rows);
    const Pint obj = app->NewObj(0);
    app->SetObjName(obj, "Moving");
    // The object was made after Load, which leaves object lists empty, so this is where they get
    // their items.
    area->Reload(-1);
    HWND both = area->entries[0]->controlWindow;
    // The range text picks what is listed: "both" gives the scene's one camera and the new object,
    // "CAM" the camera alone, and "other" nothing.
    ASSERT_EQ(area->entries[0]->choiceIds.Count(), 2);
    EXPECT_EQ(windows.Items(area->entries[1]->controlWindow).size(), 1u);
    EXPECT_TRUE(windows.Items(area->entries[2]->controlWindow).empty());
    EXPECT_EQ(SendMessage(both, 327, 0, 0), -1);
    SendMessage(both, 334, 1, 0);
    EXPECT_EQ(Cmd(0, 1), 1);
    // The store receives the object's id and not its list index, so the Reload below has to find
    // the item again by that id.
    EXPECT_EQ(app->GetRUID(kNode, kRecord, 256), app->GetObjID(obj));
    area->Reload(0);
    EXPECT_EQ(SendMessage(both, 327, 0, 0), 1);
}

TEST_F(GUIAreaTest, ModelChooserOffersOnlyItsFirstEntry) {
    std::vector<GUITxSpec> rows = {Row(kGUIModel, 282, "Model", "2")};
    Load(rows);
    HWND combo = area->entries[0]->controlWindow;
    SendMessage(combo, 323, 0, reinterpret_cast<LPARAM>("(none)"));
    app->SetS("some/model", kNode, kRecord, 282);
    Settle();
    SendMessage(combo, 334, 0, 0);
    // Drops earlier messages, so the counts below belong to this one choice.
    notes.clear();
    // Choosing the first entry clears the stored folder name as one step.
    EXPECT_EQ(Cmd(0, 1), 1);
    RString s;
    app->GetRS(s, kNode, kRecord, 282);
    EXPECT_STREQ(s, "");
    EXPECT_EQ(NewestUndo(), "Model");
    // The parameter is 2 here, unlike the 1 and 0 that a spinner drag sends.
    EXPECT_EQ(Count(kGUIAreaChanged, 2), 1);
    EXPECT_EQ(Count(kGUIAreaTickle, 0), 1);
    area->Reload(0);
    // The cleared, empty name is shown as the first entry, not as no selection.
    EXPECT_EQ(SendMessage(combo, 327, 0, 0), 0);
    // No model stands behind any other selection: nothing is stored.
    SendMessage(combo, 323, 0, reinterpret_cast<LPARAM>("other"));
    SendMessage(combo, 334, 1, 0);
    const int undos = app->UndoCount();
    EXPECT_EQ(Cmd(0, 1), 1);
    EXPECT_EQ(app->UndoCount(), undos);
}

TEST_F(GUIAreaTest, GroupsAndSearch) {
    // A group is a run of neighbouring entries with the same group name, so "One" makes two
    // groups. The runs are entries 0 to 1, entry 2, entry 3 and entry 4, which is why group index
    // 2 starts at entry 3 and index 4 does not exist.
    std::vector<GUITxSpec> rows = {
        Row(kGUICheck, 256, "Alpha", "", "One"),
        Row(kGUICheck, 257, "Beta", "", "One"),
        Row(kGUICheck, 258, "Gamma", "", "Two", "beta help"),
        Row(kGUICheck, 259, "Delta", "", "One"),
        Row(kGUICheck, 260, "Epsilon", "", "Three"),
    };
    Load(rows);
    EXPECT_EQ(area->FindByGroupName("Two"), 2);
    // Group names are compared with case, unlike the search further down.
    EXPECT_EQ(area->FindByGroupName("two"), -1);
    EXPECT_EQ(area->FindNextGroup(0), 2);
    EXPECT_EQ(area->FindNextGroup(4), -1);
    EXPECT_EQ(area->FindByGroupIndex(0), 0);
    EXPECT_EQ(area->FindByGroupIndex(2), 3);
    EXPECT_EQ(area->FindByGroupIndex(3), 4);
    EXPECT_EQ(area->FindByGroupIndex(4), -1);
    EXPECT_EQ(area->FindByGroupIndex(-1), -1);
    EXPECT_EQ(area->FindGroupIndex(3), 2);
    EXPECT_EQ(area->FindGroupIndex(5), -1);
    RString g;
    area->GetGroupName(4, g);
    EXPECT_STREQ(g, "Three");
    // Labels and help, case ignored, wrapping, the start looked at last.
    EXPECT_EQ(area->SearchFor("BETA", 0, 1), 1);
    EXPECT_EQ(area->SearchFor("beta", 1, 1), 2);
    EXPECT_EQ(area->SearchFor("beta", 2, 1), 1);
    // Going backwards from 0 wraps round to entry 4, whose label Epsilon contains "on".
    EXPECT_EQ(area->SearchFor("on", 0, -1), 4);
    EXPECT_EQ(area->SearchFor("alpha", 0, 1), 0);
    EXPECT_EQ(area->SearchFor("zeta", 0, 1), -1);
}

TEST_F(GUIAreaTest, RowsPerPage) {
    // The base units are shared by all windows, so they are put back at the end. The loop uses
    // EXPECT and not ASSERT, so a failed height cannot skip that.
    const LONG saved = GetDialogBaseUnits();
    SetDialogBaseUnits(8, 16);  // 17 dialog units are 34 pixels
    struct Case {
        int height, want;
    };
    // Only whole rows count: 339 / 34 gives 9 and 340 / 34 gives 10. From 1000 rows on the answer
    // is fixed at 1001, so 90000 pixels, room for 2647 rows, gives the same as 34000.
    for (Case c : {Case{16, 0},
                   {33, 0},
                   {34, 1},
                   {339, 9},
                   {340, 10},
                   {34 * 999, 999},
                   {34 * 1000, 1001},
                   {90000, 1001}}) {
        MoveWindow(panel, 10, 10, 300, c.height, 0);
        EXPECT_EQ(area->NumPerPage(), c.want) << c.height;
    }
    SetDialogBaseUnits(LOWORD(saved), HIWORD(saved));
}

TEST_F(GUIAreaTest, ClearingAndFlushingWindows) {
    std::vector<GUITxSpec> rows = {Row(kGUICheck, 280, "A"), Row(kGUICheck, 281, "B")};
    // Marks the second row so that Flush spares its control window while it destroys the first
    // one's.
    rows[1].reserved = 1;
    Load(rows);
    HWND a = area->entries[0]->controlWindow, b = area->entries[1]->controlWindow;
    area->Flush();
    EXPECT_FALSE(IsWindow(a));
    EXPECT_TRUE(IsWindow(b));
    EXPECT_EQ(area->entries[0]->controlWindow, nullptr);
    EXPECT_EQ(area->NParam(), 2);
    EXPECT_EQ(Cmd(0, 0), 1);  // no control: nothing stored
    EXPECT_EQ(app->GetSafeType(kNode, kRecord, 280), 0);
    // Unlike Flush, this drops the entries themselves and leaves the windows standing. It also has
    // to come before the second Load, which overwrites the rows the entries point to.
    area->ClearParam();
    EXPECT_EQ(area->NParam(), 0);
    EXPECT_TRUE(IsWindow(b));
    Load(rows);
    // This window belongs to the row without the mark, so its survival shows that Clear destroys
    // no control, marked or not, while it empties both the entries and the extra map.
    HWND c = area->entries[0]->controlWindow;
    area->Clear();
    EXPECT_EQ(area->NParam(), 0);
    EXPECT_EQ(area->NExtra(), 0);
    EXPECT_TRUE(IsWindow(c));
    // A count of 0 adds nothing even though the table pointer is valid.
    area->AddParam(table.data(), 0);
    EXPECT_EQ(area->NParam(), 0);
}

}  // namespace gui_area_test
