/*
 * Samples a ZPImage at batches of fractional positions, either by blending four neighbours or by
 * weighing a block of taps from phase tables. MakeResampler copies an image's geometry and levels
 * into a ResampleData; SetFilter then stores the sampler for the channel count and, for the
 * filtered kinds, the tap layout and table. The samplers mark positions outside the bounds in
 * output plane 0 and clamp their fetch addresses; the whole-position readers at the end do
 * neither. The tables are shared by the whole program, filled once before SetFilter hands one out
 * and read without a lock after that.
 */
#include "engine/planar/zsample_filters.h"

#include <immintrin.h>

#include <cmath>
#include <cstring>
#include <mutex>

#include "engine/planar/zbilinear_avx2.h"
#include "engine/planar/zp_image.h"
#include "engine/platform/kernel_dispatch.h"
#include "engine/platform/loggia.h"
#include "engine/platform/rstring.h"

float* zflanc2_filter = nullptr;
float* zflanc3_filter = nullptr;
float* zfmitch2_filter = nullptr;

namespace {

constexpr int kPhases = 64;

// Product sinc(d) * sinc(d / a), cut to 0 from d = a on; d = 0 is answered apart because the
// formula gives 0 / 0 there. With a = 2 and d = 0.5 it is 2 * 1 * 0.7071 / 2.4674 = 0.573.
double LanczosA(double d, double a) {
    if (d == 0) return 1.0;
    if (d >= a) return 0.0;
    const double pd = M_PI * d;
    return a * std::sin(pd) * std::sin(pd / a) / (pd * pd);
}

// entry stride in floats; taps square.
void BuildTable(float* table, int taps, int offset, int stride, double (*k)(double)) {
    // Room for 8 taps a side; more would overrun these arrays.
    double kx[8], ky[8];
    double w[64];
    for (int py = 0; py < kPhases; py++) {
        // Tap i lies at pixel floor - offset + i, so phase 32 with offset 1 puts taps 0 to 3 at
        // distances 1.5, 0.5, 0.5 and 1.5. Filtered must place its taps with the same offset.
        for (int i = 0; i < taps; i++) ky[i] = k(std::fabs(py / 64.0 + offset - i));
        for (int px = 0; px < kPhases; px++) {
            for (int j = 0; j < taps; j++) kx[j] = k(std::fabs(px / 64.0 + offset - j));
            double sum = 0;
            for (int i = 0; i < taps; i++)
                for (int j = 0; j < taps; j++) {
                    w[i * taps + j] = ky[i] * kx[j];
                    sum += w[i * taps + j];
                }
            // Dividing by the sum keeps a flat area at its own level, as the cut Lanczos kernels
            // do not add up to exactly 1 at every phase.
            const double inv = 1.0 / sum;
            float* e = table + size_t(py * kPhases + px) * stride;
            for (int n = 0; n < taps * taps; n++) e[n] = float(w[n] * inv);
        }
    }
}

std::once_flag builtOnce;

// The test is !(v >= lo) so that a NaN becomes lo; the callers convert the result to int, which is
// undefined for a NaN.
inline float ClampTo(float v, float lo, float hi) { return !(v >= lo) ? lo : (v > hi ? hi : v); }

// Value plane k of the source, and its validity plane (when it has one).
template <int C>
struct Layout {
    static constexpr bool hasV = C == 2 || C == 4;
    static constexpr int values = C >= 3 ? 3 : 1;
    static constexpr int first = hasV ? 1 : 0;
};

// An empty source has no pixel to clamp to: every sample is invalid and 0.
template <int C>
bool EmptySource(const ResampleData* s, int n, float* o, long ps) {
    // Bounds are inclusive: a width of 0 gives x1 = x0 - 1 and counts as empty, while a single
    // pixel gives x1 == x0 and passes.
    if (s->bounds[2] >= s->bounds[0] && s->bounds[3] >= s->bounds[1]) return false;
    for (int k = 0; k < (C >= 3 ? 4 : 2); k++)
        for (int i = 0; i < n; i++) o[k * ps + i] = 0.0f;
    return true;
}

// Positions from..n-1 of the batch; the plain form is the whole batch.
template <int C>
void BilinearFrom(const ResampleData* s, const FGulpPt& pos, float* o, long ps, int from) {
    using L = Layout<C>;
    const int n = pos.x.count;
    // Nothing is left for the tail when the vector form has covered a whole multiple of eight.
    if (from >= n) return;
    const float x0 = s->bounds[0], y0 = s->bounds[1], x1 = s->bounds[2], y1 = s->bounds[3];
    // First the fractions, the in-range mask and the four neighbours' offsets
    // (vectorisable), then per plane the gathers and the blends.
    alignas(32) float fx[FGulp::kMax], fy[FGulp::kMax], m[FGulp::kMax];
    alignas(32) int ia[FGulp::kMax], ib[FGulp::kMax], ic[FGulp::kMax], id[FGulp::kMax];
    const float* __restrict xs = pos.x.p();
    const float* __restrict ys = pos.y.p();
    const int rs = s->rowBytes / 4;
    const int ox = s->originX, oy = s->originY;
    for (int i = from; i < n; i++) {
        const float x = xs[i], y = ys[i];
        const float wx = std::trunc(x), wy = std::trunc(y);
        fx[i] = x - wx;
        fy[i] = y - wy;
        // The mask looks at the upper left neighbour alone, so the last column and row stay valid
        // up to a fraction short of one pixel further. With bounds 0 to 9, x = 9.5 has wx = 9 and
        // is valid; its right neighbour is clamped back to 9, so the blend gives column 9's own
        // value.
        m[i] = (x0 <= wx && wx <= x1 && y0 <= wy && wy <= y1) ? 1.0f : 0.0f;
        const int xa = int(ClampTo(wx, x0, x1)) - ox, xb = int(ClampTo(wx + 1, x0, x1)) - ox;
        const int ya = (int(ClampTo(wy, y0, y1)) - oy) * rs, yb = (int(ClampTo(wy + 1, y0, y1)) - oy) * rs;
        ia[i] = ya + xa;
        ib[i] = ya + xb;
        ic[i] = yb + xa;
        id[i] = yb + xb;
    }
    auto lerp = [&](int plane, float* __restrict dst) {
        const float* q = s->pix + long(plane) * s->planeStride;
        alignas(32) float a[FGulp::kMax], b[FGulp::kMax], c[FGulp::kMax], d[FGulp::kMax];
        for (int i = from; i < n; i++) {
            a[i] = q[ia[i]];
            b[i] = q[ib[i]];
            c[i] = q[ic[i]];
            d[i] = q[id[i]];
        }
        for (int i = from; i < n; i++) {
            const float top = (b[i] - a[i]) * fx[i] + a[i];
            const float bot = (d[i] - c[i]) * fx[i] + c[i];
            dst[i] = (bot - top) * fy[i] + top;
        }
    };
    if (L::hasV) {
        lerp(0, o);
        // A source with a validity plane has it interpolated and then zeroed out of range; without
        // one the range mask is the validity.
        for (int i = from; i < n; i++) o[i] *= m[i];
    } else {
        for (int i = from; i < n; i++) o[i] = m[i];
    }
    // Output plane 0 is taken by the validity, so value k goes to plane k + 1 whatever the source
    // layout.
    for (int k = 0; k < L::values; k++) lerp(L::first + k, o + (k + 1) * ps);
}

template <int C>
void Bilinear(const ResampleData* s, const FGulpPt& pos, ZPImage* out, long offset) {
    const int n = pos.x.count;
    float* o = out->pix + offset;
    const long ps = out->planeStride;
    if (EmptySource<C>(s, n, o, ps)) return;
    BilinearFrom<C>(s, pos, o, ps, 0);
}

// The plain form eight positions at a time, the same bits: pair loads where no
// lane is clamped at the right edge, gathers elsewhere; the tail past the
// last whole eight goes through the plain form.
template <int C>
__attribute__((target("avx2"))) void BilinearAVX2(const ResampleData* s, const FGulpPt& pos, ZPImage* out,
                                                  long offset) {
    using L = Layout<C>;
    const int n = pos.x.count;
    float* o = out->pix + offset;
    const long ps = out->planeStride;
    if (EmptySource<C>(s, n, o, ps)) return;
    const zbilin::Consts k = zbilin::MakeConsts(s);
    const float* xs = pos.x.p();
    const float* ys = pos.y.p();
    int i = 0;
    // With n = 21 the loop stops at i = 16 and BilinearFrom does the last 5.
    for (; i + 8 <= n; i += 8) {
        __m256 v[4];
        zbilin::Sample8<C, L::values>(k, _mm256_loadu_ps(xs + i), _mm256_loadu_ps(ys + i), v);
        for (int c = 0; c <= L::values; c++) _mm256_storeu_ps(o + c * ps + i, v[c]);
    }
    BilinearFrom<C>(s, pos, o, ps, i);
}

// Weighs the taps around each position with the table entry of its phase, leaves out taps beyond
// the bounds and divides by the weight that remains.
template <int C>
void Filtered(const ResampleData* s, const FGulpPt& pos, ZPImage* out, long offset) {
    using L = Layout<C>;
    const int n = pos.x.count;
    const float x0 = s->bounds[0], y0 = s->bounds[1], x1 = s->bounds[2], y1 = s->bounds[3];
    const int tx = s->taps[0], ty = s->taps[1];
    const float clip = s->levels[1];
    float* o = out->pix + offset;
    const long ps = out->planeStride;
    if (EmptySource<C>(s, n, o, ps)) return;
    for (int i = 0; i < n; i++) {
        const float x = pos.x[i], y = pos.y[i];
        const float fx = std::floor(x), fy = std::floor(y);
        // The fraction is cut down to a phase: x = 10.3 gives 0.3 * 64 = 19.2, phase 19. The clamp
        // matters for a tiny negative x, where x - floor(x) rounds to 1.0 and would give phase 64,
        // one past the end.
        const float phx = ClampTo(std::floor((x - fx) * s->phases), 0, kPhases - 1);
        const float phy = ClampTo(std::floor((y - fy) * s->phases), 0, kPhases - 1);
        // The index is worked out in floats yet exact: the largest, 4095 * 40 = 163800, is well
        // within a float's whole-number range.
        const float* e = s->table + long((phy * s->phases + phx) * s->entryStride);
        // Column and row of the first tap: at x = 10.3 Lanczos-3 (offset 2, 6 taps) covers columns
        // 8 to 13.
        const float bx = fx - float(s->tapOffset[0]), by = fy - float(s->tapOffset[1]);
        float acc[4] = {0, 0, 0, 0};
        float wsum = 0, all = 1;
        for (int r = 0; r < ty; r++) {
            const float yr = by + float(r);
            const float iny = (y0 <= yr && yr <= y1) ? 1.0f : 0.0f;
            const int yc = int(ClampTo(yr, y0, y1));
            for (int c = 0; c < tx; c++) {
                const float xc = bx + float(c);
                const float inx = (x0 <= xc && xc <= x1) ? 1.0f : 0.0f;
                const float flag = inx * iny;
                const float w = e[r * tx + c] * flag;
                // A tap out of bounds has weight 0, but its pixel is still read, so the address
                // has to be clamped.
                const float* p = s->Pixel(int(ClampTo(xc, x0, x1)), yc);
                if (L::hasV) acc[0] += w * p[0];
                for (int k = 0; k < L::values; k++) acc[k + 1] += w * p[long(L::first + k) * s->planeStride];
                wsum += w;
                all *= flag;
            }
        }
        // A sum of 0 arises when every tap is out of bounds; the accumulators are then 0 too, and
        // a factor of 1 yields 0 instead of NaN.
        const float rw = wsum == 0 ? 1.0f : 1.0f / wsum;
        // One tap out of bounds makes the whole position invalid, although its values are still
        // computed from the remaining taps.
        o[i] = L::hasV ? ClampTo(acc[0] * rw, 0, 1) * all : all;
        // Negative Lanczos lobes can push a result below 0 or above the source's range near sharp
        // edges, hence the limits.
        for (int k = 0; k < L::values; k++) o[(k + 1) * ps + i] = ClampTo(acc[k + 1] * rw, 0, clip);
    }
}

template <int C>
void Gather(const ResampleData* s, const FGulpPt& pos, RGBAGulp& out) {
    const int n = pos.x.count;
    // All four counts are set, but planes the layout lacks keep their old contents: C = 1 fills r
    // alone.
    out.r.count = out.g.count = out.b.count = out.a.count = n;
    const long ps = s->planeStride;
    for (int i = 0; i < n; i++) {
        const float* p = s->Pixel(int(pos.x[i]), int(pos.y[i]));
        if (C == 1) {
            out.r[i] = p[0];
        } else if (C == 2) {
            out.a[i] = p[0];
            out.r[i] = p[ps];
        } else if (C == 3) {
            out.r[i] = p[0];
            out.g[i] = p[ps];
            out.b[i] = p[2 * ps];
        } else {
            out.a[i] = p[0];
            out.r[i] = p[ps];
            out.g[i] = p[2 * ps];
            out.b[i] = p[3 * ps];
        }
    }
}

// The value planes of a 3- or 4-plane image compared bit for bit.
int SameValuePlanes(const ZPImage* z) {
    // The comparison is on bits, so 0.0 and -0.0 differ. Padding past the width is not looked at.
    if (!z->pix || (z->channels != 3 && z->channels != 4) || z->width <= 0) return 0;
    const int first = z->channels == 4 ? 1 : 0;
    const size_t bytes = sizeof(float) * size_t(z->width);
    for (int y = 0; y < z->height; y++) {
        const float* r = z->Row(y, first);
        if (std::memcmp(r, z->Row(y, first + 1), bytes) != 0 ||
            std::memcmp(r, z->Row(y, first + 2), bytes) != 0)
            return 0;
    }
    return 1;
}

const ZSampler kBiLin[4] = {ZBiLin1Sampler, ZBiLin2Sampler, ZBiLin3Sampler, ZBiLin4Sampler};
const ZSampler kFiltered[4] = {ZFiltered1Sampler, ZFiltered2Sampler, ZFiltered3Sampler, ZFiltered4Sampler};

}  // namespace

