/*
 * Draws go to a bitmap in a memory context, which Blit copies to the window. The size is read once
 * at construction, so a resized window needs a new object.
 */
#include "engine/ui/offscreen.h"

#include "engine/platform/window_gdi.h"
#include "engine/platform/window_geometry.h"

OffScreen::OffScreen(HWND w) : window(w) {
    RECT r{0, 0, 0, 0};
    if (w) GetClientRect(w, &r);
    width = r.right - r.left;
    height = r.bottom - r.top;
    HDC dc = GetDC(w);
    memDC = CreateCompatibleDC(dc);
    if (memDC && width > 0 && height > 0) {
        bitmap = CreateCompatibleBitmap(dc, width, height);
        if (bitmap) previous = SelectObject(memDC, bitmap);
    }
    if (dc) ReleaseDC(w, dc);
}

OffScreen::~OffScreen() {
    // A bitmap cannot be deleted while selected, so the earlier one goes back first.
    if (memDC && bitmap) SelectObject(memDC, previous);
    if (bitmap) DeleteObject(bitmap);
    if (memDC) DeleteDC(memDC);
}

void OffScreen::Blit() {
    if (!window || !memDC || !bitmap) return;
    HDC dc = GetDC(window);
    if (!dc) return;
    BitBlt(dc, 0, 0, width, height, memDC, 0, 0, 0xCC0020);
    ReleaseDC(window, dc);
}
