#pragma once
// LIMatchTask: the least-squares gain and offset fit of a float pattern at
// every placement in a float search area, split over the engine's pool.
// Each placement's residual goes to the grid; each pool slot keeps its own
// best placement and Merge combines them after the run.

#include <cstdint>
#include <vector>

#include "engine/platform/parallel_server.h"

class LIMatchTask : public ParallelTask {
public:
    // A rejected placement (flat window or negative gain) scores this and
    // cannot win; no best record below kNoMatch means no match at all.
    static constexpr double kRejected = 2e10;
    static constexpr double kNoMatch = 1e10;

    // Computes the pattern statistics.
    LIMatchTask(float* pattern, int Wp, int Hp, int patternStride, float* search, int nx, int ny,
                int searchStride, double* residuals);
    void Run(int first, int count, int slot) override;
    // The pattern's N, sum and sum of squares.
    void PatternStats();
    // The best placement over every slot: the smallest residual, and of equal
    // residuals the lowest placement index, so that the answer does not
    // depend on which worker evaluated which placement. 0 when none beat kNoMatch.
    int Merge(int* x, int* y);
    // The same best placement as Run over every placement then Merge, with
    // most placements dropped after their first rows: a bound from those rows
    // shows they cannot reach the best residual. Only the placements summed
    // to the end, among them the best and its four neighbours, get their
    // residual in the grid. Runs its first rows over the pool when it is free.
    int Pruned(int* x, int* y);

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
};
