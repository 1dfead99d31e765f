/*
 * Exercises the Win32-style window layer through window records created directly, without putting
 * anything on a screen. Most windows use a test procedure that logs each message it gets, answers
 * the prepared ones and leaves the rest to the default procedure, so tests can check results,
 * fields and message order. The log and the prepared answers are globals that the base fixture
 * clears around each test; it also deletes the windows made and compares the number of pooled
 * records with the start. Further fixtures add a dialog or a request pipe. Checks that depend on a
 * once-per-process answer, or that end the process, run in death-test children.
 */
#include "engine/platform/window.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/platform/window_dialog.h"
#include "engine/platform/window_gdi.h"
#include "engine/platform/window_geometry.h"
#include "engine/platform/window_glx.h"
#include "engine/platform/window_itm.h"
#include "engine/platform/window_misc.h"
#include "testsupport/testsupport.h"

namespace {

using corvex::test::RunCommand;
using corvex::test::TempDir;
using corvex::test::WriteFile;

// Handles and pointers travel in the parameters as integers, so comparing all four fields also
// checks that the right object was passed.
struct Msg {
    HWND w;
    UINT message;
    WPARAM p1;
    LPARAM p2;
    bool operator==(const Msg& o) const {
        return w == o.w && message == o.message && p1 == o.p1 && p2 == o.p2;
    }
};

// Shared by all windows that use TestProc. Creating windows may log messages too, so tests clear
// it right before the action they check.
std::vector<Msg> gLog;
// Per-window canned answers of the test procedure: (window, message) -> answer.
struct Canned {
    HWND w;
    UINT message;
    LRESULT answer;
};
// The first entry that matches gives the answer, so a second entry for the same window and message
// has no effect.
std::vector<Canned> gCanned;

// Records every message, answers canned ones, leaves the rest to the default.
LRESULT TestProc(HWND w, UINT message, WPARAM p1, LPARAM p2) {
    // Logged before anything else happens, so a message sent from inside the handling of another
    // one comes after it in the log.
    gLog.push_back({w, message, p1, p2});
    for (const Canned& c : gCanned)
        if (c.w == w && c.message == message) return c.answer;
    // The default procedure may send messages that enter TestProc again. That is harmless to the
    // loop above, which has ended by then.
    return DefWindowProc(w, message, p1, p2);
}

// Returns copies in order of arrival, so the result stays valid after gLog is cleared.
std::vector<Msg> Sent(UINT message) {
    std::vector<Msg> out;
    for (const Msg& m : gLog)
        if (m.message == message) out.push_back(m);
    return out;
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Called before the baseline is taken, so that a desktop record created by this call does
        // not count as a leak in TearDown.
        GetDesktopWindow();
        WNDCLASS wc{};
        wc.lpfnWndProc = TestProc;
        // Room for two pointer-sized words, which WindowWordsTable reads and writes at offsets 0
        // and 8.
        wc.cbWndExtra = 16;
        wc.lpszClassName = "TestWnd";
        // Runs again for each test. Registering a known name replaces its fields, so the
        // repetition does no harm.
        ASSERT_NE(RegisterClass(&wc), 0);
        gLog.clear();
        gCanned.clear();
        baseline_ = MacWindowsInUse();
    }
    void TearDown() override {
        // Activation and capture are given up while the windows still exist, because both calls
        // send messages to the windows concerned.
        ActiveWindowChanged(nullptr);
        ReleaseCapture();
        hMainWindow = nullptr;
        // Newest first, so a child goes before the parent it was created under. A window that a
        // test deletes itself must be taken out of made_ beforehand, or it would be deleted twice
        // here.
        for (auto it = made_.rbegin(); it != made_.rend(); ++it) DeleteMacWindowStruct(*it);
        EXPECT_EQ(MacWindowsInUse(), baseline_);
        gLog.clear();
        gCanned.clear();
    }
    // The rectangle is given by its edges and passed on as position and size: {10, 20, 110, 70}
    // makes a window of 100 by 50 at 10, 20. The window is remembered in made_ for TearDown.
    HWND Make(DWORD style, HWND parent = nullptr, RECT rc = {0, 0, 100, 50}, int id = 0,
              const char* cls = "TestWnd", DWORD exStyle = 0) {
        HWND w = MacNewWindowRecord(exStyle, cls, "", style, rc.left, rc.top, rc.right - rc.left,
                                    rc.bottom - rc.top, parent, id);
        EXPECT_NE(w, nullptr);
        made_.push_back(w);
        return w;
    }
    std::vector<HWND> made_;
    int baseline_ = 0;
};

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kTab = WS_CHILD | WS_VISIBLE | WS_TABSTOP;

bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
std::string Str(const RECT& r) {
    return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom) + ")";
}

// ---------------------------------------------------------------- records

TEST_F(WindowTest, NullAndStaleWindowsGiveNeutralValues) {
    // Taken off made_ because it is deleted here. The handle keeps its old value and must be
    // recognised as no longer valid.
    HWND stale = Make(WS_VISIBLE);
    made_.pop_back();
    DeleteMacWindowStruct(stale);
    for (HWND w : {static_cast<HWND>(nullptr), stale}) {
        EXPECT_FALSE(IsWindow(w));
        EXPECT_EQ(GetWindowLong(w, GWL_STYLE), 0);
        EXPECT_EQ(SetWindowLongPtr(w, GWLP_USERDATA, 5), 0);
        // Rectangles and buffers start with junk, because a failing call must also clear its
        // output and not just return 0.
        RECT r{1, 2, 3, 4};
        EXPECT_EQ(GetClientRect(w, &r), 0);
        EXPECT_TRUE(SameRect(r, RECT{0, 0, 0, 0}));
        r = RECT{1, 2, 3, 4};
        EXPECT_EQ(GetWindowRect(w, &r), 0);
        EXPECT_TRUE(SameRect(r, RECT{0, 0, 0, 0}));
        EXPECT_EQ(SendMessage(w, WM_GETTEXTLENGTH, 0, 0), 0);
        char buf[8] = "junk";
        EXPECT_EQ(GetWindowText(w, buf, sizeof buf), 0);
        EXPECT_STREQ(buf, "");
        strcpy(buf, "junk");
        EXPECT_EQ(GetClassName(w, buf, sizeof buf), 0);
        EXPECT_STREQ(buf, "");
        RString text("keep?");
        GetWindowRString(w, 0, text);
        EXPECT_EQ(text, "");
        EXPECT_EQ(GetParent(w), nullptr);
        EXPECT_EQ(GetWindow(w, GW_CHILD), nullptr);
        EXPECT_FALSE(IsWindowVisible(w));
        EXPECT_FALSE(IsWindowEnabled(w));
        EXPECT_EQ(EnableWindow(w, 0), 0);
        EXPECT_EQ(GetProp(w, "p"), nullptr);
        EXPECT_FALSE(IsSameThreadAs(w));
        EXPECT_EQ(GetDlgCtrlID(w), 0);
        EXPECT_EQ(DefWindowProc(w, WM_NCCREATE, 0, 0), 0);
        EXPECT_FALSE(UpdateWindow(w));
    }
}

// The desktop is itself a window record, at the head of the window list, and parentless windows
// hang below it as children.
TEST_F(WindowTest, DesktopWindowHeadsTheList) {
    HWND d = GetDesktopWindow();
    ASSERT_TRUE(IsWindow(d));
    EXPECT_EQ(GetWindowLong(d, GWL_STYLE), static_cast<LONG>(0x96000000u));
    EXPECT_EQ(MacWindowList(), d);
    HWND a = Make(WS_VISIBLE);
    HWND b = Make(WS_VISIBLE);
    EXPECT_EQ(GetTopWindow(nullptr), d->child);
    // Top-level windows are the desktop's children, in creation order.
    HWND last = nullptr;
    // Follows the sibling chain to its end. The window made last must be there, with the one made
    // before it as its neighbour.
    for (HWND c = d->child; c; c = c->sibling) last = c;
    EXPECT_EQ(last, b);
    EXPECT_EQ(GetWindow(b, GW_HWNDPREV), a);
    EXPECT_TRUE(IsSameThreadAs(a));
}

TEST_F(WindowTest, PoolOverflowStillGivesWorkingWindows) {
    std::vector<HWND> extra;
    while (MacWindowsInUse() < kMacWindowPool) extra.push_back(NewMacWindowStruct());
    HWND beyond = NewMacWindowStruct();
    // Two windows beyond the pool, so that removing one can be seen to leave the other in its
    // list. MacWindowsInUse counts pooled records alone and stays at the pool size.
    HWND beyond2 = NewMacWindowStruct();
    ASSERT_NE(beyond, nullptr);
    EXPECT_EQ(MacWindowsInUse(), kMacWindowPool);
    EXPECT_TRUE(IsWindow(beyond));
    EXPECT_TRUE(IsWindow(beyond2));
    SetWindowLong(beyond, GWL_STYLE, static_cast<LONG>(WS_VISIBLE));
    EXPECT_TRUE(IsWindowVisible(beyond));
    // Gives the overflow window a property that has to be released along with it.
    EXPECT_TRUE(SetProp(beyond, "k", reinterpret_cast<HANDLE>(7)));
    DeleteMacWindowStruct(beyond);
    EXPECT_FALSE(IsWindow(beyond));  // found in no list any more
    EXPECT_TRUE(IsWindow(beyond2));
    DeleteMacWindowStruct(beyond2);

    // Freed pooled records go to the tail of the free list: the next window
    // takes the record freed longest ago, not the handle just freed.
    HWND freed = extra.back();
    extra.pop_back();
    // The pool was full, so the free list is empty at this point and the first record released
    // here becomes its head. That is why the next allocation must return extra.front().
    for (HWND w : extra) DeleteMacWindowStruct(w);
    DeleteMacWindowStruct(freed);
    EXPECT_FALSE(IsWindow(freed));
    // If a new window took over the handle just freed, old copies of that handle would seem valid
    // again. Here freed sits at the tail and stays invalid after the allocation.
    HWND next = NewMacWindowStruct();
    EXPECT_EQ(next, extra.front());
    EXPECT_FALSE(IsWindow(freed));
    // None of these windows is in made_, so each one is deleted by hand; otherwise the count would
    // differ from the baseline in TearDown.
    DeleteMacWindowStruct(next);
}

