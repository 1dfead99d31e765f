// The flex list, one flex, and a flex's way and seed point lists. Points
// reach scripts in the script's axis mode and come back through Demangle.

#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "engine/bindings/binding_support.h"
#include "engine/bindings/flex_bindings.h"
#include "engine/bindings/obj_bindings.h"
#include "engine/prefs/color_prefs.h"
#include "engine/scene/handles.h"
#include "engine/scenedb/cvxi.h"
#include "engine/script/fizlet.h"
#include "engine/script/values.h"

namespace {

using BindingArgs::Is;

// A flex with this colour counts as having none of its own: "netcolor" then gives the preference,
// while "color" returns the stored number unchanged.
constexpr int kUnsetFlexColor = 8487555;
constexpr int kFlexColorPref = 107;

// Writes out only on success, so the caller must set it beforehand if it reads it regardless.
bool OneNumber(Tab<FzlRef*>& args, double& out) {
    if (args.Count() != 1) return false;
    FzlRef* a = BindingValue(args[0]);
    if (!a || a->Kind() != kFzlNumber) return false;
    out = a->Dbl();
    return true;
}

// The value must not be null; callers check first that it is a vector.
Vector VectorOf(FzlRef* v) {
    double c[3] = {0, 0, 0};
    v->Components(c);
    return Vector(c[0], c[1], c[2]);
}

// A double holds whole numbers exactly only up to 2^53, so a 64-bit id goes to the script as text.
// The longest one takes 20 characters and the terminator, which fits the buffer.
FzlRef* IdText(Fizlet* f, int64_t id) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(id));
    return NewFzlStr(f, buf, 0);
}

// The number of way points an even step along an arc of length L gives,
// as FlexEquiStep lays them (the far end added unless within 1% of a step).
double EquiStepCount(double L, double step) {
    // Written as a negated test so that a NaN length ends here too, along with zero and negative
    // ones.
    if (!(L > 0)) return 1;
    const double m = std::floor(L / step);
    // A count this large is far above the limit it is compared with, so the far end no longer
    // matters.
    if (!(m < 1e12)) return m;
    // Length 10 with step 3 gives m = 3 and a remainder of 1, so 5 points: 0, 3, 6, 9 and the end
    // at 10. Length 9 leaves no remainder and gives 4, as the last step already lies on the end.
    return L - m * step < 0.01 * step ? m + 1 : m + 2;
}

}  // namespace

FzlRef* MakeFlexBinding(Fizlet* f, int i, int at) { return i >= 0 ? new CvxFlexThing(f, at, i) : nullptr; }

// ---- "Flex" ----

CvxFlexListThing::CvxFlexListThing(Fizlet* f, int at) : CvxEntityListThing(f, at, kBindFlexList) {}

int CvxFlexListThing::Count() { return fizlet && fizlet->cvx ? fizlet->cvx->NFlex() : 0; }
FzlRef* CvxFlexListThing::MakeElem(int i, int at) { return new CvxFlexThing(fizlet, at, i); }
void CvxFlexListThing::EntityName(int i, RString& out) { fizlet->cvx->GetFlexName(i, out); }

FzlRef* CvxFlexListThing::OpNew() {
    if (!fizlet || !fizlet->cvx) return nullptr;
    // NewFlex returns the index of the flex it made, which the binding keeps.
    return new CvxFlexThing(fizlet, line, fizlet->cvx->NewFlex());
}

// ---- One flex ----

CvxFlexThing::CvxFlexThing(Fizlet* f, int at, int flex)
    : CvxEntityThing(f, at, kBindFlex, kClassFlex, flex, -1, nullptr, nullptr) {}

// The constructor gives the base class no attribute table, so the names are matched here one by
// one and an unknown one is reported as an error. "curve", "way" and "seed" return new bindings
// that hold the flex's index, not copies of its data.
FzlRef* CvxFlexThing::OwnAttr(const char* name, int at) {
    CvxI* app = fizlet->cvx;
    const int x = index;
    auto num = [&](double d) { return NewFzlDbl(fizlet, d, 0); };
    auto vec = [&](const Vector& v) { return NewFzlVector(fizlet, v * ToScriptAxes(*fizlet), 0); };
    if (Is(name, "obj")) return MakeObjBinding(fizlet, app->GetFlexObject(x), at);
    if (Is(name, "curve")) return new CvxCurveListThing(fizlet, at, x);
    if (Is(name, "nm")) {
        RString s;
        app->GetFlexName(x, s);
        return NewFzlStr(fizlet, s, 0);
    }
    if (Is(name, "uniqueID")) return IdText(fizlet, app->GetFlexID(x));
    if (Is(name, "isVisible")) return num(app->GetFlexVisible(x));
    if (Is(name, "way")) return new CvxFlexPointListThing(fizlet, at, x, false);
    if (Is(name, "seed")) return new CvxFlexPointListThing(fizlet, at, x, true);
    if (Is(name, "err")) return num(app->GetFlexHPixError(x));
    if (Is(name, "start")) return vec(app->GetFlexStart(x));
    if (Is(name, "ending")) return vec(app->GetFlexEnd(x));
    if (Is(name, "startMode")) return num(app->GetFlexStartMode(x));
    if (Is(name, "endingMode")) return num(app->GetFlexEndMode(x));
    if (Is(name, "color")) return num(app->GetFlexColor(x));
    // A stored 8487555 comes back as the colour preference; any other colour comes back as it is.
    if (Is(name, "netcolor")) {
        const int c = app->GetFlexColor(x);
        return num(c == kUnsetFlexColor ? ColorPref(kFlexColorPref) : c);
    }
    if (Is(name, "isExported")) return num(app->GetFlexExportable(x));
    if (Is(name, "lock")) return num(app->GetFlexLock(x));
    fizlet->ExecError("No such attribute", line);
    return nullptr;
}

