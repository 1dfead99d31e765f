/*
 * Applies two colour steps to a band of an image, row by row: FixColor for levels, exposure, hue
 * and colour strength, ColorMap3D for a lookup table. Each step lets MakeTarget decide where to
 * write, sizes one scratch row per pool slot, and runs a task over the band, either on the pool or
 * directly as slot 0. The scratch pointer that is set tells the task which pixel format to use. A
 * replaced source is dropped only after the run, because the task reads from it until the last
 * row.
 */
#include "engine/prep/fix_color.h"

#include <cmath>
#include <vector>

#include "engine/images/frame_desc.h"
#include "engine/images/img_kinds.h"
#include "engine/platform/float_kernels.h"
#include "engine/prep/color_map.h"
#include "engine/prep/prep_result.h"
#include "engine/prep/prepare_impl.h"

namespace {

double Clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// At least 1, since BandChunk divides by it.
int PoolThreads() { return ParallelServer::numThreads() > 1 ? ParallelServer::numThreads() : 1; }

using prep::UsePool;

// Aims at 16 chunks per thread but gives each at least 32 rows. On 4 threads a height of 4320
// gives 4383 / 64 = 68 rows; a height of 1080 would give 17 and is raised to 32.
int BandChunk(int height) {
    int threads = PoolThreads();
    int c = (height + 16 * threads - 1) / (16 * threads);
    return c < 32 ? 32 : c;
}

// Where a row step writes: the image itself when it is owned and covers the
// band, else a new image of the band's size (a view when it does not cover
// the image) that takes the image's alpha and metadata.
struct Target {
    ImgBuffer* dst = nullptr;  // the image rows are written to
    ImgBuffer* out = nullptr;  // what the step returns
    bool fresh = false;
    // Set only along with a new image; one that is written in place already holds its alpha.
    bool carryAlpha = false;
};

Target MakeTarget(ImgBuffer* image, int borrowed, const RecT& band) {
    Target t;
    const int W = image->Wid(), H = image->Hei();
    if (W != band.Width() || H != band.Height() || borrowed) {
        t.dst = MakeMatchingBuffer(band.Width(), band.Height(), image);
        t.carryAlpha = image->HasAlpha() == 1;
        if (t.carryAlpha) t.dst->SetAlphaMode(1);
        t.dst->MetaImport(image);
        // The view has the full W by H size with the band at its left and top, so rows keep the
        // same coordinates in source and result.
        t.out = (W != band.Width() || H != band.Height())
                    ? EncapsulateImgBuffer(t.dst, W, H, band.left, band.top)
                    : t.dst;
        t.fresh = true;
    } else {
        image->EnsureOwned();
        t.dst = t.out = image;
    }
    return t;
}

}  // namespace

// ---- FixColorTask ----

FixColorTask::FixColorTask(double c, double hue, double lo, double mid, double hi, double exposure,
                           ImgBuffer* s, ImgBuffer* d, int w, int l, int t, unsigned char* r8, Pixel* r16,
                           FPixel* rF, unsigned char* rA)
    : color(c),
      levelLow(lo),
      levelMid(mid),
      levelHigh(hi),
      src(s),
      dst(d),
      width(w),
      left(l),
      top(t),
      rows8(r8),
      rows16(r16),
      rowsF(rF),
      rowsAlpha(rA) {
    cosHue = std::cos(hue);
    sinHue = std::sin(hue);
    // Two to the power of exposure / 2: an exposure of 2 doubles the values, -2 halves them.
    gain = double(float(std::exp(0.5 * exposure * std::log(2.0))));
    // Chosen so that levelMid comes out as 0.5 before the gain. With low 0, mid 0.25 and high 1
    // the lower logarithm is -2 ln 2, so gamma is 0.5, and 0.25 to that power is 0.5. The result
    // is finite and positive only when mid lies strictly between low and high.
    gamma = -std::log(2.0) / std::log((levelMid - levelLow) / (levelHigh - levelLow));
    lowF = float(levelLow);
    midF = float(levelMid);
    highF = float(levelHigh);
    gainF = float(gain);
    gammaF = float(gamma);
    invRangeF = 1.0f / (highF - lowF);
    // One of the two flags is set, not both. The levels path multiplies by the gain too, so
    // exposure is applied once either way.
    if (levelLow != 0 || levelMid != 0.5 || levelHigh != 1)
        levelsOn = 1;
    else
        exposureOn = 1;
    colorOn = hue != 0 || color != 1;
    // Uses levelsOn, gain and gamma, so it has to come after them. Building the table before the
    // task reaches the pool means that the threads only read it.
    if (!rowsF) BuildLuts();
}

