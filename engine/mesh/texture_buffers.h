#pragma once
// The data structures under texture extraction: per-row run buffers, the
// per-texel colour accumulator with its accumulation modes, the one-ring
// hole fill, and the step that stores the accumulated texture on the mesh.

#include <cstdint>
#include <vector>

#include "engine/images/pixel_types.h"
#include "engine/mesh/texture_types.h"
#include "engine/platform/fpoint.h"
#include "engine/platform/transform.h"
#include "engine/scene/handles.h"

class CvxI;

// A run of columns [start, end) of one row, covered by one triangle. The
// columns are 16-bit: rows wider than 65535 are refused before any run.
struct MTGRun {
    uint16_t start, end;
    int32_t tri;
};
static_assert(sizeof(MTGRun) == 8, "the run record");

// One image or texture row.
class MTGLineBuf {
public:
    void Reset();
    // Adds [start, end) cut at every multiple of 64, so that each piece lies
    // in one 64-column block.
    void AddRun(int start, int end, int tri);
    // Sorts the runs (start, then end) and indexes the first run of every
    // block that holds runs.
    void GenIndex();

    std::vector<MTGRun> runs;
    std::vector<int32_t> index;
};

// A link of an image pixel to a mesh surface it sees (20 bytes).
struct MTGLink {
    int32_t mesh, tri;
    FPoint texel;  // texel coordinates in that mesh's texture
    float depth;   // distance from the camera centre along the pixel's ray
};

// The surfaces one pixel sees, in ascending depth; a new link goes after
// every link of equal or smaller depth, so equal depths keep arrival order.
struct MTGImagePixel {
    void AddLink(int mesh, int tri, const FPoint& texel, float depth);
    std::vector<MTGLink> links;
};

// The occlusion buffer of one frame. Frames wider or taller than the runs'
// 16-bit columns can hold are refused: the buffer stays empty (Valid() 0).
class MTGImageBuffer {
public:
    MTGImageBuffer(int width, int height);
    int Valid() const { return !pixels_.empty(); }
    // Empties every pixel (their memory kept) and zeroes the occluder count.
    void Reset();
    MTGImagePixel& ImgPixelRef(int x, int y) { return pixels_[size_t(y) * size_t(width) + size_t(x)]; }
    void AddLink(int x, int y, int mesh, int tri, const FPoint& texel, float depth) {
        ImgPixelRef(x, y).AddLink(mesh, tri, texel, depth);
    }

    int32_t width = 0, height = 0;
    int64_t count = 0;
    int32_t occluders = 0;

private:
    std::vector<MTGImagePixel> pixels_;
};

// Grows a 2-D triangle in place: every edge moves outward (away from the
// centroid) by half a unit, every corner to the meeting of its moved edges.
void ExpandByHalf(FPoint* corners);

// Eight accumulator values of one texel; their meaning depends on the mode
// (colour sums p0-p2, alpha p3, squared colour sums p4-p6, weight p7). A
// texel is empty while p7 is 0.
struct MTGTexturePixel {
    double p[8];
};

class MTGTextureBuffer {
public:
    // mode: 2 best single view, 1 colour spread, else weighted average.
    // Sides outside 1 .. 65535, or more texels than the store can hold (16
    // bytes each, INT32_MAX bytes in all), leave the buffer empty (Valid() 0).
    MTGTextureBuffer(Mint mesh, int width, int height, int useAlpha, int mode);
    int Valid() const { return !tex_.empty(); }
    // alpha on a 0-255 scale.
    void AddRGB(int x, int y, const FPixel& colour, float alpha, float weight);
    void Net(int x, int y, FRGBA& out) const;
    static void Merge(MTGTexturePixel& into, const MTGTexturePixel& from);
    // Fills each empty texel from its non-empty neighbours (diagonals only
    // through a non-empty texel above or below); grows the covered area by
    // exactly one ring. Sums the neighbours, except in mode 2, where the
    // best-scoring neighbour is copied.
    void Expand();
    MTGTexturePixel& At(int x, int y) { return tex_[size_t(y) * width + x]; }
    const MTGTexturePixel& At(int x, int y) const { return tex_[size_t(y) * width + x]; }

    Mint mesh;
    int width = 0, height = 0, count = 0, useAlpha = 0, mode = 0;

private:
    std::vector<MTGTexturePixel> tex_;
};

// Reads the accumulator out into the mesh's texture: the raw statistic is
// kept as attribute 43, the texel alpha is its tweak in mode 1, the strokes
// are painted over it. 1 when stored.
int SaveTexture(CvxI& app, const MTGTextureBuffer& buf);

// Weights (w0, w1, w2) of q against the triangle p0 p1 p2; 0 (out untouched)
// when the triangle is degenerate.
int MixingCoefficients(const FPoint& p0, const FPoint& p1, const FPoint& p2, const FPoint& q, Vector* out);
int MixingCoefficients(const PoinT& p0, const PoinT& p1, const PoinT& p2, const PoinT& q, Vector* out);
