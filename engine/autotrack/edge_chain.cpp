/*
 * Finds edges in a grey frame, follows them into chains of points and turns the places where chain
 * ends meet other chains into corner blips. GaussEdgeFilter fills the magnitude and direction
 * maps, Process grows chains from strong local maxima and fits a line to both ends of each,
 * Intersect finds the meetings through a grid, and SaveAsBlips appends them to the frame's list.
 * Each step reads what the one before left in the object, so the order is fixed; when Build fails,
 * ok stays false and the steps do nothing. Angles are codes, 256 to the turn.
 */
#include "engine/autotrack/edge_chain.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "engine/autotrack/blip_access.h"
#include "engine/autotrack/blip_filters.h"
#include "engine/autotrack/find_blips.h"
#include "engine/autotrack/track_log.h"
#include "engine/images/easy_dib.h"
#include "engine/images/tracker_images.h"
#include "engine/platform/kernel_dispatch.h"
#include "engine/platform/memhooks.h"
#include "engine/platform/pixel_kernels.h"
#include "engine/platform/text_utils.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/node.h"

namespace {

// Side of a grid cell in pixels. Chains are compared only within a shared cell, so the size trades
// the number of comparisons against the number of cells a chain is listed in.
constexpr int kCell = 64;
// Neighbour directions 0 .. 7, a step of 32 angle codes each.
constexpr int kDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int kDy[8] = {0, 1, 1, 1, 0, -1, -1, -1};

// Keeps the tap arithmetic of GaussEdgeCoef inside int: the largest size gives a half width of
// about 1.4 million.
constexpr int kLargestEdgeSize = 1 << 20;

int RoundUp8(int n) { return (n + 7) & ~7; }

bool UsableImage(const BWImage* image) {
    return image && image->pixels && image->width > 0 && image->height > 0 && image->stride >= image->width;
}

// Capacity rules: chains grow by 5000 while small, then by 3/8; a cell by 24
// while small, then by 3/8; meetings by half.
template <class T>
void GrowChains(std::vector<T>& v) {
    // Acts only when the vector is full, so the push that follows needs no growth of its own.
    // 10000 chains grow to 15000, 20000 to 27500.
    if (v.size() < v.capacity()) return;
    const size_t n = v.size();
    v.reserve(3 * n < 40000 ? n + 5000 : n + std::max<size_t>(n * 3 / 8, 1));
}

FPoint Add(FPoint a, FPoint b) { return FPoint(a.x + b.x, a.y + b.y); }
FPoint Sub(FPoint a, FPoint b) { return FPoint(a.x - b.x, a.y - b.y); }
FPoint Scale(FPoint a, double s) { return FPoint(float(a.x * s), float(a.y * s)); }

int16_t* EdgeRowBuffer(int n) {
    return static_cast<int16_t*>(_aligned_malloc(sizeof(int16_t) * size_t(RoundUp8(std::max(n, 1))), 64));
}

void AddScaled(bool avx2, int16_t* d, int16_t f, const int16_t* s, int n) {
    if (avx2)
        hexascladd_AVX2(d, f, s, n);
    else
        hexascladd_AVX(d, f, s, n);
}

// Settings far outside their use are held where they mean the same (no edge
// passes, no turn is too sharp) so that the integer conversions stay defined.
int SettingCode(double v, double lo, double hi) {
    // A value that is not finite takes the upper bound, since clamping a NaN would leave it a NaN
    // and lround of that has no defined result.
    return int(std::lround(std::isfinite(v) ? std::clamp(v, lo, hi) : hi));
}

}  // namespace

EdgeSettings EdgeSettings::FromShot(CvxI* app, ShInt shot) {
    EdgeSettings s;
    // The setting is a fraction of 32767. At the upper bound, 65536, no 16-bit magnitude reaches
    // the threshold; at -1 each one does.
    s.threshold = SettingCode(app->GetShotEdgeThreshold(shot) * 32767, -1, 65536);
    s.contrast = app->GetShotEdgeContrast(shot);
    s.minChain = app->GetShotEdgeMinChain(shot);
    s.intersectDistance = app->GetShotEdgeIntersectDistance(shot);
    // Summed in 64 bits, as two large settings could pass the int range, then held to a range that
    // is far beyond any frame.
    s.reach = int(std::clamp<long long>(
        (long long)s.intersectDistance + app->GetShotEdgeIntersectMargin(shot), -(1 << 20), 1 << 20));
    s.cutoff = app->GetShotEdgeCutoff(shot);
    s.backup = app->GetShotEdgeBackup(shot);
    // Degrees become angle codes: 45 degrees are 32. ChaseFrom and Collide use the value as the
    // full width of an allowed or refused band, half to each side.
    s.curvature = SettingCode(app->GetShotEdgeCurvature(shot) * 256 / 360, -512, 512);
    s.sharpness = SettingCode(app->GetShotEdgeSharp(shot) * 256 / 360, -512, 512);
    s.saturation = app->GetShotEdgeSaturation(shot) * 32767;
    return s;
}

// ---- Small helpers ----

void EdgeBin::Add(int chain) {
    if (chains.size() == chains.capacity()) {
        const size_t n = chains.size();
        // An empty cell starts with room for 24 chains; a full one of 64 grows to 88.
        chains.reserve(3 * n < 192 ? n + 24 : n + std::max<size_t>(n * 3 / 8, 1));
    }
    chains.push_back(chain);
}

