// Scene scaling phase kinds.
//
// LATER: these kinds scale the scene to a camera travel, a camera height or a
// camera-to-tracker distance; until that is built each answers with the base
// phase's behaviour (its input shows through unchanged) and its run stops the
// pipeline.

#include "engine/phases/kinds/kind_phases.h"

CamTravelPhase* NewCamTravelPhase(CvxI* engine, int index) { return new CamTravelPhase(engine, index); }
CamHeightPhase* NewCamHeightPhase(CvxI* engine, int index) { return new CamHeightPhase(engine, index); }
CamTkDisPhase* NewCamTkDisPhase(CvxI* engine, int index) { return new CamTkDisPhase(engine, index); }
