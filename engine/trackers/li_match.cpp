// The light-invariant search: a least-squares gain and offset fit of the
// pattern at every placement, on float images at the frame's resolution and
// resampled onto the fine grid.

#include "engine/trackers/li_match.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/images/sub_images.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/li_sums.h"
#include "engine/trackers/mf_image.h"
#include "engine/trackers/pattern_bulk_cache.h"
#include "engine/trackers/pattern_geometry.h"

namespace {

// Asks for n bytes from p into the core's second-level cache.
inline void AskForBytes(const void* p, size_t n) {
    const char* b = static_cast<const char*>(p);
    for (size_t o = 0; o < n; o += 64) _mm_prefetch(b + o, _MM_HINT_T1);
}

// A cached pattern's samples and, when made, its fine-estimate kernels.
inline void AskForPattern(const MFImage* p) {
    AskForBytes(p->samples, size_t(p->height) * p->stride * sizeof(float));
    if (const LIPattern* P = p->liPattern) AskForBytes(P->kernels.data(), P->kernels.size() * sizeof(float));
}

// Of equal residuals the lower placement index wins.
inline bool Better(double residual, int index, const LIMatchTask::Best& b, int nx) {
    if (residual != b.residual) return residual < b.residual;
    return b.x >= 0 && index < b.y * nx + b.x;
}

// The residual of the fit at a placement whose rows are all summed.
inline double Residual(const LISums& q, double N, double sumT, double sumT2) {
    const double sS = q.Sum(), sS2 = q.SumSq(), sST = q.SumST();
    const double D = N * sS2 - sS * sS;
    // A window flat to rounding has no gain to fit: its D is rounding
    // noise, and a fit through it would give any residual at all. A window
    // that reaches a sample that is not finite has no fit either: its D and
    // gain are not numbers, which the tests are written to reject.
    if (!(D > 1e-9 * N * sS2)) return LIMatchTask::kRejected;
    const double g = (N * sST - sumT * sS) / D;
    const double o = (sumT * sS2 - sST * sS) / D;
    if (!(g >= 0)) return LIMatchTask::kRejected;
    return g * g * sS2 + 2 * g * o * sS + N * o * o - 2 * g * sST - 2 * o * sumT + sumT2;
}

// Placements per step of the row kernel.
constexpr int kGroup = 4;

}  // namespace

LIMatchTask::LIMatchTask(float* pattern_, int Wp_, int Hp_, int patternStride_, float* search_, int nx_,
                         int ny_, int searchStride_, double* residuals_)
    : pattern(pattern_),
      Wp(Wp_),
      Hp(Hp_),
      patternStride(patternStride_),
      search(search_),
      nx(nx_),
      ny(ny_),
      searchStride(searchStride_),
      residuals(residuals_),
      best(static_cast<size_t>(PoolSlots())) {
    PatternStats();
}

LIMatchTask::LIMatchTask(const LIPattern& prepared_, float* pattern_, int Wp_, int Hp_, int patternStride_,
                         float* search_, int nx_, int ny_, int searchStride_, double* residuals_)
    : pattern(pattern_),
      Wp(Wp_),
      Hp(Hp_),
      patternStride(patternStride_),
      search(search_),
      nx(nx_),
      ny(ny_),
      searchStride(searchStride_),
      residuals(residuals_),
      sumT(prepared_.sumT),
      sumT2(prepared_.sumT2),
      N(prepared_.N),
      best(static_cast<size_t>(PoolSlots())),
      prepared(&prepared_) {}

void LIMatchTask::PatternStats() {
    N = static_cast<double>(Wp) * Hp;
    sumT = sumT2 = 0;
    for (int r = 0; r < Hp; r++) {
        const float* t = pattern + static_cast<size_t>(r) * patternStride;
        for (int c = 0; c < Wp; c++) {
            sumT += t[c];
            sumT2 += double(t[c]) * t[c];
        }
    }
}

void LIMatchTask::Run(int first, int count, int slot) {
    Best& mine = best[static_cast<size_t>(slot)];
    const LIAddRowsFn add = LIAddRows();
    for (int i = first; i < first + count;) {
        const int x = i % nx, y = i / nx;
        const int n = std::min({kGroup, nx - x, first + count - i});
        LISums q[kGroup];
        add(search + static_cast<size_t>(y) * searchStride + x, searchStride, pattern, patternStride, Wp, Hp,
            q, n);
        for (int j = 0; j < n; j++, i++) {
            const double res = Residual(q[j], N, sumT, sumT2);
            residuals[i] = res;
            if (res != kRejected && Better(res, i, mine, nx)) mine = Best{x + j, y, res};
        }
    }
}

int LIMatchTask::Merge(int* x, int* y) {
    Best b;
    for (const Best& w : best)
        if (w.x >= 0 && Better(w.residual, w.y * nx + w.x, b, nx)) b = w;
    if (b.x < 0 || !(b.residual < kNoMatch)) return 0;
    *x = b.x;
    *y = b.y;
    return 1;
}

