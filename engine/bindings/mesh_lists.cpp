// The sub-lists of one mesh (vertices, vertex colours, normals, texture
// coordinates, faces) and its face elements, all live views of the mesh
// record; and the frozen quad and integer lists of the mesh methods.
// Script numbers here are 1-based, the records 0-based.

#include <cstdio>

#include "engine/bindings/binding_support.h"
#include "engine/bindings/mesh_bindings.h"
#include "engine/scene/handles.h"
#include "engine/scenedb/cvxi.h"
#include "engine/script/fizlet.h"
#include "engine/script/values.h"

namespace {

using BindingArgs::Is;

constexpr const char* kOutOfRange = "object index out of range";
// A face may only name vertices the mesh has: drawing and export index the
// vertex list with these numbers.
constexpr const char* kBadFaceVertex = "face vertex out of range";

// The one number argument of a method call, or false.
bool OneNumber(Tab<FzlRef*>& args, double& out) {
    // There is no conversion from other kinds: an absent or non-numeric argument gives false, and
    // SelectionMethod then leaves the call to the default handling.
    if (args.Count() != 1) return false;
    FzlRef* a = BindingValue(args[0]);
    if (!a || a->Kind() != kFzlNumber) return false;
    out = a->Dbl();
    return true;
}

// Vertex field k (0-2) of a face record.
int32_t& Corner(Face& f, int k) { return k == 0 ? f.p : (k == 1 ? f.q : f.r); }

// Does not test the kind of v; both callers have already refused anything but a vector.
Vector VectorValue(FzlRef* v) {
    double c[3] = {0, 0, 0};
    v->Components(c);
    return Vector(c[0], c[1], c[2]);
}

}  // namespace

// ---- Shared by the sub-lists ----

CvxMeshSubListThing::CvxMeshSubListThing(Fizlet* f, int at, BindingClassId id, Mint mesh)
    : CvxBindingThing(f, at, id, mesh) {}

// A true result also guarantees that fizlet and its cvx are not null. Callers rely on this and use
// both without tests of their own.
bool CvxMeshSubListThing::MeshValid(int at) {
    if (fizlet && fizlet->cvx && Mesh() >= 0 && Mesh() < fizlet->cvx->NMesh()) return true;
    if (fizlet) fizlet->ExecError(kOutOfRange, at);
    return false;
}

// The mesh is tested before Count, which would otherwise run the same test, report at the list's
// own line and return 0, so that one stale list would be reported twice.
FzlRef* CvxMeshSubListThing::Elem(int i, int at) {
    if (!MeshValid(at)) return nullptr;
    if (i < 1 || i > Count()) {
        fizlet->ExecError(kOutOfRange, at);
        return nullptr;
    }
    return ElemValue(i - 1);
}

int CvxMeshSubListThing::SetElem(int i, FzlRef* v, FzlRef*) {
    if (!MeshValid(line)) return 0;
    // Where WriteLimit is Count() + 1, writing just past the end is let through as an append: with
    // 8 elements, number 9 is accepted and 10 is refused. WriteElem then gets the 0-based index 8,
    // equal to the old count.
    if (i < 1 || i > WriteLimit()) {
        fizlet->ExecError(kOutOfRange, line);
        return 0;
    }
    FzlRef* value = BindingValue(v);
    // An absent value fails without a message, unlike a bad number or a value of the wrong kind.
    if (!value) return 0;
    return WriteElem(i - 1, value);
}

// Lists that keep the default WriteLimit of 0 never get here through SetElem, since every number
// is refused first.
int CvxMeshSubListThing::WriteElem(int, FzlRef*) { return 0; }

FzlRef* CvxMeshSubListThing::Method(const char*, Tab<FzlRef*>&, int, bool& handled) {
    handled = false;
    return nullptr;
}

