#include "engine/solver/driver/crank.h"

// LATER: the automatic start picks two start frames, searches their relative
// pose and field of view and stores the first points; until then no object
// starts automatically.
int Crank::AutoStart(int) { return 0; }
