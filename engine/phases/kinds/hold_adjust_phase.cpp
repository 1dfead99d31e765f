// Hold adjustment phase kinds.
//
// LATER: the kind adds, removes or reintroduces hold frame ranges on a camera;
// until that is built each answers with the base phase's behaviour (its input
// shows through unchanged) and its run stops the pipeline.

#include "engine/phases/kinds/kind_phases.h"

HoldAdjPhase* NewHoldAdjPhase(CvxI* engine, int index) { return new HoldAdjPhase(engine, index); }
