#include "engine/solver/driver/crank.h"

// LATER: growth adds frames and trackers to the seed in strict-to-loose
// passes with an adjustment after each batch; until then it fails.
int Crank::Grow() { return 0; }
// LATER: collapses a fixed lens's per-frame field of view to its mean;
// until then the per-frame values are left as they are.
void Crank::ClampLens(LensTrace*) {}
