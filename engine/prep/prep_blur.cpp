// Gaussian blurs of the preprocessor: over a rectangle (a rolling window of
// horizontally filtered rows, kept column by column for the vertical pass)
// and over the whole frame (a power-of-two ring of filtered rows and shifted
// multiply-adds), in 16-bit fixed point for integer images and in floats.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/images/img_kinds.h"
#include "engine/platform/float_kernels.h"
#include "engine/platform/kernel_dispatch.h"
#include "engine/platform/pixel_kernels.h"
#include "engine/prep/prep_result.h"
#include "engine/prep/prepare_impl.h"

using prep::AlignedRows;

namespace {

// A sigma past this (or no number, or a pixel aspect of 0) gets no kernel, as
// the chroma filter's amounts do: its radius passes the int range from about
// 7e8, and from far below that its window of filtered rows cannot be had.
constexpr double kMaxSigma = 1e6;

// Weight of tap i of a kernel of radius a: exp(-((i - a) / sigma)^2).
double TapWeight(int i, int a, double sigma) {
    if (i == a) return 1.0;
    double d = (i - a) / sigma;
    return std::exp(-d * d);
}

// Reads n pixels of row y from column x and repeats the end pixels h times
// on each side: out holds n + 2h pixels.
void ReadExtended(ImgBuffer* image, int x, int y, int n, int h, Pixel* out) {
    image->GetPix(x, y, n, out + h);
    for (int i = 0; i < h; i++) {
        out[i] = out[h];
        out[h + n + i] = out[h + n - 1];
    }
}

void ReadExtended(ImgBuffer* image, int x, int y, int n, int h, FPixel* out) {
    image->GetPix(x, y, n, out + h);
    for (int i = 0; i < h; i++) {
        out[i] = out[h];
        out[h + n + i] = out[h + n - 1];
    }
}

void CopyAlphaRows(ImgBuffer* source, ImgBuffer* result, const RecT& r) {
    if (source->HasAlpha() != 1) return;
    int w = r.Width();
    std::vector<unsigned char> row(static_cast<size_t>(w > 0 ? w : 1));
    for (int y = 0; y < r.Height(); y++) {
        source->GetAlpha(r.left, r.top + y, w, row.data());
        result->SetAlpha(0, y, w, row.data());
    }
}

// The integer and float forms of the rectangle blur share one scheme; the
// form supplies the row type, the kernel and the filter of one output pixel.
struct IntForm {
    using Px = Pixel;
    Pixel* h = nullptr;
    Pixel* v = nullptr;
    unsigned nh = 0, nv = 0;
    void H(const Pixel* row, int n, Pixel* out) const { RGBAFilter(row, h, n, nh, out); }
    void V(const Pixel* col, int n, Pixel* out) const { RGBAFilter(col, v, n, nv, out); }
};

struct FloatForm {
    using Px = FPixel;
    float* h = nullptr;
    float* v = nullptr;
    void H(const FPixel* row, int n, FPixel* out) const { PrepareImpl::RGBAFilterF(row, h, n, out); }
    void V(const FPixel* col, int n, FPixel* out) const { PrepareImpl::RGBAFilterF(col, v, n, out); }
};

// Blurs rectangle r of source into result (of the rectangle's size); false,
// with nothing written, when the window's memory cannot be had.
template <class Form>
bool RectBlur(const Form& form, int lh, int lv, ImgBuffer* source, const RecT& r, ImgBuffer* result) {
    using Px = typename Form::Px;
    const int w = r.Width(), ht = r.Height();
    const int hh = lh / 2, hv = lv / 2;
    // One extra pixel past every window: the integer filter reads an even count.
    AlignedRows<Px> ext, win;
    const int cs = lv + 1;  // column stride of the window
    if (!ext.Allocate(size_t(w) + 2 * size_t(hh) + 2) || !win.Allocate(size_t(w) * size_t(cs))) return false;
    std::vector<Px> filtered(static_cast<size_t>(w));
    std::vector<Px> out(static_cast<size_t>(w));
    std::vector<unsigned char> alpha(static_cast<size_t>(w));
    const int hasAlpha = source->HasAlpha() == 1;

    auto filterRow = [&](int y) {
        ReadExtended(source, r.left, r.top + y, w, hh, ext.get());
        for (int x = 0; x < w; x++) form.H(ext.get() + x, lh, &filtered[x]);
    };
    auto putWindow = [&](int pos) {
        for (int x = 0; x < w; x++) win[size_t(x) * cs + pos] = filtered[x];
    };
    // Priming: window position hv + k holds row k (the last row past the end),
    // positions below hv repeat row 0.
    int lastRead = -1;
    for (int k = 0; k < hv; k++) {
        if (k < ht) {
            filterRow(k);
            lastRead = k;
        }
        putWindow(hv + k);
    }
    if (hv > 0)
        for (int x = 0; x < w; x++)
            for (int k = 0; k < hv; k++) win[size_t(x) * cs + k] = win[size_t(x) * cs + hv];
    for (int i = 0; i < ht; i++) {
        int y = i + hv;
        if (y < ht) {
            filterRow(y);
            lastRead = y;
        } else if (lastRead < 0) {
            filterRow(ht - 1);
            lastRead = ht - 1;
        }
        putWindow(lv - 1);
        for (int x = 0; x < w; x++) form.V(&win[size_t(x) * cs], lv, &out[x]);
        result->SetPix(0, i, w, out.data());
        if (hasAlpha) {
            source->GetAlpha(r.left, r.top + i, w, alpha.data());
            result->SetAlpha(0, i, w, alpha.data());
        }
        if (lv > 1)
            for (int x = 0; x < w; x++) {
                Px* c = &win[size_t(x) * cs];
                std::memmove(static_cast<void*>(c), c + 1, sizeof(Px) * (lv - 1));
            }
    }
    return true;
}

}  // namespace

