// One planar tracker over one frame: the keyed shape, or a search of the
// frame against the plane rectified at the reference key: a grid of trials
// on the pool, refined by the variable-metric optimiser.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/planar/planar_masks.h"
#include "engine/planar/planar_varmet.h"
#include "engine/planar/zmask_compare.h"
#include "engine/planar/zp_image.h"
#include "engine/planar/zplanar.h"
#include "engine/planar/zsample_filters.h"
#include "engine/planar/zsample_image.h"
#include "engine/planar/zwarper.h"
#include "engine/platform/loggia.h"
#include "engine/platform/parallel_server.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_access.h"

namespace {

// A corner far outside the frame (or NaN) saturates: the box is clamped to
// the frame later, and no pixel lies a billion pixels out.
int PixelCol(double u, int w) {
    const double p = (u + 1) / 2 * w - 0.5;
    return !(p >= -1e9) ? -1000000000 : p > 1e9 ? 1000000000 : int(std::nearbyint(p));
}

ResampleData* Bilinear(ZPImage* image) {
    ResampleData* r = MakeResampler(image);
    if (r) r->SetFilter(0);
    return r;
}

// The grid of trials split over the pool, one trial a chunk; each thread
// keeps its first strictly best trial in its own slot.
class RunPlanarTask : public ParallelTask {
public:
    RunPlanarTask(const ZPlanar& z, const ResampleData* src, const ZPlanarPose* centre)
        : z(z), src(src), centre(centre), n(PoolSlots()) {
        const ZPImage* ref = z.refWarpedLow;
        const int planes = src->channels > 2 ? 4 : 2;
        slots = NewTrialBest(n);
        if (!slots) return;
        if (z.lighting == 0) {
            shared.reset(NewZPImage(ref->width, n, planes));
            ok = shared != nullptr;
            if (ok) {
                shared->whiteLevel = src->levels[0];
                shared->clipLevel = src->levels[1];
            }
        } else {
            ok = 1;
            for (int i = 0; i < n; i++)
                if (!(slots[i].scratch = NewZPImage(ref->width, ref->height, planes))) ok = 0;
        }
    }
    ~RunPlanarTask() override { FreeTrialBest(slots, n); }

    void Run(int first, int count, int thread) override {
        PlanarTrialBest& b = slots[thread];
        const ZPImage* ref = z.refWarpedLow;
        const int same = z.RefSame(ref, z.lowRect);
        double best = 1e10;
        int bestQ = -1;
        unsigned char shape[96] = {};
        for (int q = first; q < first + count; q++) {
            if (StopAsked()) break;
            Vector c[4];
            ZPlanarPose pose;
            if (centre) {
                z.Decode3DQTrial(q, *centre, pose);
                ZDecodePose(pose, z.aspect, c);
            } else {
                z.DecodeQTrial(q, c);
            }
            if (!z.InContainer(c, z.is3D)) {
                if (centre) b.rejected++;
                continue;
            }
            double f;
            if (z.lighting == 0 && maxWeight > 0) {
                // A trial whose rows so far already score above a value some
                // trial has reached cannot be the best: it is dropped there.
                bool pruned = false;
                const double known = bound.load(std::memory_order_relaxed);
                f = ZSerWarpFOMBounded(ref, shared.get(), src, c, z.is3D, ref->width, ref->height, thread,
                                       z.lowRect, best < known ? best : known, maxWeight, &pruned, same);
                if (pruned) continue;
                if (std::isfinite(f)) Lower(f);
            } else if (z.lighting == 0) {
                f = ZSerWarpFOM(ref, shared.get(), src, c, z.is3D, ref->width, ref->height, thread, z.lowRect,
                                nullptr, same);
            } else {
                ZSerWarper(b.scratch, src, c, z.is3D, ref->width, ref->height, z.lowRect);
                if (z.lighting == 1) ZMatchUniform(b.scratch, ref, z.lowRect, 0);
                f = ZMaskFOM(ref, b.scratch, z.lowRect, nullptr);
            }
            if (std::isfinite(f) && f < best) {
                best = f;
                bestQ = q;
                if (centre)
                    std::memcpy(shape, &pose, sizeof pose);
                else
                    std::memcpy(shape, c, sizeof c);
            }
        }
        b.handed += count;
        if (b.fom > best) {
            b.fom = best;
            b.trial = bestQ;
            std::memcpy(b.shape, shape, sizeof shape);
        }
    }