// The mask folds negative angles into 0 .. 255: straight along negative y is -64, which becomes
// 192.
int EdgeChain::AngleCode(double dx, double dy) { return int(std::lround(std::atan2(dy, dx) * 128 / M_PI)) & 255; }

int EdgeChain::NormalCode(double dx, double dy) {
    // The code a quarter turn on from the direction given: a line along positive x has normal 64.
    // This makes line angles comparable with the gradient directions of the map.
    return int(std::lround((std::atan2(dy, dx) + M_PI / 2) * 128 / M_PI)) & 255;
}

void EdgeChain::Hang2RGB(double brightness, double hue, int& red, int& green, int& blue) {
    // The hue circle has length 3, with red at 0, green at 1 and blue at 2. Square roots keep the
    // sum of the squares constant around it: hue 0.25 at brightness 1 gives red 221 and green 128.
    hue = std::fmod(hue, 3.0);
    if (hue < 0) hue += 3.0;
    if (!(hue < 3.0)) hue = 0;  // a speck below zero wraps onto 3
    double r = 0, g = 0, b = 0;
    if (hue < 1) {
        r = std::sqrt(1 - hue);
        g = std::sqrt(hue);
    } else if (hue < 2) {
        const double h = hue - 1;
        g = std::sqrt(1 - h);
        b = std::sqrt(h);
    } else {
        const double h = hue - 2;
        r = std::sqrt(h);
        b = std::sqrt(1 - h);
    }
    red = int(std::lround(r * brightness * 255));
    green = int(std::lround(g * brightness * 255));
    blue = int(std::lround(b * brightness * 255));
}

// ---- Construction ----

EdgeChain::EdgeChain(CvxI* app, ShInt shot, BWImage* image, int hs, int vs)
    : settings(EdgeSettings::FromShot(app, shot)) {
    Build(image, hs, vs);
}

EdgeChain::EdgeChain(const EdgeSettings& s, BWImage* image, int hs, int vs) : settings(s) { Build(image, hs, vs); }

void EdgeChain::Build(BWImage* image, int hs, int vs) {
    for (int c = 0; c < 256; c++) {
        cosTable[c] = std::cos(c * 2 * M_PI / 256);
        sinTable[c] = std::sin(c * 2 * M_PI / 256);
        const int q = c >> 6, r = c & 63;
        // Nearest of the eight neighbour directions. Code 20 gives 1; code 250 has q 3 and r 58,
        // so 8, which the mask wraps to 0.
        octant[c] = uint8_t((2 * q + (r < 16 ? 0 : r <= 48 ? 1 : 2)) & 7);
    }
    // On either failure the constructor still completes, with ok false, so callers have to ask for
    // Ok or rely on the methods doing nothing.
    if (!UsableImage(image) || hs < 1 || vs < 1 || hs > kLargestEdgeSize || vs > kLargestEdgeSize) {
        TrackLog("EdgeChain: no image or filter sizes %d x %d to find edges with", hs, vs);
        return;
    }
    width = image->width;
    height = image->height;
    hsize = hs;
    vsize = vs;
    // Half sizes rounded up: a filter of 5 gives 3. They set the distance to the flanks in
    // Contrasty and the window of OKSeed.
    hhalf = (hs + 1) / 2;
    vhalf = (vs + 1) / 2;
    const size_t n = size_t(width) * size_t(height);
    try {
        magnitude.assign(n, 0);
        direction.assign(n, 0);
        mark.assign(n, 0);
        chains.reserve(5000);
        inters.reserve(10000);
    } catch (const std::bad_alloc&) {
        TrackLog("EdgeChain: no memory for the maps of a %dx%d frame", width, height);
        magnitude.clear();
        direction.clear();
        mark.clear();
        return;
    }
    ok = true;
}

// ---- Edge filter ----

int16_t* EdgeChain::GaussEdgeCoef(int& size, int wide, int derivative) {
    // Takes the nominal size and, on success alone, replaces it with the real tap count. The
    // caller frees the array with _aligned_free.
    if (size < 1 || size > kLargestEdgeSize) {
        TrackLog("GaussEdgeCoef: nominal size %d is outside 1 .. %d", size, kLargestEdgeSize);
        return nullptr;
    }
    // Size 5 gives a sigma of 2 and a half width of 8 in both modes, so 17 taps. The count is
    // always odd, which gives the filter a centre tap.
    const double sigma = (((size - 1) >> 1) + 1) * 2.0 / 3.0;
    const int half = int(wide ? std::lround(sigma * 4.1) : std::lround(sigma * 3.8 + 0.499));
    const int taps = 2 * half + 1;
    // The taps' bytes rounded up to a multiple of 16, as elements: 17 taps take 34 bytes, so 48,
    // which is 24 elements. The tail is zeroed below.
    const int length = ((4 * half + 16) & ~15) / 2;
    auto* c = static_cast<int16_t*>(_aligned_malloc(sizeof(int16_t) * size_t(length), 64));
    if (!c) {
        TrackLog("GaussEdgeCoef: no memory for %d taps", taps);
        return nullptr;
    }
    std::memset(c, 0, sizeof(int16_t) * size_t(length));
    std::vector<double> w(static_cast<size_t>(taps));
    double sum = 0, largest = 0;
    for (int i = 0; i < taps; i++) {
        const double f = (i - half) / sigma;
        // The derivative form is negative before the centre and positive after it, so its response
        // is the brightness rise along the axis.
        w[size_t(i)] = derivative ? f * std::exp(-f * f) : std::exp(-f * f);
        sum += std::fabs(w[size_t(i)]);
        largest = std::max(largest, std::fabs(w[size_t(i)]));
    }
    // The sum bounds every 16-bit partial sum of a full-scale row.
    const double scale = std::min(32767 / sum, 32767 / largest);
    for (int i = 0; i < taps; i++) c[i] = int16_t(std::lround(scale * w[size_t(i)]));
    size = taps;
    return c;
}

