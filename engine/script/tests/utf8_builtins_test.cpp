// The UTF-8 built-in functions: the cases that pin their rules, agreement
// with Python's surrogate-escape decoder on random bytes, and code page 1252
// against Python's codec.

#include "engine/script/utf8_builtins.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "engine/script/fizlet.h"
#include "engine/script/tests/script_fixture.h"
#include "engine/script/values.h"
#include "testsupport/script_runner.h"
#include "testsupport/testsupport.h"

namespace corvex::test {
namespace {

// An argument: a string, a number, or missing.
struct Arg {
    // Decides which of the two fields below counts; kNone uses neither and reaches the built-in as
    // a null pointer.
    enum { kStr, kNum, kNone } kind;
    std::string s;
    double d = 0;
};
Arg S(const std::string& s) { return {Arg::kStr, s, 0}; }
Arg N(double d) { return {Arg::kNum, "", d}; }
Arg None() { return {Arg::kNone, "", 0}; }

// Hex's text without its spaces, to compare with the unspaced digits that Python prints.
std::string Packed(const std::string& bytes) {
    std::string h = Hex(bytes), out;
    for (char c : h)
        if (c != ' ') out += c;
    return out;
}

class UTF8Test : public ::testing::Test {
protected:
    void SetUp() override {
        // Counted before the interpreter exists, so TearDown also notices objects the interpreter
        // made for itself and did not release.
        liveBefore = FzlRef_count;
        // The 0 matters: an interpreter made with 1, as in ScriptTest, does not have these
        // functions.
        fz = new Fizlet(nullptr, 0);
    }
    void TearDown() override {
        delete fz;
        EXPECT_EQ(FzlRef_count, liveBefore) << "script objects left alive";
    }

    // The built-in's result as "s:<text>" or "n:<number>".
    std::string Call(const char* fn, const std::vector<Arg>& in) {
        // Strings go in through c_str() and so end at their first zero byte. The random and code
        // page tests therefore build their input from bytes 1 to 255.
        Tab<FzlRef*> args;
        for (const Arg& a : in) {
            FzlRef* v = a.kind == Arg::kStr   ? static_cast<FzlRef*>(NewFzlStr(fz, a.s.c_str(), 0))
                        : a.kind == Arg::kNum ? static_cast<FzlRef*>(NewFzlDbl(fz, a.d, 0))
                                              : nullptr;
            // The test keeps its own reference to each argument across the call and drops it
            // afterwards, so an argument lives until the built-in has returned, whatever the
            // built-in does with it. A missing argument is null and has nothing to count.
            if (v) v->AddRef();
            args.Append(v);
        }
        FzlRef* callee = fz->Find(fn);
        // The 7 is the line number of the call, which the result must carry; it is checked below.
        FzlHold r(callee->FunEval(fn, args, 7));
        for (FzlRef* a : args)
            if (a) a->Release();
        // Kept apart from "s:", the empty string that many refused calls are expected to give, so
        // a null result cannot pass for one.
        if (!r) return "(null)";
        EXPECT_EQ(r->line, 7);
        if (r->Kind() == kFzlNumber) {
            char buf[64];
            // Whole numbers print without a decimal point, so 56448 gives "n:56448", the same text
            // std::to_string gives for an int.
            std::snprintf(buf, sizeof buf, "n:%.15g", r->Dbl());
            return buf;
        }
        RString s;
        r->Str(s);
        return "s:" + std::string(static_cast<const char*>(s));
    }

