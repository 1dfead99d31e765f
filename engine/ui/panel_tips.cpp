#include "engine/ui/panel_tips.h"

#include "engine/scenedb/cvxi.h"

// The tips are windows of their own over the panel's controls; the library's
// window layer creates none, so there is no tip window to hand back.
HWND CvxI::PanelTips(const PanelTip*, HWND, int) { return nullptr; }
