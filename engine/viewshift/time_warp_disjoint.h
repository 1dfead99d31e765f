#pragma once
// The disjoint time warp (timeMode 6 leading, 7 following): for each output
// frame, a source frame in which nothing to be avoided (garbage splines, the
// removal meshes as the source camera sees them, and the viewing object's
// splines on the same shot) covers what the output frame must fill (the
// viewing object's splines and the removal meshes' outlines, carried through
// the geometry meshes into the source camera).
//
// Regions to fill are cast onto the geometry once per output frame and kept
// in the coordinates of the mesh they hit, so they can be carried to any
// source frame. The search starts at a seed that matches the output frame
// and walks forward first (6) or backward first (7).

#include "engine/platform/tab.h"
#include "engine/platform/transform.h"
#include "engine/scene/handles.h"
#include "engine/viewshift/outline_trace.h"
#include "engine/viewshift/time_warp.h"

class ViewShiftCache;

// A spline region to fill: its outline's hits on the geometry, in mesh
// coordinates.
class VSDSpline {
public:
    VSDSpline(CvxI* inst, Spline sp, int frame, const Transform& camToWorld, SolverLensEngine* lens, double f,
              double aspect, ViewShiftCache* cache);
    Spline spline;
    Tab<Vector> points;
    Tab<Mint> meshes;
    int failed = 0;  // as VSCurve::failed
};

// A removal-mesh outline region to fill; where the outline leaves the
// geometry, the edge point is found by bisection.
class VSDOutline {
public:
    VSDOutline(CvxI* inst, Mint removal, int frame, const Transform& camToWorld, ViewShiftCache* cache,
               VSCurve* outline);
    int TestPt(const PoinT& p, Vector& hit, Mint& mesh, ViewShiftCache* cache);
    // a on the hit side, b on the miss side: 1 and the last hit found.
    int FindEdge(PoinT a, PoinT b, Vector& hit, Mint& mesh, ViewShiftCache* cache);
    void AddPoint(const Vector& hit, Mint m, int frame, const Transform& camToWorld, Mint& cachedMesh,
                  Transform& cachedM);

    CvxI* instance;
    Mint mesh;
    Tab<Vector> points;
    Tab<Mint> meshes;
    int failed = 0;  // as VSDSpline::failed
};

// Shares the camera tables and the view-direction measure of the
// same-direction warp.
class VSTWDisjoint : public VSTimeWarpSameDirection {
public:
    ~VSTWDisjoint() override;
    int Build(CvxI* inst, ViewShiftArgs* settings) override;
    int SourceFrame(int v) override;
    int RecordsSourceFrames() override { return 1; }

    void DistSeed(int j);
    void DirSeed(int j);
    int Disjoint(int v, int n);
    int GetSrcSplines(int F, Tab<VSCurve*>& out);
    int GetSrcOutlines(int F, Tab<VSCurve*>& out);
    int GetDstSplines(int v, double f, ViewShiftCache* cache, Tab<VSDSpline*>& out);
    int GetDstOutlines(int v, ViewShiftCache* cache, Tab<VSDOutline*>& out);
    int Intersects(int n, Tab<VSCurve*>& curves, const VSDOutline* outline);
    int Intersects(int n, Tab<VSCurve*>& curves, const VSDSpline* spline);

    Tab<Mint> removalList;
    Tab<Mint> geometryList;
    int seed = -1;
    int byDirection = 0;
    Tab<VSDSpline*> viewSplines;
    Tab<VSDOutline*> viewOutlines;
    // Set by GetSrcSplines and GetDstSplines when a spline's outline could
    // not be made, so its region is unknown.
    int srcOutlineLost = 0;
    int dstOutlineLost = 0;
    // The same for a removal mesh's outline, set by GetSrcOutlines and
    // GetDstOutlines.
    int srcMeshLost = 0;
    int dstMeshLost = 0;
    // Set by Intersects when a region could not be carried into the source
    // frame; it then answers 1, as nothing shows the two apart.
    int carryLost = 0;

private:
    int NSrc() const { return lastSrcFrame - firstSrcFrame + 1; }
    // Mesh-space points carried into source index n: screen positions of
    // those in front of the camera, in order, and which of them were; 0
    // when out of memory.
    int Carry(int n, const Tab<Vector>& pts, const Tab<Mint>& ms, Tab<PoinT>& screen,
              Tab<unsigned char>& valid);
    int Lost() {
        carryLost = 1;
        return 1;
    }
};

VSTWDisjoint* NewVSTimeWarpDisjoint();