int PrepareImpl::GaussRadius(double sigma, int wide) {
    const double a = std::nearbyint(wide ? 3.1 * sigma : 2.8 * sigma + 0.499);
    return a == a ? int(std::min(std::max(a, -1e9), 1e9)) : 0;
}

Pixel* PrepareImpl::GaussCoef(double sigma, int* length, unsigned* normaliser, int wide) {
    if (!(sigma <= kMaxSigma)) return nullptr;
    int a = GaussRadius(sigma, wide);
    if (a < 0) a = 0;
    int n = 2 * a + 1;
    auto* k = static_cast<Pixel*>(_aligned_malloc(sizeof(Pixel) * size_t(n + 1), 64));
    if (!k) return nullptr;
    double sum = 0;
    uint64_t brightest = 0;  // the filter's lane sum for samples of 65535
    for (int i = 0; i < n; i++) {
        auto t = static_cast<uint16_t>(std::nearbyint(32767.0 * TapWeight(i, a, sigma)));
        k[i] = Pixel{t, t, t, t};
        sum += t;
        brightest += (65535u * t) >> 16;
    }
    k[n] = Pixel{0, 0, 0, 0};
    *length = n;
    // The filter keeps lane sum x normaliser modulo 2^32: rounded up, the
    // normaliser of a wide kernel (sigma from about 15) carries bright
    // samples past 2^32 and they come out black. Lowered just below that.
    uint64_t norm = uint64_t(std::nearbyint(4294967296.0 / sum));
    if (brightest > 0 && norm * brightest > 0xFFFFFFFFull) norm = 0xFFFFFFFFull / brightest;
    *normaliser = unsigned(norm);
    return k;
}

