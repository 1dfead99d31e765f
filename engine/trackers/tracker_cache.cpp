#include "engine/trackers/tracker_cache.h"

#include "engine/scenedb/cvxi.h"

TrackerCache::TrackerCache(CvxI* app, TkInt t) : owner(app), tracker(t), runId(app->GetTrackerID(t)) {
    for (int s = 0; s < kSlots; s++) {
        lowRefFrame[s] = -1;
        lowPattern[s] = nullptr;
        liLowPattern[s] = nullptr;
        lowChannel[s] = -1;
        highRefFrame[s] = -1;
        highPattern[s] = nullptr;
        liHighPattern[s] = nullptr;
        highChannel[s] = -1;
    }
}

TrackerCache::~TrackerCache() { delete[] spotMask; }
