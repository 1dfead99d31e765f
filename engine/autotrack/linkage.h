#pragma once
// Blip linking: each frame's blips are linked to those of the previous linked
// frame (the nearest earlier frame the shot does not skip) when two blips of
// compatible type and the same object are each other's nearest partner within
// the match radius and clearly nearer than any runner-up. The previous
// frame's positions are first moved by a motion prediction (none, a coarse
// per-object estimate, or the frame's areal map). A blip whose last step left
// the areal map is moved by that step instead: a second pass, in frame order,
// links those frame pairs again. Such a chain starts where blips left
// unlinked by the map's prediction are each other's nearest partner where
// they stand. A stereo pair is also matched frame by frame, left eye to right
// eye.
//
// The parallel schedule links even and then odd positions of the frame list,
// so that no two tasks of a pass touch the same blip list.

#include <atomic>
#include <vector>

#include "engine/autotrack/neighborhood.h"
#include "engine/platform/parallel_server.h"
#include "engine/scene/handles.h"

class CvxI;

// Per-thread reusable buffers of BlipAccess::Linkage.
class LinkageCache {
public:
    LinkageCache();
    ~LinkageCache();
    LinkageCache(const LinkageCache&) = delete;
    LinkageCache& operator=(const LinkageCache&) = delete;

    // A link buffer too small for a frame pair grows to the need plus this.
    static constexpr int kLinkSlack = 1000;

    std::vector<int> forward;
    std::vector<int> backward;
    std::vector<FPoint> raw;
    NeighborCache* previousSide;
    NeighborCache* followingSide;
};

class LinkageTask : public ParallelTask {
public:
    LinkageTask(CvxI* app, ShInt a, ShInt c);
    ~LinkageTask() override;
    LinkageTask(const LinkageTask&) = delete;
    LinkageTask& operator=(const LinkageTask&) = delete;

    // Links list[pass + 2 i] for i in start .. start + count - 1.
    void Run(int start, int count, int thread) override;

    CvxI* app;
    ShInt a, c;
    int pass = 0;
    std::vector<int> frames;
    std::vector<LinkageCache*> caches;
    // Set when a task saw the stop flag and passed over frames.
    std::atomic<int> cancelled{0};
};
