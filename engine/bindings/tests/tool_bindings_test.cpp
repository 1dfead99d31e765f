// The tool values of scripts: the spline interpolator beside scipy's natural
// cubic spline and Ridders' root finder, and mesh edge tables and edge
// accumulators driven by scripts and checked against the mesh accessors.

#include "engine/bindings/tool_bindings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/bindings/tests/script_scene_test.h"
#include "testsupport/number_exchange.h"
#include "testsupport/testsupport.h"

namespace tool_bindings_test {
namespace {

using namespace corvex;

// Expected whenever a call matches no method: unknown name, wrong number of arguments, or an
// argument of the wrong kind such as null or a string.
const char* const kNoFunction = "Call, but not a function, or no member functions";

std::string RunError(int line, const std::string& msg) {
    return "Run-time error, line " + std::to_string(line) + ", " + msg + "\n";
}

class ToolBindingTest : public test::ScriptSceneTest {
protected:
    // For scripts that are expected to fail: the errors come back in the result for the caller to
    // check.
    test::ScriptRun Run(const std::string& text) { return test::RunScript(fz, text); }
    // Builds a mesh from 0-based vertex and face lists. The first number of a Face holds its edge
    // visibility flags and the other three are vertex indices.
    Mint Make(const std::vector<Vector>& v, const std::vector<Face>& f) {
        const Mint m = app->NewMesh();
        for (size_t i = 0; i < v.size(); i++) app->SetMeshVertex(m, int(i), v[i]);
        for (size_t i = 0; i < f.size(); i++) app->SetMeshFace(m, int(i), f[i]);
        return m;
    }
    // Hands the script the edge table of mesh m under the name "E".
    void GiveEdges(Mint m, int shownOnly) {
        // The tables are read from the mesh at this moment, so a test that changes a face calls
        // GiveEdges again to replace E.
        UTab<int> first;
        UTab<MeshEdgeHunter> edges;
        app->GetMeshEdges(m, shownOnly, first, edges, 0, nullptr);
        fz->Find("E")->Set(new CvxMEdgeThing(fz, 0, first, edges));
    }
};

// ---- Spline interpolator ----

TEST_F(ToolBindingTest, InterpolatorEqualsScipyNaturalSplineAndRidder) {
    if (!test::PythonHas({"numpy", "scipy"})) GTEST_SKIP() << "no numpy/scipy in /usr/bin/python3";
    std::vector<double> xs, ys, qx, qy;
    double x = test::Uniform(-5, 5), y = test::Uniform(-5, 5);
    for (int i = 0; i < 1000; ++i) {
        // Both steps are positive, so x and y rise strictly. That gives each target y one
        // bracketing pair of knots, though the curve between them may still overshoot and turn
        // back.
        x += test::Uniform(0.2, 1.5);
        y += test::Uniform(0.2, 1.5);
        xs.push_back(x);
        ys.push_back(y);
    }
    // Queries stay within the data range because the interpolator holds its end values outside it,
    // while the scipy spline would extrapolate.
    for (int i = 0; i < 400; ++i) qx.push_back(test::Uniform(xs.front(), xs.back()));
    for (int i = 0; i < 400; ++i) qy.push_back(test::Uniform(ys.front(), ys.back()));
    std::string script = "S = SplineInterpolator()\n";
    for (size_t i = 0; i < xs.size(); ++i) {
        char buf[96];
        // Seventeen significant digits identify a double uniquely, so the script and the peer work
        // on the same data.
        std::snprintf(buf, sizeof buf, "S.Add(%.17g, %.17g)\n", xs[i], ys[i]);
        script += buf;
    }
    script += "n = #S\n";
    RunClean(script);
    EXPECT_EQ(Num("n"), 1000);
    // Takes the C++ object behind the script value, so that the 800 queries below call it directly
    // and need no script text.
    auto* s = dynamic_cast<SplineInterpolatorThing*>(fz->Find("S")->Eval());
    ASSERT_NE(s, nullptr);

    // The peer: for each target y, Ridders' method on the bracketing
    // interval of the data, or NaN where the spline is not one-to-one there.
    const std::string peer = R"PY(
import sys, numpy as np
from scipy.interpolate import CubicSpline
from scipy.optimize import ridder
rows = [list(map(float, l.split())) for l in sys.stdin.read().strip().split("\n")]
x, y, qx, qy = (np.array(r) for r in rows)
cs = CubicSpline(x, y, bc_type="natural")
out = list(cs(qx))
for t in qy:
    i = int(np.searchsorted(y, t)) - 1
    lo, hi = x[i], x[i + 1]
    roots = [r for r in cs.solve(t, extrapolate=False) if lo <= r <= hi]
    out.append(ridder(lambda v: cs(v) - t, lo, hi, xtol=1e-14, rtol=1e-15) if len(roots) == 1 else -1e300)
print(" ".join(repr(float(v)) for v in out))
)PY";
    // The order of the four lines matters: the peer unpacks them by position as x, y, qx and qy.
    const std::string input =
        test::NumbersLine(xs) + test::NumbersLine(ys) + test::NumbersLine(qx) + test::NumbersLine(qy);
    const std::vector<double> want = test::ParseNumbers(test::RunPython(peer, {}, input));
    // The answers come back as one list, 400 interpolated values and then 400 inverses. The size
    // is checked first because the loops index into it.
    ASSERT_EQ(want.size(), qx.size() + qy.size());
    for (size_t i = 0; i < qx.size(); ++i)
        EXPECT_NEAR(s->Interpolate(qx[i]), want[i], 1e-12) << "x " << qx[i];
    int compared = 0;
    for (size_t i = 0; i < qy.size(); ++i) {
        const double w = want[qx.size() + i];
        // The peer prints -1e300 for a target where its spline does not have exactly one root in
        // the bracket. There is no single right answer there, so the target is skipped.
        if (w == -1e300) continue;
        ++compared;
        EXPECT_NEAR(s->Invert(qy[i]), w, 1e-9) << "y " << qy[i];
    }
    // Without this the test could pass with nearly all of the 400 targets skipped.
    EXPECT_GT(compared, 300);
    // At the knots the spline gives the data exactly, and inverting a stored
    // y gives its x.
    for (int i : {0, 1, 500, 998, 999}) {
        EXPECT_NEAR(s->Interpolate(xs[size_t(i)]), ys[size_t(i)], 1e-12);
        // Compared without a tolerance, unlike targets between knots, which are allowed 1e-9.
        EXPECT_EQ(s->Invert(ys[size_t(i)]), xs[size_t(i)]);
    }
}

TEST_F(ToolBindingTest, InterpolatorEndsFewPointsRebuildAndClone) {
    // The order of the script lines is part of the test: queries are placed between Add calls to
    // see the interpolator with zero, one, three and four points.
    RunClean(
        "S = SplineInterpolator()\n"
        "z1 = S.Interpolate(3)\n"
        "z2 = S.Invert(3)\n"
        "S.Add(2, 7)\n"
        "o1 = S.Interpolate(-100)\n"
        "o2 = S.Interpolate(2)\n"
        "o3 = S.Interpolate(1e9)\n"
        "S.Add(4, 11)\n"
        "S.Add(6, 13)\n"
        "mid = S.Interpolate(5)\n"
        "S.Add(8, 20)\n"
        "mid2 = S.Interpolate(5)\n"
        "lo = S.Interpolate(0)\n"
        "hi = S.Interpolate(9)\n"
        "ib = S.Invert(99)\n"
        "ia = S.Invert(-99)\n"
        "ie = S.Invert(13)\n"
        "T = SplineInterpolator()\n"
        "ns = #S\n"
        "same = S == S\n"
        "other = S == T\n"
        "p = S[2]\n");
    // With no points both directions answer 0 and raise no error.
    EXPECT_EQ(Num("z1"), 0);
    EXPECT_EQ(Num("z2"), 0);
    // A single point makes a constant: 7 at x -100, at the point itself and at 1e9.
    for (const char* v : {"o1", "o2", "o3"}) EXPECT_EQ(Num(v), 7) << v;
    // Natural spline through (2,7), (4,11), (6,13): the middle second
    // derivative is -1.5, so at 5 the value is 12 + 0.1875.
    EXPECT_NEAR(Num("mid"), 12.1875, 1e-12);
    EXPECT_NE(Num("mid2"), Num("mid")) << "a point added after interpolating rebuilds the spline";
    // Outside the knots the end values hold: x 0 lies before the first knot (2, 7) and x 9 after
    // the last (8, 20).
    EXPECT_EQ(Num("lo"), 7);
    EXPECT_EQ(Num("hi"), 20);
    // Inverting clamps as well: 99 is above every y and gives the last x, -99 is below every y and
    // gives the first. 13 is a stored y, so it gives its own x, 6.
    EXPECT_EQ(Num("ib"), 8);
    EXPECT_EQ(Num("ia"), 2);
    EXPECT_EQ(Num("ie"), 6);
    EXPECT_EQ(Num("ns"), 4);
    EXPECT_EQ(Num("same"), 1);
    EXPECT_EQ(Num("other"), 0);
    // Indexing is 1-based, so S[2] is the second point added, (4, 11).
    FzlRef* p = fz->Find("p")->Eval();
    ASSERT_NE(p, nullptr);
    double c[2];
    ASSERT_EQ(p->Components(c), 2);
    EXPECT_EQ(c[0], 4);
    EXPECT_EQ(c[1], 11);

    // A clone keeps the points and is independent.
    auto* s = dynamic_cast<SplineInterpolatorThing*>(fz->Find("S")->Eval());
    ASSERT_NE(s, nullptr);
    // The hold releases the clone when the test ends.
    FzlHold copy(s->Clone());
    auto* c2 = static_cast<SplineInterpolatorThing*>(copy.get());
    EXPECT_EQ(c2->Count(), 4);
    // The source was already built, but its clone starts unbuilt. The first Interpolate must
    // therefore build from the copied points, and it has to reach exactly the same value as the
    // source.
    EXPECT_FALSE(c2->Built());
    EXPECT_EQ(c2->Interpolate(5), Num("mid2"));
    c2->Add(10, 30);
    EXPECT_EQ(c2->Count(), 5);
    EXPECT_EQ(s->Count(), 4);
    // Shows that the points are not shared: x 9 is past the source's last knot at 8 and still
    // gives 20. With the clone's point (10, 30) it would fall between two knots.
    EXPECT_EQ(s->Interpolate(9), 20);
    EXPECT_NE(s->Compare(c2), 0);

    // Decreasing data invert in their own direction.
    RunClean(
        "D = SplineInterpolator()\n"
        "D.Add(0, 10)\n"
        "D.Add(1, 5)\n"
        "D.Add(2, 1)\n"
        "d1 = D.Invert(20)\n"
        "d2 = D.Invert(0)\n"
        "d3 = D.Invert(3)\n"
        "d4 = D.Interpolate(d3)\n");
    // With falling y the clamping swaps ends: 20 is above the first y of 10 and gives the first x,
    // 0, while 0 is below the last y of 1 and gives the last x, 2.
    EXPECT_EQ(Num("d1"), 0);
    EXPECT_EQ(Num("d2"), 2);
    // The target 3 lies between the stored values 5 and 1, so its x must lie between 1 and 2.
    // Interpolating at that x has to lead back to 3.
    EXPECT_GT(Num("d3"), 1);
    EXPECT_LT(Num("d3"), 2);
    EXPECT_NEAR(Num("d4"), 3, 1e-9);
}

TEST_F(ToolBindingTest, InterpolatorRefusals) {
    // Each case runs on an interpolator with the single point (1, 2), which puts both index 2 and
    // index 0 out of range.
    struct Case {
        const char* script;
        const char* message;
    } cases[] = {
        {"q = S[2]", "point index out of range"},
        {"q = S[0]", "point index out of range"},
        {"S.Add(1)", kNoFunction},
        {"S.Add(1, null)", kNoFunction},
        {"S.Add(\"a\", 2)", kNoFunction},
        {"q = S.Interpolate()", kNoFunction},
        {"q = S.Evaluate(1)", kNoFunction},
        {"q = SplineInterpolator(3)", kNoFunction},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        // The environment is shared by all cases, so the count is cleared to let each one expect
        // exactly one error.
        fz->errorCount = 0;
        const test::ScriptRun r =
            Run(std::string("S = SplineInterpolator()\nS.Add(1, 2)\n") + c.script + " after = 1");
        ASSERT_TRUE(r.parsed);
        ASSERT_EQ(r.errorCount, 1);
        ASSERT_EQ(r.messages.size(), 1u);
        EXPECT_EQ(r.messages.front(), RunError(3, c.message));
        EXPECT_TRUE(Empty("after")) << "the run stops at the error";
    }
}

// ---- Edge tables ----

// Meshes hand out their edge tables and an accumulator sized for them.
TEST_F(ToolBindingTest, MeshesHandOutEdgeTablesAndAccumulators) {
    // The two triangles have no vertex number in common. Vertices 1 and 4 both lie at (1, 0, 0),
    // so edges 1-2 and 4-2 coincide only by position.
    const Mint two = Make({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}},
                          {{7, 0, 1, 2}, {7, 4, 3, 2}});
    // Scripts count meshes from 1, the accessors from 0.
    const std::string mesh = "Mesh[" + std::to_string(two + 1) + "]";
    RunClean("M = " + mesh + "\nE = M.Edges()\nne = E.EdgeCount()\nnv = E.VertexCount()\n" +
             "U = M.UniqueEdges()\nnu = U.VertexCount()\nsu = 0\nfor (i = 1; i <= U.EdgeCount(); i++)\n" +
             "  if (U.EdgeFace2(i) > 0)\n    su = su + 1\n  end\nend\n" +
             "O = M.OriginalEdges()\nA = M.EdgeAccumulator()\n");
    // The reference table comes straight from the accessor with hidden edges included, as
    // M.Edges() is expected to give.
    UTab<int> first;
    UTab<MeshEdgeHunter> edges;
    app->GetMeshEdges(two, 0, first, edges, 0, nullptr);
    EXPECT_EQ(Num("ne"), edges.Count());
    EXPECT_EQ(Num("nv"), 5);
    // Vertices 1 and 4 (0-based) share a place: by unique positions the two
    // faces share an edge, seen from both sides.
    EXPECT_EQ(Num("nu"), 4);
    // The shared edge is stored once for each direction, so two entries have a second face.
    EXPECT_EQ(Num("su"), 2);
    EXPECT_EQ(fz->Find("O")->Eval(), nullptr) << "no import-time numbers";
    FzlRef* a = fz->Find("A")->Eval();
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->ClassName(), "CvxMEdAccum");
}

