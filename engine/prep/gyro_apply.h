#pragma once
// Stabilizer application: once a shot's prepared frames are warped by the
// stabilizer, the tracker positions measured on the source images are
// re-mapped through the same point warp, frame by frame, the trackers of a
// frame split over the engine's pool.

#include "engine/platform/parallel_server.h"
#include "engine/platform/tab.h"
#include "engine/scene/handles.h"

class CvxI;
class ROIalyzer;

// Re-maps one tracker's history entry and key at one frame. A tracked
// position is warped; one whose warp fails stays where it was, no longer
// valid. A position at a frame where the tracker is off is left as it is.
void ApplyGyroToTracker(CvxI& app, TkInt t, int frame, const ROIalyzer& geometry, int warpFlags);

class ApplyGyroTask : public ParallelTask {
public:
    ApplyGyroTask(CvxI* engine, Tab<TkInt>* trackers, int warpFlags, int frame, const ROIalyzer* geometry)
        : engine(engine), trackers(trackers), warpFlags(warpFlags), frame(frame), geometry(geometry) {}
    ~ApplyGyroTask() override {}
    // Trackers start .. start + count - 1 of the list, at the task's frame.
    void Run(int start, int count, int thread) override;

    CvxI* engine;
    Tab<TkInt>* trackers;
    int warpFlags;
    int frame;
    const ROIalyzer* geometry;
};
