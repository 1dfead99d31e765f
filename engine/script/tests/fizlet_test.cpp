// The interpreter object: symbols, errors, text and number forms, pending
// deletes, derived attributes and axis conversions, output files.

#include "engine/script/fizlet.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>

#include "engine/scenedb/cvxi.h"
#include "engine/script/tests/script_fixture.h"
#include "engine/script/values.h"
#include "testsupport/object_fixtures.h"
#include "testsupport/testsupport.h"

namespace corvex::test {
namespace {

using FizletTest = ScriptTest;

TEST_F(FizletTest, AddKeepsTheFirstEntryAndDumpShowsBoth) {
    // Adding a name twice is legal and drops neither entry: Find returns the first value added, so
    // the second is hidden but still in the table.
    fz->Add("v", NewFzlDbl(fz, 1, 0));
    fz->Add("v", NewFzlDbl(fz, 2, 0));
    FzlRef* got = fz->Find("v");
    EXPECT_EQ(got->Dbl(), 1);
    std::string dump = Printed([&](FILE* f) { fz->DumpSym(f); });
    EXPECT_EQ(dump.find("***Symbol Table Dump***\n"), 0u);
    // The second search starts at the position of the first match, so it passes only if entries of
    // one name are dumped in the order they were added.
    size_t first = dump.find("Symbol v:\nDouble 1 [");
    ASSERT_NE(first, std::string::npos) << dump;
    EXPECT_NE(dump.find("Symbol v:\nDouble 2 [", first), std::string::npos) << dump;
    EXPECT_NE(dump.find("***End Symbol Table Dump***\n"), std::string::npos);
    // A name may be added with a null value, and the dump must print it without dereferencing it.
    fz->Add("nothing", nullptr);
    EXPECT_NE(Printed([&](FILE* f) { fz->DumpSym(f); }).find("Symbol nothing:\nValue is null\n"),
              std::string::npos);
}

TEST_F(FizletTest, FindOfAnUnknownNameMakesOneEmptyCell) {
    // The line is set before Find because a cell that Find creates takes its line number from the
    // interpreter's current line.
    fz->line = 12;
    FzlRef* a = fz->Find("fresh");
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->ClassName(), "Container");
    EXPECT_EQ(a->Kind(), kFzlStatement);
    // A fresh cell evaluates to null, with no error message, until something is set in it.
    EXPECT_EQ(a->Eval(), nullptr);
    EXPECT_EQ(a->line, 12);
    EXPECT_EQ(fz->Find("fresh"), a);
    // This lookup also creates a cell, so a misspelt name goes unreported and just yields another
    // empty cell.
    EXPECT_NE(fz->Find("Fresh"), a);  // names are case-sensitive
    EXPECT_TRUE(messages.texts.empty());
}

TEST_F(FizletTest, HashNum) {
    EXPECT_EQ(Fizlet::HashNum(""), 0);
    EXPECT_EQ(Fizlet::HashNum("a"), 97);
    // Each step multiplies the hash so far by 277, adds the byte and reduces modulo 1277. For "ab"
    // that is 97 * 277 + 98 = 26967, which leaves 150.
    EXPECT_EQ(Fizlet::HashNum("ab"), (97 * 277 + 98) % 1277);
    // Bytes of 128 or more count as negative; the index still lies in the table.
    for (const char* name : {"\xff", "\x80\x80\x80", "\xc3\xa9t\xc3\xa9", "z\xff\xfe\xfd\xfc"}) {
        int h = Fizlet::HashNum(name);
        EXPECT_GE(h, 0) << name;
        EXPECT_LT(h, 1277) << name;
    }
    // The byte 0xff counts as -1, and adding the table size of 1277 brings it to 1276.
    EXPECT_EQ(Fizlet::HashNum("\xff"), 1276);
}

TEST_F(FizletTest, TextAndNumberForms) {
    struct Case {
        double value;
        const char* text;
    };
    // Numbers print with ten significant digits. 1234567890 has exactly ten and stays plain, while
    // 12345678901 has eleven, so it switches to an exponent and loses its last digit.
    for (Case c : {Case{1.5, "1.5"}, Case{1e20, "1e+20"}, Case{-0.25, "-0.25"}, Case{1.0 / 3, "0.3333333333"},
                   Case{1234567890.0, "1234567890"}, Case{12345678901.0, "1.23456789e+10"}}) {
        FzlHold d(NewFzlDbl(fz, c.value, 0));
        char buf[64];
        EXPECT_STREQ(d->Str(buf, sizeof buf), c.text);
        // Given no buffer, Str allocates the text itself, and the caller must release it with
        // free.
        char* owned = d->Str(nullptr, 0);
        EXPECT_STREQ(owned, c.text);
        std::free(owned);
        RString r;
        d->Str(r);
        EXPECT_STREQ(r, c.text);
    }
    struct Parse {
        const char* text;
        double value;
    };
    // A string's number is its leading numeric part: blanks are skipped and trailing text is
    // ignored, so "  -3.5e2x" gives -350. Text with no leading number gives 0, and neither case
    // reports an error.
    for (Parse p : {Parse{"12abc", 12}, Parse{"abc", 0}, Parse{"  -3.5e2x", -350}, Parse{"", 0}}) {
        FzlHold s(NewFzlStr(fz, p.text, 0));
        // A syntax node's number is that of its value: the base slot evaluates first.
        FzlHold cell(NewContainerOb(fz, 0));
        cell->Set(s.get());
        EXPECT_EQ(s->Dbl(), p.value) << p.text;
        EXPECT_EQ(cell->Dbl(), p.value) << p.text;
    }
    EXPECT_TRUE(messages.texts.empty());

    // The 7 is the line the list records, and it comes back in both error texts below.
    FzlHold list(NewListThing(fz, 7));
    // The buffer starts out filled so that a Str which failed without writing to it would be
    // caught.
    char buf[8] = "keep";
    EXPECT_EQ(list->Str(buf, sizeof buf), buf);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(list->Dbl(), 0);
    ASSERT_EQ(messages.texts.size(), 2u);
    EXPECT_EQ(messages.texts[0], "Run-time error, line 7, can not convert to string\n");
    EXPECT_EQ(messages.texts[1], "Run-time error, line 7, can not convert to double\n");
    EXPECT_EQ(messages.titles[0], "Fizlet Scripting");
    EXPECT_EQ(messages.styles[0], 48u);
    // Every reported error also raises the count, so callers can detect a failure even when the
    // returned 0 looks like a normal value.
    EXPECT_EQ(fz->errorCount, 2);
}

TEST_F(FizletTest, ErrorTextsAreCutAt1024Bytes) {
    fz->line = 5;
    // A syntax error takes its line from the interpreter, here 5, whereas ExecError is told its
    // line by the caller, here 9.
    fz->SyntaxError("unexpected ')'");
    std::string longText(3000, 'x');
    fz->ExecError(longText.c_str(), 9);
    ASSERT_EQ(messages.texts.size(), 2u);
    EXPECT_EQ(messages.texts[0], "Syntax error, line 5, unexpected ')'\n");
    // The limit of 1024 counts the terminating zero, so 1023 characters remain. The prefix is part
    // of that length, and only the tail of the message is lost.
    EXPECT_EQ(messages.texts[1].size(), 1023u);
    EXPECT_EQ(messages.texts[1].rfind("Run-time error, line 9, xxx", 0), 0u);
    EXPECT_EQ(fz->errorCount, 2);
}

TEST_F(FizletTest, DefaultSlotsReportTheirErrors) {
    FzlHold d(NewFzlDbl(fz, 1, 3));
    Tab<FzlRef*> args;
    EXPECT_EQ(d->Attr("x", 3), nullptr);
    EXPECT_EQ(d->Count(), 0);
    EXPECT_EQ(d->Elem(1, 3), nullptr);
    EXPECT_EQ(d->FunEval("f", args, 44), nullptr);
    // 999 is the result that marks a failed comparison; it arrives together with an error message.
    EXPECT_EQ(d->Compare(d.get()), 999.0);
    EXPECT_EQ(d->OpNew(), nullptr);
    // Set and OpDelete on an object without support for them return 0 silently, so the eight calls
    // here yield only six messages.
    EXPECT_EQ(d->Set(d.get()), 0);
    EXPECT_EQ(d->OpDelete(), 0);
    std::vector<std::string> want = {
        "Run-time error, line 3, Not an object with attributes, or unknown attribute\n",
        "Run-time error, line 3, Not an object list\n",
        "Run-time error, line 3, Not an object list\n",
        "Run-time error, line 44, Call, but not a function, or no member functions\n",
        "Run-time error, line 3, bad comparison\n",
        "Run-time error, line 3, Operator new not supported for this object\n",
    };
    EXPECT_EQ(messages.texts, want);
}

TEST_F(FizletTest, ChildrenGrowAndReleaseTheirObjects) {
    FzlHold list(NewListThing(fz, 0));
    FzlRef* kept = NewFzlDbl(fz, 5, 0);
    // The test takes a reference of its own so that the object outlives its removal from the list
    // and its count can still be read.
    kept->AddRef();
    for (int i = 0; i < 20; ++i) list->InsertChild(0, kept);
    // New objects start with a count of 0, so the total is the test's one reference plus one for
    // each of the 20 insertions of the same object.
    EXPECT_EQ(kept->refCount, 21);
    // Capacity grows by (n * 3 + 32) / 8 from 0: 4, 9, 16, 26.
    EXPECT_EQ(list->children.Capacity(), 26);
    list->RemoveChild(3);
    // Setting a child to null releases the old one but keeps its slot, while RemoveChild drops the
    // slot too. That leaves 20 - 1 = 19 children and 21 - 2 = 19 references.
    list->SetChild(0, nullptr);
    EXPECT_EQ(list->NumChildren(), 19);
    EXPECT_EQ(kept->refCount, 19);
    kept->Release();
}

TEST_F(FizletTest, PendingLists) {
    Tab<int> list;
    // The flag 1 marks an index and 0 unmarks it. Marking 5 twice stores it once, so the list is
    // 5, 3, 9 in the order first marked, not sorted.
    for (int i : {5, 3, 5, 9}) fz->SetPending(list, i, 1);
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list[0], 5);
    EXPECT_EQ(list[2], 9);
    // Unmarking closes the gap, so 3 moves to the front.
    fz->SetPending(list, 5, 0);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list[0], 3);
    EXPECT_EQ(fz->TestPending(list, 9), 1);
    EXPECT_EQ(fz->TestPending(list, 5), 0);
}

