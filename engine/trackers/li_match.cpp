// The light-invariant search: a least-squares gain and offset fit of the
// pattern at every placement, on float images at the frame's resolution and
// resampled onto the fine grid.

#include "engine/trackers/li_match.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/images/sub_images.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/li_sums.h"
#include "engine/trackers/mf_image.h"
#include "engine/trackers/pattern_geometry.h"

namespace {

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
    // noise, and a fit through it would give any residual at all.
    if (D <= 1e-9 * N * sS2) return LIMatchTask::kRejected;
    const double g = (N * sST - sumT * sS) / D;
    const double o = (sumT * sS2 - sST * sS) / D;
    if (g < 0) return LIMatchTask::kRejected;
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

// The first rows of every placement in a range of placement rows.
class LIHeadTask : public ParallelTask {
public:
    LIHeadTask(const LIMatchTask& m, int rows, LISums* sums) : m(m), rows(rows), sums(sums) {}
    void Run(int first, int count, int) override {
        const LIAddRowsFn add = LIAddRows();
        for (int y = first; y < first + count; y++)
            for (int x = 0; x < m.nx; x += kGroup)
                add(m.search + static_cast<size_t>(y) * m.searchStride + x, m.searchStride, m.pattern,
                    m.patternStride, m.Wp, rows, sums + static_cast<size_t>(y) * m.nx + x,
                    std::min(kGroup, m.nx - x));
    }
    const LIMatchTask& m;
    int rows;
    LISums* sums;
};

}  // namespace