    // The bound the trials are pruned against starts at the value of the
    // grid's centre (the prediction), the first trial of none.
    void Seed() {
        if (z.lighting != 0 || !shared) return;
        const ZPImage* ref = z.refWarpedLow;
        maxWeight = ZWarpFOMMaxWeight(ref, src, ref->width, ref->height, z.lowRect);
        if (!(maxWeight > 0)) return;
        Vector c[4];
        const int q = (z.TotalQ() - 1) / 2;
        if (centre) {
            ZPlanarPose pose;
            z.Decode3DQTrial(q, *centre, pose);
            ZDecodePose(pose, z.aspect, c);
        } else {
            z.DecodeQTrial(q, c);
        }
        if (!z.InContainer(c, z.is3D)) return;
        const double f = ZSerWarpFOM(ref, shared.get(), src, c, z.is3D, ref->width, ref->height, 0, z.lowRect,
                                     nullptr, z.RefSame(ref, z.lowRect));
        if (std::isfinite(f)) Lower(f);
    }

    // The host's stop (the frame runs' stop flag), read once a trial: a
    // grid its settings make huge can take hours.
    bool StopAsked() {
        if (!stop || stop->load(std::memory_order_relaxed) == 0) return false;
        stopped.store(1, std::memory_order_relaxed);
        return true;
    }

    void Lower(double f) {
        double now = bound.load(std::memory_order_relaxed);
        while (f < now && !bound.compare_exchange_weak(now, f, std::memory_order_relaxed)) {
        }
    }

    // The lowest figure over the threads (the lowest thread wins ties).
    double Result(unsigned char* shape, int* trial) const {
        double best = 1e10;
        int k = -1;
        for (int i = 0; i < n; i++)
            if (slots[i].fom < best) best = slots[i].fom, k = i;
        if (trial) *trial = k >= 0 ? slots[k].trial : -1;
        if (k >= 0) std::memcpy(shape, slots[k].shape, sizeof slots[k].shape);
        return best;
    }

