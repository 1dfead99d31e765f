#include "engine/autotrack/find_blips.h"

#include <immintrin.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "engine/autotrack/areal.h"
#include "engine/autotrack/areal_map.h"
#include "engine/autotrack/blip_access.h"
#include "engine/autotrack/blip_filters.h"
#include "engine/autotrack/peak_scan.h"
#include "engine/autotrack/ring_sum.h"
#include "engine/autotrack/track_log.h"
#include "engine/platform/kernel_dispatch.h"
#include "engine/platform/loggia.h"
#include "engine/platform/placeholders.h"
#include "engine/platform/text_utils.h"
#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/prefs/config_db.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/node.h"

namespace {

constexpr int kSkipped = -10;
constexpr int kBins = 384;
constexpr int kNeighborCapacity = 2048;
constexpr UINT kStereoBox = 0x30 | 0x1;  // warning icon, OK and Cancel
constexpr int kPolarityKey = ConfigCode("polr");

// Grows the working array to hold at least need blips; 0 when out of memory.
int GrowBlips(Blip*& blips, int& capacity, int need) {
    if (need <= capacity) return 1;
    auto* grown = static_cast<Blip*>(std::realloc(blips, sizeof(Blip) * size_t(need)));
    if (!grown) return 0;
    blips = grown;
    capacity = need;
    return 1;
}

// Black bars (a letterbox or pillarbox) are no part of the picture. Where
// the picture meets a bar its edge is straight and still while the scene
// moves behind it: a spot cut by it, or a scene edge meeting it, makes blips
// that stand on it or slide along it, and the trails of corners passing
// behind it go on along it. The border of the picture inside the bars takes
// the frame border's place in the detection's margins. A bar is a run of
// the outermost columns (rows) of one dark level that ends in a column (row)
// most of whose pixels differ from that level, as a bar's straight edge does
// along its length: a dark flat background ends where something first
// touches it, on a few pixels only. Levels are 16-bit (257 per grey level).
constexpr int kBarDarkest = 65535 / 10;  // a bar's level is at most this
constexpr int kBarSpread = 2 * 257;      // its pixels stray from it by at most this

// The picture inside the frame's bars: columns left .. right - 1 and rows
// top .. bottom - 1; the whole frame where it has none.
struct PictureBox {
    int left = 0, top = 0, right = 0, bottom = 0;
};

// How many of count lines from first (stepping by step) form a bar, their
// extremes lo and hi; line(k, i) is pixel i of line k, of length n.
template <typename Pixel>
int BarLines(const std::vector<int>& lo, const std::vector<int>& hi, int first, int step, int count, int n,
             Pixel pixel) {
    const int level = lo[size_t(first)];
    if (level > kBarDarkest) return 0;
    int k = 0;
    for (; k < count; k++) {
        const size_t at = size_t(first + k * step);
        if (hi[at] - lo[at] > kBarSpread || std::abs(lo[at] - level) > kBarSpread) break;
    }
    if (k == 0 || k >= count) return 0;
    int differ = 0;
    for (int i = 0; i < n; i++) differ += std::abs(pixel(first + k * step, i) - level) > kBarSpread;
    return 2 * differ >= n ? k : 0;
}

PictureBox FindPicture(const BWImage& I) {
    const int W = I.width, H = I.height;
    PictureBox box{0, 0, W, H};
    if (W < 3 || H < 3 || !I.pixels) return box;
    // Every bar holds two of the frame's corners.
    auto at = [&I](int x, int y) { return int(I.pixels[size_t(y) * size_t(I.stride) + size_t(x)]); };
    if (std::min({at(0, 0), at(W - 1, 0), at(0, H - 1), at(W - 1, H - 1)}) > kBarDarkest + kBarSpread)
        return box;
    std::vector<int> colLo(size_t(W), 65535), colHi(size_t(W), 0), rowLo(size_t(H), 65535),
        rowHi(size_t(H), 0);
    for (int y = 0; y < H; y++) {
        const uint16_t* row = I.pixels + size_t(y) * size_t(I.stride);
        int lo = 65535, hi = 0;
        for (int x = 0; x < W; x++) {
            const int v = row[x];
            lo = std::min(lo, v);
            hi = std::max(hi, v);
            colLo[size_t(x)] = std::min(colLo[size_t(x)], v);
            colHi[size_t(x)] = std::max(colHi[size_t(x)], v);
        }
        rowLo[size_t(y)] = lo;
        rowHi[size_t(y)] = hi;
    }
    auto column = [&](int x, int y) { return at(x, y); };
    auto row = [&](int y, int x) { return at(x, y); };
    box.left = BarLines(colLo, colHi, 0, 1, W, H, column);
    box.right = W - BarLines(colLo, colHi, W - 1, -1, W, H, column);
    box.top = BarLines(rowLo, rowHi, 0, 1, H, W, row);
    box.bottom = H - BarLines(rowLo, rowHi, H - 1, -1, H, W, row);
    if (box.left >= box.right || box.top >= box.bottom) return PictureBox{0, 0, W, H};
    // A bar runs the picture's whole length: where the picture's outermost
    // lines across it are of its level throughout, the level runs on past
    // the ends of what stands on it, a ground and not a bar.
    auto flat = [](const std::vector<int>& lo, const std::vector<int>& hi, int line, int level) {
        return hi[size_t(line)] - lo[size_t(line)] <= kBarSpread &&
               std::abs(lo[size_t(line)] - level) <= kBarSpread;
    };
    auto ground = [&](const std::vector<int>& lo, const std::vector<int>& hi, int first, int last,
                      int level) { return flat(lo, hi, first, level) || flat(lo, hi, last, level); };
    const bool leftGround = box.left > 0 && ground(rowLo, rowHi, box.top, box.bottom - 1, colLo[0]);
    const bool rightGround =
        box.right < W && ground(rowLo, rowHi, box.top, box.bottom - 1, colLo[size_t(W - 1)]);
    const bool topGround = box.top > 0 && ground(colLo, colHi, box.left, box.right - 1, rowLo[0]);
    const bool bottomGround =
        box.bottom < H && ground(colLo, colHi, box.left, box.right - 1, rowLo[size_t(H - 1)]);
    if (leftGround) box.left = 0;
    if (rightGround) box.right = W;
    if (topGround) box.top = 0;
    if (bottomGround) box.bottom = H;
    return box;
}

}  // namespace

