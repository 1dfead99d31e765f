// The YAML codec of script values. The reader walks the text line by line
// with a stack of open nodes: an item closes the nodes indented deeper than
// its column, then opens, continues or completes the node on top. Errors are
// thrown as their texts inside the reader and reported once by Result.

#include "engine/script/yaml_codec.h"

#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/platform/text_codecs.h"
#include "engine/platform/text_utils.h"
#include "engine/platform/unicorn.h"
#include "engine/script/fizlet.h"
#include "engine/script/fzlref.h"
#include "engine/script/json_codec.h"
#include "engine/script/values.h"

namespace {

using YAMLError = const char*;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Appends cp as the text unicorn_char makes of it. Zero, values above 0x10FFFF and code points it
// refuses add nothing, so \x00 in a quoted string vanishes just as \0 does.
void AppendCodePoint(std::string& out, long cp) {
    char buf[8];
    if (cp > 0 && cp <= 0x10FFFF && unicorn_char(static_cast<int>(cp), buf) > 0) out += buf;
}

}  // namespace

// A single pass with no conversion: "+1", ".5", "5." and "1e-3" pass, while "", ".", "1e", "0x10",
// "inf" and "1 2" do not. NumberOrString relies on this strictness, since strtod alone would also
// take hexadecimal, infinity and NaN spellings that should stay strings.
bool IsValidNumber(const char* text) {
    const char* p = text;
    if (!p) return false;
    if (*p == '+' || *p == '-') ++p;
    // Counts digits on both sides of the point together, so either side may be empty but not both.
    int digits = 0;
    while (IsDigit(*p)) ++p, ++digits;
    if (*p == '.') {
        ++p;
        while (IsDigit(*p)) ++p, ++digits;
    }
    if (!digits) return false;
    if (*p == 'e' || *p == 'E') {
        ++p;
        if (*p == '+' || *p == '-') ++p;
        if (!IsDigit(*p)) return false;
        while (IsDigit(*p)) ++p;
    }
    return *p == 0;
}

// The reader keeps a pointer into text, which must therefore outlive it. The stack starts with two
// nodes: a bottom sequence that collects the documents, and an empty node for the first document.
YAMLReader::YAMLReader(Fizlet* f, const char* text, int line) : f_(f), line_(line), p_(text ? text : "") {
    lineStart_ = p_;
    YAMLelem bottom;
    // Indent -1 lies below every column, so the closing loop in ReadLine can never merge the
    // bottom sequence away.
    MakeContainer(bottom, YAMLelem::kSequence, -1);
    stack_.push_back(bottom);
    // Because this node exists from the start, an empty text still gives one document, a null.
    stack_.push_back(YAMLelem{});
}

// After an error the open nodes are still on the stack, and their references are dropped here.
YAMLReader::~YAMLReader() {
    for (YAMLelem& e : stack_) Release(e);
}

// YAMLelem has no destructor of its own, so copies of a node share one reference and only one of
// them may be released. Clearing the pointers makes a second call on the same node harmless.
void YAMLReader::Release(YAMLelem& e) {
    if (e.list) e.list->Release();
    if (e.value) e.value->Release();
    e.list = nullptr;
    e.value = nullptr;
}

// Turns an open node into a collection. The new list is floating, and the AddRef gives the node
// the reference that Release later drops.
void YAMLReader::MakeContainer(YAMLelem& e, int kind, int indent) {
    e.kind = kind;
    e.indent = indent;
    e.list = NewListThing(f_, line_);
    e.list->AddRef();
}

void YAMLReader::SkipWhite() {
    while (*p_ == ' ' || *p_ == '\t') ++p_;
}

// Used inside inline collections, where line breaks count as blanks. Block parsing uses SkipWhite
// instead, because there a line feed ends the item.
void YAMLReader::SkipWhiteLines() {
    for (; *p_ == ' ' || *p_ == '\t' || *p_ == '\n'; ++p_)
        if (*p_ == '\n') ++lines_;
}

