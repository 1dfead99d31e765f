#pragma once
// The mesh geometry accessors: the vertex list (mesh attribute 8, unscaled
// mesh coordinates) and the face list (attribute 9), and the edge-side test
// of the ray casts.
//
// These belong with MeshAccess; they are free functions here until the mesh
// facade is built, which takes them over as members.

#include "engine/mesh/primitives.h"
#include "engine/platform/transform.h"
#include "engine/scene/handles.h"

class CvxI;

// One mesh face: flags, then three vertex indices.
using Face = MeshFace;

int NMeshVertex(const CvxI& app, Mint m);
int NMeshFace(const CvxI& app, Mint m);
// Element i; an index outside the list reads the default element (zeros).
void GetMeshVertex(const CvxI& app, Mint m, int i, Vector& v);
void GetMeshFace(const CvxI& app, Mint m, int i, Face& f);
// Writing at or past the end grows the list.
void SetMeshVertex(CvxI& app, Mint m, int i, const Vector& v);
void SetMeshFace(CvxI& app, Mint m, int i, const Face& f);

// Whether h lies strictly on the same side of the line through p2 and p1 as
// ref, in the plane with normal n; a point on the line is on neither side.
int SameSide(const Vector& p1, const Vector& p2, const Vector& n, const Vector& ref, const Vector& h);
