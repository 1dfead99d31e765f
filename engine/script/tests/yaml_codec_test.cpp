// The YAML codec: the reader's subset and its messages, the writer's layout
// and quoting, and both directions against PyYAML.

#include "engine/script/yaml_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "engine/script/tests/codec_support.h"
#include "engine/script/tests/script_fixture.h"
#include "testsupport/testsupport.h"

namespace corvex::test {
namespace {

std::string RunError(const std::string& msg) { return "Run-time error, line 9, " + msg + "\n"; }

std::string Unhex(const std::string& hex) {
    std::string text;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return text;
}

class YAMLTest : public ScriptTest {
protected:
    std::string Decode(const std::string& text, std::vector<std::string>* errors = nullptr) {
        messages.texts.clear();
        FzlHold v(YAMLdecode(fz, text.c_str(), 9));
        if (errors) *errors = messages.texts;
        return Canon(v.get());
    }
    std::string Encode(FzlRef* v, int want = 1) {
        FzlHold hold(v);
        RString out = "junk";
        EXPECT_EQ(YAMLencode(v, 9, out), want);
        return static_cast<const char*>(out);
    }
    FzlRef* List(std::initializer_list<std::pair<const char*, FzlRef*>> elems) {
        ListThing* l = NewListThing(fz, 0);
        for (auto& e : elems) {
            FzlHold h(e.second);
            l->Append(e.first, e.second);
        }
        return l;
    }
    FzlRef* Str(const char* s) { return NewFzlStr(fz, s, 0); }
    FzlRef* Num(double d) { return NewFzlDbl(fz, d, 0); }
};

struct DecodeCase {
    const char* text;
    const char* canon;
    const char* error;
};

TEST_F(YAMLTest, ReaderCasesAndMessages) {
    const DecodeCase cases[] = {
        {"", "[N]", nullptr},
        {"---\n", "[N]", nullptr},
        {"---\na: 1\n", "[N,{61:1}]", nullptr},
        {"a: 1\nb: 2\n", "[{61:1,62:2}]", nullptr},
        // A byte-order mark opening the text is no part of the document (as
        // PyYAML reads it); anywhere else it is text.
        {"\xEF\xBB\xBF"
         "a: 1\nb: 2\n",
         "[{61:1,62:2}]", nullptr},
        {"\xEF\xBB\xBF"
         "---\n\xEF\xBB\xBF"
         "a: 1\n",
         "[N,{efbbbf61:1}]", nullptr},
        {"a: 1\nb: 2", "N", "at YAML line 1: Unexpected missing eol in YAML"},
        {"a:\nb: 1\n", "[{61:{62:1}}]", nullptr},
        {"a:\n- 1\nb: 2\n", "[{61:[1],62:2}]", nullptr},
        {"a: x\n  y\n", "[{61:S782079}]", nullptr},
        {"a: 5 \n", "[{61:S3520}]", nullptr},
        {"a: \"\\x41\"\n", "[{61:S41}]", nullptr},
        {"1\n---\n2\n---\n", "[1,2]", nullptr},
        {"- 1\n- two\n- TRUE\n- null\n- -1e+3\n- .5\n- 5.\n- 0x10\n- 1_000\n- inf\n",
         "[[1,S74776f,T,N,-1000,0.5,5,S30783130,S315f303030,S696e66]]", nullptr},
        {"- - 1\n  - 2\n- a: 1\n  b: [x, 'y z', \"w\"]\n- {p: 1, 'q': {}}\n",
         "[[[1,2],{61:1,62:[S78,S79207a,S77]},{70:1,71:[]}]]", nullptr},
        {"'it''s': 'a\nb'\n", "[{69742773:S6162}]", nullptr},
        {"\"k\": \"\\t\\u00e9\\U0001F600\\xE9\\/\\q\"\n", "[{6b:S09c3a9f09f9880c3a92f5c71}]", nullptr},
        {"a: 1\r\nb: 2\rc: 3\n\r", "[{61:1,62:2,63:3}]", nullptr},
        {"- 1\na: 2\n", "N", "at YAML line 1: Unexpected array data in YAML"},
        {"a: 1\n- 2\n", "N", "at YAML line 1: Unexpected list data in YAML"},
        {"a: 1\n  b\n", "[{61:S312062}]", nullptr},
        {"\"x\" y\n", "N", "at YAML line 0: Extra stuff after string in YAML"},
        {"[1] y\n", "N", "at YAML line 0: Extra stuff after inline in YAML"},
        {"[[1] 2]\n", "N", "at YAML line 0: Missing comma in inline [] list in YAML file"},
        {"[1 2]\n", "[[S312032]]", nullptr},
        {"{a: [1] b: 2}\n", "N", "at YAML line 0: Missing comma in YAML file"},
        {"{'a' 1}\n", "N", "at YAML line 0: Missing colon in YAML file"},
        {"{a\n", "N", "at YAML line 1: Unterminated field name in YAML file"},
        {"[1, 2", "N", "at YAML line 0: Ran off end of YAML file"},
        {"\"abc", "N", "at YAML line 0: Ran off end of YAML file"},
        {"\"k\":x\n", "N", "at YAML line 0: Need space after colon in YAML"},
        {"a: 1\n\"x\"\n", "N", "at YAML line 1: Unexpected double-quoted data in YAML"},
        {"a: 1\n'x'\n", "N", "at YAML line 1: Unexpected single-quoted data in YAML"},
        {"a: 1\n[1]\n", "N", "at YAML line 1: Unexpected inline list in YAML"},
        {"a: 1\n{b: 1}\n", "N", "at YAML line 1: Unexpected inline array in YAML"},
        {"- a\nb\n", "N", "at YAML line 1: Unexpected data in YAML"},
    };
    for (const DecodeCase& c : cases) {
        std::vector<std::string> errors;
        EXPECT_EQ(Decode(c.text, &errors), c.canon) << c.text;
        if (c.error) {
            ASSERT_EQ(errors.size(), 1u) << c.text;
            EXPECT_EQ(errors[0], RunError(c.error)) << c.text;
        } else {
            EXPECT_TRUE(errors.empty()) << c.text << ": " << (errors.empty() ? "" : errors[0]);
        }
    }
}

TEST_F(YAMLTest, DeepNestingIsRefused) {
    std::string lines;
    for (int i = 0; i < 100000; ++i) lines += "- ";
    lines += "1\n";
    std::vector<std::string> errors;
    EXPECT_EQ(Decode(lines, &errors), "N");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], RunError("at YAML line 0: YAML nested too deeply"));
    EXPECT_EQ(Decode("[" + std::string(100000, '[') + "\n", &errors), "N");
    EXPECT_EQ(errors[0], RunError("at YAML line 0: YAML nested too deeply"));
}