// The window to be deleted is in the middle of its siblings, has a child and a property, and is
// both active and holding the capture, so each of these links has to be cut.
TEST_F(WindowTest, DeletingAWindowUnlinksItAndOrphansItsChildren) {
    HWND top = Make(WS_VISIBLE);
    HWND a = Make(kChild, top);
    HWND b = Make(kChild, top);
    HWND c = Make(kChild, top);
    HWND inner = Make(kChild, b);
    SetProp(b, "x", reinterpret_cast<HANDLE>(1));
    ActiveWindowChanged(b);
    SetCapture(b);
    // made_ holds top, a, b, c and inner in this order, so index 2 is b.
    made_.erase(made_.begin() + 2);
    DeleteMacWindowStruct(b);
    EXPECT_EQ(GetWindow(a, GW_HWNDNEXT), c);
    EXPECT_EQ(GetWindow(c, GW_HWNDPREV), a);
    // The child is not deleted with its parent; it lives on without one, and TearDown deletes it.
    EXPECT_EQ(GetParent(inner), nullptr);
    EXPECT_EQ(GetActiveWindow(), nullptr);
    EXPECT_EQ(GetCapture(), nullptr);
}

// ---------------------------------------------------------------- structure

TEST_F(WindowTest, GetWindowRelations) {
    HWND top = Make(WS_VISIBLE);
    HWND a = Make(kChild, top);
    HWND b = Make(kChild, top);
    HWND c = Make(kChild, top);
    HWND grand = Make(kChild, b);
    // The tree is top with the children a, b and c, and grand below b. The ends of the sibling
    // chain give null, as does the relation number 6, and GW_OWNER of a child gives its parent.
    struct Case {
        HWND w;
        UINT relation;
        HWND expected;
    } cases[] = {
        {b, GW_HWNDFIRST, a}, {b, GW_HWNDLAST, c},       {a, GW_HWNDNEXT, b}, {c, GW_HWNDNEXT, nullptr},
        {b, GW_HWNDPREV, a},  {a, GW_HWNDPREV, nullptr}, {b, GW_OWNER, top},  {top, GW_CHILD, a},
        {b, GW_CHILD, grand}, {c, GW_CHILD, nullptr},    {b, 6, nullptr},     {nullptr, GW_CHILD, nullptr},
    };
    for (const Case& k : cases) EXPECT_EQ(GetWindow(k.w, k.relation), k.expected) << k.relation;
    // Descent counts at any depth but in one direction only: a sibling's child and an ancestor are
    // both refused.
    EXPECT_TRUE(IsChild(top, grand));
    EXPECT_TRUE(IsChild(b, grand));
    EXPECT_FALSE(IsChild(a, grand));
    EXPECT_FALSE(IsChild(grand, top));
    EXPECT_EQ(GetTopWindow(top), a);

    // An owned popup has a parent but no child style.
    HWND popup = Make(WS_POPUP | WS_VISIBLE, top);
    EXPECT_EQ(GetParent(popup), top);
    EXPECT_EQ(GetParentOnly(popup), nullptr);
    EXPECT_FALSE(IsChild(top, popup));
    EXPECT_EQ(GetParentOnly(grand), b);

    // Procedures: the first of the window and its ancestors that has one.
    SetWindowLongPtr(grand, GWLP_WNDPROC, 0);
    SetWindowLongPtr(b, GWLP_WNDPROC, 0);
    // grand and b have lost their procedures, so the search climbs to top. Window a still has its
    // own and is returned itself.
    EXPECT_EQ(GetTopLevelWindow(grand), top);
    EXPECT_EQ(GetTopLevelWindow(a), a);
}

// The rows run in order on one window, and later rows depend on earlier writes. The nonzero id and
// extended style make the first two kinds of read distinguishable from an empty field.
TEST_F(WindowTest, WindowWordsTable) {
    HWND w = Make(WS_VISIBLE, nullptr, {0, 0, 10, 10}, 77, "TestWnd", 0x100);
    HWND parent = Make(WS_VISIBLE);
    HWND child = Make(kChild, parent);
    // Needs more than 32 bits, so a value cut to half its width would be noticed.
    const LONG_PTR big = static_cast<LONG_PTR>(0x123456789ABLL);
    struct Case {
        int index;
        LONG get32;     // what the 32-bit form reads first
        LONG_PTR set;   // value written through the pointer form
        LONG_PTR back;  // what the pointer form reads afterwards
    } cases[] = {
        {GWL_EXSTYLE, 0x100, 0x300, 0x300},
        {GWL_STYLE, static_cast<LONG>(WS_VISIBLE), static_cast<LONG>(WS_VISIBLE | WS_DISABLED),
         static_cast<LONG>(WS_VISIBLE | WS_DISABLED)},
        {GWL_ID, 77, 78, 78},
        {GWLP_USERDATA, 0, big, big},
        {GWLP_USER2, 0, big + 1, big + 1},
        {GWLP_HINSTANCE, 0, big + 2, big + 2},
        {0, 0, big + 3, big + 3},  // extra bytes 0..7
        {8, 0, big + 4, big + 4},  // extra bytes 8..15
        {9, 0x23456789, big, 0},   // reads 4 bytes, but 8 would run past the 16 extra bytes
        {-2, 0, big, 0},           // invalid index
    };
    // The row for index 9 reads what the row for index 8 wrote. On a little-endian machine big + 4
    // is stored as AF 89 67 45 23 01 00 00 from offset 8, so the four bytes from offset 9 read as
    // 0x23456789. Eight bytes from 9 would end at 17, beyond the 16 available, so the pointer form
    // gives 0.
    for (const Case& c : cases) {
        EXPECT_EQ(GetWindowLong(w, c.index), c.get32) << c.index;
        SetWindowLongPtr(w, c.index, c.set);
        EXPECT_EQ(GetWindowLongPtr(w, c.index), c.back) << c.index;
    }
    // 32-bit forms skip the pointer-sized entries.
    EXPECT_EQ(GetWindowLong(w, GWLP_USERDATA), 0);
    EXPECT_EQ(SetWindowLong(w, GWLP_USERDATA, 9), 0);
    EXPECT_EQ(GetWindowLongPtr(w, GWLP_USERDATA), big);
    // Setters answer the previous value; 4-byte access inside the extra bytes.
    EXPECT_EQ(SetWindowLong(w, 12, 5), static_cast<LONG>(static_cast<uint64_t>(big + 4) >> 32));
    EXPECT_EQ(GetWindowLong(w, 12), 5);
    // 12 + 4 ends exactly at the 16 extra bytes and is allowed, while 13 + 4 = 17 does not fit and
    // reads as 0.
    EXPECT_EQ(GetWindowLong(w, 13), 0);
    // The parent reads, never writes.
    EXPECT_EQ(GetWindowLongPtr(child, GWLP_HWNDPARENT), reinterpret_cast<LONG_PTR>(parent));
    SetWindowLongPtr(child, GWLP_HWNDPARENT, 0);
    EXPECT_EQ(GetParent(child), parent);
    // The procedure can be replaced.
    EXPECT_EQ(GetWindowLongPtr(w, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&TestProc));
    // The control id is the same field that the GWL_ID row changed from 77 to 78.
    EXPECT_EQ(GetDlgCtrlID(w), 78);
    // A window without extra bytes reads and writes nothing there.
    HWND bare = NewMacWindowStruct();
    // Made without a class, hence without extra bytes, and added to made_ by hand because it did
    // not come from Make.
    made_.push_back(bare);
    EXPECT_EQ(SetWindowLongPtr(bare, 0, 5), 0);
    EXPECT_EQ(GetWindowLongPtr(bare, 0), 0);
}

