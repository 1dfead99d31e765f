#pragma once
// Helpers of the camera view's tracker tools that stand outside the view.

#include "engine/platform/transform.h"
#include "engine/platform/window_types.h"

class ImgBuffer;

// The cursor in the window's client coordinates, packed as in a mouse
// message (x low 16 bits, y high 16 bits).
LPARAM MyMouse(HWND window);
// The mean colour (float RGB) around a normalised image point, weighted by a
// cosine window over the (2 rx + 1) x (2 ry + 1) pixels clipped to the
// image: 1 with out set, 0 (out untouched) when the window misses the image.
int FindAverageColor(ImgBuffer* image, const PoinT& centre, int rx, int ry, Vector& out);
// A solid pen of that colour and width from a one-entry cache: the same pair
// again gives the same pen; another replaces (and deletes) it.
HPEN SetStickyColor(int colour, int width);
