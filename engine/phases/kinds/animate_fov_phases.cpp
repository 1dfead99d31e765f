// Animate FOV and Animate Distance phase kinds.
//
// LATER: these kinds replace the field of view or the camera distance with
// hand-animated curves; until that is built each answers with the base phase's
// behaviour (its input shows through unchanged) and its run stops the
// pipeline.

#include "engine/phases/kinds/kind_phases.h"

AnimFOVPhase* NewAnimFOVPhase(CvxI* engine, int index) { return new AnimFOVPhase(engine, index); }
AnimDistPhase* NewAnimDistPhase(CvxI* engine, int index) { return new AnimDistPhase(engine, index); }