void EdgeChain::GaussEdgeFilter(BWImage* image, int hs, int vs, int wide) {
    if (!ok) return;
    if (!UsableImage(image) || image->width != width || image->height != height) {
        TrackLog("GaussEdgeFilter: the image does not fit the %dx%d maps", width, height);
        return;
    }
    // Cleared first so that the frame the filter cannot reach, and the whole map after a failure,
    // reads as no edge.
    std::fill(magnitude.begin(), magnitude.end(), 0);
    std::fill(direction.begin(), direction.end(), 0);
    // Separate copies, because GaussEdgeCoef overwrites its size argument. From here h and v are
    // tap counts, no longer the nominal sizes.
    int h = hs, v = vs, h2 = hs, v2 = vs;
    int16_t* sh = GaussEdgeCoef(h, wide, 0);
    int16_t* dh = GaussEdgeCoef(h2, wide, 1);
    int16_t* sv = GaussEdgeCoef(v, wide, 0);
    int16_t* dv = GaussEdgeCoef(v2, wide, 1);
    const int hh = h / 2, vh = v / 2;
    // The pixels whose whole filter window lies inside the image. A frame smaller than the filter
    // leaves d or r below 1, and the maps stay zero.
    const int d = width - 2 * hh, r = height - 2 * vh;
    // A power of two of at least v rows, so that a mask finds a row's slot and the v rows of one
    // output row never overwrite each other.
    int R = 1;
    while (R < v) R <<= 1;
    const int rs = RoundUp8(std::max(d, 1));
    int16_t* ringA = nullptr;
    int16_t* ringB = nullptr;
    int16_t *row = nullptr, *gx = nullptr, *gy = nullptr;
    if (sh && dh && sv && dv && d > 0 && r > 0) {
        ringA = static_cast<int16_t*>(_aligned_malloc(sizeof(int16_t) * size_t(R) * size_t(rs), 64));
        ringB = static_cast<int16_t*>(_aligned_malloc(sizeof(int16_t) * size_t(R) * size_t(rs), 64));
        row = EdgeRowBuffer(width);
        gx = EdgeRowBuffer(d);
        gy = EdgeRowBuffer(d);
    }
    if (ringA && ringB && row && gx && gy) {
        const bool avx2 = KernelsUseAVX2();
        // Source row j as signed samples, filtered across into slot j mod R of
        // both rings: A the derivative, B the smoothing.
        auto across = [&](int j) {
            const auto* src = reinterpret_cast<const int16_t*>(image->pixels + size_t(j) * size_t(image->stride));
            if (avx2)
                hexaMSB_AVX2(row, src, width);
            else
                hexaMSB_AVX(row, src, width);
            int16_t* a = ringA + size_t(j & (R - 1)) * size_t(rs);
            int16_t* b = ringB + size_t(j & (R - 1)) * size_t(rs);
            std::memset(a, 0, sizeof(int16_t) * size_t(d));
            std::memset(b, 0, sizeof(int16_t) * size_t(d));
            for (int k = 0; k < h; k++) {
                // The last tap reads samples h - 1 .. h + d - 2, and since d is width - h + 1 that
                // ends exactly at the last sample of the row.
                AddScaled(avx2, a, dh[k], row + k, d);
                AddScaled(avx2, b, sh[k], row + k, d);
            }
        };
        // Primes the rings with all but the last row of the first window; each output row then
        // filters just one new source row.
        for (int j = 0; j < v - 1; j++) across(j);
        for (int i = 0; i < r; i++) {
            across(v - 1 + i);
            std::memset(gx, 0, sizeof(int16_t) * size_t(d));
            std::memset(gy, 0, sizeof(int16_t) * size_t(d));
            for (int k = 0; k < v; k++) {
                const size_t slot = size_t((i + k) & (R - 1)) * size_t(rs);
                // The x gradient is the derivative across smoothed down, the y gradient the
                // smoothing across differentiated down. Output row i uses source rows i .. i + v -
                // 1, whose centre is i + vh.
                AddScaled(avx2, gx, sv[k], ringA + slot, d);
                AddScaled(avx2, gy, dv[k], ringB + slot, d);
            }
            uint16_t* m = magnitude.data() + size_t(vh + i) * size_t(width) + hh;
            uint8_t* o = direction.data() + size_t(vh + i) * size_t(width) + hh;
            for (int x = 0; x < d; x++) {
                const double X = gx[x], Y = gy[x];
                // Two 16-bit components give at most about 46341, so the length fits in uint16_t.
                m[x] = uint16_t(std::sqrt(X * X + Y * Y));
                o[x] = uint8_t(AngleCode(X, Y));
            }
        }
    } else if (d > 0 && r > 0) {
        TrackLog("GaussEdgeFilter: no memory to filter a %dx%d frame", width, height);
    }
    _aligned_free(ringA);
    _aligned_free(ringB);
    _aligned_free(row);
    _aligned_free(gx);
    _aligned_free(gy);
    _aligned_free(sh);
    _aligned_free(dh);
    _aligned_free(sv);
    _aligned_free(dv);
}