FixColorTask::~FixColorTask() {
    delete[] lut8;
    delete[] lut16;
}

void FixColorTask::BuildLuts() {
    const bool wide = rows16 != nullptr;
    const int M = wide ? 65535 : 255;
    std::vector<unsigned short> t(static_cast<size_t>(M) + 1);
    for (int i = 0; i <= M; i++) {
        double v;
        if (levelsOn) {
            // Input at or below levelLow gives black, and levelHigh comes out as the gain. Input
            // above levelHigh keeps rising until the limit of 1 below cuts it.
            double c = (double(i) / M - levelLow) / (levelHigh - levelLow);
            double d = c <= 0 ? 0 : std::exp(std::log(c) * gamma);
            v = d * gain;
        } else {
            // With a gain of 2, entry 100 of the 8-bit table becomes 200, and entry 200 is cut to
            // 255.
            v = i * gain / M;
        }
        // A gamma that is not a number (mid not between low and high) gives
        // black rather than an undefined conversion.
        t[i] = static_cast<unsigned short>(v > 1 ? M : v >= 0 ? std::nearbyint(v * M) : 0);
    }
    if (wide) {
        lut16 = new unsigned short[65536];
        for (int i = 0; i <= M; i++) lut16[i] = t[i];
    } else {
        lut8 = new unsigned char[256];
        for (int i = 0; i <= M; i++) lut8[i] = static_cast<unsigned char>(t[i]);
    }
}

// Splits the pixel into brightness Y and two colour differences; the hue angle turns the (Cb, Cr)
// pair and color scales it, while Y is kept. A grey pixel has both differences at zero, so apart
// from rounding no setting changes it, and a color of 0 turns any pixel into its grey Y.
void FixColorTask::FixColor(double& R, double& G, double& B) const {
    double Y = 0.299 * R + 0.587 * G + 0.114 * B;
    double Cb = (B - Y) * 0.564;
    double Cr = (R - Y) * 0.713;
    double cb = (cosHue * Cb - sinHue * Cr) * color;
    double cr = (sinHue * Cb + cosHue * Cr) * color;
    double len2 = cb * cb + cr * cr;
    if (len2 > 0.5) {
        double l = std::sqrt(len2);
        cb /= l;
        cr /= l;
    }
    cb = cb < -0.5 ? -0.5 : cb > 0.5 ? 0.5 : cb;
    cr = cr < -0.5 ? -0.5 : cr > 0.5 ? 0.5 : cr;
    // The clamp keeps the integer conversions in Run within range. For float images it also cuts
    // values above 1, which the exposure path alone lets through.
    R = Clamp01(Y + 1.403 * cr);
    G = Clamp01(Y - 0.344 * cb - 0.714 * cr);
    B = Clamp01(Y + 1.773 * cb);
}

float FixColorTask::levAdjust(float x) const {
    x = (x - lowF) * invRangeF;
    // Levels without a finite, positive gamma (mid not strictly between low
    // and high) take the tone tables' rule: to a negative or zero power the
    // floor of 1e-10 below turns black into infinity or into the gain.
    if (!(gammaF > 0) || !std::isfinite(gammaF)) {
        if (!(x > 0)) return 0;
        const float v = std::exp(std::log(x) * gammaF) * gainF;
        return v > 1 ? 1.0f : v >= 0 ? v : 0.0f;
    }
    // Keeps the logarithm finite for samples at or below levelLow; the negated test catches a NaN
    // as well. No upper limit follows, so highlights above 1 survive in float images.
    if (!(x > 1e-10f)) x = 1e-10f;
    return std::exp(std::log(x) * gammaF) * gainF;
}

