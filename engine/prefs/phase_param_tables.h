#pragma once
// Parameter tables of the phase kinds that the library builds at load: the
// stored-tracker and tracker-lock kinds, and the one-row table of phases
// without parameters. Rows address the phase's own record as (14, -2,
// attribute, -1), the -2 standing for the phase shown; attribute 9 is its
// main object, 256 + i its parameter i. Constant after load.

#include "engine/prefs/gui_tx_record.h"

constexpr int kBasePhaseRows = 1;
constexpr int kTrackerSelectPhaseRows = 3;
constexpr int kTrackerAdjSelectPhaseRows = 2;
constexpr int kChgPosLockPhaseRows = 4;
constexpr int kSelTkByTypePhaseRows = 4;
constexpr int kTrackerKeepDistPhaseRows = 3;

extern GUITxSpec base_phase_spec[kBasePhaseRows];
extern GUITxSpec tracker_select_phase_spec[kTrackerSelectPhaseRows];
extern GUITxSpec tracker_adj_select_phase_spec[kTrackerAdjSelectPhaseRows];
extern GUITxSpec chg_pos_lock_phase_spec[kChgPosLockPhaseRows];
extern GUITxSpec sel_tk_by_type_phase_spec[kSelTkByTypePhaseRows];
extern GUITxSpec tracker_keep_dist_phase_spec[kTrackerKeepDistPhaseRows];
