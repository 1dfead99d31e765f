// Multiplex phase kinds.
//
// LATER: the kind pulls each object from the input its parameters name; until
// that is built each answers with the base phase's behaviour (its input shows
// through unchanged) and its run stops the pipeline.

#include "engine/phases/kinds/kind_phases.h"

MultiplexPhase* NewMultiplexPhase(CvxI* engine, int index) { return new MultiplexPhase(engine, index); }