namespace {

// The estimated sums of products of every placement, a block of placement
// rows a unit, over the pool.
class LIEstimateTask : public ParallelTask {
public:
    LIEstimateTask(const float* s, ptrdiff_t ss, const float* t, int Wp, int Hp, int nx, int ny, double* est)
        : s(s), ss(ss), t(t), Wp(Wp), Hp(Hp), nx(nx), ny(ny), est(est), correlate(LICorrelate()) {}
    void Run(int first, int count, int) override {
        correlate(s, ss, t, Wp, Wp, Hp, nx, ny, first, first + count, est);
    }
    const float* s;
    ptrdiff_t ss;
    const float* t;
    int Wp, Hp, nx, ny;
    double* est;
    LICorrelateFn correlate;
};

constexpr double kUnitF = 1.0 / 16777216.0;          // 2^-24
constexpr double kUnitD = 1.0 / 9007199254740992.0;  // 2^-53

}  // namespace

namespace {

// The pruned search's work arrays, one set per thread, reused by every
// search it runs.
struct PrunedScratch {
    std::vector<float> copy;
    std::vector<double> est, estErr, key, windowS, windowS2;
    std::vector<uint8_t> summed;
    std::vector<int> candidates;
};

// Out of line, so that a search finds its thread's arrays once instead of
// looking the thread-local object up again in every loop that uses it.
__attribute__((noinline)) PrunedScratch& ThreadScratch() {
    thread_local PrunedScratch scratch;
    return scratch;
}

}  // namespace

void LIPattern::Make(const float* pattern, int Wp, int Hp, int patternStride) {
    N = static_cast<double>(Wp) * Hp;
    sumT = sumT2 = 0;
    for (int r = 0; r < Hp; r++) {
        const float* t = pattern + static_cast<size_t>(r) * patternStride;
        for (int c = 0; c < Wp; c++) {
            sumT += t[c];
            sumT2 += double(t[c]) * t[c];
        }
    }
    mean = N > 0 ? static_cast<float>(sumT / N) : 0.0f;
    rowLength = Wp;
    centred.assign(static_cast<size_t>(Wp) * (Hp + 2 * kCentredPad), 0.0f);
    centredSq = centredAbs = 0;
    kernelShift = kernelFilter = -1;
    kernels.clear();
    for (int r = 0; r < Hp; r++) {
        const float* t = pattern + static_cast<size_t>(r) * patternStride;
        float* d = Centred() + static_cast<size_t>(r) * Wp;
        for (int c = 0; c < Wp; c++) {
            d[c] = t[c] - mean;
            centredSq += double(d[c]) * d[c];
            centredAbs += std::fabs(double(d[c]));
        }
    }
}

void LIPattern::MakeKernels(int shift, int filter) {
    if (kernelShift == shift && kernelFilter == filter) return;
    const int f = 1 << shift, T = SubsampleFilterTaps(filter), Wp = rowLength;
    const int Hp = rowLength > 0 ? int(N) / rowLength : 0;
    int perEntry = 4;
    const float* table = SubsampleFilterTable(filter, &perEntry);
    const int phaseStep = perEntry * 64 / f;
    const int kw = (Wp + f - 2) / f + T;
    kernelRows = (Hp + f - 2) / f + T;
    kernelStride = (kw + 7) & ~7;
    kernelTaps = T;
    kernels.assign(size_t(f) * f * kernelRows * kernelStride, 0.0f);
    kernelAbs.assign(size_t(f) * f, 0.0);
    tapWeight = 0;
    auto weights = [&](int py, int px) {
        return table + size_t(py) * phaseStep * 64 + size_t(px) * phaseStep;
    };
    for (int py = 0; py < f; py++)
        for (int px = 0; px < f; px++) {
            double w1 = 0;
            for (int k = 0; k < T * T; k++) w1 += std::fabs(double(weights(py, px)[k]));
            tapWeight = std::max(tapWeight, w1);
        }
    // Kernel column C of phase (bx, by) takes from pattern row Y the
    // samples X = f (C - T + 1 + q) + p - bx for q < T, p < f in that order
    // (X ascending, as the plain sums add them), with weight k T + T - 1 - q
    // of filter entry ((Y + by) % f, p) for kernel row (Y + by) / f + k. For
    // four neighbouring columns those are four neighbours of the row taken
    // every f samples from offset p - bx, so one vector step adds a product
    // to four sums. Samples off the pattern are 0: their products are 0 and
    // leave a sum's bits as they are (a sum starts at +0 and never becomes
    // -0). Each product of two floats is exact in double.
    const int kv = (kw + 3) & ~3, taken = kv + T - 1, offsets = 2 * f - 1;
    // rows[(Y offsets + p - bx + f - 1) taken + C - T + 1 + q]: that sample.
    std::vector<double> rows(size_t(Hp) * offsets * taken);
    for (int Y = 0; Y < Hp; Y++) {
        const float* t = Centred() + size_t(Y) * Wp;
        for (int o = 0; o < offsets; o++) {
            double* d = rows.data() + (size_t(Y) * offsets + o) * taken;
            for (int i = 0; i < taken; i++) {
                const int X = f * (i - T + 1) + o - (f - 1);
                d[i] = X >= 0 && X < Wp ? double(t[X]) : 0.0;
            }
        }
    }
    const int steps = f * T;
    std::vector<double> sum(size_t(kernelRows) * kv), w(static_cast<size_t>(steps));
    std::vector<const double*> from(static_cast<size_t>(steps));
    for (int by = 0; by < f; by++)
        for (int bx = 0; bx < f; bx++) {
            std::fill(sum.begin(), sum.end(), 0.0);
            for (int Y = 0; Y < Hp; Y++) {
                const int ay = (Y + by) / f, py = (Y + by) % f;
                const double* d = rows.data() + size_t(Y) * offsets * taken;
                for (int q = 0; q < T; q++)
                    for (int p = 0; p < f; p++)
                        from[size_t(q * f + p)] = d + size_t(p - bx + f - 1) * taken + q;
                for (int k = 0; k < T; k++) {
                    for (int q = 0; q < T; q++)
                        for (int p = 0; p < f; p++) w[size_t(q * f + p)] = weights(py, p)[k * T + T - 1 - q];
                    double* row = sum.data() + size_t(ay + k) * kv;
                    // Two vectors a step where there are two: two chains of
                    // additions side by side.
                    int c = 0;
                    for (; c + 8 <= kv; c += 8) {
                        __m256d a = _mm256_loadu_pd(row + c), b = _mm256_loadu_pd(row + c + 4);
                        for (int j = 0; j < steps; j++) {
                            const __m256d m = _mm256_set1_pd(w[size_t(j)]);
                            const double* s = from[size_t(j)] + c;
                            a = _mm256_add_pd(a, _mm256_mul_pd(_mm256_loadu_pd(s), m));
                            b = _mm256_add_pd(b, _mm256_mul_pd(_mm256_loadu_pd(s + 4), m));
                        }
                        _mm256_storeu_pd(row + c, a);
                        _mm256_storeu_pd(row + c + 4, b);
                    }
                    if (c < kv) {
                        __m256d a = _mm256_loadu_pd(row + c);
                        for (int j = 0; j < steps; j++)
                            a = _mm256_add_pd(a, _mm256_mul_pd(_mm256_loadu_pd(from[size_t(j)] + c),
                                                               _mm256_set1_pd(w[size_t(j)])));
                        _mm256_storeu_pd(row + c, a);
                    }
                }
            }
            float* K = kernels.data() + size_t(by * f + bx) * kernelRows * kernelStride;
            double a = 0;
            for (int r = 0; r < kernelRows; r++)
                for (int c = 0; c < kw; c++) {
                    K[size_t(r) * kernelStride + c] = static_cast<float>(sum[size_t(r) * kv + c]);
                    a += std::fabs(double(K[size_t(r) * kernelStride + c]));
                }
            kernelAbs[size_t(by * f + bx)] = a;
        }
    kernelShift = shift;
    kernelFilter = filter;
}

