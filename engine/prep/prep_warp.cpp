/*
 * Resamples a source image through a geometric mapping, output row by output row. The constructor
 * looks for a way to read the source in place and makes the output, Run spreads the rows over the
 * pool or does them on the calling thread, and RunInt fills one range of them. For each pixel the
 * geometry gives a source position, and a bilinear or square-kernel fetch turns it into a colour,
 * or into the background when nothing can be read there. Threads share the source, the geometry
 * and the output, and keep apart by writing different rows with scratch buffers of their own. Run
 * hands the output over, so a warp serves one Run.
 */
#include "engine/prep/prep_warp.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/img_views.h"
#include "engine/platform/loggia.h"
#include "engine/platform/pixel_kernels.h"
#include "engine/prep/resample_filters.h"
#include "engine/prep/roi_alyzer.h"

namespace {

// Sub-pixel axis of a bilinear sample: the first of the two rows (columns)
// and the weight of the second; false when the sample is off the image (a
// NaN position included: no row can be read for it).
inline bool BiAxis(double v, int size, int& i0, float& fr) {
    // Written as a negated range test because a NaN fails both comparisons and so ends here too.
    // Positions from -1 up to, but not including, size are accepted, which lets the edge pixel
    // reach almost one pixel outwards.
    const double fl = std::floor(v);
    if (!(fl >= -1 && fl < size)) return false;
    i0 = static_cast<int>(fl);
    // Between -1 and 0 the first pixel is used alone. Starting the pair at 0 with weight 0 keeps
    // both reads inside the image.
    if (i0 == -1) {
        i0 = 0;
        fr = 0;
    } else if (i0 == size - 1) {
        // Past the last pixel centre the pair is moved back by one and given full weight on its
        // second member. With size 100, v = 99.3 gives i0 = 98 and fr = 1, so pixel 99 is used
        // alone and pixel 100 is not read. This needs size >= 2, which BuildOutput checks through
        // usable.
        i0 = size - 2;
        fr = 1;
    } else {
        fr = static_cast<float>(v - fl);
    }
    return true;
}

// Adding 0.5 and truncating rounds to nearest only for values that are not negative: 99.5 becomes
// 100, 99.4 becomes 99.
inline uint16_t Round16(float v) {
    // Bilinear mixes of 16-bit values stay in 0..65535.
    return static_cast<uint16_t>(static_cast<int>(v + 0.5f));
}

// p10 is the right neighbour and p01 the pixel below. BiCellDirect repeats this order of
// operations in vector form, so a change here has to be made there as well, or in-place and GetPix
// sources will round differently.
inline float Mix(float p00, float p10, float p01, float p11, float fx, float fy) {
    return (p00 * (1 - fx) + p10 * fx) * (1 - fy) + (p01 * (1 - fx) + p11 * fx) * fy;
}

// Positions this far out are off every image; keeps the 1/64 fixed point in range.
constexpr double kFar = 1e7;

}  // namespace

// Takes over the source unless keepSource is set: the destructor then releases it. The geometry is
// only pointed to and has to outlive the warp. BuildOutput comes last because it reads the sizes,
// the alpha flag and the mode set above.
PrepWarp::PrepWarp(ROIalyzer* geometry, ImgBuffer* source, int keepSource)
    : geometry(geometry),
      source(source),
      keepSource(keepSource),
      srcWidth(source->Wid()),
      srcHeight(source->Hei()),
      hasAlpha(source->HasAlpha() == 1 ? 1 : 0),
      applyMode(geometry->applyMode),
      interp(geometry->interp) {
    // The engine instance builds the tables at start; a warp made before it
    // (tools, tests) builds them here, once.
    BuildAllFilters();
    // In-place reading is for a Generic48 whose buffer really is three 16-bit samples a pixel. Any
    // other source leaves direct null and goes through GetPix.
    if (source->Is16Bit() && !source->FloatKind() && !source->IsMono() && dynamic_cast<Generic48*>(source)) {
        BAFFmt fmt;
        void* pixels = nullptr;
        void* alpha = nullptr;
        if (source->BAFFInfo(&fmt, &pixels, &alpha) && pixels && fmt.depthCode == 1 && fmt.channels == 3) {
            // Points into the source's own pixels, so it is valid only while the source is held.
            direct = static_cast<const uint16_t*>(pixels);
            directStride = fmt.rowBytes / 2;
        }
    }
    BuildOutput();
}