void WidenGreyRow_Plain(const uint8_t* g, uint16_t* d, int w) {
    for (int x = 0; x < w; x++) d[x] = uint16_t(g[x] * 257);
}

// Sixteen bytes a step, each byte paired with itself (v + 256 v).
void WidenGreyRow_AVX(const uint8_t* g, uint16_t* d, int w) {
    int x = 0;
    for (; x + 16 <= w; x += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), _mm_unpacklo_epi8(v, v));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x + 8), _mm_unpackhi_epi8(v, v));
    }
    WidenGreyRow_Plain(g + x, d + x, w - x);
}

__attribute__((target("avx2"))) void WidenGreyRow_AVX2(const uint8_t* g, uint16_t* d, int w) {
    int x = 0;
    for (; x + 32 <= w; x += 32) {
        const __m256i v =
            _mm256_permute4x64_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(g + x)), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + x), _mm256_unpacklo_epi8(v, v));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + x + 16), _mm256_unpackhi_epi8(v, v));
    }
    WidenGreyRow_AVX(g + x, d + x, w - x);
}

// Sixty-four bytes a step, widened to words and joined with themselves
// shifted up a byte; a row's last part step masked.
__attribute__((target("avx2,avx512f,avx512bw,avx512vl"))) void WidenGreyRow_AVX512(const uint8_t* g,
                                                                                   uint16_t* d, int w) {
    int x = 0;
    for (; x + 64 <= w; x += 64) {
        const __m512i lo = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(g + x)));
        const __m512i hi =
            _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(g + x + 32)));
        _mm512_storeu_si512(d + x, _mm512_or_si512(lo, _mm512_slli_epi16(lo, 8)));
        _mm512_storeu_si512(d + x + 32, _mm512_or_si512(hi, _mm512_slli_epi16(hi, 8)));
    }
    for (; x < w; x += 32) {
        const int n = std::min(w - x, 32);
        const __mmask32 m = n == 32 ? ~__mmask32(0) : (__mmask32(1) << n) - 1;
        const __m512i v = _mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(m, g + x));
        _mm512_mask_storeu_epi16(d + x, m, _mm512_or_si512(v, _mm512_slli_epi16(v, 8)));
    }
}

