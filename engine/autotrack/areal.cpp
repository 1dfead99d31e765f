// The map builders of areal tracking and the golden trackers they defer to.
#include "engine/autotrack/areal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/autotrack/areal_kernels.h"
#include "engine/autotrack/blip_access.h"
#include "engine/images/tracker_images.h"
#include "engine/platform/loggia.h"
#include "engine/platform/rstring.h"
#include "engine/prefs/config_db.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"

namespace {

constexpr int kSearchX = ConfigCode("schx");
constexpr int kSearchY = ConfigCode("schy");
constexpr int kGridX = ConfigCode("xgrd");
constexpr int kGridY = ConfigCode("ygrd");
constexpr int kRefX = ConfigCode("refx");
constexpr int kRefY = ConfigCode("refy");
constexpr int kStereoConf = ConfigCode("ster");
constexpr int kDotStereoConf = ConfigCode("rdst");

// Grid of the area-matching mode.
constexpr int kAreaColumns = 10, kAreaRows = 5;

void Log(const char* text) {
    if (loggia) loggia->ReportLogged(text);
}

void FreeImage(LowImage* image) {
    if (!image) return;
    std::free(image->pixels);
    delete image;
}

}  // namespace

LowImage* BlipAccess::GetSerLowImage(ShInt shot, int frame, LowImage* into) {
    return App().GetLowImage(shot, frame, nullptr, into);
}

struct Areal::Plan {
    bool dot = false;  // large single-level patches
    int nx = 0, ny = 0;
    double sx = 0, sy = 0;      // search extents, normalised
    double refx = 0, refy = 0;  // template extents of the large patches
    double aspect = 1;
};

