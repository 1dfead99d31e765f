// The preference bindings. Values live in the preference store; a described
// preference is converted by its record's display scaling, and every write
// is made with the store's undo recording suspended.

#include <cmath>

#include "engine/bindings/binding_support.h"
#include "engine/bindings/pref_bindings.h"
#include "engine/lens/cali_manager.h"
#include "engine/prefs/color_prefs.h"
#include "engine/prefs/gui_tx_record.h"
#include "engine/prefs/pref_table.h"
#include "engine/prefs/prefs.h"
#include "engine/prefs/prefs_log.h"
#include "engine/prep/color_map_manager.h"
#include "engine/scenedb/node.h"
#include "engine/scenedb/scene.h"
#include "engine/script/fizlet.h"
#include "engine/script/values.h"
#include "engine/ui/rooms.h"

namespace {

using BindingArgs::Is;

// Turns a null pointer into empty text, because fields of a record, such as attr, may be null.
FzlRef* Text(Fizlet* f, const char* s, int line) { return NewFzlStr(f, s ? s : "", line); }

// The stored type of preference id, 0 for no store or an id outside the store.
int StoredType(int id) { return prefs && id >= 0 && id < kPrefIdCount ? prefs->GetSafeType(id) : 0; }

// Tells a single value from a table. The 0 that StoredType gives for a missing store or a bad id
// fails here too, so a true result also means that prefs is not null.
bool ValueType(int type) { return type == kTypeInt || type == kTypeDouble || type == kTypeString; }

// The factor from the stored to the displayed value: reads multiply by it and writes divide. With
// a scale of 100 a stored 0.25 reads as 25, and writing 50 stores 0.5.
double Scaling(const GUITxSpec& r) {
    const double s = r.Scaling();
    // A zero scale would make every write infinite.
    return s != 0 && std::isfinite(s) ? s : 1.0;
}

// The value of record r, converted for display; null when it holds none.
FzlRef* PrefValue(Fizlet* f, const GUITxSpec& r, int line) {
    const int id = r.path[0];
    // The stored type picks the conversion, not the record's kind. Without a store the type is 0
    // and the default case is taken, so prefs is not touched when it is null.
    switch (StoredType(id)) {
        case kTypeDouble:
            return NewFzlDbl(f, prefs->GetD(id) * Scaling(r), line);
        case kTypeInt:
            // The integer is scaled as a double, so it may read as a fraction: a stored 3 with a
            // scale of 0.5 gives 1.5.
            return NewFzlDbl(f, prefs->GetI(id) * Scaling(r), line);
        case kTypeString: {
            RString s;
            prefs->GetRS(s, id);
            return Text(f, s, line);
        }
        default:
            return nullptr;
    }
}

// Writes v into record r's preference (stored type 3, 4 or 5).
void SetPrefValue(const GUITxSpec& r, FzlRef* v) {
    // Callers must first have checked the stored type with ValueType, as both SetAttr methods do.
    // That guarantees a store and a single value to write to.
    const int id = r.path[0];
    UndoSuspender quiet(prefs);
    switch (StoredType(id)) {
        case kTypeDouble:
            prefs->SetD(v->Dbl() / Scaling(r), id);
            break;
        case kTypeInt:
            // The division comes before the conversion to an integer, so precision is lost on the
            // stored scale only: with a scale of 0.5 a written 1.5 is stored as 3.
            prefs->SetI(ScriptInt(v->Dbl() / Scaling(r)), id);
            break;
        case kTypeString: {
            RString s;
            v->Str(s);
            prefs->SetS(s, id);
            break;
        }
        default:
            break;
    }
}

// The first record whose script key is name; with valued, the first whose
// preference also holds a value. -1 when none.
int FindRecord(const char* name, bool valued) {
    const int n = NumPrefSpecs();
    for (int i = 0; i < n; ++i) {
        const GUITxSpec& r = prefspec[i];
        // The order of the tests matters: a record without a key is dropped before Is compares it,
        // and the store is asked only once the key fits. Records without a key can be reached by
        // position in the list but not by name.
        if (r.attr && Is(r.attr, name) && (!valued || ValueType(StoredType(r.path[0])))) return i;
    }
    return -1;
}

// Argument i as a number; false when it is not one (null included).
bool NumberArg(Tab<FzlRef*>& args, int i, double& out) {
    // A value of another kind is refused, not converted through Dbl(), and out then keeps what it
    // held.
    FzlRef* v = BindingValue(args[i]);
    if (!v || v->Kind() != kFzlNumber) return false;
    out = v->Dbl();
    return true;
}

// An empty argument list passes, so functions without arguments get through. Code after this test
// may use BindingValue(args[i]) without looking for null.
bool AllPresent(Tab<FzlRef*>& args) {
    for (int i = 0; i < args.Count(); ++i)
        if (!BindingValue(args[i])) return false;
    return true;
}

}  // namespace

