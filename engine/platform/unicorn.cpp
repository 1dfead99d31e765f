/*
 * Converts between UTF-8, tables of code points and 8-bit text, and searches UTF-8 by character.
 * The walking functions step with unicorn_ord, which takes a malformed byte as one character, so
 * counts and indexes agree between them. Decoding into a table keeps such bytes as escape codes,
 * which encoding turns back into the same bytes. Conversion to 8 bits looks characters up in a map
 * sorted by code, either the built-in one or a custom one read from a file and held in a single
 * shared table. Functions returning a new char* give malloc'ed text that the caller frees, or null
 * when memory runs out.
 */
#include "engine/platform/unicorn.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/platform/rstring.h"

namespace {

// A terminating zero is not a continuation byte, so checks made left to right with && stop at the
// end of the text.
bool IsCont(unsigned char b) { return (b & 0xC0) == 0x80; }

// Encodes code points (escapes as raw bytes) into a malloc'ed text.
char* EncodeCodes(const int* codes, int n, int* escapes) {
    // A code takes at most four bytes. The extra one holds the zero that unicorn_char writes after
    // each character, even after the last.
    char* out = static_cast<char*>(std::malloc(static_cast<size_t>(n) * 4 + 1));
    if (!out) return nullptr;
    char* w = out;
    int esc = 0;
    for (int i = 0; i < n; ++i) {
        int c = codes[i];
        if (c >= kUnicornEscape && c <= kUnicornEscape + 0xFF) {
            // An escape for byte 0 is dropped and not counted, since a zero would end the text
            // early.
            if (c != kUnicornEscape) {
                *w++ = static_cast<char>(c - kUnicornEscape);
                ++esc;
            }
            continue;
        }
        w += unicorn_char(c, w);
        // Bytes already written are never zero, so this test fires only for code point 0. An
        // invalid code returns length 0 and leaves w where it was.
        if (w > out && w[-1] == 0) --w;  // code point 0 adds nothing
    }
    *w = 0;
    if (escapes) *escapes = esc;
    return out;
}

// Decodes, maps every code point through f (escapes untouched) and encodes again.
template <typename F>
char* MapCodes(const char* text, F f) {
    Tab<int> codes;
    unicorn2tab(text ? text : "", codes);
    for (int& c : codes)
        if (c >= 0 && c <= 0xFF) c = f(c);  // the classification only knows byte values
    // Case mapping can change the encoded length, so the text is built anew instead of being
    // edited in place.
    return EncodeCodes(codes.begin(), codes.Count(), nullptr);
}

// Windows-1252 code points of bytes 0x80-0x9F; its undefined bytes keep their
// own value, and 0x83 pairs with U+1092 as in the built-in map.
constexpr int kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x1092, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// The custom glyph map; its entries own their texts.
struct CustomMap {
    // Texts must come from malloc, as Clear releases them with free before it drops the table.
    Tab<UnimapToGL8> entries;
    void Clear() {
        for (UnimapToGL8& e : entries) std::free(const_cast<char*>(e.text));
        entries.Free();
    }
    ~CustomMap() { Clear(); }
};

// Built on first use and shared by the reader, the converter and the clearing function.
CustomMap& Custom() {
    static CustomMap map;
    return map;
}

}  // namespace

// Returns the code point at p, or -1 with a length of 1 for a malformed sequence, so a caller can
// always step on by len. At the terminator it gives 0 and also length 1, so loops must test for
// the end first. The bytes E2 82 AC give 0x2000 + 0x80 + 0x2C = 0x20AC.
int unicorn_ord(const char* p, int* len) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(p);
    int n = 1, c = -1;
    unsigned char b = s[0];
    if (b < 0x80) {
        c = b;
    } else if (b >= 0xC2 && b <= 0xDF) {
        if (IsCont(s[1])) {
            c = ((b & 0x1F) << 6) | (s[1] & 0x3F);
            n = 2;
        }
    } else if (b >= 0xE0 && b <= 0xEF) {
        if (IsCont(s[1]) && IsCont(s[2])) {
            int v = ((b & 0x0F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F);
            // Rejects values that fit in two bytes (overlong forms) and the surrogates, which
            // UTF-8 does not allow.
            if (v >= 0x800 && (v < 0xD800 || v > 0xDFFF)) {
                c = v;
                n = 3;
            }
        }
    } else if (b >= 0xF0 && b <= 0xF4) {
        if (IsCont(s[1]) && IsCont(s[2]) && IsCont(s[3])) {
            int v = ((b & 0x07) << 18) | ((s[1] & 0x3F) << 12) | ((s[2] & 0x3F) << 6) | (s[3] & 0x3F);
            if (v >= 0x10000 && v <= 0x10FFFF) {
                c = v;
                n = 4;
            }
        }
    }
    if (len) *len = n;
    return c;
}