// Class names are compared without regard to case, while property names are compared exactly.
TEST_F(WindowTest, ClassesAndProperties) {
    RegisterKaDialog();
    RegisterKaEdit();
    RegisterKaProgress();
    WNDCLASS wc{};
    EXPECT_TRUE(GetClassInfo(nullptr, "dialog", &wc));
    EXPECT_EQ(wc.lpfnWndProc, &DefDlgProc);
    EXPECT_EQ(reinterpret_cast<intptr_t>(wc.hbrBackground), 6);
    EXPECT_STREQ(wc.lpszClassName, "DIALOG");
    EXPECT_TRUE(GetClassInfo(nullptr, "Edit", &wc));
    EXPECT_TRUE(GetClassInfo(nullptr, "MSCTLS_PROGRESS32", &wc));
    EXPECT_FALSE(GetClassInfo(nullptr, "nope", &wc));

    // Registering an existing name replaces its fields.
    WNDCLASS other{};
    other.lpfnWndProc = TestProc;
    other.cbWndExtra = 4;
    other.lpszClassName = "testWND2";
    RegisterClass(&other);
    other.cbWndExtra = 32;
    other.lpszClassName = "TESTWND2";
    RegisterClass(&other);
    ASSERT_TRUE(GetClassInfo(nullptr, "testwnd2", &wc));
    // The second registration took over the size, but the name keeps the spelling of the first.
    EXPECT_EQ(wc.cbWndExtra, 32);
    EXPECT_STREQ(wc.lpszClassName, "testWND2");

    HWND w = Make(WS_VISIBLE, nullptr, {0, 0, 1, 1}, 0, "testwnd2");
    // A window takes its number of extra bytes from the class as it stands at creation.
    EXPECT_EQ(w->extraSize, 32);
    char buf[6];
    // Six bytes hold five characters and the terminator, so "testWND2" is cut to "testW" and the
    // result counts the characters copied.
    EXPECT_EQ(GetClassName(w, buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "testW");
    RString name;
    GetClassName(w, name);
    EXPECT_EQ(name, "testWND2");
    // An unregistered class gives no record at all, so there is nothing to delete afterwards.
    EXPECT_EQ(MacNewWindowRecord(0, "unknown class", "", 0, 0, 0, 1, 1, nullptr, 0), nullptr);

    auto h = [](intptr_t v) { return reinterpret_cast<HANDLE>(v); };
    EXPECT_TRUE(SetProp(w, "a", h(1)));
    EXPECT_TRUE(SetProp(w, "A", h(2)));  // names compare exactly
    EXPECT_TRUE(SetProp(w, "a", h(3)));  // replaces
    EXPECT_EQ(GetProp(w, "a"), h(3));
    EXPECT_EQ(GetProp(w, "A"), h(2));
    EXPECT_EQ(RemoveProp(w, "a"), h(3));
    EXPECT_EQ(GetProp(w, "a"), nullptr);
    EXPECT_EQ(RemoveProp(w, "a"), nullptr);
    RemoveAllProps(w);
    EXPECT_EQ(GetProp(w, "A"), nullptr);
    // Left in place on purpose: deleting the window must release its remaining properties.
    EXPECT_TRUE(SetProp(w, "kept", h(4)));  // freed with the window
}

// ---------------------------------------------------------------- messages

TEST_F(WindowTest, TextGoesThroughMessages) {
    HWND w = Make(WS_VISIBLE);
    // The text is set by a message that TestProc logs and passes on to the default procedure,
    // which stores it.
    EXPECT_TRUE(SetWindowText(w, "hello world"));
    EXPECT_EQ(Sent(WM_SETTEXT).size(), 1u);
    EXPECT_EQ(GetWindowTextLength(w), 11);
    char buf[6];
    EXPECT_EQ(GetWindowText(w, buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "hello");
    RString s;
    // The string form returns the full length, unlike the fixed buffer above, which cut the text
    // to five characters.
    EXPECT_EQ(GetWindowRString(w, 0, s), 11);
    EXPECT_EQ(s, "hello world");
    EXPECT_TRUE(SetWindowRString(w, 0, "x"));
    GetWindowRString(w, 0, s);
    EXPECT_EQ(s, "x");
    // An id names a dialog control, and there are none in this build.
    s = "stale";
    EXPECT_EQ(GetWindowRString(w, 5, s), 0);
    EXPECT_EQ(s, "");
    EXPECT_EQ(IsDlgButtonChecked(w, 5), 0u);
    EXPECT_EQ(GetDlgItem(w, 5), nullptr);
}

// A list box and a combo box holding three items, the second selected.
LRESULT ListProc(HWND w, UINT message, WPARAM p1, LPARAM p2) {
    // Answers the list box and the combo box messages alike, so a single window can serve both
    // sets of helpers.
    static const char* items[] = {"zero", "one item", "two"};
    switch (message) {
        case LB_GETCURSEL:
        case CB_GETCURSEL:
            return 1;
        case LB_GETTEXTLEN:
        case CB_GETLBTEXTLEN:
            // The length is asked for separately from the text, and an index past the third item
            // gives -1 for both.
            return p1 < 3 ? static_cast<LRESULT>(std::strlen(items[p1])) : -1;
        case LB_GETTEXT:
        case CB_GETLBTEXT:
            if (p1 >= 3) return -1;
            // Copies without a size check; the caller's buffer has to be big enough for the length
            // reported above.
            std::strcpy(reinterpret_cast<char*>(p2), items[p1]);
            return static_cast<LRESULT>(std::strlen(items[p1]));
        case LB_ADDSTRING:
        case CB_ADDSTRING:
            // Accepting just "new" shows that the string pointer reached the procedure unchanged.
            return std::strcmp(reinterpret_cast<const char*>(p2), "new") == 0 ? 3 : -1;
        default:
            return DefWindowProc(w, message, p1, p2);
    }
}

// Index -1 stands for the current selection. The helper asks for it, gets 1, and returns "one
// item" with its length 8.
TEST_F(WindowTest, ListAndComboText) {
    HWND list = Make(kChild);
    SetWindowLongPtr(list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ListProc));
    RString s;
    EXPECT_EQ(GetListboxRString(list, 0, -1, s), 8);
    EXPECT_EQ(s, "one item");
    GetListboxRString(list, 0, 2, s);
    EXPECT_EQ(s, "two");
    // Item 7 does not exist, so the result is -1 and the text left from the call before must be
    // emptied.
    EXPECT_EQ(GetListboxRString(list, 0, 7, s), -1);
    EXPECT_EQ(s, "");
    GetComboboxRString(list, 0, s);
    EXPECT_EQ(s, "one item");
    EXPECT_EQ(AddListboxRString(list, 0, "new"), 3);
    EXPECT_EQ(AddComboboxRString(list, 0, "new"), 3);
    s = "x";
    // The 3 is a control id here, not an item index. No such control is found, so the old "x" is
    // cleared.
    GetComboboxRString(list, 3, s);
    EXPECT_EQ(s, "");
}

// Delivery needs a usable window, a procedure, no blocking marker and the right thread. Each part
// of the test takes one of these away and expects 0.
TEST_F(WindowTest, SendMessageDelivery) {
    HWND w = Make(WS_VISIBLE);
    gCanned.push_back({w, 1234, 99});
    EXPECT_EQ(SendMessage(w, 1234, 1, 2), 99);
    EXPECT_EQ(CallWindowProc(TestProc, w, 1234, 0, 0), 99);
    EXPECT_EQ(CallWindowProc(nullptr, w, 1234, 0, 0), 0);
    // The marker alone blocks delivery although the procedure is still set. It is reset so that
    // the steps below test their own condition.
    w->marker = kMacNoDelivery;
    EXPECT_EQ(SendMessage(w, 1234, 1, 2), 0);
    w->marker = 0;
    // Another thread's send takes the inter-thread path, which this build lacks.
    gLog.clear();
    LRESULT fromThread = -1;
    // join makes the other thread's write to fromThread visible before it is read, and gLog is not
    // touched by two threads at a time.
    std::thread t([&] { fromThread = SendMessage(w, 1234, 0, 0); });
    t.join();
    EXPECT_EQ(fromThread, 0);
    EXPECT_TRUE(gLog.empty());
    SetWindowLongPtr(w, GWLP_WNDPROC, 0);
    EXPECT_EQ(SendMessage(w, 1234, 1, 2), 0);
    EXPECT_EQ(PostMessage(w, 1234, 0, 0), 0);
}

// Three windows are tried and one notice must arrive: quiet opts out by its extended style, and
// popup has a parent but is no child window.
TEST_F(WindowTest, SendParentNotify) {
    HWND top = Make(WS_VISIBLE);
    HWND c = Make(kChild, top, {0, 0, 5, 5}, 0x42);
    HWND quiet = Make(kChild, top, {0, 0, 5, 5}, 0x43, "TestWnd", WS_EX_NOPARENTNOTIFY);
    HWND popup = Make(WS_POPUP, top);
    gLog.clear();
    SendParentNotify(c, 1);
    SendParentNotify(quiet, 1);
    SendParentNotify(popup, 1);
    // The first parameter packs the control id above the event, here 0x42 << 16 | 1 = 0x420001,
    // and the second carries the child's handle.
    ASSERT_EQ(Sent(WM_PARENTNOTIFY).size(), 1u);
    EXPECT_TRUE((Sent(WM_PARENTNOTIFY)[0] ==
                 Msg{top, WM_PARENTNOTIFY, (0x42u << 16) | 1, reinterpret_cast<LPARAM>(c)}));
}

// Calls the default procedure directly. For WM_GETTEXT the first parameter is the buffer size with
// the terminator included, so a size of 2 yields one character of "abc".
TEST_F(WindowTest, DefWindowProcTable) {
    HWND top = Make(WS_VISIBLE);
    HWND w = Make(kChild, top);
    SetWindowText(w, "abc");
    char buf[8];
    struct Case {
        UINT message;
        WPARAM p1;
        LPARAM p2;
        LRESULT result;
    } cases[] = {
        {WM_GETTEXT, 8, reinterpret_cast<LPARAM>(buf), 3},
        {WM_GETTEXT, 2, reinterpret_cast<LPARAM>(buf), 1},
        {WM_GETTEXTLENGTH, 0, 0, 3},
        {WM_CLOSE, 0, 0, 0},
        {WM_ERASEBKGND, 0, 0, 1},
        {WM_NCCREATE, 0, 0, 1},
        {WM_WINDOWPOSCHANGED, 0, 0, 1},  // no position record
        {WM_CREATE, 0, 0, 0},
        {9999, 0, 0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(DefWindowProc(w, c.message, c.p1, c.p2), c.result) << c.message;

    // Set-cursor asks the parent first.
    gLog.clear();
    // The direct call bypasses TestProc for w, so the single logged message must be the one passed
    // on to the parent.
    EXPECT_EQ(DefWindowProc(w, WM_SETCURSOR, 0, HTCLIENT), 1);
    ASSERT_EQ(Sent(WM_SETCURSOR).size(), 1u);
    EXPECT_EQ(Sent(WM_SETCURSOR)[0].w, top);
    // Wheel and dropped files go to the parent, and its answer comes back.
    gCanned.push_back({top, WM_MOUSEWHEEL, 17});
    // The 17 can come from nowhere but the parent's prepared answer, which shows that the parent's
    // result is returned.
    EXPECT_EQ(DefWindowProc(w, WM_MOUSEWHEEL, 1, 2), 17);
    EXPECT_EQ(DefWindowProc(w, WM_DROPFILES, 1, 2), 0);
    EXPECT_EQ(Sent(WM_DROPFILES).size(), 1u);
}

// SWP_FRAMECHANGED overrides SWP_NOSIZE, so both messages go out in that row. The size message
// also tells whether the window is maximized (2) or minimized (1).
TEST_F(WindowTest, WindowPosChangedSendsMoveAndSize) {
    HWND w = Make(WS_VISIBLE);
    struct Case {
        UINT flags;
        DWORD state;
        bool move;
        bool size;
        WPARAM sizeKind;
    } cases[] = {
        {0, 0, true, true, 0},
        {SWP_NOMOVE, 0, false, true, 0},
        {SWP_NOSIZE, 0, true, false, 0},
        {SWP_NOSIZE | SWP_FRAMECHANGED, 0, true, true, 0},
        {SWP_NOMOVE | SWP_NOSIZE, 0, false, false, 0},
        {SWP_NOMOVE, WS_MAXIMIZE, false, true, 2},
        {SWP_NOMOVE, WS_MINIMIZE, false, true, 1},
    };
    for (const Case& c : cases) {
        // The style is written straight into the record, so the state changes without messages of
        // its own.
        w->style = WS_VISIBLE | c.state;
        WINDOWPOS pos{w, nullptr, 10, 20, 300, 200, c.flags};
        gLog.clear();
        EXPECT_EQ(DefWindowProc(w, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos)), 0);
        auto moves = Sent(WM_MOVE);
        auto sizes = Sent(WM_SIZE);
        ASSERT_EQ(moves.size(), c.move ? 1u : 0u) << c.flags;
        ASSERT_EQ(sizes.size(), c.size ? 1u : 0u) << c.flags;
        if (c.move) {
            // Positions and sizes are packed with the horizontal value in the low word and the
            // vertical one in the high word.
            EXPECT_EQ(moves[0].p2, (20 << 16) | 10);
        }
        if (c.size) {
            EXPECT_EQ(sizes[0].p1, c.sizeKind);
            EXPECT_EQ(sizes[0].p2, (200 << 16) | 300);
        }
    }
}

// The borders come from the gap between the window and its current client area, and each scroll
// bar takes another 15 pixels. With a border of 1 and both bars, the right edge is 200 - 1 - 15 =
// 184 and the bottom 100 - 1 - 15 = 84.
TEST_F(WindowTest, NonClientSizeTakesBordersAndScrollBars) {
    struct Case {
        DWORD style;
        RECT client;  // client area inside a 200 x 100 window
        RECT expected;
    } cases[] = {
        {WS_VISIBLE, {0, 0, 200, 100}, {0, 0, 200, 100}},
        {WS_VISIBLE, {2, 20, 198, 97}, {2, 20, 198, 97}},
        {WS_VISIBLE | WS_HSCROLL, {0, 0, 200, 100}, {0, 0, 200, 85}},
        {WS_VISIBLE | WS_VSCROLL, {0, 0, 200, 100}, {0, 0, 185, 100}},
        {WS_VISIBLE | WS_HSCROLL | WS_VSCROLL, {1, 1, 199, 99}, {1, 1, 184, 84}},
    };
    for (const Case& c : cases) {
        HWND w = Make(c.style, nullptr, {50, 50, 250, 150});
        // Sets the borders for this case. The window is 200 by 100 like the proposed rectangle but
        // lies at 50, 50, so the result must not depend on its position.
        w->rcClient = c.client;
        RECT proposed{0, 0, 200, 100};
        EXPECT_EQ(DefWindowProc(w, WM_NCCALCSIZE, 0, reinterpret_cast<LPARAM>(&proposed)), 0);
        EXPECT_TRUE(SameRect(proposed, c.expected)) << Str(proposed) << " want " << Str(c.expected);
    }
}

// ---------------------------------------------------------------- state

TEST_F(WindowTest, EnableWindowAndVisibility) {
    // EnableWindow returns whether the window was disabled before: 0 on the first call and 1 on
    // the second, which changes nothing and sends nothing.
    HWND top = Make(WS_VISIBLE);
    HWND c = Make(kChild, top);
    gLog.clear();
    EXPECT_EQ(EnableWindow(top, 0), 0);  // was enabled
    EXPECT_TRUE(top->style & WS_DISABLED);
    // The order counts: a window is told to cancel its current mode before it learns that it is
    // disabled.
    std::vector<UINT> order;
    for (const Msg& m : gLog) order.push_back(m.message);
    EXPECT_EQ(order, (std::vector<UINT>{WM_CANCELMODE, WM_ENABLE}));
    EXPECT_EQ(Sent(WM_ENABLE)[0].p1, 0u);
    EXPECT_FALSE(IsWindowEnabled(c));  // through its parent
    gLog.clear();
    EXPECT_EQ(EnableWindow(top, 0), 1);  // no change, no message
    EXPECT_TRUE(gLog.empty());
    EXPECT_EQ(EnableWindow(top, 1), 1);
    EXPECT_EQ(Sent(WM_ENABLE)[0].p1, 1u);
    EXPECT_TRUE(IsWindowEnabled(c));

    EXPECT_TRUE(IsWindowVisible(c));
    top->style &= ~WS_VISIBLE;
    EXPECT_FALSE(IsWindowVisible(c));
    top->style |= WS_VISIBLE | WS_MINIMIZE;
    EXPECT_TRUE(IsIconic(top));
    EXPECT_FALSE(IsZoomed(top));

    // Disabling the capture window (or its parent) releases the capture.
    SetCapture(c);
    // The capture belongs to the child, and disabling its parent must still take it away.
    EnableWindow(top, 0);
    EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(WindowTest, CaptureFocusAndActivation) {
    HWND a = Make(WS_VISIBLE);
    HWND b = Make(WS_VISIBLE | WS_MINIMIZE);
    // The result is the previous holder of the capture, null the first time and then a.
    EXPECT_EQ(SetCapture(a), nullptr);
    gLog.clear();
    EXPECT_EQ(SetCapture(b), a);
    // The window that loses the capture is told, not the one that gains it.
    ASSERT_EQ(Sent(WM_CAPTURECHANGED).size(), 1u);
    EXPECT_EQ(Sent(WM_CAPTURECHANGED)[0].w, a);
    EXPECT_EQ(GetCapture(), b);
    gLog.clear();
    EXPECT_TRUE(ReleaseCapture());
    EXPECT_EQ(Sent(WM_CAPTURECHANGED)[0].w, b);
    EXPECT_EQ(GetCapture(), nullptr);

    gLog.clear();
    ActiveWindowChanged(a);
    EXPECT_EQ(GetActiveWindow(), a);
    // With no window active before, there is nobody to deactivate and two messages are enough.
    EXPECT_EQ(gLog.size(), 2u);
    EXPECT_TRUE((gLog[0] == Msg{a, WM_NCACTIVATE, 1, 0}));
    EXPECT_TRUE((gLog[1] == Msg{a, WM_ACTIVATE, WA_ACTIVE, 0}));
    gLog.clear();
    ActiveWindowChanged(b);
    // The old window is deactivated first and is given the new one as parameter; the new one then
    // gets the old. As b is minimized, the high word of its first parameter is 1.
    ASSERT_EQ(gLog.size(), 3u);
    EXPECT_TRUE((gLog[0] == Msg{a, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(b)}));
    EXPECT_TRUE((gLog[2] == Msg{b, WM_ACTIVATE, (1u << 16) + WA_ACTIVE, reinterpret_cast<LPARAM>(a)}));
    gLog.clear();
    ActiveWindowChanged(b);  // no change
    EXPECT_TRUE(gLog.empty());
    // Has no effect, because a is not the active window at this point. The same call for b clears
    // the activation.
    UnActive(a);
    EXPECT_EQ(GetActiveWindow(), b);
    UnActive(b);
    EXPECT_EQ(GetActiveWindow(), nullptr);
    // Focus and foreground are never set in this build.
    EXPECT_EQ(GetFocus(), nullptr);
    EXPECT_EQ(GetForegroundWindow(), nullptr);
}

// SetTimer returns 0 and records nothing, so there is no timer to kill. MacAddTimer enters timers
// directly to give the removal functions something to work on.
TEST_F(WindowTest, Timers) {
    HWND w = Make(WS_VISIBLE);
    EXPECT_EQ(SetTimer(w, 5, 100, nullptr), 0u);
    EXPECT_FALSE(KillTimer(w, 5));
    MacAddTimer(w, 5);
    MacAddTimer(w, 6);
    // A timer is known by its window and id together, so this one with id 5 and no window outlives
    // both the removal of w's timer 5 and KillAllTimers(w).
    MacAddTimer(nullptr, 5);
    EXPECT_TRUE(KillTimer(w, 5));
    EXPECT_FALSE(KillTimer(w, 5));
    KillAllTimers(w);
    EXPECT_FALSE(KillTimer(w, 6));
    EXPECT_TRUE(KillTimer(nullptr, 5));
    MacAddTimer(nullptr, 8);
    KillAllTimers(nullptr);
    EXPECT_FALSE(KillTimer(nullptr, 8));
}

// BeginPaint has to null the device context itself. EndPaint releases what it finds there, and
// would otherwise take the fill pattern for a pointer.
TEST_F(WindowTest, PaintingAnUnfilledRecordFreesNothing) {
    HWND w = Make(WS_VISIBLE);
    PAINTSTRUCT ps;
    std::memset(&ps, 0xAB, sizeof ps);  // what a caller's stack may hold
    EXPECT_EQ(BeginPaint(w, &ps), nullptr);
    EXPECT_EQ(ps.hdc, nullptr);
    EXPECT_TRUE(EndPaint(w, &ps));
}

// Stands in for a parent that supplies tip texts on demand, by writing into the buffer inside the
// notification record. Other messages go to TestProc.
LRESULT TipOwnerProc(HWND w, UINT message, WPARAM p1, LPARAM p2) {
    if (message == WM_NOTIFY) {
        auto* info = reinterpret_cast<NMTTDISPINFO*>(p2);
        if (info->hdr.code == TTN_GETDISPINFO) std::strcpy(info->szText, "asked the parent");
        return 0;
    }
    return TestProc(w, message, p1, p2);
}

// Setting a tip replaces the window's procedure and keeps the old one in the tip record;
// destroying the window's tip puts it back. The steps follow one window through this cycle.
TEST_F(WindowTest, ToolTipsSubclassTheWindow) {
    HWND top = Make(WS_VISIBLE);
    HWND c = Make(kChild, top, {0, 0, 5, 5}, 3);
    SetHWNDTTip(c, "tip text");
    WNDCLASS wc{};
    EXPECT_TRUE(GetClassInfo(nullptr, "TTipSTATIC", &wc));
    ASSERT_NE(c->tip, nullptr);
    EXPECT_EQ(c->proc, &ToolTipTool::Proc);
    EXPECT_EQ(c->tip->oldProc, &TestProc);
    RString s;
    c->tip->GetString(s);
    EXPECT_EQ(s, "tip text");
    // Messages still reach the window's own procedure.
    gCanned.push_back({c, 4321, 8});
    // The message enters the tip's procedure first, and the 8 comes from TestProc behind it.
    EXPECT_EQ(SendMessage(c, 4321, 0, 0), 8);

    // With the callback marker as text, the string is fetched from the parent by a notification,
    // so top needs a procedure that answers it.
    SetWindowLongPtr(top, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TipOwnerProc));
    SetHWNDTTip(c, LPSTR_TEXTCALLBACK);
    c->tip->GetString(s);
    EXPECT_EQ(s, "asked the parent");

    SendMessage(c, WM_DESTROY, 0, 0);
    EXPECT_EQ(c->tip, nullptr);
    EXPECT_EQ(c->proc, &TestProc);
    // This second tip gets no WM_DESTROY; deleting the window in TearDown has to release it.
    SetHWNDTTip(c, "again");  // freed with the window
}

// ---------------------------------------------------------------- dialogs

// Dialog procedure: answers message 5555 itself, everything else to the default.
INT_PTR TestDlgProc(HWND, UINT message, WPARAM, LPARAM) { return message == 5555 ? 42 : 0; }

// Adds a dialog window with its own dialog procedure. A BUTTON class is registered as well,
// because the search for the default button looks at the class name. The dialog is made first, so
// TearDown deletes it after the controls.
class DialogTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        RegisterKaDialog();
        WNDCLASS wc{};
        wc.lpfnWndProc = TestProc;
        wc.lpszClassName = "BUTTON";
        RegisterClass(&wc);
        dlg = Make(WS_VISIBLE | WS_POPUP, nullptr, {0, 0, 300, 200}, 0, "DIALOG");
        SetWindowLongPtr(dlg, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(&TestDlgProc));
    }
    HWND dlg = nullptr;
};