TEST_F(ToolBindingTest, EdgeTableOfOneTriangleAndOfASharedEdge) {
    GiveEdges(Make({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{7, 0, 1, 2}}), 0);
    RunClean(
        "nv = E.VertexCount()\n"
        "ne = E.EdgeCount()\n"
        "f1 = 1\nf2 = 0\n"
        "for (i = 1; i <= ne; i++)\n"
        "  if (E.EdgeFace1(i) != 1)\n    f1 = 0\n  end\n"
        "  f2 = f2 + E.EdgeFace2(i)\n"
        "end\n"
        "first = E.VertexToFirstEdge(1)\n"
        "out0 = E.EdgeSrcVertex(0)\n"
        "out1 = E.EdgeDstVertex(ne + 1)\n"
        "out2 = E.VertexToFirstEdge(4)\n");
    // A triangle has three edges and each is stored in both directions, which makes six entries.
    EXPECT_EQ(Num("nv"), 3);
    EXPECT_EQ(Num("ne"), 6);
    EXPECT_EQ(Num("f1"), 1);
    // The script adds up the second faces, so a total of 0 shows that no entry has one; 0 stands
    // for "no face" in the 1-based numbering.
    EXPECT_EQ(Num("f2"), 0);
    EXPECT_EQ(Num("first"), 1);
    // Out-of-range numbers answer 0 here and raise no error: edge 0, edge 7 of 6 and vertex 4 of
    // 3.
    for (const char* v : {"out0", "out1", "out2"}) EXPECT_EQ(Num(v), 0) << v;

    // Two triangles sharing 1-2 (0-based): both directions carry the higher
    // face first; hidden edges of the shown variant leave vertex 4 (1-based)
    // with no edge.
    const Mint two = Make({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{7, 0, 1, 2}, {7, 1, 3, 2}});
    GiveEdges(two, 0);
    RunClean(
        "ne = E.EdgeCount()\n"
        "shared = 0\n"
        "for (i = 1; i <= ne; i++)\n"
        "  if (E.EdgeFace2(i) > 0)\n"
        "    shared = shared + 1\n"
        "    hf = E.EdgeFace1(i)\n    lf = E.EdgeFace2(i)\n"
        "  end\n"
        "end\n");
    // Five distinct edges in two directions each: 6 + 6 entries, less the 2 that the faces share.
    EXPECT_EQ(Num("ne"), 10);
    EXPECT_EQ(Num("shared"), 2);
    EXPECT_EQ(Num("hf"), 2);
    EXPECT_EQ(Num("lf"), 1);
    // With its flags at 0 the second face shows no edges. A table of shown edges then keeps only
    // the six entries of the first face, and none of them touches vertex 4.
    app->SetMeshFace(two, 1, Face{0, 1, 3, 2});
    GiveEdges(two, 1);
    RunClean("ne = E.EdgeCount()\nlast = E.VertexToFirstEdge(4)\n");
    EXPECT_EQ(Num("ne"), 6);
    EXPECT_EQ(Num("last"), 0);
}