// Judges the lead byte alone, so a size does not prove the sequence valid. The mask lets a
// negative char through: -30 becomes 0xE2 and gives 3. Continuation bytes give -1.
int unicorn_size(int leadByte) {
    int b = leadByte & 0xFF;
    if (b < 0x80) return 1;
    if (b >= 0xC0 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    if (b >= 0xF0 && b <= 0xF4) return 4;
    return -1;
}

// Needs room for five bytes, four of code and the terminator. 0x20AC becomes E2 82 AC and returns
// 3; a surrogate or a value out of range writes an empty text and returns 0.
int unicorn_char(int c, char* out) {
    unsigned char* o = reinterpret_cast<unsigned char*>(out);
    if (c < 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        o[0] = 0;
        return 0;
    }
    int n;
    if (c < 0x80) {
        o[0] = static_cast<unsigned char>(c);
        n = 1;
    } else if (c < 0x800) {
        o[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
        o[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        n = 2;
    } else if (c < 0x10000) {
        o[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
        o[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        o[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        n = 3;
    } else {
        o[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
        o[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
        o[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        o[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        n = 4;
    }
    o[n] = 0;
    return n;
}

int unicorn2tab(const char* text, Tab<int>& out) {
    out.ZeroCount();
    int bad = 0;
    for (const char* p = text; p && *p;) {
        int n;
        int c = unicorn_ord(p, &n);
        if (c < 0) {
            // Only the one byte is escaped; decoding resumes at the next, which may begin a valid
            // character.
            c = kUnicornEscape + static_cast<unsigned char>(*p);
            ++bad;
        }
        out.Append(c);
        p += n;
    }
    return bad;
}

// Returns the number of escaped bytes written. Failed memory also returns 0, with out cleared.
int tab2unicorn(const Tab<int>& in, RString& out) {
    int esc = 0;
    char* p = EncodeCodes(in.begin(), in.Count(), &esc);
    if (!p) {
        out.Clear();
        return 0;
    }
    out.Own(p);
    return esc;
}

int unicorn_count(const char* text) {
    int k = 0;
    for (const char* p = text; p && *p; ++k) {
        int n;
        unicorn_ord(p, &n);
        p += n;
    }
    return k;
}

// Stops at the terminator when i exceeds the character count, and returns text itself for i of 0
// or less. Text must not be null when i is positive.
const char* unicorn_ith(const char* text, int i) {
    const char* p = text;
    for (; i > 0 && *p; --i) {
        int n;
        unicorn_ord(p, &n);
        p += n;
    }
    return p;
}

char* unicorn_ith(char* text, int i) {
    return const_cast<char*>(unicorn_ith(static_cast<const char*>(text), i));
}

// The result counts characters, not bytes: finding "a" after the two-byte C3 A9 gives 1, though it
// lies at byte 2. An empty sub is not found.
int unicorn_index(const char* text, const char* sub) {
    if (!text || !sub || !*sub) return -1;
    size_t m = std::strlen(sub);
    int k = 0;
    for (const char* p = text; *p; ++k) {
        if (std::strncmp(p, sub, m) == 0) return k;
        int n;
        unicorn_ord(p, &n);
        p += n;
    }
    return -1;
}

int unicorn_rindex(const char* text, const char* sub) {
    if (!text || !*text || !sub || !*sub) return -1;
    size_t m = std::strlen(sub);
    int k = 0, last = -1;
    for (const char* p = text; *p; ++k) {
        // The scan goes on after a match, one character at a time, so overlapping matches count:
        // "aa" in "aaa" gives 1.
        if (std::strncmp(p, sub, m) == 0) last = k;
        int n;
        unicorn_ord(p, &n);
        p += n;
    }
    return last;
}

char* unicorn_upper(const char* text) {
    return MapCodes(text, [](int c) { return std::toupper(c); });
}

char* unicorn_lower(const char* text) {
    return MapCodes(text, [](int c) { return std::tolower(c); });
}

// Used for both sorting and searching, so the two agree on the order. Comparing instead of
// subtracting cannot overflow.
int UnimapToGL8Compare(const void* a, const void* b) {
    int x = static_cast<const UnimapToGL8*>(a)->code;
    int y = static_cast<const UnimapToGL8*>(b)->code;
    return (x > y) - (x < y);
}

// The code page argument is ignored: input is read as Windows-1252. Each byte maps below 0x10000
// and so needs at most three bytes, as when 0x80 becomes E2 82 AC.
char* MBtoUTF8(const char* text, int /*codePage*/) {
    if (!text) text = "";
    size_t n = std::strlen(text);
    char* out = static_cast<char*>(std::malloc(n * 3 + 1));
    if (!out) return nullptr;
    char* w = out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        int b = *p;
        if (b < 0x80)
            *w++ = static_cast<char>(b);
        else
            w += unicorn_char(b < 0xA0 ? kCp1252High[b - 0x80] : b, w);
    }
    *w = 0;
    return out;
}

// The map must be sorted ascending by code for the binary search. ASCII is copied without a
// lookup, so map entries below 0x80 have no effect.
char* UTF8MapTo8Bit(const char* text, int missing, const UnimapToGL8* map, int count) {
    std::string out;
    for (const char* p = text ? text : ""; *p;) {
        unsigned char b = static_cast<unsigned char>(*p);
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++p;
            continue;
        }
        int n;
        UnimapToGL8 key{unicorn_ord(p, &n), nullptr};
        p += n;
        const UnimapToGL8* hit = nullptr;
        // A malformed byte has code -1 and skips the search, so it is handled like an unmapped
        // character.
        if (key.code >= 0 && map && count > 0)
            hit = static_cast<const UnimapToGL8*>(
                std::bsearch(&key, map, count, sizeof(UnimapToGL8), UnimapToGL8Compare));
        // An entry without text drops its character silently; missing is used only when there is
        // no entry, and a missing of 0 drops the character too.
        if (hit) {
            if (hit->text) out += hit->text;
        } else if (static_cast<char>(missing)) {
            out += static_cast<char>(missing);
        }
    }
    char* r = static_cast<char*>(std::malloc(out.size() + 1));
    if (r) std::memcpy(r, out.c_str(), out.size() + 1);
    return r;
}

char* UTF8toOGL(const char* text, int missing) {
    const Tab<UnimapToGL8>& c = Custom().entries;
    // A custom map replaces the built-in one entirely; characters it lacks are not looked up
    // there.
    if (c.Count() > 0) return UTF8MapTo8Bit(text, missing, c.begin(), c.Count());
    return UTF8MapTo8Bit(text, missing, unitogl, unitogl_count);
}

char* UTF8toMB(const char* text, int missing) { return UTF8MapTo8Bit(text, missing, unitogl, unitogl_count); }

// Adds the file's entries to those already loaded and returns the total, or 0 if the file cannot
// be opened. Call ClearCustomOGLMap first to replace a map.
int ReadCustomOGLMap(const char* path) {
    FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) return 0;
    Tab<UnimapToGL8>& map = Custom().entries;
    char line[256];
    bool first = true;
    while (std::fgets(line, sizeof line, f)) {
        size_t n = std::strlen(line);
        bool whole = n > 0 && line[n - 1] == '\n';
        if (!whole && !std::feof(f)) {
            // Longer than a map line can be: drop its tail rather than read it as a line.
            int ch;
            while ((ch = std::fgetc(f)) != EOF && ch != '\n') {
            }
        }
        while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
        const char* s = line;
        if (first && std::strncmp(s, "\xEF\xBB\xBF", 3) == 0) s += 3;
        first = false;
        unsigned code;
        char hex[256];
        // A line holds a code and its bytes, both in hex: "20AC 80" maps 0x20AC to the single byte
        // 0x80. Lines without both parts are skipped.
        if (std::sscanf(s, "%x%255s", &code, hex) != 2) continue;
        std::string bytes;
        for (const char* h = hex; *h;) {
            unsigned v;
            int used = 0;
            if (std::sscanf(h, "%2x%n", &v, &used) != 1 || used <= 0) break;
            // The text is zero-terminated, so a zero byte is left out; "00" alone gives an empty
            // text, which removes the character from the output.
            if (v) bytes += static_cast<char>(v);
            h += used;
        }
        char* t = static_cast<char*>(std::malloc(bytes.size() + 1));
        if (!t) break;
        std::memcpy(t, bytes.c_str(), bytes.size() + 1);
        UnimapToGL8 e{static_cast<int>(code), t};
        if (map.Append(e) < 0) {
            std::free(t);
            break;
        }
    }
    std::fclose(f);
    // Runs after an early break as well, because lookups need whatever was loaded to be in order.
    if (map.Count() > 1) std::qsort(map.begin(), map.Count(), sizeof(UnimapToGL8), UnimapToGL8Compare);
    return map.Count();
}

// This is the live table, not a copy: clearing the map frees the texts its entries point to.
const Tab<UnimapToGL8>& CustomOGLMap() { return Custom().entries; }

void ClearCustomOGLMap() { Custom().Clear(); }