namespace {

// The configuration of the source shot's camera; 0 (no values) without one.
int CameraConf(CvxI* app, ShInt shot) {
    const Pint cam = app->GetShotCamera(shot);
    return cam >= 0 ? app->GetObjCoCoName(cam) : 0;
}

double PairAspect(CvxI* app, ShInt a, ShInt b) {
    return 0.5 * (app->GetShotAspect(a) + app->GetShotAspect(b));
}

// Exposure steps: a camera's automatic exposure scales a frame's grey levels
// by a few percent from one frame to the next. The absolute differences of
// the match see that over every flat area, where the best offset then lies
// wherever the shading of the search block best makes up the step (tens of
// pixels off on a still image). The gain of a pair shows as the commonest
// ratio of the two frames' levels at one place: flat areas keep their level
// under any motion, textured ones spread their ratios. Ratios in steps of
// 1/256 of the pixels at or above a quarter of full scale, every other pixel
// of every other row.
constexpr int kGainSteps = 256;
constexpr int kGainLow = 64;
// Under one percent (about one grey level at mid-grey) no step is undone, so
// footage without one is matched exactly as before.
constexpr int kGainDeadband = 2;
// A ratio of half or less is no exposure step but a black or nearly black
// frame (or one cut to black): nothing to undo, and a ratio of 0 would be a
// division by zero.
constexpr int kGainFloor = kGainSteps / 2;

// The gain to undo for the commonest ratio: none inside the dead band or at
// or below the floor.
int UndoableGain(int best) {
    return std::abs(best - kGainSteps) <= kGainDeadband || best <= kGainFloor ? kGainSteps : best;
}

// Reciprocals rounded up to 32 bits: (n * m[a]) >> 32 is n / a, truncated,
// for every n below 2^16. With m = (2^32 + e) / a, 0 <= e < a, the product
// overshoots n / a by n e / (a 2^32) < 2^-8 / a, too little to pass the
// next multiple of 1 / a.
struct Reciprocals {
    uint32_t m[256];
};

constexpr Reciprocals MakeReciprocals() {
    Reciprocals r{};
    for (uint64_t a = 2; a < 256; a++) r.m[a] = uint32_t(((uint64_t(1) << 32) + a - 1) / a);
    return r;
}

constexpr Reciprocals kReciprocals = MakeReciprocals();

// The commonest ratio of a tally, within the dead band none.
int CommonestGain(const int* counts) {
    int best = kGainSteps;
    for (int r = 0; r < 2 * kGainSteps; r++)
        if (counts[r] > counts[best]) best = r;
    return UndoableGain(best);
}

// The pair's gain from rows of pixels of step bytes, the middle byte of the
// three (the green of RGB, the grey of a grey frame) at offset.
template <class SourceRow, class TargetRow>
int GainOf(int width, int height, int step, int offset, SourceRow sourceRow, TargetRow targetRow) {
    // Two tallies, for even and odd samples, so that a flat run's counts do
    // not wait on each other; on the stack (a thread-local array costs a
    // look-up a sample in a shared library).
    int even[2 * kGainSteps] = {}, odd[2 * kGainSteps] = {};
    auto tally = [](int* counts, int a, int b) {
        if (a < kGainLow) return;
        // (b * 256 + a / 2) / a, below 2^16.
        const unsigned r = unsigned((uint64_t(unsigned(b * kGainSteps + a / 2)) * kReciprocals.m[a]) >> 32);
        if (r < 2 * kGainSteps) counts[r]++;
    };
    const int pair = 2 * step;
    for (int y = 0; y < height; y += 2) {
        const uint8_t* s = sourceRow(y) + offset;
        const uint8_t* t = targetRow(y) + offset;
        int x = 0;
        for (; x + 2 < width; x += 4) {
            tally(even, s[step * x], t[step * x]);
            tally(odd, s[step * x + pair], t[step * x + pair]);
        }
        for (; x < width; x += 2) tally(even, s[step * x], t[step * x]);
    }
    int counts[2 * kGainSteps];
    for (int r = 0; r < 2 * kGainSteps; r++) counts[r] = even[r] + odd[r];
    return CommonestGain(counts);
}

int ExposureGain(const LowImage& source, const LowImage& target) {
    if (!source.pixels || !target.pixels || source.width != target.width || source.height != target.height)
        return kGainSteps;
    return GainOf(
        source.width, source.height, 3, 1,
        [&](int y) { return source.pixels + size_t(y) * size_t(source.stride) * 3; },
        [&](int y) { return target.pixels + size_t(y) * size_t(target.stride) * 3; });
}

// The same tally as the colour frames' (GainOf), a row pair at a time in
// the tally kernel.
int ExposureGain(const GreyAlImage& source, const GreyAlImage& target) {
    if (!source.pixels || !target.pixels || source.width != target.width || source.height != target.height)
        return kGainSteps;
    static_assert(kGainSteps == 256 && kGainLow == 64, "the tally kernel's constants");
    int tallies[kGainTallies * kGainBins] = {};
    const GainTallyFn tally = GainTally();
    for (int y = 0; y < source.height; y += 2) tally(source.Row(y), target.Row(y), source.width, tallies);
    int counts[2 * kGainSteps] = {};
    for (int k = 0; k < kGainTallies; k++)
        for (int r = 0; r < 2 * kGainSteps; r++) counts[r] += tallies[k * kGainBins + r];
    return CommonestGain(counts);
}

// The target brought back to the source's exposure, in a copy of this
// thread's: the frame itself may be the shot cache's.
LowImage* UndoExposure(const LowImage& target, int gain) {
    static thread_local std::vector<uint8_t> bytes;
    static thread_local LowImage corrected;
    uint8_t lut[256];
    for (int v = 0; v < 256; v++) lut[v] = uint8_t(std::min(255, (v * kGainSteps + gain / 2) / gain));
    const size_t row = size_t(target.stride) * 3;
    bytes.resize(row * size_t(target.height));
    for (int y = 0; y < target.height; y++) {
        const uint8_t* t = target.pixels + size_t(y) * row;
        uint8_t* out = bytes.data() + size_t(y) * row;
        for (int x = 0; x < 3 * target.width; x++) out[x] = lut[t[x]];
    }
    corrected = target;
    corrected.pixels = bytes.data();
    return &corrected;
}

// Whether two frames hold the same pixels: a frame shown again, as a
// pulldown repeats one. Every patch of it matches exactly where it stands,
// and on a patch without texture (a black background) every placement
// matches as well: the search's first lowest score, the window's corner,
// would move it by the whole search extent.
bool SamePixels(const GreyAlImage* a, const GreyAlImage* b) {
    if (!a || !b || !a->pixels || !b->pixels || a->width != b->width || a->height != b->height) return false;
    for (int y = 0; y < a->height; y++)
        if (std::memcmp(a->Row(y), b->Row(y), size_t(a->width)) != 0) return false;
    return true;
}

bool SamePixels(const LowImage* a, const LowImage* b) {
    if (!a || !b || !a->pixels || !b->pixels || a->width != b->width || a->height != b->height) return false;
    for (int y = 0; y < a->height; y++)
        if (std::memcmp(a->pixels + size_t(y) * size_t(a->stride) * 3,
                        b->pixels + size_t(y) * size_t(b->stride) * 3, size_t(a->width) * 3) != 0)
            return false;
    return true;
}

GreyAlImage* UndoExposure(const GreyAlImage& target, int gain) {
    static thread_local std::vector<uint8_t> bytes;
    static thread_local GreyAlImage corrected;
    uint8_t lut[256];
    for (int v = 0; v < 256; v++) lut[v] = uint8_t(std::min(255, (v * kGainSteps + gain / 2) / gain));
    const size_t row = size_t(target.stride);
    bytes.resize(row * size_t(target.height));
    uint8_t* const out = bytes.data();
    for (int y = 0; y < target.height; y++) {
        const uint8_t* t = target.Row(y);
        uint8_t* o = out + size_t(y) * row;
        for (int x = 0; x < target.width; x++) o[x] = lut[t[x]];
    }
    corrected = target;
    corrected.pixels = out;
    corrected.capacity = 0;
    return &corrected;
}

}  // namespace