TEST_F(ToolBindingTest, EdgeTableOfARandomMeshEqualsTheAccessor) {
    std::vector<Vector> v;
    for (int i = 0; i < 40; ++i) v.emplace_back(test::Uniform(0, 1), test::Uniform(0, 1), 0);
    std::vector<Face> f;
    for (int i = 0; i < 60; ++i) {
        // Corners are drawn independently, so a face may repeat a vertex and an edge may belong to
        // more than two faces. The table must agree with the accessor in those cases too.
        const int a = int(test::Uniform(0, 40)), b = int(test::Uniform(0, 40)), c = int(test::Uniform(0, 40));
        // Random visibility flags make the shown-only table differ from the full one, so both
        // settings are worth running.
        f.push_back(Face{int(test::Uniform(0, 8)), a, b, c});
    }
    const Mint m = Make(v, f);
    for (int shown : {0, 1}) {
        SCOPED_TRACE(shown);
        UTab<int> first;
        UTab<MeshEdgeHunter> edges;
        app->GetMeshEdges(m, shown, first, edges, 0, nullptr);
        GiveEdges(m, shown);
        // Packs each edge into one number. Vertices go up to 40 and faces up to 60, so two digits
        // per field never overlap: an edge from 3 to 5 with faces 2 and 0 becomes 3050200.
        RunClean(
            "L = []\n"
            "for (i = 1; i <= E.EdgeCount(); i++)\n"
            "  L[#L + 1] = (E.EdgeSrcVertex(i) * 1000000 + E.EdgeDstVertex(i) * 10000 + "
            "E.EdgeFace1(i) * 100 + E.EdgeFace2(i))\n"
            "end\n"
            "F = []\n"
            "for (i = 1; i <= E.VertexCount(); i++)\n  F[#F + 1] = E.VertexToFirstEdge(i)\nend\n");
        FzlRef* l = fz->Find("L")->Eval();
        FzlRef* fl = fz->Find("F")->Eval();
        ASSERT_TRUE(l && fl);
        ASSERT_EQ(l->Count(), edges.Count());
        // An empty table would let the loop below pass without comparing anything.
        ASSERT_GT(edges.Count(), 0);
        for (int i = 0; i < edges.Count(); ++i) {
            const MeshEdgeHunter& e = edges[i];
            FzlHold got(l->Elem(i + 1, 0));
            // The accessor is 0-based with -1 for none. Adding 1 to every field gives the script's
            // numbers and turns a missing second face into 0.
            EXPECT_EQ(got->Dbl(),
                      (e.vtx + 1) * 1e6 + (e.other + 1) * 1e4 + (e.face + 1) * 100 + (e.otherFace + 1))
                << i;
        }
        ASSERT_EQ(fl->Count(), first.Count());
        for (int i = 0; i < first.Count(); ++i) {
            FzlHold got(fl->Elem(i + 1, 0));
            // The same shift turns -1, a vertex without edges, into the script's 0.
            EXPECT_EQ(got->Dbl(), first[i] + 1) << i;
        }
    }
}