double ZLanczos2(double d) { return LanczosA(d, 2.0); }
double ZLanczos3(double d) { return LanczosA(d, 3.0); }
// Two cubics that meet at d = 1 with 1/18 and reach 0 at d = 2. The value at 0 is 8/9, not 1, so
// this kernel softens the picture even at whole positions, which the Lanczos ones do not.
double ZMitchell(double d) {
    if (d < 1) return (7 * d * d * d - 12 * d * d + 16.0 / 3.0) / 6.0;
    if (d < 2) return (-(7.0 / 3.0) * d * d * d + 12 * d * d - 20 * d + 32.0 / 3.0) / 6.0;
    return 0.0;
}

void ZBuildZSampleFilters() {
    // Engine start calls this before any tracking; the once-flag also keeps a
    // late first use from racing another.
    std::call_once(builtOnce, [] {
        float* l2 = new float[kPhases * kPhases * 16];
        float* l3 = new float[kPhases * kPhases * 40];
        float* m2 = new float[kPhases * kPhases * 16];
        // Entries here are 40 floats apart but BuildTable writes 36 of them, so the rest must be
        // cleared first.
        std::memset(l3, 0, sizeof(float) * kPhases * kPhases * 40);
        BuildTable(l2, 4, 1, 16, ZLanczos2);
        BuildTable(l3, 6, 2, 40, ZLanczos3);
        BuildTable(m2, 4, 1, 16, ZMitchell);
        zflanc2_filter = l2;
        zflanc3_filter = l3;
        zfmitch2_filter = m2;
    });
}

