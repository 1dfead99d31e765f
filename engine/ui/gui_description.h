#pragma once
// GUISpec: one entry of a parameter panel, parsed from its GUITxSpec
// description: the description's texts and store address, its spinner range
// (or radio value, or choice list) in the numbers the control works in, and
// the two windows that show it. The range texts are read with the
// description records' own parsers, so a panel, the phase code and the
// preference bindings all read one grammar.

#include <cstdint>

#include "engine/platform/rstring.h"
#include "engine/platform/tab.h"
#include "engine/platform/window_types.h"
#include "engine/prefs/gui_tx_record.h"

class GUISpec {
public:
    GUISpec();
    ~GUISpec();
    GUISpec(const GUISpec&) = delete;
    GUISpec& operator=(const GUISpec&) = delete;

    // Copies the description and parses its range text by kind. The choice
    // lists are not emptied first: loading a choice entry twice lists its
    // choices twice.
    void LoadFrom(const GUITxSpec& description, GUITxSpec* source);
    // Spinner range "min max step scale digits" over the current values, the
    // default text as the value; angles (kind 6) come out in radians.
    void ParseSpinner(const char* text);
    // The radio button's value, a decimal integer (0 when unreadable).
    void ParseRadio(const char* text);
    // "a|b|5=c|d": appended with values 0, 1, 5, 6.
    void ParseChoice(const char* text);
    void AddChoice(int value, const char* label);
    void ClearChoices();

    HWND labelWindow = nullptr;
    HWND controlWindow = nullptr;
    int32_t keepWindows = 0;  // nonzero: the panel never destroys the windows
    int32_t kind = 0;
    RString group, key, label, help, range, dflt;
    uint32_t spinnerType = 0;  // Spinner::Type, for kinds 2 to 6
    double minimum = 0;
    double value = 0;  // spinner default, or the radio button's value
    double maximum = 0;
    double step = 1.0;
    double scale = 1.0;  // shown = stored * scale
    int32_t digits = 3;
    Tab<int32_t> choiceValues;
    Tab<int64_t> choiceIds;   // RUIDs of a scene item chooser's items
    Tab<char*> choiceLabels;  // owned copies
    int32_t node = -1, index = -1, attribute = -1, subIndex = -1;
    GUITxSpec* source = nullptr;  // not owned
};