FzlRef* CvxMeshSubListThing::FunEval(const char* name, Tab<FzlRef*>& args, int at) {
    if (name && fizlet) {
        // The flag is needed because null is also the normal result of methods such as "Select";
        // the returned pointer alone could not tell a finished call from an unknown name.
        bool handled = false;
        FzlRef* r = Method(name, args, at, handled);
        if (handled) return r;
    }
    return FzlRef::FunEval(name, args, at);
}

FzlRef* CvxMeshSubListThing::SelectionMethod(bool faces, const char* name, Tab<FzlRef*>& args, int at,
                                             bool& handled) {
    handled = false;
    CvxI* app = fizlet->cvx;
    if (Is(name, "ClearSelect") && args.Count() == 0) {
        handled = true;
        if (!MeshValid(line)) return nullptr;
        if (faces)
            app->ClearSelMeshFace(Mesh());
        else
            app->ClearSelMeshVtx(Mesh());
        return nullptr;
    }
    const bool ask = Is(name, "isSelected"), on = Is(name, "Select");
    double d = 0;
    // A known name with the wrong number or kind of arguments leaves handled false, so the script
    // gets the default member-call error.
    if (!(ask || on || Is(name, "Unselect")) || !OneNumber(args, d)) return nullptr;
    // From here on the call counts as taken even if it fails, so a range message is not followed
    // by the default member-call error.
    handled = true;
    if (!MeshValid(line)) return nullptr;
    const int n = ScriptInt(d);
    const int count = faces ? app->NMeshFace(Mesh()) : app->NMeshVertex(Mesh());
    if (n < 1 || n > count) {
        fizlet->ExecError(kOutOfRange, line);
        return nullptr;
    }
    if (ask) {
        const int sel =
            faces ? app->IsMeshFaceSelected(Mesh(), n - 1) : app->IsMeshVtxSelected(Mesh(), n - 1);
        return NewFzlDbl(fizlet, sel ? 1 : 0, at);
    }
    if (faces)
        app->SetSelMeshFace(Mesh(), n - 1, on ? 1 : 0);
    else
        app->SetSelMeshVtx(Mesh(), n - 1, on ? 1 : 0);
    return nullptr;
}

// ---- Vertices ----

CvxMeshVtxListThing::CvxMeshVtxListThing(Fizlet* f, int at, Mint mesh)
    : CvxMeshSubListThing(f, at, kBindMeshVtxList, mesh) {}

int CvxMeshVtxListThing::Count() { return MeshValid(line) ? fizlet->cvx->NMeshVertex(Mesh()) : 0; }

// Reading turns the stored position into script axes, and WriteElem sends the script's value
// through Demangle before storing it. Both steps are needed for scripts to work in their own axes.
FzlRef* CvxMeshVtxListThing::ElemValue(int i) {
    Vector v;
    fizlet->cvx->GetMeshVertex(Mesh(), i, v);
    return NewFzlVector(fizlet, v * ToScriptAxes(*fizlet), line);
}

int CvxMeshVtxListThing::WriteElem(int i, FzlRef* value) {
    if (value->Kind() != kFzlVector) {
        fizlet->ExecError("trying to assign non-vector to vertex", line);
        return 0;
    }
    Vector v = VectorValue(value);
    fizlet->Demangle(v, 0);
    fizlet->cvx->SetMeshVertex(Mesh(), i, v);
    return 1;
}

FzlRef* CvxMeshVtxListThing::OpNew() {
    if (!MeshValid(line)) return nullptr;
    CvxI* app = fizlet->cvx;
    // The current count is the 0-based index just past the end, so the write appends. The count is
    // then read again for the answer: with 8 vertices the write goes to index 8 and the script
    // gets 9, the 1-based number of the new vertex.
    const int n = app->NMeshVertex(Mesh());
    app->SetMeshVertex(Mesh(), n, Vector(0, 0, 0));
    return NewFzlDbl(fizlet, app->NMeshVertex(Mesh()), line);
}

