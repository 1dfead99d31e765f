#pragma once
// Process-wide state of the engine's own panels that no view of the library
// build fills.

#include "engine/platform/rstring.h"
#include "engine/platform/tab.h"

// LATER: the preparation check list (PrepCheckUndo, PrepCheckOverlay, PrepUI
// add and draw its entries); the library build opens no preparation panel,
// so it stays empty.
extern Tab<void*> prepCheckList;

// The text a copy button shows again after its "copied" feedback; exported,
// not read by the library.
extern RString copy_button_restore;