// output is still set here only if Run did not hand it over.
PrepWarp::~PrepWarp() {
    if (output) output->OptRelease();
    if (!keepSource) source->OptRelease();
}

// The rectangle is in canvas coordinates, and the canvas chosen in BuildOutput has to follow the
// same three cases: the requested part of the source-size image in apply mode, the whole padded
// image, or the region of interest of the final image.
RecT PrepWarp::OutputRect() const {
    if (applyMode) return geometry->reqRect;
    if (geometry->flags & kROIPadOutput) return RecT{0, 0, geometry->padWidth, geometry->padHeight};
    return geometry->roiRect;
}

// Allocates pixels for the rectangle alone and, when that is smaller than the canvas, wraps them
// in a canvas-size view. The rest of the code can then address the output in canvas coordinates
// through SetPix and SetAlpha.
void PrepWarp::BuildOutput() {
    RecT rect = OutputRect();
    int canvasW, canvasH;
    if (applyMode) {
        canvasW = geometry->srcWidth;
        canvasH = geometry->srcHeight;
    } else if (geometry->flags & kROIPadOutput) {
        canvasW = geometry->padWidth;
        canvasH = geometry->padHeight;
    } else {
        canvasW = geometry->finWidth;
        canvasH = geometry->finHeight;
    }
    // A source under 2 x 2 pixels has no bilinear cell, and a negative
    // rectangle no rows: no output, and Run reports it.
    usable = srcWidth >= 2 && srcHeight >= 2 && rect.Width() >= 0 && rect.Height() >= 0 ? 1 : 0;
    if (!usable) return;
    ImgBuffer* b;
    if (source->FloatKind())
        b = MakeGenericFloatImgBuffer(rect.Width(), rect.Height(), source->GetScaling(), nullptr, 1);
    else if (source->Is16Bit())
        b = MakeGenericImgBuffer16(rect.Width(), rect.Height(), nullptr, 1);
    else
        b = MakeGenericImgBuffer(rect.Width(), rect.Height(), nullptr, 1);
    if (hasAlpha) b->SetAlphaMode(1);
    b->MetaImport(source);
    // A wrapped output leaves outDirect null. In-place writing is therefore limited to a rectangle
    // that starts at 0, 0 and fills the canvas.
    if (rect.left != 0 || rect.top != 0 || rect.Width() != canvasW || rect.Height() != canvasH) {
        ImgBuffer* view = EncapsulateImgBuffer(b, canvasW, canvasH, rect.left, rect.top);
        if (!view) {
            b->OptRelease();
            usable = 0;
            return;
        }
        b = view;
    } else if (dynamic_cast<Generic48*>(b)) {
        BAFFmt fmt;
        void* pixels = nullptr;
        if (b->BAFFInfo(&fmt, &pixels, nullptr) && pixels) {
            outDirect = static_cast<uint16_t*>(pixels);
            outStride = fmt.rowBytes / 2;
        }
    }
    output = b;
    // This reference is the warp's own: either Run passes it to the caller or the destructor
    // releases it.
    output->OptAddRef();
}

// In apply mode the output has the source image's layout and the input is the finished image, so
// the mapping runs the other way. A result of 0 means the pixel has no source position, and
// callers then use the background.
inline int PrepWarp::MapPixel(double x, double y, PoinT* s) const {
    const PoinT p(x, y);
    if (applyMode) return geometry->WarpSrcImgToFinImg(p, s);
    if (geometry->flags & kROIPadOutput) return geometry->WarpPadImgToSrcImg(p, s);
    return geometry->WarpFinImgToSrcImg(p, s);
}

