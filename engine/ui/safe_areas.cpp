#include "engine/ui/safe_areas.h"

void SetSystemDPIMode() {}

void ReadSafeAreas() {}
