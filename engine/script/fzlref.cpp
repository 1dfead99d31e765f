/*
 * Supplies the default behaviour and lifetime rules that script objects inherit. Conversions to
 * text and number evaluate the object, hold the result briefly and choose by its kind. Operations
 * a class does not override either answer a neutral value or report an error through the
 * interpreter. The child methods keep reference counts in step with the slots, and Release spreads
 * nested destruction over a queue per thread. Free functions clone values, watch the remaining
 * stack and turn script numbers into ints.
 */
#include "engine/script/fzlref.h"

#include <pthread.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/script/fizlet.h"
#include "engine/script/values.h"

int FzlRef_count = 0;

FzlRef::FzlRef() { ++FzlRef_count; }

FzlRef::~FzlRef() {
    for (FzlRef* c : children)
        if (c) c->Release();
    children.Free();
    --FzlRef_count;
}

void FzlRef::Error(const char* msg) {
    // An object not yet tied to an interpreter drops the message silently.
    if (fizlet) fizlet->ExecError(msg, line);
}

FzlRef* FzlRef::AddRef() {
    ++refCount;
    return this;
}

namespace {
// Objects whose last reference went while another was being destroyed on
// this thread. The outermost Release destroys them one after the other, so
// freeing a list nested a million deep takes no million nested destructors.
thread_local std::vector<FzlRef*>* dying = nullptr;
}  // namespace

void FzlRef::Release() {
    // Compares the count before the decrement: 2 becomes 1 and the object lives, while 1 or a
    // floating 0 goes on to destruction.
    if (refCount-- > 1) return;
    // Nothing held, so nothing nests (most objects let go are numbers and texts).
    if (children.Count() == 0) {
        delete this;
        return;
    }
    if (dying) {
        // The object stays intact in the queue until the outermost Release on this thread pops it.
        dying->push_back(this);
        return;
    }
    std::vector<FzlRef*> queue;
    dying = &queue;
    delete this;
    // Each delete may push further objects, so the loop runs until none are left.
    while (!queue.empty()) {
        FzlRef* next = queue.back();
        queue.pop_back();
        delete next;
    }
    // The queue is a local of this call; a pointer left behind would make the next Release push
    // into a dead vector.
    dying = nullptr;
}

void FzlRef::CloneFrom(FzlRef* src) {
    fizlet = src->fizlet;
    line = src->line;
    children.Reserve(src->children.Count());
    for (FzlRef* c : src->children) {
        // A cell in a tree is the variable the parser resolved the name to.
        const bool shared = dynamic_cast<ContainerObThing*>(c) != nullptr;
        // Copying a cell would give the clone a private variable that no longer follows
        // assignments to the original.
        FzlRef* copy = shared ? c : CloneNZ(c);
        if (copy) copy->AddRef();
        children.Append(copy);
    }
}

FzlRef* FzlRef::Eval() { return nullptr; }
int FzlRef::Kind() { return kFzlStatement; }
int FzlRef::TokenCode() { return 0; }
int FzlRef::NumChildren() { return children.Count(); }
FzlRef* FzlRef::Child(int i) { return children[i]; }

void FzlRef::SetChild(int i, FzlRef* v) {
    // The new value is referenced before the old one is released: if both are the same object with
    // count 1, the other order would destroy it.
    if (v) v->AddRef();
    FzlRef* old = children[i];
    children[i] = v;
    if (old) old->Release();
}

void FzlRef::InsertChild(int i, FzlRef* v) {
    if (v) v->AddRef();
    children.Insert(i, 1, &v);
}

void FzlRef::RemoveChild(int i) {
    FzlRef* old = children[i];
    // The slot goes first, so nothing run by the release can find the old pointer among the
    // children.
    children.Delete(i, 1);
    if (old) old->Release();
}

void FzlRef::Accommodate(int n) { children.Reserve(n); }

// Works on the evaluated value. A string class whose Eval returns itself must override this, or
// the call below would recurse without end; the same holds for numbers and Dbl.
char* FzlRef::Str(char* buf, int size) {
    FzlHold v(Eval());
    if (buf && size > 0) buf[0] = 0;
    if (!v) return buf;
    switch (v->Kind()) {
        case kFzlString:
            return v->Str(buf, size);
        case kFzlNumber: {
            double d = v->Dbl();
            if (buf) {
                // Ten significant digits: 1.0 / 3 prints as 0.3333333333 and 12345678901 as
                // 1.23456789e+10.
                if (size > 0) std::snprintf(buf, size, "%.10lg", d);
                return buf;
            }
            char* out = static_cast<char*>(std::malloc(128));
            if (out) std::snprintf(out, 128, "%.10lg", d);
            return out;
        }
        default:
            Error("can not convert to string");
            return buf;
    }
}