    const ZPlanar& z;
    const ResampleData* src;
    const ZPlanarPose* centre;
    int n;
    PlanarTrialBest* slots = nullptr;
    std::unique_ptr<ZPImage> shared;
    int ok = 0;
    // Prune only with a positive largest weight (lighting 0, no validity plane).
    double maxWeight = -1;
    std::atomic<double> bound{1e10};
    const std::atomic<int>* stop = z.app ? &z.app->progressStop : nullptr;
    std::atomic<int> stopped{0};
};

// Trials handed to the pool at a time: after a stop the pool still claims
// every chunk of its range, one trial each, and a range of 2^31 of them
// would keep it for minutes.
constexpr int kGridBlock = 1 << 16;

// Runs the grid; 1e10 or more when no trial was usable.
double RunGrid(ZPlanar& z, const ResampleData* src, const ZPlanarPose* centre, unsigned char* shape) {
    RunPlanarTask task(z, src, centre);
    if (!task.slots || !task.ok) return 1e10;
    const int total = z.TotalQ();
    if (total > 1) task.Seed();
    // One worker: the caller runs the trials as slot 0 itself.
    if (total > 1 && task_server && task.n > 1) {
        for (int first = 0; first < total && !task.StopAsked(); first += kGridBlock)
            task_server->Run(&task, first, std::min(kGridBlock, total - first), 1);
    } else {
        task.Run(0, total, 0);
    }
    if (task.stopped.load()) {
        z.stopped = 1;
        return 1e10;
    }
    return task.Result(shape, nullptr);
}

double Normalised(const ZPlanar& z, double fom) {
    const double white = z.refWarped ? z.refWarped->whiteLevel : 255;
    return fom / (white > 0 ? white : 255);
}

// The search pose moved back onto the last good centre; false when the
// prediction did not move it.
bool StillPose(const ZPlanar& z, int frame, const ZPlanarPose& search, ZPlanarPose& still) {
    const int g = z.app->LastGood(z.tracker, frame);
    if (g < 0) return false;
    PoinT uv[4];
    ZPlanarPose d;
    z.app->GetPlanarCorners(z.tracker, g, nullptr, nullptr, uv);
    if (!ZDeterminePose(uv, z.aspect, d)) return false;
    if (d.px == search.px && d.py == search.py) return false;
    still = search;
    still.px = d.px;
    still.py = d.py;
    return true;
}

ZPImage* CopyOf(const ZPImage* im) {
    ZPImage* c = NewZPImage(im);
    if (c) std::memcpy(c->pix, im->pix, sizeof(float) * size_t(im->rowStride) * size_t(im->height));
    return c;
}

// How far (pixels) the fit of the whole plane, started on an auto-masked
// answer, may move it before the mask is set aside for the frame. The mask
// is built from the tracker's own earlier answers and can hide just the
// parts of the plane that would show an answer to be off; an object that
// the mask rightly cut out pulls a fit that starts on the plane by far less.
constexpr double kFitAgreement = 0.5;

double CornerDistance(const ZPlanar& z, const Vector* a, const Vector* b) {
    double worst = 0;
    for (int i = 0; i < 4; i++) {
        const PoinT p = ZWarpToUV(a[i], z.is3D), q = ZWarpToUV(b[i], z.is3D);
        const double d = std::hypot((p.x - q.x) * z.width / 2, (p.y - q.y) * z.height / 2);
        if (!(d == d)) return d;
        if (d > worst) worst = d;
    }
    return worst;
}

void ReportSetAside(const ZPlanar& z, int frame, double d) {
    if (!loggia) return;
    char msg[220];
    std::snprintf(msg, sizeof msg,
                  "Planar tracker %d, frame %d: the fit of the whole plane moved the auto-masked answer %.2f "
                  "pixels; the auto-mask is set aside for the frame.",
                  int(z.tracker), frame, d);
    loggia->ReportLogged(msg);
}

// A frame whose figure of merit (mean absolute difference per value plane,
// in white levels) passes kLostFom, or (auto-mask off) kLostGrowth times the
// figure of the first frame tracked from the same reference key, has lost the
// plane. A noisy textured plane tracked well stays near its first figure
// (0.003-0.006 for one grey level of noise; 0.017-0.028 on a real clip); a
// 2-D shape the perspective has left behind grows past 2.5 times it by about
// 4 px of corner error; a plane gone from the frame reads 0.08.
constexpr double kLostFom = 0.05, kLostGrowth = 2.5;
// A figure below this (a fortieth of an 8-bit grey level) is a frame shown
// again: the same pixels resampled at the key's own place.
constexpr double kRepeatFom = 1e-4;
// With lighting off, a pattern whose mean level has moved this far from its
// reference (in white levels) draws the fit away: the run warns.
constexpr double kDriftWarn = 0.003;

// True when the answer's corners and centre all lie outside the frame (or
// behind the camera): the plane has left it.
bool LeftTheFrame(const ZPlanar& z) {
    auto inside = [](const PoinT& p) { return std::fabs(p.x) <= 1 && std::fabs(p.y) <= 1; };
    if (inside(z.resultCenter)) return false;
    for (const Vector& c : z.resultCorners) {
        if (z.is3D && !(c.z > 0)) continue;
        if (inside(ZWarpToUV(c, z.is3D))) return false;
    }
    return true;
}

// Mean of (current - reference) over the value planes where both are valid,
// the current frame warped through the answer, in white levels; 0 when
// nothing compares.
double BrightnessDrift(const ZPlanar& z) {
    const ZPImage* ref = z.refWarped;
    if (!ref || !z.curImage) return 0;
    std::unique_ptr<ResampleData> src(Bilinear(z.curImage));
    if (!src) return 0;
    std::unique_ptr<ZPImage> cur(
        ZSerWarper(nullptr, src.get(), z.resultCorners, z.is3D, ref->width, ref->height, z.fullRect));
    if (!cur || cur->channels != ref->channels) return 0;
    const int values = ref->channels - 1;
    const RecT& r = z.fullRect;
    double sum = 0, weight = 0;
    for (int y = std::max(r.top, 0); y <= std::min(r.bottom, ref->height - 1); y++)
        for (int x = std::max(r.left, 0); x <= std::min(r.right, ref->width - 1); x++) {
            const double w = double(ref->Row(y, 0)[x]) * cur->Row(y, 0)[x];
            if (!(w > 0)) continue;
            for (int c = 1; c <= values; c++) sum += w * (double(cur->Row(y, c)[x]) - ref->Row(y, c)[x]);
            weight += w * values;
        }
    const double white = ref->whiteLevel > 0 ? ref->whiteLevel : 255;
    return weight > 0 ? sum / weight / white : 0;
}

// The figure of merit past which this frame is lost. A tracker with its
// auto-mask on expects things to pass over the plane, and its figure may
// rightly rise while they do: only the fixed limit holds for it. Nor does
// the growth rule hold for a 3-D tracker matched with lighting off: it follows
// the perspective, so its figure grows with the footage (exposure, which the
// drift warning reports, motion blur, a first frame that repeats the key and
// reads 0), not with a shape left behind.
double LostLimit(TrackerAccess& ta, const ZPlanar& z, int frame) {
    const int step = frame > z.refFrame ? 1 : -1;
    if (z.refFrame + step == frame || z.autoMaskMode || (z.is3D && z.lighting == 0)) return kLostFom;
    // A frame that repeats the key matches it exactly and tells nothing of
    // the plane's noise: the first frame that does not is the measure.
    for (int g = z.refFrame + step; g != frame; g += step) {
        PoinT uv;
        double fom = 0;
        if (ta.GetTrackerHistory(z.tracker, g, uv, fom, 1) != 7 || !(fom > 0)) return kLostFom;
        if (fom >= kRepeatFom) return std::min(kLostFom, kLostGrowth * fom);
    }
    return kLostFom;
}

void ReportLost(const ZPlanar& z, int frame, double fom, double limit, bool left) {
    if (!loggia) return;
    char msg[220];
    if (left)
        std::snprintf(msg, sizeof msg,
                      "Planar tracker %d, frame %d: the plane has left the frame; the frame is lost.",
                      int(z.tracker), frame);
    else
        std::snprintf(msg, sizeof msg,
                      "Planar tracker %d, frame %d: figure of merit %.4f is above %.4f; the frame is lost.",
                      int(z.tracker), frame, fom, limit);
    loggia->ReportLogged(msg);
}

void ReportDrift(const ZPlanar& z, int frame, double drift) {
    if (!loggia) return;
    char msg[260];
    std::snprintf(msg, sizeof msg,
                  "Planar tracker %d, frame %d: the pattern's brightness has moved %+.1f%% of white from its "
                  "reference frame %d with lighting off; the fit drifts: turn lighting on.",
                  int(z.tracker), frame, 100 * drift, z.refFrame);
    loggia->ReportLogged(msg);
}

}  // namespace