TEST_F(FizletTest, FrameRoundsTiesToEvenAndTaskNames) {
    // With no frame cell installed, the frame is 0.
    EXPECT_EQ(fz->Frame(), 0);
    fz->frameCell = NewContainerOb(fz, 0)->AddRef();
    // A half goes to the even neighbour: 2.5 becomes 2, 3.5 becomes 4 and -1.5 becomes -2. Adding
    // 0.5 and truncating would fail here.
    for (auto [v, want] : {std::pair{2.5, 2}, {3.5, 4}, {-1.5, -2}, {7.49, 7}}) {
        fz->frameCell->Set(NewFzlDbl(fz, v, 0));
        EXPECT_EQ(fz->Frame(), want) << v;
    }
    // A string in the cell goes through the same leading-number conversion, so this reads 12.6 and
    // rounds to 13.
    fz->frameCell->Set(NewFzlStr(fz, "12.6 frames", 0));
    EXPECT_EQ(fz->Frame(), 13);
    fz->SetTask("solve");
    EXPECT_STREQ(fz->taskName, "solve");
    fz->SetTask("");
    EXPECT_EQ(fz->taskName, nullptr);
}

// A transform that rotates and moves: rows and offset all distinct.
Transform Sample() {
    Transform t;
    // These angles are in radians, while the angles offered to scripts are in degrees.
    t.FromZXY(Vector(0.3, -0.7, 1.1));
    t.SetOffset(Vector(1, 2, 3));
    return t;
}

