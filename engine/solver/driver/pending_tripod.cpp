#include "engine/solver/driver/crank.h"

// LATER: far trackers and the tripod start (two frames, a field-of-view
// candidate list, a two-point rotation refined by the variable-metric
// optimiser); until then nothing is made far and no tripod camera starts.
int Crank::MakeAllFar(int) { return 0; }
int Crank::TripodStart(int) { return 0; }
// LATER: filler trackers over single-tracker transitions of a tripod camera;
// until then none are added.
int Crank::PatchGaps(int) { return 0; }
