#pragma once
// Fits that adjust a 3D planar tracker's geometry to a field of view, an
// aspect or an apex point while keeping its four UV corners (top left, top
// right, bottom left, bottom right) where they are as far as possible. Fields
// of view are full horizontal angles in radians, held inside as rscale =
// tan(fov / 2); aspects are width over height; A is the shot's image aspect.

#include "engine/planar/zplanar_pose.h"
#include "engine/solver/numerics/non_lin.h"

// Refits the corners' pose under a fixed rscale and aspect, walked from the
// corners' own values to the targets in three stages.
class ZSetFOVNonLin : public NonLin {
public:
    ZSetFOVNonLin();
    ~ZSetFOVNonLin() override;
    void ComputeErrors() override;
    double LoBound(int i) override { return lo[i]; }
    double HiBound(int i) override { return hi[i]; }
    int DerivKind(int) override { return 2; }
    int MaxIter() override { return 120; }
    double DeltaStep() override { return 1e-4; }
    int LineSteps() override { return 10; }
    double StepTol() override { return 1e-8; }
    double MaxStep() override { return 0.08; }
    double EditTol() override { return 0.001; }
    // The final RMS error, or -1 (nothing changed) when the corners give no pose.
    double Driver(double fov, double aspect, PoinT* corners, double A);

    double targetRscale = 1, targetAspect = 1;
    PoinT* corners = nullptr;
    PoinT fitted[4];
    double A = 1, invA = 1;
    double* lo;
    double* hi;
};

// Moves one corner (by at most 0.1 in u and v) so that the corners' pose
// reaches the targets.
class ZAdjFOVNonLin : public NonLin {
public:
    ZAdjFOVNonLin();
    void ComputeErrors() override;
    double LoBound(int) override { return -0.1; }
    double HiBound(int) override { return 0.1; }
    int DerivKind(int) override { return 2; }
    int MaxIter() override { return 120; }
    double DeltaStep() override { return 1e-4; }
    int LineSteps() override { return 10; }
    double StepTol() override { return 1e-8; }
    double MaxStep() override { return 0.08; }
    double EditTol() override { return 0.001; }
    double Driver(double fov, double aspect, int index, PoinT* corners, double A);

    int index = -1;
    double targetRscale = 0, targetAspect = 0;
    int useFOV = 1, useAspect = 1;
    PoinT* corners = nullptr;
    double A = 1.0;
    double weight = 1;
};

// Refits all eight pose fields to the corners, and optionally the apex.
class ZMoveApexNonLin : public NonLin {
public:
    ZMoveApexNonLin();
    ~ZMoveApexNonLin() override;
    void ComputeErrors() override;
    double LoBound(int i) override { return lo[i]; }
    double HiBound(int i) override { return hi[i]; }
    int DerivKind(int i) override { return kinds[i]; }
    int MaxIter() override { return 120; }
    double DeltaStep() override { return 1e-5; }
    int LineSteps() override { return 10; }
    double StepTol() override { return 1e-8; }
    double MaxStep() override { return 0.08; }
    double EditTol() override { return 0.001; }
    // -1 on failure, the corners then decoded from the unchanged pose.
    double Driver(const PoinT& apex, int apexFlag, double fov, double aspect, PoinT* corners, double A,
                  ZPlanarPose& pose);

    double targetRscale = 0, targetAspect = 0;
    PoinT apexTarget;
    int apexFlag = 0;
    PoinT* corners = nullptr;
    double A = 1, invA = 1;
    double* lo;
    double* hi;
    int* kinds;
    double weight = 1;
    ZPlanarPose last;
    PoinT lastCorners[4];
};

// 1 done (corners replaced by the fitted ones), 0 when the corners give no
// pose. fov or aspect <= 0 keeps the corners' own value.
int ZSetPlanarFOVAsp(double fov, double aspect, PoinT* corners, double A);
// fov > 0 a target, < 0 the corners' present value, 0 free; likewise aspect.
int ZAdjustToFOVAsp(double fov, double aspect, int index, PoinT* corners, double A);
// pose in and out, corners the targets and then the fitted corners. fov > 0
// a target pinned at the end, < 0 held at the pose's value, 0 free; likewise
// aspect. 1 done, 0 failed (a negative aspect or rscale).
int ZMoveApexTo(const PoinT& apex, double fov, double aspect, PoinT* corners, double A, ZPlanarPose& pose);
int ZNearbyPose(double fov, double aspect, PoinT* corners, double A, ZPlanarPose& pose);
