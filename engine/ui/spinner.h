#pragma once
// Spinner: the numeric value field of dialogs. The object hangs on its
// control window as the window's user data and holds the value with its
// range, step, type-dependent display, red-line range, key indicator and
// indeterminate state. Dialogs hear of its changes as message 1906 with the
// control id in the low 16 bits of wParam and the event bits above them.

#include <cstdint>

#include "engine/platform/rstring.h"
#include "engine/platform/window_types.h"

// The spinner's notification message and its event bits.
constexpr UINT kSpinnerMessage = 1906;
constexpr int kSpinBegin = 1, kSpinChange = 2, kSpinEnd = 4, kSpinAbandon = 8, kSpinDeleteKeys = 16;

class Spinner {
public:
    // Display types: plain, integer, frame number (with the frame-number
    // bias), plain, angle (radians shown in degrees), percent.
    enum Type { kPlain = 0, kInteger = 1, kFrame = 2, kPlain3 = 3, kAngle = 4, kPercent = 5 };

    explicit Spinner(HWND window);

    void SetType(int type);
    // Also resets the red-line range to the new range and re-clamps the value.
    void SetRange(double minimum, double maximum, double step);
    void SetRedLine(double low, double high);
    void Init(int type, double minimum, double value, double maximum, double step);
    // Clamps (the minimum wins over an inverted range), rounds for the
    // integer and frame types, and redraws when the value or the frame-number
    // bias changed.
    void Set(double value);
    void Redraw();
    void SetKey(int key);
    void SetEnable(int enable);
    void SetIndeterminate(int flag);
    void SetEnableIndeterminate(int enable, int flag);
    // text = the value as the type shows it.
    void UpdateStrVal();

    HWND window;
    HWND parent;
    int32_t highDpi;
    int32_t state = 0;
    int32_t enabled;
    int32_t type = 0;
    double value = 0;
    double minimum = 0, maximum = 1e10, step = 1.0;
    double initValue = 0;
    double redLow = 0, redHigh = 1e10;
    int32_t key = 0;
    int32_t digits = 3;
    int32_t indeterminate = 0;
    RString text;
    int32_t state2 = 0;
    int32_t frameBias;
};

// The spinner of dialog item id, or of the window itself for id -1; null
// when there is none.
Spinner* GetSpinner(HWND dialog, int id);
