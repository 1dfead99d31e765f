// The stages of the pattern search: the 8-bit whole-pixel stage, the 16-bit
// fine-grid stage, their chaining, the refinement of spot trackers, the edge
// test and clearing a frame.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/images/img_buffer.h"
#include "engine/images/shot_cache.h"
#include "engine/images/sub_images.h"
#include "engine/images/tracker_images.h"
#include "engine/platform/loggia.h"
#include "engine/platform/placeholders.h"
#include "engine/prep/resample_filters.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/mf_image.h"
#include "engine/trackers/pattern_bulk_cache.h"
#include "engine/trackers/pattern_geometry.h"
#include "engine/trackers/refine_frame.h"
#include "engine/trackers/sym_search.h"

namespace {

RecT RectOf(const LowImage* image) { return RecT{image->left, image->top, image->right, image->bottom}; }
RecT RectOf(const SubImage* image) { return RecT{image->left, image->top, image->right, image->bottom}; }

void ReportUnavailable(const char* what) {
    if (!loggia) return;
    char text[160];
    std::snprintf(text, sizeof text, "%s is not available in this build; the tracker is not found.", what);
    loggia->ReportLogged(text);
}

// RefineTracker's symmetric search on a grey frame at factor 4 or 8 with
// the linear filter and the image's own channel: the fine values straight
// from the frame's window, one a sample (RezFillGreyBilinear), searched as
// HighSearchSym searches grey windows. -1 when the window is not such (the
// caller then fills and searches it the general way, from window, which it
// then owns; otherwise the window is freed).
int RefineSymGrey(CvxI& app, ShInt shot, int frame, const RecT& rect, int W, int H, int r, int channel,
                  int filter, const RecT& pattern, const RefineFrame* held, bool sceneFree, SubImage*& window,
                  PoinT& at, double& fom) {
    window = nullptr;
    if ((r != 4 && r != 8) || filter == 1 || filter == 2 || filter == 3 || (channel != 0 && channel != 5))
        return -1;
    const RezKind kind = r == 8 ? kRezLinear8 : kRezLinear4;
    const int ws = rect.right - rect.left, hs = rect.bottom - rect.top;
    const int wp = pattern.Width(), hp = pattern.Height();
    if (!RezRequestValid(kind, rect, r, W, H) || int64_t(wp) * ((hp + 1) / 2) > kSymGreyMaxCells) return -1;
    RecT from = RezWindow(kind, rect, r, W, H);
    ImgBuffer* image = held ? held->For(shot, frame) : nullptr;
    if (!image && sceneFree) return -1;
    window =
        image ? ShotCache::CutSubImage(image, held->Parity(), &from) : app.GetSubImage(shot, frame, &from);
    // The fill writes every value; only the 16 the search may read past the
    // last are cleared.
    thread_local std::vector<uint16_t> values;
    const size_t n = size_t(ws) * size_t(hs);
    values.resize(n + 16);
    std::fill(values.begin() + ptrdiff_t(n), values.end(), uint16_t(0));
    if (!window || !RezFillGreyBilinear(window, rect, r, W, H, values.data())) return -1;
    FreeSubImage(window);
    window = nullptr;
    return SymGreySearchOrdered(values.data(), ws, hs, wp, hp, at, fom);
}

// A window edge in whole samples of a grid whose samples run from lo to hi:
// a finite but wild prediction or extent puts it anywhere, and past one
// sample beyond either end the window is empty all the same, so it is held
// there before it becomes an int.
int WindowEdge(double v, double lo, double hi) { return static_cast<int>(std::clamp(v, lo - 1, hi + 1)); }

}  // namespace

