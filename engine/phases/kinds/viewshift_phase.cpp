// ViewShift phase kinds.
//
// LATER: the kind holds the settings of a view-shifting job and searches its
// further tables for parameters; until that is built each answers with the
// base phase's behaviour (its input shows through unchanged) and its run stops
// the pipeline.

#include "engine/phases/kinds/kind_phases.h"

ViewShiftPhase* NewViewShiftPhase(CvxI* engine, int index) { return new ViewShiftPhase(engine, index); }
