// Blips of a shot frame and the hierarchy children of an object. Every
// access reads the shot's stored list; a setting is read-modify-write of the
// whole 32-byte record.

#include <cmath>

#include "engine/autotrack/blip.h"
#include "engine/bindings/binding_support.h"
#include "engine/bindings/blip_bindings.h"
#include "engine/bindings/obj_bindings.h"
#include "engine/bindings/trk_bindings.h"
#include "engine/scene/handles.h"
#include "engine/scenedb/cvxi.h"
#include "engine/script/fizlet.h"
#include "engine/script/values.h"

namespace {

using BindingArgs::Is;

// A scene binding of the named class, or null.
CvxBindingThing* BindingOf(FzlRef* v, const char* className) {
    // A null v casts to null, so callers may pass one. Plain script values such as numbers fail
    // the cast before any class name is compared.
    auto* b = dynamic_cast<CvxBindingThing*>(v);
    return b && Is(b->ClassName(), className) ? b : nullptr;
}

// Links and object use -1 for "none" because 0 is a valid index, while trk uses 0, the same value
// SetAttr writes when the tracker is cleared. The type must start at 0 or above: Attr and SetAttr
// treat a negative type as no blip.
Blip NewBlipRecord() {
    Blip b{};
    b.trk = 0;
    b.uv = FPoint(0, 0);
    b.previous = -1;
    b.following = -1;
    b.type = 0;
    b.size = 0;
    b.amplitude = 0;
    b.obj = -1;
    return b;
}

// Saturates instead of letting the cast wrap: 40000 is stored as 32767, where a plain cast would
// give -25536.
int16_t TruncInt16(double d) {
    const int t = FzlTrunc(d);
    return static_cast<int16_t>(t < -32768 ? -32768 : t > 32767 ? 32767 : t);
}
// Saturates at both ends: -3 becomes 0, and 70000 becomes 65535 where a plain cast would give
// 4464.
uint16_t ClampUint16(int t) { return static_cast<uint16_t>(t < 0 ? 0 : t > 65535 ? 65535 : t); }

}  // namespace

// ---- The blip list ----

CvxBlipListThing::CvxBlipListThing(Fizlet* f, int at, int shot)
    : CvxBindingThing(f, at, kBindBlipList, shot) {}

// Asked afresh at the interpreter's current frame on each call, so the same list object can change
// length when the frame changes. Without a store it is 0, which makes Elem refuse every index.
int CvxBlipListThing::Count() {
    return fizlet && fizlet->cvx ? fizlet->cvx->NBlip(idx[0], fizlet->Frame()) : 0;
}

FzlRef* CvxBlipListThing::Elem(int i, int at) {
    // Script indices start at 1. A null fizlet or store gives a count of 0, so this test also
    // guards the dereference below.
    if (i < 1 || i > Count()) {
        if (fizlet) fizlet->ExecError("blip index out of range", at);
        return nullptr;
    }
    // The current frame is fixed into the element here, and the index becomes zero-based: script
    // index 1 is stored as blip 0.
    return new CvxBlipThing(fizlet, at, idx[0], fizlet->Frame(), i - 1);
}

FzlRef* CvxBlipListThing::OpNew() {
    if (!fizlet || !fizlet->cvx) return nullptr;
    // Read once, so the record is added on the same frame that the returned binding refers to.
    const int f = fizlet->Frame();
    return new CvxBlipThing(fizlet, line, idx[0], f, fizlet->cvx->AddBlip(idx[0], f, NewBlipRecord()));
}

FzlRef* CvxBlipListThing::FunEval(const char* name, Tab<FzlRef*>& args, int at) {
    // Both names take no arguments. A call with arguments, or without a store, falls through to
    // the base class.
    if (fizlet && fizlet->cvx && args.Count() == 0) {
        if (Is(name, "Reset")) {
            fizlet->cvx->ResetBlips(idx[0], fizlet->Frame());
            return nullptr;
        }
        if (Is(name, "ResetAll")) {
            fizlet->cvx->ResetBlips(idx[0], -1);
            return nullptr;
        }
    }
    return FzlRef::FunEval(name, args, at);
}

// ---- One blip ----

CvxBlipThing::CvxBlipThing(Fizlet* f, int at, int shot, int frame, int blip)
    : CvxBindingThing(f, at, kBindBlip, shot, frame, blip) {}

