#pragma once
// The lens presets found in the preset folders.

#include "engine/platform/tab.h"

// LATER: CaliManager::UpdatedLenses rebuilds this list of preset names from
// the preset folders; until presets are read it stays empty.
extern Tab<char*> lensList;