ImgBuffer* PrepWarp::Run(int parallel) {
    if (!usable || !output) {
        RString msg;
        msg.SPrintf("Prepare: cannot warp a %dx%d image into a %dx%d rectangle", srcWidth, srcHeight,
                    OutputRect().Width(), OutputRect().Height());
        if (loggia) loggia->ReportError(msg);
        return nullptr;
    }
    const RecT rect = OutputRect();
    const int rows = rect.Height();
    const int isFloat = output->FloatKind() ? 1 : 0;
    const int threads = task_server ? task_server->Threads() : 0;
    // Each slot gets its own row buffers, and slot numbers index them directly, so the count is
    // the larger of the two thread counts.
    if (parallel && threads > 0 && ParallelServer::numThreads() > 0) {
        PrepWarpRunTask task(this, rect, std::max(threads, ParallelServer::numThreads()));
        // Rounds up to about four chunks a thread, so that a slow chunk does not hold up the whole
        // frame. 1080 rows on 8 threads give (1080 + 31) / 32 = 34 rows a chunk. Zero rows would
        // give 0, which the call raises to 1.
        const int chunk = (rows + 4 * threads - 1) / (4 * threads);
        task_server->Run(&task, 0, rows, chunk < 1 ? 1 : chunk);
    } else {
        const int w = rect.Width();
        unsigned char* arow = new unsigned char[w];
        if (isFloat) {
            FPixel* frow = new FPixel[w];
            RunInt(0, rows, rect, nullptr, frow, arow);
            delete[] frow;
        } else {
            Pixel* row = new Pixel[w];
            RunInt(0, rows, rect, row, nullptr, arow);
            delete[] row;
        }
        delete[] arow;
    }
    ImgBuffer* out = output;
    // Clearing the member stops the destructor from releasing the image being returned. A second
    // Run would find it null and report an error.
    output = nullptr;
    // The caller gets the reference the warp held.
    return out;
}

// Picks the filter for one pixel; an interp outside 1 to 3 means bilinear. Row16 makes the same
// choice once a row, so a new filter has to be added in both places, in the float version below
// and in RunInt's switch.
void PrepWarp::HLFetch(const PoinT& p, Pixel* out) {
    switch (interp) {
        case 1:
            Lanc2Fetch(p, out);
            break;
        case 2:
            Lanc3Fetch(p, out);
            break;
        case 3:
            Mitch2Fetch(p, out);
            break;
        default:
            BiFetch(p, out);
            break;
    }
}

void PrepWarp::HLFetch(const PoinT& p, FPixel* out, unsigned char* alpha) {
    switch (interp) {
        case 1:
            Lanc2Fetch(p, out, alpha);
            break;
        case 2:
            Lanc3Fetch(p, out, alpha);
            break;
        case 3:
            Mitch2Fetch(p, out, alpha);
            break;
        default:
            BiFetch(p, out, alpha);
            break;
    }
}

// Reads n neighbouring pixels of one row without a bounds check: x to x + n - 1 must lie in the
// image. The samples are stored B, G, R and are swapped into Pixel's order here. Alpha is left at
// 0 for the caller to fill in.
inline __attribute__((always_inline)) void PrepWarp::ReadTaps(int x, int y, int n, Pixel* taps) {
    if (direct) {
        const uint16_t* s = direct + y * directStride + 3 * x;
        for (int i = 0; i < n; i++, s += 3) taps[i] = Pixel{s[2], s[1], s[0], 0};
    } else {
        source->GetPix(x, y, n, taps);
    }
}

void PrepWarp::ReadTaps(int x, int y, int n, FPixel* taps) { source->GetPix(x, y, n, taps); }

// The bilinear cell of a source read in place: B, G, R in lanes 0-2, in the
// order and precision of Mix, rounded. Each pixel pair is read as samples
// 0-3 and 2-5 from the first pixel, so no load passes the second pixel's
// last sample.
inline __attribute__((always_inline)) __m128i PrepWarp::BiCellDirect(int x0, int y0, float fx,
                                                                     float fy) const {
    const uint16_t* r0 = direct + y0 * directStride + 3 * x0;
    // The row below exists because BiAxis returns at most srcHeight - 2.
    const uint16_t* r1 = r0 + directStride;
    auto two = [](const uint16_t* s, __m128& first, __m128& second) {
        const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s));
        // The load at s + 2 holds R0, B1, G1, R1; shifting out 16 bits brings B1 to lane 0, in
        // line with the first pixel. Lane 3 of the results carries no colour and is to be ignored.
        const __m128i b = _mm_srli_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 2)), 16);
        first = _mm_cvtepi32_ps(_mm_cvtepu16_epi32(a));
        second = _mm_cvtepi32_ps(_mm_cvtepu16_epi32(b));
    };
    __m128 p00, p10, p01, p11;
    two(r0, p00, p10);
    two(r1, p01, p11);
    const __m128 wx0 = _mm_set1_ps(1 - fx), wx1 = _mm_set1_ps(fx);
    const __m128 wy0 = _mm_set1_ps(1 - fy), wy1 = _mm_set1_ps(fy);
    const __m128 top = _mm_add_ps(_mm_mul_ps(p00, wx0), _mm_mul_ps(p10, wx1));
    const __m128 bottom = _mm_add_ps(_mm_mul_ps(p01, wx0), _mm_mul_ps(p11, wx1));
    const __m128 v = _mm_add_ps(_mm_mul_ps(top, wy0), _mm_mul_ps(bottom, wy1));
    return _mm_cvttps_epi32(_mm_add_ps(v, _mm_set1_ps(0.5f)));
}