// A nonzero answer from the dialog procedure is final, as with 5555; on 0 the default dialog
// handling takes over.
TEST_F(DialogTest, DefaultDialogProcedure) {
    EXPECT_EQ(SendMessage(dlg, 5555, 0, 0), 42);
    EXPECT_EQ(dlg->dialog, nullptr);
    // WM_CREATE brings the dialog record into being and WM_DESTROY releases it. Before and after,
    // dlg->dialog is null.
    SendMessage(dlg, WM_CREATE, 0, 0);
    ASSERT_NE(dlg->dialog, nullptr);
    EXPECT_EQ(SendMessage(dlg, DM_GETDEFID, 0, 0), 0);
    Make(kTab, dlg, {0, 0, 10, 10}, 11, "BUTTON");
    Make(kTab | BS_DEFPUSHBUTTON, dlg, {0, 0, 10, 10}, 12, "TestWnd");  // not a button
    Make(kTab | BS_DEFPUSHBUTTON, dlg, {0, 0, 10, 10}, 13, "button");
    Make(kTab | BS_DEFPUSHBUTTON, dlg, {0, 0, 10, 10}, 14, "BUTTON");
    // Control 11 lacks the default style and 12 is of another class. 13 and 14 both qualify, so
    // the first one wins, and its id is returned in the low word.
    EXPECT_EQ(SendMessage(dlg, DM_GETDEFID, 0, 0), 0x534B0000 + 13);
    EXPECT_EQ(SendMessage(dlg, WM_GETFONT, 0, 0), 0);
    EXPECT_EQ(SendMessage(dlg, WM_CLOSE, 0, 0), 0);
    EXPECT_TRUE(IsWindow(dlg));  // closing posts a cancel command; nothing is destroyed
    SetWindowText(dlg, "title");
    EXPECT_EQ(GetWindowTextLength(dlg), 5);

    EXPECT_TRUE(EndDialog(dlg, 7));
    // Ending the dialog just records the fact and the result; the window and its record remain
    // until WM_DESTROY.
    EXPECT_EQ(dlg->dialog->ended, 1);
    EXPECT_EQ(dlg->dialog->result, 7);
    EXPECT_FALSE(EndDialog(nullptr, 7));
    SendMessage(dlg, WM_DESTROY, 0, 0);
    EXPECT_EQ(dlg->dialog, nullptr);
}