ResampleData* MakeResampler(ZPImage* image) {
    if (!image) return nullptr;
    ResampleData* r = new ResampleData;
    r->pix = image->pix;
    r->originX = image->originX;
    r->originY = image->originY;
    r->rowBytes = image->rowStride * 4;
    r->elemBytes = 4;
    r->planeStride = image->planeStride;
    r->channels = image->channels;
    r->srcSize[0] = image->sourceWidth;
    r->srcSize[1] = image->sourceHeight;
    r->bounds[0] = float(image->originX);
    r->bounds[1] = float(image->originY);
    // Last column, inclusive: origin 100 and width 50 give 149.
    r->bounds[2] = float(image->originX + image->width - 1);
    r->bounds[3] = float(image->originY + image->height - 1);
    r->levels[0] = image->whiteLevel;
    r->levels[1] = image->clipLevel;
    // This reads the pixels now, so the image must be filled before the call; later changes to it
    // are not noticed.
    r->sameValues = SameValuePlanes(image);
    return r;
}

ResampleData* ResampleData::SetFilter(int kind) {
    const int c = channels >= 1 && channels <= 4 ? channels - 1 : 0;
    if (kind < 0 || kind > 3) {
        RString msg;
        msg.SPrintf("Resampling filter %d is not known; the bilinear sampler is kept.", kind);
        if (loggia) loggia->ReportLogged(msg);
        kind = 0;
    }
    // The bilinear samplers use no table, so the tap fields are left as they are.
    if (kind == 0) {
        sampler = kBiLin[c];
        return this;
    }
    // The table pointers copied below are null until this has run.
    ZBuildZSampleFilters();
    sampler = kFiltered[c];
    phases = float(kPhases);
    // Six taps with offset 2 reach two pixels before the floor pixel and three after it; four taps
    // with offset 1 reach one before and two after.
    if (kind == 2) {
        taps[0] = taps[1] = 6;
        tapOffset[0] = tapOffset[1] = 2;
        entryStride = 40;
        table = zflanc3_filter;
    } else {
        taps[0] = taps[1] = 4;
        tapOffset[0] = tapOffset[1] = 1;
        entryStride = 16;
        table = kind == 1 ? zflanc2_filter : zfmitch2_filter;
    }
    return this;
}