// ---- "Pref" ----

CvxPrefListThing::CvxPrefListThing(Fizlet* f, int at) : CvxEntityListThing(f, at, kBindPrefList) {}

int CvxPrefListThing::Count() { return NumPrefSpecs(); }
// The row is passed on unchecked; CvxPrefThing tests it whenever an attribute is read or written.
FzlRef* CvxPrefListThing::MakeElem(int i, int at) { return new CvxPrefThing(fizlet, at, i); }
// Needs i from 0 to Count() - 1, since the table is indexed directly. A record without a key gets
// an empty name.
void CvxPrefListThing::EntityName(int i, RString& out) { out = prefspec[i].attr ? prefspec[i].attr : ""; }

FzlRef* CvxPrefListThing::Attr(const char* name, int at) {
    if (!name) return nullptr;
    const int i = FindRecord(name, false);
    // Null stands both for an unknown key and for a preference that holds no single value; neither
    // is reported.
    return i >= 0 ? PrefValue(fizlet, prefspec[i], at) : nullptr;
}

int CvxPrefListThing::SetAttr(const char* name, FzlRef* v, FzlRef*) {
    if (!name) return 0;
    // With valued set, a key whose preference is a table, or any key while there is no store,
    // fails like an unknown one and gets the same error.
    const int i = FindRecord(name, true);
    if (i < 0) {
        if (fizlet) fizlet->ExecError("No such attribute", line);
        return 0;
    }
    FzlRef* value = BindingValue(v);
    // A write of no value returns 0 without an error, and the preference keeps what it had.
    if (!value) return 0;
    SetPrefValue(prefspec[i], value);
    return 1;
}

// Picks a function by name and argument count together, and for the array functions by argument
// kind as well. With handled at 1, a null result means the call is done and has nothing to return;
// handled at 0 means nothing here fitted.
FzlRef* CvxPrefListThing::OwnFunEval(const char* name, Tab<FzlRef*>& args, int at, int& handled) {
    handled = 1;
    const int argc = args.Count();
    if (!AllPresent(args)) {
        handled = 0;
        return nullptr;
    }
    if (Is(name, "Reload") && argc == 0) {
        ReloadLivePrefs();
        return nullptr;
    }
    if (Is(name, "Save") && argc == 0) {
        // A store the file did not take is the script's to hear and the log's.
        const int saved = SavePrefs();
        if (!saved)
            PrefsLog("script: preferences not saved to \"%s\": %s", static_cast<const char*>(prefs_file),
                     save_error_message);
        // The script gets 1 for a finished save and 0 for a failed one, so it can react without
        // reading the log.
        return NewFzlDbl(fizlet, saved ? 1 : 0, at);
    }
    if (Is(name, "ResetRoomPrefsFromFactory") && argc == 0) {
        UndoSuspender quiet(prefs);
        ResetRoomPrefsFromFactory(prefs);
        return nullptr;
    }
    // The array functions need a store and a number as first argument, otherwise the call stays
    // unhandled. With both present, a bad id counts as handled: reads give 0 or empty text, and
    // writes do nothing.
    double d = 0, e = 0;
    // Ids and element numbers outside the store are refused: a negative
    // path element ends the path, so it would reach the whole preference.
    if (argc >= 1 && NumberArg(args, 0, d) && prefs) {
        const int id = ScriptInt(d);
        const bool idOk = id >= 0 && id < kPrefIdCount;
        // A bad id gets a count of 0, which is enough to stop ClearArray and GetStringFromArray
        // without a further test.
        const int count = idOk ? prefs->GetSafeCount(id) : 0;
        if (Is(name, "ClearArray") && argc == 1) {
            // Only a table whose first element is a string is cleared, so tables of numbers or of
            // further tables stay whole. The count is asked first so that element 0 exists when
            // its type is read.
            if (idOk && StoredType(id) == kNodeTable && count > 0 &&
                prefs->GetSafeType(id, 0) == kTypeString) {
                UndoSuspender quiet(prefs);
                prefs->Delete(count, id, 0);
            }
            return nullptr;
        }
        if (Is(name, "GetCountFromArray") && argc == 1) return NewFzlDbl(fizlet, count, at);
        if (Is(name, "GetStringFromArray") && argc == 2 && NumberArg(args, 1, e)) {
            const int n = ZeroBased(ScriptInt(e));
            RString s;
            if (idOk && n >= 0 && n < count) prefs->GetRS(s, id, n);
            return Text(fizlet, s, at);
        }
        if (Is(name, "SetStringFromArray") && argc == 3 && NumberArg(args, 1, e)) {
            // Script element numbers start at 1. In a table of 3 strings, script number 3 replaces
            // the last one, 4 appends and 5 is dropped without an error. When the count is 0, the
            // preference must already be a table, so a single value is not turned into one.
            const int n = ZeroBased(ScriptInt(e));
            // One past the end appends; further out would grow the table.
            if (idOk && n >= 0 && n <= count && (count > 0 || StoredType(id) == kNodeTable)) {
                RString s;
                BindingValue(args[2])->Str(s);
                UndoSuspender quiet(prefs);
                prefs->SetS(s, id, n);
            }
            return nullptr;
        }
    }
    handled = 0;
    return nullptr;
}

