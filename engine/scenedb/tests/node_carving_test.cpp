// Nodes carved from one block (NodeCarving), a new table filled in place
// (FreshTable) and values kept in their nodes' own bytes: each must leave
// the store as the plain heap nodes and recorded writes do, through undo,
// redo, clones, saves and loads, and must outlive the carving in any order
// of destruction (the address checker sees a freed carving as freed).

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/scenedb/scene.h"
#include "testsupport/testsupport.h"

namespace {

// A value of each length that matters to a node's own bytes: none, one,
// every plain type up to a Vector (24, the most a datum keeps itself), one
// past it and a long one; and list defaults up to 32 bytes (the most a list
// keeps itself), one past it and a long one.
const int kDatumSizes[] = {0, 1, 4, 8, 16, 23, 24, 25, 96, 300};
const int kListLengths[] = {1, 4, 12, 16, 31, 32, 33, 168, 1572};

std::string Pattern(int n, int seed) {
    std::string v(size_t(n), '\0');
    for (int i = 0; i < n; i++) v[size_t(i)] = char(seed * 31 + i * 7 + 1);
    return v;
}

// The contents of table (0, item): datums of every size, lists of every
// length with elements past their first growth, a sub-table with a value and
// a list of its own.
void WriteContents(Scene& s, int item) {
    int a = 0;
    for (int n : kDatumSizes) {
        const std::string v = Pattern(n, item + a);
        s.Set(n == 0 ? kTypeString : 99, v.data(), n, 0, item, a++);
    }
    for (int len : kListLengths) {
        const std::string d = Pattern(len, item + a), e = Pattern(len, item + a + 100);
        s.SetList(99, d.data(), len, 0, item, a);
        s.Set(99, e.data(), len, 0, item, a, 40);  // past the first 33
        s.Set(99, d.data(), len, 0, item, a, 2);
        a++;
    }
    s.Sprout(0, item, a);
    s.SetI(item, 0, item, a, 0);
    int32_t one = 1;
    s.SetList(kTypeInt, &one, 4, 0, item, a, 1);
    s.Set(kTypeInt, &one, 4, 0, item, a, 1, 5);
}

// The same contents through FreshTable.
void FillContents(Scene& s, int item, NodeBlock* block) {
    FreshTable t(s.GetTree(0, item)->AsTab(), block);
    int a = 0;
    for (int n : kDatumSizes) {
        const std::string v = Pattern(n, item + a);
        t.Set(a++, n == 0 ? kTypeString : 99, v.data(), n);
    }
    for (int len : kListLengths) {
        const std::string d = Pattern(len, item + a), e = Pattern(len, item + a + 100);
        t.SetList(a, 99, d.data(), len);
        t.SetElem(a, 40, e.data(), len);
        t.SetElem(a, 2, d.data(), len);
        a++;
    }
    t.Sprout(a);
    FreshTable sub(s.GetTree(0, item, a)->AsTab(), block);
    sub.SetI(0, item);
    int32_t one = 1;
    sub.SetList(1, kTypeInt, &one, 4);
    sub.SetElem(1, 5, &one, 4);
}

enum class Form { kHeap, kCarved, kFilled };

// A store of three tables. The middle one is made as a maker makes a new
// record: its table's creation recorded (that record undoes and redoes it
// whole), its contents written with undo suspended, in the given form and
// carved from a block of room bytes. The others are plain recorded writes.
void MakeStore(Scene& s, Form form, size_t room) {
    {
        UndoSuspender quiet(&s);
        s.Sprout(0);
    }
    s.Sprout(0, 0);
    WriteContents(s, 0);
    s.Accept("first");
    {
        std::optional<NodeCarving> carving;
        if (form != Form::kHeap) carving.emplace(&s, room);
        s.Sprout(0, 1);
        UndoSuspender quiet(&s);
        if (form == Form::kFilled)
            FillContents(s, 1, carving->Block());
        else
            WriteContents(s, 1);
    }
    s.Sprout(0, 2);
    WriteContents(s, 2);
    s.Accept("second");
}

std::string Text(Scene& s) { return std::string(static_cast<const char*>(s.DumpText())); }

// Equal dumps, or the first line where they part (the dumps are long).
::testing::AssertionResult SameDump(const std::string& got, const std::string& want) {
    if (got == want) return ::testing::AssertionSuccess();
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) at++;
    const size_t line = got.rfind('\n', at) == std::string::npos ? 0 : got.rfind('\n', at) + 1;
    return ::testing::AssertionFailure()
           << "dumps part at \"" << got.substr(line, 80) << "\" against \"" << want.substr(line, 80) << "\"";
}

