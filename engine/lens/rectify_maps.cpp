// The grid rectifier's two distortion maps: the undistort map (output size,
// rows split over the pool) and the redistort map (source size, 64 x 64
// tiles, each inverted by Newton's method from its nearest grid point).
#include <algorithm>
#include <cmath>
#include <memory>

#include "engine/images/img_kinds.h"
#include "engine/images/still_images.h"
#include "engine/lens/lens_solver.h"
#include "engine/lens/rectify.h"
#include "engine/platform/loggia.h"
#include "engine/platform/parallel_server.h"
#include "engine/script/cancellable_thing.h"

namespace {

constexpr int kTile = 64;

// One map pixel from the mapped position (sx, sy) in a target of w x h.
inline void MapPixel(int mapped, const PoinT& s, int within, int w, int h, int clamp, float fill, FPixel& px,
                     uint8_t& alpha) {
    if (!mapped) {
        px.r = px.g = px.b = fill;
        alpha = 0;
        return;
    }
    if (clamp) {
        const double cx = std::min(std::max(s.x, 0.0), double(w));
        const double cy = std::min(std::max(s.y, 0.0), double(h));
        px.r = float(cx / w);
        px.g = float(1 - cy / h);
        px.b = within ? 0.0f : 1.0f;
    } else {
        px.r = float(s.x / w);
        px.g = float(1 - s.y / h);
        const bool outside = s.x < 0 || s.x >= w || s.y < 0 || s.y >= h;
        px.b = outside || !within ? 1.0f : 0.0f;
    }
    alpha = within ? 255 : 0;
}

// A new float map of w x h with the alpha plane the options ask for; null
// (with a report line) when no such image can be held.
ImgBuffer* NewMap(Rectify& r, int w, int h, const char* kind) {
    ImgBuffer* img =
        w > 0 && h > 0 ? FrameOrNull(MakeGenericFloatImgBuffer(w, h, 1.0f, nullptr, 1)) : nullptr;
    if (!img) {
        RString msg;
        msg.SPrintf("Couldn't make the %dx%d %s map.", w, h, kind);
        if (loggia) loggia->ReportError(msg);
        r.report += msg;
        r.report += "\n";
        return nullptr;
    }
    if (r.writeAlpha) img->SetAlphaMode(1);
    return img;
}

int RefusedPath(Rectify& r, const char* path, const char* kind) {
    RString why;
    if (KvCheckOutputPath(path, why)) return 0;
    RString msg;
    msg.SPrintf("Couldn't write the %s map: %s", kind, static_cast<const char*>(why));
    if (loggia) loggia->ReportError(msg);
    r.report += msg;
    r.report += "\n";
    return 1;
}

// Writes a filled map unless the run was cancelled; releases the image.
int WriteMap(Rectify& r, ImgBuffer* img, int cancelled, const char* path, const char* kind,
             const char* writing, double pixelAspect) {
    int ok = 0;
    if (!cancelled) {
        if (r.canceller) r.canceller->SetMessage(writing);
        ok = WriteStillImage(path, img, r.compression, pixelAspect);
        RString line;
        if (ok) {
            line.SPrintf("Wrote %s map to %s\n", kind, path);
        } else {
            line.SPrintf("Couldn't write the %s map to %s\n", kind, path);
            if (loggia) loggia->ReportError(line);
        }
        r.report += line;
    }
    img->OptRelease();  // a new buffer's count is 0: this frees it
    return ok;
}

}  // namespace

// What both map tasks share: the owner's sizes and options, the image they
// fill, one work record per pool slot with rows of rowPixels, and whether a
// slice saw a cancel.
class RectifyMapTask : public ParallelTask {
public:
    RectifyMapTask(Rectify* owner, ImgBuffer* image, int rowPixels)
        : owner(owner),
          srcW(owner->sourceWidth),
          srcH(owner->sourceHeight),
          outW(owner->outWidth),
          outH(owner->outHeight),
          writeAlpha(owner->writeAlpha),
          fill(owner->writeAlpha == 2 ? 0.0f : 1.0f),
          clamp(owner->clamp),
          image(image),
          work(size_t(PoolSlots())) {
        for (RectifyMapWork& w : work) {
            w.pixels.resize(size_t(rowPixels));
            w.alpha.resize(size_t(rowPixels));
        }
    }

    Rectify* owner;
    int srcW, srcH, outW, outH;
    int writeAlpha;
    float fill;
    int clamp;
    ImgBuffer* image;
    std::vector<RectifyMapWork> work;
    std::atomic<int> cancelled{0};

    // Indices 0 .. count-1 on the pool, inline without one; 1 when cancelled.
    int RunAll(int count, int chunk) {
        if (task_server)
            task_server->Run(this, 0, count, chunk);
        else
            Run(0, count, 0);
        return cancelled.load() || owner->Cancelling();
    }
};

class RectifyUnMapTask : public RectifyMapTask {
public:
    RectifyUnMapTask(Rectify* owner, ImgBuffer* image) : RectifyMapTask(owner, image, owner->outWidth) {}

