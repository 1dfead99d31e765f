#pragma once
// A stopwatch for a whole series of solves, exported for hosts; the library
// constructs it at load and never reads it.

#include "engine/platform/timers.h"

extern uTimer overall_crank_timer;
