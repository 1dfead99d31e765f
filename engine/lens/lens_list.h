#pragma once
// The lens presets listed for the preset manager: each item points to a
// LensListEntry (cali_manager.h), which CaliManager::UpdatedLenses rescans.

#include "engine/platform/tab.h"

// LATER: the preset panel's scan of the preset folders fills this list;
// until that is built it holds only what a caller puts in it.
extern Tab<void*> lensList;
