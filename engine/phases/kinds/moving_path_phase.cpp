// Moving-object path phase kinds.
//
// LATER: the kind scales a moving object from stationary or linear motion;
// until that is built each answers with the base phase's behaviour (its input
// shows through unchanged) and its run stops the pipeline.

#include "engine/phases/kinds/kind_phases.h"

ObjMotAnlPhase* NewObjMotAnlPhase(CvxI* engine, int index) { return new ObjMotAnlPhase(engine, index); }
