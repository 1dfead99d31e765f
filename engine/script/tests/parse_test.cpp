// The grammar's tables, the lexer and the parse driver: what the language's
// texts parse to, what they are refused with, and hostile input.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/script/lexer.h"
#include "engine/script/slr_tables.h"
#include "engine/script/syntax_nodes.h"
#include "engine/script/tests/parse_fixture.h"
#include "engine/script/values.h"
#include "testsupport/testsupport.h"

namespace corvex::test {
namespace {

// Tests the generated parser tables, then the lexer and the parse driver. The SlrTables tests walk
// the tables directly, regenerate them with slrgen.py and compare the conflicts with bison's, so
// they run python3 and, where it is installed, bison. The ParserTest cases parse short scripts
// into the fixture's tree and look at its nodes, its masked dump or the reported message. Each
// Parse releases the tree before it, while names live in the symbol table that fz->Find reads.
// Messages add up until a test clears them.
const std::string kScriptDir = std::string(CORVEX_SOURCE_DIR) + "/engine/script";

TEST(SlrTables, ShapeOfTheAutomaton) {
    int records = 0, conflicts = 0;
    for (int s = 0; s < kSlrStates; ++s) {
        // The states' records lie end to end, so a state must start exactly where the one before
        // it stopped.
        ASSERT_EQ(SLRGEN_Index[s], records) << s;
        int shifts = 0, i = SLRGEN_Index[s];
        for (; SLRGEN_Shift[i][0] != 0; ++i) {
            int target = SLRGEN_Shift[i][1];
            // State 0 is where parsing starts, so no entry may lead back to it.
            EXPECT_TRUE(target > 0 && target < kSlrStates) << "state " << s;
            // Positive symbols are tokens and negative ones nonterminals. Only a token can compete
            // with a reduction, so gotos are not counted.
            if (SLRGEN_Shift[i][0] > 0) ++shifts;
        }
        // The loop stopped at the entry whose symbol is 0. Its second field is the state's
        // default: a rule to reduce by, or -1 for none.
        int def = SLRGEN_Shift[i][1];
        EXPECT_TRUE(def == -1 || (def >= 1 && def <= kSlrRules)) << s;
        if (def > 0 && shifts) ++conflicts;
        // The closing entry counts too: a state with two entries at 0 and 1 closes at 2, and the
        // next state starts at 3.
        records = i + 1;
    }
    EXPECT_EQ(records, kSlrRecords);
    // Rule numbers start at 1, so row 0 is a filler. Column 0 is the length of a rule's right side
    // and column 1 its left side as a negative number.
    EXPECT_EQ(SLRGEN_ReduceInfo[0][0], 0);
    EXPECT_EQ(SLRGEN_ReduceInfo[1][1], -1);     // program -> stmts
    EXPECT_EQ(SLRGEN_ReduceInfo[4][0], 10);     // the long for loop
    EXPECT_EQ(SLRGEN_ReduceInfo[105][1], -20);  // items -> exprs
    // States where a completed rule meets shifts, settled as shifts (more
    // than the 20 where an SLR(1) construction sees a conflict).
    EXPECT_GE(conflicts, 20);
}

TEST(SlrTables, CheckedInTablesAreTheGeneratorsOutput) {
    TempDir dir;
    std::string out = dir.file("slr_tables.cpp");
    ASSERT_EQ(RunCommand("/usr/bin/python3 " + kScriptDir + "/tools/slrgen.py " + kScriptDir +
                         "/fizlet.y -o " + out),
              0);
    // The comparison is byte for byte, so a change to fizlet.y or slrgen.py that alters the output
    // needs slr_tables.cpp generated again.
    EXPECT_EQ(ReadFile(out), ReadFile(kScriptDir + "/slr_tables.cpp"));
}

// Kernel items "rule.dot" of the states bison finds shift/reduce conflicts
// in. Its report lists each state's kernel items first, one a line
// ("   16 stmt: T_RETURN â¢" or "   17     | T_RETURN â¢ exprs"), then its actions.
std::vector<std::set<std::string>> BisonConflictKernels(const std::string& report) {
    // The UTF-8 bytes of the bullet that bison prints as the dot of an item.
    const std::string dotMark = "\xe2\x80\xa2";
    std::map<int, std::set<std::string>> kernels;
    std::set<int> conflicted;
    std::istringstream in(report);
    int state = -1;
    bool inItems = false;
    for (std::string line; std::getline(in, line);) {
        int n = 0;
        // sscanf also returns 1 for a plain "State 5", because text after the last conversion does
        // not change its count. The search for shift/reduce is what tells a conflict summary from
        // a state's heading.
        if (std::sscanf(line.c_str(), "State %d conflicts:", &n) == 1 &&
            line.find("shift/reduce") != std::string::npos) {
            conflicted.insert(n);
        } else if (line.rfind("State ", 0) == 0 && std::sscanf(line.c_str(), "State %d", &n) == 1) {
            state = n;
            inItems = true;
        } else if (inItems && line.find(dotMark) != std::string::npos) {
            std::istringstream words(line);
            std::string rule, w;
            words >> rule >> w;  // the rule number, then "lhs:" or "|"
            // Counts the symbols left of the dot. "16 stmt: T_RETURN" followed by the dot has one,
            // which gives the item "16.1".
            int before = 0;
            while (words >> w && w != dotMark) ++before;
            kernels[state].insert(rule + "." + std::to_string(before));
        } else if (inItems && !line.empty()) {
            // Blank lines do not get here, since bison puts one between a state's heading and its
            // items.
            inItems = false;  // the actions follow the items
        }
    }
    std::vector<std::set<std::string>> out;
    for (int s : conflicted) out.push_back(kernels[s]);
    return out;
}

TEST(SlrTables, BisonsConflictsLieInTheTwentySettledStates) {
    if (RunCommand("command -v bison >/dev/null") != 0) GTEST_SKIP() << "no bison";
    TempDir dir;
    ASSERT_EQ(
        RunCommand("cd " + dir.path() + " && bison -v -o parser.c " + kScriptDir + "/fizlet.y 2>/dev/null"),
        0);
    // With -v bison names its report after the -o file, so parser.c gives parser.output.
    std::string report = ReadFile(dir.file("parser.output"));
    std::vector<std::set<std::string>> bison = BisonConflictKernels(report);
    // Without this an unreadable report would leave the loop below with nothing to compare, and
    // the test would pass.
    ASSERT_FALSE(bison.empty());

    std::string listing;
    ASSERT_EQ(RunCommand(
                  "/usr/bin/python3 " + kScriptDir + "/tools/slrgen.py " + kScriptDir + "/fizlet.y --kernels",
                  &listing),
              0);
    std::set<std::set<std::string>> ours;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) {
        // Each line of the listing has a label, a colon and then the items in the same "rule.dot"
        // form. Both programs number the rules of one grammar file, so the items can be compared
        // as text, and sets make their order irrelevant.
        std::istringstream words(line.substr(line.find(':') + 1));
        std::set<std::string> k;
        for (std::string w; words >> w;) k.insert(w);
        ours.insert(k);
    }
    EXPECT_EQ(ours.size(), 20u);
    // The check runs one way only. Bison's LALR lookaheads are narrower than SLR's, so it may see
    // no conflict in a state that is listed here.
    for (const auto& k : bison) {
        std::string text;
        for (const std::string& i : k) text += i + " ";
        EXPECT_TRUE(ours.count(k)) << "bison conflict in a state with kernel " << text;
    }
}

using ParserTest = ParseTest;

TEST_F(ParserTest, StatementsNeedNoSeparator) {
    ASSERT_TRUE(Parse("x = 1 y = 2"));
    ASSERT_EQ(tree->NumChildren(), 2);
    for (int i = 0; i < 2; ++i) {
        FzlRef* s = tree->Child(i);
        EXPECT_STREQ(s->ClassName(), "Assignment");
        // The target is the symbol table's own cell, not a copy, so pointers can be compared. The
        // first statement gives x and 1, the second y and 2.
        EXPECT_EQ(s->Child(0), fz->Find(i ? "y" : "x"));
        EXPECT_EQ(s->Child(1)->Dbl(), i + 1);
    }
    // At statement level two operands are two output statements.
    ASSERT_TRUE(Parse("a b"));
    EXPECT_EQ(Masked(),
              "StmtList [#1]\n"
              "   Outputter [#2]\n"
              "      Eval [#3]\n"
              "         Container [#4]\n"
              "            (null)\n"
              "   Outputter [#5]\n"
              "      Eval [#6]\n"
              "         Container [#7]\n"
              "            (null)\n");
}

TEST_F(ParserTest, JuxtapositionSubtractionAndCalls) {
    struct Case {
        const char* text;
        const char* valueClass;
    };
    // Spaces around the minus do not matter, but parentheses do. A bare name followed by "(" is a
    // call, while a name in parentheses of its own is an operand, so a second one next to it is
    // joined by Concat.
    for (Case c : {Case{"x = (a - 1)", "BinaryOp"}, Case{"x = (a (-1))", "FunctionCall"},
                   Case{"x = ((a) (-1))", "Concat"}, Case{"x = (a -1)", "BinaryOp"}}) {
        ASSERT_TRUE(Parse(c.text)) << c.text;
        EXPECT_STREQ(tree->Child(0)->Child(1)->ClassName(), c.valueClass) << c.text;
    }
    // A line that begins with '-' continues the statement before it.
    ASSERT_TRUE(Parse("x = 1\n-y"));
    ASSERT_EQ(tree->NumChildren(), 1);
    FzlRef* diff = tree->Child(0)->Child(1);
    char label[kFzlNameSize];
    diff->Name(label, sizeof label);
    EXPECT_STREQ(label, "Op. -");
    // The right operand is an Eval node, and its child is the variable's cell.
    EXPECT_EQ(diff->Child(1)->Child(0), fz->Find("y"));
    // And a line beginning with '(' after a name makes it a call.
    ASSERT_TRUE(Parse("x = f\n(2)"));
    EXPECT_STREQ(tree->Child(0)->Child(1)->ClassName(), "FunctionCall");
}

TEST_F(ParserTest, RefusedTexts) {
    struct Case {
        const char* text;
        const char* message;
    };
    for (Case c : {Case{"a < b < c", "Syntax error, line 1, unexpected '<'\n"},
                   Case{"x = y = 1", "Syntax error, line 1, unexpected '='\n"},
                   Case{"x = a ? 1 : 2", "Syntax error, line 1, unexpected '?'\n"},
                   Case{"\n\nif (a) b", "Syntax error, line 3, unexpected end of the script\n"},
                   Case{"x = 1 )", "Syntax error, line 1, unexpected ')'\n"},
                   Case{"end", "Syntax error, line 1, unexpected 'end'\n"},
                   Case{"x = \"open\nstring\"", "Syntax error, line 1, string without its closing quote\n"},
                   Case{"x = 1 /* open", "Syntax error, line 1, comment without its end\n"},
                   Case{"x = 12abc", "Syntax error, line 1, a letter right after a number\n"},
                   Case{"x = 'a\\0'", "Syntax error, line 1, NUL byte in a string\n"},
                   Case{"x = 1 @", "Syntax error, line 1, unexpected character '@'\n"},
                   Case{"x = `", "Syntax error, line 1, unexpected character '`'\n"}}) {
        messages.texts.clear();
        EXPECT_FALSE(Parse(c.text)) << c.text;
        // Parsing stops at the first error, so there is exactly one message for each text.
        ASSERT_EQ(messages.texts.size(), 1u) << c.text;
        EXPECT_EQ(messages.texts[0], c.message) << c.text;
    }
}

TEST_F(ParserTest, FunctionsAreDefinedWhileParsing) {
    ASSERT_TRUE(Parse("f(1)\nfunction f(p)\n return p\nend\nfunction g() ; end"));
    // The call comes first; the definition is already in the name's cell.
    ASSERT_EQ(tree->NumChildren(), 1);
    FzlRef* call = tree->Child(0)->Child(0);
    EXPECT_STREQ(call->ClassName(), "FunctionCall");
    RString name;
    call->Child(0)->Str(name);
    EXPECT_STREQ(name, "f");
    // Evaluating the cell gives the definition itself. Its child 0 holds the parameters and child
    // 1 the body.
    FzlRef* def = fz->Find("f")->Eval();
    ASSERT_NE(def, nullptr);
    EXPECT_STREQ(def->ClassName(), "FunctionDef");
    EXPECT_EQ(def->Kind(), kFzlCallable);
    EXPECT_EQ(def->Child(0)->NumChildren(), 1);
    EXPECT_EQ(fz->Find("g")->Eval()->Child(0), nullptr);  // no parameters
    // A later definition replaces the earlier one.
    ASSERT_TRUE(Parse("function f() return 2 end"));
    EXPECT_NE(fz->Find("f")->Eval(), def);
}

TEST_F(ParserTest, EmptyStatementsAndReturnValues) {
    ASSERT_TRUE(Parse("; x = 1 ; ;"));
    // Empty statements after the first add no child, but a leading one stays as a null first
    // child. So "; x = 1 ; ;" gives two children, null and the assignment.
    ASSERT_EQ(tree->NumChildren(), 2);
    EXPECT_EQ(tree->Child(0), nullptr);
    // A newline does not end a return, so the assignment on the next line becomes its operand.
    ASSERT_TRUE(Parse("function g()\n return\n x = 2\nend"));
    FzlRef* ret = fz->Find("g")->Eval()->Child(1)->Child(0);
    char label[kFzlNameSize];
    ret->Name(label, sizeof label);
    EXPECT_STREQ(label, "CtlFlow 3");
    EXPECT_STREQ(ret->Child(0)->ClassName(), "Assignment");
}

TEST_F(ParserTest, PrecedenceAndLists) {
    ASSERT_TRUE(Parse("x = -2 ** 3 ** 2"));
    // The power operator groups to the left and binds tighter than the unary minus: -((2 ** 3) **
    // 2), which is -64.
    EXPECT_EQ(Masked(),
              "StmtList [#1]\n"
              "   Op. := [#2]\n"
              "      Container [#3]\n"
              "         (null)\n"
              "      UOp. - [#4]\n"
              "         Op. ** [#5]\n"
              "            Op. ** [#6]\n"
              "               Double 2 [#7]\n"
              "               Double 3 [#8]\n"
              "            Double 2 [#9]\n");
    ASSERT_TRUE(Parse("x = [\"k\": 1, \"plain\", 2, \"j\": a b]"));
    ListThing* list = dynamic_cast<ListThing*>(tree->Child(0)->Child(1));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->Count(), 4);
    EXPECT_STREQ(list->Key(0), "k");
    EXPECT_EQ(list->Key(1), nullptr);
    EXPECT_STREQ(list->Key(3), "j");
    // Inside a list two operands side by side are joined, where at statement level they would be
    // two statements.
    EXPECT_STREQ(list->Child(3)->ClassName(), "Concat");
    ASSERT_TRUE(Parse("x += 1 y -= 2 z *= 3 w /= 4 v &= 5 u |= 6 t ^= 7 s = !a && b || c"));
    std::string dump = Masked();
    for (const char* label : {"Op. +=", "Op. -=", "Op. *=", "Op. /=", "Op. &=", "Op. |=", "Op. ^=",
                              "Condit ||", "Condit &&", "UOp. !"})
        EXPECT_NE(dump.find(label), std::string::npos) << label;
}

