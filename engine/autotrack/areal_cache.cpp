/*
 * Keeps two colour and two grey frame buffers plus pyramid levels, so that frames asked for again
 * are not fetched again. Each fetch looks for its shot and frame in the wanted slot, then in the
 * other slot, and reads the image through the owner only when both miss. Buffers grow when a frame
 * needs more room, and the destructor frees them. Returned pointers refer to the cache's own
 * slots, so a later fetch can change what they show.
 */
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

#include "engine/autotrack/areal.h"
#include "engine/images/img_buffer.h"
#include "engine/platform/memhooks.h"
#include "engine/scenedb/cvxi.h"

namespace {

int RoundUp4(int v) { return (v + 3) & ~3; }

}  // namespace

// Accepts null. Pixels are freed only when capacity is above zero; otherwise just the struct goes.
void FreeLowAlImage(LowAlImage* image) {
    if (!image) return;
    if (image->capacity > 0) _aligned_free(image->pixels);
    delete image;
}

ArealCache::ArealCache(CvxI* owner, ShInt shot) : app(owner) {
    int w = 0, h = 0;
    if (app) app->GetDim(shot, w, h);
    // Three bytes a pixel on rows padded to four pixels: a width of 1918 takes 1920 * 3 = 5760
    // bytes a row. A negative size counts as zero.
    const size_t bytes = size_t(RoundUp4(w > 0 ? w : 0)) * size_t(h > 0 ? h : 0) * 3;
    LowImage* frames[2] = {&source, &target};
    for (int i = 0; i < 2; i++) {
        frames[i]->pixels = bytes ? static_cast<uint8_t*>(std::malloc(bytes)) : nullptr;
        // A slot without a block keeps its capacity as it was; Fetch allocates when a frame needs
        // the room.
        if (!frames[i]->pixels) continue;
        capacity[i] = bytes;
        frames[i]->width = w;
        frames[i]->height = h;
        frames[i]->stride = RoundUp4(w);
    }
}

ArealCache::~ArealCache() {
    std::free(source.pixels);
    std::free(target.pixels);
    Trim(templates, 0);
    Trim(searches, 0);
    std::free(greySource.pixels);
    std::free(greyTarget.pixels);
    for (std::vector<GreyAlImage>* pyramid : {&greyTemplates, &greySearches})
        for (GreyAlImage& level : *pyramid)
            if (level.capacity > 0) _aligned_free(level.pixels);
}

GreyAlImage* ArealCache::FetchGreyKeeping(ShInt shot, int frame, ShInt keepShot, int keepFrame) {
    // Unless the second holds it, the frame goes where the pair's target goes.
    const bool secondHolds = greyShot[1] == keepShot && greyFrame[1] == keepFrame;
    // Writing to the slot that does not hold the kept frame saves it from being overwritten. If
    // the wanted frame is already in the other slot, FetchGrey swaps and both survive.
    return FetchGrey(shot, frame, secondHolds ? 0 : 1);
}

GreyAlImage* ArealCache::FetchGrey(ShInt shot, int frame, int which) {
    const int me = which ? 1 : 0, other = 1 - me;
    GreyAlImage& buf = which ? greyTarget : greySource;
    if (greyShot[me] == shot && greyFrame[me] == frame) return &buf;
    if (greyShot[other] == shot && greyFrame[other] == frame) {
        // Pixels and keys must swap together. buf names the member, not its old contents, so it
        // now shows the wanted frame.
        std::swap(greySource, greyTarget);
        std::swap(greyShot[0], greyShot[1]);
        std::swap(greyFrame[0], greyFrame[1]);
        return &buf;
    }
    // Remembers just the latest frame that GetGreyFrame refused, sparing a second borrow and
    // attempt.
    if (colourShot == shot && colourFrame == frame) return nullptr;
    // The key is dropped before the pixels are touched, so a failure below cannot leave a stale
    // match.
    greyShot[me] = -1;
    greyFrame[me] = -1;
    if (!app || app->GetShotIntlc(shot) != 0) return nullptr;
    ImgBuffer* img = app->BorrowImage(shot, frame, 0);
    if (!img) return nullptr;
    const int w = img->Wid(), h = img->Hei();
    const int stride = (std::max(w, 0) + 15) & ~15;
    const size_t need = size_t(stride) * size_t(std::max(h, 0));
    // The size must fit the 32-bit capacity field.
    if (w <= 0 || h <= 0 || int64_t(need) > INT32_MAX) {
        img->OptRelease();
        return nullptr;
    }
    if (need > size_t(std::max(buf.capacity, 0))) {
        auto* grown = static_cast<uint8_t*>(std::malloc(need));
        if (!grown) {
            img->OptRelease();
            return nullptr;
        }
        // The old block goes only after the new one exists, so a failed allocation leaves pixels
        // and capacity in agreement.
        std::free(buf.pixels);
        buf.pixels = grown;
        buf.capacity = int32_t(need);
    }
    if (!img->GetGreyFrame(buf.pixels, size_t(stride))) {
        img->OptRelease();
        colourShot = shot;
        colourFrame = frame;
        return nullptr;
    }
    img->OptRelease();
    buf.width = w;
    buf.height = h;
    buf.stride = stride;
    greyShot[me] = shot;
    greyFrame[me] = frame;
    return &buf;
}

