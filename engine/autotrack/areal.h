#pragma once
// Areal tracking: how whole areas of the image moved between two frames,
// measured by matching image patches at a fixed grid of points and kept as an
// ArealMap that blip linking moves the previous frame's blips through.
//
// Mode 2 (Areal::Driver) matches on a 10 x 5 grid through a coarse-to-fine
// pyramid; mode 3 (Areal::DotDriver) matches one level of large patches on a
// configured grid, for random-dot material. Golden trackers, where a frame
// pair has them, give every grid point the displacement of the nearest one
// instead of any image matching.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/autotrack/areal_map.h"
#include "engine/images/pixel_types.h"
#include "engine/images/tracker_images.h"
#include "engine/platform/tab.h"
#include "engine/platform/transform.h"
#include "engine/scene/handles.h"

class CvxI;

// A pixel block for matching: three-byte pixels (the frame's blue, green,
// red), rows of stride pixels. A block of its own (capacity > 0) has a
// stride that is a multiple of 16, zero bytes between width and stride, is
// 32-byte aligned and owned by the record's owner (freed with
// FreeLowAlImage). A record of capacity 0 is a view of a frame's block: the
// frame's stride, nothing owned. The matchers read no pixel past a row's width.
struct LowAlImage {
    LoPix* pixels = nullptr;
    int32_t width = 0, height = 0;
    int32_t stride = 0;    // pixels per row
    int32_t capacity = 0;  // bytes of the block; 0 for a view

    LoPix* Row(int y) const { return pixels + ptrdiff_t(y) * stride; }
};

// Frees the block and the record (null is allowed).
void FreeLowAlImage(LowAlImage* image);

// The same for frames whose three channels are equal: one byte a pixel,
// rows of stride bytes (a multiple of 16 for a block of its own).
struct GreyAlImage {
    uint8_t* pixels = nullptr;
    int32_t width = 0, height = 0;
    int32_t stride = 0;    // bytes per row
    int32_t capacity = 0;  // bytes of the block; 0 for a view

    uint8_t* Row(int y) const { return pixels + ptrdiff_t(y) * stride; }
};

// A search window of a match: offsets x .. x + nx - 1 and y .. y + ny - 1 of
// the template's top-left corner in the search image.
struct ArealSpec {
    int32_t x = 0, y = 0;
    int32_t nx = 0, ny = 0;
};

// Per-thread buffers of map building: the two frames of the pair and the
// pyramids of the last match, whose blocks the next match reuses.
class ArealCache {
public:
    // Frame buffers for the shot's image size.
    ArealCache(CvxI* app, ShInt shot);
    ~ArealCache();
    ArealCache(const ArealCache&) = delete;
    ArealCache& operator=(const ArealCache&) = delete;

    LowImage source, target;    // whole frames; stride = width rounded up to 4
    Tab<LowAlImage> templates;  // level 0 (full size) first
    Tab<LowAlImage> searches;

    // The frame into source (which 0) or target (1), the buffer grown first
    // when the frame is larger than it; null when the frame cannot be had.
    // A frame the other buffer already holds (the last target, asked for as
    // the next source) is not read again: the two buffers trade places.
    LowImage* Fetch(ShInt shot, int frame, int which);
    // Level i of a pyramid, the pyramid lengthened to reach it, with a block
    // of at least bytes (0 when out of memory: the record keeps no block).
    // Level 0 of a match is a view of the frame: its record gets no block.
    static LowAlImage* Level(Tab<LowAlImage>& pyramid, int i, int bytes);
    // Frees the levels past the first levels.
    static void Trim(Tab<LowAlImage>& pyramid, int levels);

    // The frame's grey bytes into greySource (which 0) or greyTarget (1) when
    // every pixel of it has three equal channels (and the shot is not
    // interlaced: such frames are rebuilt from their colour rows); null
    // otherwise, and the caller matches the colour frames. The two buffers
    // trade places as Fetch's do; a frame found in colour is not looked at
    // again while it is the last one found so.
    GreyAlImage* FetchGrey(ShInt shot, int frame, int which);
    // FetchGrey into the buffer that does not hold the frame to keep (the
    // pair's other frame, asked for next).
    GreyAlImage* FetchGreyKeeping(ShInt shot, int frame, ShInt keepShot, int keepFrame);

