// The grammar's semantic actions: the value of a rule's left symbol, built
// from its right side while that is still on the value stack. Nodes take
// references on what they keep; a pass-through result is returned as it is.

#include <cstdio>

#include "engine/platform/rstring.h"
#include "engine/script/fizlet.h"
#include "engine/script/slr_tables.h"
#include "engine/script/syntax_nodes.h"
#include "engine/script/values.h"

namespace {

void AppendChild(FzlRef* list, FzlRef* v) { list->InsertChild(list->NumChildren(), v); }

RString TextOf(FzlRef* v) {
    RString s;
    if (v) v->Str(s);
    return s;
}

}  // namespace

FzlRef* Fizlet::Reduce(int rule) {
    if (rule < 1 || rule > kSlrRules) return nullptr;
    int len = SLRGEN_ReduceInfo[rule][0];
    int base = valueStack.Count() - len;
    if (base < 0) return nullptr;
    // $k of the rule, 1-based.
    auto S = [&](int k) { return valueStack[base + k - 1]; };
    int at = line;
    switch (rule) {
        case 1:
            return S(1);
        case 2:
            if (S(2)) AppendChild(S(1), S(2));
            return S(1);
        case 3: {
            FzlRef* l = NewStmtList(this, at);
            AppendChild(l, S(1));
            return l;
        }
        case 4:
            return NewForLoop(this, S(3), S(5), S(7), S(9), at);
        case 5:
            return NewForLoop(this, nullptr, S(4), S(6), S(8), at);
        case 6:
            return NewForLoop(this, S(3), nullptr, S(6), S(8), at);
        case 7:
            return NewForLoop(this, nullptr, nullptr, S(5), S(7), at);
        case 8:
            return NewForLoop(this, S(3), S(5), nullptr, S(8), at);
        case 9:
            return NewForLoop(this, nullptr, S(4), nullptr, S(7), at);
        case 10:
            return NewForLoop(this, nullptr, S(3), nullptr, S(5), at);
        case 11:
            return NewForLoop(this, S(3), nullptr, nullptr, S(7), at);
        case 12:
            return NewForLoop(this, nullptr, nullptr, nullptr, S(6), at);
        case 13:
            return NewForEachLoop(this, S(3), S(5), S(7), at);
        case 14:
            return NewCtlFlow(this, kFlowBreak, nullptr, at);
        case 15:
            return NewCtlFlow(this, kFlowContinue, nullptr, at);
        case 16:
            return NewCtlFlow(this, kFlowReturn, nullptr, at);
        case 17:
            return NewCtlFlow(this, kFlowReturn, S(2), at);
        case 18:
        case 19: {
            // A definition takes effect while parsing: a call earlier in the
            // text finds it, and a later definition of the name replaces it.
            FzlRef* def =
                rule == 18 ? NewFunctionDef(this, S(4), S(6), at) : NewFunctionDef(this, nullptr, S(5), at);
            const RString name = TextOf(S(2));
            if (!StoreThrough(Find(name), def)) {
                // The name holds a built-in, which takes no value: calls would
                // silently go on reaching it.
                char msg[kFzlNameSize + 80];
                std::snprintf(msg, sizeof msg,
                              "%.255s is a built-in, not a variable: the function can not be defined",
                              static_cast<const char*>(name));
                const int here = line;
                line = S(2) ? S(2)->line : here;
                SyntaxError(msg);
                line = here;
            }
            return nullptr;
        }
        case 20:
            return NewLocalDef(this, S(2), at);
        case 21:
            AppendChild(S(1), S(3));
            return S(1);
        case 22: {
            FzlRef* l = NewStmtList(this, at);
            AppendChild(l, S(1));
            return l;
        }
        case 23:
            return NewIfElse(this, S(3), S(5), nullptr, nullptr, at);
        case 24:
            return NewIfElse(this, S(3), S(5), nullptr, S(7), at);
        case 25:
            return NewIfElse(this, S(3), S(5), S(6), S(8), at);
        case 26:
            return NewIfElse(this, S(3), S(5), S(6), nullptr, at);
        case 27:
            for (int i = 0; i < S(2)->NumChildren(); ++i) AppendChild(S(1), S(2)->Child(i));
            return S(1);
        case 28:
            return S(1);
        case 29:
        case 30: {
            FzlRef* l = NewStmtList(this, at);
            AppendChild(l, S(3));
            AppendChild(l, S(5));
            return l;
        }
        case 31:
            return S(1);
        case 32:
            return NewOutputter(this, S(1), at);
        case 33:
            return nullptr;
        case 34:
            return NewOperatorDelete(this, S(2), at);
        case 35:
        case 36:
            return NewConcatOp(this, S(1), S(2), at);
        case 37:
        case 38:
            return S(1);
        case 39:
        case 40:
        case 41:
        case 42:
        case 43:
        case 44:
        case 45:
        case 46: {
            static const char kOps[] = ":+-*/&|^";
            return NewAssgnOp(this, S(1), kOps[rule - 39], S(3), at);
        }
        case 47:
            return NewCondOp(this, S(1), '|', S(3), at);
        case 48:
            return S(1);
        case 49:
            return NewCondOp(this, S(1), '&', S(3), at);
        case 50:
            return S(1);
        case 51:
            return NewUnryOp(this, '!', S(2), at);
        case 52:
            return S(1);
        case 53:
            return NewCompareOp(this, S(1), '<', "<", S(3), at);
        case 54:
            return NewCompareOp(this, S(1), '>', ">", S(3), at);
        case 55:
            return NewCompareOp(this, S(1), 304, "==", S(3), at);
        case 56:
            return NewCompareOp(this, S(1), 305, "<=", S(3), at);
        case 57:
            return NewCompareOp(this, S(1), 306, ">=", S(3), at);
        case 58:
            return NewCompareOp(this, S(1), 307, "!=", S(3), at);
        case 59:
            return S(1);
        case 60:
            return NewBinryOp(this, S(1), '+', "+", S(3), at);
        case 61:
            return NewBinryOp(this, S(1), '-', "-", S(3), at);
        case 62:
            return NewBinryOp(this, S(1), '|', "|", S(3), at);
        case 63:
            return S(1);
        case 64:
            return NewBinryOp(this, S(1), '*', "*", S(3), at);
        case 65:
            return NewBinryOp(this, S(1), '/', "/", S(3), at);
        case 66:
            return NewBinryOp(this, S(1), '%', "%", S(3), at);
        case 67:
            return NewBinryOp(this, S(1), '&', "&", S(3), at);
        case 68:
            return NewBinryOp(this, S(1), '^', "^", S(3), at);
        case 69:
            return NewBinryOp(this, S(1), 308, "<<", S(3), at);
        case 70:
            return NewBinryOp(this, S(1), 309, ">>", S(3), at);
        case 71:
            return S(1);
        case 72:
            return NewUnryOp(this, '~', S(2), at);
        case 73:
            return NewUnryOp(this, '-', S(2), at);
        case 74:
            return NewUnryOp(this, '+', S(2), at);
        case 75:
            return S(1);
        case 76:
            return NewBinryOp(this, S(1), 310, "**", S(3), at);
        case 77:
            return S(1);
        case 78:
            return NewIncrOp(this, 0, "+.", S(2), at);
        case 79:
            return NewIncrOp(this, 1, "-.", S(2), at);
        case 80:
            return NewIncrOp(this, 2, ".+", S(1), at);
        case 81:
            return NewIncrOp(this, 3, ".-", S(1), at);
        case 82:
            return NewFunctionCall(this, nullptr, S(1), S(3), at);
        case 83:
            return NewFunctionCall(this, nullptr, S(1), nullptr, at);
        case 84:
        case 85:
            return S(1);
        case 86:
            return NewOperatorNew(this, S(2), at);
        case 87:
            return NewEval(this, S(1), at);
        case 88:
            return Find(TextOf(S(1)));
        case 89:
            return NewSubscript(this, S(1), S(3), at);
        case 90:
            return NewAttribOp(this, S(1), '.', S(3), at);
        case 91:
            return NewAttribOp(this, S(1), '$', S(4), at);
        case 92:
            return NewFunctionCall(this, S(1), S(3), S(5), at);
        case 93:
            return NewFunctionCall(this, S(1), S(3), nullptr, at);
        case 94:
            return S(2);
        case 95:
            return S(2);
        case 96:
            return NewListThing(this, at);
        case 97:
            return NewObjListCount(this, S(2), at);
        case 98:
            return NewIndirName(this, S(2), at);
        case 99:
            return NewQuesCom(this, S(2), S(4), S(6), at);
        case 100:
            AppendChild(S(1), S(3));
            return S(1);
        case 101: {
            FzlRef* l = NewStmtList(this, at);
            AppendChild(l, S(1));
            return l;
        }
        case 102:
            AddToList(S(1), TextOf(S(3)), S(5));
            return S(1);
        case 103:
            AddToList(S(1), nullptr, S(3));
            return S(1);
        case 104: {
            FzlRef* l = NewListThing(this, at);
            AddToList(l, TextOf(S(1)), S(3));
            return l;
        }
        case 105: {
            FzlRef* l = NewListThing(this, at);
            AddToList(l, nullptr, S(1));
            return l;
        }
    }
    return nullptr;
}
