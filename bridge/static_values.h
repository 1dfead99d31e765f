#pragma once
// Constant bases between the engine's coordinate frame and the project's,
// built once at library load.

#include "applib/gavot_math.h"

namespace Trivex {

// (x, y, z) of the engine's frame is (x, z, -y) in the project's world.
extern const Gavot::Matrix33 worldFromSolverBasis;
// The engine's camera axes are the project's.
extern const Gavot::Matrix33 cameraToSolverBasis;
// The scale where no other applies.
extern const Gavot::Vector3 unitScale;

}  // namespace Trivex