// Returns 1 once a value is stored and 0 when it is refused.
int CvxFlexThing::OwnSetAttr(const char* name, FzlRef* value, FzlRef*) {
    CvxI* app = fizlet->cvx;
    const int x = index;
    FzlRef* v = BindingValue(value);
    const int kind = v ? v->Kind() : 0;
    // Only number-valued names read the value as a number.
    auto number = [v] { return v ? ScriptInt(v->Dbl()) : 0; };
    if (Is(name, "nm")) {
        RString s;
        // A missing value leaves the string empty, so the flex gets an empty name.
        if (v) v->Str(s);
        app->SetFlexName(x, s);
        return 1;
    }
    if (Is(name, "obj")) {
        auto* b = dynamic_cast<CvxBindingThing*>(v);
        // A missing value detaches the flex by storing -1. When v is present, this condition also
        // proves b is not null, which the lines below rely on.
        if (!v || (b && Is(b->ClassName(), "CvxObj"))) {
            // An object that is gone is refused, not kept for the next new one to take up.
            if (v && !BindingIndexInRange(*fizlet, kClassObject, b->idx[0], line)) return 0;
            app->SetFlexObject(x, v ? b->idx[0] : -1);
            return 1;
        }
    } else if ((Is(name, "start") || Is(name, "ending")) && kind == kFzlVector) {
        Vector p = VectorOf(v);
        // Vectors arrive in the script's axis mode and are stored in the engine's, the reverse of
        // the conversion in OwnAttr.
        fizlet->Demangle(p, 0);
        // Just "start" and "ending" reach this point, so the first letter tells them apart.
        if (name[0] == 's')
            app->SetFlexStart(x, p);
        else
            app->SetFlexEnd(x, p);
        return 1;
    } else if (Is(name, "isVisible")) {
        app->SetFlexVisible(x, number());
        return 1;
    } else if (Is(name, "startMode")) {
        app->SetFlexStartMode(x, number());
        return 1;
    } else if (Is(name, "endingMode")) {
        app->SetFlexEndMode(x, number());
        return 1;
    } else if (Is(name, "color")) {
        app->SetFlexColor(x, number());
        return 1;
    } else if (Is(name, "isExported")) {
        app->SetFlexExportable(x, number());
        return 1;
    } else if (Is(name, "lock")) {
        app->SetFlexLock(x, number());
        return 1;
    }
    // A known name with an unsuitable value ends here as well, for example "start" given a number
    // or "obj" given a string, and so do names that can only be read, such as "err".
    fizlet->ExecError("No such attribute", line);
    return 0;
}

FzlRef* CvxFlexThing::FunEval(const char* name, Tab<FzlRef*>& args, int at) {
    if (!fizlet || !fizlet->cvx || !name) return FzlRef::FunEval(name, args, at);
    CvxI* app = fizlet->cvx;
    double d = 0;
    const bool none = args.Count() == 0, one = OneNumber(args, d);
    // Name and argument count must both match; "Pt" without a number, for instance, goes to the
    // base class. The index is checked once after this, so the cases below can use it directly.
    const bool mine = (one && (Is(name, "Pt") || Is(name, "Interpolate") || Is(name, "EquiSpace") ||
                               Is(name, "EquiStep"))) ||
                      (none && (Is(name, "EquiLength") || Is(name, "Clone")));
    if (!mine) return FzlRef::FunEval(name, args, at);
    if (!BindingIndexInRange(*fizlet, kClassFlex, index, at)) return nullptr;
    const int x = index;
    if (Is(name, "Pt")) return NewFzlVector(fizlet, app->GetFlexInterpLocal(x, d) * ToScriptAxes(*fizlet), at);
    // Gives the same point as "Pt" but in the engine's axes, without the conversion to the
    // script's mode.
    if (Is(name, "Interpolate")) return NewFzlVector(fizlet, app->GetFlexInterpLocal(x, d), at);
    if (Is(name, "EquiLength")) return NewFzlDbl(fizlet, app->FlexEquiLength(x), at);
    // This copies the flex itself in the scene, unlike the C++ Clone method, which only binds the
    // same flex again.
    if (Is(name, "Clone")) return new CvxFlexThing(fizlet, at, app->CloneFlex(x));
    if (Is(name, "EquiSpace")) {
        const int n = ScriptInt(d);
        // Exactly 65536 points are still accepted. The test comes before FlexEquiSpace, so a
        // refused call leaves the way points untouched.
        if (n > kFlexScriptMaxWays) {
            fizlet->ExecError("EquiSpace: more way points than a flex can be solved with", at);
            return nullptr;
        }
        app->FlexEquiSpace(x, n);
        return nullptr;
    }
    // "EquiStep": a tiny step would fill the store with way points the
    // solver then refuses to use; the flex keeps what it had.
    if (d > 0 && EquiStepCount(app->FlexEquiLength(x), d) > kFlexScriptMaxWays) {
        // A length of 100 with a step of 0.001 would give about 100,001 points, above the 65,536
        // allowed, and ends here.
        fizlet->ExecError("EquiStep: the step gives more way points than a flex can be solved with", at);
        return nullptr;
    }
    app->FlexEquiStep(x, d);
    return nullptr;
}

