#pragma once
// Shared by the JSON and YAML codec tests: a canonical text of script values
// that the Python side writes the same way, and a random value maker.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/script/fizlet.h"
#include "engine/script/fzlref.h"
#include "engine/script/values.h"

namespace corvex::test {

// N null, T/F booleans, numbers "%.8g" (or the digits asked), S and the hex of the bytes for
// strings, [a,b] lists, {hexkey:v} keyed lists (an empty one is []).
inline std::string HexLower(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string h;
    for (unsigned char c : s) {
        h += d[c >> 4];
        h += d[c & 15];
    }
    return h;
}

inline std::string Canon(FzlRef* v, int digits = 8) {
    if (!v) return "N";
    const char* cls = v->ClassName();
    if (!std::strcmp(cls, "Boolean")) return v->Dbl() != 0 ? "T" : "F";
    if (!std::strcmp(cls, "Double")) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.*g", digits, v->Dbl());
        return buf;
    }
    if (!std::strcmp(cls, "String")) {
        const char* t = static_cast<StringThing*>(v)->text;
        return "S" + HexLower(t ? t : "");
    }
    if (!std::strcmp(cls, "List")) {
        auto* l = static_cast<ListThing*>(v);
        const bool keyed = l->IsKeyed() > 0;
        std::string out = keyed ? "{" : "[";
        for (int i = 0; i < l->Count(); ++i) {
            if (i) out += ",";
            if (keyed) out += HexLower(l->Key(i) ? l->Key(i) : "") + ":";
            out += Canon(l->children[i], digits);
        }
        return out + (keyed ? "}" : "]");
    }
    return std::string("?") + cls;
}

// The same in Python, for json.loads and yaml.safe_load results.
constexpr const char* kPythonCanon = R"py(
DIGITS = 8
def canon(v):
    if v is None: return "N"
    if v is True: return "T"
    if v is False: return "F"
    if isinstance(v, (int, float)): return "%.*g" % (DIGITS, v)
    if isinstance(v, str): return "S" + v.encode("utf-8", "surrogatepass").hex()
    if isinstance(v, list): return "[" + ",".join(canon(x) for x in v) + "]"
    if isinstance(v, dict):
        if not v: return "[]"
        return "{" + ",".join(k.encode("utf-8").hex() + ":" + canon(x) for k, x in v.items()) + "}"
    return "?" + type(v).__name__
)py";

// Random script values: numbers of many sizes, booleans, null, strings of
// valid UTF-8 drawn from the alphabet, plain and keyed lists (keys unique).
class ValueMaker {
public:
    ValueMaker(Fizlet* f, std::mt19937_64& rng) : f_(f), rng_(rng) {}
    // Characters strings are made of, each a UTF-8 sequence.
    std::vector<std::string> alphabet = {"a",
                                         "b",
                                         "Z",
                                         "7",
                                         " ",
                                         "_",
                                         ",",
                                         ".",
                                         "-",
                                         "+",
                                         ":",
                                         "\"",
                                         "\\",
                                         "/",
                                         "\t",
                                         "\n",
                                         "\x01",
                                         "#",
                                         "'",
                                         "\xC3\xA9",
                                         "\xE4\xB8\xAD",
                                         "\xF0\x9F\x98\x80",
                                         "\xC2\x85",
                                         "\xC2\x9D",
                                         "\xEF\xBF\xBE",
                                         "{",
                                         "]"};
    bool withNull = true;

    int Pick(int n) { return static_cast<int>(rng_() % static_cast<uint64_t>(n)); }

    std::string Text(int maxLen) {
        std::string s;
        for (int n = Pick(maxLen + 1); n > 0; --n) s += alphabet[Pick(static_cast<int>(alphabet.size()))];
        return s;
    }

    double Number() {
        switch (Pick(5)) {
            case 0:
                return Pick(2001) - 1000;
            case 1:
                return (Pick(2000001) - 1000000) / 1000.0;
            case 2:
                return std::ldexp(static_cast<double>(rng_() >> 11) / 9007199254740992.0, Pick(120) - 60);
            case 3:
                return -std::ldexp(static_cast<double>(rng_() >> 11) / 9007199254740992.0, Pick(120) - 60);
            default:
                return std::pow(10.0, Pick(40) - 20) * (1 + Pick(9));
        }
    }

    FzlRef* Scalar() {
        switch (Pick(withNull ? 5 : 4)) {
            case 0:
                return NewFzlDbl(f_, Number(), 0);
            case 1:
                return NewFzlBool(f_, Pick(2), 0);
            case 2:
            case 3:
                return NewFzlStr(f_, Text(8).c_str(), 0);
            default:
                return nullptr;
        }
    }

    FzlRef* Value(int depth) {
        if (depth <= 0 || Pick(3) == 0) return Scalar();
        return List(depth, Pick(2) == 1);
    }

    FzlRef* List(int depth, bool keyed) {
        ListThing* l = NewListThing(f_, 0);
        const int n = Pick(5);
        for (int i = 0; i < n; ++i) {
            FzlHold v(Value(depth - 1));
            std::string key;
            if (keyed) key = Text(6) + "k" + std::to_string(i);
            l->Append(keyed ? key.c_str() : nullptr, v.get());
        }
        return l;
    }

private:
    Fizlet* f_;
    std::mt19937_64& rng_;
};

// levels lists, each the one element of the next, around an empty list
// (the innermost at depth levels); floating, as a new value is.
inline FzlRef* NestedLists(Fizlet* f, int levels) {
    FzlHold v(NewListThing(f, 0));
    for (int i = 0; i < levels; ++i) {
        ListThing* outer = NewListThing(f, 0);
        outer->Append(nullptr, v.get());
        v.Reset(outer);
    }
    return v.Loosen();
}

}  // namespace corvex::test
