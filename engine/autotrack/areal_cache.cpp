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

void FreeLowAlImage(LowAlImage* image) {
    if (!image) return;
    if (image->capacity > 0) _aligned_free(image->pixels);
    delete image;
}

ArealCache::ArealCache(CvxI* owner, ShInt shot) : app(owner) {
    int w = 0, h = 0;
    if (app) app->GetDim(shot, w, h);
    const size_t bytes = size_t(RoundUp4(w > 0 ? w : 0)) * size_t(h > 0 ? h : 0) * 3;
    LowImage* frames[2] = {&source, &target};
    for (int i = 0; i < 2; i++) {
        frames[i]->pixels = bytes ? static_cast<uint8_t*>(std::malloc(bytes)) : nullptr;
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
}

LowImage* ArealCache::Fetch(ShInt shot, int frame, int which) {
    const int me = which ? 1 : 0, other = 1 - me;
    LowImage& buf = which ? target : source;
    size_t& cap = capacity[me];
    // A frame's bytes do not change while the cache lives (one detection run).
    if (heldShot[me] == shot && heldFrame[me] == frame) return &buf;
    if (heldShot[other] == shot && heldFrame[other] == frame) {
        std::swap(source, target);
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
        pyramid[i] = LowAlImage{};
    }
    if (pyramid.Count() > levels) pyramid.SetCount(levels);
}
