// Slide, heading and horizon phase kinds.
//
// LATER: these kinds slide the scene into position and set its heading or
// horizon from trackers; until that is built each answers with the base
// phase's behaviour (its input shows through unchanged) and its run stops the
// pipeline.

#include "engine/phases/kinds/kind_phases.h"

SlidePosnPhase* NewSlidePosnPhase(CvxI* engine, int index) { return new SlidePosnPhase(engine, index); }
SetTkHeadingPhase* NewSetTkHeadingPhase(CvxI* engine, int index) {
    return new SetTkHeadingPhase(engine, index);
}
SetHorizonPhase* NewSetHorizonPhase(CvxI* engine, int index) { return new SetHorizonPhase(engine, index); }