WidenGreyRowFn WidenGreyRow() {
    return KernelsUseAVX512() ? WidenGreyRow_AVX512 : KernelsUseAVX2() ? WidenGreyRow_AVX2 : WidenGreyRow_AVX;
}

// The grey image of a frame from its grey bytes (as the shot cache makes it:
// each byte v becomes 257 v, the padding left alone), made a row at a time
// as its readers reach the rows: the first pass's filter reads each row just
// after it is made, while it is still in cache.
struct WideningRows {
    const GreyAlImage* grey;
    BWImage* image;
    int made = 0;  // rows 0 .. made - 1 are final

    // Rows up to y made.
    void Through(int y) {
        const int last = std::min(y, grey->height - 1);
        if (made > last) return;
        const int w = grey->width;
        const WidenGreyRowFn widen = WidenGreyRow();
        for (; made <= last; made++)
            widen(grey->Row(made), image->pixels + size_t(made) * size_t(image->stride), w);
    }
    static void MakeThrough(void* rows, int y) { static_cast<WideningRows*>(rows)->Through(y); }
    void All() { Through(grey->height - 1); }
};

namespace {

// The widening of grey into image, its sizes set and no row made yet; false
// when there are no bytes or they do not fit.
bool StartWidening(const GreyAlImage* grey, BWImage* image, WideningRows& rows) {
    if (!grey || !grey->pixels || !image || !image->pixels || grey->width <= 0 || grey->height <= 0 ||
        image->stride < grey->width || image->height < grey->height)
        return false;
    image->width = grey->width;
    image->height = grey->height;
    rows = WideningRows{grey, image, 0};
    return true;
}

}  // namespace

int FindBlipSlots() { return task_server ? std::max(task_server->Threads(), 1) : 1; }

// ---- MasterBlipCache ----

MasterBlipCache::MasterBlipCache(CvxI* app, ShInt shot) {
    const int w = app->GetWidth(shot), h = app->GetHeight(shot);
    image = NewBWImage(w, h);
    bigFilter = new GaussFilterCache(w, h);
    smallFilter = new GaussFilterCache(w, h);
}

MasterBlipCache::~MasterBlipCache() {
    FreeBWImage(image);
    delete bigFilter;
    delete smallFilter;
    std::free(blips);
}

// ---- FindBlipStore ----

FindBlipStore::FindBlipStore(CvxI* a, ShInt s, int f, int l) : app(a), shot(s), first(f), last(l) {
    // The run streams the shot's frames: a frame it reads in itself goes back
    // to the cache once no frame step needs it, so that its block serves the
    // frames still to come instead of fresh pages the kernel must zero for
    // every frame. Frames cached before the run (read before the read-ahead
    // starts) stay. Fields sharing one source frame are left alone.
    const int n = std::max(last - first + 1, 0);
    pending.reset(new std::atomic<int>[size_t(n)]);
    const bool giveBack = app->GetDoubleLength(shot) == 1;
    for (int i = 0; i < n; i++) pending[size_t(i)].store(giveBack && !app->IsCached(shot, first + i) ? 1 : 0);
    readAhead = std::make_unique<ReadAheadManager>(app, shot, first, last);
    const int slots = FindBlipSlots();
    for (int i = 0; i < slots; i++) {
        masters.push_back(std::make_unique<MasterBlipCache>(app, shot));
        areals.push_back(std::make_unique<ArealCache>(app, shot));
    }
}