TEST_F(DialogTest, NextControlMovesTheFocusAndSelection) {
    HWND edit = Make(kTab, dlg, {0, 0, 10, 10}, 1);
    HWND button = Make(kTab, dlg, {0, 0, 10, 10}, 2);
    // This answer marks the control as one with selectable text, so its whole content is selected
    // when it receives the focus. The button gives no such answer and gets no EM_SETSEL.
    gCanned.push_back({edit, WM_GETDLGCODE, DLGC_HASSETSEL});
    gLog.clear();
    SendMessage(dlg, WM_NEXTDLGCTL, 0, 0);  // no focus yet: the first tab stop
    auto sel = Sent(EM_SETSEL);
    ASSERT_EQ(sel.size(), 1u);
    EXPECT_TRUE((sel[0] == Msg{edit, EM_SETSEL, 0, -1}));
    gLog.clear();
    // With a nonzero last parameter the first one is the handle of the control to go to, not a
    // direction.
    SendMessage(dlg, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(button), 1);  // a given control
    EXPECT_TRUE(Sent(EM_SETSEL).empty());
    EXPECT_EQ(Sent(WM_GETDLGCODE).size(), 1u);
    EXPECT_EQ(Sent(WM_GETDLGCODE)[0].w, button);

    // Set-focus gives the focus back to the remembered control until the dialog ends.
    SendMessage(dlg, WM_CREATE, 0, 0);
    // Written by hand as the remembered control, which both WM_SETFOCUS and WM_ACTIVATE then go
    // back to.
    dlg->dialog->focus = edit;
    gLog.clear();
    SendMessage(dlg, WM_SETFOCUS, 0, 0);
    EXPECT_EQ(Sent(EM_SETSEL).size(), 1u);
    gLog.clear();
    SendMessage(dlg, WM_ACTIVATE, WA_ACTIVE, 0);
    EXPECT_EQ(Sent(EM_SETSEL).size(), 1u);
    // Marks the dialog as ended, after which the focus is no longer restored although the record
    // still exists.
    EndDialog(dlg, 1);
    gLog.clear();
    SendMessage(dlg, WM_SETFOCUS, 0, 0);
    EXPECT_TRUE(Sent(EM_SETSEL).empty());
    SendMessage(dlg, WM_DESTROY, 0, 0);
}

// Tab order follows the order of creation and enters panes that have the control-parent style.
// Controls without a tab stop, disabled or hidden ones are passed over, and so is everything
// inside a disabled pane.
TEST_F(DialogTest, TabNavigationTable) {
    HWND c1 = Make(kTab, dlg);
    HWND plain = Make(kChild, dlg);            // no tab stop
    HWND off = Make(kTab | WS_DISABLED, dlg);  // disabled
    HWND pane = Make(kChild, dlg, {0, 0, 10, 10}, 0, "TestWnd", WS_EX_CONTROLPARENT);
    HWND g1 = Make(kTab, pane);
    HWND hidden = Make(WS_CHILD | WS_TABSTOP, pane);  // invisible
    HWND g2 = Make(kTab, pane);
    HWND shut = Make(kChild | WS_DISABLED, dlg, {0, 0, 10, 10}, 0, "TestWnd", WS_EX_CONTROLPARENT);
    HWND s1 = Make(kTab, shut);  // inside a disabled pane
    HWND c2 = Make(kTab, dlg);
    // It has the style of a container but nothing inside, so it must be treated as a control in
    // its own right.
    HWND lonely = Make(kTab | DS_CONTROL, dlg);  // the container style without children
    struct Case {
        HWND from;
        BOOL previous;
        HWND expected;
    } cases[] = {
        {nullptr, 0, c1}, {nullptr, 1, lonely}, {c1, 0, g1},     {g1, 0, g2}, {g2, 0, c2},
        {c2, 0, lonely},  {lonely, 0, c1},      {c1, 1, lonely}, {g1, 1, c1}, {c2, 1, g2},
        {plain, 0, g1},   {off, 1, c1},         {hidden, 0, g2}, {s1, 0, c1},
    };
    // The usable stops are c1, g1, g2, c2 and lonely, in a ring. From g2 the search skips the pane
    // shut and reaches c2, and from lonely it wraps to c1. Starting points that are no stops
    // themselves work too: plain leads on to g1 and hidden to g2.
    for (const Case& c : cases) {
        EXPECT_EQ(GetNextDlgTabItem(dlg, c.from, c.previous), c.expected)
            << "from " << c.from << " previous " << c.previous;
    }
    // Only one tab stop: it is its own next.
    HWND other = Make(WS_VISIBLE | WS_POPUP, nullptr, {0, 0, 50, 50}, 0, "DIALOG");
    HWND only = Make(kTab, other);
    Make(kChild, other);
    // The search must end when it comes back to its start, in both directions.
    EXPECT_EQ(GetNextDlgTabItem(other, only, 0), only);
    EXPECT_EQ(GetNextDlgTabItem(other, only, 1), only);
    HWND none = Make(WS_VISIBLE | WS_POPUP, nullptr, {0, 0, 50, 50}, 0, "DIALOG");
    Make(kChild, none);
    EXPECT_EQ(GetNextDlgTabItem(none, nullptr, 0), nullptr);
    EXPECT_EQ(GetNextDlgTabItem(nullptr, nullptr, 0), nullptr);
}

// A group runs from a control with WS_GROUP up to the next one that has it, or to the end of the
// dialog, and the movement wraps inside it.
TEST_F(DialogTest, GroupNavigationTable) {
    HWND a1 = Make(kChild | WS_GROUP, dlg);
    HWND a2 = Make(kChild, dlg);
    HWND a3 = Make(kChild | WS_DISABLED, dlg);
    HWND a4 = Make(kChild, dlg);
    HWND b1 = Make(kChild | WS_GROUP, dlg);
    HWND c1 = Make(kChild | WS_GROUP, dlg);
    HWND c2 = Make(WS_CHILD, dlg);  // hidden
    HWND d1 = Make(kChild | WS_GROUP, dlg);
    HWND d2 = Make(kChild, dlg);
    // In the first group a3 is disabled, so a2 leads to a4 and a4 wraps to a1. The last group has
    // no successor to close it, so going back from d1 must find the end of the children, d2.
    struct Case {
        HWND from;
        BOOL previous;
        HWND expected;
    } cases[] = {
        {a1, 0, a2}, {a2, 0, a4}, {a4, 0, a1},      {a1, 1, a4},
        {a4, 1, a2}, {a3, 0, a4}, {b1, 0, b1},      {b1, 1, b1},  // alone in its group
        {c1, 0, c1},                                              // the only other one is hidden
        {d2, 0, d1}, {d1, 1, d2}, {nullptr, 0, a2},               // no control: from the first child
    };
    (void)c2;
    for (const Case& c : cases)
        EXPECT_EQ(GetNextDlgGroupItem(dlg, c.from, c.previous), c.expected)
            << "from " << c.from << " previous " << c.previous;
}

