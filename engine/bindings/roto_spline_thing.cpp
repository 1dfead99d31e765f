// A shot's roto splines, one spline with its user attributes and table, its
// vertex list and one vertex. Script u coordinates are the store's divided
// by the shot's image aspect, so a square stays square in script units.
// Edits a done spline refuses are reported by the engine and not done.


#include "engine/bindings/binding_support.h"
#include "engine/bindings/flex_bindings.h"
#include "engine/bindings/obj_bindings.h"
#include "engine/bindings/shot_bindings.h"
#include "engine/scene/handles.h"
#include "engine/scenedb/cvxi.h"
#include "engine/script/fizlet.h"
#include "engine/script/values.h"

namespace {

using BindingArgs::Is;

// The list's member calls and the single spline's constructor both pass this count, so the two
// agree on how many user attributes a spline has.
constexpr int kSplineUserAttrs = 6;
constexpr const char* kSplineRange = "spline index out of range";
constexpr const char* kVertexRange = "spline vertex index out of range";

// An aspect of zero or less comes back as 1, so ScriptPoint can divide by the result and a
// position write can multiply by it without losing u.
double Aspect(CvxI* app, Spline s) {
    const double a = app->GetSplineAspect(s);
    return a > 0 ? a : 1;
}

// Only u is scaled. With an aspect of 2, a stored (1.0, 0.3) reaches the script as (0.5, 0.3); the
// vertex's SetAttr does the reverse.
FzlRef* ScriptPoint(Fizlet* f, const PoinT& p, double aspect, int at) {
    return NewFzlPoint(f, PoinT(p.x / aspect, p.y), at);
}

// The spline refuses edits (the engine reports it); true when it does.
bool Refuses(CvxI* app, Spline s) {
    if (!app->GetSplineDone(s)) return false;
    app->ReportLocked();
    return true;
}

}  // namespace

const ExposedAttrSpec kSplineAttrTable[] = {
    {"nm", 0, 3, -1, 0},     {"uniqueID", kAttrReadOnly, 7, -1, 0}, {"show", 0, 4, -1, 0},
    {"invert", 0, 11, -1, 0}, {"ignore", 0, 12, -1, 0},              {"isDone", 0, 8, -1, 0},
    {"color", 0, 9, -1, 0},  {nullptr, 0, 0, 0, 0},
};

// A negative index becomes no value, so callers can pass on the result of SplRef, NewSpline or
// CloneSpline without testing it first.
FzlRef* MakeSplineBinding(Fizlet* f, int i, int at) { return i >= 0 ? new CvxSplineThing(f, at, i) : nullptr; }

// ---- A shot's splines ----

CvxShotSplineListThing::CvxShotSplineListThing(Fizlet* f, int at, int shot)
    : CvxBindingThing(f, at, kBindShotSplineList, shot) {}

// Answers 0 when the engine instance is absent or the shot index is out of range. Elem depends on
// this: with a count of 0 it rejects every index before it touches cvx.
int CvxShotSplineListThing::Count() {
    if (!fizlet || !fizlet->cvx || idx[0] < 0 || idx[0] >= fizlet->cvx->NShot()) return 0;
    return fizlet->cvx->NSpline(idx[0]);
}

FzlRef* CvxShotSplineListThing::Elem(int i, int at) {
    if (!fizlet) return nullptr;
    // Scripts count from 1 and the engine from 0. In a shot with three splines, 1 to 3 are
    // accepted and 3 asks for slot 2.
    if (i < 1 || i > Count()) {
        fizlet->ExecError(kSplineRange, at);
        return nullptr;
    }
    return MakeSplineBinding(fizlet, fizlet->cvx->SplRef(idx[0], i - 1), at);
}

FzlRef* CvxShotSplineListThing::OpNew() {
    if (!fizlet || !fizlet->cvx || !BindingIndexInRange(*fizlet, kClassShot, idx[0], line)) return nullptr;
    return MakeSplineBinding(fizlet, fizlet->cvx->NewSpline(idx[0], 0, nullptr, nullptr), line);
}

FzlRef* CvxShotSplineListThing::FunEval(const char* name, Tab<FzlRef*>& args, int at) {
    FzlRef* out = nullptr;
    // When FunUAttr takes the call, its answer is final even if out is still null; other names go
    // on to the default member call.
    if (fizlet && name && fizlet->FunUAttr(name, kClassSpline, kSplineUserAttrs, args, out)) return out;
    return FzlRef::FunEval(name, args, at);
}