FzlRef* CvxMeshVtxListThing::Method(const char* name, Tab<FzlRef*>& args, int at, bool& handled) {
    if (Is(name, "Update") && args.Count() == 0) {
        handled = true;
        // Neither WriteElem nor OpNew in this class calls CalcMeshBoundBox, so a script can change
        // many vertices and ask for the box once at the end.
        if (MeshValid(line)) fizlet->cvx->CalcMeshBoundBox(Mesh());
        return nullptr;
    }
    return SelectionMethod(false, name, args, at, handled);
}

// ---- Vertex colours ----

CvxMeshVtxColorListThing::CvxMeshVtxColorListThing(Fizlet* f, int at, Mint mesh)
    : CvxMeshSubListThing(f, at, kBindMeshVtxColorList, mesh) {}

int CvxMeshVtxColorListThing::Count() {
    // Despite its name, the result of MeshHasVertexColors is used as the number of colours, and
    // OpNew also uses it as the index to append at.
    return MeshValid(line) ? fizlet->cvx->MeshHasVertexColors(Mesh()) : 0;
}

FzlRef* CvxMeshVtxColorListThing::ElemValue(int i) {
    return NewFzlDbl(fizlet, fizlet->cvx->GetMeshVertexColor(Mesh(), i), line);
}

int CvxMeshVtxColorListThing::WriteElem(int i, FzlRef* value) {
    if (value->Kind() != kFzlNumber) {
        fizlet->ExecError("trying to assign non-number to vertex color", line);
        return 0;
    }
    // Truncated toward zero; a colour word past the int range keeps its bits.
    const double d = value->Dbl();
    int colour = 0;
    // NaN is the one value unequal to itself; it skips the conversion and stores 0. The branches
    // below exist because casting a double outside the target's range is undefined. 4294901760
    // (0xffff0000) goes through unsigned and becomes -65536 with the same bits, whereas 4294967296
    // and above is held at 0x7fffffff.
    if (d == d) {
        if (d >= 4294967296.0 || d <= -2147483649.0)
            colour = d > 0 ? 0x7fffffff : static_cast<int>(0x80000000u);
        else if (d >= 2147483648.0)
            colour = static_cast<int>(static_cast<unsigned>(static_cast<long long>(d)));
        else
            colour = static_cast<int>(d);
    }
    fizlet->cvx->SetMeshVertexColor(Mesh(), i, colour);
    return 1;
}

FzlRef* CvxMeshVtxColorListThing::OpNew() {
    if (!MeshValid(line)) return nullptr;
    CvxI* app = fizlet->cvx;
    app->SetMeshVertexColor(Mesh(), app->MeshHasVertexColors(Mesh()), static_cast<int>(0xff000000u));
    return NewFzlDbl(fizlet, app->MeshHasVertexColors(Mesh()), line);
}

FzlRef* CvxMeshVtxColorListThing::Method(const char* name, Tab<FzlRef*>& args, int, bool& handled) {
    // handled is set from the name and argument count alone, so "Clear" on a mesh that is gone
    // gives the range message only.
    handled = Is(name, "Clear") && args.Count() == 0;
    if (handled && MeshValid(line)) fizlet->cvx->ClearMeshVertexColors(Mesh());
    return nullptr;
}

// ---- Normals ----

CvxMeshNormListThing::CvxMeshNormListThing(Fizlet* f, int at, Mint mesh)
    : CvxMeshSubListThing(f, at, kBindMeshNormList, mesh) {}

int CvxMeshNormListThing::Count() {
    if (!MeshValid(line)) return 0;
    CvxI* app = fizlet->cvx;
    // Normals count as one per vertex or none at all: a mesh without them shows an empty list
    // however many vertices it has.
    return app->MeshHasVertexNormals(Mesh()) ? app->NMeshVertex(Mesh()) : 0;
}

FzlRef* CvxMeshNormListThing::ElemValue(int i) {
    Vector n;
    fizlet->cvx->GetMeshVertexNormal(Mesh(), i, n);
    Transform turn = ToScriptAxes(*fizlet);
    // A normal is a direction, so only the turning part of the transform may apply. With a shift
    // of (10, 0, 0) left in, the normal (0, 0, 1) would come out as (10, 0, 1).
    turn.NoTrans();
    return NewFzlVector(fizlet, n * turn, line);
}

