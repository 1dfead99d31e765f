#include "engine/platform/text_codecs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "testsupport/testsupport.h"

using corvex::test::Hex;
using corvex::test::RunPython;

namespace {

std::string Encode(const std::string& s) {
    RString out;
    URLEncode(s.c_str(), out);
    return std::string(out);
}

std::string Decoded(const char* text, int* length = nullptr) {
    int n = -1;
    unsigned char* p = B64Decode(text, n);
    if (length) *length = n;
    if (!p) return "(null)";
    std::string s(reinterpret_cast<char*>(p), size_t(n));
    free(p);
    return s;
}

TEST(UrlCodec, EncodesAndDecodes) {
    EXPECT_EQ(Encode("a b&c"), "a+b%26c");
    EXPECT_EQ(Encode("\xC3"), "%C3");
    EXPECT_EQ(Encode("~"), "%7E");
    RString out("kept:");
    URLEncode("x y", out);
    EXPECT_STREQ(out, "kept:x+y");

    struct Case {
        const char* in;
        bool ok;
        const char* want;
    } cases[] = {
        {"%c3%a9", true, "\xC3\xA9"}, {"a+b%2Fc", true, "a b/c"}, {"", true, ""}, {"%4", false, ""},
        {"%G1", false, ""},           {"ab%00", false, ""},
    };
    for (const Case& c : cases) {
        RString got("old");
        EXPECT_EQ(URLDecode(c.in, got), c.ok) << c.in;
        EXPECT_STREQ(got, c.want) << c.in;
    }
}

TEST(UrlCodec, AgreesWithPython) {
    std::string all;
    for (int c = 1; c < 256; ++c) all += char(c);
    std::string ours = Encode(all);
    // quote_plus keeps "~" too; we encode it, as the form rules say.
    std::string py = RunPython(
        "import sys,urllib.parse\n"
        "b=bytes(range(1,256))\n"
        "q=urllib.parse.quote_plus(b,safe='').replace('~','%7E')\n"
        "sys.stdout.write(q)\n");
    EXPECT_EQ(ours, py);
    RString back;
    ASSERT_TRUE(URLDecode(ours.c_str(), back));
    EXPECT_EQ(std::string(back), all);
}

TEST(Base64, KnownValues) {
    char buf[16];
    EXPECT_EQ(B64Encode("abc", 3, buf), 4);
    EXPECT_STREQ(buf, "YWJj");
    B64Encode("ab", 2, buf);
    EXPECT_STREQ(buf, "YWI=");
    B64Encode("a", 1, buf);
    EXPECT_STREQ(buf, "YQ==");
    EXPECT_EQ(B64Encode("", 0, buf), 0);
    EXPECT_STREQ(buf, "");

    std::string data48(48, 'z');
    RString lines;
    B64Encode(data48.data(), 48, lines);
    EXPECT_EQ(lines.Len(), 65);
    EXPECT_EQ(lines.Char(64), '\n');
    std::string data49 = data48 + "a";
    RString two;
    B64Encode(data49.data(), 49, two);
    EXPECT_EQ(std::string(two).substr(65), "YQ==\n");
    RString none;
    B64Encode("", 0, none);
    EXPECT_EQ(none.Len(), 0);

    struct Case {
        const char* in;
        const char* want;
    } cases[] = {{"YWI=", "ab"}, {"YW I=", "ab"},  {"YW*=", "(null)"}, {"YWJj", "abc"},   {"YQ==", "a"},
                 {"", ""},       {"YWJjZ", "abc"}, {"=YWJj", "abc"},   {"YWI=YWJj", "ab"}};
    for (const Case& c : cases) EXPECT_EQ(Decoded(c.in), c.want) << c.in;
    int n = -1;
    Decoded("YW*=", &n);
    EXPECT_EQ(n, 0);
}

TEST(Base64, AgreesWithPython) {
    std::string data;
    for (int i = 0; i < 1000; ++i) data += char(corvex::test::Rng()() & 255);
    RString ours;
    B64Encode(data.data(), int(data.size()), ours);
    std::string py = RunPython(
        "import sys,base64\n"
        "b=bytes.fromhex(sys.stdin.read())\n"
        "e=base64.b64encode(b).decode()\n"
        "sys.stdout.write(''.join(e[i:i+64]+'\\n' for i in range(0,len(e),64)))\n",
        {}, Hex(data));
    EXPECT_EQ(std::string(ours), py);
    EXPECT_EQ(Decoded(ours), data);
}

}  // namespace
