#pragma once
// The script language's values: the tokens handed to the grammar (keywords,
// identifiers), numbers, booleans, strings, lists (plain and keyed), variable
// cells, vectors, points and transforms. Values are immutable once made,
// except the variable cell: changing an element or attribute builds a changed
// copy and stores it through the assignable expression that held the old one
// (its Set), so other holders keep seeing the old value.

#include "engine/platform/transform.h"
#include "engine/script/fzlref.h"

// Terminal codes of the tokens that carry values.
enum FzlTokenCode { kTokIdent = 288, kTokString = 313, kTokNumber = 314 };

class KeywordThing : public FzlRef {
public:
    FzlRef* Clone() override;
    int Kind() override { return kFzlToken; }
    int TokenCode() override { return code; }
    const char* ClassName() override { return "Keyword"; }
    void Name(char* buf, int size) override;

    int code = 0;
};

class IdentThing : public FzlRef {
public:
    ~IdentThing() override;
    FzlRef* Clone() override;
    int Kind() override { return kFzlToken; }
    int TokenCode() override { return kTokIdent; }
    char* Str(char* buf, int size) override;
    void Str(RString& out) override;
    const char* ClassName() override { return "Ident"; }
    void Name(char* buf, int size) override;

    char* name = nullptr;  // owned; may be null
};

class DoubleThing : public FzlRef {
public:
    FzlRef* Clone() override;
    FzlRef* Eval() override { return this; }
    int Kind() override { return kFzlNumber; }
    int TokenCode() override { return kTokNumber; }
    double Dbl() override { return value; }
    const char* ClassName() override { return "Double"; }
    void Name(char* buf, int size) override;

    double value = 0;
};

// 0 is false, any other value (NaN too) true.
class BooleanThing : public DoubleThing {
public:
    FzlRef* Clone() override;
    char* Str(char* buf, int size) override;
    void Str(RString& out) override;
    const char* ClassName() override { return "Boolean"; }
    void Name(char* buf, int size) override;
};

class StringThing : public FzlRef {
public:
    ~StringThing() override;
    FzlRef* Clone() override;
    FzlRef* Eval() override { return this; }
    int Kind() override { return kFzlString; }
    int TokenCode() override { return kTokString; }
    char* Str(char* buf, int size) override;
    void Str(RString& out) override;
    int TextLength() override;
    const char* ClassName() override { return "String"; }
    void Name(char* buf, int size) override;

    char* text = nullptr;  // owned; may be null
};

// Elements are the children; keys run parallel (owned texts, null: no key).
// Positions are 1-based to scripts.
class ListThing : public FzlRef {
public:
    ~ListThing() override;
    FzlRef* Clone() override;
    FzlRef* Eval() override;
    int Kind() override { return kFzlList; }
    void Accommodate(int n) override;
    int Count() override { return children.Count(); }
    FzlRef* Elem(int i, int line) override;
    int SetElem(int i, FzlRef* v, FzlRef* target) override;
    FzlRef* Assoc(FzlRef* key, int line) override;
    int SetAssoc(FzlRef* key, FzlRef* v, FzlRef* target) override;
    FzlRef* Attr(const char* name, int line) override;
    FzlRef* FunEval(const char* name, Tab<FzlRef*>& args, int line) override;
    const char* ClassName() override { return "List"; }

    // The number of keyed elements.
    int IsKeyed();
    // The key of element i (0-based), or null.
    const char* Key(int i);
    // The 0-based index of the first element with that key, or -1.
    int Lookup(const char* key);
    // Appends v (referenced; may be null) with a copy of key (null: none).
    void Append(const char* key, FzlRef* v);

    Tab<char*> keys;
};

