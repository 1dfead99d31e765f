#pragma once
// The built-in primitive meshes a mesh can be filled with: one vertex table
// (scene units, z up, about one unit in size, standing on z = 0) and one face
// table each. The vertex tables are written once while the library loads
// (BuildPrimitiveVertexTables); the face tables are constant data. Both are
// read-only afterwards.

#include <array>
#include <cstdint>

// A mesh face: three vertex indices and which of its edges are outline edges
// of the shape (bit 0 p-q, bit 1 q-r, bit 2 r-p); an edge without its bit is
// a quad's diagonal or a fan's spoke.
struct MeshFace {
    int32_t flags;
    int32_t p, q, r;
};
static_assert(sizeof(MeshFace) == 16, "mesh faces are four 32-bit ints");

struct PrimPointF {
    float x, y, z;
};
struct PrimPointD {
    double x, y, z;
};

// Table sizes.
enum : int {
    kBoxVerts = 36,
    kBoxFaces = 68,
    kPyramidVerts = 6,
    kPyramidFaces = 8,
    kPlaneVerts = 5,
    kPlaneFaces = 4,
    kSphereVerts = 114,
    kSphereFaces = 224,
    kCylinderVerts = 110,
    kCylinderFaces = 216,
    kConeVerts = 82,
    kConeFaces = 160,
    kGreetingVerts = 1863,
    kGreetingFaces = 3692,
    kTeapotVerts = 554,
    kTeapotFaces = 1000,
    kCamVerts = 37,
    kCamFaces = 62,
    kObjVerts = 7,
    kObjFaces = 16,
    kBoneVerts = 6,
    kBoneFaces = 8,
};

extern std::array<PrimPointF, kBoxVerts> Box_Vert;
extern std::array<PrimPointF, kPyramidVerts> Pyramid_Vert;
extern std::array<PrimPointF, kPlaneVerts> Plane_Vert;
extern std::array<PrimPointF, kSphereVerts> Sphere_Vert;
extern std::array<PrimPointF, kCylinderVerts> Cylinder_Vert;
extern std::array<PrimPointF, kConeVerts> Cone_Vert;
extern std::array<PrimPointF, kGreetingVerts> Greeting_Vert;
extern std::array<PrimPointD, kCamVerts> Cam_Vert;  // the camera icon again, in doubles
extern std::array<PrimPointF, kCamVerts> FCam_Vert;
extern std::array<PrimPointD, kObjVerts> Obj_Vert;
extern std::array<PrimPointD, kBoneVerts> Bone_Vert;
extern std::array<PrimPointF, kTeapotVerts> Teapot_Vert;

extern const std::array<MeshFace, kBoxFaces> Box_Face;
extern const std::array<MeshFace, kPyramidFaces> Pyramid_Face;
extern const std::array<MeshFace, kPlaneFaces> Plane_Face;
extern const std::array<MeshFace, kSphereFaces> Sphere_Face;
extern const std::array<MeshFace, kCylinderFaces> Cylinder_Face;
extern const std::array<MeshFace, kConeFaces> Cone_Face;
extern const std::array<MeshFace, kGreetingFaces> Greeting_Face;
extern const std::array<MeshFace, kTeapotFaces> Teapot_Face;
extern const std::array<MeshFace, kCamFaces> Cam_Face;
extern const std::array<MeshFace, kObjFaces> Obj_Face;
extern const std::array<MeshFace, kBoneFaces> Bone_Face;

// Exported sizes of the three icon tables that have no primitive number.
extern const int32_t nCam_Vert;
extern const int32_t nCam_Face;
extern const int32_t nObj_Vert;
extern const int32_t nObj_Face;
extern const int32_t nBone_Vert;
extern const int32_t nBone_Face;

// One primitive a mesh can be filled with, by its primitive number.
struct PrimitiveMesh {
    int number;
    const PrimPointF* vert;
    int nVert;
    const MeshFace* face;
    int nFace;
};

// 0 box, 1 pyramid, 2 plane, 3 sphere, 4 cylinder, 5 cone, 6 greeting figure,
// 7 teapot, 12 camera icon (the single-precision table); null for any other
// number, which fills nothing.
const PrimitiveMesh* FindPrimitive(int number);

// Writes every vertex table, in the order Box, Pyramid, Plane, Sphere,
// Cylinder, Cone, Greeting, Cam, FCam, Obj, Bone, Teapot. Runs once at load.
void BuildPrimitiveVertexTables();
