// Filter phase kinds.
//
// LATER: the kind filters an object's path, distance or field of view into its
// record; until that is built each answers with the base phase's behaviour
// (its input shows through unchanged) and its run stops the pipeline.

#include "engine/phases/kinds/kind_phases.h"

FilterPhase* NewFilterPhase(CvxI* engine, int index) { return new FilterPhase(engine, index); }
