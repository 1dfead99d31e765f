// Evaluation against Python's: random number expressions (+ - * / %, prefix
// - and +, "**" with a parenthesised left operand, one comparison, '!', &&
// and ||, parentheses) are run here and by /usr/bin/python3's eval of the
// same expression written in Python, and the two doubles must agree to the
// last bit. Python spells out what this language does differently:
// comparisons and the logical operators give 1.0 or 0.0, and % is the
// remainder of the operands rounded half to even (math.fmod of the rounded
// values; an integer remainder has no negative zero). Expressions where
// Python raises (division by zero, overflow, a complex power, a remainder
// without an integer result) are left out.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/script/fizlet.h"
#include "engine/script/tests/script_fixture.h"
#include "testsupport/script_runner.h"
#include "testsupport/testsupport.h"

namespace corvex::test {
namespace {

struct PyText {
    std::string ours, py;
};

class NumberExpressions {
public:
    explicit NumberExpressions(std::mt19937_64& rng) : rng_(rng) {}
    PyText Make() { return Or(2); }

private:
    int Pick(int n) { return static_cast<int>(rng_() % static_cast<uint64_t>(n)); }
    static PyText Truth(const std::string& ours, const std::string& cond) {
        return {ours, "(1.0 if " + cond + " else 0.0)"};
    }
    PyText Or(int d) {
        PyText t = And(d);
        for (int n = Pick(5) == 0 ? 1 : 0; n > 0; --n) {
            PyText r = And(d);
            t = Truth(t.ours + " || " + r.ours, "(" + t.py + ") or (" + r.py + ")");
        }
        return t;
    }
    PyText And(int d) {
        PyText t = Not(d);
        for (int n = Pick(5) == 0 ? 1 : 0; n > 0; --n) {
            PyText r = Not(d);
            t = Truth(t.ours + " && " + r.ours, "(" + t.py + ") and (" + r.py + ")");
        }
        return t;
    }
    PyText Not(int d) {
        PyText t = Compare(d);
        if (Pick(6) == 0) t = {"! " + t.ours, "(0.0 if (" + t.py + ") else 1.0)"};
        return t;
    }
    PyText Compare(int d) {
        static const char* const kOps[] = {"<", ">", "==", "<=", ">=", "!="};
        PyText t = Sum(d);
        if (Pick(4) == 0) {
            const char* op = kOps[Pick(6)];
            PyText r = Sum(d);
            t = Truth(t.ours + " " + op + " " + r.ours, "(" + t.py + ") " + op + " (" + r.py + ")");
        }
        return t;
    }
    PyText Sum(int d) {
        PyText t = Term(d);
        for (int n = Pick(3); n > 0; --n) {
            const char* op = Pick(2) ? "+" : "-";
            PyText r = Term(d);
            t = {t.ours + " " + op + " " + r.ours, "(" + t.py + ") " + op + " (" + r.py + ")"};
        }
        return t;
    }
    PyText Term(int d) {
        PyText t = Unary(d);
        for (int n = Pick(3); n > 0; --n) {
            const int k = Pick(3);
            // A remainder mostly by a whole number, so that few round to 0.
            PyText r = k == 2 && Pick(3) ? Whole() : Unary(d);
            if (k == 2)
                t = {t.ours + " % " + r.ours, "rem(" + t.py + ", " + r.py + ")"};
            else
                t = {t.ours + (k ? " / " : " * ") + r.ours,
                     "(" + t.py + (k ? ") / (" : ") * (") + r.py + ")"};
        }
        return t;
    }
    PyText Unary(int d) {
        PyText t = Power(d);
        const int k = Pick(5);
        if (k == 0) t = {"- " + t.ours, "-(" + t.py + ")"};
        if (k == 1) t = {"+ " + t.ours, "+(" + t.py + ")"};
        return t;
    }
    PyText Power(int d) {
        if (d == 0 || Pick(8) != 0) return Primary(d);
        PyText base = Or(d - 1);
        PyText exp = Pick(3) ? Number() : Paren(d - 1);
        return {"(" + base.ours + ") ** " + exp.ours, "pw(" + base.py + ", " + exp.py + ")"};
    }
    PyText Paren(int d) {
        PyText inner = Or(d);
        return {"(" + inner.ours + ")", "(" + inner.py + ")"};
    }
    PyText Primary(int d) {
        if (d > 0 && Pick(4) == 0) return Paren(d - 1);
        return Number();
    }
    // Literals in several shapes; Python reads each as a float.
    PyText Number() {
        char buf[64];
        switch (Pick(5)) {
            case 0:
                std::snprintf(buf, sizeof buf, "%d", Pick(21));
                break;
            case 1:
                std::snprintf(buf, sizeof buf, "%d.%d", Pick(40), Pick(8) * 125);
                break;
            case 2:
                std::snprintf(buf, sizeof buf, "%.17g", Unit() * 1000);
                break;
            case 3:
                std::snprintf(buf, sizeof buf, "%.17g", Unit() * 1e-4);
                break;
            default:
                // Now and then one near the end of the range, so that products overflow.
                std::snprintf(buf, sizeof buf, "%.17g",
                              std::ldexp(1 + Unit(), Pick(6) ? Pick(120) - 60 : 1000 + Pick(23)));
        }
        std::string ours = buf;
        std::string py = ours.find_first_of(".e") == std::string::npos ? ours + ".0" : ours;
        return {ours, py};
    }
    PyText Whole() {
        std::string n = std::to_string(1 + Pick(12));
        return Pick(3) ? PyText{n, n + ".0"} : PyText{"- " + n, "-(" + n + ".0)"};
    }
    double Unit() { return static_cast<double>(rng_() >> 11) * 0x1p-53; }

