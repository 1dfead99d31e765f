#pragma once
// TTipBase: the tool-tip base of views. It owns the tip text, the tip window
// and the tip timer (id 23); the deriving view says through TestHit whether
// a point of its window shows a tip, and when it starts the timer.

#include <cstdint>

#include "engine/platform/rstring.h"
#include "engine/platform/window_types.h"

class TTipBase {
public:
    static constexpr UINT_PTR kTipTimer = 23;

    TTipBase() = default;
    virtual ~TTipBase();
    TTipBase(const TTipBase&) = delete;
    TTipBase& operator=(const TTipBase&) = delete;

    // Non-zero when the point of the window shows a tip, with its text.
    virtual int TestHit(HWND w, POINT p, RString& text) = 0;
    virtual int TTipValueA() { return 73; }
    virtual int TTipValueB() { return 200; }

    // Stops the window's tip timer and takes the tip window down.
    void TTipDown(HWND w);

    int32_t pending = 0;  // non-zero while the tip timer runs
    HWND timerWindow = nullptr;
    HWND tipWindow = nullptr;
    RString text;
};
