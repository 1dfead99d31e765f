// The phase list and one phase's binding: its graph flags, its parameters by
// script name (signed by the axis mode, with key state for animated ones),
// its tracker selection and input connections, then the phases table.

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "engine/bindings/binding_support.h"
#include "engine/bindings/obj_bindings.h"
#include "engine/bindings/phase_bindings.h"
#include "engine/bindings/trk_bindings.h"
#include "engine/phases/phase.h"
#include "engine/scene/handles.h"
#include "engine/scene/key_accessor.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/node.h"
#include "engine/script/fizlet.h"
#include "engine/script/values.h"

namespace {

// Passed to both base constructors and to GetUAttr and SetUAttr, so the lists and the single phase
// must go on sharing this one value.
constexpr int kPhaseUserAttrs = 12;
// The attribute under which the main object's id is read and written when GetPhase yields no phase
// object.
constexpr int kPhaseMainObjAttr = 9;
// Used as a case label beside kNodeList, kTypeInt, kTypeDouble and kTypeString when switching on
// GetSafeType, so it must differ from all of them.
constexpr int kStoredRUID = 32;

using BindingArgs::Is;

// The index a binding of the class holds, -1 for any other value or none.
int BoundIndex(FzlRef* v, const char* className) {
    // The cast gives null for a null value as well as for a non-binding, so the class name is only
    // asked of a real binding. Callers cannot tell a value of the wrong class from no value: both
    // come back as -1.
    auto* b = dynamic_cast<CvxBindingThing*>(BindingValue(v));
    return b && Is(b->ClassName(), className) ? b->idx[0] : -1;
}

// Writes out only on success. args[i] is read without a bounds check, so callers test the argument
// count earlier in the same && chain; keep that order.
bool NumberArg(Tab<FzlRef*>& args, int i, double& out) {
    FzlRef* v = BindingValue(args[i]);
    if (!v || v->Kind() != kFzlNumber) return false;
    out = v->Dbl();
    return true;
}

// Without an axis mode cell the mode is 0. Parameter names and signs both depend on the mode, so a
// lookup and the sign that follows it must use the same value.
int AxisMode(Fizlet& fz) { return ScriptInt(fz.axisModeCell ? fz.axisModeCell->Dbl() : 0); }

// What a matched script name asks for: the parameter's value, whether it has a key at the current
// frame, or that key's type.
enum class ParMode { kValue, kIsKeyed, kKeyType };

// Parameter i of the phase whose script name (with a key-state suffix for
// an animated one) is name; -1 when none is.
int FindParam(Phase& p, const char* name, int axisMode, ParMode& mode) {
    // Names are fetched anew on each call because they vary with the axis mode. Matching is exact
    // and case-sensitive, and the lowest matching index wins. On -1 mode is left as the caller set
    // it.
    const int n = p.NPar();
    for (int i = 0; i < n; ++i) {
        RString s;
        p.GetParName(i, s, axisMode);
        const std::string par = static_cast<const char*>(s);
        if (par == name) {
            mode = ParMode::kValue;
            return i;
        }
        // Only animated parameters answer to the suffixed names. If parameter 2 is animated and
        // named "dist", then "distIsKeyed" returns 2 with kIsKeyed and "distKeyType" returns 2
        // with kKeyType.
        if (!p.IsAnimPar(i)) continue;
        if (par + "IsKeyed" == name) {
            mode = ParMode::kIsKeyed;
            return i;
        }
        if (par + "KeyType" == name) {
            mode = ParMode::kKeyType;
            return i;
        }
    }
    return -1;
}

}  // namespace

// Turning a negative index into null lets callers pass on the result of an input lookup or a clone
// without testing it first.
FzlRef* MakePhaseBinding(Fizlet* f, int p, int line) {
    return p >= 0 ? new CvxPhaseThing(f, line, p) : nullptr;
}

// ---- "Phase" ----

CvxPhaseListThing::CvxPhaseListThing(Fizlet* f, int at)
    : CvxEntityListThing(f, at, kBindPhaseList, -1, kClassPhase, kPhaseUserAttrs) {}

// With no fizlet or no scene the list is empty, which makes Elem refuse every index before it
// builds anything.
int CvxPhaseListThing::Count() { return fizlet && fizlet->cvx ? fizlet->cvx->NPhase() : 0; }

// Script indices start at 1 while phases are stored from 0. With three phases, 1 gives phase 0 and
// 3 gives phase 2; 0 and 4 raise the error and yield null.
FzlRef* CvxPhaseListThing::Elem(int i, int at) {
    if (i < 1 || i > Count()) {
        if (fizlet) fizlet->ExecError("phase index out of range", at);
        return nullptr;
    }
    return MakeElem(i - 1, at);
}

