#pragma once
// VuCache: the persistent state of one of the engine's own windows, as typed
// key/value entries whose values are texts, so that a whole cache is one line
// of text (kept in list preference 331 or in scene attribute 97).
//
// LATER: VuCacheMgr (the window placement manager) keeps one cache per window
// and loads and stores them; until it is built it loads and stores nothing
// (SaveTo answers 0) and its window calls do nothing.

#include <cstdint>
#include <vector>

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

class VuCacheMgr {
public:
    // Replaces the list by the caches of the preferences (flag non-zero, or as
    // the view-cache mode says) or of the scene.
    void LoadFrom(CvxI* app, int flag);
    // Replaces the stored texts by the list's; 1 when they were stored.
    int SaveTo(CvxI* app, int flag);
    // Every open window stores its state into its cache.
    void SaveAllWindows();
    // Destroys the floating windows.
    static void CloseFloating(CvxI* app);

    std::vector<VuCache> caches;
};

// The caches of the views, panels and dialogs; empty at load.
extern VuCacheMgr vucache;
