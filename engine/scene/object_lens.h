#pragma once
// Lens-related records of objects: the calculate bits of attribute 13 and the
// anamorphic distance compensator.

#include <cstdint>

#include "engine/platform/transform.h"
#include "engine/scene/handles.h"

class CvxI;

// Calculate bits (object attribute 13): which classic lens values the solver
// calculates.
enum : int {
    kCalcDistortion = 0x001,  // quadratic
    kCalcCubic = 0x002,
    kCalcQuartic = 0x004,
    kCalcCenter = 0x008,
    kCalcEccentricity = 0x010,
    kCalcZoomSquashSlope = 0x020,
    kCalcZoomSquashFOV = 0x040,
    kCalcRolling = 0x080,
    kZoomAffectsDistortion = 0x100,
};

// ResetLensDistortion flags beyond the calculate bits.
enum : int {
    kResetSolveWorkflow = 0x40000000,
};

// The squash field of view of a fresh lens: 60 degrees.
constexpr double kDefaultSquashFOV = 1.0471975511965976;

// Anamorphic distance compensation with the transforms fixed once: points of
// some space go to the object's camera space (M1), their height is scaled by
// the anamorphic distance d, and they come back (M2 = M1 inverse).
struct AnamorphicDistanceCompensator {
    int32_t active = 0;
    double distance = 0;
    double threshold = 0;  // -max(3 |d|, near distance); compensated when w.z <= threshold
    Transform M1;
    Transform M2;

    // Points given in xf's space. Inactive when d is 0.
    AnamorphicDistanceCompensator(CvxI* app, Pint obj, const Transform& xf, int frame);
    // Points of a mesh (given in xf's space when xf is not null, else the
    // mesh's own). Inactive when d is 0 or the mesh is far.
    AnamorphicDistanceCompensator(CvxI* app, Pint obj, Mint mesh, const Transform* xf, int frame,
                                  int scaleMesh);

    Vector Compensate(const Vector& v) const;
    Vector Decompensate(const Vector& v) const;

private:
    void Setup(CvxI* app, Pint obj, int frame, const Transform& toCamera);
};
