/*
 * Matches a name against a template in one pass from left to right, without backtracking, keeps
 * the captured texts by letter and builds the output from them. The new text replaces the caller's
 * string only at the very end, so a failure leaves it unchanged.
 */
#include "engine/ui/name_templates.h"

#include <cstring>

namespace {

constexpr int kVars = 26;

struct Vars {
    bool has[kVars] = {};
    RString text[kVars];
};

// The null test is needed because strchr also finds the terminator.
bool IsDelimiter(const char* delimiters, char c) { return c && std::strchr(delimiters, c) != nullptr; }

// A variable reference at t: "$", a capital letter, then a delimiter or the end.
bool IsVariable(const char* t, const char* delimiters) {
    return t[0] == '$' && t[1] >= 'A' && t[1] <= 'Z' && (t[2] == 0 || IsDelimiter(delimiters, t[2]));
}

// "shot_12" against "$A_$B" captures "shot" and "12", so an output "$B-$A" becomes "12-shot".
bool Match(const char* name, const char* t, const char* delimiters, Vars& vars) {
    while (*t) {
        if (IsVariable(t, delimiters)) {
            const int x = t[1] - 'A';
            if (vars.has[x]) return false;
            const char* from = name;
            while (*name && !IsDelimiter(delimiters, *name)) name++;
            vars.has[x] = true;
            vars.text[x].Substr(from, 0, static_cast<int>(name - from));
            t += 2;
            // A variable at the end must take the rest of the name: "a_b" fails against "$A".
            if (!*t) return *name == 0;
            // The delimiter after the capture is passed over in both; the two
            // need not be the same character.
            if (!*name) return false;
            name++;
            t++;
            continue;
        }
        if (*name != *t) return false;
        name++;
        t++;
    }
    return *name == 0;
}

}  // namespace

int MatchTemplateWithVars(const char* name, const char* matchTemplate, RString& output,
                          const char* delimiters) {
    if (output.Index('$') < 0) return 1;
    if (!name || !matchTemplate) return 0;
    if (!delimiters || !*delimiters) delimiters = kTemplateDelimiters;
    Vars vars;
    if (!Match(name, matchTemplate, delimiters, vars)) return 0;
    RString built;
    for (const char* o = output; *o;) {
        if (IsVariable(o, delimiters)) {
            const int x = o[1] - 'A';
            if (!vars.has[x]) return 0;
            built += vars.text[x];
            o += 2;
        } else {
            // A "$" that starts no reference, as in "$AB", is copied literally.
            built.AddChar(*o++);
        }
    }
    output = built;
    return 1;
}
