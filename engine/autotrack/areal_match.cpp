// Patch matching of areal tracking: block copies, the half-size reduction,
// the exhaustive absolute-difference search and the two point matchers.
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "engine/autotrack/areal.h"
#include "engine/autotrack/areal_kernels.h"
#include "engine/platform/memhooks.h"

namespace {

// Sizes come from configuration values; anything beyond this is no image size.
constexpr double kSizeLimit = 1 << 28;

int Nearest(double v) {
    if (!(v > -kSizeLimit)) return -int(kSizeLimit);
    if (!(v < kSizeLimit)) return int(kSizeLimit);
    return int(std::lrint(v));
}

// v raised to the next multiple of m (a power of two); negative v gives 0 or less.
int RaiseTo(int v, int m) { return v > 0 ? (v + m - 1) & ~(m - 1) : (v / m) * m; }

int BlockBytes(int width, int height) {
    if (width <= 0 || height <= 0) return 0;
    const int64_t bytes = int64_t(RaiseTo(width, 16)) * height * 3;
    return bytes > std::numeric_limits<int32_t>::max() ? 0 : int(bytes);
}

struct Block {
    int x = 0, y = 0, w = 0, h = 0;
};

// Pixel centre of a normalised point: column centre x is (x + 0.5) * 2 / W - 1.
int CentreOf(double v, int size) { return Nearest((v + 1) * 0.5 * size - 0.5); }

// The template of w x h centred on (cx, cy); false when it leaves the image
// (an origin below 0, or an end that reaches the last column or row).
bool PlaceTemplate(int cx, int cy, int w, int h, int W, int H, Block& b) {
    b = {cx - w / 2, cy - h / 2, w, h};
    return w > 0 && h > 0 && b.x >= 0 && b.y >= 0 && b.x + w < W && b.y + h < H;
}

// The search block of w x h centred on (cx, cy), moved and cut at the image
// edges; false when that leaves less than the template.
bool PlaceSearch(int cx, int cy, int w, int h, int W, int H, const Block& templ, Block& b) {
    b = {cx - w / 2, cy - h / 2, w, h};
    if (b.x < 0) {
        b.w += b.x;
        b.x = 0;
    }
    if (b.y < 0) {
        b.h += b.y;
        b.y = 0;
    }
    if (b.x + b.w > W) b.w = W - b.x;
    if (b.y + b.h > H) b.h = H - b.y;
    return b.w >= templ.w && b.h >= templ.h;
}

// The pyramid levels and the template and search blocks of one areal match:
// the coarsest level keeps the template 16 pixels wide.
struct ArealWindows {
    int k = 0, tw = 0, th = 0, sw = 0, sh = 0;
    Block tb, sb;
};

bool PlanWindows(int W, int H, double aspect, double searchX, double searchY, PoinT point, ArealWindows& w) {
    int g = Nearest(0.075 * W), k = 0;
    while (g > 23) {
        g /= 2;
        k++;
    }
    if (k > 20) return false;
    const int align = 1 << k;
    w.k = k;
    w.tw = 16 << k;
    w.th = RaiseTo(Nearest(aspect * 0.075 * H), align);
    const int cx = CentreOf(point.x, W), cy = CentreOf(point.y, H);
    if (!PlaceTemplate(cx, cy, w.tw, w.th, W, H, w.tb)) return false;
    w.sw = RaiseTo(w.tw + Nearest(searchX * W), align);
    w.sh = RaiseTo(w.th + Nearest(searchY * H), align);
    return PlaceSearch(cx, cy, w.sw, w.sh, W, H, w.tb, w.sb);
}

bool SameSize(const LowImage* a, const LowImage* b) {
    return a && b && a->pixels && b->pixels && a->width > 0 && a->height > 0 && a->width == b->width &&
           a->height == b->height;
}

// The pyramids of one match: the cache's, or the match's own, freed after it.
class Pyramids {
    Tab<LowAlImage> ownT, ownS;
    ArealCache* cached;

public:
    explicit Pyramids(ArealCache* cache)
        : cached(cache), templ(cache ? cache->templates : ownT), search(cache ? cache->searches : ownS) {}
    ~Pyramids() {
        if (!cached) {
            ArealCache::Trim(ownT, 0);
            ArealCache::Trim(ownS, 0);
        }
    }
    Tab<LowAlImage>& templ;
    Tab<LowAlImage>& search;
    // Every level up to levels - 1 present with room for a tw x th template
    // and a search block of sw x sh before clipping (no more than the W x H
    // image holds), so that later points of a grid allocate nothing; the
    // surplus levels freed.
    bool Prepare(int levels, int tw, int th, int sw, int sh, int W, int H) {
        if (sw > W) sw = W;
        if (sh > H) sh = H;
        for (int i = 0; i < levels; i++) {
            // Level 0 is a view of the frames (View below): no block.
            if (!ArealCache::Level(templ, i, i ? BlockBytes(tw >> i, th >> i) : 0)) return false;
            if (!ArealCache::Level(search, i, i ? BlockBytes(sw >> i, sh >> i) : 0)) return false;
        }
        ArealCache::Trim(templ, levels);
        ArealCache::Trim(search, levels);
        return true;
    }
};

// reuse's record (its block grown when too small) or a new one, sized for a
// width x height block on 16-pixel rows; null when memory runs out.
LowAlImage* Reserve(int width, int height, LowAlImage* reuse) {
    const int bytes = BlockBytes(width, height);
    if (!bytes) return nullptr;
    LowAlImage* out = reuse ? reuse : new (std::nothrow) LowAlImage;
    if (!out) return nullptr;
    if (out->capacity < bytes) {
        void* block = _aligned_malloc(size_t(bytes), 32);
        if (!block) {
            if (!reuse) delete out;
            return nullptr;
        }
        if (out->capacity > 0) _aligned_free(out->pixels);
        out->pixels = static_cast<LoPix*>(block);
        out->capacity = bytes;
    }
    out->width = width;
    out->height = height;
    out->stride = RaiseTo(width, 16);
    return out;
}

// The record made a view of the width x height block of image at (x, y)
// (a block it owned freed); false when the block leaves the image.
bool View(LowImage* image, int x, int y, int width, int height, LowAlImage& out) {
    if (!image || !image->pixels || width <= 0 || height <= 0 || x < 0 || y < 0 ||
        int64_t(x) + width > image->width || int64_t(y) + height > image->height)
        return false;
    if (out.capacity > 0) _aligned_free(out.pixels);
    out.pixels = reinterpret_cast<LoPix*>(image->pixels) + size_t(y) * size_t(image->stride) + size_t(x);
    out.width = width;
    out.height = height;
    out.stride = image->stride;
    out.capacity = 0;
    return true;
}

}  // namespace

