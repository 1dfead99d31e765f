#include "engine/solver/driver/crank.h"

// LATER: the stereo start searches a grid of relative poses of the two eyes,
// refines each with the variable-metric optimiser in parallel and seeds the
// pair's poses, fields of view and linked tracker positions; until it is
// built no stereo pair starts, and the log says why.
int Crank::DualStart(int obj) {
    ObjTrace* o = (obj >= 0 && obj < nobject) ? object[obj] : nullptr;
    CrankMessage("%s: *** The stereo start is not available, the pair cannot be seeded.",
                 o ? static_cast<const char*>(o->name) : "");
    return 0;
}
