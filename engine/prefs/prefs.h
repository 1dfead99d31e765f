#pragma once
// The engine's preferences. They live in one Scene store of their own, the
// global prefs: preference n is the value at the path (n, -1, -1, -1), an int,
// a double or a string by the type its factory value has; list preferences are
// tables whose entry i is at (n, i, -1, -1), and the colour list (0) is a list
// of ints. Every start begins from the factory values (ResetPrefs). The engine
// writes its own preferences with undo recording suspended (SetPrefI and kin).
//
// Reading preference n:
//   PrefI(n)  int         PrefD(n)  double (an int preference reads as double)
//   PrefS(n)  text        PrefCount(n) entries of a list preference
//   PrefListS(n, i)  text of entry i of a list preference

#include <cstdint>

#include "engine/platform/rstring.h"

class Scene;

// The preference store; replaced as a whole by every ResetPrefs, so never keep
// a pointer into it across one. Null until the first ResetPrefs.
extern Scene* prefs;
// The preference file ("prefs14.dat" in the user folder), set by engine start-up.
extern RString prefs_file;

constexpr int kPrefIdCount = 500;  // preference ids are 0 .. 499
constexpr int kPrefFolderCount = 13;

// Preference ids that other subsystems read by number.
enum PrefId : int {
    kPrefColors = 0,             // list of 0x00BBGGRR ints, indexed by colour index
    kPrefRecentScenes = 8,       // table of texts, newest first
    kPrefFolders = 15,           // table of 13 remembered folders
    kPrefCompress = 19,          // "compress": gzip level 9 for saved stores
    kPrefUndoLimit = 24,         // "undoLimit": most undo steps kept
    kPrefThreads = 27,           // "threads"
    kPrefRecentExports = 33,     // table of texts, newest first
    kPrefRead1F = 70,            // "read1f"
    kPrefRooms = 85,             // table of encoded rooms
    kPrefRecentMax = 87,         // "mrucount"
    kPrefRecentExportMax = 88,   // "mruexpcount"
    kPrefSceneTexts = 113,       // table of texts copied into every new scene
    kPrefRamCacheGB = 116,       // "maxcache": 0 asks for an automatic size
    kPrefReaderThreading = 191,  // "rdrthread"
    kPrefRecentRunMax = 318,     // "mruruncount"
    kPrefRecentRuns = 319,       // table of texts, newest first
    kPrefWindowStates = 331,     // table of saved window-state texts
    kPrefUndoMinimum = 347,      // "undoMinimum": undo steps always kept
    kPrefUndoMemory = 348,       // "undoMemory": MB the undo steps may use
    kPrefUndoOverage = 349,      // "undoOverage": MB of slack before trimming
    kPrefUndoBranching = 386,    // "undoBranching"
    kPrefUndoBranchAsked = 387,  // the user was asked about branching
    kPrefBranchToLeaf = 388,     // "branchToLeaf"
    kPrefBranchDescHead = 389,   // "branchDescHead"
    kPrefBranchDescTail = 390,   // "branchDescTail"
};

// ---- Reading (0, 0.0 or empty when the store or the value is missing) ----
int PrefI(int id);
double PrefD(int id);
// A number preference held to lo .. hi where its user reads it: the store
// keeps what a script or a host sets, any number. One of no number is the
// preference's factory value.
double PrefDWithin(int id, double lo, double hi);
RString PrefS(int id);
// Store type code of preference id: 3 int, 4 double, 5 string, 1 a table,
// 2 a list, 0 missing.
int PrefType(int id);
// Number of entries of a list or table preference.
int PrefCount(int id);
int PrefListI(int id, int i);
RString PrefListS(int id, int i);

// ---- Writing without an undo record (the engine's own and the host's writes) ----
void SetPrefI(int id, int value);
void SetPrefD(int id, double value);
void SetPrefS(int id, const char* text);

// ---- The store as a whole ----
// Builds a new store holding every factory value (the argument is ignored),
// then ReloadLivePrefs. Makes no undo records.
void ResetPrefs(int);
// ResetPrefs for a primary screen w pixels wide (0 when there is none): a few
// factory values depend on it.
void ResetPrefsWithScreen(int screenWidth);
// Copies the often-read preferences into the live globals below, chooses the
// automatic RAM cache size when preference 116 is 0 and applies the cache limit.
void ReloadLivePrefs();

// Writes the whole store to prefs_file; 1 on success (else save_error_message says why).
int SavePrefs();
// Rebuilds the store from the factory values and then takes every value of the
// file at path that has its preference's type and lies in its range. A file
// that cannot be read leaves the factory values; every refusal is logged.
// 1 when the file was read (even with single values refused), 0 otherwise.
int LoadPrefs(const char* path);

// ---- Remembered folders: display name and default of each kind (rebuilt by ResetPrefs) ----
extern RString pref_folder_names[kPrefFolderCount];
extern RString pref_folder_defaults[kPrefFolderCount];

// ---- Live copies, refreshed by ReloadLivePrefs ----
extern int dont_use_middle;               // 21
extern int click_on_off;                  // 47
extern int read1FAtATime;                 // 70
extern int readerThreading;               // 191
extern int dpimode;                       // 102
extern int crush_disk_cache;              // 195
extern int city_models;                   // 207
extern int enable_vertex_buffer_objects;  // 213
extern int maya_navigation;               // 214
extern int draw_trackers_as_X;            // 215
extern int check_glerrs;                  // 112
extern int gTwoSided;                     // 295
extern int hitlineTOL;                    // 363
extern int raw_caching;                   // 381
extern int linux_title_fudge;             // 334
extern int linux_menu_fudge;              // 335
extern int linux_x_fudge;                 // 336
extern int linux_y_fudge;                 // 337
// Bits 0-2: position channels, bits 3-5: rotation channels that new transform
// keys make linear (from preferences 324 and 325).
extern int xfkey_default_keytype;

// RAM cache size in GB chosen for a machine with totalBytes of memory: 60%,
// rounded to the nearest 0.05 GB.
double AutoRamCacheGB(uint64_t totalBytes);
// Frame-cache limit in bytes for a size in GB: whole MB, truncated.
int64_t RamCacheLimitBytes(double gb);
// The frame-cache limit the last ReloadLivePrefs asked for, in bytes.
int64_t RequestedRamCacheLimit();
