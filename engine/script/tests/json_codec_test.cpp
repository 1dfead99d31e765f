// The JSON codec: the decoder's cases and messages, the encoder's layout,
// and both directions against Python's json module.

#include "engine/script/json_codec.h"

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

// Checks the JSON codec in both directions: fixed texts through JSONdecode, fixed values through
// JSONencode, a file round trip, and random data exchanged with Python. JSONTest's Decode and
// Encode make the calls with line number 9, and RunError builds the message expected for that
// line. Reports collect in the fixture's messages.texts, which Decode clears on entry and Encode
// does not, so a test that counts encoder messages clears it between cases. Decoded values are
// compared through Canon's text rather than node by node.
std::string RunError(const std::string& msg) { return "Run-time error, line 9, " + msg + "\n"; }

class JSONTest : public ScriptTest {
protected:
    // The canonical text of the decoded value and the errors it reported.
    std::string Decode(const std::string& text, std::vector<std::string>* errors = nullptr) {
        // Reports of an earlier call would otherwise be copied into errors below.
        messages.texts.clear();
        FzlHold v(JSONdecode(fz, text.c_str(), 9));
        // A null result has no line to check, but Canon still takes it and gives the "N" of the
        // case table.
        if (v) {
            EXPECT_EQ(v->line, 9);
        }
        if (errors) *errors = messages.texts;
        return Canon(v.get());
    }
    std::string Encode(FzlRef* v, int want = 1) {
        // The hold covers v for the length of the call, so a test can pass a value made inline as
        // well as one it already holds itself.
        FzlHold hold(v);
        // Starts non-empty so that an encoder which appended to out, instead of replacing it,
        // would fail the exact comparisons.
        RString out = "junk";
        EXPECT_EQ(JSONencode(v, 9, out), want);
        return static_cast<const char*>(out);
    }
    // Builds a list from key and value pairs in the order given. A null key makes an element
    // without a key, and the value may be null too.
    FzlRef* List(std::initializer_list<std::pair<const char*, FzlRef*>> elems) {
        ListThing* l = NewListThing(fz, 0);
        for (auto& e : elems) {
            FzlHold h(e.second);
            l->Append(e.first, e.second);
        }
        return l;
    }
};

struct DecodeCase {
    const char* text;
    // Canon's text: N, T and F for null, true and false, S and the bytes in hex for a string. Keys
    // are in hex as well, so the key "a" shows as 61.
    const char* canon;
    const char* error;  // the one error expected, or null for none
};

