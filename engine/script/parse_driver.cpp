#include "engine/script/parse_driver.h"

#include <algorithm>
#include <cstdio>

#include "engine/script/fizlet.h"
#include "engine/script/lexer.h"
#include "engine/script/values.h"

namespace {

constexpr int kEndOfInput = 256;
// An open construct holds at most ten entries of the state stack (the
// longest rule's right side) for each level it nests.
constexpr int kMaxStack = 10 * kFzlMaxNesting;

// The shift target of state s on terminal t, or -1; the default through def.
int Lookup(int s, int t, int& def) {
    for (int i = SLRGEN_Index[s];; ++i) {
        int sym = SLRGEN_Shift[i][0];
        if (sym == 0) {
            def = SLRGEN_Shift[i][1];
            return -1;
        }
        if (sym == t) return SLRGEN_Shift[i][1];
    }
}

int Goto(int s, int nonTerminal) {
    for (int i = SLRGEN_Index[s]; SLRGEN_Shift[i][0] != 0; ++i)
        if (SLRGEN_Shift[i][0] == nonTerminal) return SLRGEN_Shift[i][1];
    return -1;
}

void Describe(FzlRef* tok, char* buf, int size) {
    int code = tok->TokenCode();
    RString text;
    switch (code) {
        case kEndOfInput:
            std::snprintf(buf, size, "unexpected end of the script");
            return;
        case kTokIdent:
        case kTokNumber:
            tok->Str(text);
            std::snprintf(buf, size, "unexpected %s '%.60s'", code == kTokIdent ? "name" : "number",
                          static_cast<const char*>(text));
            return;
        case kTokString:
            tok->Str(text);
            std::snprintf(buf, size, "unexpected string \"%.60s\"", static_cast<const char*>(text));
            return;
    }
    static const char* const kWords[] = {"for",    "end",      "while",  "in",     "break",  "continue",
                                         "return", "function", "name",   "local",  "if",     "else",
                                         "elseif", "elif",     "delete", "+=",     "-=",     "*=",
                                         "/=",     "&=",       "|=",     "^=",     "||",     "&&",
                                         "==",     "<=",       ">=",     "!=",     "<<",     ">>",
                                         "**",     "++",       "--",     "string", "number", "new"};
    if (code >= 280 && code <= 315)
        std::snprintf(buf, size, "unexpected '%s'", kWords[code - 280]);
    else if (code > 32 && code < 127)
        std::snprintf(buf, size, "unexpected '%c'", code);
    else
        std::snprintf(buf, size, "unexpected token %d", code);
}

// The stacks of one parse; whatever is left on them is released.
struct Stacks {
    explicit Stacks(Fizlet* f) : f(f) { f->valueStack.ZeroCount(); }
    ~Stacks() {
        for (FzlRef* v : f->valueStack)
            if (v) v->Release();
        f->valueStack.ZeroCount();
    }
    void Push(int state, FzlRef* v, int depth) {
        if (v) v->AddRef();
        states.Append(state);
        f->valueStack.Append(v);
        depths.Append(depth);
    }
    Fizlet* f;
    Tab<int> states;
    Tab<int> depths;
};

}  // namespace

FzlRef* ParseScript(Fizlet* f, const char* text, size_t size, FzlParseStats* stats) {
    FzlLexer lexer(f, text, size);
    Stacks st(f);
    st.states.Append(0);
    FzlHold tok(lexer.Next());
    if (!tok) return nullptr;
    char msg[128];
    while (true) {
        int def = -1;
        int target = Lookup(st.states[st.states.Count() - 1], tok->TokenCode(), def);
        if (target >= 0) {
            if (st.states.Count() > kMaxStack) {
                std::snprintf(msg, sizeof msg, "nesting deeper than %d levels", kFzlMaxNesting);
                f->SyntaxError(msg);
                return nullptr;
            }
            // The stack's entry holds the token; the slot moves on to the next.
            st.Push(target, tok.get(), 0);
            FzlRef* next = lexer.Next();
            if (!next) return nullptr;
            tok.Reset(next);
            continue;
        }
        if (def < 0) {
            Describe(tok.get(), msg, sizeof msg);
            f->SyntaxError(msg);
            return nullptr;
        }
        int len = SLRGEN_ReduceInfo[def][0];
        int lhs = SLRGEN_ReduceInfo[def][1];
        FzlRef* result = f->Reduce(def);
        if (stats) ++stats->reduced[def];
        if (result) result->AddRef();
        // The tree's depth: one more than what a new node holds; a passed-on
        // value keeps its own, and grows with what was appended to it.
        int n = f->valueStack.Count();
        int depth = 0, kept = -1;
        for (int i = n - len; i < n; ++i)
            if (f->valueStack[i] == result && result) kept = i;
        for (int i = n - len; i < n; ++i)
            depth = std::max(depth, i == kept ? st.depths[i] : st.depths[i] + 1);
        if (kept < 0 && result) depth = std::max(depth, 1);
        for (int i = n - len; i < n; ++i)
            if (FzlRef* v = f->valueStack[i]) v->Release();
        f->valueStack.SetCount(n - len);
        st.states.SetCount(st.states.Count() - len);
        st.depths.SetCount(st.depths.Count() - len);
        if (depth > kFzlMaxNesting) {
            if (result) result->Release();
            std::snprintf(msg, sizeof msg, "nesting deeper than %d levels", kFzlMaxNesting);
            f->SyntaxError(msg);
            return nullptr;
        }
        if (def == 1) {
            if (tok->TokenCode() != kEndOfInput) {
                Describe(tok.get(), msg, sizeof msg);
                f->SyntaxError(msg);
                if (result) result->Release();
                return nullptr;
            }
            return result;
        }
        int to = Goto(st.states[st.states.Count() - 1], lhs);
        st.states.Append(to);
        f->valueStack.Append(result);  // the reference taken above
        st.depths.Append(depth);
    }
}
