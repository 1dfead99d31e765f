/*
 * Builds the replacement list beside the old one, copies the surviving elements across and
 * installs it with one SetTree, so the checks that return 0 before that leave the mesh as it was.
 */
#include "engine/mesh/mesh_remap.h"

#include <cstring>
#include <vector>

#include "engine/mesh/mesh_access.h"
#include "engine/scenedb/cvxi.h"

int RemapMeshList(MeshAccess& facet, const Tab<int>& map, Mint m, int attr, int newCount) {
    if (!facet.MeshCheck(m, "RemapMeshList") || newCount < 0) return 0;
    CvxI& app = static_cast<CvxI&>(facet);
    if (app.GetSafeType(kClassMesh, m, attr) != kNodeList) return 0;
    const int type = app.GetType(kClassMesh, m, attr, 0);
    const int len = app.GetLength(kClassMesh, m, attr);
    if (len <= 0) return 0;
    std::vector<char> dflt(size_t(len), 0);
    app.GetDefault(type, dflt.data(), len, kClassMesh, m, attr);
    auto* list = new ListHdr(type, dflt.data(), len);
    if (newCount > 0 && !list->Accommodate(newCount)) {
        delete list;
        return 0;
    }
    // Map {1, -1, 0} with newCount 2 sends element 0 to 1, drops element 1 and sends element 2 to
    // 0.
    for (int i = 0; i < map.Count(); i++) {
        const int to = map[i];
        if (to < 0 || to >= newCount) continue;
        app.Get(type, list->Elem(to), len, kClassMesh, m, attr, i);
    }
    return app.SetTree(list, kClassMesh, m, attr);
}