// A bilinear row from an in-place source straight into an in-place output
// without alpha: the values BiFetch16 gives, stored as B, G, R.
void PrepWarp::BiRowDirect(uint16_t* d, int w, const double* sx, const double* sy, const unsigned char* ok) {
    for (int j = 0; j < w; j++, d += 3) {
        int x0, y0;
        float fx, fy;
        // ok is tested first so that the position of an unmapped pixel is not looked at. The zeros
        // equal the default value of background, which this path does not read.
        if (!ok[j] || !BiAxis(sx[j], srcWidth, x0, fx) || !BiAxis(sy[j], srcHeight, y0, fy)) {
            d[0] = d[1] = d[2] = 0;
            continue;
        }
        const __m128i c = BiCellDirect(x0, y0, fx, fy);
        if (j + 1 < w) {
            // Four samples: the fourth is the next pixel's first, written after.
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packus_epi32(c, c));
        } else {
            // The last pixel is written sample by sample: a fourth sample would land past the row,
            // where another thread may be writing or the buffer may end.
            d[0] = static_cast<uint16_t>(_mm_cvtsi128_si32(c));
            d[1] = static_cast<uint16_t>(_mm_extract_epi32(c, 1));
            d[2] = static_cast<uint16_t>(_mm_extract_epi32(c, 2));
        }
    }
}

// Inlined into Row16 so that the per-pixel work has no call. The in-place and the GetPix branch
// give the same colours; alpha is read through GetAlpha in both.
inline __attribute__((always_inline)) void PrepWarp::BiFetch16(const PoinT& p, Pixel* out) {
    int x0, y0;
    float fx, fy;
    if (!BiAxis(p.x, srcWidth, x0, fx) || !BiAxis(p.y, srcHeight, y0, fy)) {
        *out = background;
        return;
    }
    if (direct) {
        alignas(16) int32_t c[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(c), BiCellDirect(x0, y0, fx, fy));
        out->b = static_cast<uint16_t>(c[0]);
        out->g = static_cast<uint16_t>(c[1]);
        out->r = static_cast<uint16_t>(c[2]);
    } else {
        Pixel q[4];
        ReadTaps(x0, y0, 2, q);
        ReadTaps(x0, y0 + 1, 2, q + 2);
        out->r = Round16(Mix(q[0].r, q[1].r, q[2].r, q[3].r, fx, fy));
        out->g = Round16(Mix(q[0].g, q[1].g, q[2].g, q[3].g, fx, fy));
        out->b = Round16(Mix(q[0].b, q[1].b, q[2].b, q[3].b, fx, fy));
    }
    if (hasAlpha) {
        unsigned char a[4];
        source->GetAlpha(x0, y0, 2, a);
        source->GetAlpha(x0, y0 + 1, 2, a + 2);
        // Multiplying by 257 spreads 8 bits over the full 16-bit range: 255 becomes 65535. RunInt
        // takes the high byte to come back, so 200 * 257 = 51400 returns as 200.
        out->a = Round16(Mix(a[0] * 257.0f, a[1] * 257.0f, a[2] * 257.0f, a[3] * 257.0f, fx, fy));
    } else {
        out->a = 65535;
    }
}

void PrepWarp::BiFetch(const PoinT& p, Pixel* out) { BiFetch16(p, out); }

