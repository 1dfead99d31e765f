#pragma once
// LIMatchTask: the least-squares gain and offset fit of a float pattern at
// every placement in a float search area, split over the engine's pool.
// Each placement's residual goes to the grid; each pool slot keeps its own
// best placement and Merge combines them after the run.

#include <cstdint>
#include <vector>

#include "engine/platform/parallel_server.h"

// What the pruned search needs of a pattern besides its samples, made once
// for a pattern that is searched for on many frames.
struct LIPattern {
    // N, the sum and the sum of squares, added as PatternStats adds them.
    double N = 0, sumT = 0, sumT2 = 0;
    // A float near the samples' mean, the samples less it (each difference
    // rounded once, Wp x Hp, rows Wp apart, with kCentredPad rows of 0 before
    // and after) and the sum of their squares.
    static constexpr int kCentredPad = 3;
    float mean = 0;
    std::vector<float> centred;
    double centredSq = 0;
    const float* Centred() const { return centred.data() + kCentredPad * size_t(rowLength); }
    float* Centred() { return centred.data() + kCentredPad * size_t(rowLength); }
    int rowLength = 0;
    double centredAbs = 0;  // the sum of the centred samples' magnitudes

    // On a fine grid of factor 2^shift resampled with a filter, the centred
    // pattern's sum of products with a window is a sum over the source
    // samples under it: for each phase (px, py) of the window's first sample
    // (kernel py f + px), the weight of each source sample, kernelRows rows
    // of kernelStride floats (kernelStride a multiple of 8), each rounded
    // once from its double sum; kernelAbs the sum of a kernel's magnitudes,
    // tapWeight the largest sum of a filter entry's weights' magnitudes.
    int kernelShift = -1, kernelFilter = -1, kernelRows = 0, kernelStride = 0, kernelTaps = 0;
    std::vector<float> kernels;
    std::vector<double> kernelAbs;
    double tapWeight = 0;

    void Make(const float* pattern, int Wp, int Hp, int patternStride);
    // The kernels for a factor and filter, unless they are made already.
    void MakeKernels(int shift, int filter);
};

class LIMatchTask : public ParallelTask {
public:
    // A rejected placement (flat window or negative gain) scores this and
    // cannot win; no best record below kNoMatch means no match at all.
    static constexpr double kRejected = 2e10;
    static constexpr double kNoMatch = 1e10;

    // Computes the pattern statistics.
    LIMatchTask(float* pattern, int Wp, int Hp, int patternStride, float* search, int nx, int ny,
                int searchStride, double* residuals);
    // The same with the pattern's statistics taken from prepared, which
    // Pruned then uses and which must outlive the task.
    LIMatchTask(const LIPattern& prepared, float* pattern, int Wp, int Hp, int patternStride, float* search,
                int nx, int ny, int searchStride, double* residuals);
    void Run(int first, int count, int slot) override;
    // The pattern's N, sum and sum of squares.
    void PatternStats();
    // The best placement over every slot: the smallest residual, and of equal
    // residuals the lowest placement index, so that the answer does not
    // depend on which worker evaluated which placement. 0 when none beat kNoMatch.
    int Merge(int* x, int* y);
    // The same best placement as Run over every placement then Merge, with
    // most placements never summed: a bound below each residual, from
    // single-precision estimates of the sums and their worst rounding, shows
    // they cannot reach the best residual. Only the placements summed, among
    // them the best and its four neighbours, get their residual in the grid.
    // Runs the estimates over the pool when it is free.
    int Pruned(int* x, int* y);
    // Estimates of every placement's sum of products of the centred pattern
    // (LIPattern) with the search, and how far each may be from it, for
    // Pruned to use in place of its own; both must outlive the task.
    void UseEstimates(const double* est, const double* err) {
        givenEst = est;
        givenErr = err;
    }

    struct Best {
        int32_t x = -1, y = -1;
        double residual = kNoMatch;
    };

    float* pattern;
    int32_t Wp, Hp, patternStride;
    float* search;
    int32_t nx, ny, searchStride;
    double* residuals;
    double sumT = 0, sumT2 = 0, N = 0;
    std::vector<Best> best;  // one per pool slot
    const LIPattern* prepared = nullptr;
    const double* givenEst = nullptr;
    const double* givenErr = nullptr;
};

class MFImage;

// Estimates of every placement (nx by ny) of the pattern P in search, a
// resampling of low at factor r with the filter, of the sum of products of
// the centred pattern with the window, each within err of the sum over the
// search's own samples: summed on the source samples under the window with
// the pattern's kernel for the window's fine phase. False (nothing written)
// when the factor has no fine grid or the source is not finite.
bool LIFineEstimates(const MFImage& low, int r, int filter, const MFImage& search, LIPattern& P, int nx,
                     int ny, std::vector<double>& est, std::vector<double>& err);

// The pruned search's bound scans. LIFirstLowest: the index of the first
// lowest of v[0 .. n - 1] (n at least 1, no value NaN). LIAtOrBelow: appends
// to out, in increasing order, every i below n with v[i] <= limit and
// done[i] 0.
int LIFirstLowest(const double* v, int n);
void LIAtOrBelow(const double* v, const uint8_t* done, int n, double limit, std::vector<int>& out);