// Opens an empty node that will become the value of the container below it. push_back may move the
// stack's storage, so references to nodes taken before this call must not be used after it.
void YAMLReader::Push(int indent) {
    if (static_cast<int>(stack_.size()) >= kYAMLMaxDepth) throw YAMLError("YAML nested too deeply");
    YAMLelem e;
    e.indent = indent;
    stack_.push_back(e);
}

// Closes the top node: turns it into a value and appends it to the sequence or mapping beneath. A
// node that never received anything gives null.
void YAMLReader::Merge() {
    // The bottom sequence has no parent and has to stay for Result to read.
    if (stack_.size() < 2) throw YAMLError("YAML Parsing error, not two to merge.");
    YAMLelem top = stack_.back();
    stack_.pop_back();
    FzlHold value(nullptr);
    switch (top.kind) {
        case YAMLelem::kNothing:
            break;
        case YAMLelem::kText:
            value.Reset(NumberOrString(top.text));
            break;
        case YAMLelem::kSequence:
        case YAMLelem::kMapping:
            // The hold takes the value before Release drops the node's reference; in the other
            // order the list could be freed before the parent has it.
            value.Reset(top.list);
            break;
        case YAMLelem::kComplete:
            value.Reset(top.value);
            break;
        default:
            // The node is already off the stack, so the destructor would no longer reach its
            // references.
            Release(top);
            throw YAMLError("YAML Parsing error, unknown kind.");
    }
    Release(top);
    YAMLelem& parent = stack_.back();
    if (parent.kind == YAMLelem::kSequence) {
        parent.list->Append(nullptr, value.get());
    } else if (parent.kind == YAMLelem::kMapping) {
        // Nothing looks for an equal key first: a repeated key adds a second element, and
        // ListThing's Lookup finds the first.
        parent.list->Append(parent.key.c_str(), value.get());
        parent.key.clear();
        parent.hasKey = false;
    } else {
        // Nodes are pushed only on top of a sequence or a mapping, so this guards that rule.
        throw YAMLError("YAML Parsing error, bad parent.");
    }
}

// Gives plain scalars their type. Quoted strings do not come through here, so "12" in quotes stays
// a string while a bare 12 becomes a number. The three words match in any letter case; others such
// as yes or no stay strings.
FzlRef* YAMLReader::NumberOrString(const std::string& text) {
    const char* t = text.c_str();
    if (strcasecmp(t, "true") == 0) return NewFzlBool(f_, 1, line_);
    if (strcasecmp(t, "false") == 0) return NewFzlBool(f_, 0, line_);
    if (strcasecmp(t, "null") == 0) return nullptr;
    if (IsValidNumber(t)) return NewFzlDbl(f_, std::strtod(t, nullptr), line_);
    return NewFzlStr(f_, t, line_);
}

// Reads a double-quoted string with p_ on the opening quote and leaves p_ just past the closing
// one. An unknown escape is kept as written, backslash included.
std::string YAMLReader::QuotedString() {
    std::string out;
    ++p_;
    // The value of up to n hexadecimal digits; false (nothing read) when the
    // first is not one.
    auto hex = [&](int n, long& value) {
        value = 0;
        int k = 0;
        // Takes fewer than n digits too: \x41 gives 4 * 16 + 1 = 65, the letter A, and \x4
        // followed by a non-digit gives 4.
        for (; k < n && HexValue(p_[k]) >= 0; ++k) value = value * 16 + HexValue(p_[k]);
        p_ += k;
        return k > 0;
    };
    for (;;) {
        const char c = *p_;
        if (!c) throw YAMLError("Ran off end of YAML file");
        ++p_;
        if (c == '"') return out;
        if (c == '\n') {
            // A bare line break is counted for error messages but adds no character, so the text
            // on either side is joined directly.
            ++lines_;
            continue;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        const char e = *p_;
        // A backslash as the last character must stop here, or the step below would move p_ past
        // the terminator.
        if (!e) throw YAMLError("Ran off end of YAML file");
        ++p_;
        long cp = 0;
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
            case ' ':
                out += ' ';
                break;
            case '\t':
                out += '\t';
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
            case 'a':
                out += '\a';
                break;
            case 'v':
                out += '\v';
                break;
            case 'e':
                out += '\x1B';
                break;
            // A zero byte cannot live in a script string.
            case '0':
                break;
            case 'N':
                AppendCodePoint(out, 0x85);
                break;
            case '_':
                AppendCodePoint(out, 0xA0);
                break;
            case 'L':
                AppendCodePoint(out, 0x2028);
                break;
            case 'P':
                AppendCodePoint(out, 0x2029);
                break;
            case '\n':
                // An escaped line break joins the lines, leading blanks dropped.
                ++lines_;
                SkipWhite();
                break;
            case 'u':
            case 'U':
            case 'x':
                if (hex(e == 'u' ? 4 : e == 'U' ? 8 : 2, cp)) {
                    AppendCodePoint(out, cp);
                } else {
                    // With no digit after it the escape is not one, and both characters stay in
                    // the string.
                    out += '\\';
                    out += e;
                }
                break;
            default:
                out += '\\';
                out += e;
        }
    }
}

