// Lists, plain and keyed. A list written in a script holds unevaluated
// expressions; its Eval is the list of their values.

#include <cstdlib>
#include <cstring>

#include "engine/script/fizlet.h"
#include "engine/script/values.h"

namespace {

char* CopyKey(const char* s) {
    if (!s) return nullptr;
    size_t n = std::strlen(s) + 1;
    char* out = static_cast<char*>(std::malloc(n));
    if (out) std::memcpy(out, s, n);
    return out;
}

// A script can nest lists deeper than the stack takes a level at a time
// (a = [$"a"] in a loop adds a level a step without copying): copying one,
// by Clone or Eval, stops with an error where the stack runs short. Every
// branch of such a list stops there, so only a run without an error yet
// reports it: one message box, not one a branch.
bool TooDeepToCopy(ListThing* l) {
    if (!FzlStackNearlyFull()) return false;
    if (l->fizlet && !l->fizlet->errorCount) l->fizlet->ExecError("List nested too deeply", l->line);
    return true;
}

ListThing* CloneList(ListThing* l) {
    ListThing* c = NewListThing(l->fizlet, l->line);
    if (TooDeepToCopy(l)) return c;
    c->Accommodate(l->Count());
    for (int i = 0; i < l->Count(); ++i) c->Append(l->Key(i), CloneNZ(l->children[i]));
    return c;
}

}  // namespace

ListThing::~ListThing() {
    for (char* k : keys) std::free(k);
    keys.Free();
}

void ListThing::Append(const char* key, FzlRef* v) {
    // Keys run parallel to the elements, also for elements added by InsertChild.
    while (keys.Count() < children.Count()) keys.Append(nullptr);
    InsertChild(children.Count(), v);
    keys.Append(CopyKey(key));
}

const char* ListThing::Key(int i) { return i >= 0 && i < keys.Count() ? keys[i] : nullptr; }

int ListThing::IsKeyed() {
    int n = 0;
    for (int i = 0; i < Count(); ++i)
        if (Key(i)) ++n;
    return n;
}

int ListThing::Lookup(const char* key) {
    if (!key) return -1;
    for (int i = 0; i < Count(); ++i) {
        const char* k = Key(i);
        if (k && std::strcmp(k, key) == 0) return i;
    }
    return -1;
}

void ListThing::Accommodate(int n) {
    children.Reserve(n);
    keys.Reserve(n);
}

FzlRef* ListThing::Clone() { return CloneList(this); }

FzlRef* ListThing::Eval() {
    if (TooDeepToCopy(this)) return nullptr;
    ListThing* out = NewListThing(fizlet, line);
    out->Accommodate(Count());
    for (int i = 0; i < Count(); ++i) {
        FzlRef* e = children[i];
        out->Append(Key(i), e ? e->Eval() : nullptr);
    }
    return out;
}

FzlRef* ListThing::Elem(int i, int) {
    if (i < 1 || i > Count()) {
        Error("Object list index out of bounds");
        return nullptr;
    }
    return children[i - 1];
}

int ListThing::SetElem(int i, FzlRef* v, FzlRef* target) {
    if (i < 1 || i > Count() + 1) {
        Error("Object list index out of bounds");
        return 0;
    }
    ListThing* c = CloneList(this);
    if (i <= Count())
        c->SetChild(i - 1, v);
    else
        c->Append(nullptr, v);
    StoreThrough(target, c);
    return 1;
}

FzlRef* ListThing::Assoc(FzlRef* key, int) {
    if (!key) return nullptr;
    char* text = key->Str(nullptr, 0);
    int at = Lookup(text);
    std::free(text);
    return at >= 0 ? children[at] : nullptr;
}

int ListThing::SetAssoc(FzlRef* key, FzlRef* v, FzlRef* target) {
    if (!key) return 0;
    char* text = key->Str(nullptr, 0);
    ListThing* c = CloneList(this);
    int at = Lookup(text);
    if (at >= 0)
        c->SetChild(at, v);
    else
        c->Append(text ? text : "", v);
    std::free(text);
    StoreThrough(target, c);
    return 1;
}

FzlRef* ListThing::Attr(const char* name, int at) {
    if (std::strcmp(name, "keys") == 0) {
        ListThing* out = NewListThing(fizlet, line);
        for (int i = 0; i < Count(); ++i)
            if (Key(i)) out->Append(nullptr, NewFzlStr(fizlet, Key(i), line));
        return out;
    }
    if (std::strcmp(name, "isKeyed") == 0) return NewFzlDbl(fizlet, IsKeyed(), at);
    return nullptr;
}

FzlRef* ListThing::FunEval(const char* name, Tab<FzlRef*>& args, int at) {
    if (args.Count() == 1 && args[0]) {
        FzlRef* a = args[0];
        if (a->Kind() == kFzlString && std::strcmp(name, "index") == 0) {
            RString key;
            a->Str(key);
            return NewFzlDbl(fizlet, Lookup(key) + 1, at);
        }
        if (a->Kind() == kFzlString && std::strcmp(name, "contains") == 0) {
            RString key;
            a->Str(key);
            return NewFzlDbl(fizlet, Lookup(key) >= 0 ? 1 : 0, at);
        }
        if (a->Kind() == kFzlNumber && std::strcmp(name, "key") == 0) {
            int i = FzlRound(a->Dbl());
            if (i < 1 || i > Count() || !Key(i - 1)) return nullptr;
            return NewFzlStr(fizlet, Key(i - 1), at);
        }
    }
    return FzlRef::FunEval(name, args, at);
}