FzlRef* CvxPhaseListThing::MakeElem(int i, int at) { return new CvxPhaseThing(fizlet, at, i); }
void CvxPhaseListThing::EntityName(int i, RString& out) { fizlet->cvx->GetPhaseName(i, out); }

// ---- One phase ----

CvxPhaseThing::CvxPhaseThing(Fizlet* f, int at, int phase)
    : CvxEntityThing(f, at, kBindPhase, kClassPhase, phase, kPhaseUserAttrs, kPhaseAttrTable,
                     &Fizlet::pendPhases) {}

// Names resolve in a fixed order: built-in attributes, user attributes, the phase's parameters,
// then the table. An earlier stage hides a same-named entry in a later one, so a parameter called
// "isRoot" could not be read here.
FzlRef* CvxPhaseThing::Attr(const char* name, int at) {
    if (!fizlet || !fizlet->cvx || !name || !BindingIndexInRange(*fizlet, nodeClass, index, at))
        return nullptr;
    if (FzlRef* v = OwnAttr(name, at)) return v;
    FzlRef* v = nullptr;
    if (fizlet->GetUAttr(name, kClassPhase, index, kPhaseUserAttrs, v)) return v;
    bool handled = false;
    // The flag is needed because null alone is ambiguous: a parameter whose stored type has no
    // script value also returns null, and that must end the search instead of reaching the table.
    FzlRef* par = ParamGet(name, at, handled);
    if (handled) return par;
    return fizlet->SharedGet(name, kPhaseAttrTable, at, kClassPhase, index, -1);
}

// Follows the same order as Attr, so that a name is written where it is read. A nonzero result
// means the assignment was taken.
int CvxPhaseThing::SetAttr(const char* name, FzlRef* v, FzlRef* target) {
    if (!fizlet || !fizlet->cvx || !name || !BindingIndexInRange(*fizlet, nodeClass, index, line)) return 0;
    if (int done = OwnSetAttr(name, v, target)) return done;
    if (fizlet->SetUAttr(name, v, kClassPhase, index, kPhaseUserAttrs)) return 1;
    bool handled = false;
    const int r = ParamSet(name, v, handled);
    if (handled) return r;
    return fizlet->SharedSet(v, target, name, kPhaseAttrTable, line, kClassPhase, index, -1);
}

// Relies on Attr having checked the fizlet, the scene and the index. Null tells Attr to try the
// next stage.
FzlRef* CvxPhaseThing::OwnAttr(const char* name, int at) {
    CvxI* app = fizlet->cvx;
    const int p = index;
    auto num = [&](double d) { return NewFzlDbl(fizlet, d, at); };
    auto text = [&](const RString& s) { return NewFzlStr(fizlet, static_cast<const char*>(s), at); };
    if (Is(name, "kindName")) {
        RString s;
        app->GetPhaseKindName(p, s);
        return text(s);
    }
    if (Is(name, "rawKindName")) {
        RString s;
        app->GetKindName(app->GetPhaseKind(p), s);
        return text(s);
    }
    if (Is(name, "mainObj")) {
        // The unique_ptr frees the phase object when the block ends, so nothing taken from it by
        // pointer may outlive this scope.
        std::unique_ptr<Phase> ph(app->GetPhase(p));
        Pint o = -1;
        if (ph) {
            o = ph->MainObj();
        } else {
            // Without a phase object the stored id is resolved instead. An id of 0 means no main
            // object and becomes index -1.
            const int64_t id = app->GetRUID(kClassPhase, p, kPhaseMainObjAttr);
            o = id ? app->FindObj(id) : -1;
        }
        return MakeObjBinding(fizlet, o, at);
    }
    if (Is(name, "isRoot")) return num(app->GetRootPhase() == p ? 1 : 0);
    if (Is(name, "isSel") || Is(name, "isSelected")) return num(app->IsPhaseSel(p) ? 1 : 0);
    // Reads the same pending set that assigning willDelete changes; until that set is acted on,
    // the phase is still there to be queried.
    if (Is(name, "willDelete")) return num(fizlet->TestPending(fizlet->pendPhases, p) ? 1 : 0);
    return nullptr;
}

