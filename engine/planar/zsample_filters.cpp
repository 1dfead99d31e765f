#include "engine/planar/zsample_filters.h"

void ZBuildZSampleFilters() {}
