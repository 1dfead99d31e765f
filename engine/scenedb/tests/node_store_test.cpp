// The node-table store: paths, reads at and past the edges, recorded writes,
// scratch values and the size estimate.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/scenedb/scene.h"
#include "engine/scenedb/undo_records.h"
#include "testsupport/store_fixtures.h"
#include "testsupport/testsupport.h"

namespace {

using corvex::test::Rng;

// Scene with classes 0 and 1, each with items 0..2 as tables.
void Schema(Scene& s) {
    // Building the tables unrecorded lets the tests start with no pending records, which matters
    // where they check PendingCount or cancel back to this state.
    UndoSuspender quiet(&s);
    for (int c = 0; c < 2; c++) {
        s.Sprout(c);
        for (int i = 0; i < 3; i++) s.Sprout(c, i);
    }
}

// Copies the bytes out instead of casting, so the pointer needs four readable bytes but no
// particular alignment.
int IntAt(const void* p) {
    int v;
    std::memcpy(&v, p, 4);
    return v;
}

TEST(NodeStore, EveryValueTypeRoundTripsThroughSetAndGet) {
    struct Case {
        int type, len;
    };
    // The lengths are the current, widened ones, for example 104 for type 10 and 168 for type 16.
    // Lengths such as 9, 33 and 5 are not multiples of a word, so copying in whole words would
    // fail, and 99 is a type without a meaning to the store.
    const Case cases[] = {{3, 4},    {4, 8},   {5, 12},  {6, 24},  {7, 96},  {8, 12},  {9, 16},
                          {10, 104}, {11, 16}, {12, 16}, {13, 16}, {14, 9},  {15, 32}, {16, 168},
                          {17, 12},  {18, 4},  {19, 16}, {20, 32}, {21, 40}, {22, 1},  {23, 1572},
                          {24, 32},  {25, 12}, {26, 20}, {27, 33}, {28, 16}, {29, 12}, {30, 64},
                          {31, 32},  {32, 8},  {33, 12}, {34, 4},  {35, 56}, {99, 5}};
    Scene s;
    Schema(s);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        std::string v(size_t(c.len), '\0');
        // Random bytes include zeros and odd bit patterns, so the store must copy by length and
        // not interpret the value or stop at a NUL.
        for (auto& b : v) b = char(Rng()());
        // As a datum in a table.
        ASSERT_EQ(s.Set(c.type, v.data(), c.len, 0, 0, c.type), 1);
        // The type code doubles as the slot index, which keeps the cases apart within one table.
        EXPECT_EQ(s.GetType(0, 0, c.type), c.type);
        EXPECT_EQ(s.GetLength(0, 0, c.type), c.len);
        // Prefilled with a different byte so that a read that writes nothing cannot pass by
        // accident.
        std::string back(size_t(c.len), 'x');
        EXPECT_EQ(s.Get(c.type, back.data(), c.len, 0, 0, c.type), 1);
        EXPECT_EQ(back, v);
        // As element 2 of a list of that type (the list grows to 3).
        std::string dflt(size_t(c.len), '\x5a');
        ASSERT_EQ(s.SetList(c.type, dflt.data(), c.len, 0, 1, c.type), 1);
        ASSERT_EQ(s.Set(c.type, v.data(), c.len, 0, 1, c.type, 2), 1);
        EXPECT_EQ(s.GetCount(0, 1, c.type), 3);
        // A path ending on the list reports the list node; one step further it reports the type of
        // the elements.
        EXPECT_EQ(s.GetType(0, 1, c.type), kNodeList);
        EXPECT_EQ(s.GetType(0, 1, c.type, 2), c.type);
        s.Get(c.type, back.data(), c.len, 0, 1, c.type, 2);
        EXPECT_EQ(back, v);
        // Element 1 was never written. It came into being when the write to element 2 extended the
        // list, and must hold the list's default.
        s.Get(c.type, back.data(), c.len, 0, 1, c.type, 1);
        EXPECT_EQ(back, dflt);
    }
}