// A variable: holds one value in child 0 (null when empty) and forwards
// what is asked of it to that value.
//
// A variable's value can hold variables again, itself among them (a function
// whose body names its own variable). So that printing and cloning can
// neither loop nor multiply through such chains, a cell shows and copies its
// value only when it is not itself inside another cell's value: there it
// prints its own line alone, and its clone is a new cell sharing the value.
class ContainerObThing : public FzlRef {
public:
    FzlRef* Clone() override;
    void PrintTree(FILE* f, int depth) override;
    FzlRef* Eval() override { return Held(); }
    int Kind() override;
    int Set(FzlRef* v) override;
    FzlRef* Attr(const char* name, int line) override;
    int SetAttr(const char* name, FzlRef* v, FzlRef* target) override;
    int Count() override;
    FzlRef* Elem(int i, int line) override;
    int SetElem(int i, FzlRef* v, FzlRef* target) override;
    FzlRef* Assoc(FzlRef* key, int line) override;
    int SetAssoc(FzlRef* key, FzlRef* v, FzlRef* target) override;
    FzlRef* OpNew() override;
    FzlRef* FunEval(const char* name, Tab<FzlRef*>& args, int line) override;
    int RawArgs() override;
    const char* ClassName() override { return "Container"; }

    FzlRef* Held() { return children.Count() ? children[0] : nullptr; }
    // The variable's name in the symbol table (empty for a cell outside it).
    RString name;
};

class VectorThing : public FzlRef {
public:
    FzlRef* Clone() override;
    FzlRef* Eval() override { return this; }
    int Kind() override { return kFzlVector; }
    char* Str(char* buf, int size) override;
    void Str(RString& out) override;
    int Components(double* out) override;
    double Compare(FzlRef* other) override;
    FzlRef* Attr(const char* name, int line) override;
    int SetAttr(const char* name, FzlRef* v, FzlRef* target) override;
    FzlRef* FunEval(const char* name, Tab<FzlRef*>& args, int line) override;
    const char* ClassName() override { return "Vector"; }
    void Name(char* buf, int size) override;

    Vector v;
};

class PointThing : public FzlRef {
public:
    FzlRef* Clone() override;
    FzlRef* Eval() override { return this; }
    int Kind() override { return kFzlPoint; }
    char* Str(char* buf, int size) override;
    void Str(RString& out) override;
    int Components(double* out) override;
    double Compare(FzlRef* other) override;
    FzlRef* Attr(const char* name, int line) override;
    int SetAttr(const char* name, FzlRef* v, FzlRef* target) override;
    FzlRef* FunEval(const char* name, Tab<FzlRef*>& args, int line) override;
    const char* ClassName() override { return "Point"; }
    void Name(char* buf, int size) override;

    PoinT p;  // u in x, v in y
};

class TransformThing : public FzlRef {
public:
    FzlRef* Clone() override;
    FzlRef* Eval() override { return this; }
    int Kind() override { return kFzlTransform; }
    int Components(double* out) override;
    double Compare(FzlRef* other) override;
    FzlRef* Attr(const char* name, int line) override;
    int SetAttr(const char* name, FzlRef* v, FzlRef* target) override;
    FzlRef* FunEval(const char* name, Tab<FzlRef*>& args, int line) override;
    const char* ClassName() override { return "Transform"; }
    void Name(char* buf, int size) override;

    Transform t;
};

// Factories: each returns a floating value.
KeywordThing* NewKeyword(Fizlet* f, int code, int line);
IdentThing* NewIdent(Fizlet* f, const char* name, int line);
DoubleThing* NewFzlDbl(Fizlet* f, double value, int line);
BooleanThing* NewFzlBool(Fizlet* f, int value, int line);
StringThing* NewFzlStr(Fizlet* f, const char* text, int line);
// The same from a counted text, which may hold no terminator.
StringThing* NewFzlStr(Fizlet* f, const char* text, int size, int line);
ListThing* NewListThing(Fizlet* f, int line);
// A plain list of v's children (each referenced); v itself is sunk.
ListThing* NewObjList(Fizlet* f, FzlRef* v, int line);
ContainerObThing* NewContainerOb(Fizlet* f, int line);
VectorThing* NewFzlVector(Fizlet* f, const Vector& v, int line);
PointThing* NewFzlPoint(Fizlet* f, const PoinT& p, int line);
TransformThing* NewFzlTransform(Fizlet* f, const Transform& t, int line);

// Appends value to list in place (the way lists are built); list must be a ListThing.
void AddToList(FzlRef* list, const char* key, FzlRef* value);

// Stores value through target's Set, sinking it when the target does not keep it.
int StoreThrough(FzlRef* target, FzlRef* value);
