/*
 * Defines the constants row by row: 0, 0, 1 as second row picks z.
 */
#include "bridge/static_values.h"

namespace Trivex {

const Gavot::Matrix33 worldFromSolverBasis(1, 0, 0, 0, 0, 1, 0, -1, 0);
const Gavot::Matrix33 cameraToSolverBasis(1, 0, 0, 0, 1, 0, 0, 0, 1);
const Gavot::Vector3 unitScale(1, 1, 1);

}  // namespace Trivex