TEST_F(ParserTest, LexerTokens) {
    struct Case {
        const char* text;
        int code;
    };
    // Single characters use their ASCII code as token code, and the longer tokens lie from 280 up.
    // Bytes above 0x7F count as letters of a name.
    std::vector<Case> cases = {
        {"**", 310},       {"++", 311},     {"--", 312},    {"||", 302},       {"&&", 303},
        {"==", 304},       {"<=", 305},     {">=", 306},    {"!=", 307},       {"<<", 308},
        {">>", 309},       {"+=", 295},     {"-=", 296},    {"*=", 297},       {"/=", 298},
        {"&=", 299},       {"|=", 300},     {"^=", 301},    {"for", 280},      {"end", 281},
        {"while", 282},    {"in", 283},     {"break", 284}, {"continue", 285}, {"return", 286},
        {"function", 287}, {"local", 289},  {"if", 290},    {"else", 291},     {"elseif", 292},
        {"elif", 293},     {"delete", 294}, {"new", 315},   {"name_1", 288},   {"\xc3\xa9t\xc3\xa9", 288},
        {"'s'", 313},      {"\"s\"", 313},  {"1.5e3", 314}, {".5", 314},       {"7.", 314},
        {"!", 33},         {"~", 126},      {"|", 124},     {"?", 63},         {"$", 36},
        {"#", 35}};
    for (const Case& c : cases) {
        std::string text = c.text;
        FzlLexer lex(fz, text.data(), text.size());
        FzlHold tok(lex.Next());
        ASSERT_TRUE(tok) << c.text;
        EXPECT_EQ(tok->TokenCode(), c.code) << c.text;
        FzlHold end(lex.Next());
        // At the end of the text Next still returns a token. A null means that the text was
        // refused, as for "2e" at the end of this test.
        EXPECT_EQ(end.get(), fz->keyword) << c.text;
    }
    std::string text = "  // note\n /* two\nlines */ \"a\\tb\\\"c\\q\" 1e+2 2e x";
    FzlLexer lex(fz, text.data(), text.size());
    FzlHold s(lex.Next());
    RString v;
    s->Str(v);
    // The escape \t becomes a tab and \" a quote, while an unknown escape such as \q keeps only
    // its letter.
    EXPECT_STREQ(v, "a\tb\"cq");
    EXPECT_EQ(fz->line, 3);
    FzlHold n(lex.Next());
    EXPECT_EQ(n->Dbl(), 100);
    // Has to come before the next token, which is refused.
    EXPECT_TRUE(messages.texts.empty());
    EXPECT_EQ(lex.Next(), nullptr);  // "2e" then a letter
}

