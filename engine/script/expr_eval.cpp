// What the expression nodes compute: operators, assignment, increments, the
// conditional, subscripts, attributes, counts, indirect names, the value of
// an lvalue, new and delete. A node's errors carry its own line and leave it
// with its neutral result; the statement around it finishes and the raised
// error count stops the run at the next statement.

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/script/eval_support.h"
#include "engine/script/fizlet.h"
#include "engine/script/syntax_nodes.h"
#include "engine/script/values.h"

namespace {

// Evaluates expression nodes by fetching their children with FzlKid, evaluating those and wrapping
// the outcome in a new value that carries the node's line. Single-character operators use the
// character itself as code; the longer ones use the numbers here. Writing goes the other way:
// assignment and increment call Set on their target, and the subscript and attribute versions
// evaluate their container and pass the write on to it. Operands sit in FzlHold while in use, and
// a result that may belong to one is referenced before the operand is released and loosened after,
// so it reaches the caller alive.
enum { kOpShl = 308, kOpShr = 309, kOpPow = 310, kOpEq = 304, kOpLe = 305, kOpGe = 306, kOpNe = 307 };

// The comparison `code` of a against b; every comparison with a NaN is false
// except "!=".
int Compared(int code, double a, double b) {
    // Gives 1 or 0, and 0 for an unknown code. Callers that have a three-way result instead of two
    // numbers pass it as a with b = 0: strcmp("abc", "abd") is negative, so '<' gives 1.
    switch (code) {
        case '<':
            return a < b;
        case '>':
            return a > b;
        case kOpEq:
            return a == b;
        case kOpLe:
            return a <= b;
        case kOpGe:
            return a >= b;
        case kOpNe:
            return a != b;
    }
    return 0;
}

// The text of an attribute name: at most 255 bytes.
void NameText(FzlRef* v, char (&out)[kFzlNameSize]) {
    out[0] = 0;
    if (v) v->Str(out, sizeof out);
}

}  // namespace

FzlRef* BinryOpThing::Eval() {
    FzlRef* lc = FzlKid(this, 0);
    FzlRef* rc = FzlKid(this, 1);
    if (!lc || !rc) {
        Error("Bad BinryOp argument");
        return nullptr;
    }
    // Both sides are evaluated, left first, before the left one's kind picks the path, so the
    // right side's effects happen in either case.
    FzlHold l(lc->Eval());
    FzlHold r(rc->Eval());
    // A left operand beyond a plain number handles the operator itself: the operator's text serves
    // as function name and the right operand as the single argument, which is null if that side
    // gave nothing.
    if (l && l->Kind() > kFzlNumber) {
        Tab<FzlRef*> args;
        args.Append(r.get());
        FzlRef* out = l->FunEval(opText, args, line);
        // The result may be one of the operands or part of one. Its own reference carries it
        // through the two resets, and FzlLoosen then returns it without destroying it.
        if (out) out->AddRef();
        l.Reset(nullptr);
        r.Reset(nullptr);
        return FzlLoosen(out);
    }
    // On the numeric path an operand without a value counts as 0, whereas CompareOpThing reports
    // it as an error.
    const double a = l ? l->Dbl() : 0;
    const double b = r ? r->Dbl() : 0;
    double v = 0;
    switch (code) {
        case '+':
            v = a + b;
            break;
        case '-':
            v = a - b;
            break;
        case '*':
            v = a * b;
            break;
        case '/':
            // Floating-point division: a zero divisor raises no script error and yields an
            // infinity or a NaN.
            v = a / b;
            break;
        case '%': {
            // The two remainders that have no integer result are refused
            // rather than left to the processor (a divide fault).
            const int x = FzlRound(a), y = FzlRound(b);
            if (y == 0 || (x == INT_MIN && y == -1)) {
                Error("Bad BinryOp argument");
                v = 0;
            } else {
                // The remainder takes the sign of the left operand: -7 % 3 is -1.
                v = x % y;
            }
            break;
        }
        case '&':
            v = FzlRound(a) & FzlRound(b);
            break;
        case '|':
            v = FzlRound(a) | FzlRound(b);
            break;
        case '^':
            v = FzlRound(a) ^ FzlRound(b);
            break;
        case kOpShl:
            // Through unsigned: the bits shifted out are dropped, whatever the sign.
            v = static_cast<int32_t>(static_cast<uint32_t>(FzlRound(a)) << (FzlRound(b) & 31));
            break;
        case kOpShr:
            // Only the low five bits of the count are used, as for the left shift, because
            // shifting a 32-bit int by 32 or more is undefined: a count of 33 shifts by 1.
            v = FzlRound(a) >> (FzlRound(b) & 31);
            break;
        case kOpPow:
            v = std::pow(a, b);
            break;
    }
    return NewFzlDbl(fizlet, v, line);
}

