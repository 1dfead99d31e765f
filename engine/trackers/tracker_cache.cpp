#include "engine/trackers/tracker_cache.h"

#include "engine/images/sub_images.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/mf_image.h"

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

TrackerCache::~TrackerCache() {
    for (int s = 0; s < kSlots; s++) {
        FreeLowImage(lowPattern[s]);
        FreeMFImage(liLowPattern[s]);
        FreeSubImage(highPattern[s]);
        FreeMFImage(liHighPattern[s]);
    }
    delete[] spotMask;
}