// Reads a single-quoted string with p_ on the opening quote. The only escape is a doubled quote:
// 'it''s' gives it's, and a backslash is an ordinary character.
std::string YAMLReader::SingleString() {
    std::string out;
    ++p_;
    for (;;) {
        const char c = *p_;
        if (!c) throw YAMLError("Ran off end of YAML file");
        ++p_;
        if (c == '\'') {
            if (*p_ != '\'') return out;
            ++p_;
            out += '\'';
        } else if (c == '\n') {
            ++lines_;
        } else {
            out += c;
        }
    }
}

// Reads one value inside an inline collection, going back into InlineList or InlineArray one level
// deeper for a nested one. p_ is left on whatever follows the value, and the caller checks for the
// comma or closing bracket.
FzlRef* YAMLReader::InlineValue(int depth) {
    SkipWhiteLines();
    const char c = *p_;
    if (c == '"') return NewFzlStr(f_, QuotedString().c_str(), line_);
    if (c == '\'') return NewFzlStr(f_, SingleString().c_str(), line_);
    if (c == '[' || c == '{') {
        ++p_;
        return c == '[' ? InlineList(depth + 1) : InlineArray(depth + 1);
    }
    // A plain scalar here ends at a comma, a closing bracket of either kind or a line feed, so
    // text holding one of these must be quoted. Trailing blanks are cut so that "[1 , 2]" still
    // gives numbers.
    const char* start = p_;
    while (*p_ && *p_ != ',' && *p_ != ']' && *p_ != '}' && *p_ != '\n') ++p_;
    if (!*p_) throw YAMLError("Ran off end of YAML file");
    const char* end = p_;
    while (end > start && (end[-1] == ' ' || end[-1] == '\t')) --end;
    return NumberOrString(std::string(start, end));
}

// Called with p_ just past the opening bracket. The list sits in a hold because the calls below
// can throw, and Loosen hands it back floating.
FzlRef* YAMLReader::InlineList(int depth) {
    if (depth >= kYAMLMaxDepth) throw YAMLError("YAML nested too deeply");
    FzlHold list(NewListThing(f_, line_));
    for (;;) {
        SkipWhiteLines();
        if (*p_ == ']') {
            ++p_;
            break;
        }
        if (!*p_) throw YAMLError("Ran off end of YAML file");
        FzlHold v(InlineValue(depth));
        static_cast<ListThing*>(list.get())->Append(nullptr, v.get());
        SkipWhiteLines();
        // The comma is remembered rather than demanded at once, so the last element may have one
        // or not: "[1, 2]" and "[1, 2, ]" give the same list. Without a comma or a bracket, as in
        // ["a" "b"], the list is refused.
        const bool comma = *p_ == ',';
        if (comma) ++p_;
        SkipWhiteLines();
        if (*p_ == ']') {
            ++p_;
            break;
        }
        if (!comma) throw YAMLError("Missing comma in inline [] list in YAML file");
    }
    return list.Loosen();
}