TEST_F(JSONTest, DecoderCasesAndMessages) {
    // A structural error discards the whole value, so [1, .5, 3] gives N, while an unknown word
    // costs just its own element, so [1, x, 3] gives [1,N,3]. Duplicate keys are both kept, and {}
    // decodes to the same canonical text as []. The surrogate pair d83d de00 joins as 0x10000 +
    // (0x3d << 10) + 0x200 = 0x1f600, which is f09f9880 in UTF-8.
    const DecodeCase cases[] = {
        {"", "N", "Ran off end of JSON file"},
        {"  null", "N", nullptr},
        {"[1,2,]", "[1,2]", nullptr},
        {"[1 2]", "N", "Missing comma in JSON file"},
        {"{\"a\": 1, \"a\": 2}", "{61:1,61:2}", nullptr},
        {"TRUE", "T", nullptr},
        {"False", "F", nullptr},
        {"nul", "N", "Bad identifier in JSON"},
        {"\"\\u00e9\\u00E9\"", "Sc3a9c3a9", nullptr},
        {"-5.", "-5", nullptr},
        {"007", "7", nullptr},
        {"1e", "N", "JSON Number with no exponent digits"},
        {"1e+", "N", "JSON Number with no exponent digits"},
        {"2E-3", "0.002", nullptr},
        {".5", "N", "Bad character in JSON file"},
        {"+5", "N", "Bad character in JSON file"},
        {"-", "N", "JSON Number with no digits"},
        {"-.", "N", "JSON Number with no digits"},
        {"-.5", "-0.5", nullptr},
        {"[1, .5, 3]", "N", "Bad character in JSON file"},
        {"[1, x, 3]", "[1,N,3]", "Bad identifier in JSON"},
        {"{\"a\" 1}", "N", "Missing colon in JSON file"},
        {"{a: 1}", "N", "Missing quoted field name in JSON file"},
        {"{\"a", "N", "Unterminated field name in JSON file"},
        {"\"abc", "N", "Ran off end of JSON file"},
        {"\"\\u00", "N", "Ran off end of JSON file"},
        {"[1, 2", "N", "Ran off end of JSON file"},
        {"[] trailing words", "[]", nullptr},
        {"{}", "[]", nullptr},
        // Escapes as JSON means them: a solidus, a surrogate pair joined, a
        // lone surrogate dropped, an unknown escape kept.
        {"\"a\\/b\"", "S612f62", nullptr},
        {"\"\\ud83d\\ude00\"", "Sf09f9880", nullptr},
        {"\"\\ud83dx\"", "S78", nullptr},
        {"\"\\q\\\"\\\\\\b\\f\\n\\r\\t\"", "S5c71225c080c0a0d09", nullptr},
        {"{\"q\\\"k\\u00e9\": 1}", "{71226bc3a9:1}", nullptr},
        {"\"\xE9\"", "Se9", nullptr},  // bytes above 0x7F are copied
    };
    for (const DecodeCase& c : cases) {
        std::vector<std::string> errors;
        EXPECT_EQ(Decode(c.text, &errors), c.canon) << c.text;
        if (c.error) {
            ASSERT_FALSE(errors.empty()) << c.text;
            // Only the first report is compared, so a case may cause further ones.
            EXPECT_EQ(errors[0], RunError(c.error)) << c.text;
        } else {
            EXPECT_TRUE(errors.empty()) << c.text << ": " << (errors.empty() ? "" : errors[0]);
        }
    }
}

TEST_F(JSONTest, DeepNestingIsRefusedNotRecursedInto) {
    std::vector<std::string> errors;
    EXPECT_EQ(Decode(std::string(100000, '['), &errors), "N");
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0], RunError("JSON nested too deeply"));
    const std::string ok = std::string(kJSONMaxDepth, '[') + std::string(kJSONMaxDepth, ']');
    // Exactly kJSONMaxDepth open lists still decode. Canon writes one pair of brackets for each,
    // hence twice the depth in characters.
    EXPECT_EQ(Decode(ok, &errors).size(), 2u * kJSONMaxDepth);
    EXPECT_TRUE(errors.empty());
}

TEST_F(JSONTest, ListsDeeperThanTheDecoderTakesAreNotWritten) {
    // The deepest the decoder takes back: the innermost list at depth 511.
    FzlHold deepest(NestedLists(fz, kJSONMaxDepth - 1));
    std::vector<std::string> errors;
    EXPECT_EQ(Decode(Encode(deepest.get()), &errors), Canon(deepest.get()));
    EXPECT_TRUE(errors.empty());
    // As deep as a script's loop makes them in well under a minute (which
    // ran the writer out of stack), and one level more than the deepest.
    for (int levels : {20000, kJSONMaxDepth}) {
        messages.texts.clear();
        // Encoding returns -1 here but still leaves text in out, with a null in it, and reports
        // once however deep the lists go.
        const std::string text = Encode(NestedLists(fz, levels), -1);
        ASSERT_EQ(messages.texts.size(), 1u) << levels;
        EXPECT_EQ(messages.texts[0], RunError("JSON nested too deeply"));
        EXPECT_NE(text.find("null"), std::string::npos);
    }
}

