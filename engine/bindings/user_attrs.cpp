// User attributes: extra attributes that scripts declare per kind of entity.
// The declarations of node class c are the table at scene (0, 68, c): names
// at even positions, each followed by its default (a string, a double, or an
// empty slot). Every entity keeps its values the same way in its own table
// at (c, index, attribute). Names compare without regard to case. All of it
// is scene data, so it is saved and undone with the scene.

#include <cstring>

#include "engine/bindings/binding_support.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/node.h"
#include "engine/script/fizlet.h"
#include "engine/script/values.h"

namespace {

constexpr int kSceneUserAttrs = 68;

// Position of name among the even positions of the table at (c, i, a), or -1.
int FindName(const Scene& s, const char* name, int c, int i, int a) {
    if (s.GetSafeType(c, i, a) != kNodeTable) return -1;
    const int n = s.GetSafeCount(c, i, a);
    for (int j = 0; j < n; j += 2) {
        if (s.GetSafeType(c, i, a, j) != kTypeString) continue;
        RString have;
        s.GetRS(have, c, i, a, j);
        if (have.ICmp(name) == 0) return j;
    }
    return -1;
}

// The value in slot j of the table at (c, i, a): a number for a double, a
// string for a string, else null.
FzlRef* SlotValue(Fizlet* fz, const Scene& s, int c, int i, int a, int j) {
    switch (s.GetSafeType(c, i, a, j)) {
        case kTypeDouble:
            return NewFzlDbl(fz, s.GetD(c, i, a, j), 0);
        case kTypeString: {
            RString text;
            s.GetRS(text, c, i, a, j);
            return NewFzlStr(fz, text, 0);
        }
        default:
            return nullptr;
    }
}

// Stores a string or number value into slot j; 0 for any other value.
int StoreSlot(Scene& s, FzlRef* value, int c, int i, int a, int j) {
    FzlRef* v = BindingValue(value);
    if (!v) return 0;
    if (v->Kind() == kFzlString) {
        RString text;
        v->Str(text);
        return s.SetS(text, c, i, a, j) ? 1 : 0;
    }
    if (v->Kind() == kFzlNumber) return s.SetD(v->Dbl(), c, i, a, j) ? 1 : 0;
    return 0;
}

// Makes the table at (c, i, a) when the place is empty; true when a table is there.
bool EnsureTable(Scene& s, int c, int i, int a) {
    const int type = s.GetSafeType(c, i, a);
    if (type == kNodeTable) return true;
    return type == kNodeNull && s.Sprout(c, i, a) && s.GetSafeType(c, i, a) == kNodeTable;
}

// Appends name and an empty slot after it to the table at (c, i, a), so
// that names stay at even positions even when no value follows; the name's
// position, or -1.
int AppendName(Scene& s, const char* name, int c, int i, int a) {
    int n = s.GetSafeCount(c, i, a);
    // A table left with an odd count (a name without its slot) gets the slot first.
    if (n % 2 && s.Insert(1, c, i, a, n)) ++n;
    if (!s.SetS(name, c, i, a, n)) return -1;
    s.Insert(1, c, i, a, n + 1);
    return n;
}

}  // namespace

int Fizlet::HasUAttr(int nodeClass, const char* name) {
    if (!cvx || !name) return -1;
    return FindName(*cvx, name, kClassScene, kSceneUserAttrs, nodeClass);
}

int Fizlet::HasUAttr(int nodeClass, int index, int attr, const char* name) {
    if (!cvx || !name || index < 0) return -1;
    return FindName(*cvx, name, nodeClass, index, attr);
}

void Fizlet::AddUAttr(int nodeClass, const char* name, FzlRef* dflt) {
    if (!cvx || !name || nodeClass < 0) return;
    CvxI& s = *cvx;
    if (s.GetSafeType(kClassScene, kSceneUserAttrs) != kNodeTable && !s.Sprout(kClassScene, kSceneUserAttrs))
        return;
    if (!EnsureTable(s, kClassScene, kSceneUserAttrs, nodeClass)) return;
    int pos = HasUAttr(nodeClass, name);
    if (pos < 0) {
        pos = AppendName(s, name, kClassScene, kSceneUserAttrs, nodeClass);
        if (pos < 0) return;
    } else {
        // The name keeps its place; its default slot is made afresh.
        s.Delete(1, kClassScene, kSceneUserAttrs, nodeClass, pos + 1);
        s.Insert(1, kClassScene, kSceneUserAttrs, nodeClass, pos + 1);
    }
    StoreSlot(s, dflt, kClassScene, kSceneUserAttrs, nodeClass, pos + 1);
}

void Fizlet::RemUAttr(int nodeClass, int attr, const char* name) {
    if (!cvx || !name || nodeClass < 0) return;
    CvxI& s = *cvx;
    const int pos = HasUAttr(nodeClass, name);
    if (pos >= 0) s.Delete(2, kClassScene, kSceneUserAttrs, nodeClass, pos);
    const int n = s.GetSafeCount(nodeClass);
    for (int i = 0; i < n; ++i) {
        const int at = HasUAttr(nodeClass, i, attr, name);
        if (at >= 0) s.Delete(2, nodeClass, i, attr, at);
    }
}

int Fizlet::GetUAttr(const char* name, int nodeClass, int index, int attr, FzlRef*& out) {
    out = nullptr;
    if (!cvx || !name) return 0;
    const int at = HasUAttr(nodeClass, index, attr, name);
    if (at >= 0) {
        out = SlotValue(this, *cvx, nodeClass, index, attr, at + 1);
    } else {
        const int pos = HasUAttr(nodeClass, name);
        if (pos >= 0) out = SlotValue(this, *cvx, kClassScene, kSceneUserAttrs, nodeClass, pos + 1);
    }
    return out ? 1 : 0;
}

int Fizlet::SetUAttr(const char* name, FzlRef* value, int nodeClass, int index, int attr) {
    if (!cvx || !name || index < 0) return 0;
    CvxI& s = *cvx;
    int at = HasUAttr(nodeClass, index, attr, name);
    if (at < 0) {
        if (HasUAttr(nodeClass, name) < 0) return 0;
        if (index >= s.GetSafeCount(nodeClass) || !EnsureTable(s, nodeClass, index, attr)) return 0;
        at = AppendName(s, name, nodeClass, index, attr);
        if (at < 0) return 0;
    }
    return StoreSlot(s, value, nodeClass, index, attr, at + 1);
}

int Fizlet::FunUAttr(const char* method, int nodeClass, int attr, Tab<FzlRef*>& args, FzlRef*& out) {
    out = nullptr;
    if (!method) return 0;
    auto stringArg = [&args](int i) {
        FzlRef* v = BindingValue(args[i]);
        return v && v->Kind() == kFzlString ? v : nullptr;
    };
    RString name;
    if (!std::strcmp(method, "AddAttr") && args.Count() == 2 && stringArg(0) && args[1]) {
        stringArg(0)->Str(name);
        AddUAttr(nodeClass, name, args[1]);
        return 1;
    }
    if (!std::strcmp(method, "RemAttr") && args.Count() == 1 && stringArg(0)) {
        stringArg(0)->Str(name);
        RemUAttr(nodeClass, attr, name);
        return 1;
    }
    if (!std::strcmp(method, "DefAttr") && args.Count() == 1 && stringArg(0)) {
        stringArg(0)->Str(name);
        const int pos = HasUAttr(nodeClass, name);
        if (pos >= 0 && cvx) out = SlotValue(this, *cvx, kClassScene, kSceneUserAttrs, nodeClass, pos + 1);
        return 1;
    }
    return 0;
}
