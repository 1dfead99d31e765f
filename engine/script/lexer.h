#pragma once
// The script lexer: script text to tokens for the parse driver. The text is
// a counted byte run from outside (a user's script file); nothing is read
// past its end and it needs no terminator.
//
// Token rules:
// - Blanks are space, tab, carriage return, form feed, vertical tab and line
//   feed; each line feed starts the next line (lines count from 1). Line ends
//   separate nothing: a statement may run on over several lines.
// - Comments: "//" to the end of the line, and "/*" to the next "*/" (lines
//   inside are counted; a comment without its end is a syntax error).
// - Identifiers: a letter, '_' or a byte of 128 or more, then any number of
//   those and digits. These words are keywords instead: for (T_FOR), end
//   (T_END), while (T_WHILE), in (T_IN), break (T_BREAK), continue
//   (T_CONTINUE), return (T_RETURN), function (T_FUNCTION), local (T_LOCAL),
//   if (T_IF), else (T_ELSE), elseif (T_ELSEIF_A), elif (T_ELSEIF_B),
//   delete (T_DELETE), new (T_NEW).
// - Numbers: digits with an optional fraction ('.' and digits; a bare '.'
//   after the digits too, unless a name follows) and an optional exponent
//   ('e' or 'E', an optional sign, digits), or '.' followed by digits; the
//   value is the nearest double. A sign is never part of a number: -1 is the
//   operator '-' before 1. A letter or '_' right after a number is an error.
// - Strings: between double quotes or between single quotes, on one line.
//   Escapes: \n, \t, \r; a backslash before any other byte stands for that
//   byte (\\, \", \'), except \0: a NUL byte is an error outside comments.
// - Operators, longest first: ** ++ -- || && == <= >= != << >> += -= *= /=
//   &= |= ^=, then the single characters ! # $ % & ( ) * + , - . / : ; < =
//   > ? [ ] ^ | ~. Any other byte is an error.
// The end of the text is the interpreter's keyword value (code 256), which no
// parse state shifts.

#include <cstddef>

#include "engine/script/fzlref.h"

class Fizlet;

class FzlLexer {
public:
    FzlLexer(Fizlet* f, const char* text, size_t size);

    // The next token, floating, with the interpreter's line set to its line;
    // the interpreter's keyword value at the end; null after a lexical error,
    // which has been reported through Fizlet::SyntaxError.
    FzlRef* Next();

private:
    bool AtEnd() const { return pos_ >= size_; }
    int Peek(size_t ahead = 0) const {
        return pos_ + ahead < size_ ? static_cast<unsigned char>(text_[pos_ + ahead]) : -1;
    }
    bool SkipBlanksAndComments();
    FzlRef* Number();
    FzlRef* String();
    FzlRef* Word();
    FzlRef* Fail(const char* msg);

    Fizlet* f_;
    const char* text_;
    size_t size_;
    size_t pos_ = 0;
    int line_ = 1;
};