FindBlipStore::~FindBlipStore() = default;

void FindBlipStore::PrepLists() {
    previous.assign(size_t(std::max(last - first + 1, 0)), kSkipped);
    int before = -1;
    for (int f = first; f <= last; f++) {
        if (app->GetShotSkipFrame(shot, f)) {
            previous[size_t(f - first)] = kSkipped;
            pending[size_t(f - first)].store(0);
            readAhead->Skipping(f);
        } else {
            previous[size_t(f - first)] = before;
            // The next frame's step reads this one too.
            if (before >= 0 && pending[size_t(before - first)].load() > 0) pending[size_t(before - first)]++;
            before = f;
        }
    }
    // From the last frame down, so the shot's table grows once.
    for (int f = last; f >= first; f--) app->EnsureBlipList(shot, f);
    ArealMap blank = NoArealMap();
    app->SetShotArealMap(shot, last, &blank);
}

int FindBlipStore::Process(int i, int thread) {
    const int before = previous[size_t(i)];
    if (before == kSkipped) return 0;
    const int f = first + i;
    MasterBlipCache* master = masters[size_t(thread)].get();
    ArealCache* arealCache = areals[size_t(thread)].get();
    // A map matched on grey bytes reads them from the frame anyway: fetched
    // first (beside the pair's other frame), they give the grey image too.
    if (app->GetShotMotEstMode(shot) == 2) master->grey = arealCache->FetchGreyKeeping(shot, f, shot, before);
    app->FindPeaks(shot, f, master);
    master->grey = nullptr;
    Areal areal(app);
    areal.Driver(shot, f, shot, before, nullptr, arealCache);
    // Left as detected, the blips belong to no object: the run must not say done.
    if (!app->Partition(shot, f, f)) {
        unpartitioned++;
        int seen = firstUnpartitioned.load();
        while (f < seen && !firstUnpartitioned.compare_exchange_weak(seen, f)) {
        }
    }
    return 1;
}

void FindBlipStore::Used(int i) {
    std::atomic<int>& uses = pending[size_t(i)];
    if (uses.load() > 0 && uses.fetch_sub(1) == 1) app->ShotForgetFrame(shot, first + i);
}

void FindBlipStore::Finished(int i) {
    const int before = previous[size_t(i)];
    if (before == kSkipped) return;
    // Blocks go back before the window asks for the next frame.
    Used(i);
    if (before >= 0) {
        Used(before - first);
        readAhead->DoneWith(before);
    }
}

// ---- FindBlipTask ----

FindBlipTask::FindBlipTask(CvxI* a, ShInt s, int f, int l) : app(a), shot(s), first(f), last(l) {
    if (app->InStereoShot(shot)) {
        shot = app->StereoLeftShot(s);
        partnerShot = app->StereoRightShot(s);
        store = std::make_unique<FindBlipStore>(app, shot, first, last);
        store->PrepLists();
        partner = std::make_unique<FindBlipStore>(app, partnerShot, first, last);
        partner->PrepLists();
        const int slots = FindBlipSlots();
        for (int i = 0; i < slots; i++) areals.push_back(std::make_unique<ArealCache>(app, shot));
        ArealMap blank = NoArealMap();
        app->SetShotCrossMap(shot, last, &blank);
    } else {
        store = std::make_unique<FindBlipStore>(app, shot, first, last);
        store->PrepLists();
    }
    app->progressBias = app->GetShotEffBiasFrame(shot);
}

FindBlipTask::~FindBlipTask() = default;

void FindBlipTask::Run(int start, int count, int thread) {
    for (int i = start; i < start + count; i++) {
        if (app->progressStop.load() != 0) return;
        const int c = first + i;
        app->progressFrame = c;
        app->progressFraction = float(double(c - first) / double(last - first + 1));
        const int ok = store->Process(i, thread);
        if (partner) {
            const int okPartner = partner->Process(i, thread);
            if (ok == 1 && okPartner == 1) {
                ArealMap cross = NoArealMap();
                Areal areal(app);
                areal.Driver(partnerShot, c, shot, c, &cross, areals[size_t(thread)].get());
                app->SetShotCrossMap(shot, c, &cross);
            }
        }
        store->Finished(i);
        if (partner) partner->Finished(i);
    }
}

