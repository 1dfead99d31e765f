/*
 * Allocates planar float images and runs mask, bad-value and separable filter work on them. The
 * filters take half tables such as those from ZGaussHCoef and ZHammingCoef, with entry 0 as the
 * centre, and do the horizontal pass before the vertical one. The pooled filters finish one pass
 * over the whole image before the next, while ZSerGFilter and the vertical half of ZInPlaceFilter
 * keep just a ring of recent rows. Shrinking filters return a new image that the caller deletes;
 * same-size ones write back into the image given.
 */
#include "engine/planar/zp_image.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "engine/platform/float_kernels.h"
#include "engine/platform/loggia.h"
#include "engine/platform/memhooks.h"
#include "engine/platform/parallel_server.h"
#include "engine/platform/rstring.h"
#include "engine/platform/window_dialog.h"

namespace {

int RoundUp16(int n) { return (n + 15) & ~15; }

// Bytes of the block, or -1 when the sizes are negative or overflow.
int64_t BlockBytes(int width, int height, int planes) {
    if (width < 0 || height < 0 || planes < 0) return -1;
    // Padding counts: 100 x 50 pixels with 4 planes take 112 * 4 = 448 floats a row and 448 * 50 *
    // 4 = 89600 bytes.
    int64_t stride = int64_t(RoundUp16(width)) * planes;
    if (stride > INT32_MAX) return -1;
    int64_t bytes = stride * height * 4;
    if (height && bytes / height / 4 != stride) return -1;
    return bytes;
}

int witchWarned = 0;

void ZeroFrom(float* row, int from, int to) {
    if (to > from) std::memset(row + from, 0, size_t(to - from) * sizeof(float));
}

// One row of the shrinking filter: out[x] for x < n from s, kernel c of half
// width k, outermost pair first and the centre last, in float.
void GFilterRow(float* out, const float* s, const float* c, int k, int n) {
    // Reads n + 2k floats from s. With k = 2 the pairs are s and s + 4 under c[2], s + 1 and s + 3
    // under c[1], then the centre s + 2 under c[0]. k must be at least 1: with 0 the first call
    // would already pair the centre with itself and the last would add it again.
    floataddscl(out, c[k], s, s + 2 * k, n);
    for (int j = k - 1; j >= 1; j--) floataddscladd(out, c[j], s + k - j, s + k + j, n);
    floatscladd(out, c[0], s + k, n);
}

// The same over rows: rows[j] is intermediate row j of the 2k + 1 rows.
void GFilterCol(float* out, const float* const* rows, const float* c, int k, int n) {
    floataddscl(out, c[k], rows[0], rows[2 * k], n);
    for (int j = k - 1; j >= 1; j--) floataddscladd(out, c[j], rows[k - j], rows[k + j], n);
    floatscladd(out, c[0], rows[k], n);
}

// Makes the unfilled result for both shrinking filters, so they refuse the same inputs. An image
// 100 wide with hHalf 3 gives 94 columns; column 0 is centred on input column 3, hence the origin
// moves by 3.
ZPImage* GFilterResult(const ZPImage* in, int hHalf, int vHalf) {
    if (!in || hHalf < 0 || vHalf < 0) return nullptr;
    const int w = in->width - 2 * hHalf, h = in->height - 2 * vHalf;
    if (w <= 0 || h <= 0 || (hHalf == 0 && vHalf == 0)) return nullptr;
    ZPImage* out = NewZPImage(w, h, in->channels);
    if (!out) return nullptr;
    out->clipLevel = in->clipLevel;
    out->whiteLevel = in->whiteLevel;
    out->sourceWidth = in->sourceWidth;
    out->sourceHeight = in->sourceHeight;
    out->originX = in->originX + hHalf;
    out->originY = in->originY + vHalf;
    return out;
}

// Without a pool the calling thread does all rows as slot 0. Callers pass tasks from their own
// stack and start the next pass straight after, so they count on every row being done on return.
void RunRows(ParallelTask& task, int rows, int chunk) {
    if (rows <= 0) return;
    if (task_server)
        task_server->Run(&task, 0, rows, chunk);
    else
        task.Run(0, rows, 0);
}

// Horizontal pass of the shrinking filter: input rows into out (out's width).
class ZHI2IFiltTask : public ParallelTask {
public:
    ZHI2IFiltTask(const ZPImage* in, ZPImage* out, const float* h, int k) : in(in), out(out), h(h), k(k) {}
    void Run(int first, int count, int) override {
        for (int y = first; y < first + count; y++) {
            for (int c = 0; c < in->channels; c++) {
                float* d = out->Row(y, c);
                GFilterRow(d, in->Row(y, c), h, k, out->width);
                ZeroFrom(d, out->width, out->planeStride);
            }
        }
    }
    const ZPImage* in;
    ZPImage* out;
    const float* h;
    int k;
};

// Vertical pass: output row y centred on intermediate row y + k.
class ZVI2IFiltTask : public ParallelTask {
public:
    ZVI2IFiltTask(const ZPImage* in, ZPImage* out, const float* v, int k) : in(in), out(out), v(v), k(k) {}
    void Run(int first, int count, int) override {
        const float* rows[2 * 64 + 1];
        for (int y = first; y < first + count; y++) {
            for (int c = 0; c < in->channels; c++) {
                float* d = out->Row(y, c);
                if (k <= 64) {
                    for (int j = 0; j <= 2 * k; j++) rows[j] = in->Row(y + j, c);
                    GFilterCol(d, rows, v, k, out->width);
                } else {
                    // Tables that wide come from no caller; kept correct all the same.
                    floataddscl(d, v[k], in->Row(y, c), in->Row(y + 2 * k, c), out->width);
                    for (int j = k - 1; j >= 1; j--)
                        floataddscladd(d, v[j], in->Row(y + k - j, c), in->Row(y + k + j, c), out->width);
                    floatscladd(d, v[0], in->Row(y + k, c), out->width);
                }
                ZeroFrom(d, out->width, out->planeStride);
            }
        }
    }
    const ZPImage* in;
    ZPImage* out;
    const float* v;
    int k;
};

// Horizontal clamped pass of one plane row: t from s, w wide.
void HorizClamped(float* t, const float* s, const float* c, int k, int w) {
    // t and s must not be the same row: s is read again for every j after t has been written.
    for (int x = 0; x < w; x++) t[x] = c[0] * s[x];
    for (int j = 1; j <= k; j++) {
        // Reads past an end take the end pixel: with w = 5 and j = 2, x = 4 reads column 4 and, on
        // the left, x = 1 reads column 0.
        for (int x = 0; x < w; x++) t[x] += c[j] * s[x + j < w - 1 ? x + j : w - 1];
        for (int x = 0; x < w; x++) t[x] += c[j] * s[x - j > 0 ? x - j : 0];
    }
}

// Writes the horizontal pass into a second image. With k = 0 it copies, because the vertical pass
// takes its input from there, and the table is then not touched.
class ZHPIPRTask : public ParallelTask {
public:
    ZHPIPRTask(ZPImage* in, ZPImage* out, const float* h, int k) : in(in), out(out), h(h), k(k) {}
    void Run(int first, int count, int) override {
        for (int y = first; y < first + count; y++)
            for (int c = 0; c < in->channels; c++) {
                float* d = out->Row(y, c);
                if (k > 0)
                    HorizClamped(d, in->Row(y, c), h, k, in->width);
                else
                    std::memcpy(d, in->Row(y, c), size_t(in->width) * sizeof(float));
                ZeroFrom(d, in->width, in->planeStride);
            }
    }
    ZPImage* in;
    ZPImage* out;
    const float* h;
    int k;
};

// Vertical clamped pass: rows(j) gives intermediate row j clamped to the image.
template <class Rows>
void VertClamped(float* d, Rows rows, int y, const float* c, int k, int h, int w) {
    // With k = 2 and h = 10, row 0 uses rows 0 and 2 for the outer pair and row 9 uses rows 7 and
    // 9. As in GFilterCol, k must be at least 1.
    auto at = [&](int r) { return rows(r < 0 ? 0 : (r > h - 1 ? h - 1 : r)); };
    floataddscl(d, c[k], at(y - k), at(y + k), w);
    for (int j = k - 1; j >= 1; j--) floataddscladd(d, c[j], at(y - j), at(y + j), w);
    floatscladd(d, c[0], at(y), w);
}

// An output row reads up to k input rows on either side, also rows outside the task's own range,
// so in must be a finished image other than out.
class ZVPIPRTask : public ParallelTask {
public:
    ZVPIPRTask(ZPImage* in, ZPImage* out, const float* v, int k) : in(in), out(out), v(v), k(k) {}
    void Run(int first, int count, int) override {
        for (int y = first; y < first + count; y++)
            for (int c = 0; c < in->channels; c++) {
                float* d = out->Row(y, c);
                if (k > 0)
                    VertClamped(
                        d, [&](int r) { return in->Row(r, c); }, y, v, k, in->height, in->width);
                else
                    std::memcpy(d, in->Row(y, c), size_t(in->width) * sizeof(float));
                ZeroFrom(d, in->width, in->planeStride);
            }
    }
    ZPImage* in;
    ZPImage* out;
    const float* v;
    int k;
};

// Horizontal clamped pass in place, through one scratch row per thread slot.
class ZHorizFiltTask : public ParallelTask {
public:
    ZHorizFiltTask(ZPImage* image, const float* h, int k) : image(image), h(h), k(k) {
        slots = PoolSlots();
        // One row per thread slot keeps threads from writing over each other's unfinished row.
        scratch = new float[size_t(slots) * image->planeStride];
    }
    ~ZHorizFiltTask() override { delete[] scratch; }
    void Run(int first, int count, int slot) override {
        float* t = scratch + size_t(slot < slots ? slot : 0) * image->planeStride;
        for (int y = first; y < first + count; y++)
            for (int c = 0; c < image->channels; c++) {
                float* row = image->Row(y, c);
                HorizClamped(t, row, h, k, image->width);
                std::memcpy(row, t, size_t(image->width) * sizeof(float));
                ZeroFrom(row, image->width, image->planeStride);
            }
    }
    ZPImage* image;
    const float* h;
    int k;
    int slots;
    float* scratch;
};

}  // namespace

