#include "engine/autotrack/blip_filters.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "engine/autotrack/blip_access.h"
#include "engine/autotrack/ring_sum.h"
#include "engine/autotrack/track_log.h"
#include "engine/images/easy_dib.h"
#include "engine/platform/kernel_dispatch.h"
#include "engine/platform/loggia.h"
#include "engine/platform/memhooks.h"
#include "engine/platform/pixel_kernels.h"
#include "engine/scenedb/cvxi.h"

Matrix cogen;

namespace {

// Beyond this nominal size the tap count and the array length would leave int.
constexpr int kLargestGaussSize = 1 << 20;


int RoundUp8(int n) { return (n + 7) & ~7; }


bool UsableImage(const BWImage* image) {
    return image && image->pixels && image->width > 0 && image->height > 0 && image->stride >= image->width;
}

void RowFilter(bool avx2, uint16_t* d, const uint16_t* const* rows, const uint16_t* f, int taps, int n) {
    if (avx2)
        hexafilter_AVX2(d, rows, f, taps, n);
    else
        hexafilter_AVX(d, rows, f, taps, n);
}

// The kernel's top-left element lies on (x - kw / 2, y - kh / 2); the whole
// kernel must lie on the image.
bool RingInside(const BWImage* image, const BWImage* kernel, int x, int y) {
    if (!UsableImage(image) || !UsableImage(kernel)) return false;
    const int x0 = x - kernel->width / 2, y0 = y - kernel->height / 2;
    return x0 >= 0 && y0 >= 0 && x0 <= image->width - kernel->width && y0 <= image->height - kernel->height;
}

}  // namespace

BWImage* NewBWImage(int width, int height) {
    if (width <= 0 || height <= 0) return nullptr;
    auto* image = new (std::nothrow) BWImage;
    if (!image) return nullptr;
    image->width = width;
    image->height = height;
    image->stride = RoundUp8(width);
    image->pixels =
        static_cast<uint16_t*>(std::calloc(size_t(image->stride) * size_t(height) + 8, sizeof(uint16_t)));
    if (!image->pixels) {
        delete image;
        return nullptr;
    }
    return image;
}

void FreeBWImage(BWImage* image) {
    if (!image) return;
    std::free(image->pixels);
    delete image;
}

// ---- Gaussian ----

uint16_t* BlipAccess::GaussCoef(int& size, int wide) {
    if (size < 1 || size > kLargestGaussSize) {
        TrackLog("GaussCoef: nominal size %d is outside 1 .. %d", size, kLargestGaussSize);
        return nullptr;
    }
    const double sigma = (((size - 1) >> 1) + 1) * 2.0 / 3.0;
    const int half = int(wide ? std::lround(sigma * 3.1) : std::lround(sigma * 2.8 + 0.499));
    const int taps = 2 * half + 1;
    // (4 half + 16) bytes rounded down to 16: at least 7 zeros after the taps,
    // so 8-wide reads of the array stay inside it.
    const int length = ((4 * half + 16) & ~15) / 2;
    auto* c = static_cast<uint16_t*>(_aligned_malloc(sizeof(uint16_t) * size_t(length), 64));
    if (!c) {
        TrackLog("GaussCoef: no memory for %d taps", taps);
        return nullptr;
    }
    std::memset(c, 0, sizeof(uint16_t) * size_t(length));
    double sum = 0;
    for (int i = 0; i < taps; i++) {
        const double u = (i - half) / sigma;
        sum += std::exp(-u * u);
    }
    long total = 0;
    for (int i = 0; i < taps; i++) {
        const double u = (i - half) / sigma;
        const long v = std::lround(65536.0 * std::exp(-u * u) / sum);
        c[i] = uint16_t(v > 65535 ? 65535 : v);
        total += c[i];
    }
    // A rounded sum above unity could wrap the 16-bit accumulators; below it
    // only darkens by a unit or so and is left.
    if (total > 65536) c[half] = uint16_t(c[half] - (total - 65536));
    size = taps;
    return c;
}

GaussFilterCache::GaussFilterCache(int width, int height) {
    output = NewBWImage(width, height);
    if (!output) TrackLog("GaussFilterCache: no output image of %dx%d", width, height);
}

GaussFilterCache::~GaussFilterCache() {
    FreeBWImage(output);
    _aligned_free(ring);
    _aligned_free(hcoef);
    _aligned_free(vcoef);
    std::free(taps);
}

