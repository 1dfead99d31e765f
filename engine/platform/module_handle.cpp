/*
 * Defines the module handle shared across the engine, null until assigned.
 */
#include "engine/platform/module_handle.h"

HMODULE hInstance = nullptr;
