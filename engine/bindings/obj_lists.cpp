// The object lists ("Obj", "Cam", a shot's objects) and the check lines of
// an object. The camera and shot lists scan the objects in index order on
// every access: bindings keep no scene data.

#include <cmath>
#include <cstring>

#include "engine/bindings/binding_support.h"
#include "engine/bindings/obj_bindings.h"
#include "engine/scene/handles.h"
#include "engine/scenedb/cvxi.h"
#include "engine/script/fizlet.h"
#include "engine/script/values.h"

namespace {

// The object index of the i-th (0-based) object that qualifies, -1 when none.
template <typename Pred>
int NthObject(CvxI* app, int i, Pred qualifies) {
    if (!app) return -1;
    const int n = app->NObj();
    // i drops by one only at an object that qualifies, because the left side of the test is
    // evaluated first. With cameras at 0, 3 and 5 and i = 1, object 0 takes i down to 0 and object
    // 3 is returned.
    for (int o = 0; o < n; ++o)
        if (qualifies(o) && i-- == 0) return o;
    return -1;
}

template <typename Pred>
int CountObjects(CvxI* app, Pred qualifies) {
    if (!app) return 0;
    int count = 0;
    const int n = app->NObj();
    for (int o = 0; o < n; ++o)
        if (qualifies(o)) ++count;
    return count;
}

}  // namespace

// Turns the -1 that NthObject gives for no match, or a failed creation, into a null binding.
FzlRef* MakeObjBinding(Fizlet* f, int o, int line) { return o >= 0 ? new CvxObjThing(f, line, o) : nullptr; }

// ---- "Obj" ----

CvxObjListThing::CvxObjListThing(Fizlet* f, int at)
    : CvxEntityListThing(f, at, kBindObjList, -1, kClassObject, kObjUserAttrs) {}

int CvxObjListThing::Count() { return fizlet && fizlet->cvx ? fizlet->cvx->NObj() : 0; }
FzlRef* CvxObjListThing::MakeElem(int i, int at) { return new CvxObjThing(fizlet, at, i); }
void CvxObjListThing::EntityName(int i, RString& out) { fizlet->cvx->GetObjName(i, out); }

// ---- "Cam" ----

CvxCamListThing::CvxCamListThing(Fizlet* f, int at) : CvxEntityListThing(f, at, kBindCamList) {}

// Uses the same test as MakeElem below. The two must agree, or a position below the count could
// find no camera.
int CvxCamListThing::Count() {
    CvxI* app = fizlet ? fizlet->cvx : nullptr;
    return CountObjects(app, [app](int o) { return app->GetObjIsCamera(o); });
}

FzlRef* CvxCamListThing::MakeElem(int i, int at) {
    CvxI* app = fizlet->cvx;
    return MakeObjBinding(fizlet, NthObject(app, i, [app](int o) { return app->GetObjIsCamera(o); }), at);
}

// Looks a camera up by name. A key that is not a string is an error, but a name that no camera has
// gives null without a message. If several cameras share the name, the lowest object index wins.
FzlRef* CvxCamListThing::Assoc(FzlRef* key, int at) {
    FzlRef* k = BindingValue(key);
    if (!k || k->Kind() != kFzlString) {
        if (fizlet) fizlet->ExecError("bad associative key", at);
        return nullptr;
    }
    CvxI* app = fizlet ? fizlet->cvx : nullptr;
    if (!app) return nullptr;
    RString want;
    k->Str(want);
    const int n = app->NObj();
    for (int o = 0; o < n; ++o) {
        RString name;
        app->GetObjName(o, name);
        // An object of that name that is not a camera is passed over, and the search goes on to
        // later ones.
        if (name.Cmp(want) == 0 && app->GetObjIsCamera(o)) return new CvxObjThing(fizlet, at, o);
    }
    return nullptr;
}

FzlRef* CvxCamListThing::OpNew() {
    if (!fizlet || !fizlet->cvx) return nullptr;
    return MakeObjBinding(fizlet, fizlet->cvx->NewCamera(), line);
}

// ---- A shot's objects ----

CvxShotObjListThing::CvxShotObjListThing(Fizlet* f, int at, int shot)
    : CvxEntityListThing(f, at, kBindShotObjList, shot) {}

int CvxShotObjListThing::Count() {
    CvxI* app = fizlet ? fizlet->cvx : nullptr;
    const int s = idx[0];
    // Membership goes by the shot alone; cameras are not filtered out. MakeElem below repeats the
    // test and must match it.
    return CountObjects(app, [app, s](int o) { return app->GetObjShot(o) == s; });
}

FzlRef* CvxShotObjListThing::MakeElem(int i, int at) {
    CvxI* app = fizlet->cvx;
    const int s = idx[0];
    return MakeObjBinding(fizlet, NthObject(app, i, [app, s](int o) { return app->GetObjShot(o) == s; }), at);
}

