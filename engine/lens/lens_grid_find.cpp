// CvxI::LensGridFind: one tracker on every point of a calibration grid in one
// frame. The points are the dark spots of the corner image (checkerboard) or
// of the frame's own grey image (dots), found with the blip detector; spots
// one grid point gives twice are merged before the trackers are made, and
// again once the trackers have been refined onto the points.

#include "engine/lens/lens_grid_find.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "engine/autotrack/blip_access.h"
#include "engine/autotrack/blip_filters.h"
#include "engine/images/img_buffer.h"
#include "engine/lens/lens_grid.h"
#include "engine/platform/kernel_dispatch.h"
#include "engine/platform/loggia.h"
#include "engine/platform/memhooks.h"
#include "engine/platform/parallel_server.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/refine_frame.h"
#include "engine/trackers/tracker_record.h"

namespace {

// Appends with the growth the candidate arrays use: room for 2000 first,
// then count + max(2000, 3 count / 8).
void AddCorner(std::vector<GridCorner>& list, const GridCorner& c) {
    if (list.size() == list.capacity()) {
        const size_t n = list.size();
        list.reserve(n == 0 ? 2000 : n + std::max<size_t>(2000, 3 * n / 8));
    }
    list.push_back(c);
}

}  // namespace

void MergeGridCorners(std::vector<GridCorner>& list, double tu, double tv, std::vector<GridCorner>* removed) {
    std::vector<uint8_t> gone(list.size(), 0);
    for (size_t i = 0; i < list.size(); i++) {
        if (gone[i]) continue;
        GridCorner& a = list[i];
        int n = a.merges;
        for (size_t j = i + 1; j < list.size(); j++) {
            if (gone[j]) continue;
            const GridCorner& b = list[j];
            if (b.v - a.v > tv) break;
            if (std::fabs(a.u - b.u) < tu && std::fabs(a.v - b.v) < tv) {
                a.u = static_cast<float>((n * double(a.u) + b.u) / (n + 1));
                a.v = static_cast<float>((n * double(a.v) + b.v) / (n + 1));
                n++;
                gone[j] = 1;
                if (removed) removed->push_back(b);
            }
        }
        a.merges = static_cast<uint16_t>(std::min(n, 65535));
    }
    size_t k = 0;
    for (size_t i = 0; i < list.size(); i++)
        if (!gone[i]) list[k++] = list[i];
    list.resize(k);
}

namespace {

// Refines each new tracker onto its grid point; writes only its own entries.
class LGFindTask : public ParallelTask {
public:
    LGFindTask(CvxI* app, const std::vector<TkInt>& trackers, int frame, const RefineFrame* held,
               const std::vector<PoinT>* starts, const RefineSettings* settings = nullptr)
        : app(app),
          trackers(trackers),
          positions(starts && settings ? starts->size() : trackers.size()),
          scores(positions.size(), 0.0),
          refined(positions.size(), 0),
          frame(frame),
          held(held),
          starts(starts),
          settings(settings) {}

    void Run(int first, int count, int) override {
        for (int i = first; i < first + count; i++) {
            PoinT pos = starts ? (*starts)[size_t(i)] : app->GetTrackerPos(trackers[i], frame, 0);
            double score = 0;
            refined[i] = 0;
            const int code = settings ? app->RefineWith(*settings, -1, frame, 3.0, pos, score, held, true)
                                      : app->RefineTracker(trackers[i], frame, 3.0, pos, score, held);
            if (code < 0) {
                refined[i] = kRedo;
            } else if (code) {
                positions[i] = pos;
                scores[i] = score;
                refined[i] = 1;
            }
        }
    }

