#pragma once
// JSON text to and from script values: objects are keyed lists, arrays plain
// lists, strings, numbers, booleans and null their script counterparts.
// Errors are run-time errors of the interpreter at the line passed in.

#include <string>

#include "engine/platform/rstring.h"

class Fizlet;
class FzlRef;

// Containers nested deeper than this are refused ("JSON nested too deeply")
// rather than exhausting the stack.
constexpr int kJSONMaxDepth = 512;

// Text in double quotes with the escapes both codecs share: JSON's \u00XX
// or, with yaml, \xXX for the other control bytes.
void AppendQuotedText(const char* text, std::string& out, bool yaml);
// Whether the value's script class is cls.
bool IsValueClass(FzlRef* v, const char* cls);
// decode of the file's bytes; null without an error when the file cannot be
// read or is empty.
FzlRef* DecodeFile(FzlRef* (*decode)(Fizlet*, const char*, int), Fizlet* f, const char* path, int line);
// encode's text into the file; 0 when there is no path or the file cannot be
// opened, written or closed, else encode's result.
int EncodeToFile(int (*encode)(FzlRef*, int, RString&), FzlRef* value, const char* path, int line);

// The first value of the text (new, floating), or null for JSON null and
// after an error; text after that value is ignored.
FzlRef* JSONdecode(Fizlet* f, const char* text, int line);
// JSONdecode of the file's bytes; null without an error when the file cannot
// be read or is empty.
FzlRef* JSONread(Fizlet* f, const char* path, int line);
// Indented JSON of the value (null allowed) into out. 1 when every element
// could be written; -1 when one (or the value itself) could not: a type JSON
// cannot hold, or a NaN or infinite number, written as null after an error.
int JSONencode(FzlRef* value, int line, RString& out);
// JSONencode's text (no final line feed) into the file; 0 when the file
// cannot be opened, written or closed, else JSONencode's result.
int JSONwrite(FzlRef* value, const char* path, int line);
