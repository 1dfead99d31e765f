#pragma once
// OffScreen: a memory bitmap of a window's client size that a view draws
// into and then copies to the window in one step, so that the window never
// shows a half-drawn picture.

#include <cstdint>

#include "engine/platform/window_types.h"

class OffScreen {
public:
    // Sized from the window's client area; with no window, or when the
    // drawing layer makes no context, it holds nothing and Blit copies nothing.
    explicit OffScreen(HWND window);
    ~OffScreen();
    OffScreen(const OffScreen&) = delete;
    OffScreen& operator=(const OffScreen&) = delete;

    // The whole bitmap to the window's client area at (0, 0).
    void Blit();

    HWND window;
    HDC memDC = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ previous = nullptr;
    int32_t width = 0, height = 0;
};
