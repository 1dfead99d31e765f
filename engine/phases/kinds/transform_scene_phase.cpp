// Transform Scene phase kinds.
//
// LATER: the kind transforms a camera or object by the given values through
// ApplyTransform; until that is built each answers with the base phase's
// behaviour (its input shows through unchanged) and its run stops the
// pipeline.

#include "engine/phases/kinds/kind_phases.h"

TransformScenePhase* NewTransformScenePhase(CvxI* engine, int index) {
    return new TransformScenePhase(engine, index);
}
