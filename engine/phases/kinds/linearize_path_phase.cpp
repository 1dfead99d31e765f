// Linearize Path phase kinds.
//
// LATER: the kind linearizes part of an object's path; until that is built
// each answers with the base phase's behaviour (its input shows through
// unchanged) and its run stops the pipeline.

#include "engine/phases/kinds/kind_phases.h"

LinearPathPhase* NewLinearPathPhase(CvxI* engine, int index) { return new LinearPathPhase(engine, index); }
