#pragma once
// Swatch: a rectangle of one colour that opens the colour chooser when
// clicked. The object hangs on its control window as the window's user data
// and tells its parent with the command message: notification code 0 after
// a left click (a new colour may have been chosen), 1 for a right click.

#include <cstdint>

#include "engine/platform/window_types.h"

// The custom colours of every swatch's chooser, kept between uses.
extern COLORREF swatch_customs[16];

class Swatch {
public:
    explicit Swatch(HWND window);
    ~Swatch() = default;
    Swatch(const Swatch&) = delete;
    Swatch& operator=(const Swatch&) = delete;

    void Redraw();
    // Non-zero when a colour was chosen (it becomes the swatch's colour).
    int Choose();
    void DrawSwatch();
    LRESULT SwatchProc(UINT message, HWND w, WPARAM p1, LPARAM p2);

    uint32_t colour = 0xE08080;  // 0x00BBGGRR
    HWND window;
    HWND parent;
    HWND owner = nullptr;  // of the chooser; set by the hosting dialog
    int32_t id;
    int32_t pressed = 0;
    int32_t disabled = 0;
};

Swatch* GetSwatch(HWND dialog, int id);
// The "Swatch" window class's procedure: the object from the user data.
LRESULT SwatchWndProc(HWND w, UINT message, WPARAM p1, LPARAM p2);
