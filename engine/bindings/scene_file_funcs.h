#pragma once
// The scene's member functions that reach outside the scene: environment,
// folders and files, file dialogs, the JSON, YAML and XML codecs, HTTP,
// mesh files, lookup-map inversion and writer settings.

#include "engine/platform/tab.h"

class Fizlet;
class FzlRef;

// handled is set when a function of this group took the call (its result,
// which may be no value, is returned).
FzlRef* SceneFileFunction(Fizlet& fz, const char* name, Tab<FzlRef*>& args, int line, bool& handled);
