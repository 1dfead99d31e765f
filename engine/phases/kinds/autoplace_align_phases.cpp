// Autoplace, Align and Run ZWTs phase kinds.
//
// LATER: these kinds run the automatic coordinate placement, align objects to
// their constraints and update zero-weighted trackers in their own records;
// until that is built each answers with the base phase's behaviour (its input
// shows through unchanged) and its run stops the pipeline.

#include "engine/phases/kinds/kind_phases.h"

AutoplacePhase* NewAutoplacePhase(CvxI* engine, int index) { return new AutoplacePhase(engine, index); }
AlignPhase* NewAlignPhase(CvxI* engine, int index) { return new AlignPhase(engine, index); }
RunZWTPhase* NewRunZWTPhase(CvxI* engine, int index) { return new RunZWTPhase(engine, index); }
