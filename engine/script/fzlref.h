#pragma once
// FzlRef: the reference-counted base of every script object: tokens, syntax
// nodes, values and bindings. One table of 37 virtual operations serves them
// all, so any object can be asked its kind, its text, an attribute or a
// method by name.
//
// Ownership: a new object is floating (refCount 0). Whoever stores a pointer
// calls AddRef and later Release; Release destroys the object when the count
// was 1 or less. Eval and the value slots (Attr, Elem, Assoc, FunEval, OpNew)
// return pointers the caller does not own: an object held elsewhere or a
// floating new one. A caller that only looks at a result brackets the look
// with AddRef / Release, which frees a floating result and leaves a held one.

#include <cstdio>

#include "engine/platform/rstring.h"
#include "engine/platform/tab.h"

class Fizlet;

// Live FzlRef objects (leak diagnostics only).
extern int FzlRef_count;

// Kind codes.
enum FzlKind {
    kFzlStatement = 0,  // a statement node, or an empty variable cell
    kFzlString = 1,
    kFzlNumber = 2,
    kFzlObject = 3,
    kFzlList = 4,
    kFzlCallable = 5,
    kFzlToken = 6,
    kFzlOperator = 7,
    kFzlTransform = 8,
    kFzlVector = 9,
    kFzlPoint = 10,
};

// The bytes a Name label may take, terminator included.
constexpr int kFzlNameSize = 256;

class FzlRef {
public:
    FzlRef();
    FzlRef(const FzlRef&) = delete;
    FzlRef& operator=(const FzlRef&) = delete;
    virtual ~FzlRef();

    virtual FzlRef* AddRef();
    virtual void Release();
    // An independent copy, floating.
    virtual FzlRef* Clone() = 0;
    // Takes fizlet and line of src and a referenced clone of each child (null
    // stays null); the target has no children before.
    virtual void CloneFrom(FzlRef* src);
    virtual FzlRef* Eval();
    virtual int Kind();
    virtual int TokenCode();
    virtual int NumChildren();
    // 0 <= i < NumChildren().
    virtual FzlRef* Child(int i);
    virtual void SetChild(int i, FzlRef* v);
    // v may be null; i is clamped to 0..count.
    virtual void InsertChild(int i, FzlRef* v);
    virtual void RemoveChild(int i);
    virtual void Accommodate(int n);
    // Text into buf[size] (cut to size - 1 bytes and terminated), or, with a
    // null buf, a new malloc'd copy of the whole text (null when there is no
    // value) that the caller frees.
    virtual char* Str(char* buf, int size);
    virtual void Str(RString& out);
    virtual int TextLength();
    virtual double Dbl();
    // The numbers of a point (2), vector (3) or transform (12) into out when
    // it is not null; their count, 0 for other values.
    virtual int Components(double* out);
    virtual double Compare(FzlRef* other);
    virtual const char* ClassName() = 0;
    // The label PrintTree shows, into buf[size] (kFzlNameSize is enough).
    virtual void Name(char* buf, int size);
    virtual void PrintTree(FILE* f, int depth);
    // Nonzero when the object took the value.
    virtual int Set(FzlRef* v);
    virtual FzlRef* Attr(const char* name, int line);
    // target: the assignable expression that receives the changed copy.
    virtual int SetAttr(const char* name, FzlRef* v, FzlRef* target);
    virtual int Count();
    virtual FzlRef* Elem(int i, int line);
    virtual int SetElem(int i, FzlRef* v, FzlRef* target);
    virtual FzlRef* Assoc(FzlRef* key, int line);
    virtual int SetAssoc(FzlRef* key, FzlRef* v, FzlRef* target);
    virtual FzlRef* OpNew();
    virtual int OpDelete();
    virtual int WillDelete();
    virtual FzlRef* FunEval(const char* name, Tab<FzlRef*>& args, int line);
    // Nonzero: the callee takes its arguments unevaluated.
    virtual int RawArgs();

    Tab<FzlRef*> children;
    int refCount = 0;
    Fizlet* fizlet = nullptr;
    int line = 0;

protected:
    // Reports msg at this object's line through its interpreter.
    void Error(const char* msg);
};

// The clone of v, or null for null. A cloned syntax tree names the same
// variable cells as its original: a function taken out of a list or returned
// by another reads its parameters and the globals, as the original does.
FzlRef* CloneNZ(FzlRef* v);

// Holds one reference for a scope: sinks floating results, keeps held ones.
class FzlHold {
public:
    explicit FzlHold(FzlRef* v) : v_(v) {
        if (v_) v_->AddRef();
    }
    ~FzlHold() {
        if (v_) v_->Release();
    }
    FzlHold(const FzlHold&) = delete;
    FzlHold& operator=(const FzlHold&) = delete;
    // Holds v instead of what was held.
    void Reset(FzlRef* v) {
        if (v) v->AddRef();
        if (v_) v_->Release();
        v_ = v;
    }
    // Lets go of the value without destroying it: it is floating again, or
    // held by its other holders.
    FzlRef* Loosen() {
        FzlRef* v = v_;
        v_ = nullptr;
        if (v) --v->refCount;
        return v;
    }
    FzlRef* get() const { return v_; }
    FzlRef* operator->() const { return v_; }
    explicit operator bool() const { return v_ != nullptr; }

private:
    FzlRef* v_;
};

// True when this thread's stack is nearly used up: what recurses a level at a
// time through script structures (calls, nested lists) stops with an error
// while a quarter of the stack (at least 1 MiB, at most half) is left.
bool FzlStackNearlyFull();

// A script number used as an integer: rounded to nearest, ties to even, or
// truncated; NaN gives 0 and numbers beyond int's range its end.
int FzlRound(double v);
int FzlTrunc(double v);
