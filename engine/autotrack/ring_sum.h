#pragma once
// The weighted sum under the ring kernel of blip detection's acceptance test:
// over the kernel's rows, the sum of (pixel * weight) >> 16 for every element
// of each row's width raised to a multiple of 8 (the kernel's zero row tails
// cancel the pixels past its width). Every product is truncated on its own,
// so the sum is an exact integer whichever order it is added in, and the
// vector forms give the plain form's value.

#include <cstdint>

// image: the pixel under the kernel's top-left element; rows of imageStride
// elements. kernel: kernelRows rows of kernelStride elements, width wide.
using RingSumFn = uint64_t (*)(const uint16_t* image, int imageStride, const uint16_t* kernel,
                               int kernelStride, int width, int kernelRows);

uint64_t RingSum_Scalar(const uint16_t* image, int imageStride, const uint16_t* kernel, int kernelStride,
                        int width, int kernelRows);
uint64_t RingSum_AVX(const uint16_t* image, int imageStride, const uint16_t* kernel, int kernelStride,
                     int width, int kernelRows);
uint64_t RingSum_AVX2(const uint16_t* image, int imageStride, const uint16_t* kernel, int kernelStride,
                      int width, int kernelRows);

// The sums of count placements on one image row: placement k has the
// kernel's top-left element on row[xs[k]] (xs[k] >= 0, each kernel inside the
// image); sums[k] gets its sum.
using RingSumsFn = void (*)(const uint16_t* row, int imageStride, const uint16_t* kernel, int kernelStride,
                            int width, int kernelRows, const int32_t* xs, int count, uint64_t* sums);
void RingSums_AVX(const uint16_t* row, int imageStride, const uint16_t* kernel, int kernelStride, int width,
                  int kernelRows, const int32_t* xs, int count, uint64_t* sums);
void RingSums_AVX2(const uint16_t* row, int imageStride, const uint16_t* kernel, int kernelStride, int width,
                   int kernelRows, const int32_t* xs, int count, uint64_t* sums);

// The ring test of count candidates on one filtered row: candidate k's
// amplitude is the ring's mean (scale * sums[k], rounded half up) less its
// value row[xs[k]], made positive (a mean beyond an int's range: the
// largest int), and it passes above 256. The passing
// candidates' amplitudes and x go in order to the front of amplitudes and
// passedXs; returns how many passed. Nothing at or past count is written;
// passedXs must not be xs. The AVX form gives the plain form's outputs.
int RingPasses_Scalar(const uint64_t* sums, const int32_t* xs, const uint16_t* row, double scale, int count,
                      int32_t* amplitudes, int32_t* passedXs);
int RingPasses_AVX(const uint64_t* sums, const int32_t* xs, const uint16_t* row, double scale, int count,
                   int32_t* amplitudes, int32_t* passedXs);

// The AVX2 forms when the processor has it, else the AVX forms.
RingSumFn RingSum();
// The placements' sums for one kernel as it is now, the kernel's checks made
// here once instead of in every call: the AVX2 forms when the processor has
// it, else the AVX form.
RingSumsFn RingSumsFor(const uint16_t* kernel, int kernelStride, int width, int kernelRows);