void Areal::Empty(ShInt targetShot, int targetFrame, ArealMap* out) {
    const ArealMap none = NoArealMap();
    if (out)
        *out = none;
    else if (targetFrame >= 0)
        app->SetShotArealMap(targetShot, targetFrame, &none);
}

int Areal::Driver(ShInt targetShot, int targetFrame, ShInt sourceShot, int sourceFrame, ArealMap* out,
                  ArealCache* cache) {
    const int mode = app->GetShotMotEstMode(sourceShot);
    if (mode == 3) return DotDriver(targetShot, targetFrame, sourceShot, sourceFrame, out, cache);
    if (mode != 2) {
        if (out) *out = NoArealMap();
        return 0;
    }
    if (sourceFrame < 0 || targetFrame < 0) {
        Empty(targetShot, targetFrame, out);
        return 0;
    }
    Plan plan;
    plan.nx = kAreaColumns;
    plan.ny = kAreaRows;
    plan.aspect = PairAspect(app, sourceShot, targetShot);
    if (targetShot == sourceShot) {
        // Equal extents in pixels on both axes.
        plan.sx = config.GetD(CameraConf(app, sourceShot), kSearchX);
        plan.sy = plan.aspect * plan.sx;
    } else {
        plan.sx = config.GetD(kStereoConf, kSearchX);
        plan.sy = config.GetD(kStereoConf, kSearchY);
    }
    return Build(plan, targetShot, targetFrame, sourceShot, sourceFrame, out, cache);
}

int Areal::DotDriver(ShInt targetShot, int targetFrame, ShInt sourceShot, int sourceFrame, ArealMap* out,
                     ArealCache* cache) {
    if (sourceFrame < 0 || targetFrame < 0) {
        Empty(targetShot, targetFrame, out);
        return 0;
    }
    const int conf = CameraConf(app, sourceShot);
    Plan plan;
    plan.dot = true;
    plan.nx = config.GetI(conf, kGridX);
    plan.ny = config.GetI(conf, kGridY);
    // The record holds 192 grid points; a larger or empty grid makes no map.
    if (plan.nx < 1 || plan.ny < 1 || int64_t(plan.nx) * plan.ny > kArealMaxPoints) {
        char name[5];
        ConfigDB::FourQ(conf, name);
        RString msg;
        msg.SPrintf("Configuration %s: random-dot grid %d x %d is not 1 to %d points; no areal map made",
                    name, plan.nx, plan.ny, kArealMaxPoints);
        Log(msg);
        Empty(targetShot, targetFrame, out);
        return 0;
    }
    plan.aspect = PairAspect(app, sourceShot, targetShot);
    const int searchConf = targetShot == sourceShot ? conf : kDotStereoConf;
    plan.sx = config.GetD(searchConf, kSearchX);
    plan.sy = config.GetD(searchConf, kSearchY);
    plan.refx = config.GetD(conf, kRefX);
    plan.refy = config.GetD(conf, kRefY);
    return Build(plan, targetShot, targetFrame, sourceShot, sourceFrame, out, cache);
}