// A placement whose first sample has fine phase (px, py) on source sample
// (Bx, By) sums kernel py f + px times the source from (Bx, By) on. The
// resampled samples are sums of at most taps^2 products, each within gamma
// of the sum of its products' magnitudes; every weight the resampler leaves
// out for want of a source sample is 0, and the kernels' samples there are
// 0 too.

bool LIFineEstimates(const MFImage& low, int r, int filter, const MFImage& search, LIPattern& P, int nx,
                     int ny, std::vector<double>& est, std::vector<double>& err) {
    const int s = HiRezShift(r), f = 1 << s;
    if (f == 1 || P.rowLength <= 0) return false;
    P.MakeKernels(s, filter);
    const int m = SubsampleFilterMargin(filter), T = P.kernelTaps;
    const int kh = P.kernelRows, ks = P.kernelStride;
    const int dl = search.rect.left - search.stored.left, dt = search.rect.top - search.stored.top;
    // Frame column and row of the source sample under stored sample 0.
    const int c0 = search.stored.left / f - m, r0 = search.stored.top / f - m;
    const int bx0 = dl / f, bx1 = (nx - 1 + dl) / f, by0 = dt / f, by1 = (ny - 1 + dt) / f;
    const int cw = bx1 - bx0 + ks, ch = by1 - by0 + kh;
    thread_local std::vector<float> copy;
    copy.assign(size_t(cw) * ch, 0.0f);
    // The source samples each row has, copied in one run; the largest
    // magnitude among them, a NaN passed over as a comparison passes it.
    const int xa = std::max(0, low.stored.left - (c0 + bx0)),
              xb = std::min(cw, low.stored.right - (c0 + bx0));
    const __m256 sign = _mm256_set1_ps(-0.0f);
    __m256 mv = _mm256_setzero_ps();
    float mf = 0;
    for (int y = 0; y < ch && xa < xb; y++) {
        const int fy = r0 + by0 + y;
        if (fy < low.stored.top || fy >= low.stored.bottom) continue;
        const float* in =
            low.samples + size_t(fy - low.stored.top) * low.stride + (c0 + bx0 + xa - low.stored.left);
        float* out = copy.data() + size_t(y) * cw + xa;
        const int n = xb - xa;
        std::memcpy(out, in, sizeof(float) * size_t(n));
        int x = 0;
        for (; x + 8 <= n; x += 8) mv = _mm256_max_ps(_mm256_andnot_ps(sign, _mm256_loadu_ps(out + x)), mv);
        for (; x < n; x++) {
            const float a = std::fabs(out[x]);
            if (mf < a) mf = a;
        }
    }
    alignas(32) float lane[8];
    _mm256_store_ps(lane, mv);
    double maxAbs = mf;
    for (float v : lane) maxAbs = std::max(maxAbs, double(v));
    if (!std::isfinite(maxAbs)) return false;
    const int count = nx * ny;
    est.resize(size_t(count));
    err.resize(size_t(count));
    const double wu = (T * T + 1.0) * kUnitF, ku = (kh + 1.0) * kUnitF;
    const double resampled =
        wu / (1 - wu) * P.tapWeight * P.centredAbs * (1 + 1e-6) + 1e-10 * P.tapWeight * P.centredAbs;
    const double summed = (ku / (1 - ku) + 1.01 * kUnitF + (ks + 2.0) * kUnitD) * (1 + 1e-6);
    const LIKernelDotsFn dots = LIKernelDots();
    // The placements of a row with one fine phase, f apart, lie on
    // neighbouring source samples: up to four share each kernel load.
    for (int y = 0; y < ny; y++) {
        const int By = (y + dt) / f, py = (y + dt) % f;
        for (int x0 = 0; x0 < std::min(f, nx); x0++) {
            const int px = (x0 + dl) % f, k = py * f + px;
            const float* K = P.kernels.data() + size_t(k) * kh * ks;
            const double e = (resampled + summed * P.kernelAbs[size_t(k)]) * maxAbs;
            for (int x = x0; x < nx; x += 4 * f) {
                const int n = std::min(4, (nx - 1 - x) / f + 1);
                const int Bx = (x + dl) / f;
                const float* src = copy.data() + size_t(By - by0) * cw + (Bx - bx0);
                double out[4];
                dots(K, ks, src, cw, kh, ks / 8, n, out);
                for (int j = 0; j < n; j++) {
                    est[size_t(y) * nx + x + j * f] = out[j];
                    err[size_t(y) * nx + x + j * f] = e;
                }
            }
        }
    }
    return true;
}