// ---- Chains ----

int EdgeChain::Contrasty(int x, int y, int s) const {
    const int m = Mag(x, y);
    // Looks to both sides across the edge, along the gradient s, and compares with the stronger
    // flank. With contrast 0.2 and a magnitude of 1000, a flank of 750 passes and one of 850 does
    // not.
    const int ox = int(std::lround(hhalf * cosTable[s & 255]));
    const int oy = int(std::lround(vhalf * sinTable[s & 255]));
    const int flank = std::max(Mag(x - ox, y - oy), Mag(x + ox, y + oy));
    return m - flank > settings.contrast * m ? 1 : 0;
}

int EdgeChain::OKSeed(int x, int y, int s) const {
    const int m = Mag(x, y);
    // A seed has to be the largest magnitude in its window. Equal ones are allowed, so a flat
    // crest still gets a seed; Explore's test for marked neighbours keeps the pixels next to its
    // chain from seeding again.
    for (int yy = y - vhalf; yy <= y + vhalf; yy++)
        for (int xx = x - hhalf; xx <= x + hhalf; xx++)
            if (Mag(xx, yy) > m) return 0;
    return Contrasty(x, y, s);
}

int EdgeChain::Hilliest(int x, int y, int n) const {
    // Looks at the three directions n - 1, n and n + 1. Only a strictly larger magnitude replaces
    // the choice, so a tie goes to the one looked at first, starting with n - 1.
    int best = (n + 7) & 7;
    int top = Mag(x + kDx[best], y + kDy[best]);
    for (int k : {n & 7, (n + 1) & 7}) {
        const int m = Mag(x + kDx[k], y + kDy[k]);
        if (m > top) {
            top = m;
            best = k;
        }
    }
    return best;
}

FPoint EdgeChain::FinePosn(int x, int y, int s) const {
    const int ox = int(std::lround(hhalf * 0.6 * cosTable[s & 255]));
    const int oy = int(std::lround(vhalf * 0.6 * sinTable[s & 255]));
    const double d = Interpolate(Mag(x - ox, y - oy), Mag(x, y), Mag(x + ox, y + oy));
    // d counts steps of the offset (ox, oy) from the pixel. A peak two or more steps away, or a
    // NaN, does not describe this edge, and the pixel's own position is used.
    if (std::fabs(d) < 2) return FPoint(float(x + ox * d), float(y + oy * d));
    return FPoint(float(x), float(y));
}

// Both s and n stay those of the seed for the whole chase, so the limit on turning holds against
// the seed and does not build up from step to step. Each step marks a fresh pixel, which also
// guarantees an end.
void EdgeChain::ChaseFrom(int x, int y, int s, int n, std::vector<FPoint>& points) {
    const int half = settings.curvature / 2;
    for (;;) {
        const int k = Hilliest(x, y, n);
        const int nx = x + kDx[k], ny = y + kDy[k];
        // A chase that reaches the image's edge ends there: nothing past it is read.
        if (unsigned(nx) >= unsigned(width) || unsigned(ny) >= unsigned(height)) return;
        if (Marked(nx, ny)) return;
        int around = 0;
        for (int j = 0; j < 8; j++) around += Marked(nx + kDx[j], ny + kDy[j]);
        // The pixel just left is one marked neighbour and the one before it can be a second. A
        // third means the chase is running into another chain or back onto its own.
        if (around > 2) return;
        const int code = direction[size_t(ny) * width + nx];
        // The mask makes the difference wrap. With curvature 20, code 250 against s 3 is 9 codes
        // away and gives 1, which passes; a difference of 11 either way gives 21 or more and ends
        // the chase.
        if (((code - s + half) & 255) > settings.curvature) return;
        if (Mag(nx, ny) < settings.threshold) return;
        if (!Contrasty(nx, ny, s)) return;
        mark[size_t(ny) * width + nx] = 1;
        points.push_back(FinePosn(nx, ny, s));
        x = nx;
        y = ny;
    }
}

void EdgeChain::Chase(int x, int y, int s) {
    mark[size_t(y) * width + x] = 1;
    std::vector<FPoint> points;
    points.emplace_back(float(x), float(y));
    // An edge runs at right angles to its gradient, hence octant + 2 one way and + 6 the other.
    // Reversing the first half in between puts the seed last, so the second half continues from it
    // and the points run from one end to the other.
    ChaseFrom(x, y, s, (Octant(s) + 2) & 7, points);
    std::reverse(points.begin(), points.end());
    ChaseFrom(x, y, s, (Octant(s) + 6) & 7, points);
    // The marks of a chain that is too short stay set, so its pixels are not tried again as seeds.
    if (int(points.size()) < settings.minChain) return;
    GrowChains(chains);
    auto chain = std::make_unique<EJChain>();
    chain->points = std::move(points);
    chains.push_back(std::move(chain));
}

