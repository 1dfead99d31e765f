// Reading a preference file back. The file is outside input: it may be cut
// short, come from another version or hold values of the wrong kind. It is
// read into a store of its own, and only values that have their preference's
// type and lie within its range replace the factory values.

#include <cmath>
#include <cstdlib>
#include <initializer_list>

#include "engine/prefs/pref_factory.h"
#include "engine/prefs/pref_table.h"
#include "engine/prefs/prefs.h"
#include "engine/prefs/prefs_log.h"
#include "engine/scenedb/scene.h"
#include "engine/ui/rooms.h"

namespace {

constexpr int kMaxColors = 4096;  // colour indices run to 407; room for later ones
constexpr int kMaxTableEntries = 1024;
constexpr int kDetailedRefusals = 20;  // later refusals are only counted

struct Refusals {
    const char* path;
    int count = 0;

    void Note(int id, const char* why) {
        if (count++ < kDetailedRefusals) {
            const GUITxSpec* s = PrefSpecForId(id);
            PrefsLog("preference file \"%s\": preference %d%s%s%s %s; factory value kept", path, id,
                     s ? " (" : "", s ? s->attr : "", s ? ")" : "", why);
        }
    }
};

// Why a stored number cannot be the value of its preference, or null.
const char* BadNumber(int id, double v) {
    if (!std::isfinite(v)) return "is not a finite number";
    const GUITxSpec* s = PrefSpecForId(id);
    if (!s) return nullptr;
    if (s->IsSpinner()) {
        GUIRange r = s->Range();
        double shown = v * s->Scaling();
        double slack = 1e-9 * (std::fabs(r.max) + std::fabs(r.min) + 1);
        if (r.max > r.min && (shown < r.min - slack || shown > r.max + slack))
            return "lies outside its range";
    } else if (s->kind == kGUIChoice) {
        if (GUIChoiceIndex(s->config, static_cast<int>(v)) < 0) return "is not one of its choices";
    }
    return nullptr;
}

void TakeScalar(Scene& file, int id, const PrefFactory& f, Refusals& bad) {
    int t = file.GetSafeType(id);
    if (t == 0) return;  // written before this preference existed
    if (t != f.type) {
        bad.Note(id, "has the wrong type");
        return;
    }
    if (t == kPrefString) {
        RString s;
        file.GetRS(s, id);
        prefs->SetS(s, id);
    } else if (t == kPrefInt) {
        int v = file.GetI(id);
        if (const char* why = BadNumber(id, v)) return bad.Note(id, why);
        prefs->SetI(v, id);
    } else {
        double v = file.GetD(id);
        if (const char* why = BadNumber(id, v)) return bad.Note(id, why);
        prefs->SetD(v, id);
    }
}

void TakeColors(Scene& file, Refusals& bad) {
    int t = file.GetSafeType(kPrefColors);
    if (t == 0) return;
    if (t != 2 || file.GetType(kPrefColors, 0) != kPrefInt || file.GetLength(kPrefColors) != 4)
        return bad.Note(kPrefColors, "is not a list of colours");
    int n = file.GetCount(kPrefColors);
    if (n > kMaxColors) n = kMaxColors;
    int wrong = 0;
    for (int i = 0; i < n; i++) {
        int c = file.GetI(kPrefColors, i);
        if (c & ~0xFFFFFF)
            wrong++;
        else
            prefs->SetI(c, kPrefColors, i);
    }
    if (wrong) bad.Note(kPrefColors, "holds colours with a non-zero top byte");
}

// Copies the text entries of a table preference, up to limit of them.
void TakeTable(Scene& file, int id, int limit, Refusals& bad) {
    int t = file.GetSafeType(id);
    if (t == 0) return;
    if (t != 1) return bad.Note(id, "is not a table");
    int n = file.GetCount(id);
    if (n > kMaxTableEntries) n = kMaxTableEntries;
    int have = prefs->GetCount(id);
    if (have > 0) prefs->Delete(have, id, 0);
    int kept = 0, wrong = 0;
    for (int i = 0; i < n && kept < limit; i++) {
        if (file.GetSafeType(id, i) != kPrefString) {
            wrong++;
            continue;
        }
        RString s;
        file.GetRS(s, id, i);
        prefs->SetS(s, id, kept++);
    }
    if (!wrong) return;
    // The factory rooms cannot be deleted, so a room list with no text left
    // is damage, not the user's choice: without it there would be no rooms.
    if (id == kPrefRooms && kept == 0) ResetRoomPrefsFromFactory(prefs);
    bad.Note(id, "holds entries that are not texts");
}

// Remembered folders keep their slots: entry i is always folder kind i.
void TakeFolders(Scene& file, Refusals& bad) {
    int t = file.GetSafeType(kPrefFolders);
    if (t == 0) return;
    if (t != 1) return bad.Note(kPrefFolders, "is not a table");
    int n = file.GetCount(kPrefFolders);
    if (n > kPrefFolderCount) n = kPrefFolderCount;
    for (int i = 0; i < n; i++) {
        if (file.GetSafeType(kPrefFolders, i) != kPrefString) continue;
        RString s;
        file.GetRS(s, kPrefFolders, i);
        prefs->SetS(s, kPrefFolders, i);
    }
}

int ListMax(int id) {
    int maxPref = id == kPrefRecentScenes    ? kPrefRecentMax
                  : id == kPrefRecentExports ? kPrefRecentExportMax
                                             : kPrefRecentRunMax;
    int m = PrefI(maxPref);
    return m < 0 ? 0 : m;
}

}  // namespace

int LoadPrefs(const char* path) {
    ResetPrefs(1);
    if (!path || !*path) {
        PrefsLog("no preference file named; using factory values");
        return 0;
    }
    Scene file;
    if (!file.Load(path)) {
        PrefsLog("preference file \"%s\" cannot be read (%s); using factory values", path,
                 load_error_message[0] ? load_error_message : "unreadable");
        return 0;
    }
    if (crc_error_count > 0)
        PrefsLog(
            "preference file \"%s\" is damaged: its data do not match its check value, so some of its "
            "values may be wrong",
            path);
    Refusals bad{path};
    {
        UndoSuspender hold(prefs);
        TakeColors(file, bad);
        for (int id = 1; id < kPrefIdCount; id++) {
            PrefFactory f;
            if (PrefFactoryFor(id, 0, &f) || PrefCleanupDefault(id, &f)) TakeScalar(file, id, f, bad);
        }
        TakeFolders(file, bad);
        for (int id : {kPrefRecentScenes, kPrefRecentExports, kPrefRecentRuns})
            TakeTable(file, id, ListMax(id), bad);
        for (int id : {kPrefRooms, kPrefSceneTexts, kPrefWindowStates})
            TakeTable(file, id, kMaxTableEntries, bad);
    }
    if (bad.count > kDetailedRefusals)
        PrefsLog("preference file \"%s\": %d values refused in all", path, bad.count);
    ReloadLivePrefs();
    return 1;
}