// The lowest value four at a time, then its first place.
int LIFirstLowest(const double* v, int n) {
    double m = v[0];
    int i = 1;
    if (n >= 8) {
        __m256d a = _mm256_loadu_pd(v), b = _mm256_loadu_pd(v + 4);
        for (i = 8; i + 8 <= n; i += 8) {
            a = _mm256_min_pd(a, _mm256_loadu_pd(v + i));
            b = _mm256_min_pd(b, _mm256_loadu_pd(v + i + 4));
        }
        alignas(32) double lane[4];
        _mm256_store_pd(lane, _mm256_min_pd(a, b));
        m = std::min(std::min(lane[0], lane[1]), std::min(lane[2], lane[3]));
    }
    for (; i < n; i++) m = std::min(m, v[i]);
    const __m256d vm = _mm256_set1_pd(m);
    int k = 0;
    for (; k + 4 <= n; k += 4)
        if (const int bits = _mm256_movemask_pd(_mm256_cmp_pd(_mm256_loadu_pd(v + k), vm, _CMP_EQ_OQ)))
            return k + __builtin_ctz(unsigned(bits));
    for (; k < n; k++)
        if (v[k] == m) return k;
    return 0;
}

// Four bounds compared at a time, the few that pass looked at alone.
void LIAtOrBelow(const double* v, const uint8_t* done, int n, double limit, std::vector<int>& out) {
    const __m256d vl = _mm256_set1_pd(limit);
    int i = 0;
    for (; i + 4 <= n; i += 4)
        for (unsigned bits =
                 unsigned(_mm256_movemask_pd(_mm256_cmp_pd(_mm256_loadu_pd(v + i), vl, _CMP_LE_OQ)));
             bits; bits &= bits - 1) {
            const int k = i + __builtin_ctz(bits);
            if (!done[k]) out.push_back(k);
        }
    for (; i < n; i++)
        if (!done[i] && v[i] <= limit) out.push_back(i);
}