// A literal at the very end of a buffer with no terminator after it: the
// sanitizer sees any read past the end.
TEST_F(ParserTest, LiteralsEndWithTheirBuffer) {
    for (std::string text :
         {"x = 12", "x = 1.25e7", "x = \"abc", "x = 'abc\\", "x = abc", "x = .", "/*", "x = 1 /"}) {
        // A std::string keeps a terminator after its last character, which would hide a read one
        // past the end. The vector holds the text and nothing more.
        std::vector<char> exact(text.begin(), text.end());
        // Some of these texts parse and others are refused. Either is fine here, as long as no
        // read leaves the buffer.
        FzlRef* t = ParseScript(fz, exact.data(), exact.size());
        if (t) t->Release();
    }
    std::vector<char> exact{'x', '=', '9'};
    FzlRef* t = ParseScript(fz, exact.data(), exact.size());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->Child(0)->Child(1)->Dbl(), 9);
    t->Release();
    EXPECT_EQ(ParseScript(fz, nullptr, 0), nullptr);  // an empty script is no program
}

TEST_F(ParserTest, NestingIsLimited) {
    // The string open must hold exactly one "(", because n closing ones are appended: two of "-("
    // give "x = -(-(1))".
    auto nested = [](int n, const char* open) {
        std::string s = "x = ";
        for (int i = 0; i < n; ++i) s += open;
        return s + "1" + std::string(n, ')');
    };
    // Parentheses alone add no level to the tree, only to the parser's stack.
    EXPECT_TRUE(Parse(nested(5000, "(")));
    EXPECT_TRUE(Parse(nested(900, "-(")));
    std::string sum = "x = 1";
    // A sum groups to the left, so each "+ 1" puts the tree so far one level deeper, although the
    // text has no brackets.
    for (int i = 0; i < 5000; ++i) sum += " + 1";
    for (std::string deep :
         {nested(12000, "("), nested(1500, "-("), "x = " + std::string(200000, '['), sum}) {
        messages.texts.clear();
        EXPECT_FALSE(Parse("\n" + deep));
        ASSERT_EQ(messages.texts.size(), 1u);
        EXPECT_EQ(messages.texts[0], "Syntax error, line 2, nesting deeper than 1000 levels\n");
    }
    // Nested statements count as well.
    std::string blocks;
    // Each if is the body of the one before it, so the statements themselves nest 3000 deep.
    for (int i = 0; i < 3000; ++i) blocks += "if (a) ";
    messages.texts.clear();
    EXPECT_FALSE(Parse(blocks + "b"));
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.texts[0], "Syntax error, line 1, nesting deeper than 1000 levels\n");
    std::string loops;
    // At 200 levels the loops stay well below the limit and must still parse.
    for (int i = 0; i < 200; ++i) loops += "for (i = 0; i < 2; i++) ";
    loops += "x = 1";
    for (int i = 0; i < 200; ++i) loops += " end";
    EXPECT_TRUE(Parse(loops));
}

