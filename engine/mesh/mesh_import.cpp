#include "engine/mesh/mesh_import.h"

#include <cstring>

#include "engine/mesh/mesh_access.h"
#include "engine/platform/files.h"
#include "engine/scene/thing.h"
#include "engine/scenedb/cvxi.h"

namespace {

template <class T>
int PutList(CvxI& app, Mint m, int attr, int type, const T& dflt, const std::vector<T>& items) {
    if (items.empty()) return 1;
    auto* list = new ListHdr(type, &dflt, int(sizeof(T)));
    if (!list->Accommodate(int(items.size()))) {
        delete list;
        return 0;
    }
    std::memcpy(list->items, items.data(), items.size() * sizeof(T));
    list->count = int(items.size());
    return app.SetTree(list, kClassMesh, m, attr) != 0;
}

}  // namespace

Mint PrepareImportMesh(CvxI& app, const char* path, const Mint* mesh) {
    Mint m;
    if (mesh && *mesh >= 0) {
        m = *mesh;
        if (!app.MeshCheck(m, "Mesh import")) return -1;
        app.ClearMeshGeometry(m);
    } else {
        m = app.NewMesh();
        if (m < 0) return -1;
        RString name;
        RString(path).SplitPath(nullptr, nullptr, &name, nullptr);
        app.SetMeshName(m, name);
        app.SetMeshType(m, "Custom");
        const Pint active = app.activeObj;
        app.SetMeshObject(m, active >= 0 && !app.GetObjIsCamera(active) ? active : -1);
        app.SetMeshScale(m, Vector(1, 1, 1));
        app.SetMeshShow(m, 1);
        app.SetMeshBackFace(m, 0);
        app.SetMeshNormalInvert(m, 0);
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        app.SetMeshColor(m, int(now.QuadPart & 0xffffff));
        app.SetMeshTrans(m, Transform(1.0));
        app.SetMeshShadow(m, 0);
    }
    app.SetMeshFile(m, path, nullptr);
    Thing* t = new MeshThing(&app, m);
    app.SelectThing(t);
    delete t;
    return m;
}

int StoreMeshGeometry(CvxI& app, Mint m, const MeshGeometry& g, const MeshListDefaults& d) {
    const int ok = PutList(app, m, kMeshAttrVertices, kTypeVector, Vector(0, 0, 0), g.vertices) &&
                   PutList(app, m, kMeshAttrFaces, kTypeFace, MeshFace{0, -1, -1, -1}, g.faces) &&
                   PutList(app, m, kMeshAttrNormals, kTypeVector, d.normal, g.normals) &&
                   PutList(app, m, kMeshAttrTexCoords, kTypePoint, PoinT(0, 0), g.texCoords) &&
                   PutList(app, m, kMeshAttrVertexColors, kTypeInt, d.color, g.colors) &&
                   PutList(app, m, kMeshAttrOrigVtx, kTypeInt, d.original, g.origVertex) &&
                   PutList(app, m, kMeshAttrOrigNorm, kTypeInt, d.original, g.origNormal) &&
                   PutList(app, m, kMeshAttrOrigTex, kTypeInt, d.original, g.origTex);
    app.CalcMeshBoundBox(m);
    app.CalcMeshTextureRange(m);
    return ok;
}