// ---- Image ----

ZPImage::ZPImage(int w, int h, int planes) {
    int64_t bytes = BlockBytes(w, h, planes);
    if (bytes < 0) return;
    width = w;
    height = h;
    channels = planes;
    planeStride = RoundUp16(w);
    rowStride = planeStride * planes;
    // An image without pixels still asks for 64 bytes, so a null pix means failure and not merely
    // an empty image.
    pix = static_cast<float*>(_aligned_malloc(size_t(bytes ? bytes : 64), 64));
}

ZPImage::ZPImage(const ZPImage* o) : ZPImage(o->width, o->height, o->channels) {
    clipLevel = o->clipLevel;
    whiteLevel = o->whiteLevel;
    originX = o->originX;
    originY = o->originY;
    sourceWidth = o->sourceWidth;
    sourceHeight = o->sourceHeight;
}

ZPImage::~ZPImage() { _aligned_free(pix); }

ZPImage* NewZPImage(int width, int height, int planes) {
    ZPImage* z = new ZPImage(width, height, planes);
    if (z->pix) return z;
    delete z;
    RString msg;
    msg.SPrintf("Planar image of %d x %d pixels and %d planes cannot be allocated.", width, height, planes);
    if (loggia) loggia->ReportLogged(msg);
    return nullptr;
}

