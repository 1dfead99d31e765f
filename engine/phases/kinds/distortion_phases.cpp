// Distortion phase kinds.
//
// LATER: these kinds answer distortion, lens centre and anamorphic values and
// whether they are calculated from their parameters; until that is built each
// answers with the base phase's behaviour (its input shows through unchanged)
// and its run stops the pipeline.

#include "engine/phases/kinds/kind_phases.h"

SetDistortPhase* NewSetDistortPhase(CvxI* engine, int index) { return new SetDistortPhase(engine, index); }
SetAnamorphPhase* NewSetAnamorphPhase(CvxI* engine, int index) { return new SetAnamorphPhase(engine, index); }
