#pragma once
// The lens presets listed for the preset manager: each item points to a
// LensListEntry (cali_manager.h), which CaliManager::UpdatedLenses rescans.

#include "engine/platform/tab.h"

// Nothing in the engine fills it: it holds only what a caller puts in it,
// so the manager's list is in practice the presets named by path.
extern Tab<void*> lensList;
