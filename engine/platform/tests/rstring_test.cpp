/*
 * Pins down the behaviour of a string class that keeps short texts inside the object and longer
 * ones in a heap block. Most tests walk a table of inputs and compare the resulting text, the
 * return value and, where it matters, the place the text is stored. Strings that receive a result
 * often start with junk, so a method that leaves its target untouched is caught. Many tests also
 * pass a string its own text as the source, which holds only if the old text stays readable until
 * the new one is built.
 */
#include "engine/platform/rstring.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "testsupport/testsupport.h"

namespace {

// Tells where the text is stored by asking whether its address falls within the bytes of the
// object itself.
bool IsInline(const RString& s) {
    const char* p = s;
    const char* self = reinterpret_cast<const char*>(&s);
    return p >= self && p < self + sizeof(RString);
}

// Copies Len() bytes rather than stopping at the first NUL, so a length that disagrees with the
// text makes a comparison fail.
std::string Str(const RString& s) { return std::string(static_cast<const char*>(s), s.Len()); }

// The limit counts characters without the terminator: 23 stay inline, and the 24th moves the text
// to the heap.
TEST(RString, InlineBelow24BytesHeapFrom24) {
    RString s(std::string(23, 'a').c_str());
    EXPECT_EQ(s.Len(), 23);
    EXPECT_TRUE(IsInline(s));
    s.AddChar('b');
    EXPECT_EQ(s.Len(), 24);
    EXPECT_FALSE(IsInline(s));
    // Grown by appending: room for the next multiple of 16 above the length.
    EXPECT_GE(malloc_usable_size(const_cast<char*>(static_cast<const char*>(s))), 32u);
    // Writing a NUL cuts the text at that index, and the 5 characters left must return to inline
    // storage.
    s.SetChar(5, 0);
    EXPECT_EQ(s.Len(), 5);
    EXPECT_TRUE(IsInline(s));
    EXPECT_EQ(Str(s), "aaaaa");
}

TEST(RString, EveryShrinkingOperationMovesBackInline) {
    // The text has 36 characters, so each case starts on the heap, and each expected result is
    // shorter than 24. For example, 'k' is at index 20, so TruncateAtLast leaves 20 characters.
    const std::string longText = "0123456789abcdefghijklmnopqrstuvwxyz";
    struct Case {
        const char* name;
        void (*op)(RString&);
        const char* expect;
    } cases[] = {
        {"TruncateAt", [](RString& s) { s.TruncateAt('a'); }, "0123456789"},
        {"TruncateAtLast", [](RString& s) { s.TruncateAtLast('k'); }, "0123456789abcdefghij"},
        {"Replace to NUL", [](RString& s) { s.Replace('c', 0); }, "0123456789ab"},
        {"Substr", [](RString& s) { s.Substr(RString(s), -3, -1); }, "xyz"},
        {"Trim",
         [](RString& s) {
             s = "    short    ";
             s.Trim();
         },
         "short"},
        {"assign short", [](RString& s) { s = "x"; }, "x"},
        {"assign int", [](RString& s) { s = -42; }, "-42"},
        {"Own short", [](RString& s) { s.Own(strdup("owned")); }, "owned"},
    };
    for (const Case& c : cases) {
        RString s(longText.c_str());
        // Without this check a case could pass without having moved anything, since the text might
        // have been inline from the start.
        ASSERT_FALSE(IsInline(s));
        c.op(s);
        EXPECT_EQ(Str(s), c.expect) << c.name;
        EXPECT_TRUE(IsInline(s)) << c.name;
    }
}

TEST(RString, ElideTenOfThirtyLeavesInlineText) {
    std::string t;
    // Ten groups of three make 30 characters, which is a heap text; taking out the ten 'x' leaves
    // 20, which fits inline.
    for (int i = 0; i < 10; ++i) t += "axb";
    RString s(t.c_str());
    ASSERT_EQ(s.Len(), 30);
    EXPECT_EQ(s.Elide('x'), 10);
    EXPECT_EQ(s.Len(), 20);
    EXPECT_TRUE(IsInline(s));
    std::string ab;
    for (int i = 0; i < 10; ++i) ab += "ab";
    EXPECT_EQ(Str(s), ab);
    EXPECT_EQ(s.Elide('q'), 0);
}

TEST(RString, CopyMoveAndAssignmentAreValues) {
    RString a("a text long enough for the heap block");
    RString b(a);
    // Changing the copy must not show through in a, so the two cannot share one heap block.
    b.SetChar(0, 'A');
    EXPECT_EQ(a.Char(0), 'a');
    RString c(static_cast<RString&&>(b));
    EXPECT_EQ(c.Char(0), 'A');
    // The moved-from string must be a valid empty string, not merely one that can be destroyed.
    EXPECT_EQ(b.Len(), 0);
    EXPECT_STREQ(b, "");
    c = a;
    EXPECT_EQ(c, a);
    c = c;  // self-assignment keeps the text
    EXPECT_EQ(c, a);
    // The source pointer lies in the block that the assignment replaces, so the text must be
    // copied out before that block is freed or overwritten.
    c = static_cast<const char*>(c) + 2;  // from inside its own text
    EXPECT_EQ(Str(c), "text long enough for the heap block");
    c = nullptr;
    EXPECT_EQ(c.Len(), 0);
    RString empty;
    // Even an empty string converts to a readable pointer, so callers can pass it to C functions
    // without a null check.
    EXPECT_NE(static_cast<const char*>(empty), nullptr);
    EXPECT_STREQ(empty, "");
}

TEST(RString, OwnTakeAndClear) {
    RString s;
    // Own takes over a malloc block, hence strdup; the string is responsible for it from here on.
    s.Own(strdup("a heap text of more than 24 bytes"));
    EXPECT_EQ(s.Len(), 33);
    char* p = s.Take();
    EXPECT_STREQ(p, "a heap text of more than 24 bytes");
    EXPECT_EQ(s.Len(), 0);
    // Take hands the block to the caller, who must release it with free, as the string no longer
    // refers to it.
    std::free(p);
    s = "inline";
    p = s.Take();  // an inline text is duplicated
    EXPECT_STREQ(p, "inline");
    EXPECT_STREQ(s, "");
    std::free(p);
    s = "x";
    // Owning a null pointer empties the string; the earlier "x" must not survive.
    s.Own(nullptr);
    EXPECT_EQ(s.Len(), 0);
    s = "a heap text of more than 24 bytes";
    s.Clear();
    EXPECT_TRUE(IsInline(s));
    EXPECT_EQ(s.Len(), 0);
}

// Store returns 1 only when the length is less than size - 1. With size 4, "abc" is written whole
// yet gives 0, because 3 is not less than 3; with size 5 it gives 1. A result of 0 therefore does
// not prove that the text was cut.
TEST(RString, StoreHonoursTheBufferSize) {
    struct Case {
        const char* text;
        int size;
        const char* written;
        int result;
    } cases[] = {
        {"hello", 4, "hel", 0}, {"abc", 4, "abc", 0},  // fits exactly, yet not shorter than size - 1
        {"abc", 5, "abc", 1},   {"", 1, "", 0},
        {"", 2, "", 1},         {"a text that lives on the heap block", 8, "a text ", 0},
    };
    for (const Case& c : cases) {
        char buf[64];
        // The filler makes the first byte after the allowed size recognisable, so a terminator
        // written one place too far is noticed.
        std::memset(buf, '#', sizeof buf);
        RString s(c.text);
        EXPECT_EQ(s.Store(buf, c.size), c.result) << c.text << " / " << c.size;
        EXPECT_STREQ(buf, c.written);
        EXPECT_EQ(buf[c.size], '#') << "wrote past the buffer";
    }
    char one = '#';
    // With size 0 there is no room even for a terminator, so the one byte must stay as it was.
    EXPECT_EQ(RString("abc").Store(&one, 0), 0);
    EXPECT_EQ(one, '#');
    EXPECT_EQ(RString("abc").Store(nullptr, 10), 0);
}

TEST(RString, Concatenation) {
    RString s("n=");
    s += 42;
    s += ", x=";
    s += 0.1;
    s += ", pi=";
    // Doubles are appended with ten significant digits, which rounds this one to 3.141592654 and
    // prints 0.1 without trailing zeros.
    s += 3.14159265358979;
    s += static_cast<const char*>(nullptr);
    s += RString();
    // Adding a NUL character leaves the text alone, so the '!' that follows lands directly after
    // the digits.
    s.AddChar(0);
    s.AddChar('!');
    EXPECT_EQ(Str(s), "n=42, x=0.1, pi=3.141592654!");

    RString m("a");
    // A null argument is skipped and does not end the list: "def" after it is still appended.
    m.MultiCat("bc", nullptr, "def", nullptr);
    EXPECT_EQ(Str(m), "abcdef");
    m.MultiCat("0123456789", "0123456789", "0123456789", "!");
    // The 6 characters already there plus 10 + 10 + 10 + 1 make 37.
    EXPECT_EQ(m.Len(), 37);
    EXPECT_TRUE(m.HasSuffix("9!"));

    // Appending a string to itself, inline and on the heap.
    RString d("abc");
    d += d;
    EXPECT_EQ(Str(d), "abcabc");
    // The source starts inside the text being extended: offset 3 of "abcabc" is "abc", giving nine
    // characters.
    d += static_cast<const char*>(d) + 3;
    EXPECT_EQ(Str(d), "abcabcabc");
    RString h("0123456789abcdefghijklmn");
    h += h;
    EXPECT_EQ(Str(h), "0123456789abcdefghijklmn0123456789abcdefghijklmn");
    // Both arguments point at the 48 characters held before the call, so the length becomes 48 +
    // 48 + 48 = 144.
    h.MultiCat(h, h);
    EXPECT_EQ(h.Len(), 48 * 3);
}

TEST(RString, AppendingByteByByteKeepsTheText) {
    RString s;
    std::string ref;
    // A thousand single appends cross from inline to heap and then through repeated growth; a step
    // that lost or misplaced text would differ from ref.
    for (int i = 0; i < 1000; ++i) {
        char c = static_cast<char>('a' + i % 26);
        s.AddChar(c);
        ref += c;
    }
    EXPECT_EQ(Str(s), ref);
}

TEST(RString, CharactersAndSearch) {
    RString s("Hello, World\xE9");
    EXPECT_EQ(s.Char(0), 'H');
    // Char returns a signed value, so byte 0xE9 reads as -23; 0 stands for an index outside the
    // text.
    EXPECT_EQ(s.Char(12), static_cast<signed char>(0xE9));
    EXPECT_EQ(s.Char(-1), 0);
    EXPECT_EQ(s.Char(13), 0);
    // Writes outside the text are ignored: they neither extend it nor pad it, and the length stays
    // 13.
    s.SetChar(50, 'x');
    s.SetChar(-1, 'x');
    EXPECT_EQ(s.Len(), 13);
    EXPECT_EQ(s.Index('o'), 4);
    EXPECT_EQ(s.RIndex('o'), 8);
    EXPECT_EQ(s.Index('z'), -1);
    EXPECT_EQ(s.RIndex('z'), -1);
    EXPECT_EQ(s.Strpos("World"), 7);
    EXPECT_EQ(s.Strpos("world"), -1);
    EXPECT_EQ(s.Strpos(nullptr), -1);
    EXPECT_EQ(s.Stripos("wORLD"), 7);
    EXPECT_EQ(s.Stripos("xyz"), -1);
    EXPECT_EQ(s.Stripos(nullptr), -1);
    EXPECT_EQ(s.HasPrefix("Hell"), 1);
    EXPECT_EQ(s.HasPrefix("hell"), 0);
    EXPECT_EQ(s.HasSuffix("d\xE9"), 1);
    EXPECT_EQ(s.HasSuffix("Hello, World\xE9!"), 0);
    EXPECT_EQ(s.TruncateAt('z'), 0);
    EXPECT_EQ(s.Len(), 13);
    EXPECT_EQ(s.TruncateAtLast('o'), 1);
    EXPECT_EQ(Str(s), "Hello, W");
    EXPECT_EQ(s.Replace('l', 'L'), 2);
    EXPECT_EQ(Str(s), "HeLLo, W");
    // The text holds two 'L', but the first replacement by NUL ends it, so only one is counted.
    EXPECT_EQ(s.Replace('L', 0), 1);
    EXPECT_EQ(Str(s), "He");
}

TEST(RString, Substr) {
    struct Case {
        const char* src;
        int start, count;
        const char* expect;
    } cases[] = {
        {"abcdef", -3, -1, "def"}, {"abcdef", 10, 2, ""},    {"abcdef", 6, 1, ""}, {"abcdef", 1, 2, "bc"},
        {"abcdef", 4, 99, "ef"},   {"abcdef", -99, 2, "ab"}, {"abcdef", 0, 0, ""}, {"", 0, -1, ""},
    };
    for (const Case& c : cases) {
        RString s("previous text");
        // A negative start counts from the end and a negative count means up to the end: -3 in
        // "abcdef" starts at index 3. Starts before the text are moved to 0, and counts beyond it
        // are clipped.
        int n = s.Substr(c.src, c.start, c.count);
        EXPECT_EQ(Str(s), c.expect) << c.src << " " << c.start << " " << c.count;
        EXPECT_EQ(n, s.Len());
    }
    RString self("a heap text of more than 24 bytes");
    self.Substr(self, 2, 4);
    EXPECT_EQ(Str(self), "heap");
    self = "a heap text of more than 24 bytes";
    // This result has 25 characters and so still needs the heap, whereas "heap" above shrinks to
    // inline storage.
    self.Substr(self, 2, 25);
    EXPECT_EQ(Str(self), "heap text of more than 24");
}

TEST(RString, Comparisons) {
    struct Case {
        const char *a, *b;
        int cmp, icmp;
    } cases[] = {
        {"abc", "abc", 0, 0},  {"abc", "abd", -1, -1}, {"b", "a", 1, 1},    {"ABC", "abc", -1, 0},
        {"ab", "abc", -1, -1}, {"", "", 0, 0},         {"\xE9", "a", 1, 1}, {"Zeta", "alpha", -1, 1},
    };
    for (const Case& c : cases) {
        RString a(c.a);
        // The result is exactly -1, 0 or 1, and bytes compare as unsigned, so "\xE9" sorts after
        // "a". "Zeta" comes before "alpha" by byte value but after it when case is ignored.
        EXPECT_EQ(a.Cmp(c.b), c.cmp) << c.a << " " << c.b;
        EXPECT_EQ(a.Cmp(RString(c.b)), c.cmp);
        EXPECT_EQ(a.ICmp(c.b), c.icmp) << c.a << " " << c.b;
        EXPECT_EQ(a.ICmp(RString(c.b)), c.icmp);
        EXPECT_EQ(a == c.b, c.cmp == 0);
    }
}

TEST(RString, MakePath) {
    struct Case {
        const char *folder, *name, *ext, *expect;
    } cases[] = {
        {"dir\\", "file", "png", "dir/file.png"},
        {"", "file", "png", "file.png"},
        {nullptr, "file", ".png", "file.png"},
        {"/a/b/", "c", nullptr, "/a/b/c"},
        {"/a/b", "c", "", "/a/b/c"},
        {"/a/b", "", "txt", "/a/b.txt"},
        {"/a/b", nullptr, nullptr, "/a/b"},
        {nullptr, nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        RString s("old");
        // The drive is left out of the result and backslashes become slashes. A slash or dot is
        // added only where needed: an empty name gets no slash, so "/a/b" with "txt" gives
        // "/a/b.txt".
        s.MakePath("C:", c.folder, c.name, c.ext);
        EXPECT_EQ(Str(s), c.expect) << (c.folder ? c.folder : "(null)");
        RString f(c.folder), n(c.name), e(c.ext);
        RString t;
        // The overload taking string pointers must treat a null pointer as an absent part, just
        // like the one taking plain text.
        t.MakePath(nullptr, c.folder ? &f : nullptr, c.name ? &n : nullptr, c.ext ? &e : nullptr);
        EXPECT_EQ(Str(t), c.expect);
    }
    RString self("/some/folder");
    self.MakePath(nullptr, self, "x", "y");
    EXPECT_EQ(Str(self), "/some/folder/x.y");
}

TEST(RString, SplitPath) {
    struct Case {
        const char *path, *folder, *name, *ext;
    } cases[] = {
        {"D:/a/b/clip.0007", "/a/b/", "clip.0007", ""},
        {"scene.cxi", "", "scene", ".cxi"},
        {"C:\\shots\\take1.mov", "\\shots\\", "take1", ".mov"},
        {"/x/y/archive.tar.gz", "/x/y/", "archive.tar", ".gz"},
        {"/x.dir/noext", "/x.dir/", "noext", ""},
        {"/x/trailing.", "/x/", "trailing.", ""},
        {"/x/v1.2b", "/x/", "v1", ".2b"},
        {"/only/folder/", "/only/folder/", "", ""},
        {"", "", "", ""},
        {"E:", "", "", ""},
    };
    for (const Case& c : cases) {
        RString p(c.path), drive("d"), folder("f"), name("n"), ext("e");
        // The drive output is always emptied, even for "D:/a". An extension keeps its dot but must
        // hold something other than digits: ".0007" stays in the name, while ".2b" is split off.
        p.SplitPath(&drive, &folder, &name, &ext);
        EXPECT_EQ(Str(drive), "") << c.path;
        EXPECT_EQ(Str(folder), c.folder) << c.path;
        EXPECT_EQ(Str(name), c.name) << c.path;
        EXPECT_EQ(Str(ext), c.ext) << c.path;
        // Each output is optional, so a caller can pass null for the parts it does not want.
        p.SplitPath(nullptr, nullptr, nullptr, nullptr);
    }
    RString self("/a/b/name.ext");
    // The output is also the path being split, so the name must be taken before the string is
    // overwritten.
    self.SplitPath(nullptr, nullptr, &self, nullptr);
    EXPECT_EQ(Str(self), "name");
}

TEST(RString, ExtensionOf) {
    struct Case {
        const char* path;
        int withDot;
        const char* expect;
        int result;
    } cases[] = {
        {"x/y.tif", 0, "tif", 1},  {"x/y.tif", 1, ".tif", 1}, {"frame.001", 1, "", 0},
        {"a.b/noext", 1, "", 0},   {"a\\b.c\\d", 0, "", 0},   {"dot.", 0, "", 0},
        {"a.tar.gz", 1, ".gz", 1}, {"f.1a", 0, "1a", 1},      {"", 0, "", 0},
    };
    for (const Case& c : cases) {
        RString s("previous");
        // The digits-only rule of SplitPath holds here too, and a dot in a folder name does not
        // count. When nothing is found the string is emptied and the result is 0.
        EXPECT_EQ(s.ExtensionOf(c.path, c.withDot), c.result) << c.path;
        EXPECT_EQ(Str(s), c.expect) << c.path;
    }
}

TEST(RString, Token) {
    RString src("  ab cd\t\r\nef  ");
    struct Case {
        int from;
        const char* tok;
        int next;
    } cases[] = {
        {0, "ab", 4}, {4, "cd", 7}, {7, "ef", 12}, {12, "", -1}, {3, "b", 4}, {-1, "", -1}, {99, "", -1},
    };
    for (const Case& c : cases) {
        RString t("junk");
        // Token skips blanks from the given index and returns the index just past the token: from
        // 4 it skips one space, reads "cd" at 5 and 6, and returns 7. Passing that back in walks
        // the text until -1.
        EXPECT_EQ(t.Token(src, c.from), c.next) << c.from;
        EXPECT_EQ(Str(t), c.tok) << c.from;
    }
    RString s7("  ab cd");
    RString t;
    // Index 7 equals the length, the furthest a walk can reach when the text ends in a token.
    EXPECT_EQ(t.Token(s7, 7), -1);
    // Walking all tokens, including from a string into itself.
    RString self("first second");
    EXPECT_EQ(self.Token(self, 0), 5);
    EXPECT_EQ(Str(self), "first");
}

TEST(RString, SPrintfKeepsLongTextsWhole) {
    RString s;
    EXPECT_EQ(s.SPrintf("%d-%s-%.2f", 7, "x", 1.5), 8);
    EXPECT_EQ(Str(s), "7-x-1.50");
    // The lengths on both sides of 4096 would show a result cut off, or short by its terminator,
    // at a buffer of that size.
    for (int n : {4095, 4096, 4097, 100000}) {
        std::string big(n, 'q');
        EXPECT_EQ(s.SPrintf("%s", big.c_str()), n);
        EXPECT_EQ(Str(s), big);
    }
    std::string big(5000, 'z');
    s.SPrintf("<%s|%d>", big.c_str(), 12);
    EXPECT_EQ(Str(s), "<" + big + "|12>");
    // Formatting a string into itself.
    s = "abc";
    // The arguments point into the string being written, so the result must be complete before the
    // old text is changed.
    s.SPrintf("%s%s", static_cast<const char*>(s), static_cast<const char*>(s));
    EXPECT_EQ(Str(s), "abcabc");
    s = std::string(5000, 'y').c_str();
    s.SPrintf("%s!", static_cast<const char*>(s));
    EXPECT_EQ(Str(s), std::string(5000, 'y') + "!");
}

TEST(RString, TrimCaseAndLineEnds) {
    struct Case {
        const char *in, *trimmed;
    } trims[] = {{" \t\r\n a b \n\r\t ", "a b"}, {"   ", ""}, {"", ""}, {"x", "x"}, {"\nx", "x"}};
    for (const Case& c : trims) {
        RString s(c.in);
        s.Trim();
        EXPECT_EQ(Str(s), c.trimmed);
    }
    RString u("MiXed 123 \xE9");
    // Only ASCII letters change case; byte 0xE9 is left as it is.
    u.ToUpper();
    EXPECT_EQ(Str(u), "MIXED 123 \xE9");
    u.ToLower();
    EXPECT_EQ(Str(u), "mixed 123 \xE9");

    struct Crlf {
        const char *in, *out;
    } crlfs[] = {
        {"a\nb\r\rc", "a\r\nb\r\n\r\nc"},
        {"a\r\nb", "a\r\nb"},
        {"a\n\rb", "a\r\nb"},
        {"a\n\r\nb", "a\r\n\r\nb"},
        {"\n", "\r\n"},
        {"none", "none"},
        {"", ""},
    };
    for (const Crlf& c : crlfs) {
        RString s(c.in);
        // Lone CR, lone LF and either order of the pair each count as one line end: "\r\r" becomes
        // two, "\n\r" one. Text already in CR LF form is unchanged.
        s.FixCRLF();
        EXPECT_EQ(Str(s), c.out) << corvex::test::Hex(c.in);
    }
}

TEST(RString, UTF8Methods) {
    RString s("h\xC3\xA9llo\xFF");
    // The seven bytes hold six characters: C3 A9 is one, and the stray FF counts as one by itself.
    EXPECT_EQ(s.UTF8Len(), 6);
    RString t;
    t.UTF8AddChar(0x20AC);
    // A surrogate, a value above 0x10FFFF and 0 cannot be stored as text characters, so these
    // three calls add nothing.
    t.UTF8AddChar(0xD800);
    t.UTF8AddChar(0x110000);
    t.UTF8AddChar(0);
    t.UTF8AddChar('A');
    t.UTF8AddChar(0x1F600);
    EXPECT_EQ(Str(t),
              "\xE2\x82\xAC"
              "A\xF0\x9F\x98\x80");

    struct Case {
        int start, count;
        const char* expect;
    } cases[] = {
        {1, 2, "\xC3\xA9l"}, {-2, -1, "o\xFF"}, {-99, 1, "h"},
        {6, 1, ""},          {5, 3, "\xFF"},    {0, -1, "h\xC3\xA9llo\xFF"},
    };
    for (const Case& c : cases) {
        RString r("junk");
        // Start and count are in characters, not bytes: start 1, count 2 yields three bytes, C3 A9
        // and 'l'. From 6 characters, start -2 means index 4.
        r.UTF8Substr(s, c.start, c.count);
        EXPECT_EQ(Str(r), c.expect) << c.start << " " << c.count;
    }

    RString c("abc \xC3\xA9 XYZ \xFE");
    // Multi-byte characters and invalid bytes pass through both conversions unchanged.
    c.UTF8ToUpper();
    EXPECT_EQ(Str(c), "ABC \xC3\xA9 XYZ \xFE");
    c.UTF8ToLower();
    EXPECT_EQ(Str(c), "abc \xC3\xA9 xyz \xFE");
}

}  // namespace
