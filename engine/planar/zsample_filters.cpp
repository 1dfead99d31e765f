#include "engine/planar/zsample_filters.h"

#include <immintrin.h>

#include <cmath>
#include <cstring>
#include <mutex>

#include "engine/planar/zp_image.h"
#include "engine/platform/kernel_dispatch.h"
#include "engine/platform/loggia.h"
#include "engine/platform/rstring.h"

float* zflanc2_filter = nullptr;
float* zflanc3_filter = nullptr;
float* zfmitch2_filter = nullptr;

namespace {

constexpr int kPhases = 64;

double LanczosA(double d, double a) {
    if (d == 0) return 1.0;
    if (d >= a) return 0.0;
    const double pd = M_PI * d;
    return a * std::sin(pd) * std::sin(pd / a) / (pd * pd);
}

// entry stride in floats; taps square.
void BuildTable(float* table, int taps, int offset, int stride, double (*k)(double)) {
    double kx[8], ky[8];
    double w[64];
    for (int py = 0; py < kPhases; py++) {
        for (int i = 0; i < taps; i++) ky[i] = k(std::fabs(py / 64.0 + offset - i));
        for (int px = 0; px < kPhases; px++) {
            for (int j = 0; j < taps; j++) kx[j] = k(std::fabs(px / 64.0 + offset - j));
            double sum = 0;
            for (int i = 0; i < taps; i++)
                for (int j = 0; j < taps; j++) {
                    w[i * taps + j] = ky[i] * kx[j];
                    sum += w[i * taps + j];
                }
            const double inv = 1.0 / sum;
            float* e = table + size_t(py * kPhases + px) * stride;
            for (int n = 0; n < taps * taps; n++) e[n] = float(w[n] * inv);
        }
    }
}

std::once_flag builtOnce;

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
        for (int i = from; i < n; i++) o[i] *= m[i];
    } else {
        for (int i = from; i < n; i++) o[i] = m[i];
    }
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

// ClampTo lane by lane: lo unless v >= lo (so NaN gives lo), then hi above hi.
__attribute__((target("avx2"))) inline __m256 ClampTo8(__m256 v, __m256 lo, __m256 hi) {
    const __m256 t = _mm256_blendv_ps(v, hi, _mm256_cmp_ps(v, hi, _CMP_GT_OQ));
    return _mm256_blendv_ps(lo, t, _mm256_cmp_ps(v, lo, _CMP_GE_OQ));
}

__attribute__((target("avx2"))) inline __m256 Lerp8(const float* q, __m256i ia, __m256i ib, __m256i ic,
                                                    __m256i id, __m256 fx, __m256 fy) {
    const __m256 a = _mm256_i32gather_ps(q, ia, 4), b = _mm256_i32gather_ps(q, ib, 4);
    const __m256 c = _mm256_i32gather_ps(q, ic, 4), d = _mm256_i32gather_ps(q, id, 4);
    // The plain form's steps, each rounded once (no fused multiply-add).
    const __m256 top = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(b, a), fx), a);
    const __m256 bot = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(d, c), fx), c);
    return _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(bot, top), fy), top);
}

// Eight lanes of the pairs (q[k], q[k + 1]) at the offsets k: the low and
// high values, one 64-bit load a lane (cheaper than gathers on the machines seen).
__attribute__((target("avx2"))) inline void Pairs8(const float* q, const int* k, __m256& lo, __m256& hi) {
    auto pair = [q](int a, int b) {
        return _mm_loadh_pi(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q + a))),
                            reinterpret_cast<const __m64*>(q + b));
    };
    const __m256 x = _mm256_set_m128(pair(k[4], k[5]), pair(k[0], k[1]));
    const __m256 y = _mm256_set_m128(pair(k[6], k[7]), pair(k[2], k[3]));
    lo = _mm256_shuffle_ps(x, y, _MM_SHUFFLE(2, 0, 2, 0));
    hi = _mm256_shuffle_ps(x, y, _MM_SHUFFLE(3, 1, 3, 1));
}