TEST(NodeStore, ListReadsPastTheEndGiveTheDefault) {
    Scene s;
    Schema(s);
    int dflt = -7;
    s.SetList(kTypeInt, &dflt, 4, 0, 0, 0);
    for (int e = 0; e < 3; e++) s.SetI(e * 10, 0, 0, 0, e);
    // Element 10 of a 3-element list: the default, count unchanged.
    EXPECT_EQ(s.GetI(0, 0, 0, 10), -7);
    EXPECT_EQ(s.GetCount(0, 0, 0), 3);
    // The path ending on the list itself, and a huge index, also read the default.
    int v = 99;
    // A component of -1 ends the path, so this read stops at the list itself.
    EXPECT_EQ(s.Get(kTypeInt, &v, 4, 0, 0, 0, -1), 1);
    EXPECT_EQ(v, -7);
    EXPECT_EQ(s.GetI(0, 0, 0, 0x7fffffff), -7);
    // Direct pointers exist only for elements that exist.
    EXPECT_NE(s.GetQuickListPtr(kTypeInt, 4, 0, 0, 0, 2), nullptr);
    EXPECT_EQ(s.GetQuickListPtr(kTypeInt, 4, 0, 0, 0, 3), nullptr);
    // The request is checked against the element size: 8 bytes from a 4-byte element would reach
    // into the next one.
    EXPECT_EQ(s.GetQuickListPtr(kTypeInt, 8, 0, 0, 0, 0), nullptr);  // wider than an element
    EXPECT_EQ(IntAt(s.GetQuickListPtr(kTypeInt, 4, 0, 0, 0, 0)), 0);
    // Elements lie one after another without gaps, so element 2 of a 4-byte list is found 8 bytes
    // after element 0.
    EXPECT_EQ(IntAt(static_cast<char*>(s.GetQuickListPtr(kTypeInt, 4, 0, 0, 0, 0)) + 8), 20);
}

TEST(NodeStore, SetPastTheEndGrowsTheListAndUndoShrinksIt) {
    Scene s;
    Schema(s);
    int dflt = 5;
    s.SetList(kTypeInt, &dflt, 4, 0, 0, 0);
    for (int e = 0; e < 3; e++) s.SetI(e, 0, 0, 0, e);
    // Closing the setup as its own step keeps the undo below from also removing the three original
    // elements.
    s.Accept("setup");
    s.Begin();
    s.SetI(42, 0, 0, 0, 10);
    s.Accept("grow");
    EXPECT_EQ(s.GetCount(0, 0, 0), 11);
    // The write to index 10 takes the count from 3 to 11, and the skipped indexes 3 to 9 are
    // filled with the default.
    for (int e = 3; e < 10; e++) EXPECT_EQ(s.GetI(0, 0, 0, e), 5) << e;
    EXPECT_EQ(s.GetI(0, 0, 0, 10), 42);
    s.UndoScene(0);
    EXPECT_EQ(s.GetCount(0, 0, 0), 3);
    EXPECT_EQ(s.GetI(0, 0, 0, 2), 2);
    s.RedoScene();
    EXPECT_EQ(s.GetCount(0, 0, 0), 11);
    EXPECT_EQ(s.GetI(0, 0, 0, 10), 42);
}

TEST(NodeStore, TableGrowsWithNullChildren) {
    Scene s;
    Schema(s);
    // The table has no children yet, so a write to slot 7 gives it 8 slots, with 0 to 6 null.
    s.SetI(1, 0, 0, 7);
    EXPECT_EQ(s.GetCount(0, 0), 8);
    EXPECT_EQ(s.GetType(0, 0, 3), kNodeNull);
    EXPECT_EQ(s.GetType(0, 0, 7), kTypeInt);
    // Undoing the write must also undo the growth, so the count returns to 0 and no row of null
    // slots stays behind.
    s.Cancel();
    EXPECT_EQ(s.GetCount(0, 0), 0);
}

