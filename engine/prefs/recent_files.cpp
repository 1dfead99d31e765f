/*
 * Keeps three lists of paths as table preferences in the global store. The public functions choose
 * a list and its maximum, while Get, FindEntry and Push work on the store. Edits run under an
 * UndoSuspender, and a new scene path is also written to disk with the whole store.
 */
#include "engine/prefs/recent_files.h"

#include "engine/platform/files.h"
#include "engine/prefs/prefs.h"
#include "engine/prefs/prefs_log.h"
#include "engine/scenedb/scene.h"

namespace {

constexpr int kExportMax = 88;
constexpr int kRunMax = 318;

int Count(int list) { return PrefCount(list); }

void Get(int list, int i, RString& out) {
    out.Clear();
    if (i >= 0 && i < Count(list)) out = PrefListS(list, i);
}

// Index of the first entry equal to path ignoring case, -1 when none.
int FindEntry(int list, const char* path) {
    int n = Count(list);
    for (int i = 0; i < n; i++)
        if (_stricmp(PrefListS(list, i), path) == 0) return i;
    return -1;
}

void Push(int list, int maxPref, const char* path) {
    if (!prefs || !path || PrefType(list) != 1) return;
    UndoSuspender hold(prefs);
    int at = FindEntry(list, path);
    // The old entry goes before the new one is inserted, so a path given again moves to the head:
    // A, B, C with "c" pushed becomes c, A, B.
    if (at >= 0) prefs->Delete(1, list, at);
    prefs->Insert(1, list, 0);
    prefs->SetS(path, list, 0);
    int m = PrefI(maxPref);
    if (m < 0) m = 0;
    int n = Count(list);
    // Entries past the maximum are the oldest: with m 4 and n 5, the one at index 4 goes. A
    // maximum of 0 empties the list.
    if (n > m) prefs->Delete(n - m, list, m);
}

}  // namespace

int nMRU() { return Count(kPrefRecentScenes); }
int nMRUexp() { return Count(kPrefRecentExports); }
int nMRUrun() { return Count(kPrefRecentRuns); }

void GetMRU(int i, RString& out) { Get(kPrefRecentScenes, i, out); }
void GetMRUexp(int i, RString& out) { Get(kPrefRecentExports, i, out); }
void GetMRUrun(int i, RString& out) { Get(kPrefRecentRuns, i, out); }

void SetMRU(const char* path) {
    if (!prefs || !path) return;
    Push(kPrefRecentScenes, kPrefRecentMax, path);
    // The list stays updated in memory when the file cannot be written.
    if (prefs_file.Len() > 0 && !SavePrefs())
        PrefsLog("recent files: preferences not saved to \"%s\": %s", (const char*)prefs_file,
                 save_error_message);
}

void SetMRUexp(const char* path) { Push(kPrefRecentExports, kExportMax, path); }
void SetMRUrun(const char* path) { Push(kPrefRecentRuns, kRunMax, path); }

void DropMRU(const char* path) {
    if (!prefs || !path) return;
    UndoSuspender hold(prefs);
    int at = FindEntry(kPrefRecentScenes, path);
    if (at >= 0) prefs->Delete(1, kPrefRecentScenes, at);
}