void EdgeChain::Explore() {
    if (!ok) return;
    // Seeds keep a full filter size away from the border; a chase may run on beyond that limit up
    // to the image's edge.
    for (int y = vsize; y <= height - vsize - 1; y++)
        for (int x = hsize; x <= width - hsize - 1; x++) {
            if (magnitude[size_t(y) * width + x] < settings.threshold) continue;
            bool near = Marked(x, y);
            // A pixel touching a marked one belongs to an edge already followed, and seeding there
            // would trace the same edge twice.
            for (int j = 0; j < 8 && !near; j++) near = Marked(x + kDx[j], y + kDy[j]);
            if (near) continue;
            const int s = direction[size_t(y) * width + x];
            if (!OKSeed(x, y, s)) continue;
            Chase(x, y, s);
        }
}

// ---- End fits ----

int EJChain::Fit(int first, int last, FPoint anchor, const uint16_t* magnitude, int width, int height,
                 FPoint& end, FPoint& inner, int& angle, float& strength) const {
    const int L = int(points.size());
    // The range is cut to the points that exist, and fewer than two leave no line. The output
    // arguments are written only on success.
    first = std::max(first, 0);
    last = std::min(last, L - 1);
    const int n = last - first + 1;
    if (n < 2) return 0;
    double mx = 0, my = 0, sum = 0;
    for (int i = first; i <= last; i++) {
        mx += points[size_t(i)].x;
        my += points[size_t(i)].y;
        const long px = std::lround(points[size_t(i)].x), py = std::lround(points[size_t(i)].y);
        // A point outside the map adds nothing to sum but still counts in n, and so lowers the
        // strength.
        if (px >= 0 && py >= 0 && px < width && py < height) sum += magnitude[size_t(py) * size_t(width) + size_t(px)];
    }
    mx /= n;
    my /= n;
    double vx = 0, vy = 0, c = 0;
    for (int i = first; i <= last; i++) {
        const double dx = points[size_t(i)].x - mx, dy = points[size_t(i)].y - my;
        vx += dx * dx;
        vy += dy * dy;
        c += dx * dy;
    }
    vx /= n;
    vy /= n;
    c /= n;
    if (vx == 0 && vy == 0) return 0;
    double ux, uy;
    // Regresses on the axis with the larger spread, so the divisor is not zero and a vertical run
    // is fitted as well as a level one. Points that all coincide have left above.
    if (std::fabs(vx) > std::fabs(vy)) {
        ux = 1;
        uy = c / vx;
    } else {
        ux = c / vy;
        uy = 1;
    }
    const double len = std::sqrt(ux * ux + uy * uy);
    ux /= len;
    uy /= len;
    // The anchor, the chain's extreme point, is projected onto the line to give the end. Turning u
    // so that g is not negative makes it point outwards, and inner then lies one pixel back inside
    // the chain.
    double g = (anchor.x - mx) * ux + (anchor.y - my) * uy;
    if (g < 0) {
        g = -g;
        ux = -ux;
        uy = -uy;
    }
    end = FPoint(float(mx + g * ux), float(my + g * uy));
    inner = FPoint(float(end.x - ux), float(end.y - uy));
    angle = EdgeChain::NormalCode(ux, uy);
    strength = float(sum / n);
    return 1;
}

int EJChain::Approx(const uint16_t* magnitude, int width, int height, int cutoff, int backup) {
    const int L = int(points.size());
    // Skips cutoff points at each end, where a chain is least reliable, and fits the backup points
    // behind them. With 20 points, cutoff 2 and backup 5, the fits use points 2 .. 7 and 12 .. 17,
    // still anchored at the first and last point.
    if (L < 2 || cutoff < 0 || cutoff > L - 2) return 0;
    const int e = int(std::min<long long>(L - 1, (long long)cutoff + std::max(backup, 0)));
    return Fit(cutoff, e, points.front(), magnitude, width, height, endA, innerA, angleA, strengthA) &&
           Fit(L - 1 - e, L - 1 - cutoff, points.back(), magnitude, width, height, endB, innerB, angleB,
               strengthB);
}

void EdgeChain::ApproxAll() {
    // A chain with no more points than cutoff + 1 leaves an end's fit with
    // at most one point and so without a line: such chains go first.
    size_t kept = 0;
    // Survivors are moved forward in place and keep their order. This must finish before
    // Intersect, which refers to chains by index.
    for (size_t i = 0; i < chains.size(); i++) {
        EJChain& c = *chains[i];
        if ((long long)c.points.size() < (long long)settings.cutoff + 2 ||
            !c.Approx(magnitude.data(), width, height, settings.cutoff, settings.backup))
            continue;
        if (kept != i) chains[kept] = std::move(chains[i]);
        kept++;
    }
    chains.resize(kept);
}

void EdgeChain::Process() {
    if (!ok) return;
    // Needs the maps of GaussEdgeFilter. New chains are added to those present and marks are not
    // cleared, so a second run on the same object would not start afresh.
    Explore();
    ApproxAll();
}

// ---- Meetings ----

