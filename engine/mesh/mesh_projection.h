#pragma once
// Projection of a mesh's vertices into a camera view, the facing test of its
// faces in camera space, and the wireframe and vertex-dot tasks that draw into
// the span rasterizer. Every output array holds the vertex (or face) count
// raised to a multiple of 64 and is 64-byte aligned; bitmaps hold bit i in bit
// i & 7 of byte i >> 3, and work chunks are whole bytes of them.

#include <cstdint>

#include "engine/mesh/fraggle_buffer.h"
#include "engine/mesh/primitives.h"
#include "engine/platform/fpoint.h"
#include "engine/platform/parallel_server.h"
#include "engine/platform/transform.h"
#include "engine/scene/handles.h"

// Output modes of the projection tasks.
enum MeshPointMode { kMeshPointsInt = 0, kMeshPointsFloat = 1, kMeshPointsDepth = 2 };

// A pinhole camera with at most a quadratic radial term.
class ParallelCMeshVertex : public ParallelTask {
public:
    // points: int32 pairs (mode 0), float pairs (1) or float triples with
    // depth (2); camXYZ four floats a vertex; the float vertices win when
    // both arrays are given.
    ParallelCMeshVertex(const Vector* dv, const FVectoR* fv, float quadratic, float aspect,
                        const FPoint& scale, const FPoint& offset, const Transform& toCamera,
                        const Transform& lensTrans, double nearDist, double anamorphDist,
                        unsigned char* visible, float* camXYZ, void* points, int mode);
    void Run(int first, int count, int slot) override;
    void Perform(int n);

private:
    const Vector* dv_;
    const FVectoR* fv_;
    float quadratic_, aspect_;
    FPoint scale_, offset_;
    Transform toCamera_;
    float toCameraF_[12];
    bool useFloat_;
    float factors_[4];  // aspect L0, L4, L8, |L8| near
    float anamorph_;
    unsigned char* visible_;
    float* camXYZ_;
    void* points_;
    int mode_;
};

class SolverLensEngine;

// Any other lens, through the solver's lens engine (owned by the caller).
class ParallelSLMeshVertex : public ParallelTask {
public:
    ParallelSLMeshVertex(const Vector* dv, const FVectoR* fv, SolverLensEngine* lens, double focal,
                         float aspect, const FPoint& scale, const FPoint& offset, const Transform& toCamera,
                         const Transform& lensTrans, double nearDist, double anamorphDist,
                         unsigned char* visible, float* camXYZ, void* points, int mode);
    void Run(int first, int count, int slot) override;
    void Perform(int n);

private:
    const Vector* dv_;
    const FVectoR* fv_;
    SolverLensEngine* lens_;
    double focal_;
    float aspect_;
    FPoint scale_, offset_;
    Transform toCamera_;
    float toCameraF_[12];
    bool useFloat_;
    float factors_[4];  // L0, L4, L8, |L8| near
    float anamorph_;
    unsigned char* visible_;
    float* camXYZ_;
    void* points_;
    int mode_;
};

// A 360-degree shot mapped to an equirectangular image: every vertex is valid
// but one that is no number.
class ParallelVRMeshVertex : public ParallelTask {
public:
    ParallelVRMeshVertex(const Vector* dv, const FVectoR* fv, const FPoint& zoom, const FPoint& offset,
                         const Transform& toCamera, int width, int height, unsigned char* visible,
                         float* camXYZ, void* points, int mode);
    void Run(int first, int count, int slot) override;
    void Perform(int n);

private:
    const Vector* dv_;
    const FVectoR* fv_;
    FPoint zoom_, offset_;
    Transform toCamera_;
    int width_, height_;
    unsigned char* visible_;
    float* camXYZ_;
    void* points_;
    int mode_;
};

