// The light-invariant search: a least-squares gain and offset fit of the
// pattern at every placement, on float images at the frame's resolution and
// resampled onto the fine grid.

#include "engine/trackers/li_match.h"

#include <algorithm>
#include <cmath>

#include "engine/images/sub_images.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/mf_image.h"
#include "engine/trackers/pattern_geometry.h"

namespace {

// Of equal residuals the lower placement index wins.
inline bool Better(double residual, int index, const LIMatchTask::Best& b, int nx) {
    if (residual != b.residual) return residual < b.residual;
    return b.x >= 0 && index < b.y * nx + b.x;
}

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
    for (int i = first; i < first + count; i++) {
        const int x = i % nx, y = i / nx;
        // Four partial sums of each kind in a fixed order: independent
        // chains, and the same result for the same window anywhere.
        double a[4] = {0, 0, 0, 0}, b[4] = {0, 0, 0, 0}, p[4] = {0, 0, 0, 0};
        for (int r = 0; r < Hp; r++) {
            const float* s = search + static_cast<size_t>(y + r) * searchStride + x;
            const float* t = pattern + static_cast<size_t>(r) * patternStride;
            int c = 0;
            for (; c + 4 <= Wp; c += 4)
                for (int k = 0; k < 4; k++) {
                    const double v = s[c + k];
                    a[k] += v;
                    b[k] += v * v;
                    p[k] += v * t[c + k];
                }
            for (; c < Wp; c++) {
                const double v = s[c];
                a[c & 3] += v;
                b[c & 3] += v * v;
                p[c & 3] += v * t[c];
            }
        }
        const double sS = (a[0] + a[1]) + (a[2] + a[3]);
        const double sS2 = (b[0] + b[1]) + (b[2] + b[3]);
        const double sST = (p[0] + p[1]) + (p[2] + p[3]);
        const double D = N * sS2 - sS * sS;
        // A window flat to rounding has no gain to fit: its D is rounding
        // noise, and a fit through it would give any residual at all.
        if (D <= 1e-9 * N * sS2) {
            residuals[i] = kRejected;
            continue;
        }
        const double g = (N * sST - sumT * sS) / D;
        const double o = (sumT * sS2 - sST * sS) / D;
        if (g < 0) {
            residuals[i] = kRejected;
            continue;
        }
        const double res = g * g * sS2 + 2 * g * o * sS + N * o * o - 2 * g * sST - 2 * o * sumT + sumT2;
        residuals[i] = res;
        if (Better(res, i, mine, nx)) mine = Best{x, y, res};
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

int TrackerAccess::LILowSearch(MFImage* search, MFImage* pattern, PoinT& at, double& fom) {
    if (!search || !pattern) return 0;
    const int Wp = pattern->width, Hp = pattern->height;
    const int nx = search->width - Wp, ny = search->height - Hp;
    if (nx <= 0 || ny <= 0 || Wp <= 0 || Hp <= 0) return 0;
    const int count = nx * ny;
    std::vector<double> grid(static_cast<size_t>(count));
    LIMatchTask task(pattern->Row(0), Wp, Hp, pattern->stride, search->Row(0), nx, ny, search->stride,
                     grid.data());
    ParallelServer* pool = task_server;
    if (!pool || pool->Threads() <= 0 || pool->Busy()) {
        task.Run(0, count, 0);
    } else {
        const int workers = pool->Threads();
        pool->Run(&task, 0, count, (count + 2 * workers - 1) / (2 * workers));
    }
    int bx = -1, by = -1;
    if (!task.Merge(&bx, &by)) return 0;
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