TEST(NodeStore, PlainValueOverATableIsUndoneToTheSameTable) {
    Scene s;
    Schema(s);
    s.SetI(3, 0, 1, 0);
    s.Accept("setup");
    // The address is kept to show that undo puts the very same node back and not an equal copy, so
    // pointers into the old table become valid again.
    NodeHdr* table = s.GetTree(0, 1);
    s.Begin();
    s.SetD(2.5, 0, 1);
    s.Accept("replace");
    EXPECT_EQ(s.GetType(0, 1), kTypeDouble);
    // As a double, 2.5 is 0x4004000000000000. On a little-endian machine its first four bytes are
    // zero, so the integer read is 0.
    EXPECT_EQ(s.GetI(0, 1, 0), 0);  // past a datum: the datum's bytes are read
    s.UndoScene(0);
    EXPECT_EQ(s.GetTree(0, 1), table);
    EXPECT_EQ(s.GetI(0, 1, 0), 3);
}

TEST(NodeStore, ListDeleteClampsAndIgnoresTheEnd) {
    Scene s;
    Schema(s);
    s.SetList(kTypeInt, nullptr, 4, 0, 0, 0);
    for (int e = 0; e < 6; e++) s.SetI(e, 0, 0, 0, e);
    // Six elements less the two from index 4 leaves 4. The return value reports that something was
    // deleted, not how many.
    EXPECT_EQ(s.Delete(5, 0, 0, 0, 4), 1);  // only two exist from index 4
    EXPECT_EQ(s.GetCount(0, 0, 0), 4);
    EXPECT_EQ(s.Delete(1, 0, 0, 0, 4), 0);  // at the count: nothing
    EXPECT_EQ(s.GetCount(0, 0, 0), 4);
    s.Accept("x");
    s.UndoScene(0);
    // The list was created in the same undo step as its elements, so undoing it removes the list
    // too, and the count of a missing path is 0.
    EXPECT_EQ(s.GetCount(0, 0, 0), 0);
}

TEST(NodeStore, DeletedChildrenComeBackAsTheSameNodes) {
    Scene s;
    Schema(s);
    s.Accept("setup");
    NodeHdr* a = s.GetTree(0, 1);
    NodeHdr* b = s.GetTree(0, 2);
    s.Begin();
    // Asks for 9 children from index 1, but only two exist; the number is cut to what is there.
    EXPECT_EQ(s.Delete(9, 0, 1), 1);
    EXPECT_EQ(s.GetCount(0), 1);
    // Two child records and the slot record.
    EXPECT_EQ(s.PendingCount(), 3);
    s.Accept("delete");
    s.UndoScene(0);
    EXPECT_EQ(s.GetCount(0), 3);
    // The undo records hold on to the removed nodes, so the children return at their old
    // addresses.
    EXPECT_EQ(s.GetTree(0, 1), a);
    EXPECT_EQ(s.GetTree(0, 2), b);
}

TEST(NodeStore, DefaultsOnADatumPathDoNothing) {
    Scene s;
    Schema(s);
    s.SetI(11, 0, 0, 0);
    int v = 123;
    // A default belongs to a list. On a datum the call reports 0 and leaves the caller's buffer
    // alone.
    EXPECT_EQ(s.GetDefault(kTypeInt, &v, 4, 0, 0, 0), 0);
    EXPECT_EQ(v, 123);
    EXPECT_EQ(s.SetDefault(kTypeInt, &v, 4, 0, 0, 0), 0);
    EXPECT_EQ(s.GetI(0, 0, 0), 11);
    // On a list: the default changes, stored elements keep their bytes, undo restores.
    int d = 1;
    s.SetList(kTypeInt, &d, 4, 0, 0, 1);
    s.SetI(9, 0, 0, 1, 0);
    s.Accept("setup");
    s.Begin();
    int nd = 2;
    EXPECT_EQ(s.SetDefault(kTypeInt, &nd, 4, 0, 0, 1), 1);
    // Element 0 was stored earlier, so a new default does not touch it; only reads past the end
    // see the change, as index 5 does next.
    EXPECT_EQ(s.GetI(0, 0, 1, 0), 9);
    EXPECT_EQ(s.GetI(0, 0, 1, 5), 2);
    s.Cancel();
    EXPECT_EQ(s.GetI(0, 0, 1, 5), 1);
}

