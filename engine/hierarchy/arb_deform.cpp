// Mesh deformation by a hierarchy's bones, for the mesh cache.

#include <memory>

#include "engine/hierarchy/arb_element.h"
#include "engine/mesh/mesh_access.h"
#include "engine/scenedb/cvxi.h"

namespace {

// Serves both vertex types. The vertices are changed in place, and each early return leaves them
// as they came in.
template <class V>
void Deform(CvxI& app, Mint mesh, int frame, V* verts, int count) {
    if (mesh < 0 || mesh >= app.NMesh()) return;
    const Pint obj = app.GetMeshObject(mesh);
    if (obj < 0) return;
    ArbElement* root = nullptr;
    ArbElement* e = ArbBuild(&app, obj, &root);
    // The owner takes the root before the checks below, so an early return still frees the whole
    // tree; e points into that tree and is not deleted separately.
    std::unique_ptr<ArbElement> owner(root);
    // An element settles on one mesh even if its object has several, so a mesh it did not choose
    // is left undeformed.
    if (!e || e->mesh != mesh || !e->HasDeformation()) return;
    root->SetCamToFrame(frame, 1);
    // The whole tree is posed from the root down because an element's local pose is derived from
    // its parent's world transform.
    root->GetFromScene(frame, 1);
    // The mode is read from the root, so a different setting on a child object has no effect here.
    switch (root->deformationMode) {
        case 2:
            e->ApplyOverlapping(verts, count);
            break;
        case 1:
            e->ApplyBones(verts, count);
            break;
        default:
            // The mesh element's own listed vertices are never moved here.
            e->ApplyDeformation(2, verts, count);
            break;
    }
}

}  // namespace

void ObjectAccess::DeformMesh(int, Mint mesh, int frame, Vector* v, int n) {
    Deform(static_cast<CvxI&>(*this), mesh, frame, v, n);
}

void ObjectAccess::DeformMesh(int, Mint mesh, int frame, FVectoR* v, int n) {
    Deform(static_cast<CvxI&>(*this), mesh, frame, v, n);
}

// Answers from the object links without building the element tree. One child object with no mesh
// of its own is enough, since such a child works on its parent's mesh as a bone.
int ObjectAccess::IsDeformed(Mint mesh) const {
    const CvxI& app = static_cast<const CvxI&>(*this);
    if (mesh < 0 || mesh >= app.NMesh()) return 0;
    const Pint obj = app.GetMeshObject(mesh);
    if (obj < 0 || obj >= NObj()) return 0;
    for (int i = 0, n = NObjArbChildren(obj); i < n; i++) {
        const Pint c = GetObjArbChild(obj, i);
        if (c >= 0 && c < NObj() && NObjMesh(c) == 0) return 1;
    }
    return 0;
}
