#include "engine/roto/spliney.h"

Spliney* BuildSpliney(CvxI*, Spline, int, double) { return nullptr; }