TEST_F(YAMLTest, ListsDeeperThanTheReaderTakesAreNotWritten) {
    // A plain list is written as its documents; the deepest the reader takes
    // back holds the innermost list at depth 510 of a document.
    FzlHold deepest(NestedLists(fz, kYAMLMaxDepth - 2));
    std::vector<std::string> errors;
    EXPECT_EQ(Decode(Encode(deepest.get()), &errors), Canon(deepest.get()));
    EXPECT_TRUE(errors.empty());
    // As deep as a script's loop makes them in well under a minute (which
    // ran the writer out of stack), and one level more than the deepest.
    for (int levels : {20000, kYAMLMaxDepth - 1}) {
        messages.texts.clear();
        const std::string text = Encode(NestedLists(fz, levels), 0);
        ASSERT_EQ(messages.texts.size(), 1u) << levels;
        EXPECT_EQ(messages.texts[0], RunError("YAML nested too deeply"));
        EXPECT_NE(text.find("null"), std::string::npos);
    }
}

// The null that stands for a list too deep sits where that list would have,
// so the text reads back, as a document of a plain list and under a key
// alike, and writes again as it was.
TEST_F(YAMLTest, AListTooDeepIsWrittenAsANullThatReadsBack) {
    // Under a key the lists start a level deeper than in a document.
    const struct {
        bool keyed;
        int levels;
    } cases[] = {{false, 20000},
                 {false, kYAMLMaxDepth - 1},
                 {true, 20000},
                 {true, kYAMLMaxDepth - 2},
                 {true, kYAMLMaxDepth - 3}};
    for (const auto& c : cases) {
        messages.texts.clear();
        FzlRef* v = NestedLists(fz, c.levels);
        if (c.keyed) v = List({{"a", v}});
        const std::string text = Encode(v, 0);
        FzlHold back(YAMLdecode(fz, text.c_str(), 9));
        // The writer's message alone: the reader takes the text.
        ASSERT_EQ(messages.texts.size(), 1u) << c.keyed << " " << c.levels;
        EXPECT_EQ(messages.texts[0], RunError("YAML nested too deeply"));
        ASSERT_NE(back.get(), nullptr) << c.keyed << " " << c.levels;
        EXPECT_EQ(Encode(back.Loosen()), text) << c.keyed << " " << c.levels;
    }
}