TEST_F(FizletTest, OfferTransformNamesAndPrefix) {
    Transform t = Sample();
    Vector a;
    t.ToZXY(a);
    FzlHold rx(fz->OfferTransform(t, "camrx", 0, "cam"));
    ASSERT_TRUE(rx);
    // The factor is 180 / pi, which turns the transform's radians into the script's degrees.
    EXPECT_NEAR(rx->Dbl(), a.x * 57.29577951308232, 1e-12);
    EXPECT_EQ(rx->line, 0);
    // With a prefix given, a name must carry it and the rest must be known. Either miss returns
    // null without an error message, so a caller can go on to try other meanings of the name.
    EXPECT_EQ(fz->OfferTransform(t, "rx", 0, "cam"), nullptr);
    EXPECT_EQ(fz->OfferTransform(t, "camfoo", 0, "cam"), nullptr);
    struct Case {
        const char* name;
        double want;
    };
    // A plain or p-prefixed axis letter selects the offset. The letters a, b and c select a
    // rotation row and the second letter its column, so "bz" is row 1, column 2.
    for (Case c : {Case{"x", 1}, Case{"py", 2}, Case{"z", 3}, Case{"ax", t.r[0][0]}, Case{"bz", t.r[1][2]},
                   Case{"cy", t.r[2][1]}}) {
        FzlHold v(fz->OfferTransform(t, c.name, 0, nullptr));
        ASSERT_TRUE(v) << c.name;
        EXPECT_EQ(v->Dbl(), c.want) << c.name;
    }
    // A whole row comes back as one three-component value; its last component is the same entry
    // that "bz" offers alone.
    FzlHold row(fz->OfferTransform(t, "rowB", 0, nullptr));
    double comp[3];
    ASSERT_EQ(row->Components(comp), 3);
    EXPECT_EQ(comp[2], t.r[1][2]);
    FzlHold trans(fz->OfferTransform(t, "trans", 0, nullptr));
    EXPECT_EQ(trans->Kind(), kFzlTransform);
    EXPECT_TRUE(messages.texts.empty());
}

