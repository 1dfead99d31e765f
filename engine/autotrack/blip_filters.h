#pragma once
// The image kernels of blip detection: the per-thread cache of the separable
// 16-bit Gaussian, the float image of the display conversion, and the
// quadratic peak fit with its least-squares operator. The filters themselves
// are members of BlipAccess (blip_access.h).
//
// Arithmetic is 16-bit fixed point throughout: each tap adds
// (coefficient * sample) >> 16 with 16-bit sums, so the vector forms and the
// plain form agree bit for bit.

#include <cstdint>

#include "engine/images/tracker_images.h"
#include "engine/platform/fpoint.h"
#include "engine/solver/numerics/matrix.h"

// Reusable state of BlipAccess::GaussFilter for one thread, one frame size
// and one kernel size: the output image exists from construction; the row
// ring, the coefficients and the tap table are made on the first filter call
// and kept, so later frames allocate nothing.
class GaussFilterCache {
public:
    GaussFilterCache(int width, int height);
    ~GaussFilterCache();
    GaussFilterCache(const GaussFilterCache&) = delete;
    GaussFilterCache& operator=(const GaussFilterCache&) = delete;

    // Every filter call through this cache returns this image; null when the
    // constructor could not allocate it.
    BWImage* output = nullptr;
    uint16_t* ring = nullptr;  // 64-byte aligned, ringRows rows of ringStride
    int ringRows = 0;
    int ringStride = 0;
    uint16_t* hcoef = nullptr;  // from BlipAccess::GaussCoef, 64-byte aligned
    int hcount = 0;
    uint16_t* vcoef = nullptr;
    int vcount = 0;
    // Row pointers handed to the row kernels: hcount source taps, then the
    // ring rows of up to four output rows (vcount + 3).
    const uint16_t** taps = nullptr;
    // The AVX2 vertical pass's taps as 32-byte vectors, four for each ring
    // row of a group of four output rows, then the horizontal taps, one
    // vector each (the 512-bit passes read them too); 64-byte aligned; null
    // before the first call or without AVX2.
    uint16_t* vbroad = nullptr;
    // A rolling filter's output rows (GaussRows::kRollingRows rows of the
    // output's stride, then a row of zeros); made on the first rolling call.
    uint16_t* rolling = nullptr;
};

// BlipAccess::GaussFilter a few rows at a time, so that a scan of the result
// can follow close behind while the rows it reads are still in cache. The
// rows are those GaussFilter makes, bit for bit, whichever rows are asked
// for when.
class GaussRows {
public:
    GaussRows() = default;
    ~GaussRows();
    GaussRows(const GaussRows&) = delete;
    GaussRows& operator=(const GaussRows&) = delete;

    // Rolling filters keep only this many of the latest output rows.
    static constexpr int kRollingRows = 16;

    // Sets up the filter of in as GaussFilter does (the same failures and log
    // lines): the output image, its zero frame already final, or null. in
    // must stay unchanged until the last row is made. Without a cache the
    // output is this object's until TakeOutput. A rolling filter writes no
    // output image (the one returned only gives the sizes): its rows are
    // read through Row, which holds the latest kRollingRows made, so that
    // a scan following close behind never sends them to memory.
    BWImage* Start(BWImage* in, int hsize, int vsize, int wide, GaussFilterCache* cache,
                   bool rolling = false);
    // Called before Start: each input row is read only after make(context,
    // row), in increasing order, so that a maker can fill the input's rows
    // just before the filter needs them (and while they are still in cache).
    void MakeRowsWith(void (*make)(void* context, int row), void* context) {
        maker = make;
        makerContext = context;
    }
    // Output rows 0 .. y final (possibly a few more).
    void Through(int y);
    // Output row y, made by Through and, when rolling, not more than
    // kRollingRows - 1 rows behind the last row made; the rows of the zero
    // frame are always there. Rows of a rolling filter are not contiguous.
    const uint16_t* Row(int y) const;
    // Every row final: the output image (null when Start failed).
    BWImage* Finish();
    // The output, no longer freed with this object.
    BWImage* TakeOutput();

private:
    void Across(int j);
    // Valid row i of the output with its frame columns zeroed; its first valid element.
    uint16_t* OutputRow(int i);

    BWImage* in = nullptr;  // set once Start has succeeded
    BWImage* out = nullptr;
    uint16_t *hc = nullptr, *vc = nullptr;
    int h = 0, v = 0, hh = 0, vh = 0, d = 0, r = 0;
    int R = 0, rs = 0;
    uint16_t* ring = nullptr;
    const uint16_t** taps = nullptr;
    uint16_t* tapv = nullptr;
    uint16_t* taph = nullptr;  // the horizontal taps as vectors, inside tapv's block
    bool avx2 = false;
    bool avx512 = false;  // the 512-bit passes (only beside avx2)
    bool ownCoef = false, ownWork = false, ownOut = false;
    int next = 0;              // the first valid row not made yet
    uint16_t* rows = nullptr;  // a rolling filter's rows, then its zero row
    bool ownRows = false;
    void (*maker)(void*, int) = nullptr;
    void* makerContext = nullptr;
};

// A float image; the owner frees pixels. Row y starts at pixels + y * stride.
struct FPImage {
    float* pixels = nullptr;
    int32_t width = 0, height = 0;
    int32_t stride = 0;  // elements per row
};

// A zeroed grey image (stride the width raised to a multiple of 8, 8 spare
// elements past the last row); null for a size below 1 or out of memory.
BWImage* NewBWImage(int width, int height);
// NewBWImage with its rows left as they come (the spare elements zeroed): for
// an image whose every row, stride and all, is written next.
BWImage* NewBWImageToFill(int width, int height);
// Frees a BWImage made by the filters, the ring kernel or the shot cache
// (pixels with free, the record with delete). Null is allowed.
void FreeBWImage(BWImage* image);

// The peak fit's least-squares operator, 6 x 25: (A'A)^-1 A' for the design
// rows (x^2, 2xy, y^2, 2x, 2y, 1) over the 5 x 5 window, y outer, x inner.
extern Matrix cogen;

// Builds cogen once; any later call, from any thread, returns at once.
void InteRgnSetup();

// Fits a x^2 + 2b xy + c y^2 + 2d x + 2e y + f to the 5 x 5 window around
// centre, pixel (x, y) of a width x height image with the given stride.
// Returns 1 with out the stationary point in normalised coordinates when it
// is a maximum or minimum within 2 pixels whose axes differ by at most five
// times; 0 for a saddle, ridge, flat window or a distant stationary point.
// Where the window would leave the image (x or y below 2 or within 2 of the
// far edge) out is the pixel centre and the result 1; nothing is read.
int InteRgn(const uint16_t* centre, int x, int y, int stride, int width, int height, FPoint& out);
// InteRgn's plain form: its five sums one after another; InteRgn makes four
// of them side by side, with the same operations in the same order.
int InteRgnPlain(const uint16_t* centre, int x, int y, int stride, int width, int height, FPoint& out);