LowAlImage* Areal::Pull(LowImage* image, int x, int y, int width, int height, LowAlImage* reuse) {
    if (!image || !image->pixels || width <= 0 || height <= 0 || x < 0 || y < 0 ||
        int64_t(x) + width > image->width || int64_t(y) + height > image->height)
        return nullptr;
    LowAlImage* out = Reserve(width, height, reuse);
    if (!out) return nullptr;
    const size_t rowBytes = size_t(width) * 3, padBytes = size_t(out->stride - width) * 3;
    for (int r = 0; r < height; r++) {
        const uint8_t* from = image->pixels + (size_t(y + r) * size_t(image->stride) + size_t(x)) * 3;
        uint8_t* to = reinterpret_cast<uint8_t*>(out->Row(r));
        std::memcpy(to, from, rowBytes);
        std::memset(to + rowBytes, 0, padBytes);
    }
    return out;
}

LowAlImage* Areal::SubSample(LowAlImage* image, LowAlImage* reuse) {
    if (!image || !image->pixels) return nullptr;
    const int w = image->width / 2, h = image->height / 2;
    LowAlImage* out = Reserve(w, h, reuse);
    if (!out) return nullptr;
    const size_t padBytes = size_t(out->stride - w) * 3;
    const HalveRowFn halve = HalveRow();
    for (int r = 0; r < h; r++) {
        halve(image->Row(2 * r), image->Row(2 * r + 1), out->Row(r), w);
        std::memset(reinterpret_cast<uint8_t*>(out->Row(r)) + size_t(w) * 3, 0, padBytes);
    }
    return out;
}