ZPImage* NewZPImage(const ZPImage* like) {
    ZPImage* z = NewZPImage(like->width, like->height, like->channels);
    if (!z) return nullptr;
    z->clipLevel = like->clipLevel;
    z->whiteLevel = like->whiteLevel;
    z->originX = like->originX;
    z->originY = like->originY;
    z->sourceWidth = like->sourceWidth;
    z->sourceHeight = like->sourceHeight;
    return z;
}

void ZPImage::Zap(int x, int y) {
    // x = 13 clears columns 8 to 15. A negative x rounds to -8 or lower and is turned away, as is
    // a group or row outside the block.
    const int x0 = x & ~7;
    if (x0 < 0 || x0 + 8 > planeStride || y < 0 || y >= height) return;
    for (int c = 0; c < channels; c++) std::memset(Row(y, c) + x0, 0, 8 * sizeof(float));
}

void ZPImage::ZeroPadding(int y) {
    for (int c = 0; c < channels; c++) ZeroFrom(Row(y, c), width, planeStride);
}

int ZPImage::WitchCount(const RecT* r) const {
    // The default range also runs to the end of a group: a width of 20 is checked to column 23, so
    // unwritten padding can be counted.
    int top = 0, bottom = height - 1, left = 0, right = (width - 1) | 7;
    if (r) {
        top = r->top;
        bottom = r->bottom;
        left = r->left & ~7;
        right = r->right | 7;
    }
    // Inside the block whatever the rectangle says.
    if (top < 0) top = 0;
    if (bottom > height - 1) bottom = height - 1;
    if (left < 0) left = 0;
    if (right > planeStride - 1) right = planeStride - 1;
    int n = 0;
    for (int y = top; y <= bottom; y++)
        for (int c = 0; c < channels; c++) {
            const float* p = Row(y, c);
            // The size limit is one-sided: minus infinity counts, -200000 does not.
            for (int x = left; x <= right; x++) n += std::isnan(p[x]) || std::isinf(p[x]) || p[x] > 100000.0f;
        }
    return n;
}

