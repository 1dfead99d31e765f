#pragma once
// The stabiliser's reset of a shot (fresh: new key lists first), every keyed
// channel left with one key at frame 0.

#include "engine/scene/handles.h"

class CvxI;

void GyroReset(CvxI& app, ShInt s, int fresh);