TEST_F(FizletTest, OfferVectorAndPoint) {
    // The absolute flag removes the sign of each component separately; it does not give the
    // vector's length.
    FzlHold abs(fz->OfferVector(Vector(-1, 2, -3), "vec", kFzlAbsolute, nullptr));
    double c[3];
    abs->Components(c);
    EXPECT_EQ(c[0], 1);
    EXPECT_EQ(c[2], 3);
    // The whole name has to match, so a known name with extra characters is refused.
    EXPECT_EQ(fz->OfferVector(Vector(1, 2, 3), "vec2", 0, nullptr), nullptr);
    FzlHold y(fz->OfferVector(Vector(1, 2, 3), "posy", 0, "pos"));
    EXPECT_EQ(y->Dbl(), 2);
    FzlHold v(fz->OfferPoint(PoinT(0.25, -0.5), "v", 0, nullptr));
    EXPECT_EQ(v->Dbl(), -0.5);
    EXPECT_EQ(fz->OfferPoint(PoinT(0.25, -0.5), "w", 0, nullptr), nullptr);
}

TEST_F(FizletTest, AxisModesConvertAndUnknownModesAreTheEnginesAxes) {
    fz->axisModeCell = NewContainerOb(fz, 0)->AddRef();
    // Mode 1: script (x, y, z) is engine (x, -z, y); its toScript rows are (1,0,0), (0,0,-1), (0,1,0).
    fz->axisModeCell->Set(NewFzlDbl(fz, 1, 0));
    // Multiplying the row vector (1, 2, 3) by the rows above gives 1 * (1,0,0) + 2 * (0,0,-1) + 3
    // * (0,1,0) = (1, 3, -2).
    FzlHold v1(fz->OfferVector(Vector(1, 2, 3), "vec", kFzlToScript, nullptr));
    double c[3];
    v1->Components(c);
    EXPECT_EQ(c[0], 1);
    EXPECT_EQ(c[1], 3);
    EXPECT_EQ(c[2], -2);
    Vector back(c[0], c[1], c[2]);
    // Demangle converts in place from script axes back to engine axes: (1, 3, -2) becomes (1, 2,
    // 3) again.
    fz->Demangle(back, 0);
    EXPECT_EQ(back, Vector(1, 2, 3));
    Transform t = Sample();
    FzlHold t1(fz->OfferTransform(t, "trans", kFzlToScript, nullptr));
    double m[12];
    t1->Components(m);
    Transform s;
    // A transform's twelve components are the nine rotation entries row by row, followed by the
    // offset.
    for (int i = 0; i < 9; ++i) s.r[i / 3][i % 3] = m[i];
    for (int i = 0; i < 3; ++i) s.t[i] = m[9 + i];
    fz->Demangle(s, 0);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(s.r[i][j], t.r[i][j], 1e-15);

    // Modes with no conversion of their own leave values as they are.
    for (double mode : {7.0, -1.0, 3.0, 1e300, double(NAN)}) {
        fz->axisModeCell->Set(NewFzlDbl(fz, mode, 0));
        FzlHold v(fz->OfferVector(Vector(1, 2, 3), "vec", kFzlToScript, nullptr));
        v->Components(c);
        EXPECT_EQ(Vector(c[0], c[1], c[2]), Vector(1, 2, 3)) << mode;
        FzlHold tt(fz->OfferTransform(t, "trans", kFzlToScript | kFzlOutputSide, nullptr));
        tt->Components(m);
        EXPECT_EQ(m[1], t.r[0][1]) << mode;
        EXPECT_EQ(m[10], t.t[1]) << mode;
        Transform d = t;
        fz->Demangle(d, 0);
        EXPECT_EQ(d, t) << mode;
        // Demangle still honours the absolute flag when the mode converts nothing.
        Vector w(1, -2, 3);
        fz->Demangle(w, kFzlAbsolute);
        EXPECT_EQ(w, Vector(1, 2, 3)) << mode;
    }
}

