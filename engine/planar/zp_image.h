#pragma once
// ZPImage: the float image of planar and hierarchy tracking. Each image row
// holds one row of every plane in turn; a plane row spans planeStride floats
// (width rounded up to 16) and the block is 64-byte aligned, so every plane
// row starts on a 64-byte boundary. Images of 2 or 4 planes are masked:
// plane 0 is a 0..1 weight per pixel, the value planes follow it.
//
// Every operation that fills rows writes zero into their padding (columns
// width .. planeStride - 1): blockwise readers count on a zero weight there.

#include <cstdint>

#include "engine/platform/rect.h"

class ZPImage {
public:
    // The block is left as allocated. When it cannot be had, pix is null:
    // create through NewZPImage, which reports that and gives no image.
    ZPImage(int width, int height, int planes);
    // The other image's shape, levels, origin and source size; a new block.
    explicit ZPImage(const ZPImage* other);
    ~ZPImage();
    ZPImage(const ZPImage&) = delete;
    ZPImage& operator=(const ZPImage&) = delete;

    float* Row(int y, int plane) { return pix + int64_t(y) * rowStride + int64_t(plane) * planeStride; }
    const float* Row(int y, int plane) const {
        return pix + int64_t(y) * rowStride + int64_t(plane) * planeStride;
    }
    float& At(int x, int y, int plane) { return Row(y, plane)[x]; }
    float At(int x, int y, int plane) const { return Row(y, plane)[x]; }

    // Zero into the 8 floats of the group holding column x, row y, every plane.
    void Zap(int x, int y);
    // Zero into columns width .. planeStride - 1 of row y, every plane.
    void ZeroPadding(int y);
    // Floats that are NaN, infinite or above 100000 (rows top..bottom and
    // columns rounded out to groups of 8, inclusive; whole image for null).
    int WitchCount(const RecT* r) const;
    // The count, with one warning per process when it is not zero.
    int WitchHunt(const char* label, const RecT* r) const;

    float* pix = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t planeStride = 0;
    int32_t rowStride = 0;
    int32_t channels = 0;
    float clipLevel = 1.0f;
    float whiteLevel = 1.0f;
    int32_t originX = 0, originY = 0;
    int32_t sourceWidth = 0, sourceHeight = 0;
};

// A new image, or null (with a log line naming its size) when its block
// cannot be allocated or its sizes are negative or overflow.
ZPImage* NewZPImage(int width, int height, int planes);
ZPImage* NewZPImage(const ZPImage* like);

// New image: plane 0 from the mask's plane 0, then the image's planes; the
// image's levels, origin and source size. Null when the mask is smaller.
ZPImage* ZMaskInsert(const ZPImage* image, const ZPImage* mask);
// Plane 0 times the mask's plane 0 (or 1 - mask) over whole rows.
void ZMaskMultiply(ZPImage* image, const ZPImage* mask);
void ZMaskMultiplyInv(ZPImage* image, const ZPImage* mask);

// Half tables c[0..n] of symmetric kernels summing to 1, from array new.
float* ZGaussHCoef(double sigma, int* halfWidth);
float* ZHammingCoef(int n);

// The smaller image filtered by the two half tables (no edge handling; the
// origin moves by the half-widths). Null for a null image, an empty result
// or two zero half-widths.
ZPImage* ZGFilter(const ZPImage* image, const float* h, int hHalf, const float* v, int vHalf);
ZPImage* ZParGFilter(const ZPImage* image, const float* h, int hHalf, const float* v, int vHalf);
ZPImage* ZSerGFilter(const ZPImage* image, const float* h, int hHalf, const float* v, int vHalf);

// Same-size filters with edge pixels repeated; scratch has the image's shape.
void ZParInPlaceFilter(ZPImage* image, const float* h, int hHalf, const float* v, int vHalf,
                       ZPImage* scratch);
void ZInPlaceFilter(ZPImage* image, const float* h, int hHalf, const float* v, int vHalf);
