#include "engine/solver/driver/crank.h"

// LATER: pre-alignment searches start orientations in parallel, fits a
// similarity to the user's constraints for each and applies the best to the
// object, its stereo partner and the objects linked to it; until it is built
// nothing is aligned, a seed that needs it fails, and the log says why.
int Crank::PreAlign(int obj, int) {
    ObjTrace* o = (obj >= 0 && obj < nobject) ? object[obj] : nullptr;
    CrankMessage("%s: *** Pre-alignment to the constraints is not available.",
                 o ? static_cast<const char*>(o->name) : "");
    return 0;
}