// ---- Edge accumulators ----

TEST_F(ToolBindingTest, EdgeAccumulatorNumbersDirectedEdges) {
    // The accumulator has 6 vertices. The last argument does not limit the edges: the range test
    // below passes 0 and still adds one.
    fz->Find("A")->Set(new CvxMEdAccumThing(fz, 0, 6, 18));
    RunClean(
        "A.AddEdge(1, 2)\n"
        "A.AddEdge(1, 2)\n"
        "n1 = A.EdgeCount()\n"
        "back = A.FindEdge(2, 1)\n"
        "fwd = A.FindEdge(1, 2)\n"
        "A.AddEdge(3, 5)\nA.AddEdge(3, 1)\nA.AddEdge(3, 4)\n"
        "on3 = A.NEdgesOnVertex(3)\n"
        "s1 = A.SecondVertex(3, 1)\ns2 = A.SecondVertex(3, 2)\ns3 = A.SecondVertex(3, 3)\n"
        "e1 = A.EdgeIndex(3, 1)\n"
        "g = A.GetEdge(2)\n"
        "g1 = g[1]\ng2 = g[2]\ngn = #g\n"
        "A.Reset(10, 0)\n"
        "r1 = A.EdgeCount()\nr2 = A.VertexCount()\n");
    // Entering the same edge twice keeps one entry.
    EXPECT_EQ(Num("n1"), 1);
    // Edges are directed: 1 to 2 was entered, so 2 to 1 is not found. A missing edge between valid
    // vertices gives 0, not an error.
    EXPECT_EQ(Num("back"), 0);
    EXPECT_EQ(Num("fwd"), 1);
    EXPECT_EQ(Num("on3"), 3);
    // The edges on a vertex are listed by rising second vertex (1, 4, 5), not in the order entered
    // (5, 1, 4).
    EXPECT_EQ(Num("s1"), 1);
    EXPECT_EQ(Num("s2"), 4);
    EXPECT_EQ(Num("s3"), 5);
    EXPECT_EQ(Num("e1"), 3) << "(3, 1) was the third edge entered";
    // GetEdge counts in order of entry, so edge 2 is (3, 5), the first one entered after (1, 2).
    EXPECT_EQ(Num("g1"), 3);
    EXPECT_EQ(Num("g2"), 5);
    EXPECT_EQ(Num("gn"), 2);
    // Reset drops all edges and takes its first argument as the new vertex count.
    EXPECT_EQ(Num("r1"), 0);
    EXPECT_EQ(Num("r2"), 10);

    // A clone is a deep copy.
    RunClean("A.AddEdge(2, 3)\n");
    FzlRef* a = fz->Find("A")->Eval();
    FzlHold copy(a->Clone());
    Tab<FzlRef*> args;
    FzlHold six(NewFzlDbl(fz, 6, 0));
    args.Append(six.get());
    args.Append(six.get());
    // Adds an edge from vertex 6 to itself, in the clone only.
    FzlHold none(copy->FunEval("AddEdge", args, 1));
    char name[64];
    copy->Name(name, sizeof name);
    // The name shows the vertex count and the edge count: the clone has two edges, while the
    // original must still have one.
    EXPECT_STREQ(name, "CvxMEdAccum 10,2");
    a->Name(name, sizeof name);
    EXPECT_STREQ(name, "CvxMEdAccum 10,1");
}