// ---- BlipAccess ----

int BlipAccess::FindBlipsInRange(ShInt shot, int first, int last) {
    CvxI& app = App();
    RString nn;
    app.GetShotNNName(shot, nn);
    if (nn.Len() > 0) {
        NNManager models;
        if (models.GetFromFolderName(nn, -1) >= 0) return NNFindBlipsInRange(shot, first, last);
    }
    // Frames before 0 hold no list: a store path with a negative frame ends at
    // the shot's whole table, so detecting one would clear every frame's blips
    // and maps.
    first = std::max(first, 0);
    if (last < first) return 1;

    auto task = std::make_unique<FindBlipTask>(&app, shot, first, last);
    if (task->partnerShot >= 0) {
        const ShInt l = task->shot, r = task->partnerShot;
        if (std::fabs(app.GetShotAspect(l) - app.GetShotAspect(r)) >= 0.005 ||
            app.GetWidth(l) != app.GetWidth(r) || app.GetHeight(l) != app.GetHeight(r)) {
            static const char kMismatch[] = "Stereo shots must have identical size and aspect";
            MessageBox(hMainWindow, kMismatch, "Corvex", kStereoBox);
            TrackLog("%s", kMismatch);
            return 0;
        }
    }

    const int count = last - first + 1;
    // From inside a pool worker the pool is busy with the outer task: run here.
    if (task_server && task_server->Threads() > 0 && !task_server->Busy())
        task_server->Run(task.get(), 0, count, 1);
    else
        task->Run(0, count, 0);

    if (app.progressStop.load() != 0) {
        app.CeaseFire(task->shot);
        if (task->partnerShot >= 0) app.CeaseFire(task->partnerShot);
        TrackLog("Blip detection stopped at the user's request");
        return kFindBlipsStopped;
    }
    int unpartitioned = 0, firstFailed = INT_MAX;
    for (FindBlipStore* store : {task->store.get(), task->partner.get()}) {
        if (!store) continue;
        unpartitioned += store->unpartitioned.load();
        firstFailed = std::min(firstFailed, store->firstUnpartitioned.load());
    }
    if (unpartitioned > 0) {
        TrackLog(
            "Blip detection failed: the blips of %d frame(s) from frame %d on could not be given to their "
            "objects (out of memory)",
            unpartitioned, firstFailed);
        return 0;
    }
    return 1;
}

void BlipAccess::FindPeaks(ShInt shot, int frame, MasterBlipCache* cache) {
    CvxI& app = App();
    ResetBlips(shot, frame);
    if (app.GetShotSkipFrame(shot, frame)) return;

    const int bigSize = app.GetShotBigBlipSize(shot), smallSize = app.GetShotSmallBlipSize(shot);
    const double bigDens = app.GetShotBigBlipDens(shot), smallDens = app.GetShotSmallBlipDens(shot);

    int polarity = 0;
    const Pint camera = app.GetShotCamera(shot);
    if (camera >= 0) polarity = config.GetI(app.GetObjCoCoName(camera), kPolarityKey);

    WideningRows widening{nullptr, nullptr};
    BWImage* image = nullptr;
    if (cache && StartWidening(cache->grey, cache->image, widening)) {
        image = cache->image;
        cache->widening = &widening;
    }
    // Every row made before anything but a pass's own filter and ring test reads them.
    auto widened = [&] {
        if (cache && cache->widening) {
            cache->widening->All();
            cache->widening = nullptr;
        }
    };
    if (!image) image = GetSerBWImage(shot, frame, cache ? cache->image : nullptr);
    if (!image) {
        TrackLog("FindPeaks: frame %d of shot %d cannot be read", frame, shot);
        return;
    }
    GaussFilterCache* bigFilter = cache ? cache->bigFilter : nullptr;
    GaussFilterCache* smallFilter = cache ? cache->smallFilter : nullptr;

    auto big = [&] {
        FindPeak(shot, frame, image, kBlipBigFlag, 1, bigSize, bigDens, polarity, nullptr, 0, bigFilter,
                 cache);
    };
    auto small = [&](Neighborhood* near, double nearDistance) {
        FindPeak(shot, frame, image, 0, 1, smallSize, smallDens, polarity, near, nearDistance, smallFilter,
                 cache);
    };
    if (smallSize != bigSize && bigDens > 0) {
        big();
        widened();
        if (smallDens > 0) {
            const int w = app.GetWidth(shot);
            Neighborhood near(kNeighborCapacity, w, app.GetHeight(shot), app.GetShotAspect(shot),
                              cache ? &cache->neighbors : nullptr);
            small(&near, double((smallSize | 1) * 2) / w);
            if (cache) near.Take(&cache->neighbors);
        }
    } else if (smallDens > 0) {
        small(nullptr, 0);
    } else if (bigDens > 0) {
        big();
    }
    widened();
    // Corner blips come after both passes, so the list reads big, small, corner.
    if (app.GetShotDoCorners(shot)) FindCorners(shot, frame, image, cache);
    DropBlipsAtBars(shot, frame, *image);
    if (!cache || image != cache->image) FreeBWImage(image);
}

