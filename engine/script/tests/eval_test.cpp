// Scripts run end to end: operators, assignments, subscripts, statements,
// loops and functions, checked by the variables they leave and the messages
// they show.

#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/script/fizlet.h"
#include "engine/script/parse_driver.h"
#include "engine/script/tests/script_fixture.h"
#include "engine/script/values.h"
#include "testsupport/script_runner.h"

namespace corvex::test {
namespace {

std::string RunError(int line, const std::string& msg) {
    return "Run-time error, line " + std::to_string(line) + ", " + msg + "\n";
}

// A script function standing in for the scene's "Shutdown": it leaves code
// 11 when its argument rounds to nonzero, else 10.
class ShutdownDouble : public FzlRef {
public:
    explicit ShutdownDouble(Fizlet* f) { fizlet = f; }
    FzlRef* Clone() override { return new ShutdownDouble(fizlet); }
    const char* ClassName() override { return "Shutdown"; }
    int Kind() override { return kFzlCallable; }
    FzlRef* FunEval(const char*, Tab<FzlRef*>& args, int) override {
        const int code =
            args.Count() && args[0] && FzlRound(args[0]->Dbl()) ? kFlowShutdownNonzero : kFlowShutdown;
        if (fizlet->flow <= 9) fizlet->flow = code;
        return nullptr;
    }
};

// A scene item as far as new, delete and the for-each loop see it.
class ItemDouble : public FzlRef {
public:
    explicit ItemDouble(int marked, int* deletes = nullptr) : marked_(marked), deletes_(deletes) {}
    FzlRef* Clone() override { return new ItemDouble(marked_, deletes_); }
    FzlRef* Eval() override { return this; }
    const char* ClassName() override { return "Item"; }
    int Kind() override { return kFzlObject; }
    int WillDelete() override { return marked_; }
    FzlRef* OpNew() override { return NewFzlDbl(fizlet, 42, 0); }
    int OpDelete() override {
        if (deletes_) ++*deletes_;
        return 1;
    }

private:
    int marked_;
    int* deletes_;
};

// A callee that takes its arguments unevaluated: it keeps their class names.
class RawDouble : public FzlRef {
public:
    explicit RawDouble(std::vector<std::string>& seen) : seen_(seen) {}
    FzlRef* Clone() override { return new RawDouble(seen_); }
    const char* ClassName() override { return "Raw"; }
    int Kind() override { return kFzlCallable; }
    int RawArgs() override { return 1; }
    FzlRef* FunEval(const char*, Tab<FzlRef*>& args, int) override {
        for (FzlRef* a : args) seen_.push_back(a ? a->ClassName() : "(null)");
        return NewFzlDbl(fizlet, args.Count(), 0);
    }

private:
    std::vector<std::string>& seen_;
};

class EvalTest : public ScriptTest {
protected:
    ScriptRun Run(const std::string& text) { return RunScript(fz, text); }
    double Num(const char* name) { return fz->Find(name)->Dbl(); }
    std::string Text(const char* name) {
        char* s = fz->Find(name)->Str(nullptr, 0);
        std::string out = s ? s : "(none)";
        std::free(s);
        return out;
    }
    bool Empty(const char* name) { return fz->Find(name)->Eval() == nullptr; }
    std::vector<double> Comps(const char* name) {
        double c[12];
        FzlRef* v = fz->Find(name)->Eval();
        int n = v ? v->Components(c) : 0;
        return std::vector<double>(c, c + n);
    }
    void Put(const char* name, FzlRef* v) { StoreThrough(fz->Find(name), v); }
};

struct NumberCase {
    const char* script;
    double want;  // of the variable r
};

TEST_F(EvalTest, ScriptsAndTheirResults) {
    const NumberCase cases[] = {
        {"function fib(n) if (n < 2) return n end return fib(n - 1) + fib(n - 2) end r = fib(20)", 6765},
        // Dynamic scoping: show() reads the x of whichever caller made it local.
        {"function show() return x end function a() local x x = 1 return show() end\n"
         "function b(x) return show() end x = 0 r = a() * 10 + b(7) + 100 * x",
         17},
        // Each call finds its own n again after the inner call.
        {"function f(n) local t t = 0 if (n > 0) t = f(n - 1) end return n * 100 + t end r = f(3)", 600},
        {"r = 7 % 3", 1},
        {"r = -7 % 3", -1},
        {"r = 7.6 % 3", 2},
        {"r = 1 << 33", 2},
        {"r = -8 >> 1", -4},
        {"r = 2.5 & 3", 2},
        {"r = 6 | 9", 15},
        {"r = 6 ^ 3", 5},
        {"r = ~5", -6},
        {"r = 2 ** 10", 1024},
        {"r = 1 << -1", -2147483648.0},  // a count taken modulo 32: 31
        {"r = 10 < \"9\"", 1},
        {"r = 0.1 == \"0.1\"", 1},
        {"r = \"abc\" < \"abd\"", 1},
        {"r = \"ab\" < \"abc\"", 1},
        {"r = \"12\" + 1", 13},
        {"r = !0", 1},
        {"r = !\"abc\"", 1},
        {"x = \"12abc\" x += 1 r = x", 13},
        {"x = 6 x &= 3 r = x", 2},
        {"x = 6 x /= 4 r = x", 1.5},
        {"x = 1 a = x++ r = a * 10 + x", 12},
        {"x = 1 a = ++x r = a * 10 + x", 22},
        {"x = 1 a = x-- b = --x r = a * 100 + b * 10 + x", 100 - 10 - 1},
        {"r = (1 ? 5 : 6) + (0 ? 50 : 60)", 65},
        {"x = 0 r = 1 || (x = 1) r = r + 10 * (0 && (x = 1)) + 100 * x", 1},
        {"function f() called = 1 return 1 end r = (0 && f()) + 10 * called", 0},
        {"x = [] x[1] = 5 r = #x * 10 + x[1]", 15},
        {"x[1] = 5 r = #x * 10 + x[1]", 15},
        {"x = [5] x[2] = 6 r = #x * 10 + x[2]", 26},
        {"x = [[1, 2]] y = x[1] x[1][1] = 9 r = y[1] * 10 + x[1][1]", 19},
        {"L = [\"a\": 1, \"b\": 2] L[\"b\"] = 5 L[\"c\"] = 7 r = L[\"b\"] * 10 + L[\"c\"] + 100 * #L", 357},
        {"abc = 4 r = $(\"ab\" \"c\")", 4},
        {"n = \"isKeyed\" L = [\"a\": 1, 2] r = L.$n", 1},
        {"function f() return L end L = [1, 2] m = f() m[1] = 9 r = L[1] * 10 + m[1]", 19},
        {"function twice(v) return 2 * v end g = twice r = g(4)", 8},
        // A function out of a list or returned by another is a copy that
        // takes its arguments and reads and writes the globals as the original.
        {"function sq(x) return x * x end x = 100 l = [sq] g = l[1] r = g(3) + x", 109},
        {"function sq(x) return x * x end function mk() return sq end x = 100 h = mk() r = h(4)", 16},
        {"function sq(x) return x * x end function mk() return [sq] end l = mk() g = l[1] r = g(5)", 25},
        {"function inc() r = r + 1 end m = [inc] k = m[1] k() k()", 2},
        {"L = [\"a\": 1, \"b\": 2] r = L.index(\"b\") * 10 + L.contains(\"c\")", 20},
        {"r = (0 / 0 ? 1 : 2)", 1},
        {"x = 1 local x x = 2 r = x", 2},
        // A function that replaces its own variable runs on to its end.
        {"function f() f = 0 local f x = 1 return 5 end r = f() + x + f", 6},
        // An indirect name stands for the value, so a variable cannot come to hold its own cell.
        {"x = 3 x = $\"x\" x = $\"x\" r = x + 1", 4},
        {"for (i = 0; i < 5; i++) if (i % 2) continue end r = r + i end", 6},
        {"for (;;) r++ if (r == 5) break end end", 5},
        {"r = 0 while (r < 7) r += 2 end", 8},
        {"i = 0 for (; i < 4;) i++ end r = i", 4},
        {"function f() for (i = 0;; i++) if (i == 4) return i end end end r = f()", 4},
        {"for (e in [3, 4, 5]) r = r * 10 + e end", 345},
        {"for (e in []) r = 1 end r = r + 2", 2},
        {"n = 0 / 0 if (n) r = 1 else r = 2 end", 1},
        {"n = 0 / 0 for (; n;) r++ if (r == 3) break end end", 3},
        {"r = 1 break r = 2", 1},
        {"function f() r = 1 break r = 2 end f() r = r + 10", 11},
        {"if (0) r = 1 elseif ((c = c + 1) > 0) r = 2 elif ((d = 1) > 0) r = 3 else r = 4 end r = r * 10 + c "
         "+ d",
         21},
        {"if (0) r = 1 elseif (0) r = 2 else r = 4 end", 4},
    };
    for (const NumberCase& c : cases) {
        Fizlet* keep = fz;
        fz = new Fizlet(nullptr, 1);
        ScriptRun run = Run(c.script);
        EXPECT_TRUE(run.parsed) << c.script;
        EXPECT_EQ(Num("r"), c.want) << c.script;
        EXPECT_TRUE(run.messages.empty()) << c.script << "\n"
                                          << (run.messages.empty() ? "" : run.messages[0]);
        EXPECT_EQ(run.errorCount, 0) << c.script;
        delete fz;
        fz = keep;
    }
}

TEST_F(EvalTest, ScopesAndCopies) {
    Run("x = 0 function show() return x end function a() local x x = 1 return show() end\n"
        "r = a() s = x\n"
        "for (i = 0; i < 3; i++) local x seen = (seen \"[\" x \"]\") x = i end after = x\n"
        "y = 1 local y y = 2 inside = y");
    EXPECT_EQ(Num("r"), 1);
    EXPECT_EQ(Num("s"), 0);
    // A local in a loop body is empty every time round; the outer value returns.
    EXPECT_EQ(Text("seen"), "[][][]");
    EXPECT_EQ(Num("after"), 0);
    // An outermost local lasts until the script's end, then the old value is back.
    EXPECT_EQ(Num("inside"), 2);
    EXPECT_EQ(Num("y"), 1);
    EXPECT_TRUE(messages.texts.empty());
}

TEST_F(EvalTest, ConcatenationAndOutput) {
    ScriptRun run =
        Run("r = (1.5 \"abc\") \"x\" ; \"y\" ; 1e20 ; fib(1) ; nothing = 0\n"
            "function fib(n) return n end");
    EXPECT_EQ(Text("r"), "1.5abc");
    // Output statements write their texts directly one after the other.
    EXPECT_EQ(run.output, "xy1e+201");
    EXPECT_TRUE(run.messages.empty());

    // Without an output file an output statement writes and reports nothing.
    Fizlet bare(nullptr, 1);
    const std::string text = "\"x\" r = 1";
    FzlRef* program = ParseScript(&bare, text.data(), text.size());
    ASSERT_TRUE(program);
    program->Eval();
    program->Release();
    EXPECT_EQ(bare.Find("r")->Dbl(), 1);
    EXPECT_EQ(bare.errorCount, 0);
}

TEST_F(EvalTest, ListElementsAssignedOutOfRangeChangeNothing) {
    ScriptRun run = Run("x = [5]\nx[3] = 5 after = 1");
    ASSERT_EQ(run.messages.size(), 2u);
    // A value's own errors carry the line it was made at.
    EXPECT_EQ(run.messages[0], RunError(1, "Object list index out of bounds"));
    EXPECT_EQ(run.messages[1], RunError(2, "Can't assign to this object"));
    EXPECT_EQ(fz->Find("x")->Count(), 1);
    EXPECT_EQ(fz->Find("x")->Elem(1, 0)->Dbl(), 5);
    EXPECT_TRUE(Empty("after"));
}

TEST_F(EvalTest, VectorsAnswerOperatorsAndComparisons) {
    Put("v", NewFzlVector(fz, Vector(1, 2, 3), 0));
    Put("w", NewFzlVector(fz, Vector(1, 2, 3), 0));
    Put("u", NewFzlVector(fz, Vector(0, 1, 0), 0));
    ScriptRun run =
        Run("same = v == w differ = v != u num = v == 1 sum = v + u neg = -v\n"
            "bad = ~v old = v v.x = 7 x = v.x");
    EXPECT_EQ(Num("same"), 1);
    EXPECT_EQ(Num("differ"), 1);
    EXPECT_EQ(Num("num"), 0);
    EXPECT_EQ(Comps("sum"), (std::vector<double>{1, 3, 3}));
    EXPECT_EQ(Comps("neg"), (std::vector<double>{-1, -2, -3}));
    // '~' reports and still negates.
    EXPECT_EQ(Comps("bad"), (std::vector<double>{-1, -2, -3}));
    EXPECT_EQ(run.messages,
              std::vector<std::string>{RunError(2, "Negate is the only unary operation on a vector")});
    EXPECT_TRUE(Empty("x"));  // the error stopped the run after its statement

    delete fz;
    fz = new Fizlet(nullptr, 1);
    Put("v", NewFzlVector(fz, Vector(1, 2, 3), 0));
    run = Run("old = v v.x = 7 x = v.x less = v < 1");
    // Attribute assignment replaces the variable's vector; other holders keep
    // the old one. '<' against a number is refused.
    EXPECT_EQ(Num("x"), 7);
    EXPECT_EQ(Comps("old"), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(run.messages, std::vector<std::string>{RunError(1, "Mismatched comparison operands")});
    EXPECT_TRUE(Empty("less"));
}

struct ErrorCase {
    const char* script;
    std::vector<std::string> messages;
    double r;  // r's value afterwards (NaN: empty)
};

TEST_F(EvalTest, ErrorsCarryTheirLineAndStopAtTheNextStatement) {
    const double none = NAN;
    const ErrorCase cases[] = {
        // The remainders without an integer result, and operands beyond 32 bits (clamped).
        {"x = 1\nr = 5 % 0.4 after = 1", {RunError(2, "Bad BinryOp argument")}, 0},
        {"r = (0 - 2147483647 - 1) % -1 after = 1", {RunError(1, "Bad BinryOp argument")}, 0},
        {"r = (4294967296 & 4294967295) + (-1e300 >> 0) + (0 / 0 | 0) after = 0",
         {},
         2147483647.0 - 2147483648.0},
        {"function f(a) ran = 1 return a end\n\nr = f(1, 2) after = 1",
         {RunError(3, "Wrong number of arguments supplied")},
         none},
        {"r = 1\nq = nothere(r = 2) after = 1",
         {RunError(2, "Call to an undefined function 'nothere'\n")},
         2},
        {"r = x.foo() after = 1", {RunError(1, "Call to a non-function")}, none},
        {"r = [1] + 1 after = 1", {RunError(1, "Call, but not a function, or no member functions")}, none},
        {"x = [1]\nr = x[[1]] after = 1", {RunError(2, "improper index type")}, none},
        {"r = #5 after = 1", {RunError(1, "Not an object list")}, 0},
        {"x = 1 delete x after = 1", {RunError(1, "Can't delete this type of object")}, none},
        {"x = 1 r = new x after = 1", {RunError(1, "Operator new not supported for this object")}, none},
        {"s = \"abc\"\n s.len = 3 after = 1",
         {RunError(1, "Can't change attribute, or unknown attribute"),
          RunError(2, "Can't assign to this object")},
         none},
        {"r = 1 < [1] after = 1", {RunError(1, "Mismatched comparison operands")}, none},
        {"r = 1 < x after = 1", {RunError(1, "Bad CompareOp argument")}, none},
        {"r = -x after = 1", {RunError(1, "Bad UnryOp argument after Eval")}, none},
        {"[1, 2] after = 1", {RunError(1, "can not convert to string")}, none},
        {"for (i = 0; i < 3; i++) r = i % 0 end after = 1", {RunError(1, "Bad BinryOp argument")}, 0},
        // A script recursing without end stops with an error instead of running out of stack.
        {"function f(n) return f(n + 1) end\nr = f(0) after = 1",
         {RunError(1, "Function calls nested too deeply")},
         none},
    };
    for (const ErrorCase& c : cases) {
        Fizlet* keep = fz;
        fz = new Fizlet(nullptr, 1);
        ScriptRun run = Run(c.script);
        EXPECT_TRUE(run.parsed) << c.script;
        EXPECT_EQ(run.messages, c.messages) << c.script;
        EXPECT_EQ(run.errorCount, static_cast<int>(c.messages.size())) << c.script;
        if (std::isnan(c.r))
            EXPECT_TRUE(Empty("r")) << c.script;
        else
            EXPECT_EQ(Num("r"), c.r) << c.script;
        if (!c.messages.empty()) {
            EXPECT_TRUE(Empty("after")) << c.script;
        }
        EXPECT_TRUE(Empty("ran")) << c.script;
        delete fz;
        fz = keep;
    }
}

TEST_F(EvalTest, ShutdownStopsTheRunAndAFollowingCallClearsIt) {
    fz->Add("Shutdown", new ShutdownDouble(fz));
    ScriptRun run = Run("for (i = 0; i < 10; i++) n = i Shutdown(1) m = i end after = 1");
    EXPECT_EQ(run.flow, kFlowShutdownNonzero);
    EXPECT_EQ(Num("n"), 0);
    EXPECT_TRUE(Empty("m"));
    EXPECT_TRUE(Empty("after"));
    EXPECT_TRUE(run.messages.empty());

    Fizlet* keep = fz;
    fz = new Fizlet(nullptr, 1);
    fz->Add("Shutdown", new ShutdownDouble(fz));
    // Inside a function called from a loop body the call keeps the code, so
    // the loop and the run end.
    run = Run("function s() Shutdown(0) end for (i = 0; i < 10; i++) s() k = i end after = 1");
    EXPECT_EQ(run.flow, kFlowShutdown);
    EXPECT_TRUE(Empty("k"));
    EXPECT_TRUE(Empty("after"));
    delete fz;
    fz = new Fizlet(nullptr, 1);
    fz->Add("Shutdown", new ShutdownDouble(fz));
    // A second call in the same expression starts its statement list by
    // clearing the code, so the loop goes on.
    run =
        Run("function s() Shutdown(0) end function g() k = k + 1 end\n"
            "for (i = 0; i < 3; i++) t = s() + g() end after = 1");
    EXPECT_EQ(run.flow, kFlowNone);
    EXPECT_EQ(Num("k"), 3);
    EXPECT_EQ(Num("after"), 1);
    delete fz;
    fz = keep;
}

// A script saved with a byte-order mark (as some editors write UTF-8) runs
// as without it; Python reads such a file the same way.
TEST_F(EvalTest, AByteOrderMarkOpeningTheScriptIsSkipped) {
    ScriptRun run = Run("\xEF\xBB\xBFx = 5\nr = x + 1 s = \"\xEF\xBB\xBF\"");
    EXPECT_TRUE(run.messages.empty());
    EXPECT_EQ(Num("r"), 6);
    EXPECT_EQ(Text("s"), "\xEF\xBB\xBF");  // inside a string it stays
    ScriptRun bad = Run("x = 1 \xEF\xBB\xBFy = 2");
    EXPECT_EQ(bad.errorCount, 0);  // elsewhere it stays a name's bytes
    EXPECT_TRUE(Empty("y"));
}

// A definition under a name that holds a built-in (not a variable) cannot
// be stored: it is refused at its name's line, and the script does not run,
// rather than leave calls going to the built-in.
TEST_F(EvalTest, AFunctionNamedAfterABuiltInIsRefused) {
    Fizlet f(nullptr, 0);
    ScriptRun run = RunScript(&f, "x = 1\nfunction utf8length(s)\n return 5\nend\nr = utf8length(\"ab\")\n");
    EXPECT_EQ(run.messages,
              std::vector<std::string>{"Syntax error, line 2, utf8length is a built-in, not a variable: "
                                       "the function can not be defined\n"});
    EXPECT_EQ(f.Find("x")->Eval(), nullptr);
    EXPECT_EQ(f.Find("r")->Eval(), nullptr);
    EXPECT_STREQ(f.Find("utf8length")->ClassName(), "UTF8StrLen");
}

// Runs fn on a thread whose stack is 1 MiB.
template <typename Fn>
void OnSmallStack(Fn&& fn) {
    auto body = [](void* p) -> void* {
        (*static_cast<Fn*>(p))();
        return nullptr;
    };
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, size_t(1) << 20);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, body, &fn), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

// Endless recursion on a thread with a small stack stops with the error too.
TEST_F(EvalTest, RecursionStopsOnASmallThreadStack) {
    ScriptRun run;
    double after = -1;
    OnSmallStack([&] {
        Fizlet f(nullptr, 1);
        run = RunScript(&f, "function f(n) return 1 + f(n + 1) end r = f(0) after = 1");
        after = f.Find("after")->Eval() ? 1 : 0;
    });
    EXPECT_EQ(run.messages, std::vector<std::string>{RunError(1, "Function calls nested too deeply")});
    EXPECT_EQ(after, 0);
}

// An indirect name gives the variable's own value, so a loop of a = [$"a"]
// nests a list a level a step without copying it: 200,000 levels take a
// moment. Freeing such a list, and copying it (reading the variable, a
// subscript), each went down a level at a time until the stack ran out.
TEST_F(EvalTest, ListsNestedDeeperThanTheStackFreeAndRefuseCopies) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer keeps most of a 1 MiB thread stack for itself, and its
    // shadow of 200,000 lists outgrows the machine; one thread has no races.
    GTEST_SKIP() << "not under ThreadSanitizer";
#endif
    const std::string build = "a = 1 for (i = 0; i < 200000; i++) a = [$\"a\"] end n = i\n";
    struct Case {
        const char* use;  // on line 2
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"", {}},
        {"b = a", {RunError(1, "List nested too deeply")}},
        {"c = a[1]", {RunError(1, "List nested too deeply")}},
        {"d = [a, a, a]", {RunError(1, "List nested too deeply")}},
    };
    for (const Case& c : cases) {
        ScriptRun run;
        double n = -1;
        bool after = true;
        OnSmallStack([&] {
            Fizlet f(nullptr, 1);
            std::string script = build;
            script += c.use;
            script += " after = 1";
            run = RunScript(&f, script);
            n = f.Find("n")->Dbl();
            after = f.Find("after")->Eval() != nullptr;
        });
        EXPECT_EQ(n, 200000) << c.use;
        EXPECT_EQ(run.messages, c.messages) << c.use;
        EXPECT_EQ(after, c.messages.empty()) << c.use;
    }
}