LowImage* ArealCache::Fetch(ShInt shot, int frame, int which) {
    const int me = which ? 1 : 0, other = 1 - me;
    LowImage& buf = which ? target : source;
    size_t& cap = capacity[me];
    // A frame's bytes do not change while the cache lives (one detection run).
    if (heldShot[me] == shot && heldFrame[me] == frame) return &buf;
    if (heldShot[other] == shot && heldFrame[other] == frame) {
        std::swap(source, target);
        // Capacity belongs to the pixel block and must move with it, or the size test below would
        // judge the wrong buffer.
        std::swap(capacity[0], capacity[1]);
        std::swap(heldShot[0], heldShot[1]);
        std::swap(heldFrame[0], heldFrame[1]);
        return &buf;
    }
    heldShot[me] = -1;
    heldFrame[me] = -1;
    // The frame's own size decides: the fetch writes its rows at the given
    // stride and would run past a buffer made for a smaller shot size.
    ImgBuffer* img = app ? app->BorrowImage(shot, frame, 0) : nullptr;
    if (!img) return nullptr;
    const int w = img->Wid(), h = img->Hei();
    img->OptRelease();
    if (w <= 0 || h <= 0) return nullptr;
    const size_t need = size_t(RoundUp4(w)) * size_t(h) * 3;
    if (need > cap) {
        uint8_t* grown = static_cast<uint8_t*>(std::malloc(need));
        if (!grown) return nullptr;
        std::free(buf.pixels);
        buf.pixels = grown;
        cap = need;
    }
    buf.stride = RoundUp4(w);
    LowImage* got = app->GetSerLowImage(shot, frame, &buf);
    // On failure the slot's key stays at -1, and the next request fetches again.
    if (got) {
        heldShot[me] = shot;
        heldFrame[me] = frame;
    }
    return got;
}

LowAlImage* ArealCache::Level(Tab<LowAlImage>& pyramid, int i, int bytes) {
    if (i < 0) return nullptr;
    if (pyramid.Count() <= i && !pyramid.SetCount(i + 1)) return nullptr;
    LowAlImage& level = pyramid[i];
    // Growing a level discards its old pixels; a level already large enough keeps its block.
    if (level.capacity < bytes) {
        void* block = _aligned_malloc(size_t(bytes), 32);
        if (!block) return nullptr;
        if (level.capacity > 0) _aligned_free(level.pixels);
        level.pixels = static_cast<LoPix*>(block);
        level.capacity = bytes;
    }
    return &level;
}

void ArealCache::Trim(Tab<LowAlImage>& pyramid, int levels) {
    if (levels < 0) levels = 0;
    for (int i = levels; i < pyramid.Count(); i++) {
        if (pyramid[i].capacity > 0) _aligned_free(pyramid[i].pixels);
        // Clearing the entry drops the freed pointer and the capacity by which Level and Trim
        // decide whether to free.
        pyramid[i] = LowAlImage{};
    }
    if (pyramid.Count() > levels) pyramid.SetCount(levels);
}