// ---- Way and seed points ----

CvxFlexPointListThing::CvxFlexPointListThing(Fizlet* f, int at, int flex, bool s)
    : CvxBindingThing(f, at, s ? kBindFlexSeedList : kBindFlexWayList, flex), seed(s) {}

// The index can outlive its flex, so Elem, SetElem, OpNew and Clear ask this before they touch the
// store.
bool CvxFlexPointListThing::FlexValid(int at) {
    return fizlet && fizlet->cvx && idx[0] >= 0 && BindingIndexInRange(*fizlet, kClassFlex, idx[0], at);
}

int CvxFlexPointListThing::Count() {
    // A flex that is gone simply has no points here.
    if (!fizlet || !fizlet->cvx || idx[0] < 0 || idx[0] >= fizlet->cvx->NFlex()) return 0;
    return seed ? fizlet->cvx->GetFlexNSeed(idx[0]) : fizlet->cvx->GetFlexNWay(idx[0]);
}

FzlRef* CvxFlexPointListThing::Elem(int i, int) {
    if (!FlexValid(line)) return nullptr;
    // Scripts count from 1 and the store from 0, so element 1 reads store index 0. Zero is out of
    // range.
    if (i < 1 || i > Count()) {
        fizlet->ExecError("object index out of range", line);
        return nullptr;
    }
    CvxI* app = fizlet->cvx;
    const Vector p = seed ? app->GetFlexSeed(idx[0], i - 1) : app->GetFlexWay(idx[0], i - 1);
    return NewFzlVector(fizlet, p * ToScriptAxes(*fizlet), line);
}

int CvxFlexPointListThing::SetElem(int i, FzlRef* value, FzlRef*) {
    if (!FlexValid(line)) return 0;
    // With 3 points, element 4 is allowed and writes store index 3, which appends; element 5 is
    // refused, so no gap can form.
    if (i < 1 || i > Count() + 1) {
        fizlet->ExecError("object index out of range", line);
        return 0;
    }
    FzlRef* v = BindingValue(value);
    if (!v || v->Kind() != kFzlVector) {
        fizlet->ExecError("trying to assign non-vector to vertex", line);
        return 0;
    }
    CvxI* app = fizlet->cvx;
    Vector p = VectorOf(v);
    fizlet->Demangle(p, 0);
    if (!seed) {
        // Way points are written whether or not the flex is locked; the lock test below concerns
        // seeds alone.
        app->SetFlexWay(idx[0], i - 1, p);
        return 1;
    }
    // A locked flex keeps its seeds (the engine says why): not done.
    if (app->GetFlexLock(idx[0])) {
        app->ReportLocked();
        return 0;
    }
    app->SetFlexSeed(idx[0], i - 1, p);
    return 1;
}

FzlRef* CvxFlexPointListThing::OpNew() {
    // New elements can be made this way only for seeds; a way list leaves it to the base class.
    if (!seed) return FzlRef::OpNew();
    if (!FlexValid(line)) return nullptr;
    CvxI* app = fizlet->cvx;
    if (app->GetFlexLock(idx[0])) {
        app->ReportLocked();
        return nullptr;
    }
    // The old count is also the store index of the new seed. That zero-based number is returned,
    // so with 2 seeds the script gets 2 but reads the new seed as element 3.
    const int n = app->GetFlexNSeed(idx[0]);
    app->SetFlexSeed(idx[0], n, Vector(0, 0, 0));
    return NewFzlDbl(fizlet, n, line);
}

FzlRef* CvxFlexPointListThing::FunEval(const char* name, Tab<FzlRef*>& args, int at) {
    if (name && Is(name, "Clear") && args.Count() == 0) {
        // Uses the line of this call, where Elem and SetElem use the line the binding carries.
        if (!FlexValid(at)) return nullptr;
        if (seed)
            fizlet->cvx->ClearFlexSeed(idx[0]);
        else
            fizlet->cvx->ClearFlexWay(idx[0]);
        return nullptr;
    }
    return FzlRef::FunEval(name, args, at);
}
