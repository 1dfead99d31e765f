// Set Path 1f phase kinds.
//
// LATER: the kind sets the solved path on one frame; until that is built each
// answers with the base phase's behaviour (its input shows through unchanged)
// and its run stops the pipeline.

#include "engine/phases/kinds/kind_phases.h"

SetPathPhase* NewSetPathPhase(CvxI* engine, int index) { return new SetPathPhase(engine, index); }