// ---- One described preference ----

CvxPrefThing::CvxPrefThing(Fizlet* f, int at, int record) : CvxBindingThing(f, at, kBindPref, record) {}

FzlRef* CvxPrefThing::Attr(const char* name, int at) {
    // A row outside the table gives null without an error, before the record is touched.
    if (!name || idx[0] < 0 || idx[0] >= NumPrefSpecs()) return nullptr;
    const GUITxSpec& r = prefspec[idx[0]];
    if (Is(name, "value")) {
        FzlRef* v = PrefValue(fizlet, r, at);
        // A preference without a value reads as empty text here, whereas the list's own Attr gives
        // null for it.
        return v ? v : Text(fizlet, "", at);
    }
    if (Is(name, "attr")) return Text(fizlet, r.attr, at);
    if (Is(name, "name")) return Text(fizlet, r.name, at);
    if (Is(name, "description")) return Text(fizlet, r.description, at);
    if (Is(name, "config")) return Text(fizlet, r.config, at);
    // This is the record's text as it stands, while "value" of a numeric preference comes back as
    // a scaled number.
    if (Is(name, "default")) return Text(fizlet, r.dflt, at);
    if (Is(name, "group")) return Text(fizlet, r.group, at);
    if (Is(name, "kind")) return NewFzlDbl(fizlet, r.kind, at);
    if (fizlet) fizlet->ExecError("No such attribute", line);
    return nullptr;
}

int CvxPrefThing::SetAttr(const char* name, FzlRef* v, FzlRef*) {
    if (!name || idx[0] < 0 || idx[0] >= NumPrefSpecs()) return 0;
    const GUITxSpec& r = prefspec[idx[0]];
    // When the preference is a table or there is no store, even "value" falls through to the error
    // below.
    if (Is(name, "value") && ValueType(StoredType(r.path[0]))) {
        FzlRef* value = BindingValue(v);
        if (!value) return 0;
        SetPrefValue(r, value);
        return 1;
    }
    if (fizlet) fizlet->ExecError("No such attribute", line);
    return 0;
}

// ---- "ColorPref" ----

CvxColorPrefListThing::CvxColorPrefListThing(Fizlet* f, int at)
    : CvxEntityListThing(f, at, kBindColorPrefList) {}

int CvxColorPrefListThing::Count() { return static_cast<int>(cinits_count); }
FzlRef* CvxColorPrefListThing::MakeElem(int i, int at) { return new CvxColorPrefThing(fizlet, at, i); }
void CvxColorPrefListThing::EntityName(int i, RString& out) { out = cinits[i].name ? cinits[i].name : ""; }

FzlRef* CvxColorPrefListThing::OwnFunEval(const char* name, Tab<FzlRef*>& args, int at, int& handled) {
    double d = 0;
    handled = 0;
    // A wrong argument count or kind leaves the call unhandled. Once handled is 1, a number that
    // no row carries gives null, which a script can tell from an unknown function.
    if (!Is(name, "ByKind") || args.Count() != 1 || !NumberArg(args, 0, d)) return nullptr;
    handled = 1;
    const int k = ScriptInt(d);
    for (int i = 0; i < Count(); ++i)
        if (cinits[i].index == k) return new CvxColorPrefThing(fizlet, at, i);
    return nullptr;
}

CvxColorPrefThing::CvxColorPrefThing(Fizlet* f, int at, int row)
    : CvxBindingThing(f, at, kBindColorPref, row) {}