namespace {

// The exhaustive search of Track on either kind of block.
template <class Image, class Sads>
int SearchWindow(Image* templ, Image* search, ArealSpec window, IPoint* best, Sads sads) {
    if (!templ || !search || !templ->pixels || !search->pixels || window.nx <= 0 || window.ny <= 0) return 0;
    // Every placement must lie wholly inside the search image.
    if (window.x < 0 || window.y < 0 || int64_t(window.x) + window.nx - 1 + templ->width > search->width ||
        int64_t(window.y) + window.ny - 1 + templ->height > search->height)
        return 0;
    const int tw = templ->width, th = templ->height;
    int64_t bestScore = std::numeric_limits<int64_t>::max();
    int bx = 0, by = 0;
    int64_t scores[kSadBatch];
    for (int dy = 0; dy < window.ny; dy++)
        for (int dx0 = 0; dx0 < window.nx; dx0 += kSadBatch) {
            const int count = std::min(kSadBatch, window.nx - dx0);
            const auto* at = search->Row(window.y + dy) + window.x + dx0;
            // A score at or above the best cannot win: the first lowest does.
            sads(templ->pixels, templ->stride, at, search->stride, tw, th, count, bestScore, scores);
            for (int k = 0; k < count; k++)
                if (scores[k] < bestScore) {
                    bestScore = scores[k];
                    bx = dx0 + k;
                    by = dy;
                }
        }
    if (best) *best = IPoint(window.x + bx, window.y + by);
    const bool border = bx == 0 || bx == window.nx - 1 || by == 0 || by == window.ny - 1;
    return border ? 2 : 1;
}

template <class Image>
int ClipWindow(ArealSpec* w, Image* templ, Image* search) {
    if (!w || !templ || !search) return 0;
    if (w->x < 0) {
        w->nx += w->x;
        w->x = 0;
    }
    if (int64_t(w->x) + templ->width + w->nx > search->width) w->nx = search->width - w->x - templ->width;
    if (w->y < 0) {
        w->ny += w->y;
        w->y = 0;
    }
    if (int64_t(w->y) + templ->height + w->ny > search->height) w->ny = search->height - w->y - templ->height;
    return w->nx >= 0 && w->ny >= 0 ? 1 : 0;
}

}  // namespace

int Areal::Track(LowAlImage* templ, LowAlImage* search, ArealSpec window, IPoint* best) {
    return SearchWindow(templ, search, window, best, PlacementSads());
}

int Areal::Clip(ArealSpec* w, LowAlImage* templ, LowAlImage* search) { return ClipWindow(w, templ, search); }

int Areal::ArealTrack(LowImage* source, LowImage* target, double aspect, double searchX, double searchY,
                      PoinT point, PoinT& displacement, ArealCache* cache) {
    if (!SameSize(source, target)) return 0;
    const int W = source->width, H = source->height;
    ArealWindows win;
    if (!PlanWindows(W, H, aspect, searchX, searchY, point, win)) return 0;
    const int k = win.k, tw = win.tw, th = win.th, sw = win.sw, sh = win.sh;
    const Block tb = win.tb, sb = win.sb;

    Pyramids pyr(cache);
    if (!pyr.Prepare(k + 1, tw, th, sw, sh, W, H)) return 0;
    // Level 0 read in place: the kernels take the same bytes as from a copy.
    if (!View(source, tb.x, tb.y, tb.w, tb.h, pyr.templ[0])) return 0;
    if (!View(target, sb.x, sb.y, sb.w, sb.h, pyr.search[0])) return 0;
    for (int i = 1; i <= k; i++) {
        if (!SubSample(&pyr.templ[i - 1], &pyr.templ[i])) return 0;
        if (!SubSample(&pyr.search[i - 1], &pyr.search[i])) return 0;
    }
    LowAlImage* t = &pyr.templ[k];
    LowAlImage* s = &pyr.search[k];
    ArealSpec window{0, 0, s->width - t->width, s->height - t->height};
    if (window.nx < 0 || window.ny < 0) return 0;
    IPoint best;
    if (!Track(t, s, window, &best)) return 0;
    for (int i = k - 1; i >= 0; i--) {
        window = ArealSpec{2 * best.x - 3, 2 * best.y - 3, 7, 7};
        if (!Clip(&window, &pyr.templ[i], &pyr.search[i])) return 0;
        if (!Track(&pyr.templ[i], &pyr.search[i], window, &best)) return 0;
    }
    const int dx = best.x + sb.x - tb.x, dy = best.y + sb.y - tb.y;
    displacement = PoinT(2.0 * dx / W, 2.0 * dy / H);
    return 1;
}

