// Moving-object position phase kinds.
//
// LATER: the kind scales a moving object so some of its trackers match a world
// position; until that is built each answers with the base phase's behaviour
// (its input shows through unchanged) and its run stops the pipeline.

#include "engine/phases/kinds/kind_phases.h"

MObjMatchPhase* NewMObjMatchPhase(CvxI* engine, int index) { return new MObjMatchPhase(engine, index); }
