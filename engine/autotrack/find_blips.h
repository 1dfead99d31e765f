#pragma once
// Blip detection over a frame range: one frame per pool work item, each
// thread with its own caches, frames read ahead in the background, and each
// frame's areal map and object partition made right after its blips.

#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/autotrack/blip.h"
#include "engine/autotrack/neighborhood.h"
#include "engine/images/read_ahead.h"
#include "engine/platform/parallel_server.h"
#include "engine/scene/handles.h"

class CvxI;
class ArealCache;
class GaussFilterCache;
struct BWImage;
struct GreyAlImage;

// A row of grey bytes widened to the 16-bit grey image's values (each byte
// v becomes 257 v), in the forms the processor chooses between.
using WidenGreyRowFn = void (*)(const uint8_t* g, uint16_t* d, int w);
void WidenGreyRow_Plain(const uint8_t* g, uint16_t* d, int w);
void WidenGreyRow_AVX(const uint8_t* g, uint16_t* d, int w);
void WidenGreyRow_AVX2(const uint8_t* g, uint16_t* d, int w);
void WidenGreyRow_AVX512(const uint8_t* g, uint16_t* d, int w);
WidenGreyRowFn WidenGreyRow();

// One pool thread's detection state; after its first frame the filter path
// allocates nothing.
class MasterBlipCache {
public:
    MasterBlipCache(CvxI* app, ShInt shot);
    ~MasterBlipCache();
    MasterBlipCache(const MasterBlipCache&) = delete;
    MasterBlipCache& operator=(const MasterBlipCache&) = delete;

    BWImage* image = nullptr;  // the shot's size; receives each frame's grey image
    GaussFilterCache* bigFilter = nullptr;
    GaussFilterCache* smallFilter = nullptr;
    NeighborCache neighbors;
    // The working blip array handed from frame to frame (malloc'ed).
    Blip* blips = nullptr;
    int capacity = 0;
    // One drop flag per existing blip of the small pass.
    std::vector<uint8_t> dropped;
    // The frame's grey bytes when the areal cache holds them (a grey frame
    // whose map is matched on them): its grey image is made from them, the
    // same values as from the frame, without reading the frame again.
    const GreyAlImage* grey = nullptr;
    // While a frame's grey image is made from grey: the rows still to make,
    // made as the first pass's filter reaches them.
    struct WideningRows* widening = nullptr;
};

// Detection of one shot of the run: its read-ahead window, the previous
// non-skipped frame of every frame, and the per-thread caches.
class FindBlipStore {
public:
    FindBlipStore(CvxI* app, ShInt shot, int first, int last);
    ~FindBlipStore();
    FindBlipStore(const FindBlipStore&) = delete;
    FindBlipStore& operator=(const FindBlipStore&) = delete;

    // Fills the previous-frame table, makes every frame's list and blanks the
    // last frame's areal map.
    void PrepLists();
    // Detects frame first + i with the caches of the thread; 0 for a skipped
    // frame, else 1.
    int Process(int i, int thread);
    // Lets the read-ahead window move past frame first + i's previous frame,
    // and gives back to the shot cache each frame the run itself brought in
    // once no frame step needs it any more.
    void Finished(int i);

    // -10 for a skipped frame, else the previous non-skipped frame (-1 none).
    int Previous(int i) const { return previous[size_t(i)]; }

    // Frames whose blips could not be given to their objects (the partition
    // found no memory): how many, and the first of them (INT_MAX none).
    std::atomic<int> unpartitioned{0};
    std::atomic<int> firstUnpartitioned{INT_MAX};

    CvxI* app;
    ShInt shot;
    int first, last;

private:
    std::unique_ptr<ReadAheadManager> readAhead;
    // Releases one of frame first + i's pending uses.
    void Used(int i);

    std::vector<int> previous;
    // Frame steps still to use each frame (its own and its successor's); a
    // frame cached before the run has none counted and stays cached.
    std::unique_ptr<std::atomic<int>[]> pending;
    std::vector<std::unique_ptr<MasterBlipCache>> masters;
    std::vector<std::unique_ptr<ArealCache>> areals;
};

class FindBlipTask : public ParallelTask {
public:
    FindBlipTask(CvxI* app, ShInt shot, int first, int last);
    ~FindBlipTask() override;

    void Run(int start, int count, int thread) override;

    CvxI* app;
    ShInt shot;
    ShInt partnerShot = -1;
    int first, last;
    std::unique_ptr<FindBlipStore> store, partner;

private:
    std::vector<std::unique_ptr<ArealCache>> areals;  // stereo cross maps only
};

// Thread slots a run needs caches for: the workers of the pool in use, at least one.
int FindBlipSlots();
