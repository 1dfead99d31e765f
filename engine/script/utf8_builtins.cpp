// The UTF-8 built-in functions and their entry into a new interpreter.

#include "engine/script/utf8_builtins.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/platform/rstring.h"
#include "engine/platform/unicorn.h"
#include "engine/script/fizlet.h"
#include "engine/script/values.h"

namespace {

// 0x95 is code page 1252's bullet: what a character without a rendering becomes.
constexpr int kMissing1252 = 0x95;

// A label that does not fit is cut and still terminated. A null buffer or a size of zero or less
// writes nothing.
void Label(char* buf, int size, const char* text) {
    if (buf && size > 0) std::snprintf(buf, size, "%s", text);
}

// Makes a fresh T and carries over the interpreter pointer alone, so it suits classes with no
// fields of their own.
template <typename T>
FzlRef* CloneOf(FzlRef* src) {
    T* c = new T;
    c->fizlet = src->fizlet;
    return c;
}

// Exactly n arguments, none missing.
bool Exactly(Tab<FzlRef*>& args, int n) {
    // The count is checked first, so the loop below indexes just the elements that exist.
    if (args.Count() != n) return false;
    for (int i = 0; i < n; ++i)
        if (!args[i]) return false;
    return true;
}

// The text comes back by value. A caller that walks it by pointer must first keep it in a local,
// as UTF8Ord does, or the pointer would outlive the string.
RString Text(FzlRef* v) {
    RString s;
    v->Str(s);
    return s;
}

// A null s becomes the empty string.
FzlRef* MakeStr(Fizlet* f, const char* s, int line) { return NewFzlStr(f, s ? s : "", line); }
FzlRef* MakeNum(Fizlet* f, double d, int line) { return NewFzlDbl(f, d, line); }

}  // namespace

// The parameter is spelled Label_ because one named Label would also replace the call to the Label
// helper inside the body.
#define CORVEX_UTF8_COMMON(Cls, Label_)                 \
    FzlRef* Cls::Clone() { return CloneOf<Cls>(this); } \
    void Cls::Name(char* buf, int size) { Label(buf, size, Label_); }

CORVEX_UTF8_COMMON(UTF8OrdThing, "UTF8Ord")
CORVEX_UTF8_COMMON(UTF8CharThing, "UTF8Char")
CORVEX_UTF8_COMMON(UTF8SubStrThing, "UTF8SubStr")
CORVEX_UTF8_COMMON(UTF8StrLenThing, "UTF8StrLen")
CORVEX_UTF8_COMMON(UTF8ErrorsThing, "UTF8Errors")
CORVEX_UTF8_COMMON(UTF8TranslateThing, "UTF8Translate")
CORVEX_UTF8_COMMON(UTF8To1252Thing, "UTF8To1252")
CORVEX_UTF8_COMMON(UTF8From1252Thing, "UTF8From1252")
#undef CORVEX_UTF8_COMMON

FzlRef* UTF8IndexThing::Clone() {
    // CloneOf would compile here too, but the default constructor sets reverse to 0, so a copy of
    // utf8rindex would search forward.
    auto* c = new UTF8IndexThing(reverse);
    c->fizlet = fizlet;
    return c;
}

void UTF8IndexThing::Name(char* buf, int size) { Label(buf, size, reverse ? "UTF8RIndex" : "UTF8Index"); }

FzlRef* UTF8OrdThing::FunEval(const char*, Tab<FzlRef*>& args, int at) {
    if (!Exactly(args, 1)) return MakeStr(fizlet, "", at);
    const RString s = Text(args[0]);
    const char* p = s;
    // The empty string gives 0, and UTF8Char turns 0 back into the empty string.
    if (!*p) return MakeNum(fizlet, 0, at);
    const int c = unicorn_ord(p);
    // The cast keeps bytes above 0x7F positive. A lone byte 0xE9 gives 0xDC00 + 0xE9 = 0xDCE9,
    // where a signed char would have subtracted 23 instead.
    return MakeNum(fizlet, c < 0 ? kUnicornEscape + static_cast<unsigned char>(*p) : c, at);
}

FzlRef* UTF8CharThing::FunEval(const char*, Tab<FzlRef*>& args, int at) {
    if (!Exactly(args, 1)) return MakeStr(fizlet, "", at);
    const int c = FzlRound(args[0]->Dbl());
    char buf[8] = {};
    // The reverse of UTF8Ord's escape: 0xDCE9 gives the single byte 0xE9, and the zeroed buffer
    // terminates it. The lower bound is exclusive, since the escape for byte 0 would be an empty
    // string.
    if (c > kUnicornEscape && c <= kUnicornEscape + 0xFF)
        buf[0] = static_cast<char>(c - kUnicornEscape);
    else if (c != 0)
        unicorn_char(c, buf);
    return MakeStr(fizlet, buf, at);
}