int LowWindowOf(const TrackerImpArgs& a, LowWindow& w) {
    const int W = a.width, H = a.height;
    if (W <= 0 || H <= 0) return 0;
    const double px = PixelFromU(a.predPos.x, W), py = PixelFromU(a.predPos.y, H);
    const double hx = a.halfSize.x * W / 2, hy = a.halfSize.y * H / 2;
    const double fx = Rint(hx), fy = Rint(hy);
    const double mx = a.halfSearch.x * W / 2, my = a.halfSearch.y * H / 2;
    if (!std::isfinite(px + py + hx + hy + mx + my)) return 0;
    // A pattern wider than the frame cannot fit at the reference frame.
    if (std::fabs(fx) > W || std::fabs(fy) > H) return 0;
    // The last column and row are never part of a search window.
    w.search.left = WindowEdge(std::max(0.0, Rint(px - fx - mx)), 0, W - 1);
    w.search.right = WindowEdge(std::min(W - 1.0, Rint(px + fx + mx)), 0, W - 1);
    w.search.top = WindowEdge(std::max(0.0, Rint(py - fy - my)), 0, H - 1);
    w.search.bottom = WindowEdge(std::min(H - 1.0, Rint(py + fy + my)), 0, H - 1);
    const int Pw = 2 * static_cast<int>(fx) + 1, Ph = 2 * static_cast<int>(fy) + 1;
    if (Pw < 1 || Ph < 1) return 0;
    if (w.search.right - Pw < w.search.left || w.search.bottom - Ph < w.search.top) return 0;
    w.rx = PixelFromU(a.refPos.x, W);
    w.ry = PixelFromU(a.refPos.y, H);
    if (!std::isfinite(w.rx + w.ry)) return 0;
    const double p0x = Rint(w.rx - hx), p0y = Rint(w.ry - hy);
    if (p0x < 0 || p0y < 0 || p0x + Pw >= W || p0y + Ph >= H) return 0;
    w.pattern = RecT{static_cast<int>(p0x), static_cast<int>(p0y), static_cast<int>(p0x) + Pw,
                     static_cast<int>(p0y) + Ph};
    return 1;
}

int FineWindowOf(const TrackerImpArgs& a, double shrink, FineWindow& w) {
    const int W = a.width, H = a.height, r = ServedHiRez(a.hiRez);
    if (W <= 0 || H <= 0) return 0;
    const int Xmax = r * (W - 1), Ymax = r * (H - 1);
    const double hx = a.halfSize.x * r * W / 2 * shrink, hy = a.halfSize.y * r * H / 2 * shrink;
    const double fx = Rint(hx), fy = Rint(hy);
    const double mx = a.halfSearch.x * r * W / 2, my = a.halfSearch.y * r * H / 2;
    const double px = FineFromU(a.predPos.x, W, r), py = FineFromU(a.predPos.y, H, r);
    if (!std::isfinite(px + py + hx + hy + mx + my)) return 0;
    if (std::fabs(fx) > Xmax + 1 || std::fabs(fy) > Ymax + 1) return 0;
    w.search.left = WindowEdge(std::max(0.0, Rint(px - fx - mx)), 0, Xmax);
    w.search.right = WindowEdge(std::min(double(Xmax), Rint(px + fx + mx)), 0, Xmax);
    w.search.top = WindowEdge(std::max(0.0, Rint(py - fy - my)), 0, Ymax);
    w.search.bottom = WindowEdge(std::min(double(Ymax), Rint(py + fy + my)), 0, Ymax);
    w.fx = static_cast<int>(fx);
    w.fy = static_cast<int>(fy);
    const int Pw = 2 * w.fx + 1, Ph = 2 * w.fy + 1;
    if (Pw < 1 || Ph < 1) return 0;
    if (w.search.right - Pw < w.search.left || w.search.bottom - Ph < w.search.top) return 0;
    w.rx = FineFromU(a.refPos.x, W, r);
    w.ry = FineFromU(a.refPos.y, H, r);
    if (!std::isfinite(w.rx + w.ry)) return 0;
    const double K = Rint(w.rx - hx), M = Rint(w.ry - hy);
    if (K < 0 || M < 0 || K + Pw > Xmax || M + Ph > Ymax) return 0;
    w.pattern =
        RecT{static_cast<int>(K), static_cast<int>(M), static_cast<int>(K) + Pw, static_cast<int>(M) + Ph};
    return 1;
}