TEST(NodeCarving, CarvedAndFilledNodesMakeTheHeapStoreThroughUndoCloneSaveAndLoad) {
    corvex::test::TempDir dir;
    Scene heap;
    MakeStore(heap, Form::kHeap, 0);
    const std::string made = Text(heap);
    heap.UndoScene(0);
    const std::string undone = Text(heap);
    heap.RedoScene();
    ASSERT_TRUE(SameDump(Text(heap), made));

    struct Case {
        Form form;
        size_t room;  // a big block, one that fills halfway, none at all
    };
    for (const Case& c : {Case{Form::kCarved, 1 << 16}, Case{Form::kCarved, 700}, Case{Form::kCarved, 0},
                          Case{Form::kFilled, 1 << 16}, Case{Form::kFilled, 700}}) {
        SCOPED_TRACE(::testing::Message() << "form " << int(c.form) << " room " << c.room);
        auto s = std::make_unique<Scene>();
        MakeStore(*s, c.form, c.room);
        EXPECT_TRUE(SameDump(Text(*s), made));
        s->UndoScene(0);
        EXPECT_TRUE(SameDump(Text(*s), undone));
        s->RedoScene();
        EXPECT_TRUE(SameDump(Text(*s), made));

        // A clone of a carved record is the record.
        NodeHdr* copy = s->GetTree(0, 1)->Clone();
        ASSERT_NE(copy, nullptr);
        Scene other;
        {
            UndoSuspender quiet(&other);
            other.Sprout(0);
            other.SetTree(copy, 0, 0);
        }
        Scene plainCopy;
        {
            UndoSuspender quiet(&plainCopy);
            plainCopy.Sprout(0);
            plainCopy.SetTree(heap.GetTree(0, 1)->Clone(), 0, 0);
        }
        EXPECT_TRUE(SameDump(Text(other), Text(plainCopy)));

        // Saved and loaded, short values land in the nodes' own bytes.
        const std::string path = dir.file("carved.scn");
        ASSERT_EQ(s->Save(path.c_str()), 1);
        Scene loaded;
        ASSERT_EQ(loaded.Load(path.c_str()), 1);
        EXPECT_TRUE(SameDump(Text(loaded), made));

        // Carved nodes replaced one by one (each old one held by its record),
        // then the records and the store going, in an order unlike the
        // carving's: every carving is given back once.
        for (int a = 0; a < 10; a++) s->SetI(a, 0, 1, a);
        s->Accept("replace");
        s->UndoScene(0);
        EXPECT_TRUE(SameDump(Text(*s), made));
        s->Delete(1, 0, 0);
        s->Accept("delete");
        s->FlushUndo();
        s.reset();
    }
}

TEST(NodeCarving, ASecondCarvingCarvesNothingAndTheFirstOutlivesItsScope) {
    Scene s;
    UndoSuspender quiet(&s);
    s.Sprout(0);
    s.Sprout(0, 0);
    {
        NodeCarving outer(&s, 4096);
        ASSERT_NE(outer.Block(), nullptr);
        {
            NodeCarving inner(&s, 4096);
            EXPECT_EQ(inner.Block(), nullptr);
            s.SetD(1.5, 0, 0, 0);
        }
        // Still carving from the outer block once the inner one is closed.
        const size_t used = outer.Block()->Used();
        s.SetD(2.5, 0, 0, 1);
        EXPECT_GT(outer.Block()->Used(), used);
        const size_t carved = outer.Block()->Used();
        outer.Pause();
        s.SetD(3.5, 0, 0, 2);
        EXPECT_EQ(outer.Block()->Used(), carved);
        outer.Resume();
    }
    EXPECT_EQ(s.GetD(0, 0, 0), 1.5);
    EXPECT_EQ(s.GetD(0, 0, 1), 2.5);
    EXPECT_EQ(s.GetD(0, 0, 2), 3.5);
}

}  // namespace
