/*
 * Gives the bindings one way to read script values: it looks through variable cells, rounds
 * numbers to ints, checks argument shapes and entity indices, and fetches axis conversions. The
 * argument helpers all go through Arg, and so through BindingValue, which makes a variable and its
 * value interchangeable as arguments.
 */
#include "engine/bindings/binding_support.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "engine/scenedb/cvxi.h"
#include "engine/script/fizlet.h"
#include "engine/script/values.h"

FzlRef* BindingValue(FzlRef* v) {
    // A cell can hold a cell; bounded so that a cell holding itself cannot hang.
    for (int depth = 0; v && depth < 64; ++depth) {
        ContainerObThing* cell = dynamic_cast<ContainerObThing*>(v);
        if (!cell) return v;
        v = cell->Held();
    }
    // An empty cell ends here, as does a chain of 64 or more cells.
    return nullptr;
}

void ScriptAxes(Fizlet& fz, Transform& toEngine, Transform& toScript) {
    int mode = fz.axisModeCell ? FzlRound(fz.axisModeCell->Dbl()) : 0;
    if (mode < 0 || mode > 2) mode = 0;
    // Set first so that both conversions are identity when there is no scene.
    toEngine.SetIdentity();
    toScript.SetIdentity();
    if (fz.cvx) fz.cvx->GetAxes(&toEngine, &toScript, mode);
}

Transform ToScriptAxes(Fizlet& fz) {
    Transform toEngine, toScript;
    ScriptAxes(fz, toEngine, toScript);
    return toScript;
}

bool BindingIndexInRange(Fizlet& fz, int nodeClass, int index, int line) {
    if (index == -1) return true;
    if (fz.cvx && index >= 0 && nodeClass >= 0 && index < fz.cvx->GetSafeCount(nodeClass)) return true;
    fz.ExecError("object index out of range", line);
    return false;
}

int ScriptInt(double d) {
    // NaN would fail both range tests below and reach the cast.
    if (d != d) return 0;
    const double r = std::nearbyint(d);
    // Limits are tested before the cast, which is undefined for values outside int: 3e9 gives
    // INT_MAX.
    if (r <= -2147483648.0) return INT_MIN;
    if (r >= 2147483647.0) return INT_MAX;
    return static_cast<int>(r);
}

namespace BindingArgs {

FzlRef* Arg(Tab<FzlRef*>& args, int i) { return i < args.Count() ? BindingValue(args[i]) : nullptr; }

bool IsKind(Tab<FzlRef*>& args, int i, int kind) {
    FzlRef* a = Arg(args, i);
    return a && a->Kind() == kind;
}

bool IsClass(Tab<FzlRef*>& args, int i, const char* cls) {
    FzlRef* a = Arg(args, i);
    return a && std::strcmp(a->ClassName(), cls) == 0;
}

bool Shape(Tab<FzlRef*>& args, std::initializer_list<int> kinds) {
    if (args.Count() != static_cast<int>(kinds.size())) return false;
    int i = 0;
    for (int k : kinds)
        if (!IsKind(args, i++, k)) return false;
    return true;
}

// Dereferences without a test, so check the argument first, as with Shape.
int R(Tab<FzlRef*>& args, int i) { return ScriptInt(Arg(args, i)->Dbl()); }

}  // namespace BindingArgs