int LIMatchTask::Pruned(int* x, int* y) {
    const int count = nx * ny;
    if (count <= 0 || Wp <= 0 || Hp <= 0) return 0;
    const LIAddRowsFn add = LIAddRows();
    thread_local LIPattern own;
    const LIPattern* P = prepared;
    if (!P) {
        own.Make(pattern, Wp, Hp, patternStride);
        P = &own;
    }
    // The windows' samples copied with room for the estimates' whole
    // vectors of eight placements.
    const int aw = nx + Wp - 1, ah = ny + Hp - 1;
    const int cw = ((nx + 7) & ~7) + Wp - 1, ch = ny + Hp - 1;
    const int cs = (cw + 7) & ~7;
    PrunedScratch& w = ThreadScratch();
    auto& copy = w.copy;
    auto& est = w.est;
    auto& estErr = w.estErr;
    auto& key = w.key;
    auto& windowS = w.windowS;
    auto& windowS2 = w.windowS2;
    auto& summed = w.summed;
    auto& candidates = w.candidates;
    // The estimates made here read whole vectors of eight placements: they
    // get a copy with that room (every row is copied, ch is ah, so only the
    // padding needs its zeros). Given estimates leave the samples in place.
    const float* samples = search;
    ptrdiff_t ss = searchStride;
    if (!givenEst) {
        copy.resize(static_cast<size_t>(cs) * ch);
        for (int r = 0; r < ah; r++) {
            float* d = copy.data() + static_cast<size_t>(r) * cs;
            std::memcpy(d, search + static_cast<size_t>(r) * searchStride, sizeof(float) * size_t(aw));
            std::fill(d + aw, d + cs, 0.0f);
        }
        samples = copy.data();
        ss = cs;
    }
    // The largest magnitude among the samples; a window sum that a NaN or
    // an infinity reaches gives no usable bound.
    double maxAbs = 0, maxSq = 0;
    {
        const __m256 sign = _mm256_set1_ps(-0.0f);
        // Two chains of maxima: a NaN sample is passed over in each (its lane
        // keeps its maximum so far), the lanes past a row's end read 0, and
        // the maxima of the rest combine to the one maximum of them all.
        __m256 m = _mm256_setzero_ps(), m1 = m;
        const int whole = aw & ~7, rem = aw - whole;
        const __m256i tail = _mm256_castps_si256(
            _mm256_cmp_ps(_mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_ps(float(rem)), _CMP_LT_OQ));
        for (int r = 0; r < ah; r++) {
            const float* row = samples + static_cast<size_t>(r) * ss;
            int c = 0;
            for (; c + 16 <= whole; c += 16) {
                m = _mm256_max_ps(_mm256_andnot_ps(sign, _mm256_loadu_ps(row + c)), m);
                m1 = _mm256_max_ps(_mm256_andnot_ps(sign, _mm256_loadu_ps(row + c + 8)), m1);
            }
            if (c < whole) m1 = _mm256_max_ps(_mm256_andnot_ps(sign, _mm256_loadu_ps(row + c)), m1);
            if (rem) m = _mm256_max_ps(_mm256_andnot_ps(sign, _mm256_maskload_ps(row + whole, tail)), m);
        }
        m = _mm256_max_ps(m, m1);
        alignas(32) float lane[8];
        _mm256_store_ps(lane, m);
        for (float v : lane) maxAbs = std::max(maxAbs, double(v));
    }
    maxSq = maxAbs * maxAbs;
    est.resize(size_t(count));
    if (givenEst) {
        std::copy(givenEst, givenEst + count, est.begin());
    } else {
        LIEstimateTask task(copy.data(), cs, P->Centred(), Wp, Hp, nx, ny, est.data());
        const int blocks = LICorrelateBlocks(ny);
        ParallelServer* pool = task_server;
        if (!pool || pool->Threads() <= 0 || pool->Busy() || blocks < 2)
            task.Run(0, blocks, 0);
        else
            pool->Run(&task, 0, blocks, 1);
    }
    estErr.assign(size_t((count + 3) & ~3), 0.0);
    if (givenErr) std::copy(givenErr, givenErr + count, estErr.begin());
    // Each whole window's sums, by column sums over the window's rows moved
    // down a row at a time and then slid along the row. Each sum is within
    // errS (errS2) of the exact one: a column sum takes Hp + 2 ny roundings
    // of at most 2^-53 of twice a column's magnitudes, a window sum Wp + 2 nx
    // more of twice a window's and as many column sums.
    windowS.resize(size_t(count));
    windowS2.resize(size_t(count));
    LIWindowSums(samples, ss, Wp, Hp, nx, ny, windowS.data(), windowS2.data());
    const double ops = 2 * (Wp + 2.0 * nx) * (N + double(Hp) * (Hp + 2.0 * ny)) * 2 * kUnitD;
    const double errS = ops * maxAbs, errS2 = ops * maxSq;
    // Each row's estimate is within (Wp + 1) u of its products' magnitudes,
    // the double sum of the rows within Hp 2^-53 of theirs, and each centred
    // sample within u of its own magnitude of the exact difference: so the
    // estimate plus mean times the window's sum is within gamma times the
    // sum of |S| |T - mean|, at most sqrt(sum S^2 sum (T - mean)^2).
    const double wu = (Wp + 1.0) * kUnitF;
    const double gamma = (wu / (1 - wu) + 1.01 * kUnitF + (Hp + 2.0) * kUnitD) * (1 + 1e-6);
    const double sumTS = P->sumT, sumTS2 = P->sumT2;
    const double patternSS = std::max(0.0, sumTS2 - sumTS * sumTS / N);
    constexpr double kNone = -std::numeric_limits<double>::infinity();
    // A bound below the residual that the full sums give for each placement,
    // rounding included, four placements at a time. With B the window's sum
    // of squares about its mean and c its sum times the pattern's over N, the
    // exact residual is patternSS - (sum ST - c)^2 / B, largest when sum ST is
    // at the end of its interval farthest from c. The margin covers the
    // rounding of both the summed residual and this bound, which grows with
    // the size of the terms of each (the full fit's gain is at most gMax by
    // Cauchy-Schwarz, its offset follows); near-flat windows, and any bound
    // that is not finite, give -infinity: never dropped.
    const int padded = (count + 3) & ~3;
    est.resize(size_t(padded), 0.0);
    windowS.resize(size_t(padded), 0.0);
    windowS2.resize(size_t(padded), 0.0);
    for (int i = count; i < padded; i++) est[size_t(i)] = windowS[size_t(i)] = windowS2[size_t(i)] = 0;
    key.resize(size_t(padded));
    {
        auto set = [](double v) { return _mm256_set1_pd(v); };
        const __m256d sign = set(-0.0), zero = _mm256_setzero_pd();
        auto abs = [&](__m256d v) { return _mm256_andnot_pd(sign, v); };
        const __m256d invN = set(1 / N), vN = set(N), vErrS = set(errS), vErrS2 = set(errS2);
        const __m256d u16 = set(16 * kUnitD), flat = set(1e-6), margin = set(1e-9);
        const __m256d cT = set(sumTS / N), aT = set(std::fabs(sumTS)), aTN = set(std::fabs(sumTS) / N);
        const __m256d mean = set(P->mean), aMean = set(std::fabs(P->mean));
        const __m256d gammaC = set(gamma * std::sqrt(P->centredSq * (1 + 1e-9)));
        const __m256d pSS = set(patternSS), rT2 = set(std::sqrt(sumTS2)), T2 = set(sumTS2);
        const __m256d two = set(2), none = set(kNone), inf = set(std::numeric_limits<double>::infinity());
        for (int i = 0; i < padded; i += 4) {
            const __m256d fS = _mm256_loadu_pd(&windowS[size_t(i)]),
                          fS2 = _mm256_loadu_pd(&windowS2[size_t(i)]);
            const __m256d e = _mm256_loadu_pd(&est[size_t(i)]);
            const __m256d aS = abs(fS);
            const __m256d B = _mm256_sub_pd(fS2, _mm256_mul_pd(_mm256_mul_pd(fS, fS), invN));
            const __m256d dB = _mm256_add_pd(
                _mm256_add_pd(vErrS2,
                              _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(two, aS), vErrS),
                                                          _mm256_mul_pd(vErrS, vErrS)),
                                            invN)),
                _mm256_mul_pd(u16, fS2));
            const __m256d Bl = _mm256_sub_pd(B, dB);
            const __m256d ok = _mm256_cmp_pd(Bl, _mm256_mul_pd(flat, fS2), _CMP_GT_OQ);
            const __m256d c = _mm256_mul_pd(fS, cT);
            const __m256d dc = _mm256_add_pd(_mm256_mul_pd(aTN, vErrS), _mm256_mul_pd(u16, abs(c)));
            const __m256d mfS = _mm256_mul_pd(mean, fS);
            const __m256d X = _mm256_add_pd(e, mfS);
            const __m256d rS2 = _mm256_sqrt_pd(_mm256_add_pd(fS2, vErrS2));
            const __m256d given = _mm256_loadu_pd(&estErr[size_t(i)]);
            const __m256d Emain = givenErr ? given : _mm256_mul_pd(gammaC, rS2);
            const __m256d E = _mm256_add_pd(_mm256_add_pd(Emain, _mm256_mul_pd(aMean, vErrS)),
                                            _mm256_mul_pd(u16, _mm256_add_pd(abs(e), abs(mfS))));
            const __m256d Y = _mm256_add_pd(_mm256_add_pd(abs(_mm256_sub_pd(X, c)), E), dc);
            const __m256d invBl = _mm256_div_pd(_mm256_set1_pd(1), Bl);
            const __m256d explained = _mm256_mul_pd(_mm256_mul_pd(Y, Y), invBl);
            const __m256d lb = _mm256_sub_pd(pSS, explained);
            const __m256d gMax = _mm256_sqrt_pd(_mm256_max_pd(zero, _mm256_mul_pd(pSS, invBl)));
            const __m256d oMax = _mm256_mul_pd(_mm256_add_pd(aT, _mm256_mul_pd(gMax, aS)), invN);
            const __m256d g2 = _mm256_mul_pd(two, gMax), o2 = _mm256_mul_pd(two, oMax);
            __m256d terms = _mm256_mul_pd(_mm256_mul_pd(gMax, gMax), fS2);
            terms = _mm256_add_pd(terms, _mm256_mul_pd(_mm256_mul_pd(g2, oMax), aS));
            terms = _mm256_add_pd(terms, _mm256_mul_pd(_mm256_mul_pd(vN, oMax), oMax));
            terms = _mm256_add_pd(terms, _mm256_mul_pd(_mm256_mul_pd(g2, rS2), rT2));
            terms = _mm256_add_pd(terms, _mm256_mul_pd(o2, aT));
            terms = _mm256_add_pd(terms, _mm256_add_pd(T2, _mm256_add_pd(pSS, explained)));
            const __m256d b = _mm256_sub_pd(lb, _mm256_mul_pd(margin, terms));
            const __m256d finite = _mm256_cmp_pd(abs(b), inf, _CMP_LT_OQ);
            _mm256_storeu_pd(&key[size_t(i)], _mm256_blendv_pd(none, b, _mm256_and_pd(ok, finite)));
        }
    }
    // The bounds are finite or -infinity, never NaN.
    const int first = LIFirstLowest(key.data(), count);
    summed.assign(size_t(count), 0);
    auto at = [&](int i) {
        return search + static_cast<size_t>(i / nx) * searchStride + static_cast<size_t>(i % nx);
    };
    double bestRes = kNoMatch;
    int bestIndex = -1;
    // Placements i .. i + n - 1 of one row summed to the end, their
    // residuals in the grid.
    auto sum = [&](int i, int n) {
        LISums q[4];
        add(at(i), searchStride, pattern, patternStride, Wp, Hp, q, n);
        for (int j = 0; j < n; j++) {
            const double res = Residual(q[j], N, sumT, sumT2);
            residuals[i + j] = res;
            summed[size_t(i + j)] = 1;
            if (res < bestRes || (res == bestRes && bestIndex >= 0 && i + j < bestIndex)) {
                bestRes = res;
                bestIndex = i + j;
            }
        }
    };
    // Placements anywhere, in one pass over the pattern: the same sums.
    const LIAddRowsAtFn addAt = LIAddRowsAt();
    const int atMost = LIAddRowsAtMost();
    auto sumAt = [&](const int* idx, int n) {
        LISums q[kLIAddRowsAtWide];
        ptrdiff_t offsets[kLIAddRowsAtWide] = {};
        for (int j = 0; j < n; j++) offsets[j] = at(idx[j]) - search;
        addAt(search, offsets, searchStride, pattern, patternStride, Wp, Hp, q, n);
        for (int j = 0; j < n; j++) {
            const int i = idx[j];
            const double res = Residual(q[j], N, sumT, sumT2);
            residuals[i] = res;
            summed[size_t(i)] = 1;
            if (res < bestRes || (res == bestRes && bestIndex >= 0 && i < bestIndex)) {
                bestRes = res;
                bestIndex = i;
            }
        }
    };
    // The sub-sample fit reads the neighbours of an inner best placement;
    // the lowest bound is most likely the best, so its neighbours come with
    // it, the row's three in one go and the two above and below in another,
    // or all five in one where the form takes five. The best of a set of
    // summed placements does not depend on the order they are summed in,
    // nor a placement's sums on the others summed with it.
    auto withNeighbours = [&](int i) {
        const int bx = i % nx, by = i / nx;
        if (bx > 0 && bx < nx - 1 && by > 0 && by < ny - 1 && atMost >= 5) {
            int idx[5], n = 0;
            for (int k : {i - 1, i, i + 1, i - nx, i + nx})
                if (!summed[size_t(k)]) idx[n++] = k;
            if (n) sumAt(idx, n);
        } else if (bx > 0 && bx < nx - 1 && by > 0 && by < ny - 1) {
            if (!summed[size_t(i - 1)] && !summed[size_t(i)] && !summed[size_t(i + 1)])
                sum(i - 1, 3);
            else
                for (int k : {i - 1, i, i + 1})
                    if (!summed[size_t(k)]) sum(k, 1);
            int pair[2], n = 0;
            for (int k : {i - nx, i + nx})
                if (!summed[size_t(k)]) pair[n++] = k;
            if (n) sumAt(pair, n);
        } else if (!summed[size_t(i)]) {
            sum(i, 1);
        }
    };
    withNeighbours(first);
    // Every placement whose bound can still reach the best residual, or tie
    // it, in the order of the bounds; once a bound cannot, no later one can.
    candidates.clear();
    LIAtOrBelow(key.data(), summed.data(), count, bestRes, candidates);
    std::sort(candidates.begin(), candidates.end(), [&](int a, int b) {
        return key[size_t(a)] != key[size_t(b)] ? key[size_t(a)] < key[size_t(b)] : a < b;
    });
    for (int i : candidates) {
        if (key[size_t(i)] > bestRes) break;
        if (!summed[size_t(i)]) sum(i, 1);
    }
    if (bestIndex < 0) return 0;
    withNeighbours(bestIndex);
    *x = bestIndex % nx;
    *y = bestIndex / nx;
    return 1;
}

