#pragma once
// YAML text to and from script values, in a line-oriented subset: "---"
// document lines, block sequences and mappings laid out by indentation,
// plain, double- and single-quoted scalars, inline sequences and mappings.
// The reader always gives a plain list with one element per document.

#include <string>
#include <vector>

#include "engine/platform/rstring.h"

class Fizlet;
class FzlRef;
class ListThing;

// Open nodes (block and inline together) deeper than this are refused
// ("YAML nested too deeply") rather than exhausting the stack.
constexpr int kYAMLMaxDepth = 512;

// One open node of the document being read.
struct YAMLelem {
    enum Kind { kNothing = 0, kText = 1, kSequence = 2, kMapping = 3, kComplete = 4 };
    int kind = kNothing;
    int indent = 0;
    ListThing* list = nullptr;  // sequence or mapping, referenced
    FzlRef* value = nullptr;    // complete value, referenced
    std::string key;            // a mapping's key waiting for its value
    bool hasKey = false;
    std::string text;  // plain text gathered so far
};

class YAMLReader {
public:
    YAMLReader(Fizlet* f, const char* text, int line);
    ~YAMLReader();
    YAMLReader(const YAMLReader&) = delete;
    YAMLReader& operator=(const YAMLReader&) = delete;

    // The documents (new, floating), or null after a reported error.
    FzlRef* Result();

    // Steps of the parse; each throws its error text.
    int ReadLine();
    void Merge();
    void Push(int indent);
    std::string QuotedString();
    std::string SingleString();
    FzlRef* InlineList(int depth);
    FzlRef* InlineArray(int depth);
    FzlRef* InlineValue(int depth);
    FzlRef* NumberOrString(const std::string& text);
    void SkipWhite();
    void SkipWhiteLines();

private:
    void Release(YAMLelem& e);
    void MakeContainer(YAMLelem& e, int kind, int indent);
    void Key(const std::string& key, int column);

    Fizlet* f_;
    int line_;
    const char* p_;
    const char* lineStart_ = nullptr;
    int lines_ = 0;
    std::vector<YAMLelem> stack_;
};

// Whether the whole text is a number the reader takes: an optional sign,
// digits with an optional point and digits (one digit at least), an optional
// exponent, nothing else.
bool IsValidNumber(const char* text);

FzlRef* YAMLdecode(Fizlet* f, const char* text, int line);
// YAMLdecode of the file's bytes; null without an error when the file cannot
// be read or is empty.
FzlRef* YAMLread(Fizlet* f, const char* path, int line);
// The YAML of the value (null allowed) into out: a plain list as one document
// per element, each followed by a "---" line, anything else as one document
// ending in a line feed. 1, or 0 when an element could not be written (a type
// YAML here cannot hold, or a NaN or infinite number, written as null after an
// error).
int YAMLencode(FzlRef* value, int line, RString& out);
// YAMLencode's text into the file; 0 when the file cannot be opened, written
// or closed, else YAMLencode's result.
int YAMLwrite(FzlRef* value, const char* path, int line);