FzlRef* CvxColorPrefThing::Attr(const char* name, int at) {
    if (!name || idx[0] < 0 || idx[0] >= static_cast<int>(cinits_count)) return nullptr;
    const ColorInit& c = cinits[idx[0]];
    // The colour is fetched by the row's index field, not by its position. Scripts see that field
    // as "kind" and the position plus 1 as "index": a first row whose field holds 7 has kind 7 and
    // index 1.
    if (Is(name, "color")) return NewFzlDbl(fizlet, ColorPref(c.index), at);
    if (Is(name, "kind")) return NewFzlDbl(fizlet, c.index, at);
    if (Is(name, "index")) return NewFzlDbl(fizlet, idx[0] + 1, at);
    if (Is(name, "description")) return Text(fizlet, c.name, at);
    if (Is(name, "default")) return NewFzlDbl(fizlet, c.color, at);
    if (fizlet) fizlet->ExecError("No such attribute", line);
    return nullptr;
}

int CvxColorPrefThing::SetAttr(const char* name, FzlRef* v, FzlRef*) {
    if (!name || idx[0] < 0 || idx[0] >= static_cast<int>(cinits_count)) return 0;
    if (Is(name, "color")) {
        FzlRef* value = BindingValue(v);
        if (!value || !prefs) return 0;
        const int id = cinits[idx[0]].index;
        {
            // The inner block limits the suspension to the store write; it has ended by the time
            // the colour is updated.
            UndoSuspender quiet(prefs);
            prefs->SetI(ScriptInt(value->Dbl()), kPrefColors, id);
        }
        // Must follow the write, so that the update finds the new colour in the store.
        UpdateColorIndex(id);
        return 1;
    }
    if (fizlet) fizlet->ExecError("No such attribute", line);
    return 0;
}

// ---- "FolderPref" ----

CvxFolderPrefListThing::CvxFolderPrefListThing(Fizlet* f, int at)
    : CvxEntityListThing(f, at, kBindFolderPrefList) {}

int CvxFolderPrefListThing::Count() { return kPrefFolderCount; }
FzlRef* CvxFolderPrefListThing::MakeElem(int i, int at) { return new CvxFolderPrefThing(fizlet, at, i); }
void CvxFolderPrefListThing::EntityName(int i, RString& out) { out = pref_folder_names[i]; }

CvxFolderPrefThing::CvxFolderPrefThing(Fizlet* f, int at, int folder)
    : CvxBindingThing(f, at, kBindFolderPref, folder) {}

FzlRef* CvxFolderPrefThing::Attr(const char* name, int at) {
    const int i = idx[0];
    if (!name || i < 0 || i >= kPrefFolderCount) return nullptr;
    if (Is(name, "value")) {
        RString s;
        // The folder number is the element under kPrefFolders. Without a store the script still
        // gets text, not null.
        if (prefs) prefs->GetRS(s, kPrefFolders, i);
        return Text(fizlet, s, at);
    }
    if (Is(name, "name")) return Text(fizlet, pref_folder_names[i], at);
    if (Is(name, "index")) return NewFzlDbl(fizlet, i + 1, at);
    if (Is(name, "default")) return Text(fizlet, pref_folder_defaults[i], at);
    if (fizlet) fizlet->ExecError("No such attribute", line);
    return nullptr;
}

int CvxFolderPrefThing::SetAttr(const char* name, FzlRef* v, FzlRef*) {
    const int i = idx[0];
    if (!name || i < 0 || i >= kPrefFolderCount) return 0;
    if (Is(name, "value")) {
        FzlRef* value = BindingValue(v);
        if (!value || !prefs) return 0;
        RString s;
        // The text is stored as given; this method does not look at whether such a folder exists.
        value->Str(s);
        UndoSuspender quiet(prefs);
        prefs->SetS(s, kPrefFolders, i);
        return 1;
    }
    if (fizlet) fizlet->ExecError("No such attribute", line);
    return 0;
}

// ---- Colour lookup tables and lens presets ----

CvxColorMapListThing::CvxColorMapListThing(Fizlet* f, int at)
    : CvxEntityListThing(f, at, kBindColorMapList) {}

// Answering 0 without a manager also protects MakeElem, which uses the manager without a test: no
// index is then in range.
int CvxColorMapListThing::Count() { return colormap_manager ? colormap_manager->NColorMap() : 0; }

FzlRef* CvxColorMapListThing::MakeElem(int i, int at) {
    RString s;
    colormap_manager->GetColorMapName(i, s);
    return Text(fizlet, s, at);
}

CvxLensPresetListThing::CvxLensPresetListThing(Fizlet* f, int at)
    : CvxEntityListThing(f, at, kBindLensPresetList) {}

int CvxLensPresetListThing::Count() { return cali_manager ? cali_manager->NLens() : 0; }

FzlRef* CvxLensPresetListThing::MakeElem(int i, int at) {
    RString s;
    // Relies on i being below Count(), which can hold only while cali_manager exists.
    cali_manager->GetLensName(i, s);
    return Text(fizlet, s, at);
}