int Areal::Build(const Plan& plan, ShInt targetShot, int targetFrame, ShInt sourceShot, int sourceFrame,
                 ArealMap* out, ArealCache* cache) {
    ArealMap map = NoArealMap();
    map.sourceFrame = sourceFrame;
    map.nx = plan.nx;
    map.ny = plan.ny;
    const double wx = (2 - plan.sx) / plan.nx, wy = (2 - plan.sy) / plan.ny;
    const double x0 = 0.5 * plan.sx - 1 + 0.5 * wx, y0 = 0.5 * plan.sy - 1 + 0.5 * wy;
    map.x0 = float(x0);
    map.y0 = float(y0);
    map.wx = float(wx);
    map.wy = float(wy);
    map.rwx = float(1 / wx);
    map.rwy = float(1 / wy);

    // Grey frames are matched on one byte a pixel: the same scores, a third
    // of the bytes.
    GreyAlImage* greySource = nullptr;
    GreyAlImage* greyTarget = nullptr;
    GreyAlImage* greyMatched = nullptr;
    if (cache && !plan.dot) {
        greySource = cache->FetchGrey(sourceShot, sourceFrame, 0);
        greyTarget = greySource ? cache->FetchGrey(targetShot, targetFrame, 1) : nullptr;
        if (greyTarget) {
            const int gain = ExposureGain(*greySource, *greyTarget);
            greyMatched = gain != kGainSteps ? UndoExposure(*greyTarget, gain) : greyTarget;
        }
    }
    LowImage* source = nullptr;
    LowImage* target = nullptr;
    if (!greyMatched && cache) {
        source = cache->Fetch(sourceShot, sourceFrame, 0);
        target = cache->Fetch(targetShot, targetFrame, 1);
    } else if (!greyMatched) {
        source = app->GetSerLowImage(sourceShot, sourceFrame, nullptr);
        target = app->GetSerLowImage(targetShot, targetFrame, nullptr);
    }
    LowImage* matched = target;
    if (source && target) {
        const int gain = ExposureGain(*source, *target);
        if (gain != kGainSteps) matched = UndoExposure(*target, gain);
    }

    // Golden positions: the first list in the source frame (or eye), the
    // second in the target.
    Tab<TkInt> trackersA, trackersB;
    Tab<PoinT> from, to;
    int golden = 0;
    if (targetShot == sourceShot) {
        if (GetAny(sourceShot, trackersA))
            golden = GetGolden(trackersA, sourceFrame, targetFrame, plan.aspect, from, to);
    } else if (GetLinked(sourceShot, trackersA, targetShot, trackersB)) {
        golden = GetGoldenLinks(trackersA, trackersB, sourceFrame, plan.aspect, from, to);
    }

    const bool shownAgain = !golden && targetShot == sourceShot &&
                            (greyMatched ? SamePixels(greySource, greyTarget) : SamePixels(source, target));
    int found = 0;
    for (int j = 0; j < plan.ny; j++)
        for (int i = 0; i < plan.nx; i++) {
            const double x = x0 + i * wx, y = y0 + j * wy;
            PoinT d(0, 0);
            int ok = 0;
            if (shownAgain)
                ok = 1;
            else if (golden)
                ok = HasGolden(PoinT(x * plan.aspect, y), from, to, d, plan.aspect);
            else if (greyMatched)
                ok = ArealTrackGrey(greySource, greyMatched, plan.aspect, plan.sx, plan.sy, PoinT(x, y), d,
                                    cache);
            else if (plan.dot)
                ok = ArealTrackDot(source, matched, plan.aspect, plan.refx, plan.refy, plan.sx, plan.sy,
                                   PoinT(x, y), d, cache);
            else
                ok = ArealTrack(source, matched, plan.aspect, plan.sx, plan.sy, PoinT(x, y), d, cache);
            if (!ok) d = PoinT(0, 0);
            found += ok ? 1 : 0;
            map.disp[i + plan.nx * j] = FPoint{float(d.x), float(d.y)};
        }
    if (!cache) {
        FreeImage(source);
        FreeImage(target);
    }
    if (out)
        *out = map;
    else
        app->SetShotArealMap(targetShot, targetFrame, &map);
    return found == plan.nx * plan.ny ? 1 : 0;
}

