#pragma once
// ArbVisible: for one camera at one frame, which hierarchy-tracking object is
// nearest at each cell of a coarse grid over the shot's image (one cell per
// effort x effort pixels), with its depth. Every shown mesh is projected and
// rasterised with each vertex attributed to the hierarchy object that owns
// it; garbage mattes and the shot's alpha then blank cells. The solver takes
// samples well inside an object's visible, smoothly varying surface and
// checks them at reference frames.
//
// Cell (c, r) is centred on u = (c + 0.5) 2 / gridW - 1, v = (r + 0.5) 2 /
// gridH - 1 (v down); depth runs along the viewing axis; object -1 is none. A
// mesh without an object draws as objCount + its index, hiding what lies
// behind without matching an object.

#include <cstdint>
#include <vector>

#include "engine/platform/tab.h"
#include "engine/platform/transform.h"
#include "engine/scene/handles.h"

class ArbFragBuffer;
class CvxI;
class Spliney;

class ArbVisible {
public:
    // Builds, renders and masks the grid.
    ArbVisible(CvxI* cvx, int effort, Pint camera, int frame);
    ~ArbVisible();
    ArbVisible(const ArbVisible&) = delete;
    ArbVisible& operator=(const ArbVisible&) = delete;

    // Projects and rasterises one mesh.
    void BuildMesh(Mint mesh, int frame);
    // World-space sample points of an object; out is emptied first.
    void FindSamples(int object, Tab<Vector>& out) const;
    // 1 when image pixel (x, y) lies well inside the object's visible area.
    int VerifySample(int object, double x, double y) const;
    void AlphaMask(int polarity, int frame);
    void GarbageMask(Spline spline, int frame);
    // Blanks the cells inside an outline (crossings at grid resolution);
    // sets failed when the outline or its crossings could not be made.
    void GarbageMask(const Spliney& outline);

    PoinT GridToUV(int c, int r) const;
    PoinT GridToImage(int c, int r) const;
    void GridToImage(int c, int r, int& x, int& y) const;
    Vector GridToZPointing(int c, int r) const;
    Vector DerivZPointing() const;
    Vector GridToSample(int c, int r) const;

    // The grid's cell (c, r): its object (-1 none) and depth.
    int CellObject(int c, int r) const;
    float CellDepth(int c, int r) const;
    int CellFace(int c, int r) const;

    CvxI* cvx;
    ArbFragBuffer* frags = nullptr;
    int gridW = 0, gridH = 0;
    // For want of memory: kGarbageLost when a garbage matte could not be
    // applied (the grid then shows what the matte hides), kMeshLost when a
    // mesh's geometry could not be loaded (the grid misses the mesh).
    enum { kGarbageLost = 1, kMeshLost = 2 };
    int failed = 0;
    int border = 1;
    double slope = 0;
    int meshCount = 0;
    int objCount = 0;
    Pint camera = -1;
    ShInt shot = -1;
    int frame = 0;
    int imageW = 0, imageH = 0;
    double aspect = 1;
    double nearDist = 0;
    double anamorph = 0;
    double fov = 0;
    double focal = 1;
    Transform camToWorld, worldToCam;
    double projScale[3] = {1, -1, -1};
    std::vector<int> parentOf;
    std::vector<int> walk;
    std::vector<int> meshOf;
    float gridScale[4] = {0, 0, 0, 0};

private:
    void BuildMeshOf(Mint mesh, int frame);
    // 1 when (c, r) and its eight neighbours all carry the object.
    bool Surrounded(int object, int c, int r) const;
    // The owner of each vertex of a mesh (the ownership walk).
    void Owners(Mint mesh, int nVerts, std::vector<int32_t>& owner);
};

// Marks the rings through each item at or above threshold: follows next from
// i and marks every item of the ring with mark.
void Chainlink(const int* next, int n, signed char* marks, int threshold, int mark);