TEST_F(EvalTest, ACalleeThatTakesRawArgumentsGetsTheExpressionsUnevaluated) {
    std::vector<std::string> seen;
    FzlRef* raw = new RawDouble(seen);
    raw->fizlet = fz;
    Put("q", raw);
    ScriptRun run = Run("r = q(1 + 2, x = 5, \"s\")");
    EXPECT_EQ(Num("r"), 3);
    EXPECT_EQ(seen, (std::vector<std::string>{"BinaryOp", "Assignment", "String"}));
    EXPECT_TRUE(Empty("x"));  // the assignment was handed over, not run
    EXPECT_TRUE(run.messages.empty());
}

TEST_F(EvalTest, ForEachSkipsItemsMarkedForDeletionAndNewDeleteReachTheObject) {
    int deletes = 0;
    FzlRef* list = NewListThing(fz, 0);
    for (int marked : {1, 0, 1, 0}) AddToList(list, nullptr, new ItemDouble(marked, &deletes));
    Put("items", list);
    Put("item", new ItemDouble(0, &deletes));
    ScriptRun run = Run("for (e in items) n++ end r = new item delete item");
    EXPECT_EQ(Num("n"), 2);
    EXPECT_EQ(Num("r"), 42);
    EXPECT_EQ(deletes, 1);
    EXPECT_STREQ(fz->Find("e")->Eval()->ClassName(), "Item");  // the last element given
    EXPECT_TRUE(run.messages.empty());
}

}  // namespace
}  // namespace corvex::test