FzlRef* CvxBlipThing::Attr(const char* name, int at) {
    if (!fizlet || !fizlet->cvx || !name) return nullptr;
    CvxI* app = fizlet->cvx;
    const int shot = idx[0], frame = idx[1], i = idx[2];
    // An index past the count is an error, but one equal to the count gives null quietly further
    // down. With 3 blips, indices 0 to 2 can be read, 3 gives null and 4 reports the error.
    if (i > app->NBlip(shot, frame)) {
        fizlet->ExecError("object index out of range", 0);
        return nullptr;
    }
    Blip b{};
    if (!app->GetBlip(shot, frame, i, b) || i == app->NBlip(shot, frame) || b.type < 0) return nullptr;
    auto num = [&](double d) { return NewFzlDbl(fizlet, d, 0); };
    // The record holds the tracker's ID rather than its index, so the index is looked up on each
    // read. SetAttr does the reverse with GetTrackerID.
    if (Is(name, "trk")) return MakeTrkBinding(fizlet, app->FindIndexByRUID(b.trk, kClassTracker, kTkID), at);
    if (Is(name, "obj")) return b.obj >= 0 ? MakeObjBinding(fizlet, b.obj, at) : nullptr;
    // A link is a bare index into the neighbouring frame's list. On frame 10, a previous of 4
    // means blip 4 of frame 9, whose "number" reads 5.
    if (Is(name, "previous"))
        return b.previous >= 0 ? new CvxBlipThing(fizlet, at, shot, frame - 1, b.previous) : nullptr;
    if (Is(name, "following"))
        return b.following >= 0 ? new CvxBlipThing(fizlet, at, shot, frame + 1, b.following) : nullptr;
    if (Is(name, "uv")) return NewFzlPoint(fizlet, PoinT(b.uv.x, b.uv.y), 0);
    if (Is(name, "type")) return num(b.type);
    if (Is(name, "size")) return num(b.size);
    // Stored as a 16-bit fraction of full scale: 13107 reads as 0.2 and 65535 as 1.
    if (Is(name, "amplitude")) return num(b.amplitude / 65535.0);
    if (Is(name, "number")) return num(i + 1);
    if (Is(name, "frame")) return num(frame);
    return nullptr;
}

int CvxBlipThing::SetAttr(const char* name, FzlRef* value, FzlRef*) {
    if (!fizlet || !fizlet->cvx || !name) return 0;
    CvxI* app = fizlet->cvx;
    const int shot = idx[0], frame = idx[1], i = idx[2];
    Blip b{};
    // Loads the whole record first, so the fields that are not being set survive the write at the
    // end. Unlike Attr, an index out of range returns 0 here without reporting an error.
    if (i >= app->NBlip(shot, frame) || !app->GetBlip(shot, frame, i, b) || b.type < 0) return 0;
    FzlRef* v = BindingValue(value);
    const bool isNumber = v && v->Kind() == kFzlNumber;
    if (Is(name, "trk") || Is(name, "obj")) {
        const bool trk = Is(name, "trk");
        // A null value is allowed and clears the field. Anything else has to be a binding of the
        // matching class.
        CvxBindingThing* other = v ? BindingOf(v, trk ? "CvxTrk" : "CvxObj") : nullptr;
        if (v && !other) {
            fizlet->ExecError("not an object", 0);
            return 0;
        }
        if (trk)
            b.trk = other ? static_cast<int64_t>(app->GetTrackerID(other->idx[0])) : 0;
        else
            b.obj = static_cast<int16_t>(other ? other->idx[0] : -1);
    } else if (Is(name, "previous") || Is(name, "following")) {
        const bool prev = Is(name, "previous");
        int32_t link = -1;
        if (v) {
            CvxBindingThing* other = BindingOf(v, "CvxBlip");
            if (!other) {
                fizlet->ExecError("object not a blip", 0);
                return 0;
            }
            if (other->idx[0] != shot) {
                fizlet->ExecError("blip is on a different shot", 0);
                return 0;
            }
            // The frame of a link is not stored, since Attr rebuilds it as frame - 1 or frame + 1.
            // A blip from any other frame would therefore be read back as a different one. For a
            // blip on frame 10, previous accepts frame 9 and following accepts frame 11.
            if (other->idx[1] != frame + (prev ? -1 : 1)) {
                fizlet->ExecError("blip is on a different frame", 0);
                return 0;
            }
            link = other->idx[2];
        }
        (prev ? b.previous : b.following) = link;
    } else if (Is(name, "uv")) {
        double c[2];
        if (!v || v->Kind() != kFzlPoint || v->Components(c) != 2) return 0;
        b.uv = FPoint(static_cast<float>(c[0]), static_cast<float>(c[1]));
    } else if (Is(name, "type") && isNumber) {
        // Negative values are kept, and after one is stored both Attr and SetAttr treat the record
        // as absent.
        b.type = TruncInt16(v->Dbl());
    } else if (Is(name, "size") && isNumber) {
        b.size = ClampUint16(FzlTrunc(v->Dbl()));
    } else if (Is(name, "amplitude") && isNumber) {
        // The inverse of the scaling in Attr: 0.2 becomes 13107, and 1.5 is clamped to 65535.
        b.amplitude = ClampUint16(FzlRound(65535.0 * v->Dbl()));
    } else {
        // Unknown names, the read-only "number" and "frame", and non-numbers given to numeric
        // fields end here before anything is written.
        return 0;
    }
    app->SetBlip(shot, frame, i, b);
    return 1;
}

// ---- Hierarchy children ----

CvxArboChildrenListThing::CvxArboChildrenListThing(Fizlet* f, int at, int object)
    : CvxBindingThing(f, at, kBindArboChildrenList, object) {}

int CvxArboChildrenListThing::Count() {
    CvxI* app = fizlet ? fizlet->cvx : nullptr;
    // The object is held by index, so it is checked against the current object count before the
    // store is asked about its children.
    if (!app || idx[0] < 0 || idx[0] >= app->NObj()) return 0;
    return app->NObjArbChildren(idx[0]);
}

FzlRef* CvxArboChildrenListThing::Elem(int i, int at) {
    if (i < 1 || i > Count()) {
        if (fizlet) fizlet->ExecError("object index out of range", at);
        return nullptr;
    }
    return MakeObjBinding(fizlet, fizlet->cvx->GetObjArbChild(idx[0], i - 1), at);
}
