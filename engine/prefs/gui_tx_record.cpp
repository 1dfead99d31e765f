/*
 * Decodes the config text of a setting row: range numbers for spinners, entries for choice lists,
 * a button value for radios. Scaling and Range parse that text afresh on each call, and
 * FormatValue builds on both, so a changed config takes effect at the next call. Choice labels
 * point into the config text, which must therefore outlive the parsed list.
 */
#include "engine/prefs/gui_tx_record.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr double kDegPerRad = 57.29577951308232;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

int ParseGUIRange(const char* config, GUIRange* out) {
    *out = GUIRange();
    return ParseGUIRangeOver(config, out);
}

// out is both input and output: its present numbers seed d, so a number that is not reached is
// written back unchanged. A null config leaves out untouched.
int ParseGUIRangeOver(const char* config, GUIRange* out) {
    if (!config) return 0;
    double d[4] = {out->min, out->max, out->step, out->scale};
    const char* p = config;
    int got = 0;
    for (; got < 5; got++) {
        while (IsBlank(*p)) p++;
        if (!*p) break;
        char* end = nullptr;
        if (got < 4) {
            double v = std::strtod(p, &end);
            // The first unreadable word ends the scan but keeps what came before: "0 100 x 5"
            // returns 2, sets min and max, and leaves step, scale and digits alone.
            if (end == p) break;
            d[got] = v;
        } else {
            long v = std::strtol(p, &end, 10);
            if (end == p) break;
            if (v < 0) v = 0;
            // FormatValue uses digits as its precision, so they are held to 0..15.
            if (v > 15) v = 15;
            out->digits = static_cast<int>(v);
        }
        p = end;
    }
    out->min = d[0];
    out->max = d[1];
    out->step = d[2];
    out->scale = d[3];
    return got;
}

int ParseGUIChoices(const char* config, Tab<GUIChoice>& out) {
    out.ZeroCount();
    if (!config || !*config) return 0;
    int next = 0;  // value of the next bare entry
    const char* p = config;
    for (;;) {
        const char* bar = std::strchr(p, '|');
        int len = bar ? static_cast<int>(bar - p) : static_cast<int>(std::strlen(p));
        GUIChoice c{next, p, len};
        bool numbered = len > 1 && ((p[0] >= '0' && p[0] <= '9') || p[0] == '-');
        // The search is bounded by len, so an "=" in a later entry is not taken for this one. An
        // entry must start with a digit or "-" to carry a number; "x=y" stays a plain label.
        const char* eq = numbered ? static_cast<const char*>(std::memchr(p + 1, '=', len - 1)) : nullptr;
        if (eq) {
            c.value = static_cast<int>(std::strtol(p, nullptr, 10));
            c.label = eq + 1;
            c.labelLen = static_cast<int>(p + len - c.label);
        }
        next = c.value + 1;
        if (out.Append(c) < 0) break;
        // A trailing "|" adds nothing; "||" adds an empty label.
        if (!bar || !bar[1]) break;
        p = bar + 1;
    }
    return out.Count();
}

// The index can differ from the value: in "1=All|0=Selected", value 0 is found at index 1.
int GUIChoiceIndex(const char* config, int value) {
    Tab<GUIChoice> list;
    int n = ParseGUIChoices(config, list);
    for (int i = 0; i < n; i++)
        if (list[i].value == value) return i;
    return -1;
}

int GUIRadioValue(const char* config) {
    return config ? static_cast<int>(std::strtol(config, nullptr, 10)) : 0;
}

double GUITxSpec::Scaling() const {
    if (!IsSpinner()) return 1.0;
    GUIRange r;
    ParseGUIRange(config, &r);
    // At scale 1 a stored 1.5708 radians shows as about 90.
    return kind == kGUIAngle ? r.scale * kDegPerRad : r.scale;
}

GUIRange GUITxSpec::Range() const {
    GUIRange r;
    if (!IsSpinner()) return r;
    ParseGUIRange(config, &r);
    if (kind == kGUIInt || kind == kGUIFrame) r.digits = 0;
    return r;
}

int GUITxSpec::StoredType() const {
    switch (kind) {
        case kGUIText:
        case kGUIModel:
        case kGUIFileName:
        case kGUICompression:
            return 5;
        case kGUIInt:
        case kGUIFrame:
        case kGUICheck:
        case kGUIRadio:
        case kGUIRadioJoin:
        case kGUIChoice:
            return 3;
        case kGUINumber:
        case kGUIDistance:
        case kGUIAngle:
            return 4;
        default:
            return 0;
    }
}

int GUITxSpec::FormatValue(double stored, char* buf, int size) const {
    if (!buf || size <= 0) return 0;
    GUIRange r = Range();
    int n = std::snprintf(buf, static_cast<size_t>(size), "%.*f", r.digits, stored * Scaling());
    if (n < 0) {
        buf[0] = 0;
        return 0;
    }
    // snprintf reports the untruncated length: "123.45" in a buffer of 4 leaves "123", and 3 is
    // returned, not 6.
    return n < size ? n : size - 1;
}

int FindInUISpec(const char* key, GUITxSpec* table, int count) {
    if (!key || !table) return -1;
    for (int i = 0; i < count; i++)
        if (table[i].attr && std::strcmp(table[i].attr, key) == 0) return i;
    return -1;
}