TEST(NodeStore, SafeTypeAndCountAtTheEdges) {
    Scene s;
    Schema(s);
    EXPECT_EQ(s.GetSafeType(0, 3), kNodeNull);  // index equal to the count
    EXPECT_EQ(s.GetSafeType(0, 2), kNodeTable);
    EXPECT_EQ(s.GetSafeType(5), kNodeNull);
    EXPECT_EQ(s.GetCount(0), 3);
    EXPECT_EQ(s.GetSafeCount(0, 99), 0);
    // With no path at all, the count is that of the root, meaning the number of classes.
    EXPECT_EQ(s.GetCount(), 2);  // the root
}

// Every reader on paths that break the callers' limits answers "missing" or
// the default without touching memory outside the store.
TEST(NodeStore, ReadersRejectOutOfRangePaths) {
    Scene s;
    Schema(s);
    // Table 0/0 holds both a list and a string, so the walks meet a table, a list and a datum.
    s.SetList(kTypeDouble, nullptr, 8, 0, 0, 0);
    s.SetD(1.5, 0, 0, 0, 0);
    s.SetS("ab", 0, 0, 1);
    struct P {
        int p[5];
    };
    // The rows cover an index equal to the count (class 2, item 3), indexes far beyond it, the
    // largest int with further components after it, and a slot in an empty table (1/2/0).
    const P missing[] = {{{2, -1, -1, -1, -1}},   {{0, 3, -1, -1, -1}},       {{0, 0, 9, -1, -1}},
                         {{0, 100000, 0, 0, -1}}, {{0x7fffffff, 0, 0, 0, 0}}, {{1, 2, 0, -1, -1}}};
    for (const P& m : missing) {
        SCOPED_TRACE(testing::Message() << m.p[0] << "," << m.p[1] << "," << m.p[2]);
        EXPECT_EQ(s.GetType(m.p[0], m.p[1], m.p[2], m.p[3]), 0);
        EXPECT_EQ(s.GetSafeType(m.p[0], m.p[1], m.p[2], m.p[3], m.p[4]), 0);
        EXPECT_EQ(s.GetCount(m.p[0], m.p[1], m.p[2], m.p[3]), 0);
        EXPECT_EQ(s.GetLength(m.p[0], m.p[1], m.p[2], m.p[3]), 0);
        EXPECT_EQ(s.GetTree(m.p[0], m.p[1], m.p[2], m.p[3]), nullptr);
        double v = 7;
        EXPECT_EQ(s.Get(kTypeDouble, &v, 8, m.p[0], m.p[1], m.p[2], m.p[3], m.p[4]), 0);
        // On a missing path the buffer must stay as it was, so callers can preset a fallback value
        // and then read over it.
        EXPECT_EQ(v, 7);
        EXPECT_EQ(s.GetD(m.p[0], m.p[1], m.p[2], m.p[3]), 0);
        EXPECT_EQ(s.GetQuickDatumPtr(kTypeDouble, 8, m.p[0], m.p[1], m.p[2], m.p[3]), nullptr);
        EXPECT_EQ(s.GetQuickListPtr(kTypeDouble, 8, m.p[0], m.p[1], m.p[2], m.p[3], m.p[4]), nullptr);
        EXPECT_EQ(s.GetI3F(m.p[0], m.p[1], m.p[2]), 0);
    }
    // A length beyond the stored bytes: the rest is zeroed, never read.
    char buf[16];
    // The fill makes the zeroing visible: without it, bytes 3 to 15 would still be 'x'.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(s.Get(kTypeString, buf, 16, 0, 0, 1), 1);
    EXPECT_STREQ(buf, "ab");
    for (int i = 3; i < 16; i++) EXPECT_EQ(buf[i], 0);
    EXPECT_EQ(s.GetQuickDatumPtr(kTypeString, 4, 0, 0, 1), nullptr);
    // The string "ab" is stored with its NUL, 3 bytes in all, so a pointer for 3 bytes is given
    // and one for 4 is refused.
    EXPECT_NE(s.GetQuickDatumPtr(kTypeString, 3, 0, 0, 1), nullptr);
    // A datum ends the walk; later components are ignored by readers.
    EXPECT_EQ(s.GetType(0, 0, 1, 5), kTypeString);
    // The path ends on a string, which has no children, so its count is 0 and not its length.
    EXPECT_EQ(s.GetCount(0, 0, 1), 0);
}