void EdgeChain::Gridify() {
    // Rounded up so that a partial cell covers the remainder: 1920 x 1080 makes 30 x 17 cells.
    gridWidth = (width + kCell - 1) / kCell;
    gridHeight = (height + kCell - 1) / kCell;
    grid.assign(size_t(gridWidth) * size_t(gridHeight), EdgeBin());
    if (grid.empty()) return;
    const double reach = settings.reach;
    auto cell = [](double v, int count) {
        // Positions off the image are pulled into the border cells, so an end stretched past the
        // frame is still listed: -5 goes to cell 0, and 130 lies in cell 2.
        const double c = std::floor(v / kCell);
        return int(std::max(0.0, std::min(double(count - 1), c)));
    };
    for (size_t i = 0; i < chains.size(); i++) {
        const EJChain& c = *chains[i];
        // End minus inner is a unit vector pointing outwards, so this stretches each end by reach
        // pixels. The chain is then listed in each cell of the box around the two stretched ends.
        const FPoint a = Add(c.endA, Scale(Sub(c.endA, c.innerA), reach));
        const FPoint b = Add(c.endB, Scale(Sub(c.endB, c.innerB), reach));
        const int x0 = cell(std::min(a.x, b.x), gridWidth), x1 = cell(std::max(a.x, b.x), gridWidth);
        const int y0 = cell(std::min(a.y, b.y), gridHeight), y1 = cell(std::max(a.y, b.y), gridHeight);
        for (int gy = y0; gy <= y1; gy++)
            for (int gx = x0; gx <= x1; gx++) grid[size_t(gy) * gridWidth + gx].Add(int(i));
    }
}

int EdgeChain::Collide(FPoint P, FPoint Q, int angle, const EJChain& K, double& t, int& angleK,
                       float& strengthK) const {
    const int L = int(K.points.size());
    if (L < 2) return 0;
    const double ux = double(Q.x) - P.x, uy = double(Q.y) - P.y;
    // Signed distance from the end's line; opposite signs for K's two ends mean that K crosses it.
    auto side = [&](FPoint X) { return (X.x - P.x) * -uy + (X.y - P.y) * ux; };
    const double sa = side(K.endA), sb = side(K.endB);
    FPoint S0, S1;
    if (sa * sb < 0) {
        // K crosses the end's line between the first point past it and the one before.
        int w = 0;
        while (w < L && side(K.points[size_t(w)]) * sa > 0) w++;
        // Kept within 1 .. L - 1 so that both w and w - 1 are points, even when the walk stops at
        // once or never.
        w = std::max(1, std::min(w, L - 1));
        S0 = K.points[size_t(w)];
        S1 = K.points[size_t(w - 1)];
        const long long b = settings.backup;
        // The angle is taken over a chord of backup points to each side, as two neighbouring
        // points would give a very coarse one.
        const FPoint lo = K.points[size_t(std::clamp<long long>(w - b, 0, L - 1))];
        const FPoint hi = K.points[size_t(std::clamp<long long>(w + b, 0, L - 1))];
        angleK = NormalCode(double(hi.x) - lo.x, double(hi.y) - lo.y);
        // K does not cross the line, so the meeting is sought on the extension of whichever of its
        // ends lies nearer to it.
        strengthK = float(std::sqrt(double(K.strengthA) * K.strengthB));
    } else if (std::fabs(sa) > std::fabs(sb)) {
        S0 = K.endB;
        S1 = K.innerB;
        angleK = K.angleB;
        strengthK = K.strengthB;
    } else {
        S0 = K.endA;
        S1 = K.innerA;
        angleK = K.angleA;
        strengthK = K.strengthA;
    }
    const int half = settings.sharpness / 2;
    if (((angleK - angle + half) & 127) <= settings.sharpness) return 0;
    // X = P - u s on the end's line (ahead for s > 0), = S0 + v r on K's segment line.
    const double vx = double(S1.x) - S0.x, vy = double(S1.y) - S0.y;
    const double det = ux * vy - uy * vx;  // of [ -u | -v ]
    if (det == 0) return 0;
    const double bx = double(S0.x) - P.x, by = double(S0.y) - P.y;
    // Cramer's rule. With P (10, 0), Q (9, 0), S0 (13, 1) and S1 (13, 0), det is 1 and s is 3, so
    // the lines meet at (13, 0), 3 pixels ahead of the end.
    const double s = (bx * -vy + by * vx) / det;
    const double X = P.x - ux * s, Y = P.y - uy * s;
    t = (double(P.x) - X) * ux + (double(P.y) - Y) * uy;
    // The meeting must lie ahead of the end, not back along its own chain, and within reach of
    // both P and K. The negated test also turns away a NaN.
    if (!(t >= 0) || t > settings.intersectDistance) return 0;
    if (std::hypot(X - S0.x, Y - S0.y) > settings.intersectDistance) return 0;
    return 1;
}

void EdgeChain::CheckInter(int chain, FPoint P, FPoint Q, int angle, float strength, const EdgeBin& bin) {
    double best = std::numeric_limits<double>::infinity();
    int other = -1, otherAngle = 0;
    float otherStrength = 0;
    for (int k : bin.chains) {
        if (k == chain) continue;
        double t = 0;
        int a = 0;
        float s = 0;
        // The nearest meeting wins; at equal distance the chain listed first in the cell is kept.
        if (Collide(P, Q, angle, *chains[size_t(k)], t, a, s) && t < best) {
            best = t;
            other = k;
            otherAngle = a;
            otherStrength = s;
        }
    }
    if (other < 0) return;
    const double x = P.x + (double(P.x) - Q.x) * best, y = P.y + (double(P.y) - Q.y) * best;
    // A meeting in the border, one filter size wide, is dropped. No other candidate is tried in
    // its place.
    if (!(x >= hsize && x < width - hsize && y >= vsize && y < height - vsize)) return;
    EdgeInter in;
    in.point = FPoint(float(x), float(y));
    in.strength = float(std::sqrt(double(strength) * otherStrength));
    // The lower index is stored first with its own angle, so that a meeting found from either
    // chain has the same key for Recombine.
    if (chain < other) {
        in.first = chain;
        in.firstAngle = angle;
        in.second = other;
        in.secondAngle = otherAngle;
    } else {
        in.first = other;
        in.firstAngle = otherAngle;
        in.second = chain;
        in.secondAngle = angle;
    }
    if (inters.size() == inters.capacity()) inters.reserve(inters.size() + std::max<size_t>(inters.size() / 2, 1));
    inters.push_back(in);
}