unsigned short* PrepareImpl::FGaussCoef(double sigma, int* length, int wide) {
    if (!(sigma <= kMaxSigma)) return nullptr;
    int a = GaussRadius(sigma, wide);
    if (a < 0) a = 0;
    int n = 2 * a + 1;
    int size = (2 * a + 8) & ~7;
    auto* q = new unsigned short[size_t(size)]();
    std::vector<double> w(static_cast<size_t>(n));
    double sum = 0;
    for (int i = 0; i < n; i++) sum += (w[i] = TapWeight(i, a, sigma));
    long total = 0;
    for (int i = 0; i < n; i++) {
        double t = std::nearbyint(65536.0 * w[i] / sum);
        q[i] = static_cast<unsigned short>(t > 65535 ? 65535 : t);
        total += q[i];
    }
    if (total > 65536) q[a] = static_cast<unsigned short>(q[a] - (total - 65536));
    *length = n;
    return q;
}

float* PrepareImpl::GaussCoefF(double sigma, int* length) {
    if (!(sigma <= kMaxSigma)) return nullptr;
    int a = GaussRadius(sigma, 1);
    if (a < 0) a = 0;
    int n = 2 * a + 1;
    auto* t = new float[size_t(n)];
    std::vector<double> w(static_cast<size_t>(n));
    double s = 0;
    for (int i = 0; i < n; i++) {
        w[i] = TapWeight(i, a, sigma);
        s += double(float(w[i]));
    }
    for (int i = 0; i < n; i++) t[i] = float(w[i] / s);
    *length = n;
    return t;
}

void PrepareImpl::RGBAFilterF(const FPixel* row, const float* taps, int count, FPixel* out) {
    double r = 0, g = 0, b = 0;
    for (int i = 0; i < count; i++) {
        r += double(taps[i]) * row[i].r;
        g += double(taps[i]) * row[i].g;
        b += double(taps[i]) * row[i].b;
    }
    *out = FPixel{float(r), float(g), float(b)};
}

ImgBuffer* PrepareImpl::Blur(ImgBuffer* image, double sigma, double pixelAspect, int wide, const RecT& rect,
                             int borrowed) {
    if (image->FloatKind()) return BlurF(image, sigma, pixelAspect, rect, borrowed);
    IntForm form;
    int lh = 0, lv = 0;
    form.h = GaussCoef(sigma, &lh, &form.nh, wide);
    form.v = GaussCoef(sigma / pixelAspect, &lv, &form.nv, wide);
    ImgBuffer* res = image->Is16Bit() ? MakeGenericImgBuffer16(rect.Width(), rect.Height(), nullptr, 1)
                                      : MakeGenericImgBuffer(rect.Width(), rect.Height(), nullptr, 1);
    prep::TakeAlphaAndMeta(image, res);
    const bool done = form.h && form.v && RectBlur(form, lh, lv, image, rect, res);
    _aligned_free(form.h);
    _aligned_free(form.v);
    if (!done) {
        PrepFree(res);
        return nullptr;
    }
    ImgBuffer* out = prep::PlaceResult(res, image->Wid(), image->Hei(), rect);
    prep::DropSource(image, borrowed);
    return out;
}

ImgBuffer* PrepareImpl::BlurF(ImgBuffer* image, double sigma, double pixelAspect, const RecT& rect,
                              int borrowed) {
    FloatForm form;
    int lh = 0, lv = 0;
    form.h = GaussCoefF(sigma, &lh);
    form.v = GaussCoefF(sigma / pixelAspect, &lv);
    ImgBuffer* res = MakeGenericFloatImgBuffer(rect.Width(), rect.Height(), image->GetScaling(), nullptr, 1);
    prep::TakeAlphaAndMeta(image, res);
    const bool done = form.h && form.v && RectBlur(form, lh, lv, image, rect, res);
    delete[] form.h;
    delete[] form.v;
    if (!done) {
        PrepFree(res);
        return nullptr;
    }
    ImgBuffer* out = prep::PlaceResult(res, image->Wid(), image->Hei(), rect);
    prep::DropSource(image, borrowed);
    return out;
}