BWImage* BlipAccess::GaussFilter(BWImage* in, int hsize, int vsize, int wide, GaussFilterCache* cache) {
    if (!UsableImage(in)) {
        TrackLog("GaussFilter: no image to filter");
        return nullptr;
    }
    if (cache &&
        (!cache->output || cache->output->width != in->width || cache->output->height != in->height)) {
        TrackLog("GaussFilter: a %dx%d frame does not fit its filter cache", in->width, in->height);
        return nullptr;
    }
    const int W = in->width, H = in->height;

    // Coefficients: the cache's, made on its first use; else this call's own.
    uint16_t* hc = cache ? cache->hcoef : nullptr;
    uint16_t* vc = cache ? cache->vcoef : nullptr;
    int h = cache ? cache->hcount : 0, v = cache ? cache->vcount : 0;
    if (!hc) {
        h = hsize;
        v = vsize;
        hc = GaussCoef(h, wide);
        vc = hc ? GaussCoef(v, wide) : nullptr;
        if (!vc) {
            _aligned_free(hc);
            return nullptr;
        }
        if (cache) {
            cache->hcoef = hc;
            cache->hcount = h;
            cache->vcoef = vc;
            cache->vcount = v;
        }
    }
    auto releaseOwn = [&] {
        if (cache) return;
        _aligned_free(hc);
        _aligned_free(vc);
    };

    const int hh = h / 2, vh = v / 2;
    const int d = W - 2 * hh, r = H - 2 * vh;
    BWImage* out = cache ? cache->output : NewBWImage(W, H);
    if (!out) {
        TrackLog("GaussFilter: no output image of %dx%d", W, H);
        releaseOwn();
        return nullptr;
    }
    const size_t os = size_t(out->stride);
    if (d <= 0 || r <= 0) {
        // The kernel is larger than the frame: all of it is frame.
        std::memset(out->pixels, 0, sizeof(uint16_t) * os * size_t(H));
        releaseOwn();
        return out;
    }

    int R = 1;
    while (R < v) R <<= 1;
    const int rs = RoundUp8(d);
    uint16_t* ring = cache ? cache->ring : nullptr;
    const uint16_t** taps = cache ? cache->taps : nullptr;
    if (!ring) ring = static_cast<uint16_t*>(_aligned_malloc(sizeof(uint16_t) * size_t(R) * size_t(rs), 64));
    if (!taps) taps = static_cast<const uint16_t**>(std::malloc(sizeof(uint16_t*) * size_t(h + v)));
    if (cache) {
        cache->ring = ring;
        cache->ringRows = R;
        cache->ringStride = rs;
        cache->taps = taps;
    }
    auto releaseWork = [&] {
        if (cache) return;
        _aligned_free(ring);
        std::free(taps);
    };
    if (!ring || !taps) {
        TrackLog("GaussFilter: no memory for %d rows of %d", R, rs);
        releaseWork();
        releaseOwn();
        if (!cache) FreeBWImage(out);
        return nullptr;
    }

    const bool avx2 = KernelsUseAVX2();
    const uint16_t** htaps = taps;
    const uint16_t** vtaps = taps + h;
    // Source row j, filtered across, into ring slot j mod R: element x is the
    // sum over taps k of (c(k) in(j, x + k)) >> 16.
    auto across = [&](int j) {
        const uint16_t* src = in->pixels + size_t(j) * size_t(in->stride);
        for (int k = 0; k < h; k++) htaps[k] = src + k;
        RowFilter(avx2, ring + size_t(j & (R - 1)) * size_t(rs), htaps, hc, h, d);
    };

    for (int j = 0; j < v - 1; j++) across(j);
    std::memset(out->pixels, 0, sizeof(uint16_t) * os * size_t(vh));
    for (int i = 0; i < r; i++) {
        across(v - 1 + i);
        uint16_t* o = out->pixels + size_t(vh + i) * os;
        for (int k = 0; k < v; k++) vtaps[k] = ring + size_t((i + k) & (R - 1)) * size_t(rs);
        std::memset(o, 0, sizeof(uint16_t) * size_t(hh));
        RowFilter(avx2, o + hh, vtaps, vc, v, d);
        std::memset(o + hh + d, 0, sizeof(uint16_t) * (os - size_t(hh + d)));
    }
    std::memset(out->pixels + size_t(vh + r) * os, 0, sizeof(uint16_t) * os * size_t(vh));

    releaseWork();
    releaseOwn();
    return out;
}