    // A scene-free refinement that needs the scene: redone with the tracker.
    static constexpr uint8_t kRedo = 2;
    CvxI* app;
    const std::vector<TkInt>& trackers;
    std::vector<PoinT> positions;
    std::vector<double> scores;
    std::vector<uint8_t> refined;
    int frame;
    const RefineFrame* held;  // null: each refinement asks for the frame
    // Each tracker's position at the frame as read back, or null: read it.
    const std::vector<PoinT>* starts;
    // Given: the starts are refined with these settings, reading nothing of
    // the scene, while the trackers are still being made.
    const RefineSettings* settings;
};

// The scan's block test on 32 pixels at x: the mask of those with no
// neighbour below and at most one level with them, which the plain test's
// condition (none below, at least seven above) is.
__attribute__((target("avx2,avx512f,avx512bw,avx512vl"))) uint32_t SpotBlock512(const uint16_t* up,
                                                                                const uint16_t* row,
                                                                                const uint16_t* down, int x) {
    const __m512i v = _mm512_loadu_si512(row + x);
    __mmask32 notBelow = ~__mmask32(0), seen = 0, twice = 0;
    for (const uint16_t* r : {up, row, down})
        for (int dx = -1; dx <= 1; dx++) {
            if (r == row && dx == 0) continue;
            const __m512i n = _mm512_loadu_si512(r + x + dx);
            const __mmask32 level = _mm512_cmpeq_epi16_mask(n, v);
            notBelow &= _mm512_cmpge_epu16_mask(n, v);
            twice |= seen & level;
            seen |= level;
        }
    return notBelow & ~twice;
}

// The candidate scan of one band of rows of G (see LensGridFind): a pixel
// whose eight neighbours are all >= it and at least seven > it, accepted by
// CheckBlip on the grey image and by InteRgn on G. Reads only; each band
// writes its own list.
class SpotScanTask : public ParallelTask {
public:
    static constexpr int kBandRows = 16;

    SpotScanTask(BWImage* G, BWImage* grey, BWImage* ring, int rx, int ry, int w, int h, bool plain)
        : G(G), grey(grey), ring(ring), rx(rx), ry(ry), w(w), h(h), plain(plain), found(size_t(Bands())) {}

    int Bands() const {
        const int rows = G->height - 2 * ry;
        return rows > 0 ? (rows + kBandRows - 1) / kBandRows : 0;
    }

    void Run(int first, int count, int) override {
        for (int band = first; band < first + count; band++) {
            const int y0 = ry + band * kBandRows, y1 = std::min(G->height - ry, y0 + kBandRows);
            for (int y = y0; y < y1; y++) ScanRow(y, found[size_t(band)]);
        }
    }

    void ScanRow(int y, std::vector<GridCorner>& out) const {
        const int W = G->width, stride = G->stride;
        // rx, ry >= 2 (the filter sizes are at least 3), so the eight
        // neighbours read below stay inside G.
        const uint16_t* up = G->pixels + size_t(y - 1) * stride;
        const uint16_t* row = G->pixels + size_t(y) * stride;
        const uint16_t* down = G->pixels + size_t(y + 1) * stride;
        int x = rx;
        if (!plain && KernelsUseAVX512()) {
            // Thirty-two at a time, the plain test only where the block's
            // condition holds, in order; the SSE blocks then the rest.
            for (const int last = W - rx; x + 32 <= last; x += 32)
                for (uint32_t m = SpotBlock512(up, row, down, x); m; m &= m - 1)
                    TestPixel(x + __builtin_ctz(m), y, up, row, down, out);
        }
        if (!plain) {
            // Eight pixels at a time: the plain test's condition (no
            // neighbour below, at least seven above) for all eight, and the
            // plain test itself, pixel by pixel in order, only in a block
            // where some pixel meets it; in most blocks none does.
            const int last = W - rx;
            for (; x + 8 <= last; x += 8) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
                __m128i notBelow = _mm_set1_epi16(-1), above = _mm_setzero_si128();
                for (const uint16_t* r : {up, row, down})
                    for (int dx = -1; dx <= 1; dx++) {
                        if (r == row && dx == 0) continue;
                        const __m128i n = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + x + dx));
                        // Unsigned: n >= v when min(n, v) is v; n > v when
                        // besides n is not v.
                        const __m128i ge = _mm_cmpeq_epi16(_mm_min_epu16(n, v), v);
                        notBelow = _mm_and_si128(notBelow, ge);
                        above = _mm_sub_epi16(above, _mm_andnot_si128(_mm_cmpeq_epi16(n, v), ge));
                    }
                const __m128i maybe = _mm_and_si128(notBelow, _mm_cmpgt_epi16(above, _mm_set1_epi16(6)));
                if (_mm_movemask_epi8(maybe) == 0) continue;
                for (int k = 0; k < 8; k++) TestPixel(x + k, y, up, row, down, out);
            }
        }
        for (; x < W - rx; x++) TestPixel(x, y, up, row, down, out);
    }

    void TestPixel(int x, int y, const uint16_t* up, const uint16_t* row, const uint16_t* down,
                   std::vector<GridCorner>& out) const {
        const int v = row[x];
        // Most pixels have a lower neighbour to the side: out at once.
        if (row[x - 1] < v || row[x + 1] < v) return;
        const int around[8] = {up[x - 1],  up[x],       up[x + 1], row[x - 1],
                               row[x + 1], down[x - 1], down[x],   down[x + 1]};
        int above = 0, below = 0;
        for (int k : around) {
            below += k < v;
            above += k > v;
        }
        if (below || above < 7) return;
        // Both must accept; the peak fit on 25 samples goes first as it is
        // far cheaper than the ring's sum (both only read).
        int score = 0;
        FPoint fit;
        if (!InteRgn(row + x, x, y, G->stride, G->width, G->height, fit) ||
            !BlipAccess::CheckBlip(v, grey, x, y, ring, &score))
            return;
        GridCorner c;
        c.u = static_cast<float>(2 * (x + 0.5) / w - 1);
        c.v = static_cast<float>(2 * (y + 0.5) / h - 1);
        c.strength = static_cast<uint16_t>(std::min(score, 65535));
        out.push_back(c);
    }

    BWImage* G;
    BWImage* grey;
    BWImage* ring;
    int rx, ry, w, h;
    bool plain;
    std::vector<std::vector<GridCorner>> found;
};

