// Splice Path phase kinds.
//
// LATER: the kind splices several solves of one object from its inputs; until
// that is built each answers with the base phase's behaviour (its input shows
// through unchanged) and its run stops the pipeline.

#include "engine/phases/kinds/kind_phases.h"

SpliceObjPhase* NewSpliceObjPhase(CvxI* engine, int index) { return new SpliceObjPhase(engine, index); }
