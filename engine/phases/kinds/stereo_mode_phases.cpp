// Stereo modes and stereo locks phase kinds.
//
// LATER: these kinds answer the per-axis stereo solving modes and locks of a
// camera pair from their parameters; until that is built each answers with the
// base phase's behaviour (its input shows through unchanged) and its run stops
// the pipeline.

#include "engine/phases/kinds/kind_phases.h"

StereoModePhase* NewStereoModePhase(CvxI* engine, int index) { return new StereoModePhase(engine, index); }
StereoLockPhase* NewStereoLockPhase(CvxI* engine, int index) { return new StereoLockPhase(engine, index); }
