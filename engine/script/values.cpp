// Keywords, identifiers, numbers, booleans, strings and variable cells.

#include "engine/script/values.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/script/fizlet.h"

namespace {

// The copy comes from malloc, and the destructors below release it with free, so the two must stay
// paired. A null s stays null, which lets a name or text be absent rather than empty.
char* CopyText(const char* s) {
    if (!s) return nullptr;
    size_t n = std::strlen(s) + 1;
    char* out = static_cast<char*>(std::malloc(n));
    if (out) std::memcpy(out, s, n);
    return out;
}

// The whole of text into buf[size], cut and terminated; or a malloc'd copy.
char* TextInto(const char* text, char* buf, int size) {
    // With a null buf the caller receives a malloc'd copy and has to free it; otherwise the result
    // is buf itself.
    if (!text) text = "";
    if (!buf) return CopyText(text);
    if (size > 0) {
        size_t n = std::strlen(text);
        // One byte is kept for the terminator: "abcdef" into a buffer of 4 leaves "abc". A size of
        // zero or less leaves the buffer untouched.
        if (n > static_cast<size_t>(size - 1)) n = size - 1;
        std::memcpy(buf, text, n);
        buf[n] = 0;
    }
    return buf;
}

// The shared first step of the makers below: it sets the interpreter and source line, and each
// maker then fills in the fields of its own type.
template <typename T>
T* Made(Fizlet* f, int line) {
    T* t = new T;
    t->fizlet = f;
    t->line = line;
    return t;
}

}  // namespace

KeywordThing* NewKeyword(Fizlet* f, int code, int line) {
    KeywordThing* k = Made<KeywordThing>(f, line);
    k->code = code;
    return k;
}

IdentThing* NewIdent(Fizlet* f, const char* name, int line) {
    IdentThing* k = Made<IdentThing>(f, line);
    k->name = CopyText(name);
    return k;
}

DoubleThing* NewFzlDbl(Fizlet* f, double value, int line) {
    DoubleThing* d = Made<DoubleThing>(f, line);
    d->value = value;
    return d;
}

BooleanThing* NewFzlBool(Fizlet* f, int value, int line) {
    BooleanThing* b = Made<BooleanThing>(f, line);
    b->value = value;
    return b;
}

StringThing* NewFzlStr(Fizlet* f, const char* text, int line) {
    StringThing* s = Made<StringThing>(f, line);
    s->text = CopyText(text);
    return s;
}

// For text that need not be terminated: exactly size bytes are copied and a terminator is added. A
// negative size counts as 0, and with 0 the source is not read, so it may be null. TextLength uses
// strlen and so counts up to the first zero byte.
StringThing* NewFzlStr(Fizlet* f, const char* text, int size, int line) {
    StringThing* s = Made<StringThing>(f, line);
    if (size < 0) size = 0;
    s->text = static_cast<char*>(std::malloc(static_cast<size_t>(size) + 1));
    if (s->text) {
        if (size) std::memcpy(s->text, text, size);
        s->text[size] = 0;
    }
    return s;
}

ListThing* NewListThing(Fizlet* f, int line) { return Made<ListThing>(f, line); }

// Lists the children of v in order, each with a null key, so keys that v had are not carried over.
// A null v gives an empty list.
ListThing* NewObjList(Fizlet* f, FzlRef* v, int line) {
    ListThing* l = Made<ListThing>(f, line);
    FzlHold hold(v);
    if (v) {
        int n = v->NumChildren();
        l->Accommodate(n);
        for (int i = 0; i < n; ++i) l->Append(nullptr, v->Child(i));
    }
    return l;
}

ContainerObThing* NewContainerOb(Fizlet* f, int line) {
    ContainerObThing* c = Made<ContainerObThing>(f, line);
    // The cell starts with one empty slot, child 0, which Clone and Set then fill by index.
    c->InsertChild(0, nullptr);
    return c;
}

VectorThing* NewFzlVector(Fizlet* f, const Vector& v, int line) {
    VectorThing* t = Made<VectorThing>(f, line);
    t->v = v;
    return t;
}

PointThing* NewFzlPoint(Fizlet* f, const PoinT& p, int line) {
    PointThing* t = Made<PointThing>(f, line);
    t->p = p;
    return t;
}

TransformThing* NewFzlTransform(Fizlet* f, const Transform& m, int line) {
    TransformThing* t = Made<TransformThing>(f, line);
    t->t = m;
    return t;
}

void AddToList(FzlRef* list, const char* key, FzlRef* value) {
    // The cast is unchecked: list must really be a ListThing.
    static_cast<ListThing*>(list)->Append(key, value);
}

int StoreThrough(FzlRef* target, FzlRef* value) {
    // The hold is taken before target is tested, so value is covered whether or not there is
    // somewhere to store it.
    FzlHold hold(value);
    // A null target stores nothing and returns 0, the same answer an empty cell gives for a failed
    // store.
    return target ? target->Set(value) : 0;
}

// ---- Tokens ----

FzlRef* KeywordThing::Clone() { return NewKeyword(fizlet, code, line); }

void KeywordThing::Name(char* buf, int size) {
    if (size > 0) std::snprintf(buf, size, "Keyword %d", code);
}

IdentThing::~IdentThing() { std::free(name); }

FzlRef* IdentThing::Clone() { return NewIdent(fizlet, name, line); }

char* IdentThing::Str(char* buf, int size) { return TextInto(name, buf, size); }

void IdentThing::Str(RString& out) { out = name ? name : ""; }

void IdentThing::Name(char* buf, int size) {
    if (size > 0) std::snprintf(buf, size, "Ident %s", name ? name : "(null)");
}

