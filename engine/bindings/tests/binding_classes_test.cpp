// The common form of bindings: class names, printed names and comparison
// from the class table, clones, lists by position and name, pending
// deletes, user attributes and the globals InstallWrappers enters.

#include <cstring>

#include "engine/bindings/tests/binding_fixture.h"
#include "engine/scenedb/node.h"

namespace corvex::test {
namespace {

// A binding of any class of the table, holding the given indices.
class AnyBinding : public CvxBindingThing {
public:
    // Indices a class does not use stay at -1. The line is fixed at 0 because these tests look at
    // names and comparisons.
    AnyBinding(Fizlet* f, BindingClassId id, int a = -1, int b = -1, int c = -1, int d = -1)
        : CvxBindingThing(f, 0, id, a, b, c, d) {}
    // The base class leaves cloning to the concrete binding; all four indices go along so that the
    // clone compares like the original.
    FzlRef* Clone() override { return new AnyBinding(fizlet, classId, idx[0], idx[1], idx[2], idx[3]); }
};

std::string NameOf(FzlRef* b) {
    char buf[kFzlNameSize];
    b->Name(buf, sizeof buf);
    return buf;
}

using BindingClassTest = BindingSceneTest;

TEST_F(BindingClassTest, ClassTableNamesKindsAndPrintedNames) {
    struct Case {
        BindingClassId id;
        int i[4];
        const char* className;
        int kind;
        const char* printed;
    };
    // The rows pick out the exceptions in printed names. A quad prints its first index last, a
    // kurve counts its second from 1 so that {1, 0} prints as 1.1, and a blip prints only the
    // first of its three. Of the two lists given an index, the vertex list leaves it out and the
    // children list prints it.
    const Case cases[] = {
        {kBindObjList, {-1, -1, -1, -1}, "CvxObjList", kFzlList, "CvxObjList"},
        {kBindObj, {2, -1, -1, -1}, "CvxObj", kFzlObject, "CvxObj 2"},
        {kBindCheckline, {3, 1, -1, -1}, "CvxCheckline", kFzlObject, "CvxCheckline 3.1"},
        {kBindMeshVtxList, {4, -1, -1, -1}, "CvxMeshVtxList", kFzlList, "CvxMeshVtxList"},
        {kBindMeshFace, {4, 9, -1, -1}, "CvxMeshFace", kFzlObject, "CvxMeshFace 4 9"},
        {kBindMeshQuad, {1, 2, 3, 4}, "CvxMeshQuad", kFzlObject, "CvxMeshQuad 2 3 4 1"},
        {kBindPrepSet, {10, 6, -1, -1}, "CvxPrepSet", kFzlObject, "CvxPrepSet 10/6"},
        {kBindBlip, {8, 5, 2, -1}, "CvxBlip", kFzlObject, "CvxBlip 8"},
        {kBindKurve, {1, 0, -1, -1}, "CvxKurve", kFzlObject, "CvxKurve 1.1"},
        {kBindGlobal, {-1, -1, -1, -1}, "CvxGlobal", kFzlObject, "CvxGlobal"},
        {kBindNote, {12, -1, -1, -1}, "CvxNote", kFzlObject, "CvxNote 12"},
        {kBindArboChildrenList, {3, -1, -1, -1}, "CvxArboChildrenList", kFzlList, "CvxArboChildrenList 3"},
    };
    for (const Case& c : cases) {
        AnyBinding b(fz, c.id, c.i[0], c.i[1], c.i[2], c.i[3]);
        EXPECT_STREQ(b.ClassName(), c.className);
        EXPECT_EQ(b.Kind(), c.kind) << c.className;
        EXPECT_EQ(NameOf(&b), c.printed);
        // A binding is already a value, so evaluating it gives the binding itself and not a copy.
        EXPECT_EQ(b.Eval(), &b);
    }
    // Every class of the table is distinct and names itself "Cvx...".
    for (int i = 0; i < kBindingClassCount; ++i) {
        EXPECT_EQ(std::strncmp(kBindingClasses[i].className, "Cvx", 3), 0) << i;
        // Comparing each class with those before it covers every pair once.
        for (int j = 0; j < i; ++j) EXPECT_STRNE(kBindingClasses[i].className, kBindingClasses[j].className);
    }
}

TEST_F(BindingClassTest, ComparisonByClassRule) {
    struct Case {
        BindingClassId id;
        int a[4], b[4];
        double compare;
    };
    // Indices left out of a row are 0, not -1. The result is the difference for objects, and for a
    // checkline or blip whose earlier indices agree: {1, 2} against {1, 5} gives -3. A checkline
    // differing in its first index gives a plain 1, as does a quad differing in any index. Object
    // lists differ even when their indices match, while globals are equal.
    const Case cases[] = {
        {kBindObj, {2}, {2}, 0},
        {kBindObj, {5}, {2}, 3},
        {kBindObj, {2}, {5}, -3},
        {kBindObjList, {-1}, {-1}, 1},
        {kBindGlobal, {-1}, {-1}, 0},
        {kBindCheckline, {1, 2}, {1, 5}, -3},
        {kBindCheckline, {2, 9}, {1, 0}, 1},
        {kBindBlip, {1, 2, 7}, {1, 2, 3}, 4},
        {kBindMeshQuad, {1, 2, 3, 4}, {1, 2, 3, 4}, 0},
        {kBindMeshQuad, {1, 2, 3, 4}, {1, 2, 3, 9}, 1},
        {kBindMeshQuad, {9, 2, 3, 4}, {1, 2, 3, 4}, 1},
    };
    for (const Case& c : cases) {
        AnyBinding x(fz, c.id, c.a[0], c.a[1], c.a[2], c.a[3]);
        AnyBinding y(fz, c.id, c.b[0], c.b[1], c.b[2], c.b[3]);
        EXPECT_EQ(x.Compare(&y), c.compare) << x.ClassName();
    }
    // Two edges with identical indices still differ, and each equals only itself. The check asks
    // for opposite signs in the two directions without fixing which edge comes first.
    AnyBinding edge(fz, kBindMEdge);
    AnyBinding other(fz, kBindMEdge);
    EXPECT_EQ(edge.Compare(&edge), 0);
    EXPECT_EQ(edge.Compare(&other), -other.Compare(&edge));
    EXPECT_NE(edge.Compare(&other), 0);
    // Bindings of other classes, and other values, are never equal.
    AnyBinding trk(fz, kBindTrk, 2);
    AnyBinding obj(fz, kBindObj, 2);
    EXPECT_EQ(obj.Compare(&trk), 1);
    // The number has the same value as the object's index, so only the kind of value can make them
    // differ.
    FzlHold n(NewFzlDbl(fz, 2, 0));
    EXPECT_EQ(obj.Compare(n.get()), 1);
}

// Two bindings of object 2 made from different expressions compare equal;
// a clone names the same object with the same line.
TEST_F(BindingClassTest, BindingsOfOneObjectCompareEqual) {
    TestObjListThing list(fz, 0);
    // Scripts count from 1, so the third element is object 2. The two bindings carry different
    // lines, which comparison must ignore.
    FzlHold a(list.Elem(3, 11));
    FzlHold b(list.Elem(3, 12));
    TestObjThing direct(fz, 13, 2);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->Compare(b.get()), 0);
    EXPECT_EQ(a->Compare(&direct), 0);
    EXPECT_EQ(a->line, 11);
    FzlHold c(a->Clone());
    EXPECT_NE(c.get(), a.get());
    EXPECT_EQ(c->Compare(a.get()), 0);
    EXPECT_EQ(c->line, 11);
    EXPECT_STREQ(c->ClassName(), "CvxObj");
    EXPECT_EQ(NameOf(c.get()), "CvxObj 2");
    // Unlike bindings of one object, two lists over the same scene do not compare equal.
    TestObjListThing other(fz, 0);
    EXPECT_EQ(list.Compare(&other), 1);
}

TEST_F(BindingClassTest, ListsByPositionAndName) {
    TestObjListThing list(fz, 5);
    ASSERT_EQ(list.Count(), 3);
    // The higher object is named first, so neither the order of naming nor the latest name can
    // explain the match below.
    app->SetObjName(obj2, "Truck");
    app->SetObjName(obj1, "Truck");  // the lowest index wins
    {
        FzlHold key(NewFzlStr(fz, "Truck", 0));
        FzlHold found(list.Assoc(key.get(), 21));
        ASSERT_TRUE(found);
        EXPECT_EQ(static_cast<TestObjThing*>(found.get())->index, obj1);
        EXPECT_EQ(found->line, 21);
        FzlHold lower(NewFzlStr(fz, "truck", 0));
        EXPECT_FALSE(FzlHold(list.Assoc(lower.get(), 21)));  // names compare exactly
    }
    // A name that is not found gives null without an error, unlike the bad positions and bad keys
    // that follow.
    EXPECT_TRUE(windows.boxTexts.empty());
    // With three objects, 0 and 4 lie just outside the valid positions 1 to 3.
    for (int i : {0, -1, 4}) EXPECT_FALSE(FzlHold(list.Elem(i, 8))) << i;
    FzlHold number(NewFzlDbl(fz, 1, 0));
    // Only a string can be a key. A number is refused even though 1 would be a valid position for
    // Elem.
    EXPECT_FALSE(FzlHold(list.Assoc(number.get(), 9)));
    EXPECT_FALSE(FzlHold(list.Assoc(nullptr, 9)));
    const std::vector<std::string> expected = {
        "Run-time error, line 8, object index out of range\n",
        "Run-time error, line 8, object index out of range\n",
        "Run-time error, line 8, object index out of range\n",
        "Run-time error, line 9, bad associative key\n",
        "Run-time error, line 9, bad associative key\n",
    };
    EXPECT_EQ(windows.boxTexts, expected);
    // The count is read from the scene each time.
    app->NewObj(1);
    EXPECT_EQ(list.Count(), 4);
    EXPECT_TRUE(FzlHold(list.Elem(4, 1)));
}

// A delete asked for twice through different bindings is accepted both times but recorded once.
// The object stays in the scene, so the count is still 3, and the other binding sees the mark. A
// shot refuses to be deleted.
TEST_F(BindingClassTest, DeletesAreOnlyMarked) {
    TestObjThing a(fz, 0, obj2);
    TestObjThing b(fz, 0, obj2);
    EXPECT_EQ(a.WillDelete(), 0);
    EXPECT_EQ(a.OpDelete(), 1);
    EXPECT_EQ(b.OpDelete(), 1);
    EXPECT_EQ(b.WillDelete(), 1);
    EXPECT_EQ(fz->pendObjects.Count(), 1);
    EXPECT_EQ(app->NObj(), 3);
    TestShotThing s(fz, 0, 0);
    EXPECT_EQ(s.OpDelete(), 0);
}

// The search order of an entity: its own names, then user attributes, then
// the table.
TEST_F(BindingClassTest, UserAttributeAnswersBeforeTheTable) {
    TestObjThing o(fz, 0, obj1);
    app->SetObjWeight(obj1, 0.5);
    EXPECT_EQ(Read(&o, "weight"), "0.5");
    {
        // The hold on the default ends with this block, so the reads after it show that the
        // declaration does not depend on the caller's reference.
        FzlHold dflt(Num(2.5));
        fz->AddUAttr(kClassObject, "Weight", dflt.get());
    }
    EXPECT_EQ(Read(&o, "weight"), "2.5");  // the declared default
    EXPECT_EQ(Read(&o, "WEIGHT"), "2.5");
    // The value is stored on this object alone; the other object below still answers with the
    // declared default.
    EXPECT_EQ(Write(&o, "weight", Num(7)), 1);
    EXPECT_EQ(Read(&o, "Weight"), "7");
    EXPECT_EQ(app->GetObjWeight(obj1), 0.5);  // the table's field is untouched
    // Asked with an object, HasUAttr looks in that object's own list and gives the position of the
    // name, 0 for the first, whatever its letter case.
    EXPECT_EQ(fz->HasUAttr(kClassObject, obj1, kObjUserAttrList, "wEiGhT"), 0);
    TestObjThing other(fz, 0, obj2);
    EXPECT_EQ(Read(&other, "weight"), "2.5");
    EXPECT_EQ(Read(&o, "index"), "2");  // own names come first
    // Only strings and numbers are stored.
    FzlHold vec(Vec(1, 2, 3));
    // A refused value leaves the earlier one in place, which the read of 7 confirms.
    EXPECT_EQ(fz->SetUAttr("weight", vec.get(), kClassObject, obj1, kObjUserAttrList), 0);
    FzlHold list(NewListThing(fz, 0));
    EXPECT_EQ(fz->SetUAttr("weight", list.get(), kClassObject, obj1, kObjUserAttrList), 0);
    EXPECT_EQ(Read(&o, "weight"), "7");
    // An undeclared name is not a user attribute.
    FzlHold one(Num(1));
    // Values can be stored only under a declared name, and a refused one must not leave a new
    // entry in the object's list.
    EXPECT_EQ(fz->SetUAttr("height", one.get(), kClassObject, obj1, kObjUserAttrList), 0);
    EXPECT_EQ(fz->HasUAttr(kClassObject, obj1, kObjUserAttrList, "height"), -1);
}

TEST_F(BindingClassTest, DeclarationsKeepTheirPlace) {
    // The third declaration repeats the first in another letter case, so it must replace that
    // default and not add an entry.
    FzlHold a(Num(1)), b(Str("tall")), c(Str("heavy"));
    fz->AddUAttr(kClassObject, "Weight", a.get());
    fz->AddUAttr(kClassObject, "Height", b.get());
    fz->AddUAttr(kClassObject, "weight", c.get());
    EXPECT_EQ(fz->HasUAttr(kClassObject, "WEIGHT"), 0);
    // Each declaration takes two slots, the name and then its default. Weight fills 0 and 1 and
    // Height 2 and 3, so Height is found at 2 and the total is 4.
    EXPECT_EQ(fz->HasUAttr(kClassObject, "height"), 2);
    EXPECT_EQ(app->GetSafeCount(kClassScene, 68, kClassObject), 4);
    RString s;
    app->GetRS(s, kClassScene, 68, kClassObject, 1);
    // Slot 1 has the new default while slot 0 keeps the spelling of the first declaration.
    EXPECT_EQ(std::string(s), "heavy");
    app->GetRS(s, kClassScene, 68, kClassObject, 0);
    EXPECT_EQ(std::string(s), "Weight");
    // A default that is neither string nor number leaves the slot empty.
    fz->AddUAttr(kClassObject, "Height", nullptr);
    EXPECT_EQ(app->GetSafeCount(kClassScene, 68, kClassObject), 4);
    EXPECT_EQ(app->GetSafeType(kClassScene, 68, kClassObject, 3), kNodeNull);
    TestObjThing o(fz, 0, obj1);
    EXPECT_EQ(Read(&o, "height"), "null");
}

// The three user-attribute methods of a list.
TEST_F(BindingClassTest, UserAttributeMethods) {
    TestObjListThing list(fz, 0);
    TestObjThing o(fz, 0, obj1);
    // Calls a list method the way a script would and gives the result as text. Each argument that
    // is not null gets a reference for the length of the call, and the text is taken before those
    // references are released.
    auto call = [&](const char* method, std::initializer_list<FzlRef*> values, int line = 6) {
        Tab<FzlRef*> args;
        for (FzlRef* v : values) {
            if (v) v->AddRef();
            args.Append(v);
        }
        FzlHold out(list.FunEval(method, args, line));
        std::string r = Text(out.get());
        for (FzlRef* v : args)
            if (v) v->Release();
        return r;
    };
    EXPECT_EQ(call("AddAttr", {Str("Size"), Num(3)}), "null");
    // The default comes back under another letter case, and an unknown name gives null without an
    // error.
    EXPECT_EQ(call("DefAttr", {Str("size")}), "3");
    EXPECT_EQ(call("DefAttr", {Str("missing")}), "null");
    EXPECT_EQ(Write(&o, "size", Str("large")), 1);
    EXPECT_EQ(Read(&o, "SIZE"), "'large'");
    EXPECT_TRUE(windows.boxTexts.empty());
    // Removing the declaration also clears the values stored under it: the object had 'large' and
    // its list is now empty.
    EXPECT_EQ(call("RemAttr", {Str("SIZE")}), "null");
    EXPECT_EQ(fz->HasUAttr(kClassObject, "size"), -1);
    EXPECT_EQ(fz->HasUAttr(kClassObject, obj1, kObjUserAttrList, "size"), -1);
    EXPECT_EQ(app->GetSafeCount(kClassObject, obj1, kObjUserAttrList), 0);
    EXPECT_EQ(Read(&o, "size"), "null");
    // Wrong shapes are not the user-attribute methods: the standard error.
    EXPECT_EQ(call("AddAttr", {Str("Size")}, 14), "null");
    EXPECT_EQ(call("DefAttr", {Num(1)}, 15), "null");
    // A null default is refused here, although calling AddUAttr directly with one is accepted and
    // leaves an empty slot.
    EXPECT_EQ(call("AddAttr", {Str("Size"), nullptr}, 16), "null");
    const std::vector<std::string> expected = {
        "Run-time error, line 14, Call, but not a function, or no member functions\n",
        "Run-time error, line 15, Call, but not a function, or no member functions\n",
        "Run-time error, line 16, Call, but not a function, or no member functions\n",
    };
    EXPECT_EQ(windows.boxTexts, expected);
    // None of the refused calls may have declared the name on the way.
    EXPECT_EQ(fz->HasUAttr(kClassObject, "size"), -1);
}

// User attributes are scene data: undone with the scene.
TEST_F(BindingClassTest, UserAttributesFollowUndo) {
    TestObjThing o(fz, 0, obj1);
    // Begin and Accept wrap the declaration and the stored value into one step, so a single undo
    // must remove both and a single redo bring both back.
    app->Begin();
    FzlHold d(Num(1));
    fz->AddUAttr(kClassObject, "Weight", d.get());
    ASSERT_EQ(Write(&o, "weight", Num(4)), 1);
    app->Accept("Script");
    app->UndoScene(0);
    EXPECT_EQ(fz->HasUAttr(kClassObject, "weight"), -1);
    EXPECT_EQ(fz->HasUAttr(kClassObject, obj1, kObjUserAttrList, "weight"), -1);
    app->RedoScene();
    EXPECT_EQ(Read(&o, "weight"), "4");
}

TEST_F(BindingClassTest, InstalledCells) {
    // The interpreter is replaced because the cells take their starting values at installation.
    // The scene and preferences are set first, with values that differ from one another so that
    // mixed-up cells would show.
    delete fz;
    app->curFrame = 12;
    app->SetI(2, kClassScene, 4);
    prefs->SetI(3, 7);
    fz = new Fizlet(app, 1);
    fz->InstallWrappers(0);
    // Stops here if a cell was not entered, since the checks below read through them.
    ASSERT_TRUE(fz->frameCell && fz->axisModeCell && fz->rotOrderCell);
    // The name must lead to the very same cell as the member, not to a copy, or an assignment by a
    // script would not reach the member.
    EXPECT_EQ(fz->Find("frame"), fz->frameCell);
    EXPECT_EQ(fz->Find("axisMode"), fz->axisModeCell);
    EXPECT_EQ(fz->Find("rotOrder"), fz->rotOrderCell);
    EXPECT_EQ(fz->Find("frame")->Dbl(), 12);
    EXPECT_EQ(fz->Find("axisMode")->Dbl(), 2);
    EXPECT_EQ(fz->Find("rotOrder")->Dbl(), 3);
    // The global "null" is a real cell that evaluates to nothing, so finding it differs from
    // finding no such name.
    FzlRef* null = fz->Find("null");
    EXPECT_EQ(null->Kind(), 0);
    EXPECT_FALSE(null->Eval());
    // Assigning "frame" moves the frame every binding reads at.
    SetFrame(40.5);
    // Frames are whole numbers, so an assigned 40.5 is read as 40.
    EXPECT_EQ(fz->Frame(), 40);
}

}  // namespace
}  // namespace corvex::test