FzlRef* UTF8SubStrThing::FunEval(const char*, Tab<FzlRef*>& args, int at) {
    if (args.Count() < 2 || !args[0] || !args[1]) return MakeStr(fizlet, "", at);
    const RString s = Text(args[0]);
    int start = FzlRound(args[1]->Dbl());
    // Scripts count characters from 1, so 5 becomes offset 4. Both 1 and 0 mean the start, and a
    // negative start is passed on unchanged.
    if (start > 0) --start;
    // The length is optional: an argument left out and one that is null both become -1.
    const int len = args.Count() > 2 && args[2] ? FzlRound(args[2]->Dbl()) : -1;
    RString out;
    out.UTF8Substr(s, start, len);
    return MakeStr(fizlet, out, at);
}

FzlRef* UTF8IndexThing::FunEval(const char*, Tab<FzlRef*>& args, int at) {
    if (!Exactly(args, 2)) return MakeNum(fizlet, 0, at);
    const RString s = Text(args[0]);
    const RString t = Text(args[1]);
    const int i = reverse ? unicorn_rindex(s, t) : unicorn_index(s, t);
    // Offsets become positions counted from 1, so a match at the first character gives 1 and a
    // search result of -1 gives 0.
    return MakeNum(fizlet, i + 1, at);
}

FzlRef* UTF8StrLenThing::FunEval(const char*, Tab<FzlRef*>& args, int at) {
    if (!Exactly(args, 1)) return MakeNum(fizlet, 0, at);
    return MakeNum(fizlet, unicorn_count(Text(args[0])), at);
}

FzlRef* UTF8ErrorsThing::FunEval(const char*, Tab<FzlRef*>& args, int at) {
    if (!Exactly(args, 1)) return MakeStr(fizlet, "", at);
    Tab<int> codes;
    // The code points collected in codes are dropped; the script gets just the number that
    // unicorn2tab returns.
    return MakeNum(fizlet, unicorn2tab(Text(args[0]), codes), at);
}

FzlRef* UTF8TranslateThing::FunEval(const char*, Tab<FzlRef*>&, int at) { return MakeStr(fizlet, "", at); }

// The engine's 8-bit map pairs byte 0x83 with U+1092; code page 1252 gives
// it U+0192 (the florin), and so do these built-ins: the text is converted
// in the runs between the florins, which are paired here.
constexpr char kFlorin8 = '\x83';
constexpr const char* kFlorinUTF8 = "\xC6\x92";

FzlRef* UTF8To1252Thing::FunEval(const char*, Tab<FzlRef*>& args, int at) {
    if (!Exactly(args, 1)) return MakeStr(fizlet, "", at);
    const RString s = Text(args[0]);
    std::string out;
    // C6 92 is always the character U+0192 where it occurs: 0xC6 can only
    // start a character.
    for (const char* p = s;;) {
        const char* f = std::strstr(p, kFlorinUTF8);
        // The run is copied because the converter takes terminated text, and the run ends in the
        // middle of s. For "a", florin, "b" the loop converts "a", adds byte 0x83, converts "b"
        // and stops.
        const std::string run = f ? std::string(p, f) : std::string(p);
        char* part = UTF8toMB(run.c_str(), kMissing1252);
        if (part) out += part;
        std::free(part);
        if (!f) break;
        out += kFlorin8;
        // Steps over both bytes of the florin. If it ends the text, the next run is empty and the
        // loop ends there.
        p = f + 2;
    }
    return MakeStr(fizlet, out.c_str(), at);
}

FzlRef* UTF8From1252Thing::FunEval(const char*, Tab<FzlRef*>& args, int at) {
    if (!Exactly(args, 1)) return MakeStr(fizlet, "", at);
    const RString s = Text(args[0]);
    std::string out;
    for (const char* p = s;;) {
        // Searching for the bare byte is enough here, because in code page 1252 each byte is a
        // whole character.
        const char* f = std::strchr(p, kFlorin8);
        const std::string run = f ? std::string(p, f) : std::string(p);
        char* part = MBtoUTF8(run.c_str(), 1252);
        if (part) out += part;
        std::free(part);
        if (!f) break;
        out += kFlorinUTF8;
        p = f + 1;
    }
    return MakeStr(fizlet, out.c_str(), at);
}

// Both index functions share one class and differ in the constructor argument alone.
void Fizlet::InstallUTF8() {
    struct Entry {
        const char* name;
        FzlRef* value;
    };
    const Entry entries[] = {
        {"utf8ord", new UTF8OrdThing},         {"utf8char", new UTF8CharThing},
        {"utf8substr", new UTF8SubStrThing},   {"utf8index", new UTF8IndexThing(0)},
        {"utf8rindex", new UTF8IndexThing(1)}, {"utf8length", new UTF8StrLenThing},
        {"utf8errors", new UTF8ErrorsThing},   {"utf8translate", new UTF8TranslateThing},
        {"utf8to1252", new UTF8To1252Thing},   {"utf8from1252", new UTF8From1252Thing},
    };
    for (const Entry& e : entries) {
        // FunEval hands fizlet to the makers of its results, so it is set before the name is added
        // and a script can reach the function.
        e.value->fizlet = this;
        Add(e.name, e.value);
    }
}
