#pragma once
// Helpers shared by the binding framework's table access, user attributes
// and binding classes.

#include "engine/platform/transform.h"

class Fizlet;
class FzlRef;

// The value itself, or the value a variable cell holds (cells nested in
// cells looked through); null for an empty cell or no value.
FzlRef* BindingValue(FzlRef* v);

// The conversions between the engine's axes and the axis mode in the
// interpreter's "axisMode" cell; a mode other than 0, 1 and 2 counts as 0.
void ScriptAxes(Fizlet& fz, Transform& toEngine, Transform& toScript);
// The engine-to-script conversion alone.
Transform ToScriptAxes(Fizlet& fz);

// True when index names an entity of the node class in the interpreter's
// scene (or is -1, no index); otherwise reports "object index out of range"
// at line and returns false.
bool BindingIndexInRange(Fizlet& fz, int nodeClass, int index, int line);

// A script number used as an integer: rounded to the nearest, ties to even,
// clamped to the int range (NaN gives 0).
int ScriptInt(double d);