    void Run(int first, int count, int slot) override {
        if (owner->Cancelling()) {
            cancelled.store(1, std::memory_order_relaxed);
            return;
        }
        RectifyMapWork& w = work[size_t(slot)];
        for (int y = first; y < first + count; ++y) {
            for (int x = 0; x < outW; ++x) {
                const PoinT g = owner->UnImageToGrid(PoinT(x + 0.5, y + 0.5));
                PoinT s;
                int within = 0;
                const int mapped = owner->GridToDisImage(g, w, &s, nullptr, &within);
                MapPixel(mapped, s, within, srcW, srcH, clamp, fill, w.pixels[size_t(x)], w.alpha[size_t(x)]);
            }
            image->SetPix(0, y, outW, w.pixels.data());
            if (writeAlpha) image->SetAlpha(0, y, outW, w.alpha.data());
            owner->Completed(1);
        }
    }
};

class RectifyReMapTask : public RectifyMapTask {
public:
    RectifyReMapTask(Rectify* owner, ImgBuffer* image)
        : RectifyMapTask(owner, image, kTile),
          across((owner->sourceWidth - 1) / kTile + 1),
          aspect(owner->aspect) {}

    void Run(int first, int count, int slot) override {
        RectifyMapWork& w = work[size_t(slot)];
        for (int t = first; t < first + count; ++t) {
            if (owner->Cancelling()) {
                cancelled.store(1, std::memory_order_relaxed);
                return;
            }
            const int x0 = (t % across) * kTile, y0 = (t / across) * kTile;
            const int tw = std::min(srcW, x0 + kTile) - x0, th = std::min(srcH, y0 + kTile) - y0;
            // Every pixel of a tile starts from the same seed, so the result
            // does not depend on the order in which tiles are done.
            const PoinT seed = owner->ClosestGridToUV(((x0 + tw / 2 + 0.5) * 2 / srcW - 1) * aspect,
                                                      (y0 + th / 2 + 0.5) * 2 / srcH - 1);
            for (int y = y0; y < y0 + th; ++y) {
                for (int x = x0; x < x0 + tw; ++x) {
                    const PoinT p(((x + 0.5) * 2 / srcW - 1) * aspect, (y + 0.5) * 2 / srcH - 1);
                    PoinT g;
                    int within = 0;
                    const int res = owner->DisUVToGrid(p, seed, w, g, &within);
                    const PoinT s = res ? owner->GridToUnImage(g) : PoinT();
                    MapPixel(res != 0, s, within, outW, outH, clamp, fill, w.pixels[size_t(x - x0)],
                             w.alpha[size_t(x - x0)]);
                }
                image->SetPix(x0, y, tw, w.pixels.data());
                if (writeAlpha) image->SetAlpha(x0, y, tw, w.alpha.data());
            }
            owner->Completed(2);
        }
    }

    int across;
    double aspect;
};

int Rectify::GenerateUndistort(const char* path) {
    if (RefusedPath(*this, path, "undistort")) return 0;
    ImgBuffer* img = NewMap(*this, outWidth, outHeight, "undistort");
    if (!img) return 0;
    StartProgress(outHeight);
    RectifyUnMapTask task(this, img);
    const int cancelled = task.RunAll(outHeight, 4);
    return WriteMap(*this, img, cancelled, path, "undistort", "Writing undistort map", outPixAspect);
}

int Rectify::GenerateRedistort(const char* path) {
    if (RefusedPath(*this, path, "redistort")) return 0;
    ImgBuffer* img = NewMap(*this, sourceWidth, sourceHeight, "redistort");
    if (!img) return 0;
    const int across = (sourceWidth - 1) / kTile + 1, down = (sourceHeight - 1) / kTile + 1;
    const int tiles = across * down;
    StartProgress(tiles);
    RectifyReMapTask task(this, img);
    const int cancelled = task.RunAll(tiles, 1);
    return WriteMap(*this, img, cancelled, path, "redistort", "Writing redistort map", pixAspect);
}

void Rectify::StartProgress(int total) {
    MyLockGuard<MyCSLock> hold(progressLock);
    unitsDone = 0;
    nextProgress = 0;
    unitsTotal = total;
}

void Rectify::Completed(int kind) {
    if (!canceller) return;
    int done = 0, total = 0, percent = 0, update = 0;
    {
        MyLockGuard<MyCSLock> hold(progressLock);
        done = ++unitsDone;
        total = unitsTotal;
        percent = total > 0 ? done * 100 / total : 0;
        if (percent >= nextProgress) {
            nextProgress += ((percent - nextProgress) & ~1) + 2;
            update = 1;
        }
    }
    if (!update || percent <= 0) return;
    const int shown = percent / 2 + (kind == 2 ? 50 : 0);
    RString text;
    text.SPrintf(kind == 2 ? "Redistort map: %d/%d" : "Undistort map: %d/%d", done, total);
    canceller->SetPercent(shown);
    canceller->SetMessage(text);
}
