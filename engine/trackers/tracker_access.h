#pragma once
// TrackerAccess: the tracker facade of the engine object and the state it
// keeps inside CvxI: the per-tracker caches, the enabled flag, the cached
// selection and a lock of its own.
//
// LATER: the tracker accessors, the per-tracker caches and supervised
// tracking belong to the trackers; only the facade's state and its
// construction and destruction are built here.

#include <cstdint>

#include "engine/platform/tab.h"
#include "engine/platform/threads.h"
#include "engine/scene/handles.h"

class CvxI;

// One tracker's derived data, rebuilt from the store.
class TrackerCache {
public:
    virtual ~TrackerCache() = default;
};

class TrackerAccess {
public:
    // Empty cache table, enabled, the cached selection stale.
    TrackerAccess();
    // Destroys every per-tracker cache.
    ~TrackerAccess();
    TrackerAccess(const TrackerAccess&) = delete;
    TrackerAccess& operator=(const TrackerAccess&) = delete;

    // Number of trackers (node class 2).
    int TNTracker() const;
    int TrackersEnabled() const { return trackersEnabled_; }

    // The learned tracker; not in the library build (-99).
    int NNRefineTracker(TkInt t);
    int NNRunHigh(TkInt t, int first, int last);

protected:
    inline CvxI& App();
    inline const CvxI& App() const;

    Tab<TrackerCache*> trackerCaches_;
    int32_t trackersEnabled_ = 1;
    Tab<TkInt> selectionCache_;
    int32_t selectionStale_ = 1;
    MyCSLock trackerLock_;
};