TEST_F(YAMLTest, WriterLayoutAndQuoting) {
    EXPECT_EQ(Encode(List({{"a", Num(1)}, {"b", Num(2)}})), "a: 1\nb: 2\n");
    EXPECT_EQ(Encode(List({{nullptr, Num(1)}, {nullptr, Num(2.5)}})), "1\n---\n2.5\n");
    EXPECT_EQ(Encode(List({{"k", List({{nullptr, Num(1)}, {nullptr, List({})}})},
                           {"", List({{"x", nullptr}})},
                           {"e", List({})}})),
              "k: \n  - 1\n  - []\nindex2: \n  x: null\ne: []\n");
    EXPECT_EQ(Encode(Num(1e-7)), "1.0e-07\n");
    EXPECT_EQ(Encode(Num(1e20)), "100000000000000000000\n");
    EXPECT_EQ(Encode(Num(1.0 / 3)), "0.3333333333\n");
    EXPECT_EQ(Encode(NewFzlBool(fz, 0, 0)), "false\n");
    EXPECT_EQ(Encode(nullptr), "null\n");
    const char* const plain[] = {"abc", "a b, c.d_e+f-g", "x1.5"};
    for (const char* s : plain) EXPECT_EQ(Encode(Str(s)), std::string(s) + "\n") << s;
    const char* const quoted[][2] = {
        {"1.5", "\"1.5\""},
        {"", "\"\""},
        {"a: b", "\"a: b\""},
        {"true", "\"true\""},
        {"False", "\"False\""},
        {"null", "\"null\""},
        {"yes", "\"yes\""},
        {"Off", "\"Off\""},
        {"0x10", "\"0x10\""},
        {"1_000", "\"1_000\""},
        {" a", "\" a\""},
        {"a ", "\"a \""},
        {"- a", "\"- a\""},
        {"a\tb\n\"\\\x01\x7F", "\"a\\tb\\n\\\"\\\\\\x01\\x7F\""},
        {"\xC3\xA9", "\"\xC3\xA9\""},
        // YAML readers refuse the C1 controls and U+FFFE and U+FFFF unescaped
        // (PyYAML: "special characters are not allowed"), and read U+0085
        // as a line break: each is written as its escape.
        {"\xC2\x80\xC2\x85\xC2\x9F\xC2\xA0", "\"\\x80\\x85\\x9F\xC2\xA0\""},
        {"a\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD", "\"a\\uFFFE\\uFFFF\xEF\xBF\xBD\""},
    };
    for (auto& q : quoted) EXPECT_EQ(Encode(Str(q[0])), std::string(q[1]) + "\n") << q[0];
    // Keys are quoted by the same rule.
    EXPECT_EQ(Encode(List({{"yes", Num(1)}, {"a: b", Num(2)}, {"12", Num(3)}})),
              "\"yes\": 1\n\"a: b\": 2\n\"12\": 3\n");
    EXPECT_TRUE(messages.texts.empty());
}

TEST_F(YAMLTest, WhatYAMLCannotHoldIsNullAndReported) {
    EXPECT_EQ(Encode(List({{"v", NewFzlVector(fz, Vector(1, 2, 3), 0)}, {"x", Num(NAN)}}), 0),
              "v: null\nx: null\n");
    ASSERT_EQ(messages.texts.size(), 2u);
    EXPECT_EQ(messages.texts[0],
              RunError("Unknown object type in YAMLwrite, must be List, String, Double, or null"));
}

TEST_F(YAMLTest, WrittenTextReadsBack) {
    ValueMaker make(fz, Rng());
    for (int i = 0; i < 300; ++i) {
        // A keyed list is one document; the reader gives it in a list.
        FzlHold v(make.List(4, true));
        // An empty list at the top is no document at all, which reads as one
        // null document.
        if (v->Count() == 0) continue;
        RString text;
        ASSERT_EQ(YAMLencode(v.get(), 9, text), 1);
        FzlHold back(YAMLdecode(fz, text, 9));
        ASSERT_TRUE(back) << text;
        ASSERT_EQ(back->Count(), 1) << text;
        EXPECT_EQ(Canon(back->children[0]), Canon(v.get())) << text;
        if (HasFailure()) break;
    }
    EXPECT_TRUE(messages.texts.empty());
}

