#pragma once
// The parallel work of the supervised tracking run: RunTrackerTask tracks one
// frame for a list of trackers (or, with a negative frame, recomputes their
// zero-weighted 3-D positions), one tracker per unit of work; each worker
// slot has its own counter of automatic keys and its own BulkTrackCache.
// RefineTrackerTask re-centres keyed trackers at one frame.

#include <cstdint>

#include "engine/platform/parallel_server.h"
#include "engine/platform/tab.h"
#include "engine/scene/handles.h"

class BulkTrackCache;
class CvxI;

class RunTrackerTask : public ParallelTask {
public:
    // One zeroed counter per worker slot (ParallelServer::numThreads, at
    // least one); withCaches non-zero also makes one empty BulkTrackCache per
    // slot, which the caller fills. trackers must outlive the task.
    RunTrackerTask(CvxI* app, int frame, const Tab<TkInt>* trackers, int withCaches);
    // Frees the caches and the counters.
    ~RunTrackerTask() override;
    RunTrackerTask(const RunTrackerTask&) = delete;
    RunTrackerTask& operator=(const RunTrackerTask&) = delete;

    void Run(int start, int count, int thread) override;

    int Slots() const { return counters.Count(); }
    // Slot i's cache; null when the task has none.
    BulkTrackCache* Cache(int i) { return caches ? caches[i] : nullptr; }
    // The automatic keys set by every slot.
    int KeysSet() const;

private:
    CvxI* app;
    int32_t frame;
    const Tab<TkInt>* trackers;
    Tab<int32_t> counters;
    BulkTrackCache** caches = nullptr;  // owned, one per slot
};

class RefineTrackerTask : public ParallelTask {
public:
    // radius: the search half width in pixels. trackers must outlive the task.
    RefineTrackerTask(CvxI* app, int frame, const Tab<TkInt>* trackers, double radius)
        : app(app), frame(frame), trackers(trackers), radius(radius) {}
    ~RefineTrackerTask() override = default;

    // Keyed, valid entries at the frame are re-centred; a refined one gets a
    // key at its new position and its history entry rewritten.
    void Run(int start, int count, int thread) override;

private:
    CvxI* app;
    int32_t frame;
    const Tab<TkInt>* trackers;
    double radius;
};