int ZPImage::WitchHunt(const char* label, const RecT* r) const {
    int n = WitchCount(r);
    // Later calls still return their count, without log line or box. The flag goes up before the
    // box opens, since the box holds this thread until it is closed.
    if (n && !witchWarned) {
        witchWarned = 1;
        RString msg;
        msg.SPrintf("Got %d bad floats in %s", n, label ? label : "");
        if (loggia) loggia->ReportLogged(msg);
        MessageBox(nullptr, msg, "Corvex Planar Perspective Tracker", 0x50030);
    }
    return n;
}

// ---- Mask plane ----

ZPImage* ZMaskInsert(const ZPImage* image, const ZPImage* mask) {
    if (!image || !mask || mask->width < image->width || mask->height < image->height) return nullptr;
    ZPImage* out = NewZPImage(image->width, image->height, image->channels + 1);
    if (!out) return nullptr;
    out->clipLevel = image->clipLevel;
    out->whiteLevel = image->whiteLevel;
    out->originX = image->originX;
    out->originY = image->originY;
    out->sourceWidth = image->sourceWidth;
    out->sourceHeight = image->sourceHeight;
    const size_t n = size_t(image->width) * sizeof(float);
    for (int y = 0; y < image->height; y++) {
        std::memcpy(out->Row(y, 0), mask->Row(y, 0), n);
        for (int c = 0; c < image->channels; c++) std::memcpy(out->Row(y, c + 1), image->Row(y, c), n);
        out->ZeroPadding(y);
    }
    return out;
}

void ZMaskMultiply(ZPImage* image, const ZPImage* mask) {
    if (!image || !mask || image->width <= 0 || image->height <= 0) return;
    if (mask->planeStride < image->planeStride || mask->height < image->height) return;
    for (int y = 0; y < image->height; y++) {
        float* d = image->Row(y, 0);
        const float* m = mask->Row(y, 0);
        // Padding is multiplied too, which is why the mask's stride must reach the image's; zero
        // padding stays zero under a finite mask.
        for (int x = 0; x < image->planeStride; x++) d[x] *= m[x];
    }
}

void ZMaskMultiplyInv(ZPImage* image, const ZPImage* mask) {
    if (!image || !mask || image->width <= 0 || image->height <= 0) return;
    if (mask->planeStride < image->planeStride || mask->height < image->height) return;
    for (int y = 0; y < image->height; y++) {
        float* d = image->Row(y, 0);
        const float* m = mask->Row(y, 0);
        // A mask of 0.25 leaves three quarters of the weight. Zero mask padding gives a factor of
        // 1, so the image's own zero padding stays zero.
        for (int x = 0; x < image->planeStride; x++) d[x] *= 1.0f - m[x];
    }
}

// ---- Coefficient tables ----

