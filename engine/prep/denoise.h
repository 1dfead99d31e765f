#pragma once
// DeNoise: iterative smoothing of a frame. It relaxes towards the image u
// that solves (u - f) + s (4u - sum of the four neighbours) = 0 for the
// input f and strength s, by damped Jacobi steps over every colour sample,
// until the largest change falls below a limit set by the pixel depth.

#include "engine/images/img_buffer.h"
#include "engine/platform/parallel_server.h"

// Iteration limits and stop thresholds by input kind.
struct DenoiseLimits {
    int maxIterations;
    float threshold;
};
DenoiseLimits DenoiseLimitsFor(ImgBuffer* image);

// One iteration over rows of the current image into the next one; each
// thread slot keeps the largest change it saw in its own cache line.
class DenoiseTask : public ParallelTask {
public:
    DenoiseTask(const float* reference, const float* current, float* next, int stride, int rowLength,
                int height, double strength, double rate);
    ~DenoiseTask() override;
    DenoiseTask(const DenoiseTask&) = delete;
    DenoiseTask& operator=(const DenoiseTask&) = delete;

    void Run(int first, int count, int slot) override;
    // The largest change over all slots.
    float MaxChange() const;
    int Ok() const { return slots != nullptr; }

    const float* reference;
    const float* current;
    float* next;
    int stride;
    int rowLength;
    int height;
    double strength;
    double rate;
    double* slots;  // one 64-byte slot per thread
    int nSlots;
};

// The denoised image, or null (input untouched) when working memory cannot be
// had. inPlace: the input is made owned, overwritten and returned; otherwise
// a new buffer of the same kind with the input's metadata and alpha.
// parallel: rows of each iteration split over the engine's pool.
ImgBuffer* DeNoise(ImgBuffer* image, double strength, int inPlace, int parallel);
