// Hierarchy questions other subsystems ask about objects, and the entry of
// the automatic bone weights.

#include "engine/hierarchy/ja_weight.h"
#include "engine/scenedb/cvxi.h"

Mint ObjectAccess::GetObjArbBaseMesh(Pint o) const {
    const CvxI& app = App();
    if (o < 0 || o >= NObj()) return -1;
    const Mint stamped = GetObjArbMeshStamp(o);
    if (stamped >= 0) return stamped;
    // The step bound keeps a looped file from walking for ever.
    for (int steps = 0, n = NObj(); o >= 0 && o < n && steps <= n; o = GetObjArbParent(o), steps++)
        for (int i = 0, k = NObjMesh(o); i < k; i++) {
            const Mint m = GetObjMesh(o, i);
            if (m >= 0 && m < app.NMesh() && app.GetMeshShow(m)) return m;
        }
    return -1;
}

void ObjectAccess::AutoGenerateArbWeights(Mint mesh, int rings) {
    JAWeight gen(&App(), mesh, rings);
    gen.Run();
}
