/*
 * Holds the engine's version in two forms: 2304 is (2023.04 - 2000) x 100.
 */
#include "engine/scene/scene_schema.h"

const double version_double = 2023.04;
const int version_int = 2304;
