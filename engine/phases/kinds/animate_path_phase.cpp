// Animate Path phase kinds.
//
// LATER: the kind replaces a path with hand-animated values and blend
// transitions; until that is built each answers with the base phase's
// behaviour (its input shows through unchanged) and its run stops the
// pipeline.

#include "engine/phases/kinds/kind_phases.h"

AnimPathPhase* NewAnimPathPhase(CvxI* engine, int index) { return new AnimPathPhase(engine, index); }
