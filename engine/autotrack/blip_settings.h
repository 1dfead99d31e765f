#pragma once
// Default feature-detection settings of a shot and the automatic-tracking
// limits of an object, and the coarse configuration of a new camera.
//
// LATER: these become BlipAccess::ResetBlipSettings (both forms) and
// ObjectAccess::AdjustCoarseConfig when automatic tracking builds its facade;
// until then new shots, objects and cameras call them here.

#include "engine/scene/handles.h"

class CvxI;

// Halves of the shot reset; callers pass -1 (a new shot) or kBlipResetEdges
// (scene open).
enum BlipResetFlags : int {
    kBlipResetBlips = 1,  // big and small blip size, density, match and margin
    kBlipResetEdges = 2,  // the edge-chain settings
};

// Writes the default detection settings of the shot through the ShotAccess
// setters; the blip thresholds are left alone.
void ResetBlipSettings(CvxI& app, ShInt shot, int flags);
// Minimum track length 12, maximum tracker count 120, minimum trackers per frame 12.
void ResetBlipSettings(CvxI& app, Pint obj);
// Applies the parameters that the configuration database holds for the
// object's coarse configuration (object attribute 35) to the object and to
// its shot; parameters it lacks leave their settings unchanged.
void AdjustCoarseConfig(CvxI& app, Pint obj);