int Areal::GetAny(ShInt shot, Tab<TkInt>& out) {
    for (Pint o = 0, n = app->NObj(); o < n; o++) {
        if (app->GetObjShot(o) != shot) continue;
        for (int i = 0, m = app->NTracker(o); i < m; i++) {
            const TkInt t = app->Tracker(o, i);
            if (app->IsTrackerShown(t)) out.Append(t);
        }
    }
    return out.Count();
}

int Areal::GetLinked(ShInt shotA, Tab<TkInt>& trackersA, ShInt shotB, Tab<TkInt>& trackersB) {
    const int n = app->TNTracker();
    for (TkInt t = 0; t < n; t++) {
        const TkInt link = app->GetTrackerLink(t);
        if (link < 0 || link >= n) continue;
        const ShInt own = app->GetTrackerShot(t), other = app->GetTrackerShot(link);
        if (own == shotA && other == shotB) {
            trackersA.Append(t);
            trackersB.Append(link);
        } else if (own == shotB && other == shotA) {
            trackersA.Append(link);
            trackersB.Append(t);
        }
    }
    return trackersA.Count();
}

int Areal::GetGolden(Tab<TkInt>& trackers, int sourceFrame, int targetFrame, double aspect,
                     Tab<PoinT>& sourcePositions, Tab<PoinT>& targetPositions) {
    sourcePositions.ZeroCount();
    targetPositions.ZeroCount();
    for (TkInt t : trackers) {
        PoinT a, b;
        double fom = 0;
        if (!(app->GetTrackerHistory(t, sourceFrame, a, fom, 0) & TrackValid)) continue;
        if (!(app->GetTrackerHistory(t, targetFrame, b, fom, 0) & TrackValid)) continue;
        sourcePositions.Append(PoinT(a.x * aspect, a.y));
        targetPositions.Append(PoinT(b.x * aspect, b.y));
    }
    return sourcePositions.Count();
}

int Areal::GetGoldenLinks(Tab<TkInt>& trackersA, Tab<TkInt>& trackersB, int frame, double aspect,
                          Tab<PoinT>& positionsA, Tab<PoinT>& positionsB) {
    positionsA.ZeroCount();
    positionsB.ZeroCount();
    const int n = trackersA.Count() < trackersB.Count() ? trackersA.Count() : trackersB.Count();
    for (int i = 0; i < n; i++) {
        PoinT a, b;
        double fom = 0;
        if (!(app->GetTrackerHistory(trackersA[i], frame, a, fom, 0) & TrackValid)) continue;
        if (!(app->GetTrackerHistory(trackersB[i], frame, b, fom, 0) & TrackValid)) continue;
        positionsA.Append(PoinT(a.x * aspect, a.y));
        positionsB.Append(PoinT(b.x * aspect, b.y));
    }
    return positionsA.Count();
}

int Areal::HasGolden(const PoinT& query, Tab<PoinT>& sourcePositions, Tab<PoinT>& targetPositions,
                     PoinT& displacement, double aspect) {
    const int n =
        sourcePositions.Count() < targetPositions.Count() ? sourcePositions.Count() : targetPositions.Count();
    if (n == 0) return 0;
    int nearest = 0;
    double best = 0;
    for (int i = 0; i < n; i++) {
        const PoinT d = sourcePositions[i] - query;
        const double dist = d.x * d.x + d.y * d.y;
        if (i == 0 || dist < best) {
            best = dist;
            nearest = i;
        }
    }
    const PoinT& a = sourcePositions[nearest];
    const PoinT& b = targetPositions[nearest];
    displacement = PoinT((b.x - a.x) / aspect, b.y - a.y);
    return 1;
}
