#pragma once
// The rows of the polyphase resampling onto the fine grid, in a plain form
// (one weight at a time over runs of a source row, as the multiply-add
// kernel does) and an AVX form that keeps the accumulators of eight output
// columns of every phase in registers. Both add the same products in the
// same order, so their samples are the same to the bit.

#include "engine/platform/rect.h"

class MFImage;
class MFImageSRTask;

// Output rows first .. first + count - 1 of the task's destination.
using MFResampleRowsFn = void (*)(const MFImageSRTask& task, int first, int count);
void MFResampleRows_Scalar(const MFImageSRTask& task, int first, int count);
void MFResampleRows_AVX(const MFImageSRTask& task, int first, int count);

// GetMFSubImage with the given form of the rows, run on the calling thread.
MFImage* GetMFSubImageUsing(MFResampleRowsFn rows, MFImage* img, int r, int filter, const RecT& R);