RecT ZPlanar::BuildImgBBox(const PoinT* uv, int n) const {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -(1 << 30), y1 = -(1 << 30);
    for (int i = 0; i < n; i++) {
        const int x = PixelCol(uv[i].x, width), y = PixelCol(uv[i].y, height);
        x0 = x < x0 ? x : x0, x1 = x > x1 ? x : x1;
        y0 = y < y0 ? y : y0, y1 = y > y1 ? y : y1;
    }
    const int mx = margin + filterHalfX, my = margin + filterHalfY;
    return RecT{x0 - mx, y0 - my, x1 + mx + 1, y1 + my + 1};
}

ZPImage* ZPlanar::SampleFrame(int frame, RecT& rect) const {
    ImgBuffer* img = app->BorrowImage(shot, frame, 0);
    if (!img) return nullptr;
    // The flat stand-in of a shot without footage is no frame to track on.
    if (dynamic_cast<EmptyImgBuffer*>(img)) {
        img->OptRelease();
        return nullptr;
    }
    ZPImage* p = ZSampleImage(img, channel, rect);
    if (p && alphaPolarity) p = ZPlanarAlphaMerge(p, img, rect, alphaPolarity);
    img->OptRelease();
    if (p) p = app->GetPlanarOccluded(p, tracker, frame, rect);
    if (p) {
        int failed = 0;
        ZPImage* garbage = app->GetPlanarGarbage(shot, frame, rect, &failed);
        if (failed) {
            delete p;
            return nullptr;
        }
        p = ZApplyWeights(p, garbage);
    }
    return p;
}