// The keyed counterpart of InlineList, with the same rules for depth and commas; the result is a
// ListThing whose elements have keys.
FzlRef* YAMLReader::InlineArray(int depth) {
    if (depth >= kYAMLMaxDepth) throw YAMLError("YAML nested too deeply");
    FzlHold list(NewListThing(f_, line_));
    for (;;) {
        SkipWhiteLines();
        if (*p_ == '}') {
            ++p_;
            break;
        }
        if (!*p_) throw YAMLError("Ran off end of YAML file");
        std::string key;
        if (*p_ == '"' || *p_ == '\'') {
            key = *p_ == '"' ? QuotedString() : SingleString();
            SkipWhite();
            if (*p_ != ':') throw YAMLError("Missing colon in YAML file");
        } else {
            // An unquoted key runs to the first colon, whatever follows it, so {a:1} works here
            // although a block key needs a blank or line end after its colon.
            const char* start = p_;
            while (*p_ && *p_ != ':') {
                if (*p_ == '\n') ++lines_;
                ++p_;
            }
            if (!*p_) throw YAMLError("Unterminated field name in YAML file");
            const char* end = p_;
            while (end > start && (end[-1] == ' ' || end[-1] == '\t')) --end;
            key.assign(start, end);
        }
        ++p_;
        SkipWhite();
        FzlHold v(InlineValue(depth));
        static_cast<ListThing*>(list.get())->Append(key.c_str(), v.get());
        SkipWhiteLines();
        const bool comma = *p_ == ',';
        if (comma) ++p_;
        SkipWhiteLines();
        if (*p_ == '}') {
            ++p_;
            break;
        }
        if (!comma) throw YAMLError("Missing comma in YAML file");
    }
    return list.Loosen();
}

// Puts a key into the mapping at this level, starting the mapping if the node is still empty, and
// opens a node for the key's value. ReadLine has already closed the nodes indented deeper than
// column.
void YAMLReader::Key(const std::string& key, int column) {
    YAMLelem* top = &stack_.back();
    // A sequence written at its key's column, under it, ends at the next key.
    if (top->kind == YAMLelem::kSequence && stack_.size() >= 2 &&
        stack_[stack_.size() - 2].kind == YAMLelem::kMapping) {
        // In "a:", "- 1", "b: 2" on three lines at column 0, the sequence has indent 0 and is not
        // closed by its column. It is merged into a here, so that b goes to the mapping.
        Merge();
        top = &stack_.back();
    }
    if (top->kind == YAMLelem::kNothing)
        MakeContainer(*top, YAMLelem::kMapping, column);
    else if (top->kind != YAMLelem::kMapping)
        throw YAMLError("Unexpected array data in YAML");
    // The key is stored before Push, which may move the node that top points to.
    top->key = key;
    top->hasKey = true;
    // The value's node gets the key's own column, not one more, so that a sequence may start right
    // under its key.
    Push(column);
}

