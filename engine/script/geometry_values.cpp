// Vectors, points and transforms. Their arithmetic operators reach them as
// methods named "+", "-", "*", "/" and "%".

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/platform/euler.h"
#include "engine/script/fizlet.h"
#include "engine/script/values.h"

namespace {

// Angles reach scripts in degrees while the Transform conversions work in radians. kDegrees
// multiplies angles on the way out and kRadians on the way in: 1.5707963 radians times kDegrees is
// 90.
constexpr double kDegrees = 57.29577951308232;
constexpr double kRadians = 0.017453292519943295;

bool Is(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// The text of fmt's output: into buf[size] (cut), or a malloc'd copy.
char* Formatted(char* buf, int size, const char* text) {
    // With a null buf, size is ignored and the caller owns the result, to be released with free;
    // it is null when malloc fails.
    if (!buf) {
        size_t n = std::strlen(text) + 1;
        char* out = static_cast<char*>(std::malloc(n));
        if (out) std::memcpy(out, text, n);
        return out;
    }
    if (size > 0) std::snprintf(buf, size, "%s", text);
    return buf;
}

// The argument as a vector, point or transform of that kind, or false.
bool ArgVector(FzlRef* a, Vector& v) {
    double c[3];
    // Components(nullptr) just returns the count, so the check runs before anything is written and
    // c cannot overflow. When the test fails, v keeps its value.
    if (!a || a->Kind() != kFzlVector || a->Components(nullptr) != 3) return false;
    a->Components(c);
    v = Vector(c[0], c[1], c[2]);
    return true;
}

bool ArgPoint(FzlRef* a, PoinT& p) {
    double c[2];
    if (!a || a->Kind() != kFzlPoint || a->Components(nullptr) != 2) return false;
    a->Components(c);
    p = PoinT(c[0], c[1]);
    return true;
}

bool ArgTransform(FzlRef* a, Transform& t) {
    double c[12];
    if (!a || a->Kind() != kFzlTransform || a->Components(nullptr) != 12) return false;
    a->Components(c);
    // Nine rotation entries come row by row, then the three offsets: c[5] goes to r[1][2] and
    // c[10] to t[1]. TransformThing::Components writes the same layout, so the two must change
    // together.
    for (int i = 0; i < 9; ++i) t.r[i / 3][i % 3] = c[i];
    for (int i = 0; i < 3; ++i) t.t[i] = c[9 + i];
    return true;
}

bool ArgNumber(FzlRef* a, double& d) {
    if (!a || a->Kind() != kFzlNumber) return false;
    d = a->Dbl();
    return true;
}

// The order is read from the cell at each call rather than kept, and is 0 when there is no Fizlet
// or no cell.
int Order(Fizlet* f) { return f && f->rotOrderCell ? FzlRound(f->rotOrderCell->Dbl()) : 0; }

Vector Angles(const Transform& t, int order) {
    Vector a;
    switch (order) {
        case kEulerXYZ:
            t.ToXYZ(a);
            break;
        case kEulerZYX:
            t.ToZYX(a);
            break;
        case kEulerYXZ:
            t.ToYXZ(a);
            break;
        // kEulerZXY lands here, along with orders the cases above do not name.
        default:
            t.ToZXY(a);
    }
    return a * kDegrees;
}

// The rotation entry named "ax" .. "cz", or null.
double* Entry(Transform& t, const char* name) {
    // The length test comes first, so name[1] is read only when it exists. The first letter picks
    // the row and the second the column: "bz" is r[1][2]. The pointer leads into t, so a write
    // through it changes the caller's transform.
    if (std::strlen(name) != 2 || name[0] < 'a' || name[0] > 'c' || name[1] < 'x' || name[1] > 'z')
        return nullptr;
    return &t.r[name[0] - 'a'][name[1] - 'x'];
}

// The offset component named "x"/"px" .. "z"/"pz", or null.
double* OffsetEntry(Transform& t, const char* name) {
    if (name[0] == 'p' && name[1]) ++name;
    if (Is(name, "x")) return &t.t[0];
    if (Is(name, "y")) return &t.t[1];
    if (Is(name, "z")) return &t.t[2];
    return nullptr;
}

}  // namespace

// ---- Vectors ----

FzlRef* VectorThing::Clone() { return NewFzlVector(fizlet, v, line); }

char* VectorThing::Str(char* buf, int size) {
    char text[200];
    std::snprintf(text, sizeof text, "{%lg,%lg,%lg}", v.x, v.y, v.z);
    return Formatted(buf, size, text);
}

void VectorThing::Str(RString& out) {
    out.Clear();
    out.SPrintf("{%lg,%lg,%lg}", v.x, v.y, v.z);
}

// A null out asks for the count alone, as ArgVector does before it reads; otherwise out needs room
// for three doubles.
int VectorThing::Components(double* out) {
    if (out) {
        out[0] = v.x;
        out[1] = v.y;
        out[2] = v.z;
    }
    return 3;
}

// Tells equal from unequal and gives no order: 0 for a vector that compares equal, 1 for null,
// another kind or a different vector.
double VectorThing::Compare(FzlRef* other) {
    Vector o;
    return ArgVector(other, o) && o == v ? 0 : 1;
}

FzlRef* VectorThing::Attr(const char* name, int at) {
    if (Is(name, "x")) return NewFzlDbl(fizlet, v.x, at);
    if (Is(name, "y")) return NewFzlDbl(fizlet, v.y, at);
    if (Is(name, "z")) return NewFzlDbl(fizlet, v.z, at);
    if (Is(name, "length")) return NewFzlDbl(fizlet, Length(v), at);
    if (Is(name, "norm")) return NewFzlVector(fizlet, Normalized(v), at);
    return FzlRef::Attr(name, at);
}

// Edits a copy and hands a new value to StoreThrough, so this object keeps its old components for
// whoever else holds it. A null value writes 0, and a name other than x, y or z returns 0 before
// anything is stored.
int VectorThing::SetAttr(const char* name, FzlRef* value, FzlRef* target) {
    Vector w = v;
    if (Is(name, "x"))
        w.x = value ? value->Dbl() : 0;
    else if (Is(name, "y"))
        w.y = value ? value->Dbl() : 0;
    else if (Is(name, "z"))
        w.z = value ? value->Dbl() : 0;
    else
        return 0;
    StoreThrough(target, NewFzlVector(fizlet, w, target ? target->line : line));
    return 1;
}

// The argument's kind is settled before the name is looked at, so "*" can take a transform or a
// number. A pair not listed, such as vector "*" vector, goes on to FzlRef::FunEval.
FzlRef* VectorThing::FunEval(const char* name, Tab<FzlRef*>& args, int at) {
    Vector o;
    Transform t;
    double d;
    if (args.Count() == 0 && Is(name, "Norm")) return NewFzlVector(fizlet, Normalized(v), at);
    if (args.Count() == 1) {
        FzlRef* a = args[0];
        if (ArgVector(a, o)) {
            if (Is(name, "Dot")) return NewFzlDbl(fizlet, Dot(v, o), at);
            if (Is(name, "Cross")) return NewFzlVector(fizlet, Cross(v, o), at);
            if (Is(name, "Conform")) return NewFzlVector(fizlet, ConformDegrees(Order(fizlet), v, o), at);
            if (Is(name, "+")) return NewFzlVector(fizlet, v + o, at);
            if (Is(name, "-")) return NewFzlVector(fizlet, v - o, at);
            // Multiplies component by component: {1,2,3} % {2,2,2} is {2,4,6}.
            if (Is(name, "%")) return NewFzlVector(fizlet, Vector(v.x * o.x, v.y * o.y, v.z * o.z), at);
        } else if (ArgTransform(a, t)) {
            if (Is(name, "*")) return NewFzlVector(fizlet, v * t, at);
        } else if (ArgNumber(a, d)) {
            if (Is(name, "*")) return NewFzlVector(fizlet, v * d, at);
            // Dividing by 0 makes the factor infinite, so nonzero components turn infinite and
            // zero ones NaN.
            if (Is(name, "/")) return NewFzlVector(fizlet, v * (1 / d), at);
        }
    }
    return FzlRef::FunEval(name, args, at);
}

void VectorThing::Name(char* buf, int size) {
    if (size > 0) std::snprintf(buf, size, "Vector %lg %lg %lg", v.x, v.y, v.z);
}

// ---- Points ----

FzlRef* PointThing::Clone() { return NewFzlPoint(fizlet, p, line); }

char* PointThing::Str(char* buf, int size) {
    char text[200];
    std::snprintf(text, sizeof text, "{%lg,%lg}", p.x, p.y);
    return Formatted(buf, size, text);
}

void PointThing::Str(RString& out) {
    out.Clear();
    out.SPrintf("{%lg,%lg}", p.x, p.y);
}

int PointThing::Components(double* out) {
    if (out) {
        out[0] = p.x;
        out[1] = p.y;
    }
    return 2;
}

double PointThing::Compare(FzlRef* other) {
    PoinT o;
    return ArgPoint(other, o) && o == p ? 0 : 1;
}

FzlRef* PointThing::Attr(const char* name, int at) {
    double len = std::sqrt(p.x * p.x + p.y * p.y);
    if (Is(name, "u")) return NewFzlDbl(fizlet, p.x, 0);
    if (Is(name, "v")) return NewFzlDbl(fizlet, p.y, 0);
    if (Is(name, "length")) return NewFzlDbl(fizlet, len, 0);
    // A point of length 0 has no direction and is returned as it is, which avoids dividing by
    // zero. For {3,4} the result is {0.6,0.8}.
    if (Is(name, "norm")) return NewFzlPoint(fizlet, len > 0 ? p / len : p, 0);
    return FzlRef::Attr(name, at);
}

// Just u and v can be written; length and norm are derived from them and return 0 here. As with
// vectors, the change goes into a new value.
int PointThing::SetAttr(const char* name, FzlRef* value, FzlRef* target) {
    PoinT w = p;
    if (Is(name, "u"))
        w.x = value ? value->Dbl() : 0;
    else if (Is(name, "v"))
        w.y = value ? value->Dbl() : 0;
    else
        return 0;
    StoreThrough(target, NewFzlPoint(fizlet, w, target ? target->line : line));
    return 1;
}

FzlRef* PointThing::FunEval(const char* name, Tab<FzlRef*>& args, int at) {
    PoinT o;
    double d;
    if (args.Count() == 1) {
        FzlRef* a = args[0];
        if (ArgPoint(a, o)) {
            if (Is(name, "Dot")) return NewFzlDbl(fizlet, p.x * o.x + p.y * o.y, at);
            if (Is(name, "+")) return NewFzlPoint(fizlet, p + o, at);
            if (Is(name, "-")) return NewFzlPoint(fizlet, p - o, at);
        } else if (ArgNumber(a, d)) {
            if (Is(name, "*")) return NewFzlPoint(fizlet, p * d, at);
            if (Is(name, "/")) return NewFzlPoint(fizlet, p * (1 / d), at);
        }
    }
    return FzlRef::FunEval(name, args, at);
}

void PointThing::Name(char* buf, int size) {
    if (size > 0) std::snprintf(buf, size, "Point %lg,%lg", p.x, p.y);
}

// ---- Transforms ----

FzlRef* TransformThing::Clone() { return NewFzlTransform(fizlet, t, line); }

int TransformThing::Components(double* out) {
    if (out) {
        for (int i = 0; i < 9; ++i) out[i] = t.r[i / 3][i % 3];
        for (int i = 0; i < 3; ++i) out[9 + i] = t.t[i];
    }
    return 12;
}

double TransformThing::Compare(FzlRef* other) {
    Transform o;
    return ArgTransform(other, o) && o == t ? 0 : 1;
}

FzlRef* TransformThing::Attr(const char* name, int at) {
    // The Fizlet sees the name first, so what it offers wins over the built-in names below, "inv"
    // included; null from it means the lookup goes on.
    if (fizlet)
        if (FzlRef* offered = fizlet->OfferTransform(t, name, 0, nullptr)) return offered;
    if (Is(name, "inv")) return NewFzlTransform(fizlet, t.Inv(), at);
    if (Is(name, "flip")) return NewFzlTransform(fizlet, t.Flip(), at);
    if (Is(name, "det")) return NewFzlDbl(fizlet, t.Det(), at);
    if (Is(name, "rot")) {
        // NoTrans works in place, hence the copy: t must keep its offset.
        Transform r = t;
        r.NoTrans();
        return NewFzlTransform(fizlet, r, at);
    }
    if (Is(name, "angXYZ")) return NewFzlVector(fizlet, Angles(t, kEulerXYZ), at);
    if (Is(name, "angZXY")) return NewFzlVector(fizlet, Angles(t, kEulerZXY), at);
    if (Is(name, "angZYX")) return NewFzlVector(fizlet, Angles(t, kEulerZYX), at);
    if (Is(name, "angYXZ")) return NewFzlVector(fizlet, Angles(t, kEulerYXZ), at);
    if (Is(name, "orient")) {
        // The YXZ angles are handed out in the order z, x, y, and SetAttr undoes that shuffle:
        // {10,20,30} written to orient becomes x 20, y 30, z 10, which the next line would put
        // back as {10,20,30}.
        Vector a = Angles(t, kEulerYXZ);
        return NewFzlVector(fizlet, Vector(a.z, a.x, a.y), at);
    }
    return FzlRef::Attr(name, at);
}

int TransformThing::SetAttr(const char* name, FzlRef* value, FzlRef* target) {
    Transform c = t;
    Vector v;
    // A null value is no vector, so the rows and orient refuse it with 0, while the single entries
    // further down store 0 for it.
    bool isVector = ArgVector(value, v);
    if (Is(name, "rowA") || Is(name, "rowB") || Is(name, "rowC")) {
        if (!isVector) return 0;
        c.SetRow(name[3] - 'A', v);
    } else if (Is(name, "rowP")) {
        if (!isVector) return 0;
        c.SetOffset(v);
    } else if (Is(name, "orient")) {
        if (!isVector) return 0;
        Transform r;
        r.FromYXZ(Vector(v.y, v.z, v.x) * kRadians);
        // Just the three rows are replaced: the offset stays, while a scale held in the old rows
        // is lost.
        for (int i = 0; i < 3; ++i) c.SetRow(i, r.Row(i));
    } else if (double* e = OffsetEntry(c, name)) {
        *e = value ? value->Dbl() : 0;
    } else if (double* r = Entry(c, name)) {
        *r = value ? value->Dbl() : 0;
    } else {
        return 0;
    }
    StoreThrough(target, NewFzlTransform(fizlet, c, target ? target->line : line));
    return 1;
}

FzlRef* TransformThing::FunEval(const char* name, Tab<FzlRef*>& args, int at) {
    Transform o;
    if (args.Count() == 1 && Is(name, "*") && ArgTransform(args[0], o))
        return NewFzlTransform(fizlet, t * o, at);
    return FzlRef::FunEval(name, args, at);
}

void TransformThing::Name(char* buf, int size) {
    if (size > 0) std::snprintf(buf, size, "Transform, trans %lg,%lg,%lg", t.t[0], t.t[1], t.t[2]);
}
