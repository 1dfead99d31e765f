#pragma once
// The planar sampler's row task, and its row functions for half-float
// buffers: each converts one row of a rectangle of halves, one to one and
// unscaled, into the float planes of a planar image and zeroes the row's
// padding (from the pixel count up to the row stride) in every plane it
// fills. Each function has a `Fast` twin using the processor's half
// conversion instructions, called when they are present; both give the same
// floats for every half that is not a NaN.

#include <cstdint>

#include "engine/images/half.h"
#include "engine/platform/parallel_server.h"

class ZSampleTask;
// Converts source row r into image row r.
using ZSampleRowFunction = void (*)(ZSampleTask* task, int r);

class ZSampleTask : public ParallelTask {
public:
    ZSampleTask(const void* src, int srcStride, float* dst, int count, int planeStride, int rowStride,
                ZSampleRowFunction rowFunction)
        : src(src),
          srcStride(srcStride),
          dst(dst),
          count(count),
          planeStride(planeStride),
          rowStride(rowStride),
          rowFunction(rowFunction) {}
    // Rows first .. first + count - 1; rows are independent, any slot will do.
    void Run(int first, int count, int slot) override;

    const void* src;  // first sample of the sampled rectangle
    int srcStride;    // samples from one source row to the next
    float* dst;       // image row 0 of plane 0
    int count;        // pixels per row
    int planeStride;  // floats from one plane to the next
    int rowStride;    // floats from one image row to the next
    ZSampleRowFunction rowFunction;
};

// Runs rows 0 .. rows - 1 of the task on the engine's pool, about four chunks
// per thread, or in order on the calling thread when there is no pool.
void RunZSampleTask(ZSampleTask& task, int rows);

// Red, green and blue halves in; red, green and blue planes out.
void ZSampleRGBHalf(ZSampleTask* task, int r);
void FastZSampleRGBHalf(ZSampleTask* task, int r);
// One channel of red, green and blue halves into one plane.
void ZSampleRHalf(ZSampleTask* task, int r);
void FastZSampleRHalf(ZSampleTask* task, int r);
void ZSampleGHalf(ZSampleTask* task, int r);
void FastZSampleGHalf(ZSampleTask* task, int r);
void ZSampleBHalf(ZSampleTask* task, int r);
void FastZSampleBHalf(ZSampleTask* task, int r);
// 0.2126 red + 0.7152 green + 0.0722 blue, summed in that order in float.
void ZSampleLumaHalf(ZSampleTask* task, int r);
void FastZSampleLumaHalf(ZSampleTask* task, int r);
// Grey halves into one plane.
void ZSampleMonoHalf(ZSampleTask* task, int r);
void FastZSampleMonoHalf(ZSampleTask* task, int r);

// Row functions for red, green, blue half buffers by channel choice:
// 0 all three planes, 1 red, 2 green, 3 blue, 4 luminance.
extern const ZSampleRowFunction zSampleRGBHalfTable[5];

// The row function for a half buffer of 1 or 3 channels at a channel choice
// 0 .. 4 (every choice of a grey buffer gives its one plane); null otherwise.
ZSampleRowFunction ZSampleHalfRowFunction(int channels, int choice);