SubImage* FetchRezImage(CvxI& app, ShInt shot, int frame, const RecT& rect, int W, int H, SubImage* reuse) {
    RecT r = rect;
    const int factor = ServedHiRez(app.GetShotHiRez(shot));
    // The filtered kinds read the kernel tables; building them is once only.
    BuildAllFilters();
    // The resampled kinds leave a record they could not fill with the
    // caller; the plain window frees it.
    if (factor == 4 || factor == 8) {
        SubImage* out = app.GetRezImage(shot, frame, r, W, H, reuse);
        if (!out) FreeSubImage(reuse);
        return out;
    }
    // Without a finer grid the window is the plain one, whatever filter the
    // shot names: the filtered kinds refuse other factors.
    FreeSubImage(reuse);
    return app.GetSubImage(shot, frame, &r);
}

TrackerCache* TrackerAccess::SearchCache(const TrackerImpArgs& args) {
    if (args.tracker < 0 || args.tracker >= trackerCaches.Count()) return nullptr;
    if (args.pass < 0 || args.pass >= TrackerCache::kSlots) return nullptr;
    return trackerCaches[args.tracker];
}

int TrackerAccess::RunLow(const TrackerImpArgs& args, PoinT& pos, double& fom) {
    LowWindow w;
    if (!LowWindowOf(args, w)) return 0;
    TrackerCache* tc = SearchCache(args);
    if (!tc) return 0;
    const int slot = args.pass;
    LowImage*& pattern = tc->lowPattern[slot];
    if (tc->lowRefFrame[slot] != args.refFrame || !pattern || RectOf(pattern) != w.pattern ||
        tc->lowChannel[slot] != args.channel) {
        FreeLowImage(pattern);
        pattern = LowImgChan(App().GetLowImage(args.shot, args.refFrame, &w.pattern, nullptr), args.channel);
        tc->lowRefFrame[slot] = args.refFrame;
        tc->lowChannel[slot] = args.channel;
        // The float pattern shares the frame and channel fields: drop it so
        // that they never vouch for a pattern of another frame.
        FreeMFImage(tc->liLowPattern[slot]);
        tc->liLowPattern[slot] = nullptr;
    }
    if (!pattern) return 0;
    LowImage* search = LowImgChan(App().GetLowImage(args.shot, args.frame, &w.search, nullptr), args.channel);
    if (!search) return 0;
    PoinT at;
    double m = 0;
    const int code = LowSearch(search, pattern, at, m);
    if (code) {
        const double x = w.search.left + at.x + (w.rx - w.pattern.left);
        const double y = w.search.top + at.y + (w.ry - w.pattern.top);
        pos = PoinT(UFromPixel(x, args.width), UFromPixel(y, args.height));
        fom = m;
    }
    FreeLowImage(search);
    return code;
}

