// The JSON codec of script values: a recursive-descent decoder that reports
// each fault and goes on where it can, and an indenting encoder.

#include "engine/script/json_codec.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/platform/text_codecs.h"
#include "engine/platform/text_utils.h"
#include "engine/platform/unicorn.h"
#include "engine/script/fizlet.h"
#include "engine/script/fzlref.h"
#include "engine/script/values.h"

// Tab, line feed, return, quote and backslash by their letters; other
// control bytes as \u00XX for JSON, as \xXX for YAML. YAML readers also
// refuse DEL, the C1 controls U+0080 to U+009F (U+0085 they read as a line
// break) and U+FFFE and U+FFFF unescaped: YAML writes them as \xXX and \uXXXX.
void AppendQuotedText(const char* text, std::string& out, bool yaml) {
    out += '"';
    for (const char* p = text ? text : ""; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        const unsigned char c1 = static_cast<unsigned char>(p[1]);
        // In UTF-8 the controls U+0080 to U+009F are 0xC2 and a second byte equal to the code
        // point, so that byte is what gets printed: C2 85 becomes \x85. The extra ++p steps over
        // it.
        if (yaml && c == 0xC2 && c1 >= 0x80 && c1 <= 0x9F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c1);
            out += buf;
            ++p;
            continue;
        }
        if (yaml && c == 0xEF && c1 == 0xBF && (p[2] == '\xBE' || p[2] == '\xBF')) {
            out += p[2] == '\xBE' ? "\\uFFFE" : "\\uFFFF";
            p += 2;
            continue;
        }
        switch (c) {
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (c < 0x20 || (yaml && c == 0x7F)) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, yaml ? "\\x%02X" : "\\u%04X", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

bool IsValueClass(FzlRef* v, const char* cls) { return std::strcmp(v->ClassName(), cls) == 0; }

FzlRef* DecodeFile(FzlRef* (*decode)(Fizlet*, const char*, int), Fizlet* f, const char* path, int line) {
    char* text = path ? GetFileString(path) : nullptr;
    // An empty file is no value, as an unreadable one is.
    FzlRef* v = text && *text ? decode(f, text, line) : nullptr;
    // The text is freed as soon as decode returns, so a decoder must not leave pointers into it in
    // its result. free accepts the null that a missing path leaves.
    std::free(text);
    return v;
}

int EncodeToFile(int (*encode)(FzlRef*, int, RString&), FzlRef* value, const char* path, int line) {
    if (!path) return 0;
    RString text;
    // Encoding comes before fopen, whose "w" empties an existing file. The text is written
    // whatever encode returns, so a result of -1 still leaves a file behind.
    const int r = encode(value, line, text);
    FILE* fp = std::fopen(path, "w");
    if (!fp) return 0;
    const size_t n = static_cast<size_t>(text.Len());
    const bool wrote = std::fwrite(static_cast<const char*>(text), 1, n, fp) == n;
    // fclose runs even after a short write, so the file is released either way, and its result
    // counts because buffered bytes may fail only when they are flushed.
    const bool closed = std::fclose(fp) == 0;
    return wrote && closed ? r : 0;
}

namespace {

// Reads NUL-terminated text with one cursor, p_. Each reader starts on the first byte of its token
// and, on success, leaves p_ just behind the last. Null stands both for JSON null and for a failed
// value, so containers append it and let AfterElement decide whether reading can go on: [1, tru,
// 2] reports the bad word, appends null in its place and still reads the 2.
class JSONDecoder {
public:
    JSONDecoder(Fizlet* f, const char* text, int line) : f_(f), p_(text), line_(line) {}

    FzlRef* Value(int depth) {
        SkipWhite();
        const char c = *p_;
        if (!c) return RanOff();
        if (c == '"') {
            std::string s;
            if (!QuotedText(s)) return RanOff();
            return NewFzlStr(f_, s.c_str(), line_);
        }
        if (c == '-' || (c >= '0' && c <= '9')) return Number();
        if (c == '[' || c == '{') {
            // depth counts the containers already open, so 512 nested ones are read and the next
            // is refused. p_ stays on its bracket, where the enclosing AfterElement finds no comma
            // and gives up too.
            if (depth >= kJSONMaxDepth) {
                Error("JSON nested too deeply");
                return nullptr;
            }
            return c == '[' ? Array(depth + 1) : Object(depth + 1);
        }
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return Word();
        Error("Bad character in JSON file");
        return nullptr;
    }

private:
    void Error(const char* msg) {
        if (f_) f_->ExecError(msg, line_);
    }
    FzlRef* RanOff() {
        Error("Ran off end of JSON file");
        return nullptr;
    }
    void SkipWhite() {
        while (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r') ++p_;
    }

    // Four hexadecimal digits after "\u"; false when the text ends first. A
    // digit that is not hexadecimal ends the number there (as "%x" does).
    bool Hex4(int& value) {
        value = 0;
        bool digits = true;
        for (int i = 0; i < 4; ++i) {
            if (!p_[i]) return false;
            const int h = HexValue(p_[i]);
            if (h < 0) digits = false;
            if (digits) value = value * 16 + h;
        }
        p_ += 4;
        return true;
    }

    // A string from its opening quote; false when the text ends inside it.
    bool QuotedText(std::string& out) {
        ++p_;
        for (;;) {
            const char c = *p_;
            if (!c) return false;
            ++p_;
            if (c == '"') return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            const char e = *p_;
            if (!e) return false;
            ++p_;
            switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    int cp;
                    if (!Hex4(cp)) return false;
                    // A high surrogate followed by the escape of a low one is
                    // one character; a lone surrogate adds nothing.
                    if (cp >= 0xD800 && cp <= 0xDBFF && p_[0] == '\\' && p_[1] == 'u') {
                        const char* back = p_;
                        p_ += 2;
                        int lo;
                        if (Hex4(lo) && lo >= 0xDC00 && lo <= 0xDFFF)
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                        else
                            p_ = back;
                    }
                    char buf[8];
                    // Code point 0 cannot live in a script string.
                    if (cp > 0 && unicorn_char(cp, buf) > 0) out += buf;
                    break;
                }
                // An unknown escape keeps its backslash: \q comes out as both characters.
                default:
                    out += '\\';
                    out += e;
            }
        }
    }

    // The extent is scanned by hand so that strtod's other forms, such as hexadecimal and "inf",
    // do not get in: of "0x10" just the 0 is read and p_ stops at the x.
    FzlRef* Number() {
        const char* start = p_;
        const char* q = p_;
        if (*q == '-') ++q;
        int digits = 0;
        while (*q >= '0' && *q <= '9') ++q, ++digits;
        if (*q == '.') {
            ++q;
            while (*q >= '0' && *q <= '9') ++q, ++digits;
        }
        // digits counts both sides of the point, so "5." and "-.5" pass while "-" alone fails.
        if (!digits) {
            p_ = q;
            Error("JSON Number with no digits");
            return nullptr;
        }
        if (*q == 'e' || *q == 'E') {
            ++q;
            if (*q == '+' || *q == '-') ++q;
            if (!(*q >= '0' && *q <= '9')) {
                p_ = q;
                Error("JSON Number with no exponent digits");
                return nullptr;
            }
            while (*q >= '0' && *q <= '9') ++q;
        }
        const std::string text(start, q);
        p_ = q;
        return NewFzlDbl(f_, std::strtod(text.c_str(), nullptr), line_);
    }

    FzlRef* Word() {
        const char* start = p_;
        while ((*p_ >= 'a' && *p_ <= 'z') || (*p_ >= 'A' && *p_ <= 'Z')) ++p_;
        const size_t n = static_cast<size_t>(p_ - start);
        // The length is compared first, so "tru" and "trueish" match nothing; case is ignored, so
        // TRUE is true. The whole word is behind p_ by now, which lets a list go on after a bad
        // one.
        auto is = [&](const char* w) { return std::strlen(w) == n && strncasecmp(start, w, n) == 0; };
        if (is("true")) return NewFzlBool(f_, 1, line_);
        if (is("false")) return NewFzlBool(f_, 0, line_);
        if (is("null")) return nullptr;
        Error("Bad identifier in JSON");
        return nullptr;
    }

    // After an element: a comma if present, then either the closing bracket
    // (done, 1), the next element (0), or a missing comma or the end (-1).
    int AfterElement(char close) {
        // Blanks may stand on both sides of the comma. A comma before the bracket is accepted:
        // [1,2,] ends with 1 after the 2, while [1 2] gives -1.
        SkipWhite();
        bool comma = false;
        if (*p_ == ',') {
            comma = true;
            ++p_;
        }
        SkipWhite();
        if (*p_ == close) {
            ++p_;
            return 1;
        }
        if (!*p_) {
            RanOff();
            return -1;
        }
        if (!comma) {
            Error("Missing comma in JSON file");
            return -1;
        }
        return 0;
    }

    FzlRef* Array(int depth) {
        ++p_;
        // The FzlHold keeps the list during the loop, and Loosen hands it out only once the
        // closing bracket was reached. Error returns give null instead, so callers never get a
        // half-read array.
        FzlHold list(NewListThing(f_, line_));
        for (;;) {
            SkipWhite();
            if (*p_ == ']') {
                ++p_;
                break;
            }
            if (!*p_) return RanOff();
            FzlHold v(Value(depth));
            static_cast<ListThing*>(list.get())->Append(nullptr, v.get());
            const int r = AfterElement(']');
            if (r < 0) return nullptr;
            if (r > 0) break;
        }
        return list.Loosen();
    }

    FzlRef* Object(int depth) {
        ++p_;
        FzlHold list(NewListThing(f_, line_));
        for (;;) {
            SkipWhite();
            if (*p_ == '}') {
                ++p_;
                break;
            }
            if (!*p_) return RanOff();
            // Keys must be quoted: {a:1} is refused here. Faults in the key or colon end the
            // object at once, whereas a bad value is appended as null and AfterElement decides
            // what follows.
            if (*p_ != '"') {
                Error("Missing quoted field name in JSON file");
                return nullptr;
            }
            std::string key;
            if (!QuotedText(key)) {
                Error("Unterminated field name in JSON file");
                return nullptr;
            }
            SkipWhite();
            if (*p_ != ':') {
                if (!*p_) return RanOff();
                Error("Missing colon in JSON file");
                return nullptr;
            }
            ++p_;
            FzlHold v(Value(depth));
            static_cast<ListThing*>(list.get())->Append(key.c_str(), v.get());
            const int r = AfterElement('}');
            if (r < 0) return nullptr;
            if (r > 0) break;
        }
        return list.Loosen();
    }

    Fizlet* f_;
    const char* p_;
    // The script line of the call, given to each new value and error; it does not count lines of
    // the JSON text.
    int line_;
};

void Escaped(const char* text, std::string& out) { AppendQuotedText(text, out, false); }

// Write and List call each other and append to out. A value that cannot be written becomes null
// and makes the result false, but its neighbours are still written, so a failure costs one element
// and not the rest of the text.
class JSONEncoder {
public:
    explicit JSONEncoder(int line) : line_(line) {}

    // Writes v at depth; false when v (or an element) could not be written.
    bool Write(FzlRef* v, int depth) {
        // Unwrapped before the null test because what a container holds may itself be null.
        if (v && IsValueClass(v, "Container")) v = static_cast<ContainerObThing*>(v)->Held();
        if (!v) {
            out += "null";
            return true;
        }
        if (IsValueClass(v, "Boolean")) {
            out += v->Dbl() != 0 ? "true" : "false";
            return true;
        }
        if (IsValueClass(v, "Double")) {
            const double d = v->Dbl();
            if (!std::isfinite(d)) {
                Error(v, "NaN or infinite number in JSONwrite, written as null");
                out += "null";
                return false;
            }
            char buf[512];
            // Whole numbers print without point or exponent; the largest double needs 309 digits,
            // hence the size of buf. Others keep eight significant digits: 0.123456789 becomes
            // 0.12345679.
            std::snprintf(buf, sizeof buf, d == std::round(d) ? "%.0f" : "%.8g", d);
            out += buf;
            return true;
        }
        if (IsValueClass(v, "String")) {
            Escaped(static_cast<StringThing*>(v)->text, out);
            return true;
        }
        if (IsValueClass(v, "List")) {
            // A script can build lists deeper than the decoder takes back,
            // and each level writing them recurses: stop where the decoder would.
            if (depth >= kJSONMaxDepth) {
                Error(v, "JSON nested too deeply");
                out += "null";
                return false;
            }
            return List(static_cast<ListThing*>(v), depth);
        }
        Error(v, "Unknown object type in JSONwrite, must be List, String, Double, or null");
        out += "null";
        return false;
    }

    std::string out;

private:
    void Error(FzlRef* v, const char* msg) {
        if (v->fizlet) v->fizlet->ExecError(msg, line_);
    }

    bool List(ListThing* l, int depth) {
        const int n = l->Count();
        // An empty list has no key to tell an object from an array, so {} decoded and encoded
        // again comes out as [].
        if (n == 0) {
            out += "[]";
            return true;
        }
        const bool keyed = l->IsKeyed() > 0;
        out += keyed ? "{\n" : "[\n";
        bool ok = true;
        for (int i = 0; i < n; ++i) {
            out.append(2 * (depth + 1), ' ');
            if (keyed) {
                const char* key = l->Key(i);
                if (key && *key) {
                    Escaped(key, out);
                } else {
                    char buf[32];
                    // An element without a key still needs one in an object: the third becomes
                    // "element3".
                    std::snprintf(buf, sizeof buf, "\"element%d\"", i + 1);
                    out += buf;
                }
                out += ": ";
            }
            // Write stands left of && so that it runs even after an earlier failure; the other way
            // round the remaining elements would be left out.
            ok = Write(l->children[i], depth + 1) && ok;
            out += i + 1 < n ? ",\n" : "\n";
        }
        out.append(2 * depth, ' ');
        out += keyed ? '}' : ']';
        return ok;
    }

    int line_;
};

}  // namespace

FzlRef* JSONdecode(Fizlet* f, const char* text, int line) {
    // A null text counts as empty and so gives the "Ran off end" error and null.
    JSONDecoder d(f, text ? text : "", line);
    return d.Value(0);
}

FzlRef* JSONread(Fizlet* f, const char* path, int line) { return DecodeFile(JSONdecode, f, path, line); }

int JSONencode(FzlRef* value, int line, RString& out) {
    JSONEncoder e(line);
    const bool ok = e.Write(value, 0);
    out = e.out.c_str();
    return ok ? 1 : -1;
}

int JSONwrite(FzlRef* value, const char* path, int line) {
    return EncodeToFile(JSONencode, value, path, line);
}
