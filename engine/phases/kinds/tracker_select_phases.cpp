// Tracker selection phase kinds.
//
// LATER: these kinds store, flash and reselect trackers, select all or invert,
// and select by type; the stored-tracker kind names itself by its count; until
// that is built each answers with the base phase's behaviour (its input shows
// through unchanged) and its run stops the pipeline.

#include "engine/phases/kinds/kind_phases.h"
#include "engine/prefs/phase_param_tables.h"

TrackerSelectPhase* NewTrackerSelectPhase(CvxI* engine, int index) {
    return new TrackerSelectPhase(engine, index);
}
TrackerAdjSelectPhase* NewTrackerAdjSelectPhase(CvxI* engine, int index) {
    return new TrackerAdjSelectPhase(engine, index);
}
SelTkByTypePhase* NewSelTkByTypePhase(CvxI* engine, int index) { return new SelTkByTypePhase(engine, index); }

int TrackerSelectPhase::GetUISpec(GUITxSpec*& table, int) {
    table = tracker_select_phase_spec;
    return kTrackerSelectPhaseRows;
}

int TrackerAdjSelectPhase::GetUISpec(GUITxSpec*& table, int) {
    table = tracker_adj_select_phase_spec;
    return kTrackerAdjSelectPhaseRows;
}

int SelTkByTypePhase::GetUISpec(GUITxSpec*& table, int) {
    table = sel_tk_by_type_phase_spec;
    return kSelTkByTypePhaseRows;
}
