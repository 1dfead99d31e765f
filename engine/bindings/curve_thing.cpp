// 2-D curves: the list of every curve and a flex's own list, one curve, its
// control points. Positions are the curves' normalised image coordinates at
// the interpreter's frame.

#include <cstdio>

#include "engine/bindings/binding_support.h"
#include "engine/bindings/flex_bindings.h"
#include "engine/bindings/obj_bindings.h"
#include "engine/scene/handles.h"
#include "engine/scenedb/cvxi.h"
#include "engine/script/fizlet.h"
#include "engine/script/values.h"

namespace {

using BindingArgs::Is;

}  // namespace

// A negative index, such as a failed creation or an empty slot, becomes a null script value
// instead of a binding.
FzlRef* MakeCurveBinding(Fizlet* f, int i, int at) { return i >= 0 ? new CvxCurveThing(f, at, i) : nullptr; }

// ---- Curve lists ----

CvxCurveListThing::CvxCurveListThing(Fizlet* f, int at, int fx)
    : CvxEntityListThing(f, at, fx < 0 ? kBindCurveList : kBindFlexCurveList, fx), flex(fx) {}

int CvxCurveListThing::Count() {
    if (!fizlet || !fizlet->cvx) return 0;
    // A negative flex selects the list of all curves. Otherwise the flex is checked against the
    // current count, and one that no longer exists gives an empty list.
    if (flex < 0) return fizlet->cvx->TNCurve();
    return flex < fizlet->cvx->NFlex() ? fizlet->cvx->NCurve(flex) : 0;
}

// Turns a position in this list into a scene-wide curve index. For the full list they are the
// same; for a flex, position 0 may be curve 7. It uses the store unchecked, so callers must know
// that one exists.
int CvxCurveListThing::CurveAt(int i) { return flex < 0 ? i : fizlet->cvx->GetCurveNum(flex, i); }

FzlRef* CvxCurveListThing::MakeElem(int i, int at) { return MakeCurveBinding(fizlet, CurveAt(i), at); }

void CvxCurveListThing::EntityName(int i, RString& out) {
    const int c = CurveAt(i);
    if (c >= 0)
        fizlet->cvx->GetCurveName(c, out);
    else
        out = "";
}

FzlRef* CvxCurveListThing::OpNew() {
    if (!fizlet || !fizlet->cvx) return nullptr;
    // The flex is held by index and may have gone since the list was made, so it is checked before
    // a curve is added to it. The full list skips this and passes its negative flex to NewCurve.
    if (flex >= 0 && !BindingIndexInRange(*fizlet, kClassFlex, flex, line)) return nullptr;
    return MakeCurveBinding(fizlet, fizlet->cvx->NewCurve(flex), line);
}

// ---- One curve ----

CvxCurveThing::CvxCurveThing(Fizlet* f, int at, int curve)
    : CvxEntityThing(f, at, kBindCurve, kClassCurve, curve, -1, nullptr, nullptr) {}

FzlRef* CvxCurveThing::OwnAttr(const char* name, int at) {
    // The store is used without a check here and in OwnSetAttr, so it must be known to exist
    // before either is called. FunEval makes that check itself.
    CvxI* app = fizlet->cvx;
    const int c = index;
    auto num = [&](double d) { return NewFzlDbl(fizlet, d, 0); };
    if (Is(name, "obj")) return MakeObjBinding(fizlet, app->GetCurveCam(c), at);
    if (Is(name, "flex")) return MakeFlexBinding(fizlet, app->GetCurveFlex(c), at);
    if (Is(name, "nm")) {
        RString s;
        app->GetCurveName(c, s);
        return NewFzlStr(fizlet, s, 0);
    }
    if (Is(name, "uniqueID")) {
        char buf[32];
        // Given as text because a script number is a double, which cannot hold every 64-bit ID:
        // 9007199254740993 would come back as 9007199254740992. The longest value is 20
        // characters, so it fits the buffer.
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(app->GetCurveID(c)));
        return NewFzlStr(fizlet, buf, 0);
    }
    if (Is(name, "isVisible")) return num(app->GetCurveVisible(c));
    // Enabling is asked for at the current frame, whereas visibility belongs to the curve as a
    // whole.
    if (Is(name, "isEnabled")) return num(app->GetCurveEnable(c, fizlet->Frame()));
    if (Is(name, "cp")) return new CvxCurveCPListThing(fizlet, at, c);
    fizlet->ExecError("No such attribute", line);
    return nullptr;
}

int CvxCurveThing::OwnSetAttr(const char* name, FzlRef* value, FzlRef*) {
    CvxI* app = fizlet->cvx;
    const int c = index;
    FzlRef* v = BindingValue(value);
    // Only number-valued names read the value as a number.
    auto number = [v] { return v ? ScriptInt(v->Dbl()) : 0; };
    if (Is(name, "nm")) {
        // A null value leaves the string empty and so clears the name.
        RString s;
        if (v) v->Str(s);
        app->SetCurveName(c, s);
        return 1;
    }
    if (Is(name, "isVisible")) {
        app->SetCurveVisible(c, number());
        return 1;
    }
    if (Is(name, "isEnabled")) {
        app->SetCurveEnable(c, fizlet->Frame(), number());
        return 1;
    }
    if (Is(name, "flex")) {
        auto* b = dynamic_cast<CvxBindingThing*>(v);
        // Null detaches the curve by storing -1, and a flex binding attaches it. Any other value
        // falls through to the error at the end. Inside this branch a non-null v means b is
        // non-null too, which the lines below rely on.
        if (!v || (b && Is(b->ClassName(), "CvxFlex"))) {
            // A flex that is gone is refused, not kept for the next new one to take up.
            if (v && !BindingIndexInRange(*fizlet, kClassFlex, b->idx[0], line)) return 0;
            app->SetCurveFlex(c, v ? b->idx[0] : -1);
            return 1;
        }
    }
    fizlet->ExecError("No such attribute", line);
    return 0;
}

