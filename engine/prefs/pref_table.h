#pragma once
// prefspec: the description of every preference, one GUITxSpec row each, in
// the order the preference panel and the script binding show them. A row's
// path is (preference id, -1, -1, -1) in the preference store.

#include "engine/prefs/gui_tx_record.h"

constexpr int kNumPrefSpecs = 420;

extern GUITxSpec prefspec[kNumPrefSpecs];

// Number of rows of prefspec (420).
int NumPrefSpecs();

// Row of the preference with this id, or null when it has no description.
const GUITxSpec* PrefSpecForId(int id);