    GreyAlImage greySource, greyTarget;  // blocks of their own
    std::vector<GreyAlImage> greyTemplates, greySearches;

private:
    CvxI* app;
    size_t capacity[2] = {0, 0};  // bytes of the source and target blocks
    // The shot and frame each buffer holds; -1 when none.
    ShInt heldShot[2] = {-1, -1};
    int heldFrame[2] = {-1, -1};
    ShInt greyShot[2] = {-1, -1};
    int greyFrame[2] = {-1, -1};
    ShInt colourShot = -1;
    int colourFrame = -1;
};

class Areal {
public:
    explicit Areal(CvxI* app) : app(app) {}

    // The map of (target shot, target frame) from (source shot, source
    // frame) in the source shot's motion-estimation mode; with out null it
    // is stored as the target shot's areal map of the target frame, else
    // copied into out. 1 when every grid point got a displacement.
    int Driver(ShInt targetShot, int targetFrame, ShInt sourceShot, int sourceFrame, ArealMap* out,
               ArealCache* cache);
    // The same for mode 3: large patches on the configured grid.
    int DotDriver(ShInt targetShot, int targetFrame, ShInt sourceShot, int sourceFrame, ArealMap* out,
                  ArealCache* cache);

    // Pyramid match of the patch at the normalised point; the displacement
    // in normalised units. 1 on success, 0 when the patch or its search
    // block leaves the image or any level fails.
    int ArealTrack(LowImage* source, LowImage* target, double aspect, double searchX, double searchY,
                   PoinT point, PoinT& displacement, ArealCache* cache);
    // ArealTrack on grey frames: the same displacement as on their colour frames.
    int ArealTrackGrey(GreyAlImage* source, GreyAlImage* target, double aspect, double searchX,
                       double searchY, PoinT point, PoinT& displacement, ArealCache* cache);
    // Single-level match of a large patch (template extents as fractions of
    // the image width and height).
    int ArealTrackDot(LowImage* source, LowImage* target, double aspect, double templateX, double templateY,
                      double searchX, double searchY, PoinT point, PoinT& displacement, ArealCache* cache);

    // Exhaustive sum-of-absolute-differences search of the window: 0 when it
    // is empty or does not fit the search image, 1 with the best placement
    // inside it, 2 with the best on its border. best is in search pixels.
    int Track(LowAlImage* templ, LowAlImage* search, ArealSpec window, IPoint* best);
    // Cuts the window to the placements the search image has room for; 0
    // when a count ends negative.
    int Clip(ArealSpec* window, LowAlImage* templ, LowAlImage* search);
    // Copies the width x height block at (x, y), into reuse's record and
    // block (grown when too small) or a new record; null when the block is
    // not inside the image or memory runs out.
    LowAlImage* Pull(LowImage* image, int x, int y, int width, int height, LowAlImage* reuse);
    // Half-size copy: each byte the mean (sum of four >> 2) of the 2 x 2
    // source pixels' bytes; null for an image of fewer than 2 x 2 pixels.
    LowAlImage* SubSample(LowAlImage* image, LowAlImage* reuse);

    // Appends the shown trackers of every object of the shot; the count.
    int GetAny(ShInt shot, Tab<TkInt>& out);
    // Appends the pairs of linked trackers between shots a and b, a's side
    // to trackersA; the count.
    int GetLinked(ShInt shotA, Tab<TkInt>& trackersA, ShInt shotB, Tab<TkInt>& trackersB);
    // The positions (x times aspect) at both frames of the trackers valid at
    // both; the count.
    int GetGolden(Tab<TkInt>& trackers, int sourceFrame, int targetFrame, double aspect,
                  Tab<PoinT>& sourcePositions, Tab<PoinT>& targetPositions);
    // The positions at the frame of the linked pairs valid there on both sides.
    int GetGoldenLinks(Tab<TkInt>& trackersA, Tab<TkInt>& trackersB, int frame, double aspect,
                       Tab<PoinT>& positionsA, Tab<PoinT>& positionsB);
    // The displacement (normalised units) of the golden tracker whose source
    // position is nearest the query (both with x times aspect; the first of
    // equal distances); 0 when there is none.
    int HasGolden(const PoinT& query, Tab<PoinT>& sourcePositions, Tab<PoinT>& targetPositions,
                  PoinT& displacement, double aspect);

private:
    struct Plan;
    int Build(const Plan& plan, ShInt targetShot, int targetFrame, ShInt sourceShot, int sourceFrame,
              ArealMap* out, ArealCache* cache);
    // An empty map into out, else stored for a target frame of 0 or more.
    void Empty(ShInt targetShot, int targetFrame, ArealMap* out);

    CvxI* app;
};