int CvxPhaseThing::OwnSetAttr(const char* name, FzlRef* v, FzlRef*) {
    CvxI* app = fizlet->cvx;
    const int p = index;
    FzlRef* value = BindingValue(v);
    // Handled ahead of the number test because its value is a binding. Any value that is not a
    // "CvxObj" binding gives -1, which clears the main object.
    if (Is(name, "mainObj")) {
        const int o = BoundIndex(value, "CvxObj");
        // An object that is gone has no id: taking it would drop the main object.
        if (o >= 0 && !BindingIndexInRange(*fizlet, kClassObject, o, line)) return 0;
        // Mirrors the two paths of the getter; the fallback stores 0 for no object, which the
        // getter reads back as -1.
        std::unique_ptr<Phase> ph(app->GetPhase(p));
        if (ph)
            ph->SetMainObj(o);
        else
            app->SetRUID(o < 0 ? 0 : app->GetObjID(o), kClassPhase, p, kPhaseMainObjAttr);
        return 1;
    }
    // The remaining names take a number; anything else goes on to the table.
    if (!value || value->Kind() != kFzlNumber) return 0;
    const int n = ScriptInt(value->Dbl());
    // Zero clears the root only if this phase holds it. With phase 4 as root, assigning 0 on phase
    // 2 changes nothing, while assigning 0 on phase 4 leaves no root.
    if (Is(name, "isRoot")) {
        if (n != 0)
            app->SetRootPhase(p);
        else if (app->GetRootPhase() == p)
            app->SetRootPhase(-1);
        return 1;
    }
    // Exactly 1 makes this phase the sole selection, another nonzero value such as 2 adds it to
    // the selection, and 0 removes it. The clearing has to come first or it would drop the phase
    // just selected.
    if (Is(name, "isSel")) {
        if (n == 1) app->ClearPhaseSel();
        app->SetPhaseSel(p, n != 0);
        return 1;
    }
    // Unlike isSel, this leaves the other phases' selection alone for every value.
    if (Is(name, "isSelected")) {
        app->SetPhaseSel(p, n != 0);
        return 1;
    }
    // A script can only clear the flag. A nonzero value is accepted without effect, and returning
    // 1 keeps the name from reaching its read-only row in the table.
    if (Is(name, "hasBeenRun")) {
        if (n == 0) app->SetPhaseHasBeenRun(p, 0);
        return 1;
    }
    if (Is(name, "willDelete")) {
        fizlet->SetPending(fizlet->pendPhases, p, n != 0);
        return 1;
    }
    return 0;
}

// ---- Parameters by script name ----

FzlRef* CvxPhaseThing::ParamGet(const char* name, int at, bool& handled) {
    // When there is no phase object or no matching name, handled keeps the caller's false and the
    // lookup moves on.
    CvxI* app = fizlet->cvx;
    std::unique_ptr<Phase> ph(app->GetPhase(index));
    if (!ph) return nullptr;
    const int axisMode = AxisMode(*fizlet);
    ParMode mode = ParMode::kValue;
    const int i = FindParam(*ph, name, axisMode, mode);
    if (i < 0) return nullptr;
    handled = true;
    // Parameter i is stored at attribute kPhaseParamBase + i, so the index found by name also
    // locates the stored data and its type.
    const int attr = kPhaseParamBase + i;
    // The sign is applied on reading and again on writing. With a sign of -1, a stored 5 reads as
    // -5, and assigning -5 stores 5 again.
    const double s = ph->GetParSign(i, axisMode);
    const int frame = fizlet->Frame();
    switch (app->GetSafeType(kClassPhase, index, attr)) {
        case kNodeList: {
            KeyAccessor k(1, app, kClassPhase, index, attr);
            // A negative key index means no key at this frame: IsKeyed then reads 0 and KeyType
            // reads -1. The value itself is available at any frame, keyed or not.
            const int key = k.KeyIdx(frame);
            if (mode == ParMode::kIsKeyed) return NewFzlDbl(fizlet, key >= 0 ? 1 : 0, at);
            if (mode == ParMode::kKeyType) return NewFzlDbl(fizlet, key >= 0 ? k.GetKeyType(key) : -1, at);
            return NewFzlDbl(fizlet, k.GetDbl(frame) * s, at);
        }
        case kTypeInt:
            return NewFzlDbl(fizlet, ph->GetParI(i), at);
        case kTypeDouble:
            return NewFzlDbl(fizlet, ph->GetParD(i) * s, at);
        case kTypeString: {
            RString out;
            ph->GetParS(i, out);
            return NewFzlStr(fizlet, static_cast<const char*>(out), at);
        }
        case kStoredRUID: {
            // The id goes out as decimal text because a script number is a double, which cannot
            // hold every 64-bit integer exactly. The longest value takes 20 characters and the
            // terminator, so 32 is enough.
            char buf[32];
            std::snprintf(buf, sizeof buf, "%" PRId64,
                          static_cast<int64_t>(app->GetRUID(kClassPhase, index, attr)));
            return NewFzlStr(fizlet, buf, at);
        }
        default:
            return nullptr;
    }
}

