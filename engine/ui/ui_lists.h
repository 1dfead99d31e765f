#pragma once
// Process-wide state of the engine's own panels.

#include <cstdint>

#include "engine/platform/rstring.h"
#include "engine/platform/tab.h"
#include "engine/platform/transform.h"

// One checkline of the preprocessor dialog's working set: both ends in the
// raw image's UV coordinates, and its type as stored. 40 bytes apart.
struct PrepCheck {
    PoinT end0;
    PoinT end1;
    int32_t type;
};

// The preprocessor dialog's working checklines (the count is the working
// count; storage grows to the largest count loaded), its selection code
// (-1 none, else line x 4 + part: 0 the whole line, 1 or 2 an end) and the
// two editing-state values of the dialog.
extern Tab<PrepCheck> prepCheckList;
extern int32_t prepCheckSelection;
extern int32_t prepCheckEdit[2];

// The text a copy button shows again after its "copied" feedback; exported,
// not read by the library.
extern RString copy_button_restore;
