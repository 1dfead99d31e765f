#include "engine/phases/phase.h"

// LATER: copies the phase's view of paths, fields of view, lenses and
// trackers into the regular scene; until it is built nothing is written.
void Phase::SavePhaseToScene() {}