int CvxPhaseThing::ParamSet(const char* name, FzlRef* v, bool& handled) {
    CvxI* app = fizlet->cvx;
    std::unique_ptr<Phase> ph(app->GetPhase(index));
    if (!ph) return 0;
    const int axisMode = AxisMode(*fizlet);
    ParMode mode = ParMode::kValue;
    const int i = FindParam(*ph, name, axisMode, mode);
    if (i < 0) return 0;
    // Set before the value is examined, so a null value on a known parameter fails here with 0 and
    // does not go on to the table.
    handled = true;
    FzlRef* value = BindingValue(v);
    if (!value) return 0;
    const int attr = kPhaseParamBase + i;
    const double s = ph->GetParSign(i, axisMode);
    const int frame = fizlet->Frame();
    switch (app->GetSafeType(kClassPhase, index, attr)) {
        case kNodeList: {
            KeyAccessor k(1, app, kClassPhase, index, attr);
            const int key = k.KeyIdx(frame);
            if (mode == ParMode::kIsKeyed) {
                if (ScriptInt(value->Dbl()) == 0) {
                    // An emptied channel gets its default key back, as the
                    // phase's own key deletion leaves it.
                    if (key >= 0) k.DeleteKeys(frame, 0, 1);
                } else {
                    // Keys the frame with the value the channel already has there. Both calls use
                    // the stored, unsigned-by-axis form, so multiplying by s here would flip the
                    // value.
                    k.SetKeyDbl(frame, k.GetDbl(frame));
                }
            } else if (mode == ParMode::kKeyType) {
                // With no key at this frame there is nothing to change, yet the assignment still
                // counts as done.
                if (key >= 0) k.SetKeyType(key, ScriptInt(value->Dbl()));
            } else {
                k.SetKeyDbl(frame, value->Dbl() * s);
            }
            return 1;
        }
        case kTypeInt:
            ph->SetParI(i, ScriptInt(value->Dbl()));
            return 1;
        case kTypeDouble:
            ph->SetParD(i, value->Dbl() * s);
            return 1;
        case kTypeString: {
            RString t;
            value->Str(t);
            ph->SetParS(i, static_cast<const char*>(t));
            return 1;
        }
        case kStoredRUID: {
            RString t;
            value->Str(t);
            // strtoll stops at the first non-digit: "12ab" stores 12, and text with no leading
            // number stores 0.
            app->SetRUID(std::strtoll(static_cast<const char*>(t), nullptr, 10), kClassPhase, index, attr);
            return 1;
        }
        default:
            return 0;
    }
}

// ---- Methods ----

FzlRef* CvxPhaseThing::FunEval(const char* name, Tab<FzlRef*>& args, int at) {
    // The range is tested here without raising an error; a stale index, like an unknown method,
    // falls to the base class.
    if (fizlet && fizlet->cvx && name && index >= 0 && index < fizlet->cvx->NPhase()) {
        bool handled = false;
        FzlRef* r = Method(name, args, at, handled);
        if (handled) return r;
    }
    return FzlRef::FunEval(name, args, at);
}