int CvxMeshNormListThing::WriteElem(int i, FzlRef* value) {
    if (value->Kind() != kFzlVector) {
        fizlet->ExecError("trying to assign non-vector to vertex", line);
        return 0;
    }
    Vector n = VectorValue(value);
    fizlet->Demangle(n, 0);
    fizlet->cvx->SetMeshVertexNormal(Mesh(), i, n);
    return 1;
}

// ---- Texture coordinates ----

CvxMeshTexCoListThing::CvxMeshTexCoListThing(Fizlet* f, int at, Mint mesh)
    : CvxMeshSubListThing(f, at, kBindMeshTexCoList, mesh) {}

int CvxMeshTexCoListThing::Count() {
    if (!MeshValid(line)) return 0;
    CvxI* app = fizlet->cvx;
    return app->MeshHasTextureCoords(Mesh()) ? app->NMeshVertex(Mesh()) : 0;
}

FzlRef* CvxMeshTexCoListThing::ElemValue(int i) {
    PoinT p;
    fizlet->cvx->GetMeshTextureCoord(Mesh(), i, p);
    // Texture coordinates pass unchanged in both directions; the axis conversion used for vertices
    // and normals has no place here.
    return NewFzlPoint(fizlet, p, line);
}

int CvxMeshTexCoListThing::WriteElem(int i, FzlRef* value) {
    if (value->Kind() != kFzlPoint) {
        fizlet->ExecError("trying to assign non-point to point", line);
        return 0;
    }
    double c[2] = {0, 0};
    value->Components(c);
    fizlet->cvx->SetMeshTextureCoord(Mesh(), i, PoinT(c[0], c[1]));
    return 1;
}

FzlRef* CvxMeshTexCoListThing::Method(const char* name, Tab<FzlRef*>& args, int, bool& handled) {
    handled = Is(name, "Update") && args.Count() == 0;
    // WriteElem does not call CalcMeshTextureRange, so a script that changes coordinates asks for
    // it through "Update".
    if (handled && MeshValid(line)) fizlet->cvx->CalcMeshTextureRange(Mesh());
    return nullptr;
}

// ---- Faces ----

CvxMeshFaceListThing::CvxMeshFaceListThing(Fizlet* f, int at, Mint mesh)
    : CvxMeshSubListThing(f, at, kBindMeshFaceList, mesh) {}

int CvxMeshFaceListThing::Count() { return MeshValid(line) ? fizlet->cvx->NMeshFace(Mesh()) : 0; }

// The element holds only the mesh and face numbers, not the record, so its reads and writes go to
// the mesh as it is at that moment.
FzlRef* CvxMeshFaceListThing::ElemValue(int i) { return new CvxMeshFaceThing(fizlet, line, Mesh(), i); }

FzlRef* CvxMeshFaceListThing::OpNew() {
    if (!MeshValid(line)) return nullptr;
    CvxI* app = fizlet->cvx;
    // The new face names vertex 1 three times, which a mesh without
    // vertices does not have.
    if (app->NMeshVertex(Mesh()) < 1) {
        fizlet->ExecError(kBadFaceVertex, line);
        return nullptr;
    }
    const int n = app->NMeshFace(Mesh());
    app->SetMeshFace(Mesh(), n, Face{0, 0, 0, 0});
    // The face is handed out only if the count really grew by one; otherwise the element would
    // name a face that does not exist.
    if (app->NMeshFace(Mesh()) != n + 1) return nullptr;
    return new CvxMeshFaceThing(fizlet, line, Mesh(), n);
}

FzlRef* CvxMeshFaceListThing::Method(const char* name, Tab<FzlRef*>& args, int at, bool& handled) {
    return SelectionMethod(true, name, args, at, handled);
}

// ---- One face ----