// ---- One spline ----

CvxSplineThing::CvxSplineThing(Fizlet* f, int at, int spline)
    : CvxEntityThing(f, at, kBindSpline, kClassSpline, spline, kSplineUserAttrs, kSplineAttrTable,
                     &Fizlet::pendSplines) {}

// Uses fizlet and cvx without testing them, so the caller must have done so. The enable attributes
// are read at the script's current frame, and an unknown name gives null.
FzlRef* CvxSplineThing::OwnAttr(const char* name, int at) {
    CvxI* app = fizlet->cvx;
    const Spline s = index;
    const int f = fizlet->Frame();
    auto num = [&](double d) { return NewFzlDbl(fizlet, d, 0); };
    if (Is(name, "shot")) return MakeShotBinding(fizlet, app->GetSplineShot(s), at);
    if (Is(name, "obj")) return MakeObjBinding(fizlet, app->GetSplineObj(s), at);
    if (Is(name, "vtx")) return new CvxSplineVtxListThing(fizlet, at, s);
    if (Is(name, "isEnabled")) return num(app->GetSplineEnable(s, f) ? 1 : 0);
    // Key index 0 is a real key, so the test is for 0 or more, not for non-zero.
    if (Is(name, "isEnableKeyed")) return num(app->SplineEnableKeyIdx(s, f) >= 0 ? 1 : 0);
    if (Is(name, "willDelete")) return num(fizlet->TestPending(fizlet->pendSplines, s));
    return nullptr;
}

// Returns 1 when the assignment was accepted and 0 when it was refused or the name and value fit
// no branch.
int CvxSplineThing::OwnSetAttr(const char* name, FzlRef* value, FzlRef*) {
    CvxI* app = fizlet->cvx;
    const Spline s = index;
    const int f = fizlet->Frame();
    FzlRef* v = BindingValue(value);
    // Only number-valued names read the value as a number.
    auto number = [v] { return v ? ScriptInt(v->Dbl()) : 0; };
    // Null when the value is no binding at all, so each later use of b tests it first.
    auto* b = dynamic_cast<CvxBindingThing*>(v);
    if (Is(name, "willDelete")) {
        // Only records the wish in pendSplines, the list the willDelete read consults; the spline
        // itself is not deleted here.
        fizlet->SetPending(fizlet->pendSplines, s, number());
        return 1;
    }
    // A binding outlives what it names: a shot or object that is gone is
    // refused (moved to a gone shot, the spline would be in no shot's list).
    if (Is(name, "shot") && b && Is(b->ClassName(), "CvxShot")) {
        if (!BindingIndexInRange(*fizlet, kClassShot, b->idx[0], line)) return 0;
        app->ReparentSpline(s, b->idx[0]);
        // The move also drops the object link. A script that wants both must set shot first and
        // obj second, or the object is lost again.
        app->SetSplineObj(s, -1);
        return 1;
    }
    if (Is(name, "obj")) {
        const bool obj = b && Is(b->ClassName(), "CvxObj");
        if (obj && !BindingIndexInRange(*fizlet, kClassObject, b->idx[0], line)) return 0;
        // Anything other than an object binding, such as a number or null, unlinks the spline by
        // storing -1. Only a binding of an object out of range is refused.
        app->SetSplineObj(s, obj ? b->idx[0] : -1);
        return 1;
    }
    if (Is(name, "isEnabled")) {
        if (Refuses(app, s)) return 0;
        app->SetSplineEnable(s, f, number());
        return 1;
    }
    if (Is(name, "isEnableKeyed")) {
        // Only zero does any work here, by removing the key at this frame. Other numbers are
        // accepted without a change, and before the done test, so a done spline reports nothing
        // for them.
        if (number() != 0) return 1;
        if (Refuses(app, s)) return 0;
        app->DeleteSplineEnableKey(s, f, 4);
        return 1;
    }
    return 0;
}

