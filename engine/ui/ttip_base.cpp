/*
 * Stops the tip timer and destroys the tip window, on request or when the owning view goes away.
 */
#include "engine/ui/ttip_base.h"

#include "engine/platform/window.h"

TTipBase::~TTipBase() {
    if (pending) {
        KillTimer(timerWindow, kTipTimer);
        pending = 0;
    }
    if (tipWindow) DestroyWindow(tipWindow);
}

void TTipBase::TTipDown(HWND w) {
    KillTimer(w, kTipTimer);
    if (tipWindow) {
        DestroyWindow(tipWindow);
        tipWindow = nullptr;
    }
    pending = 0;
}
