// Estimators of the stereo solving work, not built yet.

#include "engine/solver/driver/crank.h"

// LATER: one position for a tracker and its linked tracker of the other
// camera of a stereo pair, triangulated from both cameras' solved frames;
// fails until the stereo solving work builds it.
int Crank::EstimStereoPnt(int, PtTrace*, int, PtTrace*, EstimPntCache*) { return 0; }