int Areal::ArealTrackDot(LowImage* source, LowImage* target, double /*aspect*/, double templateX,
                         double templateY, double searchX, double searchY, PoinT point, PoinT& displacement,
                         ArealCache* cache) {
    if (!SameSize(source, target)) return 0;
    const int W = source->width, H = source->height;
    const int tw = RaiseTo(Nearest(templateX * W), 16);
    const int th = Nearest(templateY * H);
    const int cx = CentreOf(point.x, W), cy = CentreOf(point.y, H);
    Block tb, sb;
    if (!PlaceTemplate(cx, cy, tw, th, W, H, tb)) return 0;
    const int sw = tw + RaiseTo(Nearest(searchX * W), 16);
    const int sh = th + RaiseTo(Nearest(searchY * H), 16);
    if (!PlaceSearch(cx, cy, sw, sh, W, H, tb, sb)) return 0;

    Pyramids pyr(cache);
    if (!pyr.Prepare(1, tw, th, sw, sh, W, H)) return 0;
    if (!View(source, tb.x, tb.y, tb.w, tb.h, pyr.templ[0])) return 0;
    if (!View(target, sb.x, sb.y, sb.w, sb.h, pyr.search[0])) return 0;
    LowAlImage* t = &pyr.templ[0];
    LowAlImage* s = &pyr.search[0];
    ArealSpec window{0, 0, s->width - t->width, s->height - t->height};
    IPoint best;
    if (window.nx < 0 || window.ny < 0 || !Track(t, s, window, &best)) return 0;
    const int dx = best.x + sb.x - tb.x, dy = best.y + sb.y - tb.y;
    displacement = PoinT(2.0 * dx / W, 2.0 * dy / H);
    return 1;
}

// ---- Grey frames ----

