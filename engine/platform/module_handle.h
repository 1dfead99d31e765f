#pragma once
// The engine library's module handle, recorded by engine start-up.

#include "engine/platform/window_types.h"

extern HMODULE hInstance;