// t selects the scratch row, so threads with different slots never share one. Each row is read
// completely before it is written, which allows src and dst to be the same image.
void FixColorTask::Run(int first, int count, int t) {
    for (int k = first; k < first + count; k++) {
        const int y = top + k;
        if (rowsF) {
            FPixel* p = rowsF + size_t(t) * width;
            src->GetPix(left, y, width, p);
            if (levelsOn) {
                for (int x = 0; x < width; x++) {
                    p[x].r = levAdjust(p[x].r);
                    p[x].g = levAdjust(p[x].g);
                    p[x].b = levAdjust(p[x].b);
                }
            } else if (exposureOn) {
                floatscl(&p[0].r, gainF, &p[0].r, 3 * width);
            }
            if (colorOn)
                for (int x = 0; x < width; x++) {
                    double r = p[x].r, g = p[x].g, b = p[x].b;
                    FixColor(r, g, b);
                    p[x] = FPixel{float(r), float(g), float(b)};
                }
            dst->SetPix(left, y, width, p);
        } else if (rows16) {
            Pixel* p = rows16 + size_t(t) * width;
            src->GetPix(left, y, width, p);
            if (lut16)
                for (int x = 0; x < width; x++) {
                    p[x].r = lut16[p[x].r];
                    p[x].g = lut16[p[x].g];
                    p[x].b = lut16[p[x].b];
                }
            if (colorOn)
                for (int x = 0; x < width; x++) {
                    double r = p[x].r / 65535.0, g = p[x].g / 65535.0, b = p[x].b / 65535.0;
                    FixColor(r, g, b);
                    p[x].r = static_cast<uint16_t>(std::nearbyint(65535 * r));
                    p[x].g = static_cast<uint16_t>(std::nearbyint(65535 * g));
                    p[x].b = static_cast<uint16_t>(std::nearbyint(65535 * b));
                }
            dst->SetPix(left, y, width, p);
        } else {
            unsigned char* p = rows8 + size_t(t) * 3 * width;
            src->GetPix(left, y, width, p);
            if (lut8)
                for (int i = 0; i < 3 * width; i++) p[i] = lut8[p[i]];
            if (colorOn)
                for (int x = 0; x < width; x++) {
                    unsigned char* q = p + 3 * x;
                    // The 8-bit rows hold blue first and red last. The tone table above needs no
                    // such care, as it is the same for all three channels.
                    double r = q[2] / 255.0, g = q[1] / 255.0, b = q[0] / 255.0;
                    FixColor(r, g, b);
                    q[2] = static_cast<unsigned char>(std::nearbyint(255 * r));
                    q[1] = static_cast<unsigned char>(std::nearbyint(255 * g));
                    q[0] = static_cast<unsigned char>(std::nearbyint(255 * b));
                }
            dst->SetPix(left, y, width, p);
        }
    }
    if (rowsAlpha) {
        unsigned char* a = rowsAlpha + size_t(t) * width;
        for (int k = first; k < first + count; k++) {
            src->GetAlpha(left, top + k, width, a);
            dst->SetAlpha(left, top + k, width, a);
        }
    }
}

// ---- ColorMap3DTask ----

void ColorMap3DTask::Run(int first, int count, int t) {
    for (int k = first; k < first + count; k++) {
        const int y = top + k;
        if (rowsF) {
            FPixel* p = rowsF + size_t(t) * width;
            src->GetPix(left, y, width, p);
            lut->Lookup(p, p, width);
            dst->SetPix(left, y, width, p);
        } else {
            // Serves 8-bit images too: ColorMap3D gives every image that is not float a 16-bit
            // scratch row.
            Pixel* p = rows16 + size_t(t) * width;
            src->GetPix(left, y, width, p);
            lut->Lookup(p, p, width);
            dst->SetPix(left, y, width, p);
        }
        if (rowsAlpha) {
            unsigned char* a = rowsAlpha + size_t(t) * width;
            src->GetAlpha(left, y, width, a);
            dst->SetAlpha(left, y, width, a);
        }
    }
}

