#pragma once
// The value of a preference row as script preference items show and set it:
// numbers in display units (stored value times the row's Scaling), texts as
// stored. Writes make no undo record.

#include "engine/platform/rstring.h"
#include "engine/prefs/gui_tx_record.h"

// Reads the row's preference by its stored type: 3 (int) or 4 (double) give
// *number = stored * Scaling(); 5 gives *text; anything else (a header, an
// action, a missing value) gives 0 and an empty text.
int GetPrefRowValue(const GUITxSpec& row, double* number, RString* text);
// Stores shown / Scaling(): as a double, or for an int preference as the
// nearest integer (ties to even). 0 when the stored value is not a number.
int SetPrefRowNumber(const GUITxSpec& row, double shown);
// Stores text for a text preference; 0 when the stored value is not a text.
int SetPrefRowText(const GUITxSpec& row, const char* text);
