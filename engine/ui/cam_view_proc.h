#pragma once
// The window class of the camera views.

#include "engine/platform/window_types.h"

class CvxI;

// The creation parameter of a "CamVu" window: the view's engine and kind.
struct CamVuCreateParams {
    CvxI* owner;
    int kind;
};

// The view is made on WM_CREATE and becomes the window's user data; on
// WM_DESTROY it gives back its back buffer, pop-up and placement cache; on
// WM_NCDESTROY it is deleted.
LRESULT CamVuProc(HWND w, UINT message, WPARAM p1, LPARAM p2);
// Registers "CamVu" with CamVuProc (a registered class keeps its other fields).
void RegisterCamVuClass();
