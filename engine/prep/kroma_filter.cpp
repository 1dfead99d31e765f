/*
 * Blurs luma and colour by different amounts in two passes over the rows, with kernels first
 * folded to the size of the region. The first pass reads each row into three KromPlanes and
 * filters it horizontally; the second filters vertically while summing the planes into one pixel
 * row, pulls its colours into range and writes it. A plane needs its rows loaded and horizontally
 * filtered before the vertical pass starts, and it only borrows its horizontal kernel, which must
 * live until the last HFilter.
 */
#include "engine/prep/kroma_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "engine/images/img_kinds.h"
#include "engine/platform/float_kernels.h"
#include "engine/platform/loggia.h"
#include "engine/platform/memhooks.h"
#include "engine/platform/rstring.h"
#include "engine/prep/prep_result.h"

namespace {

float* AlignedFloats(size_t n) {
    // A count of 0 still allocates one float, so null means failure and not an empty plane.
    auto* p = static_cast<float*>(_aligned_malloc((n ? n : 1) * sizeof(float), 64));
    if (p) std::memset(p, 0, (n ? n : 1) * sizeof(float));
    return p;
}

void LogBadSize(int w, int h) {
    if (!loggia) return;
    RString msg;
    msg.SPrintf("Chroma filter: bad image size %d x %d", w, h);
    loggia->ReportUnforwarded(msg);
}

// Desaturates a colour toward its own luma just enough to bring every
// channel into 0..1, keeping the luma (scaled to 1 when it is brighter).
void GamutFix(FPixel& p) {
    float* c[3] = {&p.r, &p.g, &p.b};
    if (p.r < 0 || p.g < 0 || p.b < 0) {
        float L = 0.2126f * p.r + 0.7152f * p.g + 0.0722f * p.b;
        // No colour with channels of 0 or more has a negative luma, so black is the nearest fit.
        if (L < 0) {
            p = FPixel{0, 0, 0};
            return;
        }
        float t = 1;
        for (float* x : c)
            if (*x < 0 && *x != L) {
                // Solves L + u (x - L) = 0; the smallest u puts the most demanding channel on 0.
                // For (1, 0.5, -0.2), L is about 0.556 and t about 0.735, giving roughly (0.88,
                // 0.51, 0).
                float u = -L / (*x - L);
                if (u < t) t = u;
            }
        for (float* x : c) {
            float v = L + t * (*x - L);
            *x = v > 0 ? v : 0;
        }
    }
    // Runs on the result of the first step, which may still exceed 1. Moving toward a luma within
    // 0..1 cannot make a channel negative again.
    if (p.r > 1 || p.g > 1 || p.b > 1) {
        float L = 0.2126f * p.r + 0.7152f * p.g + 0.0722f * p.b;
        // Such a colour ends up white: (4, 1, 1) has L of about 1.64, scales to about (2.44, 0.61,
        // 0.61), and then t = 0 puts every channel on 1.
        if (L > 1) {
            float s = 1.0f / L;
            for (float* x : c) *x *= s;
            L = 1;
        }
        float t = 1;
        for (float* x : c)
            if (*x > 1 && *x != L) {
                float u = (1 - L) / (*x - L);
                if (u < t) t = u;
            }
        for (float* x : c) {
            float v = L + t * (*x - L);
            *x = v < 1 ? v : 1;
        }
    }
}

// Every tap at least `limit` rows or columns from the centre reads the
// replicated edge values, whatever the pixel: those taps are one tap at
// `limit` carrying their sum. The result is the same, and a blur far wider
// than the image costs the image's size, not the kernel's (a chroma blur of
// 1e5 once took hours a frame).
void FoldKromaKernel(float*& kernel, int& width, int limit) {
    const int h = width / 2;
    if (limit < 1 || h <= limit) return;
    auto* folded = new (std::nothrow) float[size_t(2 * limit + 1)];
    // Without memory the long kernel stays in use: the same result, only slower.
    if (!folded) return;
    double tail = 0;
    // With h = 5 and limit = 3, taps 3, 4 and 5 are summed into one and the width drops from 11 to
    // 7. The kernel is symmetric, so the same sum serves both ends.
    for (int i = limit; i <= h; i++) tail += double(kernel[h + i]);
    for (int i = -limit + 1; i < limit; i++) folded[limit + i] = kernel[h + i];
    folded[0] = folded[2 * limit] = float(tail);
    delete[] kernel;
    kernel = folded;
    width = 2 * limit + 1;
}

}  // namespace

