/*
 * Gives the phase parameter tables as plain data: a row ties a control kind to the store address,
 * script key, config text and default of one parameter. The config text has to suit the kind,
 * since it is read as a range, a choice list or an action number accordingly. The header fixes the
 * array sizes, so adding or removing a row means changing its constant too; a short table would be
 * padded with zeroed rows whose texts are null.
 */
#include "engine/prefs/phase_param_tables.h"

namespace {

constexpr const char* kBaseGroup = "Base Phase";
constexpr const char* kSelectGroup = "Select Tracker Phase";
constexpr const char* kAdjustGroup = "Adjust Tracker Selection Phase";
constexpr const char* kPosLockGroup = "Change Position Lock Phase";
constexpr const char* kByTypeGroup = "Select Trackers by Type Phase";
constexpr const char* kKeepDistGroup = "Preserve Distances Phase";

}  // namespace

GUITxSpec base_phase_spec[kBasePhaseRows] = {
    {0, kGUIHeader, {-1, -1, -1, -1}, "", "(no parameters)", "", "", "", kBaseGroup},
};

// These rows are commands: config holds the action numbers 0, 1 and 2, and the paths are empty
// because there is no value to store.
GUITxSpec tracker_select_phase_spec[kTrackerSelectPhaseRows] = {
    {0, kGUIAction, {-1, -1, -1, -1}, "store", "Store trackers", "0", "",
     "Store the currently-selected trackers in the scene as the ones to select during operation", kSelectGroup},
    {0, kGUIAction, {-1, -1, -1, -1}, "flash", "Flash trackers", "1", "",
     "Flash the stored trackers in the scene so you can identify them", kSelectGroup},
    {0, kGUIAction, {-1, -1, -1, -1}, "select", "Reselect trackers", "2", "",
     "Select the stored trackers in the scene so you can identify them", kSelectGroup},
};

GUITxSpec tracker_adj_select_phase_spec[kTrackerAdjSelectPhaseRows] = {
    {0, kGUIObject, {14, -2, 9, -1}, "object", "Object", "both", "0",
     "Select or invert the tracker selection on this object", kAdjustGroup},
    {0, kGUIChoice, {14, -2, 256, -1}, "mode", "Selection mode", "0=All|1=Invert", "0",
     "The new desired solver mode for the object", kAdjustGroup},
};

// A stored value belongs to its address, so moving a row must not change its 256, 257 or 258.
GUITxSpec chg_pos_lock_phase_spec[kChgPosLockPhaseRows] = {
    {0, kGUIObject, {14, -2, 9, -1}, "object", "Object", "both", "0",
     "Suppress or reintroduce locks on trackers on this object", kPosLockGroup},
    {0, kGUIChoice, {14, -2, 256, -1}, "mode", "Mode", "0=Suppress|1=Reintroduce", "0",
     "What to do to the tracker locks. If reintroducing, they come from the overall scene", kPosLockGroup},
    {0, kGUIChoice, {14, -2, 257, -1}, "affect", "Affecting", "0=Selected|1=All", "0",
     "Which trackers to affect, either selected ones, or all", kPosLockGroup},
    {0, kGUICheck, {14, -2, 258, -1}, "distance", "Distance also", "", "0",
     "Suppress or reintroduce distance constraint", kPosLockGroup},
};

// The choice values are written out, so entries can change places in the text without changing
// what a stored number means: 12 stays Supervised wherever it stands.
GUITxSpec sel_tk_by_type_phase_spec[kSelTkByTypePhaseRows] = {
    {0, kGUIObject, {14, -2, 9, -1}, "object", "Object", "both", "0", "Select or unselect trackers on this object",
     kByTypeGroup},
    {0, kGUIChoice, {14, -2, 256, -1}, "mode", "Operation", "0=Only:Set|1=Also:Or|2=Must be:And", "0",
     "Only: only trackers of this type are selected, Also: add trackers of this type to the selection, Must be: "
     "trackers must be of this type to stay selected",
     kByTypeGroup},
    {0, kGUICheck, {14, -2, 257, -1}, "invert", "Invert", "", "0", "When checked, trackers of this type are NOT selected",
     kByTypeGroup},
    {0, kGUIChoice, {14, -2, 258, -1}, "type", "Type",
     "0=All|1=Constrained|2=Distance|3=Exported|4=Got Far|5=Linked|6=Mo-cap|7=Pegged|8=Polarized|9=Seed|10=Solved|"
     "11=Stereo|12=Supervised|13=Want Far|14=ZWT",
     "0", "What kind of trackers are selected", kByTypeGroup},
};

// The default "0" of affect is the value of Selected, the second entry, not the index of All. The
// scaling range gives three numbers, so scale stays 1 and digits 3, and 1.0 is shown as 1.000.
GUITxSpec tracker_keep_dist_phase_spec[kTrackerKeepDistPhaseRows] = {
    {0, kGUIObject, {14, -2, 9, -1}, "object", "Object", "both", "0", "Adjust tracker distances on this object",
     kKeepDistGroup},
    {0, kGUIChoice, {14, -2, 256, -1}, "affect", "Affect", "1=All|0=Selected", "0",
     "Affect all trackers with distances, or just selected?", kKeepDistGroup},
    {0, kGUINumber, {14, -2, 257, -1}, "scaling", "Scaling", "0.0 1.0e10 0.01", "1.0",
     "Scale the distances by this amount", kKeepDistGroup},
};
