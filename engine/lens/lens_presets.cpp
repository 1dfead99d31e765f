/*
 * Both functions are empty: calling either one changes nothing.
 */
#include "engine/lens/lens_presets.h"

#include "engine/lens/cali_map.h"

void InitLensManager() {}

void CaliManager::UpdatedLenses() {}