FzlRef* CompareOpThing::Eval() {
    FzlRef* lc = FzlKid(this, 0);
    FzlRef* rc = FzlKid(this, 1);
    if (!lc || !rc) {
        Error("Bad CompareOp argument");
        return nullptr;
    }
    FzlHold l(lc->Eval());
    FzlHold r(rc->Eval());
    if (!l || !r) {
        Error("Bad CompareOp argument");
        return nullptr;
    }
    int result;
    // One string operand is enough to compare both sides as text, byte by byte, so "10" < "9" is
    // true.
    if (l->Kind() == kFzlString || r->Kind() == kFzlString) {
        char* a = l->Str(nullptr, 0);
        char* b = r->Str(nullptr, 0);
        // A side without a text (reported by Str) compares as nothing: 0.
        result = a && b ? Compared(code, std::strcmp(a, b), 0) : 0;
        // Str called without a buffer returns an allocated text that belongs to the caller;
        // freeing a null one is harmless.
        std::free(a);
        std::free(b);
    } else if (l->Kind() == kFzlNumber && r->Kind() == kFzlNumber) {
        result = Compared(code, l->Dbl(), r->Dbl());
    } else if (std::strcmp(l->ClassName(), r->ClassName()) != 0) {
        // Values of different classes are simply unequal: "==" gives 0 and "!=" gives 1. An order
        // between them has no meaning and is an error.
        if (code == kOpEq || code == kOpNe) {
            result = code == kOpNe;
        } else {
            Error("Mismatched comparison operands");
            return nullptr;
        }
    } else {
        // Two objects of one class order themselves; the sign of Compare is tested against 0.
        result = Compared(code, l->Compare(r.get()), 0);
    }
    return NewFzlDbl(fizlet, result, line);
}

FzlRef* CondOpThing::Eval() {
    FzlRef* lc = FzlKid(this, 0);
    FzlRef* rc = FzlKid(this, 1);
    if (!lc || !rc) {
        Error("Bad CondOp argument");
        return NewFzlDbl(fizlet, 0, line);
    }
    int v = 0;
    // The right side is asked only when the left has not decided the result, so its effects may
    // not happen. The result is 1 or 0, not the value of an operand.
    if (code == '&')
        v = lc->Dbl() != 0 && rc->Dbl() != 0;
    else if (code == '|')
        v = lc->Dbl() != 0 || rc->Dbl() != 0;
    return NewFzlDbl(fizlet, v, line);
}

FzlRef* UnryOpThing::Eval() {
    FzlRef* c = FzlKid(this, 0);
    if (!c) {
        Error("Bad UnryOp argument");
        return nullptr;
    }
    FzlHold v(c->Eval());
    if (!v) {
        Error("Bad UnryOp argument after Eval");
        return nullptr;
    }
    double comp[3] = {0, 0, 0};
    if (v->Kind() == kFzlVector) {
        if (code != '-') Error("Negate is the only unary operation on a vector");
        // Components(nullptr) just gives the count. The values are fetched only when it fits comp,
        // which otherwise stays at zeros.
        if (v->Components(nullptr) == 3) v->Components(comp);
        return NewFzlVector(fizlet, Vector(-comp[0], -comp[1], -comp[2]), line);
    }
    if (v->Kind() == kFzlPoint) {
        if (code != '-') Error("Negate is the only unary operation on a point");
        if (v->Components(nullptr) == 2) v->Components(comp);
        return NewFzlPoint(fizlet, PoinT(-comp[0], -comp[1]), line);
    }
    const double x = v->Dbl();
    double out = 0;
    switch (code) {
        case '!':
            out = x == 0 ? 1 : 0;
            break;
        case '-':
            out = -x;
            break;
        case '+':
            out = x;
            break;
        case '~':
            // Works on the value as an int: ~5 is -6.
            out = ~FzlRound(x);
            break;
    }
    return NewFzlDbl(fizlet, out, line);
}

