#pragma once
// Start-up of the views: screen scaling and the safe-area definitions.

#include "engine/platform/tab.h"

// The library build has no screens to scale for.
void SetSystemDPIMode();

// LATER: reads the safe-area definitions ("safe14.ini") into the list the
// camera views draw from; until the views draw safe areas nothing is read.
void ReadSafeAreas();
// The safe areas read (CamView::DrawSafe draws them); empty at load.
extern Tab<void*> safeArea;