// Sets bit i of the face bitmap for each face whose three vertices are valid
// and that faces the camera. The caller clears the bitmap first.
class ParallelCFaceCheck : public ParallelTask {
public:
    ParallelCFaceCheck(const MeshFace* faces, unsigned char* faceVisible, const unsigned char* visible,
                       const float* camXYZ, int normalInvert)
        : faces_(faces),
          faceVisible_(faceVisible),
          visible_(visible),
          camXYZ_(camXYZ),
          invert_(normalInvert) {}
    void Run(int first, int count, int slot) override;
    // Over faces 0 .. n - 1 on the pool in whole bytes of the bitmap.
    void Perform(int n);

private:
    const MeshFace* faces_;
    unsigned char* faceVisible_;
    const unsigned char* visible_;
    const float* camXYZ_;
    int invert_;
};

// The flagged edges of the drawn faces as Wire lines. A face is drawn when
// its bit is set, or without a face bitmap when its three vertices are valid;
// with a non-zero extent, faces wider than it in x (seam faces) are skipped.
class ParallelCWFragl : public ParallelTask {
public:
    ParallelCWFragl(FraggleBuffer* buf, const MeshFace* faces, const unsigned char* faceVisible,
                    const int32_t* points, const unsigned char* visible, uint32_t colour, int maxExtent)
        : buf_(buf),
          faces_(faces),
          faceVisible_(faceVisible),
          points_(points),
          visible_(visible),
          colour_(colour),
          maxExtent_(maxExtent) {}
    void Run(int first, int count, int slot) override;
    void Perform(int n);

private:
    FraggleBuffer* buf_;
    const MeshFace* faces_;
    const unsigned char* faceVisible_;
    const int32_t* points_;
    const unsigned char* visible_;
    uint32_t colour_;
    int maxExtent_;
};

// A dot at every valid vertex, in its own colour (0x00BBGGRR, shown as
// 0x00RRGGBB with the alpha of colour) or in colour.
class ParallelCWVtxFragl : public ParallelTask {
public:
    ParallelCWVtxFragl(FraggleBuffer* buf, const int32_t* vertexColours, const int32_t* points,
                       const unsigned char* visible, uint32_t colour, int size)
        : buf_(buf),
          colours_(vertexColours),
          points_(points),
          visible_(visible),
          colour_(colour),
          size_(size) {}
    void Run(int first, int count, int slot) override;
    void Perform(int n);

private:
    FraggleBuffer* buf_;
    const int32_t* colours_;
    const int32_t* points_;
    const unsigned char* visible_;
    uint32_t colour_;
    int size_;
};

inline int MeshVisible(const unsigned char* bits, int i) { return (bits[i >> 3] >> (i & 7)) & 1; }

class CvxI;
class GMCache;
class Map3DCamView;

// One mesh projected into a view at a frame, as the drawing routes share it:
// the projector set up for the mesh's net transform, the cache's vertices
// through the task of the camera's kind, and the face bitmap when back faces
// are hidden. The arrays live as long as the record.
class MeshViewProjection {
public:
    MeshViewProjection() = default;
    ~MeshViewProjection();
    MeshViewProjection(const MeshViewProjection&) = delete;
    MeshViewProjection& operator=(const MeshViewProjection&) = delete;

    // False (nothing to draw, every array released) without a view, for a
    // mesh outside the scene or without vertices, or when the mesh cache or
    // the work arrays found no memory (outOfMemory then set). A record can
    // project again: what an earlier call left is released first.
    bool Project(CvxI& app, Mint m, int frame, Map3DCamView* view, int mode);
    // Face i is drawn: its bit, or without a bitmap its three corners valid.
    bool Drawn(int i) const {
        const MeshFace& f = faces[i];
        return faceVisible
                   ? MeshVisible(faceVisible, i) != 0
                   : MeshVisible(visible, f.p) && MeshVisible(visible, f.q) && MeshVisible(visible, f.r);
    }

    GMCache* cache = nullptr;
    const MeshFace* faces = nullptr;
    int nv = 0, nf = 0;
    bool vr = false;
    unsigned char* visible = nullptr;
    float* camXYZ = nullptr;
    void* points = nullptr;                // in the mode asked for
    unsigned char* faceVisible = nullptr;  // null when back faces are shown
    bool outOfMemory = false;              // the last Project failed for memory

private:
    void Release();
};
