#pragma once
// Helpers shared by the binding framework's table access, user attributes
// and binding classes.

#include <climits>
#include <cstring>
#include <initializer_list>

#include "engine/platform/tab.h"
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
// A script's 1-based index made 0-based. The lowest int, where less one
// would overflow, stays itself: still outside every range.
inline int ZeroBased(int oneBased) { return oneBased == INT_MIN ? INT_MIN : oneBased - 1; }

// A method's arguments, as the binding classes' methods read them.
namespace BindingArgs {
// Whether a member name (or a text argument) is the given one.
inline bool Is(const char* a, const char* b) { return std::strcmp(a, b) == 0; }
// Argument i's value (cells looked through), null when missing.
FzlRef* Arg(Tab<FzlRef*>& args, int i);
// Whether argument i is there and of the value kind, or of the script class.
bool IsKind(Tab<FzlRef*>& args, int i, int kind);
bool IsClass(Tab<FzlRef*>& args, int i, const char* cls);
// Exactly these kinds, in order.
bool Shape(Tab<FzlRef*>& args, std::initializer_list<int> kinds);
// Argument i, which must be there, as an integer (ScriptInt).
int R(Tab<FzlRef*>& args, int i);
}  // namespace BindingArgs
