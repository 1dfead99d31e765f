// Solve and Clean Start phase kinds.
//
// LATER: the Solve kind hands itself to the solver and keeps the solution in
// its record; Clean Start removes the existing solve and the refine solver
// modes; until that is built each answers with the base phase's behaviour (its
// input shows through unchanged) and its run stops the pipeline.

#include "engine/phases/kinds/kind_phases.h"

SolverPhase* NewSolverPhase(CvxI* engine, int index) { return new SolverPhase(engine, index); }
CleanStart* NewCleanStart(CvxI* engine, int index) { return new CleanStart(engine, index); }
