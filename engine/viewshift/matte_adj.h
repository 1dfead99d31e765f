#pragma once
// Matte adjustment of a view-shifted frame: a pull-in distance fades the
// alpha inside the matte over that many pixels from its edge; a push-out
// distance extends the matte outwards, copying the nearest edge pixel's
// colour and fading the alpha to nothing. Fractions of a pixel count. The
// nearest edge pixel within reach comes from VEdgeCache, a quadtree of the
// edge points (each filed by the square of the search radius around it).

#include "engine/platform/transform.h"
#include "engine/viewshift/big_easy_tab.h"
#include "engine/viewshift/quad_tree.h"

class ImgBuffer;

using VEdgeNode = QuadNode;
using VEdgeBlock = QuadBlock;

class VEdgeCache {
public:
    VEdgeCache() = default;
    ~VEdgeCache();
    VEdgeCache(const VEdgeCache&) = delete;
    VEdgeCache& operator=(const VEdgeCache&) = delete;

    // Once, before any Closest; 0 when memory ran out (memoryLost).
    int Build(const PoinT* pts, int count, double radius);
    // The nearest point closer than the radius (ties keep the one met first
    // on the root-to-leaf walk), its squared distance in *d2; -1 when none,
    // or when the position lies outside the widened bounds. Safe from many
    // threads once built.
    int Closest(const PoinT& p, double* d2) const;

    double radius = 0;
    VEdgeNode* root = nullptr;
    QuadStore store;
    QuadBox bounds{1e30, 1e30, -1e30, -1e30};
    PoinT* points = nullptr;
    int pointCount = 0;
    // 1 when the points or the tree found no memory: a tree short of a point
    // would answer a farther one, so the cache then holds none and Closest
    // answers -1.
    int memoryLost = 0;
};

class VSMatteAdj {
public:
    // src: an unchanging copy of the frame (read); dst: the frame (written).
    // edgePixels: the matte's outermost pixels. A negative or endless
    // distance counts as 0; with both 0 the frame is left as it is.
    VSMatteAdj(ImgBuffer* src, ImgBuffer* dst, double pullIn, double pushOut, BigEasyTab<IPoint>& edgePixels);
    ~VSMatteAdj();
    VSMatteAdj(const VSMatteAdj&) = delete;
    VSMatteAdj& operator=(const VSMatteAdj&) = delete;

    // Every 32 x 32 tile on the engine pool (in order without one); nothing
    // when the edge cache was lost.
    void Run();
    void ProcessTile(int tile);
    void ProcessPixel(int x, int y);

    ImgBuffer* src;
    ImgBuffer* dst;
    int width = 0, height = 0;
    double pullIn = 0, pushOut = 0, span = 0, invSpan = 0;
    VEdgeCache* edges = nullptr;
    // 1 when the edge points or their cache found no memory: the frame's
    // matte cannot be adjusted.
    int failed = 0;
    int tilesAcross = 0, tilesDown = 0, tileCount = 0;
};