// Reads one line, which may open several nodes, as "- a: 1" does. Returns 1 while text remains and
// 0 at its end; nodes still open then are closed by Result.
int YAMLReader::ReadLine() {
    while (*p_ == '\n') {
        ++p_;
        ++lines_;
    }
    if (std::strncmp(p_, "---\n", 4) == 0) {
        p_ += 4;
        // Closes the whole document into the bottom sequence. A new node is opened only when text
        // follows, so a separator at the very end adds no empty document.
        ++lines_;
        while (stack_.size() > 1) Merge();
        if (!*p_) return 0;
        Push(0);
        return 1;
    }
    lineStart_ = p_;
    SkipWhite();
    // A complete value (quoted or inline) ends its line; the line end, or the
    // end of the text, must follow.
    auto endLine = [&](const char* extra) {
        SkipWhite();
        if (*p_ == '\n') {
            ++p_;
            ++lines_;
        } else if (*p_) {
            throw YAMLError(extra);
        }
        return *p_ ? 1 : 0;
    };
    // Each pass handles one item of the line. first is true only for the item that starts the
    // line; later ones follow a dash or key on the same line.
    for (bool first = true;; first = false) {
        const int column = static_cast<int>(p_ - lineStart_);
        while (column < stack_.back().indent) Merge();
        const char c = *p_;
        if (!c) return 0;
        // Nothing follows the key or dash on this line; its empty node stays open and takes its
        // value from the lines below.
        if (c == '\n' && !first) {
            ++p_;
            ++lines_;
            return *p_ ? 1 : 0;
        }
        // The blank is required, so "-5" is read as a scalar rather than a sequence entry.
        if (c == '-' && p_[1] == ' ') {
            YAMLelem& top = stack_.back();
            if (top.kind == YAMLelem::kNothing)
                MakeContainer(top, YAMLelem::kSequence, column);
            else if (top.kind != YAMLelem::kSequence)
                throw YAMLError("Unexpected list data in YAML");
            ++p_;
            SkipWhite();
            // An entry's content must lie right of its dash; the next dash at the same column
            // closes it.
            Push(column + 1);
            continue;
        }
        if (c == '"' || c == '\'') {
            const std::string s = c == '"' ? QuotedString() : SingleString();
            SkipWhite();
            if (*p_ == ':') {
                ++p_;
                // A colon straight after a quoted string makes it a key, and the same blank or
                // line end is needed as after a plain key.
                if (*p_ != ' ' && *p_ != '\n' && *p_) throw YAMLError("Need space after colon in YAML");
                SkipWhite();
                Key(s, column);
                continue;
            }
            YAMLelem& top = stack_.back();
            if (top.kind != YAMLelem::kNothing)
                throw YAMLError(c == '"' ? "Unexpected double-quoted data in YAML"
                                         : "Unexpected single-quoted data in YAML");
            // Complete rather than text, so that Merge does not turn the string into a number and
            // the next line cannot extend it.
            top.kind = YAMLelem::kComplete;
            top.value = NewFzlStr(f_, s.c_str(), line_);
            top.value->AddRef();
            // A value on its key's line gets an indent one past the node's own. In "a: 'x'" it
            // becomes 1, so a following key at column 0 closes the value first.
            if (!first) ++top.indent;
            return endLine("Extra stuff after string in YAML");
        }
        if (c == '[' || c == '{') {
            if (stack_.back().kind != YAMLelem::kNothing)
                throw YAMLError(c == '[' ? "Unexpected inline list in YAML"
                                         : "Unexpected inline array in YAML");
            ++p_;
            // Inline nesting goes on counting from the open block nodes, so both share the one
            // limit kYAMLMaxDepth.
            const int depth = static_cast<int>(stack_.size());
            FzlHold v(c == '[' ? InlineList(depth) : InlineArray(depth));
            YAMLelem& top = stack_.back();
            top.kind = YAMLelem::kComplete;
            top.value = v.get();
            top.value->AddRef();
            if (!first) ++top.indent;
            return endLine("Extra stuff after inline in YAML");
        }
        const char* end = p_;
        const char* colon = nullptr;
        // A colon inside a word does not end a key: "10:30" stays one scalar.
        for (; *end && *end != '\n'; ++end)
            if (*end == ':' && (end[1] == ' ' || end[1] == '\n' || !end[1])) {
                colon = end;
                break;
            }
        if (colon) {
            const std::string key(p_, colon);
            p_ = colon + 1;
            SkipWhite();
            Key(key, column);
            continue;
        }
        const std::string text(p_, end);
        p_ = end;
        YAMLelem& top = stack_.back();
        if (top.kind == YAMLelem::kNothing) {
            top.kind = YAMLelem::kText;
            top.text = text;
            if (!first) ++top.indent;
        } else if (top.kind == YAMLelem::kText) {
            // Plain text on several lines is joined with single spaces, and only Merge decides its
            // type: 1 and 2 on two lines give the string "1 2".
            top.text += ' ';
            top.text += text;
        } else {
            throw YAMLError("Unexpected data in YAML");
        }
        // A plain scalar needs its line feed even at the end of the text, unlike quoted and inline
        // values. YAMLencode ends its last document with one for anything but an empty plain list.
        if (*p_ != '\n') throw YAMLError("Unexpected missing eol in YAML");
        ++p_;
        ++lines_;
        return *p_ ? 1 : 0;
    }
}