FzlRef* ConcatThing::Eval() {
    FzlRef* lc = FzlKid(this, 0);
    FzlRef* rc = FzlKid(this, 1);
    // A missing child or one without a text adds nothing, so the result is a string in every case,
    // possibly an empty one.
    char* a = lc ? lc->Str(nullptr, 0) : nullptr;
    char* b = rc ? rc->Str(nullptr, 0) : nullptr;
    std::string joined;
    if (a) joined += a;
    if (b) joined += b;
    std::free(a);
    std::free(b);
    return NewFzlStr(fizlet, joined.data(), static_cast<int>(joined.size()), line);
}

FzlRef* AssgnOpThing::Eval() {
    FzlRef* target = FzlKid(this, 0);
    FzlRef* value = FzlKid(this, 1);
    if (!target || !value) {
        Error("Bad AssgnOp argument");
        return nullptr;
    }
    FzlRef* v;
    // ':' is plain assignment and stores a value of any kind, even null. The other codes read the
    // target as a number first and store a new number: a target of 6 with '^' and 3 becomes 5.
    if (code == ':') {
        v = value->Eval();
    } else {
        const double a = target->Dbl();
        const double b = value->Dbl();
        double n = 0;
        switch (code) {
            case '+':
                n = a + b;
                break;
            case '-':
                n = a - b;
                break;
            case '*':
                n = a * b;
                break;
            case '/':
                n = a / b;
                break;
            case '&':
                n = FzlRound(a) & FzlRound(b);
                break;
            case '|':
                n = FzlRound(a) | FzlRound(b);
                break;
            case '^':
                n = FzlRound(a) ^ FzlRound(b);
                break;
        }
        v = NewFzlDbl(fizlet, n, line);
    }
    // The result is v also after a failed Set, so v is held through the Set.
    if (v) v->AddRef();
    if (!target->Set(v)) Error("Can't assign to this object");
    return FzlLoosen(v);
}

FzlRef* IncrOpThing::Eval() {
    FzlRef* target = FzlKid(this, 0);
    if (!target) {
        Error("Bad IncrOp argument");
        return nullptr;
    }
    const double x = target->Dbl();
    // Codes 0 and 2 add one, the others subtract one. Codes below 2 return the new value and the
    // rest the old one: from 5, code 0 stores 6 and returns 6, code 2 stores 6 and returns 5.
    const double n = code == 0 || code == 2 ? x + 1 : x - 1;
    // Held so that the number is not left floating if Set fails. The caller gets a separate
    // number, not the stored one.
    FzlHold stored(NewFzlDbl(fizlet, n, line));
    if (!target->Set(stored.get())) Error("Can't assign to this object");
    return NewFzlDbl(fizlet, code < 2 ? n : x, line);
}

FzlRef* QuesComThing::Eval() {
    FzlRef* cond = FzlKid(this, 0);
    FzlRef* ifTrue = FzlKid(this, 1);
    FzlRef* ifFalse = FzlKid(this, 2);
    if (!cond || !ifTrue || !ifFalse) {
        Error("Bad QuesCom argument");
        return nullptr;
    }
    // Only the chosen branch is evaluated, though both have to be present.
    return cond->Dbl() != 0 ? ifTrue->Eval() : ifFalse->Eval();
}

FzlRef* SubscriptThing::Eval() {
    FzlRef* cc = FzlKid(this, 0);
    FzlRef* ic = FzlKid(this, 1);
    if (!ic) {
        Error("no index");
        return nullptr;
    }
    // The index is evaluated before the container, here and in Set, which matters when either has
    // side effects.
    FzlHold i(ic->Eval());
    if (!cc) return nullptr;
    FzlHold c(cc->Eval());
    // A missing index value is given a kind that is neither number nor string, so it falls into
    // the error below.
    const int kind = i ? i->Kind() : kFzlStatement;
    if (kind != kFzlNumber && kind != kFzlString) {
        Error("improper index type");
        return nullptr;
    }
    if (!c) return nullptr;
    FzlRef* e = kind == kFzlNumber ? c->Elem(FzlRound(i->Dbl()), line) : c->Assoc(i.get(), line);
    if (!e) return nullptr;
    // The caller gets a clone, so changing it does not reach into the container. FzlSink then
    // destroys an element made just for this read and leaves one the container still holds.
    FzlRef* copy = e->Clone();
    FzlSink(e);
    return copy;
}