namespace {

// LILowSearch, with the estimates of the placements' sums of products made
// from low, the image the search image was resampled from at factor r with
// the filter, when it is given.
int LISearch(MFImage* search, MFImage* pattern, PoinT& at, double& fom, MFImage* low, int r, int filter) {
    if (!search || !pattern) return 0;
    const int Wp = pattern->width, Hp = pattern->height;
    const int nx = search->width - Wp, ny = search->height - Hp;
    if (nx <= 0 || ny <= 0 || Wp <= 0 || Hp <= 0) return 0;
    const int count = nx * ny;
    thread_local std::vector<double> grid, est, err;
    grid.resize(static_cast<size_t>(count));
    if (!pattern->liPattern) {
        pattern->liPattern = new LIPattern;
        pattern->liPattern->Make(pattern->Row(0), Wp, Hp, pattern->stride);
    }
    LIMatchTask task(*pattern->liPattern, pattern->Row(0), Wp, Hp, pattern->stride, search->Row(0), nx, ny,
                     search->stride, grid.data());
    if (low && LIFineEstimates(*low, r, filter, *search, *pattern->liPattern, nx, ny, est, err))
        task.UseEstimates(est.data(), err.data());
    int bx = -1, by = -1;
    if (!task.Pruned(&bx, &by)) return 0;
    double best = 0;
    const int code = FitScoreGrid(grid.data(), nx, ny, at, best, by * nx + bx);
    // Rounding can leave a perfect fit a hair below zero.
    fom = std::sqrt(std::max(0.0, best) / (static_cast<double>(Wp) * Hp));
    return code;
}

}  // namespace