FzlRef* CvxPhaseThing::Method(const char* name, Tab<FzlRef*>& args, int at, bool& handled) {
    CvxI* app = fizlet->cvx;
    const int p = index;
    const int argc = args.Count();
    double d = 0;
    auto num = [&](double x) { return NewFzlDbl(fizlet, x, at); };
    // Assumed true so that each return below counts as handled, even one giving null. A call whose
    // name, argument count or argument types do not fit drops through every test to the end, where
    // it is reset.
    handled = true;

    if (Is(name, "TkIsSelected") && argc == 1) {
        const int t = BoundIndex(args[0], "CvxTrk");
        if (t >= 0) {
            std::unique_ptr<Phase> ph(app->GetPhase(p));
            return num(ph && ph->GetParIsSelected(t) ? 1 : 0);
        }
    }
    if (Is(name, "TkSetSelected") && argc == 2 && NumberArg(args, 1, d)) {
        const int t = BoundIndex(args[0], "CvxTrk");
        // A tracker that is gone would join the selection as an entry naming none.
        if (t >= 0 && !BindingIndexInRange(*fizlet, kClassTracker, t, at)) return nullptr;
        if (t >= 0) {
            std::unique_ptr<Phase> ph(app->GetPhase(p));
            if (ph) ph->SetParSelected(t, ScriptInt(d) != 0);
            return nullptr;
        }
    }
    if (Is(name, "TkClearSelection") && argc == 0) {
        std::unique_ptr<Phase> ph(app->GetPhase(p));
        if (ph) ph->SetParClearSelection();
        return nullptr;
    }
    if (Is(name, "TkNSelected") && argc == 0) {
        std::unique_ptr<Phase> ph(app->GetPhase(p));
        return num(ph ? ph->GetParNSelected() : 0);
    }
    if (Is(name, "TkNthSelected") && argc == 1 && NumberArg(args, 0, d)) {
        // Outside 1 .. the selection's count there is no tracker: no value.
        std::unique_ptr<Phase> ph(app->GetPhase(p));
        return ph ? MakeTrkBinding(fizlet, ph->GetParSelected(ZeroBased(ScriptInt(d))), at) : nullptr;
    }
    if (Is(name, "NParam") && argc == 0) {
        std::unique_ptr<Phase> ph(app->GetPhase(p));
        // -1 marks a missing phase object, as distinct from a phase with 0 parameters.
        return num(ph ? ph->NPar() : -1);
    }
    if ((Is(name, "ParamName") || Is(name, "ParamSign")) && argc == 1 && NumberArg(args, 0, d)) {
        const bool sign = Is(name, "ParamSign");
        std::unique_ptr<Phase> ph(app->GetPhase(p));
        const int i = ZeroBased(ScriptInt(d));
        // A bad index raises no error: ParamSign answers 0 and ParamName an empty string.
        if (!ph || i < 0 || i >= ph->NPar()) {
            if (sign) return num(0);
            return NewFzlStr(fizlet, "", at);
        }
        const int axisMode = AxisMode(*fizlet);
        if (sign) return num(ph->GetParSign(i, axisMode));
        RString s;
        ph->GetParName(i, s, axisMode);
        return NewFzlStr(fizlet, static_cast<const char*>(s), at);
    }
    if (Is(name, "NInput") && argc == 0) return num(app->NPhaseInput(p));
    if (Is(name, "Input") && argc == 1 && NumberArg(args, 0, d)) {
        const int j = ZeroBased(ScriptInt(d));
        if (j < 0 || j >= app->NPhaseInput(p)) return nullptr;
        return MakePhaseBinding(fizlet, app->GetPhaseInputIndex(p, j), at);
    }
    if (Is(name, "SetInput") && argc == 2 && NumberArg(args, 0, d)) {
        const int j = ZeroBased(ScriptInt(d));
        // Inputs are filled in order: a slot far past the last one would
        // grow the record's input table to that size.
        int slots = app->NPhaseInput(p) + 1;
        // The limit is one past the connected inputs, or the phase's own input count if larger.
        // With 2 connected and NInput() of 2, slots is 3 and j may be 0 to 2; with NInput() of 5,
        // j may reach 4. Other slots are ignored.
        if (std::unique_ptr<Phase> ph{app->GetPhase(p)}; ph && ph->NInput() > slots) slots = ph->NInput();
        if (j >= 0 && j < slots) {
            // Anything but a binding of an existing phase writes id 0 into the slot, which is how
            // a script disconnects an input without deleting it.
            const int from = BoundIndex(args[1], "CvxPhase");
            app->SetPhaseInputID(p, j, from >= 0 && from < app->NPhase() ? app->GetPhaseID(from) : 0);
        }
        return nullptr;
    }
    if (Is(name, "DeleteInput") && argc == 1 && NumberArg(args, 0, d)) {
        const int j = ZeroBased(ScriptInt(d));
        if (j >= 0 && j < app->NPhaseInput(p)) app->DeletePhaseInput(p, j);
        return nullptr;
    }
    if (Is(name, "Clone") && argc == 0) return MakePhaseBinding(fizlet, app->ClonePhase(p), at);

    // Sends FunEval on to the base class's handling of the name.
    handled = false;
    return nullptr;
}

// ---- The phases table ----

const ExposedAttrSpec kPhaseAttrTable[] = {
    {"nm", 0, 0, -1, 0},
    {"kind", 0, 1, -1, 0},
    {"uniqueID", kAttrReadOnly, 2, -1, 0},
    {"hasBeenRun", kAttrReadOnly, 3, -1, 0},
    {"position", 0, 5, -1, 0},
    {"size", 0, 6, -1, 0},
    {"color", 0, 7, -1, 0},
    {"note", 0, 8, -1, 0},
    {nullptr, 0, 0, 0, 0},
};
