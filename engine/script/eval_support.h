#pragma once
// Reference handling shared by the evaluator's nodes.

#include "engine/script/fzlref.h"

// Child i of a syntax node or list, or null when it has fewer children.
inline FzlRef* FzlKid(FzlRef* n, int i) { return i < n->children.Count() ? n->children[i] : nullptr; }

// Drops a result nobody keeps: a floating one is destroyed, a held one stays.
inline void FzlSink(FzlRef* v) {
    if (v) v->AddRef()->Release();
}

// Gives back a reference taken with AddRef without destroying the object:
// it is then floating again or held by its other holders. A result made
// from a value that is about to be released is referenced first and loosened
// after, so that releasing the value cannot take the result with it.
inline FzlRef* FzlLoosen(FzlRef* v) {
    if (v) --v->refCount;
    return v;
}