int TrackerAccess::LILowSearch(MFImage* search, MFImage* pattern, PoinT& at, double& fom) {
    return LISearch(search, pattern, at, fom, nullptr, 1, 0);
}

int TrackerAccess::LIRunLow(const TrackerImpArgs& args, PoinT& pos, double& fom, MFImage*& lowImage) {
    lowImage = nullptr;
    LowWindow w;
    if (!LowWindowOf(args, w)) return 0;
    TrackerCache* tc = SearchCache(args);
    if (!tc) return 0;
    const int slot = args.pass, W = args.width, H = args.height;
    MFImage*& pattern = tc->liLowPattern[slot];
    if (tc->lowRefFrame[slot] != args.refFrame || !pattern || pattern->rect != w.pattern ||
        tc->lowChannel[slot] != args.channel) {
        FreeMFImage(pattern);
        pattern = GetMFImage(args.shot, W, H, args.refFrame, w.pattern, args.channel);
        tc->lowRefFrame[slot] = args.refFrame;
        tc->lowChannel[slot] = args.channel;
        // The 8-bit pattern shares the frame and channel fields.
        FreeLowImage(tc->lowPattern[slot]);
        tc->lowPattern[slot] = nullptr;
    }
    if (!pattern) return 0;
    const int m = SubsampleFilterMargin(args.filter);
    const RecT margin{std::max(0, w.search.left - m), std::max(0, w.search.top - m),
                      std::min(W, w.search.right + m + 1), std::min(H, w.search.bottom + m + 1)};
    // A worker's searches of one frame cut from the frame it holds.
    lowImage = args.bulk
                   ? CutMFImage(args.bulk->Frame(App(), args.shot, args.frame), W, H, margin, args.channel)
                   : GetMFImage(args.shot, W, H, args.frame, margin, args.channel);
    if (!lowImage) return 0;
    lowImage->Describe(w.search);
    PoinT at;
    double f = 0;
    const int code = LILowSearch(lowImage, pattern, at, f);
    if (code) {
        pos = PoinT(UFromPixel(w.search.left + at.x + (w.rx - w.pattern.left), W),
                    UFromPixel(w.search.top + at.y + (w.ry - w.pattern.top), H));
        fom = f;
    }
    return code;
}