FzlRef* CvxCurveThing::FunEval(const char* name, Tab<FzlRef*>& args, int at) {
    if (!fizlet || !fizlet->cvx || !name) return FzlRef::FunEval(name, args, at);
    // Stays null unless there is exactly one argument, which sends a "Pt" call with the wrong
    // number of arguments to the base class.
    FzlRef* a = args.Count() == 1 ? BindingValue(args[0]) : nullptr;
    if (Is(name, "Pt") && a && a->Kind() == kFzlNumber) {
        if (!BindingIndexInRange(*fizlet, kClassCurve, index, at)) return nullptr;
        // The argument is passed on as a double, so a fractional value such as 1.5 reaches the
        // interpolation unrounded, at the interpreter's current frame.
        return NewFzlPoint(fizlet, fizlet->cvx->GetCurveInterp(index, fizlet->Frame(), a->Dbl()), at);
    }
    if (Is(name, "Clone") && args.Count() == 0) {
        // The binding holds just an index, and the curve may have been deleted since, so the index
        // is checked again before use.
        if (!BindingIndexInRange(*fizlet, kClassCurve, index, at)) return nullptr;
        return MakeCurveBinding(fizlet, fizlet->cvx->CloneCurve(index), at);
    }
    return FzlRef::FunEval(name, args, at);
}

// ---- Control points ----

CvxCurveCPListThing::CvxCurveCPListThing(Fizlet* f, int at, int curve)
    : CvxBindingThing(f, at, kBindCurveCPList, curve) {}

int CvxCurveCPListThing::Count() {
    // A curve index that is no longer valid gives an empty list, so Elem then reports any index as
    // out of range.
    if (!fizlet || !fizlet->cvx || idx[0] < 0 || idx[0] >= fizlet->cvx->TNCurve()) return 0;
    return fizlet->cvx->NCurvePt(idx[0]);
}

FzlRef* CvxCurveCPListThing::Elem(int i, int at) {
    if (!fizlet) return nullptr;
    if (i < 1 || i > Count()) {
        fizlet->ExecError("object index out of range", at);
        return nullptr;
    }
    return new CvxCurveCPThing(fizlet, at, idx[0], i - 1);
}

FzlRef* CvxCurveCPListThing::OpNew() {
    if (!fizlet || !fizlet->cvx || !BindingIndexInRange(*fizlet, kClassCurve, idx[0], line)) return nullptr;
    // Passing the current count as the position puts the new point at the end: with 4 points it
    // goes in at index 4. A negative return gives the script null.
    const int pt = fizlet->cvx->AddCurvePt(idx[0], Count());
    return pt >= 0 ? new CvxCurveCPThing(fizlet, line, idx[0], pt) : nullptr;
}

CvxCurveCPThing::CvxCurveCPThing(Fizlet* f, int at, int curve, int pt)
    : CvxBindingThing(f, at, kBindCurveCP, curve, pt) {}

bool CvxCurveCPThing::Valid(int at) {
    if (!fizlet || !fizlet->cvx) return false;
    CvxI* app = fizlet->cvx;
    // Curve and point are plain indices that deletions can invalidate, so Attr and SetAttr both
    // check them here on every access. The curve is tested first because its point count is
    // meaningful just for a valid curve.
    if (idx[0] >= 0 && idx[0] < app->TNCurve() && idx[1] >= 0 && idx[1] < app->NCurvePt(idx[0])) return true;
    fizlet->ExecError("object index out of range", at);
    return false;
}

FzlRef* CvxCurveCPThing::Attr(const char* name, int at) {
    if (!name || !Valid(at)) return nullptr;
    CvxI* app = fizlet->cvx;
    const int f = fizlet->Frame();
    if (Is(name, "curve")) return MakeCurveBinding(fizlet, idx[0], at);
    if (Is(name, "isKeyed")) return NewFzlDbl(fizlet, app->IsCurvePtKeyed(idx[0], idx[1], f) ? 1 : 0, 0);
    if (Is(name, "pt")) return NewFzlPoint(fizlet, app->GetCurvePtPos(idx[0], idx[1], f), 0);
    fizlet->ExecError("No such attribute", line);
    return nullptr;
}

int CvxCurveCPThing::SetAttr(const char* name, FzlRef* value, FzlRef*) {
    if (!name || !Valid(line)) return 0;
    CvxI* app = fizlet->cvx;
    const int f = fizlet->Frame();
    FzlRef* v = BindingValue(value);
    if (Is(name, "isKeyed")) {
        // Assigning the number 0 removes the key at the current frame. Other values, including 1
        // and null, change nothing but still report success.
        if (v && v->Kind() == kFzlNumber && v->Dbl() == 0) {
            app->KillCurveKey(idx[0], idx[1], f);
            // Follows the removal so that the curve is recalculated without the deleted key.
            app->RecalcCurve(idx[0], idx[1]);
        }
        return 1;
    }
    if (Is(name, "pt")) {
        // Checked before the components are read, so a number or a null gives an error instead of
        // moving the point to the origin.
        if (!v || v->Kind() != kFzlPoint) {
            fizlet->ExecError("trying to assign non-point to CP", line);
            return 0;
        }
        double c[2] = {0, 0};
        v->Components(c);
        app->SetCurvePtPos(idx[0], idx[1], f, PoinT(c[0], c[1]), 1);
        return 1;
    }
    fizlet->ExecError("No such attribute", line);
    return 0;
}