int ZPlanar::PrepareRefFrame(int frame) {
    refFrame = app->GetPlanarRefFrame(tracker, frame);
    if (refFrame < 0) return 0;
    app->GetPlanarCorners(tracker, refFrame, refCorners, nullptr, refCornersUV);
    if (is3D && !ZDeterminePose(refCornersUV, aspect, refPose)) return 0;
    SetupFilters(4);
    RecT r = BuildImgBBox(refCornersUV, 4);
    refImage = SampleFrame(refFrame, r);
    return refImage != nullptr;
}

int ZPlanar::PrepareToTrack(int frame) {
    int w = 0, h = 0;
    ZSizer(width, height, aspect, refCorners, is3D, 1.0, w, h);
    if (w < 2 || h < 2) return 0;
    const int m = (w < h ? w : h) - 1;
    int lw = w, lh = h;
    if (m >= 400) {
        reduced = 1;
        lw = (w - 1) / 4 + 1, lh = (h - 1) / 4 + 1;
    } else if (m >= 200) {
        reduced = 1;
        SetupFilters(2);
        lw = (w - 1) / 2 + 1, lh = (h - 1) / 2 + 1;
    } else {
        reduced = 0;
    }
    refImageLow = reduced ? ZGFilter(refImage, filterX, filterHalfX, filterY, filterHalfY) : refImage;
    if (!refImageLow) return 0;
    fullMask = app->GetPlanarMask(tracker, w, h, fullRect);
    if (reduced) {
        lowMask = app->GetPlanarMask(tracker, lw, lh, lowRect);
    } else {
        lowMask = fullMask;
        lowRect = fullRect;
    }
    // Splines that cover none of the plane leave nothing to compare: every
    // trial would score an empty rectangle as a perfect match.
    if (fullRect.left > fullRect.right || fullRect.top > fullRect.bottom || lowRect.left > lowRect.right ||
        lowRect.top > lowRect.bottom)
        return 0;
    {
        std::unique_ptr<ResampleData> s(Bilinear(refImage));
        if (!s) return 0;
        refWarped = ZParWarper(nullptr, s.get(), refCorners, is3D, w, h, fullRect);
    }
    if (!refWarped) return 0;
    std::unique_ptr<ZPImage> whole, wholeLow;
    // A masked answer is checked against the references without the mask.
    if (autoMaskMode) {
        whole.reset(CopyOf(refWarped));
        if (!whole) return 0;
    }
    int cut = ApplyAutoMask(frame, refWarped);
    if (reduced) {
        std::unique_ptr<ResampleData> s(Bilinear(refImageLow));
        if (!s) return 0;
        refWarpedLow = ZParWarper(nullptr, s.get(), refCorners, is3D, lw, lh, lowRect);
        if (!refWarpedLow) return 0;
        if (autoMaskMode) {
            wholeLow.reset(CopyOf(refWarpedLow));
            if (!wholeLow) return 0;
        }
        cut |= ApplyAutoMask(frame, refWarpedLow);
    } else {
        refWarpedLow = refWarped;
    }
    if (cut) {
        wholeWarped = whole.release();
        wholeWarpedLow = reduced ? wholeLow.release() : wholeWarped;
    }
    if (fullMask) {
        ZMaskMultiply(refWarped, fullMask);
        if (wholeWarped) ZMaskMultiply(wholeWarped, fullMask);
    }
    if (lowMask && refWarpedLow != refWarped) {
        ZMaskMultiply(refWarpedLow, lowMask);
        if (wholeWarpedLow) ZMaskMultiply(wholeWarpedLow, lowMask);
    }
    if (lowMask != fullMask) delete lowMask;
    delete fullMask;
    fullMask = lowMask = nullptr;
    const ZPImage* refs[4] = {refWarped, refWarpedLow, wholeWarped, wholeWarpedLow};
    for (int i = 0; i < 4; i++) refSame[i] = ZRefValuesSame(refs[i], i % 2 ? lowRect : fullRect);
    const PoinT box[2] = {PoinT(searchBox.minU, searchBox.minV), PoinT(searchBox.maxU, searchBox.maxV)};
    RecT r = BuildImgBBox(box, 2);
    curImage = SampleFrame(frame, r);
    if (!curImage) return 0;
    curImageLow = reduced ? ZGFilter(curImage, filterX, filterHalfX, filterY, filterHalfY) : curImage;
    return curImageLow != nullptr;
}

