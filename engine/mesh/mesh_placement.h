#pragma once
// The mesh accessors that the scene operations use beyond the mesh records
// of mesh_records.h: type and far flag, scale, placement and net transform,
// the mesh selection (scene attribute 63, ascending mesh indices), and the
// display fields of selectable handles.
//
// These belong with MeshAccess; they are free functions here until the mesh
// facade is built, which takes them over as members. Indices are not tested.
//
// LATER: the mesh facade's colour, visibility, export flag, type text,
// segment counts, ray intersection and surface normals are declared here
// with "nothing there" answers (hidden, no hit); the mesh
// subsystem builds them on its own record layout.

#include "engine/platform/rstring.h"
#include "engine/platform/tab.h"
#include "engine/platform/transform.h"
#include "engine/scene/handles.h"

class CvxI;

int GetMeshTypeNo(const CvxI& app, Mint m);
int GetMeshIsFar(const CvxI& app, Mint m);
Vector GetMeshScale(const CvxI& app, Mint m);
void SetMeshScale(CvxI& app, Mint m, const Vector& v);
// The mesh's own placement (attribute 7); the identity when none is stored.
Transform GetMeshTrans(const CvxI& app, Mint m);
void SetMeshTrans(CvxI& app, Mint m, const Transform& t);
// Mesh to world at the frame: the own placement for a world mesh; then the
// owner's transform, or for a far mesh only the owner's offset.
void GetMeshNetTrans(CvxI& app, Mint m, int frame, Transform& out);
// Sets the own placement so that the net transform at the frame is t.
void SetMeshNetTrans(CvxI& app, Mint m, int frame, const Transform& t);

// ---- Selection ----
int NMeshSelected(const CvxI& app);
Mint MeshSelected(const CvxI& app, int i);
// Announces the change, drops the single selection record, then inserts
// (flag non-zero) or removes the mesh in the ascending list.
void SetMeshSelected(CvxI& app, Mint m, int flag);
void ClearMeshSelection(CvxI& app);

// The name (attribute 0); empty when none is stored.
void GetMeshName(const CvxI& app, Mint m, RString& out);
void SetMeshName(CvxI& app, Mint m, const char* name);

// ---- Not built yet (see above) ----
int GetMeshColor(const CvxI& app, Mint m);
void SetMeshColor(CvxI& app, Mint m, int colour);
int GetMeshShow(const CvxI& app, Mint m);
void SetMeshShow(CvxI& app, Mint m, int v);
int GetMeshExportable(const CvxI& app, Mint m);
void SetMeshExportable(CvxI& app, Mint m, int v);
void GetMeshType(const CvxI& app, Mint m, RString& out);
void GetMeshSegments(const CvxI& app, Mint m, Vector& out);
void SetMeshSegments(CvxI& app, Mint m, Vector& v);
// Distance along the ray to the nearest hit; negative when there is none.
double MeshIntersect(CvxI& app, Mint m, int frame, Pint o, const Vector& origin, const Vector& dir,
                     Vector* hit, int* facet);
Vector MeshNormal(CvxI& app, Mint m, int facet, int frame, const Vector& point, Vector* out);

// After trackers were deleted (map: old index -> new index, -1 deleted):
// every single and triple tracker link of every mesh, last first, is deleted
// when its tracker went and rewritten when its index changed.
void DeleteMeshLinksTrkMap(CvxI& app, Tab<int>& map);