// Euler angles of every rotation order against scipy's, for rotations given
// as row-vector matrices (p' = p R): scipy's matrix is R transposed, and the
// order's letters are extrinsic rotations applied first letter first.
TEST_F(FizletTest, EulerAnglesAgreeWithScipy) {
    if (!PythonHas({"scipy", "numpy"})) GTEST_SKIP() << "no scipy";
    std::ostringstream in;
    // Seventeen significant digits let each double survive the trip through text unchanged.
    in.precision(17);
    std::vector<Transform> rotations;
    // Four normal deviates scaled to unit length give quaternions spread evenly over all
    // rotations, so no direction is favoured.
    std::normal_distribution<double> g;
    for (int i = 0; i < 40; ++i) {
        double q[4], n = 0;
        for (double& x : q) {
            x = g(Rng());
            n += x * x;
        }
        n = std::sqrt(n);
        double w = q[0] / n, x = q[1] / n, y = q[2] / n, z = q[3] / n;
        // Column-vector rotation matrix of the unit quaternion; its transpose is the row form.
        double M[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
                          {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
                          {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}};
        Transform t;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) t.r[r][c] = M[c][r];
        rotations.push_back(t);
        // Python receives the column-vector form M, one matrix of nine numbers per line, while the
        // transform above holds its transpose. Sending the same form to both would compare a
        // rotation with its inverse.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) in << M[r][c] << (r == 2 && c == 2 ? "\n" : " ");
    }
    // as_euler returns angles in the order of the sequence's letters, so "zyx" gives z first. The
    // script sorts them back to x, y, z and prints twelve numbers per matrix, three for each
    // order.
    std::string script = R"(
import sys
import numpy as np
from scipy.spatial.transform import Rotation
for line in sys.stdin:
    m = np.array([float(v) for v in line.split()]).reshape(3, 3)
    r = Rotation.from_matrix(m)
    out = []
    for seq in ("xyz", "zyx", "yxz", "zxy"):
        a = r.as_euler(seq, degrees=True)
        per_axis = {seq[i]: a[i] for i in range(3)}
        out += [per_axis["x"], per_axis["y"], per_axis["z"]]
    print(" ".join("%.15g" % v for v in out))
)";
    std::istringstream py(RunPython(script, {}, in.str()));
    fz->rotOrderCell = NewContainerOb(fz, 0)->AddRef();
    for (const Transform& t : rotations) {
        // Orders 1 to 4 must follow the script's list xyz, zyx, yxz, zxy, because the answers are
        // read back strictly in sequence.
        for (int order = 1; order <= 4; ++order) {
            double want[3];
            for (double& w : want) py >> w;
            ASSERT_TRUE(py) << "scipy's answer ended early";
            fz->rotOrderCell->Set(NewFzlDbl(fz, order, 0));
            FzlHold ang(fz->OfferTransform(t, "ang", 0, nullptr));
            double got[3];
            ang->Components(got);
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(got[k], want[k], 1e-9) << "order " << order << " axis " << k;
            // A single angle has to equal the matching component of "ang" exactly, so both must
            // come from the same rotation order.
            FzlHold ry(fz->OfferTransform(t, "ry", 0, nullptr));
            EXPECT_EQ(ry->Dbl(), got[1]);
        }
    }
}

