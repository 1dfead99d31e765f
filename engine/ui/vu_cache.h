#pragma once
// VuCache: the persistent state of one of the engine's own windows, as typed
// key/value entries whose values are texts, so that a whole cache is one line
// of text (kept in list preference 331 or in scene attribute 97).
// VuCacheMgr (the global `vucache`) keeps the caches of all windows, runs the
// open, save and close protocol with them, stores them in the preferences or
// the scene, and repairs saved placements for the monitors that exist now.

#include <cstdint>

#include "engine/platform/fpoint.h"
#include "engine/platform/rect.h"
#include "engine/platform/rstring.h"
#include "engine/platform/tab.h"
#include "engine/platform/transform.h"
#include "engine/platform/window_types.h"

class CvxI;

struct VuCacheEntry {
    RString key;
    RString type;
    RString value;
};

// The six keys every window may hold ("placement", "monitor", "usable",
// "dpi", "windowstate", "vuc_name").
bool IsWindowPlacementKey(const char* key);

class VuCache {
public:
    VuCache();
    VuCache(int id, int subId, int floating, HWND window);
    ~VuCache();
    VuCache(const VuCache& o);
    VuCache& operator=(const VuCache& o);

    // First entry whose key and type code both match exactly; -1 when none.
    int Find(const char* key, const char* type) const;
    // Find, else a new entry with an empty value; its index (-1 out of memory).
    int Locate(const char* key, const char* type);
    // Destroys the first entry of that key and type code; 1 when there was one.
    int Remove(const char* key, const char* type);

    // Each kind has its own type code, so one key may hold several kinds.
    void Set(const char* key, int value);
    void Set(const char* key, long long value);
    void Set(const char* key, double value);
    void Set(const char* key, float value);
    void Set(const char* key, const PoinT& value);
    void Set(const char* key, const FPoint& value);
    void Set(const char* key, const IPoint& value);
    void Set(const char* key, const RecT& value);
    void Set(const char* key, const Vector& value);
    void Set(const char* key, const FVectoR& value);
    void Set(const char* key, const Transform& value);
    void Set(const char* key, const char* text);  // hex bytes; null is "00"

    // 1 and the parsed value when an entry of the kind exists; else the
    // default and 0.
    int Get(const char* key, int* out, int def) const;
    int Get(const char* key, long long* out, long long def) const;
    int Get(const char* key, double* out, double def) const;
    int Get(const char* key, float* out, float def) const;
    int Get(const char* key, PoinT* out, const PoinT& def) const;
    int Get(const char* key, FPoint* out, const FPoint& def) const;
    int Get(const char* key, IPoint* out, const IPoint& def) const;
    int Get(const char* key, RecT* out, const RecT& def) const;
    int Get(const char* key, Vector* out, const Vector& def) const;
    int Get(const char* key, FVectoR* out, const FVectoR& def) const;
    int Get(const char* key, Transform* out, const Transform& def) const;
    int Get(const char* key, RString* out, const char* def) const;

    // "placement" into r and 1; r untouched and 0 when absent.
    int GetDlgPlacement(RecT& r) const;
    void Flush();
    // The one-line text form; placementsOnly keeps only the placement keys.
    // Entries with an empty type, key or value are left out.
    void SaveTo(RString& out, int placementsOnly) const;
    // Replaces everything from a text form, filtered by "placementsOnly".
    void LoadFrom(const RString& text);
    // Scene scratch values whose tag, less the mask bits, is tag, under the
    // path (null: the root), as "scratch%d" entries from number first on;
    // the next number.
    int SetScratch(CvxI* app, int tag, int mask, int first, const int* path);
    // The "scratch%d" entries back into the scene, skipping stale paths.
    void GetScratch(CvxI* app) const;

    int32_t id;
    int32_t subId;
    HWND window;
    int32_t floating;
    Tab<VuCacheEntry*> entries;

private:
    void SetText(const char* key, const char* type, const char* value);
    const char* Value(const char* key, const char* type) const;
    void CopyFrom(const VuCache& o);
};

// The save-state message: the window calls Saving, then sets its own keys.
constexpr UINT WM_SAVEVUCACHE = 3867;
constexpr int kMainWindowVuId = 40002;
constexpr int kOndineWindowVuId = 40526;
constexpr int kCamViewVuId = 40231;  // the sub-id is the view's kind

class VuCacheMgr {
public:
    VuCacheMgr() = default;
    ~VuCacheMgr();
    VuCacheMgr(const VuCacheMgr&) = delete;
    VuCacheMgr& operator=(const VuCacheMgr&) = delete;

    // Lookups take the first match; -1 or null when none.
    int FindByHWND(HWND w) const;
    int FindByID(int id) const;
    int FindNum(HWND w) const;  // the sub-id of w's cache
    VuCache* Updating(HWND w) const;
    // By name (id and "vuc_name"), else by id and sub-id: 1 when the first
    // matching cache has a window.
    int IsOpen(const char* name, int id, int subId) const;

    // The cache of (id, sub-id), made when missing, attached to the window;
    // a floating window's saved placement is kept on screen.
    VuCache* Opening(int id, int subId, int floating, HWND w);
    // The same matched by id and "vuc_name"; a new cache has sub-id -1.
    VuCache* Opening(const char* name, int id, int floating, HWND w);
    // Rewrites the placement keys of w's cache (from the window when it
    // floats) and drops every other key but "vuc_name"; null when w has none.
    VuCache* Saving(HWND w);
    // Asks w to save its state, then detaches it; the cache stays.
    void Closing(HWND w);
    // Every attached window saves its state.
    void SaveAllWindows();
    // Unless "vucacheMode" is 0: destroys the floating windows and detaches
    // every window but the main window's.
    void CloseFloating(CvxI* app);
    void Flush();
    // The cache of (id, sub-id) without touching its window, made (not
    // floating) when missing: the state a panel keeps between its openings.
    VuCache& Cache(int id, int subId);

    // where 0 the scene's list, 1 the preferences', 2 the preferences' with
    // placement keys only; 1 when stored.
    int SaveTo(CvxI* app, int where);
    // Replaces the caches from the preferences or the scene as "vucacheMode"
    // says (force: the preferences), then repairs the placements.
    void LoadFrom(CvxI* app, int forcePrefs);

    // ---- Monitors ----
    // Finds the screens around the desktop, primary first; kept unless
    // refresh is set or none is known.
    void GetRealMonitors(int refresh);
    int NMonitors();
    // Real monitor i; the zero rectangle out of range.
    void GetMonitor(int i, RecT& out);
    int FindRealMon(const RecT& r) const;
    int FindNeedMon(const RecT& r) const;
    int FindMatchMon(const RecT& r) const;
    // The screen at the point joins the real monitors when new.
    void SnoopMon(int x, int y);
    // Probes just outside a monitor's edges and corners for neighbours.
    void ExploreReal(const RecT& r);
    // Moves r inside b, shrinking it to b's size when larger.
    static void ClipRectToRect(RecT& r, const RecT& b);
    // A reopened window's "placement" fits its usable screen; one under 50
    // pixels wide or high is dropped.
    void EnsureVisible(VuCache* c);
    // Maps every saved placement from its recorded monitor onto a real one.
    void AdjustPlacements();

    Tab<VuCache*> caches;  // owned
    Tab<RecT> realMonitors;
    Tab<RecT> neededMonitors;
    Tab<RecT> matchingMonitors;  // parallel to neededMonitors
};

// The caches of the views, panels and dialogs; empty at load.
extern VuCacheMgr vucache;