// ---- Ring kernel, flash filter, acceptance ----

BWImage* BlipAccess::MakeRingKernel(int width, int height) {
    BWImage* k = NewBWImage(width, height);
    if (!k) {
        TrackLog("MakeRingKernel: no %dx%d kernel", width, height);
        return nullptr;
    }
    const double twoPi = 2.0 * M_PI;
    double sum = 0;
    for (int i = 1; i <= height; i++) {
        const double dy = 2.0 * i / (height + 1) - 1;
        uint16_t* row = k->pixels + size_t(i - 1) * size_t(k->stride);
        for (int j = 1; j <= width; j++) {
            const double dx = 2.0 * j / (width + 1) - 1;
            const double rr = std::sqrt(dx * dx + dy * dy);
            if (rr < 0.5 || rr > 1) continue;
            // sin(-2 pi r) >= 0 on [0.5, 1]; a rounding below zero at the rims gives 0.
            const long w = std::lround(32767.0 * std::sin(-twoPi * rr));
            row[j - 1] = uint16_t(w > 0 ? w : 0);
            sum += row[j - 1];
        }
    }
    // A kernel too small to hold any ring weighs nothing; its mean is 0.
    k->scale = sum > 0 ? 65536.0 / sum : 0.0;
    return k;
}

int BlipAccess::FlashFilter(BWImage* image, BWImage* kernel, int x, int y) {
    if (!RingInside(image, kernel, x, y)) {
        TrackLog("FlashFilter: the ring kernel at (%d, %d) leaves the image", x, y);
        return 0;
    }
    const int x0 = x - kernel->width / 2, y0 = y - kernel->height / 2;
    // Whole groups of 8 a row: the kernel's zero row tails cancel the pixels
    // past its width, which the image's stride and spare elements hold.
    const uint64_t sum = RingSum()(image->pixels + size_t(y0) * size_t(image->stride) + x0, image->stride,
                                   kernel->pixels, kernel->stride, kernel->width, kernel->height);
    return int(std::lround(kernel->scale * double(sum)));
}

int BlipAccess::CheckBlip(int value, BWImage* image, int x, int y, BWImage* kernel, int* amplitude) {
    if (!RingInside(image, kernel, x, y)) {
        TrackLog("CheckBlip: the ring kernel at (%d, %d) leaves the image", x, y);
        if (amplitude) *amplitude = 0;
        return 0;
    }
    const int a = std::abs(FlashFilter(image, kernel, x, y) - value);
    if (amplitude) *amplitude = a;
    return a > 256 ? 1 : 0;
}

// ---- Peak fit ----

void InteRgnSetup() {
    static std::once_flag built;
    std::call_once(built, [] {
        if (cogen.rows > 0) return;
        Matrix A(25, 6), AtA(6, 6), inv(6, 6), op(6, 25);
        for (int y = -2; y <= 2; y++)
            for (int x = -2; x <= 2; x++) {
                double* row = &A((y + 2) * 5 + (x + 2), 0);
                row[0] = x * x;
                row[1] = 2 * x * y;
                row[2] = y * y;
                row[3] = 2 * x;
                row[4] = 2 * y;
                row[5] = 1;
            }
        AtA.TMul(A, A);
        if (inv.MInv(AtA, -1e-10) < 0) {
            TrackLog("InteRgnSetup: the peak-fit operator could not be built");
            return;
        }
        op.MulT(inv, A);
        cogen.Dim(6, 25);
        cogen = op;
    });
}

