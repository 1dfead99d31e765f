#pragma once
// The stabilizer's track building: GyrActive is the set of trackers usable
// at one frame (or common to two frames) with their image positions; its
// alignments give the camera rotation from one frame to another, closed form
// for ordinary shots (AlignKeystone) and by a small bounded fit for
// 360-degree shots (AlignVR with VRAlign). ShotAccess::MakeGyroTrack chains
// them through a shot into the actual track.

#include "engine/platform/tab.h"
#include "engine/platform/transform.h"
#include "engine/prep/gyr_prs.h"
#include "engine/scene/handles.h"
#include "engine/solver/numerics/non_lin.h"

class CvxI;

class GyrActive {
public:
    explicit GyrActive(CvxI* engine) : engine(engine) {}

    // The trackers of the list usable at the frame: the projection of a
    // solved point (within 1.3 of the frame) when the first tracker's object
    // has a solved path, else the tracked position where valid.
    void Build(ShInt shot, int frame, const Tab<TkInt>& list);
    // The trackers of a also in b (both in ascending tracker order), with
    // b's positions as otherPoints; 1 when a and b hold the same trackers.
    int Intersect(const GyrActive& a, const GyrActive& b);
    // Weighted mean viewing direction as (pan, tilt, 0).
    Vector WAvgK(int vr) const;
    // The rotation carrying the first frame's directions to the second's.
    void AlignKeystone(GyrPRS& out) const;
    void AlignVR(GyrPRS& out);

    CvxI* engine;
    Tab<TkInt> trackers;
    Tab<PoinT> points;  // (u, v / aspect)
    Tab<PoinT> otherPoints;
    Tab<double> weights;
    double fov = 0.7853981633974483, otherFov = 0.7853981633974483;
    double aspect = 1, invAspect = 1;
    int width = 0, height = 0;
};

// The three-angle fit of AlignVR: reference directions rotated onto the
// current frame's, measured across two perpendiculars of each.
class VRAlign : public NonLin {
public:
    VRAlign(GyrActive* active, int width, int height);
    ~VRAlign() override;
    // Direction of an equirectangular point (u, v in -1..1).
    static Vector PntDir(const PoinT& uv);
    void ComputeErrors() override;
    double LoBound(int) override { return -1.0471975511965976; }
    double HiBound(int) override { return 1.0471975511965976; }

    GyrActive* active;
    int count;
    int width, height;
    Vector* refDirs = nullptr;
    Vector* perp1 = nullptr;
    Vector* perp2 = nullptr;
};
