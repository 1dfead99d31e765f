#pragma once
// The options dialog of link alignment (template 207): it edits the
// engine-wide align options word (allglobal.meshAlignFlags) live and puts
// the copy taken at opening back on Cancel or close.

#include "engine/platform/window_types.h"

// Controls: 2048 and 2049 a radio pair (flag 8 clear / set), 2050 flag 1
// (uniform scale), 2051 flag 2 (per-axis refinement), 2052 flag 4 (write
// the links into the trackers).
INT_PTR MeshAlignUIDlgProc(HWND w, UINT message, WPARAM p1, LPARAM p2);