FzlRef* CvxSplineThing::FunEval(const char* name, Tab<FzlRef*>& args, int at) {
    if (!fizlet || !fizlet->cvx || !name) return FzlRef::FunEval(name, args, at);
    CvxI* app = fizlet->cvx;
    // Clone with arguments does not match here and ends in the default member call.
    if (Is(name, "Clone") && args.Count() == 0) {
        if (!BindingIndexInRange(*fizlet, kClassSpline, index, at)) return nullptr;
        return MakeSplineBinding(fizlet, app->CloneSpline(index), at);
    }
    FzlRef* a = args.Count() >= 1 ? BindingValue(args[0]) : nullptr;
    const bool perimeter = Is(name, "PerimeterUV");
    if ((perimeter || Is(name, "CPFracUV")) && a && a->Kind() == kFzlNumber) {
        if (!BindingIndexInRange(*fizlet, kClassSpline, index, at)) return nullptr;
        // CPFracUV's argument is raised by one, so a script's 0.5 is asked for as 1.5.
        // PerimeterUV's goes through unchanged, and the flag passed after it tells the engine
        // which of the two is meant.
        const double t = perimeter ? a->Dbl() : a->Dbl() + 1;
        int failed = 0;
        const PoinT p = app->GetSplineCurvePos(index, fizlet->Frame(), t, perimeter ? 1 : 0, &failed);
        if (failed) {
            fizlet->ExecError("out of memory for the spline's outline", at);
            return nullptr;
        }
        return ScriptPoint(fizlet, p, Aspect(app, index), at);
    }
    return FzlRef::FunEval(name, args, at);
}

// ---- Vertices ----

CvxSplineVtxListThing::CvxSplineVtxListThing(Fizlet* f, int at, int spline)
    : CvxBindingThing(f, at, kBindSplineVtxList, spline) {}

int CvxSplineVtxListThing::Count() {
    if (!fizlet || !fizlet->cvx || idx[0] < 0 || idx[0] >= fizlet->cvx->TNSpline()) return 0;
    return fizlet->cvx->NSplinePt(idx[0]);
}

FzlRef* CvxSplineVtxListThing::Elem(int i, int at) {
    if (!fizlet) return nullptr;
    if (i < 1 || i > Count()) {
        fizlet->ExecError(kVertexRange, at);
        return nullptr;
    }
    return new CvxSplineVtxThing(fizlet, at, idx[0], i - 1);
}

FzlRef* CvxSplineVtxListThing::OpNew() {
    // The spline may have gone since the script obtained this list, so its index is tested again
    // before a vertex is added.
    if (!fizlet || !fizlet->cvx || !BindingIndexInRange(*fizlet, kClassSpline, idx[0], line)) return nullptr;
    const int pt = fizlet->cvx->AddSplinePt(idx[0]);
    return pt >= 0 ? new CvxSplineVtxThing(fizlet, line, idx[0], pt) : nullptr;
}

// Holds two indices counted from 0, spline then vertex, not the vertex itself. That is why the
// methods call Valid again on each use.
CvxSplineVtxThing::CvxSplineVtxThing(Fizlet* f, int at, int spline, int pt)
    : CvxBindingThing(f, at, kBindSplineVtx, spline, pt) {}

bool CvxSplineVtxThing::Valid(int at) {
    if (!fizlet || !fizlet->cvx) return false;
    CvxI* app = fizlet->cvx;
    // The spline is tested before the vertex because NSplinePt needs a spline index that is in
    // range.
    if (idx[0] < 0 || idx[0] >= app->TNSpline()) {
        fizlet->ExecError(kSplineRange, at);
        return false;
    }
    if (idx[1] < 0 || idx[1] >= app->NSplinePt(idx[0])) {
        fizlet->ExecError(kVertexRange, at);
        return false;
    }
    return true;
}

namespace {

// "uv" 0, "uvRaw" 1 and the other key names: the raw flag of the position,
// whether a write re-interpolates; false when name is none of them.
bool PositionName(const char* name, bool& key, int& raw, bool& recalc) {
    struct Row {
        const char* name;
        bool key;
        int raw;
        bool recalc;
    };
    // Both isKeyed rows carry raw 1, as setting a key writes back the raw position.
    static constexpr Row kRows[] = {
        {"uv", false, 0, true},     {"uvNoCalc", false, 0, false},   {"uvRaw", false, 1, true},
        {"uvRawNoCalc", false, 1, false}, {"isKeyed", true, 1, true}, {"isKeyedNoCalc", true, 1, false},
    };
    for (const Row& r : kRows)
        if (Is(name, r.name)) {
            // The outputs are written only on a match, so callers give them starting values.
            key = r.key;
            raw = r.raw;
            recalc = r.recalc;
            return true;
        }
    return false;
}

}  // namespace