TEST_F(YAMLTest, FilesReadAndWrite) {
    const std::string path = UserFolder() + "/v.yaml";
    FzlHold v(List({{"a", Num(1.5)}, {"b", Str("true")}}));
    EXPECT_EQ(YAMLwrite(v.get(), path.c_str(), 9), 1);
    EXPECT_EQ(ReadFile(path), "a: 1.5\nb: \"true\"\n");
    FzlHold back(YAMLread(fz, path.c_str(), 9));
    EXPECT_EQ(Canon(back.get()), "[" + Canon(v.get()) + "]");
    EXPECT_EQ(YAMLread(fz, (UserFolder() + "/none.yaml").c_str(), 9), nullptr);
    EXPECT_EQ(YAMLwrite(v.get(), (path + "/under").c_str(), 9), 0);
    EXPECT_TRUE(messages.texts.empty());
}

TEST_F(YAMLTest, WrittenDocumentsLoadInPyYAMLAsTheSameData) {
    ASSERT_TRUE(PythonHas({"yaml"})) << "python3-yaml is a test dependency";
    ValueMaker make(fz, Rng());
    std::vector<std::string> want;
    std::string input;
    for (int i = 0; i < 500; ++i) {
        // One to three documents.
        FzlHold docs(NewListThing(fz, 0));
        for (int n = 1 + make.Pick(3); n > 0; --n) {
            FzlHold d(make.Value(4));
            static_cast<ListThing*>(docs.get())->Append(nullptr, d.get());
        }
        RString text;
        ASSERT_EQ(YAMLencode(docs.get(), 9, text), 1);
        input += HexLower(static_cast<const char*>(text)) + "\n";
        want.push_back(Canon(docs.get(), 10));
    }
    std::istringstream py(RunPython(std::string(kPythonCanon) + R"py(
DIGITS = 10
import sys, yaml
for line in sys.stdin:
    print(canon(list(yaml.safe_load_all(bytes.fromhex(line.strip()).decode("utf-8")))))
)py",
                                    {}, input));
    for (const std::string& w : want) {
        std::string got;
        ASSERT_TRUE(std::getline(py, got)) << "Python's answers ended early";
        EXPECT_EQ(got, w);
        if (HasFailure()) break;
    }
}

// PyYAML's block output, within the subset: no multi-line strings, no
// line folding (a wide line), and strings without the letter e, which a
// YAML 1.1 writer leaves plain in texts like 1e5 that this reader (as YAML
// 1.2 does) takes for numbers.
TEST_F(YAMLTest, PyYAMLBlockOutputDecodesAsTheSameData) {
    ASSERT_TRUE(PythonHas({"yaml"}));
    const std::string out = RunPython(std::string(kPythonCanon) + R"py(
import random, yaml
random.seed(108)
alphabet = ['a', 'Z', '0', '1', ' ', '"', '\\', '/', '\t', '\x01', ':', ',', '-', '#', "'", '.',
            '\u00e9', '\u4e2d', '\U0001F600', '[', '}', '&', '*', '!', '?', '|', '>', '%', '@']
def text():
    return "".join(random.choice(alphabet) for _ in range(random.randint(0, 8)))
def value(d):
    k = random.randint(0, 6 if d > 0 else 3)
    if k == 0: return random.choice([random.randint(-10**6, 10**6), random.uniform(-1e3, 1e3),
                                     random.uniform(-1, 1) * 10 ** random.randint(-30, 30)])
    if k == 1: return random.choice([True, False, None, "true", "yes", "null", "12", "1.5"])
    if k in (2, 3): return text()
    if k in (4, 5): return [value(d - 1) for _ in range(random.randint(0, 4))]
    return {key(): value(d - 1) for _ in range(random.randint(0, 4))}
# An empty key is written in the explicit "? " form, outside the subset.
def key():
    return text() or "k"
for i in range(500):
    docs = [value(4) if random.randint(0, 3) else {key(): value(3)} for _ in range(random.randint(1, 3))]
    # Scalars at the top are written with an end-of-document line, which is
    # outside the subset: such documents go inside a list.
    # So do empty ones, written on the "---" line.
    docs = [d if isinstance(d, (list, dict)) and d else [d] for d in docs]
    s = yaml.dump_all(docs, default_flow_style=False, sort_keys=False, allow_unicode=(i % 2 == 0), width=100000)
    print(s.encode("utf-8").hex())
    print(canon(docs))
)py");
    std::istringstream py(out);
    std::string hex, want;
    int n = 0;
    while (std::getline(py, hex) && std::getline(py, want)) {
        const std::string text = Unhex(hex);
        EXPECT_EQ(Decode(text), want) << text;
        ++n;
        if (HasFailure()) break;
    }
    EXPECT_EQ(n, 500);
}

}  // namespace
}  // namespace corvex::test
