// Tracker modes, constraints and solve status phase kinds.
//
// LATER: these kinds change the modes, coordinate setup and solve status of
// the selected trackers; until that is built each answers with the base
// phase's behaviour (its input shows through unchanged) and its run stops the
// pipeline.

#include "engine/phases/kinds/kind_phases.h"

TrkModePhase* NewTrkModePhase(CvxI* engine, int index) { return new TrkModePhase(engine, index); }
TrkConstrainPhase* NewTrkConstrainPhase(CvxI* engine, int index) {
    return new TrkConstrainPhase(engine, index);
}
TrkSolvePhase* NewTrkSolvePhase(CvxI* engine, int index) { return new TrkSolvePhase(engine, index); }