// ---- Numbers ----

FzlRef* DoubleThing::Clone() { return NewFzlDbl(fizlet, value, line); }

void DoubleThing::Name(char* buf, int size) {
    // The format keeps six significant digits, so one third is labelled 0.333333. This is a label
    // for display, not a text to read the number back from.
    if (size > 0) std::snprintf(buf, size, "Double %lg", value);
}

FzlRef* BooleanThing::Clone() { return NewFzlBool(fizlet, FzlTrunc(value), line); }

// Any value other than 0 shows as true. The null buffer rule of TextInto applies here as well.
char* BooleanThing::Str(char* buf, int size) { return TextInto(value != 0 ? "true" : "false", buf, size); }

void BooleanThing::Str(RString& out) { out = value != 0 ? "true" : "false"; }

void BooleanThing::Name(char* buf, int size) {
    if (size > 0) std::snprintf(buf, size, "Boolean %s", value != 0 ? "true" : "false");
}

// ---- Strings ----

StringThing::~StringThing() { std::free(text); }

FzlRef* StringThing::Clone() { return NewFzlStr(fizlet, text, line); }

char* StringThing::Str(char* buf, int size) { return TextInto(text, buf, size); }

void StringThing::Str(RString& out) { out = text ? text : ""; }

int StringThing::TextLength() { return text ? static_cast<int>(std::strlen(text)) : 0; }

void StringThing::Name(char* buf, int size) {
    if (size <= 0) return;
    int n = TextLength();
    // Short text is shown whole and longer text by its length in bytes: 31 bytes still appear,
    // while 32 give "String(32 char)".
    if (n < 32)
        std::snprintf(buf, size, "String(%s)", text ? text : "");
    else
        std::snprintf(buf, size, "String(%d char)", n);
}

// ---- Variable cells ----

namespace {
// Cells being shown or copied on this thread, outermost first.
thread_local int cellsOpen = 0;
}  // namespace

// Copies the held value for the outermost cell alone. If copying that value reaches another cell,
// the inner one becomes a new cell sharing the same held value. Without this, a cell whose value
// leads back to itself would be copied without end.
FzlRef* ContainerObThing::Clone() {
    ContainerObThing* c = NewContainerOb(fizlet, line);
    if (cellsOpen) {
        c->SetChild(0, Held());
        return c;
    }
    // The count must be raised before the value is cloned, since the nested Clone calls read it,
    // and lowered afterwards so that the next separate copy is a full one.
    ++cellsOpen;
    c->SetChild(0, CloneNZ(Held()));
    --cellsOpen;
    return c;
}

void ContainerObThing::PrintTree(FILE* f, int depth) {
    // Uses the same counter as Clone. The outermost cell prints its whole tree through the base
    // class, while a cell met inside it gets one line with its label and address, so a cycle ends
    // there.
    if (!cellsOpen) {
        ++cellsOpen;
        FzlRef::PrintTree(f, depth);
        --cellsOpen;
        return;
    }
    char label[kFzlNameSize];
    Name(label, sizeof label);
    // The empty string padded to 3 * depth makes the indent: six spaces at depth 2.
    std::fprintf(f, "%*s%s [%p]\n", 3 * depth, "", label, static_cast<void*>(this));
}

// A cell answers with the kind of what it holds, so one holding a built-in function counts as
// callable. An empty cell counts as a statement.
int ContainerObThing::Kind() {
    FzlRef* v = Held();
    return v ? v->Kind() : kFzlStatement;
}

// Unlike the calls below, this replaces the cell's own content and does not pass the store on to
// the held value. The slot is put back first if the cell has no children.
int ContainerObThing::Set(FzlRef* v) {
    if (!children.Count()) InsertChild(0, nullptr);
    SetChild(0, v);
    return 1;
}

// From here on the cell stands in for its value: each call goes on to the held value with its
// arguments unchanged. An empty cell answers null where a value is expected and 0 where a number
// or a success flag is.
FzlRef* ContainerObThing::Attr(const char* name, int at) {
    FzlRef* v = Held();
    return v ? v->Attr(name, at) : nullptr;
}

int ContainerObThing::SetAttr(const char* name, FzlRef* value, FzlRef* target) {
    FzlRef* v = Held();
    return v ? v->SetAttr(name, value, target) : 0;
}

int ContainerObThing::Count() {
    FzlRef* v = Held();
    return v ? v->Count() : 0;
}

FzlRef* ContainerObThing::Elem(int i, int at) {
    FzlRef* v = Held();
    return v ? v->Elem(i, at) : nullptr;
}

int ContainerObThing::SetElem(int i, FzlRef* value, FzlRef* target) {
    FzlRef* v = Held();
    return v ? v->SetElem(i, value, target) : 0;
}

FzlRef* ContainerObThing::Assoc(FzlRef* key, int at) {
    FzlRef* v = Held();
    return v ? v->Assoc(key, at) : nullptr;
}

int ContainerObThing::SetAssoc(FzlRef* key, FzlRef* value, FzlRef* target) {
    FzlRef* v = Held();
    return v ? v->SetAssoc(key, value, target) : 0;
}

FzlRef* ContainerObThing::OpNew() {
    FzlRef* v = Held();
    return v ? v->OpNew() : nullptr;
}

// Calling a variable calls what it holds. A null result can therefore also mean that the cell was
// empty.
FzlRef* ContainerObThing::FunEval(const char* name, Tab<FzlRef*>& args, int at) {
    FzlRef* v = Held();
    return v ? v->FunEval(name, args, at) : nullptr;
}

int ContainerObThing::RawArgs() {
    FzlRef* v = Held();
    return v ? v->RawArgs() : 0;
}