int TrackerAccess::RunHigh(const TrackerImpArgs& args, PoinT& pos, double& fom) {
    const int type = args.type;
    if (type < kTrackerPattern || type > kTrackerSymmetric) return 0;
    const bool spot = type == kTrackerBlackSpot || type == kTrackerWhiteSpot;
    FineWindow w;
    if (!FineWindowOf(args, spot ? 0.6 : 1.0, w)) return 0;
    TrackerCache* tc = SearchCache(args);
    if (!tc) return 0;
    const int slot = args.pass;
    const PoinT offset =
        type == kTrackerPattern ? PoinT(w.rx - w.pattern.left, w.ry - w.pattern.top) : PoinT(w.fx, w.fy);
    SubImage*& pattern = tc->highPattern[slot];
    if (tc->highRefFrame[slot] != args.refFrame || !pattern || RectOf(pattern) != w.pattern ||
        tc->highChannel[slot] != args.channel) {
        SubImage* old = pattern;
        pattern = nullptr;
        pattern = SubImgChan(
            FetchRezImage(App(), args.shot, args.refFrame, w.pattern, args.width, args.height, old),
            args.channel);
        tc->highRefFrame[slot] = args.refFrame;
        tc->highChannel[slot] = args.channel;
        FreeMFImage(tc->liHighPattern[slot]);
        tc->liHighPattern[slot] = nullptr;
    }
    if (!pattern) return 0;
    SubImage* spare = nullptr;
    if (args.bulk) std::swap(spare, args.bulk->spare);
    SubImage* search = SubImgChan(
        FetchRezImage(App(), args.shot, args.frame, w.search, args.width, args.height, spare), args.channel);
    if (!search) return 0;
    PoinT at;
    double m = 0;
    int code = 0;
    switch (type) {
        case kTrackerPattern:
            code = HighSearch(search, pattern, at, m);
            break;
        case kTrackerBlackSpot:
            code = HighSearchBW(search, w.pattern, at, m, 1.0, tc);
            break;
        case kTrackerWhiteSpot:
            code = HighSearchBW(search, w.pattern, at, m, -1.0, tc);
            break;
        default:
            code = HighSearchSym(search, w.pattern, at, m);
            break;
    }
    if (code) {
        const int r = ServedHiRez(args.hiRez);
        pos = PoinT(UFromFine(w.search.left + at.x + offset.x, args.width, r),
                    UFromFine(w.search.top + at.y + offset.y, args.height, r));
        fom = m;
    }
    if (args.bulk && !args.bulk->spare)
        args.bulk->spare = search;
    else
        FreeSubImage(search);
    return code;
}

int TrackerAccess::RunMulti(const TrackerImpArgs& args, PoinT& pos, double& fom) {
    // Planar trackers are tracked by the planar tracker, not searched here.
    if (args.type == kTrackerPlanar) return 0;
    const bool li = args.lightInvariant && args.type == kTrackerPattern;
    MFImage* lowImage = nullptr;
    PoinT lowPos;
    double lowFom = 0;
    const int lowCode = li ? LIRunLow(args, lowPos, lowFom, lowImage) : RunLow(args, lowPos, lowFom);
    if (lowCode <= 0) {
        FreeMFImage(lowImage);
        return 0;
    }
    const int r = ServedHiRez(args.hiRez);
    if (r == 1 && args.type == kTrackerPattern) {
        pos = lowPos;
        fom = lowFom;
        FreeMFImage(lowImage);
        return 1;
    }
    TrackerImpArgs hi = args;
    hi.predPos = lowPos;
    // About 2r - 1 fine samples each way.
    hi.halfSearch =
        PoinT(2.0 * (2 * r - 1) / (double(r) * args.width), 2.0 * (2 * r - 1) / (double(r) * args.height));
    PoinT highPos;
    double highFom = 0;
    auto high = [&]() {
        if (args.type == kTrackerNeural) return NNRunHigh(hi, highPos, highFom, lowImage);
        if (li) return LIRunHigh(hi, highPos, highFom, lowImage);
        return RunHigh(hi, highPos, highFom);
    };
    int code = high();
    if (code == kSearchBorder) {
        hi.halfSearch = PoinT(2 * hi.halfSearch.x, 2 * hi.halfSearch.y);
        code = high();
    }
    // A stage that is not available writes no position: nothing was found.
    if (code < 0) {
        if (code == kNotInThisBuild) ReportUnavailable("Neural-match tracking");
        code = 0;
    }
    if (code > 0) {
        pos = highPos;
        fom = highFom;
    }
    FreeMFImage(lowImage);
    return code;
}