namespace {

// The float full-frame blur of a band of output rows: a ring of g horizontally
// filtered rows (g a power of two not below the vertical length) per thread
// slot; source row r lives in slot r mod g. A band refilters the rows it
// shares with its neighbours, so every output row is computed the same way
// whatever the banding: the result does not depend on the thread count.
template <class Px, class Tap>
class FullBlurTask : public ParallelTask {
public:
    FullBlurTask(ImgBuffer* s, ImgBuffer* d, const Tap* h, int nh, const Tap* v, int nv)
        : src(s), dst(d), th(h), tv(v), lh(nh), lv(nv), W(s->Wid()), H(s->Hei()) {
        while (g < lv) g <<= 1;
        stride = (size_t(W) + 7) & ~size_t(7);
        slots = PoolSlots();
        ok = rows.Allocate(size_t(slots) * (g + 2) * stride);
    }
    void Run(int first, int count, int slot) override {
        Px* ring = rows.get() + size_t(slot) * (g + 2) * stride;
        Px* in = ring + size_t(g) * stride;
        Px* out = in + stride;
        const int hv = lv / 2;
        const bool avx2 = KernelsUseAVX2();
        auto filterRow = [&](int r) {
            Px* d = ring + stride * size_t(r & (g - 1));
            std::memset(static_cast<void*>(d), 0, sizeof(Px) * W);
            src->GetPix(0, r, W, in);
            for (int j = 0; j < lh; j++) AddShifted(d, th[j], in, W, lh / 2 - j, avx2);
        };
        for (int r = first - hv < 0 ? 0 : first - hv; r < first + hv && r < H; r++) filterRow(r);
        for (int i = first; i < first + count; i++) {
            if (i + hv < H) filterRow(i + hv);
            std::memset(static_cast<void*>(out), 0, sizeof(Px) * W);
            for (int k = 0; k < lv; k++) {
                int r = i - hv + k;
                r = r < 0 ? 0 : r >= H ? H - 1 : r;
                AddRow(out, tv[k], ring + stride * size_t(r & (g - 1)), W, avx2);
            }
            dst->SetPix(0, i, W, out);
        }
    }

    bool ok = false;

private:
    static void AddShifted(FPixel* d, float t, const FPixel* s, int n, int e, bool) {
        floatscladd(d, t, s, n, e);
    }
    static void AddRow(FPixel* d, float t, const FPixel* s, int n, bool) {
        floatscladd(&d->r, t, &s->r, 3 * n);
    }

