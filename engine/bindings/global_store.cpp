// "ARGV" over the program's argument table and "Global", the sorted store of
// named values that every interpreter of the process shares.

#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/bindings/binding_support.h"
#include "engine/bindings/scene_bindings.h"
#include "engine/script/fizlet.h"
#include "engine/script/script_globals.h"
#include "engine/script/values.h"

// ---- The store: scriptGlobals[0] the names (owned copies), [1] the values ----

namespace CvxGlobalStore {

int Count() { return scriptGlobals[0].Count(); }

// The serial of the interpreter that last read each stored value.
static std::unordered_map<const FzlRef*, unsigned long>& AdoptedBy() {
    static std::unordered_map<const FzlRef*, unsigned long> by;
    return by;
}
const char* Name(int i) { return static_cast<const char*>(scriptGlobals[0][i]); }
FzlRef* Value(int i) { return static_cast<FzlRef*>(scriptGlobals[1][i]); }

int FindIndex(const char* name, int* insertAt) {
    int lo = 0, hi = Count();
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        const int c = std::strcmp(Name(mid), name);
        if (c == 0) return mid;
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (insertAt) *insertAt = lo;
    return -1;
}

void Put(const char* name, FzlRef* v) {
    if (!name) return;
    int at = 0;
    const int i = FindIndex(name, &at);
    if (v) v->AddRef();
    if (i >= 0) {
        AdoptedBy().erase(Value(i));
        if (FzlRef* old = Value(i)) old->Release();
        scriptGlobals[1][i] = v;
        return;
    }
    const size_t n = std::strlen(name) + 1;
    char* copy = static_cast<char*>(std::malloc(n));
    void* value = v;
    if (!copy || scriptGlobals[0].Insert(at, 1, reinterpret_cast<void**>(&copy)) < 0) {
        std::free(copy);
        if (v) v->Release();
        return;
    }
    std::memcpy(copy, name, n);
    scriptGlobals[0][at] = copy;
    if (scriptGlobals[1].Insert(at, 1, &value) < 0) {
        // Both arrays keep equal counts: the name goes again.
        scriptGlobals[0].Delete(at, 1);
        std::free(copy);
        if (v) v->Release();
    }
}

void Remove(int i) {
    if (i < 0 || i >= Count()) return;
    std::free(scriptGlobals[0][i]);
    AdoptedBy().erase(Value(i));
    if (FzlRef* v = Value(i)) v->Release();
    scriptGlobals[0].Delete(i, 1);
    scriptGlobals[1].Delete(i, 1);
}

}  // namespace CvxGlobalStore

// ---- ARGV ----

CvxARGVListThing::CvxARGVListThing(Fizlet* f, int at) : CvxEntityListThing(f, at, kBindARGVList) {}

int CvxARGVListThing::Count() { return mainARGV.Count(); }

FzlRef* CvxARGVListThing::MakeElem(int i, int at) {
    const char* s = mainARGV[i];
    return NewFzlStr(fizlet, s ? s : "", at);
}

// ---- Global ----

namespace {

// A stored value outlives the interpreter that made it, and its errors are
// reported through the interpreter it names: the one reading it now, as
// long as it holds the value, never one that has gone. A variable named in
// a stored function's tree becomes the reader's variable of that name, as
// if the reader had parsed the function; what the maker's variable holds is
// left alone.
FzlRef* Adopted(FzlRef* v, Fizlet* reader) {
    if (!v) return v;
    // Read by the same interpreter as last time: nothing to walk again. By
    // serial: a later interpreter can take the address of one that has gone.
    unsigned long& by = CvxGlobalStore::AdoptedBy()[v];
    if (by == reader->serial) return v;
    by = reader->serial;
    std::vector<FzlRef*> open{v};
    std::unordered_set<FzlRef*> seen;
    while (!open.empty()) {
        FzlRef* r = open.back();
        open.pop_back();
        if (!r || !seen.insert(r).second) continue;
        r->fizlet = reader;
        for (int i = 0; i < r->children.Count(); ++i) {
            FzlRef* c = r->children[i];
            auto* cell = dynamic_cast<ContainerObThing*>(c);
            if (cell && cell->name.Len()) {
                FzlRef* own = reader->Find(cell->name);
                if (own != cell) r->SetChild(i, own);
            } else {
                open.push_back(c);
            }
        }
    }
    return v;
}

}  // namespace

CvxGlobalThing::CvxGlobalThing(Fizlet* f, int at) : CvxBindingThing(f, at, kBindGlobal) {}

FzlRef* CvxGlobalThing::Attr(const char* name, int) {
    const int i = name ? CvxGlobalStore::FindIndex(name) : -1;
    return i >= 0 ? Adopted(CvxGlobalStore::Value(i), fizlet) : nullptr;
}

int CvxGlobalThing::SetAttr(const char* name, FzlRef* v, FzlRef*) {
    if (!name) return 0;
    // The store keeps a copy, as an assignment does: the script's own
    // variable stays its own.
    CvxGlobalStore::Put(name, CloneNZ(BindingValue(v)));
    return 1;
}

int CvxGlobalThing::Count() { return CvxGlobalStore::Count(); }

FzlRef* CvxGlobalThing::Elem(int i, int at) {
    if (i < 1 || i > CvxGlobalStore::Count()) {
        if (fizlet) fizlet->ExecError("object index out of range", at);
        return nullptr;
    }
    return Adopted(CvxGlobalStore::Value(i - 1), fizlet);
}

FzlRef* CvxGlobalThing::Assoc(FzlRef* key, int at) {
    FzlRef* k = BindingValue(key);
    if (!k || k->Kind() != kFzlString) {
        if (fizlet) fizlet->ExecError("bad associative key", at);
        return nullptr;
    }
    RString name;
    k->Str(name);
    return Attr(name, at);
}

int CvxGlobalThing::SetAssoc(FzlRef* key, FzlRef* v, FzlRef* target) {
    FzlRef* k = BindingValue(key);
    if (!k || k->Kind() != kFzlString) {
        if (fizlet) fizlet->ExecError("bad associative key", 0);
        return 0;
    }
    RString name;
    k->Str(name);
    return SetAttr(name, v, target);
}

FzlRef* CvxGlobalThing::FunEval(const char* name, Tab<FzlRef*>& args, int at) {
    FzlRef* a = args.Count() == 1 ? BindingValue(args[0]) : nullptr;
    if (name && a && !std::strcmp(name, "Key") && a->Kind() == kFzlNumber) {
        const double n = a->Dbl();
        const int i = ScriptInt(n);
        return i >= 0 && i < CvxGlobalStore::Count() ? NewFzlStr(fizlet, CvxGlobalStore::Name(i), at)
                                                     : nullptr;
    }
    if (name && a && !std::strcmp(name, "Delete")) {
        if (a->Kind() == kFzlString) {
            RString key;
            a->Str(key);
            CvxGlobalStore::Remove(CvxGlobalStore::FindIndex(key));
            return nullptr;
        }
        if (a->Kind() == kFzlNumber) {
            CvxGlobalStore::Remove(ScriptInt(a->Dbl()));
            return nullptr;
        }
    }
    return FzlRef::FunEval(name, args, at);
}
