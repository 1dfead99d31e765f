// Lens mode and rolling shutter phase kinds.
//
// LATER: these kinds answer a camera's lens mode and a shot's rolling-shutter
// controls from their parameters; until that is built each answers with the
// base phase's behaviour (its input shows through unchanged) and its run stops
// the pipeline.

#include "engine/phases/kinds/kind_phases.h"

LensModePhase* NewLensModePhase(CvxI* engine, int index) { return new LensModePhase(engine, index); }
RollShutPhase* NewRollShutPhase(CvxI* engine, int index) { return new RollShutPhase(engine, index); }