    ImgBuffer* src;
    ImgBuffer* dst;
    const Tap* th;
    const Tap* tv;
    int lh, lv, W, H;
    int g = 1;
    size_t stride = 0;
    int slots = 1;
    AlignedRows<Px> rows;
};

// The integer form of the full-frame blur on packed samples (three a pixel,
// no unused fourth lane): every channel gets the same taps, so a row is one
// run of 3W samples. A source row is padded with lh / 2 copies of its end
// pixels, so that tap j reads the padded row from pixel j: the same sums as
// shifting with the ends repeated. Plain 8-bit and 16-bit colour images are
// read and written in their own sample forms (the values the Pixel form
// gives: 8-bit v as 257 v, and back as the top byte).
class PackedBlurTask : public ParallelTask {
public:
    PackedBlurTask(ImgBuffer* s, ImgBuffer* d, const unsigned short* h, int nh, const unsigned short* v,
                   int nv)
        : src(s), dst(d), th(h), tv(v), lh(nh), lv(nv), W(s->Wid()), H(s->Hei()) {
        while (g < lv) g <<= 1;
        n = 3 * W;
        stride = (size_t(n) + 6 * (lh / 2) + 15) & ~size_t(15);
        bytes = !s->Is16Bit();
        direct16 = !bytes && dynamic_cast<Generic48*>(s) != nullptr;
        slots = PoolSlots();
        const size_t perSlot = (size_t(g) + 2) * stride + 2 * size_t(W);
        ok = rows.Allocate(size_t(slots) * perSlot) &&
             spare.Allocate(size_t(slots) * (size_t(W) * sizeof(Pixel) + 64)) &&
             ptrs.Allocate(size_t(slots) * (size_t(lh) + size_t(lv)));
    }
    void Run(int first, int count, int slot) override {
        const size_t perSlot = (size_t(g) + 2) * stride + 2 * size_t(W);
        unsigned short* ring = rows.get() + size_t(slot) * perSlot;
        unsigned short* in = ring + size_t(g) * stride;
        unsigned short* out = in + stride;
        unsigned char* raw = spare.get() + size_t(slot) * (size_t(W) * sizeof(Pixel) + 64);
        const int hh = lh / 2, hv = lv / 2;
        const bool avx2 = KernelsUseAVX2();
        const unsigned short** taps = ptrs.get() + size_t(slot) * (size_t(lh) + size_t(lv));
        auto filter = [avx2](unsigned short* d, const unsigned short* const* r, const unsigned short* t,
                             int nt, int m) {
            if (avx2)
                hexafilter_AVX2(d, r, t, nt, m);
            else
                hexafilter_AVX(d, r, t, nt, m);
        };
        for (int j = 0; j < lh; j++) taps[j] = in + 3 * j;
        auto filterRow = [&](int r) {
            unsigned short* d = ring + stride * size_t(r & (g - 1));
            unsigned short* p = in + 3 * hh;
            ReadRow(r, p, raw);
            for (int i = 0; i < hh; i++)
                for (int c = 0; c < 3; c++) {
                    in[3 * i + c] = p[c];
                    p[n + 3 * i + c] = p[n - 3 + c];
                }
            filter(d, taps, th, lh, n);
        };
        for (int r = first - hv < 0 ? 0 : first - hv; r < first + hv && r < H; r++) filterRow(r);
        for (int i = first; i < first + count; i++) {
            if (i + hv < H) filterRow(i + hv);
            for (int k = 0; k < lv; k++) {
                int r = i - hv + k;
                r = r < 0 ? 0 : r >= H ? H - 1 : r;
                taps[lh + k] = ring + stride * size_t(r & (g - 1));
            }
            filter(out, taps + lh, tv, lv, n);
            WriteRow(i, out, raw);
        }
    }

    bool ok = false;

private:
    void ReadRow(int r, unsigned short* p, unsigned char* raw) {
        if (bytes) {
            src->GetPix(0, r, W, raw);
            for (int i = 0; i < n; i++) p[i] = static_cast<unsigned short>(raw[i] * 257);
        } else if (direct16) {
            src->GetPix(0, r, W, p);
        } else {
            auto* px = reinterpret_cast<Pixel*>(raw);
            src->GetPix(0, r, W, px);
            for (int i = 0; i < W; i++) {
                p[3 * i] = px[i].b;
                p[3 * i + 1] = px[i].g;
                p[3 * i + 2] = px[i].r;
            }
        }
    }
    // The result is a new plain image of the source's depth.
    void WriteRow(int y, unsigned short* p, unsigned char* raw) {
        if (bytes) {
            // (256 v) >> 16 is the top byte.
            if (KernelsUseAVX2())
                DivideDown_AVX2(raw, p, 256, n);
            else
                DivideDown_AVX(raw, p, 256, n);
            dst->SetPix(0, y, W, raw);
        } else {
            dst->SetPix(0, y, W, p);
        }
    }

    ImgBuffer* src;
    ImgBuffer* dst;
    const unsigned short* th;
    const unsigned short* tv;
    int lh, lv, W, H;
    int n = 0;
    int g = 1;
    size_t stride = 0;
    bool bytes = true, direct16 = false;
    int slots = 1;
    AlignedRows<unsigned short> rows;
    AlignedRows<unsigned char> spare;
    AlignedRows<const unsigned short*> ptrs;  // per slot: the rows of each tap
};

// Runs the task over all rows, in bands on the pool when allowed.
template <class Task>
void RunBands(Task& task, int height, int parallel) {
    if (!task.ok || height <= 0) return;
    if (prep::UsePool(parallel)) {
        int threads = PoolSlots();
        int chunk = (height + 2 * threads - 1) / (2 * threads);
        task_server->Run(&task, 0, height, chunk < 16 ? 16 : chunk);
    } else {
        task.Run(0, height, 0);
    }
}

}  // namespace