// alpha is written only when the source has a plane and the position is on the image. In the other
// cases the caller's value stays, which is why RunInt clears the alpha row first.
void PrepWarp::BiFetch(const PoinT& p, FPixel* out, unsigned char* alpha) {
    int x0, y0;
    float fx, fy;
    if (!BiAxis(p.x, srcWidth, x0, fx) || !BiAxis(p.y, srcHeight, y0, fy)) {
        *out = fbackground;
        return;
    }
    FPixel q[4];
    ReadTaps(x0, y0, 2, q);
    ReadTaps(x0, y0 + 1, 2, q + 2);
    out->r = Mix(q[0].r, q[1].r, q[2].r, q[3].r, fx, fy);
    out->g = Mix(q[0].g, q[1].g, q[2].g, q[3].g, fx, fy);
    out->b = Mix(q[0].b, q[1].b, q[2].b, q[3].b, fx, fy);
    if (hasAlpha) {
        unsigned char a[4];
        source->GetAlpha(x0, y0, 2, a);
        source->GetAlpha(x0, y0 + 1, 2, a + 2);
        *alpha = static_cast<unsigned char>(std::nearbyint(Mix(a[0], a[1], a[2], a[3], fx, fy)));
    }
}

// Applies an N x N kernel at a position rounded to 1/64 pixel, with one ready-made set of
// two-dimensional weights for each of the 64 x 64 sub-pixel phases. Pixel uses the fixed-point
// table and may pass a null alpha; FPixel uses the float table and needs alpha.
template <int N, class Px>
void PrepWarp::SquareFetch(const PoinT& p, Px* out, unsigned char* alpha, const short* fixedTable,
                           const float* floatTable) {
    // The two pixel types are told apart by size, so they must not become equally large.
    constexpr bool isFloat = sizeof(Px) == sizeof(FPixel);
    // k is the number of taps before the one at the floor of the position: 1 for N = 4, 2 for N =
    // 6.
    constexpr int k = N / 2 - 1;
    // The 36 taps of the 6 x 6 kernel are padded to 40, the spacing of its table entries. The
    // spare taps are zeroed below and add nothing to the sum.
    constexpr int slot = N == 4 ? 16 : 40;
    Px bg;
    if constexpr (isFloat)
        bg = fbackground;
    else
        bg = background;
    // The negated form also sends NaN to the background, before the conversion to int, which is
    // undefined for it.
    if (!(std::fabs(p.x) < kFar && std::fabs(p.y) < kFar)) {
        *out = bg;
        return;
    }
    const int X = static_cast<int>(std::nearbyint(64 * p.x));
    const int Y = static_cast<int>(std::nearbyint(64 * p.y));
    // The shift rounds down for negative values too, and the & 63 used for the phase matches it.
    // For p.x = 10.3 and N = 4, X = 659, the whole part is 10, the phase 19, and the taps are
    // columns 9 to 12. For p.x = -0.25, X = -16 gives whole part -1 and phase 48.
    const int bx = (X >> 6) - k, by = (Y >> 6) - k;
    // Background once the last tap falls before the image. With N = 4 the limit is -2: at exactly
    // -2 the taps are -3 to 0 and still touch column 0, below it they end at -1.
    if ((X < 64 * k || Y < 64 * k) && (X < -64 * (k + 1) || Y < -64 * (k + 1))) {
        *out = bg;
        return;
    }
    Px taps[slot];
    unsigned char at[slot];
    std::memset(static_cast<void*>(taps), 0, sizeof(taps));
    std::memset(at, 0, sizeof(at));
    // Inside the image whole runs of N are read at once. The upper test is one pixel stricter than
    // needed; a position it turns away gets the same taps from the clamped branch.
    if (X >= 64 * k && Y >= 64 * k && (X >> 6) + k + 2 < srcWidth && (Y >> 6) + k + 2 < srcHeight) {
        for (int r = 0; r < N; r++) {
            ReadTaps(bx, by + r, N, taps + N * r);
            if (hasAlpha) source->GetAlpha(bx, by + r, N, at + N * r);
        }
    } else if (bx < srcWidth && by < srcHeight) {
        // Near the border the coordinates are clamped one tap at a time, so the edge pixel is
        // repeated and the weights keep their full sum. The branch condition holds as long as the
        // first tap is before the right and bottom edges.
        for (int r = 0; r < N; r++) {
            const int yy = std::min(std::max(by + r, 0), srcHeight - 1);
            for (int c = 0; c < N; c++) {
                const int xx = std::min(std::max(bx + c, 0), srcWidth - 1);
                ReadTaps(xx, yy, 1, taps + N * r + c);
                if (hasAlpha) source->GetAlpha(xx, yy, 1, at + N * r + c);
            }
        }
    } else {
        *out = bg;
        return;
    }
    // Vertical phase first: X & 63 = 19 and Y & 63 = 32 give 64 * 32 + 19 = 2067, so for N = 4 the
    // weights start at entry 2067 * 16 = 33072.
    const int phase = 64 * (Y & 63) + (X & 63);
    if constexpr (isFloat) {
        unsigned char a = 0;
        *out = LancMultF(taps, at, &a, floatTable + phase * slot, slot);
        *alpha = hasAlpha ? a : 255;
    } else {
        // Alpha rides along as the fourth channel and is filtered with the same weights as the
        // colour.
        if (hasAlpha)
            for (int t = 0; t < N * N; t++) taps[t].a = static_cast<uint16_t>(at[t] * 257);
        const short* w = fixedTable + phase * slot;
        Pixel res = filters_avx2_order ? LancMult_AVX2(taps, w, slot) : LancMult_AVX(taps, w, slot);
        // Without a plane the taps' alpha does not come from the image, so the result is set
        // opaque.
        if (!hasAlpha) res.a = 65535;
        *out = res;
        (void)alpha;
    }
}

