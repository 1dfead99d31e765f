#pragma once
// File-name templates with variables: a name is matched against a template
// in which $A to $Z (each followed by a delimiter or the end) capture the
// text up to the next delimiter, and an output template is rebuilt from the
// captures.

#include "engine/platform/rstring.h"

// The delimiters used when a caller gives none.
constexpr const char* kTemplateDelimiters = ".,:;/\\()-_[]{}|<>";

// 1 with output rewritten, 0 (output unchanged) when the name does not match,
// a variable is captured twice, or output uses a variable without a text. An
// output without "$" is left as it is and gives 1 at once.
int MatchTemplateWithVars(const char* name, const char* matchTemplate, RString& output,
                          const char* delimiters = nullptr);