// Runs the parse and is the one place where the thrown texts are caught. With no Fizlet the error
// goes unreported, but the result is still null.
FzlRef* YAMLReader::Result() {
    try {
        while (ReadLine()) {
        }
        while (stack_.size() > 1) Merge();
    } catch (YAMLError msg) {
        char buf[Fizlet::kErrorTextSize];
        std::snprintf(buf, sizeof buf, "at YAML line %d: %s", lines_, msg);
        if (f_) f_->ExecError(buf, line_);
        return nullptr;
    }
    // The bottom list is referenced by the stack and released with the reader, so the documents
    // are put in a new list that can be returned floating.
    ListThing* docs = NewListThing(f_, line_);
    for (FzlRef* d : stack_[0].list->children) docs->Append(nullptr, d);
    return docs;
}

FzlRef* YAMLdecode(Fizlet* f, const char* text, int line) {
    // Every line break becomes one line feed: CR LF, LF CR and a lone CR.
    std::string copy;
    const char* p = text ? text : "";
    // A byte-order mark may open a YAML stream; it is no part of the text.
    if (std::strncmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;
    copy.reserve(std::strlen(p));
    while (*p) {
        if ((p[0] == '\r' && p[1] == '\n') || (p[0] == '\n' && p[1] == '\r')) {
            copy += '\n';
            p += 2;
        } else {
            copy += *p == '\r' ? '\n' : *p;
            ++p;
        }
    }
    // The reader points into copy, which is declared before it and so outlives it.
    YAMLReader reader(f, copy.c_str(), line);
    return reader.Result();
}

FzlRef* YAMLread(Fizlet* f, const char* path, int line) { return DecodeFile(YAMLdecode, f, path, line); }

namespace {

// Whether text can be written without quotes and read back as the same
// string, by this reader and by YAML 1.1 readers: it starts with a letter
// (numbers, dates and ".inf" all start otherwise), holds only letters,
// digits, spaces, commas, points, underscores, plus and minus signs, neither
// "- " nor ": ", does not end in a space, and is no word a reader takes for a
// boolean or null.
bool Plain(const char* text) {
    if (!text || !IsLetter(*text)) return false;
    static const char* const kWords[] = {"true", "false", "null", "yes", "no", "on", "off", "y", "n"};
    for (const char* w : kWords)
        if (strcasecmp(text, w) == 0) return false;
    if (std::strstr(text, "- ") || std::strstr(text, ": ")) return false;
    const char* p = text;
    for (; *p; ++p)
        if (!IsLetter(*p) && !IsDigit(*p) && !std::strchr(" ,._+-", *p)) return false;
    // p[-1] exists because the first character was checked to be a letter.
    return p[-1] != ' ' && !IsValidNumber(text);
}

// Writes a string or key, quoted unless Plain accepts it. A null text counts as empty, which is
// never plain, so it goes out quoted and not as the word null.
void Scalar(const char* text, std::string& out) {
    if (!text) text = "";
    if (Plain(text)) {
        out += text;
        return;
    }
    AppendQuotedText(text, out, true);
}

class YAMLEncoder {
public:
    explicit YAMLEncoder(int line) : line_(line) {}

    // Appends v at the given list depth without a final line feed, which the caller adds. What
    // cannot be written becomes null and the result false, so the output stays complete YAML.
    bool Write(FzlRef* v, int depth) {
        v = Held(v);
        if (!v) {
            out += "null";
            return true;
        }
        if (IsValueClass(v, "Boolean")) {
            out += v->Dbl() != 0 ? "true" : "false";
            return true;
        }
        if (IsValueClass(v, "Double")) return Number(v);
        if (IsValueClass(v, "String")) {
            Scalar(static_cast<StringThing*>(v)->text, out);
            return true;
        }
        if (IsValueClass(v, "List")) {
            // A script can build lists deeper than the reader takes back, and
            // each level writing them recurses: stop where the reader would
            // (its stack holds the bottom sequence and the document's entry
            // besides the lists).
            if (TooDeep(depth)) {
                Error(v, "YAML nested too deeply");
                out += "null";
                return false;
            }
            return List(static_cast<ListThing*>(v), depth);
        }
        Error(v, "Unknown object type in YAMLwrite, must be List, String, Double, or null");
        out += "null";
        return false;
    }

    // Takes a value out of its variable cell, one cell deep; an empty cell gives null.
    static FzlRef* Held(FzlRef* v) {
        return v && IsValueClass(v, "Container") ? static_cast<ContainerObThing*>(v)->Held() : v;
    }

    std::string out;

private:
    void Error(FzlRef* v, const char* msg) {
        if (v->fizlet) v->fizlet->ExecError(msg, line_);
    }

    bool Number(FzlRef* v) {
        const double d = v->Dbl();
        if (!std::isfinite(d)) {
            Error(v, "NaN or infinite number in YAMLwrite, written as null");
            out += "null";
            return false;
        }
        char buf[512];
        // Whole numbers print all their digits and never an exponent; the longest double has 309
        // digits and fits buf. Others keep ten significant digits: 1/3 becomes 0.3333333333.
        std::snprintf(buf, sizeof buf, d == std::round(d) ? "%.0f" : "%.10g", d);
        // YAML 1.1 readers take an exponent form for a number only with a
        // point in its mantissa.
        char* e = std::strchr(buf, 'e');
        if (e && !std::strchr(buf, '.')) {
            // 1e-07 is split at the e and becomes 1.0e-07.
            std::string s(buf, e);
            s += ".0";
            s += e;
            out += s;
        } else {
            out += buf;
        }
        return true;
    }

    // A list at depth d is the reader's node d + 2, and each of its elements needs one more. Depth
    // 509 reaches exactly 512 nodes; depth 510 would need 513, which Push refuses.
    static bool TooDeep(int depth) { return depth >= kYAMLMaxDepth - 2; }

    // Unwraps a variable just as Write does, so that the line break chosen in List fits what Write
    // then prints.
    static bool NonEmptyList(FzlRef* v) {
        v = Held(v);
        return v && IsValueClass(v, "List") && v->Count() > 0;
    }

    // Writes one element per line, two spaces of indent per level. The line feed comes before each
    // element but the first, whose line the caller has already begun.
    bool List(ListThing* l, int depth) {
        const int n = l->Count();
        if (n == 0) {
            out += "[]";
            return true;
        }
        // One key is enough to write the whole list as a mapping. Elements without a key, or with
        // an empty one, get their 1-based position: the third becomes index3.
        const bool keyed = l->IsKeyed() > 0;
        bool ok = true;
        for (int i = 0; i < n; ++i) {
            if (i) out += '\n';
            out.append(2 * depth, ' ');
            if (keyed) {
                const char* key = l->Key(i);
                if (key && *key) {
                    Scalar(key, out);
                } else {
                    char buf[32];
                    std::snprintf(buf, sizeof buf, "index%d", i + 1);
                    out += buf;
                }
                out += ": ";
            } else {
                out += "- ";
            }
            // An empty list stays on its key's or dash's line, and so does
            // the null written for one too deep: on a line of its own it
            // would end the block and the text would not read back.
            if (NonEmptyList(l->children[i]) && !TooDeep(depth + 1)) out += '\n';
            // Write stands before ok so that the remaining elements are still written after one
            // has failed.
            ok = Write(l->children[i], depth + 1) && ok;
        }
        return ok;
    }

    int line_;
};

}  // namespace

int YAMLencode(FzlRef* value, int line, RString& out) {
    YAMLEncoder e(line);
    FzlRef* v = YAMLEncoder::Held(value);
    bool ok = true;
    // The mirror of YAMLdecode, which returns a list of documents: the plain list 1, 2 becomes
    // "1", "---", "2" on three lines. A keyed list is a single document.
    if (v && IsValueClass(v, "List") && static_cast<ListThing*>(v)->IsKeyed() == 0) {
        // A document per element, "---" lines between them.
        const int n = v->Count();
        for (int i = 0; i < n; ++i) {
            if (i) e.out += "---\n";
            ok = e.Write(v->children[i], 0) && ok;
            e.out += '\n';
        }
    } else {
        ok = e.Write(v, 0);
        e.out += '\n';
    }
    out = e.out.c_str();
    return ok ? 1 : 0;
}

int YAMLwrite(FzlRef* value, const char* path, int line) {
    return EncodeToFile(YAMLencode, value, path, line);
}
