/*
 * Turns one record of a static table into an entry that owns its choice labels and has its limits
 * and default parsed. LoadFrom copies the fields and then picks a parser by kind. The choice lists
 * are filled either by ParseChoice or later from outside through AddChoice, and ClearChoices
 * empties them together.
 */
#include "engine/ui/gui_description.h"

#include <cstdlib>
#include <cstring>

#include "engine/ui/spinner.h"

namespace {

constexpr double kRadPerDeg = 0.017453292519943295;

}  // namespace

GUISpec::GUISpec() = default;

GUISpec::~GUISpec() {
    ClearChoices();
    choiceValues.Free();
    choiceIds.Free();
    choiceLabels.Free();
}

void GUISpec::LoadFrom(const GUITxSpec& d, GUITxSpec* src) {
    keepWindows = d.reserved;
    kind = d.kind;
    group = d.group ? d.group : "";
    key = d.attr ? d.attr : "";
    label = d.name ? d.name : "";
    help = d.description ? d.description : "";
    range = d.config ? d.config : "";
    dflt = d.dflt ? d.dflt : "";
    node = d.path[0];
    index = d.path[1];
    attribute = d.path[2];
    subIndex = d.path[3];
    source = src;
    // The parsers read kind, range and dflt, so those must be set before this point.
    switch (kind) {
        case kGUIInt:
        case kGUINumber:
        case kGUIFrame:
        case kGUIDistance:
        case kGUIAngle:
            ParseSpinner(range);
            break;
        case kGUIRadio:
        case kGUIRadioJoin:
            ParseRadio(range);
            break;
        case kGUIChoice:
            ParseChoice(range);
            break;
        default:
            break;
    }
}

void GUISpec::ParseSpinner(const char* text) {
    switch (kind) {
        case kGUIInt:
            spinnerType = Spinner::kInteger;
            break;
        case kGUINumber:
            spinnerType = Spinner::kPlain;
            break;
        case kGUIFrame:
            spinnerType = Spinner::kFrame;
            break;
        case kGUIDistance:
            spinnerType = Spinner::kPlain3;
            break;
        case kGUIAngle:
            spinnerType = Spinner::kAngle;
            break;
        default:
            break;
    }
    GUIRange r;
    // Seeded with the present limits, so whatever the parser does not set keeps its value.
    r.min = minimum;
    r.max = maximum;
    r.step = step;
    r.scale = scale;
    r.digits = digits;
    ParseGUIRangeOver(text, &r);
    minimum = r.min;
    maximum = r.max;
    step = r.step;
    scale = r.scale;
    digits = r.digits;
    value = std::strtod(dflt, nullptr);
    if (kind == kGUIInt || kind == kGUIFrame) digits = 0;
    // Angles are written in degrees but held in radians: a default of 90 becomes about 1.5708. The
    // scale is not converted.
    if (kind == kGUIAngle) {
        minimum *= kRadPerDeg;
        value *= kRadPerDeg;
        maximum *= kRadPerDeg;
        step *= kRadPerDeg;
    }
}

void GUISpec::ParseRadio(const char* text) { value = GUIRadioValue(text); }

void GUISpec::ParseChoice(const char* text) {
    Tab<GUIChoice> items;
    const int n = ParseGUIChoices(text, items);
    RString copy;
    for (int i = 0; i < n; i++) {
        copy.Clear();
        // The label is copied by its length, as it is a slice of the text and need not end in a
        // null.
        for (int c = 0; c < items[i].labelLen; c++) copy.AddChar(items[i].label[c]);
        AddChoice(items[i].value, copy);
    }
    items.Free();
}

void GUISpec::AddChoice(int v, const char* text) {
    char* copy = strdup(text ? text : "");
    if (!copy) return;
    // The label goes in first, so a failed Append leaves no value without a label.
    if (choiceLabels.Append(copy) < 0) {
        std::free(copy);
        return;
    }
    choiceValues.Append(v);
}

void GUISpec::ClearChoices() {
    // The labels come from strdup, hence free and not delete; the list holds only their pointers.
    for (char* s : choiceLabels) std::free(s);
    choiceLabels.ZeroCount();
    choiceValues.ZeroCount();
    choiceIds.ZeroCount();
}