float* ZGaussHCoef(double sigma, int* halfWidth) {
    // sigma = 2 gives 6.2, so the table starts with 6 entries beside the centre. A rounded value
    // below 1, or NaN, gives the one-entry table that leaves an image as it is.
    const double r = std::nearbyint(sigma * 3.1);
    // Tails past a few thousand taps hold nothing a float keeps.
    int n = r >= 1 ? (r < 4096 ? int(r) : 4096) : 0;
    if (n == 0) {
        float* c = new float[1];
        c[0] = 1.0f;
        if (halfWidth) *halfWidth = 0;
        return c;
    }
    float* c = new float[n + 1];
    c[0] = 1.0f;
    double s = 1.0;
    for (int i = 1; i <= n; i++) {
        // The exponent is i / sigma squared without the usual half, so the curve is narrower than
        // a normal curve of deviation sigma: at i = sigma the value is already about 0.37.
        const double q = i / sigma;
        c[i] = float(std::exp(-(q * q)));
        s += 2.0 * c[i];
    }
    const double inv = 1.0 / s;
    for (int i = 0; i <= n; i++) c[i] = float(c[i] * inv);
    if (n > 1) {
        double d = 1.0;
        // Drops small tail entries, then rescales by the weight that is left. For sigma = 2, entry
        // 6 is about 0.00003 and goes, entry 5 is about 0.0005 and stays, so the half-width
        // becomes 5. The array keeps its longer size; the kernel is entries 0 to the returned
        // half-width.
        while (n > 1 && c[n] < 0.000244140625f) {
            d -= 2.0 * c[n];
            n--;
        }
        if (d != 1.0) {
            const double invd = 1.0 / d;
            for (int i = 0; i <= n; i++) c[i] = float(c[i] * invd);
        }
    }
    if (halfWidth) *halfWidth = n;
    return c;
}

float* ZHammingCoef(int n) {
    if (n < 1) n = 1;
    float* c = new float[n + 1];
    double s = 0;
    for (int i = 0; i <= n; i++) {
        // c[0] is the peak. For n = 2 the raw values are 1, 0.54 and 0.08, the sum is 1 + 1.08 +
        // 0.16 = 2.24, and the table becomes about 0.446, 0.241 and 0.036.
        c[i] = float(0.54 - 0.46 * std::cos((n - i) * M_PI / n));
        s += i ? 2.0 * c[i] : c[i];
    }
    const double inv = 1.0 / s;
    for (int i = 0; i <= n; i++) c[i] = float(c[i] * inv);
    return c;
}

// ---- Shrinking filter ----

ZPImage* ZGFilter(const ZPImage* image, const float* h, int hHalf, const float* v, int vHalf) {
    if (!image) return nullptr;
    if (image->width > 31 || image->height > 31) return ZParGFilter(image, h, hHalf, v, vHalf);
    return ZSerGFilter(image, h, hHalf, v, vHalf);
}

ZPImage* ZParGFilter(const ZPImage* image, const float* h, int hHalf, const float* v, int vHalf) {
    ZPImage* out = GFilterResult(image, hHalf, vHalf);
    if (!out) return nullptr;
    // With no vertical pass the horizontal one writes straight into the result; GFilterResult has
    // made sure that hHalf is then above 0.
    if (vHalf == 0) {
        ZHI2IFiltTask hp(image, out, h, hHalf);
        RunRows(hp, image->height, 4);
        return out;
    }
    const ZPImage* mid = image;
    ZPImage* owned = nullptr;
    if (hHalf > 0) {
        // The intermediate image is already narrow but keeps the full input height, since output
        // row y needs its rows y to y + 2 * vHalf.
        owned = NewZPImage(out->width, image->height, image->channels);
        if (!owned) {
            delete out;
            return nullptr;
        }
        ZHI2IFiltTask hp(image, owned, h, hHalf);
        RunRows(hp, image->height, 4);
        mid = owned;
    }
    ZVI2IFiltTask vp(mid, out, v, vHalf);
    RunRows(vp, out->height, 4);
    delete owned;
    return out;
}