int ZPlanar::RunPlanar2D(int frame, double* fom) {
    if (!PrepareRefFrame(frame)) return 0;
    curFrame = frame;
    if (!Setup2DSearch(frame) || !PrepareToTrack(frame)) return 0;
    std::unique_ptr<ResampleData> low(Bilinear(curImageLow));
    if (!low) return 0;
    unsigned char shape[96];
    double value = RunGrid(*this, low.get(), nullptr, shape);
    if (!(value < 1e10)) return 0;
    Vector c[4];
    std::memcpy(c, shape, sizeof c);
    // The optimiser starts on the best trial: its variables are measured from
    // the search centre and the corner offsets.
    auto recentre = [&](const Vector* k) {
        searchCenter = ZWarpedUV(center, k, 0);
        for (int i = 0; i < 4; i++) cornerOffsets[i] = ZWarpToUV(k[i], 0) - searchCenter;
    };
    recentre(c);
    Planar2DVarMet opt(this);
    std::unique_ptr<ResampleData> full;
    if (detail == 1 || detail == 2) {
        full.reset(Bilinear(curImage));
        if (!full) return 0;
    }
    auto refine = [&](Vector* k, const ZPImage* ref, const ZPImage* refLow, double v) {
        if (detail == 0 || detail == 1) v = opt.MainOptim(low.get(), refLow, lowRect, k);
        if (detail == 1 || detail == 2) {
            recentre(k);
            v = opt.MainOptim(full.get(), ref, fullRect, k);
        }
        return v;
    };
    value = refine(c, refWarped, refWarpedLow, value);
    // The whole plane's fit, started on the masked answer, must come to
    // rest beside it; otherwise it is the answer.
    if (wholeWarped && detail >= 0 && detail <= 2) {
        Vector u[4] = {c[0], c[1], c[2], c[3]};
        recentre(u);
        const double v = refine(u, wholeWarped, wholeWarpedLow, value);
        const double d = CornerDistance(*this, c, u);
        if (!(d <= kFitAgreement)) {
            ReportSetAside(*this, frame, d);
            for (int i = 0; i < 4; i++) c[i] = u[i];
            value = v;
        }
    }
    for (int i = 0; i < 4; i++) resultCorners[i] = c[i];
    resultCenter = ZWarpedUV(center, c, 0);
    *fom = Normalised(*this, value);
    return 1;
}

int ZPlanar::RunPlanar3D(int frame, double* fom) {
    if (!PrepareRefFrame(frame)) return 0;
    curFrame = frame;
    ZPlanarPose pose;
    if (!Setup3DSearch(frame, pose) || !PrepareToTrack(frame)) return 0;
    const ZPlanarPose searchPose = pose;
    std::unique_ptr<ResampleData> low(Bilinear(curImageLow));
    if (!low) return 0;
    unsigned char shape[96];
    double value = RunGrid(*this, low.get(), &pose, shape);
    if (!(value < 1e10)) return 0;
    std::memcpy(&pose, shape, sizeof pose);
    Planar3DVarMet opt(this, aspect);
    std::unique_ptr<ResampleData> full;
    if (detail == 1 || detail == 2) {
        full.reset(Bilinear(curImage));
        if (!full) return 0;
    }
    auto refineOn = [&](ZPlanarPose* p, const ZPImage* ref, const ZPImage* refLow, double v) {
        if (detail == 0 || detail == 1) v = opt.MainOptim(low.get(), refLow, lowRect, p);
        if (detail == 1 || detail == 2) v = opt.MainOptim(full.get(), ref, fullRect, p);
        return v;
    };
    auto refine = [&](ZPlanarPose* p, double v) { return refineOn(p, refWarped, refWarpedLow, v); };
    value = refine(&pose, value);
    // The grid is centred on the predicted motion; when the motion changes
    // sharply the plane can lie outside it, and a masked reference can then
    // hold the optimiser in a false minimum. The unmoved last good pose is a
    // second start: the lower final figure wins.
    ZPlanarPose still;
    if (detail >= 0 && detail <= 2 && StillPose(*this, frame, searchPose, still)) {
        const double v = refine(&still, 1e10);
        if (v < value) value = v, pose = still;
    }
    ZDecodePose(pose, aspect, resultCorners);
    if (wholeWarped && detail >= 0 && detail <= 2) {
        ZPlanarPose u = pose;
        const double v = refineOn(&u, wholeWarped, wholeWarpedLow, value);
        Vector cu[4];
        ZDecodePose(u, aspect, cu);
        const double d = CornerDistance(*this, resultCorners, cu);
        if (!(d <= kFitAgreement)) {
            ReportSetAside(*this, frame, d);
            pose = u;
            value = v;
            for (int i = 0; i < 4; i++) resultCorners[i] = cu[i];
        }
    }
    resultCenter = ZWarpedUV(center, resultCorners, 1);
    *fom = Normalised(*this, value);
    return 1;
}