TEST_F(FizletTest, CloseAndDeleteFPOClosesAndDeletesEachFileOnce) {
    TempDir dir;
    std::vector<std::string> names;
    for (int i = 0; i < 4; ++i) {
        names.push_back(dir.file("out" + std::to_string(i) + ".txt"));
        // The record holds a heap copy of the name, since the file must be removable by name after
        // it is closed.
        FzlOutFile* o = new FzlOutFile{std::fopen(names.back().c_str(), "w"), strdup(names.back().c_str())};
        ASSERT_NE(o->fp, nullptr);
        std::fputs("partial", o->fp);
        // One record goes in as the current output file and three in the list, so both places must
        // be cleaned up.
        if (i == 0)
            fz->outFile = o;
        else
            fz->outFiles.Append(o);
    }
    // Standard output is spared, its record freed.
    fz->outFiles.Append(new FzlOutFile{stdout, nullptr});
    fz->CloseAndDeleteFPO();
    EXPECT_EQ(fz->outFile, nullptr);
    EXPECT_EQ(fz->outFiles.Count(), 0);
    for (const std::string& n : names) EXPECT_NE(access(n.c_str(), F_OK), 0) << n;
    // The stream must still accept writes, because closing standard output would break whatever
    // prints after this test.
    EXPECT_NE(std::fputs("", stdout), EOF);
}

TEST_F(FizletTest, CloseIOKeepsFiles) {
    TempDir dir;
    std::string name = dir.file("kept.txt");
    fz->outFile = new FzlOutFile{std::fopen(name.c_str(), "w"), strdup(name.c_str())};
    // This text may still sit in the stream's buffer; it is sure to be on disk for the final check
    // only because CloseIO closes the file.
    std::fputs("whole", fz->outFile->fp);
    fz->openFiles.Append(std::fopen(name.c_str(), "r"));
    fz->inputFile = stdin;
    fz->CloseIO();
    EXPECT_EQ(fz->outFile, nullptr);
    EXPECT_EQ(fz->openFiles.Count(), 0);
    EXPECT_EQ(ReadFile(name), "whole");
}