void BlipAccess::DropBlipsAtBars(ShInt shot, int frame, const BWImage& image) {
    const PictureBox box = FindPicture(image);
    const int W = image.width, H = image.height;
    if (box.left == 0 && box.top == 0 && box.right == W && box.bottom == H) return;
    CvxI& app = App();
    const double aspect = app.GetShotAspect(shot);
    if (!(aspect > 0)) return;
    // A corner's margins are its edge filter's sizes, as at the frame's border.
    const int hs = app.GetShotEdgeSize(shot) | 1;
    const int vs = int(std::lround(hs / aspect)) | 1;
    const int n = NBlip(shot, frame);
    std::vector<Blip> kept;
    kept.reserve(size_t(n));
    for (int i = 0; i < n; i++) {
        Blip b;
        if (!GetBlip(shot, frame, i, b)) continue;
        const double x = (b.uv.x + 1) * W / 2 - 0.5, y = (b.uv.y + 1) * H / 2 - 0.5;
        bool inside = true;
        if (b.type >= 0 && (b.type & kBlipCorner)) {
            inside = x >= box.left + hs && x < box.right - hs && y >= box.top + vs && y < box.bottom - vs;
        } else if (b.type >= 0) {
            // A spot's margins are its scan's: the pixel it peaks on lies
            // its size less one inside, its ring within the picture.
            const int mx = std::max(b.size | 1, 3);
            const int my = std::max(int(std::lround((b.size | 1) / aspect)) | 1, 3);
            const long px = std::lround(x), py = std::lround(y);
            inside = px >= box.left + mx - 1 && px <= box.right - mx && py >= box.top + my - 1 &&
                     py <= box.bottom - my;
        }
        if (inside) kept.push_back(b);
    }
    if (int(kept.size()) == n) return;
    ListHdr* list = BlankBlipList(int(kept.size()));
    if (!list) {
        TrackLog("DropBlipsAtBars: no memory for the list of frame %d", frame);
        return;
    }
    for (size_t i = 0; i < kept.size(); i++) std::memcpy(list->Elem(int(i)), &kept[i], sizeof(Blip));
    ReplaceBlipList(shot, frame, list);
}

