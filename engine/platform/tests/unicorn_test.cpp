/*
 * Checks the UTF-8 primitives, the conversions between text and code point tables, and the 8-bit
 * and glyph mappings, against hand-written tables and against Python as an independent peer. Small
 * helpers turn the C results into standard strings and vectors, freeing the returned memory on the
 * way, so that expectations compare plain values. Bytes that may not print are mostly compared or
 * shown as hex. The custom glyph map is state shared by the whole process, so the tests that load
 * it use a fixture that empties it before and after each one. Random texts and tables taken from
 * Python supply cases that the fixed tables do not list.
 */
#include "engine/platform/unicorn.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/platform/rstring.h"
#include "testsupport/testsupport.h"

namespace {

using corvex::test::Hex;
using corvex::test::Rng;
using corvex::test::RunPython;

// The conversion results taken over here are released with std::free, which the default delete of
// unique_ptr would not match.
struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};
using HeapText = std::unique_ptr<char, FreeDeleter>;

// Takes ownership of a returned text. The copy is made before h goes out of scope and frees the
// memory, and a null result becomes a visible marker instead of an invalid std::string
// construction.
std::string Take(char* p) {
    HeapText h(p);
    return p ? std::string(p) : std::string("<null>");
}

// Gives an empty string both for codes that cannot be encoded, where the count is 0, and for code
// 0, where the first byte is the terminator. RandomText has to take care of the empty result for
// surrogates.
std::string Utf8(int cp) {
    char b[8];
    int n = unicorn_char(cp, b);
    return std::string(b, n > 0 && b[0] ? n : 0);
}

// The optional bad receives the result of unicorn2tab, which the tests below expect to be the
// number of invalid bytes. The text is passed as a C string, so it ends at its first zero byte.
std::vector<int> Decode(const std::string& s, int* bad = nullptr) {
    Tab<int> t;
    int b = unicorn2tab(s.c_str(), t);
    if (bad) *bad = b;
    return std::vector<int>(t.begin(), t.end());
}

