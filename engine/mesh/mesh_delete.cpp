// Removing vertices from a mesh while everything that names vertices by
// index (faces, per-vertex lists, tracker links, the owning hierarchy's
// per-vertex data) is renumbered by the same old-to-new map.

#include <vector>

#include "engine/mesh/mesh_access.h"
#include "engine/mesh/mesh_remap.h"
#include "engine/platform/loggia.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/node.h"

namespace {

constexpr int kMesh = kClassMesh;

int ListCount(const CvxI& app, Mint m, int attr) { return app.GetCount(kMesh, m, attr); }

// The mapped index of corner c, -1 for a corner naming no old vertex.
int MapCorner(const Tab<int>& map, int c) { return c >= 0 && c < map.Count() ? map[c] : -1; }

bool StoreFaces(CvxI& app, Mint m, const std::vector<Face>& faces) {
    const Face none{0, -1, -1, -1};
    auto* list = new ListHdr(kTypeFace, &none, sizeof none);
    if (!faces.empty()) {
        if (!list->Accommodate(int(faces.size()))) {
            delete list;
            return false;
        }
        for (size_t i = 0; i < faces.size(); i++) *reinterpret_cast<Face*>(list->Elem(int(i))) = faces[i];
    }
    return app.SetTree(list, kMesh, m, kMeshAttrFaces) != 0;
}

// The faces and every per-vertex list are one change (see RemoveMapped): a
// store that cannot be recorded takes back everything since mark.
void NotDeleted(CvxI& app, Mint m, int mark) {
    app.TakeBackSince(mark);
    if (!loggia) return;
    RString line;
    line.SPrintf("Vertices of mesh %d not deleted: the store could not record the change", m);
    loggia->ReportLogged(line);
}

// The per-vertex lists, links and hierarchy data after the faces: map has one
// entry per old vertex, -1 for those that go; kept is the surviving count.
// False, the links and hierarchy data not yet touched, when a list could not
// be stored: those before it would number other vertices than the rest.
bool RemoveMapped(CvxI& app, Mint m, Tab<int>& map, int kept) {
    const int old = map.Count();
    // Which lists take part is decided on the old counts: the full-length
    // test of the import-time numberings would fail half way through.
    std::vector<int> lists{kMeshAttrVertices};
    for (int a : {kMeshAttrNormals, kMeshAttrTexCoords, kMeshAttrVertexColors})
        if (ListCount(app, m, a) > 0) lists.push_back(a);
    // An import-time numbering that a subdivision left short still numbers
    // its leading vertices, and is renumbered with them: left as it was, a
    // deletion that brought the vertex count down to its length would make
    // it whole again with every entry on the wrong vertex.
    for (int a : {kMeshAttrOrigVtx, kMeshAttrOrigNorm, kMeshAttrOrigTex})
        if (ListCount(app, m, a) > 0) lists.push_back(a);
    const long long removed = old - kept;
    if (removed * 10 >= old || removed * old >= 100000) {
        for (int a : lists) {
            // A short list keeps the survivors among the vertices it covers,
            // which the map numbers first.
            const int covered = ListCount(app, m, a);
            int survivors = kept;
            if (covered < old) {
                survivors = 0;
                for (int v = 0; v < covered; v++) survivors += map[v] >= 0;
            }
            if (!RemapMeshList(app, map, m, a, survivors)) return false;
        }
    } else {
        for (int v = old - 1; v >= 0; v--) {
            if (map[v] >= 0) continue;
            for (int a : lists)
                if (v < ListCount(app, m, a) && !app.Delete(1, kMesh, m, a, v)) return false;
        }
    }
    app.ClearMeshScratchData(m);
    app.DeleteMeshLinksVtxMap(m, map);
    const Pint o = app.GetMeshObject(m);
    if (o >= 0 && o < app.NObj()) app.DeleteObjVertexFromMap(o, m, map);
    return true;
}

}  // namespace

void MeshAccess::DeleteUnusedVertices(Mint m) {
    if (!MeshCheck(m, "DeleteUnusedVertices")) return;
    CvxI& app = App();
    const int mark = app.pending.Count();
    ClearSelMeshVtx(m);
    ClearSelMeshFace(m);
    const int nv = NMeshVertex(m);
    const int nf = NMeshFace(m);
    std::vector<int> uses(static_cast<size_t>(nv), 0);
    for (int j = 0; j < nf; j++) {
        Face f;
        GetMeshFace(m, j, f);
        for (int c : {f.p, f.q, f.r})
            if (c >= 0 && c < nv) uses[size_t(c)]++;
    }
    Tab<int> map;
    map.SetCount(nv);
    int kept = 0;
    for (int v = 0; v < nv; v++) map[v] = uses[size_t(v)] ? kept++ : -1;
    if (kept == nv) return;
    if (nf > 0) {
        std::vector<Face> faces(static_cast<size_t>(nf));
        for (int j = 0; j < nf; j++) {
            Face f;
            GetMeshFace(m, j, f);
            faces[size_t(j)] = Face{f.flags, MapCorner(map, f.p), MapCorner(map, f.q), MapCorner(map, f.r)};
        }
        if (!StoreFaces(app, m, faces)) return NotDeleted(app, m, mark);
    }
    if (!RemoveMapped(app, m, map, kept)) NotDeleted(app, m, mark);
}

void MeshAccess::DeleteSelectedVertices(Mint m) {
    if (!MeshCheck(m, "DeleteSelectedVertices")) return;
    CvxI& app = App();
    const int nv = NMeshVertex(m);
    Tab<int> map;
    map.SetCount(nv);
    int kept = 0;
    for (int v = 0; v < nv; v++) map[v] = IsMeshVtxSelected(m, v) ? -1 : kept++;
    if (kept == nv) return;
    const int mark = app.pending.Count();
    ClearSelMeshVtx(m);
    ClearSelMeshFace(m);
    const int nf = NMeshFace(m);
    if (nf > 0) {
        std::vector<Face> faces;
        for (int j = 0; j < nf; j++) {
            Face f;
            GetMeshFace(m, j, f);
            const Face g{f.flags, MapCorner(map, f.p), MapCorner(map, f.q), MapCorner(map, f.r)};
            if (g.p >= 0 && g.q >= 0 && g.r >= 0) faces.push_back(g);
        }
        if (!StoreFaces(app, m, faces)) return NotDeleted(app, m, mark);
    }
    if (!RemoveMapped(app, m, map, kept)) NotDeleted(app, m, mark);
}