TEST_F(JSONTest, EncoderLayout) {
    EXPECT_EQ(Encode(NewFzlDbl(fz, 3, 0)), "3");
    EXPECT_EQ(Encode(NewFzlDbl(fz, 0.1, 0)), "0.1");
    EXPECT_EQ(Encode(NewFzlDbl(fz, 1.0 / 3, 0)), "0.33333333");
    EXPECT_EQ(Encode(NewFzlDbl(fz, 1e20, 0)), "100000000000000000000");
    EXPECT_EQ(Encode(NewFzlBool(fz, 1, 0)), "true");
    EXPECT_EQ(Encode(nullptr), "null");
    EXPECT_EQ(Encode(NewFzlStr(fz, "\x01\t\n\r\"\\/\xC3\xA9", 0)), "\"\\u0001\\t\\n\\r\\\"\\\\/\xC3\xA9\"");
    EXPECT_EQ(Encode(NewListThing(fz, 0)), "[]");
    EXPECT_EQ(Encode(List({{nullptr, List({{"a", NewFzlDbl(fz, 1, 0)}})}})), "[\n  {\n    \"a\": 1\n  }\n]");
    // One keyed element is enough to make the list an object. An element without a key is then
    // named by its position counted from one, so the second becomes "element2".
    EXPECT_EQ(Encode(List({{"x", List({{nullptr, NewFzlDbl(fz, 1, 0)}, {nullptr, NewFzlDbl(fz, 2, 0)}})},
                           {nullptr, NewFzlStr(fz, "s", 0)}})),
              "{\n  \"x\": [\n    1,\n    2\n  ],\n  \"element2\": \"s\"\n}");
    // Keys are escaped as strings are.
    EXPECT_EQ(Encode(List({{"a\"b\\", nullptr}})), "{\n  \"a\\\"b\\\\\": null\n}");
    EXPECT_TRUE(messages.texts.empty());
}

TEST_F(JSONTest, WhatJSONCannotHoldIsNullAndReported) {
    EXPECT_EQ(Encode(NewFzlVector(fz, Vector(1, 2, 3), 0), -1), "null");
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.texts[0],
              RunError("Unknown object type in JSONwrite, must be List, String, Double, or null"));
    messages.texts.clear();
    // Inside a list the element becomes null, its key and separator kept.
    EXPECT_EQ(Encode(List({{"v", NewFzlVector(fz, Vector(1, 2, 3), 0)}, {"n", NewFzlDbl(fz, 2, 0)}}), -1),
              "{\n  \"v\": null,\n  \"n\": 2\n}");
    EXPECT_EQ(messages.texts.size(), 1u);
    messages.texts.clear();
    // NaN and infinity are doubles without a JSON form. Each is reported on its own, hence two
    // messages for two elements.
    EXPECT_EQ(Encode(List({{nullptr, NewFzlDbl(fz, NAN, 0)}, {nullptr, NewFzlDbl(fz, -INFINITY, 0)}}), -1),
              "[\n  null,\n  null\n]");
    EXPECT_EQ(messages.texts.size(), 2u);
}

TEST_F(JSONTest, FilesReadAndWrite) {
    const std::string path = UserFolder() + "/v.json";
    FzlHold v(List({{"a", NewFzlDbl(fz, 1.5, 0)}, {"b", NewFzlStr(fz, "x", 0)}}));
    // JSONwrite returns 1 when the file was written and 0 when it could not be, as the path under
    // v.json shows below.
    EXPECT_EQ(JSONwrite(v.get(), path.c_str(), 9), 1);
    EXPECT_EQ(ReadFile(path), "{\n  \"a\": 1.5,\n  \"b\": \"x\"\n}");
    FzlHold back(JSONread(fz, path.c_str(), 9));
    EXPECT_EQ(Canon(back.get()), Canon(v.get()));
    // A missing or empty file is no value and no error; a path under a
    // regular file cannot be written.
    EXPECT_EQ(JSONread(fz, (UserFolder() + "/none.json").c_str(), 9), nullptr);
    WriteFile(UserFolder() + "/empty.json", "");
    EXPECT_EQ(JSONread(fz, (UserFolder() + "/empty.json").c_str(), 9), nullptr);
    EXPECT_EQ(JSONwrite(v.get(), (path + "/under").c_str(), 9), 0);
    // The streamed texts[0] is evaluated only when the check fails, and then there is at least one
    // message.
    EXPECT_TRUE(messages.texts.empty()) << messages.texts[0];
}