int LIMatchTask::Pruned(int* x, int* y) {
    const int count = nx * ny;
    const LIAddRowsFn add = LIAddRows();
    thread_local std::vector<LISums> sums;
    thread_local std::vector<double> key, headT, headT2, col, col2, windowS, windowS2;
    thread_local std::vector<int> order;
    sums.assign(static_cast<size_t>(count), LISums());
    key.resize(static_cast<size_t>(count));
    order.resize(static_cast<size_t>(count));
    // The pattern's sums over its first k rows.
    headT.assign(static_cast<size_t>(Hp) + 1, 0);
    headT2.assign(static_cast<size_t>(Hp) + 1, 0);
    for (int r = 0; r < Hp; r++) {
        double a = 0, b = 0;
        const float* t = pattern + static_cast<size_t>(r) * patternStride;
        for (int c = 0; c < Wp; c++) {
            a += t[c];
            b += double(t[c]) * t[c];
        }
        headT[size_t(r) + 1] = headT[size_t(r)] + a;
        headT2[size_t(r) + 1] = headT2[size_t(r)] + b;
    }
    // Each whole window's sums, near enough to bound how large the terms of
    // its fit get: column sums over the window's rows, moved down a row at a
    // time, then slid along the row.
    const int aw = nx + Wp - 1;
    col.assign(size_t(aw), 0);
    col2.assign(size_t(aw), 0);
    windowS.resize(size_t(count));
    windowS2.resize(size_t(count));
    for (int y = 0; y < ny; y++) {
        if (y == 0) {
            for (int r = 0; r < Hp; r++) {
                const float* s = search + static_cast<size_t>(r) * searchStride;
                for (int c = 0; c < aw; c++) {
                    col[size_t(c)] += s[c];
                    col2[size_t(c)] += double(s[c]) * s[c];
                }
            }
        } else {
            const float* in = search + static_cast<size_t>(y + Hp - 1) * searchStride;
            const float* out = search + static_cast<size_t>(y - 1) * searchStride;
            for (int c = 0; c < aw; c++) {
                col[size_t(c)] += double(in[c]) - double(out[c]);
                col2[size_t(c)] += double(in[c]) * in[c] - double(out[c]) * out[c];
            }
        }
        double a = 0, b = 0;
        for (int c = 0; c < Wp; c++) {
            a += col[size_t(c)];
            b += col2[size_t(c)];
        }
        for (int x = 0; x < nx; x++) {
            windowS[size_t(y) * nx + x] = a;
            windowS2[size_t(y) * nx + x] = b;
            if (x + 1 < nx) {
                a += col[size_t(x + Wp)] - col[size_t(x)];
                b += col2[size_t(x + Wp)] - col2[size_t(x)];
            }
        }
    }
    const double patternSS = std::max(0.0, sumT2 - sumT * sumT / N);
    constexpr double kNone = -std::numeric_limits<double>::infinity();
    // A bound below the residual that the full sums give for placement i,
    // rounding included, from its first rows: the least squares fit of those
    // rows alone (any gain, any offset) leaves no more than the whole fit
    // does. The margin covers the rounding of both, which grows with the
    // size of the terms of each fit; near-flat windows are never dropped.
    auto bound = [&](int i) {
        const LISums& q = sums[size_t(i)];
        const int k = q.rows;
        const double n = double(Wp) * k, T = headT[size_t(k)], T2 = headT2[size_t(k)];
        const double sS = q.Sum(), sS2 = q.SumSq(), sST = q.SumST();
        const double D = n * sS2 - sS * sS;
        if (!(D > 1e-6 * n * sS2)) return kNone;
        const double g = (n * sST - T * sS) / D, o = (T * sS2 - sST * sS) / D;
        const double lb = g * g * sS2 + 2 * g * o * sS + n * o * o - 2 * g * sST - 2 * o * T + T2;
        const double headTerms = std::fabs(g * g * sS2) + std::fabs(2 * g * o * sS) + n * o * o +
                                 std::fabs(2 * g * sST) + std::fabs(2 * o * T) + T2;
        const double fS = windowS[size_t(i)], fS2 = windowS2[size_t(i)];
        const double windowSS = fS2 - fS * fS / N;
        if (!(windowSS > 1e-6 * fS2)) return kNone;
        // The whole fit's gain is at most this (Cauchy-Schwarz), its offset follows.
        const double gMax = std::sqrt(patternSS / windowSS);
        const double oMax = (std::fabs(sumT) + gMax * std::fabs(fS)) / N;
        const double fullTerms = gMax * gMax * fS2 + 2 * gMax * oMax * std::fabs(fS) + N * oMax * oMax +
                                 2 * gMax * std::sqrt(fS2 * sumT2) + 2 * oMax * std::fabs(sumT) + sumT2;
        const double b = lb - 1e-9 * (headTerms + fullTerms);
        return std::isfinite(b) ? b : kNone;
    };

    // The first eighth of the rows of every placement, over the pool when
    // it is free.
    const int head = std::min(Hp, std::max(2, Hp / 8));
    {
        LIHeadTask task(*this, head, sums.data());
        ParallelServer* pool = task_server;
        if (!pool || pool->Threads() <= 0 || pool->Busy() || ny < 2)
            task.Run(0, ny, 0);
        else
            pool->Run(&task, 0, ny, std::max(1, (ny + 2 * pool->Threads() - 1) / (2 * pool->Threads())));
    }
    for (int i = 0; i < count; i++) {
        key[size_t(i)] = bound(i);
        order[size_t(i)] = i;
    }
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        return key[size_t(a)] != key[size_t(b)] ? key[size_t(a)] < key[size_t(b)] : a < b;
    });
    auto at = [&](int i) {
        return search + static_cast<size_t>(i / nx) * searchStride + static_cast<size_t>(i % nx);
    };
    // The placements in the order of their bounds, each summed a few rows
    // at a time while its bound can still beat the best residual found; once
    // a bound cannot, no later one can. Every placement that could reach the
    // best residual, or tie it, is summed to the end.
    double bestRes = kNoMatch;
    int bestIndex = -1;
    constexpr int kStep = 8;
    for (int i : order) {
        if (key[size_t(i)] > bestRes) break;
        LISums& q = sums[size_t(i)];
        while (q.rows < Hp) {
            add(at(i), searchStride, pattern, patternStride, Wp, std::min(Hp, q.rows + kStep), &q, 1);
            if (q.rows < Hp && bound(i) > bestRes) break;
        }
        if (q.rows < Hp) continue;
        const double res = Residual(q, N, sumT, sumT2);
        residuals[i] = res;
        if (res < bestRes || (res == bestRes && bestIndex >= 0 && i < bestIndex)) {
            bestRes = res;
            bestIndex = i;
        }
    }
    if (bestIndex < 0) return 0;
    // The sub-sample fit reads the neighbours of an inner best placement.
    const int bx = bestIndex % nx, by = bestIndex / nx;
    if (bx > 0 && bx < nx - 1 && by > 0 && by < ny - 1)
        for (int i : {bestIndex - 1, bestIndex + 1, bestIndex - nx, bestIndex + nx}) {
            LISums& q = sums[size_t(i)];
            if (q.rows < Hp) add(at(i), searchStride, pattern, patternStride, Wp, Hp, &q, 1);
            residuals[i] = Residual(q, N, sumT, sumT2);
        }
    *x = bx;
    *y = by;
    return 1;
}

int TrackerAccess::LILowSearch(MFImage* search, MFImage* pattern, PoinT& at, double& fom) {
    if (!search || !pattern) return 0;
    const int Wp = pattern->width, Hp = pattern->height;
    const int nx = search->width - Wp, ny = search->height - Hp;
    if (nx <= 0 || ny <= 0 || Wp <= 0 || Hp <= 0) return 0;
    const int count = nx * ny;
    thread_local std::vector<double> grid;
    grid.resize(static_cast<size_t>(count));
    LIMatchTask task(pattern->Row(0), Wp, Hp, pattern->stride, search->Row(0), nx, ny, search->stride,
                     grid.data());
    int bx = -1, by = -1;
    if (!task.Pruned(&bx, &by)) return 0;
    double best = 0;
    const int code = FitScoreGrid(grid.data(), nx, ny, at, best, by * nx + bx);
    // Rounding can leave a perfect fit a hair below zero.
    fom = std::sqrt(std::max(0.0, best) / (static_cast<double>(Wp) * Hp));
    return code;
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
    lowImage = GetMFImage(args.shot, W, H, args.frame, margin, args.channel);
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
    MFImage* search = GetMFSubImage(lowImage, r, args.filter, w.search);
    if (!search) return 0;
    PoinT at;
    double f = 0;
    const int code = LILowSearch(search, pattern, at, f);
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
