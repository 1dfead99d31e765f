// Script values: lists and their keys, copy-on-write assignment, cells,
// printed names, vectors, points and transforms.

#include "engine/script/values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "engine/script/fizlet.h"
#include "engine/script/tests/script_fixture.h"

namespace corvex::test {
namespace {

// Builds script values directly through their constructor functions, without parsing any script,
// and checks what their methods return, which objects they share and which messages they show.
// Values are reference counted, and FzlHold keeps a result alive for the length of a test; the
// fixture's end check fails if one is left over. Assignments take the variable's cell as their
// last argument: when the value is shared, the changed copy goes into that cell and the other
// holders keep the old value. Many tests end by counting messages, which separates quiet refusals
// from reported ones, so a new step that reports an error shifts the later counts.
class ValuesTest : public ScriptTest {
protected:
    std::string Label(FzlRef* v) {
        char buf[kFzlNameSize];
        v->Name(buf, sizeof buf);
        return buf;
    }
    std::string Text(FzlRef* v) {
        RString s;
        v->Str(s);
        return std::string(s);
    }
    // A list of three numbers keyed a, none, a.
    ListThing* KeyedList() {
        ListThing* l = NewListThing(fz, 4);
        AddToList(l, "a", NewFzlDbl(fz, 10, 0));
        AddToList(l, nullptr, NewFzlDbl(fz, 20, 0));
        AddToList(l, "a", NewFzlDbl(fz, 30, 0));
        return l;
    }
    // Takes no references to the arguments, so the caller must hold each one for as long as it is
    // needed. The result is not held either: wrap it in an FzlHold unless null is expected. The 9
    // is the line that error messages then name.
    FzlRef* Call(FzlRef* v, const char* name, std::initializer_list<FzlRef*> args) {
        Tab<FzlRef*> a;
        for (FzlRef* x : args) a.Append(x);
        return v->FunEval(name, a, 9);
    }
};

TEST_F(ValuesTest, ElementsAreOneBased) {
    FzlHold l(KeyedList());
    EXPECT_EQ(l->Count(), 3);
    EXPECT_EQ(l->Elem(1, 0)->Dbl(), 10);
    EXPECT_EQ(l->Elem(3, 0)->Dbl(), 30);
    EXPECT_TRUE(messages.texts.empty());
    EXPECT_EQ(l->Elem(0, 0), nullptr);
    EXPECT_EQ(l->Elem(4, 0), nullptr);
    ASSERT_EQ(messages.texts.size(), 2u);
    EXPECT_EQ(messages.texts[1], "Run-time error, line 4, Object list index out of bounds\n");

    FzlHold cell(NewContainerOb(fz, 0));
    cell->Set(l.get());
    // Index 4 is one past the end of three elements, which appends. The list is held by both the
    // test and the cell, so the cell receives a grown copy and l keeps its three.
    EXPECT_EQ(l->SetElem(4, NewFzlDbl(fz, 40, 0), cell.get()), 1);
    FzlRef* grown = cell->Eval();
    ASSERT_NE(grown, l.get());
    EXPECT_EQ(grown->Count(), 4);
    EXPECT_EQ(grown->Elem(4, 0)->Dbl(), 40);
    // Key and Child count from 0, unlike Elem, so Key(3) belongs to the element just read with
    // Elem(4, 0).
    EXPECT_EQ(static_cast<ListThing*>(grown)->Key(3), nullptr);
    EXPECT_EQ(l->Count(), 3);
    // Held by the test because the refused assignment below does not store it: index 6 would leave
    // a gap after four elements.
    FzlHold sixty(NewFzlDbl(fz, 60, 0));
    EXPECT_EQ(grown->SetElem(6, sixty.get(), cell.get()), 0);
    EXPECT_EQ(cell->Eval(), grown);
    EXPECT_EQ(messages.texts.size(), 3u);
    EXPECT_EQ(grown->SetElem(2, NewFzlDbl(fz, 21, 0), cell.get()), 1);
    EXPECT_EQ(cell->Elem(2, 0)->Dbl(), 21);
}

TEST_F(ValuesTest, KeyedListAnswers) {
    FzlHold l(KeyedList());
    ListThing* list = static_cast<ListThing*>(l.get());
    // The number of entries that have a key, not a yes or no: two of the three here.
    EXPECT_EQ(list->IsKeyed(), 2);
    FzlHold keys(l->Attr("keys", 0));
    ASSERT_EQ(keys->Count(), 2);
    EXPECT_EQ(Text(keys->Elem(1, 0)), "a");
    EXPECT_EQ(Text(keys->Elem(2, 0)), "a");
    EXPECT_EQ(keys->line, 4);
    FzlHold isKeyed(l->Attr("isKeyed", 8));
    EXPECT_EQ(isKeyed->Dbl(), 2);
    EXPECT_EQ(isKeyed->line, 8);
    EXPECT_EQ(l->Attr("other", 0), nullptr);
    FzlHold a(NewFzlStr(fz, "a", 0));
    // With a key used twice the first entry wins, and the entry itself is returned, not a copy.
    EXPECT_EQ(l->Assoc(a.get(), 0), l->Child(0));
    FzlHold none(NewFzlStr(fz, "zz", 0));
    EXPECT_EQ(l->Assoc(none.get(), 0), nullptr);
    EXPECT_EQ(l->Assoc(nullptr, 0), nullptr);
    FzlHold index(Call(l.get(), "index", {a.get()}));
    // A position counted from 1, which leaves 0 free to mean that no entry has the key.
    EXPECT_EQ(index->Dbl(), 1);
    FzlHold indexNone(Call(l.get(), "index", {none.get()}));
    EXPECT_EQ(indexNone->Dbl(), 0);
    FzlHold two(NewFzlDbl(fz, 2, 0)), three(NewFzlDbl(fz, 3, 0)), nine(NewFzlDbl(fz, 9, 0));
    // The second entry has no key and the ninth does not exist; both give null without a message.
    EXPECT_EQ(Call(l.get(), "key", {two.get()}), nullptr);
    FzlHold key3(Call(l.get(), "key", {three.get()}));
    EXPECT_EQ(Text(key3.get()), "a");
    EXPECT_EQ(Call(l.get(), "key", {nine.get()}), nullptr);
    FzlHold has(Call(l.get(), "contains", {a.get()}));
    EXPECT_EQ(has->Dbl(), 1);
    EXPECT_TRUE(messages.texts.empty());
    // Wrong kinds or counts are the standard method error.
    EXPECT_EQ(Call(l.get(), "index", {two.get()}), nullptr);
    EXPECT_EQ(Call(l.get(), "contains", {a.get(), a.get()}), nullptr);
    EXPECT_EQ(Call(l.get(), "sort", {}), nullptr);
    EXPECT_EQ(messages.texts.size(), 3u);
    EXPECT_EQ(messages.texts[0],
              "Run-time error, line 9, Call, but not a function, or no member functions\n");
}

TEST_F(ValuesTest, AssigningAKeyCopiesForOneVariableOnly) {
    FzlHold l(KeyedList());
    FzlHold x(NewContainerOb(fz, 0)), y(NewContainerOb(fz, 0));
    x->Set(l.get());
    y->Set(l.get());
    FzlHold b(NewFzlStr(fz, "b", 0));
    // Three holders share the list: l, x and y. The copy goes only into the cell passed last, so y
    // still has the original afterwards.
    EXPECT_EQ(x->SetAssoc(b.get(), NewFzlDbl(fz, 5, 0), x.get()), 1);
    ASSERT_NE(x->Eval(), l.get());
    EXPECT_EQ(x->Count(), 4);
    EXPECT_EQ(x->Assoc(b.get(), 0)->Dbl(), 5);
    EXPECT_STREQ(static_cast<ListThing*>(x->Eval())->Key(3), "b");
    EXPECT_EQ(y->Eval(), l.get());
    EXPECT_EQ(y->Count(), 3);
    EXPECT_EQ(y->Assoc(b.get(), 0), nullptr);
    // An existing key is replaced in the copy.
    FzlHold a(NewFzlStr(fz, "a", 0));
    EXPECT_EQ(y->SetAssoc(a.get(), NewFzlDbl(fz, 7, 0), y.get()), 1);
    // Only the first "a" is replaced, so the count stays at three; l shows that the original still
    // has 10 there.
    EXPECT_EQ(y->Count(), 3);
    EXPECT_EQ(y->Elem(1, 0)->Dbl(), 7);
    EXPECT_EQ(l->Elem(1, 0)->Dbl(), 10);
    // A null key is refused and nothing is assigned.
    EXPECT_EQ(y->SetAssoc(nullptr, a.get(), y.get()), 0);
}

TEST_F(ValuesTest, ListsCloneAndEvaluate) {
    FzlHold l(KeyedList());
    FzlHold cell(NewContainerOb(fz, 0));
    cell->Set(NewFzlStr(fz, "held", 0));
    // Stores the cell itself as the fourth entry, so that Eval and Clone can be told apart below.
    AddToList(l.get(), "c", cell.get());
    AddToList(l.get(), nullptr, nullptr);
    // Evaluating makes a list of the entries' values: keys stay, a cell gives way to what it
    // holds, and a null entry stays null.
    FzlHold value(l->Eval());
    ASSERT_EQ(value->Count(), 5);
    EXPECT_EQ(Text(value->Elem(4, 0)), "held");  // the cell's value, not the cell
    EXPECT_EQ(value->Elem(5, 0), nullptr);
    EXPECT_STREQ(static_cast<ListThing*>(value.get())->Key(3), "c");
    FzlHold copy(l->Clone());
    // Cloning goes deep: the copy has a cell of its own in that place, not the value and not the
    // shared cell.
    EXPECT_NE(copy->Child(3), cell.get());
    EXPECT_STREQ(copy->Child(3)->ClassName(), "Container");
    EXPECT_EQ(copy->line, 4);
    // An object list takes the entries but not the keys.
    FzlHold objList(NewObjList(fz, l.get(), 3));
    EXPECT_EQ(objList->Count(), 5);
    EXPECT_EQ(static_cast<ListThing*>(objList.get())->IsKeyed(), 0);
    // A floating source is freed by NewObjList.
    FzlHold fromFloating(NewObjList(fz, KeyedList(), 3));
    EXPECT_EQ(fromFloating->Count(), 3);
}

TEST_F(ValuesTest, CellsForwardAndEmptyCellsAreQuiet) {
    FzlHold cell(NewContainerOb(fz, 0));
    Tab<FzlRef*> args;
    EXPECT_EQ(cell->Count(), 0);
    EXPECT_EQ(cell->Elem(1, 0), nullptr);
    EXPECT_EQ(cell->Attr("x", 0), nullptr);
    EXPECT_EQ(cell->FunEval("f", args, 0), nullptr);
    // An empty cell answers with its own kind; once a value is set, the calls below are answered
    // by that value.
    EXPECT_EQ(cell->Kind(), kFzlStatement);
    EXPECT_TRUE(messages.texts.empty());
    cell->Set(NewFzlVector(fz, Vector(3, 4, 0), 0));
    EXPECT_EQ(cell->Kind(), kFzlVector);
    FzlHold len(cell->Attr("length", 0));
    EXPECT_EQ(len->Dbl(), 5);
    FzlHold copy(cell->Clone());
    // Cloning a cell clones the value in it too: different objects that compare equal.
    EXPECT_NE(copy->Eval(), cell->Eval());
    EXPECT_EQ(copy->Eval()->Compare(cell->Eval()), 0);
}

TEST_F(ValuesTest, PrintedNamesAndTexts) {
    std::string s31(31, 'q'), s32(32, 'q');
    FzlHold a(NewFzlStr(fz, s31.c_str(), 0)), b(NewFzlStr(fz, s32.c_str(), 0));
    // Up to 31 characters a label shows the string itself; from 32 on it shows only the length.
    EXPECT_EQ(Label(a.get()), "String(" + s31 + ")");
    EXPECT_EQ(Label(b.get()), "String(32 char)");
    EXPECT_EQ(b->TextLength(), 32);
    // Any nonzero number is true, but the number itself is kept: this one prints "true" and still
    // gives 2, also after cloning.
    FzlHold t(NewFzlBool(fz, 2, 0));
    EXPECT_EQ(Label(t.get()), "Boolean true");
    EXPECT_EQ(Text(t.get()), "true");
    EXPECT_EQ(t->Dbl(), 2);
    FzlHold tc(t->Clone());
    EXPECT_EQ(tc->Dbl(), 2);
    EXPECT_STREQ(tc->ClassName(), "Boolean");
    FzlHold f(NewFzlBool(fz, 0, 0));
    EXPECT_EQ(Text(f.get()), "false");
    FzlHold k(NewKeyword(fz, 281, 0));
    EXPECT_EQ(Label(k.get()), "Keyword 281");
    EXPECT_EQ(k->TokenCode(), 281);
    FzlHold id(NewIdent(fz, "name", 0));
    EXPECT_EQ(Label(id.get()), "Ident name");
    EXPECT_EQ(id->TokenCode(), 288);
    EXPECT_EQ(id->Eval(), nullptr);
    EXPECT_EQ(a->TokenCode(), 313);
    FzlHold d(NewFzlDbl(fz, 2.5, 0));
    EXPECT_EQ(Label(d.get()), "Double 2.5");
    EXPECT_EQ(d->TokenCode(), 314);
    FzlHold v(NewFzlVector(fz, Vector(1, 2, 3), 0));
    EXPECT_EQ(Label(v.get()), "Vector 1 2 3");
    EXPECT_EQ(Text(v.get()), "{1,2,3}");
    // Five bytes leave room for four characters and the closing zero, so the text is cut after
    // "{1,2".
    char buf[5];
    EXPECT_STREQ(v->Str(buf, sizeof buf), "{1,2");
    FzlHold p(NewFzlPoint(fz, PoinT(0.5, -1), 0));
    EXPECT_EQ(Label(p.get()), "Point 0.5,-1");
    EXPECT_EQ(Text(p.get()), "{0.5,-1}");
    Transform m(1.0);
    m.SetOffset(Vector(4, 5, 6));
    FzlHold tr(NewFzlTransform(fz, m, 2));
    EXPECT_EQ(Label(tr.get()), "Transform, trans 4,5,6");
    EXPECT_EQ(Text(tr.get()), "");
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.texts[0], "Run-time error, line 2, can not convert to string\n");
    // A long identifier's label is cut to the label buffer, not written past it.
    std::string longName(1000, 'n');
    FzlHold longId(NewIdent(fz, longName.c_str(), 0));
    EXPECT_EQ(Label(longId.get()).size(), size_t(kFzlNameSize - 1));
}

TEST_F(ValuesTest, VectorsAndPoints) {
    FzlHold zero(NewFzlVector(fz, Vector(), 0));
    // The zero vector has no direction; both the attribute and the method give zero back rather
    // than dividing by its length.
    FzlHold norm(zero->Attr("norm", 0));
    double c[3];
    norm->Components(c);
    EXPECT_EQ(Vector(c[0], c[1], c[2]), Vector());
    FzlHold Norm(Call(zero.get(), "Norm", {}));
    Norm->Components(c);
    EXPECT_EQ(Vector(c[0], c[1], c[2]), Vector());
    FzlHold v(NewFzlVector(fz, Vector(3, 4, 0), 0));
    FzlHold len(v->Attr("length", 6));
    EXPECT_EQ(len->Dbl(), 5);
    EXPECT_EQ(len->line, 6);
    FzlHold a(NewFzlVector(fz, Vector(1, 2, 3), 0)), a2(NewFzlVector(fz, Vector(1, 2, 3), 0)),
        b(NewFzlVector(fz, Vector(4, 5, 6), 0));
    // Compare tells equal (0) from different (1); it gives no order.
    EXPECT_EQ(a->Compare(a2.get()), 0);
    EXPECT_EQ(a->Compare(b.get()), 1);
    FzlHold dot(Call(a.get(), "Dot", {b.get()}));
    // 1*4 + 2*5 + 3*6 = 32.
    EXPECT_EQ(dot->Dbl(), 32);
    FzlHold cross(Call(a.get(), "Cross", {b.get()}));
    cross->Components(c);
    EXPECT_EQ(Vector(c[0], c[1], c[2]), Vector(-3, 6, -3));
    // "%" multiplies component by component: 1*4, 2*5, 3*6.
    FzlHold prod(Call(a.get(), "%", {b.get()}));
    prod->Components(c);
    EXPECT_EQ(Vector(c[0], c[1], c[2]), Vector(4, 10, 18));
    FzlHold two(NewFzlDbl(fz, 2, 0)), nought(NewFzlDbl(fz, 0, 0));
    FzlHold half(Call(a.get(), "/", {two.get()}));
    half->Components(c);
    EXPECT_EQ(Vector(c[0], c[1], c[2]), Vector(0.5, 1, 1.5));
    // Dividing by zero gives infinite components and no message.
    FzlHold inf(Call(a.get(), "/", {nought.get()}));
    inf->Components(c);
    EXPECT_TRUE(std::isinf(c[0]));
    Transform shift(1.0);
    shift.SetOffset(Vector(10, 0, 0));
    FzlHold t(NewFzlTransform(fz, shift, 0));
    // The transform's offset is added to the vector: (1, 2, 3) becomes (11, 2, 3).
    FzlHold moved(Call(a.get(), "*", {t.get()}));
    moved->Components(c);
    EXPECT_EQ(Vector(c[0], c[1], c[2]), Vector(11, 2, 3));
    EXPECT_TRUE(messages.texts.empty());
    EXPECT_EQ(Call(a.get(), "Dot", {two.get()}), nullptr);
    EXPECT_EQ(Call(a.get(), "Dot", {nullptr}), nullptr);
    EXPECT_EQ(a->Attr("w", 0), nullptr);
    // One message each for the wrong kind, the null argument and the unknown attribute.
    EXPECT_EQ(messages.texts.size(), 3u);

    FzlHold cell(NewContainerOb(fz, 0));
    cell->Set(a.get());
    FzlHold nine(NewFzlDbl(fz, 9, 0));
    // a is held here and in the cell, so the changed copy goes into the cell and a keeps its 2.
    EXPECT_EQ(a->SetAttr("y", nine.get(), cell.get()), 1);
    cell->Eval()->Components(c);
    EXPECT_EQ(Vector(c[0], c[1], c[2]), Vector(1, 9, 3));
    a->Components(c);
    EXPECT_EQ(c[1], 2);
    // "length" is computed from the components and cannot be assigned.
    EXPECT_EQ(a->SetAttr("length", two.get(), cell.get()), 0);

    FzlHold p(NewFzlPoint(fz, PoinT(3, 4), 0)), q(NewFzlPoint(fz, PoinT(1, 1), 0));
    FzlHold pl(p->Attr("length", 5));
    EXPECT_EQ(pl->Dbl(), 5);
    EXPECT_EQ(pl->line, 0);
    FzlHold pd(Call(p.get(), "Dot", {q.get()}));
    EXPECT_EQ(pd->Dbl(), 7);
    FzlHold pm(Call(p.get(), "-", {q.get()}));
    double pc[2];
    pm->Components(pc);
    EXPECT_EQ(pc[0], 2);
    EXPECT_EQ(pc[1], 3);
    EXPECT_EQ(p->Compare(q.get()), 1);
    cell->Set(p.get());
    FzlHold minus2(NewFzlDbl(fz, -2, 0));
    EXPECT_EQ(p->SetAttr("v", minus2.get(), cell.get()), 1);
    cell->Eval()->Components(pc);
    EXPECT_EQ(pc[1], -2);
}

TEST_F(ValuesTest, Transforms) {
    Transform m;
    m.FromYXZ(Vector(0.2, -0.4, 0.9));
    m.SetOffset(Vector(1, 2, 3));
    FzlHold t(NewFzlTransform(fz, m, 0));
    FzlHold inv(t->Attr("inv", 3));
    FzlHold back(Call(t.get(), "*", {inv.get()}));
    double c[12];
    back->Components(c);
    // The twelve components are the rotation's three rows and then the offset, so an identity has
    // ones at 0, 4 and 8.
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(c[i], (i == 0 || i == 4 || i == 8) ? 1 : 0, 1e-12) << i;
    FzlHold det(t->Attr("det", 0));
    EXPECT_NEAR(det->Dbl(), 1, 1e-12);
    FzlHold rot(t->Attr("rot", 0));
    rot->Components(c);
    // "rot" is the rotation alone: its offset, starting at index 9, is cleared.
    EXPECT_EQ(c[9], 0);
    FzlHold px(t->Attr("px", 5));
    EXPECT_EQ(px->Dbl(), 1);
    EXPECT_EQ(px->line, 0);
    // "orient" is the YXZ triple (a, b, c) shown as (c, a, b), and sets back the same way.
    FzlHold yxz(t->Attr("angYXZ", 0));
    FzlHold orient(t->Attr("orient", 0));
    double y[3], o[3];
    yxz->Components(y);
    orient->Components(o);
    EXPECT_EQ(o[0], y[2]);
    EXPECT_EQ(o[1], y[0]);
    EXPECT_EQ(o[2], y[1]);
    // FromYXZ takes radians, while the attributes give degrees.
    EXPECT_NEAR(y[0], 0.2 * 57.29577951308232, 1e-9);
    FzlHold cell(NewContainerOb(fz, 0));
    Transform id(1.0);
    FzlHold blank(NewFzlTransform(fz, id, 0));
    cell->Set(blank.get());
    // Setting "orient" rebuilds the same rotation as m from the degrees and leaves the offset at
    // zero.
    EXPECT_EQ(blank->SetAttr("orient", orient.get(), cell.get()), 1);
    cell->Eval()->Components(c);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(c[i], m.r[i / 3][i % 3], 1e-12) << i;
    EXPECT_EQ(c[9], 0);
    FzlHold nine(NewFzlDbl(fz, 9, 0));
    EXPECT_EQ(cell->SetAttr("bz", nine.get(), cell.get()), 1);
    EXPECT_EQ(cell->SetAttr("z", nine.get(), cell.get()), 1);
    cell->Eval()->Components(c);
    // "bz" is the second row's third entry, 1*3 + 2 = 5; "z" is the offset's third, 9 + 2 = 11.
    EXPECT_EQ(c[5], 9);
    EXPECT_EQ(c[11], 9);
    // A number is not accepted for a whole row. This refusal and the unknown name below are quiet,
    // whereas reading an unknown attribute, at the end, shows a message.
    EXPECT_EQ(cell->SetAttr("rowA", nine.get(), cell.get()), 0);
    EXPECT_EQ(cell->SetAttr("nothing", nine.get(), cell.get()), 0);
    FzlHold same(NewFzlTransform(fz, m, 0));
    EXPECT_EQ(t->Compare(same.get()), 0);
    EXPECT_EQ(t->Compare(blank.get()), 1);
    EXPECT_TRUE(messages.texts.empty());
    EXPECT_EQ(t->Attr("unknown", 0), nullptr);
    EXPECT_EQ(messages.texts.size(), 1u);
}

}  // namespace
}  // namespace corvex::test
