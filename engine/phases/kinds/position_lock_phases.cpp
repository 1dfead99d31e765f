// Position locks and tracker distance phase kinds.
//
// LATER: these kinds suppress or reintroduce position locks, preserve tracker
// distances and scale the scene to a tracker distance; until that is built
// each answers with the base phase's behaviour (its input shows through
// unchanged) and its run stops the pipeline.

#include "engine/phases/kinds/kind_phases.h"
#include "engine/prefs/phase_param_tables.h"

ChgPosLockPhase* NewChgPosLockPhase(CvxI* engine, int index) { return new ChgPosLockPhase(engine, index); }
TrackerKeepDistPhase* NewKeepDistPhase(CvxI* engine, int index) {
    return new TrackerKeepDistPhase(engine, index);
}
Tk2TkDisPhase* NewTk2TkDisPhase(CvxI* engine, int index) { return new Tk2TkDisPhase(engine, index); }

int ChgPosLockPhase::GetUISpec(GUITxSpec*& table, int) {
    table = chg_pos_lock_phase_spec;
    return kChgPosLockPhaseRows;
}

int TrackerKeepDistPhase::GetUISpec(GUITxSpec*& table, int) {
    table = tracker_keep_dist_phase_spec;
    return kTrackerKeepDistPhaseRows;
}