TEST(NodeStore, WritersNeverCreateMissingTables) {
    Scene s;
    Schema(s);
    s.SetI(4, 0, 0, 0);
    // Closes the setup so that the pending count checked at the end belongs to the refused calls
    // alone.
    s.Accept("setup");
    RString before = s.DumpText();
    int v = 1;
    EXPECT_EQ(s.Set(kTypeInt, &v, 4, 3, 0, 0), 0);  // class 3 missing
    EXPECT_EQ(s.SetI(1, 0, 5, 0), 0);               // item 5 past the count
    EXPECT_EQ(s.SetI(1, 0, 0, 0, 2), 0);            // a datum on the way
    EXPECT_EQ(s.Sprout(0, 9, 1), 0);
    EXPECT_EQ(s.SetList(kTypeInt, &v, 4, 2, 1), 0);
    EXPECT_EQ(s.SetList(kTypeInt, &v, 0, 0, 1, 0), 0);  // element length 0
    // Ownership passes to the store even when the path is missing, so the caller must not delete
    // the node after a failure.
    EXPECT_EQ(s.SetTree(new NodeTab, 0, 7, 7), 0);      // taken and destroyed
    EXPECT_EQ(s.Insert(2, 0, 8, 0), 0);
    EXPECT_EQ(s.Delete(2, 0, 8, 0), 0);
    EXPECT_EQ(s.SwapWithNext(0, 2), 0);               // no next child
    EXPECT_EQ(s.SetI(1, -1), 0);                      // the root itself
    EXPECT_EQ(s.Set(kNodeTable, &v, 4, 0, 0, 3), 0);  // node type codes are not datum types
    // Holding this index would need a count of 0x7fffffff + 1, which overflows an int.
    EXPECT_EQ(s.SetI(1, 0, 0x7fffffff), 0);           // no slot past the largest index
    // A refused write must leave neither a record nor a changed tree; a stray record would make a
    // later undo act on something that never happened.
    EXPECT_EQ(s.PendingCount(), 0);
    EXPECT_EQ(std::string(s.DumpText()), std::string(before));
}

TEST(NodeStore, InsertAndSwapInTablesAndLists) {
    Scene s;
    Schema(s);
    s.SetI(10, 0, 0, 0);
    s.SetI(11, 0, 1, 0);
    s.SetList(kTypeInt, nullptr, 4, 1, 0, 0);
    for (int e = 0; e < 3; e++) s.SetI(e + 100, 1, 0, 0, e);
    s.Accept("setup");
    RString before = s.DumpText();
    s.Begin();
    EXPECT_EQ(s.Insert(2, 0, 1), 1);
    EXPECT_EQ(s.GetCount(0), 5);
    EXPECT_EQ(s.GetType(0, 1), 0);
    // Two slots are inserted before item 1, so the old item 1 is now item 3 and slots 1 and 2 are
    // null.
    EXPECT_EQ(s.GetI(0, 3, 0), 11);
    EXPECT_EQ(s.Insert(2, 1, 0, 0, 1), 1);
    EXPECT_EQ(s.GetCount(1, 0, 0), 5);
    // In a list the new elements take the default, here zero: 100, 101, 102 becomes 100, 0, 0,
    // 101, 102.
    EXPECT_EQ(s.GetI(1, 0, 0, 1), 0);
    EXPECT_EQ(s.GetI(1, 0, 0, 3), 101);
    EXPECT_EQ(s.SwapWithNext(1, 0, 0, 3), 1);
    EXPECT_EQ(s.GetI(1, 0, 0, 3), 102);
    EXPECT_EQ(s.GetI(1, 0, 0, 4), 101);
    EXPECT_EQ(s.SwapWithNext(1, 0, 0, 4), 0);  // no next element
    // Slot 1 is null since the insert, so the swap moves item 0 there and leaves slot 0 null. Null
    // children have to be swapped like others.
    EXPECT_EQ(s.SwapWithNext(0, 0), 1);
    EXPECT_EQ(s.GetType(0, 0), 0);
    EXPECT_EQ(s.GetI(0, 1, 0), 10);
    // Undoes both inserts and both swaps. They must be taken back in reverse order, since each
    // index is valid only for the state its record was made in.
    s.Cancel();
    EXPECT_EQ(std::string(s.DumpText()), std::string(before));
}

