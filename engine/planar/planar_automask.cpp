// The auto-mask: what has changed inside the plane between its main frame
// and the last good frame (something in front of it, a reflection) is
// masked out of the rectified reference, grown by a margin, so that the
// tracker compares only what still looks like the plane.

#include <cmath>
#include <memory>

#include "engine/images/img_buffer.h"
#include "engine/planar/zmask_compare.h"
#include "engine/planar/zp_image.h"
#include "engine/planar/zplanar.h"
#include "engine/planar/zsample_filters.h"
#include "engine/planar/zsample_image.h"
#include "engine/planar/zwarper.h"
#include "engine/scenedb/cvxi.h"

namespace {

int PixelOf(double u, int size) { return int(std::nearbyint((u + 1) / 2 * size - 0.5)); }

struct Tables {
    ~Tables() {
        delete[] x;
        delete[] y;
    }
    float* x = nullptr;
    float* y = nullptr;
    int halfX = 0, halfY = 0;
};

}  // namespace

ZPImage* ZPlanar::GetInterior(int frame, int w, int h, int allChannels) {
    if (w < 1 || h < 1) return nullptr;
    Vector c[4];
    PoinT uv[4];
    app->GetPlanarCorners(tracker, frame, c, nullptr, uv);
    // Corners that enclose nothing (a frame without stored corners reads all
    // zeros) hold no interior.
    const PoinT q[4] = {uv[0], uv[1], uv[3], uv[2]};
    double area = 0;
    for (int i = 0; i < 4; i++) area += q[i].x * q[(i + 1) % 4].y - q[(i + 1) % 4].x * q[i].y;
    if (!(std::fabs(area) * width * height > 1e-6)) return nullptr;
    int sw = 0, sh = 0;
    ZSizer(width, height, aspect, c, is3D, 1.0, sw, sh);
    const float ex = float(sw) / float(w), ey = float(sh) / float(h);
    // A plane much larger than the grid is blurred first so that the
    // rectification does not alias.
    Tables g;
    if (ex >= 1.2f || ey >= 1.2f) {
        g.x = ZGaussHCoef(0.65 * ex, &g.halfX);
        g.y = ZGaussHCoef(0.65 * ey, &g.halfY);
        if (g.halfX == 0 || g.halfY == 0) g.halfX = g.halfY = 0;
    }
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -(1 << 30), y1 = -(1 << 30);
    for (const PoinT& p : uv) {
        const int x = PixelOf(p.x, width), y = PixelOf(p.y, height);
        x0 = x < x0 ? x : x0, x1 = x > x1 ? x : x1;
        y0 = y < y0 ? y : y0, y1 = y > y1 ? y : y1;
    }
    const int mx = 4 + g.halfX, my = 4 + g.halfY;
    RecT rect{x0 - mx, y0 - my, x1 + mx + 1, y1 + my + 1};
    ImgBuffer* img = app->BorrowImage(shot, frame, 0);
    if (!img) return nullptr;
    std::unique_ptr<ZPImage> sample(ZSampleImage(img, allChannels ? 0 : channel, rect));
    img->OptRelease();
    if (!sample) return nullptr;
    if (g.halfX > 0) {
        sample.reset(ZGFilter(sample.get(), g.x, g.halfX, g.y, g.halfY));
        if (!sample) return nullptr;
    }
    std::unique_ptr<ResampleData> src(MakeResampler(sample.get()));
    if (!src) return nullptr;
    src->SetFilter(0);
    return ZParWarper(nullptr, src.get(), c, is3D, w, h, RecT{0, 0, w - 1, h - 1});
}

ZPImage* ZPlanar::AutoMask(int frame, int w, int h) {
    const int main = app->GetPlanarMainFrame(tracker);
    const int lg = app->LastGood(tracker, frame);
    if (main < 0 || lg < 0 || lg == main) return nullptr;
    const int all = autoMaskMode == 2;
    std::unique_ptr<ZPImage> a(GetInterior(main, w, h, all));
    if (!a) return nullptr;
    std::unique_ptr<ZPImage> b(GetInterior(lg, w, h, all));
    if (!b) return nullptr;
    const float t = float(app->GetAutoMaskDifference(tracker) * a->whiteLevel);
    double offsets[4] = {0, 0, 0, 0};
    if (lighting) {
        if (a->channels == 4)
            for (int k = 1; k <= 3; k++) offsets[k] = ZFindBestOffset(k, a.get(), b.get(), t);
        else
            offsets[1] = ZFindBestOffset(1, a.get(), b.get(), t);
    }
    std::unique_ptr<ZPImage> d(ZThresDifference(a.get(), b.get(), t, offsets));
    a.reset();
    b.reset();
    if (!d) return nullptr;
    std::unique_ptr<ZPImage> scratch(NewZPImage(d.get()));
    if (!scratch) return nullptr;

    // The 5 x 5 smoothing keeps three taps of the Hamming half table and is
    // scaled by the square of their one-dimensional sum, so a uniform
    // changed area reaches 1 / (c0 + 2 c1 + 2 c2) rather than 1: the coverage
    // threshold is set against that gain.
    {
        std::unique_ptr<float[]> hc(ZHammingCoef(5));
        const double sum = double(hc[0]) + 2.0 * hc[1] + 2.0 * hc[2];
        const float k = float(1.0 / (sum * sum));
        const float c3[3] = {hc[0] * k, hc[1] * k, hc[2] * k};
        ZParInPlaceFilter(d.get(), c3, 2, c3, 2, scratch.get());
    }
    ZThresholdOver(d.get(), float(app->GetAutoMaskCoverage(tracker)));

    // Grow by s: a pixel s from a changed edge sees, after the blur, the
    // weight of the kernel's tail beyond s.
    const double s = std::fmin(w, h) * app->GetAutoMaskSpread(tracker);
    int n = 0;
    std::unique_ptr<float[]> gc(ZGaussHCoef(s, &n));
    double level = 0, S = 0;
    for (int i = n; i >= 0; i--) {
        S += gc[i];
        if (i <= s && s < i + 1) level = S - gc[i] * (s - i);
    }
    if (n > 1) ZParInPlaceFilter(d.get(), gc.get(), n, gc.get(), n, scratch.get());
    ZThresholdUnder(d.get(), float(level));
    return d.release();
}

void ZPlanar::ApplyAutoMask(int frame, ZPImage* image) {
    if (!autoMaskMode || !image) return;
    std::unique_ptr<ZPImage> m(AutoMask(frame, image->width, image->height));
    if (m) ZMaskMultiply(image, m.get());
}