float* BuildKromaKernel(double s, int* width) {
    // Written as a negated test so that NaN is refused too.
    if (!(s >= 0) || s > 1e6) return nullptr;
    // s = 1 gives h = 3 and seven taps; an s below about 0.16 rounds to h = 0, a single tap that
    // blurs nothing.
    const int h = int(std::nearbyint(3.1 * s));
    const int n = 2 * h + 1;
    auto* k = new (std::nothrow) float[size_t(n)]();
    if (!k) return nullptr;
    const double inv = s == 0 ? 0 : 1 / s;
    double sum = 0;
    for (int i = 0; i < n; i++) {
        double d = (i - h) * inv;
        k[i] = float(std::exp(-d * d));
        sum += k[i];
    }
    const double r = 1 / sum;
    for (int i = 0; i < n; i++) k[i] = float(double(k[i]) * r);
    *width = n;
    return k;
}

// Rows are padded to a multiple of 16 floats (1921 becomes 1936), so each starts on a 64-byte
// boundary. The kernel here is the horizontal one; VFilter is handed its own.
KromPlane::KromPlane(int w, int h, const float* kernel, int kernelWidth)
    : halfWidth(kernelWidth / 2),
      width(w),
      height(h),
      rowStride((w + 15) & ~15),
      kernelCentre(kernel + kernelWidth / 2) {
    plane = AlignedFloats(static_cast<size_t>(rowStride) * size_t(height));
    padRow = AlignedFloats(static_cast<size_t>(width) + 2 * size_t(halfWidth));
    tmpRow = AlignedFloats(static_cast<size_t>(width));
}

KromPlane::~KromPlane() {
    _aligned_free(plane);
    _aligned_free(padRow);
    _aligned_free(tmpRow);
}

void KromPlane::Load(int row, const FPixel* px, float a, float b, float c) {
    float* d = plane + size_t(row) * rowStride;
    for (int x = 0; x < width; x++) d[x] = a * px[x].r + b * px[x].g + c * px[x].b;
}

// Works on whole rows instead of single pixels: each tap adds the padded row shifted by i to
// either side, one weight serving both because the kernel is symmetric. The sum is built in
// tmpRow, then copied over the plane row.
void KromPlane::HFilter(int row) {
    if (width <= 0) return;
    float* d = plane + size_t(row) * rowStride;
    const int h = halfWidth;
    std::memcpy(padRow + h, d, sizeof(float) * width);
    for (int i = 0; i < h; i++) {
        padRow[i] = d[0];
        padRow[h + width + i] = d[width - 1];
    }
    floatscl(tmpRow, kernelCentre[0], padRow + h, width);
    for (int i = 1; i <= h; i++) {
        floatscladd(tmpRow, kernelCentre[i], padRow + h + i, width);
        floatscladd(tmpRow, kernelCentre[i], padRow + h - i, width);
    }
    std::memcpy(d, tmpRow, sizeof(float) * width);
}

void KromPlane::AddToPixels(const float* row, FPixel* out, float r, float g, float b) const {
    for (int x = 0; x < width; x++) {
        out[x].r += r * row[x];
        out[x].g += g * row[x];
        out[x].b += b * row[x];
    }
}

// Reads neighbouring plane rows but leaves them unchanged, as later output rows need them too.
// Rows past the border repeat the edge row: j = 1 with i = 3 reads row 0.
void KromPlane::VFilter(int j, const float* kernel, int n, FPixel* out, float r, float g, float b) {
    const float* centre = kernel + n / 2;
    floatscl(tmpRow, centre[0], plane + size_t(j) * rowStride, width);
    for (int i = 1; i <= n / 2; i++) {
        int above = j - i < 0 ? 0 : j - i;
        int below = j + i > height - 1 ? height - 1 : j + i;
        floatscladd(tmpRow, centre[i], plane + size_t(above) * rowStride, width);
        floatscladd(tmpRow, centre[i], plane + size_t(below) * rowStride, width);
    }
    AddToPixels(tmpRow, out, r, g, b);
}

void KromPlane::Store(int j, FPixel* out, float r, float g, float b) {
    AddToPixels(plane + size_t(j) * rowStride, out, r, g, b);
}