namespace {

int GreyBlockBytes(int width, int height) {
    if (width <= 0 || height <= 0) return 0;
    const int64_t bytes = int64_t(RaiseTo(width, 16)) * height;
    return bytes > std::numeric_limits<int32_t>::max() ? 0 : int(bytes);
}

// Level i of a grey pyramid with a block of at least bytes (as ArealCache::Level).
GreyAlImage* GreyLevel(std::vector<GreyAlImage>& pyramid, int i, int bytes) {
    if (i < 0) return nullptr;
    if (int(pyramid.size()) <= i) {
        try {
            pyramid.resize(size_t(i) + 1);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    GreyAlImage& level = pyramid[size_t(i)];
    if (level.capacity < bytes) {
        void* block = _aligned_malloc(size_t(bytes), 32);
        if (!block) return nullptr;
        if (level.capacity > 0) _aligned_free(level.pixels);
        level.pixels = static_cast<uint8_t*>(block);
        level.capacity = bytes;
    }
    return &level;
}

void GreyTrim(std::vector<GreyAlImage>& pyramid, int levels) {
    for (size_t i = size_t(std::max(levels, 0)); i < pyramid.size(); i++)
        if (pyramid[i].capacity > 0) _aligned_free(pyramid[i].pixels);
    if (int(pyramid.size()) > levels) pyramid.resize(size_t(std::max(levels, 0)));
}

class GreyPyramids {
    std::vector<GreyAlImage> ownT, ownS;
    ArealCache* cached;

public:
    explicit GreyPyramids(ArealCache* cache)
        : cached(cache),
          templ(cache ? cache->greyTemplates : ownT),
          search(cache ? cache->greySearches : ownS) {}
    ~GreyPyramids() {
        if (!cached) {
            GreyTrim(ownT, 0);
            GreyTrim(ownS, 0);
        }
    }
    std::vector<GreyAlImage>& templ;
    std::vector<GreyAlImage>& search;
    bool Prepare(int levels, int tw, int th, int sw, int sh, int W, int H) {
        if (sw > W) sw = W;
        if (sh > H) sh = H;
        for (int i = 0; i < levels; i++) {
            if (!GreyLevel(templ, i, i ? GreyBlockBytes(tw >> i, th >> i) : 0)) return false;
            if (!GreyLevel(search, i, i ? GreyBlockBytes(sw >> i, sh >> i) : 0)) return false;
        }
        GreyTrim(templ, levels);
        GreyTrim(search, levels);
        return true;
    }
};

bool GreyView(GreyAlImage* image, int x, int y, int width, int height, GreyAlImage& out) {
    if (!image || !image->pixels || width <= 0 || height <= 0 || x < 0 || y < 0 ||
        int64_t(x) + width > image->width || int64_t(y) + height > image->height)
        return false;
    if (out.capacity > 0) _aligned_free(out.pixels);
    out.pixels = image->pixels + size_t(y) * size_t(image->stride) + size_t(x);
    out.width = width;
    out.height = height;
    out.stride = image->stride;
    out.capacity = 0;
    return true;
}

// Input rows ahead of the pair being halved whose bytes are fetched early.
constexpr int kAheadRows = 4;

// SubSample on grey rows, into out's block (grown when too small).
bool GreySubSample(GreyAlImage* image, GreyAlImage* out) {
    if (!image || !image->pixels || !out) return false;
    const int w = image->width / 2, h = image->height / 2;
    const int bytes = GreyBlockBytes(w, h);
    if (!bytes) return false;
    if (out->capacity < bytes) {
        void* block = _aligned_malloc(size_t(bytes), 32);
        if (!block) return false;
        if (out->capacity > 0) _aligned_free(out->pixels);
        out->pixels = static_cast<uint8_t*>(block);
        out->capacity = bytes;
    }
    out->width = w;
    out->height = h;
    out->stride = RaiseTo(w, 16);
    const HalveGreyRowFn halve = HalveGreyRow();
    // A view (the first level) is a block of the whole frame, a few hundred
    // bytes of each of its rows a frame's width apart: the hardware's prefetch
    // does not run ahead of such rows, so the pair two output rows on is asked
    // for. The later levels are the match's own blocks, already in the cache.
    const bool view = image->capacity == 0;
    const int used = 2 * w;
    for (int r = 0; r < h; r++) {
        if (view && 2 * r + kAheadRows + 1 < image->height)
            for (int k = 0; k < 2; k++) {
                const char* next = reinterpret_cast<const char*>(image->Row(2 * r + kAheadRows + k));
                for (int o = 0; o < used; o += 64) _mm_prefetch(next + o, _MM_HINT_T0);
                _mm_prefetch(next + used - 1, _MM_HINT_T0);
            }
        halve(image->Row(2 * r), image->Row(2 * r + 1), out->Row(r), w);
        std::memset(out->Row(r) + w, 0, size_t(out->stride - w));
    }
    return true;
}

bool SameGreySize(const GreyAlImage* a, const GreyAlImage* b) {
    return a && b && a->pixels && b->pixels && a->width > 0 && a->height > 0 && a->width == b->width &&
           a->height == b->height;
}

}  // namespace

int Areal::ArealTrackGrey(GreyAlImage* source, GreyAlImage* target, double aspect, double searchX,
                          double searchY, PoinT point, PoinT& displacement, ArealCache* cache) {
    if (!SameGreySize(source, target)) return 0;
    const int W = source->width, H = source->height;
    ArealWindows win;
    if (!PlanWindows(W, H, aspect, searchX, searchY, point, win)) return 0;
    const int k = win.k, tw = win.tw, th = win.th, sw = win.sw, sh = win.sh;
    const Block tb = win.tb, sb = win.sb;

    GreyPyramids pyr(cache);
    if (!pyr.Prepare(k + 1, tw, th, sw, sh, W, H)) return 0;
    if (!GreyView(source, tb.x, tb.y, tb.w, tb.h, pyr.templ[0])) return 0;
    if (!GreyView(target, sb.x, sb.y, sb.w, sb.h, pyr.search[0])) return 0;
    for (int i = 1; i <= k; i++) {
        if (!GreySubSample(&pyr.templ[size_t(i) - 1], &pyr.templ[size_t(i)])) return 0;
        if (!GreySubSample(&pyr.search[size_t(i) - 1], &pyr.search[size_t(i)])) return 0;
    }
    const GreySadsFn sads = GreySads();
    GreyAlImage* t = &pyr.templ[size_t(k)];
    GreyAlImage* s = &pyr.search[size_t(k)];
    ArealSpec window{0, 0, s->width - t->width, s->height - t->height};
    if (window.nx < 0 || window.ny < 0) return 0;
    IPoint best;
    if (!SearchWindow(t, s, window, &best, sads)) return 0;
    for (int i = k - 1; i >= 0; i--) {
        window = ArealSpec{2 * best.x - 3, 2 * best.y - 3, 7, 7};
        if (!ClipWindow(&window, &pyr.templ[size_t(i)], &pyr.search[size_t(i)])) return 0;
        if (!SearchWindow(&pyr.templ[size_t(i)], &pyr.search[size_t(i)], window, &best, sads)) return 0;
    }
    const int dx = best.x + sb.x - tb.x, dy = best.y + sb.y - tb.y;
    displacement = PoinT(2.0 * dx / W, 2.0 * dy / H);
    return 1;
}