void EdgeChain::GridScan() {
    for (const EdgeBin& bin : grid)
        for (int i : bin.chains) {
            const EJChain& c = *chains[size_t(i)];
            CheckInter(i, c.endA, c.innerA, c.angleA, c.strengthA, bin);
            CheckInter(i, c.endB, c.innerB, c.angleB, c.strengthB, bin);
        }
}

void EdgeChain::Recombine() {
    // Brings the records of one pair together; being stable, it keeps the order of discovery
    // within a pair, so the result is repeatable.
    std::stable_sort(inters.begin(), inters.end(), [](const EdgeInter& a, const EdgeInter& b) {
        return a.first != b.first ? a.first < b.first : a.second < b.second;
    });
    size_t out = 0;
    for (size_t i = 0; i < inters.size();) {
        size_t j = i;
        double sx = 0, sy = 0;
        while (j < inters.size() && inters[j].first == inters[i].first && inters[j].second == inters[i].second) {
            sx += inters[j].point.x;
            sy += inters[j].point.y;
            j++;
        }
        // The position is the mean of the group, while angles and strength are those of its first
        // record. Writing at out is harmless to the scan because out never passes i.
        EdgeInter merged = inters[i];
        merged.point = FPoint(float(sx / double(j - i)), float(sy / double(j - i)));
        inters[out++] = merged;
        i = j;
    }
    inters.resize(out);
}

void EdgeChain::Intersect() {
    if (!ok) return;
    // Starts from an empty list, so repeated calls do not pile up meetings. The chains must have
    // their end fits by now.
    inters.clear();
    Gridify();
    GridScan();
    Recombine();
}

// ---- Corner blips ----

namespace {

// Rounds 256 codes to 32 steps, with wrap: 13 becomes 2, and 252 gives 32, which the mask turns
// into 0.
int FiveBit(int code) { return ((code >> 3) + ((code >> 2) & 1)) & 31; }

}  // namespace

void EdgeChain::SaveAsBlips(CvxI* app, ShInt shot, int frame) {
    if (!ok) return;
    const int n = app->NBlip(shot, frame);
    ListHdr* list = BlipAccess::BlankBlipList(n + int(inters.size()));
    if (!list) {
        TrackLog("SaveAsBlips: no memory for the list of frame %d", frame);
        return;
    }
    // The existing blips are copied first and keep their indices; the corners follow after them.
    for (int i = 0; i < n; i++) {
        Blip b;
        app->GetBlip(shot, frame, i, b);
        std::memcpy(list->Elem(i), &b, sizeof(Blip));
    }
    for (size_t i = 0; i < inters.size(); i++) {
        const EdgeInter& in = inters[i];
        Blip b = DefaultBlip();
        // Pixel centres to normalised -1 .. 1: at width 1920, x 959.5 gives 0.
        b.uv = FPoint(float((in.point.x + 0.5) * 2 / width - 1), float((in.point.y + 0.5) * 2 / height - 1));
        b.size = 0;
        b.amplitude = uint16_t(std::lround(std::min(double(in.strength), 65535.0)));
        int p = FiveBit(in.firstAngle), r = FiveBit(in.secondAngle);
        // Orders the pair so that the second angle is at most half a turn on from the first, which
        // makes the type independent of chain order. Steps 2 and 30 differ by 28, so they swap and
        // differ by 4.
        if (((r - p) & 31) > 16) std::swap(p, r);
        b.type = int16_t(kBlipCorner | (p << 5) | r);
        std::memcpy(list->Elem(n + int(i)), &b, sizeof(Blip));
    }
    app->ReplaceBlipList(shot, frame, list);
}

// ---- Displays ----

namespace {

// A black 24-bit bitmap of the size, handed over to header and bits by Give.
struct EdgeDIB {
    EasyDIB dib;
    EdgeDIB(int w, int h) : dib(w, h, nullptr) {
        if (dib.bits) std::memset(dib.bits, 0, size_t(dib.rowBytes) * size_t(h));
    }
    void Paint(int x, int y, int r, int g, int b) {
        // Rounded chain points and meetings are passed in unchecked, so the bounds are tested
        // here.
        if (x < 0 || y < 0 || x >= dib.width || y >= dib.height) return;
        unsigned char* p = dib.Row(y) + 3 * x;
        // The bytes of a 24-bit bitmap pixel run blue, green, red.
        p[0] = uint8_t(b);
        p[1] = uint8_t(g);
        p[2] = uint8_t(r);
    }
    void Give(BITMAPINFOHEADER& header, void*& bits) {
        header = dib.header;
        bits = dib.bits;
        // Dropping the pointer leaves the bitmap to the caller alone.
        dib.bits = nullptr;
    }
};

bool NoDisplay(const char* who, bool ok, int w, int h, BITMAPINFOHEADER& header, void*& bits) {
    // Cleared before any test, so each later failure already leaves the caller an empty header and
    // null bits.
    std::memset(&header, 0, sizeof header);
    bits = nullptr;
    if (ok && w > 0 && h > 0) return false;
    TrackLog("%s: no edges to show", who);
    return true;
}

}  // namespace

