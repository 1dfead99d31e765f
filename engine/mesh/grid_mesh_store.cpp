/*
 * Checks generated grid data, then writes it into a mesh record, either making a new mesh or
 * refilling an existing one. Each array is copied into a fresh list node that replaces the stored
 * list in one SetTree call. The checks on the data run before the first write, so rejected data
 * leaves the scene unchanged.
 */
#include "engine/mesh/grid_mesh_store.h"

#include <cstring>

#include "engine/scenedb/cvxi.h"

namespace {

template <class T>
bool PutList(CvxI& app, Mint m, int attr, int type, const T& dflt, const std::vector<T>& items) {
    auto* list = new ListHdr(type, &dflt, int(sizeof(T)));
    if (!items.empty()) {
        // The list has not reached the store yet, so it is still this function's to free.
        if (!list->Accommodate(int(items.size()))) {
            delete list;
            return false;
        }
        std::memcpy(list->items, items.data(), items.size() * sizeof(T));
    }
    return app.SetTree(list, kClassMesh, m, attr) != 0;
}

}  // namespace

Mint StoreGridMesh(CvxI& app, Mint m, Pint object, const char* name, double scale, const GridMeshData& data) {
    const size_t n = data.vertices.size();
    // Normals and texture coordinates may be left out, but when given there must be one per
    // vertex.
    if ((!data.normals.empty() && data.normals.size() != n) ||
        (!data.texCoords.empty() && data.texCoords.size() != n))
        return -1;
    for (const MeshFace& f : data.faces)
        if (f.p < 0 || size_t(f.p) >= n || f.q < 0 || size_t(f.q) >= n || f.r < 0 || size_t(f.r) >= n)
            return -1;
    if (m >= 0) {
        if (!app.MeshCheck(m, "StoreGridMesh")) return -1;
    } else {
        m = app.NewMesh();
        if (m < 0) return -1;
        app.SetMeshName(m, name);
        app.SetMeshScale(m, Vector(scale, scale, scale));
        if (!PutList(app, m, kMeshAttrFaces, kTypeFace, MeshFace{0, -1, -1, -1}, data.faces)) return -1;
        app.SetMeshObject(m, object);
    }
    if (!PutList(app, m, kMeshAttrVertices, kTypeVector, Vector(0, 0, 0), data.vertices) ||
        !PutList(app, m, kMeshAttrNormals, kTypeVector, Vector(0, 0, 1), data.normals) ||
        !PutList(app, m, kMeshAttrTexCoords, kTypePoint, PoinT(0, 0), data.texCoords))
        return -1;
    // The drawing cache checks counts, not positions: a grid stored again
    // at the same size would keep serving the old one.
    app.FlushGMC(m);
    app.CalcMeshBoundBox(m);
    return m;
}
