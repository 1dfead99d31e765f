#pragma once
// The script bindings of meshes: the list "Mesh", one mesh with its
// hand-written names and its attribute table, the live sub-lists of a mesh
// (vertices, vertex colours, normals, texture coordinates, faces) and its
// face elements, and the frozen copies the mesh methods hand out (the quad
// list with its quads, and read-only integer lists).

#include "engine/bindings/binding_thing.h"
#include "engine/bindings/exposed_attr.h"
#include "engine/mesh/mesh_access.h"

// The meshes table, ended by a row with a null name.
extern const ExposedAttrSpec kMeshAttrTable[];

class CvxMeshListThing : public CvxEntityListThing {
public:
    CvxMeshListThing(Fizlet* f, int line);
    FzlRef* Clone() override { return new CvxMeshListThing(fizlet, line); }
    int Count() override;
    FzlRef* OpNew() override;

protected:
    FzlRef* MakeElem(int i, int line) override;
    bool Named() override { return true; }
    void EntityName(int i, RString& out) override;
};

class CvxMeshThing : public CvxEntityThing {
public:
    CvxMeshThing(Fizlet* f, int line, Mint mesh);
    FzlRef* Clone() override { return new CvxMeshThing(fizlet, line, index); }
    // The mesh methods (mesh_methods.cpp); a call none takes ends in the
    // default member-call error.
    FzlRef* FunEval(const char* name, Tab<FzlRef*>& args, int line) override;

protected:
    FzlRef* OwnAttr(const char* name, int line) override;
    int OwnSetAttr(const char* name, FzlRef* v, FzlRef* target) override;

private:
    FzlRef* PlacementAttr(const char* name);
    FzlRef* TextureAttr(const char* name, int line, bool& handled);
    FzlRef* BoxCorner(bool high, int line);
    int PlacementSet(const char* name, FzlRef* v);
    int ColourSet(const char* name, FzlRef* v, bool& handled);
};

// The mesh methods on mesh m of binding self; handled set when one took the
// call.
FzlRef* MeshMethodCall(Fizlet* f, CvxMeshThing* self, Mint m, const char* name, Tab<FzlRef*>& args, int line,
                       bool& handled);

// The binding of mesh m carrying line, or null when m names no mesh.
FzlRef* MakeMeshBinding(Fizlet* f, Mint m, int line);

// What every sub-list of one mesh shares: the mesh it views, checked on
// every access (a list left behind by deletions reads and writes nothing).
class CvxMeshSubListThing : public CvxBindingThing {
public:
    CvxMeshSubListThing(Fizlet* f, int line, BindingClassId id, Mint mesh);
    FzlRef* Elem(int i, int line) override;
    int SetElem(int i, FzlRef* v, FzlRef* target) override;
    FzlRef* FunEval(const char* name, Tab<FzlRef*>& args, int line) override;
    Mint Mesh() const { return idx[0]; }

protected:
    // The mesh still exists; else "object index out of range" at line.
    bool MeshValid(int line);
    // Element i (0-based, below Count) as a value carrying the list's line.
    virtual FzlRef* ElemValue(int i) = 0;
    // The highest 1-based number SetElem takes, the mesh being valid.
    virtual int WriteLimit() { return 0; }
    // Writes element i (0-based, within the limit); 0 when the value is of
    // the wrong kind, after reporting so.
    virtual int WriteElem(int i, FzlRef* value);
    // The list's own methods; handled set when name was one of them.
    virtual FzlRef* Method(const char* name, Tab<FzlRef*>& args, int line, bool& handled);
    // The shared form of "isSelected", "Select", "Unselect" and "ClearSelect"
    // over vertices (faces false) or faces.
    FzlRef* SelectionMethod(bool faces, const char* name, Tab<FzlRef*>& args, int line, bool& handled);
};

class CvxMeshVtxListThing : public CvxMeshSubListThing {
public:
    CvxMeshVtxListThing(Fizlet* f, int line, Mint mesh);
    FzlRef* Clone() override { return new CvxMeshVtxListThing(fizlet, line, Mesh()); }
    int Count() override;
    FzlRef* OpNew() override;

protected:
    FzlRef* ElemValue(int i) override;
    int WriteLimit() override { return Count() + 1; }
    int WriteElem(int i, FzlRef* value) override;
    FzlRef* Method(const char* name, Tab<FzlRef*>& args, int line, bool& handled) override;
};

