#pragma once
// View caches: the saved state of each window (a window id, a sub-id and
// named values), kept in the preferences (list preference 331) or in a scene
// (scene attribute 97) as one text per window.
//
// LATER: the window layer encodes a cache as its text and its windows fill
// their caches; until the views exist nothing is encoded, so LoadFrom loads
// no cache, SaveTo stores nothing (answering 0) and the window calls do
// nothing.

#include <cstdint>
#include <vector>

#include "engine/platform/rstring.h"

class CvxI;

struct VuCache {
    int windowId = 0;
    int subId = 0;
    std::vector<RString> names;
    std::vector<RString> values;

    // The value named name; null when there is none.
    const char* Get(const char* name) const;
    void Set(const char* name, const char* value);
    // Numbers as text ("%d", or "%.17g" so that a double reads back exactly).
    void SetI(const char* name, int32_t value);
    void SetD(const char* name, double value);
    // The value named name when it is present and reads whole as a number
    // (integers clamped to the 32-bit range, doubles finite); else out is
    // left alone and the answer is false.
    bool GetI(const char* name, int32_t& out) const;
    bool GetD(const char* name, double& out) const;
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