void TrackerAccess::AskForLIPatterns(TkInt t) const {
    if (t < 0 || t >= trackerCaches.Count()) return;
    const TrackerCache* tc = trackerCaches[t];
    if (!tc) return;
    // The low stage's estimates read its pattern's centred samples; the high
    // stage's, on a finer grid, read its kernels instead.
    if (const MFImage* low = tc->liLowPattern[0]) {
        AskForPattern(low);
        if (const LIPattern* P = low->liPattern)
            AskForBytes(P->centred.data(), P->centred.size() * sizeof(float));
    }
    if (const MFImage* high = tc->liHighPattern[0]) AskForPattern(high);
}

int TrackerAccess::LIRunHigh(const TrackerImpArgs& args, PoinT& pos, double& fom, MFImage* lowImage) {
    if (!lowImage) return 0;
    FineWindow w;
    if (!FineWindowOf(args, 1.0, w)) return 0;
    TrackerCache* tc = SearchCache(args);
    if (!tc) return 0;
    const int slot = args.pass, W = args.width, H = args.height;
    const int r = ServedHiRez(args.hiRez), s = HiRezShift(r);
    const int m = SubsampleFilterMargin(args.filter);
    MFImage*& pattern = tc->liHighPattern[slot];
    if (tc->highRefFrame[slot] != args.refFrame || !pattern || pattern->rect != w.pattern ||
        tc->highChannel[slot] != args.channel) {
        FreeMFImage(pattern);
        pattern = nullptr;
        const RecT& P = w.pattern;
        const RecT src{std::max(0, (P.left >> s) - m), std::max(0, (P.top >> s) - m),
                       std::min(W, ((P.right + r - 2) >> s) + m + 1),
                       std::min(H, ((P.bottom + r - 2) >> s) + m + 1)};
        MFImage* cut = GetMFImage(args.shot, W, H, args.refFrame, src, args.channel);
        pattern = GetMFSubImage(cut, r, args.filter, P);
        FreeMFImage(cut);
        tc->highRefFrame[slot] = args.refFrame;
        tc->highChannel[slot] = args.channel;
        FreeSubImage(tc->highPattern[slot]);
        tc->highPattern[slot] = nullptr;
    }
    if (!pattern) return 0;
    // The pattern and its kernels were made at an earlier frame, and with
    // many trackers they are seldom still in the cache: asked for now, they
    // come in while the search image is resampled.
    AskForPattern(pattern);
    MFImage* search = GetMFSubImage(lowImage, r, args.filter, w.search);
    if (!search) return 0;
    PoinT at;
    double f = 0;
    const int code = LISearch(search, pattern, at, f, lowImage, r, args.filter);
    if (code) {
        // Measured from the pattern's own corner: near the frame's top or
        // left edge the resampled pattern starts later than asked.
        pos = PoinT(UFromFine(search->rect.left + at.x + (w.rx - pattern->rect.left), W, r),
                    UFromFine(search->rect.top + at.y + (w.ry - pattern->rect.top), H, r));
        fom = f;
    }
    FreeMFImage(search);
    return code;
}
