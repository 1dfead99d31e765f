// Path lock phase kinds.
//
// LATER: these kinds change an object's path locks over a frame range and
// their type; until that is built each answers with the base phase's behaviour
// (its input shows through unchanged) and its run stops the pipeline.

#include "engine/phases/kinds/kind_phases.h"

ChgPathLockPhase* NewChgPathLockPhase(CvxI* engine, int index) { return new ChgPathLockPhase(engine, index); }
PathLockTypePhase* NewPathLockTypePhase(CvxI* engine, int index) {
    return new PathLockTypePhase(engine, index);
}