int SubscriptThing::Set(FzlRef* v) {
    FzlRef* cc = FzlKid(this, 0);
    FzlRef* ic = FzlKid(this, 1);
    if (!ic) {
        Error("no index");
        return 0;
    }
    FzlHold i(ic->Eval());
    if (!cc) return 0;
    FzlHold c(cc->Eval());
    // An element of an empty variable: the variable becomes a list.
    if (!c) c.Reset(NewObjList(fizlet, nullptr, line));
    const int kind = i ? i->Kind() : kFzlStatement;
    // cc, the node the container came from, goes along as the target. A list created just above is
    // held by c alone, so cc is what ties it to the variable.
    if (kind == kFzlNumber) return c->SetElem(FzlRound(i->Dbl()), v, cc);
    if (kind == kFzlString) return c->SetAssoc(i.get(), v, cc);
    Error("improper index type");
    return 0;
}

FzlRef* AttribThing::Eval() {
    FzlRef* oc = FzlKid(this, 0);
    if (!oc) {
        Error("Attempt to take attribute of nothing");
        return nullptr;
    }
    FzlHold o(oc->Eval());
    if (!o) return nullptr;
    char name[kFzlNameSize];
    NameText(FzlKid(this, 1), name);
    // With '$' the name is that of a variable holding the real attribute name: if n holds "width",
    // the attribute read is width. Find takes name before NameText clears it, so one buffer serves
    // for both.
    if (code == '$' && fizlet) NameText(fizlet->Find(name), name);
    FzlRef* r = o->Attr(name, line);
    // The attribute may live inside o, which is released next, so it is referenced first.
    if (r) r->AddRef();
    o.Reset(nullptr);
    return FzlLoosen(r);
}

int AttribThing::Set(FzlRef* v) {
    FzlRef* oc = FzlKid(this, 0);
    if (!oc) return 0;
    FzlHold o(oc->Eval());
    // Returns 0 without a message of its own; the assignment that called reports the failure.
    if (!o) return 0;
    char name[kFzlNameSize];
    NameText(FzlKid(this, 1), name);
    if (code == '$' && fizlet) NameText(fizlet->Find(name), name);
    return o->SetAttr(name, v, oc);
}

FzlRef* ListCountThing::Eval() {
    FzlRef* c = FzlKid(this, 0);
    if (!c) return nullptr;
    FzlHold v(c->Eval());
    // An expression without a value counts as 0 elements.
    return NewFzlDbl(fizlet, v ? v->Count() : 0, line);
}

// The variable's value rather than its cell: a cell stored into a variable
// would alias it, and `x = $"x"` would make a cell that holds itself, whose
// every read recurses without end.
FzlRef* IndirNameThing::Eval() {
    FzlRef* c = FzlKid(this, 0);
    if (!c || !fizlet) return nullptr;
    char name[kFzlNameSize];
    NameText(c, name);
    return fizlet->Find(name)->Eval();
}

namespace {

// q, computed from p: p is dropped unless q is p or p has other holders.
FzlRef* Replacing(FzlRef* p, FzlRef* q) {
    // Expects p to carry one reference taken by the caller. If q is p itself, releasing could
    // destroy the very result, so the reference is only loosened.
    if (q == p) return FzlLoosen(p);
    // q may be held by p alone, so it is referenced before p is released.
    if (q) q->AddRef();
    p->Release();
    return FzlLoosen(q);
}

}  // namespace

FzlRef* EvalThing::Eval() {
    FzlRef* c = FzlKid(this, 0);
    FzlRef* p = c ? c->Eval() : nullptr;
    if (!p) return nullptr;
    p->AddRef();
    // Evaluates twice: the child gives p, and p is then evaluated in turn. An object that
    // evaluates to itself comes back as p, the case Replacing treats apart.
    return Replacing(p, p->Eval());
}

FzlRef* OperatorNewThing::Eval() {
    FzlRef* c = FzlKid(this, 0);
    FzlRef* p = c ? c->Eval() : nullptr;
    if (!p) return nullptr;
    p->AddRef();
    return Replacing(p, p->OpNew());
}

FzlRef* OperatorDeleteThing::Eval() {
    FzlRef* c = FzlKid(this, 0);
    FzlRef* p = c ? c->Eval() : nullptr;
    if (!p) return nullptr;
    // Keeps p alive while OpDelete runs on it and drops it afterwards. The node has no value,
    // whether the delete succeeds or not.
    FzlHold hold(p);
    if (!p->OpDelete()) Error("Can't delete this type of object");
    return nullptr;
}
