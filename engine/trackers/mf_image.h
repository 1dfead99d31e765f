#pragma once
// MFImage: the single-channel float image of the light-invariant search, cut
// from a frame at its own resolution or resampled onto the fine grid by a
// polyphase filter. Samples are 64-byte aligned and every row is padded to a
// multiple of 16 floats so that the vector kernels run on whole vectors.

#include <cstdint>
#include <vector>

#include "engine/platform/parallel_server.h"
#include "engine/platform/rect.h"

class ImgBuffer;
struct LIPattern;

class MFImage {
public:
    // An image of height rows of (width + 16) & ~15 zeroed floats covering
    // stored, the described area being all of it.
    static MFImage* Make(const RecT& stored, int gridWidth, int gridHeight);
    // As Make for a caller that then writes every sample of the width on
    // every row: only the padding past the width and past the last row is
    // zeroed (SetMFFillMode can have it all zeroed, or the rest poisoned).
    static MFImage* MakeToFill(const RecT& stored, int gridWidth, int gridHeight);
    ~MFImage();
    MFImage(const MFImage&) = delete;
    MFImage& operator=(const MFImage&) = delete;

    // Sample (x, y) of the described area, counted from its top-left.
    float* Row(int y) { return samples + first + static_cast<size_t>(y) * stride; }
    const float* Row(int y) const { return samples + first + static_cast<size_t>(y) * stride; }
    // Narrows the described area to r, which must lie inside stored.
    void Describe(const RecT& r);
    // A grey BMP of the described area, rint(255 v) per sample; 1 on success.
    int Save(const char* path) const;

    float* samples = nullptr;  // owned, 64-byte aligned
    int32_t width = 0, height = 0;
    int32_t stride = 0;
    RecT rect;    // the described area, grid coordinates
    RecT stored;  // the area the samples cover
    int32_t gridWidth = 0, gridHeight = 0;
    int32_t first = 0;
    // The described area's statistics as a search pattern, made by its first
    // search (owned); the samples must not change after it.
    LIPattern* liPattern = nullptr;

private:
    MFImage() = default;
    static MFImage* Allocate(const RecT& stored, int gridWidth, int gridHeight, bool toFill);
    size_t blockBytes = 0;  // the samples' allocation
};

// How MakeToFill prepares the samples its caller is to write: Fast leaves
// them as allocated, Plain zeroes them as Make does, Poisoned fills them with
// NaN so that a test can tell any sample left unwritten.
enum class MFFillMode { Fast, Plain, Poisoned };
void SetMFFillMode(MFFillMode mode);

// Frees the samples and the record; nothing for null.
void FreeMFImage(MFImage* image);

// The float image of a rectangle of a frame's buffer, as
// TrackerAccess::GetMFImage makes it from the frame it borrows; null for a
// null buffer or a rectangle outside it.
MFImage* CutMFImage(ImgBuffer* buf, int W, int H, const RecT& rect, int channel);

// Kernel margin of a supervised filter: 1, 2, 1 for filters 1, 2, 3, else 0.
int SubsampleFilterMargin(int filter);
// Taps per axis: 2, 4, 6, 4 for filters 0 .. 3 (other values: bilinear).
int SubsampleFilterTaps(int filter);
// Level shift of a hi-rez factor: 2 -> 1, 4 -> 2, 8 -> 3, else 0.
int HiRezShift(int r);
// The kernel table of a supervised filter and its floats per phase entry.
float* SubsampleFilterTable(int filter, int* perEntry);

// The fine-grid rectangle R of img resampled at factor r with the filter,
// from the image's stored samples; the described area is R within what the
// stored samples can give. Null when nothing can be made. Runs on the
// engine's pool unless it is busy or absent.
MFImage* GetMFSubImage(MFImage* img, int r, int filter, const RecT& R);

// One output row of the resampling per unit of work. srcCols is the number of
// output columns of phase 0 (source columns that land on the grid); srcWidth
// and srcHeight are the source samples available from src, which bound every
// read; phaseStep is the table floats between neighbouring column phases.
// The vector form keeps its accumulators in registers; the plain form, run
// for factors and tap counts it does not cover, one of `chunk` floats per
// thread.
class MFImageSRTask : public ParallelTask {
public:
    MFImageSRTask(int shift, int srcCols, int srcWidth, int srcHeight, int chunk, int phaseStep, int taps,
                  float* table, float* src, float* dst, int srcStride, int dstWidth, int dstStride);
    void Run(int first, int count, int slot) override;

    int32_t shift, srcCols, srcWidth, srcHeight, chunk, phaseStep, taps;
    float* table;
    float* src;  // the first source sample used
    float* dst;
    int32_t srcStride, dstWidth, dstStride, factor;
};