    std::mt19937_64& rng_;
};

const char* kPythonEval = R"py(
import math, struct, sys
def rem(a, b):
    x, y = round(a), round(b)
    lo, hi = -2**31, 2**31 - 1
    if not (lo <= x <= hi and lo <= y <= hi) or y == 0 or (x == lo and y == -1):
        raise ArithmeticError("no integer remainder")
    return math.fmod(x, y) + 0.0
def pw(a, b):
    r = a ** b
    if isinstance(r, complex):
        raise ArithmeticError("complex")
    return r
for line in sys.stdin:
    try:
        v = eval(line, {"rem": rem, "pw": pw})
        if not isinstance(v, float):
            raise TypeError("not a float: %r" % (v,))
        print("%016x" % struct.unpack("<Q", struct.pack("<d", v))[0])
    except (ArithmeticError, ValueError):
        print("skip")
)py";

uint64_t DoubleBits(double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

using EvalPythonPeerTest = ScriptTest;

TEST_F(EvalPythonPeerTest, RandomNumberExpressionsGivePythonsDoubleToTheLastBit) {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
    NumberExpressions make(Rng());
    std::vector<PyText> exprs;
    std::string input;
    for (int i = 0; i < 4000; ++i) {
        exprs.push_back(make.Make());
        input += exprs.back().py + "\n";
    }
    std::istringstream py(RunPython(kPythonEval, {}, input));
    int compared = 0, inexact = 0, nonFinite = 0;
    for (const PyText& e : exprs) {
        std::string want;
        ASSERT_TRUE(std::getline(py, want)) << "Python's answers ended early";
        if (want == "skip") continue;
        if (compared == 1000) break;
        Fizlet f(nullptr, 1);
        ScriptRun run = RunScript(&f, "r = " + e.ours);
        ASSERT_TRUE(run.parsed) << e.ours;
        EXPECT_TRUE(run.messages.empty()) << e.ours << "\n" << (run.messages.empty() ? "" : run.messages[0]);
        const double got = f.Find("r")->Dbl();
        char gotHex[32];
        std::snprintf(gotHex, sizeof gotHex, "%016llx", static_cast<unsigned long long>(DoubleBits(got)));
        EXPECT_EQ(gotHex, want) << e.ours << "\n" << e.py << "\ngot " << got;
        inexact += got != std::nearbyint(got);
        nonFinite += !std::isfinite(got);
        ++compared;
    }
    EXPECT_EQ(compared, 1000) << "too many expressions left out";
    // The results are not all small integers: fractions and overflows came up.
    EXPECT_GT(inexact, 200);
    EXPECT_GT(nonFinite, 0);
    for (const char* op :
         {" || ", " && ", "! ", " < ", " == ", " + ", " - ", " * ", " / ", " % ", ") ** ", "- "}) {
        int uses = 0;
        for (const PyText& e : exprs) uses += e.ours.find(op) != std::string::npos;
        EXPECT_GT(uses, 30) << op;
    }
}

}  // namespace
}  // namespace corvex::test