int TrackerAccess::Planar2Dto3D(TkInt t, int, double aspect, const PoinT* uv, Vector* corners, int* is3D) {
    ZPlanarPose pose;
    if (IsPlanar3D(t) && ZDeterminePose(uv, aspect, pose)) {
        ZDecodePose(pose, aspect, corners);
        if (is3D) *is3D = 1;
        return 1;
    }
    for (int i = 0; i < 4; i++) corners[i] = Vector(uv[i].x, uv[i].y, 1);
    if (is3D) *is3D = 0;
    return 1;
}

int TrackerAccess::RunPlanarTracker(TkInt t, int frame, int* keyCount, BulkTrackCache*, int) {
    if (GetTrackerDone(t)) return GetTrackerOutcome(t, frame);
    int result = 1;
    if (GetTrackerEnable(t, frame)) {
        const PoinT centre = GetPlanarCenter(t);
        if (IsPlanarKeyCornerKeyed(0, t, frame)) {
            PoinT uv[4];
            for (int i = 0; i < 4; i++) uv[i] = GetPlanarKeyCorner(i, t, frame);
            Vector c[4];
            int is3D = 0;
            Planar2Dto3D(t, frame, GetTrackerShotAspect(t), uv, c, &is3D);
            MyLockGuard<MyCSLock> guard(trackLock);
            SetTrackerHistory(t, frame, 15, ZWarpedUV(centre, c, is3D), 0, 0);
            SetPlanarCorners(t, frame, c);
            result = 15;
        } else {
            ZPlanar z(&App(), t);
            double fom = 0;
            const int ok = z.is3D ? z.RunPlanar3D(frame, &fom) : z.RunPlanar2D(frame, &fom);
            // A stopped search found nothing about the frame: what it holds stays.
            if (!ok && z.stopped) return GetTrackerOutcome(t, frame);
            bool lost = false;
            if (ok && std::isfinite(z.resultCenter.x) && std::isfinite(z.resultCenter.y) &&
                std::isfinite(fom)) {
                // A fit that no longer matches, or a plane outside the
                // frame, is a lost frame, not a tracked one.
                const bool left = LeftTheFrame(z);
                const double limit = LostLimit(*this, z, frame);
                lost = left || fom > limit;
                if (lost) ReportLost(z, frame, fom, limit, left);
                if (!lost && z.lighting == 0) {
                    const double drift = BrightnessDrift(z);
                    if (std::fabs(drift) > kDriftWarn) ReportDrift(z, frame, drift);
                }
            }
            if (ok && !lost && std::isfinite(z.resultCenter.x) && std::isfinite(z.resultCenter.y) &&
                std::isfinite(fom)) {
                const int k = GetTrackerAutoKey(t);
                MyLockGuard<MyCSLock> guard(trackLock);
                if (k != 0 && std::abs(frame - z.refFrame) >= k) {
                    SetTrackerHistory(t, frame, 15, z.resultCenter, 0, 0);
                    SetPlanarCorners(t, frame, z.resultCorners);
                    for (int i = 0; i < 4; i++)
                        SetPlanarKeyCorner(i, t, frame, ZWarpToUV(z.resultCorners[i], z.is3D));
                    if (keyCount) ++*keyCount;
                    result = 15;
                } else {
                    SetTrackerHistory(t, frame, 7, z.resultCenter, fom, 0);
                    SetPlanarCorners(t, frame, z.resultCorners);
                    result = 7;
                }
            }
        }
    }
    if (result == 1) {
        MyLockGuard<MyCSLock> guard(trackLock);
        SetTrackerHistory(t, frame, 1, PoinT(0, 0), 0, 0);
    }
    if (IsZWT(t)) RunZWT(t);
    return result;
}