int InteRgn(const uint16_t* centre, int x, int y, int stride, int width, int height, FPoint& out) {
    if (x <= 1 || y <= 1 || x >= width - 2 || y >= height - 2) {
        out = FPoint(float((x + 0.5) * 2 / width - 1), float((y + 0.5) * 2 / height - 1));
        return 1;
    }
    InteRgnSetup();
    if (cogen.rows != 6 || !centre) return 0;
    // Samples relative to the centre: the fit's shape terms do not change,
    // but a flat window then gives exact zeros. Otherwise the rounding left in
    // the operator's rows (whose exact sums are 0) makes t a speck of noise and
    // a flat window a random "peak".
    double s[25];
    const double level = centre[0];
    for (int yy = -2; yy <= 2; yy++) {
        const uint16_t* row = centre + ptrdiff_t(yy) * stride;
        for (int xx = -2; xx <= 2; xx++) s[(yy + 2) * 5 + (xx + 2)] = row[xx] - level;
    }
    // a, b, c, d, e; the constant term is not needed.
    double k[5];
    for (int i = 0; i < 5; i++) {
        const double* op = cogen.data + i * 25;
        double sum = 0;
        for (int j = 0; j < 25; j++) sum += op[j] * s[j];
        k[i] = sum;
    }
    const double a = k[0], b = k[1], c = k[2], d = k[3], e = k[4];
    const double t = a * c - b * b;
    if (t == 0) return 0;
    const double dx = (b * e - c * d) / t, dy = (b * d - a * e) / t;
    if (std::fabs(dx) >= 2 || std::fabs(dy) >= 2) return 0;
    const double p = 2 * b, q = a - c;
    double l1 = a, l2 = c;
    // A round peak (p = q = 0) has l1 = l2 = a and no axis to turn to.
    if (p != 0 || q != 0) {
        const double n = 1 / std::sqrt(p * p + q * q);
        const double cos2 = (q * n + 1) / 2, sin2 = (1 - q * n) / 2;
        l1 = a * cos2 + p * n * b + c * sin2;
        l2 = a * sin2 - p * n * b + c * cos2;
    }
    if (l1 * l2 <= 0) return 0;
    const double ratio = std::fabs(l1) < std::fabs(l2) ? l1 / l2 : l2 / l1;
    if (ratio < 0.2) return 0;
    out = FPoint(float((x + dx + 0.5) * 2 / width - 1), float((y + dy + 0.5) * 2 / height - 1));
    return 1;
}

// ---- Display bitmaps ----

namespace {

// A 24-bit bitmap of width x height handed over through header and bits, its
// rows filled top-down by fill(y, row); padding bytes are zero.
template <class Fill>
void MakeDIB(const char* who, int width, int height, BITMAPINFOHEADER& header, void** bits, Fill fill) {
    std::memset(&header, 0, sizeof header);
    if (bits) *bits = nullptr;
    if (!bits || width <= 0 || height <= 0) {
        TrackLog("%s: no image to show", who);
        return;
    }
    EasyDIB dib(width, height, nullptr);
    if (!dib.bits) {
        TrackLog("%s: no memory for a %dx%d bitmap", who, width, height);
        return;
    }
    for (int y = 0; y < height; y++) {
        unsigned char* row = dib.Row(y);
        std::memset(row + 3 * width, 0, size_t(dib.rowBytes - 3 * width));
        fill(y, row);
    }
    header = dib.header;
    *bits = dib.bits;
    dib.bits = nullptr;
}

}  // namespace

void BlipAccess::BWImage2DIB(BWImage* image, BITMAPINFOHEADER& header, void** bits) {
    const bool ok = UsableImage(image);
    MakeDIB("BWImage2DIB", ok ? image->width : 0, ok ? image->height : 0, header, bits,
            [&](int y, unsigned char* row) {
                const uint16_t* src = image->pixels + size_t(y) * size_t(image->stride);
                for (int x = 0; x < image->width; x++) {
                    const unsigned char g = uint8_t(src[x] >> 8);
                    row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = g;
                }
            });
}

void BlipAccess::FPImage2DIB(FPImage* image, float scale, BITMAPINFOHEADER& header, void** bits) {
    const bool ok = image && image->pixels && image->stride >= image->width;
    MakeDIB("FPImage2DIB", ok ? image->width : 0, ok ? image->height : 0, header, bits,
            [&](int y, unsigned char* row) {
                const float* src = image->pixels + size_t(y) * size_t(image->stride);
                for (int x = 0; x < image->width; x++) {
                    // NaN counts as black; anything from 65536 up is white.
                    const double v = std::round(double(scale) * double(src[x]));
                    const unsigned char g = !(v > 0) ? 0 : v >= 65536 ? 255 : uint8_t(int(v) >> 8);
                    row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = g;
                }
            });
}

// ---- Frames of a shot ----

BWImage* BlipAccess::GetSerBWImage(ShInt shot, int frame, BWImage* into) {
    return static_cast<CvxI&>(*this).GetBWImage(shot, frame, into);
}

SubImage* BlipAccess::GetSerSubImage(ShInt shot, int frame) {
    return static_cast<CvxI&>(*this).GetSubImage(shot, frame, nullptr);
}