ZPImage* ZSerGFilter(const ZPImage* image, const float* h, int hHalf, const float* v, int vHalf) {
    ZPImage* out = GFilterResult(image, hHalf, vHalf);
    if (!out) return nullptr;
    const int w = out->width;
    // The ring holds a power of two of rows, so r & (ring - 1) finds a slot, and at least the 2 *
    // vHalf + 1 rows that one output row needs: vHalf 3 gives 8, vHalf 4 gives 16.
    int ring = 8;
    while (ring <= 2 * vHalf + 1) ring *= 2;
    const int rowFloats = (w + 7) & ~7;
    float* block = static_cast<float*>(_aligned_malloc(size_t(ring) * rowFloats * sizeof(float), 64));
    if (!block) {
        delete out;
        if (loggia) loggia->ReportLogged("Planar filter rows cannot be allocated.");
        return nullptr;
    }
    auto slot = [&](int r) { return block + size_t(r & (ring - 1)) * rowFloats; };
    auto horiz = [&](int r, int c) {
        float* d = slot(r);
        if (hHalf > 0)
            GFilterRow(d, image->Row(r, c), h, hHalf, w);
        else
            std::memcpy(d, image->Row(r, c), size_t(w) * sizeof(float));
    };
    const float* rows[2 * 64 + 1];
    for (int c = 0; c < image->channels; c++) {
        // Fills the ring with all but the last row of the first window; each output row then adds
        // one. With vHalf 3, output row 5 puts row 11 in slot 3 over row 3 and reads rows 5 to 11.
        for (int r = 0; r < 2 * vHalf; r++) horiz(r, c);
        for (int y = 0; y < out->height; y++) {
            horiz(2 * vHalf + y, c);
            float* d = out->Row(y, c);
            if (vHalf == 0) {
                std::memcpy(d, slot(y), size_t(w) * sizeof(float));
            } else if (vHalf <= 64) {
                for (int j = 0; j <= 2 * vHalf; j++) rows[j] = slot(y + j);
                GFilterCol(d, rows, v, vHalf, w);
            } else {
                floataddscl(d, v[vHalf], slot(y), slot(y + 2 * vHalf), w);
                for (int j = vHalf - 1; j >= 1; j--)
                    floataddscladd(d, v[j], slot(y + vHalf - j), slot(y + vHalf + j), w);
                floatscladd(d, v[0], slot(y + vHalf), w);
            }
            ZeroFrom(d, w, out->planeStride);
        }
    }
    _aligned_free(block);
    return out;
}

// ---- Same-size filters ----

void ZParInPlaceFilter(ZPImage* image, const float* h, int hHalf, const float* v, int vHalf,
                       ZPImage* scratch) {
    if (!image || !scratch || image->width < 1 || image->height < 1) return;
    // A larger scratch will do. It must be a different image, as both passes read rows after
    // others are written, and it ends up holding the horizontal result.
    if (scratch->channels < image->channels || scratch->planeStride < image->planeStride ||
        scratch->height < image->height)
        return;
    if (hHalf < 0) hHalf = 0;
    if (vHalf < 0) vHalf = 0;
    ZHPIPRTask hp(image, scratch, h, hHalf);
    RunRows(hp, image->height, 4);
    ZVPIPRTask vp(scratch, image, v, vHalf);
    RunRows(vp, image->height, 4);
}

void ZInPlaceFilter(ZPImage* image, const float* h, int hHalf, const float* v, int vHalf) {
    if (!image || image->width < 1 || image->height < 1) return;
    if (hHalf > 0) {
        ZHorizFiltTask hp(image, h, hHalf);
        RunRows(hp, image->height, 4);
    }
    if (vHalf <= 0) return;
    int ring = 8;
    if (2 * vHalf >= 8)
        while (ring <= 2 * vHalf + 1) ring *= 2;
    const int w = image->width, hgt = image->height, ps = image->planeStride;
    float* copies = static_cast<float*>(_aligned_malloc(size_t(ring) * ps * sizeof(float), 64));
    // The horizontal pass has been applied by now, so on this path the image stays filtered in
    // that direction only.
    if (!copies) {
        if (loggia) loggia->ReportLogged("Planar filter rows cannot be allocated.");
        return;
    }
    for (int c = 0; c < image->channels; c++) {
        int copied = -1;  // the highest source row held in the ring
        // Copies the source rows up to upTo that are not yet in the ring. It has to run before row
        // y is written, because later rows still need the old values.
        auto keep = [&](int upTo) {
            for (; copied < upTo; copied++)
                std::memcpy(copies + size_t((copied + 1) & (ring - 1)) * ps, image->Row(copied + 1, c),
                            size_t(w) * sizeof(float));
        };
        for (int y = 0; y < hgt; y++) {
            // Rows above y are already filtered in the image, so the filter reads copies only.
            // With vHalf 3, y = 5 copies row 8 over row 0 and uses rows 2 to 8; near the bottom
            // there is nothing new to copy.
            keep(y + vHalf < hgt - 1 ? y + vHalf : hgt - 1);
            VertClamped(
                image->Row(y, c), [&](int r) { return copies + size_t(r & (ring - 1)) * ps; }, y, v, vHalf,
                hgt, w);
            ZeroFrom(image->Row(y, c), w, ps);
        }
    }
    _aligned_free(copies);
}