class CvxMeshVtxColorListThing : public CvxMeshSubListThing {
public:
    CvxMeshVtxColorListThing(Fizlet* f, int line, Mint mesh);
    FzlRef* Clone() override { return new CvxMeshVtxColorListThing(fizlet, line, Mesh()); }
    int Count() override;
    FzlRef* OpNew() override;

protected:
    FzlRef* ElemValue(int i) override;
    int WriteLimit() override { return Count() + 1; }
    int WriteElem(int i, FzlRef* value) override;
    FzlRef* Method(const char* name, Tab<FzlRef*>& args, int line, bool& handled) override;
};

class CvxMeshNormListThing : public CvxMeshSubListThing {
public:
    CvxMeshNormListThing(Fizlet* f, int line, Mint mesh);
    FzlRef* Clone() override { return new CvxMeshNormListThing(fizlet, line, Mesh()); }
    int Count() override;

protected:
    FzlRef* ElemValue(int i) override;
    int WriteLimit() override { return Count() + 1; }
    int WriteElem(int i, FzlRef* value) override;
};

class CvxMeshTexCoListThing : public CvxMeshSubListThing {
public:
    CvxMeshTexCoListThing(Fizlet* f, int line, Mint mesh);
    FzlRef* Clone() override { return new CvxMeshTexCoListThing(fizlet, line, Mesh()); }
    int Count() override;

protected:
    FzlRef* ElemValue(int i) override;
    int WriteLimit() override { return Count() + 1; }
    int WriteElem(int i, FzlRef* value) override;
    FzlRef* Method(const char* name, Tab<FzlRef*>& args, int line, bool& handled) override;
};

class CvxMeshFaceListThing : public CvxMeshSubListThing {
public:
    CvxMeshFaceListThing(Fizlet* f, int line, Mint mesh);
    FzlRef* Clone() override { return new CvxMeshFaceListThing(fizlet, line, Mesh()); }
    int Count() override;
    FzlRef* OpNew() override;
    // Faces are changed through their elements, not replaced.
    int SetElem(int i, FzlRef* v, FzlRef* target) override { return FzlRef::SetElem(i, v, target); }

protected:
    FzlRef* ElemValue(int i) override;
    FzlRef* Method(const char* name, Tab<FzlRef*>& args, int line, bool& handled) override;
};

// One face of a mesh, read anew on every access.
class CvxMeshFaceThing : public CvxBindingThing {
public:
    CvxMeshFaceThing(Fizlet* f, int line, Mint mesh, int face);
    FzlRef* Clone() override { return new CvxMeshFaceThing(fizlet, line, idx[0], idx[1]); }
    FzlRef* Attr(const char* name, int line) override;
    int SetAttr(const char* name, FzlRef* v, FzlRef* target) override;

private:
    bool InRange(int line);
};

// A snapshot of a mesh's faces with triangle pairs joined into quads.
class CvxMeshQuadListThing : public CvxBindingThing {
public:
    // Takes the records of quads (left empty).
    CvxMeshQuadListThing(Fizlet* f, int line, Tab<Face>& quads);
    FzlRef* Clone() override;
    int Count() override { return quads.Count(); }
    FzlRef* Elem(int i, int line) override;

    Tab<Face> quads;
};

// One record of a quad list (held as flags, then the three vertices).
class CvxMeshQuadThing : public CvxBindingThing {
public:
    CvxMeshQuadThing(Fizlet* f, int line, const Face& quad);
    FzlRef* Clone() override;
    FzlRef* Attr(const char* name, int line) override;
};

// A read-only run of integers (index maps of the mesh methods).
class CvxIntListThing : public FzlRef {
public:
    // Every value is stored as values[i] + offset.
    CvxIntListThing(Fizlet* f, int line, const int* values, int count, int offset);
    FzlRef* Clone() override;
    FzlRef* Eval() override { return this; }
    int Kind() override { return kFzlList; }
    const char* ClassName() override { return "CvxIntList"; }
    void Name(char* buf, int size) override;
    // Identity of the value arrays, not their content.
    double Compare(FzlRef* other) override;
    int Count() override { return values.Count(); }
    FzlRef* Elem(int i, int line) override;

    Tab<int> values;
};
