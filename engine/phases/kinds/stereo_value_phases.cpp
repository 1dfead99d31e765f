// Stereo duplicate and stereo values phase kinds.
//
// LATER: these kinds reposition one camera of a pair from the stereo values,
// and animate those values; until that is built each answers with the base
// phase's behaviour (its input shows through unchanged) and its run stops the
// pipeline.

#include "engine/phases/kinds/kind_phases.h"

StereoDuplPhase* NewStereoDuplPhase(CvxI* engine, int index) { return new StereoDuplPhase(engine, index); }
StereoValuePhase* NewStereoValuePhase(CvxI* engine, int index) { return new StereoValuePhase(engine, index); }