    MessageCatcher messages;
    Fizlet* fz = nullptr;
    int liveBefore = 0;
};

struct Case {
    const char* fn;
    std::vector<Arg> args;
    std::string want;
};

// A byte that is not part of a valid character counts as one character and reads as 0xDC00 plus
// the byte: 0x80 gives 56320 + 128 = 56448, and utf8char turns that back into the byte. Positions
// count characters from 1, and negative ones count from the end. A wrong number of arguments gives
// an empty string or 0, without a message.
TEST_F(UTF8Test, BuiltInsFollowTheirRules) {
    const std::string e9 = "\xC3\xA9";  // U+00E9
    // Some literals are split, as in "ab\xFF" "cd", because a hex escape takes every hex digit
    // that follows and would swallow the c and d. In the utf8to1252 rows a character outside the
    // code page becomes a plain spelling where there is one, possibly several letters long, and
    // otherwise the byte 0x95.
    const Case cases[] = {
        {"utf8length", {S(e9 + "\x80")}, "n:2"},
        {"utf8errors", {S(e9 + "\x80")}, "n:1"},
        {"utf8ord", {S("\x80")}, "n:56448"},
        {"utf8ord", {S(e9)}, "n:233"},
        {"utf8ord", {S("")}, "n:0"},
        {"utf8ord", {S("a"), S("b")}, "s:"},
        {"utf8ord", {None()}, "s:"},
        {"utf8char", {N(56448)}, "s:\x80"},
        {"utf8char", {N(0xD800)}, "s:"},
        {"utf8char", {N(0xDC00)}, "s:"},
        {"utf8char", {N(0)}, "s:"},
        {"utf8char", {N(0x110000)}, "s:"},
        {"utf8char", {N(-5)}, "s:"},
        {"utf8char", {N(65)}, "s:A"},
        {"utf8char", {N(64.6)}, "s:A"},
        {"utf8char", {N(0x1F600)}, "s:\xF0\x9F\x98\x80"},
        {"utf8substr", {S("a" + e9 + "cd"), N(0)}, "s:a" + e9 + "cd"},
        {"utf8substr", {S("a" + e9 + "cd"), N(1)}, "s:a" + e9 + "cd"},
        {"utf8substr", {S("a" + e9 + "cd"), N(100)}, "s:"},
        {"utf8substr", {S("a" + e9 + "cd"), N(2), N(-5)}, "s:" + e9 + "cd"},
        {"utf8substr", {S("a" + e9 + "cd"), N(-2)}, "s:cd"},
        {"utf8substr", {S("a" + e9 + "cd"), N(-10)}, "s:a" + e9 + "cd"},
        {"utf8substr", {S("abcdef"), N(3), N(2)}, "s:cd"},
        {"utf8substr",
         {S("ab\xFF"
            "cd"),
          N(3), N(2)},
         "s:\xFF"
         "c"},
        {"utf8substr", {S("abc"), N(2), None()}, "s:bc"},
        {"utf8substr", {S("abc")}, "s:"},
        {"utf8substr", {S("abc"), None()}, "s:"},
        {"utf8index", {S("abc"), S("")}, "n:0"},
        {"utf8index", {S("abc"), S("a")}, "n:1"},
        {"utf8index", {S(e9 + e9 + "x"), S("x")}, "n:3"},
        {"utf8index", {S("abc"), S("z")}, "n:0"},
        {"utf8index", {S("abc")}, "n:0"},
        {"utf8rindex", {S("aaaa"), S("aa")}, "n:3"},
        {"utf8rindex",
         {S("\x80"
            "ab"
            "\x80"
            "ab"),
          S("ab")},
         "n:5"},
        {"utf8rindex", {S(""), S("a")}, "n:0"},
        // A match must start at a character boundary: the second byte of
        // U+00E9 is not one.
        {"utf8index", {S(e9), S("\xA9")}, "n:0"},
        {"utf8length", {S("abc"), S("d")}, "n:0"},
        {"utf8errors", {S("\xC3"), S("d")}, "s:"},
        {"utf8errors", {S("\xED\xA0\x80")}, "n:3"},  // an encoded surrogate
        {"utf8translate", {S("abc"), S("a"), S("b")}, "s:"},
        {"utf8from1252", {S("\x83")}, "s:\xC6\x92"},
        {"utf8from1252", {S("\xE9")}, "s:" + e9},
        {"utf8from1252", {S("\x81")}, "s:\xC2\x81"},
        {"utf8to1252", {S("\xE4\xB8\xAD")}, "s:\x95"},  // a CJK ideograph
        {"utf8to1252", {S("\xE2\x82\xAC\xE2\x80\x94")}, "s:\x80\x97"},
        {"utf8to1252", {S("\xC4\x80\xC4\xB2\xEF\xAC\x83")}, "s:AIJffi"},
        {"utf8to1252", {S("a\xFF")}, "s:a\x95"},
        {"utf8to1252", {}, "s:"},
        {"utf8length", {N(12.5)}, "n:4"},
    };
    for (const Case& c : cases) {
        std::string args;
        // Strings are shown as hex because many of them are not valid UTF-8 and would not print
        // readably.
        for (const Arg& a : c.args) args += (a.kind == Arg::kStr ? Hex(a.s) : std::to_string(a.d)) + " ";
        EXPECT_EQ(Call(c.fn, c.args), c.want) << c.fn << "(" << args << ")";
    }
    EXPECT_TRUE(messages.texts.empty());
}

TEST_F(UTF8Test, GlobalsAreCallableValuesWithTheirNames) {
    // Each pair is the name a script uses, in lower case, and the name the value prints.
    const char* const names[][2] = {
        {"utf8ord", "UTF8Ord"},           {"utf8char", "UTF8Char"},           {"utf8substr", "UTF8SubStr"},
        {"utf8index", "UTF8Index"},       {"utf8rindex", "UTF8RIndex"},       {"utf8length", "UTF8StrLen"},
        {"utf8errors", "UTF8Errors"},     {"utf8translate", "UTF8Translate"}, {"utf8to1252", "UTF8To1252"},
        {"utf8from1252", "UTF8From1252"},
    };
    for (auto& n : names) {
        FzlRef* v = fz->Find(n[0]);
        EXPECT_EQ(v->Kind(), kFzlCallable) << n[0];
        char buf[kFzlNameSize];
        v->Name(buf, sizeof buf);
        EXPECT_STREQ(buf, n[1]);
        // utf8index and utf8rindex differ in their search direction, so a clone that lost it would
        // print the other one's name.
        FzlHold c(v->Clone());
        c->Name(buf, sizeof buf);
        EXPECT_STREQ(buf, n[1]) << "the clone keeps the direction of the search";
        EXPECT_EQ(c->fizlet, fz);
    }
    // An interpreter made without them has none.
    Fizlet bare(nullptr, 1);
    // Find still answers for the name, but with an ordinary variable cell.
    EXPECT_STREQ(bare.Find("utf8length")->ClassName(), "Container");
}

// A built-in is a value like a user function: it can be kept in a variable
// or a list and called through it.
TEST_F(UTF8Test, BuiltInsAreValues) {
    // List elements count from 1, so l[1] is utf8rindex, and the last "b" of "abab" is character
    // 4.
    const ScriptRun run =
        RunScript(fz, "f = utf8length r = f(\"abc\")\nl = [utf8rindex, 1] g = l[1] s = g(\"abab\", \"b\")\n");
    EXPECT_TRUE(run.messages.empty()) << (run.messages.empty() ? "" : run.messages[0]);
    EXPECT_EQ(fz->Find("r")->Dbl(), 3);
    EXPECT_EQ(fz->Find("s")->Dbl(), 4);
    // Without this check, two null pointers would satisfy the comparison below.
    ASSERT_NE(fz->Find("f")->Eval(), nullptr);
    // Assigning the built-in stores the very same object in the variable, not a clone.
    EXPECT_EQ(fz->Find("f")->Eval(), fz->Find("utf8length"));
}

TEST_F(UTF8Test, ScriptsCallThem) {
    // Values side by side in parentheses are joined: "h", U+00E9 and "llo" make five characters in
    // six bytes. For b, -3 starts at the first "l" of "hello", and two characters from there are
    // "ll".
    const ScriptRun run = RunScript(fz,
                                    "a = utf8length((\"h\" utf8char(233) \"llo\"))\n"
                                    "b = utf8substr(\"hello\", -3, 2)\n"
                                    "c = utf8length([1, 2])\n");
    ASSERT_TRUE(run.parsed);
    EXPECT_EQ(fz->Find("a")->Dbl(), 5);
    RString b;
    fz->Find("b")->Str(b);
    EXPECT_STREQ(b, "ll");
    // A list has no text: converting it is the run's one error.
    EXPECT_EQ(fz->Find("c")->Dbl(), 0);
    ASSERT_EQ(run.messages.size(), 1u);
    EXPECT_NE(run.messages[0].find("can not convert to string"), std::string::npos);
}

// Python's surrogateescape turns each undecodable byte into one character from U+DC80 to U+DCFF.
// Its strict UTF-8 decoder refuses encoded surrogates, so valid input cannot produce a character
// in that range and counting the range counts the errors.
TEST_F(UTF8Test, RandomBytesAgreeWithPythonsSurrogateEscape) {
    ASSERT_TRUE(PythonHas({"sys"}));
    std::mt19937_64& rng = Rng();
    std::vector<std::string> texts;
    std::string input;
    for (int i = 0; i < 10000; ++i) {
        std::string s;
        const int n = static_cast<int>(rng() % 12);
        for (int k = 0; k < n; ++k) {
            // Mostly lead and continuation bytes, so that sequences of every
            // kind (whole, cut short, overlong, surrogate) come up.
            const int r = static_cast<int>(rng() % 4);
            // A quarter are ASCII without zero, a quarter are continuation bytes 0x80 to 0xBF, and
            // half are 0xC0 to 0xFF.
            int b = r == 0   ? 1 + static_cast<int>(rng() % 0x7F)
                    : r == 1 ? 0x80 + static_cast<int>(rng() % 0x40)
                             : 0xC0 + static_cast<int>(rng() % 0x40);
            s += static_cast<char>(b);
        }
        texts.push_back(s);
        // "-" stands for the empty text. The spaces in Hex's output do no harm, as bytes.fromhex
        // skips them.
        input += (s.empty() ? "-" : Hex(s)) + "\n";
    }
    const std::string out = RunPython(R"py(
import sys
for line in sys.stdin:
    h = line.strip()
    b = b"" if h == "-" else bytes.fromhex(h)
    s = b.decode("utf-8", "surrogateescape")
    errors = sum(1 for c in s if 0xDC80 <= ord(c) <= 0xDCFF)
    print(len(s), errors, ord(s[0]) if s else 0)
)py",
                                      {}, input);
    std::istringstream py(out);
    for (const std::string& s : texts) {
        double len, errors, ord;
        ASSERT_TRUE(py >> len >> errors >> ord) << "Python's answers ended early";
        EXPECT_EQ(Call("utf8length", {S(s)}), "n:" + std::to_string(static_cast<int>(len))) << Hex(s);
        EXPECT_EQ(Call("utf8errors", {S(s)}), "n:" + std::to_string(static_cast<int>(errors))) << Hex(s);
        EXPECT_EQ(Call("utf8ord", {S(s)}), "n:" + std::to_string(static_cast<int>(ord))) << Hex(s);
        // Stops at the first text that disagrees, so one broken rule does not report thousands of
        // failures.
        if (HasFailure()) break;
    }
}

TEST_F(UTF8Test, From1252MatchesPythonsCodePage) {
    std::string input;
    // Zero is left out because Call would pass it as an empty string.
    for (int b = 1; b < 256; ++b) input += std::to_string(b) + "\n";
    // Python's cp1252 leaves five bytes undefined; they map to themselves.
    const std::string out = RunPython(R"py(
import sys
for line in sys.stdin:
    b = bytes([int(line)])
    try:
        s = b.decode("cp1252")
    except UnicodeDecodeError:
        s = chr(b[0])
    print(s.encode("utf-8").hex().upper())
)py",
                                      {}, input);
    std::istringstream py(out);
    for (int b = 1; b < 256; ++b) {
        std::string want;
        ASSERT_TRUE(py >> want);
        const std::string got = Call("utf8from1252", {S(std::string(1, static_cast<char>(b)))});
        // substr(2) drops the "s:" that Call puts in front of a string result.
        EXPECT_EQ(Packed(got.substr(2)), want) << "byte " << b;
        // And back: every byte of the code page is its own character's entry.
        EXPECT_EQ(Call("utf8to1252", {S(got.substr(2))}), "s:" + std::string(1, static_cast<char>(b)))
            << "byte " << b;
    }
}

}  // namespace
}  // namespace corvex::test