// Copies the corner image into the 16-bit grey image, rows on the pool.
class CornerCopyTask : public ParallelTask {
public:
    CornerCopyTask(ImgBuffer* corners, BWImage* grey) : corners(corners), grey(grey) {}
    void Run(int first, int count, int) override {
        for (int y = first; y < first + count; y++) {
            uint16_t* row = grey->pixels + size_t(y) * grey->stride;
            corners->GetMonoPix(0, y, grey->width, row);
            std::memset(row + grey->width, 0, sizeof(uint16_t) * size_t(grey->stride - grey->width));
        }
    }
    ImgBuffer* corners;
    BWImage* grey;
};

// Bands of PooledGaussFilter: band b is output rows vh + b * rows on, each
// filtered from a strip of the image (a view of its rows, no copy) reaching
// vh rows beyond the band on either side.
class GaussBandTask : public ParallelTask {
public:
    GaussBandTask(BWImage* in, BWImage* out, int hsize, int vsize, int wide, int vh, int rows)
        : in(in), out(out), hsize(hsize), vsize(vsize), wide(wide), vh(vh), rows(rows) {}

    void Run(int first, int count, int) override {
        const int last = in->height - vh;
        for (int b = first; b < first + count; b++) {
            const int y0 = vh + b * rows, y1 = std::min(last, y0 + rows);
            BWImage strip;
            strip.width = in->width;
            strip.height = y1 - y0 + 2 * vh;
            strip.stride = in->stride;
            strip.pixels = in->pixels + size_t(y0 - vh) * size_t(in->stride);
            BWImage* g = BlipAccess::GaussFilter(&strip, hsize, vsize, wide, nullptr);
            if (!g || g->stride != out->stride) {
                FreeBWImage(g);
                failed.store(1, std::memory_order_relaxed);
                continue;
            }
            // Whole rows, stride included: the filter zeroes what it does not reach.
            for (int y = y0; y < y1; y++)
                std::memcpy(out->pixels + size_t(y) * size_t(out->stride),
                            g->pixels + size_t(y - y0 + vh) * size_t(g->stride),
                            sizeof(uint16_t) * size_t(out->stride));
            FreeBWImage(g);
        }
    }

    BWImage* in;
    BWImage* out;
    int hsize, vsize, wide, vh, rows;
    std::atomic<int> failed{0};
};

void FindLog(const char* format, int value) {
    char text[160];
    std::snprintf(text, sizeof text, format, value);
    if (loggia) loggia->ReportError(text);
}

}  // namespace