FzlRef* CvxShotObjListThing::OpNew() {
    CvxI* app = fizlet ? fizlet->cvx : nullptr;
    // The list only holds a shot index, so it is checked again here before an object is made, and
    // a refusal leaves the scene as it was.
    if (!app || idx[0] < 0 || idx[0] >= app->GetSafeCount(kClassShot)) {
        if (fizlet) fizlet->ExecError("object index out of range", line);
        return nullptr;
    }
    const Pint o = app->NewObj(1);
    if (o < 0) return nullptr;
    // The new object first joins the shot, then gets the shot's camera as its parent.
    // AdjustCoarseConfig comes last, when both links are in place.
    app->SetObjShot(o, idx[0]);
    app->SetObjParent(o, app->GetShotCamera(idx[0]));
    app->AdjustCoarseConfig(o);
    return MakeObjBinding(fizlet, o, line);
}

// ---- Check lines ----

CvxChecklineListThing::CvxChecklineListThing(Fizlet* f, int at, int object)
    : CvxEntityListThing(f, at, kBindChecklineList, object) {}

int CvxChecklineListThing::Count() {
    CvxI* app = fizlet ? fizlet->cvx : nullptr;
    // An object index that is out of range counts as having no check lines, without an error.
    if (!app || idx[0] < 0 || idx[0] >= app->NObj()) return 0;
    return app->NCheck(idx[0]);
}

FzlRef* CvxChecklineListThing::MakeElem(int i, int at) {
    return new CvxChecklineThing(fizlet, at, idx[0], i);
}

FzlRef* CvxChecklineListThing::OpNew() {
    CvxI* app = fizlet ? fizlet->cvx : nullptr;
    if (!app || !BindingIndexInRange(*fizlet, kClassObject, idx[0], line)) return nullptr;
    const int c = app->NewCheck(idx[0]);
    return c >= 0 ? new CvxChecklineThing(fizlet, 0, idx[0], c) : nullptr;
}

CvxChecklineThing::CvxChecklineThing(Fizlet* f, int at, int object, int check)
    : CvxBindingThing(f, at, kBindCheckline, object, check) {}

// A binding left behind by deletions (of the object or of check lines)
// reads and writes nothing.
bool CvxChecklineThing::InRange(int at) {
    CvxI* app = fizlet ? fizlet->cvx : nullptr;
    // The object index is tested before the check index because NCheck needs a valid object. The
    // order of the conditions must stay.
    if (app && idx[0] >= 0 && idx[0] < app->NObj() && idx[1] >= 0 && idx[1] < app->NCheck(idx[0]))
        return true;
    if (fizlet) fizlet->ExecError("object index out of range", at);
    return false;
}

FzlRef* CvxChecklineThing::Attr(const char* name, int at) {
    if (!name || !InRange(at)) return nullptr;
    CvxI* app = fizlet->cvx;
    if (!std::strcmp(name, "type")) return NewFzlDbl(fizlet, app->GetCheckType(idx[0], idx[1]), at);
    const bool begin = !std::strcmp(name, "beginning");
    // Both names share one path: end 0 is the beginning and end 1 the ending, here and in SetAttr.
    if (begin || !std::strcmp(name, "ending")) {
        PoinT p;
        app->GetCheckEnd(idx[0], idx[1], begin ? 0 : 1, p);
        return NewFzlPoint(fizlet, p, at);
    }
    fizlet->ExecError("No such attribute", at);
    return nullptr;
}

// Returns 1 only after a write. A known name with no value, or an end given something other than a
// point, falls through to the same error as an unknown name.
int CvxChecklineThing::SetAttr(const char* name, FzlRef* v, FzlRef*) {
    if (!name || !InRange(line)) return 0;
    CvxI* app = fizlet->cvx;
    FzlRef* value = BindingValue(v);
    if (!std::strcmp(name, "type") && value) {
        app->SetCheckType(idx[0], idx[1], ScriptInt(value->Dbl()));
        return 1;
    }
    const bool begin = !std::strcmp(name, "beginning");
    if ((begin || !std::strcmp(name, "ending")) && value && value->Kind() == kFzlPoint) {
        double c[2] = {0, 0};
        value->Components(c);
        app->SetCheckEnd(idx[0], idx[1], begin ? 0 : 1, PoinT(c[0], c[1]));
        return 1;
    }
    fizlet->ExecError("No such attribute", line);
    return 0;
}

// Returns 0 when the line is no longer in range, after InRange has reported it, and deletes
// nothing.
int CvxChecklineThing::OpDelete() {
    if (!InRange(line)) return 0;
    fizlet->cvx->DeleteCheck(idx[0], idx[1]);
    return 1;
}
