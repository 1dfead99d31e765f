#pragma once
// Numbered file names.

#include <string>

#include "engine/platform/rstring.h"

// The decimal digits that end text ("" when none).
std::string TrailingDigits(const char* text);
// The value of a run of decimal digits (stopping at the first other
// character), capped at INT_MAX so no name can overflow it.
int DigitsValue(const std::string& digits);

// Advances the number that ends name before its extension (none counts as 0)
// by one, zero-padded to at least the former digit count: shot.cxi gives
// shot1.cxi, shot09.cxi shot10.cxi, shot99.cxi shot100.cxi.
void IncrementHFileName(RString& name);
// The same one down; false (name unchanged) when the number would go below 0.
bool DecrementHFileName(RString& name);

// Steps the digits just before the extension up by one in place, growing the
// name by a '1' when they run out: a99.dpx gives a100.dpx, b.dpx b1.dpx.
void IncrementFileName(RString& name);
// Steps those digits down in place; false when a non-digit or the start of
// the name is reached first, or the name has no '.'.
bool DecrementFileName(RString& name);

// Replaces (or adds) the extension of the file part of name; ext without its dot.
void ReplaceExtension(RString& name, const char* ext);
