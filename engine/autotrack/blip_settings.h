#pragma once
// The coarse configuration of a new camera: the automatic-tracking parameters
// that the configuration database holds for the object's configuration code.
//
// LATER: this becomes the member ObjectAccess::AdjustCoarseConfig when coarse
// motion analysis is built; until then new cameras call this free function.

#include "engine/scene/handles.h"

class CvxI;

// Applies the parameters that the configuration database holds for the
// object's coarse configuration (object attribute 35) to the object and to
// its shot; parameters it lacks leave their settings unchanged.
void AdjustCoarseConfig(CvxI& app, Pint obj);