// Picks the window that should count as the current one, from the main window, the active window,
// ownership and the enabled state. The steps change one of these at a time.
TEST_F(DialogTest, LiveWindowTable) {
    EXPECT_EQ(LiveWindow(), nullptr);  // no main window, nothing active
    HWND earlier = Make(WS_VISIBLE);
    HWND owned = Make(WS_VISIBLE | WS_POPUP);
    HWND main = Make(WS_VISIBLE);
    HWND popup = Make(WS_VISIBLE | WS_POPUP, main);
    hMainWindow = main;
    // Nothing active: the earliest enabled sibling before the main window whose
    // owner chain reaches it, else the main window.
    EXPECT_EQ(LiveWindow(), main);
    // Written into the field directly, so the window is owned by main yet stays among the
    // top-level windows, where the search looks for it.
    owned->parent = main;  // owned by the main window, still in the top-level chain
    EXPECT_EQ(LiveWindow(), owned);
    EnableWindow(owned, 0);
    EXPECT_EQ(LiveWindow(), main);
    EnableWindow(owned, 1);
    (void)earlier;

    ActiveWindowChanged(popup);
    EXPECT_EQ(LiveWindow(), main);  // active window owned by the main window
    HWND stranger = Make(WS_VISIBLE);
    ActiveWindowChanged(stranger);
    EXPECT_EQ(LiveWindow(), stranger);
    // Being owned by main no longer leads to main once that is disabled. If main itself is active,
    // it is still the answer, as the last check shows.
    EnableWindow(main, 0);
    ActiveWindowChanged(popup);
    EXPECT_EQ(LiveWindow(), popup);  // main window disabled: the active window
    ActiveWindowChanged(main);
    EXPECT_EQ(LiveWindow(), main);
    // The owner was set without entering main's child list, so it is cleared before TearDown
    // unlinks the records.
    owned->parent = nullptr;
}