ImgBuffer* KromaFilter(ImgBuffer* image, double lumaBlur, double chromaBlur, double pixelAspect,
                       int makeNew) {
    const int W = image->Wid(), H = image->Hei();
    if (W < 0 || H < 0) {
        LogBadSize(W, H);
        return nullptr;
    }
    int nlh = 0, nlv = 0, nch = 0, ncv = 0;
    float* lh = BuildKromaKernel(lumaBlur, &nlh);
    // The vertical amount is divided by the pixel aspect: a blur of 4 at aspect 2 becomes 2 rows.
    // An aspect of 0 yields infinity or NaN, hence no kernel and a null result.
    float* lv = BuildKromaKernel(lumaBlur / pixelAspect, &nlv);
    float* ch = BuildKromaKernel(chromaBlur, &nch);
    float* cv = BuildKromaKernel(chromaBlur / pixelAspect, &ncv);
    auto freeKernels = [&] {
        delete[] lh;
        delete[] lv;
        delete[] ch;
        delete[] cv;
    };
    if (!lh || !lv || !ch || !cv) {
        freeKernels();
        return nullptr;
    }
    // A view (a region the mirror, lookup table or region crop left) is
    // filtered over the region it holds, its edges replicated as a frame's
    // are: the black around it would darken its border.
    RecT e = prep::Extent(image);
    e = RecT{std::max(e.left, 0), std::max(e.top, 0), std::min(e.right, W), std::min(e.bottom, H)};
    // An empty region falls back to the whole image.
    if (e.right <= e.left || e.bottom <= e.top) e = RecT{0, 0, W, H};
    const int w = e.Width(), h = e.Height();
    // Must come before the planes are built, since they keep the kernel pointer and size padRow
    // from its width. Horizontal kernels fold to w, vertical ones to h.
    FoldKromaKernel(lh, nlh, w);
    FoldKromaKernel(ch, nch, w);
    FoldKromaKernel(lv, nlv, h);
    FoldKromaKernel(cv, ncv, h);
    ImgBuffer* out;
    ImgBuffer* dst;
    if (makeNew) {
        dst = MakeGenericFloatImgBuffer(w, h, image->GetScaling(), nullptr, 1);
        if (image->HasAlpha() == 1) dst->SetAlphaMode(1);
        dst->MetaImport(image);
        // Pixels are written through dst, the buffer of the region's size; out is what the caller
        // receives.
        out = prep::PlaceResult(dst, W, H, e);
        if (!out) {
            dst->OptRelease();
            freeKernels();
            return nullptr;
        }
    } else {
        image->EnsureOwned();
        out = dst = image;
    }
    // Where the rows go: the new image holds the region alone.
    const int ox = makeNew ? 0 : e.left, oy = makeNew ? 0 : e.top;
    if (h == 0 || w == 0) {
        freeKernels();
        return out;
    }
    auto* row = static_cast<FPixel*>(_aligned_malloc(sizeof(FPixel) * size_t(w), 64));
    KromPlane Y(w, h, lh, nlh), U(w, h, ch, nch), V(w, h, ch, nch);
    if (!row || !Y.Ok() || !U.Ok() || !V.Ok()) {
        _aligned_free(row);
        freeKernels();
        if (makeNew) out->OptRelease();
        return nullptr;
    }
    // All rows are read before any is written, which is what lets the filter work in place.
    for (int j = 0; j < h; j++) {
        image->GetPix(e.left, e.top + j, w, row);
        Y.Load(j, row, 0.2126f, 0.7152f, 0.0722f);
        // The weights of U and of V each sum to 0, so a grey pixel has no colour difference and
        // blurring colour alone leaves a grey area grey.
        U.Load(j, row, -0.09991f, -0.33609f, 0.436f);
        V.Load(j, row, 0.615f, -0.55861f, -0.05639f);
        if (nlh > 1) Y.HFilter(j);
        if (nch > 1) {
            U.HFilter(j);
            V.HFilter(j);
        }
    }
    for (int j = 0; j < h; j++) {
        // Cleared for each row because the three planes add into it.
        std::memset(static_cast<void*>(row), 0, sizeof(FPixel) * w);
        if (nlv >= 2)
            Y.VFilter(j, lv, nlv, row, 1, 1, 1);
        else
            Y.Store(j, row, 1, 1, 1);
        if (ncv >= 2) {
            U.VFilter(j, cv, ncv, row, 0, -0.21482f, 2.12798f);
            V.VFilter(j, cv, ncv, row, 1.28033f, -0.38059f, 0);
        } else {
            U.Store(j, row, 0, -0.21482f, 2.12798f);
            V.Store(j, row, 1.28033f, -0.38059f, 0);
        }
        // Luma and colour blurred by different amounts can combine into values outside 0..1, even
        // when the source had none.
        for (int x = 0; x < w; x++) GamutFix(row[x]);
        dst->SetPix(ox, oy + j, w, row);
    }
    // Alpha is copied unblurred; a filter in place leaves the image's own alpha alone.
    if (makeNew && image->HasAlpha() == 1) {
        auto* a = static_cast<unsigned char*>(_aligned_malloc(static_cast<size_t>(w), 64));
        if (a)
            for (int j = 0; j < h; j++) {
                image->GetAlpha(e.left, e.top + j, w, a);
                dst->SetAlpha(0, j, w, a);
            }
        _aligned_free(a);
    }
    _aligned_free(row);
    freeKernels();
    return out;
}