class PerformDeletesTest : public ObjectSceneTest {
protected:
    // The base set-up runs first because the objects and the interpreter need its app and shot.
    void SetUp() override {
        ObjectSceneTest::SetUp();
        a = AddTestObject(*app, shot, false, "A");
        b = AddTestObject(*app, shot, false, "B");
        fz = new Fizlet(app, 1);
    }
    void TearDown() override {
        // The interpreter was built on the app, so it goes before the base class tears the scene
        // down.
        delete fz;
        ObjectSceneTest::TearDown();
    }
    Fizlet* fz = nullptr;
    int a = 0, b = 0;
};

TEST_F(PerformDeletesTest, TheActiveObjectStaysActiveWhenItSurvives) {
    // The ID is taken beforehand because indexes shift on deletion, while the ID still identifies
    // the same object.
    RUID bId = app->GetObjID(b);
    app->SetActiveObject(b);
    fz->SetPending(fz->pendObjects, a, 1);
    fz->PerformDeletes();
    EXPECT_EQ(app->GetObjID(app->activeObj), bId);
    // Deleting a, which lies before b, moves b down by one, and the active index has to follow it.
    EXPECT_EQ(app->activeObj, b - 1);
    EXPECT_EQ(fz->pendObjects.Count(), 1);  // the lists are left as they are
}

// Marked in any order, items go from the highest index down, so each
// deletion hits the item that was marked.
TEST_F(PerformDeletesTest, EachKindLosesExactlyItsMarkedItems) {
    RUID extras[4];
    for (RUID& id : extras) id = app->GetExtraID(app->AddExtra());
    RString names[3];
    for (RString& n : names) app->GetLightName(app->NewLight(), n);
    for (int i = 0; i < 3; ++i) app->NewNote();
    // Extras 2 and 0 go, leaving 1 and 3. Deleting 0 first would shift the rest down, and index 2
    // would then hit the extra that was at 3.
    for (int i : {2, 0}) fz->SetPending(fz->pendExtras, i, 1);
    fz->SetPending(fz->pendLights, 1, 1);
    // Marked in ascending order, the notes would run out of range if deleted that way: after 0 and
    // 1, only one note would remain, at index 0.
    for (int i : {0, 1, 2}) fz->SetPending(fz->pendNotes, i, 1);
    fz->PerformDeletes();
    ASSERT_EQ(app->NExtra(), 2);
    EXPECT_EQ(app->GetExtraID(0), extras[1]);
    EXPECT_EQ(app->GetExtraID(1), extras[3]);
    ASSERT_EQ(app->NLight(), 2);
    RString kept;
    app->GetLightName(0, kept);
    EXPECT_STREQ(kept, names[0]);
    app->GetLightName(1, kept);
    EXPECT_STREQ(kept, names[2]);
    EXPECT_EQ(app->NNotes(), 0);
}

TEST_F(PerformDeletesTest, ObjectZeroIsActiveWhenTheActiveOneWent) {
    app->SetActiveObject(b);
    fz->SetPending(fz->pendObjects, b, 1);
    fz->SetPending(fz->pendObjects, a, 1);
    fz->PerformDeletes();
    EXPECT_EQ(app->activeObj, 0);
    // Looking up the ID of object 0 leads back to index 0, so the active index refers to an object
    // that really exists.
    EXPECT_EQ(app->FindIndexByRUID(app->GetObjID(0), kClassObject, 58), 0);
    EXPECT_EQ(app->GetCount(kClassObject, -1, -1, -1), 1);
}

}  // namespace
}  // namespace corvex::test
