#pragma once
// Shared pieces of the open-time upgrade of old scene files.

#include "engine/platform/window_types.h"

// The integer form of a file version: (v - 2000) x 100, rounded (2023.04 gives 2304).
int FileVersionInt(double version);
// The message-box style of a warning.
constexpr UINT kExclamationBox = 0x30;
// Shows an upgrade message box (caption "Corvex") and keeps its text in the log.
void UpgradeWarning(const char* text, UINT style);
// After a load whose records were all read: when the stream's check failed
// (a flipped byte of a stored block inflates cleanly), warns that path's
// values may be wrong, as saving would make the damage look sound.
void WarnIfLoadDamaged(const char* path);

class VuCache;

// Renumbers the old channel entries of one graph-editor window's cache (the
// main window's with the second form); the entries rewritten.
int UpgradeGreditVUC(VuCache& cache, int version);
int UpgradeGreditMainVUC(VuCache& cache, int version);
