/*
 * Converts between a stored preference and the number or text its row shows, choosing the path by
 * the type found in the store, not by the row's kind. The id is the first path element; a negative
 * one counts as having no value.
 */
#include "engine/prefs/pref_value.h"

#include <climits>
#include <cmath>

#include "engine/prefs/prefs.h"

int GetPrefRowValue(const GUITxSpec& row, double* number, RString* text) {
    int id = row.path[0];
    int type = id >= 0 ? PrefType(id) : 0;
    if (number) *number = 0;
    if (text) text->Clear();
    switch (type) {
        case 3:
        case 4:
            if (number) *number = PrefD(id) * row.Scaling();
            return type;
        case 5:
            if (text) *text = PrefS(id);
            return type;
        default:
            return 0;
    }
}

int SetPrefRowNumber(const GUITxSpec& row, double shown) {
    int id = row.path[0];
    int type = id >= 0 ? PrefType(id) : 0;
    // With scale 100, a shown 44 is stored as 0.44.
    double stored = shown / row.Scaling();
    if (type == 4) {
        SetPrefD(id, stored);
        return 1;
    }
    if (type == 3) {
        double r = std::nearbyint(stored);
        // Written as a negated range test so that NaN is refused too, before the cast to int.
        if (!(r >= INT_MIN && r <= INT_MAX)) return 0;
        SetPrefI(id, static_cast<int>(r));
        return 1;
    }
    return 0;
}

int SetPrefRowText(const GUITxSpec& row, const char* text) {
    int id = row.path[0];
    if (id < 0 || PrefType(id) != 5) return 0;
    SetPrefS(id, text);
    return 1;
}
