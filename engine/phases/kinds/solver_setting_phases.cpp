// Solver mode, frame range and seeding phase kinds.
//
// LATER: these kinds answer their object's solver mode, solve frame range and
// seeding options from their parameters; until that is built each answers with
// the base phase's behaviour (its input shows through unchanged) and its run
// stops the pipeline.

#include "engine/phases/kinds/kind_phases.h"

SolverModePhase* NewSolverModePhase(CvxI* engine, int index) { return new SolverModePhase(engine, index); }
FrameRangePhase* NewFrameRangePhase(CvxI* engine, int index) { return new FrameRangePhase(engine, index); }
SolverOptPhase* NewSolverOptPhase(CvxI* engine, int index) { return new SolverOptPhase(engine, index); }