TEST_F(ToolBindingTest, EdgeAccumulatorRangeMessagesChangeNothing) {
    // Every case starts with 4 vertices and the one edge (1, 2). GetEdge(2) is therefore past the
    // end, and EdgeIndex(2, 1) fails because the edge leaves vertex 1, not vertex 2.
    struct Case {
        const char* call;
        const char* message;
    } cases[] = {
        {"A.AddEdge(0, 1)", "AddEdge vertex numbers out of range"},
        {"A.AddEdge(1, 5)", "AddEdge vertex numbers out of range"},
        {"q = A.FindEdge(1, 0)", "FindEdge vertex numbers out of range"},
        {"q = A.GetEdge(2)", "GetEdge edge number out of range"},
        {"q = A.GetEdge(0)", "GetEdge edge number out of range"},
        {"q = A.NEdgesOnVertex(5)", "NEdgesOnVertex vertex number out of range"},
        {"q = A.SecondVertex(3, 0)", "SecondVertex number out of range"},
        {"q = A.SecondVertex(1, 2)", "SecondVertex number out of range"},
        {"q = A.EdgeIndex(2, 1)", "EdgeIndex number out of range"},
        {"A.Reset(-1, 0)", "Reset vertex count out of range"},
        {"A.Reset(100000000, 0)", "Reset vertex count out of range"},
        {"A.AddEdge(1)", kNoFunction},
        {"A.Reset(4)", kNoFunction},
        {"A.AddEdge(1, null)", kNoFunction},
        {"q = A.Edges()", kNoFunction},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        // A fresh accumulator for each case keeps an earlier edge or Reset from affecting the
        // next.
        fz->Find("A")->Set(new CvxMEdAccumThing(fz, 0, 4, 0));
        fz->errorCount = 0;
        const test::ScriptRun r = Run(std::string("A.AddEdge(1, 2)\n") + c.call + " after = 1");
        ASSERT_TRUE(r.parsed);
        ASSERT_EQ(r.errorCount, 1);
        ASSERT_EQ(r.messages.size(), 1u);
        EXPECT_EQ(r.messages.front(), RunError(2, c.message));
        // Whether or not the run went on, the accumulator kept its one edge.
        auto* a = dynamic_cast<CvxMEdAccumThing*>(fz->Find("A")->Eval());
        ASSERT_NE(a, nullptr);
        char name[64];
        a->Name(name, sizeof name);
        EXPECT_STREQ(name, "CvxMEdAccum 4,1");
    }
}