// ---- The steps ----

ImgBuffer* PrepareImpl::FixColor(int parallel, ImgBuffer* image, int& borrowed, double levelLow,
                                 double levelMid, double levelHigh, double exposure, double color,
                                 double hue) {
    const RecT band = prep::Extent(image);
    const int w = band.Width(), h = band.Height();
    // An empty band returns the input itself and leaves borrowed as it was.
    if (w <= 0 || h <= 0) return image;
    // Sized by slots even for a serial run, which uses only the first row.
    const int T = PoolSlots();
    Target tg = MakeTarget(image, borrowed, band);
    std::vector<FPixel> rowsF;
    std::vector<Pixel> rows16;
    std::vector<unsigned char> rows8, rowsAlpha;
    // Only one of the three vectors gets a size, and the empty ones are passed as null, from which
    // the task picks its path. This relies on w > 0, checked above.
    if (tg.dst->FloatKind())
        rowsF.resize(static_cast<size_t>(T) * w);
    else if (tg.dst->Is16Bit())
        rows16.resize(static_cast<size_t>(T) * w);
    else
        rows8.resize(static_cast<size_t>(T) * 3 * w);
    if (tg.carryAlpha) rowsAlpha.resize(static_cast<size_t>(T) * w);
    // Rows are written through what the step returns, so a new image placed as
    // a view takes them at the band's own coordinates.
    FixColorTask task(color, hue, levelLow, levelMid, levelHigh, exposure, image, tg.out, w, band.left,
                      band.top, rows8.empty() ? nullptr : rows8.data(),
                      rows16.empty() ? nullptr : rows16.data(), rowsF.empty() ? nullptr : rowsF.data(),
                      rowsAlpha.empty() ? nullptr : rowsAlpha.data());
    if (UsePool(parallel))
        task_server->Run(&task, 0, h, BandChunk(h));
    else
        task.Run(0, h, 0);
    // Must follow the run, since pixels and alpha are read from image until the last chunk ends.
    // An image written in place is the result itself and must not be dropped.
    if (tg.fresh) prep::DropSource(image, borrowed);
    return tg.out;
}

// Takes the same course as FixColor, but the band is the caller's rect. Without a table or with an
// empty rect the input comes back unchanged.
ImgBuffer* PrepareImpl::ColorMap3D(int parallel, ImgBuffer* image, int& borrowed, const RecT& rect) {
    const ColorMap* lut = desc->colorMap;
    if (!lut || rect.Width() <= 0 || rect.Height() <= 0) return image;
    const int w = rect.Width(), h = rect.Height();
    const int T = PoolSlots();
    Target tg = MakeTarget(image, borrowed, rect);
    std::vector<FPixel> rowsF;
    std::vector<Pixel> rows16;
    std::vector<unsigned char> rowsAlpha;
    if (tg.dst->FloatKind())
        rowsF.resize(static_cast<size_t>(T) * w);
    else
        rows16.resize(static_cast<size_t>(T) * w);
    if (tg.carryAlpha) rowsAlpha.resize(static_cast<size_t>(T) * w);
    ColorMap3DTask task(lut, image, tg.out, w, rect.left, rect.top, rows16.empty() ? nullptr : rows16.data(),
                        rowsF.empty() ? nullptr : rowsF.data(),
                        rowsAlpha.empty() ? nullptr : rowsAlpha.data());
    if (UsePool(parallel))
        task_server->Run(&task, 0, h, BandChunk(h));
    else
        task.Run(0, h, 0);
    if (tg.fresh) prep::DropSource(image, borrowed);
    return tg.out;
}