// Reads two digits at a time, so "8081" gives the bytes 0x80 and 0x81. A single digit left at the
// end is ignored by the loop condition.
std::string FromHex(const std::string& h) {
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

// A malformed sequence gives -1 with length 1, whatever its lead byte promised. A caller that
// steps by the length thus moves on one byte and can pick up the next good character: in E2 82 41
// the 'A' is still found.
TEST(Unicorn, OrdAcceptsOnlyShortestWellFormedSequences) {
    struct Case {
        const char* bytes;
        int code, len;
    } cases[] = {
        {"A", 'A', 1},
        {"\x7F", 0x7F, 1},
        {"\xC2\x80", 0x80, 2},
        {"\xDF\xBF", 0x7FF, 2},
        {"\xE0\xA0\x80", 0x800, 3},
        {"\xE2\x82\xAC", 0x20AC, 3},
        {"\xEF\xBF\xBF", 0xFFFF, 3},
        {"\xF0\x90\x80\x80", 0x10000, 4},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
        {"\xC0\x80", -1, 1},          // overlong NUL
        {"\xC1\xBF", -1, 1},          // overlong
        {"\xE0\x9F\xBF", -1, 1},      // overlong three-byte
        {"\xF0\x8F\xBF\xBF", -1, 1},  // overlong four-byte
        {"\xED\xA0\x80", -1, 1},      // surrogate
        {"\xED\xBF\xBF", -1, 1},      // surrogate
        {"\xF4\x90\x80\x80", -1, 1},  // above U+10FFFF
        {"\xF5\x80\x80\x80", -1, 1},
        {"\x80", -1, 1},          // lone continuation
        {"\xE2\x82", -1, 1},      // cut short by the NUL
        {"\xE2\x82\x41", -1, 1},  // broken by an ASCII byte
        {"\xF0\x9F\x98", -1, 1},
        {"\xFF", -1, 1},
    };
    for (const Case& c : cases) {
        // No case expects 99, so a length that the call left unwritten shows up as a failure.
        int len = 99;
        EXPECT_EQ(unicorn_ord(c.bytes, &len), c.code) << Hex(c.bytes);
        EXPECT_EQ(len, c.len) << Hex(c.bytes);
        // The length argument may be left out.
        EXPECT_EQ(unicorn_ord(c.bytes), c.code);
    }
}

// The size is judged from the lead byte alone. 0xC0 therefore gives 2, although unicorn_ord
// rejects the sequence C0 80 above.
TEST(Unicorn, SizeOfLeadBytes) {
    struct Case {
        int lead, size;
    } cases[] = {{0x00, 1}, {0x41, 1}, {0x7F, 1}, {0x80, -1}, {0xBF, -1}, {0xC0, 2}, {0xDF, 2},
                 {0xE0, 3}, {0xEF, 3}, {0xF0, 4}, {0xF4, 4},  {0xF5, -1}, {0xFF, -1}};
    for (const Case& c : cases) EXPECT_EQ(unicorn_size(c.lead), c.size) << c.lead;
    // Where char is signed, 0xE2 arrives as -30 and must still count as a three-byte lead.
    EXPECT_EQ(unicorn_size(static_cast<char>(0xE2)), 3);  // a signed char works too
}

// A code that has no encoding returns 0 and must still leave an empty, terminated text.
// Surrogates, negative codes and codes above 0x10FFFF are in this group.
TEST(Unicorn, CharEncodesAndRejects) {
    struct Case {
        int code;
        const char* bytes;
        int n;
    } cases[] = {
        {0x20AC, "\xE2\x82\xAC", 3},
        {0x41, "A", 1},
        {0x80, "\xC2\x80", 2},
        {0x7FF, "\xDF\xBF", 2},
        {0x800, "\xE0\xA0\x80", 3},
        {0xFFFD, "\xEF\xBF\xBD", 3},
        {0x10FFFF, "\xF4\x8F\xBF\xBF", 4},
        {0xD800, "", 0},
        {0xDFFF, "", 0},
        {0x110000, "", 0},
        {-1, "", 0},
    };
    for (const Case& c : cases) {
        char out[8];
        // With the buffer full of '#', a missing terminator would make the string comparison below
        // fail.
        std::memset(out, '#', sizeof out);
        EXPECT_EQ(unicorn_char(c.code, out), c.n) << c.code;
        EXPECT_STREQ(out, c.bytes) << c.code;
    }
    // Code 0 is checked apart because just its effect on the text matters here; its return value
    // is not tested.
    char out[8] = "xxxx";
    unicorn_char(0, out);
    EXPECT_STREQ(out, "");  // appends nothing to a text
}

// Starts at 1 because code 0 encodes as an empty text. ASSERT stops at the first mismatch, where
// EXPECT could print over a million failures.
TEST(Unicorn, EveryScalarValueRoundTrips) {
    for (int cp = 1; cp <= 0x10FFFF; ++cp) {
        // Surrogates have no UTF-8 form, so there would be nothing to decode.
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        char b[8];
        int n = unicorn_char(cp, b);
        int len = 0;
        ASSERT_EQ(unicorn_ord(b, &len), cp);
        ASSERT_EQ(len, n);
        ASSERT_EQ(unicorn_size(static_cast<unsigned char>(b[0])), n);
    }
}

// An invalid byte is carried through the table as 0xDC00 plus its value, so 0xFF becomes 0xDCFF
// and turns into the same byte again on the way back. Both directions return the number of such
// escapes. The literals are split because a hex escape would swallow the following 'B' as another
// digit.
TEST(Unicorn, EscapesRoundTripInvalidBytes) {
    int bad = 0;
    EXPECT_EQ(Decode("A\xFF"
                     "B",
                     &bad),
              (std::vector<int>{0x41, 0xDCFF, 0x42}));
    EXPECT_EQ(bad, 1);
    Tab<int> t;
    for (int c : {0x41, 0xDCFF, 0x42}) t.Append(c);
    // The old content shows that the output is replaced and not appended to.
    RString out("stale");
    EXPECT_EQ(tab2unicorn(t, out), 1);
    EXPECT_EQ(std::string(out),
              "A\xFF"
              "B");

    // Code points that cannot be encoded are dropped; low escapes give their byte.
    t.ZeroCount();
    // 0xDC41 gives the byte 0x41 and 0x20AC its three bytes, while the other four codes leave
    // nothing in the text. The result 1 matches the single escape that produced a byte.
    for (int c : {0xD800, 0x110000, -5, 0xDC41, 0x20AC, 0xDC00}) t.Append(c);
    EXPECT_EQ(tab2unicorn(t, out), 1);
    EXPECT_EQ(std::string(out), "A\xE2\x82\xAC");

    // Both outputs still hold data from the step above, so an empty input has to clear them and
    // not just return early.
    Tab<int> empty;
    EXPECT_EQ(tab2unicorn(empty, out), 0);
    EXPECT_EQ(out.Len(), 0);
    EXPECT_EQ(unicorn2tab("", t), 0);
    EXPECT_EQ(t.Count(), 0);
}

// Random byte texts, weighted towards pieces of real UTF-8 so that valid,
// truncated and overlong sequences all occur.
std::string RandomText(std::mt19937_64& rng) {
    std::string s;
    // Between 0 and 23 pieces, so empty texts occur too.
    int pieces = static_cast<int>(rng() % 24);
    for (int i = 0; i < pieces; ++i) {
        switch (rng() % 6) {
            case 0:
                // The 1 + keeps zero bytes out, since the functions under test take C strings and
                // would stop there.
                s += static_cast<char>(1 + rng() % 255);
                break;
            case 1:
                s += static_cast<char>(0x80 + rng() % 0x80);
                break;
            case 2:
                s += static_cast<char>(0x20 + rng() % 0x5F);
                break;
            default: {
                int ranges[4][2] = {{0x80, 0x7FF}, {0x800, 0xFFFF}, {0x10000, 0x10FFFF}, {0xD800, 0xDFFF}};
                int* r = ranges[rng() % 4];
                int cp = r[0] + static_cast<int>(rng() % (r[1] - r[0] + 1));
                std::string enc;
                // Utf8 returns an empty string for a surrogate, and the modulus by enc.size()
                // below would then divide by zero. The bytes are built by hand instead: 0xD800
                // gives ED A0 80.
                if (cp >= 0xD800 && cp <= 0xDFFF)  // encoded as a (forbidden) three-byte form
                    enc = {static_cast<char>(0xED), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                           static_cast<char>(0x80 | (cp & 0x3F))};
                else
                    enc = Utf8(cp);
                // The new length lies between 1 and the full size, so a piece picked for cutting
                // can also stay whole.
                if (rng() % 4 == 0) enc.resize(1 + rng() % enc.size());  // cut short
                s += enc;
            }
        }
    }
    return s;
}

// Python's surrogateescape handler maps an undecodable byte b to 0xDC00 + b, the same form the
// table uses, so the code points can be compared one to one.
TEST(Unicorn, DecodingAgreesWithPythonSurrogateEscape) {
    std::vector<std::string> texts = {"",        "plain", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                                      "\xE2\x82"};
    for (int i = 0; i < 400; ++i) texts.push_back(RandomText(Rng()));
    std::string in;
    // Hex keeps arbitrary bytes intact on the way through a line-based pipe. An empty text becomes
    // an empty line, which the script keeps; it drops just the piece after the last newline.
    for (const auto& t : texts) in += Hex(t) + "\n";
    std::string out = RunPython(
        "import sys\n"
        "for line in sys.stdin.read().split('\\n')[:-1]:\n"
        "    s = bytes.fromhex(line).decode('utf-8', errors='surrogateescape')\n"
        "    assert s.encode('utf-8', errors='surrogateescape') == bytes.fromhex(line)\n"
        "    print(' '.join('%x' % ord(c) for c in s))\n",
        {}, in);
    std::istringstream lines(out);
    for (const auto& t : texts) {
        std::string line;
        // An ASSERT, because one lost line would pair every later text with the wrong answer.
        ASSERT_TRUE(std::getline(lines, line)) << "peer gave too few lines";
        std::vector<int> expect;
        std::istringstream codes(line);
        std::string h;
        // Python's strict decoder does not yield real surrogates: ED A0 80 comes back as the three
        // escapes DCED DCA0 DC80. Counting the range 0xDC80 to 0xDCFF therefore counts invalid
        // bytes exactly.
        int expectBad = 0;
        while (codes >> h) {
            expect.push_back(std::stoi(h, nullptr, 16));
            if (expect.back() >= 0xDC80 && expect.back() <= 0xDCFF) ++expectBad;
        }
        int bad = 0;
        std::vector<int> got = Decode(t, &bad);
        EXPECT_EQ(got, expect) << Hex(t);
        EXPECT_EQ(bad, expectBad) << Hex(t);
        // Counting has to agree with decoding: an invalid byte is one character in both.
        EXPECT_EQ(unicorn_count(t.c_str()), static_cast<int>(expect.size())) << Hex(t);

        Tab<int> tab;
        unicorn2tab(t.c_str(), tab);
        RString back;
        EXPECT_EQ(tab2unicorn(tab, back), expectBad);
        EXPECT_EQ(Hex(std::string(back, back.Len())), Hex(t));
    }
}

// Positions are in characters, offsets in bytes. The é takes two bytes, so character 2 starts at
// offset 3, and an index past the end, such as 50, stops at the terminator at offset 8.
TEST(Unicorn, CountIthIndexRindex) {
    const char* t = "h\xC3\xA9llo\xFF!";  // h é l l o <FF> !
    EXPECT_EQ(unicorn_count(t), 7);
    EXPECT_EQ(unicorn_count(""), 0);
    struct Ith {
        int i;
        int offset;
    } iths[] = {{0, 0}, {1, 1}, {2, 3}, {5, 6}, {6, 7}, {7, 8}, {50, 8}};
    for (const Ith& c : iths) EXPECT_EQ(unicorn_ith(t, c.i) - t, c.offset) << c.i;
    char buf[] =
        "a\xE2\x82\xAC"
        "b";
    // A writable buffer gives back a writable pointer. Character 2 lies at byte 4, after 'a' and
    // the three bytes of the euro sign.
    char* p = unicorn_ith(buf, 2);
    EXPECT_EQ(*p, 'b');

    // Indices count characters too: "llo" starts at byte 3 of the text but at character 2. In the
    // last row the invalid byte counts as one character, which puts the second "ab" at 3.
    struct Idx {
        const char *text, *sub;
        int first, last;
    } idx[] = {
        {"h\xC3\xA9llo", "llo", 2, 2},
        {"h\xC3\xA9llo", "l", 2, 3},
        {"h\xC3\xA9llo", "\xC3\xA9", 1, 1},
        {"h\xC3\xA9llo", "\xA9", -1, -1},  // never inside a character
        {"h\xC3\xA9llo", "x", -1, -1},
        {"h\xC3\xA9llo", "", -1, -1},
        {"", "a", -1, -1},
        {"ab\xFF"
         "ab",
         "ab", 0, 3},
    };
    for (const Idx& c : idx) {
        EXPECT_EQ(unicorn_index(c.text, c.sub), c.first) << Hex(c.text) << " / " << Hex(c.sub);
        EXPECT_EQ(unicorn_rindex(c.text, c.sub), c.last) << Hex(c.text) << " / " << Hex(c.sub);
    }
}

// Bytes from 0x80 up pass through unchanged whether or not they form valid UTF-8, so É and é are
// not converted into each other.
TEST(Unicorn, UpperLowerChangeAsciiOnlyAndKeepBytes) {
    struct Case {
        const char *in, *upper, *lower;
    } cases[] = {
        {"abc XYZ 123", "ABC XYZ 123", "abc xyz 123"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9T\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
        {"a\xFF"
         "b\xC0",
         "A\xFF"
         "B\xC0",
         "a\xFF"
         "b\xC0"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Take(unicorn_upper(c.in)), c.upper) << Hex(c.in);
        EXPECT_EQ(Take(unicorn_lower(c.in)), c.lower) << Hex(c.in);
    }
}

TEST(Unicorn, BuiltInMapShape) {
    ASSERT_EQ(unitogl_count, 815);
    int byLen[4] = {};
    for (int i = 0; i < unitogl_count; ++i) {
        const UnimapToGL8& e = unitogl[i];
        // The strict order rules out duplicate codes as well, and the bsearch below depends on it.
        if (i) {
            EXPECT_LT(unitogl[i - 1].code, e.code) << "not sorted at " << i;
        }
        int n = static_cast<int>(std::strlen(e.text));
        // These bounds are asserted because n indexes byLen, which has four entries. The three
        // counts checked later add up to the whole table: 714 + 95 + 6 = 815.
        ASSERT_GE(n, 1);
        ASSERT_LE(n, 3);
        ++byLen[n];
        if (e.code < 0x80) {
            EXPECT_EQ(std::string(e.text), std::string(1, static_cast<char>(e.code)));
        }
        if (e.code >= 0xA0 && e.code <= 0xFF) {
            EXPECT_EQ(static_cast<unsigned char>(e.text[0]), e.code);
        }
    }
    EXPECT_EQ(unitogl[0].code, 1);
    EXPECT_EQ(byLen[1], 714);
    EXPECT_EQ(byLen[2], 95);
    EXPECT_EQ(byLen[3], 6);

    struct Sample {
        int code;
        const char* text;
    } samples[] = {{0x20AC, "\x80"}, {0x1092, "\x83"}, {0x2013, "\x96"}, {0x2122, "\x99"}, {0x0152, "\x8C"},
                   {0x0100, "A"},    {0xFB00, "ff"},   {0xFB01, "fi"},   {0xFB03, "ffi"},  {0x00E9, "\xE9"}};
    for (const Sample& s : samples) {
        // The key has a null text, so the comparison has to work from the code alone.
        UnimapToGL8 key{s.code, nullptr};
        auto* hit = static_cast<const UnimapToGL8*>(
            std::bsearch(&key, unitogl, unitogl_count, sizeof key, UnimapToGL8Compare));
        ASSERT_NE(hit, nullptr) << std::hex << s.code;
        EXPECT_STREQ(hit->text, s.text);
    }
    UnimapToGL8 a{5, nullptr}, b{7, nullptr};
    EXPECT_EQ(UnimapToGL8Compare(&a, &b), -1);
    EXPECT_EQ(UnimapToGL8Compare(&b, &a), 1);
    EXPECT_EQ(UnimapToGL8Compare(&a, &a), 0);
}

// Going to UTF-8, a byte without a character of its own in the code page keeps its value, as 0x81
// does. Going back, the second argument replaces a character that is not in the map, and 0 leaves
// it out.
TEST(Unicorn, EightBitEdgeCases) {
    struct Case {
        const char *in, *out;
    } mb[] = {{"\x80", "\xE2\x82\xAC"}, {"\x83", "\xE1\x82\x92"}, {"\xE9", "\xC3\xA9"},
              {"\x81", "\xC2\x81"},     {"a\xA0z", "a\xC2\xA0z"}, {"", ""}};
    for (const Case& c : mb) EXPECT_EQ(Hex(Take(MBtoUTF8(c.in, 1252))), Hex(c.out)) << Hex(c.in);

    struct Back {
        const char* in;
        int missing;
        const char* out;
    } back[] = {
        {"\xE1\x82\x92", '?', "\x83"},
        {"\xC3\xA9", '?', "\xE9"},
        {"\xE4\xB8\xAD", '?', "?"},  // U+4E2D is not in the map
        {"a\xFF"
         "b",
         '#', "a#b"},                    // an invalid byte is one character not found
        {"\xEF\xAC\x83x", '?', "ffix"},  // ligature expands
        {"\xC6\x92", '?', "f"},          // U+0192 folds; 0x83 stands for U+1092
        {"\xE2\x89\xB0", '?', "?"},      // a negated form is not folded to its opposite
        {"x\xE4\xB8\xADy", 0, "xy"},     // no missing byte: dropped
    };
    for (const Back& c : back) EXPECT_EQ(Hex(Take(UTF8toMB(c.in, c.missing))), Hex(c.out)) << Hex(c.in);
}

TEST(Unicorn, Windows1252AgreesWithPython) {
    // Python's cp1252 for every byte; its five undefined bytes keep their value
    // and 0x83 pairs with U+1092 instead of U+0192.
    std::string out = RunPython(
        "for b in range(1, 256):\n"
        "    try:\n"
        "        c = bytes([b]).decode('cp1252')\n"
        "    except UnicodeDecodeError:\n"
        "        c = chr(b)\n"
        "    if b == 0x83:\n"
        "        c = '\\u1092'\n"
        "    print('%02X %s' % (b, c.encode('utf-8').hex().upper()))\n");
    std::istringstream lines(out);
    // Gathers the bytes 1 to 255 in order for the whole-text round trip after the loop.
    std::string all;
    int n = 0;
    for (std::string hb, hu; lines >> hb >> hu; ++n) {
        std::string byte = FromHex(hb);
        all += byte;
        EXPECT_EQ(Hex(Take(MBtoUTF8(byte.c_str(), 1252))), Hex(FromHex(hu))) << hb;
        EXPECT_EQ(Hex(Take(UTF8toMB(FromHex(hu).c_str(), '?'))), Hex(byte)) << hb;
    }
    // Without this count, an empty answer from Python would skip the loop and let the test pass.
    EXPECT_EQ(n, 255);
    // Whole text: byte-exact round trip.
    EXPECT_EQ(Hex(Take(UTF8toMB(Take(MBtoUTF8(all.c_str(), 1252)).c_str(), '?'))), Hex(all));

    // Every character Python can write as one cp1252 byte maps to that byte
    // (but U+0192, whose byte stands for U+1092 here).
    std::string enc = RunPython(
        "for cp in range(1, 0x10000):\n"
        "    if 0xD800 <= cp <= 0xDFFF: continue\n"
        "    try:\n"
        "        b = chr(cp).encode('cp1252')\n"
        "    except UnicodeEncodeError:\n"
        "        continue\n"
        "    print('%x %02X' % (cp, b[0]))\n");
    std::istringstream el(enc);
    // The continue below still runs ++m, so U+0192 is counted although it is not compared.
    int m = 0;
    for (std::string hc, hb; el >> hc >> hb; ++m) {
        int cp = std::stoi(hc, nullptr, 16);
        if (cp == 0x192) continue;
        EXPECT_EQ(Hex(Take(UTF8toMB(Utf8(cp).c_str(), 0))), Hex(FromHex(hb))) << hc;
    }
    // 255 nonzero bytes less the five that cp1252 leaves undefined.
    EXPECT_EQ(m, 250);
}

// ReadCustomOGLMap adds to a map that outlives the test, so it is emptied on both sides. The files
// written by the tests live in a temporary directory.
class CustomMapTest : public ::testing::Test {
protected:
    void SetUp() override { ClearCustomOGLMap(); }
    void TearDown() override { ClearCustomOGLMap(); }
    corvex::test::TempDir dir;
};

// A line holds a hex code and then the glyph bytes as hex pairs. Four of the six lines give an
// entry, and they come out sorted by code, not in file order. For "100 00420043" the two 00 pairs
// drop out and "BC" is left.
TEST_F(CustomMapTest, ReadsSortsAndAppends) {
    std::string file = dir.file("glyphs.txt");
    std::string text =
        "\xEF\xBB\xBF"
        "4e2d 8081\r\n"  // BOM, CR LF, two bytes
        "20ac 41\n"
        "not a line\n"
        "e9\n"            // only one field: ignored
        "100 00420043\n"  // zero pairs skipped
        "3b1 61zz62\n";   // stops at the first bad pair
    corvex::test::WriteFile(file, text);
    EXPECT_EQ(ReadCustomOGLMap(file.c_str()), 4);
    const Tab<UnimapToGL8>& m = CustomOGLMap();
    ASSERT_EQ(m.Count(), 4);
    EXPECT_EQ(m[0].code, 0x100);
    EXPECT_STREQ(m[0].text, "BC");
    EXPECT_EQ(m[1].code, 0x3B1);
    EXPECT_STREQ(m[1].text, "a");
    EXPECT_EQ(m[2].code, 0x20AC);
    EXPECT_STREQ(m[2].text, "A");
    EXPECT_EQ(m[3].code, 0x4E2D);
    EXPECT_STREQ(m[3].text, "\x80\x81");

    // The custom map replaces the built-in one for glyph text, not for 8-bit text.
    EXPECT_EQ(Hex(Take(UTF8toOGL("\xE4\xB8\xAD \xE2\x82\xAC \xC3\xA9", '?'))), Hex("\x80\x81 A ?"));
    // Here é is found and the Chinese character is not. With the custom map it is the other way
    // round, because the line "e9" had no second field and made no entry.
    EXPECT_EQ(Hex(Take(UTF8toMB("\xE4\xB8\xAD \xE2\x82\xAC \xC3\xA9", '?'))), Hex("? \x80 \xE9"));

    std::string more = dir.file("more.txt");
    corvex::test::WriteFile(more, "41 5a\n");
    // The result is the size of the whole map after reading, not the number of new lines: four
    // entries from before and one from this file.
    EXPECT_EQ(ReadCustomOGLMap(more.c_str()), 5);
    EXPECT_EQ(CustomOGLMap()[0].code, 0x41);
    // ASCII bytes are copied whatever the map says.
    EXPECT_EQ(Take(UTF8toOGL("A", '?')), "A");

    // A file that cannot be opened returns 0 but leaves the loaded entries alone.
    EXPECT_EQ(ReadCustomOGLMap(dir.file("absent.txt").c_str()), 0);
    EXPECT_EQ(CustomOGLMap().Count(), 5);
}

// "e9 " and 252 digits make exactly 255 bytes, so the tail " 263a 41" falls outside the buffer. If
// reading simply went on from there, the tail would become an entry for U+263A.
TEST_F(CustomMapTest, OverlongLineTailIsNotReadAsAnEntry) {
    std::string file = dir.file("long.txt");
    // 255 bytes fill the line buffer; the rest would read as a line of its own.
    std::string line = "e9 " + std::string(252, '4') + " 263a 41\n";
    corvex::test::WriteFile(file, line + "3b2 62\n");
    ReadCustomOGLMap(file.c_str());
    for (const UnimapToGL8& e : CustomOGLMap()) EXPECT_NE(e.code, 0x263A);
    // The line after the long one must still be read. Its code is the largest in the map, so it
    // sorts last.
    EXPECT_EQ(CustomOGLMap()[CustomOGLMap().Count() - 1].code, 0x3B2);
}

// The euro sign and the fi ligature are found without any custom entries, so an empty custom map
// does not mean an empty mapping.
TEST_F(CustomMapTest, EmptyCustomMapFallsBackToBuiltIn) {
    EXPECT_EQ(Hex(Take(UTF8toOGL("\xE2\x82\xAC\xEF\xAC\x81", '?'))), Hex("\x80"
                                                                         "fi"));
    // An explicitly passed empty map gets no such fallback, and é is replaced by '?'.
    EXPECT_EQ(Take(UTF8MapTo8Bit("\xC3\xA9", '?', nullptr, 0)), "?");
}

}  // namespace