// ---- Anamorphic compensator ----

TEST_F(ToolBindingTest, FrameCompensatorEqualsTheEngineTool) {
    const Pint moving = app->NewObj(1);
    fz->Find("V")->Set(NewFzlVector(fz, Vector(0.4, -0.3, -12), 0));
    // The frame and a non-zero distance are set before the compensators are made, to match the
    // frame 2 and the active state of the engine tool below.
    RunClean(
        "frame = 2\nObj[1].anamorphicDistance = 4\nC = Obj[1].ADFrameCompensator()\n"
        "w = C.Compensate(V)\nback = C.Decompensate(w)\nD = Obj[1].ADFrameCompensator(Obj[2])\n"
        "u = D.Compensate(V)\nsame = C == C\n");
    Transform toEngine(1.0), toScript(1.0);
    app->GetAxes(&toEngine, &toScript, 0);
    const AnamorphicDistanceCompensator direct(app, 0, toEngine, 2);
    ASSERT_TRUE(direct.active) << "a non-zero distance makes an active compensator";
    const Vector want = direct.Compensate(Vector(0.4, -0.3, -12));
    // Starting from NAN means a component that was never written cannot pass a comparison.
    double c[3] = {NAN, NAN, NAN};
    FzlRef* w = fz->Find("w")->Eval();
    ASSERT_TRUE(w && w->Components(c) == 3);
    // Exact equality is wanted, because the binding should do the same arithmetic as the engine
    // tool on the same input.
    EXPECT_EQ(c[0], want.x);
    EXPECT_EQ(c[1], want.y);
    EXPECT_EQ(c[2], want.z);
    FzlRef* back = fz->Find("back")->Eval();
    ASSERT_TRUE(back && back->Components(c) == 3);
    // Decompensating only undoes the change to within rounding, hence the tolerance.
    EXPECT_NEAR(c[0], 0.4, 1e-9);
    EXPECT_NEAR(c[2], -12, 1e-9);
    Transform t(1.0);
    // For a compensator made relative to Obj[2], the reference is that object's transform at frame
    // 2 combined with the axis conversion.
    app->GetObjTrans(moving, 2, t);
    const Vector viaObject =
        AnamorphicDistanceCompensator(app, 0, toEngine * t, 2).Compensate(Vector(0.4, -0.3, -12));
    FzlRef* u = fz->Find("u")->Eval();
    ASSERT_TRUE(u && u->Components(c) == 3);
    EXPECT_EQ(c[0], viaObject.x);
    EXPECT_EQ(c[2], viaObject.z);
    EXPECT_EQ(Num("same"), 1);
    FzlRef* cv = fz->Find("C")->Eval();
    char name[64];
    cv->Name(name, sizeof name);
    // The name carries the 0-based object number and the frame the compensator was made for.
    EXPECT_STREQ(name, "CvxADCompensator 0 f2");

    // A number in place of the object and a surplus second argument are both refused with the same
    // message.
    for (const char* call :
         {"q = Obj[1].ADFrameCompensator(3)", "q = Obj[1].ADFrameCompensator(Obj[2], 1)"}) {
        SCOPED_TRACE(call);
        fz->errorCount = 0;
        const test::ScriptRun r = Run(std::string(call) + " after = 1");
        ASSERT_EQ(r.messages.size(), 1u);
        EXPECT_EQ(r.messages[0], RunError(1, "optional arg must be a mesh or moving object"));
    }
    fz->errorCount = 0;
    // A number where a vector belongs matches no method, so the general call error appears.
    const test::ScriptRun r = Run("q = C.Compensate(1) after = 1");
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0], RunError(1, kNoFunction));
}

// ---- Tag detector ----

TEST_F(ToolBindingTest, TagDetectorReadsNothingAndRefusesWrites) {
    // Reading an attribute and calling Analyze must both give nothing without an error, since
    // RunClean has to succeed.
    RunClean("D = Scene.AprilTagDetector(3)\nk = D.family\nr = D.Analyze(1)\nsame = D == D\n");
    EXPECT_TRUE(Empty("k"));
    EXPECT_TRUE(Empty("r"));
    EXPECT_EQ(Num("same"), 1);
    FzlRef* d = fz->Find("D")->Eval();
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->ClassName(), "CvxAprilTagDetector");
    FzlHold copy(d->Clone());
    // A detector equals itself, but its clone compares as different.
    EXPECT_NE(d->Compare(copy.get()), 0);
    fz->errorCount = 0;
    const test::ScriptRun r = Run("D.family = 2 after = 1");
    ASSERT_FALSE(r.messages.empty());
    // Only part of the message is looked for, so its prefix and line number are left open.
    EXPECT_NE(r.messages.front().find("the tag detector is not available in this build"), std::string::npos)
        << r.messages.front();
    EXPECT_TRUE(Empty("after"));
}

}  // namespace
}  // namespace tool_bindings_test