BWImage* PooledGaussFilter(BWImage* image, int hsize, int vsize, int wide) {
    constexpr int kBandRows = 32;  // the fewest rows a band
    const int threads = task_server ? task_server->Threads() : 0;
    int h = hsize, v = vsize;
    uint16_t* hc = image ? BlipAccess::GaussCoef(h, wide) : nullptr;
    uint16_t* vc = hc ? BlipAccess::GaussCoef(v, wide) : nullptr;
    _aligned_free(hc);
    _aligned_free(vc);
    const int vh = v / 2;
    // Too small to be worth the bands, or a size the filter refuses (it then
    // says why itself): the whole frame at once.
    if (threads <= 0 || !vc || image->width < h || image->stride < image->width ||
        image->height - 2 * vh < 2 * kBandRows)
        return BlipAccess::GaussFilter(image, hsize, vsize, wide, nullptr);
    // The bands write their rows whole; the vh rows at either end that the
    // kernel does not reach are zeros, as the whole-frame filter leaves them.
    BWImage* out = NewBWImageToFill(image->width, image->height);
    if (!out) return BlipAccess::GaussFilter(image, hsize, vsize, wide, nullptr);
    std::memset(out->pixels, 0, sizeof(uint16_t) * size_t(out->stride) * size_t(vh));
    std::memset(out->pixels + size_t(image->height - vh) * size_t(out->stride), 0,
                sizeof(uint16_t) * size_t(out->stride) * size_t(vh));
    // One band a worker where the frame is tall enough: each band filters
    // across the 2 vh rows beyond it again, so fewer, taller bands do less
    // work in all (measured faster than 32-row bands on a 1080-row frame).
    const int bandRows = std::max(kBandRows, (image->height - 2 * vh + threads - 1) / threads);
    const int bands = (image->height - 2 * vh + bandRows - 1) / bandRows;
    GaussBandTask task(image, out, hsize, vsize, wide, vh, bandRows);
    task_server->Run(&task, 0, bands, 1);
    if (task.failed.load()) {
        FreeBWImage(out);
        return BlipAccess::GaussFilter(image, hsize, vsize, wide, nullptr);
    }
    return out;
}

BWImage* CornerImageTo16(ImgBuffer* corners) {
    BWImage* grey = corners ? NewBWImageToFill(corners->Wid(), corners->Hei()) : nullptr;
    if (!grey) return nullptr;
    CornerCopyTask copy(corners, grey);
    if (task_server)
        task_server->Run(&copy, 0, grey->height, 16);
    else
        copy.Run(0, grey->height, 0);
    return grey;
}

std::vector<GridCorner> ScanGridSpots(BWImage* G, BWImage* grey, BWImage* ring, int rx, int ry, int w, int h,
                                      bool plain) {
    // Bands of rows on the pool, each band's candidates in scan order, then
    // the bands in order: the same array as one scan of the whole frame.
    SpotScanTask scan(G, grey, ring, rx, ry, w, h, plain);
    const int bands = scan.Bands();
    if (task_server && task_server->Threads() > 0 && bands > 1)
        task_server->Run(&scan, 0, bands, 1);
    else
        scan.Run(0, bands, 0);
    std::vector<GridCorner> candidates;
    for (const std::vector<GridCorner>& band : scan.found)
        for (const GridCorner& c : band) AddCorner(candidates, c);
    return candidates;
}

int CvxI::LensGridFind(Pint object, int frame, int checkerboard) {
    if (object < 0 || object >= NObj()) {
        FindLog("LensGridFind: there is no object %d", object);
        return 0;
    }
    const ShInt shot = GetObjShot(object);
    int w = 0, h = 0;
    if (shot >= 0) GetDim(shot, w, h);
    if (shot < 0 || w <= 0 || h <= 0) {
        FindLog("LensGridFind: object %d has no shot with an image size", object);
        return 0;
    }
    const double aspect = GetShotAspect(shot);
    const double pa = GetShotPixAspect(shot);

    BWImage* grey = nullptr;
    int wide = Get16BitOutShot(shot);
    if (checkerboard) {
        ImgBuffer* image = BorrowImage(shot, frame, 0);
        grey = image ? CheckeredCorners16(image, 4.0, aspect) : nullptr;
        if (image) image->OptRelease();
        // The corner image spans the full 16-bit range.
        wide = 1;
    } else {
        grey = GetBWImage(shot, frame);
    }
    if (!grey) {
        FindLog("LensGridFind: frame %d has no image", frame);
        return 0;
    }

    const int b = static_cast<int>(std::lround(w * 12.0 / 1920));
    const int sx = std::max(3, b | 1);
    const int sy = std::max(3, static_cast<int>(std::lround((b | 1) / pa)) | 1);
    BWImage* G = PooledGaussFilter(grey, sx, sy, wide);
    const int rx = (sx - 1) + (sx - 1) / 4, ry = (sy - 1) + (sy - 1) / 4;
    BWImage* ring = BlipAccess::MakeRingKernel(2 * rx + 1, 2 * ry + 1);
    if (!G || !ring) {
        FindLog("LensGridFind: frame %d could not be filtered", frame);
        FreeBWImage(ring);
        FreeBWImage(G);
        FreeBWImage(grey);
        return 0;
    }

    std::vector<GridCorner> candidates = ScanGridSpots(G, grey, ring, rx, ry, w, h);
    FreeBWImage(ring);
    FreeBWImage(G);
    FreeBWImage(grey);

    const double tv = 4.0 / h, tu = 4.0 * pa / h;
    MergeGridCorners(candidates, tu, tv, nullptr);

    return MakeGridTrackers(*this, object, frame, candidates, b, w, tu, tv);
}

