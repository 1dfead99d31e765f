#pragma once
// GMCache: one mesh's drawing geometry at a frame (single precision, or double
// with the "citymodels" preference): scaled and possibly deformed vertices,
// face and smooth normals, centroids, texture coordinates, colours, index
// lists in the width OpenGL wants and facing bits. Every array is built on
// first use and kept until the cache is dropped; the engine instance keeps one
// cache per mesh (CvxI::GetGMCache) and rebuilds it when Verify fails.
//
// Drawing through OpenGL: Bind the client arrays wanted (each loads what it
// points at), DrAllFaces or DrAllWires, Unbind. With a buffer object bound
// first (Bind(VBOCache*), Perspect::BindVBOFor) the arrays point into it.
// Every GL call needs the caller's current context.

#include <cstdint>

#include "engine/mesh/fraggle_buffer.h"
#include "engine/mesh/primitives.h"
#include "engine/platform/fpoint.h"
#include "engine/platform/geometry_kernels.h"
#include "engine/platform/rstring.h"
#include "engine/platform/transform.h"
#include "engine/scene/handles.h"
#include "engine/scene/ruid.h"

class CvxI;
class MeshRayTree;
class VBOCache;

class GMCache {
public:
    enum Flags { kDoubles = 1, kDeformed = 2, kVtxCached = 4 };
    // Bits of boundArrays and of the arrays Bind and Unbind take.
    enum Arrays {
        kVertexArray = 1,
        kNormalArray = 2,
        kTexArray = 4,
        kColorArray = 8,
        kBufferBound = 0x10000
    };
    // Indices stay 16-bit up to this many vertices.
    static constexpr int kMaxShortIndexVertices = 65536;

    // Records the mesh's identity and settings; loads no geometry.
    GMCache(CvxI* inst, Mint mesh, int frame);
    ~GMCache();
    GMCache(const GMCache&) = delete;
    GMCache& operator=(const GMCache&) = delete;

    // 1 while the mesh's id, counts and scale are those recorded (exactly)
    // and the cache serves frame; a deformed mesh's cache also needs the
    // store unwritten since it was made (a bone's pose may have moved) and a
    // mesh still deformed or not as it was.
    int Verify(int frame) const;
    // Each load below that finds no memory for an array throws
    // std::bad_alloc and leaves that array missing (vertices loaded before
    // the normals stay); the next load tries again.
    void LoadVertices(int withNormals);
    void BuildFaceNorms();
    void SmoothNormals();
    // Face normals turned by t's rotation, three floats a face; the caller
    // releases the array with _aligned_free.
    float* CreateWorldFaceNormals(const Transform& t);
    // Facing bits against an eye in the cache's own (scaled, deformed) frame.
    void BuildFaceCheck(const Vector& eye);
    void LoadTexture();
    void LoadColor();
    void SetColors(const int* colours, int components);
    void LoadFIndices();
    void LoadWIndices();
    void GetBBox(BBox& box);

    // OpenGL: glDrawElements of every face or every flagged edge.
    void DrAllFaces();
    void DrAllWires();
    // Enables and points the client arrays of the bits not yet bound.
    void Bind(int arrays);
    // Disables the bound arrays among the bits; kBufferBound also unbinds
    // the buffer object.
    void Unbind(int arrays);
    // Binds v's buffer (null or nameless: none) for the arrays bound next.
    void Bind(VBOCache* v);
    // A buffer object of this cache's arrays; null with the "enableVBO"
    // preference off, without the entry points or without a buffer name.
    VBOCache* BuildVBOCache();

    Vector Vtx(int i) const;
    Vector Nrm(int i) const;
    FPoint Tex(int i) const;
    int Color(int i) const;
    // 1 when face i faced the eye of the last BuildFaceCheck.
    int Facing(int i) const { return facing && (facing[i >> 5] >> (i & 31)) & 1 ? 1 : 0; }
    int ShortIndices() const { return nVerts <= kMaxShortIndexVertices; }

    CvxI* inst;
    Mint mesh;
    RUID meshID;
    RUID cacheID;
    int32_t flags = 0;
    RString meshName;
    RString cacheFile;
    int32_t cacheAxisMode = 0;
    int32_t cacheFrameOffset = 0;
    int32_t frame = -1;
    int32_t normalInvert = 0;  // face normals and facing depend on it
    int32_t nVerts = 0, nVertsPadded = 0;
    int32_t nFaces = 0, nFacesPadded = 0;
    Vector scale;
    Vector* dVerts = nullptr;
    FVectoR* fVerts = nullptr;
    int32_t boxComputed = 0;
    BBox box;
    FVectoR* vNormals = nullptr;
    FPoint* texCoords = nullptr;
    int32_t* colours = nullptr;
    int32_t colourComponents = 3;
    void* fIndices = nullptr;  // uint16_t or int32_t triples
    void* wIndices = nullptr;  // uint16_t or int32_t pairs
    int32_t nWireSegments = 0;
    FVectoR* fNormals = nullptr;
    FVectoR* fCentroids = nullptr;
    int32_t boundArrays = 0;
    uint32_t* facing = nullptr;
    VBOCache* boundBuffer = nullptr;  // not owned
    // The faces' ray tree on this frame's positions; built by the first ray
    // cast (MeshAccess::MeshIntersect) and kept while the positions stay.
    MeshRayTree* rayTree = nullptr;
    // The store's write serial when the cache was made.
    uint64_t storeSerial = 0;

    // The mesh's faces, read once; a corner outside the vertex list reads as 0.
    const MeshFace* FaceList() { return reinterpret_cast<const MeshFace*>(Faces()); }

private:
    // The faces as flags and three indices, the layout of MeshFace.
    const int32_t* Faces();
    int32_t* faces_ = nullptr;
};