TEST(NodeStore, CloneCopiesDeeplyAndResetsTheGrowthStep) {
    Scene s;
    Schema(s);
    s.SetList(kTypeInt, nullptr, 4, 0, 0, 0);
    // The step is set before the first write so that the growth uses it: room for 3 elements plus
    // 100 spare gives the capacity of 103 checked below.
    s.SetAllocBy(100, 0, 0, 0);
    s.SetI(5, 0, 0, 0, 2);
    s.SetScratchVal(7, 70, 0, 0);
    s.SetScratchVal(8, 80, 0, 0, 0);
    auto* list = static_cast<ListHdr*>(s.GetTree(0, 0, 0));
    EXPECT_EQ(list->step, 100);
    EXPECT_EQ(list->capacity, 103);
    NodeHdr* c = s.GetTree(0)->Clone();
    ASSERT_NE(c, nullptr);
    auto* ct = c->AsTab();
    ASSERT_NE(ct, nullptr);
    ListHdr* cl = ct->Child(0)->AsTab()->Child(0)->AsList();
    ASSERT_NE(cl, nullptr);
    // The clone takes neither the source's step nor its spare room: the step is 32 and the
    // capacity equals the count.
    EXPECT_EQ(cl->step, 32);
    EXPECT_EQ(cl->capacity, 3);
    EXPECT_EQ(cl->count, 3);
    // The copy has its own element storage; shared storage would be released twice when both trees
    // are destroyed.
    EXPECT_NE(cl->items, list->items);
    EXPECT_EQ(ct->Child(0)->AsTab()->ScratchVal(7), 70);
    EXPECT_EQ(cl->ScratchVal(8), 80);
    // The clone was never put into a store, so the caller owns it and has to delete it.
    delete c;
}

TEST(NodeStore, KeyAddrCompare) {
    KeyAddr a{{3, 5, -1, -1}, 7}, b{{3, 5, -1, -1}, 1}, c{{3, 5, 2, -1}, 1};
    // The paths are equal, so the last number decides, 7 against 1.
    EXPECT_EQ(a.Compare(b), 1);
    EXPECT_EQ(b.Compare(a), -1);
    // The first difference is in the third component, -1 against 2. That settles the order before
    // the last numbers, 7 and 1, are looked at.
    EXPECT_EQ(a.Compare(c), -1);  // the shorter path sorts first
    EXPECT_EQ(c.Compare(a), 1);
    EXPECT_EQ(a.Compare(a), 0);
}

TEST(NodeStore, GraftCopiesConsecutiveItemsAsSeparateRecords) {
    Scene from, to;
    {
        UndoSuspender q(&from);
        from.Sprout(1);
        for (int i = 0; i < 3; i++) {
            from.Sprout(1, i);
            from.SetI(100 + i, 1, i, 0);
        }
    }
    Schema(to);
    // Copies 3 items. The first path, 1/4, is the destination and the second, 1/0, the source; a
    // -1 closes each, and the last index of both advances with every item.
    EXPECT_EQ(to.Graft(3, &from, 1, 4, -1, 1, 0, -1), 1);
    // One record per item, although the items are copied in a single call.
    EXPECT_EQ(to.PendingCount(), 3);
    for (int i = 0; i < 3; i++) EXPECT_EQ(to.GetI(1, 4 + i, 0), 100 + i);
    // The items are copies. A node shared by two stores would be destroyed by both.
    EXPECT_NE(to.GetTree(1, 4), from.GetTree(1, 0));
    // Malformed calls do nothing: a path of five components, no source store.
    EXPECT_EQ(to.Graft(1, &from, 1, 2, 3, 4, 5, -1, 1, 0, -1), 0);
    EXPECT_EQ(to.Graft(1, nullptr, 1, 4, -1, 1, 0, -1), 0);
    EXPECT_EQ(to.PendingCount(), 3);
    to.Cancel();
    // Class 1 had items 0 to 2, so the graft at 4 also left a null slot 3; Cancel removes that gap
    // as well.
    EXPECT_EQ(to.GetCount(1), 3);
}

