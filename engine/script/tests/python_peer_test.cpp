// Operator precedence and grouping against Python's parser: random
// expressions over numbers, names, + - * / %, prefix - and +, single
// comparisons, '!', && and || and parentheses, written once in each
// language. Python's and/or chains are unfolded to the left, as this grammar
// groups them. (No "**": Python groups it to the right; no bit operators:
// their precedence differs.)

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/script/tests/parse_fixture.h"
#include "testsupport/testsupport.h"

namespace corvex::test {
namespace {

// Makes random expressions in two spellings at once, parses the script spelling here and the
// Python spelling in Python, and compares both trees as fully bracketed prefix text.
// ExpressionMaker descends through one method per precedence level, so the text it writes leaves
// the grouping to each parser except where Primary adds parentheses. ReadTree turns the printed
// tree back into nodes, and Canonical writes those nodes in the form the embedded Python program
// prints. Answers are paired with expressions by position alone, so the Python side must print one
// line per input line, in order.
const char* const kNames[] = {"a", "b", "c", "d", "e2", "abc", "_u"};

struct Text {
    std::string ours, py;
};

class ExpressionMaker {
public:
    explicit ExpressionMaker(std::mt19937_64& rng) : rng_(rng) {}
    Text Make() { return Or(3); }

private:
    int Pick(int n) { return static_cast<int>(rng_() % static_cast<uint64_t>(n)); }
    // The spaces keep a binary operator and a following prefix sign apart: the text is "a - - b",
    // with no "--" in it.
    static Text Join(const Text& a, const char* ours, const char* py, const Text& b) {
        return {a.ours + " " + ours + " " + b.ours, a.py + " " + py + " " + b.py};
    }
    Text Or(int d) {
        Text t = And(d);
        // Two times in three, and at depth 0 without drawing a number, the chain is a single
        // operand; otherwise one or two more follow.
        for (int n = d > 0 && Pick(3) == 0 ? 1 + Pick(2) : 0; n > 0; --n) t = Join(t, "||", "or", And(d));
        return t;
    }
    Text And(int d) {
        Text t = Not(d);
        for (int n = d > 0 && Pick(3) == 0 ? 1 + Pick(2) : 0; n > 0; --n) t = Join(t, "&&", "and", Not(d));
        return t;
    }
    Text Not(int d) {
        Text t = Compare(d);
        // Python reads "not a < b" as not (a < b), so the trees agree only if '!' also takes the
        // whole comparison.
        if (Pick(5) == 0) t = {"! " + t.ours, "not " + t.py};
        return t;
    }
    Text Compare(int d) {
        static const char* const kOps[] = {"<", ">", "==", "<=", ">=", "!="};
        Text t = Sum(d);
        // One comparison at most: Python reads "a < b < c" as a single Compare node with two
        // operators, which the assert in its program refuses.
        if (Pick(3) == 0) {
            const char* op = kOps[Pick(6)];
            t = Join(t, op, op, Sum(d));
        }
        return t;
    }
    Text Sum(int d) {
        Text t = Term(d);
        for (int n = Pick(2) ? Pick(3) : 0; n > 0; --n) {
            const char* op = Pick(2) ? "+" : "-";
            t = Join(t, op, op, Term(d));
        }
        return t;
    }
    Text Term(int d) {
        Text t = Unary(d);
        for (int n = Pick(2) ? Pick(3) : 0; n > 0; --n) {
            // Steps into the literal: a pick of 1 points at "/%", and the one-character string
            // below keeps just "/".
            const char* op = "*/%" + Pick(3);
            std::string o(op, 1);
            t = Join(t, o.c_str(), o.c_str(), Unary(d));
        }
        return t;
    }
    Text Unary(int d) {
        Text t = Primary(d);
        int k = Pick(6);
        if (k == 0) t = {"- " + t.ours, "- " + t.py};
        if (k == 1) t = {"+ " + t.ours, "+ " + t.py};
        return t;
    }
    Text Primary(int d) {
        // At depth 0 the parenthesised case cannot be picked, which ends the recursion through Or.
        int k = Pick(d > 0 ? 4 : 3);
        if (k == 0) {
            std::string n = std::to_string(Pick(100));
            return {n, n};
        }
        if (k == 1) {
            // Gives quarters such as "12.50". They are exact in binary and have at most four
            // significant digits, so Python's %g loses nothing.
            std::string n = std::to_string(Pick(40)) + "." + std::to_string(Pick(4) * 25);
            return {n, n};
        }
        if (k == 2) {
            std::string n = kNames[Pick(7)];
            return {n, n};
        }
        Text inner = Or(d - 1);
        return {"(" + inner.ours + ")", "(" + inner.py + ")"};
    }
    std::mt19937_64& rng_;
};

// One node of a printed tree.
struct Node {
    std::string label, address;
    std::vector<std::unique_ptr<Node>> children;
};

// Expects one node per line, three spaces of indent per level, parents before children. path[i] is
// the open node at depth i; the tree owns the nodes and path only points at them.
std::unique_ptr<Node> ReadTree(const std::string& dump) {
    std::istringstream in(dump);
    std::vector<Node*> path;
    std::unique_ptr<Node> root;
    for (std::string line; std::getline(in, line);) {
        size_t indent = line.find_first_not_of(' ');
        int depth = static_cast<int>(indent / 3);
        auto n = std::make_unique<Node>();
        std::string body = line.substr(indent);
        size_t open = body.rfind(" [");
        n->label = open == std::string::npos ? body : body.substr(0, open);
        // For "Container [0x1]", open is 9 and the size 15, so three characters from position 11
        // are kept: "0x1".
        if (open != std::string::npos) n->address = body.substr(open + 2, body.size() - open - 3);
        Node* raw = n.get();
        if (depth == 0) {
            root = std::move(n);
        } else {
            path[depth - 1]->children.push_back(std::move(n));
        }
        // Closes the previous line's node and its ancestors down to this depth, so that raw lands
        // at index depth.
        path.resize(depth);
        path.push_back(raw);
    }
    return root;
}

// The canonical form shared with the Python side.
std::string Canonical(const Node& n, const std::map<std::string, std::string>& cells) {
    auto kid = [&](int i) { return Canonical(*n.children.at(i), cells); };
    const std::string& l = n.label;
    // Must come before the general "Op. " test, which would write ":=" where Python's side writes
    // "=".
    if (l == "Op. :=") return "(= " + kid(0) + " " + kid(1) + ")";
    // Only the first child is followed, which is why the test checks that the root has exactly
    // one.
    if (l == "Eval" || l == "StmtList") return kid(0);
    if (l == "Container") {
        auto it = cells.find(n.address);
        return it == cells.end() ? "?cell" : it->second;
    }
    if (l.rfind("Double ", 0) == 0) return l.substr(7);
    if (l.rfind("UOp. ", 0) == 0) {
        std::string op = l.substr(5);
        // The "u" keeps a prefix sign, "(u- a)", distinct from the binary "(- a b)".
        return "(" + (op == "!" ? op : "u" + op) + " " + kid(0) + ")";
    }
    if (l.rfind("Op. ", 0) == 0) return "(" + l.substr(4) + " " + kid(0) + " " + kid(1) + ")";
    if (l == "Condit &&" || l == "Condit ||") return "(" + l.substr(7) + " " + kid(0) + " " + kid(1) + ")";
    return "?" + l;
}

const char* kPythonCanonical = R"py(
import ast, sys
BIN = {ast.Add: "+", ast.Sub: "-", ast.Mult: "*", ast.Div: "/", ast.Mod: "%"}
UN = {ast.USub: "u-", ast.UAdd: "u+", ast.Not: "!"}
CMP = {ast.Lt: "<", ast.Gt: ">", ast.Eq: "==", ast.LtE: "<=", ast.GtE: ">=", ast.NotEq: "!="}
BOOL = {ast.And: "&&", ast.Or: "||"}
def c(n):
    if isinstance(n, ast.BinOp):
        return "(%s %s %s)" % (BIN[type(n.op)], c(n.left), c(n.right))
    if isinstance(n, ast.UnaryOp):
        return "(%s %s)" % (UN[type(n.op)], c(n.operand))
    if isinstance(n, ast.BoolOp):
        acc = c(n.values[0])
        for v in n.values[1:]:
            acc = "(%s %s %s)" % (BOOL[type(n.op)], acc, c(v))
        return acc
    if isinstance(n, ast.Compare):
        assert len(n.ops) == 1
        return "(%s %s %s)" % (CMP[type(n.ops[0])], c(n.left), c(n.comparators[0]))
    if isinstance(n, ast.Name):
        return n.id
    if isinstance(n, ast.Constant):
        return "%g" % n.value
    raise SystemExit("unexpected node " + ast.dump(n))
for line in sys.stdin:
    a = ast.parse(line).body[0]
    print("(= %s %s)" % (a.targets[0].id, c(a.value)))
)py";

using PythonPeerTest = ParseTest;

TEST_F(PythonPeerTest, ExpressionTreesMatchPythons) {
    ExpressionMaker make(Rng());
    std::vector<Text> exprs;
    std::string pyInput;
    for (int i = 0; i < 1000; ++i) {
        exprs.push_back(make.Make());
        pyInput += "x = " + exprs.back().py + "\n";
    }
    std::istringstream py(RunPython(kPythonCanonical, {}, pyInput));
    std::map<std::string, std::string> cells;
    char address[32];
    for (const char* n : {"x", "a", "b", "c", "d", "e2", "abc", "_u"}) {
        // Taken once, before the first parse: the comparison relies on each name keeping the same
        // cell through all 1000 parses.
        std::snprintf(address, sizeof address, "%p", static_cast<void*>(fz->Find(n)));
        cells[address] = n;
    }
    int compared = 0;
    for (const Text& e : exprs) {
        std::string want;
        ASSERT_TRUE(std::getline(py, want)) << "Python's answers ended early";
        ASSERT_TRUE(Parse("x = " + e.ours)) << e.ours;
        std::unique_ptr<Node> root = ReadTree(Dump());
        ASSERT_EQ(root->children.size(), 1u) << e.ours;
        EXPECT_EQ(Canonical(*root, cells), want) << e.ours;
        ++compared;
    }
    EXPECT_EQ(compared, 1000);
    // Every operator came up many times.
    for (const char* op :
         {" || ", " && ", "! ", " < ", " != ", " + ", " - ", " * ", " / ", " % ", "- ", "+ ", "("}) {
        int uses = 0;
        // Adds one per expression containing the text, however often it occurs there.
        for (const Text& e : exprs) uses += e.ours.find(op) != std::string::npos;
        EXPECT_GT(uses, 20) << op;
    }
    EXPECT_TRUE(messages.texts.empty());
}

}  // namespace
}  // namespace corvex::test