// Pins the constant results of calls that have nothing behind them here, since callers may branch
// on them. They differ: some report failure with 0, null or -1, others report success with 1.
TEST(WindowPlaceholders, FixedResults) {
    EXPECT_EQ(DialogBoxParam(nullptr, "x", nullptr, nullptr, 0), -1);
    EXPECT_EQ(MessageBox(nullptr, "text", "Corvex", 48), 0);
    EXPECT_EQ(CreateWindowEx(0, "TestWnd", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(CreateDialogParam(nullptr, "x", nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(GetDlgItem(nullptr, 1), nullptr);
    EXPECT_EQ(GetBkColor(nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(SetTextColor(nullptr, 0), 0xFFFFFFFFu);
    EXPECT_EQ(SetTextAlign(nullptr, 0), 0xFFFFFFFFu);
    // The handle is returned without being looked at; 0x1234 points to no window record.
    EXPECT_EQ(GetLastActivePopup(reinterpret_cast<HWND>(0x1234)), reinterpret_cast<HWND>(0x1234));
    EXPECT_EQ(DoCocoaLoop(), 1);
    EXPECT_EQ(CloseClipboard(), 1);
    EXPECT_EQ(SetAboutMenuID(3), 1);
    EXPECT_EQ(OpenClipboard(nullptr), 0);
    EXPECT_EQ(GetStockObject(DEFAULT_GUI_FONT), nullptr);
    EXPECT_EQ(FindResource(nullptr, "x", "y"), nullptr);
    EXPECT_EQ(SetFocus(nullptr), nullptr);
    EXPECT_EQ(SetTimer(nullptr, 1, 1, nullptr), 0u);
    EXPECT_EQ(ImageList_Draw(nullptr, 0, nullptr, 0, 0, 0), 0);
    EXPECT_EQ(CoInitialize(nullptr), 0);
    EXPECT_EQ(GetModuleHandle(nullptr), nullptr);
    // The range is judged even without a dialog: 5 to 4 is empty and fails, while 5 lies in 4 to
    // 5.
    EXPECT_FALSE(CheckRadioButton(nullptr, 5, 4, 5));
    EXPECT_TRUE(CheckRadioButton(nullptr, 4, 5, 5));
}

// ---------------------------------------------------------------- geometry

TEST(WindowGeometry, SystemMetricsTable) {
    // Indices without an entry give 0, negative ones included. The 15 is the scroll bar thickness
    // used by the non-client size, and the 22 is the height that a menu adds.
    const int cases[][2] = {{0, 0}, {1, 0}, {2, 15}, {3, 15}, {4, 22}, {15, 22}, {51, 16}, {5, 0}, {-1, 0}};
    for (const auto& c : cases) EXPECT_EQ(GetSystemMetrics(c[0]), c[1]) << c[0];
}

TEST(WindowGeometry, DialogUnitsTable) {
    // Set here so that the expected numbers do not depend on what ran before.
    SetDialogBaseUnits(8, 15);
    EXPECT_EQ(GetDialogBaseUnits(), (15 << 16) | 8);
    // Horizontal units are multiplied by 8 / 4 and vertical ones by 15 / 8, and the result is cut
    // toward zero. A height of 7 gives 7 * 15 / 8 = 13.125, hence 13, and -5 gives -9.375, hence
    // -9.
    struct Case {
        RECT in, out;
    } cases[] = {
        {{4, 8, 8, 16}, {8, 15, 16, 30}},
        {{0, 3, 0, 5}, {0, 5, 0, 9}},  // 5.625 and 9.375 truncated
        {{1, 1, 3, 7}, {2, 1, 6, 13}},
        {{-3, -5, 0, 0}, {-6, -9, 0, 0}},  // toward zero
    };
    for (const Case& c : cases) {
        RECT r = c.in;
        EXPECT_TRUE(MapDialogRect(nullptr, &r));
        EXPECT_TRUE(SameRect(r, c.out)) << Str(r);
    }
    EXPECT_FALSE(MapDialogRect(nullptr, nullptr));
}

// The variable holds the widths to take off at the left, top, right and bottom: "10,20,30,40"
// leaves 1000 - 30 = 970 and 800 - 40 = 760. If four numbers cannot be read, built-in margins of
// 65 at the top and 38 at the bottom apply. A negative width is accepted and enlarges the area.
TEST(WindowGeometry, UsableScreenMarginsTable) {
    struct Case {
        const char* env;
        RECT out;
    } cases[] = {
        {"10,20,30,40", {10, 20, 970, 760}}, {nullptr, {0, 65, 1000, 762}},
        {"10,20,30", {0, 65, 1000, 762}},  // fewer than four numbers
        {"junk", {0, 65, 1000, 762}},        {"-5,0,0,0", {-5, 0, 1000, 800}},
    };
    for (const Case& c : cases) {
        if (c.env)
            setenv("CvxMargin", c.env, 1);
        else
            unsetenv("CvxMargin");
        // The rectangle is input and output at once: the full screen goes in and the usable part
        // comes out.
        RECT r{0, 0, 1000, 800};
        GetUsableScreenRectFromPt(POINT{5, 5}, &r);
        EXPECT_TRUE(SameRect(r, c.out)) << (c.env ? c.env : "(unset)") << " " << Str(r);
    }
    // The environment belongs to the whole process, so the last case must not leak into later
    // tests.
    unsetenv("CvxMargin");
}

// The left and top edges belong to the rectangle, the right and bottom ones do not: 29, 39 is
// inside, x = 30 or y = 40 is outside.
TEST(WindowGeometry, PtInRectTable) {
    RECT r{10, 20, 30, 40};
    struct Case {
        POINT p;
        BOOL in;
    } cases[] = {{{10, 20}, 1}, {{29, 39}, 1}, {{30, 25}, 0}, {{15, 40}, 0}, {{9, 25}, 0}, {{15, 19}, 0}};
    for (const Case& c : cases) EXPECT_EQ(PtInRect(&r, c.p), c.in) << c.p.x << "," << c.p.y;
    EXPECT_FALSE(PtInRect(nullptr, POINT{0, 0}));
}

TEST(WindowGeometry, AdjustWindowRectTable) {
    // This process has no global-menu proxy loaded, so menus take 22 pixels.
    ASSERT_EQ(dlopen("libappmenu.so", RTLD_LAZY | RTLD_NOLOAD), nullptr);
    // A menu raises the top edge by its height, 100 - 22 = 78, but not for a child window, whose
    // menu argument is ignored.
    struct Case {
        DWORD style;
        BOOL menu;
        RECT out;
    } cases[] = {
        {WS_POPUP, 1, {0, 78, 100, 200}},
        {WS_POPUP, 0, {0, 100, 100, 200}},
        {WS_CHILD, 1, {0, 100, 100, 200}},
    };
    for (const Case& c : cases) {
        RECT r{0, 100, 100, 200};
        EXPECT_TRUE(AdjustWindowRectEx(&r, c.style, c.menu, 0));
        EXPECT_TRUE(SameRect(r, c.out)) << Str(r);
        // The short form has to agree with the extended one, so it starts from the same rectangle
        // again.
        r = RECT{0, 100, 100, 200};
        AdjustWindowRect(&r, c.style, c.menu);
        EXPECT_TRUE(SameRect(r, c.out));
    }
    EXPECT_FALSE(AdjustWindowRectEx(nullptr, 0, 1, 0));

    RECT b{1, 2, 3, 4};
    RECT r{10, 10, 20, 20};
    // Each edge moves outward by its border times the factor: the left one to 10 - 1 * 2 = 8, the
    // bottom one to 20 + 4 * 2 = 28. The opposite factor must restore the rectangle exactly.
    AdjustByBorder(&r, &b, 2);
    EXPECT_TRUE(SameRect(r, RECT{8, 6, 26, 28}));
    AdjustByBorder(&r, &b, -2);
    EXPECT_TRUE(SameRect(r, RECT{10, 10, 20, 20}));
}

// A stand-in for a desktop's global-menu proxy, built for the test.
std::string BuildMenuProxy(const TempDir& dir, bool answers) {
    // The generated library has one function, which returns either a non-null pointer or null, for
    // a proxy that is in use or just loaded.
    std::string src = dir.file("proxy.c");
    WriteFile(src, std::string("void* ubuntu_menu_proxy_get(void) { return (void*)") + (answers ? "1" : "0") +
                       "; }\n");
    // The soname lets a later lookup by the bare name libappmenu.so find the copy already loaded
    // from the temporary directory.
    std::string lib = dir.file("libappmenu.so");
    if (RunCommand("cc -shared -fPIC -Wl,-soname,libappmenu.so -o '" + lib + "' '" + src + "' 2>&1") != 0)
        return "";
    return lib;
}

// Loads the proxy, then ends the process with 0 when a window's menu stays
// outside it, 1 when the menu bar is taken off the window's top.
[[noreturn]] void MenuTopWithProxy(bool answers) {
    TempDir dir;
    std::string lib = BuildMenuProxy(dir, answers);
    // Exit code 3 marks a library that could not be built or loaded, so that this is not mistaken
    // for one of the two answers. The library stays loaded, because the lookup below depends on
    // it.
    if (lib.empty() || !dlopen(lib.c_str(), RTLD_NOW | RTLD_GLOBAL)) std::_Exit(3);
    RECT r{0, 100, 100, 200};
    AdjustWindowRectEx(&r, WS_POPUP, 1, 0);
    // Top 100 means that the menu takes no room, 78 that its 22 pixels were taken off, and
    // anything else ends with 2.
    std::_Exit(r.top == 100 ? 0 : r.top == 78 ? 1 : 2);
}

TEST(WindowGeometryDeathTest, LoadedMenuProxyMovesMenusOutOfWindows) {
    // In this style the child starts the test program anew, so nothing about the proxy has been
    // remembered before the library is loaded.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (RunCommand("cc --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no C compiler";
    // Each check runs in a fresh process: the answer is taken once per process.
    for (bool answers : {true, false}) {
        // A proxy that is loaded but answers null must count as absent, which is why the second
        // round expects the menu to take its room again.
        EXPECT_EXIT(MenuTopWithProxy(answers), ::testing::ExitedWithCode(answers ? 0 : 1), "")
            << "proxy answers " << answers;
    }
}

class GeometryTest : public WindowTest {};

TEST_F(GeometryTest, RectanglesAndMapping) {
    HWND top = Make(WS_VISIBLE | WS_POPUP, nullptr, {100, 50, 500, 350});
    top->rcClient = RECT{4, 24, 396, 296};  // frame 4 wide, 24 on top
    HWND child = Make(kChild, top, {10, 20, 110, 70});
    HWND grand = Make(kChild, child, {5, 5, 25, 15});
    RECT r;
    // A child's rectangle is stored relative to its parent's window corner, and the corners add
    // up: grand starts at 100 + 10 + 5 = 115 and 50 + 20 + 5 = 75. The client rectangle starts at
    // 0, 0 and keeps just the size, 396 - 4 = 392 for top.
    struct Case {
        HWND w;
        RECT window;
        RECT client;
    } cases[] = {
        {top, {100, 50, 500, 350}, {0, 0, 392, 272}},
        {child, {110, 70, 210, 120}, {0, 0, 100, 50}},
        {grand, {115, 75, 135, 85}, {0, 0, 20, 10}},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(GetWindowRect(c.w, &r));
        EXPECT_TRUE(SameRect(r, c.window)) << Str(r);
        EXPECT_TRUE(GetClientRect(c.w, &r));
        EXPECT_TRUE(SameRect(r, c.client)) << Str(r);
    }
    // With a menu the frame grows by the menu bar.
    top->menu = reinterpret_cast<HMENU>(0x10);
    // The menu bar lies above the stored rectangle, so the top edge becomes 50 - 22 = 28.
    GetWindowRect(top, &r);
    EXPECT_TRUE(SameRect(r, RECT{100, 28, 500, 350})) << Str(r);
    // The value was a made-up pointer and must be gone before anything could use it as a real
    // menu.
    top->menu = nullptr;

    POINT p{1, 2};
    // Adds the window corner and the client offset: 100 + 4 + 1 = 105 and 50 + 24 + 2 = 76.
    EXPECT_TRUE(ClientToScreen(top, &p));
    EXPECT_EQ(p.x, 105);
    EXPECT_EQ(p.y, 76);
    EXPECT_TRUE(ScreenToClient(top, &p));
    EXPECT_EQ(p.x, 1);
    EXPECT_EQ(p.y, 2);
    RECT rc{0, 0, 10, 10};
    ClientToScreen(grand, &rc);
    EXPECT_TRUE(SameRect(rc, RECT{115, 75, 125, 85}));
    ScreenToClient(grand, &rc);
    EXPECT_TRUE(SameRect(rc, RECT{0, 0, 10, 10}));

    POINT pts[2] = {{0, 0}, {3, 4}};
    // Goes through screen coordinates: grand's client area starts at 115, 75 and top's at 104, 74,
    // so the origin maps to 11, 1 and the second point to 11 + 3 = 14.
    MapWindowPoints(grand, top, pts, 2);
    EXPECT_EQ(pts[0].x, 115 - 104);
    EXPECT_EQ(pts[0].y, 75 - 74);
    EXPECT_EQ(pts[1].x, 14);
    // A null window stands for the screen, and a count of 1 leaves the second point alone.
    MapWindowPoints(nullptr, grand, pts, 1);  // from the screen
    EXPECT_EQ(pts[0].x, 11 - 115);

    WINDOWPLACEMENT wp{};
    EXPECT_TRUE(GetWindowPlacement(child, &wp));
    EXPECT_EQ(wp.showCmd, SW_SHOWNORMAL);
    // The normal position is given in the parent's client coordinates, 110 - 104 = 6 and 70 - 74 =
    // -4. It can be negative because the child sits partly over the frame of top.
    EXPECT_TRUE(SameRect(wp.rcNormalPosition, RECT{6, -4, 106, 46})) << Str(wp.rcNormalPosition);
    top->style |= WS_MAXIMIZE;
    GetWindowPlacement(top, &wp);
    EXPECT_EQ(wp.showCmd, SW_SHOWMAXIMIZED);
    grand->style &= ~WS_VISIBLE;
    GetWindowPlacement(grand, &wp);
    EXPECT_EQ(wp.showCmd, SW_HIDE);
    EXPECT_TRUE(SetWindowPlacement(child, &wp));
    EXPECT_FALSE(SetWindowPlacement(nullptr, &wp));

    // Takes the wanted client position and size and puts the existing frame around it: 4 at the
    // left, right and bottom and 24 on top. This gives 200 - 4 = 196, 200 - 24 = 176 and 300 + 4 =
    // 304.
    SetClientFromWindowRect(top, 200, 200, 100, 100);
    EXPECT_TRUE(SameRect(top->rcWindow, RECT{196, 176, 304, 304})) << Str(top->rcWindow);
    GetClientRect(top, &r);
    EXPECT_TRUE(SameRect(r, RECT{0, 0, 100, 100}));
}

// Searches from the top-level windows down into the children and skips hidden, disabled and
// transparent ones, so a point over such a window goes to what lies beneath it.
TEST_F(GeometryTest, WindowFromPointTable) {
    HWND back = Make(WS_VISIBLE, nullptr, {0, 0, 1000, 1000});
    HWND panel = Make(kChild, back, {100, 100, 400, 400});
    HWND button = Make(kChild, panel, {10, 10, 60, 40});
    HWND glass = Make(kChild, panel, {100, 100, 200, 200}, 0, "TestWnd", WS_EX_TRANSPARENT);
    HWND off = Make(kChild | WS_DISABLED, panel, {200, 0, 300, 50});
    HWND hiddenTop = Make(WS_POPUP, nullptr, {0, 0, 50, 50});
    // In screen coordinates button covers 110 to 160 by 110 to 140, glass starts at 200, 200 and
    // off at 300, 100. The points are chosen to fall inside one of them each or just beside it.
    struct Case {
        POINT p;
        HWND expected;
    } cases[] = {
        {{5, 5}, back},                             // the hidden popup above does not count
        {{115, 115}, button}, {{150, 150}, panel},  // below the button, beside it
        {{250, 250}, panel},                        // the transparent child is skipped
        {{310, 110}, panel},                        // the disabled child is skipped
        {{2000, 5}, nullptr},
    };
    (void)glass;
    (void)off;
    (void)hiddenTop;
    for (const Case& c : cases) EXPECT_EQ(WindowFromPoint(c.p), c.expected) << c.p.x << "," << c.p.y;

    // These points are relative to the panel. Inside it but on no child the panel itself is
    // returned; outside it, as with x = 500, the answer is null.
    EXPECT_EQ(ChildWindowFromPoint(panel, POINT{15, 15}), button);
    EXPECT_EQ(ChildWindowFromPoint(panel, POINT{90, 90}), panel);
    EXPECT_EQ(ChildWindowFromPoint(panel, POINT{500, 5}), nullptr);
    EXPECT_EQ(ChildWindowFromPoint(nullptr, POINT{0, 0}), nullptr);
}

// ---------------------------------------------------------------- drawing objects

TEST(WindowGdi, PensBrushesAndTheirColours) {
    // Colours hold red in the lowest byte, so 0x00FF8000 is red 0, green 128 and blue 255. A width
    // of 0 is raised to 1.
    auto* pen = static_cast<MacPen*>(CreatePen(2, 0, 0x00FF8000));
    ASSERT_NE(pen, nullptr);
    EXPECT_EQ(pen->Kind(), 4);
    EXPECT_EQ(pen->width, 1);
    EXPECT_EQ(pen->style, 2);
    EXPECT_FLOAT_EQ(pen->rgba[0], 0.0f);
    EXPECT_FLOAT_EQ(pen->rgba[1], 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(pen->rgba[2], 1.0f);
    EXPECT_FLOAT_EQ(pen->rgba[3], 1.0f);
    EXPECT_EQ(pen->refCount, 0);
    // A colour of all ones comes out as black and not as white.
    auto* none = static_cast<MacPen*>(CreatePen(0, 3, 0xFFFFFFFF));
    EXPECT_EQ(none->width, 3);
    EXPECT_FLOAT_EQ(none->rgba[0] + none->rgba[1] + none->rgba[2], 0.0f);
    auto* brush = static_cast<MacBrush*>(CreateSolidBrush(0x000000FF));
    EXPECT_EQ(brush->Kind(), 1);
    EXPECT_FLOAT_EQ(brush->rgba[0], 1.0f);
    EXPECT_FLOAT_EQ(brush->rgba[3], 1.0f);
    // The second argument is the opacity, 0x80 of 0xFF. Brushes from CreateSolidBrush are fully
    // opaque.
    MacBrush translucent(0x00336699, 0x80);
    EXPECT_FLOAT_EQ(translucent.rgba[0], 0x99 / 255.0f);
    EXPECT_FLOAT_EQ(translucent.rgba[2], 0x33 / 255.0f);
    EXPECT_FLOAT_EQ(translucent.rgba[3], 0x80 / 255.0f);

    EXPECT_EQ(DeleteObject(nullptr), 0);
    EXPECT_EQ(DeleteObject(pen), 1);
    EXPECT_EQ(DeleteObject(none), 1);
    // Deleting a protected object reports success but leaves it alive. The flag has to be cleared
    // before the real deletion, or the brush would leak.
    brush->undeletable = 1;
    EXPECT_EQ(DeleteObject(brush), 1);
    EXPECT_EQ(brush->Kind(), 1);  // still alive
    brush->undeletable = 0;
    DeleteObject(brush);

    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    // Without an object the buffer is still cleared over its full size, so a caller does not read
    // leftovers.
    EXPECT_EQ(GetObject(nullptr, sizeof buf, buf), 0);
    for (char c : buf) EXPECT_EQ(c, 0);
    MacBitmap bm;
    EXPECT_EQ(GetObject(&bm, 0, nullptr), 0);
    EXPECT_EQ(bm.Kind(), 0);
}

TEST(WindowGdi, DrawDibCursorsAndResources) {
    HDRAWDIB dib = DrawDibOpen();
    ASSERT_NE(dib, nullptr);
    EXPECT_EQ(MacHandleObject(dib)->Kind(), 13);
    EXPECT_EQ(MacHandleObject(dib)->refCount, 1);
    EXPECT_EQ(DrawDibClose(dib), 1);  // object and record freed (the leak check sees it)
    EXPECT_EQ(DrawDibClose(nullptr), 1);
    // The inner bitmap belongs to the object behind the handle, and closing has to release the
    // whole chain.
    HANDLE withBitmap = MacNewHandle(new MacDrawDib(new MacBitmap));
    EXPECT_EQ(DrawDibClose(withBitmap), 1);

    auto* image = new MacBitmap;
    // Each cursor adds a reference of its own, giving 3 with two cursors, and destroying one takes
    // it back. The image survives as long as this first reference remains.
    image->refCount = 1;  // held by someone else too
    HCURSOR a = MacNewCursor(image);
    HCURSOR b = MacNewCursor(image);
    EXPECT_EQ(image->refCount, 3);
    EXPECT_EQ(DestroyCursor(a), 1);
    EXPECT_EQ(image->refCount, 2);
    EXPECT_EQ(DestroyCursor(b), 1);
    EXPECT_EQ(image->refCount, 1);
    EXPECT_EQ(DestroyCursor(nullptr), 1);
    // Brings the count to 0 without freeing, so the next cursor holds the sole reference and takes
    // the image with it. The pointer must not be used after that.
    image->refCount--;  // the other holder lets go
    HCURSOR last = MacNewCursor(image);
    EXPECT_EQ(DestroyCursor(last), 1);  // drops the final reference: freed

    EXPECT_EQ(DeleteDC(nullptr), 0);
    // The result is 0 for null and for a real context alike, so it does not tell whether anything
    // was released.
    EXPECT_EQ(DeleteDC(new MacDC{nullptr, nullptr}), 0);
    PAINTSTRUCT ps{};
    // EndPaint takes over the context in the record and releases it, so it is not deleted here.
    ps.hdc = new MacDC{nullptr, nullptr};
    EXPECT_EQ(EndPaint(nullptr, &ps), 1);
    EXPECT_EQ(DestroyMenu(new MacMenu{nullptr}), 1);

    char data[] = "payload";
    MacResource res{data, 7};
    EXPECT_EQ(LoadResource(nullptr, &res), data);
    EXPECT_EQ(LoadResource(nullptr, nullptr), nullptr);
    // The two highest pointer values are treated as invalid handles like null, and must not be
    // followed to a resource record.
    EXPECT_EQ(LoadResource(nullptr, reinterpret_cast<HRSRC>(~static_cast<uintptr_t>(0))), nullptr);
    EXPECT_EQ(LoadResource(nullptr, reinterpret_cast<HRSRC>(~static_cast<uintptr_t>(0) - 1)), nullptr);
    EXPECT_EQ(LockResource(data), data);
    // Reports success without releasing anything: data is a local array, and the length is still
    // read through res below.
    EXPECT_TRUE(FreeResource(data));
    EXPECT_FALSE(FreeResource(nullptr));
    EXPECT_EQ(SizeofResource(nullptr, &res), 7u);
    EXPECT_EQ(SizeofResource(nullptr, nullptr), 0u);
}

TEST(WindowGdi, DeadKeysAreReported) {
    ::testing::internal::CaptureStderr();
    // Every key given here ends up as 255 with a report on standard error, where the code is
    // printed as four lower-case hex digits.
    EXPECT_EQ(XKCodeToVKCode(0x41), 255);
    EXPECT_EQ(XKCodeToVKCode(0xff0d), 255);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Dead key input: 0041\nDead key input: ff0d\n");
}

TEST(WindowGlx, DumpsNeedADisplay) {
    ::testing::internal::CaptureStderr();
    // Without a display the dump functions must return before printing anything, which the empty
    // capture confirms.
    EXPECT_EQ(DumpAllXFBConfigs(nullptr, 0), 0);
    EXPECT_EQ(DumpXFBConfig(nullptr, nullptr), 0);
    DumpOpenGLInfo();  // no information in this build
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    KaglDestroyContext(nullptr);
    // A context record with null members must be released without touching a display.
    KaglDestroyContext(new KaglContext{nullptr, nullptr});
    EXPECT_EQ(KaglCreateGLContext(nullptr, 0, nullptr), nullptr);

    // The X library is in the process through the engine; a display exists
    // only when the test runs under one.
    using OpenDisplay = Display* (*)(const char*);
    using CloseDisplay = int (*)(Display*);
    // Looked up by name at run time, so the test itself needs no direct call into the X library.
    auto open = reinterpret_cast<OpenDisplay>(dlsym(RTLD_DEFAULT, "XOpenDisplay"));
    auto close = reinterpret_cast<CloseDisplay>(dlsym(RTLD_DEFAULT, "XCloseDisplay"));
    ASSERT_NE(open, nullptr);
    Display* d = open(nullptr);
    if (!d) return;  // headless
    ::testing::internal::CaptureStderr();
    int n = DumpAllXFBConfigs(d, 0);
    std::string out = ::testing::internal::GetCapturedStderr();
    if (n > 0) {
        // rfind with position 0 can match at the very start alone, so this is a prefix test. The
        // number of configurations depends on the display and is not fixed here.
        EXPECT_EQ(out.rfind("Configuration:\n", 0), 0u);
    }
    close(d);
}

// ---------------------------------------------------------------- inter-thread requests

class ItmTest : public WindowTest {
protected:
    // A pipe takes the place of the link between threads: the tests write requests at one end and
    // let the source read them from the other. Writing and reading happen on the same thread, one
    // request at a time, so the pipe's buffer has to hold it.
    void SetUp() override {
        WindowTest::SetUp();
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        src = ITMSource{fds[0], fds[1]};
    }
    void TearDown() override {
        // Done while the windows still exist, before the base fixture deletes them.
        ITMfinalize(&src);
        WindowTest::TearDown();
    }
    // Requests are sent as whole records, because the reading side treats a shorter one as fatal.
    void Write(const ITMRequest& r) {
        ASSERT_EQ(write(src.writeFd, &r, sizeof r), static_cast<ssize_t>(sizeof r));
    }
    ITMSource src{-1, -1};
};

TEST_F(ItmTest, RequestsAreDeliveredAndAnswered) {
    int timeout = 0;
    // Nothing has been written yet, so neither call reports work. The timeout starts at 0 to show
    // that the -1 is stored by the call.
    EXPECT_EQ(ITMprepare(&src, &timeout), 0);
    EXPECT_EQ(timeout, -1);
    EXPECT_EQ(ITMcheck(&src), 0);

    HWND w = Make(WS_VISIBLE);
    gCanned.push_back({w, 4000, 77});
    HANDLE sema = CreateSemaphore(nullptr, 0, 10, nullptr);
    LRESULT result = -1;
    // The two values 5 and 6 arrive as the message parameters. The answer must be stored and the
    // semaphore released by the time dispatch returns, as the wait with timeout 0 succeeds only in
    // that case.
    Write(ITMRequest{1, 0, w, 4000, 0, 5, 6, sema, &result});
    EXPECT_EQ(ITMcheck(&src), 1);
    EXPECT_EQ(ITMdispatch(&src), 1);
    EXPECT_EQ(result, 77);
    EXPECT_EQ(WaitForSingleObject(sema, 0), WAIT_OBJECT_0);
    ASSERT_EQ(Sent(4000).size(), 1u);
    EXPECT_TRUE((Sent(4000)[0] == Msg{w, 4000, 5, 6}));

    // A message box request: the box answers 0 in this build.
    result = -1;
    // For this kind of request the message field carries the box flags, and the two parameters
    // carry the text and the caption.
    Write(ITMRequest{kITMMessageBox, 0, nullptr, 48, 0, reinterpret_cast<WPARAM>("text"),
                     reinterpret_cast<LPARAM>("Corvex"), sema, &result});
    ITMdispatch(&src);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(WaitForSingleObject(sema, 0), WAIT_OBJECT_0);

    // A message without semaphore or result slot.
    Write(ITMRequest{1, 0, w, 4000, 0, 0, 0, nullptr, nullptr});
    // Nobody waits for this one, so the null semaphore and the null result slot must be left
    // alone.
    ITMdispatch(&src);
    EXPECT_EQ(Sent(4000).size(), 2u);

    // The window went away before the request was read: the sender is still released.
    HWND gone = Make(WS_VISIBLE);
    made_.pop_back();
    DeleteMacWindowStruct(gone);
    // Set to -1 again, so that the 0 below is known to come from the dispatch. Without the
    // release, a real sender would wait forever for a window that is gone.
    result = -1;
    Write(ITMRequest{1, 0, gone, 4000, 0, 0, 0, sema, &result});
    ITMdispatch(&src);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(WaitForSingleObject(sema, 0), WAIT_OBJECT_0);
    EXPECT_EQ(ITMcheck(&src), 0);
    CloseHandle(sema);
}

TEST_F(ItmTest, ShortRecordEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The 20 bytes are fewer than a full request. Closing the write end makes the read return at
    // once instead of waiting for the rest. If the write itself fails, the child exits without the
    // expected message, and the test fails.
    EXPECT_DEATH(
        {
            char half[20] = {};
            if (write(src.writeFd, half, sizeof half) != static_cast<ssize_t>(sizeof half)) std::_Exit(9);
            close(src.writeFd);
            ITMdispatch(&src);
        },
        "itm pipe read got wrong # of bytes");
}

}  // namespace
