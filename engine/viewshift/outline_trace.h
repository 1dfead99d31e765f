#pragma once
// Outlines of meshes as a camera sees them, traced into closed screen
// polygons: VSTrout projects outline lines (MeshAccess::OutlineLines),
// splits them where they cross, and follows the outermost contours;
// VSegmentCache is the quadtree of segments that finds the crossings.

#include "engine/platform/tab.h"
#include "engine/platform/transform.h"
#include "engine/scene/handles.h"
#include "engine/viewshift/quad_tree.h"

class CvxI;
class SolverLensEngine;

// A closed polygon in screen positions of one camera. The spline and lens
// constructor and the on-screen test belong with the disjoint time warp
// (time_warp_disjoint.cpp).
class VSCurve {
public:
    VSCurve() = default;
    // The screen polygon of the camera rays through a roto spline's outline
    // at a frame, the lens taken out (f the focal factor).
    VSCurve(CvxI* inst, Spline sp, int frame, double f, double aspect, SolverLensEngine* lens);
    const QuadBox& BBox();
    // 1 when every point lies inside the image under the lens.
    int IsOnScreen(double f, double aspect, SolverLensEngine* lens) const;
    // Winding number of p about the points (0 .. count - 1) non-zero.
    int Contains(const PoinT& p) const;

    Mint mesh = -1;      // the removal mesh outlined, or -1
    Spline spline = -1;  // the spline outlined, or -1
    Tab<PoinT> points;
    // 1 when the spline's outline or its points found no memory: the curve
    // is not the spline's region, not even an empty one.
    int failed = 0;
    int boxValid = 0;
    QuadBox box{1e30, 1e30, -1e30, -1e30};
};

using VSegNode = QuadNode;
using VSegBlock = QuadBlock;

class VSegmentCache {
public:
    VSegmentCache() = default;
    VSegmentCache(const VSegmentCache&) = delete;
    VSegmentCache& operator=(const VSegmentCache&) = delete;

    // A root over the rectangle, no segments; 0 when memory ran out.
    int Build(const DRect& r);
    // The others answer 0 when memory ran out before every segment was
    // stored.
    // The polyline of n points (segments i to i + 1).
    int Build(const PoinT* pts, int n);
    // Segments a[i] to b[i].
    int Build(const PoinT* a, const PoinT* b, int n);
    // Segments between the points numbered by each pair (n pairs).
    int Build(const PoinT* pts, const int* pairs, int n);
    // Appends a segment, filed in the tree only when insert is not 0; its
    // number, -1 when out of memory: nothing stored, or, when the tree found
    // none, the cache lost until the next Build.
    int AddSeg(const PoinT& a, const PoinT& b, int insert);
    void DropSeg(int k);
    // A stored segment crossing pq (touching counts), or -1; *s the position
    // along pq.
    int Intersect(const PoinT& p, const PoinT& q, double* s) const;
    // The same, but a stored segment that has p or q as an end point
    // exactly, or lies parallel to pq but for rounding, is passed over.
    int IntersectMiddle(const PoinT& p, const PoinT& q, double* s) const;
    // The first polyline segment (point i to i + 1) crossing a stored one, or -1.
    int Intersects(const PoinT* pts, int n, double* s) const;
    // The first i for which a[i]-b[i] crosses a stored segment, or -1.
    int Intersects(const PoinT* a, const PoinT* b, int n, double* s) const;

    QuadBox SegBox(int k) const;

    VSegNode* root = nullptr;
    QuadStore store;
    int dropCount = 0;
    QuadBox bounds{1e30, 1e30, -1e30, -1e30};
    Tab<PoinT> starts;
    Tab<PoinT> ends;
    // 1 when the tree found no memory for a node or block: a tree short of
    // a segment would miss its crossings, so the cache then holds none and
    // every query answers -1.
    int memoryLost = 0;

private:
    int Root(const QuadBox& r);
    void Lost();
    void Insert(int k);
    void DropAt(VSegNode* n, int k, const QuadBox& b);
    int IntersectAt(const VSegNode* n, const PoinT& p, const PoinT& q, const QuadBox& pq, bool middle,
                    double* s) const;
};

class VSTrout {
public:
    // Appends one curve per traced contour (the caller owns them); near: the
    // distance in front of the camera where lines are cut. 0 when memory ran
    // out: the curves appended are then not the whole outline.
    int Process(const Tab<FVectoR>& pts, const Tab<int>& lines, double near, Tab<VSCurve*>& curves);
    void SetPoints(const Tab<FVectoR>& pts, const Tab<int>& lines, double near);
    void Fragment();
    void CreateIndex();
    // The first entry of endIndex for the point, -1 when none.
    int FindVtxInIndex(int point) const;
    int Rightmost() const;
    void Chase(int start, VSCurve* curve);
    void CheckContainment(VSCurve* curve);
    void Drop();
    // The number of the point exactly equal to p, appended when new; -1
    // when out of memory.
    int FindPoint(const PoinT& p);
    // Curves back into lines: screen point (x, y) becomes the camera point
    // (-10x, -10y, -10); the curves are freed and the list emptied.
    static void Regen(Tab<VSCurve*>& curves, Tab<FVectoR>& pts, Tab<int>& lines);

    struct Pair {
        int32_t a, b;
    };
    // The point of a crossing at c: a point already drawn within rounding
    // of c (relative to the two segments' lengths), else FindPoint(c).
    int CrossingPoint(const Pair& si, const Pair& sd, const PoinT& c);
    // Set by a step whose tables found no memory; the later steps then stop.
    int failed = 0;
    Tab<PoinT> points;
    Tab<int> pointIndex;
    Tab<unsigned char> visited;
    Tab<Pair> segments;
    Tab<unsigned char> used;
    Tab<Pair> endIndex;  // (point, segment)
};
