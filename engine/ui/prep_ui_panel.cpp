// The preprocessor dialog's panel as other subsystems drive it: refreshed
// after a change that rebuilds its fields, and switched to a page.

#include "engine/ui/prep_ui.h"

void PrepUI::MaybeResetPanel(int after) {
    // Before the change there is nothing to keep: the panel reads the shot.
    if (after) PrepUIUpdate();
}

void PrepUI::PrepSetPanel(int page) {
    panelPage = page;
    PrepUIUpdate();
}