TEST_F(JSONTest, RandomValuesLoadInPythonAsTheSameData) {
    ASSERT_TRUE(PythonHas({"json"}));
    ValueMaker make(fz, Rng());
    std::vector<std::string> want;
    std::string input;
    for (int i = 0; i < 1000; ++i) {
        FzlHold v(make.Value(4));
        RString text;
        ASSERT_EQ(JSONencode(v.get(), 9, text), 1);
        // Encoded lists span several lines, so each text is sent as hex to keep one value to a
        // line on Python's input.
        input += HexLower(static_cast<const char*>(text)) + "\n";
        want.push_back(Canon(v.get()));
    }
    std::istringstream py(RunPython(std::string(kPythonCanon) + R"py(
import json, sys
for line in sys.stdin:
    print(canon(json.loads(bytes.fromhex(line.strip()).decode("utf-8"))))
)py",
                                    {}, input));
    // Python prints one canonical line for each input line, so answers are matched to values by
    // order alone.
    for (const std::string& w : want) {
        std::string got;
        ASSERT_TRUE(std::getline(py, got)) << "Python's answers ended early";
        EXPECT_EQ(got, w);
        if (HasFailure()) break;
    }
    EXPECT_TRUE(messages.texts.empty());
}

TEST_F(JSONTest, PythonsJSONDecodesAsTheSameData) {
    ASSERT_TRUE(PythonHas({"json", "random"}));
    const std::string out = RunPython(std::string(kPythonCanon) + R"py(
import json, random
random.seed(108)
alphabet = ['a', 'Z', '0', ' ', '"', '\\', '/', '\b', '\f', '\n', '\r', '\t', '\x01', '\x1f', '\x7f',
            '\u00e9', '\u4e2d', '\U0001F600', '\uffff', '\U0010FFFF', "'", ':', ',', '{', ']']
def text():
    return "".join(random.choice(alphabet) for _ in range(random.randint(0, 8)))
def number():
    k = random.randint(0, 3)
    if k == 0: return random.randint(-10**6, 10**6)
    if k == 1: return random.uniform(-1e3, 1e3)
    if k == 2: return random.uniform(-1, 1) * 10 ** random.randint(-30, 30)
    return random.randint(-10**20, 10**20)
def value(d):
    k = random.randint(0, 6 if d > 0 else 3)
    if k == 0: return number()
    if k == 1: return random.choice([True, False, None])
    if k in (2, 3): return text()
    if k in (4, 5): return [value(d - 1) for _ in range(random.randint(0, 4))]
    return {text(): value(d - 1) for _ in range(random.randint(0, 4))}
for i in range(500):
    v = value(4)
    s = json.dumps(v, ensure_ascii=(i % 2 == 0), indent=(2 if i % 3 == 0 else None))
    print(s.encode("utf-8").hex())
    print(canon(v))
)py");
    std::istringstream py(out);
    std::string hex, want;
    int n = 0;
    // The output comes in pairs of lines: the JSON text in hex, then Python's canonical form of
    // the value.
    while (std::getline(py, hex) && std::getline(py, want)) {
        std::string text;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        // Decode passes a C string, which works because the alphabet has no NUL character.
        EXPECT_EQ(Decode(text), want) << text;
        ++n;
        if (HasFailure()) break;
    }
    // The loop ends quietly when the output runs short, so the count is what shows that all 500
    // values arrived.
    EXPECT_EQ(n, 500);
    EXPECT_TRUE(messages.texts.empty());
}

}  // namespace
}  // namespace corvex::test
