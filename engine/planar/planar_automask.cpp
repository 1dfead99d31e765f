// The auto-mask: what has changed inside the plane between its main frame
// and the last good frame (something in front of it, a reflection) is
// masked out of the rectified reference, grown by a margin, so that the
// tracker compares only what still looks like the plane.

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "engine/images/img_buffer.h"
#include "engine/planar/zmask_compare.h"
#include "engine/planar/zp_image.h"
#include "engine/planar/zplanar.h"
#include "engine/planar/zsample_filters.h"
#include "engine/planar/zsample_image.h"
#include "engine/planar/zwarper.h"
#include "engine/scenedb/cvxi.h"

namespace {

// A corner far outside the frame (or NaN) saturates: the sample box is
// clamped to the frame, and no pixel lies a billion pixels out.
int PixelOf(double u, int size) {
    const double p = (u + 1) / 2 * size - 0.5;
    return !(p >= -1e9) ? -1000000000 : p > 1e9 ? 1000000000 : int(std::nearbyint(p));
}

struct Tables {
    ~Tables() {
        delete[] x;
        delete[] y;
    }
    float* x = nullptr;
    float* y = nullptr;
    int halfX = 0, halfY = 0;
};

// Value planes of b at (x + dx, y + dy), bilinear, into v[1..values]; the
// interpolated weight, 0 when a source pixel lies outside b.
float SampleShifted(const ZPImage& b, int x, int y, int ix, int iy, float fx, float fy, int values,
                    float* v) {
    const int x0 = x + ix, y0 = y + iy;
    if (x0 < 0 || y0 < 0 || x0 + 1 >= b.width || y0 + 1 >= b.height) return 0;
    const float w00 = (1 - fx) * (1 - fy), w10 = fx * (1 - fy), w01 = (1 - fx) * fy, w11 = fx * fy;
    for (int c = 0; c <= values; c++)
        v[c] = w00 * b.At(x0, y0, c) + w10 * b.At(x0 + 1, y0, c) + w01 * b.At(x0, y0 + 1, c) +
               w11 * b.At(x0 + 1, y0 + 1, c);
    return v[0];
}

// Truncated absolute difference of a against b moved by (dx, dy) over a fixed
// set of pixels: each pixel adds at most cap, so a changed area weighs the
// same at every shift and only the plane's own texture decides.
double ShiftScore(const ZPImage& a, const ZPImage& b, double dx, double dy, int border, int stride,
                  float cap) {
    const int values = a.channels == 4 ? 3 : 1;
    const int ix = int(std::floor(dx)), iy = int(std::floor(dy));
    const float fx = float(dx - ix), fy = float(dy - iy);
    double sum = 0;
    float v[4];
    for (int y = border; y < a.height - border; y += stride)
        for (int x = border; x < a.width - border; x += stride) {
            const float wa = a.At(x, y, 0);
            if (!(wa > 0)) continue;
            const float wb = SampleShifted(b, x, y, ix, iy, fx, fy, values, v);
            float d = cap;
            if (wb > 0) {
                d = 0;
                for (int c = 1; c <= values; c++) d += std::fabs(a.At(x, y, c) - v[c]);
                d = d < cap ? d : cap;
            }
            sum += double(d) * wa;
        }
    return sum;
}

// b moved onto a by the shift of the rectified grid (within kReach pixels, to
// a quarter pixel) that best matches them. The last good frame's corners are
// the tracker's own answer: when they are a little off, every edge of the
// plane differs, and masking those edges would take away exactly what could
// pull the next frame back onto the plane.
constexpr int kReach = 3;

std::unique_ptr<ZPImage> AlignToMain(const ZPImage& a, std::unique_ptr<ZPImage> b, float t) {
    if ((a.channels != 2 && a.channels != 4) || a.channels != b->channels || a.width != b->width ||
        a.height != b->height)
        return b;
    const int border = kReach + 1;
    if (a.width <= 2 * border || a.height <= 2 * border) return b;
    const int values = a.channels == 4 ? 3 : 1;
    const float cap = values * t;
    const double pixels = double(a.width - 2 * border) * (a.height - 2 * border);
    const int stride = std::max(1, int(std::ceil(std::sqrt(pixels / 40000))));
    double bx = 0, by = 0;
    double best = ShiftScore(a, *b, 0, 0, border, stride, cap);
    // Rings outwards, so the nearer of equal shifts wins.
    for (int ring = 1; ring <= kReach; ring++)
        for (int dy = -ring; dy <= ring; dy++)
            for (int dx = -ring; dx <= ring; dx++) {
                if (std::max(std::abs(dx), std::abs(dy)) != ring) continue;
                const double s = ShiftScore(a, *b, dx, dy, border, stride, cap);
                if (s < best) best = s, bx = dx, by = dy;
            }
    const double cx = bx, cy = by;
    for (int j = -3; j <= 3; j++)
        for (int i = -3; i <= 3; i++) {
            if (!i && !j) continue;
            const double dx = cx + 0.25 * i, dy = cy + 0.25 * j;
            const double s = ShiftScore(a, *b, dx, dy, border, stride, cap);
            if (s < best) best = s, bx = dx, by = dy;
        }
    if (bx == 0 && by == 0) return b;
    std::unique_ptr<ZPImage> moved(NewZPImage(b.get()));
    if (!moved) return b;
    const int ix = int(std::floor(bx)), iy = int(std::floor(by));
    const float fx = float(bx - ix), fy = float(by - iy);
    float v[4];
    for (int y = 0; y < b->height; y++) {
        for (int x = 0; x < b->width; x++) {
            const float w = SampleShifted(*b, x, y, ix, iy, fx, fy, values, v);
            moved->At(x, y, 0) = w;
            for (int c = 1; c <= values; c++) moved->At(x, y, c) = w > 0 ? v[c] : 0.0f;
        }
        moved->ZeroPadding(y);
    }
    return moved;
}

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
    b = AlignToMain(*a, std::move(b), t);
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

int ZPlanar::ApplyAutoMask(int frame, ZPImage* image) {
    if (!autoMaskMode || !image) return 0;
    std::unique_ptr<ZPImage> m(AutoMask(frame, image->width, image->height));
    if (!m) return 0;
    int cut = 0;
    for (int y = 0; y < m->height && !cut; y++)
        for (int x = 0; x < m->width; x++)
            if (m->At(x, y, 0) < 1 && image->At(x, y, 0) > 0) {
                cut = 1;
                break;
            }
    ZMaskMultiply(image, m.get());
    return cut;
}
