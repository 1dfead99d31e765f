// Grab FOV/Distort phase kinds.
//
// LATER: the kind takes the field of view and distortion of its object from
// its first input and everything else from its second (it holds input slot 1
// as its own input); until that is built each answers with the base phase's
// behaviour (its input shows through unchanged) and its run stops the
// pipeline.

#include "engine/phases/kinds/kind_phases.h"

GrabFOVPhase* NewGrabFOVPhase(CvxI* engine, int index) { return new GrabFOVPhase(engine, index); }