ImgBuffer* PrepareImpl::FBlur(ImgBuffer* image, double sigma, double pixelAspect, int wide, int borrowed,
                              int parallel) {
    if (image->FloatKind()) return FBlurF(image, sigma, pixelAspect, borrowed, parallel);
    int lh = 0, lv = 0;
    unsigned short* th = FGaussCoef(sigma, &lh, wide);
    unsigned short* tv = FGaussCoef(sigma / pixelAspect, &lv, wide);
    const int W = image->Wid(), H = image->Hei();
    ImgBuffer* res =
        image->Is16Bit() ? MakeGenericImgBuffer16(W, H, nullptr, 1) : MakeGenericImgBuffer(W, H, nullptr, 1);
    prep::TakeAlphaAndMeta(image, res);
    bool done = th && tv;
    if (done && W > 0) {
        PackedBlurTask task(image, res, th, lh, tv, lv);
        done = task.ok;
        RunBands(task, H, parallel);
    }
    delete[] th;
    delete[] tv;
    if (!done) {
        PrepFree(res);
        return nullptr;
    }
    CopyAlphaRows(image, res, RecT{0, 0, W, H});
    prep::DropSource(image, borrowed);
    return res;
}

ImgBuffer* PrepareImpl::FBlurF(ImgBuffer* image, double sigma, double pixelAspect, int borrowed,
                               int parallel) {
    int lh = 0, lv = 0;
    float* th = GaussCoefF(sigma, &lh);
    float* tv = GaussCoefF(sigma / pixelAspect, &lv);
    const int W = image->Wid(), H = image->Hei();
    ImgBuffer* res = MakeGenericFloatImgBuffer(W, H, image->GetScaling(), nullptr, 1);
    prep::TakeAlphaAndMeta(image, res);
    bool done = th && tv;
    if (done && W > 0) {
        FullBlurTask<FPixel, float> task(image, res, th, lh, tv, lv);
        done = task.ok;
        RunBands(task, H, parallel);
    }
    delete[] th;
    delete[] tv;
    if (!done) {
        PrepFree(res);
        return nullptr;
    }
    CopyAlphaRows(image, res, RecT{0, 0, W, H});
    prep::DropSource(image, borrowed);
    return res;
}

void PrepareImpl::SubtractImg(ImgBuffer* image, const RecT& rect, ImgBuffer* blurred) {
    image->EnsureOwned();
    const int w = rect.Width();
    if (w <= 0) return;
    if (blurred->FloatKind()) {
        std::vector<FPixel> a(static_cast<size_t>(w)), b(static_cast<size_t>(w));
        for (int y = rect.top; y < rect.bottom; y++) {
            image->GetPix(rect.left, y, w, a.data());
            blurred->GetPix(rect.left, y, w, b.data());
            floatbiasdiff(&a[0].r, &b[0].r, 3 * w);
            image->SetPix(rect.left, y, w, a.data());
        }
        return;
    }
    std::vector<Pixel> a(static_cast<size_t>(w)), b(static_cast<size_t>(w));
    const bool avx2 = KernelsUseAVX2();
    for (int y = rect.top; y < rect.bottom; y++) {
        image->GetPix(rect.left, y, w, a.data());
        blurred->GetPix(rect.left, y, w, b.data());
        auto* d = reinterpret_cast<unsigned short*>(a.data());
        auto* s = reinterpret_cast<const unsigned short*>(b.data());
        if (avx2)
            hexadiffu_AVX2(d, s, 4 * w);
        else
            hexadiffu_AVX(d, s, 4 * w);
        image->SetPix(rect.left, y, w, a.data());
    }
}