RefineFrame::RefineFrame(CvxI& app, ShInt shot, int frame) : shot(shot), frame(frame) {
    ShotCache* cache = app.GetShotCache(shot);
    if (!cache) return;
    image = cache->BorrowImage(frame, 0);
    if (image) parity = cache->KeptParity(frame);
}

RefineFrame::~RefineFrame() {
    if (image) image->OptRelease();
}

int TrackerAccess::RefineTracker(TkInt t, int frame, double searchPixels, PoinT& pos, double& fom,
                                 const RefineFrame* held) {
    return RefineWith(RefineSettingsOf(t, frame, searchPixels), t, frame, searchPixels, pos, fom, held,
                      false);
}

RefineSettings TrackerAccess::RefineSettingsOf(TkInt t, int frame, double searchPixels) {
    RefineSettings s;
    s.type = GetTrackerType(t);
    // Pattern trackers are not refined; planar ones are not searched here.
    if (s.type < kTrackerBlackSpot || s.type > kTrackerSymmetric) return s;
    s.shot = GetTrackerShot(t);
    App().GetDim(s.shot, s.W, s.H);
    s.r = ServedHiRez(App().GetShotHiRez(s.shot));
    if (s.W <= 0 || s.H <= 0) return s;
    s.size = GetTrackerSizeUV(t, frame);
    if (searchPixels < 0) s.search = GetTrackerSearch(t, frame);
    s.channel = GetPlanarChannel(t);
    s.filter = App().GetShotSupvFilterType(s.shot);
    return s;
}

int TrackerAccess::RefineWith(const RefineSettings& s, TkInt t, int frame, double searchPixels, PoinT& pos,
                              double& fom, const RefineFrame* held, bool sceneFree) {
    const int type = s.type;
    if (type == kTrackerNeural) {
        if (sceneFree) return -1;
        // Not available here (-99, nothing written): a failure, never a position.
        const int code = NNRefineTracker(t, frame, searchPixels, pos, fom);
        if (code == kNotInThisBuild) ReportUnavailable("Neural-match refinement");
        return code > 0 ? code : 0;
    }
    // Pattern trackers are not refined; planar ones are not searched here.
    if (type < kTrackerBlackSpot || type > kTrackerSymmetric) return 0;
    const ShInt shot = s.shot;
    const int W = s.W, H = s.H, r = s.r;
    if (W <= 0 || H <= 0) return 0;
    const int Wr = FineGridSize(W, r), Hr = FineGridSize(H, r);
    const int Xmax = Wr - 1, Ymax = Hr - 1;
    const double cx = FineFromU(pos.x, W, r), cy = FineFromU(pos.y, H, r);
    const double shrink = type == kTrackerSymmetric ? 1.0 : 0.6;
    const PoinT size = s.size;
    const double hx = size.x * r * W / 2 * shrink, hy = size.y * r * H / 2 * shrink;
    const PoinT q = searchPixels >= 0 ? PoinT(2 * searchPixels / W, 2 * searchPixels / H) : s.search;
    const double fx = Rint(hx), fy = Rint(hy);
    const double qx = q.x * r * W / 2, qy = q.y * r * H / 2;
    if (!std::isfinite(cx + cy + hx + hy + qx + qy)) return 0;
    if (std::fabs(fx) > Wr || std::fabs(fy) > Hr) return 0;
    RecT rect;
    rect.top = WindowEdge(std::max(0.0, Rint(cy - fy - qy)), 0, Ymax);
    rect.bottom = WindowEdge(std::min(double(Ymax), Rint(cy + fy + qy)), 0, Ymax);
    rect.left = WindowEdge(std::max(0.0, Rint(cx - fx - qx)), 0, Xmax);
    rect.right = WindowEdge(std::min(double(Xmax), Rint(cx + fx + qx)), 0, Xmax);
    const int Pw = 2 * static_cast<int>(fx) + 1, Ph = 2 * static_cast<int>(fy) + 1;
    if (rect.right - Pw < rect.left || rect.bottom - Ph < rect.top) return 0;
    // The pattern must fit in the frame: tried at the middle of the grid.
    const double c0x = Wr / 2.0 - 0.5, c0y = Hr / 2.0 - 0.5;
    const double K = Rint(c0x - hx), M = Rint(c0y - hy);
    if (M + Ph >= Hr || K + Pw >= Wr || K < 0 || M < 0) return 0;
    const RecT pattern{static_cast<int>(K), static_cast<int>(M), static_cast<int>(K) + Pw,
                       static_cast<int>(M) + Ph};
    PoinT at;
    double m = 0;
    const int channel = s.channel;
    SubImage* window = nullptr;
    int code = type == kTrackerSymmetric && !plainRefine
                   ? RefineSymGrey(App(), shot, frame, rect, W, H, r, channel, s.filter, pattern, held,
                                   sceneFree, window, at, m)
                   : -1;
    if (code >= 0) {
        if (code) {
            pos = PoinT(UFromFine(rect.left + at.x + fx, W, r), UFromFine(rect.top + at.y + fy, H, r));
            fom = m;
        }
        return code;
    }
    if (sceneFree) {
        FreeSubImage(window);
        return -1;
    }
    SubImage* img = nullptr;
    if (window) {
        // The window fetched for the grey search, filled as FetchRezImage fills it.
        BuildAllFilters();
        img = RezFill(r == 8 ? kRezLinear8 : kRezLinear4, window, rect, r, W, H, nullptr);
    } else {
        img = FetchRezImage(App(), shot, frame, rect, W, H, nullptr);
    }
    img = SubImgChan(img, channel);
    if (!img) return 0;
    TrackerCache* tc = t >= 0 && t < trackerCaches.Count() ? trackerCaches[t] : nullptr;
    const double sign = type == kTrackerBlackSpot ? 1.0 : -1.0;
    code = type == kTrackerSymmetric ? HighSearchSym(img, pattern, at, m)
                                     : HighSearchBW(img, pattern, at, m, sign, tc);
    if (code) {
        // The mask and the symmetry are centred on sample (fx, fy) of the
        // window, whatever the parity of the grid.
        pos = PoinT(UFromFine(rect.left + at.x + fx, W, r), UFromFine(rect.top + at.y + fy, H, r));
        fom = m;
    }
    FreeSubImage(img);
    return code;
}