void ZBiLin1Sampler(const ResampleData* s, const FGulpPt& p, ZPImage* o, long off) {
    KernelsUseAVX2() ? BilinearAVX2<1>(s, p, o, off) : Bilinear<1>(s, p, o, off);
}
void ZBiLin2Sampler(const ResampleData* s, const FGulpPt& p, ZPImage* o, long off) {
    KernelsUseAVX2() ? BilinearAVX2<2>(s, p, o, off) : Bilinear<2>(s, p, o, off);
}
void ZBiLin3Sampler(const ResampleData* s, const FGulpPt& p, ZPImage* o, long off) {
    KernelsUseAVX2() ? BilinearAVX2<3>(s, p, o, off) : Bilinear<3>(s, p, o, off);
}
void ZBiLin4Sampler(const ResampleData* s, const FGulpPt& p, ZPImage* o, long off) {
    KernelsUseAVX2() ? BilinearAVX2<4>(s, p, o, off) : Bilinear<4>(s, p, o, off);
}
void ZBiLinPlainSampler(const ResampleData* s, const FGulpPt& p, ZPImage* o, long off) {
    // A null source is treated as a count of 0 and writes nothing.
    switch (s ? s->channels : 0) {
        case 1:
            Bilinear<1>(s, p, o, off);
            break;
        case 2:
            Bilinear<2>(s, p, o, off);
            break;
        case 3:
            Bilinear<3>(s, p, o, off);
            break;
        case 4:
            Bilinear<4>(s, p, o, off);
            break;
        default:
            break;
    }
}
void ZFiltered1Sampler(const ResampleData* s, const FGulpPt& p, ZPImage* o, long off) {
    Filtered<1>(s, p, o, off);
}
void ZFiltered2Sampler(const ResampleData* s, const FGulpPt& p, ZPImage* o, long off) {
    Filtered<2>(s, p, o, off);
}
void ZFiltered3Sampler(const ResampleData* s, const FGulpPt& p, ZPImage* o, long off) {
    Filtered<3>(s, p, o, off);
}
void ZFiltered4Sampler(const ResampleData* s, const FGulpPt& p, ZPImage* o, long off) {
    Filtered<4>(s, p, o, off);
}

void ZSampleZImgRFloat(const ResampleData* s, const FGulpPt& p, RGBAGulp& o) { Gather<1>(s, p, o); }
void ZSampleZImgVRFloat(const ResampleData* s, const FGulpPt& p, RGBAGulp& o) { Gather<2>(s, p, o); }
void ZSampleZImgRGBFloat(const ResampleData* s, const FGulpPt& p, RGBAGulp& o) { Gather<3>(s, p, o); }
void ZSampleZImgVRGBFloat(const ResampleData* s, const FGulpPt& p, RGBAGulp& o) { Gather<4>(s, p, o); }