void PrepWarp::Lanc2Fetch(const PoinT& p, Pixel* out) {
    SquareFetch<4>(p, out, nullptr, lanc2_filter, flanc2_filter);
}
void PrepWarp::Lanc2Fetch(const PoinT& p, FPixel* out, unsigned char* alpha) {
    SquareFetch<4>(p, out, alpha, lanc2_filter, flanc2_filter);
}
void PrepWarp::Lanc3Fetch(const PoinT& p, Pixel* out) {
    SquareFetch<6>(p, out, nullptr, lanc3_filter, flanc3_filter);
}
void PrepWarp::Lanc3Fetch(const PoinT& p, FPixel* out, unsigned char* alpha) {
    SquareFetch<6>(p, out, alpha, lanc3_filter, flanc3_filter);
}
// Same 4 x 4 footprint as Lanc2Fetch; just the weight tables differ.
void PrepWarp::Mitch2Fetch(const PoinT& p, Pixel* out) {
    SquareFetch<4>(p, out, nullptr, mitch2_filter, fmitch2_filter);
}
void PrepWarp::Mitch2Fetch(const PoinT& p, FPixel* out, unsigned char* alpha) {
    SquareFetch<4>(p, out, alpha, mitch2_filter, fmitch2_filter);
}

// One row of 16-bit pixels with the fetch chosen once for the row; sx, sy
// and ok hold the row's source positions when the geometry maps whole rows.
template <int Interp>
void PrepWarp::Row16(int y, const RecT& rect, Pixel* row, double* sx, double* sy, unsigned char* ok) {
    const int w = rect.Width();
    // Mapping a whole row is used only for the plain final-image case. Apply mode and padded
    // output go through MapPixel pixel by pixel. RunInt tests the same condition for its fast
    // path, and the two should stay alike.
    const bool rows = !applyMode && !(geometry->flags & kROIPadOutput);
    if (rows) geometry->WarpFinRowToSrc(y, rect.left, w, sx, sy, ok);
    for (int j = 0; j < w; j++) {
        PoinT s;
        if (rows) {
            if (!ok[j]) {
                row[j] = background;
                continue;
            }
            s = PoinT(sx[j], sy[j]);
        } else if (!MapPixel(rect.left + j, y, &s)) {
            row[j] = background;
            continue;
        }
        // Resolved at compile time, so the loop carries no switch on the filter.
        if constexpr (Interp == 1)
            Lanc2Fetch(s, row + j);
        else if constexpr (Interp == 2)
            Lanc3Fetch(s, row + j);
        else if constexpr (Interp == 3)
            Mitch2Fetch(s, row + j);
        else
            BiFetch16(s, row + j);
    }
}

