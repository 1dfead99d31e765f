#pragma once
// The built-in functions that treat script strings as UTF-8 characters
// rather than bytes, and convert between UTF-8 and code page 1252. Each is a
// callable global of the interpreter (Fizlet::InstallUTF8). A byte that
// starts no valid character counts as one character and, where a code point
// is needed, stands for 0xDC00 plus the byte, so cutting and re-joining a
// string gives back its bytes exactly.

#include "engine/script/fzlref.h"

class UTF8BuiltinThing : public FzlRef {
public:
    // A value of its own, as a user function is: a variable or a list can hold it.
    FzlRef* Eval() override { return this; }
    int Kind() override { return kFzlCallable; }
};

#define CORVEX_UTF8_BUILTIN(Cls, Label)                                           \
    class Cls : public UTF8BuiltinThing {                                         \
    public:                                                                       \
        FzlRef* Clone() override;                                                 \
        const char* ClassName() override { return Label; }                        \
        void Name(char* buf, int size) override;                                  \
        FzlRef* FunEval(const char* name, Tab<FzlRef*>& args, int line) override; \
    };

CORVEX_UTF8_BUILTIN(UTF8OrdThing, "UTF8Ord")
CORVEX_UTF8_BUILTIN(UTF8CharThing, "UTF8Char")
CORVEX_UTF8_BUILTIN(UTF8SubStrThing, "UTF8SubStr")
CORVEX_UTF8_BUILTIN(UTF8StrLenThing, "UTF8StrLen")
CORVEX_UTF8_BUILTIN(UTF8ErrorsThing, "UTF8Errors")
CORVEX_UTF8_BUILTIN(UTF8TranslateThing, "UTF8Translate")
CORVEX_UTF8_BUILTIN(UTF8To1252Thing, "UTF8To1252")
CORVEX_UTF8_BUILTIN(UTF8From1252Thing, "UTF8From1252")
#undef CORVEX_UTF8_BUILTIN

// Forward (reverse 0) or backward (reverse 1) search by characters.
class UTF8IndexThing : public UTF8BuiltinThing {
public:
    explicit UTF8IndexThing(int rev = 0) : reverse(rev) {}
    FzlRef* Clone() override;
    const char* ClassName() override { return "UTF8Index"; }
    void Name(char* buf, int size) override;
    FzlRef* FunEval(const char* name, Tab<FzlRef*>& args, int line) override;

    int reverse;
};
