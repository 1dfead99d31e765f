// What hangs off a shot binding besides its objects: the metadata of the
// frame's image by name, and the shot's prep sets in prep-set order.

#include <cstdio>
#include <cstdlib>

#include "engine/bindings/binding_support.h"
#include "engine/bindings/shot_bindings.h"
#include "engine/scene/handles.h"
#include "engine/scenedb/cvxi.h"
#include "engine/script/fizlet.h"
#include "engine/script/values.h"

namespace {

// LATER: the prep-set binding (node class 10, the prep set's index) comes
// with the prep-set bindings; until then the elements, the name lookup and
// a new prep set of the list give no value (the new one is still made).
FzlRef* MakePrepSetBinding(Fizlet*, int /*set*/, int /*line*/) { return nullptr; }

}  // namespace

// ---- Metadata ----

CvxShotMetaThing::CvxShotMetaThing(Fizlet* f, int at, int s, int m) : shot(s), mode(m) {
    fizlet = f;
    line = at;
}

void CvxShotMetaThing::Name(char* buf, int size) {
    if (buf && size > 0) std::snprintf(buf, size, "CvxShotMeta %d %d", shot, mode);
}

double CvxShotMetaThing::Compare(FzlRef* other) {
    auto* o = dynamic_cast<CvxShotMetaThing*>(other);
    if (!o) return 1;
    if (shot != o->shot) return static_cast<double>(shot) - o->shot;
    return static_cast<double>(mode) - o->mode;
}

FzlRef* CvxShotMetaThing::Attr(const char* name, int at) {
    CvxI* app = fizlet ? fizlet->cvx : nullptr;
    if (!name || !app || !BindingIndexInRange(*fizlet, kClassShot, shot, at)) return nullptr;
    RString value;
    app->MetaValue(shot, fizlet->Frame(), name, value);
    if (mode == 0) return NewFzlStr(fizlet, value, at);
    const char* text = value;
    return NewFzlDbl(fizlet, text ? std::strtod(text, nullptr) : 0.0, at);
}

// ---- A shot's prep sets ----

CvxShotPrepListThing::CvxShotPrepListThing(Fizlet* f, int at, int shot)
    : CvxEntityListThing(f, at, kBindShotPrepList, shot) {}

int CvxShotPrepListThing::Count() {
    CvxI* app = fizlet ? fizlet->cvx : nullptr;
    if (!app) return 0;
    int count = 0;
    const int n = app->NPrepSet();
    for (int p = 0; p < n; ++p)
        if (app->GetPrepSetShot(p) == idx[0]) ++count;
    return count;
}

int CvxShotPrepListThing::NthPrepSet(int i) {
    CvxI* app = fizlet ? fizlet->cvx : nullptr;
    if (!app) return -1;
    const int n = app->NPrepSet();
    for (int p = 0; p < n; ++p)
        if (app->GetPrepSetShot(p) == idx[0] && i-- == 0) return p;
    return -1;
}

FzlRef* CvxShotPrepListThing::MakeElem(int i, int at) {
    return MakePrepSetBinding(fizlet, NthPrepSet(i), at);
}

FzlRef* CvxShotPrepListThing::Assoc(FzlRef* key, int at) {
    FzlRef* k = BindingValue(key);
    if (!k || k->Kind() != kFzlString) {
        if (fizlet) fizlet->ExecError("bad associative key", at);
        return nullptr;
    }
    CvxI* app = fizlet ? fizlet->cvx : nullptr;
    if (!app) return nullptr;
    RString want;
    k->Str(want);
    const int n = app->NPrepSet();
    for (int p = 0; p < n; ++p) {
        if (app->GetPrepSetShot(p) != idx[0]) continue;
        RString name;
        app->GetPrepSetName(p, name);
        if (name.Cmp(want) == 0) return MakePrepSetBinding(fizlet, p, at);
    }
    return nullptr;
}

FzlRef* CvxShotPrepListThing::OpNew() {
    CvxI* app = fizlet ? fizlet->cvx : nullptr;
    const int s = idx[0];
    if (!app || s < 0 || s >= app->NShot()) {
        if (fizlet) fizlet->ExecError("object index out of range", line);
        return nullptr;
    }
    // The settings being edited belong to the current set until a new one
    // takes over: keep them there first.
    const int current = app->GetCurrentPrepSet(s);
    if (current >= 0) app->SaveAsPrepSet(s, current);
    const int made = app->NewPrepSet(s, kNewPrepSetName);
    if (made < 0) return nullptr;
    app->SaveAsPrepSet(s, made);
    app->SetCurrentPrepSet(s, made);
    return MakePrepSetBinding(fizlet, made, line);
}
