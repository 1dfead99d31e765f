#pragma once
// The supervised-tracking interpolation list of the shot dialog and of the
// tracker panels: nine entries, each a supersampling factor (a shot's
// high-resolution mode) with a resampling filter (its supervised filter type).

#include "engine/platform/window_types.h"

constexpr int kHiRezChoices = 9;

// Factor 4 with filter 0..3 is 1..4, factor 8 with filter 0..3 is 5..8,
// anything else 0 ("No resampling").
int FindSupvFilterIndex(int factor, int filter);
// The inverse; an index outside 0..8 gives factor 1, filter 0.
void DecodeSupvFilterIndex(int index, int& factor, int& filter);
// The entry's text; null outside 0..8.
const char* HiRezChoiceText(int index);
// Empties the dialog's combo box and adds the nine texts in order.
void LoadHiRezList(HWND dialog, int listId);
// Selects the entry of the pair.
void SetHiRezSelection(HWND dialog, int listId, int factor, int filter);