TkInt NewGridTracker(CvxI& app, Pint object, int frame, const GridCorner& c, int b, int w, bool plain) {
    const TkInt t = app.NewTracker(object);
    if (t < 0) return t;
    const PoinT p(c.u, c.v);
    std::optional<UndoSuspender> inside;
    if (!plain) inside.emplace(&app);
    app.SetTrackerType(t, kTrackerSymmetric);
    app.SetTrackerSizeAspect(t, frame, 2.0 * b / w, 1.0);
    app.SetTrackerSearch(t, frame, PoinT(0.015, 0.02));
    app.SetTrackerEnable(t, frame, 1);
    app.SetTrackerKey(t, frame, p, 0);
    app.SetTrackerHistory(t, frame, 15, p, 0, 0);
    return t;
}

int MakeGridTrackers(CvxI& app, Pint object, int frame, const std::vector<GridCorner>& candidates, int b,
                     int w, double tu, double tv, bool plain) {
    app.ClearSelection();
    std::vector<TkInt> made;
    std::vector<GridCorner> kept;
    // made[i] is candidate from[i] of those with a tracker due.
    std::vector<int> from;
    std::vector<const GridCorner*> due;
    for (const GridCorner& c : candidates)
        if (c.strength > 2559) due.push_back(&c);
    auto make = [&](int j) {
        const GridCorner& c = *due[size_t(j)];
        const TkInt t = NewGridTracker(app, object, frame, c, b, w, plain);
        if (t < 0) return false;
        if (made.size() == made.capacity())
            made.reserve(made.size() + std::max<size_t>(100, 3 * made.size() / 8));
        made.push_back(t);
        if (kept.size() == kept.capacity()) kept.reserve(kept.size() + (3 * kept.size() + 32) / 8);
        GridCorner k = c;
        k.tracker = app.GetTrackerID(t);
        kept.push_back(k);
        from.push_back(j);
        return true;
    };
    const int threads = task_server ? task_server->Threads() : 0;
    // Every new tracker is refined at the one frame: borrowed once for all.
    std::optional<RefineFrame> held;
    if (!plain && !due.empty()) held.emplace(app, app.GetObjShot(object), frame);
    // Not plain, on a pool: the trackers all have the first one's settings,
    // so once it is made the candidates are refined from those on the
    // workers, reading nothing of the scene, while this thread makes the
    // rest (the scene is changed here alone, as ever).
    std::optional<RefineSettings> settings;
    std::optional<LGFindTask> early;
    const std::vector<TkInt> none;
    std::vector<PoinT> dueStarts;
    int first = 0;  // the first due candidate refined early
    {
        // The trackers made as one run (plain: each on its own), and their
        // settings written without records: the trackers are new in this
        // undo step, whose record of each new table undoes it whole.
        std::optional<TrackerMaking> making;
        if (!plain) making.emplace(app);
        int j = 0;
        if (!plain && threads > 0 && held) {
            while (j < int(due.size()) && !make(j++)) {
            }
            if (!made.empty()) {
                settings = app.RefineSettingsOf(made[0], frame, 3.0);
                first = from[0];
                for (size_t d = size_t(first); d < due.size(); d++)
                    dueStarts.push_back(PoinT(due[d]->u, due[d]->v));
                early.emplace(&app, none, frame, &*held, &dueStarts, &*settings);
            }
        }
        auto makeRest = [&] {
            for (; j < int(due.size()); j++) make(j);
        };
        if (early)
            task_server->RunBeside(&*early, 0, int(dueStarts.size()), 1, makeRest);
        else
            makeRest();
    }

    const int n = static_cast<int>(made.size());
    // A new tracker reads back at the frame the float history just written
    // from the candidate's float position, no offset active: that position.
    std::vector<PoinT> starts;
    if (!plain) {
        starts.reserve(kept.size());
        for (const GridCorner& c : kept) starts.push_back(PoinT(c.u, c.v));
    }
    LGFindTask task(&app, made, frame, held ? &*held : nullptr, plain ? nullptr : &starts);
    // The early results in made order; those that needed the scene are
    // refined below with their trackers, as the rest are without the early run.
    std::vector<TkInt> redo;
    std::vector<int> redoAt;
    if (early) {
        for (int i = 0; i < n; i++) {
            const size_t e = size_t(from[size_t(i)] - first);
            if (early->refined[e] == LGFindTask::kRedo) {
                redo.push_back(made[size_t(i)]);
                redoAt.push_back(i);
                continue;
            }
            task.refined[size_t(i)] = early->refined[e];
            task.positions[size_t(i)] = early->positions[e];
            task.scores[size_t(i)] = early->scores[e];
        }
    }
    auto refine = [&](LGFindTask& t, int count) {
        if (count <= 0) return;
        const int32_t savedPlain = app.plainRefine;
        if (plain) app.plainRefine = 1;
        // One tracker a claim: a refinement costs tens of microseconds, a
        // claim far less, and runs of n / 4T left workers idle at the end.
        // Each tracker's result is its own, whoever takes it.
        if (threads > 0)
            task_server->Run(&t, 0, count,
                             plain ? std::max(1, (count + 4 * threads - 1) / (4 * threads)) : 1);
        else
            t.Run(0, count, 0);
        app.plainRefine = savedPlain;
    };
    if (!early) {
        refine(task, n);
    } else if (!redo.empty()) {
        std::vector<PoinT> redoStarts;
        for (int i : redoAt) redoStarts.push_back(starts[size_t(i)]);
        LGFindTask again(&app, redo, frame, &*held, &redoStarts);
        refine(again, int(redo.size()));
        for (size_t k = 0; k < redo.size(); k++) {
            const size_t i = size_t(redoAt[k]);
            task.refined[i] = again.refined[k];
            task.positions[i] = again.positions[k];
            task.scores[i] = again.scores[k];
        }
    }
    {
        std::optional<UndoSuspender> inside;
        if (!plain) inside.emplace(&app);
        for (int i = 0; i < n; i++) {
            if (!task.refined[i]) continue;
            const TkInt t = made[i];
            const int outcome = app.GetTrackerOutcome(t, frame);
            app.SetTrackerKey(t, frame, task.positions[i], 0);
            app.SetTrackerHistory(t, frame, outcome, task.positions[i], task.scores[i], 0);
        }
    }
    // Kept candidate i is tracker made[i]: nothing was added or removed since,
    // so the trackers need not be looked up by id, and each reads back the
    // float history written last, its refined position or the candidate's own
    // (plain: looked up and read).
    for (size_t i = 0; i < kept.size(); i++) {
        GridCorner& c = kept[i];
        if (!plain) {
            if (task.refined[i]) {
                c.u = static_cast<float>(task.positions[i].x);
                c.v = static_cast<float>(task.positions[i].y);
            }
            continue;
        }
        const PoinT p = app.GetTrackerPos(app.GetTrackerByID(c.tracker), frame, 0);
        c.u = static_cast<float>(p.x);
        c.v = static_cast<float>(p.y);
    }
    std::vector<std::pair<RUID, TkInt>> byId;
    if (!plain) {
        byId.reserve(kept.size());
        for (size_t i = 0; i < kept.size(); i++) byId.emplace_back(kept[i].tracker, made[i]);
        std::sort(byId.begin(), byId.end());
    }
    auto trackerOf = [&](RUID id) {
        if (plain) return app.GetTrackerByID(id);
        auto at = std::lower_bound(byId.begin(), byId.end(), std::make_pair(id, TkInt(-1)));
        return at != byId.end() && at->first == id ? at->second : app.GetTrackerByID(id);
    };

    std::vector<GridCorner> duplicates;
    MergeGridCorners(kept, tu, tv, &duplicates);
    for (const GridCorner& c : duplicates) app.SetSelected(trackerOf(c.tracker), 1);
    if (!duplicates.empty()) app.DeleteSelectedTrackers(nullptr);
    return static_cast<int>(kept.size());
}
