// Drop onto mesh and seed from mesh phase kinds.
//
// LATER: these kinds drop the selected trackers onto a mesh, as paths or as
// seed positions; until that is built each answers with the base phase's
// behaviour (its input shows through unchanged) and its run stops the
// pipeline.

#include "engine/phases/kinds/kind_phases.h"

DropOnMeshPhase* NewDropOnMeshPhase(CvxI* engine, int index) { return new DropOnMeshPhase(engine, index); }
SeedFromMeshPhase* NewSeedFromMeshPhase(CvxI* engine, int index) {
    return new SeedFromMeshPhase(engine, index);
}
