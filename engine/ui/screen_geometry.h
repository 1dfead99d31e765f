#pragma once
// Screen answers and hit tests shared by the engine's views: DPI, whether the
// mouse is on a line, frame, ring or point (within `hitlineTOL` pixels), the
// mouse-message adjustments for two-button mice and click-on/click-off
// operation, and cursor wrapping at the screen edges during drags.

#include "engine/platform/transform.h"
#include "engine/platform/window_types.h"

int IsHighDPI(HWND w);
int myWindowDPI(HWND w);
int myGetDpiAtPoint(POINT p);

// In the box x1..x2, y1..y2 widened by the tolerance on every side.
int HitHorVert(POINT p, int x1, int y1, int x2, int y2);
// On any of the rectangle's four sides.
int HitFrameRect(POINT p, const RECT& r);
int HitLine(POINT a, POINT b, POINT p);
// The squared distance to the segment when below the squared tolerance, else -1.
double HitLine(const PoinT& a, const PoinT& b, const PoinT& p);
// On the ring of width twice the tolerance around the circle.
int HitCircle(POINT p, POINT c, int r);
int HitPoint(POINT p, POINT q);

// Menu commands (273) are shown to SnoopCommand first.
LRESULT SendMenuMessage(HWND w, UINT message, WPARAM p1, LPARAM p2);
// 0 drops the message; 1 delivers it, possibly changed.
int TweakMouseMessage(HWND w, UINT& message, WPARAM& p1, LPARAM& p2);
// Clears the three latches (a fresh process state).
void ResetMouseTweaks();
// Wraps the cursor near a screen edge, moving the drag origin with it: 0
// nothing, 1 horizontal, 2 vertical, 3 both.
int WrapCursor(HWND w, WPARAM unused, LPARAM p2, int* xOffset = nullptr, int* yOffset = nullptr);

// The screen size WrapCursor saw last.
extern int recent_screen_width;
extern int recent_screen_height;