TEST_F(ParserTest, ClonedTreesShareOnlyTheirVariables) {
    ASSERT_TRUE(Parse("for (i = 0; i < 3; i++) s = [\"k\": i, 2] end"));
    FzlHold copy(tree->Clone());
    // The addresses must differ between the two trees, so only their shape is compared.
    EXPECT_EQ(Shape(Dump()), Shape(Dump(copy.get())));
    // Every node is new; each variable cell is the original's, the variable
    // the name stands for.
    std::set<std::string> original = Addresses(Dump());
    std::istringstream lines(Dump(copy.get()));
    int cells = 0;
    for (std::string l; std::getline(lines, l);) {
        for (const std::string& a : Addresses(l)) {
            const bool cell = l.find("Container") != std::string::npos;
            // A line of a variable cell adds one to the count and must show an address of the
            // original tree; the other lines must not.
            cells += cell;
            EXPECT_EQ(original.count(a), cell ? 1u : 0u) << l;
        }
    }
    EXPECT_EQ(cells, 5);  // i four times, s once
}

// A function whose body names its own variable makes a cycle through the
// symbol table; chained functions make deep sharing. Printing, cloning and
// freeing stay finite, and nothing is left alive (the fixture checks).
TEST_F(ParserTest, VariablesThatHoldThemselves) {
    std::string text = "function f() x = f f = [f, f] end\ny = f\nz = [f, y]\n";
    // Each function names the next one twice, so following every path from g0 would visit about 2
    // to the 40th nodes. The last name, g40, is never defined.
    for (int i = 0; i < 40; ++i)
        text += "function g" + std::to_string(i) + "() a = [g" + std::to_string(i + 1) + ", g" +
                std::to_string(i + 1) + "] end\n";
    text += "w = g0";
    ASSERT_TRUE(Parse(text));
    std::string dump = Masked();
    // Only the part up to the end of the first FunctionDef line is compared. It shows y's value
    // reaching f's definition through the shared cell.
    EXPECT_EQ(dump.substr(0, dump.find('\n', dump.find("FunctionDef"))),
              "StmtList [#1]\n"
              "   (null)\n"
              "   Op. := [#2]\n"
              "      Container [#3]\n"
              "         (null)\n"
              "      Eval [#4]\n"
              "         Container [#5]\n"
              "            FunctionDef [#6]");
    // The bounds on size show that shared nodes are not written out again along each path that
    // reaches them.
    EXPECT_LT(dump.size(), 20000u);
    std::string symbols = Printed([&](FILE* f) { fz->DumpSym(f); });
    EXPECT_LT(symbols.size(), 200000u);
    FzlHold copy(tree->Clone());
    EXPECT_EQ(Shape(Dump(copy.get())), Shape(Dump()));
    // Cloning a cell directly also copies the definition it holds, whereas cloning a tree leaves
    // its cells shared.
    FzlHold cellCopy(fz->Find("f")->Clone());
    EXPECT_STREQ(cellCopy->Eval()->ClassName(), "FunctionDef");
    EXPECT_NE(cellCopy->Eval(), fz->Find("f")->Eval());
}

}  // namespace
}  // namespace corvex::test
