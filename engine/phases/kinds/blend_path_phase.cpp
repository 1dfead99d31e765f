// Blend Path phase kinds.
//
// LATER: the kind blends two solves of one object from its inputs; until that
// is built each answers with the base phase's behaviour (its input shows
// through unchanged) and its run stops the pipeline.

#include "engine/phases/kinds/kind_phases.h"

BlendPathPhase* NewBlendPathPhase(CvxI* engine, int index) { return new BlendPathPhase(engine, index); }