// Lerp8 where every right neighbour is the next pixel (no lane clamped at the right edge).
__attribute__((target("avx2"))) inline __m256 LerpPairs8(const float* q, const int* ka, const int* kc,
                                                         __m256 fx, __m256 fy) {
    __m256 a, b, c, d;
    Pairs8(q, ka, a, b);
    Pairs8(q, kc, c, d);
    const __m256 top = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(b, a), fx), a);
    const __m256 bot = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(d, c), fx), c);
    return _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(bot, top), fy), top);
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
    const __m256 x0 = _mm256_set1_ps(s->bounds[0]), y0 = _mm256_set1_ps(s->bounds[1]);
    const __m256 x1 = _mm256_set1_ps(s->bounds[2]), y1 = _mm256_set1_ps(s->bounds[3]);
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256i ox = _mm256_set1_epi32(s->originX), oy = _mm256_set1_epi32(s->originY);
    const __m256i rs = _mm256_set1_epi32(s->rowBytes / 4);
    const float* xs = pos.x.p();
    const float* ys = pos.y.p();
    const float* q0 = s->pix;
    const long sps = s->planeStride;
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 x = _mm256_loadu_ps(xs + i), y = _mm256_loadu_ps(ys + i);
        const __m256 wx = _mm256_round_ps(x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        const __m256 wy = _mm256_round_ps(y, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        const __m256 fx = _mm256_sub_ps(x, wx), fy = _mm256_sub_ps(y, wy);
        const __m256 in = _mm256_and_ps(
            _mm256_and_ps(_mm256_cmp_ps(x0, wx, _CMP_LE_OQ), _mm256_cmp_ps(wx, x1, _CMP_LE_OQ)),
            _mm256_and_ps(_mm256_cmp_ps(y0, wy, _CMP_LE_OQ), _mm256_cmp_ps(wy, y1, _CMP_LE_OQ)));
        const __m256 m = _mm256_and_ps(in, one);
        const __m256i xa = _mm256_sub_epi32(_mm256_cvttps_epi32(ClampTo8(wx, x0, x1)), ox);
        const __m256i xb =
            _mm256_sub_epi32(_mm256_cvttps_epi32(ClampTo8(_mm256_add_ps(wx, one), x0, x1)), ox);
        const __m256i ya =
            _mm256_mullo_epi32(_mm256_sub_epi32(_mm256_cvttps_epi32(ClampTo8(wy, y0, y1)), oy), rs);
        const __m256i yb = _mm256_mullo_epi32(
            _mm256_sub_epi32(_mm256_cvttps_epi32(ClampTo8(_mm256_add_ps(wy, one), y0, y1)), oy), rs);
        const __m256i ia = _mm256_add_epi32(ya, xa), ib = _mm256_add_epi32(ya, xb);
        const __m256i ic = _mm256_add_epi32(yb, xa), id = _mm256_add_epi32(yb, xb);
        if (!L::hasV) _mm256_storeu_ps(o + i, m);
        const __m256i next = _mm256_sub_epi32(xb, xa);
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(next, _mm256_set1_epi32(1))) == -1) {
            alignas(32) int ka[8], kc[8];
            _mm256_store_si256(reinterpret_cast<__m256i*>(ka), ia);
            _mm256_store_si256(reinterpret_cast<__m256i*>(kc), ic);
            if (L::hasV) _mm256_storeu_ps(o + i, _mm256_mul_ps(LerpPairs8(q0, ka, kc, fx, fy), m));
            for (int k = 0; k < L::values; k++)
                _mm256_storeu_ps(o + (k + 1) * ps + i, LerpPairs8(q0 + (L::first + k) * sps, ka, kc, fx, fy));
            continue;
        }
        if (L::hasV) _mm256_storeu_ps(o + i, _mm256_mul_ps(Lerp8(q0, ia, ib, ic, id, fx, fy), m));
        for (int k = 0; k < L::values; k++)
            _mm256_storeu_ps(o + (k + 1) * ps + i, Lerp8(q0 + (L::first + k) * sps, ia, ib, ic, id, fx, fy));
    }
    BilinearFrom<C>(s, pos, o, ps, i);
}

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
        const float phx = ClampTo(std::floor((x - fx) * s->phases), 0, kPhases - 1);
        const float phy = ClampTo(std::floor((y - fy) * s->phases), 0, kPhases - 1);
        const float* e = s->table + long((phy * s->phases + phx) * s->entryStride);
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
                const float* p = s->Pixel(int(ClampTo(xc, x0, x1)), yc);
                if (L::hasV) acc[0] += w * p[0];
                for (int k = 0; k < L::values; k++) acc[k + 1] += w * p[long(L::first + k) * s->planeStride];
                wsum += w;
                all *= flag;
            }
        }
        const float rw = wsum == 0 ? 1.0f : 1.0f / wsum;
        o[i] = L::hasV ? ClampTo(acc[0] * rw, 0, 1) * all : all;
        for (int k = 0; k < L::values; k++) o[(k + 1) * ps + i] = ClampTo(acc[k + 1] * rw, 0, clip);
    }
}

template <int C>
void Gather(const ResampleData* s, const FGulpPt& pos, RGBAGulp& out) {
    const int n = pos.x.count;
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

const ZSampler kBiLin[4] = {ZBiLin1Sampler, ZBiLin2Sampler, ZBiLin3Sampler, ZBiLin4Sampler};
const ZSampler kFiltered[4] = {ZFiltered1Sampler, ZFiltered2Sampler, ZFiltered3Sampler, ZFiltered4Sampler};

}  // namespace

double ZLanczos2(double d) { return LanczosA(d, 2.0); }
double ZLanczos3(double d) { return LanczosA(d, 3.0); }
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
    r->bounds[2] = float(image->originX + image->width - 1);
    r->bounds[3] = float(image->originY + image->height - 1);
    r->levels[0] = image->whiteLevel;
    r->levels[1] = image->clipLevel;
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
    if (kind == 0) {
        sampler = kBiLin[c];
        return this;
    }
    ZBuildZSampleFilters();
    sampler = kFiltered[c];
    phases = float(kPhases);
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
