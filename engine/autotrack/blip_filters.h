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
    // Row pointers handed to the row kernel: hcount source taps, then vcount ring rows.
    const uint16_t** taps = nullptr;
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
