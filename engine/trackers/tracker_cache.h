#pragma once
// TrackerCache: one tracker's reference patterns and spot mask for the
// pattern search, owned by the tracker facade and paired with its tracker by
// run-time id so that it survives index changes.

#include <cstdint>

#include "engine/scene/handles.h"
#include "engine/scene/ruid.h"

class CvxI;
struct LowImage;
class SubImage;
class MFImage;

class TrackerCache {
public:
    // Slots of a cache: the pass of a search (main and mix-zone references).
    static constexpr int kSlots = 4;

    // An empty cache for tracker t; reads the tracker's run-time id.
    TrackerCache(CvxI* owner, TkInt t);
    // Frees the slot patterns and the spot mask.
    ~TrackerCache();
    TrackerCache(const TrackerCache&) = delete;
    TrackerCache& operator=(const TrackerCache&) = delete;

    CvxI* owner;
    TkInt tracker;
    RUID runId;
    int32_t lowRefFrame[kSlots];
    LowImage* lowPattern[kSlots];
    MFImage* liLowPattern[kSlots];
    int32_t lowChannel[kSlots];
    int32_t highRefFrame[kSlots];
    SubImage* highPattern[kSlots];
    MFImage* liHighPattern[kSlots];
    int32_t highChannel[kSlots];
    int32_t spotWidth = -1, spotHeight = -1;
    int32_t spotStride = -1;
    uint16_t* spotMask = nullptr;  // owned
    double spotNorm = 0;
};
