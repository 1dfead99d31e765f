#pragma once
// The start of a tripod (nodal) camera: its trackers carry directions only,
// so two frames are related by a rotation and, for a zoom, a focal ratio.
// FarCranker holds the undistorted observations of the trackers seen on both
// start frames and scores a configuration (rotation, focal, ratio) by the RMS
// image error of the averaged directions; FarSeed gives a closed-form
// rotation from two trackers and FarMet refines it.

#include <cstdint>
#include <vector>

#include "engine/lens/solver_lens_model.h"
#include "engine/platform/transform.h"
#include "engine/solver/driver/var_met.h"
#include "engine/solver/numerics/auto_cranker.h"

class Crank;
class Phase;

class FarCranker {
public:
    // Seed, then refinement unless the seed could not score.
    void FarSearch(AutoConfig* config);
    // Closed-form rotation from the leftmost and rightmost trackers of the
    // start frame (and the ratio of their spans for a zoom); scores it.
    void FarSeed(AutoConfig* config);
    // RMS image error over both frames; fills positions.
    double Eval(AutoConfig* config);
    // Squared image error of one point seen through a projection.
    double Eval1(const Vector& point, const Transform& projection, const PoinT& observed) const;

    Phase* phase = nullptr;
    Crank* crank = nullptr;
    int32_t obj = 0, startFrame = 0, endFrame = 0;
    const double* fovList = nullptr;  // degrees
    int32_t fovCount = 0;
    int32_t zoom = 0;
    double aspect = 1, invAspect = 1;
    SolverLensModel lensModel;
    double worldScale = 1;
    std::vector<PoinT> startObs, endObs;
    std::vector<Vector> positions;
};

// Rotation angles (and the focal ratio for a zoom) of a far configuration.
class FarMet : public VarMet {
public:
    explicit FarMet(FarCranker* c);
    double MinV(int i) override { return minV[i]; }
    double MaxV(int i) override { return maxV[i]; }
    double FOM() override;
    int PleaseCancel() override;
    // Refines config in place; the result of Optimize.
    int Optim(AutoConfig* config, int zoom);

    FarCranker* cranker;
    double minV[4], maxV[4];
    int32_t zoom = 0;
    double focal = 1, ratio = 1;
};
