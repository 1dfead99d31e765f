#pragma once
// PerEMVtxVisib: which vertices of the mesh being edited the perspective view
// actually sees. Every vertex is taken to camera space and projected to
// pixels, the faces turned toward the camera are rasterised into a depth
// buffer, and a vertex is visible when nothing in the buffer lies in front of
// it at its pixel. The three passes are slices of parallel tasks; vertex
// slices start on multiples of 64 and face slices on multiples of 8 so that
// no two threads share a bitmap byte.

#include <cstdint>

#include "engine/platform/parallel_server.h"
#include "engine/platform/transform.h"

class FraggleBuffer;
class Perspect;

// What a visibility computation takes from the view.
struct PEMVView {
    // World to camera, column by column: the x column, the y column, the z
    // column, the offset (camera p = x X + y Y + z Z + offset).
    double toCamera[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    float axis[3] = {1, 1, 1};       // multiply camera x, y, z before projecting
    float nearLimit = 0;             // smallest scaled depth in front
    float xScale = 1, yScale = 1;    // pixels per unit of x / z and y / z
    float xOffset = 0, yOffset = 0;  // pixel of the optical axis
    int width = 0, height = 0;       // depth buffer
};

// Runs task over 0 .. count - 1 on the engine's pool in slices that start on
// multiples of align (a power of two), or inline without a pool.
void RunAlignedSlices(ParallelTask& task, int count, int align);

class PerEMVtxVisib {
public:
    explicit PerEMVtxVisib(Perspect* view);
    ~PerEMVtxVisib();
    PerEMVtxVisib(const PerEMVtxVisib&) = delete;
    PerEMVtxVisib& operator=(const PerEMVtxVisib&) = delete;

    // Runs the three passes for n vertices (3 doubles each, or 3 floats each
    // when floatPositions is given) and m faces (4 ints each, the last three
    // the triangle's vertices); orientation 1 takes the other winding as
    // front. 0 when the buffer size is refused or memory runs out: then no
    // vertex is visible.
    int Build(const PEMVView& view, const double* positions, const float* floatPositions, int n,
              const int32_t* faces, int m, int orientation);

    int IsVisible(int vertex) const;
    int FaceCheck(int face) const;
    PoinT PtCoord(int vertex) const;
    Vector VecCoord(int vertex) const;
    FVectoR FVecCoord(int vertex) const;

    // The rasteriser, for reading the depth buffer; null before Build.
    const FraggleBuffer* Depths() const { return fraggle; }

    Perspect* view;
    uint32_t width = 0, height = 0;
    FraggleBuffer* fraggle = nullptr;
    float* projected = nullptr;      // pixel x, pixel y, depth per vertex
    float* cameraSpace = nullptr;    // x, y, z, unused per vertex
    unsigned char* valid = nullptr;  // bit per vertex
    unsigned char* faceBits = nullptr;

private:
    void Release();
    int nVertex = 0, nFace = 0;
};

// The vertex pass over a slice of whole 64-vertex batches.
class ParallelPEMVVertex : public ParallelTask {
public:
    void Run(int first, int count, int thread) override;

    const double* positions = nullptr;
    const float* floatPositions = nullptr;
    float xScale = 1, yScale = 1;
    float xOffset = 0, yOffset = 0;
    double transform[12] = {};
    float floatTransform[12] = {};
    float axis[3] = {1, 1, 1};
    float nearLimit = 0;
    unsigned char* valid = nullptr;
    float* cameraSpace = nullptr;
    float* projected = nullptr;
    int useDouble = 0;  // the city-sized models preference
};

// Marks faces whose three vertices are valid and that face the camera (or
// are seen edge-on).
class ParallelPEMVFace : public ParallelTask {
public:
    void Run(int first, int count, int thread) override;

    const float* cameraSpace = nullptr;
    const unsigned char* valid = nullptr;
    const int32_t* faces = nullptr;
    int orientation = 0;
    unsigned char* faceBits = nullptr;
    int nVertex = 0;
};

// Queues the chosen faces' triangles on the rasteriser, per thread.
class ParallelPEMVFragl : public ParallelTask {
public:
    void Run(int first, int count, int thread) override;

    FraggleBuffer* fraggle = nullptr;
    const int32_t* faces = nullptr;
    const unsigned char* faceBits = nullptr;
    int useFaceBits = 1;
    const float* projected = nullptr;
    const unsigned char* valid = nullptr;
    int nVertex = 0;
};