void FzlRef::Str(RString& out) {
    out.Clear();
    FzlHold v(Eval());
    if (!v) return;
    switch (v->Kind()) {
        case kFzlString:
            v->Str(out);
            break;
        case kFzlNumber:
            out.SPrintf("%.10lg", v->Dbl());
            break;
        default:
            Error("can not convert to string");
    }
}

int FzlRef::TextLength() { return 0; }

double FzlRef::Dbl() {
    FzlHold v(Eval());
    if (!v) return 0;
    switch (v->Kind()) {
        case kFzlString: {
            RString text;
            v->Str(text);
            // Reads the leading number and ignores the rest: "12abc" gives 12 and "abc" gives 0,
            // without an error.
            return std::strtod(text, nullptr);
        }
        case kFzlNumber:
            return v->Dbl();
        default:
            Error("can not convert to double");
            return 0;
    }
}

int FzlRef::Components(double*) { return 0; }

double FzlRef::Compare(FzlRef*) {
    Error("bad comparison");
    return 999.0;
}

void FzlRef::Name(char* buf, int size) {
    if (size > 0) std::snprintf(buf, size, "%s", ClassName());
}

void FzlRef::PrintTree(FILE* f, int depth) {
    char label[kFzlNameSize];
    Name(label, sizeof label);
    // Three spaces per level; a null child gets its own line one level deeper, so positions in the
    // list stay visible.
    std::fprintf(f, "%*s%s [%p]\n", 3 * depth, "", label, static_cast<void*>(this));
    for (FzlRef* c : children) {
        if (c)
            c->PrintTree(f, depth + 1);
        else
            std::fprintf(f, "%*s%s\n", 3 * depth + 3, "", "(null)");
    }
}

// Zero tells the caller that the value was not taken; no error is reported here.
int FzlRef::Set(FzlRef*) { return 0; }

FzlRef* FzlRef::Attr(const char*, int) {
    Error("Not an object with attributes, or unknown attribute");
    return nullptr;
}

int FzlRef::SetAttr(const char*, FzlRef*, FzlRef*) {
    Error("Can't change attribute, or unknown attribute");
    return 0;
}

int FzlRef::Count() {
    Error("Not an object list");
    return 0;
}

FzlRef* FzlRef::Elem(int, int) {
    Error("Not an object list");
    return nullptr;
}

int FzlRef::SetElem(int, FzlRef*, FzlRef*) {
    Error("Can't change object list's element");
    return 0;
}

FzlRef* FzlRef::Assoc(FzlRef*, int) {
    Error("Not a set-associative list");
    return nullptr;
}

int FzlRef::SetAssoc(FzlRef*, FzlRef*, FzlRef*) {
    Error("Can't change set-associative list element");
    return 0;
}

FzlRef* FzlRef::OpNew() {
    Error("Operator new not supported for this object");
    return nullptr;
}

int FzlRef::OpDelete() { return 0; }
int FzlRef::WillDelete() { return 0; }

FzlRef* FzlRef::FunEval(const char*, Tab<FzlRef*>&, int at) {
    // Reports at the line of the call, which can differ from the line this object carries.
    if (fizlet) fizlet->ExecError("Call, but not a function, or no member functions", at);
    return nullptr;
}

int FzlRef::RawArgs() { return 0; }

FzlRef* CloneNZ(FzlRef* v) { return v ? v->Clone() : nullptr; }

// A script's recursion has no bound of its own, and each call level can hold
// an expression nested a thousand levels deep, so the reserve is enough for
// one more level's expressions.
bool FzlStackNearlyFull() {
    thread_local uintptr_t stackFloor = 0;
    thread_local bool known = false;
    if (!known) {
        // Set before the query, so a failure is not retried; the floor then stays 0 and the
        // function keeps answering false.
        known = true;
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void* low = nullptr;
            size_t size = 0;
            if (pthread_attr_getstack(&attr, &low, &size) == 0 && low && size) {
                // An 8 MiB stack keeps 2 MiB in reserve. For a 1 MiB stack the quarter is raised
                // to 1 MiB and then capped at half, 512 KiB.
                const size_t reserve = std::min(std::max<size_t>(size / 4, size_t(1) << 20), size / 2);
                stackFloor = reinterpret_cast<uintptr_t>(low) + reserve;
            }
            pthread_attr_destroy(&attr);
        }
    }
    // The stack grows down towards its low end, so a frame address below the floor lies inside the
    // reserve.
    return stackFloor && reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < stackFloor;
}

// In the default rounding mode 2.5 gives 2 and 3.5 gives 4.
int FzlRound(double v) { return FzlTrunc(std::nearbyint(v)); }

int FzlTrunc(double v) {
    // Converting NaN or an out-of-range double to int is undefined, so these cases are settled
    // before the cast.
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(v);
}
