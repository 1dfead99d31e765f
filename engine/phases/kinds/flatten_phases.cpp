// Flatten FOV and flatten path phase kinds.
//
// LATER: these kinds flatten part of a camera's field of view or of an
// object's path; until that is built each answers with the base phase's
// behaviour (its input shows through unchanged) and its run stops the
// pipeline.

#include "engine/phases/kinds/kind_phases.h"

FlattenFOVPhase* NewFlattenFOVPhase(CvxI* engine, int index) { return new FlattenFOVPhase(engine, index); }
FlattenPathPhase* NewFlattenPathPhase(CvxI* engine, int index) { return new FlattenPathPhase(engine, index); }