void EdgeChain::SetEInto(BITMAPINFOHEADER& header, void*& bits) {
    if (NoDisplay("SetEInto", ok, width, height, header, bits)) return;
    EdgeDIB out(width, height);
    if (!out.dib.bits) {
        TrackLog("SetEInto: no memory for a %dx%d bitmap", width, height);
        return;
    }
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            const size_t i = size_t(y) * width + x;
            // Magnitudes at or above the saturation show at full brightness, and so does
            // everything when the setting is 0 or less, which also avoids the division.
            const double bright = settings.saturation > 0 ? std::min(magnitude[i] / settings.saturation, 1.0) : 1.0;
            int r, g, b;
            Hang2RGB(bright, direction[i] * 3.0 / 256, r, g, b);
            out.Paint(x, y, r, g, b);
        }
    out.Give(header, bits);
}

void EdgeChain::SetCInto(BITMAPINFOHEADER& header, void*& bits) {
    if (NoDisplay("SetCInto", ok, width, height, header, bits)) return;
    EdgeDIB out(width, height);
    if (!out.dib.bits) {
        TrackLog("SetCInto: no memory for a %dx%d bitmap", width, height);
        return;
    }
    for (const auto& c : chains) {
        if (c->points.empty()) continue;
        const FPoint a = c->points.front(), z = c->points.back();
        int r, g, b;
        // One colour per chain, from the direction between its first and last points, so a curved
        // chain is not shaded along its length.
        Hang2RGB(0.9, NormalCode(double(z.x) - a.x, double(z.y) - a.y) * 3.0 / 256, r, g, b);
        for (const FPoint& p : c->points) out.Paint(int(std::lround(p.x)), int(std::lround(p.y)), r, g, b);
    }
    // Painted after the chains, so that a meeting lying on one stays visible.
    for (const EdgeInter& in : inters)
        out.Paint(int(std::lround(in.point.x)), int(std::lround(in.point.y)), 240, 240, 240);
    out.Give(header, bits);
}

// ---- BlipAccess ----

namespace {

// Filter sizes across and down for the shot's edge size and an aspect; false
// (and a log line) when they make no filter.
bool EdgeSizes(const char* who, int edgeSize, double aspect, int& hs, int& vs) {
    // Odd sizes only: 6 becomes 7, and at an aspect of 1.778 the size down is 3.94, rounded to 4
    // and raised to 5.
    hs = edgeSize | 1;
    const double down = hs / aspect;
    // The comparisons are written so that a NaN fails them, and lround below then receives only
    // values that fit.
    if (hs < 1 || hs > kLargestEdgeSize || !(aspect > 0) || !(down >= 0 && down <= kLargestEdgeSize)) {
        TrackLog("%s: no edge filter for size %d at aspect %g", who, edgeSize, aspect);
        return false;
    }
    vs = int(std::lround(down)) | 1;
    return true;
}

}  // namespace

void BlipAccess::FindCorners(ShInt shot, int frame, BWImage* image, MasterBlipCache*) {
    CvxI& app = App();
    int hs = 0, vs = 0;
    if (!EdgeSizes("FindCorners", app.GetShotEdgeSize(shot), app.GetShotAspect(shot), hs, vs)) return;
    EdgeChain edges(&app, shot, image, hs, vs);
    if (!edges.Ok()) {
        TrackLog("FindCorners: no corners for frame %d", frame);
        return;
    }
    // The image stays the caller's. The maps hold what the later steps need, so it is read here
    // and no more.
    edges.GaussEdgeFilter(image, hs, vs, app.Get16BitOutShot(shot));
    edges.Process();
    edges.Intersect();
    edges.SaveAsBlips(&app, shot, frame);
}

void BlipAccess::ExamineEdges(ShInt shot, int frame, BITMAPINFOHEADER& header, void*& bits, int viewType) {
    CvxI& app = App();
    std::memset(&header, 0, sizeof header);
    bits = nullptr;
    int hs = 0, vs = 0;
    if (!EdgeSizes("ExamineEdges", app.GetShotEdgeSize(shot), app.GetShotPixAspect(shot), hs, vs)) return;
    BWImage* image = GetSerBWImage(shot, frame, nullptr);
    if (!image) {
        TrackLog("ExamineEdges: frame %d of shot %d cannot be read", frame, shot);
        return;
    }
    {
        EdgeChain edges(&app, shot, image, hs, vs);
        // Ok is not asked for: after a failed setup the filter and the steps return at once, and
        // the display calls leave bits null.
        edges.GaussEdgeFilter(image, hs, vs, app.Get16BitOutShot(shot));
        // View 6 shows chains and meetings, which need the full run; the other views show the raw
        // edge map and skip it.
        if (viewType == 6) {
            edges.Process();
            edges.Intersect();
            edges.SetCInto(header, bits);
        } else {
            edges.SetEInto(header, bits);
        }
    }
    // The image was fetched here and is freed here; the display bitmap is a separate allocation
    // that goes to the caller.
    FreeBWImage(image);
}