// Called at the same time by several threads with separate row ranges. i counts rows of the
// rectangle and y is the canvas row, used for the geometry and for SetPix and SetAlpha.
void PrepWarp::RunInt(int first, int end, const RecT& rect, Pixel* row, FPixel* frow, unsigned char* arow) {
    const int w = rect.Width();
    // Source positions of one row, made once per range of rows.
    double* sx = nullptr;
    double* sy = nullptr;
    unsigned char* ok = nullptr;
    if (row) {
        // One block holds both coordinates, with sy in its second half, so deleting sx at the end
        // frees both. The float path maps each pixel singly and allocates none of this.
        sx = new double[size_t(w) * 2];
        sy = sx + w;
        ok = new unsigned char[size_t(w)];
    }
    for (int i = first; i < end; i++) {
        const int y = rect.top + i;
        if (frow) {
            // Pixels that hit the background leave their alpha entry alone, so the row must start
            // at 0 or it would keep values from the row before.
            if (hasAlpha) std::memset(arow, 0, size_t(w));
            for (int j = 0; j < w; j++) {
                PoinT s;
                if (MapPixel(rect.left + j, y, &s))
                    HLFetch(s, frow + j, arow + j);
                else
                    frow[j] = fbackground;
            }
            output->SetPix(rect.left, y, w, frow);
        } else {
            const bool rowMap = !applyMode && !(geometry->flags & kROIPadOutput);
            // The shortest path: whole-row mapping, in-place bilinear reads and in-place writes,
            // without going through row. Skipping the end of the loop is right because the
            // condition rules out alpha.
            if (rowMap && direct && outDirect && !hasAlpha && (interp < 1 || interp > 3)) {
                geometry->WarpFinRowToSrc(y, rect.left, w, sx, sy, ok);
                BiRowDirect(outDirect + (y - rect.top) * outStride, w, sx, sy, ok);
                continue;
            }
            switch (interp) {
                case 1:
                    Row16<1>(y, rect, row, sx, sy, ok);
                    break;
                case 2:
                    Row16<2>(y, rect, row, sx, sy, ok);
                    break;
                case 3:
                    Row16<3>(y, rect, row, sx, sy, ok);
                    break;
                default:
                    Row16<0>(y, rect, row, sx, sy, ok);
                    break;
            }
            if (outDirect) {
                // A plain 16-bit B, G, R output with the rectangle at its origin.
                uint16_t* d = outDirect + (y - rect.top) * outStride;
                for (int j = 0; j < w; j++, d += 3) {
                    d[0] = row[j].b;
                    d[1] = row[j].g;
                    d[2] = row[j].r;
                }
            } else {
                output->SetPix(rect.left, y, w, row);
            }
            if (hasAlpha)
                for (int j = 0; j < w; j++) arow[j] = static_cast<unsigned char>(row[j].a >> 8);
        }
        if (hasAlpha) output->SetAlpha(rect.left, y, w, arow);
    }
    delete[] sx;
    delete[] ok;
}

// Reads the output's kind, so it must be made while the warp still holds its output. One of rows
// and frows stays null, and that is how Run tells RunInt which path to take.
PrepWarpRunTask::PrepWarpRunTask(PrepWarp* warp, const RecT& rect, int slots)
    : warp(warp), rect(rect), isFloat(warp->output->FloatKind() ? 1 : 0), slots(slots) {
    const int w = rect.Width();
    arows = new unsigned char*[slots]();
    if (isFloat)
        frows = new FPixel*[slots]();
    else
        rows = new Pixel*[slots]();
    for (int s = 0; s < slots; s++) {
        arows[s] = new unsigned char[w];
        if (isFloat)
            frows[s] = new FPixel[w];
        else
            rows[s] = new Pixel[w];
    }
}

PrepWarpRunTask::~PrepWarpRunTask() {
    for (int s = 0; s < slots; s++) {
        delete[] arows[s];
        if (frows) delete[] frows[s];
        if (rows) delete[] rows[s];
    }
    delete[] arows;
    delete[] frows;
    delete[] rows;
}

// Turns a start and count into RunInt's half-open range. The slot picks the scratch rows, so calls
// running at the same time must have different slots.
void PrepWarpRunTask::Run(int first, int count, int slot) {
    warp->RunInt(first, first + count, rect, rows ? rows[slot] : nullptr, frows ? frows[slot] : nullptr,
                 arows[slot]);
}
