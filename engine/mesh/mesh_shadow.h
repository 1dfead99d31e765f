#pragma once
// Shadow textures: a virtual camera at a light aimed at a receiving mesh
// renders the receiver and every casting mesh into a depth-tested software
// raster; texels where a caster is nearer the light than the receiver take
// the shadow colour. The light frame is a Transform whose rotation rows are
// its x, y and z axes in world coordinates and whose offset is its origin;
// a distant light's frame looks along +z (the way the light travels) and
// projects orthographically, a positional light's looks along -z in
// perspective.

#include <cstdint>

#include "engine/mesh/primitives.h"
#include "engine/platform/parallel_server.h"
#include "engine/platform/transform.h"
#include "engine/scene/handles.h"

class CvxI;
class FraggleBuffer;

// The faces whose three corners are visible, as LT triangles in one colour.
class ParallelShadowFragl : public ParallelTask {
public:
    // points: pixel x, pixel y and depth, three floats a vertex.
    ParallelShadowFragl(FraggleBuffer* buf, const MeshFace* faces, const float* points,
                        const unsigned char* visible, uint32_t colour)
        : buf_(buf), faces_(faces), points_(points), visible_(visible), colour_(colour) {}
    void Run(int first, int count, int slot) override;
    void Perform(int n);

private:
    FraggleBuffer* buf_;
    const MeshFace* faces_;
    const float* points_;
    const unsigned char* visible_;
    uint32_t colour_;
};

// Draws mesh m at the frame into the raster as the light frame sees it.
// Distant: x factor and y factor scale the frame's x and y onto the raster;
// positional: xFactorOrFov is the horizontal field of view and vertices not
// beyond nearDist in front of the light are dropped with their faces.
void DrawShadowMesh(CvxI& app, Mint m, int frame, const Transform& lightFrame, int distant, int colour,
                    double xFactorOrFov, double yFactor, double nearDist, FraggleBuffer& raster);

// Writes the receiver's texture coordinates into the raster that
// DrawShadowMesh fills with the same frame: scaleOrFov is the distant x
// factor or the positional field of view, aspect the y factor's ratio to it.
void CreateShadowUV(CvxI& app, Mint m, int frame, const Transform& lightFrame, int distant, double scaleOrFov,
                    double aspect);

// The x axis of a light frame with axis z: (0, 0, 1) x z made unit, or
// (1, 0, 0) when z lies along the Z axis.
Vector ShadowFrameX(const Vector& z);