int PatternNearEdge(const PoinT& p, const PoinT& size, const DRect& roi, int W, int H) {
    return p.x - size.x < roi.left + 3.0 / W || p.x + size.x > roi.right - 3.0 / W ||
           p.y - size.y < roi.top + 3.0 / H || p.y + size.y > roi.bottom - 3.0 / H;
}

int TrackerAccess::NearCliff(TkInt t, int frame) {
    PoinT p;
    if (!SearchPos(t, frame, p) || !std::isfinite(p.x) || !std::isfinite(p.y)) return 0;
    if (GetTrackerOffsetActive(t, frame)) p = p - GetTrackerOffset(t, frame);
    const ShInt shot = GetTrackerShot(t);
    int W = 0, H = 0;
    App().GetDim(shot, W, H);
    if (W <= 0 || H <= 0) return 0;
    DRect roi;
    App().GetShotROI(shot, frame, roi);
    return PatternNearEdge(p, GetTrackerSizeUV(t, frame), roi, W, H);
}

void TrackerAccess::UnTrack(TkInt t, int frame) {
    MyLockGuard<MyCSLock> guard(trackLock);
    SetTrackerHistory(t, frame, 0, PoinT(0, 0), 0, 1);
}

int TrackerAccess::NNRunHigh(const TrackerImpArgs&, PoinT&, double&, MFImage*) { return kNotInThisBuild; }

int TrackerAccess::NNRefineTracker(TkInt, int, double, PoinT&, double&) { return kNotInThisBuild; }
