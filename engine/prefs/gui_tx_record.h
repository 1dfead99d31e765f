#pragma once
// GUITxSpec: the fixed description of one user-editable setting (a preference
// or a phase parameter): the control that edits it, where its value lives in a
// Scene store, its script key, label, range or choice text, default, help text
// and group. All texts are borrowed constant strings that outlive every reader.

#include "engine/platform/tab.h"

// Control kinds; the comment names the stored value type.
enum GUIKind : int {
    kGUINothing = 0,
    kGUIText = 1,          // string
    kGUIInt = 2,           // int, range
    kGUINumber = 3,        // double, range
    kGUIFrame = 4,         // int frame number, range
    kGUIDistance = 5,      // double, range
    kGUIAngle = 6,         // double radians, range written in degrees
    kGUICheck = 7,         // int, non-zero is on
    kGUIRadio = 8,         // int, config is this button's value
    kGUIRadioJoin = 9,     // as 8, joins the group of the record before it
    kGUIAction = 10,       // no value, config is the action number
    kGUIHeader = 11,       // section header, or read-only text of a path's value
    kGUIChoice = 12,       // int, config is the choice list
    kGUIObject = 13,       // object id, config names the objects offered
    kGUIModel = 14,        // string model folder, config is the model list number
    kGUIShow = 15,         // read-only text of the value
    kGUIFileName = 16,     // string path
    kGUICompression = 17,  // string compression settings, config is the action number
};

// A spinner range in display units. Missing numbers keep these defaults.
struct GUIRange {
    double min = 0;
    double max = 0;
    double step = 1;
    double scale = 1;
    int digits = 3;
};

// One entry of a choice list; the label points into the config text.
struct GUIChoice {
    int value;
    const char* label;
    int labelLen;
};

struct GUITxSpec {
    int reserved;      // always 0; copied unchanged
    int kind;          // GUIKind
    int path[4];       // store address; the first -1 ends it, below -1 is a placeholder
    const char* attr;  // script key, empty for section headers
    const char* name;  // label
    const char* config;
    const char* dflt;  // default text, display units for spinners
    const char* description;
    const char* group;

    // Display value = stored value * Scaling().
    double Scaling() const;
    // The range of a spinner kind in display units, with the digits each kind
    // shows (0 for int and frame spinners). Other kinds give the defaults.
    GUIRange Range() const;
    bool IsSpinner() const { return kind >= kGUIInt && kind <= kGUIAngle; }
    // Stored type code of the value this record edits: 3 int, 4 double,
    // 5 string, 0 when the record holds no value of its own.
    int StoredType() const;
    // Prints a stored number as the control shows it ("44.0" for 0.44 with
    // scale 100 and one digit); returns the length written.
    int FormatValue(double stored, char* buf, int size) const;
};

// Parses up to five blank-separated numbers min max step scale digits; returns
// how many were read. Missing ones keep their GUIRange defaults.
int ParseGUIRange(const char* config, GUIRange* out);
// The same scan over out's current values: numbers not read keep them.
int ParseGUIRangeOver(const char* config, GUIRange* out);

// Splits a choice text "a|b|3=c|d" into entries in table order (a bare label is
// worth one more than the entry before it, the first bare entry 0). out is
// emptied first; returns the entry count. An empty or null text has no entries
// and a trailing "|" adds none.
int ParseGUIChoices(const char* config, Tab<GUIChoice>& out);

// Index of the first entry whose value equals value, -1 when none matches.
int GUIChoiceIndex(const char* config, int value);

// The value a radio button stores: its config as a decimal integer.
int GUIRadioValue(const char* config);

// Index of the first of count records whose attr equals key exactly; -1 when
// none matches, so a missing key is never mistaken for row 0.
int FindInUISpec(const char* key, GUITxSpec* table, int count);
