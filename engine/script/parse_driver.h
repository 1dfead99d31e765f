#pragma once
// The parse driver: runs the generated tables over the lexer's tokens and
// builds the program's syntax tree through Fizlet::Reduce.
//
// Parsing stops at the first syntax error, which is reported (with its line)
// through Fizlet::SyntaxError. Trees nest no deeper than kFzlMaxNesting
// levels: evaluating, printing, cloning and freeing a tree recurse once per
// level, so a deeper text is refused as a syntax error rather than run out of
// stack. Function definitions already parsed stay in their cells.

#include <cstddef>

#include "engine/script/fzlref.h"
#include "engine/script/slr_tables.h"

constexpr int kFzlMaxNesting = 1000;

// What a parse did, for tests: how often each rule was reduced.
struct FzlParseStats {
    int reduced[kSlrRules + 1] = {};
};

class Fizlet;

// The program's statement list with one reference for the caller (Release
// it), or null after a syntax error.
FzlRef* ParseScript(Fizlet* f, const char* text, size_t size, FzlParseStats* stats = nullptr);