TEST(NodeStore, ScratchValuesStayOutOfUndoAndFiles) {
    Scene s;
    Schema(s);
    s.Accept("setup");
    EXPECT_EQ(s.ScratchVal(3, 0, 1), 0);
    EXPECT_EQ(s.SetScratchVal(3, 33, 0, 1), 1);
    EXPECT_EQ(s.SetScratchVal(3, 34, 0, 1), 1);  // the same value is updated
    auto* extra = new NodeScratch(4, 44);
    EXPECT_EQ(s.AddScratch(extra, 0, 1), 1);
    // The newest value comes first, ahead of the one stored earlier under 3.
    EXPECT_EQ(s.GetAllScratch(0, 1), extra);
    EXPECT_EQ(s.GetScratch(3, 0, 1)->value, 34);
    EXPECT_EQ(s.PendingCount(), 0);
    // It carries the same number, 4, as the value in the store, which shows that KillScratch goes
    // by address. Matching by number would remove the wrong one, and deleting this one would free
    // a stack object.
    NodeScratch stranger(4, 1);
    EXPECT_EQ(s.KillScratch(&stranger, 0, 1), 0);  // not ours: untouched
    EXPECT_EQ(s.KillScratch(extra, 0, 1), 1);
    EXPECT_EQ(s.GetScratch(4, 0, 1), nullptr);
    // A datum holds no scratch values.
    s.SetI(1, 0, 2, 0);
    EXPECT_EQ(s.AddScratch(new NodeScratch(1, 1), 0, 2, 0), 0);
    EXPECT_EQ(s.SetScratchVal(1, 1, 0, 2, 0), 0);
    EXPECT_EQ(s.ScratchVal(1, 0, 2, 0), 0);
}

TEST(NodeStore, SizeEstimate) {
    Scene s;
    {
        UndoSuspender q(&s);
        s.Sprout(0);
        s.SetI(1, 0, 0);                           // 4 + 40
        s.SetS("abc", 0, 2);                       // 4 + 40, slot 1 null
        s.SetList(kTypeDouble, nullptr, 8, 0, 3);  // (0 + 1) * 8 + 80
        s.SetD(1, 0, 3, 4);                        // count 5: (5 + 1) * 8 + 80
        s.SetScratchVal(1, 1, 0);                  // 24
    }
    // The count is 5, and the default is kept as one more element: 6 * 8 + 80 = 128.
    const int64_t list = 6 * 8 + 80;
    // Four 8-byte slots, the table's 48, the scratch value's 24, two datums of 44 and the list
    // make 320. The null slot costs only its 8 bytes.
    const int64_t cls = 8 * 4 + 48 + 24 + 44 + 44 + list;
    // The root adds one slot and its own 48: 8 + 48 + 320 = 376.
    EXPECT_EQ(s.Size(), 8 * 1 + 48 + cls);
}

TEST(NodeStore, ClearEmptiesTreeHistoryAndBranchName) {
    Scene s;
    Schema(s);
    s.Accept("one");
    s.Begin();
    s.SetI(1, 0, 0, 0);  // left pending: Clear must not leave it pointing into the old tree
    s.SetBranchName("b");
    s.Clear();
    EXPECT_EQ(s.GetCount(), 0);
    EXPECT_EQ(s.UndoCount(), 0);
    EXPECT_EQ(s.PendingCount(), 0);
    EXPECT_STREQ(s.BranchName(), "");
    // Cancel after Clear must find nothing to undo; a surviving record would point to nodes that
    // no longer exist.
    s.Cancel();
    EXPECT_EQ(s.GetCount(), 0);
}

TEST(NodeStore, SuspendedRecordingKeepsTheChange) {
    Scene s;
    Schema(s);
    s.Accept("setup");
    {
        UndoSuspender q(&s);
        s.SetI(5, 0, 0, 0);
        EXPECT_EQ(s.PendingCount(), 0);
    }
    // The value outlives the guard: suspending drops the undo record, not the write.
    EXPECT_EQ(s.GetI(0, 0, 0), 5);
}

}  // namespace