CvxMeshFaceThing::CvxMeshFaceThing(Fizlet* f, int at, Mint mesh, int face)
    : CvxBindingThing(f, at, kBindMeshFace, mesh, face) {}

bool CvxMeshFaceThing::InRange(int at) {
    CvxI* app = fizlet ? fizlet->cvx : nullptr;
    // The order of the tests matters: NMeshFace is asked only once the mesh number is known to be
    // in range. Both numbers are tested at each access because meshes or faces may have been
    // deleted since the element was made.
    if (app && idx[0] >= 0 && idx[0] < app->NMesh() && idx[1] >= 0 && idx[1] < app->NMeshFace(idx[0]))
        return true;
    if (fizlet) fizlet->ExecError(kOutOfRange, at);
    return false;
}

namespace {

// The vertex field (0-2) or edge bit (value 1, 2, 4) a face or quad name
// stands for; both -1 when it is neither.
void FaceName(const char* name, int& vertex, int& bit) {
    vertex = -1;
    bit = -1;
    // Each edge answers to both orders of its letters, so "showAB" and "showBA" share bit 1. No
    // name sets both outputs, so callers can test vertex first and bit second.
    if (Is(name, "vA")) vertex = 0;
    if (Is(name, "vB")) vertex = 1;
    if (Is(name, "vC")) vertex = 2;
    if (Is(name, "showAB") || Is(name, "showBA")) bit = 1;
    if (Is(name, "showBC") || Is(name, "showCB")) bit = 2;
    if (Is(name, "showAC") || Is(name, "showCA")) bit = 4;
}

}  // namespace

FzlRef* CvxMeshFaceThing::Attr(const char* name, int at) {
    if (!name || !InRange(at)) return nullptr;
    Face face;
    fizlet->cvx->GetMeshFace(idx[0], idx[1], face);
    int vertex, bit;
    FaceName(name, vertex, bit);
    if (vertex >= 0) return NewFzlDbl(fizlet, Corner(face, vertex) + 1, at);
    // Each edge is one bit of the flags: with flags 5, "showAB" and "showAC" give 1 and "showBC"
    // gives 0.
    if (bit >= 0) return NewFzlDbl(fizlet, face.flags & bit ? 1 : 0, at);
    fizlet->ExecError("No such attribute", line);
    return nullptr;
}

int CvxMeshFaceThing::SetAttr(const char* name, FzlRef* v, FzlRef*) {
    FzlRef* value = BindingValue(v);
    if (!name || !value) return 0;
    int vertex, bit;
    FaceName(name, vertex, bit);
    // An unknown name is turned away before the range test and without a message, whereas Attr
    // reports it.
    if (vertex < 0 && bit < 0) return 0;
    if (!InRange(line)) return 0;
    CvxI* app = fizlet->cvx;
    const int n = ScriptInt(value->Dbl());
    Face face;
    // The whole record is read, one field is changed and the record is written back; without the
    // read, the other vertices and edge bits would be lost.
    app->GetMeshFace(idx[0], idx[1], face);
    if (vertex >= 0) {
        // The limit is the vertex count at this moment. Returning before SetMeshFace leaves the
        // face as it was.
        if (n < 1 || n > app->NMeshVertex(idx[0])) {
            fizlet->ExecError(kBadFaceVertex, line);
            return 0;
        }
        Corner(face, vertex) = n - 1;
    } else if (n != 0) {
        face.flags |= bit;
    } else {
        // Clears this edge only: flags 5 with "showAC" set to 0 becomes 5 & ~4 = 1, so "showAB"
        // stays on.
        face.flags &= ~bit;
    }
    app->SetMeshFace(idx[0], idx[1], face);
    return 1;
}

// ---- Quads ----

CvxMeshQuadListThing::CvxMeshQuadListThing(Fizlet* f, int at, Tab<Face>& records)
    : CvxBindingThing(f, at, kBindMeshQuadList), quads(static_cast<Tab<Face>&&>(records)) {}