void BlipAccess::FindPeak(ShInt shot, int frame, BWImage* I, int typeBase, int interpolate, int size,
                          double density, int polarity, Neighborhood* near, double nearDistance,
                          GaussFilterCache* filterCache, MasterBlipCache* cache) {
    CvxI& app = App();
    const double aspect = app.GetShotAspect(shot);
    const int mx = std::max(size | 1, 3);
    const int my = std::max(int(std::lround((size | 1) / aspect)) | 1, 3);

    // The filter runs a few rows ahead of the scan, which then reads its rows
    // (and the ring test the frame's rows) while they are still in cache; it
    // keeps only its latest rows, so the filtered frame never goes to memory.
    GaussRows gauss;
    WideningRows* const widening =
        cache && cache->widening && cache->widening->image == I ? cache->widening : nullptr;
    if (widening) gauss.MakeRowsWith(&WideningRows::MakeThrough, widening);
    BWImage* G = gauss.Start(I, mx, my, app.Get16BitOutShot(shot), filterCache, true);
    if (!G) {
        TrackLog("FindPeak: frame %d could not be filtered", frame);
        return;
    }
    BWImage* K = MakeRingKernel(2 * mx - 1, 2 * my - 1);
    auto release = [&] { FreeBWImage(K); };
    if (!K) {
        TrackLog("FindPeak: no ring kernel of %dx%d", 2 * mx - 1, 2 * my - 1);
        release();
        return;
    }
    const int W = G->width, H = G->height;

    Blip tmpl = DefaultBlip();
    tmpl.size = uint16_t(mx);

    const int n = NBlip(shot, frame);
    Blip* blips = nullptr;
    int capacity = 0;
    if (cache) {
        blips = cache->blips;
        capacity = cache->capacity;
        cache->blips = nullptr;
        cache->capacity = 0;
    }
    auto handBack = [&] {
        if (cache) {
            std::free(cache->blips);
            cache->blips = blips;
            cache->capacity = capacity;
        } else {
            std::free(blips);
        }
    };
    if (n + 2999 >= capacity && n + 4000 > capacity && !GrowBlips(blips, capacity, n + 4000)) {
        TrackLog("FindPeak: no memory for %d blips", n + 4000);
        handBack();
        release();
        return;
    }

    for (int i = 0; i < n; i++) {
        GetBlip(shot, frame, i, blips[i]);
        if (near) near->Add(blips[i].type, blips[i].obj, blips[i].uv);
    }
    std::vector<uint8_t> localDropped;
    std::vector<uint8_t>& dropped = cache ? cache->dropped : localDropped;
    dropped.assign(size_t(n), 0);
    int histogram[kBins] = {};

    int count = n;
    // The 8-neighbour scan picks a row's candidates in vector steps; the ring
    // test and the peak fit then look at those few, in scan order.
    const PeakScanRowFn scan = PeakScanRow();
    const RingSumsFn ringSums = RingSumsFor(K->pixels, K->stride, K->width, K->height);
    thread_local std::vector<int32_t> xsOf, ringAtOf;
    thread_local std::vector<uint64_t> sumsOf;
    thread_local std::vector<int32_t> amplitudesOf;
    xsOf.resize(size_t(std::max(W, 1)));
    ringAtOf.resize(xsOf.size());
    amplitudesOf.resize(xsOf.size());
    sumsOf.resize(xsOf.size());
    // The thread's arrays looked up once: in a shared library every use of
    // a thread-local is a call.
    int32_t* const xs = xsOf.data();
    int32_t* const ringAt = ringAtOf.data();  // then the x of the candidates that passed
    int32_t* const amplitudes = amplitudesOf.data();
    uint64_t* const sums = sumsOf.data();
    // The ring test of CheckBlip, a row's candidates at a time: the scan's
    // margins keep every ring inside the image (mx - 1 and my - 1 are the
    // kernel's half sizes), as CheckBlip requires.
    const int kx = K->width / 2, ky = K->height / 2;
    const bool ringFits = kx <= mx - 1 && ky <= my - 1 && K->width - kx <= mx && K->height - ky <= my &&
                          I->width == W && I->height == H && I->stride >= I->width;
    for (int y = my - 1; ringFits && y <= H - my; y++) {
        // The peak fit reads two rows down.
        gauss.Through(y + 2);
        const uint16_t* up = gauss.Row(y - 1);
        const uint16_t* row = gauss.Row(y);
        const uint16_t* down = gauss.Row(y + 1);
        const int found = scan(up, row, down, mx - 1, W - mx, polarity, xs);
        for (int k = 0; k < found; k++) ringAt[size_t(k)] = xs[size_t(k)] - kx;
        if (widening && found > 0) widening->Through(y - ky + K->height - 1);
        ringSums(I->pixels + size_t(y - ky) * size_t(I->stride), I->stride, K->pixels, K->stride, K->width,
                 K->height, ringAt, found, sums);
        // FlashFilter's mean and CheckBlip's test, for every candidate before
        // any is fitted: about half pass, so a branch on each mispredicts.
        const int passed = RingPasses_AVX(sums, xs, row, K->scale, found, amplitudes, ringAt);
        for (int k = 0; k < passed; k++) {
            const int x = ringAt[size_t(k)];
            const int c = row[x];
            const int amplitude = amplitudes[size_t(k)];
            // The fit's 5 x 5 window, whose rows the filter keeps apart.
            uint16_t window[25];
            for (int r = 0; r < 5; r++)
                std::memcpy(window + 5 * r, gauss.Row(y - 2 + r) + x - 2, sizeof(uint16_t) * 5);
            FPoint fit;
            if (!InteRgn(window + 12, x, y, 5, W, H, fit)) continue;
            const int kind = PeakKindOf(row, x) == kPeakBright ? 1 : 0;

            if (count == capacity && !GrowBlips(blips, capacity, capacity + std::max(count * 3 / 8, 2000))) {
                TrackLog("FindPeak: no memory for %d blips", count + 1);
                break;
            }
            Blip& b = blips[count++];
            b = tmpl;
            b.type = int16_t(typeBase | kind);
            b.amplitude = uint16_t(std::min(amplitude, 65535));
            if (interpolate) {
                b.uv.x = float((x + Interpolate(row[x - 1], c, row[x + 1]) + 0.5) * 2 / W - 1);
                b.uv.y = float((y + Interpolate(up[x], c, down[x]) + 0.5) * 2 / H - 1);
            } else {
                b.uv.x = float((x + 0.5) * 2 / W - 1);
                b.uv.y = float((y + 0.5) * 2 / H - 1);
            }
            histogram[std::min(amplitude >> 6, kBins - 1)]++;
        }
    }
    // Keying keeps only the new blips on the screen, before the threshold is chosen.
    if (app.GetShotScreenEnable(shot)) ScreenBlips(shot, frame, blips, count, n, histogram);

    // Keep the strongest new blips up to the target density without sorting.
    // A target past any count (a huge or infinite density) is one no frame
    // meets, not the wrapped value its conversion would give.
    const double want = std::round(double(W) * density * double(H));
    const long long target = want < 0x1p62 ? (long long)want : (long long)(1) << 62;
    long long sum = 0;
    int threshold = 256;
    for (int b = kBins - 1; b >= 4; b--) {
        sum += histogram[b];
        if (sum >= target) {
            threshold = b * 64;
            break;
        }
    }

    int drops = 0;
    if (near) {
        for (int i = n; i < count; i++) {
            if (blips[i].amplitude < threshold) continue;
            int index = -1;
            double distance = 0;
            if (near->Nearest(nearDistance, -1, blips[i].obj, blips[i].uv, &index, &distance, 1) == 1 &&
                index >= 0 && index < n && !dropped[size_t(index)]) {
                dropped[size_t(index)] = 1;
                drops++;
            }
        }
    }

    ListHdr* list = BlankBlipList(int(sum) + n - drops);
    if (!list) {
        TrackLog("FindPeak: no memory for the list of frame %d", frame);
    } else {
        int at = 0;
        for (int i = 0; i < n; i++)
            if (!dropped[size_t(i)]) std::memcpy(list->Elem(at++), &blips[i], sizeof(Blip));
        for (int i = n; i < count && at < list->count; i++)
            if (blips[i].amplitude >= threshold) std::memcpy(list->Elem(at++), &blips[i], sizeof(Blip));
        ReplaceBlipList(shot, frame, list);
    }
    release();
    handBack();
}