FzlRef* CvxSplineVtxThing::Attr(const char* name, int at) {
    if (!name || !Valid(at)) return nullptr;
    CvxI* app = fizlet->cvx;
    const Spline s = idx[0];
    const int pt = idx[1], f = fizlet->Frame();
    if (Is(name, "spline")) return MakeSplineBinding(fizlet, s, at);
    if (Is(name, "isCorner")) return NewFzlDbl(fizlet, app->GetSplinePtIsCorner(s, pt), 0);
    if (Is(name, "isSelected")) return NewFzlDbl(fizlet, app->GetSplinePtSelected(s, pt), 0);
    bool key = false, recalc = false;
    int raw = 0;
    // The recalc flag matters only to writes, so uv and uvNoCalc read the same position.
    if (!PositionName(name, key, raw, recalc)) return nullptr;
    if (key) return NewFzlDbl(fizlet, app->IsSplinePtKeyed(s, pt, f) ? 1 : 0, 0);
    return ScriptPoint(fizlet, app->GetSplinePtPos(s, pt, f, raw), Aspect(app, s), 0);
}

int CvxSplineVtxThing::SetAttr(const char* name, FzlRef* value, FzlRef*) {
    if (!name || !Valid(line)) return 0;
    CvxI* app = fizlet->cvx;
    const Spline s = idx[0];
    const int pt = idx[1], f = fizlet->Frame();
    FzlRef* v = BindingValue(value);
    // Only number-valued names read the value as a number.
    auto number = [v] { return v ? ScriptInt(v->Dbl()) : 0; };
    // Handled ahead of the done test, so vertices of a done spline can still be selected and
    // deselected.
    if (Is(name, "isSelected")) {
        app->SetSplinePtSelected(s, pt, number());
        return 1;
    }
    bool key = false, recalc = false;
    int raw = 0;
    const bool corner = Is(name, "isCorner");
    const bool position = !corner && PositionName(name, key, raw, recalc);
    // Rejects unknown names, and position names whose value is not a point. The isKeyed names pass
    // with any value. This runs before Refuses, so a bad name is reported as such even on a done
    // spline.
    if (!corner && (!position || (!key && (!v || v->Kind() != kFzlPoint)))) {
        fizlet->ExecError("No such attribute", line);
        return 0;
    }
    if (Refuses(app, s)) return 0;
    if (corner) {
        app->SetSplinePtCorner(s, pt, number());
        return 1;
    }
    // Only a numeric zero removes the key; every other value, null included, goes on to set one.
    if (key && v && v->Kind() == kFzlNumber && v->Dbl() == 0) {
        app->KillSplineKey(s, pt, f);
        // KillSplineKey takes no recalculation flag, unlike SetSplinePtPos, so the NoCalc choice
        // is honoured by this separate call.
        if (recalc) app->RecalcRotoSpline(s, pt);
        return 1;
    }
    PoinT p;
    if (key) {
        // Read raw and written back raw at the same frame, the position gets its key without an
        // aspect conversion on the way.
        p = app->GetSplinePtPos(s, pt, f, 1);
    } else {
        double c[2] = {0, 0};
        v->Components(c);
        // Undoes ScriptPoint's division: with an aspect of 2, a script u of 0.5 is stored as 1.0.
        p = PoinT(c[0] * Aspect(app, s), c[1]);
    }
    app->SetSplinePtPos(s, pt, f, p, recalc ? 1 : 0, key ? 1 : raw);
    return 1;
}

int CvxSplineVtxThing::OpDelete() {
    if (!Valid(line)) return 0;
    CvxI* app = fizlet->cvx;
    // Vertices 0 and 1 span the stored form of the rest and stay.
    if (Refuses(app, idx[0]) || idx[1] < 2) return 0;
    app->KillSplinePt(idx[0], idx[1]);
    return 1;
}

FzlRef* CvxSplineVtxThing::FunEval(const char* name, Tab<FzlRef*>& args, int at) {
    if (fizlet && fizlet->cvx && name && args.Count() == 0 && (Is(name, "ReCalc") || Is(name, "Kill"))) {
        if (!Valid(at)) return nullptr;
        // The outer test lets through only ReCalc and Kill, so the first letter is enough. A
        // further name added there would need a full comparison here. Both calls answer null, so a
        // script cannot see from the answer whether Kill was refused.
        if (name[0] == 'R')
            fizlet->cvx->RecalcRotoSpline(idx[0], idx[1]);
        else
            OpDelete();
        return nullptr;
    }
    return FzlRef::FunEval(name, args, at);
}