FzlRef* CvxMeshQuadListThing::Clone() {
    // The constructor empties the table it is given, so it gets a copy; passing quads itself would
    // strip this list of its records.
    Tab<Face> copy(quads);
    return new CvxMeshQuadListThing(fizlet, line, copy);
}

FzlRef* CvxMeshQuadListThing::Elem(int i, int at) {
    // No mesh is tested here, since the records belong to the list and stay readable after the
    // mesh changes or goes.
    if (i < 1 || i > quads.Count()) {
        if (fizlet) fizlet->ExecError(kOutOfRange, at);
        return nullptr;
    }
    return new CvxMeshQuadThing(fizlet, line, quads[i - 1]);
}

CvxMeshQuadThing::CvxMeshQuadThing(Fizlet* f, int at, const Face& quad)
    : CvxBindingThing(f, at, kBindMeshQuad, quad.flags, quad.p, quad.q, quad.r) {}

FzlRef* CvxMeshQuadThing::Clone() {
    // The order must match both the constructor, which stores flags, p, q and r in idx[0] to
    // idx[3], and the field order of Face.
    return new CvxMeshQuadThing(fizlet, line, Face{idx[0], idx[1], idx[2], idx[3]});
}

FzlRef* CvxMeshQuadThing::Attr(const char* name, int at) {
    if (!name) return nullptr;
    const int flags = idx[0];
    int vertex, bit;
    // FaceName does not know "vD", so both outputs stay -1 for it and the separate test below
    // answers it. For example, flags of -12 give fourth vertex 12, and flags of 0 or more give 0,
    // meaning a plain triangle.
    FaceName(name, vertex, bit);
    if (vertex >= 0) return NewFzlDbl(fizlet, idx[1 + vertex] + 1, at);
    // A negative flags word marks a quad: minus its 1-based fourth vertex.
    if (Is(name, "vD")) return NewFzlDbl(fizlet, flags < 0 ? -static_cast<double>(flags) : 0, at);
    if (bit >= 0) return NewFzlDbl(fizlet, flags & bit ? 1 : 0, at);
    if (fizlet) fizlet->ExecError("No such attribute", line);
    return nullptr;
}

// ---- Integer lists ----

CvxIntListThing::CvxIntListThing(Fizlet* f, int at, const int* from, int count, int offset) {
    fizlet = f;
    line = at;
    // A count of 0 or less, a null source or a failed SetCount leaves the list empty. An offset of
    // 1 turns 0-based indices into script numbers: 0 and 4 are stored as 1 and 5.
    if (count > 0 && from && values.SetCount(count))
        for (int i = 0; i < count; ++i) values[i] = from[i] + offset;
}

FzlRef* CvxIntListThing::Clone() {
    // The stored values already include the offset, so the copy is made with 0; any other offset
    // would shift them a second time.
    return new CvxIntListThing(fizlet, line, values.begin(), values.Count(), 0);
}

void CvxIntListThing::Name(char* buf, int size) {
    if (buf && size > 0) std::snprintf(buf, size, "CvxIntList %p", static_cast<const void*>(values.begin()));
}

double CvxIntListThing::Compare(FzlRef* other) {
    auto* o = dynamic_cast<CvxIntListThing*>(other);
    // Anything that is not an integer list, null included, sorts as different with 1.
    if (!o) return 1;
    if (o == this) return 0;
    // Two lists never share an array; empty ones have none, and are told
    // apart by themselves.
    const void* a =
        values.begin() ? static_cast<const void*>(values.begin()) : static_cast<const void*>(this);
    const void* b =
        o->values.begin() ? static_cast<const void*>(o->values.begin()) : static_cast<const void*>(o);
    return a < b ? -1 : (a > b ? 1 : 0);
}

FzlRef* CvxIntListThing::Elem(int i, int at) {
    if (i < 1 || i > values.Count()) {
        if (fizlet) fizlet->ExecError(kOutOfRange, at);
        return nullptr;
    }
    // The value carries the list's own line, while a range error above is reported at the line of
    // the access.
    return NewFzlDbl(fizlet, values[i - 1], line);
}
