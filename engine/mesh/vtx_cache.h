#pragma once
// Vertex-animation caches: files written by an animation package that hold
// every vertex's position at every frame, opened once per file for the meshes
// that name them, and the one manager that keeps them open.

#include "engine/platform/rstring.h"
#include "engine/platform/tab.h"
#include "engine/platform/timers.h"

class CvxI;

// LATER: one open cache file and its per-frame vertex positions
// (VtxCache::Produce fills a mesh's vertices for a frame); until the cache
// readers are built no cache is ever opened.
class VtxCache {
public:
    virtual ~VtxCache() = default;
};

class VtxCacheManager {
public:
    // No caches; the clean-up stopwatch runs from construction.
    VtxCacheManager() { timer.Start(); }
    ~VtxCacheManager() { Flush(); }
    VtxCacheManager(const VtxCacheManager&) = delete;
    VtxCacheManager& operator=(const VtxCacheManager&) = delete;

    // LATER: the open cache of a file, opened on first use; null until the
    // cache readers are built.
    VtxCache* GetVtxCache(CvxI* app, const RString& fileName);
    // Deletes every cache and frees the list.
    void Flush();

    Tab<VtxCache*> caches;
    uTimer timer;  // time since the last clean-up
};

extern VtxCacheManager vtxcachemgr;
